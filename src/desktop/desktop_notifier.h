// The desktop's notifications of saves (the DesktopNotifier seam's backend) through libnotify and
// the session's notification service. show() is called on save workers; each notification is
// made on the main loop, and clicking it opens the save's report in the window. Where the session
// has no notification service the first failure is logged once and later ones are dropped quietly.
// Thread-safe (show); everything else main thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/notify/save_announcer.h"

namespace reelvane {

class LibnotifyNotifier : public DesktopNotifier,
                          public std::enable_shared_from_this<LibnotifyNotifier> {
 public:
  // Opens a dashboard page in the window; called on the main loop when a notification is
  // clicked.
  using OpenPage = std::function<void(const std::string& url)>;

  // Main thread. Initialises libnotify under the application's name.
  explicit LibnotifyNotifier(OpenPage open_page);
  ~LibnotifyNotifier() override;

  void show(const SaveNotice& notice) override;

 private:
  struct Pending;
  static int on_idle(void* pending);
  void show_now(const SaveNotice& notice);  // main loop

  // Constant after construction.
  const OpenPage open_page_;
  // Set once the service has failed, so that one missing service is logged once.
  std::atomic<bool> failed_once_{false};
};

}  // namespace reelvane
