#include "desktop/startup.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <utility>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/notify/save_announcer.h"
#include "core/store/history_backend.h"
#include "core/store/owner_lock.h"
#include "core/watch/path_status.h"
#include "core/watch/retention_runner.h"
#include "core/watch/watcher_set.h"
#include "desktop/hand_over.h"
#include "web/app.h"
#include "web/filters.h"

namespace reelvane {
namespace {

constexpr auto kPipelineWait = std::chrono::seconds(10);
// Old saves are pruned a while after start (out of the way of the initial snapshots), then daily.
constexpr auto kFirstPrune = std::chrono::minutes(2);
constexpr auto kPruneInterval = std::chrono::hours(24);
// A second start that comes while this one is still making its window waits this long for it.
constexpr auto kWindowWait = std::chrono::seconds(3);

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

}  // namespace

std::string start_url(int port, const Config& config) {
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  if (config.watch_paths.empty()) url += "/settings";
  return url;
}

Application::Application(std::filesystem::path data_dir, int port)
    : data_dir_(std::move(data_dir)), requested_port_(port) {}

Application::~Application() {
  hand_over_.reset();
  if (retention_) retention_->stop();
  stop_server();
}

void Application::start() {
  std::error_code ec;
  std::filesystem::create_directories(data_dir_, ec);
  if (ec)
    throw FileSystemError("Cannot create directory " + data_dir_.string() + ": " + ec.message());
  owner_ = std::make_unique<OwnerLock>(data_dir_);
  try {
    hand_over_ = std::make_unique<HandOverListener>(
        data_dir_,
        [this](const std::vector<std::string>& args) { return bring_window_forward(args); });
  } catch (const std::exception& e) {
    // Only a second start's hand-over is lost: it then fails as if this run had no window.
    log_failure("Second starts cannot be handed over", e);
  }
  config_ = load_config(data_dir_);
  db_ = open_history_store(config_.history, data_dir_);
  log_info("History: " + db_->describe());
  app_ = create_app(data_dir_, db_);
  // A free port is taken and bound in one step, here on this thread, so that the window never
  // asks before the server listens and no other program can take the port in between.
  port_ = app_->bind_port(requested_port_);
  if (port_ < 0) {
    throw NetworkError(
        requested_port_ == 0
            ? std::string("Cannot serve the dashboard: no port of 127.0.0.1 could be bound")
            : "Cannot serve the dashboard: port " + std::to_string(requested_port_) +
                  " of 127.0.0.1 could not be bound");
  }
  server_thread_ = std::thread([app = app_.get()] {
    try {
      app->serve();
    } catch (const std::exception& e) {
      log_failure("The dashboard server failed", e);
    }
  });
  app_->wait_until_ready();
  log_info("Serving dashboard at http://127.0.0.1:" + std::to_string(port_));

  // Starting a watcher only arms its notifier: reading the projects (catch-up) and removing
  // what a killed run left behind happen on other threads, so the window opens at once. Only
  // files from before the previous owner's end are leftovers; no other process writes here now.
  app_->watchers().remove_orphans_in_background(owner_->previous_owner_end());
  app_->watchers().replace(config_);
  retention_ = std::make_unique<RetentionRunner>(*db_, data_dir_, kFirstPrune, kPruneInterval);
  start_url_ = reelvane::start_url(port_, config_);
}

void Application::run_window(const WindowFactory& make_window) {
  WindowOptions options;
  options.url = start_url_;
  options.origin = "http://127.0.0.1:" + std::to_string(port_);
  std::unique_ptr<Window> window;
  try {
    window = make_window(options, bridge_);
  } catch (...) {
    std::lock_guard hold(window_lock_);
    window_done_ = true;
    window_changed_.notify_all();
    throw;
  }
  {
    std::lock_guard hold(window_lock_);
    window_ = window.get();
    window_changed_.notify_all();
  }
  bridge_.set_window(window->dialogs());
  app_->announcer().set_desktop(window->notifier());
  window->run();
  app_->announcer().set_desktop(nullptr);
  bridge_.set_window(nullptr);
  std::lock_guard hold(window_lock_);
  window_ = nullptr;
  window_done_ = true;
}

bool Application::bring_window_forward(const std::vector<std::string>& args) {
  std::unique_lock hold(window_lock_);
  window_changed_.wait_for(hold, kWindowWait,
                           [this] { return window_ != nullptr || window_done_; });
  const bool shown = window_ != nullptr && window_->bring_forward(args);
  log_info(std::string(shown ? "A second start was handed over" : "A second start was refused") +
           (args.empty() ? "" : ": " + joined(args)));
  return shown;
}

void Application::shut_down() {
  hand_over_.reset();
  stop_server();
  log_info("Dashboard stopped");
  if (retention_) retention_->stop();
  app_->watchers().stop_all();
  log_info("Watchers stopped");
  if (!app_->watchers().wait_idle(kPipelineWait)) {
    log_info("A change pipeline is still running; closing the database anyway");
  }
  db_->close();
  log_info("Database closed");
}

void Application::stop_server() {
  if (!server_thread_.joinable()) return;
  app_->stop();
  server_thread_.join();
}

int run_main(const WindowFactory& make_window, const FailureReport& report_failure,
             const SecondStart& second_start) {
  std::string trace;
  try {
    const std::filesystem::path data_dir = get_data_dir();
    init_log();
    Application application(data_dir);
    try {
      application.start();
    } catch (const DataDirInUse&) {
      if (!second_start.hand_over ||
          hand_over_to_owner(data_dir, second_start.args) != HandOverOutcome::kShown) {
        throw;
      }
      log_info("Reelvane is already running on " + data_dir.string() +
               "; its window was brought forward");
      return 0;
    }
    application.run_window(make_window);
    application.shut_down();
    return 0;
  } catch (const std::exception& e) {
    trace = describe_failure(e);
  }
  std::cerr << trace << std::endl;
  if (report_failure) {
    try {
      report_failure(trace);
    } catch (const std::exception& e) {
      std::cerr << "Could not show the failure: " << describe_failure(e) << std::endl;
    }
  }
  return 1;
}

}  // namespace reelvane
