/*
 * Wires the store, announcer, watchers, save queue, retention rounds and team messages together
 * and runs them from start() to stop(). A save made here ends in saved(), which tells the other
 * bays and then the observer; its report goes to the announcer through the watchers' callback. A
 * save made elsewhere arrives through TeamUpdates in stored_elsewhere(), which rebuilds the report
 * and announces it on this desktop. lock_ covers only the flags, the dashboard address, the
 * observer and the retention runner, and is released before calls that may block or call back.
 */
#include "core/app/app_core.h"

#include <utility>

#include "core/base/clock_ids.h"
#include "core/base/log.h"
#include "core/compare/differ.h"
#include "core/notify/save_announcer.h"
#include "core/notify/webhooks.h"
#include "core/store/history_store.h"
#include "core/store/sqlite_history_store.h"
#include "core/watch/retention_runner.h"
#include "core/watch/save_spool.h"
#include "core/watch/watcher_set.h"

namespace reelvane {
namespace {

// The store is opened from data_dir_, which is declared before db_ and therefore already set when
// the constructor calls this.
std::shared_ptr<HistoryStore> opened(std::shared_ptr<HistoryStore> db,
                                     const std::filesystem::path& data_dir) {
  return db ? std::move(db) : std::make_shared<SqliteHistoryStore>(data_dir);
}

}  // namespace

AppCore::AppCore(std::filesystem::path data_dir, std::shared_ptr<HistoryStore> db,
                 AppCoreOptions options)
    : data_dir_(std::move(data_dir)),
      db_(opened(std::move(db), data_dir_)),
      announcer_(std::make_unique<SaveAnnouncer>(
          data_dir_, nullptr,
          options.webhooks ? std::move(options.webhooks)
                           : std::make_unique<WebhookSender>(curl_poster(), WebhookOptions{}),
          [db = db_](const std::string& snapshot_id) -> std::string {
            // An unknown snapshot or a row without a text path gives an empty path. The lambda
            // holds its own share of the store.
            auto row = db->get_snapshot(snapshot_id);
            if (!row || !(*row)["file_path"].is_string()) return "";
            return (*row)["file_path"].get<std::string>();
          },
          [this] { return dashboard_url(); }, std::move(options.shown_report))),
      watchers_(
          std::make_unique<WatcherSet>(db_, data_dir_, options.watcher,
                                       [announcer = announcer_.get()](const DiffReport& report) {
                                         // The raw pointer stays valid because announcer_ is
                                         // declared before watchers_ and so is destroyed after it.
                                         announcer->announce(report);
                                       })),
      spool_(options.spool_saves ? std::make_shared<SaveSpool>(data_dir_) : nullptr),
      first_prune_(options.first_prune),
      prune_interval_(options.prune_interval),
      clock_(options.watcher.clock ? options.watcher.clock : steady_watch_clock()) {
  watchers_->saves().set_observer([this](const SaveResult& result) { saved(result); });
  if (options.team) {
    // Its listening thread starts at once and may call stored_elsewhere() before this constructor
    // returns; db_ and announcer_ are already set by then. The new id marks this instance's own
    // messages, so that it can ignore them.
    team_ = std::make_unique<TeamUpdates>(*options.team, new_uuid(),
                                          [this](const TeamSave& save) { stored_elsewhere(save); });
  }
  if (spool_) {
    watchers_->saves().set_spool(spool_, [announcer = announcer_.get()](const DiffReport& report) {
      announcer->announce(report);
    });
  }
}

AppCore::~AppCore() {
  stop(std::chrono::seconds(10));
  if (team_) team_->stop();
}

void AppCore::start(std::optional<std::filesystem::file_time_type> leftovers_before) {
  {
    std::lock_guard hold(lock_);
    if (started_ || stopped_) return;
  }
  // Read before started_ is set and outside the lock: if the file cannot be read, the exception
  // leaves the core unstarted and start() can be called again.
  const Config settings = load_config(data_dir_);
  {
    std::lock_guard hold(lock_);
    started_ = true;
  }
  // Starting a watcher only arms its notifier: reading the projects (catch-up) and removing
  // what a killed run left behind happen on other threads, so start() returns at once.
  watchers_->remove_orphans_in_background(leftovers_before);
  watchers_->replace(settings);
  auto retention =
      std::make_unique<RetentionRunner>(*db_, data_dir_, first_prune_, prune_interval_, clock_);
  std::lock_guard hold(lock_);
  retention_ = std::move(retention);
}

// The order matters: first nothing new is begun, then running saves get up to `wait` to finish,
// and team messages end last. A false result means that saves were still running when the time was
// up.
bool AppCore::stop(std::chrono::milliseconds wait) {
  std::unique_ptr<RetentionRunner> retention;
  {
    std::lock_guard hold(lock_);
    // A later call does not wait; it only reports whether the queue is idle now.
    if (stopped_) return watchers_->wait_idle(std::chrono::milliseconds(0));
    stopped_ = true;
    // Taken out under the lock but stopped outside it. saved() needs lock_ too, so holding it
    // through the waits below could block the very saves being waited for.
    retention = std::move(retention_);
  }
  if (retention) retention->stop();
  watchers_->stop_all();
  const bool idle = watchers_->wait_idle(wait);
  // Saves still told by the last runs are published before the word of saves ends.
  if (team_) team_->stop();
  return idle;
}

Config AppCore::settings() const {
  // No settings are applied until start() hands them to the watchers, so before that the file is
  // read on each call, and its errors reach the caller.
  if (auto applied = watchers_->config()) return *applied;
  return load_config(data_dir_);
}

SaveQueue& AppCore::saves() const { return watchers_->saves(); }

void AppCore::set_dashboard_url(std::string url) {
  std::lock_guard hold(lock_);
  dashboard_url_ = std::move(url);
}

std::string AppCore::dashboard_url() const {
  // Returns a copy made under the lock, as the announcer's callback may ask while another thread
  // sets the address.
  std::lock_guard hold(lock_);
  return dashboard_url_;
}

void AppCore::set_save_observer(SaveObserver observer) {
  std::lock_guard hold(lock_);
  observer_ = std::move(observer);
}

void AppCore::saved(const SaveResult& result) {
  // Without a snapshot id there is nothing the other bays could look up. A save without a report
  // is still told, with an empty report_id, which stored_elsewhere() on the other side skips.
  if (team_ && !result.snapshot_id.empty()) {
    team_->publish({.snapshot_id = result.snapshot_id, .report_id = result.report_id.value_or("")});
  }
  SaveObserver observer;
  {
    std::lock_guard hold(lock_);
    // Copied so that it runs without the lock; an observer that calls set_save_observer() would
    // otherwise deadlock.
    observer = observer_;
  }
  if (observer) observer(result);
}

// Runs on the TeamUpdates listening thread. An exception from the store or the diff is caught and
// logged there, and costs only this one notice.
void AppCore::stored_elsewhere(const TeamSave& save) {
  if (save.report_id.empty()) return;  // a first save, or nothing on the timelines changed
  const std::optional<StoredReport> stored = db_->get_report(save.report_id);
  if (!stored) return;  // pruned already, or not this database's
  // The notice counts shots by their clips, which the stored report does not keep: the report
  // is made again from the two saves it compares, under the stored report's id.
  DiffReport report = diff_snapshots(db_->load_snapshot(stored->old_snapshot_id),
                                     db_->load_snapshot(stored->new_snapshot_id));
  report.diff_id = stored->id;
  announcer_->announce(report, false);
}

}  // namespace reelvane
