// Retention of saves: prunes the snapshots the settings keep no longer (their rows, history and
// files) and cleans snapshot files that no database row names. Run in the background by the
// application at start and then daily (RetentionRunner).
//
// Pruning survives a kill at any moment: the rows go in one transaction first, then the files.
// A kill between the two leaves files that no row names; every run removes such files once
// they are an hour old (a save writes its file before its row, so a younger one may be a save
// in progress).
// Thread-safe: the Database serialises its own use; a runner owns its thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/clock_ids.h"
#include "core/base/thread_annotations.h"
#include "core/store/config.h"
#include "core/store/db.h"
#include "core/watch/watch_clock.h"

namespace reelvane {

struct PruneOutcome {
  size_t snapshots = 0;     // snapshot rows removed
  size_t files = 0;         // their files removed
  size_t orphan_files = 0;  // files without a row removed
  bool operator==(const PruneOutcome&) const = default;
};

// Prunes by the config's keep_all_days and keep_older as of `now`; snapshot files live under
// data_dir as for save_snapshot. Throws DatabaseError; a file that cannot be removed is left
// for the next run.
PruneOutcome prune_history(Database& db, const Config& config, Timestamp now,
                           const std::filesystem::path& data_dir);

// The bytes of every regular file under the folder (links not followed); 0 when it is missing.
uint64_t folder_bytes(const std::filesystem::path& folder);

class RetentionRunner {
 public:
  // Runs prune_history on data_dir with its settings of that moment (load_config), first_delay
  // after construction and then every `interval` after the end of the round before, both on
  // `clock` (the watchers' clock seam: a test moves it by hand), until stop(). A failure is
  // logged and the next round tries again. *db must outlive the runner.
  RetentionRunner(Database& db, std::filesystem::path data_dir,
                  std::chrono::milliseconds first_delay, std::chrono::milliseconds interval,
                  std::shared_ptr<WatchClock> clock = steady_watch_clock());
  ~RetentionRunner();  // stops
  RetentionRunner(const RetentionRunner&) = delete;
  RetentionRunner& operator=(const RetentionRunner&) = delete;

  // Waits for a running round to end. Idempotent.
  void stop();

 private:
  void run(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval);

  // Constant after construction.
  Database& db_;
  const std::filesystem::path data_dir_;
  const std::shared_ptr<WatchClock> clock_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

}  // namespace reelvane
