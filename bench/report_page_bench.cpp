// The report page of a 2 000-change report: the route's work (reading the stored report, its
// model, its view model, rendering the page) against a baseline from the same run, the rows
// rendered the way pages used to be, with the row partial handed to the template engine, which
// parses it again for every row. Target: the page in at most 50 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <sstream>
#include <string>

#include "bench_target.h"
#include "core/base/clock_ids.h"
#include "core/compare/differ.h"
#include "core/report/report_model.h"
#include "core/store/db.h"
#include "web/render.h"
#include "web/report_view.h"

namespace {

using namespace reelvane;
namespace fs = std::filesystem;
namespace mst = kainjow::mustache;

constexpr int64_t kFrame = 10584000000;
constexpr int kChanges = 2000;

using reelvane::bench::best_ms;

// Two snapshots whose comparison holds kChanges changes of several kinds on four tracks.
DiffReport big_report() {
  ProjectSnapshot before{.project_name = "Bench"};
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
  return diff_snapshots(before, after);
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  return mst::data(false);
}

}  // namespace

int main() {
  const fs::path templates = fs::path(REELVANE_SOURCE_DIR) / "src" / "web" / "templates";
  const fs::path dir = fs::temp_directory_path() / ("reelvane-report-bench-" + new_uuid());
  fs::create_directories(dir);
  std::printf("report page of %d changes\n", kChanges);
  {
    Database db(dir / "reelvane.db");
    const DiffReport report = big_report();
    db.save_diff_report(report);
    const PageRenderer renderer(templates);

    std::string html;
    const double page = best_ms(15, [&] {
      const ReportModel model = build_report_model(db.get_report(report.diff_id).value());
      Json variables = report_view(model, ReportQuery{});
      variables["page_title"] = "Report";
      html = renderer.render("diff_detail.html", variables);
    });

    // Where the page's time goes.
    StoredReport stored;
    const double read = best_ms(15, [&] { stored = db.get_report(report.diff_id).value(); });
    ReportModel model;
    const double fold = best_ms(15, [&] { model = build_report_model(stored); });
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

    std::printf("  %zu rows, page %.1f MB\n", rows.size(), html.size() / 1e6);
    std::printf("  whole page (read, view model, render): %8.2f ms (target <= 50 ms)\n", page);
    std::printf(
        "    stored report read %.2f ms, model %.2f ms, view model %.2f ms, render %.2f ms\n", read,
        fold, view_model, render);
    std::printf("  baseline, rows only, partial parsed per row: %8.2f ms\n", per_row);
    std::printf("  ratio page / baseline: %.2f\n", page / per_row);
    reelvane::bench::print_target("report page of 2 000 changes, in process", page, 50, " ms");
  }
  fs::remove_all(dir);
  return 0;
}
