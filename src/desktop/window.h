// The seam between start-up and the window platform. Start-up makes one Window for the start URL
// (the GTK window with its web view, or the headless shell when no window can be made), binds its
// dialogs to the script bridge and runs its loop on the main thread. Tests put fakes here.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace reelvane {

class DesktopNotifier;

struct WindowOptions {
  std::string title = "Reelvane";
  std::string url;     // the first page
  std::string origin;  // "http://127.0.0.1:{port}": pages from here may use the script bridge
  int width = 1000;
  int height = 700;
};

// The platform's open-file and choose-folder dialogs. Each call answers through `done` once the
// user has chosen or cancelled (an empty list); the window loop keeps running meanwhile.
class DialogHost {
 public:
  using PathsCallback = std::function<void(std::vector<std::string> paths)>;

  virtual ~DialogHost() = default;
  // `file_types` are filters written as a label followed by the patterns in parentheses,
  // e.g. "Premiere Pro Project (*.prproj)".
  virtual void open_file_dialog(bool allow_multiple, const std::vector<std::string>& file_types,
                                PathsCallback done) = 0;
  virtual void choose_folder_dialog(bool allow_multiple, PathsCallback done) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  // Runs the loop on the calling thread; returns once the window has been closed (the headless
  // shell: once SIGINT or SIGTERM arrived).
  virtual void run() = 0;
  // The dialogs the script bridge may open; nullptr when this window has none. Owned by the window.
  virtual DialogHost* dialogs() { return nullptr; }
  // Brings the window forward for a second start that handed over `args`; true when a window
  // will come forward (false: this window is none, e.g. the headless shell). Any thread.
  virtual bool bring_forward(const std::vector<std::string>& args) {
    (void)args;
    return false;
  }
  // Shows a dashboard page (a URL of the window's origin; others are ignored) and brings the
  // window forward, as a click on a save's notification asks. Main thread.
  virtual void open_page(const std::string& url) { (void)url; }
  // The desktop notifications of saves that open their report in this window; null when this
  // window shows none (the headless shell). Main thread.
  virtual std::shared_ptr<DesktopNotifier> notifier() { return nullptr; }
};

}  // namespace reelvane
