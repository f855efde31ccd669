#include "desktop/startup.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <utility>

#include "core/app/app_core.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/notify/save_announcer.h"
#include "core/store/history_backend.h"
#include "core/store/owner_lock.h"
#include "core/watch/path_status.h"
#include "core/watch/watcher_set.h"
#include "desktop/hand_over.h"
#include "web/app.h"
#include "web/filters.h"
#include "web/report_shots_source.h"

namespace reelvane {
namespace {

constexpr auto kPipelineWait = std::chrono::seconds(10);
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
  const HistorySettings history = load_config(data_dir_).history;
  std::shared_ptr<HistoryStore> store = open_history_store(history, data_dir_);
  log_info("History: " + store->describe());
  // A team history keeps every read save on this bay until the server has it.
  AppCoreOptions options;
  options.shown_report = shown_report_with_shots(store, data_dir_);
  if (history.backend != "sqlite") {
    // Saves are told to the other bays on the team history, and theirs to this desktop.
    options.spool_saves = true;
    options.team = pg_settings(history);
  }
  core_ = std::make_shared<AppCore>(data_dir_, std::move(store), std::move(options));
  app_ = create_app(core_);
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

  // Only files from before the previous owner's end are leftovers; no other process writes
  // here now. The core's reading runs on other threads, so the window opens at once.
  core_->start(owner_->previous_owner_end());
  config_ = core_->settings();
  start_url_ = reelvane::start_url(port_, config_);
}

HistoryStore& Application::db() { return core_->db(); }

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
  const bool idle = core_->stop(kPipelineWait);
  log_info("Watchers stopped");
  if (!idle) log_info("A change pipeline is still running; closing the database anyway");
  core_->db().close();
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
