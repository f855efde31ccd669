// Two application instances (two data directories) on one team history: a save stored by one
// reaches the other's store and its desktop, and the shared project's save is stored once.
#include "core/app/team_updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/app_core.h"
#include "core/notify/save_announcer.h"
#include "core/store/pg_history_store.h"
#include "core/store/pg_test_support.h"
#include "core/store/storage_test_support.h"
#include "core/watch/watch_test_support.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::chrono::milliseconds kWait{15000};

class RecordingDesktop : public DesktopNotifier {
 public:
  void show(const SaveNotice& notice) override {
    std::lock_guard hold(lock_);
    shown_.push_back(notice);
  }
  std::vector<SaveNotice> shown() {
    std::lock_guard hold(lock_);
    return shown_;
  }

 private:
  std::mutex lock_;
  std::vector<SaveNotice> shown_;
};

// One bay: its own data directory, the shared database, a desktop that records what it is told.
struct Bay {
  Bay(const fs::path& data_dir, const detail::PgSettings& settings, SavedBy who)
      : core(data_dir, std::make_shared<PgHistoryStore>(settings, std::move(who)),
             AppCoreOptions{.spool_saves = true, .team = settings}) {
    core.announcer().set_desktop(desktop);
    core.set_save_observer([this](const SaveResult& r) {
      std::lock_guard hold(lock);
      results.push_back(r);
    });
  }
  SaveResult save(const fs::path& file) {
    // As a watcher submits it: reports are told by the core's announcer.
    core.saves().submit(file.string(), SaveKind::settled,
                        [this](const DiffReport& report) { core.announcer().announce(report); });
    EXPECT_TRUE(core.saves().wait_idle(kWait));
    std::lock_guard hold(lock);
    return results.empty() ? SaveResult{} : results.back();
  }
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::mutex lock;
  std::vector<SaveResult> results;
  AppCore core;
};

TEST(TeamUpdatesTest, ASaveStoredByOneBayReachesTheOtherBaysDesktopAndIsStoredOnce) {
  testing::PgTestDatabase pg;
  REELVANE_REQUIRE_PG(pg);
  TempDir dir;
  Bay bay1(dir.path() / "bay1", pg.settings(), {.user = "anna", .host = "bay1"});
  Bay bay2(dir.path() / "bay2", pg.settings(), {.user = "ben", .host = "bay2"});
  ASSERT_TRUE(testing::wait_until(
      [&] { return bay1.core.team()->listening() && bay2.core.team()->listening(); }, kWait));

  // The shared project, as both bays see it on the show's storage.
  const fs::path file = dir.path() / "shared" / "Reel1.prproj";
  fs::create_directories(file.parent_path());
  gen::GeneratorOptions options{.clips_per_track = 4, .filler = 0};
  const gen::GenProject v1 = gen::generate_project(options);
  gen::GenProject v2 = v1;
  gen::trim_clip(v2, {.sequence = 0, .track = 1, .clip = 2}, 24 * gen::kTicksPerFrame24, 0);

  testing::write_text(file, gen::render_project_xml(v1, options));
  ASSERT_FALSE(bay1.save(file).snapshot_id.empty());
  testing::write_text(file, gen::render_project_xml(v2, options));
  const SaveResult stored = bay1.save(file);
  ASSERT_TRUE(stored.report_id) << stored.error;

  // The other bay is told on its desktop, of the same report, with a link to its own dashboard.
  ASSERT_TRUE(testing::wait_until([&] { return !bay2.desktop->shown().empty(); }, kWait));
  const SaveNotice told = bay2.desktop->shown().at(0);
  EXPECT_EQ(told.report_id, *stored.report_id);
  EXPECT_EQ(told.project_name, "Reel1.prproj");
  EXPECT_EQ(told.medium + told.high + told.low, 1);
  // The saving bay was told once, by its own pipeline, not again by its own word.
  EXPECT_EQ(bay1.desktop->shown().size(), 1u);

  // The second bay reads the same save of the shared file: stored once, told no more.
  const SaveResult again = bay2.save(file);
  EXPECT_EQ(again.outcome, SaveOutcome::done);
  EXPECT_EQ(again.snapshot_id, "");
  const std::vector<Row> rows = bay2.core.db().list_snapshots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["saved_by_host"], "bay1");
  EXPECT_EQ(bay2.core.db().list_diffs().size(), 1u);
  EXPECT_EQ(bay2.desktop->shown().size(), 1u);
}

}  // namespace
}  // namespace reelvane
