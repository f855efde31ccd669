// Markers as the editor writes them: a MarkerOwner holds a reference to a Markers object, whose
// list points at one Marker object per marker; each Marker holds its fields as JSON text.
//
//   owner/Markers --ObjectRef--> Markers/Markers/Marker/Second --ObjectRef--> Marker/DVAMarker
//   DVAMarker: {"DVAMarker":{"mMarkerID":..,"mName":..,"mComment":..,
//               "mStartTime":{"ticks":..},"mDuration":{"ticks":..},"mType":"Comment"}}
//
// A clip's markers belong to its media: the clip data of a track item and its master clip
// usually share one Markers object, so each object is read once per document. Times of clip
// markers count from the media's first frame (the space of InPoint/OutPoint); times of sequence
// markers from the sequence's tick 0. The file keeps a list in the order of its own keys, not of
// time, so lists are sorted by time (then identity). Missing keys read as ""/0; a marker whose
// JSON does not read is passed over.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/base/json_read.h"
#include "core/base/number_text.h"
#include "core/read/parser_internal.h"

namespace reelvane::detail {

namespace {

std::string json_text(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A {"ticks": N} member; N written as a number or as a text.
int64_t json_ticks(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return 0;
  const auto ticks = it->find("ticks");
  if (ticks == it->end()) return 0;
  if (ticks->is_number_integer()) return ticks->get<int64_t>();
  if (ticks->is_string()) return parse_int_text(ticks->get<std::string>()).value_or(0);
  return 0;
}

std::optional<Marker> read_marker(XmlNode marker_object, bool media_time) {
  // The record is JSON text, its name and comment escaped in it (up to 6 bytes a character): read
  // far enough for those to be cut at their own caps. A longer record is left out.
  const auto text = present_text(marker_object, "DVAMarker", kMaxRecordBytes);
  if (!text) return std::nullopt;
  nlohmann::ordered_json value;
  try {
    // The fast reader: a project holds thousands of markers.
    value = parse_json_text(*text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  const auto fields = value.find("DVAMarker");
  if (fields == value.end() || !fields->is_object()) return std::nullopt;
  Marker marker;
  marker.marker_id = cut_text(json_text(*fields, "mMarkerID"), kMaxNameBytes);
  marker.name = cut_text(json_text(*fields, "mName"), kMaxNameBytes);
  marker.comment = cut_text(json_text(*fields, "mComment"), kMaxNoteBytes);
  marker.start_ticks = json_ticks(*fields, "mStartTime");
  const int64_t duration = json_ticks(*fields, "mDuration");
  int64_t end = 0;
  marker.end_ticks =
      __builtin_add_overflow(marker.start_ticks, duration, &end) ? marker.start_ticks : end;
  marker.media_time = media_time;
  return marker;
}

}  // namespace

std::vector<Marker> NestedReader::markers_of(XmlNode marker_owner, bool media_time) {
  const XmlNode list_object = index_.follow_ref(marker_owner.child("Markers"));
  if (!list_object) return {};
  auto [it, inserted] = markers_.try_emplace(list_object.id());
  if (!inserted) {
    count_markers(it->second.size());
    std::vector<Marker> copy = it->second;
    for (Marker& marker : copy) marker.media_time = media_time;
    return copy;
  }
  std::vector<Marker> markers;
  for (XmlNode entry = list_object.child("Markers").first_child(); entry;
       entry = entry.next_sibling()) {
    if (!entry.has_tag("Marker")) continue;
    if (auto marker = read_marker(index_.follow_ref(entry.child("Second")), media_time)) {
      markers.push_back(std::move(*marker));
    }
  }
  std::stable_sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) {
    if (a.start_ticks != b.start_ticks) return a.start_ticks < b.start_ticks;
    return a.marker_id < b.marker_id;
  });
  count_markers(markers.size());
  it->second = markers;
  return markers;
}

}  // namespace reelvane::detail
