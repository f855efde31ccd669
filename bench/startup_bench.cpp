// Start-up with many large watched projects: the time from opening the database to the first
// answer of the dashboard, taken the way start-up takes it (database, app, bound port, server
// thread, watchers through the application core), against the baseline of reading every
// watched file once on one thread (what start-up used to wait for before it answered). Also
// prints how long the catch-up on the workers takes to finish behind the answering server.
// Usage: startup_bench [files, default 20] [clips per track, default 2500]
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "bench_target.h"
#include "core/read/parser.h"
#include "core/store/config.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "core/store/sqlite_history_store.h"
#include "core/watch/watcher_set.h"
#include "generator/project_generator.h"
#include "web/app.h"

namespace {

using namespace reelvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20;
  const int clips_per_track = argc > 2 ? std::atoi(argv[2]) : 2500;
  const fs::path home =
      fs::temp_directory_path() / ("reelvane-startup-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  const fs::path data_dir = home / "data";

  // Each watched path is a project file of its own, as an editor's settings would list them.
  const gen::GeneratorOptions options{
      .sequences = 2, .video_tracks = 3, .audio_tracks = 2, .clips_per_track = clips_per_track};
  Config config;
  uintmax_t bytes = 0;
  for (int i = 0; i < files; ++i) {
    gen::GeneratorOptions one = options;
    one.seed = static_cast<uint64_t>(i + 1);
    const fs::path file = home / "projects" / ("Reel" + std::to_string(i) + ".prproj");
    fs::create_directories(file.parent_path());
    gen::write_project(gen::generate_project(one), one, file);
    bytes += fs::file_size(file);
    config.watch_paths.push_back(file.string());
  }
  std::cout << files << " watched project files, " << bytes / (1024 * 1024) << " MB on disk, "
            << clips_per_track * 5 * 2 << " clips each\n";

  // Baseline: every file read once, one after another.
  auto start = Clock::now();
  for (const std::string& path : config.watch_paths) parse_project(path);
  const double baseline = seconds_since(start);

  int status = 0;
  {
    start = Clock::now();
    auto db = std::make_shared<SqliteHistoryStore>(data_dir);
    auto app = create_app(data_dir, db);
    const int port = app->bind_port(0);
    if (port <= 0) return 1;
    std::thread server([&] { app->serve(); });
    app->wait_until_ready();
    app->watchers().remove_orphans_in_background();
    app->watchers().replace(config);
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Get("/");
    const double answered = seconds_since(start);
    if (!answer || answer->status != 200) status = 1;
    std::cout << "baseline: reading the " << files << " files: " << baseline << " s\n";
    std::cout << "start to first answer of /: " << answered << " s (target <= 0.5 s; "
              << answered / baseline << "x the baseline)" << std::endl;
    const bool caught_up = app->watchers().wait_idle(std::chrono::minutes(10));
    const double all_stored = seconds_since(start);
    std::cout << "catch-up (first snapshot of every file) done behind it after " << all_stored
              << " s" << (caught_up ? "" : " (not finished)") << "\n";
    reelvane::bench::print_target("start to first answer of /", answered, 0.5, " s");
    app->watchers().stop_all();
    app->stop();
    server.join();
  }
  fs::remove_all(home);
  return status;
}
