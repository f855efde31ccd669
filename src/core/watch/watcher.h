// The project watcher: watches one project file or folder and turns every settled save of a
// project file there into a save handed to the save queue (which stores its snapshot and, when
// something that matters changed, its report). At start, and whenever its folder comes back after
// going away, it catches up: every project file it covers whose content differs from its latest
// snapshot is queued as a save. Created, started and stopped by the application core
// (WatcherSet); tests use it alone.
// Thread contract: construct, start() and stop() from one thread (the owner's); events arrive on
// the notifier's thread; the watcher's own timer thread fires settled saves, checks that the
// watched folder is still there (re-arming the notifier when it comes back) and runs catch-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/models.h"
#include "core/base/thread_annotations.h"
#include "core/watch/save_queue.h"
#include "core/watch/watch_clock.h"

namespace reelvane {

class HistoryStore;
class Notifier;

// The quiet period a save must settle for before it is processed.
inline constexpr double DEBOUNCE_SECONDS = 3.0;

struct WatcherOptions {
  std::chrono::milliseconds debounce{static_cast<int64_t>(DEBOUNCE_SECONDS * 1000)};
  // How often the watched folder is checked for having gone away or come back.
  std::chrono::milliseconds poll{1000};
  // The first wait before a save that could not be stored is tried again (by a save queue
  // made with these options).
  std::chrono::milliseconds retry{5000};
  // The time quiet periods, checks and retries are measured in; the steady clock when null.
  std::shared_ptr<WatchClock> clock;
  // Whether project files under an "Auto-Save" folder of a watched folder count as saves.
  bool include_auto_saves = false;
};

namespace detail {
class PrprojHandler;
// True when the last component ends in ".prproj" (exact case) with something before it.
bool is_project_file(const std::filesystem::path& path);
// True when a watcher of `watch_path` (absolute, resolved) takes saves of `file` (the same): the
// watched file itself; for a folder, every project file below it except the editor's temporary
// and hidden files (names starting with "." or "~", or ending in ".tmp") and, unless
// `include_auto_saves`, those in a folder named "Auto-Save" (or "… Auto-Save") below it.
bool is_watched_file(const std::filesystem::path& watch_path, const std::filesystem::path& file,
                     bool include_auto_saves);
}  // namespace detail

// The project files a watcher of `watch_path` covers now (regular files only): the first `limit`
// found among the first 20 000 entries of the folder, in path order, and `more` when there may be
// others. For Settings; a folder that cannot be listed (or not to its end) gives what was found.
struct WatchedFiles {
  std::vector<std::string> files;
  bool more = false;
};
WatchedFiles list_watched_files(const std::filesystem::path& watch_path, bool include_auto_saves,
                                size_t limit);

class ProjectWatcher {
 public:
  // Resolves watch_path; nothing is watched yet. Saves go to `saves`; `on_change` is called
  // after each report of this watcher's saves was stored.
  ProjectWatcher(const std::filesystem::path& watch_path, std::shared_ptr<SaveQueue> saves,
                 ReportCallback on_change = {}, WatcherOptions options = {});
  // The same with a save queue of its own on `store`.
  ProjectWatcher(const std::filesystem::path& watch_path, std::shared_ptr<HistoryStore> store,
                 ReportCallback on_change = {}, WatcherOptions options = {});
  ~ProjectWatcher();  // stops if running
  ProjectWatcher(const ProjectWatcher&) = delete;
  ProjectWatcher& operator=(const ProjectWatcher&) = delete;

  // For a file, watches its folder non-recursively (taking saves of that file only); for a
  // folder, the folder recursively (taking the files is_watched_file names), and
  // logs "Watching: {watch_path}"; then catches up on the timer thread. When nothing is at the
  // path, logs "Watched path is missing: {watch_path}" and checks for it every poll period
  // (logging "Watching: …" and catching up when it comes). Throws NotifierError when the path
  // exists but cannot be watched (nothing is logged then).
  void start();
  // Stops the notifier (waiting up to 5 s for its thread) and the timer thread, and returns the
  // files whose saves were still in their quiet period, which the owner hands on (or drops). A
  // save already queued goes on. Idempotent (later calls return nothing).
  std::vector<std::string> stop();

  // Absolute, with "." and ".." removed and links resolved. Constant after construction.
  const std::filesystem::path& watch_path() const;
  // False while the watched path is missing (or could not be watched again). Thread-safe.
  bool watching() const;
  // Saves in their quiet period: how many, and their files in path order. Thread-safe.
  int pending_count() const;
  std::vector<std::string> pending_files() const;

 private:
  friend class detail::PrprojHandler;
  struct Shared;
  void run_timer();
  // Timer thread (or start() before it runs): makes a notifier on the path; false when nothing
  // is there. Throws NotifierError.
  bool arm() REQUIRES(notifier_lock_);
  void disarm() REQUIRES(notifier_lock_);
  void check_root();
  void catch_up();

  // Constant after construction.
  const std::filesystem::path watch_path_;
  const std::shared_ptr<SaveQueue> saves_;
  const ReportCallback on_change_;
  const WatcherOptions options_;
  const std::shared_ptr<Shared> shared_;
  const std::unique_ptr<detail::PrprojHandler> handler_;
  // Guarded by notifier_lock_: the owner's thread before the timer thread starts and in stop(),
  // the timer thread in between.
  std::mutex notifier_lock_;
  std::unique_ptr<Notifier> notifier_ GUARDED_BY(notifier_lock_);
  std::thread timer_;
  // Owner's thread only.
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace reelvane
