// inotify gives one watch per directory, so recursion is ours to keep:
//
// - Every watched directory has a watch descriptor (wd) mapped to its current path. A directory
//   created or moved into a recursively watched tree gets a watch first and is scanned right
//   after, so entries made in it before the watch existed are still reported (as created); a
//   duplicate report for an entry seen both ways is harmless to the debounce downstream.
// - A rename inside the tree arrives as IN_MOVED_FROM then IN_MOVED_TO with the same cookie. The
//   FROM half waits for its partner until the end of the next read batch or a short idle poll;
//   unpaired, it means the entry left the tree (reported as "other", its watches dropped).
//   Paired, a moved directory keeps its watches and only their paths change.
// - IN_Q_OVERFLOW means events were lost: the trees are walked again (adding missing watches)
//   and every file in them is reported as modified, so no save goes unprocessed.
// - stop() writes to an eventfd that the thread polls beside the inotify descriptor.

#include "core/platform/inotify_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/base/errors.h"
#include "core/base/files.h"
#include "core/base/log.h"

namespace reelvane {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;
// How long an unpaired IN_MOVED_FROM waits for its IN_MOVED_TO when no more events come.
constexpr int kMovePairingMs = 20;

std::string errno_text(int err) { return std::system_category().message(err); }

bool is_same_or_under(const fs::path& p, const fs::path& root) {
  auto r = root.begin(), i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // the empty last element of a root ending in "/"
    if (i == p.end() || *i != *r) return false;
  }
  return true;
}

}  // namespace

struct InotifyNotifier::Watches {
  struct Schedule {
    FileEventHandler* handler;  // borrowed; outlives the notifier
    fs::path root;
    bool recursive;
  };
  struct PendingMove {
    fs::path path;
    bool is_directory;
    uint64_t batch;
  };

  FileDescriptor inotify_fd{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  FileDescriptor stop_fd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::vector<Schedule> schedules;
  std::unordered_map<int, fs::path> dir_by_wd;
  std::map<fs::path, int> wd_by_dir;
  std::unordered_map<uint32_t, PendingMove> pending_moves;
  uint64_t batch = 0;
  // Set on the notifier's thread when a root's watch went (deleted, moved, unmounted) or the
  // thread ended on a failure; read by the owner.
  std::atomic<bool> root_lost{false};

  bool is_root(const fs::path& dir) const {
    for (const auto& s : schedules)
      if (s.root == dir) return true;
    return false;
  }

  // Schedules whose tree holds entries of `dir`.
  bool covers(const Schedule& s, const fs::path& dir) const {
    return dir == s.root || (s.recursive && is_same_or_under(dir, s.root));
  }
  bool recursively_covered(const fs::path& dir) const {
    for (const auto& s : schedules)
      if (s.recursive && is_same_or_under(dir, s.root)) return true;
    return false;
  }

  void emit(const fs::path& dir, FileEventKind kind, const fs::path& src,
            std::optional<fs::path> dest, bool is_directory) {
    const FileEvent event{kind, src, std::move(dest), is_directory};
    for (const auto& s : schedules) {
      if (!covers(s, dir)) continue;
      try {
        dispatch_event(*s.handler, event);
      } catch (const std::exception& e) {
        log_failure("Error handling file event for " + src.string(), e);
      } catch (...) {
        log_error("Error handling file event for " + src.string());
      }
    }
  }

  // Adds (or refreshes) the watch of one directory. A root that cannot be watched throws; a
  // directory below it that vanished is skipped, and other refusals (such as the watch limit)
  // are logged.
  bool add_watch(const fs::path& dir, bool is_root) {
    const uint32_t mask = kWatchMask | (is_root ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(inotify_fd.get(), dir.c_str(), mask);
    if (wd < 0) {
      const int err = errno;
      const std::string message = "Cannot watch " + dir.string() + ": " + errno_text(err);
      if (is_root) throw NotifierError(message);
      if (err != ENOENT && err != ENOTDIR) log_error(message);
      return false;
    }
    auto old = dir_by_wd.find(wd);
    if (old != dir_by_wd.end() && old->second != dir) wd_by_dir.erase(old->second);
    dir_by_wd[wd] = dir;
    wd_by_dir[dir] = wd;
    return true;
  }

  // Watches `dir` and, when `recursive`, every directory below it (links are not followed),
  // reporting each entry found as created, or each file found as modified, or nothing.
  enum class Report { nothing, created, files_modified };
  void watch_tree(const fs::path& dir, bool is_root, bool recursive, Report report) {
    if (!add_watch(dir, is_root)) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path entry = it->path();
      std::error_code type_ec;
      const bool is_dir = it->symlink_status(type_ec).type() == fs::file_type::directory;
      if (report == Report::created) {
        emit(dir, FileEventKind::created, entry, std::nullopt, is_dir);
      } else if (report == Report::files_modified && !is_dir) {
        emit(dir, FileEventKind::modified, entry, std::nullopt, false);
      }
      if (is_dir && recursive) watch_tree(entry, false, true, report);
    }
  }

  // Every watched directory at or below `dir`.
  std::vector<std::pair<fs::path, int>> subtree(const fs::path& dir) const {
    std::vector<std::pair<fs::path, int>> found;
    for (auto it = wd_by_dir.lower_bound(dir); it != wd_by_dir.end(); ++it) {
      if (!is_same_or_under(it->first, dir)) break;
      found.push_back(*it);
    }
    return found;
  }

  void drop_subtree(const fs::path& dir) {
    for (const auto& [path, wd] : subtree(dir)) {
      ::inotify_rm_watch(inotify_fd.get(), wd);
      dir_by_wd.erase(wd);
      wd_by_dir.erase(path);
    }
  }

  void relocate_subtree(const fs::path& from, const fs::path& to) {
    for (const auto& [path, wd] : subtree(from)) {
      const fs::path moved = to / path.lexically_relative(from);
      wd_by_dir.erase(path);
      dir_by_wd[wd] = moved;
      wd_by_dir[moved] = wd;
    }
  }

  // A directory that arrived in the tree (created or moved in).
  void adopt_directory(const fs::path& dir) {
    if (recursively_covered(dir)) watch_tree(dir, false, true, Report::created);
  }

  // Unpaired halves older than `before` left the tree.
  void flush_moves(uint64_t before) {
    for (auto it = pending_moves.begin(); it != pending_moves.end();) {
      if (it->second.batch >= before) {
        ++it;
        continue;
      }
      const PendingMove gone = std::move(it->second);
      it = pending_moves.erase(it);
      if (gone.is_directory) drop_subtree(gone.path);
      emit(gone.path.parent_path(), FileEventKind::other, gone.path, std::nullopt,
           gone.is_directory);
    }
  }

  void overflow() {
    flush_moves(UINT64_MAX);
    for (const auto& s : schedules) {
      log_info("File event queue overflowed, rescanning: " + s.root.string());
      try {
        watch_tree(s.root, false, s.recursive, Report::files_modified);
      } catch (const std::exception& e) {
        log_failure("Error rescanning " + s.root.string(), e);
      }
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) return overflow();
    const auto found = dir_by_wd.find(ev.wd);
    if (found == dir_by_wd.end()) return;  // a watch dropped while its events were queued
    const fs::path dir = found->second;
    if (ev.mask & (IN_IGNORED | IN_UNMOUNT)) {
      if (is_root(dir)) root_lost = true;
      if (!(ev.mask & IN_IGNORED)) return;  // IN_IGNORED follows
      wd_by_dir.erase(dir);
      dir_by_wd.erase(found);
      return;
    }
    if (ev.mask & IN_MOVE_SELF) {
      // A subdirectory's move is followed through its parent; a moved root leaves the tree.
      if (!is_root(dir)) return;
      root_lost = true;
      return drop_subtree(dir);
    }
    if (ev.len == 0) return;  // IN_DELETE_SELF: IN_IGNORED follows
    const fs::path path = dir / ev.name;
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    if (ev.mask & IN_CREATE) {
      emit(dir, FileEventKind::created, path, std::nullopt, is_dir);
      if (is_dir) adopt_directory(path);
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
      emit(dir, FileEventKind::modified, path, std::nullopt, is_dir);
    } else if (ev.mask & IN_MOVED_FROM) {
      pending_moves[ev.cookie] = PendingMove{path, is_dir, batch};
    } else if (ev.mask & IN_MOVED_TO) {
      auto from = pending_moves.find(ev.cookie);
      if (from == pending_moves.end()) {
        emit(dir, FileEventKind::moved, path, std::nullopt, is_dir);
        if (is_dir) adopt_directory(path);
        return;
      }
      const fs::path src = std::move(from->second.path);
      pending_moves.erase(from);
      if (is_dir) {
        if (!wd_by_dir.contains(src)) {
          adopt_directory(path);
        } else if (recursively_covered(path)) {
          relocate_subtree(src, path);
        } else {
          drop_subtree(src);
        }
      }
      emit(dir, FileEventKind::moved, src, path, is_dir);
    } else if (ev.mask & IN_DELETE) {
      emit(dir, FileEventKind::other, path, std::nullopt, is_dir);
    }
  }
};

void dispatch_event(FileEventHandler& handler, const FileEvent& event) {
  switch (event.kind) {
    case FileEventKind::created:
      return handler.on_created(event);
    case FileEventKind::modified:
      return handler.on_modified(event);
    case FileEventKind::moved:
      return handler.on_moved(event);
    case FileEventKind::other:
      return handler.on_other(event);
  }
}

std::unique_ptr<Notifier> make_notifier() { return std::make_unique<InotifyNotifier>(); }

InotifyNotifier::InotifyNotifier() : watches_(std::make_unique<Watches>()) {
  if (watches_->inotify_fd.get() < 0)
    throw NotifierError("Cannot create an inotify instance: " + errno_text(errno));
  if (watches_->stop_fd.get() < 0)
    throw NotifierError("Cannot create the notifier's stop signal: " + errno_text(errno));
}

InotifyNotifier::~InotifyNotifier() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void InotifyNotifier::schedule(FileEventHandler& handler, const fs::path& dir, bool recursive) {
  if (thread_.joinable() || stop_requested_)
    throw NotifierError("Cannot watch " + dir.string() + ": the notifier has already started");
  watches_->schedules.push_back({&handler, dir, recursive});
  try {
    watches_->watch_tree(dir, true, recursive, Watches::Report::nothing);
  } catch (...) {
    watches_->schedules.pop_back();
    throw;
  }
}

void InotifyNotifier::start() {
  if (thread_.joinable() || stop_requested_) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    std::throw_with_nested(NotifierError("Cannot start the notifier's thread"));
  }
}

void InotifyNotifier::stop() {
  if (stop_requested_.exchange(true)) return;
  const uint64_t one = 1;
  // The eventfd counter cannot overflow from one write; a failure would only delay the stop
  // until the next event, and the flag is checked between events as well.
  [[maybe_unused]] ssize_t written = ::write(watches_->stop_fd.get(), &one, sizeof one);
}

bool InotifyNotifier::root_lost() const { return watches_->root_lost.load(); }

bool InotifyNotifier::join(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(done_lock_);
    if (!done_cv_.wait_for(lock, timeout, [this] { return done_; })) return false;
  }
  thread_.join();
  return true;
}

void InotifyNotifier::run() {
  Watches& w = *watches_;
  alignas(inotify_event) char buffer[64 * 1024];
  try {
    while (!stop_requested_) {
      pollfd fds[2] = {{w.inotify_fd.get(), POLLIN, 0}, {w.stop_fd.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, w.pending_moves.empty() ? -1 : kMovePairingMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        throw NotifierError("Waiting for file events failed: " + errno_text(errno));
      }
      if (fds[1].revents != 0) break;
      if (ready == 0) {
        w.flush_moves(UINT64_MAX);
        continue;
      }
      const ssize_t length = ::read(w.inotify_fd.get(), buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        throw NotifierError("Reading file events failed: " + errno_text(errno));
      }
      ++w.batch;
      for (ssize_t offset = 0; offset < length && !stop_requested_;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        w.handle(*event);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      w.flush_moves(w.batch);
    }
  } catch (const std::exception& e) {
    watches_->root_lost = true;
    log_failure("The file notifier stopped", e);
  } catch (...) {
    watches_->root_lost = true;
    log_error("The file notifier stopped");
  }
  std::lock_guard lock(done_lock_);
  done_ = true;
  done_cv_.notify_all();
}

}  // namespace reelvane
