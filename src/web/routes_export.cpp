// The export downloads of a report page: "/diff/<id>/export.{csv,xlsx,edl}" for a stored report
// and "/diff-snapshots/<old>/<new>/export.{csv,xlsx,edl}" for an unsaved comparison. Both read the
// two snapshot files and compare them again, so that every export carries the clips' full
// placement (record and source ranges, speeds, the sequence's rate); the page's filters come as
// query parameters ("type", "severity", "sequence", "track", each repeatable or comma-separated).
// The download is named after the project and the two save times.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/base/errors.h"
#include "core/compare/change_detail.h"
#include "core/compare/differ.h"
#include "core/export/csv_export.h"
#include "core/export/edl_export.h"
#include "core/export/xlsx_export.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "core/thumbs/thumbnails.h"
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

ExportFilter filter_of(const Request& req) {
  return ExportFilter{.change_types = param_values(req, "type"),
                      .severities = param_values(req, "severity"),
                      .sequences = param_values(req, "sequence"),
                      .tracks = param_values(req, "track")};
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

std::optional<ProjectSnapshot> load_quietly(const std::filesystem::path& data_dir,
                                            const std::string& id) {
  try {
    return load_snapshot(id, data_dir);
  } catch (const SnapshotNotFound&) {
    return std::nullopt;
  }
}

// Serves `format` of the comparison of the two snapshots; 404 when either file is missing.
void send_export(const App& app, const std::string& old_id, const std::string& new_id,
                 const std::string& format, const Request& req, Response& res) {
  const auto old_snapshot = load_quietly(app.data_dir(), old_id);
  if (!old_snapshot) return send_not_found(res, "Snapshot data file not found");
  const auto new_snapshot = load_quietly(app.data_dir(), new_id);
  if (!new_snapshot) return send_not_found(res, "Snapshot data file not found");

  const DiffReport diff = diff_snapshots(*old_snapshot, *new_snapshot);
  const std::string thumbnails =
      format == "xlsx" ? thumbnail_cache_dir(app.data_dir()).string() : "";
  const ExportReport report =
      build_export_report(diff, *old_snapshot, *new_snapshot, filter_of(req), thumbnails);
  std::string name = name_part(report.project_name);
  const std::string times =
      "_" + time_for_name(report.old_time) + "_to_" + time_for_name(report.new_time);

  res.status = 200;
  if (format == "csv") {
    res.set_content(to_csv(report), "text/csv; charset=utf-8; header=present");
  } else if (format == "xlsx") {
    res.set_content(xlsx_bytes(report),
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  } else {
    // One EDL per sequence: the "sequence" parameter names it; without one, the single
    // sequence that has EDL events (sound events when "sound" is given).
    const bool sound = req.has_param("sound");
    const auto& changes = sound ? report.sound_changes : report.changes;
    std::vector<std::string> names = edl_sequences(changes);
    const auto chosen = param_values(req, "sequence");
    if (chosen.size() == 1) {
      names = chosen;
    } else if (names.size() > 1) {
      res.status = 400;
      std::string text = "Choose one sequence with ?sequence=NAME:";
      for (const auto& n : names) text += "\n" + n;
      return res.set_content(text, "text/plain; charset=utf-8");
    }
    if (names.empty() && !report.sequences.empty()) names.push_back(report.sequences.front().name);
    const std::string sequence = names.empty() ? "" : names.front();
    name += "_" + name_part(sequence) + (sound ? "_sound" : "");
    res.set_content(to_edl(report, changes, sequence), "text/plain; charset=utf-8");
  }
  res.set_header("Content-Disposition", disposition(name + times + "." + format));
}

}  // namespace

void register_export_routes(httplib::Server& server, App& app) {
  App* a = &app;
  server.Get("/diff/([^/]+)/export\\.(csv|xlsx|edl)", [a](const Request& req, Response& res) {
    const auto row = get_db(*a).get_diff_report(req.matches[1]);
    if (!row) return send_not_found(res, "Diff not found");
    send_export(*a, row->value("old_snapshot_id", ""), row->value("new_snapshot_id", ""),
                req.matches[2], req, res);
  });
  server.Get("/diff-snapshots/([^/]+)/([^/]+)/export\\.(csv|xlsx|edl)",
             [a](const Request& req, Response& res) {
               send_export(*a, req.matches[1], req.matches[2], req.matches[3], req, res);
             });
  refuse_other_methods(server, "/diff/([^/]+)/export\\.(csv|xlsx|edl)", "GET");
  refuse_other_methods(server, "/diff-snapshots/([^/]+)/([^/]+)/export\\.(csv|xlsx|edl)", "GET");
}

}  // namespace reelvane::detail

namespace reelvane::detail {

void add_export_links(Json& page, const std::string& base, const Json& changes,
                      const std::string& old_time, const std::string& new_time) {
  // One EDL per sequence with shot changes; the sound's apart, from its own changes.
  std::vector<std::string> picture;
  std::vector<std::string> sound;
  for (const auto& change : changes) {
    if (change.value("clip_name", "").empty()) continue;
    const auto track = change.find("track");
    const bool is_sound =
        track != change.end() && track->is_string() && is_sound_track(track->get<std::string>());
    std::vector<std::string>& list = is_sound ? sound : picture;
    const std::string seq = change.value("sequence_name", "");
    if (std::find(list.begin(), list.end(), seq) == list.end()) list.push_back(seq);
  }
  Json links = Json::array();
  auto add_links = [&links](const std::vector<std::string>& sequences, const std::string& label,
                            const std::string& flag) {
    if (sequences.size() <= 1) {
      links.push_back(Json{{"label", label}, {"query", flag.empty() ? "" : "?" + flag}});
      return;
    }
    for (const auto& seq : sequences) {
      links.push_back(
          Json{{"label", label + " · " + seq},
               {"query", "?sequence=" + percent_encoded(seq) + (flag.empty() ? "" : "&" + flag)}});
    }
  };
  if (!picture.empty() || sound.empty()) add_links(picture, "EDL", "");
  if (!sound.empty()) add_links(sound, "Sound EDL", "sound=1");
  page["export_base"] = base;
  page["edl_links"] = std::move(links);
  page["print_times"] = Json{{"old", old_time}, {"new", new_time}};
}

}  // namespace reelvane::detail
