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
#include <cstdint>
#include <unordered_set>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/text.h"
#include "core/read/parser_internal.h"

namespace reelvane::detail {

namespace {

// A disabling flag's text: "true" or "1" in any letter case switch the clip off.
bool enabled_by_flag(XmlNode parent, std::string_view tag) {
  const auto text = present_text(parent, tag);
  if (!text) return true;
  const std::string flag = ascii_lower(*text);
  return flag != "true" && flag != "1";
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

void NestedReader::read_tracks(XmlNode track_groups, TrackLists& tracks) {
  // Each object is read once per sequence: a group, track or item referenced again adds
  // nothing, so a small file cannot multiply itself into millions of clips.
  std::unordered_set<ElementId> groups_seen;
  std::unordered_set<ElementId> tracks_seen;
  for (XmlNode group = track_groups.first_child(); group; group = group.next_sibling()) {
    if (group.tag() != "TrackGroup") continue;
    const XmlNode target = index_.follow_ref(group.child("Second"));
    if (!target || !groups_seen.insert(target.id()).second) continue;
    const bool video = target.tag().find("Video") != std::string_view::npos;
    const std::string track_type = video ? "video" : "audio";
    const XmlNode list = target.child("TrackGroup").child("Tracks");
    if (!list) continue;
    for (XmlNode reference = list.first_child(); reference; reference = reference.next_sibling()) {
      const XmlNode track = resolve_track(reference, index_);
      if (!track || !tracks_seen.insert(track.id()).second) continue;
      const int64_t track_index = track_index_of(reference);
      const std::string name = track_name(video, track_index);
      Track& record = (video ? tracks.first : tracks.second).emplace_back();
      record.index = track_index;
      record.name = name;
      record.track_type = track_type;
      const XmlNode flags = track.child("ClipTrack").child("Track");
      // IsMuted on a video track is its eye: the track and its clips are hidden.
      record.hidden = video && !enabled_by_flag(flags, "IsMuted");
      record.locked = !enabled_by_flag(flags, "IsLocked");
      std::unordered_set<ElementId> items_seen;
      const XmlNode items = track.child("ClipTrack").child("ClipItems").child("TrackItems");
      // Reserved at the number of items: a growing list of clips would hold up to twice their
      // size at the peak of the read.
      size_t item_count = 0;
      for (XmlNode item_ref = items.first_child(); item_ref; item_ref = item_ref.next_sibling()) {
        ++item_count;
      }
      record.clips.reserve(item_count);
      for (XmlNode item_ref = items.first_child(); item_ref; item_ref = item_ref.next_sibling()) {
        const XmlNode item = index_.follow_ref(item_ref);
        if (!item || !items_seen.insert(item.id()).second) continue;
        if (auto clip = read_track_item(item, track_type, track_index, name)) {
          count_clip();
          record.clips.push_back(std::move(*clip));
        }
      }
    }
  }
}

std::optional<Clip> NestedReader::read_track_item(XmlNode item, const std::string& track_type,
                                                  int64_t track_index,
                                                  const std::string& track_name) {
  const XmlNode clip_item = item.child("ClipTrackItem");
  const XmlNode timing = clip_item.child("TrackItem");
  if (!timing) return std::nullopt;
  const XmlNode sub_clip = index_.follow_ref(clip_item.child("SubClip"));
  if (!sub_clip) return std::nullopt;

  Clip clip;
  clip.name = text_of(sub_clip, "Name");
  clip.track_index = track_index;
  clip.track_name = track_name;
  clip.track_type = track_type;
  clip.timeline_in = int_text_of(timing, "Start");
  clip.timeline_out = int_text_of(timing, "End");

  const XmlNode clip_data = index_.follow_ref(sub_clip.child("Clip"));
  const XmlNode inner = clip_data.child("Clip");
  if (inner) {
    clip.clip_id = text_of(inner, "ClipID");
    clip.source_in = int_text_of(inner, "InPoint");
    clip.source_out = int_text_of(inner, "OutPoint");
    clip.media_ref = media_of(item, sub_clip, clip_data, inner);
    clip.markers = markers_of(inner.child("MarkerOwner"), /*media_time=*/true);
  }

  const XmlNode components =
      index_.follow_ref(clip_item.child("ComponentOwner").child("Components"));
  bool has_speed_ratio = false;
  clip.speed_ratio = components ? components_speed(components, &has_speed_ratio) : 1.0;
  if (!has_speed_ratio && inner) {
    if (const auto text = present_text(inner, "PlaybackSpeed")) {
      clip.speed_ratio = parse_float_text(*text).value_or(1.0);
    }
  }

  clip.enabled = timing.child("Disabled") ? enabled_by_flag(timing, "Disabled")
                                          : enabled_by_flag(clip_item, "IsMuted");
  return clip;
}

void NestedReader::count_clip() {
  if (++clips_ > limits_.max_clips) {
    throw ReadLimitExceeded("project file holds more than " + std::to_string(limits_.max_clips) +
                            " clips; reading stopped at the clip limit");
  }
}

void NestedReader::count_markers(size_t n) {
  markers_built_ += n;
  if (markers_built_ > limits_.max_markers) {
    throw ReadLimitExceeded("project file holds more than " + std::to_string(limits_.max_markers) +
                            " markers; reading stopped at the marker limit");
  }
}

TrackLists extract_tracks_from_sequence(XmlNode sequence, NestedReader& nested) {
  TrackLists tracks;
  if (const XmlNode node = sequence.child("Node")) {
    if (const XmlNode video = node.child("VideoTracks")) {
      tracks.first = extract_tracks_flat(video, nested.index(), "video");
    }
    if (const XmlNode audio = node.child("AudioTracks")) {
      tracks.second = extract_tracks_flat(audio, nested.index(), "audio");
    }
    if (!tracks.first.empty() || !tracks.second.empty()) return tracks;
  }
  if (const XmlNode groups = sequence.child("TrackGroups")) nested.read_tracks(groups, tracks);
  return tracks;
}

}  // namespace reelvane::detail
