// The spool against a team history whose server goes away in the middle of saves and comes back:
// a private PostgreSQL server of the test's own (scripts/pg-test-server), stopped and started
// again on the same port with pg_ctl.
#include "core/watch/save_spool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/store/pg_history_store.h"
#include "core/store/pg_test_support.h"
#include "core/store/storage_test_support.h"
#include "core/watch/manual_clock.h"
#include "core/watch/save_queue.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class SaveSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::pg_test_server()) GTEST_SKIP() << "no PostgreSQL test server (REELVANE_PG_TEST)";
    server_ =
        std::make_unique<testing::OwnPgServer>(fs::path("/tmp") / ("reelvane-spool-" + new_uuid()));
    ASSERT_TRUE(server_->ok());
    store_ = std::make_shared<PgHistoryStore>(server_->settings());
    fs::create_directories(projects_);
    path_statuses().clear();
  }
  void TearDown() override {
    if (store_) store_->close();
    path_statuses().clear();
  }

  // Saves version `v` of the project (each trims one more clip).
  void write_version(int v) {
    gen::GenProject project = v1_;
    for (int i = 1; i < v; ++i) {
      gen::trim_clip(project, {.sequence = 0, .track = 0, .clip = i}, gen::kTicksPerFrame24, 0);
    }
    testing::write_text(file_, gen::render_project_xml(project, options_));
  }
  SaveResult process(SaveSpool& spool) {
    return detail::process_save(*store_, file_.string(), SaveKind::settled, on_change_, nullptr,
                                ReadLimits(), &spool);
  }

  TempDir dir_;
  const fs::path data_dir_ = dir_.path() / "data";
  const fs::path projects_ = dir_.path() / "projects";
  const fs::path file_ = projects_ / "Reel1.prproj";
  std::unique_ptr<testing::OwnPgServer> server_;
  std::shared_ptr<PgHistoryStore> store_;
  gen::GeneratorOptions options_{.clips_per_track = 6, .filler = 0};
  const gen::GenProject v1_ = gen::generate_project(options_);
  std::mutex lock_;
  std::vector<DiffReport> reports_;
  const ReportCallback on_change_ = [this](const DiffReport& report) {
    std::lock_guard hold(lock_);
    reports_.push_back(report);
  };
  ScopedLogCapture log_;
};

// Saves read while the server is stopped wait in the spool (surviving a restart of the
// application), and the queue's retries store them in order once it is back, each with its
// report against the save before; sending one again stores nothing twice.
TEST_F(SaveSpoolTest, SavesReadWhileTheServerIsDownWaitAndAreStoredInOrderWhenItIsBack) {
  {
    SaveSpool spool(data_dir_);
    write_version(1);
    const SaveResult first = process(spool);
    ASSERT_EQ(first.outcome, SaveOutcome::done) << first.error;
    EXPECT_FALSE(first.snapshot_id.empty());
    EXPECT_TRUE(spool.waiting().empty());

    ASSERT_TRUE(server_->stop());
    for (int v : {2, 3}) {
      SCOPED_TRACE(v);
      write_version(v);
      const SaveResult waiting = process(spool);
      EXPECT_EQ(waiting.outcome, SaveOutcome::waiting) << waiting.error;
      EXPECT_EQ(waiting.error, "");
    }
    const SpoolState state = path_statuses().spool();
    EXPECT_EQ(state.waiting, 2);
    EXPECT_TRUE(state.unreachable_since.has_value());
    EXPECT_TRUE(reports_.empty());
  }  // the application ends here, as a kill would leave it

  SaveSpool spool(data_dir_);
  ASSERT_EQ(spool.waiting().size(), 2u);
  const auto clock = std::make_shared<testing::ManualClock>();
  SaveQueue queue(store_, 1, std::chrono::seconds(5), 0, clock);
  auto shared = std::shared_ptr<SaveSpool>(&spool, [](SaveSpool*) {});
  std::vector<SaveResult> results;
  queue.set_observer([&](const SaveResult& r) {
    std::lock_guard hold(lock_);
    results.push_back(r);
  });
  queue.set_spool(shared, on_change_);
  queue.retry_due();  // the server is still away: nothing goes
  ASSERT_TRUE(queue.wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(spool.waiting().size(), 2u);

  ASSERT_TRUE(server_->start());
  queue.retry_due();  // not due yet: the last try was just now
  ASSERT_TRUE(queue.wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(spool.waiting().size(), 2u);
  clock->advance(std::chrono::seconds(5));
  queue.retry_due();
  ASSERT_TRUE(queue.wait_idle(std::chrono::seconds(30)));

  EXPECT_TRUE(spool.waiting().empty());
  EXPECT_EQ(path_statuses().spool(), SpoolState{});
  const std::vector<Row> rows = store_->list_snapshots();
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].old_snapshot_id, rows[2]["id"]);
  EXPECT_EQ(reports_[0].new_snapshot_id, rows[1]["id"]);
  EXPECT_EQ(reports_[1].old_snapshot_id, rows[1]["id"]);
  EXPECT_EQ(reports_[1].new_snapshot_id, rows[0]["id"]);
  EXPECT_EQ(results[1].report_id, reports_[1].diff_id);
  EXPECT_EQ(results[1].changes, 1);

  // A send cut short after the store committed leaves the entry: sent again, it stores nothing.
  spool.keep(store_->load_snapshot(rows[0]["id"].get<std::string>()));
  EXPECT_TRUE(send_spool(*store_, spool, on_change_).empty());
  EXPECT_TRUE(spool.waiting().empty());
  EXPECT_EQ(store_->list_snapshots().size(), 3u);
}

}  // namespace
}  // namespace reelvane
