// The report page of a 2 000-change report: the route's work (reading the stored report, its
// model, its view model, rendering the page) against a baseline from the same run, the rows
// rendered the way pages used to be, with the row partial handed to the template engine, which
// parses it again for every row. Then the page over HTTP from the real server on 127.0.0.1 with
// the other core busy: a busy loop pinned to the second processor this process may use, the
// client on the first (the server's threads run where the kernel puts them), and as the
// baseline the same fetch with nothing busy. Targets: the page in at most 50 ms, in process and
// over HTTP under load (median of 15 fetches).
#include <httplib.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_target.h"
#include "core/base/clock_ids.h"
#include "core/compare/differ.h"
#include "core/report/report_model.h"
#include "core/shots/shot_settings.h"
#include "core/store/config.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "core/store/sqlite_history_store.h"
#include "web/app.h"
#include "web/render.h"
#include "web/report_shots_source.h"
#include "web/report_view.h"

namespace {

using namespace reelvane;
namespace fs = std::filesystem;
namespace mst = kainjow::mustache;

constexpr int64_t kFrame = 10584000000;
// A multiple of 16 splits evenly: four tracks of 500 clips, each track with 125 clips of every
// kind of edit. Each clip is edited exactly once.
constexpr int kChanges = 2000;

using reelvane::bench::best_ms;

// Two saves of one project whose comparison holds kChanges changes of several kinds on four
// tracks, every clip named by the project's shot rule (see store_project).
std::pair<ProjectSnapshot, ProjectSnapshot> two_saves() {
  ProjectSnapshot before{.project_name = "Bench",
                         .file_path = "/projects/Bench.prproj",
                         .file_hash = "hash-before",
                         .snapshot_id = "before",
                         .timestamp = *parse_timestamp("2027-01-02T09:00:00")};
  Sequence seq{.sequence_id = "s", .name = "Reel 1", .fps = 24.0};
  for (int t = 0; t < 4; ++t) {
    Track track{.index = t, .name = "V" + std::to_string(t + 1)};
    for (int c = 0; c < kChanges / 4; ++c) {
      const std::string id = std::to_string(t) + "-" + std::to_string(c);
      track.clips.push_back(
          Clip{.clip_id = id,
               .name = "A0" + id + "_C001",
               .track_index = t,
               .track_name = track.name,
               .timeline_in = c * 96 * kFrame,
               .timeline_out = (c + 1) * 96 * kFrame,
               .source_in = 0,
               .source_out = 96 * kFrame,
               .media_ref = MediaReference{.uid = "m" + id, .file_path = "/media/" + id + ".mov"}});
    }
    seq.video_tracks.push_back(std::move(track));
  }
  before.sequences.push_back(seq);
  ProjectSnapshot after = before;
  after.snapshot_id = "after";
  after.file_hash = "hash-after";
  after.timestamp = *parse_timestamp("2027-01-02T10:00:00");
  int n = 0;
  for (Track& track : after.sequences[0].video_tracks) {
    for (Clip& clip : track.clips) {
      switch (n++ % 4) {
        case 0:
          clip.source_in += 4 * kFrame;
          break;
        case 1:
          clip.enabled = false;
          break;
        case 2:
          clip.speed_ratio = 2.0;
          break;
        default:
          clip.media_ref->file_path = "/media/v2/" + clip.clip_id + ".mov";
          break;
      }
    }
  }
  return {std::move(before), std::move(after)};
}

// The two saves stored as the watcher stores them, their report, a shot rule that names every
// clip and a turnover of the first save: the page then finds its shots and handles in both
// snapshots and the turnover. Returns the report.
DiffReport store_project(const fs::path& dir, Database& db) {
  const auto [before, after] = two_saves();
  Config config = load_config(dir);
  ShotSettings own;
  own.rules = {ShotRule{.pattern = "^(A0[0-9]+-[0-9]+)"}};
  config.shots.projects[before.file_path] = own;
  save_config(dir, config);
  save_snapshot(before, dir);
  db.save_snapshot_meta(before);
  save_snapshot(after, dir);
  DiffReport report = diff_snapshots(before, after);
  report.diff_id = "bench-report";
  report.timestamp = after.timestamp;
  db.save_snapshot_with_report(after, &report);
  db.save_turnover(
      Turnover{.snapshot_id = before.snapshot_id, .file_path = before.file_path, .name = "TO-01"});
  return report;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Converts recursively, member by member and item by item. An empty string becomes false, so a
// template section on that key is skipped and an inverted section is shown.
mst::data to_data(const Json& value) {
  if (value.is_object()) {
    mst::data out{mst::data::type::object};
    for (const auto& [key, member] : value.items()) out.set(key, to_data(member));
    return out;
  }
  if (value.is_array()) {
    mst::data out{mst::data::type::list};
    for (const auto& item : value) out.push_back(to_data(item));
    return out;
  }
  if (value.is_string()) {
    return value.get<std::string>().empty() ? mst::data(false)
                                            : mst::data(value.get<std::string>());
  }
  if (value.is_number_integer()) return mst::data(std::to_string(value.get<int64_t>()));
  if (value.is_boolean()) return mst::data(value.get<bool>());
  // Null and non-integer numbers end here and count as false in the template.
  return mst::data(false);
}

// The processors this process may run on, in order.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

void pin_this_thread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Milliseconds of each of `rounds` fetches of `path`, sorted; exits when one fails.
std::vector<double> fetch_times(httplib::Client& client, const std::string& path, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto res = client.Get(path.c_str());
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!res || res->status != 200) {
      std::fprintf(stderr, "report_page_bench: GET %s failed\n", path.c_str());
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  return times;
}

// The page over HTTP, first with nothing else running and then with a busy loop on the second
// allowed processor, the client on the first. Returns the median under load.
double page_over_http(const fs::path& dir, const std::shared_ptr<HistoryStore>& db,
                      const std::string& diff_id) {
  constexpr int kFetches = 15;
  const std::vector<int> cpus = allowed_cpus();
  auto app = create_app(dir, db);
  const int port = app->bind_port(0);
  if (port <= 0) {
    std::fprintf(stderr, "report_page_bench: no port on 127.0.0.1\n");
    std::exit(1);
  }
  std::thread server([&] { app->serve(); });
  app->wait_until_ready();
  const std::string path = "/diff/" + diff_id;
  std::vector<double> quiet;
  std::vector<double> loaded;
  std::thread client_thread([&] {
    if (!cpus.empty()) pin_this_thread(cpus[0]);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    // More fetches than the server has request workers, each of which parses its templates once.
    fetch_times(client, path, 40);
    quiet = fetch_times(client, path, kFetches);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
      if (cpus.size() > 1) pin_this_thread(cpus[1]);
      volatile uint64_t spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
    loaded = fetch_times(client, path, kFetches);
    stop = true;
    busy.join();
  });
  client_thread.join();
  app->stop();
  server.join();
  const auto median = [](const std::vector<double>& t) { return t[t.size() / 2]; };
  std::printf("  over HTTP (%zu processors allowed; client on %d, busy loop on %d):\n", cpus.size(),
              cpus.empty() ? -1 : cpus[0], cpus.size() > 1 ? cpus[1] : -1);
  std::printf("    nothing busy:    median %7.2f ms, best %7.2f ms of %d\n", median(quiet),
              quiet.front(), kFetches);
  std::printf("    other core busy: median %7.2f ms, best %7.2f ms of %d (%.2f x nothing busy)\n",
              median(loaded), loaded.front(), kFetches, median(loaded) / median(quiet));
  return median(loaded);
}

}  // namespace

int main() {
  const fs::path templates = fs::path(REELVANE_SOURCE_DIR) / "src" / "web" / "templates";
  const fs::path dir = fs::temp_directory_path() / ("reelvane-report-bench-" + new_uuid());
  fs::create_directories(dir);
  std::printf("report page of %d changes\n", kChanges);
  {
    const auto db_handle = std::make_shared<SqliteHistoryStore>(dir);
    HistoryStore& db = *db_handle;
    const DiffReport report = store_project(dir, db_handle->database());
    const PageRenderer renderer(templates);

    // The route's work as a user gets it: the stored report, its model, its shots found in the
    // two snapshots and the turnover, its view model, the page.
    std::string html;
    const auto whole_page = [&] {
      const ReportModel model =
          model_with_shots(db, dir, build_report_model(db.get_report(report.diff_id).value()));
      Json variables = report_view(model, ReportQuery{});
      variables["page_title"] = "Report";
      html = renderer.render("diff_detail.html", variables);
    };
    const auto first_start = std::chrono::steady_clock::now();
    whole_page();
    const double first_view =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_start)
            .count();
    const double page = best_ms(15, whole_page);

    // Where the page's time goes.
    StoredReport stored;
    const double read = best_ms(15, [&] { stored = db.get_report(report.diff_id).value(); });
    ReportModel model;
    const double fold = best_ms(15, [&] { model = build_report_model(stored); });
    const double shots =
        best_ms(15, [&] { model = model_with_shots(db, dir, build_report_model(stored)); });
    Json variables;
    const double view_model = best_ms(15, [&] { variables = report_view(model, ReportQuery{}); });
    variables["page_title"] = "Report";
    const double render =
        best_ms(15, [&] { html = renderer.render("diff_detail.html", variables); });

    // Baseline: the same rows through the row partial, parsed per row.
    const Json view = report_view(model, ReportQuery{});
    Json rows = Json::array();
    for (const Json& group : view["sev_groups"]) {
      for (const Json& row : group["rows"]) rows.push_back(row);
    }
    const std::string partial_text = slurp(templates / "change.html");
    mst::data data{mst::data::type::object};
    data.set("rows", to_data(rows));
    data.set("change", mst::partial{[&partial_text] { return partial_text; }});
    mst::mustache list{"{{#rows}}{{>change}}{{/rows}}"};
    std::string baseline_html;
    const double per_row = best_ms(5, [&] { baseline_html = list.render(data); });

    const auto count = [&html](const std::string& text) {
      size_t n = 0;
      for (size_t at = html.find(text); at != std::string::npos; at = html.find(text, at + 1)) ++n;
      return n;
    };
    std::printf("  %zu rows (%zu with a shot, %zu with handles), page %.1f MB\n", rows.size(),
                count("<a class=\"shot\""), count("<p class=\"shot-handles"), html.size() / 1e6);
    std::printf("  first view (the snapshots read): %8.2f ms\n", first_view);
    std::printf("  repeated view (read, shots, view model, render): %8.2f ms (target <= 50 ms)\n",
                page);
    std::printf(
        "    stored report read %.2f ms, model %.2f ms, model with shots %.2f ms, view model %.2f "
        "ms, render %.2f ms\n",
        read, fold, shots, view_model, render);
    std::printf("  baseline, rows only, partial parsed per row: %8.2f ms\n", per_row);
    std::printf("  ratio page / baseline: %.2f\n", page / per_row);
    const double over_http = page_over_http(dir, db_handle, report.diff_id);
    reelvane::bench::print_target("report page of 2 000 changes, in process", page, 50, " ms");
    reelvane::bench::print_target("report page of 2 000 changes, over HTTP, other core busy",
                                  over_http, 50, " ms");
  }
  fs::remove_all(dir);
  return 0;
}
