// The nested track layout, as the editor writes it: every level is an object of its own,
// reached by reference.
//
//   Sequence/TrackGroups/TrackGroup/Second   --ObjectRef-->  track group (VideoTrackGroup...)
//   track group/TrackGroup/Tracks/*          --ObjectURef--> track (VideoClipTrack...)
//   track/ClipTrack/ClipItems/TrackItems/*   --ObjectRef-->  track item (VideoClipTrackItem...)
//   track item/ClipTrackItem/SubClip         --ObjectRef-->  sub clip (Name)
//   sub clip/Clip                            --ObjectRef-->  clip data; its child Clip is the
//                                                            inner clip (ClipID, In/OutPoint)
//   inner clip/Source                        --ObjectRef-->  source (MediaSource/Media)
//   source/MediaSource/Media                 --ObjectURef--> media (ActualMediaFilePath, Title)
//   track item/ClipTrackItem/ComponentOwner/Components --ObjectRef--> components (SpeedRatio)
//   inner clip/MarkerOwner/Markers           --ObjectRef-->  markers (parser_markers.cpp)
//
// The track's flags sit in track/ClipTrack/Track: IsMuted (a video track's eye: hidden) and
// IsLocked. Media, nested sequences and synthetic media are read in parser_media.cpp.
//
// Files saved by the editor itself differ in three ways, each read only where the element the
// chain above names is absent: a track may be referenced by ObjectRef instead of ObjectURef
// (older versions), the speed sits in the inner clip's PlaybackSpeed instead of a SpeedRatio,
// and a switched-off clip carries IsMuted on ClipTrackItem instead of TrackItem/Disabled.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/text.h"
#include "core/read/parser_internal.h"

namespace reelvane::detail {

namespace {

// A disabling flag's text: "true" or "1" in any letter case switch the clip off.
bool enabled_by_flag(XmlNode flag_element) {
  const auto text = present_text(flag_element);
  if (!text) return true;
  const std::string flag = ascii_lower(*text);
  return flag != "true" && flag != "1";
}

bool enabled_by_flag(XmlNode parent, std::string_view tag) {
  return enabled_by_flag(parent.child(tag));
}

XmlNode resolve_track(XmlNode reference, const ObjectIndex& index) {
  if (!reference.attribute_or_empty("ObjectURef").empty()) return index.follow_uref(reference);
  return index.follow_ref(reference);
}

// The last readable SpeedRatio, taking only the first one below each component; 1.0 when none
// reads. *found tells whether any component holds a SpeedRatio at all, readable or not.
double components_speed(XmlNode components, bool* found) {
  double speed = 1.0;
  *found = false;
  for (XmlNode component = components.first_child(); component;
       component = component.next_sibling()) {
    const XmlNode ratio = component.first_descendant("SpeedRatio");
    if (!ratio) continue;
    *found = true;
    const std::string text = ratio.text();
    if (text.empty()) continue;
    if (const auto value = parse_float_text(text)) speed = *value;
  }
  return speed;
}

// "V{n}" or "A{n}" with n the index plus 1, also for the largest index.
std::string track_name(bool video, int64_t index) {
  const std::string number = index < INT64_MAX ? std::to_string(index + 1) : "9223372036854775808";
  return (video ? "V" : "A") + number;
}

}  // namespace

void NestedReader::plan_tracks(XmlNode track_groups, TrackLists& tracks,
                               std::vector<PendingTrack>& pending) {
  // Each object is read once per sequence: a group, track or item referenced again adds
  // nothing, so a small file cannot multiply itself into millions of clips.
  std::unordered_set<ElementId> groups_seen;
  std::unordered_set<ElementId> tracks_seen;
  for (XmlNode group = track_groups.first_child(); group; group = group.next_sibling()) {
    if (!group.has_tag("TrackGroup")) continue;
    const XmlNode target = index_.follow_ref(group.child("Second"));
    if (!target || !groups_seen.insert(target.id()).second) continue;
    const bool video = target.tag().find("Video") != std::string_view::npos;
    const XmlNode list = target.child("TrackGroup").child("Tracks");
    if (!list) continue;
    for (XmlNode reference = list.first_child(); reference; reference = reference.next_sibling()) {
      const XmlNode track = resolve_track(reference, index_);
      if (!track || !tracks_seen.insert(track.id()).second) continue;
      const int64_t track_index = track_index_of(reference);
      std::vector<Track>& list_of_kind = video ? tracks.first : tracks.second;
      Track& record = list_of_kind.emplace_back();
      record.index = track_index;
      record.name = track_name(video, track_index);
      record.track_type = video ? "video" : "audio";
      const auto [flags, clip_items] =
          children_of(track.child("ClipTrack"), {"Track", "ClipItems"});
      // IsMuted on a video track is its eye: the track and its clips are hidden.
      record.hidden = video && !enabled_by_flag(flags, "IsMuted");
      record.locked = !enabled_by_flag(flags, "IsLocked");
      const XmlNode items = clip_items.child("TrackItems");
      size_t item_count = 0;
      for (XmlNode item_ref = items.first_child(); item_ref; item_ref = item_ref.next_sibling()) {
        ++item_count;
      }
      if (item_count > 0) {
        pending.push_back(PendingTrack{0, video, list_of_kind.size() - 1, items, item_count});
      }
    }
  }
}

void NestedReader::read_items(XmlNode items, size_t item_count, Track& record) {
  std::unordered_set<ElementId> items_seen;
  // Reserved at the number of items: a growing list of clips would hold up to twice their size
  // at the peak of the read.
  record.clips.reserve(item_count);
  for (XmlNode item_ref = items.first_child(); item_ref; item_ref = item_ref.next_sibling()) {
    const XmlNode item = index_.follow_ref(item_ref);
    if (!item || !items_seen.insert(item.id()).second) continue;
    // Read in place: a clip record is large, and moving it twice per clip showed in the read's
    // time.
    if (read_track_item(item, record.track_type, record.index, record.name,
                        record.clips.emplace_back())) {
      count_clip();
      count_texts(record.clips.back());
    } else {
      record.clips.pop_back();
    }
  }
  flush_text_count();
}

void read_pending_tracks(const XmlDocument& doc, const ObjectIndex& index, const ReadLimits& limits,
                         NestedReader::Shared& shared, std::vector<PendingTrack>& pending,
                         std::vector<Sequence>& sequences, unsigned threads) {
  auto record_of = [&](const PendingTrack& track) -> Track& {
    Sequence& sequence = sequences[track.sequence];
    return (track.video ? sequence.video_tracks : sequence.audio_tracks)[track.track];
  };
  // Largest first, so that the threads finish together; failures are told in document order.
  std::vector<size_t> order(pending.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return pending[a].item_count > pending[b].item_count;
  });
  std::vector<std::exception_ptr> failures(pending.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    NestedReader reader(doc, index, limits, shared);
    for (size_t n = next++; n < order.size() && !failed; n = next++) {
      const PendingTrack& track = pending[order[n]];
      try {
        reader.read_items(track.items, track.item_count, record_of(track));
      } catch (...) {
        failures[order[n]] = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> helpers;
  const unsigned extra = pending.size() < 2 ? 0 : std::min<unsigned>(threads, pending.size()) - 1;
  try {
    for (unsigned i = 0; i < extra; ++i) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: the calling one reads everything.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

bool NestedReader::read_track_item(XmlNode item, const std::string& track_type, int64_t track_index,
                                   const std::string& track_name, Clip& clip) {
  const XmlNode clip_item = item.child("ClipTrackItem");
  const auto [timing, sub_clip_link, component_owner, item_muted] =
      children_of(clip_item, {"TrackItem", "SubClip", "ComponentOwner", "IsMuted"});
  if (!timing) return false;
  const XmlNode sub_clip = index_.follow_ref(sub_clip_link);
  if (!sub_clip) return false;

  clip.name = text_of(sub_clip, "Name", kMaxNameBytes);
  clip.track_index = track_index;
  clip.track_name = track_name;
  clip.track_type = track_type;
  const auto [start, end, disabled] = children_of(timing, {"Start", "End", "Disabled"});
  clip.timeline_in = int_text_of(start);
  clip.timeline_out = int_text_of(end);

  const XmlNode clip_data = index_.follow_ref(sub_clip.child("Clip"));
  const XmlNode inner = clip_data.child("Clip");
  XmlNode playback_speed;
  if (inner) {
    const auto [clip_id, in_point, out_point, source, marker_owner, speed] = children_of(
        inner, {"ClipID", "InPoint", "OutPoint", "Source", "MarkerOwner", "PlaybackSpeed"});
    clip.clip_id = present_text(clip_id, kMaxNameBytes).value_or(std::string());
    clip.source_in = int_text_of(in_point);
    clip.source_out = int_text_of(out_point);
    media_of(item, sub_clip, clip_data, source, clip.media_ref);
    clip.markers = markers_of(marker_owner, /*media_time=*/true);
    playback_speed = speed;
  }

  const XmlNode components = index_.follow_ref(component_owner.child("Components"));
  bool has_speed_ratio = false;
  clip.speed_ratio = components ? components_speed(components, &has_speed_ratio) : 1.0;
  if (!has_speed_ratio) {
    if (const auto text = present_text(playback_speed)) {
      clip.speed_ratio = parse_float_text(*text).value_or(1.0);
    }
  }

  clip.enabled = disabled ? enabled_by_flag(disabled) : enabled_by_flag(item_muted);
  return true;
}

void NestedReader::count_clip() {
  if (shared_.clips.fetch_add(1, std::memory_order_relaxed) + 1 > limits_.max_clips) {
    throw ReadLimitExceeded("project file holds more than " + std::to_string(limits_.max_clips) +
                            " clips; reading stopped at the clip limit");
  }
}

void NestedReader::count_texts(const Clip& clip) {
  uint64_t bytes = clip.clip_id.size() + clip.name.size() + clip.track_name.size();
  if (const auto& ref = clip.media_ref) {
    bytes += ref->uid.size() + ref->kind.size() + ref->text.size();
    if (ref->file_path) bytes += ref->file_path->size();
    if (ref->file_name) bytes += ref->file_name->size();
  }
  for (const Marker& marker : clip.markers) {
    bytes +=
        marker.name.size() + marker.comment.size() + marker.color.size() + marker.marker_id.size();
  }
  uncounted_text_bytes_ += bytes;
  if (uncounted_text_bytes_ >= kTextBatchBytes) flush_text_count();
}

void NestedReader::flush_text_count() {
  const uint64_t bytes = std::exchange(uncounted_text_bytes_, 0);
  if (shared_.text_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes >
      limits_.max_text_bytes) {
    throw ReadLimitExceeded("project file holds more than " +
                            std::to_string(limits_.max_text_bytes) +
                            " bytes of clip and marker text; reading stopped at the text limit");
  }
}

void NestedReader::count_markers(size_t n) {
  if (shared_.markers.fetch_add(n, std::memory_order_relaxed) + n > limits_.max_markers) {
    throw ReadLimitExceeded("project file holds more than " + std::to_string(limits_.max_markers) +
                            " markers; reading stopped at the marker limit");
  }
}

TrackLists extract_tracks_from_sequence(XmlNode sequence, NestedReader& nested,
                                        std::vector<PendingTrack>& pending) {
  TrackLists tracks;
  if (const XmlNode node = sequence.child("Node")) {
    if (const XmlNode video = node.child("VideoTracks")) {
      tracks.first = extract_tracks_flat(video, nested.index(), "video");
    }
    if (const XmlNode audio = node.child("AudioTracks")) {
      tracks.second = extract_tracks_flat(audio, nested.index(), "audio");
    }
    // Flat clips may share one media item by reference: their texts count as the nested ones.
    for (const auto* list : {&tracks.first, &tracks.second}) {
      for (const Track& track : *list) {
        for (const Clip& clip : track.clips) nested.count_texts(clip);
      }
    }
    nested.flush_text_count();
    if (!tracks.first.empty() || !tracks.second.empty()) return tracks;
  }
  if (const XmlNode groups = sequence.child("TrackGroups")) {
    nested.plan_tracks(groups, tracks, pending);
  }
  return tracks;
}

}  // namespace reelvane::detail
