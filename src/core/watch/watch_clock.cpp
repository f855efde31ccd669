/*
 * Forwards the current time and timed waits to the standard steady clock and condition variable,
 * and hands every caller one shared instance, created thread-safely on the first call.
 */
#include "core/watch/watch_clock.h"

namespace reelvane {

namespace {

class SteadyWatchClock final : public WatchClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point deadline) override {
    wake.wait_until(lock, deadline);
  }
};

}  // namespace

std::shared_ptr<WatchClock> steady_watch_clock() {
  static const std::shared_ptr<WatchClock> clock = std::make_shared<SteadyWatchClock>();
  return clock;
}

}  // namespace reelvane
