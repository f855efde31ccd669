#include "core/watch/watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/paths.h"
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

constexpr milliseconds kDebounce{200};
constexpr auto kWait = std::chrono::seconds(15);

// Writes in place, as an editor that overwrites the file does.
void overwrite(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

class WatcherTest : public ::testing::Test {
 protected:
  WatcherTest() { fs::create_directories(projects_); }
  ~WatcherTest() override {
    // Saves being processed write into the test's folders; let them end first.
    EXPECT_TRUE(saves_->wait_idle(kWait));
  }

  std::unique_ptr<ProjectWatcher> watch(const fs::path& path, milliseconds debounce = kDebounce,
                                        ReportCallback on_change = {},
                                        std::shared_ptr<WatchClock> clock = nullptr) {
    auto watcher = std::make_unique<ProjectWatcher>(
        path, saves_, std::move(on_change),
        WatcherOptions{.debounce = debounce, .clock = std::move(clock)});
    watcher->start();
    // Catch-up done: what the test writes from now on comes as events.
    EXPECT_TRUE(saves_->wait_idle(kWait));
    return watcher;
  }
  // A watcher on the test's clock: no quiet period ends until pass() moves time on.
  std::unique_ptr<ProjectWatcher> watch_by_hand(const fs::path& path) {
    return watch(path, kDebounce, {}, clock_);
  }
  // Moves the watchers' time on; true once they and the save queue have done all that was due.
  bool pass(std::chrono::steady_clock::duration by) {
    clock_->advance(by);
    return clock_->settle(kWait) && saves_->wait_idle(kWait);
  }
  // Waits until a save of `file` is in the watcher's quiet period. The notifier hands on events
  // in the order of the changes, so every change made before that save has been handled too.
  static bool wait_pending(const ProjectWatcher& watcher, const fs::path& file) {
    return testing::wait_until(
        [&] {
          const auto files = watcher.pending_files();
          return std::find(files.begin(), files.end(), file.string()) != files.end();
        },
        kWait);
  }

  // Saves a version the way the editor does (temporary file renamed over the project).
  void save(const gen::GenProject& project, const fs::path& file) {
    gen::write_project(project, options_, file);
  }

  int count(const std::string& line) const { return testing::logged_count(log_, line); }
  // Waits until `line` has been logged `times` times in all.
  bool wait_for(const std::string& line, int times = 1) const {
    return testing::wait_until([&] { return count(line) >= times; }, kWait);
  }
  // The log from the first line equal to `line` on.
  std::vector<std::string> lines_from(const std::string& line) const {
    const auto lines = log_.lines();
    return {std::find(lines.begin(), lines.end(), line), lines.end()};
  }

  std::vector<Row> snapshot_rows(const fs::path& file) {
    return testing::snapshot_rows_of(*db_, file);
  }

  TempDir base_;
  const fs::path data_dir_ = base_.path() / "data";
  const std::shared_ptr<SqliteHistoryStore> db_ =
      std::make_shared<SqliteHistoryStore>(base_.path() / "history.db", data_dir_);
  // Previous snapshots are read from their files here (none kept in memory), so that a
  // missing file shows.
  const std::shared_ptr<SaveQueue> saves_ =
      std::make_shared<SaveQueue>(db_, 2, std::chrono::seconds(5), 0);
  ScopedLogCapture log_;
  const fs::path projects_ = base_.path() / "projects";
  gen::GeneratorOptions options_{.clips_per_track = 4, .filler = 0};
  const gen::GenProject v1_ = gen::generate_project(options_);
  const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(WatcherTest, SavesOfAProjectEndInSnapshotsReportsAndLogLines) {
  const fs::path file = projects_ / "Reel1.prproj";
  const std::string p = file.string();
  std::mutex reports_lock;
  std::vector<DiffReport> reports;
  std::vector<SaveResult> results;
  saves_->set_observer([&](const SaveResult& r) {
    std::lock_guard lock(reports_lock);
    results.push_back(r);
  });
  auto watcher = watch(projects_, kDebounce, [&](const DiffReport& r) {
    std::lock_guard lock(reports_lock);
    reports.push_back(r);
  });
  const auto results_so_far = [&] {
    std::lock_guard lock(reports_lock);
    return results;
  };
  // One settled save at a time; each result and line marks the end of its pipeline.
  gen::GenProject v2 = v1_;
  gen::trim_clip(v2, {.sequence = 0, .track = 1, .clip = 2}, 24 * gen::kTicksPerFrame24, 0);
  gen::GenProject v3 = v2;  // an audio edit: the sound's change
  gen::trim_clip(v3, {.sequence = 0, .audio = true, .track = 0, .clip = 1}, gen::kTicksPerFrame24,
                 0);
  gen::GenProject v3b = v3;  // a save with nothing changed on any timeline
  v3b.name += " (renamed)";
  gen::GenProject v4 = v3b;  // only a sequence added
  v4.sequences.push_back(gen::GenSequence{.uid = "added-sequence-uid", .name = "Reel 2"});
  const struct {
    const gen::GenProject* version;
    std::string outcome;
    bool stores_snapshot;
    std::optional<int> report_changes;  // absent: no report stored
  } kSaves[] = {
      {&v1_, "First snapshot for " + p + ", no diff possible", true, std::nullopt},
      {&v1_, "Skipping no-op save: " + p, false, std::nullopt},
      {&v2, "Diff saved: 1 changes", true, 1},
      {&v3, "Diff saved: 1 changes", true, 1},
      {&v3b, "No VFX-relevant changes detected", true, std::nullopt},
      {&v4, "Diff saved: 0 changes", true, 0},
  };
  for (const auto& s : kSaves) {
    SCOPED_TRACE(s.outcome);
    const size_t before = results_so_far().size();
    save(*s.version, file);
    ASSERT_TRUE(testing::wait_until([&] { return results_so_far().size() > before; }, kWait));
    const SaveResult r = results_so_far().back();
    EXPECT_EQ(r.file_path, p);
    EXPECT_EQ(r.outcome, SaveOutcome::done);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(!r.snapshot_id.empty(), s.stores_snapshot);
    EXPECT_EQ(r.report_id.has_value(), s.report_changes.has_value());
    EXPECT_EQ(r.changes, s.report_changes.value_or(0));
  }

  std::vector<std::string> expected = {"Watching: " + projects_.string()};
  for (const auto& s : kSaves) {
    expected.push_back("Processing change: " + p);
    expected.push_back(s.outcome);
  }
  EXPECT_EQ(log_.lines(), expected);

  const std::vector<Row> snapshots = snapshot_rows(file);
  ASSERT_EQ(snapshots.size(), 5u);  // the no-op save stored nothing
  EXPECT_EQ(list_snapshot_files(data_dir_).size(), 5u);
  const std::vector<Row> diffs = db_->list_diffs();
  ASSERT_EQ(diffs.size(), 3u);
  const StoredReport trim = db_->get_report(diffs[2]["id"].get<std::string>()).value();
  EXPECT_EQ(trim.old_snapshot_id, snapshots[4]["id"]);
  EXPECT_EQ(trim.new_snapshot_id, snapshots[3]["id"]);
  ASSERT_EQ(trim.changes.size(), 1u);
  EXPECT_EQ(trim.changes[0].type, ChangeType::kTrimmed);
  EXPECT_EQ(trim.changes[0].track, "V2");
  const StoredReport sound = db_->get_report(diffs[1]["id"].get<std::string>()).value();
  ASSERT_EQ(sound.changes.size(), 1u);
  EXPECT_EQ(sound.changes[0].type, ChangeType::kTrimmed);
  EXPECT_EQ(sound.changes[0].track, "A1");
  const StoredReport added = db_->get_report(diffs[0]["id"].get<std::string>()).value();
  EXPECT_EQ(added.sequences_added, std::vector<std::string>{"Reel 2"});
  EXPECT_EQ(added.new_snapshot_id, snapshots[0]["id"]);

  std::lock_guard lock(reports_lock);
  ASSERT_EQ(reports.size(), 3u);
  for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].diff_id, diffs[2 - i]["id"]);
}

// Writes keep coming, each within the quiet period of the one before, for longer than a quiet
// period: one run, exactly a quiet period after the last of them.
TEST_F(WatcherTest, BurstOfEventsRunsThePipelineOnceAfterTheLastOne) {
  const fs::path file = projects_ / "Burst.prproj";
  const std::string processing = "Processing change: " + file.string();
  auto watcher = watch_by_hand(projects_);
  const std::string xml = gen::render_project_xml(v1_, options_);
  constexpr int kRounds = 4, kWrites = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      ASSERT_TRUE(pass(kDebounce / 2));
      EXPECT_EQ(count(processing), 0);
    }
    for (int i = 0; i < kWrites; ++i) {
      const bool last = round == kRounds - 1 && i == kWrites - 1;
      overwrite(file, last ? xml : "<partial save " + std::to_string(round * kWrites + i));
    }
    // Handled now, on the clock: the round's events, which came before the marker's (one
    // event, so that none of its own comes after time has moved on).
    const fs::path marker = projects_ / ("Marker" + std::to_string(round) + ".prproj");
    write_file_atomically(marker, xml);
    ASSERT_TRUE(wait_pending(*watcher, marker));
  }
  ASSERT_TRUE(pass(kDebounce - milliseconds(1)));
  EXPECT_EQ(count(processing), 0);
  ASSERT_TRUE(pass(milliseconds(1)));
  EXPECT_EQ(count(processing), 1);
  EXPECT_EQ(testing::first_snapshots_logged(log_, file), 1);
  // Nothing left in a quiet period, nothing queued: no second run can come.
  EXPECT_TRUE(watcher->pending_files().empty());
}

TEST_F(WatcherTest, ProjectFilesAnywhereBelowTheFolderAreSeenEachUnderItsOwnPath) {
  auto watcher = watch(projects_);
  const std::string xml = gen::render_project_xml(v1_, options_);
  const fs::path a = projects_ / "A.prproj", b = projects_ / "B.prproj";
  const fs::path renamed = projects_ / "Renamed.prproj";
  const fs::path nested = projects_ / "new" / "deeper" / "Nested.prproj";
  // Two files at the same moment: two timers, two runs.
  overwrite(a, xml);
  overwrite(b, xml);
  // A save through a temporary file renamed over the project.
  write_file_atomically(renamed, xml);
  // A project in a folder that did not exist a moment ago.
  fs::create_directories(nested.parent_path());
  overwrite(nested, xml);
  for (const fs::path& f : {a, b, renamed, nested}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(
        testing::wait_until([&] { return testing::first_snapshots_logged(log_, f) >= 1; }, kWait));
    EXPECT_EQ(snapshot_rows(f).size(), 1u);
  }
}

TEST_F(WatcherTest, OnlyNamesEndingInProjectSuffixAreProcessed) {
  auto watcher = watch_by_hand(projects_);
  const std::string xml = gen::render_project_xml(v1_, options_);
  overwrite(projects_ / "Cut.PRPROJ", xml);
  overwrite(projects_ / "Cut.prproj.bak", xml);
  overwrite(projects_ / ".prproj", xml);
  fs::create_directory(projects_ / "Old.prproj");
  // A folder moved to a project name is pending (moves are not tested for folders) and dropped
  // when it settles: it is no save.
  fs::create_directory(base_.path() / "folder");
  fs::rename(base_.path() / "folder", projects_ / "Moved.prproj");
  const std::string moved = (projects_ / "Moved.prproj").string();
  const fs::path cut = projects_ / "Cut.prproj";
  write_file_atomically(cut, xml);
  // The last change is pending, so every other one has been handled: none of them was taken.
  ASSERT_TRUE(wait_pending(*watcher, cut));
  EXPECT_EQ(watcher->pending_files(), (std::vector<std::string>{cut.string(), moved}));
  ASSERT_TRUE(pass(kDebounce));

  std::vector<std::string> processed;
  for (const std::string& line : log_.lines())
    if (line.starts_with("Processing change: ")) processed.push_back(line);
  std::sort(processed.begin(), processed.end());
  EXPECT_EQ(processed, (std::vector<std::string>{"Processing change: " + cut.string()}));
  EXPECT_EQ(count("Error processing " + moved), 0);
  EXPECT_EQ(count("First snapshot for " + cut.string() + ", no diff possible"), 1);
}

TEST(WatchedFileTest, TemporaryHiddenAndAutoSaveFilesAreNotSaves) {
  struct Case {
    const char* file;
    bool watched;
    bool with_auto_saves;
  };
  const Case kCases[] = {
      {"/w/Cut.prproj", true, true},
      {"/w/sub/Cut.prproj", true, true},
      {"/w/.tmp_Cut.prproj", false, false},
      {"/w/~Cut.prproj", false, false},
      {"/w/Cut.prproj.tmp", false, false},
      {"/w/Auto-Save/Cut-2027.prproj", false, true},
      {"/w/Show/Studio Auto-Save/Cut-2027.prproj", false, true},
      {"/w/Auto-Saved/Cut.prproj", true, true},
      {"/wx/Cut.prproj", false, false},
      {"/w/Cut.txt", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(detail::is_watched_file("/w", c.file, false), c.watched);
    EXPECT_EQ(detail::is_watched_file("/w", c.file, true), c.with_auto_saves);
  }
  // A watched file is watched whatever its name; its siblings are not.
  EXPECT_TRUE(
      detail::is_watched_file("/w/Auto-Save/.tmp.prproj", "/w/Auto-Save/.tmp.prproj", false));
  EXPECT_FALSE(detail::is_watched_file("/w/Cut.prproj", "/w/Other.prproj", false));
}

// The editor writes a hidden temporary file and renames it over the project; it keeps automatic
// saves in a folder of their own. Neither is a save of the user's, and a file gone before its
// quiet period ended is no failure.
TEST_F(WatcherTest, TemporaryAndAutoSaveFilesAreIgnoredAndAVanishedSaveIsNoFailure) {
  const std::string xml = gen::render_project_xml(v1_, options_);
  fs::create_directories(projects_ / "Auto-Save");
  overwrite(projects_ / "Auto-Save" / "Cut-1.prproj", xml);
  auto watcher = watch_by_hand(projects_);
  const fs::path cut = projects_ / "Cut.prproj";
  const fs::path temp = projects_ / ".tmp_Cut.prproj";
  const fs::path vanished = projects_ / "Vanished.prproj";
  overwrite(temp, xml.substr(0, 100));  // half written
  overwrite(projects_ / "~Cut.prproj", "lock");
  overwrite(projects_ / "Auto-Save" / "Cut-2.prproj", xml);
  overwrite(vanished, xml);
  ASSERT_TRUE(wait_pending(*watcher, vanished));
  fs::remove(vanished);
  overwrite(temp, xml);
  fs::rename(temp, cut);
  ASSERT_TRUE(wait_pending(*watcher, cut));
  ASSERT_TRUE(pass(kDebounce));

  std::vector<std::string> processed;
  for (const std::string& line : log_.lines())
    if (line.starts_with("Processing change: ") || line.starts_with("Error processing "))
      processed.push_back(line);
  EXPECT_EQ(processed, std::vector<std::string>{"Processing change: " + cut.string()});
  EXPECT_EQ(snapshot_rows(cut).size(), 1u);
  EXPECT_EQ(db_->list_snapshots().size(), 1u);
}

// A FIFO named like a project neither blocks a save worker nor counts as a save: the workers go
// on storing real saves.
TEST_F(WatcherTest, AFifoAmongTheProjectsNeverBlocksTheSaves) {
  const fs::path fifo = projects_ / "Pipe.prproj";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto watcher = watch(projects_);  // catch-up passes it by
  // Handed to the pipeline directly, as a race with a file replaced by a FIFO would: refused.
  saves_->submit(fifo.string(), SaveKind::settled);
  saves_->submit(fifo.string(), SaveKind::catch_up);
  ASSERT_TRUE(saves_->wait_idle(kWait));
  const auto logged = lines_from("Error processing " + fifo.string());
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[1], "FileUnreadable: cannot read " + fifo.string() + ": not a regular file");
  const fs::path cut = projects_ / "Cut.prproj";
  save(v1_, cut);
  EXPECT_TRUE(wait_for("First snapshot for " + cut.string() + ", no diff possible"));
}

TEST_F(WatcherTest, WatchingAFileCatchesUpOnItAtStartAndWatchesItsFolderFlat) {
  const fs::path file = projects_ / "Reel1.prproj";
  const fs::path sibling = projects_ / "Other.prproj";
  const fs::path below = projects_ / "sub" / "Below.prproj";
  fs::create_directories(below.parent_path());
  save(v1_, file);

  auto watcher = watch_by_hand(file);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "Watching: " + file.string(), "Processing change: " + file.string(),
                              "First snapshot for " + file.string() + ", no diff possible"}));
  ASSERT_EQ(snapshot_rows(file).size(), 1u);
  // Unchanged since: the catch-up of the next start reads nothing and stores nothing.
  watcher->stop();
  watcher = watch_by_hand(file);
  EXPECT_EQ(log_.lines().back(), "Watching: " + file.string());
  EXPECT_EQ(snapshot_rows(file).size(), 1u);

  // Changed while nobody watched: compared with the snapshot from before.
  watcher->stop();
  gen::GenProject v2 = v1_;
  gen::set_clip_enabled(v2, {.sequence = 0, .track = 0, .clip = 0}, false);
  save(v2, file);
  watcher = watch_by_hand(file);
  EXPECT_EQ(count("Diff saved: 1 changes"), 1);
  EXPECT_EQ(snapshot_rows(file).size(), 2u);

  // Its folder is watched for that file only, the set catch-up covers: saves of a sibling or of
  // a file below, made before the file's own, are not pending by the time it is.
  save(v1_, below);
  save(v1_, sibling);
  save(v2, file);
  ASSERT_TRUE(wait_pending(*watcher, file));
  EXPECT_EQ(watcher->pending_files(), std::vector<std::string>{file.string()});
  ASSERT_TRUE(pass(kDebounce));
  EXPECT_TRUE(snapshot_rows(sibling).empty());
  EXPECT_TRUE(snapshot_rows(below).empty());
}

TEST_F(WatcherTest, FailuresAreLoggedWithTheirTraceAndLeaveWhatWasStored) {
  const fs::path file = projects_ / "Broken.prproj";
  overwrite(file, "<PremiereData><unclosed>");
  auto watcher = watch(file);
  // Watching starts all the same; the catch-up's failure comes with its trace.
  ASSERT_TRUE(saves_->wait_idle(kWait));
  EXPECT_EQ(log_.lines().front(), "Watching: " + file.string());
  const auto logged = lines_from("Error processing " + file.string());
  ASSERT_GE(logged.size(), 2u);
  EXPECT_TRUE(logged[1].starts_with("XmlSyntaxError: ")) << logged[1];
  EXPECT_TRUE(snapshot_rows(file).empty());
  watcher->stop();

  // An unreadable save stores nothing; the next good one runs again.
  const fs::path p = projects_ / "Reel.prproj";
  std::atomic<bool> throw_from_callback = true;
  watcher = watch(projects_, kDebounce, [&](const DiffReport&) {
    if (throw_from_callback) throw std::runtime_error("callback refused");
  });
  write_file_atomically(p, "\x1f\x8b\x08 truncated gzip");
  ASSERT_TRUE(wait_for("Error processing " + p.string()));
  ASSERT_TRUE(saves_->wait_idle(kWait));
  EXPECT_TRUE(snapshot_rows(p).empty());
  save(v1_, p);
  ASSERT_TRUE(wait_for("First snapshot for " + p.string() + ", no diff possible"));

  // A failing callback comes after the report was stored.
  gen::GenProject v2 = v1_;
  gen::move_clip(v2, {.sequence = 0, .track = 0, .clip = 3}, 48 * gen::kTicksPerFrame24);
  save(v2, p);
  ASSERT_TRUE(wait_for("Error processing " + p.string(), 2));
  EXPECT_EQ(lines_from("Diff saved: 1 changes"),
            (std::vector<std::string>{"Diff saved: 1 changes", "Error processing " + p.string(),
                                      "RuntimeError: callback refused"}));
  EXPECT_EQ(db_->list_diffs().size(), 1u);

  // A previous snapshot whose file is gone: the new snapshot stays and is the next base.
  const std::string latest_id = snapshot_rows(p).front()["id"].get<std::string>();
  fs::remove(data_dir_ / "snapshots" / (latest_id + ".json.zst"));
  gen::GenProject v3 = v2;
  gen::remove_clip(v3, {.sequence = 0, .track = 1, .clip = 0});
  save(v3, p);
  ASSERT_TRUE(wait_for("SnapshotNotFound: Snapshot not found: " + latest_id));
  EXPECT_EQ(snapshot_rows(p).size(), 3u);
  throw_from_callback = false;
  save(v2, p);
  EXPECT_TRUE(wait_for("Diff saved: 1 changes", 2));
}

// The previous snapshot is the same file's last stored one, however many snapshots of other
// files came since; a copy of a project continues the original from its first save, and is
// compared with its own saves after that.
TEST_F(WatcherTest, PreviousSnapshotIsTheSameFilesLastStoredOneHoweverOld) {
  const fs::path file = projects_ / "Old.prproj";
  const fs::path copy = projects_ / "Copy.prproj";
  auto watcher = watch(projects_);
  save(v1_, file);
  ASSERT_TRUE(wait_for("First snapshot for " + file.string() + ", no diff possible"));
  const std::string first_id = snapshot_rows(file).front()["id"].get<std::string>();
  for (int i = 0; i < 150; ++i)
    db_->database().save_snapshot_meta(
        ProjectSnapshot{.file_path = "/elsewhere/Busy.prproj", .file_hash = std::to_string(i)});

  fs::copy_file(file, copy);
  ASSERT_TRUE(wait_for("First snapshot for " + copy.string() + " continues " + file.string()));
  gen::GenProject v2 = v1_;
  gen::retime_clip(v2, {.sequence = 0, .track = 0, .clip = 1}, 2.0);
  save(v2, file);
  save(v2, copy);
  ASSERT_TRUE(wait_for("Diff saved: 1 changes", 2));
  const std::vector<Row> diffs = db_->list_diffs();
  ASSERT_EQ(diffs.size(), 2u);
  std::vector<std::string> old_ids;
  for (const Row& diff : diffs) old_ids.push_back(diff["old_snapshot_id"].get<std::string>());
  EXPECT_NE(std::find(old_ids.begin(), old_ids.end(), first_id), old_ids.end());
  EXPECT_EQ(snapshot_rows(copy).size(), 2u);
}

TEST_F(WatcherTest, StopCancelsPendingSavesAndLeavesRunningOnesToFinish) {
  const fs::path pending = projects_ / "Pending.prproj";
  auto watcher = watch_by_hand(projects_);
  save(v1_, pending);
  ASSERT_TRUE(wait_pending(*watcher, pending));
  // The pending save comes back to the owner; the timer thread is gone, so nothing runs it even
  // once its quiet period has passed.
  EXPECT_EQ(watcher->stop(), std::vector<std::string>{pending.string()});
  clock_->advance(kDebounce * 2);
  EXPECT_TRUE(clock_->settle(milliseconds(0)));  // no timer thread left on the clock
  EXPECT_EQ(watcher->pending_count(), 0);
  EXPECT_EQ(saves_->outstanding(), 0);
  EXPECT_EQ(count("Processing change: " + pending.string()), 0);

  // A pipeline held up in its callback outlives stop() and its watcher; the owner can wait.
  const fs::path running = projects_ / "Running.prproj";
  std::mutex lock;
  std::condition_variable cv;
  bool in_callback = false, release = false;
  watcher = watch(projects_, kDebounce, [&](const DiffReport&) {
    std::unique_lock l(lock);
    in_callback = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  });
  save(v1_, running);
  ASSERT_TRUE(testing::wait_until(
      [&] { return testing::first_snapshots_logged(log_, running) >= 1; }, kWait));
  gen::GenProject v2 = v1_;
  gen::remove_clip(v2, {.sequence = 0, .track = 0, .clip = 0});
  save(v2, running);
  {
    std::unique_lock l(lock);
    ASSERT_TRUE(cv.wait_for(l, kWait, [&] { return in_callback; }));
  }
  watcher.reset();
  EXPECT_FALSE(saves_->wait_idle(milliseconds(50)));
  {
    std::lock_guard l(lock);
    release = true;
    cv.notify_all();
  }
  EXPECT_TRUE(saves_->wait_idle(kWait));
  EXPECT_EQ(db_->list_diffs().size(), 1u);
}

using WatcherDeathTest = WatcherTest;

TEST_F(WatcherDeathTest, PendingTimersDoNotKeepTheProcessAlive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Never stopped: the process ends with the save still in its quiet period.
        auto* watcher = new ProjectWatcher(projects_, saves_, {},
                                           WatcherOptions{.debounce = std::chrono::seconds(60)});
        watcher->start();
        // The start's catch-up done first, so that the save comes as an event and waits in its
        // quiet period rather than running on a save thread while the process ends.
        if (!saves_->wait_idle(kWait)) std::exit(3);
        save(v1_, projects_ / "Pending.prproj");
        std::exit(wait_pending(*watcher, projects_ / "Pending.prproj") ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(WatcherTest, StartFailsWithoutLoggingWhenThePathCannotBeWatched) {
  ProjectWatcher watcher("/dev/null", saves_, {}, WatcherOptions{.debounce = kDebounce});
  try {
    watcher.start();
    ADD_FAILURE() << "no failure";
  } catch (const NotifierError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot watch /dev/null: Not a directory");
  }
  EXPECT_TRUE(log_.lines().empty());
}

// A folder that is missing at start, or goes away and comes back (an unmounted drive, a folder
// renamed away and back, one deleted and made again), is watched again once it is there, and
// what was saved meanwhile is caught up on.
TEST_F(WatcherTest, AFolderThatGoesAwayIsWatchedAgainWhenItComesBack) {
  const fs::path root = projects_ / "share";
  const fs::path file = root / "deep" / "Reel.prproj";
  const std::string p = file.string();
  ProjectWatcher watcher(root, saves_, {}, {.debounce = kDebounce, .poll = milliseconds(50)});
  watcher.start();
  EXPECT_FALSE(watcher.watching());
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Watched path is missing: " + root.string()});

  // Comes into being with a project already in it.
  fs::create_directories(file.parent_path());
  save(v1_, file);
  ASSERT_TRUE(wait_for("First snapshot for " + p + ", no diff possible"));
  EXPECT_TRUE(watcher.watching());

  gen::GenProject v = v1_;
  const struct {
    const char* how;
    std::function<void()> go_away, come_back;
  } kAbsences[] = {
      {"renamed away and back", [&] { fs::rename(root, projects_ / "away"); },
       [&] { fs::rename(projects_ / "away", root); }},
      {"deleted and made again",
       [&] {
         fs::rename(root, projects_ / "trash");
         fs::remove_all(projects_ / "trash");
       },
       [&] { fs::create_directories(file.parent_path()); }},
  };
  int reports = 0;
  for (const auto& absence : kAbsences) {
    SCOPED_TRACE(absence.how);
    absence.go_away();
    ASSERT_TRUE(wait_for("Watched path is gone: " + root.string(), reports + 1));
    EXPECT_FALSE(watcher.watching());
    absence.come_back();
    gen::move_clip(v, {.sequence = 0, .track = 0, .clip = 1}, 24 * gen::kTicksPerFrame24);
    save(v, file);
    ASSERT_TRUE(wait_for("Diff saved: 1 changes", ++reports));
    EXPECT_TRUE(watcher.watching());
  }
  // And it is watched as before.
  gen::move_clip(v, {.sequence = 0, .track = 0, .clip = 1}, 24 * gen::kTicksPerFrame24);
  save(v, file);
  EXPECT_TRUE(wait_for("Diff saved: 1 changes", ++reports));
}

}  // namespace
}  // namespace reelvane
