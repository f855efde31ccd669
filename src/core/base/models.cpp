#include "core/base/models.h"

#include <cmath>
#include <limits>

#include "core/base/errors.h"

namespace reelvane {

namespace {

// ---- To JSON form ---------------------------------------------------------------------------

Json decimal_json(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return v;
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

template <typename T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

Json text_list_json(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

Json to_json(const MediaReference& r) {
  Json j = Json::object();
  j["uid"] = r.uid;
  j["file_path"] = optional_text(r.file_path);
  j["file_name"] = optional_text(r.file_name);
  return j;
}

Json to_json(const Marker& r) {
  Json j = Json::object();
  j["name"] = r.name;
  j["comment"] = r.comment;
  j["start_ticks"] = r.start_ticks;
  j["end_ticks"] = r.end_ticks;
  j["color"] = r.color;
  return j;
}

Json to_json(const Clip& r) {
  Json j = Json::object();
  j["clip_id"] = r.clip_id;
  j["name"] = r.name;
  j["track_index"] = r.track_index;
  j["track_name"] = r.track_name;
  j["track_type"] = r.track_type;
  j["timeline_in"] = r.timeline_in;
  j["timeline_out"] = r.timeline_out;
  j["source_in"] = r.source_in;
  j["source_out"] = r.source_out;
  j["media_ref"] = r.media_ref ? to_json(*r.media_ref) : Json(nullptr);
  j["speed_ratio"] = decimal_json(r.speed_ratio);
  j["enabled"] = r.enabled;
  j["markers"] = list_json(r.markers);
  return j;
}

Json to_json(const Track& r) {
  Json j = Json::object();
  j["index"] = r.index;
  j["name"] = r.name;
  j["track_type"] = r.track_type;
  j["clips"] = list_json(r.clips);
  return j;
}

Json to_json(const Sequence& r) {
  Json j = Json::object();
  j["sequence_id"] = r.sequence_id;
  j["name"] = r.name;
  j["fps"] = decimal_json(r.fps);
  j["width"] = r.width;
  j["height"] = r.height;
  j["duration_ticks"] = r.duration_ticks;
  j["video_tracks"] = list_json(r.video_tracks);
  j["audio_tracks"] = list_json(r.audio_tracks);
  return j;
}

Json to_json(const ProjectSnapshot& r) {
  Json j = Json::object();
  j["project_name"] = r.project_name;
  j["file_path"] = r.file_path;
  j["file_hash"] = r.file_hash;
  j["snapshot_id"] = r.snapshot_id;
  j["timestamp"] = timestamp_text(r.timestamp);
  j["sequences"] = list_json(r.sequences);
  return j;
}

Json to_json(const ClipChange& r) {
  Json j = Json::object();
  j["change_type"] = r.change_type;
  j["severity"] = r.severity;
  j["sequence_name"] = r.sequence_name;
  j["clip_name"] = r.clip_name;
  j["old_clip"] = r.old_clip ? to_json(*r.old_clip) : Json(nullptr);
  j["new_clip"] = r.new_clip ? to_json(*r.new_clip) : Json(nullptr);
  j["description"] = r.description;
  return j;
}

Json to_json(const DiffReport& r) {
  Json j = Json::object();
  j["diff_id"] = r.diff_id;
  j["old_snapshot_id"] = r.old_snapshot_id;
  j["new_snapshot_id"] = r.new_snapshot_id;
  j["timestamp"] = timestamp_text(r.timestamp);
  j["project_name"] = r.project_name;
  j["changes"] = list_json(r.changes);
  j["sequences_added"] = text_list_json(r.sequences_added);
  j["sequences_removed"] = text_list_json(r.sequences_removed);
  return j;
}

ChangeMedia change_media(const ClipChange& change) {
  // The new clip speaks for the change when there is one; the old clip is not consulted then,
  // even when only it has a media reference.
  const std::optional<Clip>& clip = change.new_clip ? change.new_clip : change.old_clip;
  if (!clip || !clip->media_ref) return {};
  return {clip->media_ref->file_path.value_or(""), clip->source_in};
}

// ---- From JSON form -------------------------------------------------------------------------

namespace {

template <typename J>
const char* type_name(const J& v) {
  switch (v.type()) {
    case J::value_t::null:
      return "null";
    case J::value_t::boolean:
      return "flag";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return "whole number";
    case J::value_t::number_float:
      return "decimal";
    case J::value_t::string:
      return "text";
    case J::value_t::array:
      return "list";
    case J::value_t::object:
      return "object";
    default:
      return "binary";
  }
}

std::string join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw JsonFormError(path.empty() ? why : path + ": " + why);
}

template <typename J>
[[noreturn]] void misfit(const std::string& path, const char* expected, const J& got) {
  fail(path, std::string("expected ") + expected + ", got " + type_name(got));
}

// Reads the fields of one object; each read_* looks up its key and leaves the default when the
// key is missing.
template <typename J>
class ObjectReader {
 public:
  ObjectReader(const J& value, std::string path) : value_(value), path_(std::move(path)) {
    if (!value_.is_object()) misfit(path_, "object", value_);
  }

  void text(const char* key, std::string& out) const {
    if (const J* v = find(key)) {
      if (!v->is_string()) misfit(join(path_, key), "text", *v);
      out = v->template get_ref<const typename J::string_t&>();
    }
  }

  void optional_text(const char* key, std::optional<std::string>& out) const {
    if (const J* v = find(key)) {
      if (v->is_null()) {
        out.reset();
      } else {
        if (!v->is_string()) misfit(join(path_, key), "text or null", *v);
        out = v->template get_ref<const typename J::string_t&>();
      }
    }
  }

  void whole(const char* key, int64_t& out) const {
    if (const J* v = find(key)) {
      if (v->is_number_integer() && !v->is_number_unsigned()) {
        out = v->template get<int64_t>();
      } else if (v->is_number_unsigned()) {
        const auto u = v->template get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          fail(join(path_, key), "whole number outside the 64-bit range");
        }
        out = static_cast<int64_t>(u);
      } else {
        misfit(join(path_, key), "whole number", *v);
      }
    }
  }

  void decimal(const char* key, double& out) const {
    if (const J* v = find(key)) {
      if (v->is_number()) {
        out = v->template get<double>();
      } else if (v->is_string()) {
        const auto& s = v->template get_ref<const typename J::string_t&>();
        if (s == "NaN") {
          out = std::numeric_limits<double>::quiet_NaN();
        } else if (s == "Infinity") {
          out = std::numeric_limits<double>::infinity();
        } else if (s == "-Infinity") {
          out = -std::numeric_limits<double>::infinity();
        } else {
          misfit(join(path_, key), "decimal", *v);
        }
      } else {
        misfit(join(path_, key), "decimal", *v);
      }
    }
  }

  void flag(const char* key, bool& out) const {
    if (const J* v = find(key)) {
      if (!v->is_boolean()) misfit(join(path_, key), "flag", *v);
      out = v->template get<bool>();
    }
  }

  void timestamp(const char* key, Timestamp& out) const {
    if (const J* v = find(key)) {
      if (!v->is_string()) misfit(join(path_, key), "timestamp text", *v);
      const auto t = parse_timestamp(v->template get_ref<const typename J::string_t&>());
      if (!t)
        fail(join(path_, key), "not a date and time: '" + v->template get<std::string>() + "'");
      out = *t;
    }
  }

  void text_list(const char* key, std::vector<std::string>& out) const {
    if (const J* v = find(key)) {
      const std::string path = join(path_, key);
      if (!v->is_array()) misfit(path, "list", *v);
      out.clear();
      out.reserve(v->size());
      for (size_t i = 0; i < v->size(); ++i) {
        const J& item = (*v)[i];
        if (!item.is_string()) misfit(path + "[" + std::to_string(i) + "]", "text", item);
        out.push_back(item.template get<std::string>());
      }
    }
  }

  template <typename T>
  void record(const char* key, std::optional<T>& out) const {
    if (const J* v = find(key)) {
      if (v->is_null()) {
        out.reset();
      } else {
        out = read_record<T>(*v, join(path_, key));
      }
    }
  }

  template <typename T>
  void list(const char* key, std::vector<T>& out) const {
    if (const J* v = find(key)) {
      const std::string path = join(path_, key);
      if (!v->is_array()) misfit(path, "list", *v);
      out.clear();
      out.reserve(v->size());
      for (size_t i = 0; i < v->size(); ++i) {
        out.push_back(read_record<T>((*v)[i], path + "[" + std::to_string(i) + "]"));
      }
    }
  }

  template <typename T>
  static T read_record(const J& value, const std::string& path);

 private:
  const J* find(const char* key) const {
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }

  const J& value_;
  std::string path_;
};

template <typename J>
template <typename T>
T ObjectReader<J>::read_record(const J& value, const std::string& path) {
  ObjectReader r(value, path);
  T out;
  if constexpr (std::is_same_v<T, MediaReference>) {
    r.text("uid", out.uid);
    r.optional_text("file_path", out.file_path);
    r.optional_text("file_name", out.file_name);
  } else if constexpr (std::is_same_v<T, Marker>) {
    r.text("name", out.name);
    r.text("comment", out.comment);
    r.whole("start_ticks", out.start_ticks);
    r.whole("end_ticks", out.end_ticks);
    r.text("color", out.color);
  } else if constexpr (std::is_same_v<T, Clip>) {
    r.text("clip_id", out.clip_id);
    r.text("name", out.name);
    r.whole("track_index", out.track_index);
    r.text("track_name", out.track_name);
    r.text("track_type", out.track_type);
    r.whole("timeline_in", out.timeline_in);
    r.whole("timeline_out", out.timeline_out);
    r.whole("source_in", out.source_in);
    r.whole("source_out", out.source_out);
    r.record("media_ref", out.media_ref);
    r.decimal("speed_ratio", out.speed_ratio);
    r.flag("enabled", out.enabled);
    r.list("markers", out.markers);
  } else if constexpr (std::is_same_v<T, Track>) {
    r.whole("index", out.index);
    r.text("name", out.name);
    r.text("track_type", out.track_type);
    r.list("clips", out.clips);
  } else if constexpr (std::is_same_v<T, Sequence>) {
    r.text("sequence_id", out.sequence_id);
    r.text("name", out.name);
    r.decimal("fps", out.fps);
    r.whole("width", out.width);
    r.whole("height", out.height);
    r.whole("duration_ticks", out.duration_ticks);
    r.list("video_tracks", out.video_tracks);
    r.list("audio_tracks", out.audio_tracks);
  } else if constexpr (std::is_same_v<T, ProjectSnapshot>) {
    r.text("project_name", out.project_name);
    r.text("file_path", out.file_path);
    r.text("file_hash", out.file_hash);
    r.text("snapshot_id", out.snapshot_id);
    r.timestamp("timestamp", out.timestamp);
    r.list("sequences", out.sequences);
  } else if constexpr (std::is_same_v<T, ClipChange>) {
    r.text("change_type", out.change_type);
    r.text("severity", out.severity);
    r.text("sequence_name", out.sequence_name);
    r.text("clip_name", out.clip_name);
    r.record("old_clip", out.old_clip);
    r.record("new_clip", out.new_clip);
    r.text("description", out.description);
  } else if constexpr (std::is_same_v<T, DiffReport>) {
    r.text("diff_id", out.diff_id);
    r.text("old_snapshot_id", out.old_snapshot_id);
    r.text("new_snapshot_id", out.new_snapshot_id);
    r.timestamp("timestamp", out.timestamp);
    r.text("project_name", out.project_name);
    r.list("changes", out.changes);
    r.text_list("sequences_added", out.sequences_added);
    r.text_list("sequences_removed", out.sequences_removed);
  }
  return out;
}

}  // namespace

template <typename T>
T from_json(const Json& value) {
  return ObjectReader<Json>::read_record<T>(value, "");
}

template <typename T>
T from_json(const nlohmann::json& value) {
  return ObjectReader<nlohmann::json>::read_record<T>(value, "");
}

#define REELVANE_INSTANTIATE(T)               \
  template T from_json<T>(const Json& value); \
  template T from_json<T>(const nlohmann::json& value)
REELVANE_INSTANTIATE(MediaReference);
REELVANE_INSTANTIATE(Marker);
REELVANE_INSTANTIATE(Clip);
REELVANE_INSTANTIATE(Track);
REELVANE_INSTANTIATE(Sequence);
REELVANE_INSTANTIATE(ProjectSnapshot);
REELVANE_INSTANTIATE(ClipChange);
REELVANE_INSTANTIATE(DiffReport);
#undef REELVANE_INSTANTIATE

}  // namespace reelvane
