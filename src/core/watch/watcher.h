// The project watcher: watches one project file or folder and turns every settled save of a
// project file there into a stored snapshot and, when something that matters changed, a stored
// change report. Created and started by start-up and the settings endpoints, stopped by them.
// Thread contract: construct, start() and stop() from one thread (the owner's); events arrive on
// the notifier's thread; each change pipeline runs on a short-lived timer thread of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/base/models.h"
#include "core/store/db.h"

namespace reelvane {

class Notifier;

// The quiet period a save must settle for before it is processed.
inline constexpr double DEBOUNCE_SECONDS = 3.0;

namespace detail {
class PrprojHandler;
struct PipelineContext;
// True when the last component ends in ".prproj" (exact case) with something before it.
bool is_project_file(const std::filesystem::path& path);
// Debounce timers still counting down, across all watchers (for tests).
int pending_timer_count();
}  // namespace detail

class ProjectWatcher {
 public:
  // Resolves watch_path and creates the notifier and handler; nothing is watched yet. *db must
  // outlive the watcher and every pipeline it started (see wait_for_running_pipelines). Throws
  // NotifierError when no notifier can be had.
  ProjectWatcher(const std::filesystem::path& watch_path, Database& db,
                 std::function<void(const DiffReport&)> on_change = {},
                 std::chrono::milliseconds debounce = std::chrono::milliseconds(
                     static_cast<std::chrono::milliseconds::rep>(DEBOUNCE_SECONDS * 1000)));
  ~ProjectWatcher();  // stops if running
  ProjectWatcher(const ProjectWatcher&) = delete;
  ProjectWatcher& operator=(const ProjectWatcher&) = delete;

  // For a file, takes its initial snapshot (failures are logged) and watches its folder
  // non-recursively; otherwise watches the path recursively. Logs "Watching: {watch_path}".
  // Throws NotifierError when the notifier cannot watch or start (nothing is logged then).
  void start();
  // Stops the notifier (waiting up to 5 s for its thread) and cancels every pending save; a
  // pipeline already running goes on. Idempotent.
  void stop();

  // Absolute, with "." and ".." removed and links resolved. Constant after construction.
  const std::filesystem::path& watch_path() const;

 private:
  void take_initial_snapshot();

  // Constant after construction.
  const std::filesystem::path watch_path_;
  // Shared with the timers, so that a running pipeline never depends on the watcher itself.
  const std::shared_ptr<const detail::PipelineContext> context_;
  const std::unique_ptr<detail::PrprojHandler> handler_;
  // Declared after handler_ so that its thread has ended before the handler goes.
  const std::unique_ptr<Notifier> observer_;
  // Owner's thread only.
  bool started_ = false;
  bool stopped_ = false;
};

// Waits up to `timeout` for change pipelines already running (in any watcher) to finish; true
// when none is left. The owner calls it after stopping the watchers and before closing the
// database, so that no save is cut in half. Thread-safe.
bool wait_for_running_pipelines(std::chrono::milliseconds timeout);

}  // namespace reelvane
