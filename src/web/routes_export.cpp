// The export downloads of a report page: "/diff/<id>/export.{csv,xlsx,edl,xml,otio}" for a stored
// report and "/diff-snapshots/<old>/<new>/export.{…}" for an unsaved comparison (xml and otio: the
// new snapshot's cut with the changes as markers, report_timeline.h). A stored
// report exports what was stored (its model), never a comparison made again; an unsaved one
// compares the two snapshot files as its page does. The page's filters come as query parameters
// ("type", "severity", "sequence", "track", each repeatable or comma-separated); an EDL is of one
// list ("sequence", "track", or "sound" for the sound) and leaves synthetic media out unless
// "include_synthetic" is given. The download is named after the project and the two save times.
// Exports take turns (export_queue.h): two run at once, four more wait up to 30 s, any beyond
// are answered 503 with Retry-After.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/compare/change_detail.h"
#include "core/compare/differ.h"
#include "core/compare/sequence_versions.h"
#include "core/export/csv_export.h"
#include "core/export/edl_export.h"
#include "core/export/report_timeline.h"
#include "core/export/xlsx_export.h"
#include "core/store/history_store.h"
#include "core/thumbs/thumbnails.h"
#include "web/export_queue.h"
#include "web/routes.h"

namespace reelvane::detail {
namespace {

using httplib::Request;
using httplib::Response;

void send_not_found(Response& res, const std::string& text) {
  res.status = 404;
  res.set_content(text, "text/plain; charset=utf-8");
}

// Every value of the parameter, each split at commas; blanks dropped.
std::vector<std::string> param_values(const Request& req, const char* name) {
  std::vector<std::string> values;
  const size_t n = req.get_param_value_count(name);
  for (size_t i = 0; i < n; ++i) {
    const std::string value = req.get_param_value(name, i);
    size_t start = 0;
    while (start <= value.size()) {
      const size_t comma = std::min(value.find(',', start), value.size());
      if (comma > start) values.push_back(value.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return values;
}

// The cards the parameters keep; a type or severity that names nothing keeps no card.
CardFilter filter_of(const Request& req) {
  CardFilter filter{.sequences = param_values(req, "sequence"),
                    .tracks = param_values(req, "track")};
  bool impossible = false;
  for (const std::string& key : param_values(req, "type")) {
    const auto type = change_type_from_key(key);
    if (type) filter.types.push_back(*type);
    impossible = impossible || !type;
  }
  for (const std::string& key : param_values(req, "severity")) {
    const auto severity = severity_from_key(key);
    if (severity) filter.severities.push_back(*severity);
    impossible = impossible || !severity;
  }
  for (const std::string& key : param_values(req, "review")) {
    const auto status = parse_review_status(key);
    if (status) filter.reviews.push_back(*status);
    impossible = impossible || !status;
  }
  filter.vfx_only = req.has_param("vfx") && req.get_param_value("vfx") == "1";
  if (impossible) filter.tracks = {""};
  return filter;
}

// "2026-03-01T10:05:30.250000" -> "2026-03-01_10-05-30".
std::string time_for_name(const std::string& timestamp) {
  std::string text = timestamp.substr(0, 19);
  for (char& c : text) {
    if (c == 'T') c = '_';
    if (c == ':') c = '-';
  }
  return text;
}

// A file name part: path separators, controls and characters that shells or other systems
// refuse become "_"; other characters (UTF-8 included) stay.
std::string name_part(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    const bool bad =
        c < 0x20 || c == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    out += bad ? '_' : static_cast<char>(c);
  }
  return out.empty() ? "Untitled" : out;
}

std::string percent_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Content-Disposition with an ASCII fallback name and the exact name in UTF-8 (RFC 6266).
std::string disposition(const std::string& file_name) {
  std::string ascii;
  for (unsigned char c : file_name) ascii += c < 0x80 ? static_cast<char>(c) : '_';
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percent_encoded(file_name);
}

// The stored time of a snapshot, or "" when its row is gone.
std::string stored_time(HistoryStore& db, const std::string& snapshot_id) {
  const auto row = db.get_snapshot(snapshot_id);
  if (!row) return "";
  const auto it = row->find("timestamp");
  return it != row->end() && it->is_string() ? it->get<std::string>() : "";
}

// Serves `format` of the report's model.
void send_export(const App& app, const ReportModel& model, const std::string& old_time,
                 const std::string& new_time, const std::string& format, const Request& req,
                 Response& res, const ProjectSnapshot* new_snapshot) {
  const std::string thumbnails =
      format == "xlsx" ? thumbnail_cache_dir(app.data_dir()).string() : "";
  const CardFilter filter = filter_of(req);
  std::string name = name_part(model.report.project_name);
  const std::string times = "_" + time_for_name(old_time) + "_to_" + time_for_name(new_time);

  res.status = 200;
  if (format == "csv") {
    const ExportReport report = build_export_report(model, filter, old_time, new_time);
    res.set_content(to_csv(report), "text/csv; charset=utf-8; header=present");
  } else if (format == "xlsx") {
    const ExportReport report = build_export_report(model, filter, old_time, new_time, thumbnails);
    res.set_content(xlsx_bytes(report),
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  } else if (format == "xml" || format == "otio") {
    // The new cut with the changes marked on it; the filters choose the markers.
    if (new_snapshot == nullptr) return send_not_found(res, "Snapshot data file not found");
    const TimelineDocument document = report_timeline(model, *new_snapshot, filter);
    if (format == "xml") {
      res.set_content(to_fcp7_xml(document), "application/xml; charset=utf-8");
    } else {
      res.set_content(to_otio(document), "application/json; charset=utf-8");
    }
  } else {
    // One list per EDL: "sequence" and "track" (or "sound") name it; without them, the single
    // list there is. The type and severity filters apply; the list's own choice does the rest.
    CardFilter kinds = filter;
    kinds.sequences.clear();
    kinds.tracks.clear();
    const ExportReport report = build_export_report(model, kinds, old_time, new_time);
    const bool sound = req.has_param("sound");
    const EdlOptions options{.include_synthetic = req.has_param("include_synthetic")};
    const auto& changes = sound ? report.sound_changes : report.changes;
    std::vector<EdlList> lists = edl_lists(changes, sound, options);
    const auto sequences = param_values(req, "sequence");
    const auto tracks = param_values(req, "track");
    std::erase_if(lists, [&](const EdlList& list) {
      return (sequences.size() == 1 && list.sequence != sequences.front()) ||
             (tracks.size() == 1 && list.track != tracks.front());
    });
    EdlList list;
    if (lists.size() == 1) {
      list = lists.front();
    } else if (lists.size() > 1) {
      res.status = 400;
      std::string text = "Choose one list with ?sequence=NAME" +
                         std::string(sound ? "&sound=1:" : "&track=TRACK:");
      for (const EdlList& l : lists) text += "\n" + l.sequence + (sound ? "" : " " + l.track);
      return res.set_content(text, "text/plain; charset=utf-8");
    } else {
      // No events: the list asked for, or the report's first sequence, says why.
      list.sequence = sequences.size() == 1  ? sequences.front()
                      : !model.cards.empty() ? model.cards.front().sequence_name
                                             : std::string();
      list.track = sound ? "" : (tracks.size() == 1 ? tracks.front() : "V1");
    }
    name += "_" + name_part(list.sequence) + (sound ? "_sound" : "_" + name_part(list.track));
    res.set_content(to_edl(report, changes, list, options), "text/plain; charset=utf-8");
  }
  res.set_header("Content-Disposition", disposition(name + times + "." + format));
}

constexpr size_t kRunningExports = 2;
constexpr size_t kWaitingExports = 4;
constexpr std::chrono::seconds kLongestExportWait{30};

// Runs `serve` in a turn of the exports' queue, or answers 503 when none comes.
template <typename Serve>
void in_turn(Response& res, Serve serve) {
  static ExportQueue queue(kRunningExports, kWaitingExports, kLongestExportWait);
  const std::optional<ExportQueue::Turn> turn = queue.take();
  if (!turn) {
    res.status = 503;
    res.set_header("Retry-After", "10");
    return res.set_content("Too many exports at once; try again in a few seconds.",
                           "text/plain; charset=utf-8");
  }
  serve();
}

}  // namespace

std::optional<ProjectSnapshot> load_snapshot_if_present(HistoryStore& store,
                                                        const std::string& id) {
  try {
    return store.load_snapshot(id);
  } catch (const SnapshotNotFound&) {
    return std::nullopt;
  }
}

std::optional<std::pair<ProjectSnapshot, ProjectSnapshot>> load_compared_snapshots(
    HistoryStore& store, const std::string& old_text, const std::string& new_text,
    std::string* why) {
  const SnapshotRef old_ref = parse_snapshot_ref(old_text);
  const SnapshotRef new_ref = parse_snapshot_ref(new_text);
  auto old_snapshot = load_snapshot_if_present(store, old_ref.snapshot_id);
  auto new_snapshot =
      old_snapshot ? load_snapshot_if_present(store, new_ref.snapshot_id) : std::nullopt;
  if (!new_snapshot) {
    *why = "Snapshot data file not found";
    return std::nullopt;
  }
  auto pair =
      select_sequences(std::move(*old_snapshot), old_ref, std::move(*new_snapshot), new_ref);
  if (!pair) *why = "Sequence not found";
  return pair;
}

void register_export_routes(httplib::Server& server, App& app) {
  App* a = &app;
  server.Get("/diff/([^/]+)/export\\.(csv|xlsx|edl|xml|otio)", [a](const Request& req,
                                                                   Response& res) {
    in_turn(res, [&] {
      HistoryStore& db = get_db(*a);
      auto report = db.get_report(req.matches[1]);
      if (!report) return send_not_found(res, "Diff not found");
      const std::string old_time = stored_time(db, report->old_snapshot_id);
      const std::string new_time = stored_time(db, report->new_snapshot_id);
      const std::string format = req.matches[2];
      std::optional<ProjectSnapshot> new_snapshot;
      if (format == "xml" || format == "otio") {
        new_snapshot = load_snapshot_if_present(a->db(), report->new_snapshot_id);
      }
      const ProjectSnapshot* shown = new_snapshot ? &*new_snapshot : nullptr;
      send_export(*a, reviewed_model(*a, build_report_model(std::move(*report)), nullptr, shown),
                  old_time, new_time, format, req, res, shown);
    });
  });
  server.Get("/diff-snapshots/([^/]+)/([^/]+)/export\\.(csv|xlsx|edl|xml|otio)",
             [a](const Request& req, Response& res) {
               in_turn(res, [&] {
                 std::string why;
                 const auto pair =
                     load_compared_snapshots(a->db(), req.matches[1], req.matches[2], &why);
                 if (!pair) return send_not_found(res, why);
                 const ProjectSnapshot* old_snapshot = &pair->first;
                 const ProjectSnapshot* new_snapshot = &pair->second;
                 const DiffReport diff = diff_snapshots(*old_snapshot, *new_snapshot);
                 StoredReport unsaved = stored_report(diff, new_snapshot);
                 unsaved.id.clear();  // nothing was stored
                 send_export(*a,
                             reviewed_model(*a, build_report_model(std::move(unsaved)),
                                            old_snapshot, new_snapshot),
                             timestamp_text(old_snapshot->timestamp),
                             timestamp_text(new_snapshot->timestamp), req.matches[3], req, res,
                             new_snapshot);
               });
             });
  refuse_other_methods(server, "/diff/([^/]+)/export\\.(csv|xlsx|edl|xml|otio)", "GET");
  refuse_other_methods(server, "/diff-snapshots/([^/]+)/([^/]+)/export\\.(csv|xlsx|edl|xml|otio)",
                       "GET");
}

}  // namespace reelvane::detail

namespace reelvane::detail {

// "2027-01-02T00:30:30.302141" -> "2 Jan 2027, 00:30:30", as a reader of the printed report
// wants it; a text of another shape stays as it is.
std::string human_time(const std::string& timestamp) { return human_timestamp(timestamp); }

void add_export_links(Json& page, const std::string& base, const ReportModel& model,
                      const std::string& old_time, const std::string& new_time) {
  const ExportReport report = build_export_report(model, CardFilter{}, old_time, new_time);
  Json links = Json::array();
  const std::vector<EdlList> picture = edl_lists(report.changes, false);
  const std::vector<EdlList> sound = edl_lists(report.sound_changes, true);
  const bool one_sequence = [&] {
    std::vector<std::string> names;
    for (const auto* lists : {&picture, &sound}) {
      for (const EdlList& list : *lists) {
        if (std::find(names.begin(), names.end(), list.sequence) == names.end()) {
          names.push_back(list.sequence);
        }
      }
    }
    return names.size() <= 1;
  }();
  for (const EdlList& list : picture) {
    links.push_back(Json{
        {"label", "EDL " + list.track + (one_sequence ? "" : " · " + list.sequence)},
        {"query",
         "?sequence=" + percent_encoded(list.sequence) + "&track=" + percent_encoded(list.track)}});
  }
  if (picture.empty() && sound.empty()) links.push_back(Json{{"label", "EDL"}, {"query", ""}});
  for (const EdlList& list : sound) {
    links.push_back(Json{{"label", "Sound EDL" + (one_sequence ? "" : " · " + list.sequence)},
                         {"query", "?sequence=" + percent_encoded(list.sequence) + "&sound=1"}});
  }
  page["export_base"] = base;
  page["edl_links"] = std::move(links);
  page["print_times"] = Json{{"old", human_time(old_time)}, {"new", human_time(new_time)}};
}

}  // namespace reelvane::detail
