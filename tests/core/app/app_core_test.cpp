/*
 * Runs an AppCore on a temporary folder, from a project file written to disk to the SaveResult its
 * observer receives. The fixture saves a config naming the watched folder and collects results
 * under a lock, while a manual clock decides when a quiet period ends. One test follows a first,
 * an identical, a changed and an unreadable save; the other checks that a stopped core neither
 * handles a new file nor starts again.
 */
#include "core/app/app_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/store/config.h"
#include "core/store/db.h"
#include "core/store/storage_test_support.h"
#include "core/watch/manual_clock.h"
#include "core/watch/watch_test_support.h"
#include "core/watch/watcher_set.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using testing::ManualClock;
using testing::TempDir;

constexpr std::chrono::milliseconds kDebounce{200};
constexpr std::chrono::milliseconds kWait{15000};

class AppCoreTest : public ::testing::Test {
 protected:
  // core_ is already constructed when this body runs, so the watch path is saved after
  // construction but before the start() that each test calls itself.
  AppCoreTest() {
    fs::create_directories(projects_);
    save_config(data_dir_, Config{.watch_paths = {projects_.string()}});
    core_.set_save_observer([this](const SaveResult& result) {
      std::lock_guard hold(lock_);
      results_.push_back(result);
    });
  }

  // Writes `text` as the editor saves and lets its quiet period end; the result of its run.
  SaveResult save(const std::string& text, const fs::path& file) {
    // Taken before the write, so that the checks below can tell this save's result from an older
    // one.
    const size_t before = results().size();
    testing::write_text(file, text);
    // The clock may move only once the change is pending. Advanced sooner, the quiet period would
    // begin after the step and never run out.
    EXPECT_TRUE(testing::wait_until([&] { return core_.watchers().pending_count() > 0; }, kWait));
    clock_->advance(kDebounce);
    // An idle queue proves little until the clock has settled, since the save might not have been
    // queued yet.
    EXPECT_TRUE(clock_->settle(kWait) && core_.saves().wait_idle(kWait));
    const auto all = results();
    EXPECT_EQ(all.size(), before + 1);
    return all.size() > before ? all.back() : SaveResult{};
  }

  std::vector<SaveResult> results() {
    std::lock_guard hold(lock_);
    return results_;
  }

  // The order of these members matters: the paths are built from base_, and core_ takes data_dir_
  // and clock_ in its initialiser.
  TempDir base_;
  const fs::path data_dir_ = base_.path() / "data";
  const fs::path projects_ = base_.path() / "projects";
  const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  AppCore core_{data_dir_, nullptr,
                AppCoreOptions{.watcher = {.debounce = kDebounce, .clock = clock_}}};
  std::mutex lock_;
  std::vector<SaveResult> results_;
  gen::GeneratorOptions options_{.clips_per_track = 4, .filler = 0};
};

TEST_F(AppCoreTest, EachSaveOfAWatchedFolderEndsInAResultWithWhatItStored) {
  core_.start();
  ASSERT_TRUE(core_.saves().wait_idle(kWait));
  const gen::GenProject v1 = gen::generate_project(options_);
  gen::GenProject v2 = v1;
  // A single trim of 24 frames is the whole difference between v1 and v2, hence the one change
  // expected below.
  gen::trim_clip(v2, {.sequence = 0, .track = 1, .clip = 2}, 24 * gen::kTicksPerFrame24, 0);
  const fs::path file = projects_ / "Reel1.prproj";
  const fs::path broken = projects_ / "Broken.prproj";

  const SaveResult first = save(gen::render_project_xml(v1, options_), file);
  EXPECT_EQ(first.outcome, SaveOutcome::done);
  EXPECT_FALSE(first.snapshot_id.empty());
  EXPECT_EQ(first.report_id, std::nullopt);

  const SaveResult same = save(gen::render_project_xml(v1, options_), file);
  // Every field but the path must equal its default, so this also rules out a snapshot, a report
  // and an error.
  EXPECT_EQ(same, (SaveResult{.file_path = file.string()}));  // nothing new to store

  const SaveResult changed = save(gen::render_project_xml(v2, options_), file);
  EXPECT_EQ(changed.outcome, SaveOutcome::done);
  ASSERT_TRUE(changed.report_id);
  EXPECT_EQ(changed.changes, 1);
  const auto report = core_.db().get_report(*changed.report_id);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->old_snapshot_id, first.snapshot_id);
  EXPECT_EQ(report->new_snapshot_id, changed.snapshot_id);

  const SaveResult failed = save("not a project", broken);
  EXPECT_EQ(failed.outcome, SaveOutcome::unreadable);
  EXPECT_EQ(failed.snapshot_id, "");
  EXPECT_EQ(failed.error, "XmlSyntaxError: text before the root element: line 1, column 1");
  const auto states = core_.path_states().all();
  ASSERT_EQ(states.size(), 1u);
  ASSERT_EQ(states[0].file_failures.size(), 1u);
  EXPECT_EQ(states[0].file_failures[0].file, broken.string());
}

TEST_F(AppCoreTest, StopEndsTheWatchersOnceAndLeavesLaterSavesToTheNextStart) {
  core_.start();
  ASSERT_TRUE(core_.saves().wait_idle(kWait));
  EXPECT_EQ(core_.watchers().watching_count(), 1);
  EXPECT_TRUE(core_.stop(kWait));
  EXPECT_EQ(core_.watchers().watching_count(), 0);
  // The steps of save() are done by hand here, because save() expects a pending change and a new
  // result, and neither may come.
  testing::write_text(projects_ / "Reel1.prproj",
                      gen::render_project_xml(gen::generate_project(options_), options_));
  clock_->advance(kDebounce);
  EXPECT_TRUE(clock_->settle(kWait) && core_.saves().wait_idle(kWait));
  EXPECT_TRUE(results().empty());
  EXPECT_TRUE(core_.stop(kWait));
  core_.start();  // a stopped core stays stopped
  EXPECT_EQ(core_.watchers().watching_count(), 0);
}

}  // namespace
}  // namespace reelvane
