// The file-system notifier seam: reports entries created, modified and moved under a directory,
// recursively or not, to a handler called on the notifier's own thread. The watcher owns one per
// watched path; make_notifier() gives the platform's backend (inotify on Linux).
// Thread contract: schedule/start/stop/join from one owning thread; handlers run on the
// notifier's thread, one event at a time, and must not block.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace reelvane {

enum class FileEventKind { created, modified, moved, other };

struct FileEvent {
  FileEventKind kind = FileEventKind::other;
  // The entry's path (for a moved entry, where it came from, or where it is now when the source
  // is unknown because it came from outside the watched tree).
  std::filesystem::path src_path;
  // Where a moved entry went; absent for every other kind and for an entry moved in from outside.
  std::optional<std::filesystem::path> dest_path;
  bool is_directory = false;
  bool operator==(const FileEvent&) const = default;
};

// Receives events; the default for each kind ignores it.
class FileEventHandler {
 public:
  virtual ~FileEventHandler() = default;
  virtual void on_created(const FileEvent&) {}
  virtual void on_modified(const FileEvent&) {}
  virtual void on_moved(const FileEvent&) {}
  virtual void on_other(const FileEvent&) {}
};

// Calls the handler's method for the event's kind.
void dispatch_event(FileEventHandler& handler, const FileEvent& event);

class Notifier {
 public:
  virtual ~Notifier() = default;  // stops and waits for the thread

  // Registers `handler` for `dir` (and everything below it when `recursive`); watching begins at
  // once, events are delivered after start(). *handler must outlive the notifier. Throws
  // NotifierError when the directory cannot be watched.
  virtual void schedule(FileEventHandler& handler, const std::filesystem::path& dir,
                        bool recursive) = 0;
  // Starts the notifier's thread. Throws NotifierError.
  virtual void start() = 0;
  // Asks the thread to end after the event it is handling; returns at once. Idempotent.
  virtual void stop() = 0;
  // Waits up to `timeout` for the thread to end; true when it has ended (or never started).
  virtual bool join(std::chrono::milliseconds timeout) = 0;
  // True once a scheduled directory is no longer watched (deleted, moved away, its file system
  // unmounted) or the thread ended on a failure: the owner must make a new notifier. Safe from
  // any thread.
  virtual bool root_lost() const { return false; }
};

// The platform's notifier. Throws NotifierError when the system refuses one.
std::unique_ptr<Notifier> make_notifier();

}  // namespace reelvane
