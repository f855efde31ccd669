// The demonstration projects are generated, edited version by version with the generator's
// controlled edits, written, read back with the real reader and compared with the real differ,
// so every page shows what the system itself produces. Only the timestamps are set by hand (spread
// over two days) so that the pages look like a day of work.
#include "dashboard_server/seed.h"

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/base/paths.h"
#include "core/compare/differ.h"
#include "core/read/parser.h"
#include "core/store/history_store.h"
#include "generator/project_generator.h"

namespace reelvane::seed {
namespace {

using Edit = std::function<void(gen::GenProject&, int step)>;

struct ProjectRecipe {
  std::string name;
  gen::GeneratorOptions options;
  // Edits of version N over version N-1, for N = 1, 2, ...; later versions get random edits.
  std::vector<Edit> steps;
};

constexpr int64_t kFrame = gen::kTicksPerFrame24;

gen::ClipAddress video(int sequence, int track, int clip) {
  return {.sequence = sequence, .audio = false, .track = track, .clip = clip};
}

void add_sequence_copy(gen::GenProject& p, int from, const std::string& uid,
                       const std::string& name) {
  gen::GenSequence copy = p.sequences.at(static_cast<size_t>(from));
  copy.uid = uid;
  copy.name = name;
  for (auto& track : copy.video_tracks) {
    for (auto& clip : track.clips) clip.clip_id += "-" + uid;
  }
  for (auto& track : copy.audio_tracks) {
    for (auto& clip : track.clips) clip.clip_id += "-" + uid;
  }
  p.sequences.push_back(std::move(copy));
}

const std::map<std::string, ProjectRecipe>& recipes() {
  static const std::map<std::string, ProjectRecipe> all = [] {
    std::map<std::string, ProjectRecipe> r;
    r["harbour"] = {
        "Harbour Night",
        {.seed = 7, .sequences = 2, .video_tracks = 2, .audio_tracks = 1, .clips_per_track = 6},
        {
            [](gen::GenProject& p, int) {
              gen::trim_clip(p, video(0, 0, 1), 12 * kFrame, 0);
              gen::retime_clip(p, video(0, 1, 2), 1.5);
              gen::move_clip(p, video(0, 0, 3), 48 * kFrame);
              gen::set_clip_enabled(p, video(0, 1, 0), false);
              gen::swap_clip_source(p, video(0, 0, 4));
              gen::remove_clip(p, video(0, 1, 5));
              gen::add_clip(p, 0, false, 0);
              gen::rename_sequence(p, 1, "Reel 2 — Harbour (v2)");
            },
            [](gen::GenProject& p, int) {
              add_sequence_copy(p, 1, "seq-alt-ending", "Reel 3 — Alt Ending");
              gen::retime_clip(p, video(0, 0, 0), 0.5);
            },
        }};
    // A name that needs escaping everywhere it is shown.
    r["glass"] = {
        "Glass Tide <Trailer> & \"Teaser\"",
        {.seed = 11, .sequences = 1, .video_tracks = 3, .audio_tracks = 1, .clips_per_track = 5},
        {
            [](gen::GenProject& p, int) {
              gen::move_clip(p, video(0, 2, 1), 24 * kFrame);
              gen::trim_clip(p, video(0, 0, 0), 0, -6 * kFrame);
              // A ripple delete on V2: the shots after the removed one close the gap.
              const gen::GenClip& gone = p.sequences[0].video_tracks[1].clips[1];
              const int64_t gap = gone.timeline_out - gone.timeline_in;
              for (int clip = 2; clip < 5; ++clip) gen::move_clip(p, video(0, 1, clip), -gap);
              gen::remove_clip(p, video(0, 1, 1));
            },
        }};
    // No project name: the pages fall back to the file name.
    r["untitled"] = {
        "",
        {.seed = 23, .sequences = 2, .video_tracks = 1, .audio_tracks = 1, .clips_per_track = 4},
        {
            [](gen::GenProject& p, int) { p.sequences.pop_back(); },
        }};
    r["single"] = {
        "Empty Reel",
        {.seed = 31, .sequences = 1, .video_tracks = 1, .audio_tracks = 0, .clips_per_track = 3},
        {}};
    r["live"] = {
        "Live Cut",
        {.seed = 41, .sequences = 1, .video_tracks = 2, .audio_tracks = 1, .clips_per_track = 5},
        {}};
    // 200 shots changed in one save, for the printed report (not in the seeded history).
    r["print"] = {
        "Print Cut",
        {.seed = 61, .sequences = 1, .video_tracks = 4, .audio_tracks = 1, .clips_per_track = 60},
        {
            [](gen::GenProject& p, int) { gen::apply_random_edits(p, 61, 200); },
        }};
    // Tracks longer than the snapshot page's first range of clips (not in the seeded history).
    r["long"] = {
        "Long Take",
        {.seed = 53, .sequences = 1, .video_tracks = 2, .audio_tracks = 1, .clips_per_track = 700},
        {}};
    // Ten thousand clips in one sequence (not in the seeded history): the timeline benchmark's
    // cut, with a ripple delete near the head of V1 and a few other edits further on.
    r["ten-thousand"] = {
        "Ten Thousand",
        {.seed = 61, .sequences = 1, .video_tracks = 4, .audio_tracks = 1, .clips_per_track = 2000},
        {
            [](gen::GenProject& p, int) {
              const gen::GenClip& gone = p.sequences[0].video_tracks[0].clips[10];
              const int64_t gap = gone.timeline_out - gone.timeline_in;
              for (int clip = 11; clip < 2000; ++clip) gen::move_clip(p, video(0, 0, clip), -gap);
              gen::remove_clip(p, video(0, 0, 10));
              for (int clip = 100; clip < 2000; clip += 150) {
                gen::trim_clip(p, video(0, 1, clip), 6 * kFrame, 0);
                gen::move_clip(p, video(0, 2, clip), 12 * kFrame);
                gen::swap_clip_source(p, video(0, 3, clip));
              }
            },
        }};
    return r;
  }();
  return all;
}

const ProjectRecipe& recipe(const std::string& name) {
  const auto it = recipes().find(name);
  if (it == recipes().end()) {
    throw std::runtime_error("Unknown demonstration project: " + name +
                             " (known: " + project_names() + ")");
  }
  return it->second;
}

gen::GenProject build_version(const ProjectRecipe& r, int version,
                              const std::optional<std::filesystem::path>& media_file) {
  gen::GenProject p = gen::generate_project(r.options);
  p.name = r.name;
  if (media_file) {
    // Every other media file is real, so reports show thumbnails next to placeholders.
    for (size_t i = 0; i < p.media.size(); i += 2) p.media[i].path = media_file->string();
  }
  for (int step = 1; step <= version; ++step) {
    if (static_cast<size_t>(step) <= r.steps.size()) {
      r.steps[static_cast<size_t>(step - 1)](p, step);
    } else {
      gen::apply_random_edits(p, r.options.seed * 1000 + static_cast<uint64_t>(step), 3);
    }
  }
  return p;
}

// The stored form of a read snapshot: the chosen time, and for a project written without a name
// an empty project name even when the reader filled one in, so that the pages' fallback to the
// file name shows.
ProjectSnapshot as_stored(ProjectSnapshot snapshot, Timestamp when, const ProjectRecipe& r) {
  snapshot.timestamp = when;
  if (r.name.empty()) snapshot.project_name.clear();
  return snapshot;
}

// Writes and reads each version of one project and stores what a watcher would store.
void seed_project(HistoryStore& db, const std::string& key, const std::filesystem::path& file,
                  const std::vector<Timestamp>& times,
                  const std::optional<std::filesystem::path>& media_file) {
  std::optional<ProjectSnapshot> previous;
  for (size_t version = 0; version < times.size(); ++version) {
    write_project_version(key, static_cast<int>(version), file, media_file);
    const ProjectSnapshot snapshot = as_stored(parse_project(file), times[version], recipe(key));
    // Stored as the watcher stores a save: with its report, when anything changed.
    std::optional<DiffReport> report;
    if (previous) {
      report = diff_snapshots(*previous, snapshot);
      report->timestamp = times[version];
      if (report->changes.empty() && report->sequences_added.empty() &&
          report->sequences_removed.empty()) {
        report.reset();
      }
    }
    db.store_save(snapshot, report ? &*report : nullptr, previous ? previous->snapshot_id : "",
                  nullptr);
    previous = snapshot;
  }
}

}  // namespace

void write_project_version(const std::string& project, int version,
                           const std::filesystem::path& path,
                           const std::optional<std::filesystem::path>& media_file) {
  const ProjectRecipe& r = recipe(project);
  gen::write_project(build_version(r, version, media_file), r.options, path);
}

std::string project_names() {
  std::string names;
  for (const auto& [key, unused] : recipes()) names += (names.empty() ? "" : ", ") + key;
  return names;
}

void seed_history(HistoryStore& db, const std::filesystem::path& work_dir,
                  const std::optional<std::filesystem::path>& media_file) {
  std::filesystem::create_directories(work_dir);
  const std::filesystem::path dir = resolve_path(work_dir);
  const Timestamp now = now_local();
  const auto ago = [&](int minutes) { return now - std::chrono::minutes(minutes); };
  seed_project(db, "single", dir / "Empty Reel.prproj", {ago(2 * 24 * 60)}, media_file);
  seed_project(db, "harbour", dir / "Harbour Night.prproj",
               {ago(27 * 60), ago(26 * 60 + 12), ago(3 * 60 + 40)}, media_file);
  seed_project(db, "untitled", dir / "untitled_cut.prproj", {ago(150), ago(95)}, media_file);
  seed_project(db, "glass", dir / "Glass Tide Trailer.prproj", {ago(62), ago(18)}, media_file);
}

}  // namespace reelvane::seed
