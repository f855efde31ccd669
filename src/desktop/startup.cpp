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
#include "core/store/db.h"
#include "core/store/retention.h"
#include "core/watch/path_status.h"
#include "core/watch/watcher_set.h"
#include "web/app.h"
#include "web/filters.h"

namespace reelvane {
namespace {

constexpr auto kPipelineWait = std::chrono::seconds(10);
// Old saves are pruned a while after start (out of the way of the initial snapshots), then daily.
constexpr auto kFirstPrune = std::chrono::minutes(2);
constexpr auto kPruneInterval = std::chrono::hours(24);

}  // namespace

std::string start_url(int port, const Config& config) {
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  if (config.watch_paths.empty()) url += "/settings";
  return url;
}

Application::Application(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

Application::~Application() {
  if (retention_) retention_->stop();
  stop_server();
}

void Application::start() {
  config_ = load_config(data_dir_);
  db_ = std::make_shared<Database>(database_file(data_dir_));
  app_ = create_app(data_dir_, db_);
  // A free port is taken and bound in one step, here on this thread, so that the window never
  // asks before the server listens and no other program can take the port in between.
  port_ = app_->bind_port(0);
  if (port_ < 0) {
    log_error("Cannot serve the dashboard: no port of 127.0.0.1 could be bound");
  } else {
    server_thread_ = std::thread([app = app_.get()] {
      try {
        app->serve();
      } catch (const std::exception& e) {
        log_failure("The dashboard server failed", e);
      }
    });
    app_->wait_until_ready();
    log_info("Serving dashboard at http://127.0.0.1:" + std::to_string(port_));
  }

  // Starting a watcher only arms its notifier: reading the projects (catch-up) and removing
  // what a killed run left behind happen on other threads, so the window opens at once.
  app_->watchers().remove_orphans_in_background();
  app_->watchers().replace(config_);
  retention_ = std::make_unique<RetentionRunner>(*db_, data_dir_, kFirstPrune, kPruneInterval);
  start_url_ = reelvane::start_url(port_, config_);
}

void Application::run_window(const WindowFactory& make_window) {
  WindowOptions options;
  options.url = start_url_;
  options.origin = "http://127.0.0.1:" + std::to_string(port_);
  std::unique_ptr<Window> window = make_window(options, bridge_);
  bridge_.set_window(window->dialogs());
  window->run();
  bridge_.set_window(nullptr);
}

void Application::shut_down() {
  if (retention_) retention_->stop();
  app_->watchers().stop_all();
  log_info("Watchers stopped");
  if (!app_->watchers().wait_idle(kPipelineWait)) {
    log_info("A change pipeline is still running; closing the database anyway");
  }
  db_->close();
  log_info("Database closed");
  stop_server();
}

void Application::stop_server() {
  if (!server_thread_.joinable()) return;
  app_->stop();
  server_thread_.join();
}

int run_main(const WindowFactory& make_window, const FailureReport& report_failure) {
  std::string trace;
  try {
    const std::filesystem::path data_dir = get_data_dir();
    init_log();
    Application application(data_dir);
    application.start();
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
