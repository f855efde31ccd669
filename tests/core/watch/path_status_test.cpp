// Failures kept per project file under its watched path: recorded by a real watcher's pipeline,
// cleared by the next save of the same file that goes through or by the file going away; and the
// sentences the user reads for them.
#include "core/watch/path_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/store/db.h"
#include "core/store/sqlite_history_store.h"
#include "core/store/storage_test_support.h"
#include "core/watch/save_queue.h"
#include "core/watch/watch_test_support.h"
#include "core/watch/watcher.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The debounce given to the real watcher, short next to the fifteen-second limits of the waits
// below.
constexpr std::chrono::milliseconds kDebounce{200};

// The registry behind path_statuses() is shared by the whole process, so the fixture empties it
// before and after each test; otherwise one test's failures would show up in the next. The folder,
// store and save queue are new for each test.
class PathStatusTest : public ::testing::Test {
 protected:
  PathStatusTest() {
    fs::create_directories(projects_);
    path_statuses().clear();
  }
  // A test's watcher is a local of the test body, so it is already destroyed here. The wait comes
  // before the clear, since a pipeline that ended later could still record a failure in the
  // emptied registry.
  ~PathStatusTest() override {
    EXPECT_TRUE(saves_->wait_idle(std::chrono::seconds(15)));
    path_statuses().clear();
  }

  // Waits for the pipeline run of `file` that logs `line` for the `times`-th time.
  bool wait_for(const std::string& line, int times) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto lines = log_.lines();
      // Counts over all lines captured so far, so `times` is a running total and not a number of
      // new lines. The whole line has to match, not a part of it.
      if (std::count(lines.begin(), lines.end(), line) >= times) {
        // The status is recorded right after the line; let that pipeline end.
        return saves_->wait_idle(std::chrono::seconds(15));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Waits for the first save of `file`, as a project of its own or as a copy of another.
  bool wait_for_first_save(const fs::path& file) {
    return testing::wait_until([&] { return testing::first_snapshots_logged(log_, file) >= 1; },
                               std::chrono::seconds(15)) &&
           saves_->wait_idle(std::chrono::seconds(15));
  }

  // value() throws when the path has no entry, so a test calls set_watching() on the folder before
  // it asks for the status.
  PathStatus status() { return path_statuses().find(projects_.string()).value(); }

  // Members are built in this order and destroyed in reverse. The paths and the store derive from
  // base_, so it comes first and the temporary folder outlives the store and the queue.
  TempDir base_;
  const fs::path data_dir_ = base_.path() / "data";
  std::shared_ptr<SqliteHistoryStore> db_ =
      std::make_shared<SqliteHistoryStore>(base_.path() / "history.db", data_dir_);
  std::shared_ptr<SaveQueue> saves_ = std::make_shared<SaveQueue>(db_);
  ScopedLogCapture log_;
  const fs::path projects_ = base_.path() / "projects";
  gen::GeneratorOptions options_{.clips_per_track = 2, .filler = 0};
};

TEST_F(PathStatusTest, AFailureBelongsToItsFileAndClearsWhenTheFileReadsOrIsGone) {
  ProjectWatcher watcher(projects_, saves_, {}, WatcherOptions{.debounce = kDebounce});
  watcher.start();
  path_statuses().set_watching(projects_.string());
  const fs::path broken = projects_ / "Broken.prproj";
  const fs::path other = projects_ / "Other.prproj";
  const std::string failed_line = "Error processing " + broken.string();

  // The temporary stream closes at the end of the statement, so the text is written out before the
  // wait begins.
  std::ofstream(broken) << "not a project";
  ASSERT_TRUE(wait_for(failed_line, 1));
  PathStatus s = status();
  // The folder goes on being watched; the failure is the file's.
  EXPECT_EQ(s.state, PathState::watching);
  EXPECT_FALSE(s.last_failure);
  ASSERT_EQ(s.file_failures.size(), 1u);
  // Refers into `s`, the copy taken above, so it stays valid whatever the registry does next.
  const PathFailure& f = s.file_failures.front();
  EXPECT_EQ(f.what, failed_line);
  EXPECT_EQ(f.file, broken.string());
  EXPECT_EQ(f.sentence, "Couldn't read Broken.prproj: it isn't a Premiere project (no XML inside)");
  EXPECT_EQ(f.messages, std::vector<std::string>{
                            "XmlSyntaxError: text before the root element: line 1, column 1"});
  EXPECT_TRUE(path_statuses().has_problem());

  // A good save of another project in the folder says nothing about the broken one.
  gen::write_project(gen::generate_project(options_), options_, other);
  ASSERT_TRUE(wait_for_first_save(other));
  EXPECT_EQ(status().file_failures.size(), 1u);

  // The failed read stored no snapshot for this path, so the good save is its first and can be
  // awaited just as the other project's was.
  gen::write_project(gen::generate_project(options_), options_, broken);
  ASSERT_TRUE(wait_for_first_save(broken));
  // Compares the whole status, so a leftover failure of the folder or of a file would show here
  // too.
  EXPECT_EQ(status(), (PathStatus{projects_.string(), PathState::watching, std::nullopt, {}}));
  EXPECT_FALSE(path_statuses().has_problem());

  // A failing file that is deleted takes its failure with it.
  const fs::path gone = projects_ / "Gone.prproj";
  // This text does hold XML, but its root element is never closed, so reading it fails as well.
  std::ofstream(gone) << "<PremiereData>";
  ASSERT_TRUE(wait_for("Error processing " + gone.string(), 1));
  ASSERT_EQ(status().file_failures.size(), 1u);
  fs::remove(gone);
  // No log line is awaited for a deletion, so the registry itself is polled until the entry goes.
  EXPECT_TRUE(testing::wait_until([&] { return status().file_failures.empty(); },
                                  std::chrono::seconds(15)));
  EXPECT_FALSE(path_statuses().has_problem());
}

TEST_F(PathStatusTest, FailureOfTheWholePathClearsWhenItIsWatchedAgain) {
  // A registry of its own with made-up paths: no watcher, queue or shared state takes part. The
  // failure is recorded without a file, so it lands in last_failure and not among the file
  // failures.
  PathStatusRegistry registry;
  registry.record_failure("/w", "Failed to start watcher for /w", std::runtime_error("no watch"));
  registry.set_missing("/gone");
  // Copied out of the temporary that find() returns, so it can still be read after this statement.
  const PathFailure failure = registry.find("/w")->last_failure.value();
  EXPECT_EQ(failure.messages, std::vector<std::string>{"RuntimeError: no watch"});
  EXPECT_EQ(failure.sentence, "Couldn't watch /w: no watch");
  EXPECT_EQ(registry.find("/gone")->state, PathState::missing);

  registry.set_watching("/w");
  EXPECT_EQ(registry.find("/w"), (PathStatus{"/w", PathState::watching, std::nullopt, {}}));
  // /gone is not in the list, so its whole entry goes, not just its missing state.
  registry.retain_only({"/w"});
  EXPECT_FALSE(registry.find("/gone"));
  EXPECT_FALSE(registry.has_problem());
}

// What the user reads for each way a save can fail.
TEST(FailureSentenceTest, SaysWhatHappenedToTheFileInWords) {
  // Builds an error with a cause inside it. std::throw_with_nested attaches the exception being
  // handled, so it has to run within the inner catch; `cause` is a template parameter so that it
  // is thrown with its own type.
  const auto nested = [](const std::exception& outer, const auto& cause) {
    try {
      try {
        throw cause;
      } catch (...) {
        std::throw_with_nested(outer);
      }
    } catch (const std::exception& e) {
      return failure_sentence("/p/Cut.prproj", e, FailureStage::storing_never);
    }
    return std::string();
  };
  struct Case {
    const char* name;
    std::string sentence;
    std::string expected;
  };
  const auto read = [](const std::exception& e) {
    return failure_sentence("/p/Cut.prproj", e, FailureStage::reading);
  };
  // Each sentence is made while the table is built. The error's text picks the wording: "no root
  // element" reads as no project at all, while "unclosed element" reads as damaged XML with the
  // detail in brackets. In the last case the words come from the cause, "string or blob too big",
  // and not from the outer "Storing snapshot".
  const Case kCases[] = {
      {"no XML at all", read(XmlSyntaxError("text before the root element: line 1, column 1")),
       "Couldn't read Cut.prproj: it isn't a Premiere project (no XML inside)"},
      {"empty", read(XmlSyntaxError("no root element: line 1, column 1")),
       "Couldn't read Cut.prproj: it isn't a Premiere project (no XML inside)"},
      {"damaged XML", read(XmlSyntaxError("unclosed element <Sequence>: line 9, column 2")),
       "Couldn't read Cut.prproj: its XML is damaged (unclosed element <Sequence>: line 9, "
       "column 2)"},
      {"cut-short gzip", read(GzipError("unexpected end of file")),
       "Couldn't read Cut.prproj: its compressed data is damaged or cut short (unexpected end of "
       "file)"},
      {"FIFO", read(FileUnreadable("cannot read /p/Cut.prproj: not a regular file")),
       "Couldn't read Cut.prproj: it isn't a regular file"},
      {"no permission", read(FileUnreadable("cannot open /p/Cut.prproj: Permission denied")),
       "Couldn't read Cut.prproj: it may not be read (permission denied)"},
      {"disk full",
       failure_sentence("/p/Cut.prproj", FileSystemError("No space left on device"),
                        FailureStage::storing_again),
       "Couldn't store the save of Cut.prproj yet (No space left on device); it is tried again "
       "shortly"},
      {"never fits",
       nested(DatabaseError("Storing snapshot"), DatabaseError("string or blob too big", true)),
       "Couldn't store the save of Cut.prproj (string or blob too big); it is not tried again "
       "until the project is saved again"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sentence, c.expected);
  }
}

}  // namespace
}  // namespace reelvane
