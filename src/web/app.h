// The dashboard's application object: the shared state every route reaches (the data directory
// start-up settled, the one history store and the application core holding the running watchers and
// the Config last applied), the routes of the pages and of the JSON API, and the HTTP server that
// serves them on 127.0.0.1 only. Made by start-up (desktop main) and by tests. Thread-safe as
// documented per member: routes run on the server's pool threads.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/store/config.h"
#include "core/watch/path_status.h"

namespace reelvane {

class HistoryStore;
class DesktopNotifier;
class GuardedServer;
class SaveAnnouncer;
class PageRenderer;
class WatcherSet;

class App {
 public:
  // Use create_app().
  App(std::filesystem::path data_dir, std::shared_ptr<HistoryStore> db,
      std::filesystem::path base_dir);
  // Stops the server, then the watchers (waiting a bounded time for saves being processed). The
  // thread running listen()/serve() must have returned before the App is destroyed.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The data directory: the settings file and the thumbnail cache are kept in it (and the
  // embedded history's database and snapshot files). Constant after construction.
  const std::filesystem::path& data_dir() const;
  // The history store. Constant after construction; HistoryStore is itself thread-safe.
  HistoryStore& db() const;
  // Who hears of saves with changes: the desktop (once start-up gives its notifier) and the
  // webhooks. Constant after construction; SaveAnnouncer is itself thread-safe.
  SaveAnnouncer& announcer();
  // The application core: the watchers, their save queue and the settings last applied.
  // Constant after construction; WatcherSet is itself thread-safe.
  WatcherSet& watchers();

  // Binds 127.0.0.1:port and serves until stop(); returns false when it cannot bind.
  bool listen(int port);
  // Two-step form of listen(): bind_port() binds 127.0.0.1:port (0 = a free port) and returns
  // the bound port, or -1; serve() then serves on it until stop(). Returns false when not bound.
  int bind_port(int port);
  bool serve();
  // Stops serving; listen()/serve() then return once the running requests are answered. Safe
  // from any thread, idempotent.
  void stop();
  // Blocks until the server accepts connections (after bind_port()/listen() started serving);
  // throws Error when it has not within 10 seconds.
  void wait_until_ready() const;
  // The bound port, or 0 before binding.
  int port() const;

  // The web/ directory holding templates/ and static/. Constant after construction.
  std::filesystem::path base_dir() const;

 private:
  // Constant after construction.
  const std::filesystem::path data_dir_;
  const std::shared_ptr<HistoryStore> db_;
  const std::filesystem::path base_dir_;
  // Made before the watchers, whose saves it tells, and gone after them.
  const std::unique_ptr<SaveAnnouncer> announcer_;
  const std::unique_ptr<WatcherSet> watchers_;
  const std::unique_ptr<PageRenderer> renderer_;
  const std::unique_ptr<GuardedServer> server_;
  std::atomic<int> port_{0};
};

// An App on the data directory `data_dir` (as get_data_dir() settled it, or a test's own). db may
// be null: the embedded store (SqliteHistoryStore) of data_dir is then opened. base_dir overrides
// where templates/ and static/ are looked up (tests); by default it is found from the executable's
// location: ../share/reelvane/web when installed, else the source tree's web directory. Throws
// DatabaseError when that database cannot be opened.
std::unique_ptr<App> create_app(
    const std::filesystem::path& data_dir, std::shared_ptr<HistoryStore> db = nullptr,
    const std::optional<std::filesystem::path>& base_dir = std::nullopt);

// The `db` slot of the app serving the current request (routes reach the history through it).
HistoryStore& get_db(App& app);

// The web/ directory found from the executable's location (see create_app).
std::filesystem::path default_web_dir();

}  // namespace reelvane
