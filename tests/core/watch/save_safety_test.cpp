// Saves survive a kill at any moment and a full disk. The crash test runs the watchers in a child
// process (this test executable, re-run on a hidden test) and kills it with SIGKILL at random
// moments while it stores saves of a large project, each a delta of the one before; the full-disk
// test puts the data directory on a small tmpfs (skipped where mounting is not allowed).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/base/hashing.h"
#include "core/base/log.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "core/store/sqlite_history_store.h"
#include "core/store/storage_test_support.h"
#include "core/store/zstd_frames.h"
#include "core/watch/watcher_set.h"
#include "generator/project_generator.h"

extern char** environ;

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::TempDir;

constexpr const char* kChildVariable = "REELVANE_SAVE_CRASH_CHILD";
constexpr const char* kChildDataVariable = "REELVANE_SAVE_CRASH_DATA";
constexpr milliseconds kChildDebounce{100};

// The child: watches the folder named by the variable, storing into the data directory named by
// the other, until it is killed.
TEST(SaveCrashChild, DISABLED_WatchUntilKilled) {
  const char* folder = std::getenv(kChildVariable);
  const char* data = std::getenv(kChildDataVariable);
  if (folder == nullptr || data == nullptr) GTEST_SKIP() << "run by SaveSafetyTest only";
  init_log();
  const fs::path data_dir = data;
  auto db = std::make_shared<SqliteHistoryStore>(data_dir);
  WatcherSet set(db, data_dir,
                 WatcherOptions{.debounce = kChildDebounce, .poll = milliseconds(100)});
  set.remove_orphans_in_background();
  set.replace(Config{{folder}, false});
  for (;;) ::pause();
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Child {
 public:
  Child(const fs::path& folder, const fs::path& data_dir, const fs::path& log) {
    ::setenv(kChildVariable, folder.c_str(), 1);
    ::setenv(kChildDataVariable, data_dir.c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {exe, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=SaveCrashChild.DISABLED_WatchUntilKilled"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv(kChildVariable);
    ::unsetenv(kChildDataVariable);
    if (failed != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(failed));
  }
  ~Child() { kill(); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// What a kill may never leave: a report without its snapshots, a row without a readable file,
// a report that does not compare a snapshot with the one stored right before it. With `settled`
// (after a run was left to finish), no file without a row either.
void expect_consistent(const fs::path& db_path, const fs::path& data_dir, bool settled) {
  Database db(db_path);
  const std::vector<Row> snapshots = db.list_snapshots(std::nullopt, 100000);  // newest first
  std::map<std::string, size_t> position;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    const std::string id = snapshots[i]["id"].get<std::string>();
    position[id] = i;
    EXPECT_NO_THROW(load_snapshot(id, data_dir)) << "snapshot " << id;
  }
  const std::vector<Row> diffs = db.list_diffs(std::nullopt, 100000);
  // Every save after the first one moved a clip, so every later snapshot has its report.
  EXPECT_EQ(diffs.size() + 1, std::max<size_t>(snapshots.size(), 1));
  for (const Row& diff : diffs) {
    const auto old_at = position.find(diff["old_snapshot_id"].get<std::string>());
    const auto new_at = position.find(diff["new_snapshot_id"].get<std::string>());
    ASSERT_NE(old_at, position.end());
    ASSERT_NE(new_at, position.end());
    EXPECT_EQ(old_at->second, new_at->second + 1);
  }
  if (!settled) return;
  for (const auto& entry : fs::directory_iterator(data_dir / "snapshots")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".")) << name;
    EXPECT_TRUE(position.contains(name.substr(0, name.find('.')))) << name;
  }
}

TEST(SaveSafetyTest, KillsAtRandomMomentsLoseNoSaveAndLeaveNothingHalfStored) {
  TempDir base;
  const fs::path data_dir = base.path() / "data";
  const fs::path projects = base.path() / "projects";
  const fs::path file = projects / "Feature.prproj";
  const fs::path log = base.path() / "child.log";
  fs::create_directories(projects);
  // Large enough that reading and storing a save takes a good part of a second.
  const gen::GeneratorOptions options{
      .video_tracks = 4, .audio_tracks = 2, .clips_per_track = 1000};
  gen::GenProject project = gen::generate_project(options);
  gen::write_project(project, options, file);

  // Time one whole save first, so that the kills spread over all of it.
  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration one_save{};
  {
    Child child(projects, data_dir, log);
    ASSERT_TRUE(
        wait_until([&] { return read_text(log).find("First snapshot for") != std::string::npos; },
                   std::chrono::seconds(60)))
        << read_text(log);
    one_save = std::chrono::steady_clock::now() - started;
  }
  const auto window = std::chrono::duration_cast<milliseconds>(one_save) + kChildDebounce * 2;

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", kill window " + std::to_string(window.count()) +
               " ms");
  std::mt19937 random(seed);
  constexpr int kTrials = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Child child(projects, data_dir, log);
    gen::move_clip(project, {.sequence = 0, .track = trial % 4, .clip = trial},
                   24 * gen::kTicksPerFrame24);
    gen::write_project(project, options, file);
    std::this_thread::sleep_for(
        milliseconds(std::uniform_int_distribution<int64_t>(0, window.count())(random)));
    child.kill();
    expect_consistent(data_dir / "reelvane.db", data_dir, false);
  }

  // A save cut off by the last kill is caught up on at the next start.
  {
    Child child(projects, data_dir, log);
    const std::string on_disk = sha256_file(file);
    ASSERT_TRUE(wait_until(
        [&] {
          Database db(data_dir / "reelvane.db");
          const auto latest = db.get_latest_snapshot(file.string());
          return latest && (*latest)["file_hash"] == on_disk;
        },
        std::chrono::seconds(60)))
        << read_text(log);
    // And orphans of the kills are gone: temporary files, and snapshot files without a row.
    ASSERT_TRUE(wait_until(
        [&] {
          Database db(data_dir / "reelvane.db");
          for (const auto& entry : fs::directory_iterator(data_dir / "snapshots")) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) return false;
            if (!db.get_snapshot(name.substr(0, name.find('.')))) return false;
          }
          return true;
        },
        std::chrono::seconds(30)));
  }
  expect_consistent(data_dir / "reelvane.db", data_dir, true);
  // The saves after the first went in as deltas of the one before, so the kills met chains of
  // files (and the starts after them read their bases back from those files).
  int deltas = 0;
  for (const auto& entry : fs::directory_iterator(data_dir / "snapshots")) {
    deltas += detail::starts_with_skippable_frame(read_text(entry.path()).substr(0, 4)) ? 1 : 0;
  }
  EXPECT_GT(deltas, 1);
}

// A small file system for the data directory, unmounted on the way out.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& dir, const char* size) : dir_(dir) {
    fs::create_directories(dir);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) failure_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string failure_;
};

TEST(SaveSafetyTest, ASaveThatDoesNotFitIsReportedKeepsEarlierDataAndIsStoredOnceSpaceIsBack) {
  TempDir base;
  SmallFileSystem disk(base.path() / "home", "3m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.failure();
  ScopedLogCapture log;
  const fs::path data_dir = base.path() / "home" / "data";
  const fs::path projects = base.path() / "projects";
  const fs::path file = projects / "Reel.prproj";
  fs::create_directories(projects);
  const gen::GeneratorOptions options{.clips_per_track = 300, .filler = 0};
  gen::GenProject project = gen::generate_project(options);
  gen::write_project(project, options, file);

  auto db = std::make_shared<SqliteHistoryStore>(data_dir);
  WatcherSet set(
      db, data_dir,
      WatcherOptions{
          .debounce = milliseconds(100), .poll = milliseconds(50), .retry = milliseconds(100)});
  set.replace(Config{{projects.string()}, false});
  ASSERT_TRUE(
      log.wait_for_line("First snapshot for " + file.string() + ", no diff possible", 30000));
  const std::string first_id = db->get_latest_snapshot(file.string()).value()["id"];

  // Fill the disk to its last few kilobytes.
  const fs::path filler = data_dir / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }
  gen::move_clip(project, {.sequence = 0, .track = 0, .clip = 3}, 24 * gen::kTicksPerFrame24);
  gen::write_project(project, options, file);
  ASSERT_TRUE(log.wait_for_line("Error processing " + file.string(), 30000));
  const auto lines = log.lines();
  bool no_space = false;
  for (const std::string& line : lines) no_space |= line.find("No space left") != std::string::npos;
  EXPECT_TRUE(no_space);
  // Earlier data intact; nothing of the failed save stored, not even a partial file.
  EXPECT_EQ(db->list_snapshots().size(), 1u);
  EXPECT_EQ(db->get_latest_snapshot(file.string()).value()["id"], first_id);
  EXPECT_NO_THROW(load_snapshot(first_id, data_dir));
  EXPECT_EQ(list_snapshot_files(data_dir).size(), 1u);

  // Space comes back: the save is tried again and stored, with its report.
  fs::remove(filler);
  ASSERT_TRUE(log.wait_for_line("Diff saved: 1 changes", 30000));
  EXPECT_EQ(db->list_snapshots().size(), 2u);
  EXPECT_EQ(db->list_diffs().size(), 1u);
  set.stop_all();
  EXPECT_TRUE(set.wait_idle(std::chrono::seconds(15)));
}

}  // namespace
}  // namespace reelvane
