// The application's start-up and orderly end. run_main() settles the data directory once
// (get_data_dir()) and hands it to the Application, which hands it on to every part keeping files
// there. Application::start() takes the data directory's owner lock (a second start of the window
// build hands its arguments to the owner instead, whose window comes forward), reads the
// settings, opens the history store the settings choose, makes the dashboard's App, serves it on a
// port of 127.0.0.1 from a thread of its own and starts one watcher per watched path through the
// application core (their reading runs on other threads, so start() never waits for it);
// run_window() makes the window for the start URL and runs its loop; shut_down() stops serving,
// stops the watchers, waits a bounded time for change pipelines already running and closes the
// database. run_main() is the whole program. The window is a seam (a factory), so that tests drive
// the order with a fake window. Main thread only, except where noted.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/store/config.h"
#include "desktop/js_api.h"
#include "desktop/window.h"

namespace reelvane {

class App;
class HistoryStore;
class HandOverListener;
class OwnerLock;
class RetentionRunner;

// No socket could be had, or it would not bind.
class NetworkError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "NetworkError"; }
};

// "http://127.0.0.1:{port}", followed by "/settings" when no path is watched.
std::string start_url(int port, const Config& config);

// Makes the window for the options (GTK, headless or a test's fake). The bridge outlives it.
using WindowFactory = std::function<std::unique_ptr<Window>(const WindowOptions&, JsApi&)>;

class Application {
 public:
  // Keeps its settings, database, snapshot files and thumbnails in data_dir; serves on `port`
  // (0: a free one).
  explicit Application(std::filesystem::path data_dir, int port = 0);
  // Stops the server thread when it still runs (after a failure between start and shut_down).
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Owner lock, settings, database, App with its slots, port, server thread, watchers, start
  // URL. Throws on failures that end the program: DataDirInUse when another process owns the
  // data directory, the settings, the database, NetworkError when the port cannot be bound.
  void start();
  // Makes the window on the start URL with the bridge bound to it, and runs its loop; returns
  // when the window has been closed.
  void run_window(const WindowFactory& make_window);
  // Stops the server (logging "Dashboard stopped"), so that no request meets a closed
  // database, then the watchers, waits up to 10 s for running change pipelines and closes the
  // database (logging "Watchers stopped" and "Database closed"). The owner lock goes with the
  // Application.
  void shut_down();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Valid after start().
  const Config& config() const { return config_; }
  HistoryStore& db() { return *db_; }
  App& app() { return *app_; }
  int port() const { return port_; }
  const std::string& start_url() const { return start_url_; }

 private:
  void stop_server();
  // A second start's hand-over, on the listener's thread: waits a little for the window while
  // start-up is still making it.
  bool bring_window_forward(const std::vector<std::string>& args);

  const std::filesystem::path data_dir_;
  const int requested_port_;
  std::unique_ptr<OwnerLock> owner_;  // released last
  Config config_;
  std::shared_ptr<HistoryStore> db_;
  std::unique_ptr<App> app_;                    // destroyed before db_
  std::unique_ptr<RetentionRunner> retention_;  // stopped before db_ closes
  int port_ = 0;
  std::string start_url_;
  std::thread server_thread_;
  JsApi bridge_;
  std::mutex window_lock_;
  std::condition_variable window_changed_;
  // Guarded by window_lock_: the window while its loop runs; `window_done_` once it has ended
  // (or never came).
  Window* window_ = nullptr;
  bool window_done_ = false;
  std::unique_ptr<HandOverListener> hand_over_;  // stopped before the window goes
};

// Shows a failure that ends the program to the user (the window build: a dialog), given the
// failure's trace. Called on the main thread before run_main returns.
using FailureReport = std::function<void(const std::string& trace)>;

// How a start on a data directory that another process owns behaves.
struct SecondStart {
  // The window build: hand `args` to the owner, whose window comes forward, and end with 0.
  // Otherwise (headless) such a start fails with DataDirInUse.
  bool hand_over = false;
  std::vector<std::string> args;  // the command line after the program name
};

// The program: data directory and log, then start, window loop and shutdown. Returns the exit
// status: 0, or 1 after a failure that ends the program, whose trace goes to standard error and
// to `report_failure` when one is given.
int run_main(const WindowFactory& make_window, const FailureReport& report_failure = {},
             const SecondStart& second_start = {});

}  // namespace reelvane
