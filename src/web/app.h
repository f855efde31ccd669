// The dashboard's application object: the shared state every route reaches (the one Database,
// the running watchers, the Config last applied), the routes of the pages and of the JSON API,
// and the HTTP server that serves them on 127.0.0.1 only. Made by start-up (desktop main) and by
// tests. Thread-safe as documented per member: routes run on the server's pool threads.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/store/config.h"
#include "core/watch/path_status.h"

namespace reelvane {

class Database;
class GuardedServer;
class PageRenderer;
class ProjectWatcher;

class App {
 public:
  // *db must outlive the App unless `owned_db` holds it. Use create_app().
  App(Database* db, std::unique_ptr<Database> owned_db, std::filesystem::path base_dir);
  // Stops the server and any watchers still in the slot. The thread running listen()/serve()
  // must have returned before the App is destroyed.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The `db` slot. Constant after construction; Database is itself thread-safe.
  Database& db();
  // Guards `watchers` and `app_config`.
  std::mutex& watchers_lock();

  // Slots; absent until start-up sets them. Guarded by watchers_lock().
  std::optional<std::vector<std::unique_ptr<ProjectWatcher>>> watchers;
  std::optional<Config> app_config;

  // Binds 127.0.0.1:port and serves until stop(); returns false when it cannot bind.
  bool listen(int port);
  // Two-step form of listen(): bind_port() binds 127.0.0.1:port (0 = a free port) and returns
  // the bound port, or -1; serve() then serves on it until stop(). Returns false when not bound.
  int bind_port(int port);
  bool serve();
  // Stops serving; listen()/serve() then return once the running requests are answered. Safe
  // from any thread, idempotent.
  void stop();
  // Blocks until the server accepts connections (after bind_port()/listen() started serving).
  void wait_until_ready() const;
  // The bound port, or 0 before binding.
  int port() const;

  // The web/ directory holding templates/ and static/. Constant after construction.
  std::filesystem::path base_dir() const;

 private:
  // Constant after construction.
  Database* const db_;
  const std::unique_ptr<Database> owned_db_;
  const std::filesystem::path base_dir_;
  const std::unique_ptr<PageRenderer> renderer_;
  const std::unique_ptr<GuardedServer> server_;
  std::mutex watchers_lock_;
  std::atomic<int> port_{0};
};

// db may be null: a Database is then opened at its default path and owned by the app.
// base_dir overrides where templates/ and static/ are looked up (tests); by default it is found
// from the executable's location: ../share/reelvane/web when installed, else the source tree's
// web directory. Throws DatabaseError when the default database cannot be opened.
std::unique_ptr<App> create_app(
    Database* db = nullptr, const std::optional<std::filesystem::path>& base_dir = std::nullopt);

// The `db` slot of the app serving the current request (routes reach the database through it).
Database& get_db(App& app);

// Stops every running watcher in list order, then starts one ProjectWatcher per watched path of
// `config` that exists, logging "Watcher started: {path}" for each; sets app_config only when
// that slot is present. A path that cannot be watched is logged as "Failed to start watcher for
// {path}" with its trace and the next path is tried. Returns one result per path of `config`,
// in order, and keeps each in path_statuses() (paths no longer listed are dropped from it). The
// caller holds app.watchers_lock().
std::vector<WatchPathResult> sync_watchers(App& app, const Config& config);

// The web/ directory found from the executable's location (see create_app).
std::filesystem::path default_web_dir();

}  // namespace reelvane
