// The shot settings endpoints: the shot rules, handles and start frame for every project and per
// project (read, set), and the live preview Settings shows while they are edited: which clips of a
// project's latest save get which shot ID, and the clips that look like VFX work but get none.
// Setting goes through the same admission and settings-file lock as the other settings actions.
#include <unordered_set>

#include "core/base/errors.h"
#include "core/base/timecode.h"
#include "core/shots/shot_settings.h"
#include "core/store/config.h"
#include "core/store/history_store.h"
#include "web/routes.h"

namespace reelvane::detail {
namespace {

using httplib::Request;
using httplib::Response;

// How many rows of each list a preview sends; a project with more shows the first ones.
constexpr size_t kPreviewRows = 5000;
constexpr int64_t kKnownProjects = 1000;

// The project files the history knows, newest save first.
Json known_projects(HistoryStore& db) {
  Json files = Json::array();
  std::unordered_set<std::string> seen;
  for (const Row& row : db.list_snapshots(std::nullopt, kKnownProjects)) {
    const std::string path = row.value("file_path", "");
    if (!path.empty() && seen.insert(path).second) files.push_back(path);
  }
  return files;
}

Json shots_answer(const ShotConfig& config, HistoryStore& db) {
  Json answer = shot_config_json(config);
  answer["known_projects"] = known_projects(db);
  return answer;
}

void api_shot_settings(App& app, Response& res) {
  const Config config = load_config(app.data_dir());
  send_json(res, 200, shots_answer(config.shots, app.db()));
}

// {"file_path": "…" (absent or "" for the default), "settings": {…} or null (the project
// goes back to the default)}.
void api_set_shot_settings(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  const Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    return send_json(res, 400, error_body("Request body must be a JSON object"));
  }
  const Json path = body.value("file_path", Json(""));
  if (!path.is_string()) return send_json(res, 400, error_body("file_path must be text"));
  const std::string file_path = path.get<std::string>();
  const auto it = body.find("settings");
  if (it == body.end()) return send_json(res, 400, error_body("settings are required"));
  std::optional<ShotSettings> settings;
  if (!it->is_null()) {
    try {
      settings = shot_settings_from_json(*it);
    } catch (const ValueError& e) {
      return send_json(res, 400, error_body(e.what()));
    }
  }
  if (file_path.empty() && !settings) {
    return send_json(res, 400, error_body("The default shot settings cannot be removed"));
  }
  std::lock_guard<std::mutex> edit(settings_file_lock());
  Config config = load_config(app.data_dir());
  if (file_path.empty()) {
    config.shots.defaults = *settings;
  } else if (settings) {
    config.shots.projects[file_path] = *settings;
  } else {
    config.shots.projects.erase(file_path);
  }
  save_config(app.data_dir(), config);
  send_json(res, 200, shots_answer(config.shots, app.db()));
}

Json clip_row(const Sequence& sequence, const Clip& clip) {
  return Json{{"clip", clip.name},
              {"sequence", sequence.name},
              {"track", clip.track_name},
              {"record_in", ticks_to_timecode(clip.timeline_in, sequence.fps)}};
}

// ?file_path=…&settings={…} (JSON text; absent: the project's settings) → the latest save's
// "shots" (shot, clip, sequence, track, record_in) and "unnamed" (the VFX-looking clips without
// an ID), or 404 when no save of that file is stored. A GET: it changes nothing.
void api_shot_preview(App& app, const Request& req, Response& res) {
  const std::string file_path = req.has_param("file_path") ? req.get_param_value("file_path") : "";
  if (file_path.empty()) return send_json(res, 400, error_body("file_path is required"));
  Json body = Json::object();
  if (req.has_param("settings")) {
    body["settings"] = Json::parse(req.get_param_value("settings"), nullptr, false);
    if (body["settings"].is_discarded()) {
      return send_json(res, 400, error_body("settings must be a JSON object"));
    }
  }
  std::optional<ShotMatcher> matcher;
  try {
    const auto it = body.find("settings");
    const ShotSettings settings = it == body.end() || it->is_null()
                                      ? load_config(app.data_dir()).shots.for_project(file_path)
                                      : shot_settings_from_json(*it);
    matcher.emplace(settings.rules);
  } catch (const ValueError& e) {
    return send_json(res, 400, error_body(e.what()));
  }
  const auto latest = app.db().get_latest_snapshot(file_path);
  if (!latest) return send_json(res, 404, error_body("No save of " + file_path + " is stored"));
  const std::string snapshot_id = latest->value("id", "");
  const ProjectSnapshot snapshot = app.db().load_snapshot(snapshot_id);
  Json shots = Json::array();
  Json unnamed = Json::array();
  size_t shot_count = 0;
  size_t unnamed_count = 0;
  for (const Sequence& sequence : snapshot.sequences) {
    for (const Track& track : sequence.video_tracks) {
      for (const Clip& clip : track.clips) {
        if (const auto id = matcher->shot_of(clip)) {
          if (shot_count++ < kPreviewRows) {
            Json row = clip_row(sequence, clip);
            row["shot"] = *id;
            shots.push_back(std::move(row));
          }
        } else if (matcher->looks_vfx(clip) && unnamed_count++ < kPreviewRows) {
          unnamed.push_back(clip_row(sequence, clip));
        }
      }
    }
  }
  send_json(res, 200,
            Json{{"file_path", file_path},
                 {"snapshot_id", snapshot_id},
                 {"timestamp", latest->value("timestamp", "")},
                 {"shot_count", shot_count},
                 {"unnamed_count", unnamed_count},
                 {"shots", std::move(shots)},
                 {"unnamed", std::move(unnamed)}});
}

}  // namespace

void register_shot_routes(httplib::Server& server, App& app) {
  App* a = &app;
  server.Get("/api/shots/settings",
             [a](const Request&, Response& res) { api_shot_settings(*a, res); });
  server.Post("/api/shots/settings",
              [a](const Request& req, Response& res) { api_set_shot_settings(*a, req, res); });
  server.Get("/api/shots/preview",
             [a](const Request& req, Response& res) { api_shot_preview(*a, req, res); });
  refuse_other_methods(server, "/api/shots/settings", "GET, POST");
  refuse_other_methods(server, "/api/shots/preview", "GET");
}

}  // namespace reelvane::detail
