// reelvane-dashboard: serves the dashboard on 127.0.0.1 from the data directory of a chosen
// HOME, optionally filled with demonstration history first; also writes versions of the
// demonstration projects. Used by the browser tests and for trying the pages by hand.
//
//   reelvane-dashboard serve --home DIR [--port N] [--seed] [--media FILE]
//       Prints "http://127.0.0.1:PORT/" once the server accepts connections, then serves until
//       SIGTERM or SIGINT. Watches the paths of DIR's settings like the app does.
//   reelvane-dashboard write-project NAME VERSION PATH [--media FILE]
//       Writes that version of a demonstration project (a save, as the editor would do it).
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/store/config.h"
#include "core/store/history_store.h"
#include "core/store/owner_lock.h"
#include "core/store/sqlite_history_store.h"
#include "core/watch/watcher_set.h"
#include "dashboard_server/seed.h"
#include "web/app.h"

namespace reelvane {
namespace {

constexpr char kUsage[] =
    "usage: reelvane-dashboard serve --home DIR [--port N] [--seed] [--media FILE]\n"
    "       reelvane-dashboard write-project NAME VERSION PATH [--media FILE]\n";

struct Options {
  std::string command;
  std::vector<std::string> positional;
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> media;
  int port = 0;
  bool seed = false;
};

int int_argument(const std::string& name, const std::string& text) {
  const std::optional<int64_t> value = parse_int_text(text);
  if (!value || *value < 0 || *value > 65535) {
    throw std::invalid_argument(name + " needs a whole number from 0 to 65535, not \"" + text +
                                "\"");
  }
  return static_cast<int>(*value);
}

Options parse_options(int argc, char** argv) {
  Options o;
  if (argc < 2) throw std::invalid_argument("missing command");
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--home") {
      o.home = std::filesystem::path(value());
    } else if (arg == "--media") {
      o.media = std::filesystem::absolute(value());
    } else if (arg == "--port") {
      o.port = int_argument("--port", value());
    } else if (arg == "--seed") {
      o.seed = true;
    } else if (arg.starts_with("--")) {
      throw std::invalid_argument("unknown option " + arg);
    } else {
      o.positional.push_back(arg);
    }
  }
  return o;
}

int write_project(const Options& o) {
  if (o.positional.size() != 3)
    throw std::invalid_argument("write-project needs NAME VERSION PATH");
  const int version = int_argument("VERSION", o.positional[1]);
  seed::write_project_version(o.positional[0], version, o.positional[2], o.media);
  return 0;
}

int serve(const Options& o) {
  if (!o.home) throw std::invalid_argument("serve needs --home DIR");
  std::filesystem::create_directories(*o.home);
  // The data directory is found from HOME, as the app finds it, once; everything below is
  // handed it.
  setenv("HOME", std::filesystem::absolute(*o.home).c_str(), 1);
  const std::filesystem::path data_dir = get_data_dir();
  // A writer like the app: one per data directory.
  const OwnerLock owner(data_dir);

  // SIGTERM and SIGINT are taken by sigwait below; block them before any thread starts so
  // that every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  init_log();
  auto db = std::make_shared<SqliteHistoryStore>(data_dir);
  if (o.seed) seed::seed_history(*db, *o.home / "projects", o.media);

  std::unique_ptr<App> app = create_app(data_dir, db);
  app->watchers().replace(load_config(data_dir));
  const int port = app->bind_port(o.port);
  if (port <= 0) {
    std::cerr << "reelvane-dashboard: cannot bind 127.0.0.1:" << o.port << "\n";
    return 1;
  }
  std::thread server([&] { app->serve(); });
  app->wait_until_ready();
  std::cout << "http://127.0.0.1:" << port << "/" << std::endl;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  app->stop();
  server.join();
  app->watchers().stop_all();
  app->watchers().wait_idle(std::chrono::seconds(10));
  app.reset();
  db->close();
  return 0;
}

}  // namespace
}  // namespace reelvane

int main(int argc, char** argv) {
  using namespace reelvane;
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "reelvane-dashboard: " << e.what() << "\n" << kUsage;
    return 2;
  }
  try {
    if (options.command == "serve") return serve(options);
    if (options.command == "write-project") return write_project(options);
    std::cerr << "reelvane-dashboard: unknown command " << options.command << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    log_failure("reelvane-dashboard failed", e);
    return 1;
  }
}
