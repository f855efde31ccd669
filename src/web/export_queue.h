// Turns for the export downloads. An export is built whole in memory (a spreadsheet of a 52 000-
// clip report takes tens of megabytes while it is written), so a burst of them at once would
// take that many times over: a few run at a time, a few more wait their turn, and the rest are
// told to come back later. Used by the export routes; thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "core/base/thread_annotations.h"

namespace reelvane {

class ExportQueue {
 public:
  ExportQueue(size_t running, size_t waiting, std::chrono::milliseconds longest_wait);

  // A turn to run one export; ends when destroyed.
  class Turn {
   public:
    explicit Turn(ExportQueue& queue) : queue_(&queue) {}
    Turn(Turn&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    ExportQueue* queue_;  // null once moved from
  };

  // A turn at once, or after waiting for one; nullopt when as many wait already, or when no
  // turn came within the longest wait.
  std::optional<Turn> take() EXCLUDES(lock_);

  // Requests now waiting for a turn (for tests).
  size_t waiting() EXCLUDES(lock_);

 private:
  void give_back() EXCLUDES(lock_);

  // Constant after construction.
  const size_t most_running_;
  const size_t most_waiting_;
  const std::chrono::milliseconds longest_wait_;
  std::mutex lock_;
  std::condition_variable turn_free_;
  size_t running_ GUARDED_BY(lock_) = 0;
  size_t waiting_ GUARDED_BY(lock_) = 0;
};

}  // namespace reelvane
