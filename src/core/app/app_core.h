// The application core: the one object that owns what runs behind the dashboard — the settings
// last applied, the history store, the save pipeline and its queue, the watchers, the path
// states the dashboard shows and the retention rounds. The desktop start-up (and the dashboard
// tool) builds one and starts it; the web App only serves from it. Thread-safe: the watchers
// and the queue are; the rest is constant after construction or guarded by lock_.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/team_updates.h"
#include "core/base/thread_annotations.h"
#include "core/notify/save_announcer.h"
#include "core/notify/webhooks.h"
#include "core/store/config.h"
#include "core/store/pg_connection.h"
#include "core/watch/path_status.h"
#include "core/watch/save_queue.h"
#include "core/watch/watch_clock.h"
#include "core/watch/watcher.h"

namespace reelvane {

class HistoryStore;
class RetentionRunner;
class SaveAnnouncer;
class SaveSpool;
class TeamUpdates;
class WatcherSet;

struct AppCoreOptions {
  WatcherOptions watcher;
  // Old saves are pruned a while after start (out of the way of the first snapshots), then
  // daily, on the watchers' clock.
  std::chrono::milliseconds first_prune = std::chrono::minutes(2);
  std::chrono::milliseconds prune_interval = std::chrono::hours(24);
  // Posts webhook messages; null: libcurl's poster with the default timeouts.
  std::unique_ptr<WebhookSender> webhooks;
  // Keep every read save in the data directory's spool before it is sent (a store on a server:
  // nothing is lost while it cannot be reached).
  bool spool_saves = false;
  // The report model a notification counts from (the web layer's, with the report's VFX shots);
  // empty: the stored report's own model.
  SaveAnnouncer::ShownReport shown_report;
  // The team history's database: saves stored here are told to the other bays on it, and theirs
  // are told on this desktop.
  std::optional<detail::PgSettings> team;
};

class AppCore {
 public:
  // On the data directory `data_dir` (start-up's, handed down); when `db` is null, opens the
  // embedded history store of data_dir (SqliteHistoryStore). Nothing runs until start(). Throws
  // DatabaseError when the store cannot be opened.
  explicit AppCore(std::filesystem::path data_dir, std::shared_ptr<HistoryStore> db = nullptr,
                   AppCoreOptions options = {});
  // Stops as stop() does with a bounded wait; the store stays open for whoever shares it.
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Reads the settings file (load_config; throws ConfigError when it cannot be read), removes,
  // in the background, snapshot files a killed run left that were last written before
  // `leftovers_before` (the previous owner's end), starts one watcher per watched path of the
  // settings (their catch-up runs off this thread) and the retention rounds. Once only.
  void start(std::optional<std::filesystem::file_time_type> leftovers_before = std::nullopt);
  // Stops the retention rounds and the watchers, then waits up to `wait` for saves being
  // processed; true when none is left. Idempotent.
  bool stop(std::chrono::milliseconds wait);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The settings last applied; before start(), those of the settings file (load_config).
  Config settings() const;
  HistoryStore& db() const { return *db_; }
  const std::shared_ptr<HistoryStore>& db_handle() const { return db_; }
  WatcherSet& watchers() const { return *watchers_; }
  SaveQueue& saves() const;
  SaveAnnouncer& announcer() const { return *announcer_; }
  // The saves waiting for the store, or null when saves go to it directly.
  SaveSpool* spool() const { return spool_.get(); }
  // What the dashboard shows of each watched path and its files' failures.
  PathStatusRegistry& path_states() const { return path_statuses(); }

  // The dashboard's address for the links of notifications, once the server has bound its port.
  void set_dashboard_url(std::string url);
  // Who hears the result of every save the queue runs from now on (tests, the dashboard).
  void set_save_observer(SaveObserver observer);
  // Word of saves with the other bays, or null without a team history.
  TeamUpdates* team() const { return team_.get(); }

 private:
  std::string dashboard_url() const;
  void saved(const SaveResult& result);
  void stored_elsewhere(const TeamSave& save);

  // Constant after construction.
  const std::filesystem::path data_dir_;
  const std::shared_ptr<HistoryStore> db_;
  mutable std::mutex lock_;
  std::string dashboard_url_ GUARDED_BY(lock_);
  SaveObserver observer_ GUARDED_BY(lock_);
  bool started_ GUARDED_BY(lock_) = false;
  bool stopped_ GUARDED_BY(lock_) = false;
  std::unique_ptr<RetentionRunner> retention_ GUARDED_BY(lock_);
  // Made before the watchers, whose saves it tells, and gone after them.
  const std::unique_ptr<SaveAnnouncer> announcer_;
  const std::unique_ptr<WatcherSet> watchers_;
  const std::shared_ptr<SaveSpool> spool_;
  // Made last and stopped first: its thread calls into the store and the announcer.
  std::unique_ptr<TeamUpdates> team_;
  const std::chrono::milliseconds first_prune_;
  const std::chrono::milliseconds prune_interval_;
  const std::shared_ptr<WatchClock> clock_;
};

}  // namespace reelvane
