// The application's start-up and orderly end. run_main() settles the data directory once
// (get_data_dir()) and hands it to the Application, which hands it on to every part keeping files
// there. Application::start() reads the settings, opens the one Database, makes the dashboard's
// App, serves it on a free port of 127.0.0.1 from a thread of its own and starts one watcher per
// watched path through the application core (their reading runs on other threads, so start() never
// waits for it); run_window() makes the window for the start URL and runs its loop; shut_down()
// stops the watchers, waits a bounded time for change pipelines already running and closes the
// database. run_main() is the whole program. The window is a seam (a factory), so that tests drive
// the order with a fake window. Main thread only, except where noted.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/base/errors.h"
#include "core/store/config.h"
#include "desktop/js_api.h"
#include "desktop/window.h"

namespace reelvane {

class App;
class Database;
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
  // Keeps its settings, database, snapshot files and thumbnails in data_dir.
  explicit Application(std::filesystem::path data_dir);
  // Stops the server thread when it still runs (after a failure between start and shut_down).
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Settings, database, App with its slots, port, server thread, watchers, start URL. Throws
  // on failures that end the program (settings, database, socket).
  void start();
  // Makes the window on the start URL with the bridge bound to it, and runs its loop; returns
  // when the window has been closed.
  void run_window(const WindowFactory& make_window);
  // Stops the watchers, waits up to 10 s for running change pipelines, closes the database
  // (logging "Watchers stopped" and "Database closed"), then stops the server.
  void shut_down();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Valid after start().
  const Config& config() const { return config_; }
  Database& db() { return *db_; }
  App& app() { return *app_; }
  int port() const { return port_; }
  const std::string& start_url() const { return start_url_; }

 private:
  void stop_server();

  const std::filesystem::path data_dir_;
  Config config_;
  std::shared_ptr<Database> db_;
  std::unique_ptr<App> app_;                    // destroyed before db_
  std::unique_ptr<RetentionRunner> retention_;  // stopped before db_ closes
  int port_ = 0;
  std::string start_url_;
  std::thread server_thread_;
  JsApi bridge_;
};

// Shows a failure that ends the program to the user (the window build: a dialog), given the
// failure's trace. Called on the main thread before run_main returns.
using FailureReport = std::function<void(const std::string& trace)>;

// The program: data directory and log, then start, window loop and shutdown. Returns the exit
// status: 0, or 1 after a failure that ends the program, whose trace goes to standard error and
// to `report_failure` when one is given.
int run_main(const WindowFactory& make_window, const FailureReport& report_failure = {});

}  // namespace reelvane
