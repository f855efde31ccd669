// Settings of who hears of a save: the desktop notifications (on or off, and per project file)
// and the webhooks, whose URLs are shown masked and never sent back to a page.
#include <algorithm>
#include <mutex>
#include <set>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/notify/notify_settings.h"
#include "core/notify/save_announcer.h"
#include "core/store/history_store.h"
#include "web/routes.h"

namespace reelvane::detail {
namespace {

using httplib::Request;
using httplib::Response;

// Settings changes of this page, one at a time: each reads, changes and rewrites the file.
std::mutex& notify_file_lock() {
  // A function-local static is built on first use, and C++ makes that construction thread-safe.
  // Reads take this lock too, so a page cannot load the file halfway through a rewrite.
  static std::mutex lock;
  return lock;
}

Json error_json(const std::string& message) { return Json{{"error", message}}; }

// The projects whose saves may be told: every project file with a stored save.
std::vector<std::string> known_files(App& app) {
  // The set folds the saves of one project into a single entry and sorts the paths, so three saves
  // of one file give one line on the page.
  std::set<std::string> files;
  for (const Row& row : app.db().list_snapshots(std::nullopt, 1000)) {
    // A row whose path is absent or not text is passed over, since get<std::string>() would throw
    // on it.
    if (row.contains("file_path") && row["file_path"].is_string()) {
      files.insert(row["file_path"].get<std::string>());
    }
  }
  return {files.begin(), files.end()};
}

// Joins three sources: the settings given, the announcer's live delivery counts matched by webhook
// id, and the project files found in the store. Reading and a successful edit both answer with
// this shape.
Json settings_json(App& app, const NotifySettings& s) {
  std::map<std::string, WebhookStatus> statuses;
  for (WebhookStatus& st : app.announcer().webhook_statuses()) statuses[st.target_id] = st;
  Json hooks = Json::array();
  for (const WebhookTarget& t : s.webhooks) {
    Json hook{{"id", t.id},
              {"kind", std::string(webhook_kind_text(t.kind))},
              {"url", mask_url(t.url)},
              {"enabled", t.enabled}};
    // A webhook the announcer has no status for gets no counter keys at all, rather than zeros, so
    // a reader of this JSON must allow for their absence.
    auto st = statuses.find(t.id);
    if (st != statuses.end()) {
      hook["sent"] = st->second.sent;
      hook["failed"] = st->second.failed;
      hook["waiting"] = st->second.waiting;
      hook["last_error"] = st->second.last_error;
      hook["last_error_at"] = st->second.last_error_at;
    }
    hooks.push_back(std::move(hook));
  }
  Json projects = Json::array();
  for (const std::string& file : known_files(app)) {
    // Only muted files are stored, so a project absent from that list counts as on, including one
    // saved for the first time.
    bool muted = std::find(s.muted_files.begin(), s.muted_files.end(), file) != s.muted_files.end();
    projects.push_back(Json{{"file_path", file}, {"desktop", !muted}});
  }
  return Json{{"ok", true}, {"desktop", s.desktop}, {"projects", projects}, {"webhooks", hooks}};
}

// Reads the body as a JSON object, or answers 400.
std::optional<Json> body_object(const Request& req, Response& res) {
  // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON such as [1]
  // is refused as well, because the callers look up members by name.
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    send_json(res, 400, error_json("Request body must be a JSON object"));
    return std::nullopt;
  }
  return body;
}

// Runs `change` on the settings under the file lock and answers them; a settings file that
// cannot be read or written answers 500 with the reason.
template <typename Change>
void edit_settings(App& app, Response& res, Change&& change) {
  try {
    std::lock_guard hold(notify_file_lock());
    NotifySettings s = load_notify_settings(app.data_dir());
    // `change` returns "" to accept or the reason to refuse. A refusal leaves before the save, so
    // whatever it had already altered in `s` is dropped and the file stays as it was.
    std::string refused = change(s);
    if (!refused.empty()) return send_json(res, 400, error_json(refused));
    save_notify_settings(app.data_dir(), s);
    send_json(res, 200, settings_json(app, s));
  } catch (const Error& e) {
    log_failure("Notification settings could not be changed", e);
    send_json(res, 500, error_json(std::string("The settings could not be changed: ") + e.what()));
  }
}

void get_settings(App& app, const Request&, Response& res) {
  try {
    std::lock_guard hold(notify_file_lock());
    send_json(res, 200, settings_json(app, load_notify_settings(app.data_dir())));
  } catch (const Error& e) {
    send_json(res, 500, error_json(std::string("The settings could not be read: ") + e.what()));
  }
}

void post_desktop(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  auto body = body_object(req, res);
  if (!body) return;
  edit_settings(app, res, [&](NotifySettings& s) -> std::string {
    // Both parts are optional and may come together. If the second is refused, a new `desktop`
    // value set here is not saved either.
    if (body->contains("desktop")) {
      if (!(*body)["desktop"].is_boolean()) return "desktop must be true or false";
      s.desktop = (*body)["desktop"].get<bool>();
    }
    if (body->contains("file_path")) {
      const Json& file = (*body)["file_path"];
      // Looking up a missing key on this non-const object yields null, so a file_path sent without
      // file_desktop fails the type check below.
      const Json& on = (*body)["file_desktop"];
      if (!file.is_string() || !on.is_boolean()) {
        return "file_path must be text and file_desktop true or false";
      }
      // Removing the path first keeps it in the list at most once: muting twice leaves one entry,
      // and switching on just removes it.
      std::erase(s.muted_files, file.get<std::string>());
      if (!on.get<bool>()) s.muted_files.push_back(file.get<std::string>());
    }
    return "";
  });
}

void post_webhook_add(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  auto body = body_object(req, res);
  if (!body) return;
  edit_settings(app, res, [&](NotifySettings& s) -> std::string {
    const Json& kind = (*body)["kind"];
    const Json& url = (*body)["url"];
    // A missing or non-text kind ends as nullopt and gets the same refusal as an unknown word.
    auto parsed = kind.is_string() ? parse_webhook_kind(kind.get<std::string>()) : std::nullopt;
    if (!parsed) return "kind must be \"slack\", \"teams\" or \"json\"";
    if (!url.is_string()) return "url must be text";
    std::string problem = webhook_url_problem(url.get<std::string>());
    if (!problem.empty()) return "This webhook cannot be added: " + problem;
    // The count is of the list just loaded under the lock, so two adds at once cannot both take
    // the last place.
    if (s.webhooks.size() >= MAX_WEBHOOKS) {
      return "At most " + std::to_string(MAX_WEBHOOKS) + " webhooks can be set";
    }
    s.webhooks.push_back(
        WebhookTarget{.id = new_uuid(), .kind = *parsed, .url = url.get<std::string>()});
    return "";
  });
}

void post_webhook_change(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  auto body = body_object(req, res);
  if (!body) return;
  edit_settings(app, res, [&](NotifySettings& s) -> std::string {
    const Json& id = (*body)["id"];
    if (!id.is_string()) return "id must be text";
    auto it = std::find_if(s.webhooks.begin(), s.webhooks.end(),
                           [&](const WebhookTarget& t) { return t.id == id.get<std::string>(); });
    if (it == s.webhooks.end()) return "No webhook has that id";
    // Only a JSON true removes; 1 or "true" falls through to the `enabled` check. The return
    // matters, as `it` is invalid after the erase.
    if (body->contains("remove") && (*body)["remove"] == true) {
      s.webhooks.erase(it);
      return "";
    }
    if (!(*body)["enabled"].is_boolean()) return "enabled must be true or false";
    it->enabled = (*body)["enabled"].get<bool>();
    return "";
  });
}

}  // namespace

void register_notify_routes(httplib::Server& server, App& app) {
  // The handlers keep this pointer and run for as long as the server does, so the app must outlive
  // the server.
  App* a = &app;
  server.Get("/api/settings/notifications",
             [a](const Request& req, Response& res) { get_settings(*a, req, res); });
  server.Post("/api/settings/notifications",
              [a](const Request& req, Response& res) { post_desktop(*a, req, res); });
  server.Post("/api/settings/webhooks/add",
              [a](const Request& req, Response& res) { post_webhook_add(*a, req, res); });
  server.Post("/api/settings/webhooks/change",
              [a](const Request& req, Response& res) { post_webhook_change(*a, req, res); });
  refuse_other_methods(server, "/api/settings/webhooks/add", "POST");
  refuse_other_methods(server, "/api/settings/webhooks/change", "POST");
}

}  // namespace reelvane::detail
