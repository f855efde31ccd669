// Storage at editor scale: one generated project saved again and again with 20 changes each, as
// an editor's day of saves, each snapshot file a delta of the one before as the save queue
// writes them. Prints the disk taken per save (snapshot file plus database) and how the
// clip-history insert time of the last saves compares with the first save's, each beside the
// same figures for the storage of the first release (plain JSON snapshot files and one
// clip-history row per clip per save, written here in this run) and the target; then the read
// of the snapshot furthest from a full one against the read of a full one (best of interleaved
// rounds), and zstd levels against time and size for full and delta frames of the last save.
// Targets: at most 50 KB per save of the 10 000-clip project over 100 saves; insert time of the
// last saves at most 1.3 x the first's; the furthest read at most 2 x the full one.
// Usage: storage_bench [clips, default 10000] [saves, default 100] [first-release saves, 60]
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_target.h"
#include "core/base/clock_ids.h"
#include "core/base/json_text.h"
#include "core/base/paths.h"
#include "core/read/parser.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "core/store/zstd_frames.h"
#include "generator/project_generator.h"

namespace fs = std::filesystem;
using reelvane::ProjectSnapshot;

namespace {

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint64_t tree_bytes(const fs::path& dir) {
  uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

std::vector<reelvane::Clip*> all_clips(ProjectSnapshot& snapshot) {
  std::vector<reelvane::Clip*> clips;
  for (auto& sequence : snapshot.sequences) {
    for (auto& track : sequence.video_tracks) {
      for (auto& clip : track.clips) clips.push_back(&clip);
    }
    for (auto& track : sequence.audio_tracks) {
      for (auto& clip : track.clips) clips.push_back(&clip);
    }
  }
  return clips;
}

// Twenty changes, as between two saves of an edit: trims and moves of clips, and every tenth
// save one clip more on the first track.
void edit(ProjectSnapshot& snapshot, int save) {
  std::vector<reelvane::Clip*> clips = all_clips(snapshot);
  for (int k = 0; k < 20; ++k) {
    reelvane::Clip& clip = *clips[(static_cast<size_t>(save) * 7919 + k * 104729) % clips.size()];
    clip.source_in += 10584000000;
    clip.timeline_in += 10584000000;
    clip.timeline_out += 10584000000;
  }
  if (save % 10 == 0) {
    auto& track = snapshot.sequences[0].video_tracks[0];
    reelvane::Clip added = track.clips.back();
    added.clip_id = reelvane::new_uuid();
    added.timeline_in = added.timeline_out;
    added.timeline_out += 254016000000;
    track.clips.push_back(added);
  }
  snapshot.snapshot_id = reelvane::new_uuid();
  snapshot.timestamp += std::chrono::minutes(2);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Insert times: the first save's against the median of the last ten.
double insert_ratio(const std::vector<double>& times) {
  const std::vector<double> last(times.end() - std::min<size_t>(10, times.size()), times.end());
  return median(last) / times.front();
}

// The first release's storage: the snapshot text as it is, and one row per clip per save.
struct FirstRelease {
  explicit FirstRelease(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir / "snapshots");
    sqlite3_open((dir / "reelvane.db").c_str(), &db_);
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE clip_history (id INTEGER PRIMARY KEY AUTOINCREMENT, clip_id TEXT, "
                 "snapshot_id TEXT, sequence_name TEXT, track_name TEXT, timeline_in INTEGER, "
                 "timeline_out INTEGER, source_in INTEGER, source_out INTEGER, media_path TEXT, "
                 "speed_ratio REAL DEFAULT 1.0, timestamp TEXT);"
                 "CREATE INDEX idx_clip_history_clip_id ON clip_history(clip_id);",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO clip_history (clip_id, snapshot_id, sequence_name, "
                       "track_name, timeline_in, timeline_out, source_in, source_out, "
                       "media_path, speed_ratio, timestamp) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &insert_, nullptr);
  }
  ~FirstRelease() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }

  // Returns the insert time.
  double save(const ProjectSnapshot& snapshot) {
    reelvane::write_file_atomically(dir_ / "snapshots" / (snapshot.snapshot_id + ".json"),
                                    reelvane::to_snapshot_text(reelvane::to_json(snapshot)));
    const std::string timestamp = reelvane::timestamp_text(snapshot.timestamp);
    return seconds_of([&] {
      sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
      for (const auto& sequence : snapshot.sequences) {
        const auto rows = [&](const reelvane::Track& track) {
          for (const auto& clip : track.clips) {
            sqlite3_bind_text(insert_, 1, clip.clip_id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert_, 2, snapshot.snapshot_id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert_, 3, sequence.name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert_, 4, track.name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert_, 5, clip.timeline_in);
            sqlite3_bind_int64(insert_, 6, clip.timeline_out);
            sqlite3_bind_int64(insert_, 7, clip.source_in);
            sqlite3_bind_int64(insert_, 8, clip.source_out);
            if (clip.media_ref && clip.media_ref->file_path) {
              sqlite3_bind_text(insert_, 9, clip.media_ref->file_path->c_str(), -1, SQLITE_STATIC);
            } else {
              sqlite3_bind_null(insert_, 9);
            }
            sqlite3_bind_double(insert_, 10, clip.speed_ratio);
            sqlite3_bind_text(insert_, 11, timestamp.c_str(), -1, SQLITE_STATIC);
            sqlite3_step(insert_);
            sqlite3_reset(insert_);
          }
        };
        for (const auto& track : sequence.video_tracks) rows(track);
        for (const auto& track : sequence.audio_tracks) rows(track);
      }
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    });
  }

 private:
  fs::path dir_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const int clips = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int saves = argc > 2 ? std::max(2, std::atoi(argv[2])) : 100;
  const int first_release_saves = argc > 3 ? std::max(2, std::atoi(argv[3])) : 60;

  std::string pattern = (fs::temp_directory_path() / "storage-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;

  // 4 sequences of 5 video and 5 audio tracks: 40 tracks share the clips.
  reelvane::gen::GeneratorOptions options;
  options.sequences = 4;
  options.video_tracks = 5;
  options.audio_tracks = 5;
  options.clips_per_track = std::max(1, clips / 40);
  const fs::path project_file = work / "Bench.prproj";
  const auto stats =
      reelvane::gen::write_project(reelvane::gen::generate_project(options), options, project_file);
  const ProjectSnapshot parsed = reelvane::parse_project(project_file);
  std::printf("project: %zu clips, %.1f MB of XML; %d saves (first release: %d)\n",
              all_clips(const_cast<ProjectSnapshot&>(parsed)).size(), stats.xml_bytes / 1e6, saves,
              first_release_saves);

  // The first release's storage, as the baseline.
  double old_bytes_per_save = 0;
  double old_ratio = 0;
  {
    const fs::path dir = work / "first-release";
    FirstRelease store(dir);
    ProjectSnapshot snapshot = parsed;
    std::vector<double> times;
    for (int i = 0; i < first_release_saves; ++i) {
      edit(snapshot, i);
      times.push_back(store.save(snapshot));
    }
    old_bytes_per_save = static_cast<double>(tree_bytes(dir)) / first_release_saves;
    old_ratio = insert_ratio(times);
  }

  // This version's storage.
  const fs::path base = work / "data";
  std::vector<double> times;
  double file_seconds = 0;
  std::string full_id;      // the last full snapshot
  std::string furthest_id;  // the snapshot furthest from a full one
  int furthest_depth = -1;
  std::string last_text;
  reelvane::SnapshotBase previous_text;
  {
    reelvane::Database db(base / "reelvane.db");
    ProjectSnapshot snapshot = parsed;
    std::optional<reelvane::SnapshotBase> previous;
    for (int i = 0; i < saves; ++i) {
      edit(snapshot, i);
      reelvane::SavedSnapshot saved;
      file_seconds += seconds_of([&] {
        saved = reelvane::save_snapshot(snapshot, base, previous ? &*previous : nullptr);
      });
      times.push_back(
          seconds_of([&] { db.save_snapshot_with_report(snapshot, nullptr, saved.base_id); }));
      if (saved.as_base.depth == 0) full_id = snapshot.snapshot_id;
      if (saved.as_base.depth > furthest_depth) {
        furthest_depth = saved.as_base.depth;
        furthest_id = snapshot.snapshot_id;
      }
      if (i + 1 < saves) {
        previous = std::move(saved.as_base);
      } else {
        last_text = saved.as_base.text;
        if (previous) previous_text = std::move(*previous);
      }
    }
    const std::vector<reelvane::Row> history =
        db.get_clip_history(all_clips(snapshot).front()->clip_id);
    if (static_cast<int>(history.size()) != saves) {
      std::cerr << "clip history holds " << history.size() << " rows, not " << saves << "\n";
      return 1;
    }
    ProjectSnapshot loaded = reelvane::load_snapshot(snapshot.snapshot_id, base);
    if (!(loaded == snapshot)) {
      std::cerr << "loaded snapshot differs from the saved one\n";
      return 1;
    }
  }
  const double bytes_per_save = static_cast<double>(tree_bytes(base)) / saves;
  const double ratio = insert_ratio(times);

  // Reading back: best of interleaved rounds of each.
  double full_read = 1e100;
  double furthest_read = 1e100;
  for (int round = 0; round < 5; ++round) {
    full_read = std::min(full_read, seconds_of([&] { reelvane::load_snapshot(full_id, base); }));
    furthest_read =
        std::min(furthest_read, seconds_of([&] { reelvane::load_snapshot(furthest_id, base); }));
  }

  // Levels: the last save's text, full and as a delta of the save before.
  struct Level {
    int level;
    double full_seconds, delta_seconds;
    size_t full_bytes, delta_bytes;
  };
  std::vector<Level> levels;
  for (const int level : {1, 3, 6, 9, 12, 15, 19}) {
    Level l{level, 1e100, 1e100, 0, 0};
    for (int round = 0; round < 3; ++round) {
      l.full_seconds = std::min(l.full_seconds, seconds_of([&] {
                                  l.full_bytes =
                                      reelvane::detail::zstd_compress(last_text, level).size();
                                }));
      l.delta_seconds = std::min(
          l.delta_seconds, seconds_of([&] {
            l.delta_bytes =
                reelvane::detail::zstd_compress(last_text, level, previous_text.text).size();
          }));
    }
    levels.push_back(l);
  }
  fs::remove_all(work);

  std::printf("disk per save:        %8.1f KB   (first release %8.1f KB)\n", bytes_per_save / 1e3,
              old_bytes_per_save / 1e3);
  std::printf(
      "clip-history insert:  first %7.1f ms, last ten %7.1f ms, ratio %5.2f   (first release "
      "after %d saves: ratio %5.2f)\n",
      times.front() * 1e3,
      median({times.end() - std::min<size_t>(10, times.size()), times.end()}) * 1e3, ratio,
      first_release_saves, old_ratio);
  std::printf("snapshot file write:  %8.3f s mean\n", file_seconds / saves);
  std::printf("read back: full %7.1f ms, furthest (delta %d of its chain) %7.1f ms\n",
              full_read * 1e3, furthest_depth, furthest_read * 1e3);
  std::printf("zstd level on %.1f MB of text: full ms / KB, delta ms / KB\n",
              last_text.size() / 1e6);
  for (const Level& l : levels) {
    std::printf("  level %2d: full %8.1f ms %8.1f KB   delta %8.1f ms %8.1f KB\n", l.level,
                l.full_seconds * 1e3, l.full_bytes / 1e3, l.delta_seconds * 1e3,
                l.delta_bytes / 1e3);
  }
  reelvane::bench::print_target("disk per save", bytes_per_save / 1e3, 50, " KB");
  reelvane::bench::print_target("clip-history insert, last ten / first", ratio, 1.3, "x");
  reelvane::bench::print_target("read of the snapshot furthest from a full one / a full one",
                                furthest_read / full_read, 2.0, "x");
  return 0;
}
