// The background retention: prune_history (store/retention.h) on the data directory a while
// after start and then at every interval, sleeping on the watchers' clock seam, so that tests
// move its time by hand. Start-up owns one and stops it before the database closes.
// Thread-safe: a runner owns its thread; the store serialises its own use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/thread_annotations.h"
#include "core/store/history_store.h"
#include "core/watch/watch_clock.h"

namespace reelvane {

class RetentionRunner {
 public:
  // Runs prune_history on data_dir with its settings of that moment (load_config), first_delay
  // after construction and then every `interval` after the end of the round before, both on
  // `clock` (the watchers' clock seam: a test moves it by hand), until stop(). A failure is
  // logged and the next round tries again. *store must outlive the runner.
  RetentionRunner(HistoryStore& store, std::filesystem::path data_dir,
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
  HistoryStore& store_;
  const std::filesystem::path data_dir_;
  const std::shared_ptr<WatchClock> clock_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

}  // namespace reelvane
