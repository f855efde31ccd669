// The JSON endpoints: three reads for polling pages (reports, the newest save, the state of
// every watched path) and the settings actions: three that rewrite the watched paths and bring
// the watchers in line with them, two that set the thumbnail cache's size cap and how long saves
// are kept. The settings actions accept requests only from our own pages: an Origin header, when
// present, must be this server's own origin, and a body must be sent as application/json, which
// a page of another site cannot do without asking first. Their 400 answers come before the
// application core's lock is taken; everything from the first reading of the settings file to
// the new watchers runs under it. A path that cannot be watched does not fail an action: the
// answer lists it as failed. A settings file that cannot be read or written (a read-only or
// full data folder) answers 500 with the reason as JSON, as the pages expect of these actions.
#include <cctype>
#include <filesystem>
#include <mutex>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/report/report_json.h"
#include "core/store/config.h"
#include "core/store/history_backend.h"
#include "core/store/history_store.h"
#include "core/thumbs/thumbnails.h"
#include "core/watch/project_probe.h"
#include "core/watch/watcher_set.h"
#include "web/failure_view.h"
#include "web/filters.h"
#include "web/project_view.h"
#include "web/report_shots_source.h"
#include "web/routes.h"

namespace reelvane::detail {
namespace {

using httplib::Request;
using httplib::Response;

constexpr int64_t kListedReports = 50;

// White space as Unicode counts it (the characters str.isspace() accepts).
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Splits UTF-8 (the JSON reader accepts nothing else) into (code point, byte offset).
std::vector<std::pair<char32_t, size_t>> code_points(const std::string& text) {
  std::vector<std::pair<char32_t, size_t>> out;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    char32_t cp = 0;
    decode_utf8(text, i, cp);
    out.emplace_back(cp, start);
  }
  return out;
}

std::string trim_unicode_space(const std::string& text) {
  const auto points = code_points(text);
  size_t first = 0;
  size_t last = points.size();
  while (first < last && is_unicode_space(points[first].first)) ++first;
  while (last > first && is_unicode_space(points[last - 1].first)) --last;
  if (first == last) return "";
  const size_t begin = points[first].second;
  const size_t end = last < points.size() ? points[last].second : text.size();
  return text.substr(begin, end - begin);
}

// The body's trimmed `path` ("" when absent), or nullopt after answering 400 for a body that
// is not a JSON object or a `path` that is not text.
std::optional<std::string> read_path(const Request& req, Response& res) {
  const Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    send_json(res, 400, error_body("Request body must be a JSON object"));
    return std::nullopt;
  }
  const auto it = body.find("path");
  if (it == body.end()) return "";
  if (!it->is_string()) {
    send_json(res, 400, error_body("Path must be text"));
    return std::nullopt;
  }
  return trim_unicode_space(it->get<std::string>());
}

// One member per watched path: "path", "state" ("watching", "missing", "failed") and, for a
// failed one, "error".
Json path_results(const std::vector<WatchPathResult>& results) {
  Json list = Json::array();
  for (const auto& result : results) {
    Json item{{"path", result.path}, {"state", path_state_text(result.state)}};
    if (result.state == PathState::failed) item["error"] = result.error;
    list.push_back(std::move(item));
  }
  return list;
}

// The watchers' outcome of each watched path in the form the answers and Settings show.
std::vector<WatchPathResult> path_results_of(const std::vector<WatchOutcome>& outcomes) {
  std::vector<WatchPathResult> results;
  for (const WatchOutcome& outcome : outcomes) {
    const PathState state = !outcome.failure.empty() ? PathState::failed
                            : outcome.watching       ? PathState::watching
                                                     : PathState::missing;
    results.push_back({outcome.path, state, outcome.failure});
  }
  return results;
}

Json settings_answer(const Config& config, const std::vector<WatchPathResult>& results) {
  return Json{{"ok", true}, {"watch_paths", config.watch_paths}, {"paths", path_results(results)}};
}

void api_diffs(App& app, Response& res) {
  Json rows = Json::array();
  for (auto& row : get_db(app).list_diffs(std::nullopt, kListedReports)) {
    rows.push_back(std::move(row));
  }
  send_json(res, 200, rows);
}

// One stored report in its model's form: events head to tail, changes by severity.
// "?vfx=1" keeps the events of VFX shots only.
void api_diff(App& app, const Request& req, Response& res) {
  HistoryStore& db = get_db(app);
  auto report = db.get_report(req.matches[1]);
  if (!report) return send_json(res, 404, error_body("Diff not found"));
  const ReportModel model =
      model_with_shots(db, app.data_dir(), build_report_model(std::move(*report)));
  const CardFilter filter{.vfx_only = req.has_param("vfx") && req.get_param_value("vfx") == "1"};
  send_json(res, 200, report_json(model, filter));
}

// A stored save as the newer-save notice names it: "snapshot_id", "timestamp", "file_name" and
// "url" (its report, or its project's page when the save changed nothing).
Json latest_save(HistoryStore& db, const Row& snapshot) {
  const std::string id = snapshot.value("id", "");
  const std::string file_path = snapshot.value("file_path", "");
  std::string url = project_url(file_path);
  for (const Row& diff : db.list_diffs(snapshot.value("project_name", std::string()), 5)) {
    if (diff.value("new_snapshot_id", "") == id) url = "/diff/" + diff.value("id", "");
  }
  return Json{{"snapshot_id", id},
              {"timestamp", snapshot.value("timestamp", Json(nullptr))},
              {"file_name", file_name_of(file_path)},
              {"url", url}};
}

void api_latest(App& app, const Request& req, Response& res) {
  HistoryStore& db = get_db(app);
  const auto diffs = db.list_diffs(std::nullopt, 1);
  const auto snapshots = db.list_snapshots(std::nullopt, 1);
  Json answer = Json::object();
  answer["snapshot"] = snapshots.empty() ? Json(nullptr) : latest_save(db, snapshots.front());
  if (req.has_param("file_path")) {
    const auto latest = db.get_latest_snapshot(req.get_param_value("file_path"));
    answer["file"] = latest ? latest_save(db, *latest) : Json(nullptr);
  }
  answer["diff_id"] = diffs.empty() ? Json(nullptr) : diffs.front().value("id", Json(nullptr));
  answer["snapshot_timestamp"] =
      snapshots.empty() ? Json(nullptr) : snapshots.front().value("timestamp", Json(nullptr));
  answer["timestamp"] =
      diffs.empty() ? Json(nullptr) : diffs.front().value("timestamp", Json(nullptr));
  res.set_header("Cache-Control", "no-store, no-cache, must-revalidate");
  res.set_header("Pragma", "no-cache");
  send_json(res, 200, answer);
}

void api_status(Response& res) {
  Json paths = Json::array();
  bool ok = true;
  for (const auto& status : current_path_statuses()) {
    ok = ok && status.state == PathState::watching && status.file_failures.empty();
    paths.push_back(path_status_json(status));
  }
  res.set_header("Cache-Control", "no-store, no-cache, must-revalidate");
  send_json(res, 200, Json{{"ok", ok}, {"paths", std::move(paths)}});
}

void api_settings_add(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  const auto path = read_path(req, res);
  if (!path) return;
  if (path->empty()) return send_json(res, 400, error_body("Path is required"));
  std::string resolved;
  try {
    resolved = resolve_path(*path).string();
  } catch (const FileSystemError& e) {
    std::string message = e.what();
    message[0] = 'C';  // "cannot resolve path ..."
    return send_json(res, 400, error_body(message));
  }
  if (!path_exists_quietly(resolved)) {
    return send_json(res, 400, error_body("Path does not exist: " + resolved));
  }
  // A folder is taken as it is; a file must look like a project.
  std::error_code ec;
  if (!std::filesystem::is_directory(resolved, ec)) {
    if (const auto problem = project_file_problem(resolved)) {
      const std::string name = std::filesystem::path(resolved).filename().string();
      return send_json(res, 400, error_body("Couldn't add " + name + ": " + *problem));
    }
  }
  Config config;
  std::vector<WatchOutcome> outcomes;
  outcomes = app.watchers().update([&] {
    std::lock_guard<std::mutex> edit(settings_file_lock());
    return config = add_watch_path(app.data_dir(), resolved);
  });
  send_json(res, 200, settings_answer(config, path_results_of(outcomes)));
}

void api_settings_remove(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  const auto path = read_path(req, res);
  if (!path) return;
  if (path->empty()) return send_json(res, 400, error_body("Path is required"));
  Config config;
  std::vector<WatchOutcome> outcomes;
  outcomes = app.watchers().update([&] {
    std::lock_guard<std::mutex> edit(settings_file_lock());
    return config = remove_watch_path(app.data_dir(), *path);
  });
  send_json(res, 200, settings_answer(config, path_results_of(outcomes)));
}

void api_settings_restart(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), false)) return;
  const auto results =
      path_results_of(app.watchers().update([&app] { return load_config(app.data_dir()); }));
  const auto watching = static_cast<int64_t>(app.watchers().watching_count());
  send_json(res, 200, Json{{"ok", true}, {"watching", watching}, {"paths", path_results(results)}});
}

void api_settings_thumbnail_cache(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  const Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    return send_json(res, 400, error_body("Request body must be a JSON object"));
  }
  const auto it = body.find("megabytes");
  if (it == body.end() || !is_whole_number_in(*it, 1, MAX_THUMBNAIL_CACHE_MB)) {
    return send_json(res, 400,
                     error_body("Thumbnail cache size must be a whole number of megabytes from 1 "
                                "to " +
                                std::to_string(MAX_THUMBNAIL_CACHE_MB)));
  }
  const int64_t megabytes = it->get<int64_t>();
  std::lock_guard<std::mutex> edit(settings_file_lock());
  Config config = load_config(app.data_dir());
  config.thumbnail_cache_mb = megabytes;
  save_config(app.data_dir(), config);
  trim_thumbnail_cache(thumbnail_cache_dir(app.data_dir()),
                       static_cast<uint64_t>(megabytes) * 1000000);
  send_json(res, 200, Json{{"ok", true}, {"thumbnail_cache_mb", megabytes}});
}

// Sets how long saves are kept: {"keep_all_days": 0 to MAX_KEEP_ALL_DAYS, "keep_older": "daily" or
// "all"}, each optional. Pruning itself runs in the background with the settings it finds.
void api_settings_retention(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  const Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    return send_json(res, 400, error_body("Request body must be a JSON object"));
  }
  const auto days = body.find("keep_all_days");
  if (days != body.end() && !is_whole_number_in(*days, 0, MAX_KEEP_ALL_DAYS)) {
    return send_json(res, 400,
                     error_body("Days to keep every save must be a whole number from 0 "
                                "to " +
                                std::to_string(MAX_KEEP_ALL_DAYS)));
  }
  const auto older = body.find("keep_older");
  if (older != body.end() &&
      !(older->is_string() && is_keep_older_value(older->get<std::string>()))) {
    return send_json(res, 400, error_body("Older saves must be \"daily\" or \"all\""));
  }
  std::lock_guard<std::mutex> edit(settings_file_lock());
  Config config = load_config(app.data_dir());
  if (days != body.end()) config.keep_all_days = days->get<int64_t>();
  if (older != body.end()) config.keep_older = older->get<std::string>();
  save_config(app.data_dir(), config);
  send_json(res, 200,
            Json{{"ok", true},
                 {"keep_all_days", config.keep_all_days},
                 {"keep_older", config.keep_older}});
}

// Where the history is kept, from the next start: {"backend": "sqlite" | "postgresql", "host",
// "port", "database", "user", "sslmode"}. A team server is reached once before the settings are
// kept, so that a wrong address, password or TLS setting is told now, in a sentence. A password
// is refused: libpq reads it from ~/.pgpass, PGPASSFILE or PGPASSWORD alone.
void api_settings_history(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  const Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    return send_json(res, 400, error_body("Request body must be a JSON object"));
  }
  HistorySettings history;
  try {
    history = history_settings_from_json(body);
  } catch (const ValueError& e) {
    return send_json(res, 400, error_body(std::string("History settings: ") + e.what()));
  }
  try {
    check_history_settings(history);
  } catch (const DatabaseError& e) {
    return send_json(res, 400, error_body(e.what()));
  }
  std::lock_guard<std::mutex> edit(settings_file_lock());
  Config config = load_config(app.data_dir());
  config.history = history;
  save_config(app.data_dir(), config);
  send_json(res, 200,
            Json{{"ok", true},
                 {"backend", history.backend},
                 {"where", describe_history(history, app.data_dir())},
                 {"now", app.db().describe()}});
}

// The messages of a failure and its causes, joined: the reason a settings action failed.
std::string reason_of(const std::exception& e) {
  std::string reason = e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    reason += ": " + reason_of(inner);
  } catch (...) {
  }
  return reason;
}

// A settings action whose storage fails answers with the reason (and logs the trace) instead of
// the plain error page that other failures get.
using SettingsAction = void (*)(App&, const Request&, Response&);
httplib::Server::Handler settings_action(App& app, SettingsAction action) {
  return [&app, action](const Request& req, Response& res) {
    try {
      action(app, req, res);
    } catch (const Error& e) {
      log_failure("Request failed: " + req.method + " " + req.path, e);
      res.headers.clear();
      send_json(res, 500, error_body("The settings could not be changed: " + reason_of(e)));
    }
  };
}

}  // namespace

Json error_body(const std::string& message) { return Json{{"error", message}}; }

bool admit_settings_request(const Request& req, Response& res, int port, bool reads_body) {
  if (req.has_header("Origin")) {
    const std::string origin = ascii_lower(req.get_header_value("Origin"));
    constexpr std::string_view kScheme = "http://";
    if (!origin.starts_with(kScheme) ||
        !names_this_server(std::string_view(origin).substr(kScheme.size()), port)) {
      send_json(res, 403, error_body("Cross-origin request refused"));
      return false;
    }
  }
  const std::string type = req.get_header_value("Content-Type");
  std::string media = ascii_lower(type.substr(0, type.find(';')));
  media.erase(media.find_last_not_of(" \t") + 1);
  const bool json = media == "application/json";
  if (!json && (reads_body || req.has_header("Content-Type"))) {
    send_json(res, 415, error_body("Content-Type must be application/json"));
    return false;
  }
  return true;
}

std::mutex& settings_file_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<PathStatus> current_path_statuses() {
  std::vector<PathStatus> statuses = path_statuses().all();
  for (auto& status : statuses) {
    if (status.state == PathState::watching && !path_exists_quietly(status.path)) {
      status.state = PathState::missing;
    }
  }
  return statuses;
}

Json path_status_json(const PathStatus& status) {
  Json failure = nullptr;
  if (status.last_failure) {
    const PathFailure& f = *status.last_failure;
    failure = Json{{"what", f.what},
                   {"file", f.file},
                   {"when", timestamp_text(f.when)},
                   {"sentence", f.sentence},
                   {"messages", f.messages}};
  }
  Json files = Json::array();
  for (const PathFailure& f : status.file_failures) files.push_back(failure_json(f));
  return Json{{"path", status.path},
              {"state", path_state_text(status.state)},
              {"last_failure", std::move(failure)},
              {"file_failures", std::move(files)}};
}

size_t body_limit(std::string_view path) {
  if (path.starts_with("/api/settings/")) return SETTINGS_BODY_BYTES;
  if (path.starts_with("/api/changes/")) return REVIEW_BODY_BYTES;
  return OTHER_BODY_BYTES;
}

void send_json(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void refuse_other_methods(httplib::Server& server, const std::string& pattern,
                          const std::string& allowed) {
  const auto refuse = [allowed](const Request&, Response& res) {
    res.status = 405;
    res.set_header("Allow", allowed);
  };
  if (allowed != "GET") server.Get(pattern, refuse);
  if (allowed != "POST") server.Post(pattern, refuse);
  server.Put(pattern, refuse);
  server.Patch(pattern, refuse);
  server.Delete(pattern, refuse);
  server.Options(pattern, refuse);
}

void register_api_routes(httplib::Server& server, App& app) {
  App* a = &app;
  server.Get("/api/diffs", [a](const Request&, Response& res) { api_diffs(*a, res); });
  server.Get("/api/diffs/([^/]+)",
             [a](const Request& req, Response& res) { api_diff(*a, req, res); });
  server.Get("/api/latest", [a](const Request& req, Response& res) { api_latest(*a, req, res); });
  server.Get("/api/status", [](const Request&, Response& res) { api_status(res); });
  server.Post("/api/settings/add", settings_action(app, api_settings_add));
  server.Post("/api/settings/remove", settings_action(app, api_settings_remove));
  server.Post("/api/settings/restart", settings_action(app, api_settings_restart));
  server.Post("/api/settings/thumbnail-cache", settings_action(app, api_settings_thumbnail_cache));
  server.Post("/api/settings/retention", settings_action(app, api_settings_retention));
  server.Post("/api/settings/history", settings_action(app, api_settings_history));
  refuse_other_methods(server, "/api/diffs", "GET");
  refuse_other_methods(server, "/api/diffs/([^/]+)", "GET");
  refuse_other_methods(server, "/api/latest", "GET");
  refuse_other_methods(server, "/api/status", "GET");
  for (const char* action :
       {"/api/settings/add", "/api/settings/remove", "/api/settings/restart",
        "/api/settings/thumbnail-cache", "/api/settings/retention", "/api/settings/history"}) {
    refuse_other_methods(server, action, "POST");
  }
}

}  // namespace reelvane::detail
