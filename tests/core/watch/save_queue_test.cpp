// What the save queue does with a save it could not store: tried again on the watchers' clock
// while the reason may pass, reported once when the database can never take it.
#include "core/watch/save_queue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/log.h"
#include "core/store/db.h"
#include "core/store/sqlite_history_store.h"
#include "core/store/storage_test_support.h"
#include "core/watch/manual_clock.h"
#include "core/watch/path_status.h"
#include "core/watch/watch_test_support.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ManualClock;
using testing::TempDir;

constexpr auto kWait = seconds(15);

class SaveQueueRetryTest : public ::testing::Test {
 protected:
  SaveQueueRetryTest() {
    fs::create_directories(file_.parent_path());
    const gen::GeneratorOptions options{.clips_per_track = 2, .filler = 0};
    gen::write_project(gen::generate_project(options), options, file_);
    path_statuses().clear();
    path_statuses().set_watching(file_.parent_path().string());
  }
  ~SaveQueueRetryTest() override {
    EXPECT_TRUE(saves_->wait_idle(kWait));
    path_statuses().clear();
  }

  // Runs SQL on the history database through a connection of its own.
  void sql(const char* text) {
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open((base_.path() / "history.db").c_str(), &connection), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection, text, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(connection);
    sqlite3_close(connection);
  }
  // Moves time on by `by`, lets due retries run; how many times the save has failed in all.
  int failures_after(std::chrono::steady_clock::duration by) {
    clock_->advance(by);
    saves_->retry_due();
    EXPECT_TRUE(saves_->wait_idle(kWait));
    return testing::logged_count(log_, "Error processing " + file_.string());
  }
  std::string sentence() {
    const auto status = path_statuses().find(file_.parent_path().string()).value();
    return status.file_failures.empty() ? "" : status.file_failures.front().sentence;
  }

  TempDir base_;
  const fs::path data_dir_ = base_.path() / "data";
  const fs::path file_ = base_.path() / "projects" / "Cut.prproj";
  const std::shared_ptr<SqliteHistoryStore> db_ =
      std::make_shared<SqliteHistoryStore>(base_.path() / "history.db", data_dir_);
  const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  const std::shared_ptr<SaveQueue> saves_ =
      std::make_shared<SaveQueue>(db_, 2, seconds(5), 0, clock_);
  ScopedLogCapture log_;
};

TEST_F(SaveQueueRetryTest, ASaveTheDatabaseRefusesForGoodIsReportedOnceAndNotTriedAgain) {
  sql("CREATE TRIGGER refuse BEFORE INSERT ON snapshots "
      "BEGIN SELECT RAISE(ABORT, 'refused for good'); END;");
  saves_->submit(file_.string(), SaveKind::settled);
  EXPECT_EQ(failures_after(std::chrono::minutes(0)), 1);
  EXPECT_TRUE(sentence().starts_with("Couldn't store the save of Cut.prproj (")) << sentence();
  EXPECT_TRUE(sentence().ends_with(
      "refused for good); it is not tried again until the project is saved again"))
      << sentence();
  EXPECT_EQ(failures_after(std::chrono::hours(1)), 1);
  EXPECT_TRUE(db_->list_snapshots().empty());

  // The next save of the file is tried as any other.
  sql("DROP TRIGGER refuse;");
  saves_->submit(file_.string(), SaveKind::settled);
  ASSERT_TRUE(saves_->wait_idle(kWait));
  EXPECT_EQ(db_->list_snapshots().size(), 1u);
  EXPECT_EQ(sentence(), "");
}

TEST_F(SaveQueueRetryTest,
       ASaveThatCouldNotBeStoredIsTriedAgainOnTheClockAtMostThirtySecondsApart) {
  // A file where the snapshot folder goes: every store fails until it is gone.
  fs::create_directories(data_dir_);
  testing::write_text(data_dir_ / "snapshots", "in the way");
  saves_->submit(file_.string(), SaveKind::settled);
  int failures = failures_after(milliseconds(0));
  ASSERT_EQ(failures, 1);
  EXPECT_TRUE(sentence().starts_with("Couldn't store the save of Cut.prproj yet (Cannot create "))
      << sentence();
  EXPECT_TRUE(sentence().ends_with("); it is tried again shortly")) << sentence();
  // Each wait doubles from the first up to the cap: not a moment before, at once when due.
  for (const int wait : {5, 10, 20, 30, 30, 30}) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(failures_after(seconds(wait) - milliseconds(1)), failures);
    EXPECT_EQ(failures_after(milliseconds(1)), ++failures);
  }
  fs::remove(data_dir_ / "snapshots");
  EXPECT_EQ(failures_after(seconds(30)), failures);
  EXPECT_EQ(db_->list_snapshots().size(), 1u);
  EXPECT_EQ(sentence(), "");
  EXPECT_EQ(failures_after(std::chrono::hours(1)), failures);
}

}  // namespace
}  // namespace reelvane
