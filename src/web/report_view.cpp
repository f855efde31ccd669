// Head-to-tail order: sequences in the order the report first names them, then record in (a
// change without a place, such as a sequence rename, heads its sequence). Event numbers follow
// that order over all changes, so they stay the same whatever the filters hide. Shots of a
// ripple group are counted apart from the severities ("24 shifted") and shown as one line per
// group, with the shots listed inside it. Changes on audio tracks are the sound's: numbered,
// counted and listed apart, in their own section, head to tail.
#include "web/report_view.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "core/base/timecode.h"
#include "core/compare/change_detail.h"
#include "web/filters.h"

namespace reelvane {
namespace {

constexpr const char* kSeverities[] = {"high", "medium", "low"};
constexpr const char* kSeverityTitles[] = {"High", "Medium", "Low"};

const std::string& text_of(const Json& row, const char* key) {
  static const std::string kNone;
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get_ref<const std::string&>() : kNone;
}

const Json* place_of(const Json& row) {
  for (const char* key : {"new", "old"}) {
    auto it = row.find(key);
    if (it != row.end() && it->is_object()) return &*it;
  }
  return nullptr;
}

int64_t record_in_ticks(const Json& row) {
  const Json* place = place_of(row);
  if (!place) return std::numeric_limits<int64_t>::min();
  auto it = place->find("record_in_ticks");
  return it != place->end() && it->is_number_integer() ? it->get<int64_t>()
                                                       : std::numeric_limits<int64_t>::min();
}

// The row as the change partial shows it; `event` is its head-to-tail number. Members are
// appended without looking them up (the keys are distinct): an ordered object finds a key by
// comparing it with every member before it, and a page builds thousands of these.
Json row_view(const Json& row, int64_t event) {
  Json view = Json::object();
  auto& members = view.get_ref<Json::object_t&>();
  // Room for every key below: a growing object copies its members (their keys are const).
  members.reserve(16);
  auto add = [&members](const char* key, Json value) {
    members.emplace_back(key, std::move(value));
  };
  add("event", event);
  for (const char* key : {"severity", "change_type", "clip_name", "sequence_name", "description",
                          "track", "detail", "media_path"}) {
    add(key, text_of(row, key));
  }
  const std::string& media = text_of(row, "media_path");
  add("media_name", media.empty() ? std::string() : file_name_of(media));
  if (const Json* place = place_of(row)) {
    add("record", text_of(*place, "record_in") + " \u2013 " + text_of(*place, "record_out"));
    add("source", media.empty() ? std::string() : text_of(*place, "source_in"));
  } else {
    add("record", "");
    // Reports stored before the detail existed: the source in at 24 fps, as they always showed.
    add("source", media.empty() ? std::string() : timecode_filter(row.value("source_in", Json(0))));
  }
  const bool sound = is_sound_track(text_of(row, "track"));
  add("sound", sound);
  add("thumbnail_url", sound ? std::string() : thumbnail_url_filter(row));
  add("ripple_group", text_of(row, "ripple_group"));
  return view;
}

// "?a=1&b=2" of the non-empty pairs, or "?" when none.
std::string query_text(const std::vector<std::pair<const char*, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (value.empty()) continue;
    out += (out.empty() ? "?" : "&") + std::string(key) + "=" + percent_encode_path(value);
  }
  return out.empty() ? "?" : out;
}

Json choices(const std::vector<std::string>& values, const std::string& selected) {
  Json list = Json::array();
  for (const std::string& value : values) {
    list.push_back(Json{{"value", value}, {"selected", value == selected}});
  }
  return list;
}

void add_unique(std::vector<std::string>& list, const std::string& value) {
  if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) {
    list.push_back(value);
  }
}

}  // namespace

Json change_row(const ClipChange& change) {
  const auto [media_path, source_in] = change_media(change);
  const Json full = to_json(change);
  Json row = Json::object();
  for (const char* key : {"change_type", "severity", "sequence_name", "clip_name", "description"}) {
    row[key] = full[key];
  }
  row["media_path"] = media_path;
  row["source_in"] = source_in;
  for (const char* key : {"track", "old", "new", "head_frames", "tail_frames", "shift_frames",
                          "detail", "ripple_group"}) {
    row[key] = full[key];
  }
  return row;
}

Json report_view(const Json& report, const ReportQuery& query) {
  static const Json kEmpty = Json::array();
  auto list_of = [&](const char* key) -> const Json& {
    auto it = report.find(key);
    return it != report.end() && it->is_array() ? *it : kEmpty;
  };
  const Json& changes = list_of("changes");
  const Json& ripples = list_of("ripples");

  // Head-to-tail order and event numbers.
  std::vector<std::string> sequences;
  for (const Json& row : changes) add_unique(sequences, text_of(row, "sequence_name"));
  // The sort keys, taken once per row: looking them up in the rows for every comparison was
  // most of the view model's time.
  std::vector<std::pair<ptrdiff_t, int64_t>> tape_key(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    const std::string& sequence = text_of(changes[i], "sequence_name");
    tape_key[i] = {std::find(sequences.begin(), sequences.end(), sequence) - sequences.begin(),
                   record_in_ticks(changes[i])};
  }
  std::vector<size_t> tape(changes.size());
  for (size_t i = 0; i < tape.size(); ++i) tape[i] = i;
  std::stable_sort(tape.begin(), tape.end(),
                   [&](size_t a, size_t b) { return tape_key[a] < tape_key[b]; });
  // Which rows are the sound's, read once.
  std::vector<char> sound_rows(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    sound_rows[i] = is_sound_track(text_of(changes[i], "track"));
  }
  auto is_sound = [&](size_t i) { return sound_rows[i] != 0; };
  std::vector<size_t> picture_tape;
  std::vector<size_t> sound_tape;
  for (size_t i : tape) (is_sound(i) ? sound_tape : picture_tape).push_back(i);
  std::vector<int64_t> event(changes.size());
  for (const std::vector<size_t>* part : {&picture_tape, &sound_tape}) {
    for (size_t n = 0; n < part->size(); ++n) event[(*part)[n]] = static_cast<int64_t>(n) + 1;
  }

  // Ripple groups known by id; a row naming an unknown group is shown as a plain row.
  std::map<std::string, Json> groups;
  for (const Json& ripple : ripples) {
    const std::string id = text_of(ripple, "id");
    if (!id.empty()) groups[id] = ripple;
  }
  auto group_of = [&](const Json& row) -> std::string {
    const std::string id = text_of(row, "ripple_group");
    return groups.count(id) ? id : std::string();
  };

  std::vector<std::string> types;
  std::vector<std::string> tracks;
  for (const Json& row : changes) {
    add_unique(types, text_of(row, "change_type"));
    add_unique(tracks, text_of(row, "track"));
  }
  std::sort(types.begin(), types.end());
  std::sort(tracks.begin(), tracks.end());
  auto passes = [&](const Json& row) {
    return (query.type.empty() || text_of(row, "change_type") == query.type) &&
           (query.severity.empty() || text_of(row, "severity") == query.severity) &&
           (query.sequence.empty() || text_of(row, "sequence_name") == query.sequence) &&
           (query.track.empty() || text_of(row, "track") == query.track);
  };

  // Counts over the whole picture; shifted shots apart from their severity.
  int64_t counts[3] = {0, 0, 0};
  int64_t shifted = 0;
  for (size_t i : picture_tape) {
    const Json& row = changes[i];
    if (!group_of(row).empty()) {
      ++shifted;
      continue;
    }
    for (int s = 0; s < 3; ++s) {
      if (text_of(row, "severity") == kSeverities[s]) ++counts[s];
    }
  }
  std::string counts_text;
  for (int s = 0; s < 4; ++s) {
    const int64_t n = s < 3 ? counts[s] : shifted;
    if (n == 0) continue;
    if (!counts_text.empty()) counts_text += " \u00b7 ";
    counts_text += std::to_string(n) + " " + (s < 3 ? kSeverities[s] : "shifted");
  }

  const bool tape_view = query.view == "tape";
  Json page = Json::object();
  // Room for every key below and a few the routes add (the page title): an object that grows
  // copies its members, the lists of rows among them.
  page.get_ref<Json::object_t&>().reserve(32);
  Json head = Json::object();
  for (const auto& [key, value] : report.items()) {
    if (key != "changes" && key != "ripples") head[key] = value;
  }
  page["report"] = std::move(head);
  page["counts_text"] = counts_text.empty() ? "No shot changes" : counts_text;
  page["counts"] =
      Json{{"high", counts[0]}, {"medium", counts[1]}, {"low", counts[2]}, {"shifted", shifted}};
  page["view"] = tape_view ? "tape" : "";
  page["view_tape"] = tape_view;
  page["view_severity"] = !tape_view;
  const std::vector<std::pair<const char*, std::string>> filters = {{"type", query.type},
                                                                    {"severity", query.severity},
                                                                    {"sequence", query.sequence},
                                                                    {"track", query.track}};
  auto with_view = [&](const char* view) {
    auto pairs = filters;
    pairs.emplace_back("view", view);
    return query_text(pairs);
  };
  page["severity_url"] = with_view("");
  page["tape_url"] = with_view("tape");
  page["clear_url"] = query_text({{"view", tape_view ? "tape" : ""}});
  page["filtered"] = !query.type.empty() || !query.severity.empty() || !query.sequence.empty() ||
                     !query.track.empty();
  std::vector<std::string> severities(std::begin(kSeverities), std::end(kSeverities));
  page["filters"] = Json{{"types", choices(types, query.type)},
                         {"severities", choices(severities, query.severity)},
                         {"sequences", choices(sequences, query.sequence)},
                         {"tracks", choices(tracks, query.track)}};

  size_t shown = 0;
  std::map<std::string, Json> group_rows;  // id -> rows of its shots that pass, tape order
  for (size_t i : tape) {
    const std::string id = group_of(changes[i]);
    if (!id.empty() && passes(changes[i])) group_rows[id].push_back(row_view(changes[i], event[i]));
  }
  auto group_view = [&](const std::string& id) {
    Json view = groups[id];
    view["rows"] = group_rows[id];
    view["event"] = view["rows"].empty() ? Json("") : view["rows"][0]["event"];
    return view;
  };

  // Lines head to tail: a change row, or a ripple group where its first shot stands.
  auto tape_lines = [&](const std::vector<size_t>& part) {
    Json lines = Json::array();
    std::vector<std::string> placed;
    std::optional<std::string> last_sequence;
    for (size_t i : part) {
      const Json& row = changes[i];
      if (!passes(row)) continue;
      const std::string id = group_of(row);
      // A new sequence starts a new printed page.
      const std::string sequence = text_of(row, "sequence_name");
      const bool sequence_break = last_sequence && *last_sequence != sequence;
      if (id.empty()) {
        lines.push_back(Json{{"row", row_view(row, event[i])},
                             {"ripple", false},
                             {"sequence_break", sequence_break}});
        last_sequence = sequence;
      } else if (std::find(placed.begin(), placed.end(), id) == placed.end()) {
        placed.push_back(id);
        lines.push_back(
            Json{{"row", false}, {"ripple", group_view(id)}, {"sequence_break", sequence_break}});
        last_sequence = sequence;
      }
      ++shown;
    }
    return lines;
  };

  if (tape_view) {
    page["tape"] = tape_lines(picture_tape);
  } else {
    Json sev_groups = Json::array();
    for (int s = 0; s < 3; ++s) {
      Json rows = Json::array();
      for (size_t i = 0; i < changes.size(); ++i) {
        const Json& row = changes[i];
        if (is_sound(i) || text_of(row, "severity") != kSeverities[s] || !group_of(row).empty() ||
            !passes(row)) {
          continue;
        }
        rows.push_back(row_view(row, event[i]));
      }
      shown += rows.size();
      sev_groups.push_back(Json{{"key", kSeverities[s]},
                                {"title", kSeverityTitles[s]},
                                {"count", static_cast<int64_t>(rows.size())},
                                {"rows", std::move(rows)}});
    }
    page["sev_groups"] = std::move(sev_groups);
    Json shifted_groups = Json::array();
    for (const Json& ripple : ripples) {
      const std::string id = text_of(ripple, "id");
      if (!group_rows.count(id) || is_sound_track(text_of(ripple, "track"))) continue;
      shown += group_rows[id].size();
      shifted_groups.push_back(group_view(id));
    }
    page["has_shifted"] = !shifted_groups.empty();
    page["shifted"] = std::move(shifted_groups);
  }
  const size_t picture_shown = shown;
  Json sound = tape_lines(sound_tape);
  page["has_sound"] = !sound.empty();
  page["sound_count"] = static_cast<int64_t>(shown - picture_shown);
  page["sound"] = std::move(sound);
  page["empty"] = shown == 0;
  return page;
}

}  // namespace reelvane
