// A save stored by one bay, seen by a second bay on the same team history: from the moment the
// save settles (handed to the first bay's save queue) until the report is in the second bay's
// reading of the shared database (what its dashboard's next poll of /api/latest answers, at most
// a second later) and until the second bay's desktop is told. A private PostgreSQL server of the
// benchmark's own (scripts/pg-test-server).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_target.h"
#include "core/app/app_core.h"
#include "core/app/team_updates.h"
#include "core/base/clock_ids.h"
#include "core/notify/save_announcer.h"
#include "core/store/pg_connection.h"
#include "core/store/pg_history_store.h"
#include "generator/project_generator.h"

namespace fs = std::filesystem;
using namespace reelvane;
using Clock = std::chrono::steady_clock;

namespace {

// Runs two AppCore instances in one process against the same PostgreSQL server and times how long
// a save made through the first takes to show up in the second. Each round rewrites one project
// file, submits it to bay1 and picks up the report id from the save observer. That id drives both
// measurements: bay2's database is polled for it, and TimedDesktop is asked when it was announced.
// Both intervals start at the same instant, and the slowest round is what the limits are checked
// against.
constexpr int kSaves = 10;
// Added to the slowest stored time as the worst wait for a poll: 300 ms stored counts as (300 +
// 1000) / 1000 = 1.3 s against the limit of 2 s.
constexpr double kDashboardPollMs = 1000;  // static/app.js POLL_MS

// Keeps the arrival time of every notice by report id, so wait_for also works when the notice came
// before the call. The mutex guards the map between the notifying thread and the waiting one.
class TimedDesktop : public DesktopNotifier {
 public:
  void show(const SaveNotice& notice) override {
    std::lock_guard hold(lock_);
    told_[notice.report_id] = Clock::now();
    changed_.notify_all();
  }
  // When the report was told, waiting up to 10 s.
  std::optional<Clock::time_point> wait_for(const std::string& report_id) {
    std::unique_lock hold(lock_);
    // The predicate is tested before sleeping, so an earlier notice returns at once. After a
    // timeout the lookup below finds nothing and the caller gets nullopt.
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return told_.contains(report_id); });
    const auto it = told_.find(report_id);
    return it == told_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> told_;
};

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / ("reelvane-cross-bay-" + new_uuid());
  const fs::path server = base / "pg";
  const std::string script = std::string(REELVANE_SOURCE_DIR) + "/scripts/pg-test-server";
  fs::create_directories(base);
  if (!run(script + " start " + server.string() + " > /dev/null")) {
    std::fprintf(stderr, "cross_bay_bench: no PostgreSQL server could be started\n");
    return 1;
  }
  int status = 0;
  {
    std::ifstream port_file(server / "port");
    int64_t port = 0;
    port_file >> port;
    const detail::PgSettings settings{
        .host = "127.0.0.1", .port = port, .database = "postgres", .user = "reelvane_test"};
    // Each bay has its own directory and its own store object; the settings they share lead both
    // to the same database.
    AppCore bay1(base / "bay1", std::make_shared<PgHistoryStore>(settings),
                 AppCoreOptions{.spool_saves = true, .team = settings});
    AppCore bay2(base / "bay2", std::make_shared<PgHistoryStore>(settings),
                 AppCoreOptions{.spool_saves = true, .team = settings});
    auto desktop = std::make_shared<TimedDesktop>();
    bay2.announcer().set_desktop(desktop);
    // No save is submitted until both bays report listening, so connection start-up stays out of
    // the first figure.
    while (!bay1.team()->listening() || !bay2.team()->listening()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const fs::path file = base / "shared" / "Reel1.prproj";
    fs::create_directories(file.parent_path());
    gen::GeneratorOptions options{.clips_per_track = 200, .filler = 0};
    gen::GenProject project = gen::generate_project(options);
    std::mutex lock;
    std::optional<std::string> last_report;
    // The id is passed under a mutex because the observer may run on another thread than main.
    bay1.set_save_observer([&](const SaveResult& r) {
      std::lock_guard hold(lock);
      last_report = r.report_id;
    });
    std::vector<double> stored_ms, told_ms;
    // Eleven saves are made, 0 to 10, and the ten after the first are measured.
    for (int n = 0; n <= kSaves; ++n) {
      // A different clip is trimmed each round, so every save differs from the one before it.
      if (n > 0)
        gen::trim_clip(project, {.sequence = 0, .track = 1, .clip = n}, gen::kTicksPerFrame24, 0);
      gen::write_project(project, options, file);
      // Taken after the file is written, so generating and writing the project are not counted.
      const auto settled = Clock::now();
      bay1.saves().submit(file.string(), SaveKind::settled);
      bay1.saves().wait_idle(std::chrono::seconds(30));
      if (n == 0) continue;  // a first save has no report
      std::string report_id;
      {
        std::lock_guard hold(lock);
        report_id = last_report.value_or("");
      }
      if (report_id.empty()) {
        std::fprintf(stderr, "cross_bay_bench: save %d stored no report\n", n);
        status = 1;
        break;
      }
      // Polling begins only after bay1's queue wait has returned, so the stored figure includes
      // that wait, plus up to about a millisecond of sleep.
      while (!bay2.db().get_report(report_id))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stored_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - settled).count());
      const auto told = desktop->wait_for(report_id);
      if (!told) {
        std::fprintf(stderr, "cross_bay_bench: the second bay was not told of save %d\n", n);
        status = 1;
        break;
      }
      // Uses the time recorded inside show(), so the polling above does not inflate this figure.
      told_ms.push_back(std::chrono::duration<double, std::milli>(*told - settled).count());
    }
    if (status == 0) {
      // A zero status means that no round broke off, so both vectors hold kSaves values and
      // max_element has something to point to.
      const double stored = *std::max_element(stored_ms.begin(), stored_ms.end());
      const double told = *std::max_element(told_ms.begin(), told_ms.end());
      std::printf("%d saves of a %d-clip project; slowest of them:\n", kSaves,
                  options.clips_per_track * (options.video_tracks + options.audio_tracks));
      std::printf("  in the second bay's reading of the database %.1f ms after settling\n", stored);
      std::printf("  told on the second bay's desktop %.1f ms after settling\n", told);
      bench::print_target("report on the second bay's dashboard after the save settles (s)",
                          (stored + kDashboardPollMs) / 1000.0, 2.0, " s");
      bench::print_target("report told on the second bay's desktop after the save settles (s)",
                          told / 1000.0, 2.0, " s");
    }
    // Both bays are stopped while the observer's captured locals still exist; these are destroyed
    // before the bays at the end of the block.
    bay1.stop(std::chrono::seconds(10));
    bay2.stop(std::chrono::seconds(10));
  }
  // Runs after the block has destroyed both bays and their stores, and before the server's
  // directory under base is deleted.
  run(script + " stop " + server.string());
  fs::remove_all(base);
  // Only a failed round makes this nonzero; a missed target is printed but does not change the
  // exit status.
  return status;
}
