/*
 * One thread alternates between a timed wait and a pruning round until it is told to stop. The
 * lock covers only the stop flag and the wait, never the pruning, so a stop request can be made
 * during a round and takes effect when that round is over.
 */
#include "core/watch/retention_runner.h"

#include <exception>
#include <string>
#include <utility>

#include "core/base/clock_ids.h"
#include "core/base/log.h"
#include "core/store/config.h"
#include "core/store/retention.h"

namespace fs = std::filesystem;

namespace reelvane {

RetentionRunner::RetentionRunner(HistoryStore& store, fs::path data_dir,
                                 std::chrono::milliseconds first_delay,
                                 std::chrono::milliseconds interval,
                                 std::shared_ptr<WatchClock> clock)
    : store_(store), data_dir_(std::move(data_dir)), clock_(std::move(clock)) {
  // Announced before the thread exists, so the clock has heard of this waiter by the time the
  // constructor returns.
  clock_->waiter_started();
  thread_ = std::thread([this, first_delay, interval] {
    run(first_delay, interval);
    clock_->waiter_ended();
  });
}

RetentionRunner::~RetentionRunner() { stop(); }

void RetentionRunner::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock so that the change can't fall between the thread's check of the flag and
    // its wait, where the wake-up would be lost.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RetentionRunner::run(std::chrono::milliseconds first_delay,
                          std::chrono::milliseconds interval) {
  WatchClock::time_point due = clock_->now() + first_delay;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      assert_held(lock_);
      while (!stopping_ && clock_->now() < due) clock_->wait_until(hold, wake_, due);
      if (stopping_) return;
    }
    // An exception leaving the thread's function would end the process, so loading the settings is
    // inside the try too.
    try {
      const PruneOutcome outcome = prune_history(store_, load_config(data_dir_), now_local());
      if (outcome.snapshots > 0 || outcome.orphan_files > 0) {
        log_info("Retention removed " + std::to_string(outcome.snapshots) + " snapshots and " +
                 std::to_string(outcome.files + outcome.orphan_files) + " files");
      }
    } catch (const std::exception& e) {
      log_failure("Retention failed", e);
    }
    // Counted from the round's end: with a 60-minute interval, a round from 0:00 to 0:05 is
    // followed by one at 1:05, so rounds never pile up.
    due = clock_->now() + interval;
  }
}

}  // namespace reelvane
