// OpenTimelineIO JSON as release 0.18 reads it: Timeline.1, Stack.1, Track.1, Clip.2, Gap.1,
// Marker.2 (not Marker.3, which 0.18 refuses), Color.1 on changed clips.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/export/timeline_export.h"
#include "core/export/timeline_place.h"

namespace reelvane {
namespace {

Json rational(int64_t value, double rate) {
  Json t = Json::object();
  t["OTIO_SCHEMA"] = "RationalTime.1";
  t["value"] = value;
  t["rate"] = rate;
  return t;
}

Json range(int64_t start, int64_t duration, double rate) {
  Json r = Json::object();
  r["OTIO_SCHEMA"] = "TimeRange.1";
  r["start_time"] = rational(start, rate);
  r["duration"] = rational(duration, rate);
  return r;
}

Json color_json(MarkColor color) {
  Rgb rgb = mark_color_rgb(color);
  Json c = Json::object();
  c["OTIO_SCHEMA"] = "Color.1";
  // OTIO colours run from 0 to 1, so a red of 220 becomes about 0.863.
  c["r"] = rgb.r / 255.0;
  c["g"] = rgb.g / 255.0;
  c["b"] = rgb.b / 255.0;
  c["a"] = 1.0;
  std::string name(mark_color_name(color));
  // The shift is right only for the letters A to Z, which is all the colour table's names hold; a
  // name with a space, digit or underscore would come out garbled.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char ch) { return static_cast<char>(ch - 'A' + 'a'); });
  c["name"] = name;
  return c;
}

Json gap(int64_t frames, double rate) {
  Json g = Json::object();
  g["OTIO_SCHEMA"] = "Gap.1";
  g["source_range"] = range(0, frames, rate);
  return g;
}

Json clip_json(const detail::PlacedClip& p, double rate, const TimelineSequence& ts) {
  const Clip& c = *p.clip;
  Json j = Json::object();
  j["OTIO_SCHEMA"] = "Clip.2";
  j["name"] = c.name;
  // The duration is the clip's length on the timeline, also for a retimed clip; its speed is
  // carried by the effect below.
  j["source_range"] = range(p.source_in, p.end - p.start, rate);
  Json ref = Json::object();
  // Media known without a path becomes a missing reference, so the clip keeps its name and length
  // and shows as offline.
  if (c.media_ref && c.media_ref->file_path) {
    ref["OTIO_SCHEMA"] = "ExternalReference.1";
    ref["target_url"] = file_url(*c.media_ref->file_path, false);
  } else {
    ref["OTIO_SCHEMA"] = "MissingReference.1";
  }
  j["media_references"] = Json::object({{"DEFAULT_MEDIA", ref}});
  // Clip.2 keeps its references in a map, and this key must name one of its entries.
  j["active_media_reference_key"] = "DEFAULT_MEDIA";
  j["enabled"] = c.enabled;
  auto color = ts.clip_colors.find(c.clip_id);
  j["color"] = color == ts.clip_colors.end() ? Json(nullptr) : color_json(color->second);
  Json effects = Json::array();
  // Normal speed needs no effect. An infinite or NaN ratio is left out because JSON has no number
  // for it.
  if (c.speed_ratio != 1.0 && std::isfinite(c.speed_ratio)) {
    Json warp = Json::object();
    warp["OTIO_SCHEMA"] = "LinearTimeWarp.1";
    warp["effect_name"] = "LinearTimeWarp";
    warp["time_scalar"] = c.speed_ratio;
    effects.push_back(std::move(warp));
  }
  j["effects"] = std::move(effects);
  j["markers"] = Json::array();
  j["metadata"] = Json::object({{"reelvane", Json::object({{"clip_id", c.clip_id}})}});
  return j;
}

// An OTIO track stores no start positions: each child begins where the one before it ends, so gaps
// must fill the empty stretches. Clips at frames 10 to 30 and 45 to 60 become a gap of 10, a clip
// of 20, a gap of 15 and a clip of 15.
Json track_json(const Track& t, bool audio, const FrameRate& r, const TimelineSequence& ts) {
  double rate = r.fps();
  Json j = Json::object();
  j["OTIO_SCHEMA"] = "Track.1";
  // An unnamed track is named by its kind and its index counted from one, so video index 0 becomes
  // "V1".
  j["name"] = t.name.empty() ? (audio ? "A" : "V") + std::to_string(t.index + 1) : t.name;
  j["kind"] = audio ? "Audio" : "Video";
  j["enabled"] = !t.hidden;
  Json children = Json::array();
  int64_t cursor = 0;
  for (detail::PlacedClip p : detail::place_track(t, r)) {
    // place_track has already removed overlaps, so this trims just what lies before zero. A clip
    // from -10 to 20 with source in 5 becomes 0 to 20 with source in 15, which keeps the same
    // picture at each remaining frame.
    if (p.start < cursor) {  // before the timeline's zero: OTIO tracks start there
      p.source_in += cursor - p.start;
      p.start = cursor;
    }
    // A clip that ended at or before zero has no length left after the trim; skipping it leaves
    // the cursor where it was.
    if (p.end <= p.start) continue;
    if (p.start > cursor) children.push_back(gap(p.start - cursor, rate));
    children.push_back(clip_json(p, rate, ts));
    cursor = p.end;
  }
  j["children"] = std::move(children);
  return j;
}

Json marker_json(const TimelineMarker& m, const FrameRate& r) {
  Json j = Json::object();
  j["OTIO_SCHEMA"] = "Marker.2";
  j["name"] = m.name;
  // The range has no duration, so the marker sits on one frame. It counts from the sequence's
  // zero, as the tracks do, and not from the start timecode.
  j["marked_range"] = range(detail::frames_at(m.record_ticks, r), 0, r.fps());
  j["color"] = std::string(mark_color_name(m.color));
  j["comment"] = m.comment;
  if (!m.detail.is_null()) j["metadata"] = Json::object({{"reelvane", m.detail}});
  return j;
}

Json timeline_json(const TimelineSequence& ts, const Json& metadata) {
  const Sequence& seq = *ts.sequence;
  FrameRate r = detail::sequence_rate(seq);
  detail::StartTimecode tc = detail::start_timecode(seq);
  Json stack = Json::object();
  stack["OTIO_SCHEMA"] = "Stack.1";
  stack["name"] = "tracks";
  Json children = Json::array();
  for (const Track& t : seq.video_tracks) children.push_back(track_json(t, false, r, ts));
  for (const Track& t : seq.audio_tracks) children.push_back(track_json(t, true, r, ts));
  stack["children"] = std::move(children);
  Json markers = Json::array();
  for (const TimelineMarker& m : ts.markers) markers.push_back(marker_json(m, r));
  // The markers go on the stack because an OTIO Timeline has no marker list of its own.
  stack["markers"] = std::move(markers);
  Json timeline = Json::object();
  timeline["OTIO_SCHEMA"] = "Timeline.1";
  timeline["name"] = seq.name;
  // The start timecode as a frame count: a 24 fps sequence starting at 01:00:00:00 has the value
  // 86400.
  timeline["global_start_time"] = rational(tc.frame, r.fps());
  Json meta = Json::object({{"sequence_id", seq.sequence_id}});
  if (!metadata.is_null()) meta["report"] = metadata;
  timeline["metadata"] = Json::object({{"reelvane", std::move(meta)}});
  timeline["tracks"] = std::move(stack);
  return timeline;
}

}  // namespace

std::string to_otio(const TimelineDocument& document) {
  // A single sequence is written as a bare Timeline. Several, or none at all, go into a
  // collection, so an empty document still gives valid JSON.
  if (document.sequences.size() == 1) {
    return timeline_json(document.sequences.front(), document.metadata)
               .dump(1, ' ', false, Json::error_handler_t::replace) +
           "\n";
  }
  Json collection = Json::object();
  collection["OTIO_SCHEMA"] = "SerializableCollection.1";
  collection["name"] = document.title;
  Json children = Json::array();
  for (const TimelineSequence& ts : document.sequences) {
    // The document's metadata is held back here and put once on the collection below, not repeated
    // in each timeline.
    children.push_back(timeline_json(ts, Json(nullptr)));
  }
  collection["children"] = std::move(children);
  if (!document.metadata.is_null()) {
    collection["metadata"] = Json::object({{"reelvane", document.metadata}});
  }
  return collection.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace reelvane
