// Failures kept per watched path: recorded by a real watcher's pipeline, cleared by the next save
// of the same file that goes through.
#include "core/watch/path_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/log.h"
#include "core/store/db.h"
#include "core/store/storage_test_support.h"
#include "core/watch/save_queue.h"
#include "core/watch/watcher.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::chrono::milliseconds kDebounce{200};

// Runs a real save queue and database in a temporary directory. The status registry behind
// path_statuses() is shared by the whole process, so it is cleared before and after each test.
class PathStatusTest : public ::testing::Test {
 protected:
  PathStatusTest() {
    fs::create_directories(projects_);
    path_statuses().clear();
  }
  // The queue must be idle before the registry is cleared, or a pipeline still running could
  // record a status that the next test would see.
  ~PathStatusTest() override {
    EXPECT_TRUE(saves_->wait_idle(std::chrono::seconds(15)));
    path_statuses().clear();
  }

  // Waits for the pipeline run of `file` that logs `line` for the `times`-th time.
  bool wait_for(const std::string& line, int times) {
    // Polls the captured log every 5 ms for up to 15 seconds. Lines must match as a whole, and
    // they are counted from the start of the test, not from this call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto lines = log_.lines();
      if (std::count(lines.begin(), lines.end(), line) >= times) {
        // The status is recorded right after the line; let that pipeline end.
        return saves_->wait_idle(std::chrono::seconds(15));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Statuses are looked up by the watched folder, not by the project file. value() throws if the
  // folder has no entry.
  PathStatus status() { return path_statuses().find(projects_.string()).value(); }

  // Declaration order matters: the members below build their paths from base_, and the queue needs
  // the database. Being destroyed last, the directory outlives both.
  TempDir base_;
  const fs::path data_dir_ = base_.path() / "data";
  std::shared_ptr<Database> db_ = std::make_shared<Database>(base_.path() / "history.db");
  std::shared_ptr<SaveQueue> saves_ = std::make_shared<SaveQueue>(db_, data_dir_);
  ScopedLogCapture log_;
  const fs::path projects_ = base_.path() / "projects";
  gen::GeneratorOptions options_{.clips_per_track = 2, .filler = 0};
};

TEST_F(PathStatusTest, FailedSaveIsKeptUntilTheNextSaveOfThatFileGoesThrough) {
  ProjectWatcher watcher(projects_, saves_, {}, WatcherOptions{.debounce = kDebounce});
  watcher.start();
  path_statuses().set_watching(projects_.string());
  const fs::path broken = projects_ / "Broken.prproj";
  const fs::path other = projects_ / "Other.prproj";
  // The same text is awaited in the log and expected as the stored failure's description.
  const std::string failed_line = "Error processing " + broken.string();

  std::ofstream(broken) << "<not a project";
  ASSERT_TRUE(wait_for(failed_line, 1));
  PathStatus s = status();
  EXPECT_EQ(s.state, PathState::failed);
  ASSERT_TRUE(s.last_failure);
  EXPECT_EQ(s.last_failure->what, failed_line);
  EXPECT_EQ(s.last_failure->file, broken.string());
  ASSERT_FALSE(s.last_failure->messages.empty());
  // rfind from position 0 is a prefix test: it fixes the error's name and leaves the parser's
  // wording free.
  EXPECT_EQ(s.last_failure->messages.front().rfind("XmlSyntaxError: ", 0), 0u)
      << s.last_failure->messages.front();
  EXPECT_TRUE(path_statuses().has_problem());

  // A good save of another project in the folder says nothing about the broken one.
  gen::write_project(gen::generate_project(options_), options_, other);
  ASSERT_TRUE(wait_for("First snapshot for " + other.string() + ", no diff possible", 1));
  // Both files share one status entry, so the failure must be matched by file before it is
  // cleared.
  EXPECT_EQ(status().state, PathState::failed);

  // This is still a first snapshot, because the failed save stored nothing to compare with.
  gen::write_project(gen::generate_project(options_), options_, broken);
  ASSERT_TRUE(wait_for("First snapshot for " + broken.string() + ", no diff possible", 1));
  // The status is fetched again because s is a copy taken before the repair.
  s = status();
  EXPECT_EQ(s.state, PathState::watching);
  EXPECT_FALSE(s.last_failure);
  EXPECT_FALSE(path_statuses().has_problem());
}

TEST_F(PathStatusTest, FailureOfTheWholePathClearsWhenItIsWatchedAgain) {
  PathStatusRegistry registry;
  // The empty file name marks a failure of the path itself, not of one save. A registry local to
  // the test keeps the shared one out of it.
  registry.record_failure("/w", "Failed to start watcher for /w", "",
                          std::runtime_error("no watch"));
  registry.set_missing("/gone");
  EXPECT_EQ(registry.find("/w")->last_failure->messages,
            std::vector<std::string>{"RuntimeError: no watch"});
  EXPECT_EQ(registry.find("/gone")->state, PathState::missing);

  registry.set_watching("/w");
  // Comparing the whole value also proves that the stored failure is gone, not just that the state
  // changed.
  EXPECT_EQ(registry.find("/w"), (PathStatus{"/w", PathState::watching, std::nullopt}));
  // Paths not in the list are forgotten, so "/gone" no longer has a status.
  registry.retain_only({"/w"});
  EXPECT_FALSE(registry.find("/gone"));
  EXPECT_FALSE(registry.has_problem());
}

}  // namespace
}  // namespace reelvane
