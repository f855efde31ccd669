// The Linux file-system notifier, built on inotify. Recursive watching takes one watch per
// directory: directories created or moved in are watched and scanned at once, directories moved
// out or deleted are dropped. Made by make_notifier(); used only through the Notifier seam.
// Thread contract: as Notifier. Internal state is touched by schedule() before start() and by
// the notifier's thread after it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/watch/notifier.h"

namespace reelvane {

class InotifyNotifier final : public Notifier {
 public:
  // Throws NotifierError when inotify or the stop signal cannot be had.
  InotifyNotifier();
  ~InotifyNotifier() override;
  InotifyNotifier(const InotifyNotifier&) = delete;
  InotifyNotifier& operator=(const InotifyNotifier&) = delete;

  // Throws NotifierError when `dir` is not a directory that can be watched, or when called
  // after start().
  void schedule(FileEventHandler& handler, const std::filesystem::path& dir,
                bool recursive) override;
  void start() override;
  void stop() override;
  bool join(std::chrono::milliseconds timeout) override;
  bool root_lost() const override;

 private:
  struct Watches;
  void run();

  // schedule() before start(), then the notifier's thread only.
  const std::unique_ptr<Watches> watches_;
  // Owner's thread only.
  std::thread thread_;
  std::atomic<bool> stop_requested_{false};
  // Guarded by done_lock_.
  std::mutex done_lock_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

}  // namespace reelvane
