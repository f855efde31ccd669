/*
 * Drives InotifyNotifier against a real directory tree and checks which events come out. The
 * fixture makes a temporary base with a watched root and an unwatched sibling; a test changes
 * files there and waits until the recording handler holds the expected event. Events arrive on the
 * notifier's thread, so the handler stores them under a mutex and wakes the waiting test through a
 * condition variable. To show that something was not reported, a test calls sync() first and only
 * then looks through the stored events.
 */
#include "core/platform/inotify_notifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/log.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// An upper limit: the waits return as soon as their condition holds, so only a failing test takes
// the full time.
constexpr milliseconds kWait{5000};

// Keeps every event it is handed; tests wait for the ones they expect.
class RecordingHandler : public FileEventHandler {
 public:
  // All four callbacks feed one list, since the event itself carries its kind.
  void on_created(const FileEvent& e) override { record(e); }
  void on_modified(const FileEvent& e) override { record(e); }
  void on_moved(const FileEvent& e) override { record(e); }
  void on_other(const FileEvent& e) override { record(e); }

  // Looks at each event once: after an overflow thousands arrive one by one, and looking through
  // all of them again on every wake-up took longer than the wait under ThreadSanitizer.
  bool wait_for(const std::function<bool(const FileEvent&)>& match) {
    // The match runs with the lock held, so it must not call back into this handler. The search
    // starts at the first event ever stored, which means that an event from before the call also
    // satisfies it.
    std::unique_lock lock(lock_);
    size_t seen = 0;
    return changed_.wait_for(lock, kWait, [&] {
      for (; seen < events_.size(); ++seen) {
        if (match(events_[seen])) return true;
      }
      return false;
    });
  }
  bool wait_for(const FileEvent& expected) {
    return wait_for([&](const FileEvent& e) { return e == expected; });
  }
  bool saw_path_under(const fs::path& dir) {
    std::lock_guard lock(lock_);
    return std::any_of(events_.begin(), events_.end(), [&](const FileEvent& e) {
      // The added slash leaves out the directory itself and names that merely begin alike: for
      // /w/before, neither /w/before nor /w/before2 counts, but /w/before/x does.
      auto touches = [&](const fs::path& p) { return p.string().starts_with(dir.string() + "/"); };
      return touches(e.src_path) || (e.dest_path && touches(*e.dest_path));
    });
  }

  // While true, the first event handed over blocks the notifier's thread.
  std::function<void()> gate;

 private:
  void record(const FileEvent& e) {
    // The gate is emptied before it is called, so it blocks once only. It runs before the lock is
    // taken, which leaves the handler usable meanwhile, and it has to be set before the notifier
    // starts because it is read without the lock.
    if (gate) std::exchange(gate, nullptr)();
    std::lock_guard lock(lock_);
    events_.push_back(e);
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<FileEvent> events_;
};

// Events are compared as a whole, so the directory flag must be right for a match.
FileEvent created(const fs::path& p, bool dir = false) {
  return {FileEventKind::created, p, std::nullopt, dir};
}
FileEvent modified(const fs::path& p) { return {FileEventKind::modified, p, std::nullopt, false}; }

// The stream closes on return, so by then the file has been both written and closed.
void write_watched(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class InotifyNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "notifier-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Resolves symbolic links in the temporary path, so that the paths built from it can be
    // compared exactly.
    base_ = fs::canonical(pattern);
    root_ = base_ / "watched";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  void TearDown() override {
    // The thread has to end before the tree is deleted, or the deletion itself would be handled as
    // events, and before the handler it calls is destroyed.
    notifier_.stop();
    EXPECT_TRUE(notifier_.join(kWait));
    fs::remove_all(base_);
  }
  // Whatever a test creates before this call is existing content by the time watching begins.
  void watch(bool recursive) {
    notifier_.schedule(handler_, root_, recursive);
    notifier_.start();
  }
  // Writes a file in the watched root and waits for it, so that every event caused before is
  // known to have been handled.
  void sync() {
    // Each marker gets a new number, so the wait cannot be satisfied by the marker of an earlier
    // call.
    const fs::path marker = root_ / ("sync-" + std::to_string(++syncs_));
    write_watched(marker, "x");
    ASSERT_TRUE(handler_.wait_for(modified(marker)));
  }

  fs::path base_, root_, outside_;
  RecordingHandler handler_;
  InotifyNotifier notifier_;
  int syncs_ = 0;
};

TEST_F(InotifyNotifierTest, ReportsEachKindWithItsPaths) {
  watch(true);
  const fs::path a = root_ / "a.prproj", b = root_ / "b.prproj";
  write_watched(a, "one");
  EXPECT_TRUE(handler_.wait_for(created(a)));
  EXPECT_TRUE(handler_.wait_for(modified(a)));
  fs::rename(a, b);
  // A rename inside the watched tree is one event with both paths, not a removal and a creation.
  EXPECT_TRUE(handler_.wait_for(FileEvent{FileEventKind::moved, a, b, false}));
  fs::remove(b);
  EXPECT_TRUE(handler_.wait_for(FileEvent{FileEventKind::other, b, std::nullopt, false}));
  fs::create_directory(root_ / "d");
  EXPECT_TRUE(handler_.wait_for(created(root_ / "d", true)));
}

TEST_F(InotifyNotifierTest, EntryMovedInFromOutsideIsAMoveWithoutSource) {
  watch(true);
  write_watched(outside_ / "in.prproj", "x");
  // The source lies outside the watch and is unknown, so the new path stands in src_path and
  // dest_path stays empty.
  fs::rename(outside_ / "in.prproj", root_ / "in.prproj");
  EXPECT_TRUE(
      handler_.wait_for(FileEvent{FileEventKind::moved, root_ / "in.prproj", std::nullopt, false}));
}

TEST_F(InotifyNotifierTest, NewDirectoriesAreWatchedAndTheirEarlyEntriesReported) {
  watch(true);
  // A tree made in one go: its files may exist before their directory's watch does.
  fs::create_directories(root_ / "new" / "deeper");
  write_watched(root_ / "new" / "deeper" / "early.prproj", "x");
  // Only the path is matched, because the kind depends on whether the file or the watch on its
  // directory came first.
  EXPECT_TRUE(handler_.wait_for(
      [&](const FileEvent& e) { return e.src_path == root_ / "new" / "deeper" / "early.prproj"; }));
  // A ready-made tree moved in: nothing below it raises events of its own.
  fs::create_directories(outside_ / "tree" / "sub");
  write_watched(outside_ / "tree" / "sub" / "old.prproj", "x");
  fs::rename(outside_ / "tree", root_ / "tree");
  // The rename raises an event for the top directory alone, so the notifier has to find this file
  // by looking through the tree.
  EXPECT_TRUE(handler_.wait_for(created(root_ / "tree" / "sub" / "old.prproj")));
  // Both trees are watched from now on.
  write_watched(root_ / "new" / "deeper" / "early.prproj", "y");
  EXPECT_TRUE(handler_.wait_for(modified(root_ / "new" / "deeper" / "early.prproj")));
  write_watched(root_ / "tree" / "sub" / "old.prproj", "y");
  EXPECT_TRUE(handler_.wait_for(modified(root_ / "tree" / "sub" / "old.prproj")));
}

TEST_F(InotifyNotifierTest, RenamedDirectoryReportsUnderItsNewPath) {
  fs::create_directories(root_ / "before" / "sub");
  watch(true);
  fs::rename(root_ / "before", root_ / "after");
  EXPECT_TRUE(
      handler_.wait_for(FileEvent{FileEventKind::moved, root_ / "before", root_ / "after", true}));
  // An inotify event names only the watch and the entry, so the notifier must have changed the
  // path it keeps for "sub" although only its parent was renamed.
  write_watched(root_ / "after" / "sub" / "x.prproj", "x");
  EXPECT_TRUE(handler_.wait_for(modified(root_ / "after" / "sub" / "x.prproj")));
  sync();
  EXPECT_FALSE(handler_.saw_path_under(root_ / "before" / "sub"));
}

TEST_F(InotifyNotifierTest, DirectoryMovedOutOrDeletedIsDropped) {
  fs::create_directories(root_ / "leaving" / "sub");
  fs::create_directories(root_ / "doomed");
  watch(true);
  // The target is not watched, so this counts as a disappearance and not as a move.
  fs::rename(root_ / "leaving", outside_ / "left");
  EXPECT_TRUE(
      handler_.wait_for(FileEvent{FileEventKind::other, root_ / "leaving", std::nullopt, true}));
  fs::remove(root_ / "doomed");
  EXPECT_TRUE(
      handler_.wait_for(FileEvent{FileEventKind::other, root_ / "doomed", std::nullopt, true}));
  // An inotify watch stays with the directory when it is renamed. Had the watches on the moved
  // tree been kept, this write would still raise events.
  write_watched(outside_ / "left" / "sub" / "x.prproj", "x");
  sync();
  EXPECT_FALSE(handler_.saw_path_under(outside_));
  EXPECT_FALSE(handler_.saw_path_under(root_ / "leaving"));
}

TEST_F(InotifyNotifierTest, NonRecursiveWatchSeesOnlyDirectEntries) {
  fs::create_directories(root_ / "existing");
  watch(false);
  write_watched(root_ / "existing" / "x.prproj", "x");
  fs::create_directories(root_ / "fresh");
  // The new directory is itself a direct entry of the root and is reported, but no watch is put on
  // it.
  EXPECT_TRUE(handler_.wait_for(created(root_ / "fresh", true)));
  write_watched(root_ / "fresh" / "y.prproj", "y");
  sync();
  EXPECT_FALSE(handler_.saw_path_under(root_ / "existing"));
  EXPECT_FALSE(handler_.saw_path_under(root_ / "fresh"));
}

TEST_F(InotifyNotifierTest, OverflowReportsEveryFileAsModified) {
  fs::create_directories(root_ / "sub");
  write_watched(root_ / "sub" / "keep.prproj", "x");
  ScopedLogCapture log;
  std::mutex gate_lock;
  std::condition_variable gate_cv;
  bool blocked = false, released = false;
  // Holds the notifier's thread inside its first callback, so that nothing empties the kernel's
  // queue until the test sets released.
  handler_.gate = [&] {
    std::unique_lock lock(gate_lock);
    blocked = true;
    gate_cv.notify_all();
    gate_cv.wait(lock, [&] { return released; });
  };
  watch(true);
  write_watched(root_ / "first", "x");
  {
    std::unique_lock lock(gate_lock);
    // The flood may begin only once the thread is really held; otherwise it could keep up and no
    // overflow would occur.
    ASSERT_TRUE(gate_cv.wait_for(lock, kWait, [&] { return blocked; }));
  }
  // Two queued events per file (created, closed after writing): well past the kernel's
  // default queue of 16384 while the handler is held up.
  const int kFiles = 10000;
  // Each temporary stream is closed at once, so 10000 files make 20000 events.
  for (int i = 0; i < kFiles; ++i) std::ofstream(root_ / ("f" + std::to_string(i)));
  {
    std::lock_guard lock(gate_lock);
    released = true;
    gate_cv.notify_all();
  }
  EXPECT_TRUE(log.wait_for_line("File event queue overflowed, rescanning: " + root_.string(),
                                static_cast<int>(kWait.count())));
  // This file was written before the watch began and not touched since, so only the rescan can
  // report it.
  EXPECT_TRUE(handler_.wait_for(modified(root_ / "sub" / "keep.prproj")));
}

TEST_F(InotifyNotifierTest, ScheduleFailsForWhatIsNotAWatchableDirectory) {
  write_watched(root_ / "file", "x");
  const struct {
    fs::path dir;
    std::string message;
  } kCases[] = {
      {root_ / "missing",
       "Cannot watch " + (root_ / "missing").string() + ": No such file or directory"},
      {root_ / "file", "Cannot watch " + (root_ / "file").string() + ": Not a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    // A fresh notifier for each case, so that one failure cannot affect the next.
    InotifyNotifier notifier;
    try {
      notifier.schedule(handler_, c.dir, true);
      ADD_FAILURE() << "no failure";
    } catch (const NotifierError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(InotifyNotifierTest, StopEndsTheThreadPromptly) {
  InotifyNotifier never_started;
  // Stopping and joining without a thread must succeed at once, even with no time to wait.
  never_started.stop();
  EXPECT_TRUE(never_started.join(milliseconds(0)));

  InotifyNotifier idle;
  idle.schedule(handler_, root_, true);
  idle.start();
  // No event will come: only the stop signal can wake the thread.
  idle.stop();
  EXPECT_TRUE(idle.join(kWait));
}

}  // namespace
}  // namespace reelvane
