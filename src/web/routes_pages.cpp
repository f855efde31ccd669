// The dashboard pages and the thumbnail route. Every page reads afresh on each request: the
// database through the app's `db` slot, the snapshot files, the settings file. Missing data
// answers 404 with a short plain text; everything else that fails becomes a 500 (app.cpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/paths.h"
#include "core/compare/differ.h"
#include "core/compare/sequence_versions.h"
#include "core/store/config.h"
#include "core/store/history_backend.h"
#include "core/store/history_store.h"
#include "core/store/retention.h"
#include "core/thumbs/thumbnails.h"
#include "core/watch/path_status.h"
#include "web/failure_view.h"
#include "web/filters.h"
#include "web/history_view.h"
#include "web/offline_tile.h"
#include "web/project_view.h"
#include "web/report_view.h"
#include "web/routes.h"
#include "web/snapshot_view.h"
#include "web/views.h"

namespace reelvane::detail {
namespace {

using httplib::Request;
using httplib::Response;

constexpr int64_t kIndexReports = 50;
constexpr int64_t kListedSnapshots = 100;
// Saves on a project page, and the reports of its project looked at to find theirs.
constexpr int64_t kProjectSaves = 200;
// Other project files whose newest save the project page offers sequences of.
constexpr size_t kComparedFiles = 8;
constexpr int64_t kProjectReports = 400;

void send_page(Response& res, const std::string& html) {
  res.status = 200;
  res.set_content(html, "text/html; charset=utf-8");
}

void send_not_found(Response& res, const char* text) {
  res.status = 404;
  res.set_content(text, "text/plain; charset=utf-8");
}

void send_bad_request(Response& res, const std::string& text) {
  res.status = 400;
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

Json page_variables(const char* title, const char* nav_flag) {
  Json page = Json::object();
  page["page_title"] = title;
  if (nav_flag != nullptr) page[nav_flag] = true;
  page.update(banner_variables(current_path_statuses(), path_statuses().spool()));
  return page;
}

namespace {

ReportQuery report_query(const Request& req) {
  auto param = [&req](const char* key) {
    return req.has_param(key) ? req.get_param_value(key) : std::string();
  };
  return ReportQuery{.type = param("type"),
                     .severity = param("severity"),
                     .sequence = param("sequence"),
                     .track = param("track"),
                     .review = param("review"),
                     .vfx = param("vfx"),
                     .view = param("view")};
}

// The report page: the page variables (`page`) with the report's view model merged in; the page
// fetches its timelines from `timeline_url` once it has loaded.
std::string report_page(const PageRenderer& renderer, Json page, const ReportModel& model,
                        const Request& req, const std::string& export_base,
                        const std::string& old_time, const std::string& new_time,
                        const std::string& timeline_url) {
  page["timeline_url"] = timeline_url;
  // Both saves' times: a comparison's own time is when it was made, which no one asked.
  page["old_time"] = old_time;
  page["new_time"] = new_time;
  add_export_links(page, export_base, model, old_time, new_time);
  Json view = report_view(model, report_query(req));
  // Grown once: an object that grows copies its members, the lists of rows among them.
  page.get_ref<Json::object_t&>().reserve(page.size() + view.size());
  for (auto& [key, value] : view.items()) page[key] = std::move(value);
  return renderer.render("diff_detail.html", page);
}

// The stored time of a snapshot, or "" when its row is gone.
std::string snapshot_time(HistoryStore& db, const std::string& snapshot_id) {
  const auto row = db.get_snapshot(snapshot_id);
  if (!row) return "";
  const auto it = row->find("timestamp");
  return it != row->end() && it->is_string() ? it->get<std::string>() : "";
}

// The project page's view of one project file, or null when no save of it is stored.
std::optional<Json> project_history(HistoryStore& db, const std::string& file_path) {
  const auto latest = db.get_latest_snapshot(file_path);
  if (!latest) return std::nullopt;
  const std::optional<std::string> project = latest->value("project_name", std::string());
  const std::vector<Row> rows = db.list_snapshots(project, kProjectSaves);
  std::vector<Row> saves;
  for (const Row& row : rows) {
    if (row.value("file_path", "") == file_path) saves.push_back(row);
  }
  const bool complete = std::ssize(rows) < kProjectSaves;
  return project_view(file_path, saves, db.list_diffs(project, kProjectReports), complete);
}

// What a page about the save `snapshot_id` shows to move on from it: "project_link" (the
// project page), "previous_save" and "next_save" (save_neighbours), and the "watch_file" and
// "watch_snapshot_id" the newer-save notice looks at.
void add_save_navigation(Json& page, HistoryStore& db, const std::string& snapshot_id) {
  const auto row = db.get_snapshot(snapshot_id);
  if (!row) return;
  const std::string file_path = row->value("file_path", "");
  if (file_path.empty()) return;
  const std::optional<Json> history = project_history(db, file_path);
  if (!history) return;
  Json around = save_neighbours((*history)["saves"], snapshot_id);
  page["project_link"] =
      Json{{"url", project_url(file_path)}, {"file_name", file_name_of(file_path)}};
  page["previous_save"] = std::move(around["previous"]);
  page["next_save"] = std::move(around["next"]);
  page["watch_file"] = file_path;
  page["watch_snapshot_id"] = snapshot_id;
}

// A comparison with the latest save of the new side's file carries the history slider, which
// steps the old side through the file's earlier saves.
void add_history_slider(Json& page, HistoryStore& db, const std::string& old_id,
                        const std::string& new_id) {
  const auto row = db.get_snapshot(new_id);
  if (!row) return;
  const std::string file_path = row->value("file_path", "");
  if (file_path.empty()) return;
  const std::optional<Json> history = project_history(db, file_path);
  const Json& saves = history ? (*history)["saves"] : Json();
  if (saves.empty() || saves[0].value("id", "") != new_id) return;
  if (auto slider = history_slider_view(saves, db.list_turnovers(file_path), old_id)) {
    page["history"] = std::move(*slider);
  }
}

void index(App& app, const PageRenderer& renderer, Response& res) {
  HistoryStore& db = get_db(app);
  Json page = page_variables("Reports", "nav_index");
  page.update(index_view(db.list_diffs(std::nullopt, kIndexReports)));
  // The project file of each report's new save: the newest saves in one query, any older one
  // looked up by itself.
  const std::vector<Row> recent = db.list_snapshots(std::nullopt, kListedSnapshots);
  std::map<std::string, std::string> file_of;
  for (const Row& snapshot : recent) {
    file_of.emplace(snapshot.value("id", ""), snapshot.value("file_path", ""));
  }
  for (Json& row : page["diffs"]) {
    const std::string id = row.value("new_snapshot_id", "");
    auto it = file_of.find(id);
    if (it == file_of.end()) {
      const auto snapshot = db.get_snapshot(id);
      it = file_of.emplace(id, snapshot ? snapshot->value("file_path", "") : "").first;
    }
    row["project_url"] = it->second.empty() ? std::string() : project_url(it->second);
  }
  if (page["diffs"].empty()) {
    size_t watched = 0;
    try {
      watched = load_config(app.data_dir()).watch_paths.size();
    } catch (const Error&) {
      // An unreadable settings file is Settings' to show; the list still shows.
    }
    page.update(empty_index_view(recent, watched, timestamp_text(now_local()).substr(0, 10)));
  }
  send_page(res, renderer.render("index.html", page));
}

std::vector<ComparableSave> comparable_saves(HistoryStore& db, const std::string& file_path,
                                             const Json& saves);

void project(App& app, const PageRenderer& renderer, const Request& req, Response& res) {
  HistoryStore& db = get_db(app);
  const std::string file_path = req.has_param("file_path") ? req.get_param_value("file_path") : "";
  std::optional<Json> history = project_history(db, file_path);
  if (!history) return send_not_found(res, "Project not found");
  Json page = page_variables("Project", "nav_index");
  page.update(std::move(*history));
  const Json& saves = page["saves"];
  if (!saves.empty()) {
    page["watch_file"] = file_path;
    page["watch_snapshot_id"] = saves[0].value("id", "");
  }
  page["history"] =
      history_slider_view(saves, db.list_turnovers(file_path), "").value_or(Json(nullptr));
  page["sequence_compare"] = sequence_compare_view(comparable_saves(db, file_path, saves));
  // A "Save As" copy and the file it was saved from name each other.
  if (const auto link = db.get_project_link(file_path)) {
    page["continues"] = Json{{"url", project_url(link->origin_file_path)},
                             {"file_name", file_name_of(link->origin_file_path)}};
  }
  Json copies = Json::array();
  for (const ProjectLink& copy : db.list_continuations(file_path)) {
    copies.push_back(
        Json{{"url", project_url(copy.file_path)}, {"file_name", file_name_of(copy.file_path)}});
  }
  if (!copies.empty()) page["continued_in"] = std::move(copies);
  send_page(res, renderer.render("project.html", page));
}

// The saves the project page offers sequences of: this file's newest two, then the newest of
// each other project file among the latest stored saves (a "Save As" copy, last week's file).
std::vector<ComparableSave> comparable_saves(HistoryStore& db, const std::string& file_path,
                                             const Json& saves) {
  std::vector<ComparableSave> out;
  const auto add = [&](const std::string& id, const std::string& path, const std::string& time) {
    out.push_back(ComparableSave{.snapshot_id = id,
                                 .label = file_name_of(path) + " \u00b7 " + human_time(time),
                                 .sequences = db.list_snapshot_sequences(id)});
  };
  for (size_t i = 0; i < saves.size() && i < 2; ++i) {
    add(saves[i].value("id", ""), file_path, saves[i].value("timestamp", ""));
  }
  std::set<std::string> files{file_path};
  for (const Row& row : db.list_snapshots(std::nullopt, kListedSnapshots)) {
    const std::string path = row.value("file_path", "");
    if (files.size() > kComparedFiles || !files.insert(path).second) continue;
    add(row.value("id", ""), path, row.value("timestamp", ""));
  }
  return out;
}

// /compare-sequences?old=<snapshot>@<sequence>&new=…: the project page's form, answered with the
// comparison's own address, whose page, timeline and exports then serve it.
void compare_sequences(const Request& req, Response& res) {
  const std::string old_ref = req.has_param("old") ? req.get_param_value("old") : "";
  const std::string new_ref = req.has_param("new") ? req.get_param_value("new") : "";
  const auto named = [](const std::string& text) {
    const SnapshotRef ref = parse_snapshot_ref(text);
    return !ref.snapshot_id.empty() && ref.sequence_id && !ref.sequence_id->empty();
  };
  if (!named(old_ref) || !named(new_ref)) {
    res.status = 400;
    return res.set_content("Choose a sequence on each side", "text/plain; charset=utf-8");
  }
  if (old_ref == new_ref) {
    res.status = 400;
    return res.set_content("Choose two different sequences", "text/plain; charset=utf-8");
  }
  // Each part encoded on its own: the mark between them stays as the address reads it.
  const auto address = [](const std::string& text) {
    const SnapshotRef ref = parse_snapshot_ref(text);
    return percent_encode_path(ref.snapshot_id) + SEQUENCE_REF_MARK +
           percent_encode_path(*ref.sequence_id);
  };
  res.status = 303;
  res.set_header("Location", "/diff-snapshots/" + address(old_ref) + "/" + address(new_ref));
}

void diff_detail(App& app, const PageRenderer& renderer, const Request& req, Response& res) {
  HistoryStore& db = get_db(app);
  const std::string diff_id = req.matches[1];
  auto report = db.get_report(diff_id);
  if (!report) return send_not_found(res, "Diff not found");
  const std::string old_time = snapshot_time(db, report->old_snapshot_id);
  const std::string new_id = report->new_snapshot_id;
  const std::string new_time = snapshot_time(db, new_id);
  const ReportModel model = reviewed_model(app, build_report_model(std::move(*report)));
  Json page = page_variables("Report", "nav_index");
  add_save_navigation(page, db, new_id);
  if (auto row = db.get_snapshot(new_id)) page["saved_by"] = saved_by_text(*row);
  send_page(res, report_page(renderer, std::move(page), model, req, "/diff/" + diff_id, old_time,
                             new_time, "/api/diffs/" + diff_id + "/timeline"));
}

void diff_two_snapshots(App& app, const PageRenderer& renderer, const Request& req, Response& res) {
  const std::string old_id = req.matches[1];
  const std::string new_id = req.matches[2];
  std::string why;
  const auto pair = load_compared_snapshots(app.db(), old_id, new_id, &why);
  if (!pair) return send_not_found(res, why.c_str());
  const ProjectSnapshot* old_snapshot = &pair->first;
  const ProjectSnapshot* new_snapshot = &pair->second;

  const DiffReport diff = diff_snapshots(*old_snapshot, *new_snapshot);
  StoredReport unsaved = stored_report(diff, new_snapshot);
  unsaved.id.clear();  // nothing was stored: the page says so
  unsaved.old_snapshot_id = old_snapshot->snapshot_id;
  unsaved.new_snapshot_id = new_snapshot->snapshot_id;
  const ReportModel model =
      reviewed_model(app, build_report_model(std::move(unsaved)), old_snapshot, new_snapshot);
  Json page = page_variables("Comparison", "nav_snapshots");
  add_save_navigation(page, get_db(app), new_snapshot->snapshot_id);
  // The slider moves between whole saves; a comparison of two chosen sequences has none.
  if (!parse_snapshot_ref(old_id).sequence_id && !parse_snapshot_ref(new_id).sequence_id) {
    add_history_slider(page, get_db(app), old_id, new_id);
  }
  if (auto row = get_db(app).get_snapshot(new_snapshot->snapshot_id)) {
    page["saved_by"] = saved_by_text(*row);
  }
  send_page(
      res,
      report_page(renderer, std::move(page), model, req, "/diff-snapshots/" + old_id + "/" + new_id,
                  timestamp_text(old_snapshot->timestamp), timestamp_text(new_snapshot->timestamp),
                  "/api/diff-snapshots/" + old_id + "/" + new_id + "/timeline"));
}

void snapshots(App& app, const PageRenderer& renderer, Response& res) {
  Json page = page_variables("Snapshots", "nav_snapshots");
  page.update(snapshots_view(get_db(app).list_snapshots(std::nullopt, kListedSnapshots)));
  // The notice of a newer save looks at every project here.
  if (!page["snapshots"].empty()) {
    page["watch_any"] = true;
    page["watch_snapshot_id"] = page["snapshots"][0].value("id", "");
  }
  send_page(res, renderer.render("snapshots.html", page));
}

void snapshot_detail(App& app, const PageRenderer& renderer, const std::string& snapshot_id,
                     Response& res) {
  HistoryStore& db = get_db(app);
  auto meta = db.get_snapshot(snapshot_id);
  if (!meta) return send_not_found(res, "Snapshot not found");
  if (!db.has_snapshot_contents(snapshot_id)) {
    return send_not_found(res, "Snapshot data file not found");
  }
  std::optional<Json> sequences = sequence_list_view(db, snapshot_id);
  if (!sequences) return send_not_found(res, "Snapshot data file not found");

  std::optional<std::string> project;
  if (auto it = meta->find("project_name"); it != meta->end() && it->is_string()) {
    project = it->get<std::string>();
  }
  Json others = Json::array();
  for (auto& row : db.list_snapshots(project, kListedSnapshots)) {
    if (row.value("id", "") == snapshot_id) continue;
    row["clips_word"] = plural_word(row.value("clip_count", int64_t{0}), "clip", "clips");
    others.push_back(std::move(row));
  }
  Json page = page_variables("Snapshot", "nav_snapshots");
  add_save_navigation(page, db, snapshot_id);
  (*meta)["shown_path"] = shown_path(meta->value("file_path", ""));
  (*meta)["sequences_word"] =
      plural_word(meta->value("sequence_count", int64_t{0}), "sequence", "sequences");
  (*meta)["clips_word"] = plural_word(meta->value("clip_count", int64_t{0}), "clip", "clips");
  page["meta"] = std::move(*meta);
  page["snapshot"] = Json{{"snapshot_id", snapshot_id}, {"sequences", std::move(*sequences)}};
  page["other_snapshots"] = std::move(others);
  send_page(res, renderer.render("snapshot_detail.html", page));
}

// A tracks fragment is built whole in memory, its view and then its text several times its
// own size. A range whose clips' texts would pass kFragmentBytes (snapshots stored before the
// reader cut long texts may hold names of hundreds of megabytes) is shortened to the clips that
// fit, one at least; each track's "more" link then goes on from there. kRowBytes is one clip
// row without its texts.
constexpr size_t kFragmentBytes = 64 << 20;
constexpr size_t kRowBytes = 1000;

size_t row_bytes(const Clip& clip) {
  size_t bytes = kRowBytes + clip.name.size() + clip.clip_id.size();
  if (clip.media_ref) {
    bytes += clip.media_ref->file_path.value_or("").size() +
             clip.media_ref->file_name.value_or("").size();
  }
  for (const Marker& marker : clip.markers) {
    bytes += 100 + marker.name.size() + marker.comment.size();
  }
  return bytes;
}

// `range` shortened so that its clips on every track of the sequence fit in kFragmentBytes.
ClipRange fit_range(const Sequence& sequence, ClipRange range) {
  size_t bytes = 0;
  for (size_t n = 0; n < range.count; ++n) {
    for (const auto* tracks : {&sequence.video_tracks, &sequence.audio_tracks}) {
      for (const Track& track : *tracks) {
        if (range.start + n < track.clips.size()) bytes += row_bytes(track.clips[range.start + n]);
      }
    }
    if (bytes > kFragmentBytes) return ClipRange{range.start, std::max<size_t>(n, 1)};
  }
  return range;
}

// The tracks of one sequence, as a fragment the snapshot page puts into the opened sequence.
// The clip range a tracks request asks for in `start` and `count`; absent (with the 400 answer
// set) when they do not read as one. `count` defaults to `default_count`.
std::optional<ClipRange> requested_range(const Request& req, size_t default_count, Response& res) {
  ClipRange range{.count = default_count};
  if (req.has_param("start")) {
    const std::string text = req.get_param_value("start");
    const std::optional<int64_t> start = parse_int_text(text);
    if (!start || *start < 0) {
      send_bad_request(res,
                       "Clip range start must be a whole number of 0 or more: \"" + text + "\"");
      return std::nullopt;
    }
    range.start = static_cast<size_t>(*start);
  }
  if (req.has_param("count")) {
    const std::string text = req.get_param_value("count");
    const std::optional<int64_t> count = parse_int_text(text);
    if (!count || *count < 1 || *count > static_cast<int64_t>(MAX_RANGE_CLIPS)) {
      send_bad_request(res, "Clip range count must be a whole number from 1 to " +
                                std::to_string(MAX_RANGE_CLIPS) + ": \"" + text + "\"");
      return std::nullopt;
    }
    range.count = static_cast<size_t>(*count);
  }
  return range;
}

// How many clips of each track a tracks request may show at the most: its range's end, with the
// most a first or next range takes when no count is asked for. Values that do not read are
// answered by requested_range; any will do here.
size_t clips_to_read(const Request& req) {
  const auto param = [&](const char* name) -> std::optional<size_t> {
    if (!req.has_param(name)) return std::nullopt;
    const std::optional<int64_t> value = parse_int_text(req.get_param_value(name));
    if (!value || *value < 0) return std::nullopt;
    return static_cast<size_t>(*value);
  };
  const size_t start = param("start").value_or(0);
  const size_t count = std::max(param("count").value_or(NEXT_RANGE_CLIPS), NEXT_RANGE_CLIPS);
  return start > std::numeric_limits<size_t>::max() - count ? std::numeric_limits<size_t>::max()
                                                            : start + count;
}

// A sequence's tracks, each with a range of its clips (the first when none is asked for); with
// `track`, that track's clip rows alone, for the page to add as the user scrolls.
void sequence_tracks(App& app, const PageRenderer& renderer, const Request& req, Response& res) {
  const std::string snapshot_id = req.matches[1];
  const std::string position_text = req.matches[2];
  const std::optional<int64_t> parsed_position = parse_int_text(position_text);
  // A position that reads as none asks for a sequence no snapshot has.
  const size_t position = parsed_position && *parsed_position >= 0
                              ? static_cast<size_t>(*parsed_position)
                              : std::numeric_limits<size_t>::max();
  const std::shared_ptr<const ProjectSnapshot> snapshot =
      sequence_record(app.db(), snapshot_id, position, clips_to_read(req));
  if (!snapshot) return send_not_found(res, "Snapshot data file not found");
  // The record holds the asked sequence alone.
  std::optional<ClipRange> first = first_clip_range(*snapshot, 0);
  if (!first) return send_not_found(res, "Sequence not found");
  const std::string tracks_url = "/snapshot/" + snapshot_id + "/sequences/" + position_text;
  const bool one_track = req.has_param("track");
  std::optional<ClipRange> range =
      requested_range(req, one_track ? NEXT_RANGE_CLIPS : first->count, res);
  if (!range) return;
  range = fit_range(snapshot->sequences[0], *range);
  if (one_track) {
    std::optional<Json> track =
        track_clips_view(*snapshot, 0, req.get_param_value("track"), tracks_url, *range);
    if (!track) return send_not_found(res, "Track not found");
    return send_page(
        res, renderer.render("snapshot_clip_rows.html", Json{{"range", std::move(*track)}}));
  }
  std::optional<Json> sequence = sequence_tracks_view(*snapshot, 0, tracks_url, *range);
  send_page(res, renderer.render("snapshot_tracks.html", Json{{"sequence", std::move(*sequence)}}));
}

// "1.5 GB", "12 MB", "640 KB", "12 bytes".
std::string size_text(uint64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Decimal units: each step divides by 1000, so 1,500,000,000 takes three steps and gives 1.5
  // with "GB". The bound on unit keeps the index inside the array, and larger sizes stay in TB:
  // 5,000,000,000,000,000 bytes reads "5000 TB".
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  // Whole bytes and values from 10 up have no decimals; smaller ones keep one. The longest result,
  // for the largest 64-bit count, is about 18446744 TB and fits the buffer easily.
  std::snprintf(text, sizeof text, unit == 0 || value >= 10 ? "%.0f %s" : "%.1f %s", value,
                units[unit]);
  return text;
}

// Settings' "Team history": where the history is kept now and where the settings keep it from
// the next start, with the server's keys (never a password).
Json history_view(const HistorySettings& history, const std::filesystem::path& data_dir,
                  const std::string& running) {
  const bool team = history.backend == "postgresql";
  Json modes = Json::array();
  for (const auto& [value, label] :
       {std::pair{"", "as the server offers (prefer)"}, std::pair{"disable", "never"},
        std::pair{"require", "required"}, std::pair{"verify-ca", "required, certificate checked"},
        std::pair{"verify-full", "required, certificate and host name checked"},
        std::pair{"allow", "only if the server asks"}, std::pair{"prefer", "preferred"}}) {
    modes.push_back(
        Json{{"value", value}, {"label", label}, {"selected", history.sslmode == value}});
  }
  return Json{{"running", running},
              {"pending", describe_history(history, data_dir) != running},
              {"is_team", team},
              {"is_sqlite", !team},
              {"host", history.host},
              {"port", history.port == 0 ? Json("") : Json(history.port)},
              {"database", history.database},
              {"user", history.user},
              {"sslmodes", std::move(modes)}};
}

void settings(App& app, const PageRenderer& renderer, Response& res) {
  const Config config = load_config(app.data_dir());
  Json entries = settings_watch_paths(config, path_statuses().all(), app.db());
  Json page = page_variables("Settings", "nav_settings");
  page["watch_paths"] = std::move(entries);
  page["retention"] = Json{{"keep_all_days", config.keep_all_days},
                           {"max_keep_all_days", MAX_KEEP_ALL_DAYS},
                           {"keep_older_daily", config.keep_older == "daily"},
                           {"keep_older_all", config.keep_older == "all"},
                           {"data_dir", app.data_dir().string()},
                           {"data_dir_size", size_text(folder_bytes(app.data_dir()))}};
  page["history"] = history_view(config.history, app.data_dir(), app.db().describe());
  page["thumbnails_available"] = is_thumbnail_available();
  page["thumbnail_cache_mb"] = config.thumbnail_cache_mb;
  page["thumbnail_cache_used_mb"] = fixed_text(
      static_cast<double>(thumbnail_cache_bytes(thumbnail_cache_dir(app.data_dir()))) / 1e6, 1);
  send_page(res, renderer.render("settings.html", page));
}

// The cache cap of the settings file; the default when the file cannot be read, which is no
// reason to fail a thumbnail.
uint64_t thumbnail_cache_limit_bytes(const std::filesystem::path& data_dir) {
  int64_t megabytes = DEFAULT_THUMBNAIL_CACHE_MB;
  try {
    megabytes = load_config(data_dir).thumbnail_cache_mb;
  } catch (const Error&) {
  }
  // Decimal megabytes: a setting of 500 allows 500,000,000 bytes.
  return static_cast<uint64_t>(megabytes) * 1000000;
}

// The tile for media the history names that this machine cannot show; never cached, so that
// the frame appears once the media is back online.
void send_offline_tile(Response& res, const std::string& path, std::pair<int, int> size) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(media_offline_svg(file_name_of(path), size.first, size.second), "image/svg+xml");
}

// A frame of a media file that some stored clip uses, or the "media offline" tile when the
// file is missing or gives no frame. Any other path answers 404 whether or not it exists, so
// that the route tells nobody which files are on this machine. A build without frame grabs
// answers 404 for media it finds, as it has no frame to give.
void thumbnail(App& app, const Request& req, Response& res) {
  const std::string path = req.has_param("path") ? req.get_param_value("path") : "";
  const std::string time_text = req.has_param("time") ? req.get_param_value("time") : "0";
  const auto time = parse_float_text(time_text);
  if (!time || !std::isfinite(*time)) {
    res.status = 400;
    res.set_content("Thumbnail time must be a number of seconds", "text/plain; charset=utf-8");
    return;
  }
  if (path.empty() || !get_db(app).is_known_media(path)) {
    res.status = 404;
    return;
  }
  // "size=large" for the frame viewer; the cards' size otherwise.
  const bool large = req.has_param("size") && req.get_param_value("size") == "large";
  const std::pair<int, int> size = large ? std::pair(480, 270) : std::pair(160, 90);
  if (!path_exists_quietly(path)) return send_offline_tile(res, path, size);
  const auto file = extract_thumbnail(path, *time, size, thumbnail_cache_dir(app.data_dir()),
                                      thumbnail_cache_limit_bytes(app.data_dir()));
  const auto bytes = file ? read_cached_thumbnail(*file) : std::nullopt;
  if (!bytes) {
    if (is_thumbnail_available()) return send_offline_tile(res, path, size);
    res.status = 404;
    return;
  }
  res.status = 200;
  res.set_content(*bytes, "image/jpeg");
}

}  // namespace

void register_page_routes(httplib::Server& server, App& app, const PageRenderer& renderer) {
  App* a = &app;
  const PageRenderer* r = &renderer;
  server.Get("/", [a, r](const Request&, Response& res) { index(*a, *r, res); });
  server.Get("/diff/([^/]+)",
             [a, r](const Request& req, Response& res) { diff_detail(*a, *r, req, res); });
  server.Get("/project", [a, r](const Request& req, Response& res) { project(*a, *r, req, res); });
  server.Get("/snapshots", [a, r](const Request&, Response& res) { snapshots(*a, *r, res); });
  server.Get("/snapshot/([^/]+)", [a, r](const Request& req, Response& res) {
    snapshot_detail(*a, *r, req.matches[1], res);
  });
  server.Get("/snapshot/([^/]+)/sequences/([^/]+)",
             [a, r](const Request& req, Response& res) { sequence_tracks(*a, *r, req, res); });
  server.Get("/diff-snapshots/([^/]+)/([^/]+)",
             [a, r](const Request& req, Response& res) { diff_two_snapshots(*a, *r, req, res); });
  server.Get("/compare-sequences",
             [](const Request& req, Response& res) { compare_sequences(req, res); });
  server.Get("/settings", [a, r](const Request&, Response& res) { settings(*a, *r, res); });
  server.Get("/thumbnail", [a](const Request& req, Response& res) { thumbnail(*a, req, res); });
  for (const char* pattern :
       {"/", "/diff/([^/]+)", "/project", "/snapshots", "/snapshot/([^/]+)",
        "/snapshot/([^/]+)/sequences/([^/]+)", "/diff-snapshots/([^/]+)/([^/]+)",
        "/compare-sequences", "/settings", "/thumbnail"}) {
    refuse_other_methods(server, pattern, "GET");
  }
}

}  // namespace reelvane::detail
