// The project records: one read state of a project file (ProjectSnapshot down to Marker) and the
// result of comparing two (DiffReport, ClipChange). Plain values, built whole and never changed;
// ids and times are stamped where a record is made (parse_project, diff_snapshots), never by a
// default; equality compares every field. Each record lists its fields once, in visit_fields below;
// the JSON form (every field, declared order), its reader, and the snapshot-file writer and reader
// are all driven by those lists, so a new field is added there and nowhere else. from_json reads
// the JSON form back or fails as a whole with a JsonFormError naming where and why.
// Thread-safe (values only).
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/clock_ids.h"

namespace reelvane {

using Json = nlohmann::ordered_json;

struct MediaReference {
  std::string uid;
  std::optional<std::string> file_path;
  std::optional<std::string> file_name;
  // "" for media from a file. Otherwise what the clip shows instead: a synthetic kind
  // ("Graphic", "Title", "Black video", "Colour matte", "Adjustment layer", "Transparent video",
  // "Bars", "Captions") or "Nested" for a nested sequence (uid is then the inner sequence's).
  std::string kind;
  // The text a graphic or title shows; part of the media's identity when clips are matched.
  std::string text;
  // Timecode of the media's first frame, in ticks (0 when the file gives none); the clip's
  // source timecode is start_ticks + source_in.
  int64_t start_ticks = 0;
  // The rate and drop-frame flag the media's timecode is shown in; fps 0 when not given.
  double fps = 0.0;
  bool drop_frame = false;
  bool operator==(const MediaReference&) const = default;
};

struct Marker {
  std::string name;
  std::string comment;
  int64_t start_ticks = 0;
  int64_t end_ticks = 0;
  std::string color;
  // The marker's own identity where the file gives one; "" otherwise.
  std::string marker_id;
  // False: start/end are as the flat layout wrote them and the marker always belongs to its
  // clip. True: the marker belongs to the clip's media; start/end are media ticks (the space of
  // source_in/source_out) and the clip shows it only inside its used source range (see
  // marker_on_clip).
  bool media_time = false;
  bool operator==(const Marker&) const = default;
};

struct Clip {
  std::string clip_id;
  std::string name;
  int64_t track_index = 0;
  std::string track_name;
  std::string track_type = "video";
  int64_t timeline_in = 0;
  int64_t timeline_out = 0;
  int64_t source_in = 0;
  int64_t source_out = 0;
  std::optional<MediaReference> media_ref;
  double speed_ratio = 1.0;
  bool enabled = true;
  std::vector<Marker> markers;
  bool operator==(const Clip&) const = default;
};

struct Track {
  int64_t index = 0;
  std::string name;
  std::string track_type = "video";
  std::vector<Clip> clips;
  // A hidden video track shows none of its clips; a locked track cannot be edited.
  bool hidden = false;
  bool locked = false;
  bool operator==(const Track&) const = default;
};

struct Sequence {
  std::string sequence_id;
  std::string name;
  double fps = 23.976;
  int64_t width = 1920;
  int64_t height = 1080;
  int64_t duration_ticks = 0;
  std::vector<Track> video_tracks;
  std::vector<Track> audio_tracks;
  // The timecode of tick 0 of the sequence, in ticks: a timeline position t reads as the
  // timecode of start_ticks + t.
  int64_t start_ticks = 0;
  // How the sequence shows its timecodes: drop-frame or not, counted at display_fps frames per
  // second (0: at fps).
  bool drop_frame = false;
  double display_fps = 0.0;
  // Width over height of one pixel.
  double pixel_aspect = 1.0;
  // Markers on the sequence itself, in ticks from tick 0, sorted by time.
  std::vector<Marker> markers;
  bool operator==(const Sequence&) const = default;
};

// Which reading of project files made a snapshot: 0 for snapshots made before media markers,
// synthetic media and nested sequences, track state and sequence markers were read; 1 since.
inline constexpr int64_t READER_VERSION = 1;

struct ProjectSnapshot {
  std::string project_name;
  std::string file_path;
  std::string file_hash;
  std::string snapshot_id;
  Timestamp timestamp;
  std::vector<Sequence> sequences;
  // READER_VERSION of the reader that made the snapshot (0 in files written before it existed).
  int64_t reader_version = 0;
  bool operator==(const ProjectSnapshot&) const = default;
};

// Where a clip of a change stood: its record (sequence) range and source range, as ticks and as
// timecode text in the sequence's own timecode (record: start added, display rate, drop-frame;
// source: at the same rate, counted from the media's 0).
struct ClipPlace {
  std::string record_in;
  std::string record_out;
  std::string source_in;
  std::string source_out;
  int64_t record_in_ticks = 0;
  int64_t record_out_ticks = 0;
  int64_t source_in_ticks = 0;
  int64_t source_out_ticks = 0;
  bool operator==(const ClipPlace&) const = default;
};

// `description` is the stored one-line text of the change kind; the fields after it say where
// and how much: the track label ("V2"), where the old and the new clip stood (JSON keys "old"
// and "new"; a removed shot has only old, an added one only new), frames trimmed (positive) or
// extended (negative) per side and the shift of the record in, at the sequence's display rate
// (absent where they do not apply), a readable detail line, and the ripple group a shifted
// shot belongs to (see DiffReport::ripples).
struct ClipChange {
  std::string change_type;
  std::string severity;
  std::string sequence_name;
  std::string clip_name;
  std::optional<Clip> old_clip;
  std::optional<Clip> new_clip;
  std::string description;
  std::string track;
  std::optional<ClipPlace> old_place;
  std::optional<ClipPlace> new_place;
  std::optional<int64_t> head_frames;
  std::optional<int64_t> tail_frames;
  std::optional<int64_t> shift_frames;
  std::string detail;
  std::optional<std::string> ripple_group;
  bool operator==(const ClipChange&) const = default;
};

// A run of consecutive shots on one track that kept their order and all moved by the same
// amount because of an edit before them. Their changes stay "moved" rows carrying this id.
struct RippleGroup {
  std::string id;
  std::string sequence_name;
  std::string track;
  int64_t shift_frames = 0;
  int64_t shift_ticks = 0;
  int64_t clips = 0;
  std::string first_clip;
  std::string after_clip;  // the shot before the run in the old cut; "" at the track's head
  std::string summary;     // "24 shots after A045_C066 shifted −7.7 s (−185 fr)"
  bool operator==(const RippleGroup&) const = default;
};

struct DiffReport {
  std::string diff_id;
  std::string old_snapshot_id;
  std::string new_snapshot_id;
  Timestamp timestamp;
  std::string project_name;
  std::vector<ClipChange> changes;
  std::vector<std::string> sequences_added;
  std::vector<std::string> sequences_removed;
  std::vector<RippleGroup> ripples;
  bool operator==(const DiffReport&) const = default;
};

// ---- Field tables ---------------------------------------------------------------------------
// visit_fields(record, visit) calls visit(key, field) for every field of the record in declared
// order; the field is a reference of the record's own constness, the key its JSON name. Adding
// a field to a record means adding it to its table here (and to the struct): the JSON form, its
// reader and the snapshot-file writer and reader follow.

template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

template <RecordOf<MediaReference> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("uid", r.uid);
  visit("file_path", r.file_path);
  visit("file_name", r.file_name);
  visit("kind", r.kind);
  visit("text", r.text);
  visit("start_ticks", r.start_ticks);
  visit("fps", r.fps);
  visit("drop_frame", r.drop_frame);
}

template <RecordOf<Marker> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("name", r.name);
  visit("comment", r.comment);
  visit("start_ticks", r.start_ticks);
  visit("end_ticks", r.end_ticks);
  visit("color", r.color);
  visit("marker_id", r.marker_id);
  visit("media_time", r.media_time);
}

template <RecordOf<Clip> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("clip_id", r.clip_id);
  visit("name", r.name);
  visit("track_index", r.track_index);
  visit("track_name", r.track_name);
  visit("track_type", r.track_type);
  visit("timeline_in", r.timeline_in);
  visit("timeline_out", r.timeline_out);
  visit("source_in", r.source_in);
  visit("source_out", r.source_out);
  visit("media_ref", r.media_ref);
  visit("speed_ratio", r.speed_ratio);
  visit("enabled", r.enabled);
  visit("markers", r.markers);
}

template <RecordOf<Track> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("index", r.index);
  visit("name", r.name);
  visit("track_type", r.track_type);
  visit("clips", r.clips);
  visit("hidden", r.hidden);
  visit("locked", r.locked);
}

template <RecordOf<Sequence> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("sequence_id", r.sequence_id);
  visit("name", r.name);
  visit("fps", r.fps);
  visit("width", r.width);
  visit("height", r.height);
  visit("duration_ticks", r.duration_ticks);
  visit("video_tracks", r.video_tracks);
  visit("audio_tracks", r.audio_tracks);
  visit("start_ticks", r.start_ticks);
  visit("drop_frame", r.drop_frame);
  visit("display_fps", r.display_fps);
  visit("pixel_aspect", r.pixel_aspect);
  visit("markers", r.markers);
}

template <RecordOf<ProjectSnapshot> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("project_name", r.project_name);
  visit("file_path", r.file_path);
  visit("file_hash", r.file_hash);
  visit("snapshot_id", r.snapshot_id);
  visit("timestamp", r.timestamp);
  visit("sequences", r.sequences);
  visit("reader_version", r.reader_version);
}

template <RecordOf<ClipChange> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("change_type", r.change_type);
  visit("severity", r.severity);
  visit("sequence_name", r.sequence_name);
  visit("clip_name", r.clip_name);
  visit("old_clip", r.old_clip);
  visit("new_clip", r.new_clip);
  visit("description", r.description);
  visit("track", r.track);
  visit("old", r.old_place);
  visit("new", r.new_place);
  visit("head_frames", r.head_frames);
  visit("tail_frames", r.tail_frames);
  visit("shift_frames", r.shift_frames);
  visit("detail", r.detail);
  visit("ripple_group", r.ripple_group);
}

template <RecordOf<ClipPlace> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("record_in", r.record_in);
  visit("record_out", r.record_out);
  visit("source_in", r.source_in);
  visit("source_out", r.source_out);
  visit("record_in_ticks", r.record_in_ticks);
  visit("record_out_ticks", r.record_out_ticks);
  visit("source_in_ticks", r.source_in_ticks);
  visit("source_out_ticks", r.source_out_ticks);
}

template <RecordOf<RippleGroup> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("id", r.id);
  visit("sequence_name", r.sequence_name);
  visit("track", r.track);
  visit("shift_frames", r.shift_frames);
  visit("shift_ticks", r.shift_ticks);
  visit("clips", r.clips);
  visit("first_clip", r.first_clip);
  visit("after_clip", r.after_clip);
  visit("summary", r.summary);
}

template <RecordOf<DiffReport> R, typename V>
void visit_fields(R& r, V&& visit) {
  visit("diff_id", r.diff_id);
  visit("old_snapshot_id", r.old_snapshot_id);
  visit("new_snapshot_id", r.new_snapshot_id);
  visit("timestamp", r.timestamp);
  visit("project_name", r.project_name);
  visit("changes", r.changes);
  visit("sequences_added", r.sequences_added);
  visit("sequences_removed", r.sequences_removed);
  visit("ripples", r.ripples);
}

// A type with a field table above.
struct AnyFieldVisitor {
  template <typename F>
  void operator()(std::string_view, F&) const {}
};
template <typename T>
concept HasFields = requires(T& record) {
  visit_fields(record, AnyFieldVisitor{});
};

// The media of a change as its stored and shown row carries it: taken from the new clip, else
// the old clip, only when that clip has a media reference; otherwise "" and 0.
struct ChangeMedia {
  std::string media_path;
  int64_t source_in = 0;
};
ChangeMedia change_media(const ClipChange& change);

// Whether the clip shows the marker: always for a marker in flat-layout time, otherwise when the
// marker starts inside the clip's used source range [source_in, source_out).
bool marker_on_clip(const Clip& clip, const Marker& marker);
// Where a marker the clip shows sits on the timeline, in ticks:
// timeline_in + (start - source_in) / speed for a marker in media time (a speed that is zero or
// not finite counts as 1), its start_ticks otherwise.
int64_t marker_timeline_ticks(const Clip& clip, const Marker& marker);
// The markers the clip shows, in list order.
std::vector<Marker> markers_on_clip(const Clip& clip);

// JSON form: an object with every field as a key in declared order. Non-finite decimals are
// written as the strings "NaN", "Infinity" and "-Infinity" so that files stay valid JSON.
Json to_json(const MediaReference& r);
Json to_json(const Marker& r);
Json to_json(const Clip& r);
Json to_json(const Track& r);
Json to_json(const Sequence& r);
Json to_json(const ProjectSnapshot& r);
Json to_json(const ClipPlace& r);
Json to_json(const ClipChange& r);
Json to_json(const RippleGroup& r);
Json to_json(const DiffReport& r);

// Reads a record of kind T from its JSON form. Missing keys take defaults, unknown keys are
// ignored; any misfit anywhere throws JsonFormError, e.g.
// "sequences[0].video_tracks[1].name: expected text, got number".
template <typename T>
T from_json(const Json& value);

// The same for a value parsed without key order (nlohmann::json).
template <typename T>
T from_json(const nlohmann::json& value);

}  // namespace reelvane
