// Load test of the dashboard server: requests per second and p99 latency of "/" (50 stored
// reports), of /api/latest, and of a static file on the same server as the baseline. Starts the
// real app over a seeded database in a temporary data directory on 127.0.0.1 and drives it with
// wrk. Usage: web_bench [seconds per endpoint, default 5] [connections, default 8]
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "core/base/models.h"
#include "core/store/config.h"
#include "core/store/db.h"
#include "core/store/sqlite_history_store.h"
#include "web/app.h"

namespace {

using namespace reelvane;

struct Load {
  double requests_per_second = 0;
  double p99_ms = 0;
};

// Goes through a shell, so pipes and redirections in the command work. The exit status is dropped:
// callers judge by the text alone, and a pipe that cannot be opened looks like a command that
// printed nothing.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// wrk picks the unit by size, so 850us becomes 0.85 and 1.2s becomes 1200.
double to_ms(double value, const std::string& unit) {
  if (unit == "us") return value / 1000.0;
  if (unit == "s") return value * 1000.0;
  return value;  // ms
}

// Gives nullopt, with wrk's output on stderr, when a figure is missing or some answers failed.
std::optional<Load> load(int port, const std::string& path, int seconds, int connections) {
  // wrk refuses fewer connections than threads, so a single connection gets one thread; 8
  // connections are split over two.
  const int threads = connections < 2 ? 1 : 2;
  const std::string command = "wrk -t" + std::to_string(threads) + " -c" +
                              std::to_string(connections) + " -d" + std::to_string(seconds) +
                              "s --latency http://127.0.0.1:" + std::to_string(port) + path +
                              " 2>&1";
  // Must stay alive and unchanged while rps and p99 are used: the matches point into this string.
  const std::string out = run(command);
  std::smatch rps;
  std::smatch p99;
  // The second pattern needs 99% at the start of a line of the latency table. A time in a unit
  // other than us, ms or s does not match, and the run is rejected.
  if (!std::regex_search(out, rps, std::regex(R"(Requests/sec:\s+([0-9.]+))")) ||
      !std::regex_search(out, p99, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s))"))) {
    std::cerr << "wrk output not understood for " << path << ":\n" << out;
    return std::nullopt;
  }
  // Error answers can be much cheaper than real ones, so their rate would not be comparable.
  if (out.find("Non-2xx") != std::string::npos) {
    std::cerr << "wrk saw failing answers for " << path << ":\n" << out;
    return std::nullopt;
  }
  return Load{std::stod(rps[1]), to_ms(std::stod(p99[1]), p99[2])};
}

// The index makes the ids distinct while project names repeat every five reports: report 7 belongs
// to "Feature Reel 2".
DiffReport seeded_report(int i) {
  DiffReport report;
  report.diff_id = "seeded-" + std::to_string(i);
  report.timestamp = reelvane::now_local();
  report.old_snapshot_id = "old-" + std::to_string(i);
  report.new_snapshot_id = "new-" + std::to_string(i);
  report.project_name = "Feature Reel " + std::to_string(i % 5);
  report.sequences_added = {"Conform v" + std::to_string(i)};
  static const char* kTypes[][2] = {{"removed", "high"},
                                    {"trimmed", "high"},
                                    {"added", "medium"},
                                    {"moved", "medium"},
                                    {"enabled_changed", "low"}};
  // Each type and severity pair is used twice; k = 7 takes row 2, added with medium.
  for (int k = 0; k < 10; ++k) {
    ClipChange change;
    change.change_type = kTypes[k % 5][0];
    change.severity = kTypes[k % 5][1];
    change.sequence_name = "Main";
    change.clip_name = "VFX_" + std::to_string(i) + "_" + std::to_string(k);
    change.description = "Shot changed: " + change.clip_name;
    report.changes.push_back(change);
  }
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 8;
  // The shell prints wrk's path when it finds it and nothing otherwise. Without wrk the bench
  // counts as skipped, not failed.
  if (run("command -v wrk").empty()) {
    std::cout << "web_bench: wrk is not installed; skipped\n";
    return 0;
  }

  std::string pattern = (std::filesystem::temp_directory_path() / "reelvane-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path data_dir = pattern;

  int status = 0;
  {
    // This block ends before the directory is removed, so the app and the store are destroyed by
    // then.
    auto db = std::make_shared<SqliteHistoryStore>(data_dir / "bench.db", data_dir);
    for (int i = 0; i < 50; ++i) db->save_diff_report(seeded_report(i));
    ProjectSnapshot snapshot;
    snapshot.project_name = "Feature Reel";
    db->database().save_snapshot_meta(snapshot);

    auto app = create_app(data_dir, db);
    // Port 0 lets the system choose a free port; the returned number is the one wrk must call.
    const int port = app->bind_port(0);
    if (port <= 0) return 1;
    std::thread server([&] { app->serve(); });
    app->wait_until_ready();

    struct Target {
      const char* name;
      const char* path;
    } const kTargets[] = {{"static file (baseline)", "/static/app.css"},
                          {"index, 50 reports", "/"},
                          {"/api/latest", "/api/latest"}};
    std::optional<Load> baseline;
    std::printf("%-24s %12s %10s %10s\n", "endpoint", "req/s", "p99 ms", "vs static");
    for (const auto& target : kTargets) {
      const auto result = load(port, target.path, seconds, connections);
      if (!result) {
        // The other endpoints are still measured, and the server is still stopped and joined
        // below.
        status = 1;
        continue;
      }
      // The static file comes first in kTargets to set this. Against 8000 req/s there, a page at
      // 2000 prints 0.25x.
      if (!baseline) baseline = result;
      std::printf("%-24s %12.0f %10.2f %9.2fx\n", target.name, result->requests_per_second,
                  result->p99_ms, result->requests_per_second / baseline->requests_per_second);
    }
    // Must come before the join, which waits for serve() to return.
    app->stop();
    server.join();
  }
  // With an error code remove_all reports failure without throwing, so a failed clean-up does not
  // change the exit status.
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
  return status;
}
