#include "core/watch/watcher_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_text.h"
#include "core/base/log.h"
#include "core/read/parser.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "core/store/sqlite_history_store.h"
#include "core/store/storage_test_support.h"
#include "core/watch/manual_clock.h"
#include "core/watch/watch_test_support.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::ManualClock;
using testing::TempDir;

constexpr auto kWait = std::chrono::seconds(15);
constexpr milliseconds kDebounce{200};

class WatcherSetTest : public ::testing::Test {
 protected:
  WatcherSetTest() { fs::create_directories(projects_); }

  std::unique_ptr<WatcherSet> make_set(std::shared_ptr<WatchClock> clock = nullptr) {
    return std::make_unique<WatcherSet>(
        db_, data_dir_, WatcherOptions{.debounce = kDebounce, .clock = std::move(clock)});
  }

  void save(const gen::GenProject& project, const fs::path& file) {
    gen::write_project(project, options_, file);
  }

  int count(const std::string& line) const { return testing::logged_count(log_, line); }
  // Waits until `line` has been logged `times` times in all.
  bool wait_for(const std::string& line, int times = 1) const {
    return testing::wait_until([&] { return count(line) >= times; }, kWait);
  }
  static bool wait_until(const std::function<bool()>& done) {
    return testing::wait_until(done, kWait);
  }

  std::vector<Row> snapshot_rows(const fs::path& file) {
    return testing::snapshot_rows_of(*db_, file);
  }

  TempDir base_;
  const fs::path data_dir_ = base_.path() / "data";
  const std::shared_ptr<SqliteHistoryStore> db_ =
      std::make_shared<SqliteHistoryStore>(base_.path() / "history.db", data_dir_);
  ScopedLogCapture log_;
  const fs::path projects_ = base_.path() / "projects";
  gen::GeneratorOptions options_{.clips_per_track = 4, .filler = 0};
  const gen::GenProject v1_ = gen::generate_project(options_);
};

// A settings action restarts the watchers; a save still settling is processed at once, whether
// its path stays watched or not.
TEST_F(WatcherSetTest, ReplacingWatchersHandsPendingSavesOver) {
  const fs::path file = projects_ / "Reel.prproj";
  const std::string p = file.string();
  // Time stands still: no quiet period ends, so only the hand-over can run the save.
  auto set = make_set(std::make_shared<ManualClock>());
  const Config watched{{projects_.string()}, false};
  const struct {
    const char* action;
    Config next;
  } kActions[] = {{"restart", watched}, {"remove the path", Config{}}};
  gen::GenProject v = v1_;
  int stored = 0;
  for (const auto& action : kActions) {
    SCOPED_TRACE(action.action);
    set->replace(watched);
    ASSERT_TRUE(set->wait_idle(kWait));  // catch-up of what is already there
    gen::move_clip(v, {.sequence = 0, .track = 0, .clip = 1}, 24 * gen::kTicksPerFrame24);
    save(v, file);
    ASSERT_TRUE(wait_until([&] { return set->pending_count() == 1; }));
    set->replace(action.next);
    EXPECT_EQ(set->pending_count(), 0);
    ASSERT_TRUE(set->wait_idle(kWait));
    EXPECT_EQ(snapshot_rows(file).size(), static_cast<size_t>(++stored));
  }
  EXPECT_EQ(count("First snapshot for " + p + ", no diff possible"), 1);
  EXPECT_EQ(count("Diff saved: 1 changes"), 1);
}

// Saves made while nothing ran are found at start under every watched folder, however deep:
// a changed project is compared with its snapshot from before, a new one gets its first
// snapshot, an unchanged one is not even read.
TEST_F(WatcherSetTest, StartCatchesUpOnEverySaveMadeWhileNotRunning) {
  const fs::path changed = projects_ / "a" / "b" / "Changed.prproj";
  const fs::path unchanged = projects_ / "Unchanged.prproj";
  const fs::path added = projects_ / "c" / "Added.prproj";
  fs::create_directories(changed.parent_path());
  fs::create_directories(added.parent_path());
  save(v1_, changed);
  save(v1_, unchanged);
  {
    auto set = make_set();
    set->replace(Config{{projects_.string()}, false});
    ASSERT_TRUE(set->wait_idle(kWait));
  }
  ASSERT_EQ(db_->list_snapshots().size(), 2u);

  gen::GenProject v2 = v1_;
  gen::remove_clip(v2, {.sequence = 0, .track = 0, .clip = 2});
  save(v2, changed);
  save(v1_, added);
  ASSERT_EQ(count("Processing change: " + unchanged.string()), 1);
  auto set = make_set();
  set->replace(Config{{projects_.string()}, false});
  ASSERT_TRUE(set->wait_idle(kWait));
  EXPECT_EQ(count("Diff saved: 1 changes"), 1);
  EXPECT_EQ(testing::first_snapshots_logged(log_, added), 1);
  EXPECT_EQ(count("Processing change: " + unchanged.string()), 1);
  EXPECT_EQ(snapshot_rows(changed).size(), 2u);
  EXPECT_EQ(snapshot_rows(unchanged).size(), 1u);
}

// The settings' read limits apply to the saves read after the watchers start: a project with
// more clips than allowed fails as unreadable and stores nothing; raised again, it is read.
TEST_F(WatcherSetTest, ReadLimitsOfTheSettingsApplyToTheSaves) {
  const fs::path file = projects_ / "Big.prproj";
  save(v1_, file);
  Config config{{projects_.string()}, false};
  config.read_max_clips = 2;
  auto set = make_set();
  set->replace(config);
  ASSERT_TRUE(set->wait_idle(kWait));
  EXPECT_TRUE(snapshot_rows(file).empty());
  const auto lines = log_.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("clips") != std::string::npos && line.find("limit") != std::string::npos;
  })) << ::testing::PrintToString(lines);

  set->replace(Config{{projects_.string()}, false});
  ASSERT_TRUE(set->wait_idle(kWait));
  EXPECT_EQ(snapshot_rows(file).size(), 1u);
}

// A project watched both as a file and through its folder: each save is stored once, and each
// report compares consecutive saves.
TEST_F(WatcherSetTest, AFileReachedThroughTwoWatchedPathsIsProcessedOncePerSave) {
  const fs::path file = projects_ / "Reel.prproj";
  save(v1_, file);
  const auto clock = std::make_shared<ManualClock>();
  auto set = make_set(clock);
  set->replace(Config{{projects_.string(), file.string()}, false});
  ASSERT_TRUE(set->wait_idle(kWait));
  ASSERT_EQ(snapshot_rows(file).size(), 1u);

  gen::GenProject v = v1_;
  for (int save_number = 1; save_number <= 3; ++save_number) {
    SCOPED_TRACE("save " + std::to_string(save_number));
    gen::move_clip(v, {.sequence = 0, .track = 1, .clip = 0}, 24 * gen::kTicksPerFrame24);
    save(v, file);
    // Both watchers have the save in their quiet period, and both hand it on when it ends.
    ASSERT_TRUE(wait_until([&] { return set->pending_count() == 2; }));
    clock->advance(kDebounce);
    ASSERT_TRUE(clock->settle(kWait));
    ASSERT_TRUE(set->wait_idle(kWait));
    EXPECT_EQ(count("Diff saved: 1 changes"), save_number);
    EXPECT_EQ(snapshot_rows(file).size(), static_cast<size_t>(save_number + 1));
  }
  const std::vector<Row> snapshots = snapshot_rows(file);
  ASSERT_EQ(snapshots.size(), 4u);
  const std::vector<Row> diffs = db_->list_diffs();
  ASSERT_EQ(diffs.size(), 3u);
  // Newest first on both lists: report i compares snapshot i+1 with snapshot i.
  for (size_t i = 0; i < diffs.size(); ++i) {
    EXPECT_EQ(diffs[i]["new_snapshot_id"], snapshots[i]["id"]);
    EXPECT_EQ(diffs[i]["old_snapshot_id"], snapshots[i + 1]["id"]);
  }
}

// Saves of one file never run side by side: what comes while a run is busy runs once after it.
TEST(SaveQueueTest, RunsOfOneFileFollowEachOtherAndCoalesce) {
  TempDir base;
  const fs::path data_dir = base.path() / "data";
  ScopedLogCapture log;
  auto db = std::make_shared<SqliteHistoryStore>(base.path() / "history.db", data_dir);
  const fs::path file = base.path() / "Reel.prproj";
  const gen::GeneratorOptions options{.clips_per_track = 4, .filler = 0};
  gen::GenProject v = gen::generate_project(options);
  gen::write_project(v, options, file);

  std::mutex lock;
  std::condition_variable cv;
  bool in_callback = false, release = false;
  int calls = 0;
  SaveQueue queue(db);
  queue.submit(file.string(), SaveKind::settled);
  ASSERT_TRUE(queue.wait_idle(kWait));
  gen::move_clip(v, {.sequence = 0, .track = 0, .clip = 0}, 24 * gen::kTicksPerFrame24);
  gen::write_project(v, options, file);
  const ReportCallback hold_up = [&](const DiffReport&) {
    std::unique_lock l(lock);
    ++calls;
    in_callback = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  queue.submit(file.string(), SaveKind::settled, hold_up);
  {
    std::unique_lock l(lock);
    ASSERT_TRUE(cv.wait_for(l, kWait, [&] { return in_callback; }));
  }
  // Three more saves while the first run is held up: one more run, after it.
  gen::move_clip(v, {.sequence = 0, .track = 0, .clip = 0}, 24 * gen::kTicksPerFrame24);
  gen::write_project(v, options, file);
  for (int i = 0; i < 3; ++i) queue.submit(file.string(), SaveKind::settled, hold_up);
  EXPECT_EQ(queue.outstanding(), 1);
  {
    std::lock_guard l(lock);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(queue.wait_idle(kWait));
  EXPECT_EQ(calls, 2);
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Processing change: " + file.string()), 3);
  EXPECT_EQ(db->list_snapshots().size(), 3u);
}

// The last snapshot of each file is kept in memory within the budget: the next save of a kept
// file is compared without its previous file; one evicted (or over budget) is read again.
TEST(SaveQueueTest, PreviousSnapshotsComeFromMemoryWithinTheBudget) {
  TempDir base;
  const fs::path data_dir = base.path() / "data";
  ScopedLogCapture log;
  auto db = std::make_shared<SqliteHistoryStore>(base.path() / "history.db", data_dir);
  const gen::GeneratorOptions options{.clips_per_track = 4, .filler = 0};
  const gen::GenProject v1 = gen::generate_project(options);
  gen::GenProject v2 = v1;
  gen::remove_clip(v2, {.sequence = 0, .track = 0, .clip = 0});
  const fs::path a = base.path() / "A.prproj", b = base.path() / "B.prproj";
  gen::write_project(v1, options, a);
  gen::write_project(v1, options, b);

  ProjectSnapshot probe = parse_project(a);
  // The records and their text, kept as the base of the next save's delta.
  const size_t one = detail::estimated_bytes(probe) + to_snapshot_text(to_json(probe)).size();
  // Room for one snapshot: B's, stored last, pushes A's out.
  SaveQueue queue(db, 1, std::chrono::seconds(5), one + one / 2);
  for (const fs::path& file : {a, b}) queue.submit(file.string(), SaveKind::settled);
  ASSERT_TRUE(queue.wait_idle(kWait));
  for (const fs::path& file : {b, a}) {
    const std::string id = db->get_latest_snapshot(file.string()).value()["id"];
    for (const char* ending : {".json", ".json.zst"}) {
      fs::remove(data_dir / "snapshots" / (id + ending));
    }
    gen::write_project(v2, options, file);
    queue.submit(file.string(), SaveKind::settled);
    ASSERT_TRUE(queue.wait_idle(kWait));
  }
  const std::vector<Row> diffs = db->list_diffs();
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0]["new_snapshot_id"], db->get_latest_snapshot(b.string()).value()["id"]);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Error processing " + a.string()), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Error processing " + b.string()), lines.end());
}

TEST(OrphanSnapshotFilesTest, FilesWithoutARowFromBeforeStartAreRemoved) {
  TempDir base;
  SqliteHistoryStore store(base.path() / "history.db", base.path());
  const fs::path dir = base.path() / "snapshots";
  fs::create_directories(dir);
  const ProjectSnapshot stored{.file_path = "/p.prproj", .snapshot_id = "stored-id"};
  store.database().save_snapshot_meta(stored);
  const auto write = [&](const std::string& name) { std::ofstream(dir / name) << "{}"; };
  write("stored-id.json");
  write("orphan-id.json");
  write(".orphan-id.json.tmp-1234");
  write("notes.txt");
  std::this_thread::sleep_for(milliseconds(20));
  const auto before = fs::file_time_type::clock::now();
  std::this_thread::sleep_for(milliseconds(20));
  write("being-written-id.json");  // a save of this run, its row still to come

  EXPECT_EQ(store.remove_orphans(before), 2u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"being-written-id.json", "notes.txt", "stored-id.json"}));
}

}  // namespace
}  // namespace reelvane
