// Turns of the export downloads: a few run, a few wait and get the next turn, the rest are
// turned away at once.
#include "web/export_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace reelvane {
namespace {

using namespace std::chrono_literals;

TEST(ExportQueueTest, AWaiterGetsTheTurnGivenBackAndOneBeyondTheWaitersGetsNone) {
  ExportQueue queue(1, 1, 60s);
  std::optional<ExportQueue::Turn> first = queue.take();
  ASSERT_TRUE(first);

  std::atomic<bool> waiter_ran{false};
  std::thread waiter([&] {
    const auto turn = queue.take();
    waiter_ran = turn.has_value();
  });
  while (queue.waiting() == 0) std::this_thread::yield();
  // A third has neither a turn nor a place to wait.
  EXPECT_FALSE(queue.take());
  EXPECT_FALSE(waiter_ran);
  first.reset();
  waiter.join();
  EXPECT_TRUE(waiter_ran);
  EXPECT_TRUE(queue.take());
}

TEST(ExportQueueTest, AWaitThatRunsOutGetsNoTurn) {
  ExportQueue queue(1, 4, 1ms);
  const auto running = queue.take();
  ASSERT_TRUE(running);
  EXPECT_FALSE(queue.take());
}

}  // namespace
}  // namespace reelvane
