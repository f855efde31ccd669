// The application core: the running watchers (one per watched path of the settings), the save
// queue they share, the settings last applied, a shared handle to the history database and the
// data directory the snapshot files go to (start-up's, handed down).
// Start-up, the settings endpoints and shutdown all go through it, so there is one way to start,
// replace and stop watchers. Thread-safe: every operation on the watchers runs under one lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/thread_annotations.h"
#include "core/store/config.h"
#include "core/watch/save_queue.h"
#include "core/watch/watcher.h"

namespace reelvane {

class HistoryStore;

// What became of one watched path (as stored in the settings) in a replace.
struct WatchOutcome {
  std::string path;
  // Watched now; false when nothing is at the path (it is checked for until it comes back) or
  // it could not be watched (`failure` says why).
  bool watching = false;
  std::string failure;
  bool operator==(const WatchOutcome&) const = default;
};

class WatcherSet {
 public:
  WatcherSet(std::shared_ptr<HistoryStore> store, std::filesystem::path data_dir,
             WatcherOptions options = {}, ReportCallback on_change = {});
  // Stops every watcher and waits up to 10 s for saves being processed.
  ~WatcherSet();
  WatcherSet(const WatcherSet&) = delete;
  WatcherSet& operator=(const WatcherSet&) = delete;

  // Under the lock: asks `change` for the settings to apply (it may rewrite the settings file;
  // when it throws, the watchers stay as they are and the failure passes on), then replaces the
  // watchers as replace() does.
  std::vector<WatchOutcome> update(const std::function<Config()>& change);
  // Stops every running watcher, handing the saves still in their quiet period to the save queue
  // (never dropping them), then starts one watcher per watched path of `config`, in stored order,
  // each logging "Watching: {path}" and catching up off the calling thread. A path that cannot be
  // watched is logged as "Failed to start watcher for {path}" with its trace and the next one is
  // tried. Remembers `config`.
  std::vector<WatchOutcome> replace(const Config& config);
  // Stops every watcher; saves in their quiet period are left to the next start's catch-up.
  void stop_all();
  // Waits up to `timeout` for the save queue to be empty; true when it is.
  bool wait_idle(std::chrono::milliseconds timeout);

  // The settings last applied, absent before the first replace.
  std::optional<Config> config() const;
  // Resolved paths of the watchers held, and how many of them are watching now.
  std::vector<std::filesystem::path> watch_paths() const;
  int watching_count() const;
  // Saves in their quiet period, across the watchers.
  int pending_count() const;

  // Removes, on a thread of the set's own, stored snapshot contents left without a row by a
  // failed write or a kill (HistoryStore::remove_orphans) that were last written before `before`
  // (start-up: the previous owner's end; by default the set's creation). Start-up calls it once;
  // the destructor waits for it.
  void remove_orphans_in_background(
      std::optional<std::filesystem::file_time_type> before = std::nullopt);

  HistoryStore& store() const { return *store_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::shared_ptr<HistoryStore>& store_handle() const { return store_; }
  SaveQueue& saves() const { return *saves_; }

 private:
  std::vector<WatchOutcome> replace_locked(const Config& config) REQUIRES(lock_);

  // Constant after construction.
  const std::shared_ptr<HistoryStore> store_;
  const std::filesystem::path data_dir_;
  const std::shared_ptr<SaveQueue> saves_;
  const WatcherOptions options_;
  const ReportCallback on_change_;
  const std::filesystem::file_time_type created_;
  mutable std::mutex lock_;
  // Guarded by lock_.
  std::vector<std::unique_ptr<ProjectWatcher>> watchers_ GUARDED_BY(lock_);
  std::optional<Config> config_ GUARDED_BY(lock_);
  std::thread housekeeping_ GUARDED_BY(lock_);
};

}  // namespace reelvane
