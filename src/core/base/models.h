// The project records: one read state of a project file (ProjectSnapshot down to Marker) and the
// result of comparing two (DiffReport, ClipChange). Plain values, built whole and never changed;
// equality compares every field. Each record has one JSON form (every field, declared order);
// from_json reads it back or fails as a whole with a JsonFormError naming where and why.
// Thread-safe (values only).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock_ids.h"

namespace reelvane {

using Json = nlohmann::ordered_json;

struct MediaReference {
  std::string uid;
  std::optional<std::string> file_path;
  std::optional<std::string> file_name;
  bool operator==(const MediaReference&) const = default;
};

struct Marker {
  std::string name;
  std::string comment;
  int64_t start_ticks = 0;
  int64_t end_ticks = 0;
  std::string color;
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
  bool operator==(const Sequence&) const = default;
};

struct ProjectSnapshot {
  std::string project_name;
  std::string file_path;
  std::string file_hash;
  std::string snapshot_id = new_uuid();
  Timestamp timestamp = now_local();
  std::vector<Sequence> sequences;
  bool operator==(const ProjectSnapshot&) const = default;
};

struct ClipChange {
  std::string change_type;
  std::string severity;
  std::string sequence_name;
  std::string clip_name;
  std::optional<Clip> old_clip;
  std::optional<Clip> new_clip;
  std::string description;
  bool operator==(const ClipChange&) const = default;
};

struct DiffReport {
  std::string diff_id = new_uuid();
  std::string old_snapshot_id;
  std::string new_snapshot_id;
  Timestamp timestamp = now_local();
  std::string project_name;
  std::vector<ClipChange> changes;
  std::vector<std::string> sequences_added;
  std::vector<std::string> sequences_removed;
  bool operator==(const DiffReport&) const = default;
};

// The media of a change as its stored and shown row carries it: taken from the new clip, else
// the old clip, only when that clip has a media reference; otherwise "" and 0.
struct ChangeMedia {
  std::string media_path;
  int64_t source_in = 0;
};
ChangeMedia change_media(const ClipChange& change);

// JSON form: an object with every field as a key in declared order. Non-finite decimals are
// written as the strings "NaN", "Infinity" and "-Infinity" so that files stay valid JSON.
Json to_json(const MediaReference& r);
Json to_json(const Marker& r);
Json to_json(const Clip& r);
Json to_json(const Track& r);
Json to_json(const Sequence& r);
Json to_json(const ProjectSnapshot& r);
Json to_json(const ClipChange& r);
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
