// The watcher's stages:
//
//   notifier thread   PrprojHandler keeps events for project files and sets (or moves back) the
//                     file's deadline in the deadline map, so a burst of events becomes one
//                     pending save;
//   timer thread      one per watcher: sleeps until the earliest deadline or the next check of
//                     the watched folder, hands settled saves to the save queue, re-arms the
//                     notifier when the folder went away and came back, and runs catch-up;
//                     deadlines and its sleep are on the watcher's clock (watch_clock.h), the
//                     steady clock unless a test moves time by hand;
//   save queue        runs the change pipeline (save_queue.cpp), shared by every watcher;
//   owner's thread    start() and stop().
//
// Nothing of the watcher is touched by a save being processed, so the watcher may be stopped
// and destroyed while one is still at work.

#include "core/watch/watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/paths.h"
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

bool is_watched_file(const fs::path& watch_path, const fs::path& file, bool include_auto_saves) {
  if (file == watch_path) return true;
  const std::string root = watch_path.string();
  const std::string text = file.string();
  if (text.size() <= root.size() + 1 || !text.starts_with(root) ||
      (!root.ends_with('/') && text[root.size()] != '/')) {
    return false;
  }
  if (!is_project_file(file)) return false;
  const std::string name = file.filename().string();
  if (name.starts_with('.') || name.starts_with('~') || name.ends_with(".tmp")) return false;
  if (include_auto_saves) return true;
  for (const fs::path& part : file.parent_path().lexically_relative(watch_path)) {
    const std::string folder = part.string();
    if (folder == "Auto-Save" || folder.ends_with(" Auto-Save")) return false;
  }
  return true;
}

}  // namespace detail

WatchedFiles list_watched_files(const fs::path& watch_path, bool include_auto_saves, size_t limit) {
  constexpr size_t kMaxListedEntries = 20000;
  WatchedFiles out;
  std::error_code ec;
  fs::path root;
  try {
    root = resolve_path(watch_path);
  } catch (const std::exception&) {
    return out;
  }
  if (fs::is_regular_file(root, ec)) {
    out.files.push_back(root.string());
    return out;
  }
  // A folder of media holds many files besides projects: a page render looks at so many at most.
  size_t visits = 0;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++visits > kMaxListedEntries) {
      out.more = true;
      break;
    }
    std::error_code type_ec;
    if (!detail::is_project_file(it->path()) || !it->is_regular_file(type_ec)) continue;
    if (!detail::is_watched_file(root, it->path(), include_auto_saves)) continue;
    if (out.files.size() == limit) {
      out.more = true;
      break;
    }
    out.files.push_back(it->path().string());
  }
  std::sort(out.files.begin(), out.files.end());
  return out;
}

struct ProjectWatcher::Shared {
  Shared(fs::path w, const WatcherOptions& options)
      : watch_path(std::move(w)),
        debounce(options.debounce),
        clock(options.clock ? options.clock : steady_watch_clock()),
        include_auto_saves(options.include_auto_saves) {}
  const fs::path watch_path;
  const std::chrono::milliseconds debounce;
  const std::shared_ptr<WatchClock> clock;
  const bool include_auto_saves;
  std::mutex lock;
  std::condition_variable wake;
  // Guarded by lock.
  std::map<std::string, WatchClock::time_point> deadlines GUARDED_BY(lock);
  bool stopping GUARDED_BY(lock) = false;
  bool catch_up_wanted GUARDED_BY(lock) = false;
  // The armed notifier's root and its identity; the timer thread only.
  fs::path root;
  dev_t root_device = 0;
  ino_t root_inode = 0;
  std::atomic<bool> watching{false};

  // From the notifier's thread: (re)starts the file's quiet period.
  void debounce_path(const std::string& path) {
    std::lock_guard hold(lock);
    if (stopping) return;
    deadlines[path] = clock->now() + debounce;
    wake.notify_all();
  }
};

namespace detail {

// Receives the notifier's events and keeps those for project files. Thread-safe.
class PrprojHandler final : public FileEventHandler {
 public:
  explicit PrprojHandler(ProjectWatcher::Shared& shared) : shared_(shared) {}

  void on_created(const FileEvent& event) override { handle(event); }
  void on_modified(const FileEvent& event) override { handle(event); }
  void on_moved(const FileEvent& event) override {
    if (event.dest_path && !event.is_directory) gone(event.src_path);
    consider(event.dest_path ? *event.dest_path : event.src_path);
  }
  // Deleted or moved out of the tree.
  void on_other(const FileEvent& event) override {
    if (!event.is_directory) gone(event.src_path);
  }

 private:
  void handle(const FileEvent& event) {
    if (!event.is_directory) consider(event.src_path);
  }

  // A file that is gone has no failure left to show.
  static void gone(const fs::path& path) { path_statuses().record_file_gone(path.string()); }

  void consider(const fs::path& path) {
    std::string resolved;
    try {
      resolved = resolve_path(path).string();
    } catch (const std::exception& e) {
      log_failure("Error processing " + path.string(), e);
      return;
    }
    if (is_watched_file(shared_.watch_path, resolved, shared_.include_auto_saves)) {
      shared_.debounce_path(resolved);
    }
  }

  ProjectWatcher::Shared& shared_;
};

}  // namespace detail

namespace {

// The identity of a directory, or nothing when it is not one.
std::optional<std::pair<dev_t, ino_t>> directory_identity(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

ProjectWatcher::ProjectWatcher(const fs::path& watch_path, std::shared_ptr<SaveQueue> saves,
                               ReportCallback on_change, WatcherOptions options)
    : watch_path_(resolve_path(watch_path)),
      saves_(std::move(saves)),
      on_change_(std::move(on_change)),
      options_(options),
      shared_(std::make_shared<Shared>(watch_path_, options)),
      handler_(std::make_unique<detail::PrprojHandler>(*shared_)) {}

ProjectWatcher::ProjectWatcher(const fs::path& watch_path, std::shared_ptr<HistoryStore> store,
                               ReportCallback on_change, WatcherOptions options)
    : ProjectWatcher(watch_path,
                     std::make_shared<SaveQueue>(std::move(store), 2, options.retry,
                                                 SaveQueue::kDefaultSnapshotMemory, options.clock),
                     std::move(on_change), options) {}

ProjectWatcher::~ProjectWatcher() { stop(); }

const fs::path& ProjectWatcher::watch_path() const { return watch_path_; }

bool ProjectWatcher::watching() const { return shared_->watching.load(); }

int ProjectWatcher::pending_count() const {
  std::lock_guard hold(shared_->lock);
  return static_cast<int>(shared_->deadlines.size());
}

std::vector<std::string> ProjectWatcher::pending_files() const {
  std::vector<std::string> files;
  std::lock_guard hold(shared_->lock);
  for (const auto& [path, deadline] : shared_->deadlines) files.push_back(path);
  return files;
}

void ProjectWatcher::start() {
  if (started_) return;
  started_ = true;
  bool armed = false;
  {
    std::lock_guard hold(notifier_lock_);
    armed = arm();
  }
  if (armed) {
    saves_->begin_batch();
    std::lock_guard hold(shared_->lock);
    shared_->catch_up_wanted = true;
  }
  // Logged before the timer thread can log what its catch-up or a later check finds.
  log_info((armed ? "Watching: " : "Watched path is missing: ") + watch_path_.string());
  shared_->clock->waiter_started();
  try {
    timer_ = std::thread([this] { run_timer(); });
  } catch (...) {
    shared_->clock->waiter_ended();
    throw;
  }
}

std::vector<std::string> ProjectWatcher::stop() {
  if (stopped_ || !started_) {
    stopped_ = true;
    return {};
  }
  stopped_ = true;
  {
    std::lock_guard hold(shared_->lock);
    shared_->stopping = true;
    shared_->wake.notify_all();
  }
  if (timer_.joinable()) timer_.join();
  {
    std::lock_guard hold(notifier_lock_);
    disarm();
  }
  std::vector<std::string> pending;
  std::lock_guard hold(shared_->lock);
  if (shared_->catch_up_wanted) {
    shared_->catch_up_wanted = false;
    saves_->end_batch();
  }
  for (const auto& [path, deadline] : shared_->deadlines) pending.push_back(path);
  shared_->deadlines.clear();
  return pending;
}

bool ProjectWatcher::arm() {
  std::error_code ec;
  if (!fs::exists(watch_path_, ec)) return false;
  const bool is_file = fs::is_regular_file(watch_path_, ec);
  const fs::path root = is_file ? watch_path_.parent_path() : watch_path_;
  std::unique_ptr<Notifier> notifier = make_notifier();
  notifier->schedule(*handler_, root, !is_file);
  notifier->start();
  const auto identity = directory_identity(root);
  shared_->root = root;
  shared_->root_device = identity ? identity->first : 0;
  shared_->root_inode = identity ? identity->second : 0;
  notifier_ = std::move(notifier);
  shared_->watching = true;
  return true;
}

void ProjectWatcher::disarm() {
  shared_->watching = false;
  if (!notifier_) return;
  notifier_->stop();
  notifier_->join(std::chrono::seconds(5));
  notifier_.reset();
}

void ProjectWatcher::check_root() {
  std::lock_guard hold(notifier_lock_);
  if (notifier_) {
    const auto identity = directory_identity(shared_->root);
    const bool same = identity && identity->first == shared_->root_device &&
                      identity->second == shared_->root_inode;
    if (same && !notifier_->root_lost()) return;
    disarm();
    log_error("Watched path is gone: " + watch_path_.string());
  }
  try {
    if (!arm()) return;
  } catch (const std::exception& e) {
    log_failure("Cannot watch again " + watch_path_.string(), e);
    return;
  }
  log_info("Watching: " + watch_path_.string());
  std::lock_guard wanted(shared_->lock);
  if (!shared_->catch_up_wanted) saves_->begin_batch();
  shared_->catch_up_wanted = true;
}

void ProjectWatcher::catch_up() {
  std::vector<std::string> files;
  try {
    std::error_code ec;
    if (fs::is_regular_file(watch_path_, ec)) {
      files.push_back(watch_path_.string());
    } else {
      for (auto it = fs::recursive_directory_iterator(
               watch_path_, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!detail::is_project_file(it->path())) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        std::string file = resolve_path(it->path()).string();
        if (!detail::is_watched_file(watch_path_, file, options_.include_auto_saves)) continue;
        files.push_back(std::move(file));
        std::lock_guard hold(shared_->lock);
        if (shared_->stopping) return;
      }
    }
  } catch (const std::exception& e) {
    log_failure("Error catching up on " + watch_path_.string(), e);
  }
  for (const std::string& file : files) saves_->submit(file, SaveKind::catch_up, on_change_);
}

void ProjectWatcher::run_timer() {
  WatchClock& clock = *shared_->clock;
  std::unique_lock lock(shared_->lock);
  assert_held(shared_->lock);
  auto next_check = clock.now() + options_.poll;
  while (!shared_->stopping) {
    if (shared_->catch_up_wanted) {
      shared_->catch_up_wanted = false;
      lock.unlock();
      catch_up();
      saves_->end_batch();
      lock.lock();
      continue;
    }
    const auto now = clock.now();
    std::vector<std::string> due;
    auto earliest = next_check;
    for (auto it = shared_->deadlines.begin(); it != shared_->deadlines.end();) {
      if (it->second <= now) {
        due.push_back(it->first);
        it = shared_->deadlines.erase(it);
      } else {
        earliest = std::min(earliest, it->second);
        ++it;
      }
    }
    if (!due.empty()) {
      lock.unlock();
      for (const std::string& path : due) {
        // A temporary file renamed away, or a save replaced by a FIFO or a folder, is no save.
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (!fs::exists(status)) {
          path_statuses().record_file_gone(path);
          continue;
        }
        if (!fs::is_regular_file(status)) continue;
        saves_->submit(path, SaveKind::settled, on_change_);
      }
      lock.lock();
      continue;
    }
    if (now >= next_check) {
      lock.unlock();
      saves_->retry_due();
      check_root();
      lock.lock();
      next_check = clock.now() + options_.poll;
      continue;
    }
    clock.wait_until(lock, shared_->wake, earliest);
  }
  lock.unlock();
  clock.waiter_ended();
}

}  // namespace reelvane
