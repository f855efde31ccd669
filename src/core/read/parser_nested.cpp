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
//
// Files saved by the editor itself differ in three ways, each read only where the element the
// chain above names is absent: a track may be referenced by ObjectRef instead of ObjectURef
// (older versions), the speed sits in the inner clip's PlaybackSpeed instead of a SpeedRatio,
// and a switched-off clip carries IsMuted on ClipTrackItem instead of TrackItem/Disabled.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/base/number_text.h"
#include "core/read/parser_internal.h"

namespace reelvane::detail {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A disabling flag's text: "true" or "1" in any letter case switch the clip off.
bool enabled_by_flag(XmlNode parent, std::string_view tag) {
  const auto text = present_text(parent, tag);
  if (!text) return true;
  const std::string flag = lower(*text);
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

void extract_tracks_nested(XmlNode track_groups, const ObjectIndex& index, TrackLists& tracks) {
  for (XmlNode group = track_groups.first_child(); group; group = group.next_sibling()) {
    if (group.tag() != "TrackGroup") continue;
    const XmlNode target = index.follow_ref(group.child("Second"));
    if (!target) continue;
    const bool video = target.tag().find("Video") != std::string_view::npos;
    const std::string track_type = video ? "video" : "audio";
    const XmlNode list = target.child("TrackGroup").child("Tracks");
    if (!list) continue;
    for (XmlNode reference = list.first_child(); reference; reference = reference.next_sibling()) {
      const XmlNode track = resolve_track(reference, index);
      if (!track) continue;
      const int64_t track_index = track_index_of(reference);
      const std::string name = track_name(video, track_index);
      Track& record = (video ? tracks.first : tracks.second).emplace_back();
      record.index = track_index;
      record.name = name;
      record.track_type = track_type;
      record.clips = extract_clips_real(track, index, track_type, track_index, name);
    }
  }
}

std::vector<Clip> extract_clips_real(XmlNode track, const ObjectIndex& index,
                                     const std::string& track_type, int64_t track_index,
                                     const std::string& track_name) {
  std::vector<Clip> clips;
  const XmlNode items = track.child("ClipTrack").child("ClipItems").child("TrackItems");
  for (XmlNode reference = items.first_child(); reference; reference = reference.next_sibling()) {
    const XmlNode item = index.follow_ref(reference);
    if (!item) continue;
    if (auto clip = parse_real_track_item(item, index, track_type, track_index, track_name)) {
      clips.push_back(std::move(*clip));
    }
  }
  return clips;
}

std::optional<Clip> parse_real_track_item(XmlNode item, const ObjectIndex& index,
                                          const std::string& track_type, int64_t track_index,
                                          const std::string& track_name) {
  const XmlNode clip_item = item.child("ClipTrackItem");
  const XmlNode timing = clip_item.child("TrackItem");
  if (!timing) return std::nullopt;
  const XmlNode sub_clip = index.follow_ref(clip_item.child("SubClip"));
  if (!sub_clip) return std::nullopt;

  Clip clip;
  clip.name = text_of(sub_clip, "Name");
  clip.track_index = track_index;
  clip.track_name = track_name;
  clip.track_type = track_type;
  clip.timeline_in = int_text_of(timing, "Start");
  clip.timeline_out = int_text_of(timing, "End");

  const XmlNode inner = index.follow_ref(sub_clip.child("Clip")).child("Clip");
  if (inner) {
    clip.clip_id = text_of(inner, "ClipID");
    clip.source_in = int_text_of(inner, "InPoint");
    clip.source_out = int_text_of(inner, "OutPoint");
    clip.media_ref = resolve_media_ref_real(inner, index);
  }

  const XmlNode components =
      index.follow_ref(clip_item.child("ComponentOwner").child("Components"));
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

std::optional<MediaReference> resolve_media_ref_real(XmlNode inner_clip, const ObjectIndex& index) {
  const XmlNode source = index.follow_ref(inner_clip.child("Source"));
  const XmlNode media_link = source.child("MediaSource").child("Media");
  if (!media_link) return std::nullopt;
  const std::string link_value = media_link.attribute_or_empty("ObjectURef");
  const XmlNode media = index.by_uid(link_value);
  if (!media) return std::nullopt;
  const std::string path = text_of(media, "ActualMediaFilePath");
  const std::string title = text_of(media, "Title");
  MediaReference ref;
  ref.uid = media.attribute_or_empty("ObjectUID");
  if (ref.uid.empty()) ref.uid = link_value;
  if (!path.empty()) {
    ref.file_path = path;
    ref.file_name = last_path_component(path);
  } else if (!title.empty()) {
    ref.file_name = title;
  }
  return ref;
}

}  // namespace reelvane::detail
