// The team store against the embedded one, in one run: a save of a 10 000-clip project (its first
// save, and a save of 20 edits stored as a delta with its report), the report page of a
// 2 000-change report and the report list of 200 reports, each over HTTP from the dashboard.
// The figures are ratios PostgreSQL / SQLite of the best of several interleaved rounds; targets
// at most 1.5x. The PostgreSQL side is a private server of its own (scripts/pg-test-server on a
// free port of 127.0.0.1, with fsync turned back on), stopped at the end; without PostgreSQL
// installed the benchmark says so and is skipped.
#include <httplib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bench_target.h"
#include "core/base/clock_ids.h"
#include "core/compare/differ.h"
#include "core/store/pg_connection.h"
#include "core/store/pg_history_store.h"
#include "core/store/sqlite_history_store.h"
#include "web/app.h"

namespace {

using namespace reelvane;
namespace fs = std::filesystem;
using reelvane::bench::best_ms;

// Clip times below are whole multiples of this value. The product needs 64 bits: the last clip on
// a track ends at 96 000 * kFrame, about 1.0e15.
constexpr int64_t kFrame = 10584000000;
constexpr int kTracks = 10;
constexpr int kClipsPerTrack = 1000;
constexpr int kRounds = 7;

// Returns what the command wrote to its standard output. An empty string means that it could not
// be started, exited with a nonzero status or printed nothing; callers cannot tell these apart.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // pclose waits for the command to end, and a nonzero status discards the output already read.
    if (::pclose(pipe) != 0) return {};
  }
  return out;
}

// A 10 000-clip project; `version` moves 20 clips' source in-points by that many frames.
ProjectSnapshot project(int version) {
  // The hash and the snapshot id are new on every call, so two calls with the same version still
  // give two different saves. Clip ids depend only on track and position and stay the same between
  // versions.
  ProjectSnapshot snapshot{.project_name = "Bench",
                           .file_path = "/show/Bench.prproj",
                           .file_hash = "hash-" + std::to_string(version) + "-" + new_uuid(),
                           .snapshot_id = new_uuid(),
                           .timestamp = now_local()};
  Sequence seq{.sequence_id = "s", .name = "Reel 1", .fps = 24.0};
  for (int t = 0; t < kTracks; ++t) {
    Track track{.index = t, .name = "V" + std::to_string(t + 1)};
    for (int c = 0; c < kClipsPerTrack; ++c) {
      const std::string id = std::to_string(t) + "-" + std::to_string(c);
      // True for clips 0 and 500 of each track, so 2 * 10 = 20 clips move. Both source points
      // shift by the same amount, which keeps the source length at 96 frames.
      const int64_t moved = (t * kClipsPerTrack + c) % 500 == 0 ? version : 0;
      track.clips.push_back(
          Clip{.clip_id = id,
               .name = "A0" + id + "_C001",
               .track_index = t,
               .track_name = track.name,
               .timeline_in = c * 96 * kFrame,
               .timeline_out = (c + 1) * 96 * kFrame,
               .source_in = moved * kFrame,
               .source_out = (96 + moved) * kFrame,
               .media_ref = MediaReference{.uid = "m" + id, .file_path = "/media/" + id + ".mov"}});
    }
    seq.video_tracks.push_back(std::move(track));
  }
  snapshot.sequences.push_back(std::move(seq));
  return snapshot;
}

// 2 000 changes of several kinds on four tracks.
DiffReport big_report() {
  ProjectSnapshot before = project(0);
  // The copy keeps the snapshot id and hash of `before`; only the clip edits below tell the two
  // apart.
  ProjectSnapshot after = before;
  int n = 0;
  for (Track& track : after.sequences[0].video_tracks) {
    // Four tracks with 500 edited clips each give the 2 000 changes.
    if (track.index >= 4) continue;
    for (int c = 0; c < 500; ++c) {
      Clip& clip = track.clips[static_cast<size_t>(c)];
      // The counter runs on across tracks, so the second track starts at n = 500 with a speed
      // change (500 % 3 = 2). In all there are 667 trims, 667 disabled clips and 666 speed
      // changes.
      switch (n++ % 3) {
        case 0:
          // Only the in-point moves, so the clip uses 92 source frames while its place on the
          // timeline stays the same.
          clip.source_in += 4 * kFrame;
          break;
        case 1:
          clip.enabled = false;
          break;
        default:
          clip.speed_ratio = 2.0;
          break;
      }
    }
  }
  DiffReport report = diff_snapshots(before, after);
  // time_pages fetches this report by that id, as /diff/big.
  report.diff_id = "big";
  return report;
}

// The remainder spreads the 200 listed reports over five project names, 40 each; every report has
// ten changes.
DiffReport small_report(int i) {
  DiffReport report{.diff_id = "listed-" + std::to_string(i),
                    .old_snapshot_id = "old",
                    .new_snapshot_id = "new",
                    .timestamp = now_local(),
                    .project_name = "Feature Reel " + std::to_string(i % 5)};
  for (int k = 0; k < 10; ++k) {
    report.changes.push_back(ClipChange{.change_type = "trimmed",
                                        .severity = "high",
                                        .sequence_name = "Main",
                                        .clip_name = "VFX_" + std::to_string(k),
                                        .description = "Shot changed"});
  }
  return report;
}

// One store's running state over all rounds. The times are minima, so they start at a value that
// any real measurement beats.
struct Side {
  std::shared_ptr<HistoryStore> store;
  std::string last_id;
  // What the latest save handed back for the next one to build on. It must hold a value before an
  // edit save, which dereferences it; the first save of each round replaces the one from the
  // previous store.
  std::optional<SnapshotBase> base;
  int version = 0;
  double first_save = 1e100;
  double edit_save = 1e100;
};

// A first save into an empty history, then saves of 20 edits each on the one before.
void time_saves(Side& side, const std::function<std::shared_ptr<HistoryStore>()>& fresh) {
  side.store = fresh();
  const ProjectSnapshot first = project(0);
  // Timed as a single run, since repeating the save would no longer meet an empty history. The
  // best is taken across rounds instead.
  side.first_save = std::min(side.first_save, best_ms(1, [&] {
                               StoredSave saved =
                                   side.store->store_save(first, nullptr, "", nullptr);
                               side.base = std::move(saved.as_base);
                             }));
  ProjectSnapshot previous = first;
  for (int n = 1; n <= 3; ++n) {
    // Gives 2, 3, 4 in the first round, then 5, 6, 7 and 1, 2, 3. The result is never 0 and never
    // equals the one before, so each save really changes the 20 clips.
    ProjectSnapshot next = project(++side.version % 7 + 1);
    // Compared outside the timed part, so the figure covers storing the report but not computing
    // it.
    DiffReport report = diff_snapshots(previous, next);
    side.edit_save = std::min(side.edit_save, best_ms(1, [&] {
                                StoredSave saved = side.store->store_save(
                                    next, &report, previous.snapshot_id, &*side.base);
                                side.base = std::move(saved.as_base);
                              }));
    // Moved only after the save, which still needs the previous snapshot's id.
    previous = std::move(next);
  }
}

struct Pages {
  double report_page = 1e100;
  double report_list = 1e100;
};

Pages time_pages(std::shared_ptr<HistoryStore> store, const fs::path& data_dir) {
  store->save_diff_report(big_report());
  for (int i = 0; i < 200; ++i) store->save_diff_report(small_report(i));
  auto app = create_app(data_dir, store, fs::path(REELVANE_SOURCE_DIR) / "src" / "web");
  // Port 0 lets the system pick a free port. Binding comes before the thread starts, so the client
  // knows the port.
  const int port = app->bind_port(0);
  std::thread server([&] { app->serve(); });
  app->wait_until_ready();
  httplib::Client client("127.0.0.1", port);
  Pages pages;
  // Ends the process on any answer but 200, so that a quick error page is never timed as a result.
  const auto get = [&](const char* path) {
    const auto res = client.Get(path);
    if (!res || res->status != 200) {
      std::fprintf(stderr, "pg_store_bench: %s answered %d\n", path, res ? res->status : -1);
      std::exit(1);
    }
  };
  get("/diff/big");  // templates parsed, connections warm
  pages.report_page = best_ms(kRounds, [&] { get("/diff/big"); });
  pages.report_list = best_ms(kRounds, [&] { get("/"); });
  // The server must be told to stop before the join, which waits for serve() to return.
  app->stop();
  server.join();
  return pages;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "reelvane-pgbench-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the path is taken from it only afterwards.
  // The folder starts out open to its owner alone.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  // The server runs as the postgres user when this runs as root: it must reach its folder.
  fs::permissions(dir, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  const std::string script = std::string(REELVANE_SOURCE_DIR) + "/scripts/pg-test-server";
  const std::string keys = run(script + " start " + (dir / "pg").string() + " 2>&1");
  // A port in the output is the sign that the server started; without one the benchmark ends with
  // status 0.
  if (keys.find("port=") == std::string::npos) {
    std::printf("pg_store_bench: skipped: no private PostgreSQL server could be started (%s)\n",
                keys.empty() ? "scripts/pg-test-server failed" : keys.c_str());
    fs::remove_all(dir);
    return 0;
  }
  detail::PgSettings admin;
  std::istringstream words(keys);
  // Splits the output at whitespace and each word at its first '=', so "port=5433" gives key
  // "port" and value "5433". Words without '=' and unknown keys are passed over.
  for (std::string word; words >> word;) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "host") admin.host = value;
    if (key == "port") admin.port = std::stoll(value);
    if (key == "user") admin.user = value;
    if (key == "dbname") admin.database = value;
  }
  // The tests' server skips fsync; a save here is made durable as the embedded store makes it.
  {
    detail::PgConnection connection(admin);
    // Sent apart from the reload because ALTER SYSTEM cannot run inside a transaction block. It
    // only writes the setting; the reload below puts it into effect without a restart.
    connection.exec_script("ALTER SYSTEM SET fsync = on", "Making commits durable");
    connection.exec_script("SELECT pg_reload_conf()", "Making commits durable");
  }
  int databases = 0;
  const auto fresh_pg = [&]() -> std::shared_ptr<HistoryStore> {
    detail::PgSettings s = admin;
    s.database = "bench_" + std::to_string(++databases);
    // Issued over a short-lived connection to the admin database, since the new one must exist
    // before the store opens it. The counter keeps names distinct, so each store starts empty.
    detail::PgConnection(admin).exec_script("CREATE DATABASE " + s.database, "Making a database");
    return std::make_shared<PgHistoryStore>(s);
  };
  int folders = 0;
  const auto fresh_sqlite = [&]() -> std::shared_ptr<HistoryStore> {
    return std::make_shared<SqliteHistoryStore>(dir / ("sqlite-" + std::to_string(++folders)));
  };

  bool met = true;
  try {
    // Declared inside the try block, so both sides let go of their stores before the server is
    // stopped, on success and on an exception alike.
    Side sqlite, pg;
    // Alternating the sides within a round lets a slow spell of the machine fall on both rather
    // than on one.
    for (int round = 0; round < kRounds; ++round) {
      time_saves(sqlite, fresh_sqlite);
      time_saves(pg, fresh_pg);
    }
    std::printf("%-40s %10s %10s\n", "10 000-clip save", "SQLite ms", "PG ms");
    std::printf("%-40s %10.1f %10.1f\n", "first save (full)", sqlite.first_save, pg.first_save);
    std::printf("%-40s %10.1f %10.1f\n", "20 edits (delta and report)", sqlite.edit_save,
                pg.edit_save);
    // `&=` evaluates its right side even after a miss, so every target line is printed.
    met &= bench::print_target("first 10 000-clip save, PostgreSQL / SQLite",
                               pg.first_save / sqlite.first_save, 1.5, "x");
    met &= bench::print_target("10 000-clip save of 20 edits, PostgreSQL / SQLite",
                               pg.edit_save / sqlite.edit_save, 1.5, "x");

    // Fresh stores again, so the list page shows only the reports saved by time_pages and none
    // from the save rounds.
    const Pages sqlite_pages = time_pages(fresh_sqlite(), dir / "pages-sqlite");
    const Pages pg_pages = time_pages(fresh_pg(), dir / "pages-pg");
    std::printf("%-40s %10.1f %10.1f\n", "report page, 2 000 changes", sqlite_pages.report_page,
                pg_pages.report_page);
    std::printf("%-40s %10.1f %10.1f\n", "report list, 200 reports", sqlite_pages.report_list,
                pg_pages.report_list);
    met &= bench::print_target("report page from PostgreSQL / SQLite",
                               pg_pages.report_page / sqlite_pages.report_page, 1.5, "x");
    met &= bench::print_target("report list from PostgreSQL / SQLite",
                               pg_pages.report_list / sqlite_pages.report_list, 1.5, "x");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pg_store_bench: %s\n", e.what());
    // The server's files lie in this folder, so it is stopped before the folder is removed.
    run(script + " stop " + (dir / "pg").string());
    fs::remove_all(dir);
    return 1;
  }
  run(script + " stop " + (dir / "pg").string());
  std::error_code ec;
  // The error code overload keeps a failed cleanup from throwing, as this call is outside the try
  // block.
  fs::remove_all(dir, ec);
  (void)met;  // a missed target is reported, not a failure
  return 0;
}
