/*
 * Checks which snapshots are left in a temporary store as a hand-moved clock carries a
 * RetentionRunner past its first delay and then one interval. The fixture writes snapshots with
 * chosen times and lists the ids still stored. After each advance the test calls settle() before
 * it looks, so that a round that has come due is not missed.
 */
#include "core/watch/retention_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/store/snapshots.h"
#include "core/store/sqlite_history_store.h"
#include "core/store/storage_test_support.h"
#include "core/watch/manual_clock.h"

namespace reelvane {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::TempDir;

class RetentionRunnerTest : public ::testing::Test {
 protected:
  // Writes both the snapshot's file and its database row. The id doubles as the file hash, so
  // saves with different ids also count as different content.
  void save(const std::string& id, const char* when) {
    const ProjectSnapshot snapshot{.project_name = "Show",
                                   .file_path = "/p/Show.prproj",
                                   .file_hash = id,
                                   .snapshot_id = id,
                                   .timestamp = parse_timestamp(when).value()};
    save_snapshot(snapshot, dir_.path());
    db_.save_snapshot_meta(snapshot);
  }
  std::vector<std::string> stored() {
    std::vector<std::string> ids;
    for (const Row& row : db_.list_snapshots(std::nullopt, 100)) {
      ids.push_back(row["id"].get<std::string>());
    }
    // Sorted by id, so the expected lists don't depend on the order of the query.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  TempDir dir_;
  SqliteHistoryStore store_{dir_.path()};
  Database& db_ = store_.database();
};

// The runner's rounds come on its clock: a test moves time by hand and sees each round happen
// exactly when due, and nothing before.
TEST_F(RetentionRunnerTest, PrunesWhenItsClockSaysFirstAfterTheDelayThenEachInterval) {
  auto clock = std::make_shared<testing::ManualClock>();
  // Two saves of one day long past, then the file's latest: the day keeps its last save.
  save("x1", "2020-01-01T10:00:00");
  save("x2", "2020-01-01T11:00:00");
  save("x3", "2020-01-02T11:00:00");
  RetentionRunner runner(store_, dir_.path(), minutes(2), hours(24), clock);
  ASSERT_TRUE(clock->settle());
  // One second short of the delay, at 1:59, nothing may go; the next second makes it 2:00 and x1
  // goes, as x2 is the later save of that day.
  clock->advance(minutes(2) - seconds(1));
  ASSERT_TRUE(clock->settle());
  EXPECT_EQ(stored(), (std::vector<std::string>{"x1", "x2", "x3"}));
  clock->advance(seconds(1));
  ASSERT_TRUE(clock->settle());
  EXPECT_EQ(stored(), (std::vector<std::string>{"x2", "x3"}));

  // Gives the second round something to remove: 09:00 is earlier than x2's 11:00 on the same day.
  save("y1", "2020-01-01T09:00:00");
  clock->advance(hours(24) - seconds(1));
  ASSERT_TRUE(clock->settle());
  EXPECT_EQ(stored(), (std::vector<std::string>{"x2", "x3", "y1"}));
  clock->advance(seconds(1));
  ASSERT_TRUE(clock->settle());
  EXPECT_EQ(stored(), (std::vector<std::string>{"x2", "x3"}));
  runner.stop();
}

}  // namespace
}  // namespace reelvane
