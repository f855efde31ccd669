// A save's report with its VFX shots and their handles against a turnover, against the same
// report without them, in one run: 2 000 VFX shots over their plates, 20 of them trimmed in the
// save, judged against the turnover of the save before. Both read the snapshots from memory, as
// the page's work after reading the files; the report is compared, folded into its model and
// (with handles) given its shots. Target: with handles at most 1.2 times without.
#include <cstdio>
#include <vector>

#include "bench_target.h"
#include "core/base/clock_ids.h"
#include "core/compare/differ.h"
#include "core/report/report_model.h"
#include "core/report/report_shots.h"

namespace {

using namespace reelvane;

constexpr int64_t kFrame = 10584000000;  // ticks of one frame at 24 fps
constexpr int kShots = 2000;
constexpr int kTrimmed = 20;

// Every shot's comp on V2 over its plate on V1; the save after trims the heads of kTrimmed comps.
ProjectSnapshot cut(bool trimmed) {
  Sequence seq{.sequence_id = "q", .name = "Reel 1", .fps = 24.0};
  Track plates{.index = 0, .name = "V1"};
  Track comps{.index = 1, .name = "V2"};
  for (int s = 0; s < kShots; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "AB_%03d_%04d", s / 100 * 10 + 10, s % 100 * 10 + 10);
    const int64_t at = int64_t{s} * 48 * kFrame;
    const std::string id = std::to_string(s);
    const auto media = [&](const char* kind) {
      const std::string path = std::string("/vfx/") + name + "_" + kind + "_v001.exr";
      return MediaReference{
          .uid = path, .file_path = path, .file_name = path.substr(5), .fps = 24.0};
    };
    const int64_t head = trimmed && s % (kShots / kTrimmed) == 0 ? 4 : 0;
    plates.clips.push_back(Clip{.clip_id = "p" + id,
                                .name = "A001_C" + id,
                                .track_index = 0,
                                .track_name = "V1",
                                .timeline_in = at,
                                .timeline_out = at + 48 * kFrame,
                                .source_in = 1000 * kFrame,
                                .source_out = 1048 * kFrame,
                                .media_ref = media("plate")});
    comps.clips.push_back(Clip{.clip_id = "c" + id,
                               .name = std::string(name) + "_comp_v001",
                               .track_index = 1,
                               .track_name = "V2",
                               .timeline_in = at + head * kFrame,
                               .timeline_out = at + 48 * kFrame,
                               .source_in = (1000 + head) * kFrame,
                               .source_out = 1048 * kFrame,
                               .media_ref = media("comp")});
  }
  seq.video_tracks = {plates, comps};
  return ProjectSnapshot{.project_name = "Bench",
                         .snapshot_id = trimmed ? "after" : "before",
                         .timestamp = now_local(),
                         .sequences = {seq}};
}

}  // namespace

int main() {
  const ProjectSnapshot before = cut(false);
  const ProjectSnapshot after = cut(true);
  const ShotMatcher matcher(default_shot_rules());
  size_t cards = 0;
  size_t judged = 0;
  const double without_ms = reelvane::bench::best_ms(200, [&] {
    const ReportModel model =
        build_report_model(stored_report(diff_snapshots(before, after), &after));
    cards = model.cards.size();
  });
  const double with_ms = reelvane::bench::best_ms(200, [&] {
    const ReportModel model = with_shots(
        build_report_model(stored_report(diff_snapshots(before, after), &after)),
        ReportShotSources{.old_snapshot = &before,
                          .new_snapshot = &after,
                          .matcher = &matcher,
                          .turnovers = {{.name = "TO-01", .snapshot = [&] { return &before; }}}});
    judged = 0;
    for (const ReportCard& card : model.cards) judged += card.vfx.head_left.has_value();
  });
  const double ratio = with_ms / without_ms;
  std::printf(
      "a save's report, %d VFX shots, %zu cards (%zu judged against the turnover): %.2f ms "
      "with handles, %.2f ms without; ratio %.3f\n",
      kShots, cards, judged, with_ms, without_ms, ratio);
  reelvane::bench::print_target("a save's report with handles vs without", ratio, 1.2, "x");
  // A missed target is reported; a bench that judged the wrong shots measured nothing.
  if (judged != kTrimmed) {
    std::fprintf(stderr, "judged %zu shots against the turnover, expected %d\n", judged, kTrimmed);
    return 1;
  }
  return 0;
}
