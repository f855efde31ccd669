// The watcher's time: "now" for quiet-period deadlines and folder checks, and the timer thread's
// wait for the next of them. Watchers use the steady clock unless their options give another; a
// test gives a clock it moves by hand, so that a quiet period ends exactly when the test says and
// "nothing happened" can be checked once the watchers have done all that was due.
// Thread contract: implementations are thread-safe; now() may be called with a watcher's lock
// held, so it must not wait for anything a waiter holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace reelvane {

class WatchClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~WatchClock() = default;

  virtual time_point now() const = 0;
  // With `lock` (the mutex guarding what `wake` signals) held: waits until `wake` is notified or
  // `deadline` has come on this clock, and returns with `lock` held again. May return early; the
  // caller checks its state again either way.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                          time_point deadline) = 0;
  // A thread that waits on this clock is about to start (called before it starts) and has ended
  // (called by it last). A clock moved by hand counts them, to tell when all of them are idle.
  virtual void waiter_started() {}
  virtual void waiter_ended() {}
};

// The steady clock, shared by every watcher given no other.
std::shared_ptr<WatchClock> steady_watch_clock();

}  // namespace reelvane
