/*
 * Counts running and waiting exports under one mutex: take() counts its caller in or gives up, and
 * the Turn it returns counts it out again when destroyed, so the queue must outlive its Turns.
 */
#include "web/export_queue.h"

namespace reelvane {

ExportQueue::ExportQueue(size_t running, size_t waiting, std::chrono::milliseconds longest_wait)
    : most_running_(running), most_waiting_(waiting), longest_wait_(longest_wait) {}

ExportQueue::Turn::~Turn() {
  if (queue_) queue_->give_back();
}

std::optional<ExportQueue::Turn> ExportQueue::take() {
  std::unique_lock hold(lock_);
  assert_held(lock_);
  if (running_ >= most_running_) {
    if (waiting_ >= most_waiting_) return std::nullopt;
    ++waiting_;
    const auto deadline = std::chrono::steady_clock::now() + longest_wait_;
    while (running_ >= most_running_ &&
           turn_free_.wait_until(hold, deadline) != std::cv_status::timeout) {
    }
    --waiting_;
    // The count decides, not the wait's status, so a turn freed right at the deadline is still
    // taken.
    if (running_ >= most_running_) return std::nullopt;
  }
  ++running_;
  return std::optional<Turn>(std::in_place, *this);
}

size_t ExportQueue::waiting() {
  std::lock_guard hold(lock_);
  return waiting_;
}

void ExportQueue::give_back() {
  {
    std::lock_guard hold(lock_);
    --running_;
  }
  turn_free_.notify_one();
}

}  // namespace reelvane
