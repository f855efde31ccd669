// The shell used where no window can be made (no display): the dashboard is served as usual, its
// URL is logged and handed to the default browser, and the program runs until SIGINT or SIGTERM;
// start-up then shuts down in the same order as after the window closes.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "desktop/window.h"

namespace reelvane {

class HeadlessShell final : public Window {
 public:
  // Opens a URL in the default browser; false when it could not.
  using BrowserOpener = std::function<bool(const std::string& url)>;

  // Takes over SIGINT and SIGTERM until destroyed, so that a signal that arrives before run()
  // already ends it. Throws Error when the signals cannot be taken over.
  HeadlessShell(std::string url, BrowserOpener open_browser);
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  // Logs the URL, tries the browser, then waits for SIGINT or SIGTERM.
  void run() override;

 private:
  const std::string url_;
  const BrowserOpener open_browser_;
};

}  // namespace reelvane
