// Comparing two large snapshots, against reading the project file they come from.
//
// 1. Ratio: generates a project of 100 000 video clips and a second version of it with about
//    2 % of the clips changed by each kind of edit the generator makes (trim, retime, move,
//    switch off, swap source, remove, add) and one sequence renamed; writes both as gzip
//    project files, reads them back, and times diff_snapshots on the two snapshots against
//    parse_project of the larger file (best of several runs each). Target: at most 0.1.
// 2. Growth: diff_snapshots of snapshots built in code with 10 000, 30 000 and 100 000 video
//    clips, about 1 % of them changed by each of the nine clip change kinds (a tenth of the
//    clips without a clip id, so that tier 2 pairs them), to show that time grows linearly.
// 3. Cost of the change detail and ripple grouping: diff_snapshots on 100 000 clips against the
//    same comparison without them (the bare graded changes, which is all the comparison did
//    before), for the 1 %-per-kind edit and for a ripple delete in the middle of every track
//    (half of all clips shifted). Target: at most 1.5.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_target.h"
#include "core/compare/differ.h"
#include "core/read/parser.h"
#include "generator/project_generator.h"

namespace {

using reelvane::Clip;
using reelvane::DiffReport;
using reelvane::ProjectSnapshot;

constexpr int64_t kFrame = reelvane::gen::kTicksPerFrame24;

// Process CPU time rather than wall time: the machine may be shared, and both sides are
// computation on data already in memory or in the page cache.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <typename F>
double best_seconds(int rounds, F&& run) {
  double best = 1e100;
  for (int i = 0; i < rounds; ++i) {
    const double start = cpu_now();
    run();
    best = std::min(best, cpu_now() - start);
  }
  return best;
}

size_t video_clip_count(const ProjectSnapshot& s) {
  size_t n = 0;
  for (const auto& seq : s.sequences) {
    for (const auto& t : seq.video_tracks) n += t.clips.size();
  }
  return n;
}

std::string kind_counts(const DiffReport& report) {
  std::map<std::string, int> counts;
  for (const auto& c : report.changes) ++counts[c.change_type];
  std::string out;
  for (const auto& [kind, n] : counts) out += " " + kind + "=" + std::to_string(n);
  return out;
}

// xorshift64*: deterministic and cheap.
struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ULL;
  }
};

constexpr int kSequences = 4;
constexpr int kTracks = 5;

ProjectSnapshot build_snapshot(int clips) {
  ProjectSnapshot snap;
  snap.project_name = "Bench";
  const int per_track = clips / (kSequences * kTracks);
  int serial = 0;
  for (int s = 0; s < kSequences; ++s) {
    reelvane::Sequence seq;
    seq.sequence_id = "seq-" + std::to_string(s);
    seq.name = "Reel " + std::to_string(s + 1);
    for (int t = 0; t < kTracks; ++t) {
      reelvane::Track track;
      track.index = t;
      track.name = "V" + std::to_string(t + 1);
      for (int c = 0; c < per_track; ++c, ++serial) {
        Clip clip;
        // Every tenth clip has no id and pairs by its signature.
        clip.clip_id = serial % 10 == 0 ? "" : "clip-" + std::to_string(serial);
        clip.name = "SH" + std::to_string(serial);
        clip.track_index = t;
        clip.track_name = track.name;
        clip.timeline_in = c * 100 * kFrame;
        clip.timeline_out = clip.timeline_in + 90 * kFrame;
        clip.source_in = (serial % 7) * kFrame;
        clip.source_out = clip.source_in + 90 * kFrame;
        const std::string media = "plate_" + std::to_string(serial) + ".mov";
        clip.media_ref = reelvane::MediaReference{.uid = "media-" + std::to_string(serial),
                                                  .file_path = "/shots/" + media,
                                                  .file_name = media};
        track.clips.push_back(std::move(clip));
      }
      seq.video_tracks.push_back(std::move(track));
    }
    snap.sequences.push_back(std::move(seq));
  }
  return snap;
}

// The old snapshot edited: each clip gets one of nine changes with about 1 % chance each.
ProjectSnapshot edit_snapshot(const ProjectSnapshot& old_snap, uint64_t seed) {
  ProjectSnapshot snap = old_snap;
  snap.snapshot_id = reelvane::new_uuid();
  Random rng{seed};
  int fresh = 0;
  for (auto& seq : snap.sequences) {
    std::vector<std::vector<Clip>> tracks(seq.video_tracks.size());
    for (size_t t = 0; t < seq.video_tracks.size(); ++t) {
      for (Clip& clip : seq.video_tracks[t].clips) {
        size_t dest = t;
        switch (rng.next() % 100) {
          case 0:
            clip.source_out -= kFrame;
            break;  // trimmed
          case 1:
            clip.speed_ratio = 2.0;
            break;  // retimed
          case 2:
            clip.timeline_in += kFrame;
            clip.timeline_out += kFrame;
            break;  // moved
          case 3:
            dest = (t + 1) % tracks.size();
            break;  // track
          case 4:
            clip.enabled = false;
            break;  // enabled
          case 5:
            clip.markers.push_back({"fx", "", kFrame, kFrame, ""});
            break;
          case 6:
            clip.media_ref->file_path = "/shots/v2/" + *clip.media_ref->file_name;
            break;
          case 7:
            continue;  // removed
          case 8: {    // added
            Clip added = clip;
            added.clip_id = "new-" + std::to_string(fresh++);
            added.media_ref->uid = added.clip_id;
            tracks[t].push_back(std::move(added));
            break;
          }
          default:
            break;
        }
        clip.track_index = static_cast<int64_t>(dest);
        clip.track_name = seq.video_tracks[dest].name;
        tracks[dest].push_back(clip);
      }
    }
    for (size_t t = 0; t < tracks.size(); ++t) seq.video_tracks[t].clips = std::move(tracks[t]);
  }
  return snap;
}

void ratio_to_parse() {
  namespace gen = reelvane::gen;
  char dir_template[] = "/tmp/reelvane-differ-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  const std::filesystem::path dir = dir_template;
  gen::GeneratorOptions options;
  options.seed = 11;
  options.sequences = 4;
  options.video_tracks = 5;
  options.audio_tracks = 0;  // the comparison reads video tracks only; keep the baseline to them
  options.clips_per_track = 5000;
  const gen::GenProject v1 = gen::generate_project(options);
  gen::GenProject v2 = v1;
  const auto edits = gen::apply_random_edits(v2, 99, 14'000);
  gen::rename_sequence(v2, 1, "Reel 2 (recut)");
  const auto old_stats = gen::write_project(v1, options, dir / "old.prproj");
  const auto new_stats = gen::write_project(v2, options, dir / "new.prproj");
  const auto larger =
      old_stats.file_bytes >= new_stats.file_bytes ? dir / "old.prproj" : dir / "new.prproj";

  const ProjectSnapshot old_snap = reelvane::parse_project(dir / "old.prproj");
  const ProjectSnapshot new_snap = reelvane::parse_project(dir / "new.prproj");
  const double parse = best_seconds(3, [&] { (void)reelvane::parse_project(larger); });
  DiffReport report;
  const double diff =
      best_seconds(5, [&] { report = reelvane::diff_snapshots(old_snap, new_snap); });
  std::filesystem::remove_all(dir);

  std::printf(
      "generated projects: %zu -> %zu video clips, %zu edits, %.1f MB of XML (%.1f MB gzip)\n",
      video_clip_count(old_snap), video_clip_count(new_snap), edits.size(),
      std::max(old_stats.xml_bytes, new_stats.xml_bytes) / 1e6,
      std::max(old_stats.file_bytes, new_stats.file_bytes) / 1e6);
  std::printf("changes:%s\n", kind_counts(report).c_str());
  std::printf("parse_project(larger file): %8.1f ms CPU (best of 3)\n", parse * 1e3);
  std::printf("diff_snapshots:             %8.1f ms CPU (best of 5)\n", diff * 1e3);
  std::printf("ratio diff/parse: %.3f (target <= 0.1)\n", diff / parse);
  reelvane::bench::print_target("diff / parse, generated projects", diff / parse, 0.1, "x");
  std::printf("\n");
}

void growth() {
  std::printf(
      "growth (CPU, best of 15), snapshots built in code, about 1 %% of clips per change kind:\n");
  double per_clip_10k = 0;
  for (int clips : {10'000, 30'000, 100'000}) {
    const ProjectSnapshot old_snap = build_snapshot(clips);
    const ProjectSnapshot new_snap = edit_snapshot(old_snap, 0x5eed + clips);
    DiffReport report;
    const double t =
        best_seconds(15, [&] { report = reelvane::diff_snapshots(old_snap, new_snap); });
    const double per_clip = t / clips * 1e9;
    if (clips == 10'000) per_clip_10k = per_clip;
    std::printf("%7d clips: %8.2f ms, %6.0f ns per clip (x%.2f of 10k), %zu changes\n", clips,
                t * 1e3, per_clip, per_clip / per_clip_10k, report.changes.size());
    if (clips == 100'000) std::printf("  changes:%s\n", kind_counts(report).c_str());
  }
}

// The old snapshot with the middle clip of every track removed and the clips after it moved up.
ProjectSnapshot ripple_snapshot(const ProjectSnapshot& old_snap) {
  ProjectSnapshot snap = old_snap;
  snap.snapshot_id = reelvane::new_uuid();
  for (auto& seq : snap.sequences) {
    for (auto& track : seq.video_tracks) {
      const size_t middle = track.clips.size() / 2;
      const int64_t gap = track.clips[middle + 1].timeline_in - track.clips[middle].timeline_in;
      for (size_t i = middle + 1; i < track.clips.size(); ++i) {
        track.clips[i].timeline_in -= gap;
        track.clips[i].timeline_out -= gap;
      }
      track.clips.erase(track.clips.begin() + static_cast<std::ptrdiff_t>(middle));
    }
  }
  return snap;
}

void detail_cost() {
  std::printf("\ncost of change detail and ripple grouping, 100 000 clips (CPU, best of 9):\n");
  const ProjectSnapshot old_snap = build_snapshot(100'000);
  const struct {
    const char* name;
    ProjectSnapshot edited;
  } kEdits[] = {{"1 % per change kind", edit_snapshot(old_snap, 0x5eed + 100'000)},
                {"ripple delete per track", ripple_snapshot(old_snap)}};
  for (const auto& edit : kEdits) {
    reelvane::detail::SequencesDiff bare;
    const double baseline = best_seconds(9, [&] {
      bare = reelvane::detail::diff_sequences(old_snap.sequences, edit.edited.sequences,
                                              reelvane::detail::Detail::kNone);
    });
    DiffReport report;
    const double full =
        best_seconds(9, [&] { report = reelvane::diff_snapshots(old_snap, edit.edited); });
    std::printf(
        "%-26s bare %8.2f ms, with detail %8.2f ms, %zu changes, %zu ripple groups: "
        "ratio %.2f (target <= 1.5)\n",
        edit.name, baseline * 1e3, full * 1e3, report.changes.size(), report.ripples.size(),
        full / baseline);
    reelvane::bench::print_target(std::string("detail and ripples / bare diff, ") + edit.name,
                                  full / baseline, 1.5, "x");
  }
}

}  // namespace

int main() {
  ratio_to_parse();
  growth();
  detail_cost();
  return 0;
}
