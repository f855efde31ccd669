/*
 * Converts the records to JSON and back, and works out where a clip's markers and media lie. Both
 * directions rely on visit_fields, which hands each field's key and value to a callback, so no
 * field is listed here by hand. Writing picks a value_json overload by field type and recurses
 * into nested records. Reading starts from a default record and lets an ObjectReader fill it, and
 * a value that does not fit throws JsonFormError with its path, such as "a.b[2]".
 */
#include "core/base/models.h"

#include <cmath>
#include <limits>

#include "core/base/errors.h"

namespace reelvane {

namespace {

// ---- To JSON form ---------------------------------------------------------------------------

Json decimal_json(double v) {
  // JSON has no token for these values, so they travel as strings. ObjectReader's read for double
  // accepts exactly these spellings, so the two places must change together.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return v;
}

Json value_json(const std::string& v) { return v; }
Json value_json(int64_t v) { return v; }
Json value_json(double v) { return decimal_json(v); }
Json value_json(bool v) { return v; }
Json value_json(Timestamp v) { return timestamp_text(v); }

// Declared ahead of the optional and vector templates, which call it for records. Without this
// they would not find it, since a template's ordinary lookup sees only earlier declarations and
// argument-dependent lookup does not reach into this unnamed namespace.
template <HasFields T>
Json value_json(const T& record);

template <typename T>
Json value_json(const std::optional<T>& v) {
  // An absent value is written as null rather than left out, so the key is present in the output.
  return v ? value_json(*v) : Json(nullptr);
}

template <typename T>
Json value_json(const std::vector<T>& items) {
  // Starting from an array makes an empty vector come out as [] and not as null.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(value_json(item));
  return out;
}

template <HasFields T>
Json value_json(const T& record) {
  Json j = Json::object();
  visit_fields(record, [&](const char* key, const auto& field) { j[key] = value_json(field); });
  return j;
}

}  // namespace

Json to_json(const MediaReference& r) { return value_json(r); }
Json to_json(const Marker& r) { return value_json(r); }
Json to_json(const Clip& r) { return value_json(r); }
Json to_json(const Track& r) { return value_json(r); }
Json to_json(const Sequence& r) { return value_json(r); }
Json to_json(const ProjectSnapshot& r) { return value_json(r); }
Json to_json(const ClipPlace& r) { return value_json(r); }
Json to_json(const ClipChange& r) { return value_json(r); }
Json to_json(const RippleGroup& r) { return value_json(r); }
Json to_json(const DiffReport& r) { return value_json(r); }

ChangeMedia change_media(const ClipChange& change) {
  // The new clip speaks for the change when there is one; the old clip is not consulted then,
  // even when only it has a media reference.
  const std::optional<Clip>& clip = change.new_clip ? change.new_clip : change.old_clip;
  // With no clip, or a clip without a media reference, the result is a default ChangeMedia.
  if (!clip || !clip->media_ref) return {};
  return {clip->media_ref->file_path.value_or(""), clip->source_in};
}

bool marker_on_clip(const Clip& clip, const Marker& marker) {
  // A marker without media_time is already placed in timeline ticks, so the source range does not
  // apply to it.
  if (!marker.media_time) return true;
  // The range is half-open: with source_in 100 and source_out 200, a marker at 100 is on the clip
  // and one at 200 is not.
  return marker.start_ticks >= clip.source_in && marker.start_ticks < clip.source_out;
}

// Maps a marker from media ticks to timeline ticks: its distance from source_in, divided by the
// speed, is added to timeline_in. With source_in 1000, timeline_in 5000 and speed 2, a marker at
// 1300 lands at 5000 + 300 / 2 = 5150.
int64_t marker_timeline_ticks(const Clip& clip, const Marker& marker) {
  if (!marker.media_time) return marker.start_ticks;
  // A zero or non-finite speed counts as 1, because dividing by it would give no usable offset.
  const double speed =
      std::isfinite(clip.speed_ratio) && clip.speed_ratio != 0.0 ? clip.speed_ratio : 1.0;
  // Offsets within a real clip are far below 2^53 ticks, which the double keeps exact.
  const double offset =
      (static_cast<double>(marker.start_ticks) - static_cast<double>(clip.source_in)) / speed;
  const double position = static_cast<double>(clip.timeline_in) + std::round(offset);
  // Converting a double outside the int64 range is undefined, so the limits stay just inside about
  // 9.22e18. The negated test also catches NaN, and both cases fall back to the start of the clip.
  if (!(position > -9.2e18 && position < 9.2e18)) return clip.timeline_in;
  return static_cast<int64_t>(position);
}

std::vector<Marker> markers_on_clip(const Clip& clip) {
  std::vector<Marker> shown;
  for (const Marker& marker : clip.markers) {
    if (marker_on_clip(clip, marker)) shown.push_back(marker);
  }
  return shown;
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

// The path is empty only at the top-level value, where the reason stands alone.
[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw JsonFormError(path.empty() ? why : path + ": " + why);
}

template <typename J>
[[noreturn]] void misfit(const std::string& path, const char* expected, const J& got) {
  fail(path, std::string("expected ") + expected + ", got " + type_name(got));
}

// Reads the fields of one object; each read looks up its key, takes the reading of the field's
// type, and leaves the default when the key is missing.
template <typename J>
class ObjectReader {
 public:
  ObjectReader(const J& value, std::string path) : value_(value), path_(std::move(path)) {
    // The lookups in find() rely on value_ being an object, so this is checked before any field is
    // read.
    if (!value_.is_object()) misfit(path_, "object", value_);
  }

  void read(const char* key, std::string& out) const {
    if (const J* v = find(key)) {
      if (!v->is_string()) misfit(join(path_, key), "text", *v);
      out = v->template get_ref<const typename J::string_t&>();
    }
  }

  // Null and a missing key differ here: null clears the field, while a missing key leaves it as it
  // was.
  void read(const char* key, std::optional<std::string>& out) const {
    if (const J* v = find(key)) {
      if (v->is_null()) {
        out.reset();
      } else {
        if (!v->is_string()) misfit(join(path_, key), "text or null", *v);
        out = v->template get_ref<const typename J::string_t&>();
      }
    }
  }

  void read(const char* key, std::optional<int64_t>& out) const {
    if (const J* v = find(key)) {
      if (v->is_null()) {
        out.reset();
      } else {
        int64_t value = 0;
        // Hands over to the plain int64_t overload, so both share its range check. Null must be
        // dealt with first, because that overload rejects it.
        read(key, value);
        out = value;
      }
    }
  }

  void read(const char* key, int64_t& out) const {
    if (const J* v = find(key)) {
      // nlohmann reports unsigned numbers as integers too, so they are excluded here and go
      // through the range check below.
      if (v->is_number_integer() && !v->is_number_unsigned()) {
        out = v->template get<int64_t>();
      } else if (v->is_number_unsigned()) {
        const auto u = v->template get<uint64_t>();
        // 9223372036854775807 is the largest value accepted; one more would turn negative in the
        // cast.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          fail(join(path_, key), "whole number outside the 64-bit range");
        }
        out = static_cast<int64_t>(u);
      } else {
        misfit(join(path_, key), "whole number", *v);
      }
    }
  }

  void read(const char* key, double& out) const {
    if (const J* v = find(key)) {
      // Whole numbers are accepted as well, so 25 reads as 25.0.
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

  void read(const char* key, bool& out) const {
    if (const J* v = find(key)) {
      if (!v->is_boolean()) misfit(join(path_, key), "flag", *v);
      out = v->template get<bool>();
    }
  }

  void read(const char* key, Timestamp& out) const {
    if (const J* v = find(key)) {
      // Takes text only; a number is refused even if it could stand for a time.
      if (!v->is_string()) misfit(join(path_, key), "timestamp text", *v);
      const auto t = parse_timestamp(v->template get_ref<const typename J::string_t&>());
      if (!t)
        fail(join(path_, key), "not a date and time: '" + v->template get<std::string>() + "'");
      out = *t;
    }
  }

  void read(const char* key, std::vector<std::string>& out) const {
    if (const J* v = find(key)) {
      const std::string path = join(path_, key);
      if (!v->is_array()) misfit(path, "list", *v);
      // The list read replaces what the field held before instead of adding to it.
      out.clear();
      out.reserve(v->size());
      for (size_t i = 0; i < v->size(); ++i) {
        const J& item = (*v)[i];
        // The index goes into the path, so the message points at the one item that does not fit.
        if (!item.is_string()) misfit(path + "[" + std::to_string(i) + "]", "text", item);
        out.push_back(item.template get<std::string>());
      }
    }
  }

  template <HasFields T>
  void read(const char* key, std::optional<T>& out) const {
    if (const J* v = find(key)) {
      if (v->is_null()) {
        out.reset();
      } else {
        // Nested records go back through read_record with the longer path, so errors deep inside
        // still name their full position.
        out = read_record<T>(*v, join(path_, key));
      }
    }
  }

  template <HasFields T>
  void read(const char* key, std::vector<T>& out) const {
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
  // Returns a pointer into value_, or nullptr for a missing key. Only keys named by visit_fields
  // are looked up, so extra keys in the JSON are ignored.
  const J* find(const char* key) const {
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }

  // Held by reference, so the JSON value must outlive the reader.
  const J& value_;
  std::string path_;
};

template <typename J>
template <typename T>
T ObjectReader<J>::read_record(const J& value, const std::string& path) {
  ObjectReader r(value, path);
  // Fields whose key is missing keep the values this default construction gives them.
  T out;
  // The field's type selects the read overload. A record with a new kind of field therefore needs
  // a matching overload here and in value_json.
  visit_fields(out, [&](const char* key, auto& field) { r.read(key, field); });
  return out;
}

}  // namespace

// The empty path makes error messages begin at the first key.
template <typename T>
T from_json(const Json& value) {
  return ObjectReader<Json>::read_record<T>(value, "");
}

template <typename T>
T from_json(const nlohmann::json& value) {
  return ObjectReader<nlohmann::json>::read_record<T>(value, "");
}

// The from_json templates are defined in this source file, so other files can link only to the
// types instantiated below. A new record type needs its own line here, covering both JSON value
// types.
#define REELVANE_INSTANTIATE(T)               \
  template T from_json<T>(const Json& value); \
  template T from_json<T>(const nlohmann::json& value)
REELVANE_INSTANTIATE(MediaReference);
REELVANE_INSTANTIATE(Marker);
REELVANE_INSTANTIATE(Clip);
REELVANE_INSTANTIATE(Track);
REELVANE_INSTANTIATE(Sequence);
REELVANE_INSTANTIATE(ProjectSnapshot);
REELVANE_INSTANTIATE(ClipPlace);
REELVANE_INSTANTIATE(ClipChange);
REELVANE_INSTANTIATE(RippleGroup);
REELVANE_INSTANTIATE(DiffReport);
#undef REELVANE_INSTANTIATE

}  // namespace reelvane
