// A watcher clock that moves only when a test says, so that a quiet period or a folder check
// comes exactly when the test wants it and "nothing was saved" can be checked once every timer
// thread has done all that was due, without sleeping.
//
//   auto clock = std::make_shared<ManualClock>();
//   ... watcher with WatcherOptions{.clock = clock}, a file written, its save pending ...
//   clock->advance(debounce);  // every timer thread wakes and sees the new time
//   clock->settle();           // ... and has handed on all that was due by it
//
// Timer threads wait on their own condition variable, which this clock cannot notify under
// their lock; advance() therefore notifies each of them again until it has woken, so that a
// thread about to wait still sees the new time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/watch/watch_clock.h"

namespace reelvane::testing {

class ManualClock final : public WatchClock {
 public:
  time_point now() const override {
    std::lock_guard hold(lock_);
    return now_;
  }

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point deadline) override {
    uint64_t ticket = 0;
    {
      std::lock_guard hold(lock_);
      if (now_ >= deadline) return;
      ticket = ++tickets_;
      sleepers_.push_back({ticket, &wake, deadline});
      changed_.notify_all();
    }
    wake.wait(lock);
    std::lock_guard hold(lock_);
    std::erase_if(sleepers_, [&](const Sleeper& s) { return s.ticket == ticket; });
    changed_.notify_all();
  }

  void waiter_started() override {
    std::lock_guard hold(lock_);
    ++waiters_;
  }
  void waiter_ended() override {
    std::lock_guard hold(lock_);
    --waiters_;
    changed_.notify_all();
  }

  // Moves time on by `by` and returns once every timer thread asleep at that moment has woken
  // to look at the new time.
  void advance(std::chrono::steady_clock::duration by) {
    std::unique_lock hold(lock_);
    now_ += by;
    std::vector<uint64_t> asleep;
    for (const Sleeper& s : sleepers_) asleep.push_back(s.ticket);
    for (;;) {
      bool waking = false;
      for (const Sleeper& s : sleepers_) {
        if (std::find(asleep.begin(), asleep.end(), s.ticket) == asleep.end()) continue;
        s.wake->notify_all();  // valid: a sleeper leaves the list under lock_ before it returns
        waking = true;
      }
      if (!waking) return;
      changed_.wait_for(hold, std::chrono::milliseconds(1));
    }
  }

  // Waits up to `timeout` until every timer thread on this clock is asleep until a time still
  // to come: it has handed on whatever was due by now. True when they are.
  bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, timeout, [&] {
      return static_cast<int>(sleepers_.size()) == waiters_ &&
             std::all_of(sleepers_.begin(), sleepers_.end(),
                         [&](const Sleeper& s) { return s.deadline > now_; });
    });
  }

 private:
  struct Sleeper {
    uint64_t ticket;
    std::condition_variable* wake;
    time_point deadline;
  };

  mutable std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_.
  time_point now_{};
  std::vector<Sleeper> sleepers_;
  uint64_t tickets_ = 0;
  int waiters_ = 0;
};

}  // namespace reelvane::testing
