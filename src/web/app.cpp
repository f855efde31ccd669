// The application object and its HTTP server. Every request passes four gates before a
// route sees it:
//  - the Host header must name this server as 127.0.0.1 or localhost at our port, so that a
//    page of another site cannot reach us through a rebound DNS name (403 otherwise);
//  - a browser's fetch that another site started (Sec-Fetch-Site "cross-site", or "same-site":
//    a page of another port on this machine) is refused with 403, so no other page can read
//    or probe anything here, not even by whether an image loads;
//  - a wrong method on a known path answers 405 (the server alone would answer 404);
//  - POST endpoints check Origin and the content type themselves (routes_api.cpp).
// A failure inside a route ends the request with 500 and a plain error page; its trace goes to
// the log and never into the answer. Every answer, refusals and the front's own included,
// carries the security headers: no page may be framed (Settings acts on a click), scripts,
// styles and images come from this server's own files only, and no content type is guessed.
#include "web/app.h"

#include <httplib.h>
#include <malloc.h>

#include <chrono>
#include <thread>

#include "core/app/app_core.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/notify/save_announcer.h"
#include "core/store/history_store.h"
#include "core/store/sqlite_history_store.h"
#include "core/watch/watcher_set.h"
#include "web/filters.h"
#include "web/http_server.h"
#include "web/render.h"
#include "web/report_shots_source.h"
#include "web/routes.h"

namespace reelvane {
namespace {

// Connections wait for their requests without a thread (http_server.cpp); the workers answer
// requests whose head has arrived.
// Each request thread that builds a large page would otherwise get a malloc arena of its own,
// and the memory freed in it stays resident; a few shared arenas keep the process level.
constexpr int kMallocArenas = 2;
constexpr size_t kKeepAliveRequests = 100;

// The templates keep no inline script, style or event handler; the window's script bridge is a
// user script of the web view, which a page's policy does not govern.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

httplib::Headers security_headers() {
  return {{"Content-Security-Policy", kContentSecurityPolicy},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"}};
}

const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 500:
      return "Internal Server Error";
    default:
      return status < 500 ? "Client Error" : "Server Error";
  }
}

std::string standard_page(int status) {
  const std::string title = std::to_string(status) + " " + reason_phrase(status);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + "</h1></body></html>\n";
}

// 503 for a request that needed the team history while its server cannot be reached: JSON
// for the API, else a page with the banner, the sentence and what happens meanwhile.
void send_unreachable(const PageRenderer& renderer, const httplib::Request& req,
                      httplib::Response& res, const std::string& sentence) {
  res.status = 503;
  res.set_header("Cache-Control", "no-store");
  if (req.path.starts_with("/api/")) {
    detail::send_json(res, 503, detail::error_body(sentence));
    return;
  }
  Json page = detail::page_variables("Team history unreachable", nullptr);
  page["sentence"] = sentence;
  try {
    res.set_content(renderer.render("unreachable.html", page), "text/html; charset=utf-8");
  } catch (const std::exception& e) {
    log_failure("Cannot show that the team history is unreachable", e);
    res.set_content(sentence, "text/plain; charset=utf-8");
  }
}

}  // namespace

App::App(std::shared_ptr<AppCore> core, std::filesystem::path base_dir)
    : core_(std::move(core)),
      base_dir_(std::move(base_dir)),
      renderer_(std::make_unique<PageRenderer>(base_dir_ / "templates")),
      server_(std::make_unique<GuardedServer>(ServerLimits{.body_limit = detail::body_limit},
                                              security_headers())) {
  httplib::Server& server = *server_;
  mallopt(M_ARENA_MAX, kMallocArenas);
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_payload_max_length(detail::SETTINGS_BODY_BYTES);

  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!detail::names_this_server(req.get_header_value("Host"), port())) {
      res.status = 403;
      res.set_content("Host not allowed", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string site = ascii_lower(req.get_header_value("Sec-Fetch-Site"));
    if (site == "cross-site" || site == "same-site") {
      res.status = 403;
      res.set_content("Cross-site request refused", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_exception_handler(
      [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
        // Nothing a failing route put into the answer may leave the server.
        res.headers = security_headers();
        res.body.clear();
        res.status = 500;
        const std::string what = "Request failed: " + req.method + " " + req.path;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          // The team history's server is away: the page says so in the set-up sentence, which
          // names only the server (libpq's own words stay in the log).
          if (const std::optional<std::string> sentence = unreachable_sentence(e)) {
            log_info(what + ": " + *sentence);
            send_unreachable(*renderer_, req, res, *sentence);
            return;
          }
          log_failure(what, e);
        } catch (...) {
          log_error(what + ": unknown failure");
        }
      });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        res.set_content(standard_page(res.status), "text/html; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));

  // "/static/" with its slash, so that "/staticx" is not taken for a file of the directory.
  // The server refuses any file path that climbs above the directory with "..".
  server.set_mount_point("/static/", (base_dir_ / "static").string());
  detail::refuse_other_methods(server, "/static/.*", "GET");

  detail::register_page_routes(server, *this, *renderer_);
  detail::register_api_routes(server, *this);
  detail::register_export_routes(server, *this);
  detail::register_notify_routes(server, *this);
  detail::register_review_routes(server, *this);
  detail::register_timeline_routes(server, *this);
  detail::register_shot_routes(server, *this);
  detail::register_turnover_routes(server, *this, *renderer_);
}

App::~App() { stop(); }

const std::filesystem::path& App::data_dir() const { return core_->data_dir(); }

HistoryStore& App::db() const { return core_->db(); }

WatcherSet& App::watchers() { return core_->watchers(); }

AppCore& App::core() { return *core_; }

SaveAnnouncer& App::announcer() { return core_->announcer(); }

bool App::listen(int port) { return bind_port(port) >= 0 && serve(); }

int App::bind_port(int port) {
  int bound = -1;
  if (port == 0) {
    bound = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) return -1;
  port_ = bound;
  core_->set_dashboard_url("http://127.0.0.1:" + std::to_string(bound));
  return bound;
}

bool App::serve() {
  if (port_ == 0) return false;
  return server_->listen_after_bind();
}

void App::stop() { server_->stop(); }

void App::wait_until_ready() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error("The dashboard server did not start within 10 seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int App::port() const { return port_; }

std::filesystem::path App::base_dir() const { return base_dir_; }

std::filesystem::path default_web_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto installed = (exe.parent_path() / REELVANE_WEB_INSTALL_REL).lexically_normal();
    if (std::filesystem::is_directory(installed / "templates", ec)) return installed;
  }
  return REELVANE_WEB_SOURCE_DIR;
}

std::unique_ptr<App> create_app(std::shared_ptr<AppCore> core,
                                const std::optional<std::filesystem::path>& base_dir) {
  return std::make_unique<App>(std::move(core), base_dir ? *base_dir : default_web_dir());
}

std::unique_ptr<App> create_app(const std::filesystem::path& data_dir,
                                std::shared_ptr<HistoryStore> db,
                                const std::optional<std::filesystem::path>& base_dir) {
  if (!db) db = std::make_shared<SqliteHistoryStore>(data_dir);
  AppCoreOptions options;
  options.shown_report = shown_report_with_shots(db, data_dir);
  return create_app(std::make_shared<AppCore>(data_dir, std::move(db), std::move(options)),
                    base_dir);
}

HistoryStore& get_db(App& app) { return app.db(); }

namespace detail {

bool names_this_server(std::string_view authority, int port) {
  const std::string name = ascii_lower(authority);
  const std::string suffix = ":" + std::to_string(port);
  return port != 0 && (name == "127.0.0.1" + suffix || name == "localhost" + suffix);
}

}  // namespace detail

}  // namespace reelvane
