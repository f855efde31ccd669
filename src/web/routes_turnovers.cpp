// Turnovers: pinning a save as what a vendor was given (POST /api/turnovers), the list of them
// (GET /api/turnovers, the /turnovers page), and each one judged against its project's latest
// save (GET /api/turnovers/<id>/status, the /turnover/<id> page); and the page of a shot's
// history (/shot/<project>/<shot>), reached from the turnover page's rows. Pinning is admitted as
// the settings actions are, and refuses bad input with 400 and its reason before anything is
// stored.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unordered_set>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/export/turnover_pull.h"
#include "core/shots/turnover_status.h"
#include "core/store/config.h"
#include "core/store/history_store.h"
#include "web/render.h"
#include "web/routes.h"
#include "web/shot_view.h"
#include "web/turnover_view.h"

namespace reelvane::detail {
namespace {

using httplib::Request;
using httplib::Response;

// Limits on what one pin may store. The text limits count bytes after trimming, so an accented
// letter in UTF-8 uses two; `kMaxNameBytes` holds for the vendor as well as the name.
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxNoteBytes = 4000;
constexpr size_t kMaxShots = 100000;

// The login name of whoever runs the application (the turnover's "who").
std::string login_name() {
  // `getpwuid_r` keeps the strings of `entry` in this buffer, so it must outlive every use of
  // `pw_name`; returning a std::string copies the name out in time.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 also covers "no such user", which leaves `found` null, so both are checked. A
  // buffer that is too small gives an error code and falls through to the environment.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name) {
    return found->pw_name;
  }
  for (const char* key : {"LOGNAME", "USER"}) {
    if (const char* value = std::getenv(key); value && *value) return value;
  }
  return "unknown";
}

// A text member: absent → `fallback`; nullopt after answering 400 when it is no text or longer
// than `limit` bytes.
std::optional<std::string> text_member(const Json& body, const char* key, size_t limit,
                                       Response& res) {
  const auto it = body.find(key);
  // Absent and null both give an empty string, so a caller that needs a value has to test for an
  // empty one itself, as is done for `name`.
  if (it == body.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    send_json(res, 400, error_body(std::string(key) + " must be text"));
    return std::nullopt;
  }
  std::string text = it->get<std::string>();
  // Trims spaces, tabs and line ends before the length is measured. For " TO 3 " first is 1 and
  // last is 4, so substr(1, 4) gives "TO 3"; text of blanks alone becomes "".
  const auto first = text.find_first_not_of(" \t\r\n");
  text = first == std::string::npos
             ? ""
             : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (text.size() > limit) {
    send_json(
        res, 400,
        error_body(std::string(key) + " must be at most " + std::to_string(limit) + " bytes long"));
    return std::nullopt;
  }
  return text;
}

// Runs from the cheap checks to the costly ones: admission, the body's shape, the text members,
// then the stored save and its shots. Each failure answers once and returns, and `save_turnover`
// comes last, so a refused request leaves no row behind.
void api_create_turnover(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  const Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    return send_json(res, 400, error_body("Request body must be a JSON object"));
  }
  const auto id = body.find("snapshot_id");
  if (id == body.end() || !id->is_string() || id->get<std::string>().empty()) {
    return send_json(res, 400, error_body("snapshot_id is required"));
  }
  const std::string snapshot_id = id->get<std::string>();
  const auto name = text_member(body, "name", kMaxNameBytes, res);
  // `text_member` has already answered when it gives nullopt; sending again here would overwrite
  // its reason.
  if (!name) return;
  // The text is trimmed by now, so a name of nothing but blanks is refused too.
  if (name->empty()) return send_json(res, 400, error_body("name is required"));
  const auto vendor = text_member(body, "vendor", kMaxNameBytes, res);
  if (!vendor) return;
  const auto note = text_member(body, "note", kMaxNoteBytes, res);
  if (!note) return;
  // Stays nullopt when the member is absent or null, which stands for every VFX shot of the save.
  // An empty list is refused, so a stored list names at least one shot.
  std::optional<std::vector<std::string>> shots;
  if (const auto it = body.find("shots"); it != body.end() && !it->is_null()) {
    // The size is checked before anything is copied and counts repeated IDs as well.
    if (!it->is_array() || it->empty() || it->size() > kMaxShots) {
      return send_json(res, 400,
                       error_body("shots must be a list of shot IDs, or null for every "
                                  "VFX shot of the save"));
    }
    shots.emplace();
    std::unordered_set<std::string> seen;
    for (const Json& shot : *it) {
      if (!shot.is_string() || shot.get<std::string>().empty()) {
        return send_json(res, 400,
                         error_body("shots must be a list of shot IDs, or null for "
                                    "every VFX shot of the save"));
      }
      // Drops repeats but keeps the order of first appearance: ["A", "B", "A"] is stored as A, B.
      if (seen.insert(shot.get<std::string>()).second) shots->push_back(shot.get<std::string>());
    }
  }

  // The history's row and the snapshot's file are looked up separately, since a save can still be
  // listed after its file has gone; each case has its own message.
  const auto row = app.db().get_snapshot(snapshot_id);
  if (!row) return send_json(res, 400, error_body("No save " + snapshot_id + " is stored"));
  const std::string file_path = row->value("file_path", "");
  ProjectSnapshot snapshot;
  try {
    snapshot = app.db().load_snapshot(snapshot_id);
  } catch (const SnapshotNotFound&) {
    return send_json(res, 400, error_body("The file of save " + snapshot_id + " is gone"));
  }
  // Optional so that it can be built inside the try, where rules that raise ValueError become a
  // 400, and still be used after it.
  std::optional<ShotMatcher> matcher;
  try {
    matcher.emplace(load_config(app.data_dir()).shots.for_project(file_path).rules);
  } catch (const ValueError& e) {
    return send_json(res, 400, error_body(e.what()));
  }
  // The shots of the save under the project's current rules. They are the yardstick for the
  // request's list, and a save with none cannot be pinned even when no list was sent.
  std::unordered_set<std::string> found;
  for (const auto& [shot, place] : find_shots(snapshot, *matcher)) found.insert(shot);
  if (found.empty()) {
    return send_json(res, 400, error_body("That save has no VFX shots under the shot rules"));
  }
  if (shots) {
    for (const std::string& shot : *shots) {
      // One unknown ID refuses the whole turnover, and the answer names the first one met.
      if (!found.contains(shot)) {
        return send_json(res, 400, error_body(shot + " is not a shot of that save"));
      }
    }
  }
  // `who` and `when` are set here and not read from the body, so a request cannot choose them.
  // `shots` is moved, which is fine as this is its last use.
  const Turnover turnover{.snapshot_id = snapshot_id,
                          .file_path = file_path,
                          .name = *name,
                          .vendor = *vendor,
                          .note = *note,
                          .who = login_name(),
                          .when = timestamp_text(now_local()),
                          .shots = std::move(shots)};
  const int64_t turnover_id = app.db().save_turnover(turnover);
  send_json(res, 200, Json{{"turnover_id", turnover_id}});
}

void api_list_turnovers(App& app, const Request& req, Response& res) {
  const std::string file_path = req.has_param("file_path") ? req.get_param_value("file_path") : "";
  // A "Save As" copy has the turnovers of the files it continues too, newest first.
  std::vector<Turnover> turnovers;
  // Without `file_path` the loop runs once with an empty name, the same call the turnovers page
  // makes for its list.
  for (const std::string& file :
       file_path.empty() ? std::vector<std::string>{""} : origin_files(app.db(), file_path)) {
    for (Turnover& t : app.db().list_turnovers(file)) turnovers.push_back(std::move(t));
  }
  // The lists were appended file by file, so they have to be merged by ID: 7, 3 from one file and
  // 5 from another become 7, 5, 3.
  std::stable_sort(turnovers.begin(), turnovers.end(), [](const Turnover& a, const Turnover& b) {
    return a.turnover_id > b.turnover_id;
  });
  Json list = Json::array();
  for (const Turnover& t : turnovers) list.push_back(turnover_json(t));
  send_json(res, 200, list);
}

// Route patterns accept any text without a slash as the ID, so text that is no whole number ends
// up as nullopt, just like an unknown ID, and callers answer 404 for both.
std::optional<Turnover> find_turnover(App& app, const std::string& id_text) {
  const auto id = parse_int_text(id_text);
  if (!id) return std::nullopt;
  return app.db().get_turnover(*id);
}

void api_turnover_status(App& app, const std::string& id_text, Response& res) {
  const auto turnover = find_turnover(app, id_text);
  if (!turnover) return send_json(res, 404, error_body("Turnover not found"));
  // The status is worked out anew on each request from the project's saves and settings, which can
  // change while the URL stays the same; a cached answer would hide a newer save.
  res.set_header("Cache-Control", "no-store");
  send_json(res, 200,
            turnover_status_json(build_turnover_report(app.db(), app.data_dir(), *turnover)));
}

// The turnover package's downloads: the shot list as CSV or a workbook, the pull as an EDL or
// an ALE; each named after the turnover ("TO_03_shots.csv", "TO_03_pull.edl").
void turnover_download(App& app, const std::string& id_text, const std::string& what,
                       Response& res) {
  const auto turnover = find_turnover(app, id_text);
  if (!turnover) {
    res.status = 404;
    return res.set_content("Turnover not found", "text/plain; charset=utf-8");
  }
  const TurnoverReport report = build_turnover_report(app.db(), app.data_dir(), *turnover);
  const ShotSheet sheet = turnover_shot_sheet(report);
  std::string name;
  // Each character that is not a letter or digit becomes an underscore, so "TO 03/b" gives
  // "TO_03_b" and no quote or line break reaches the quoted file name in the header. The cast is
  // needed because `isalnum` is undefined for negative char values.
  for (char ch : turnover->name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  std::string body;
  std::string type;
  // `what` comes from the route's pattern, which admits four names only; the last branch therefore
  // handles just the two pulls.
  if (what == "shots.csv") {
    body = shot_sheet_csv(sheet);
    type = "text/csv; charset=utf-8";
  } else if (what == "shots.xlsx") {
    body = shot_sheet_xlsx_bytes(sheet);
    type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  } else {
    // The first pulled row decides which sequence's frame height the ALE gets; the EDL does not
    // use it.
    const auto first = std::find_if(sheet.rows.begin(), sheet.rows.end(),
                                    [](const ShotSheetRow& r) { return r.pulled; });
    try {
      if (what == "pull.edl") {
        body = turnover_pull_edl(sheet);
      } else {
        // One height serves the whole ALE, even if its rows come from several sequences. With no
        // pulled row, or a sequence without a known height, it is 1080.
        const auto height = first == sheet.rows.end()
                                ? report.sequence_heights.end()
                                : report.sequence_heights.find(first->sequence);
        body = turnover_pull_ale(sheet,
                                 height == report.sequence_heights.end() ? 1080 : height->second);
      }
    } catch (const ValueError& e) {
      // Returns before the Content-Disposition header is set, so the browser shows the reason as
      // text and does not save it under the download's name.
      res.status = 422;
      return res.set_content(e.what(), "text/plain; charset=utf-8");
    }
    type = "text/plain; charset=utf-8";
  }
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "_" + what + "\"");
  res.set_content(body, type);
}

// Any status but 200 goes out as plain text, so callers pass a bare sentence for errors and
// rendered HTML only with 200.
void send_html(Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_content(html, status == 200 ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
}

void turnover_page(App& app, const PageRenderer& renderer, const Request& req,
                   const std::string& id_text, Response& res) {
  const auto turnover = find_turnover(app, id_text);
  if (!turnover) return send_html(res, 404, "Turnover not found");
  // Only the exact value "all" turns this on; any other value acts as if the parameter were
  // absent.
  const bool show_all = req.has_param("show") && req.get_param_value("show") == "all";
  Json page = page_variables("Turnover", "nav_turnovers");
  Json view =
      turnover_page_view(build_turnover_report(app.db(), app.data_dir(), *turnover), show_all,
                         req.has_param("review") ? req.get_param_value("review") : "");
  // The view's members are laid over the common page variables, so on a shared name the view's
  // value wins.
  for (auto& [key, value] : view.items()) page[key] = std::move(value);
  send_html(res, 200, renderer.render("turnover.html", page));
}

// Lists the turnovers of the history without judging them: no snapshot is loaded and no report is
// built here, unlike on a turnover's own page.
void turnovers_page(App& app, const PageRenderer& renderer, Response& res) {
  Json rows = Json::array();
  for (const Turnover& t : app.db().list_turnovers("")) {
    Json row = turnover_json(t);
    row["project_file"] = std::filesystem::path(t.file_path).filename().string();
    // A turnover with a list of 12 shots reads "12 chosen"; one stored without a list covers them
    // all.
    row["shots_text"] = t.shots ? std::to_string(t.shots->size()) + " chosen" : "all VFX shots";
    rows.push_back(std::move(row));
  }
  Json page = page_variables("Turnovers", "nav_turnovers");
  // Must be read before `rows` is moved into the page on the next line.
  page["has_turnovers"] = !rows.empty();
  page["turnovers"] = std::move(rows);
  send_html(res, 200, renderer.render("turnovers.html", page));
}

// An unknown project and a shot that was never found both come back as nullopt, so they share one
// 404.
void shot_page(App& app, const PageRenderer& renderer, const std::string& project,
               const std::string& shot, Response& res) {
  auto view = shot_history_view(app.db(), app.data_dir(), project, shot);
  if (!view) return send_html(res, 404, "Shot not found");
  Json page = page_variables("Shot", "nav_turnovers");
  for (auto& [key, value] : view->items()) page[key] = std::move(value);
  send_html(res, 200, renderer.render("shot.html", page));
}

}  // namespace

// The handlers keep plain pointers to `app` and `renderer`, so both must outlive the server.
void register_turnover_routes(httplib::Server& server, App& app, const PageRenderer& renderer) {
  App* a = &app;
  const PageRenderer* r = &renderer;
  server.Post("/api/turnovers",
              [a](const Request& req, Response& res) { api_create_turnover(*a, req, res); });
  server.Get("/api/turnovers",
             [a](const Request& req, Response& res) { api_list_turnovers(*a, req, res); });
  server.Get("/api/turnovers/([^/]+)/status", [a](const Request& req, Response& res) {
    api_turnover_status(*a, req.matches[1], res);
  });
  // The captured file name is passed on as `what` and also ends the download's name, so a new
  // format needs a branch in `turnover_download` as well as a place in this pattern.
  server.Get("/turnover/([^/]+)/(shots\\.csv|shots\\.xlsx|pull\\.edl|pull\\.ale)",
             [a](const Request& req, Response& res) {
               turnover_download(*a, req.matches[1], req.matches[2], res);
             });
  server.Get("/turnovers", [a, r](const Request&, Response& res) { turnovers_page(*a, *r, res); });
  server.Get("/turnover/([^/]+)", [a, r](const Request& req, Response& res) {
    turnover_page(*a, *r, req, req.matches[1], res);
  });
  server.Get("/shot/([^/]+)/([^/]+)", [a, r](const Request& req, Response& res) {
    shot_page(*a, *r, req.matches[1], req.matches[2], res);
  });
  // Each pattern is repeated exactly as registered above, with the methods it does serve; a
  // changed or added route needs its line here changed too.
  refuse_other_methods(server, "/api/turnovers", "GET, POST");
  refuse_other_methods(server, "/shot/([^/]+)/([^/]+)", "GET");
  refuse_other_methods(server, "/api/turnovers/([^/]+)/status", "GET");
  refuse_other_methods(server, "/turnovers", "GET");
  refuse_other_methods(server, "/turnover/([^/]+)/(shots\\.csv|shots\\.xlsx|pull\\.edl|pull\\.ale)",
                       "GET");
  refuse_other_methods(server, "/turnover/([^/]+)", "GET");
}

}  // namespace reelvane::detail
