// Route registration of the dashboard, split by kind: the pages with the thumbnail route, and
// the JSON API with the settings actions. Internal to the web module; called once by App's
// constructor before the server starts. Handlers run on the server's pool threads.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/report/report_model.h"
#include "web/app.h"
#include "web/render.h"

namespace reelvane::detail {

// *app and *renderer must outlive the server.
void register_page_routes(httplib::Server& server, App& app, const PageRenderer& renderer);
void register_api_routes(httplib::Server& server, App& app);
void register_export_routes(httplib::Server& server, App& app);
void register_notify_routes(httplib::Server& server, App& app);
void register_review_routes(httplib::Server& server, App& app);

// The model with its cards' VFX shots (report_shots_source.h; the two saves are read unless
// given) and reviews: their own (a stored report's), carried or reopened ones of the same shots
// from the project's other reports.
ReportModel reviewed_model(App& app, ReportModel model,
                           const ProjectSnapshot* old_snapshot = nullptr,
                           const ProjectSnapshot* new_snapshot = nullptr);
void register_shot_routes(httplib::Server& server, App& app);
// *renderer must outlive the server.
void register_turnover_routes(httplib::Server& server, App& app, const PageRenderer& renderer);

void register_timeline_routes(httplib::Server& server, App& app);

// The snapshot stored under `id`, or nullopt when its contents are gone.
std::optional<ProjectSnapshot> load_snapshot_if_present(HistoryStore& store, const std::string& id);

// The two sides of an unsaved comparison, each "<snapshot>" or "<snapshot>@<sequence>"
// (sequence_versions.h: a sequence compared with another sequence, of the same save or of
// another file's), cut down to the sequences named. nullopt with `*why` ("Snapshot data file not
// found", "Sequence not found") when a side is gone.
std::optional<std::pair<ProjectSnapshot, ProjectSnapshot>> load_compared_snapshots(
    HistoryStore& store, const std::string& old_ref, const std::string& new_ref, std::string* why);

// Adds what the report page's export buttons need: `export_base` (the page's path), `edl_links`
// (one EDL link per list the model's cards give: a sequence's video track, or its sound; one
// plain "EDL" when there is none) and `print_times` (the two snapshot times for the printed
// header, in human form: human_time).
void add_export_links(Json& page, const std::string& base, const ReportModel& model,
                      const std::string& old_time, const std::string& new_time);

// "2027-01-02T00:30:30.302141" -> "2 Jan 2027, 00:30:30"; another text stays as it is.
std::string human_time(const std::string& timestamp);

// The largest request body a path takes: a settings action's JSON and a review are small, and no
// other route reads a body at all.
inline constexpr size_t SETTINGS_BODY_BYTES = 64 * 1024;
inline constexpr size_t OTHER_BODY_BYTES = 4 * 1024;
// A review: a note of MAX_REVIEW_NOTE code points, each up to 6 bytes as JSON text ("\u0001").
inline constexpr size_t REVIEW_BODY_BYTES = 32 * 1024;
size_t body_limit(std::string_view path);

// Answers 405 (with an Allow header naming `allowed`) to every other method on `pattern`.
void refuse_other_methods(httplib::Server& server, const std::string& pattern,
                          const std::string& allowed);

// The watched paths' statuses, a watched path that is gone from disk now counted as missing.
std::vector<PathStatus> current_path_statuses();

// The status of one watched path as "/api/status" gives it: "path", "state", "last_failure"
// (null, or "what", "file", "when", "sentence", "messages") and "file_failures" (each failed
// project file under it, as failure_json gives it).
Json path_status_json(const PathStatus& status);

// True when `authority` (a Host header, or an origin without its "http://") names this server:
// 127.0.0.1 or localhost at `port`, letters in any case. Never true for port 0.
bool names_this_server(std::string_view authority, int port);

// What every page has: its title, its navigation flag (when not null) and the problem banner.
Json page_variables(const char* title, const char* nav_flag);

// {"error": message}, the body of every refusal.
Json error_body(const std::string& message);

// Refuses (and answers) a POST that does not come from our own pages: an Origin header, when
// present, must be this server's own origin; a body-carrying action needs the JSON content type,
// and one that reads no body refuses any other content type.
bool admit_settings_request(const httplib::Request& req, httplib::Response& res, int port,
                            bool reads_body);

// Settings that are not watched paths are edited outside the application core's lock; this
// keeps every read-modify-write of the settings file whole.
std::mutex& settings_file_lock();

// A JSON answer with the content type "application/json".
void send_json(httplib::Response& res, int status, const Json& body);

}  // namespace reelvane::detail
