// The turnover status of 2 000 VFX shots over 500 saves: the status route's work (reading the
// turnover's save and the latest one, the project's shot settings, the clip states after the
// turnover, and judging every shot along its path), against a baseline from the same run: reading
// the two snapshot files alone. Target: the status in at most 200 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench_target.h"
#include "core/base/clock_ids.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "core/store/sqlite_history_store.h"
#include "web/turnover_view.h"

namespace {

using namespace reelvane;
namespace fs = std::filesystem;

constexpr int64_t kFrame = 10584000000;  // ticks of one frame at 24 fps
constexpr int kShots = 2000;
constexpr int kSaves = 500;
constexpr int kChangedPerSave = 20;

using reelvane::bench::best_ms;

// Save `n` of the cut: every shot on V2 over a plate on V1, the heads of kChangedPerSave shots
// moved by one frame in each save after the first.
ProjectSnapshot save(int n, std::vector<int64_t>& heads) {
  if (n > 0) {
    for (int k = 0; k < kChangedPerSave; ++k) {
      const int shot = (n * kChangedPerSave + k) % kShots;
      heads[shot] += (n % 2 == 0) ? 1 : -1;
    }
  }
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
                               .timeline_in = at,
                               .timeline_out = at + 48 * kFrame,
                               .source_in = heads[s] * kFrame,
                               .source_out = 1048 * kFrame,
                               .media_ref = media("comp")});
  }
  seq.video_tracks = {plates, comps};
  return ProjectSnapshot{.project_name = "Bench",
                         .file_path = "/bench/Cut.prproj",
                         .file_hash = "h" + std::to_string(n),
                         .snapshot_id = "save-" + std::to_string(n),
                         .timestamp = now_local(),
                         .sequences = {seq}};
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("reelvane-turnover-bench-" + new_uuid());
  fs::create_directories(dir);
  bool met = false;
  {
    SqliteHistoryStore db(dir);
    std::vector<int64_t> heads(kShots, 1000);
    for (int n = 0; n < kSaves; ++n) {
      const ProjectSnapshot snapshot = save(n, heads);
      // Only the turnover's save and the latest are read back; the others need their rows.
      if (n == 0 || n == kSaves - 1) save_snapshot(snapshot, dir);
      db.database().save_snapshot_meta(snapshot);
    }
    const Turnover turnover{.snapshot_id = "save-0",
                            .file_path = "/bench/Cut.prproj",
                            .name = "TO-01",
                            .who = "bench",
                            .when = timestamp_text(now_local())};
    const int64_t id = db.save_turnover(turnover);
    const Turnover stored = db.get_turnover(id).value();

    size_t shots = 0;
    size_t moved = 0;
    const double status_ms = best_ms(5, [&] {
      const TurnoverReport report = build_turnover_report(db, dir, stored);
      shots = report.status.shots.size();
      moved = static_cast<size_t>(
          std::count_if(report.status.shots.begin(), report.status.shots.end(),
                        [](const ShotStatus& s) { return !s.path.steps.empty(); }));
    });
    const double baseline_ms = best_ms(5, [&] {
      const ProjectSnapshot a = load_snapshot("save-0", dir);
      const ProjectSnapshot b = load_snapshot("save-" + std::to_string(kSaves - 1), dir);
      if (a.sequences.size() != b.sequences.size()) std::puts("unexpected");
    });
    std::printf(
        "turnover status: %zu shots (%zu moved) over %d saves: %.1f ms; reading the two "
        "snapshots: %.1f ms; ratio %.2f\n",
        shots, moved, kSaves, status_ms, baseline_ms, status_ms / baseline_ms);
    met = shots == kShots &&
          reelvane::bench::print_target("turnover status, 2000 shots over 500 saves", status_ms,
                                        200.0, " ms");
  }
  fs::remove_all(dir);
  return met ? 0 : 1;
}
