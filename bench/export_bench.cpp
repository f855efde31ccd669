// Exports of a 10 000-change stored report: reading it back and building its model, then the CSV,
// the spreadsheet and a change EDL, each against a baseline from the same run, comparing the two
// saves again (what exports cost before they came from the stored report). Target: each export,
// the read and model included, in at most 1 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_target.h"
#include "core/base/clock_ids.h"
#include "core/compare/differ.h"
#include "core/export/csv_export.h"
#include "core/export/edl_export.h"
#include "core/export/xlsx_export.h"
#include "core/report/report_model.h"
#include "core/store/db.h"

namespace {

using namespace reelvane;
namespace fs = std::filesystem;

// Builds two snapshots in memory, stores the report of their comparison in a fresh database, and
// times turning that stored report into three export formats. Reading and model building are timed
// once, and that best time is added to the best time of each export, so a printed total is the sum
// of two separate measurements. The model left by the read step is the input of every export,
// which fixes the order of the steps. Comparing the snapshots again gives the baseline for the
// ratios.
constexpr int64_t kFrame = 10584000000;
constexpr int kChanges = 10000;

using reelvane::bench::best_ms;

// Two saves whose comparison holds kChanges changes of four kinds on four tracks.
std::pair<ProjectSnapshot, ProjectSnapshot> saves() {
  ProjectSnapshot before{.project_name = "Bench", .snapshot_id = "old"};
  Sequence seq{.sequence_id = "s", .name = "Reel 1", .fps = 24.0};
  for (int t = 0; t < 4; ++t) {
    Track track{.index = t, .name = "V" + std::to_string(t + 1)};
    // 10000 / 4 gives 2500 clips on each of the four tracks. The division is integral, so a
    // kChanges that is not a multiple of 4 would yield fewer clips than the printed count.
    for (int c = 0; c < kChanges / 4; ++c) {
      // Track and position together make the id unique across the sequence, for example "2-17".
      const std::string id = std::to_string(t) + "-" + std::to_string(c);
      // Clips lie end to end, 96 frames each: clip 0 covers frames 0 to 96, clip 1 covers 96 to
      // 192.
      track.clips.push_back(Clip{
          .clip_id = id,
          .name = "A0" + id + "_C001",
          .track_index = t,
          .track_name = track.name,
          .timeline_in = c * 96 * kFrame,
          .timeline_out = (c + 1) * 96 * kFrame,
          .source_in = 0,
          .source_out = 96 * kFrame,
          .media_ref = MediaReference{
              .uid = "m" + id, .file_path = "/media/" + id + ".mov", .file_name = id + ".mov"}});
    }
    seq.video_tracks.push_back(std::move(track));
  }
  before.sequences.push_back(seq);
  // Copying keeps every clip id and media uid, so the two saves differ only by the edits below.
  ProjectSnapshot after = before;
  after.snapshot_id = "new";
  int n = 0;
  for (Track& track : after.sequences[0].video_tracks) {
    for (Clip& clip : track.clips) {
      // The counter runs on across tracks, so each edit hits 2500 clips in all, 625 per track.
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
          // Only the path changes; the media uid and file name stay as they were.
          clip.media_ref->file_path = "/media/v2/" + clip.clip_id + ".mov";
          break;
      }
    }
  }
  return {before, after};
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("reelvane-export-bench-" + new_uuid());
  fs::create_directories(dir);
  std::printf("exports of a report of %d changes\n", kChanges);
  {
    const auto [before, after] = saves();
    const DiffReport diff = diff_snapshots(before, after);
    // Lives in the inner block so that it is destroyed before the directory holding its file is
    // removed.
    Database db(dir / "reelvane.db");
    db.save_snapshot_with_report(after, &diff);

    ReportModel model;
    // Each round overwrites the model, and the last one feeds the exports below. A missing report
    // would make value() throw.
    const double read =
        best_ms(5, [&] { model = build_report_model(db.get_report(diff.diff_id).value()); });
    std::string csv;
    // build_export_report is inside the timed body, so its cost counts towards each format.
    const double csv_ms =
        best_ms(5, [&] { csv = to_csv(build_export_report(model, {}, "a", "b")); });
    std::string xlsx;
    const double xlsx_ms =
        best_ms(3, [&] { xlsx = xlsx_bytes(build_export_report(model, {}, "a", "b")); });
    std::string edl;
    const double edl_ms = best_ms(5, [&] {
      const ExportReport report = build_export_report(model, {}, "a", "b");
      // The whole change list is passed in, while EdlList names the one sequence and track to
      // export.
      edl = to_edl(report, report.changes, EdlList{"Reel 1", "V1"});
    });
    DiffReport again;
    const double compare = best_ms(5, [&] { again = diff_snapshots(before, after); });

    std::printf("  %zu cards, CSV %.1f MB, XLSX %.1f MB, EDL of V1 %.1f MB\n", model.cards.size(),
                csv.size() / 1e6, xlsx.size() / 1e6, edl.size() / 1e6);
    std::printf("  read and model: %8.2f ms\n", read);
    std::printf("  CSV  (read + export): %8.2f ms (target <= 1000 ms)\n", read + csv_ms);
    std::printf("  XLSX (read + export): %8.2f ms (target <= 1000 ms)\n", read + xlsx_ms);
    std::printf("  EDL  (read + export): %8.2f ms (target <= 1000 ms)\n", read + edl_ms);
    std::printf("  baseline, comparing the two saves again: %8.2f ms\n", compare);
    // With 40 ms to read, 60 ms to export and 50 ms to compare, the ratio is (40 + 60) / 50 =
    // 2.00; below 1 the export is cheaper than comparing again.
    std::printf("  ratios to baseline: CSV %.2f, XLSX %.2f, EDL %.2f\n", (read + csv_ms) / compare,
                (read + xlsx_ms) / compare, (read + edl_ms) / compare);
    for (const auto& [label, ms] :
         {std::pair{"CSV", read + csv_ms}, std::pair{"XLSX", read + xlsx_ms},
          std::pair{"EDL", read + edl_ms}}) {
      // The result is only printed; main returns 0 even when a target is missed.
      reelvane::bench::print_target(std::string(label) + " of 10 000 changes, stored report", ms,
                                    1000, " ms");
    }
  }
  fs::remove_all(dir);
  return 0;
}
