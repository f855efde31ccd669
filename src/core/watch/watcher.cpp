// The watcher's three stages, each on its own thread:
//
//   notifier thread   PrprojHandler keeps events for project files and (re)starts a one-shot
//                     timer per resolved path, so a burst of events becomes one pending save;
//   timer thread      when a timer is left alone for the debounce interval it fires, on a
//                     detached thread of its own, and runs the change pipeline;
//   owner's thread    start() (with the initial snapshot of a watched file) and stop().
//
// A running pipeline holds only the shared PipelineContext, never the watcher, so the watcher
// may be stopped and destroyed while one is still at work. Every pipeline is counted from the
// moment its timer fires (decided under the timer's lock, so a cancel either wins or sees it
// counted) until it ends; wait_for_running_pipelines waits on that count, which lets the owner
// close the database only once no save is halfway through.

#include "core/watch/watcher.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/compare/differ.h"
#include "core/read/parser.h"
#include "core/store/snapshots.h"
#include "core/watch/notifier.h"
#include "core/watch/path_status.h"

namespace reelvane {

namespace fs = std::filesystem;

namespace detail {

bool is_project_file(const fs::path& path) {
  constexpr std::string_view kSuffix = ".prproj";
  const std::string name = path.filename().string();
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

struct PipelineContext {
  Database& db;  // borrowed; outlives every pipeline (see wait_for_running_pipelines)
  const std::function<void(const DiffReport&)> on_change;
  // The watched path as the owner named it: the key of its failures in path_statuses().
  const std::string status_path;
};

}  // namespace detail

namespace {

using detail::PipelineContext;

// Pipelines between their timer firing and their end, across all watchers. Never destroyed, as a
// detached timer thread may still touch it while the process exits.
struct RunningPipelines {
  std::mutex lock;
  std::condition_variable idle;
  int count = 0;
};

RunningPipelines& running_pipelines() {
  static auto* running = new RunningPipelines;
  return *running;
}

std::atomic<int> pending_timers{0};

class RunningPipelineToken {
 public:
  RunningPipelineToken() = default;
  RunningPipelineToken(const RunningPipelineToken&) = delete;
  RunningPipelineToken& operator=(const RunningPipelineToken&) = delete;
  ~RunningPipelineToken() {
    if (!held_) return;
    RunningPipelines& r = running_pipelines();
    std::lock_guard lock(r.lock);
    if (--r.count == 0) r.idle.notify_all();
  }
  void acquire() {
    RunningPipelines& r = running_pipelines();
    std::lock_guard lock(r.lock);
    ++r.count;
    held_ = true;
  }

 private:
  bool held_ = false;
};

std::optional<std::string> row_text(const Row& row, const char* column) {
  const auto it = row.find(column);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void log_unknown_failure(const std::string& message) {
  log_failure(message, Error("a failure that is not an exception of the standard kinds"));
}

// The change pipeline for one settled save; its outcome is kept in path_statuses(). Never
// throws.
void process_change(const PipelineContext& context, const std::string& file_path) {
  const std::string what = "Error processing " + file_path;
  const auto succeeded = [&] { path_statuses().record_success(context.status_path, file_path); };
  try {
    log_info("Processing change: " + file_path);
    const ProjectSnapshot snapshot = parse_project(file_path);

    const std::optional<Row> latest = context.db.get_latest_snapshot(file_path);
    if (latest && row_text(*latest, "file_hash") == snapshot.file_hash) {
      log_info("Skipping no-op save: " + file_path);
      return succeeded();
    }

    save_snapshot(snapshot);
    context.db.save_snapshot_meta(snapshot);

    std::optional<std::string> previous_id;
    for (const Row& row : context.db.list_snapshots(std::nullopt, 100)) {
      const auto id = row_text(row, "id");
      if (row_text(row, "file_path") == file_path && id && *id != snapshot.snapshot_id) {
        previous_id = id;
        break;
      }
    }
    if (!previous_id) {
      log_info("First snapshot for " + file_path + ", no diff possible");
      return succeeded();
    }

    const ProjectSnapshot previous = load_snapshot(*previous_id);
    const DiffReport report = diff_snapshots(previous, snapshot);
    if (report.changes.empty() && report.sequences_added.empty() &&
        report.sequences_removed.empty()) {
      log_info("No VFX-relevant changes detected");
      return succeeded();
    }
    context.db.save_diff_report(report);
    log_info("Diff saved: " + std::to_string(report.changes.size()) + " changes");
    if (context.on_change) context.on_change(report);
    succeeded();
  } catch (const std::exception& e) {
    log_failure(what, e);
    path_statuses().record_failure(context.status_path, what, file_path, e);
  } catch (...) {
    log_unknown_failure(what);
    path_statuses().record_failure(context.status_path, what, file_path, Error("unknown failure"));
  }
}

// A one-shot timer on a detached thread of its own that sleeps on a condition variable until its
// deadline or its cancellation: cancelling wakes the thread at once, and a pending timer never
// keeps the process alive.
class PipelineTimer {
 public:
  // Throws std::system_error when no thread can be had.
  static std::shared_ptr<PipelineTimer> start(std::chrono::milliseconds delay,
                                              std::shared_ptr<const PipelineContext> context,
                                              std::string file_path) {
    auto timer = std::make_shared<PipelineTimer>();
    const auto deadline = std::chrono::steady_clock::now() + delay;
    ++pending_timers;
    struct Undo {
      bool armed = true;
      ~Undo() {
        if (armed) --pending_timers;
      }
    } undo;
    std::thread([timer, deadline, context = std::move(context), file_path = std::move(file_path)] {
      RunningPipelineToken token;
      {
        std::unique_lock lock(timer->lock_);
        timer->wake_.wait_until(lock, deadline, [&] { return timer->cancelled_; });
        if (timer->cancelled_) return;
        timer->fired_ = true;
        --pending_timers;
        token.acquire();
      }
      process_change(*context, file_path);
    }).detach();
    undo.armed = false;
    return timer;
  }

  // Does nothing once the timer has fired.
  void cancel() {
    std::lock_guard lock(lock_);
    if (fired_ || cancelled_) return;
    cancelled_ = true;
    --pending_timers;
    wake_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  // Guarded by lock_.
  bool cancelled_ = false;
  bool fired_ = false;
};

}  // namespace

namespace detail {

// Receives the notifier's events, keeps those for project files and debounces them per path.
// Thread-safe: events arrive on the notifier's thread, cancel_all() comes from the owner's.
class PrprojHandler final : public FileEventHandler {
 public:
  PrprojHandler(std::shared_ptr<const PipelineContext> context, std::chrono::milliseconds debounce)
      : context_(std::move(context)), debounce_(debounce) {}

  void on_created(const FileEvent& event) override { handle(event); }
  void on_modified(const FileEvent& event) override { handle(event); }
  void on_moved(const FileEvent& event) override {
    consider(event.dest_path ? *event.dest_path : event.src_path);
  }

  // Cancels every pending timer, empties the map and ignores any later event, so that a
  // notifier thread slow to end cannot start a save after stop.
  void cancel_all() {
    std::lock_guard lock(lock_);
    stopped_ = true;
    for (auto& [path, timer] : timers_) timer->cancel();
    timers_.clear();
  }

 private:
  void handle(const FileEvent& event) {
    if (!event.is_directory) consider(event.src_path);
  }

  void consider(const fs::path& path) {
    std::string resolved;
    try {
      resolved = resolve_path(path).string();
    } catch (const std::exception& e) {
      log_failure("Error processing " + path.string(), e);
      return;
    }
    if (is_project_file(resolved)) debounce(resolved);
  }

  void debounce(const std::string& path) {
    std::lock_guard lock(lock_);
    if (stopped_) return;
    auto& timer = timers_[path];
    if (timer) timer->cancel();
    try {
      timer = PipelineTimer::start(debounce_, context_, path);
    } catch (const std::exception& e) {
      timer.reset();
      log_failure("Error processing " + path, e);
    }
  }

  // Constant after construction.
  const std::shared_ptr<const PipelineContext> context_;
  const std::chrono::milliseconds debounce_;
  std::mutex lock_;
  // Guarded by lock_. One entry per path seen since start; an entry stays after its timer fired.
  std::map<std::string, std::shared_ptr<PipelineTimer>> timers_;
  bool stopped_ = false;
};

int pending_timer_count() { return pending_timers.load(); }

}  // namespace detail

ProjectWatcher::ProjectWatcher(const fs::path& watch_path, Database& db,
                               std::function<void(const DiffReport&)> on_change,
                               std::chrono::milliseconds debounce)
    : watch_path_(resolve_path(watch_path)),
      context_(
          std::make_shared<const PipelineContext>(db, std::move(on_change), watch_path.string())),
      handler_(std::make_unique<detail::PrprojHandler>(context_, debounce)),
      observer_(make_notifier()) {}

ProjectWatcher::~ProjectWatcher() { stop(); }

const fs::path& ProjectWatcher::watch_path() const { return watch_path_; }

void ProjectWatcher::start() {
  if (started_) return;
  started_ = true;
  std::error_code ec;
  const bool is_file = fs::is_regular_file(watch_path_, ec);
  if (is_file) take_initial_snapshot();
  observer_->schedule(*handler_, is_file ? watch_path_.parent_path() : watch_path_, !is_file);
  observer_->start();
  log_info("Watching: " + watch_path_.string());
}

void ProjectWatcher::stop() {
  if (stopped_) return;
  stopped_ = true;
  observer_->stop();
  observer_->join(std::chrono::seconds(5));
  handler_->cancel_all();
}

void ProjectWatcher::take_initial_snapshot() {
  const std::string file = watch_path_.string();
  try {
    const ProjectSnapshot snapshot = parse_project(watch_path_);
    if (context_->db.hash_exists(snapshot.file_hash)) {
      log_info("Initial snapshot already exists: " + file);
      path_statuses().record_success(context_->status_path, file);
      return;
    }
    save_snapshot(snapshot);
    context_->db.save_snapshot_meta(snapshot);
    log_info("Initial snapshot taken: " + file);
    path_statuses().record_success(context_->status_path, file);
  } catch (const std::exception& e) {
    log_failure("Error taking initial snapshot of " + file, e);
    path_statuses().record_failure(context_->status_path,
                                   "Error taking initial snapshot of " + file, file, e);
  } catch (...) {
    log_unknown_failure("Error taking initial snapshot of " + file);
  }
}

bool wait_for_running_pipelines(std::chrono::milliseconds timeout) {
  RunningPipelines& r = running_pipelines();
  std::unique_lock lock(r.lock);
  return r.idle.wait_for(lock, timeout, [&] { return r.count == 0; });
}

}  // namespace reelvane
