/*
 * Applies settings by swapping the whole list of watchers under one lock: update() and replace()
 * take it and share replace_locked(), which stops the old watchers, queues the files they hand
 * back and builds new ones. All watchers feed one save queue, which outlives each swap. A path
 * that fails becomes an outcome and does not stop the rest. On destruction the watchers stop
 * first, then the housekeeping thread is joined without a time limit, and last the queue gets a
 * bounded wait.
 */
#include "core/watch/watcher_set.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/store/history_store.h"
#include "core/watch/path_status.h"

namespace reelvane {

namespace fs = std::filesystem;

namespace {

constexpr auto kShutdownWait = std::chrono::seconds(10);

// The settings' read limits; a size beyond what a byte count holds is no limit.
ReadLimits read_limits_of(const Config& config) {
  ReadLimits limits;
  const auto mb = static_cast<uint64_t>(config.read_max_xml_mb);
  // The check comes before the shift, which would drop high bits: 512 gives 536870912 bytes, while
  // anything above 2^44 - 1 gives UINT64_MAX.
  limits.max_xml_bytes = mb > (UINT64_MAX >> 20) ? UINT64_MAX : mb << 20;
  limits.max_clips = static_cast<uint64_t>(config.read_max_clips);
  return limits;
}

}  // namespace

// The queue is built from the member store_, because the parameter has been moved from by then;
// store_ must therefore stay declared before saves_.
WatcherSet::WatcherSet(std::shared_ptr<HistoryStore> store, fs::path data_dir,
                       WatcherOptions options, ReportCallback on_change)
    : store_(std::move(store)),
      data_dir_(std::move(data_dir)),
      saves_(std::make_shared<SaveQueue>(store_, 2, options.retry,
                                         SaveQueue::kDefaultSnapshotMemory, options.clock)),
      options_(options),
      on_change_(std::move(on_change)),
      created_(fs::file_time_type::clock::now()) {}

WatcherSet::~WatcherSet() {
  stop_all();
  if (housekeeping_.joinable()) housekeeping_.join();
  if (!wait_idle(kShutdownWait)) log_info("A save is still being processed; leaving it running");
}

// `change` runs with lock_ held and the mutex is not recursive, so it must not call back into a
// locking method of this set.
std::vector<WatchOutcome> WatcherSet::update(const std::function<Config()>& change) {
  std::lock_guard hold(lock_);
  return replace_locked(change());
}

std::vector<WatchOutcome> WatcherSet::replace(const Config& config) {
  std::lock_guard hold(lock_);
  return replace_locked(config);
}

std::vector<WatchOutcome> WatcherSet::replace_locked(const Config& config) {
  saves_->set_read_limits(read_limits_of(config));
  // Saves still settling go to the queue now: the queue runs each file once however many
  // watchers hand it over, and the new watchers' catch-up finds them stored.
  for (auto& watcher : watchers_) {
    for (const std::string& file : watcher->stop()) {
      saves_->submit(file, SaveKind::settled, on_change_);
    }
  }
  watchers_.clear();
  PathStatusRegistry& statuses = path_statuses();
  statuses.retain_only(config.watch_paths);
  std::vector<WatchOutcome> outcomes;
  for (const std::string& path : config.watch_paths) {
    WatchOutcome outcome{.path = path};
    try {
      WatcherOptions options = options_;
      options.include_auto_saves = config.include_auto_saves;
      auto watcher = std::make_unique<ProjectWatcher>(path, saves_, on_change_, options);
      watcher->start();
      outcome.watching = watcher->watching();
      // Reached only when start() did not throw. A watcher whose path is missing is held too: for
      // three paths with one missing and one failing there are three outcomes, two entries in
      // watch_paths() and a watching_count() of 1.
      watchers_.push_back(std::move(watcher));
      if (outcome.watching) {
        statuses.set_watching(path);
      } else {
        statuses.set_missing(path);
      }
    } catch (const std::exception& e) {
      const std::string what = "Failed to start watcher for " + path;
      log_failure(what, e);
      outcome.failure = describe_failure(e);
      statuses.record_failure(path, what, e);
    }
    outcomes.push_back(std::move(outcome));
  }
  config_ = config;
  return outcomes;
}

void WatcherSet::stop_all() {
  std::lock_guard hold(lock_);
  for (auto& watcher : watchers_) watcher->stop();
  watchers_.clear();
}

bool WatcherSet::wait_idle(std::chrono::milliseconds timeout) { return saves_->wait_idle(timeout); }

std::optional<Config> WatcherSet::config() const {
  std::lock_guard hold(lock_);
  return config_;
}

std::vector<fs::path> WatcherSet::watch_paths() const {
  std::lock_guard hold(lock_);
  std::vector<fs::path> paths;
  for (const auto& watcher : watchers_) paths.push_back(watcher->watch_path());
  return paths;
}

int WatcherSet::watching_count() const {
  std::lock_guard hold(lock_);
  int count = 0;
  for (const auto& watcher : watchers_) count += watcher->watching() ? 1 : 0;
  return count;
}

int WatcherSet::pending_count() const {
  std::lock_guard hold(lock_);
  int count = 0;
  for (const auto& watcher : watchers_) count += watcher->pending_count();
  return count;
}

void WatcherSet::remove_orphans_in_background(std::optional<fs::file_time_type> before_time) {
  std::lock_guard hold(lock_);
  // A finished thread stays joinable until it is joined, so a later call does nothing even after
  // the first run has ended.
  if (housekeeping_.joinable()) return;
  const fs::file_time_type before = before_time.value_or(created_);
  // The thread holds its own store handle and cutoff, not `this`. An exception leaving a thread
  // function would end the program, hence the catch inside.
  housekeeping_ = std::thread([store = store_, before] {
    try {
      const size_t removed = store->remove_orphans(before);
      if (removed > 0) {
        log_info("Removed " + std::to_string(removed) + " snapshot files left without a record");
      }
    } catch (const std::exception& e) {
      log_failure("Cannot remove snapshot files left without a record", e);
    }
  });
}

}  // namespace reelvane
