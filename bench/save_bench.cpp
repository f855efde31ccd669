// One save of a large project through the save queue (debounce excluded): read, compare with
// the previous snapshot, write the snapshot file, store the rows and the report. The baseline is
// the read alone of the same file in the same run; the save is timed with the previous snapshot
// kept in memory (as the watchers run; best of three rounds, each against the read of that
// round's file) and, for comparison, read again from its file (one round).
// Then a re-save with unchanged content of a real-shaped project of at least 50 MB on disk
// (markers, timecodes, graphics, large escaped text fields): the same XML with other file bytes,
// so that it is read, compared, and stored as a new snapshot; best of three rounds against the
// read of the same file.
// Targets: both saves at most 1.2 x their read.
// Usage: save_bench [clips, default 100000] [real-shaped MB on disk, default 50]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "bench_target.h"
#include "core/read/parser.h"
#include "core/store/config.h"
#include "core/store/db.h"
#include "core/store/sqlite_history_store.h"
#include "core/watch/save_queue.h"
#include "generator/project_generator.h"

namespace {

using namespace reelvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The gzip header's modification time, which readers pass over: other bytes, the same XML.
void restamp(const fs::path& file, uint32_t stamp) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(4);
  for (int i = 0; i < 4; ++i) f.put(static_cast<char>((stamp >> (8 * i)) & 0xFF));
}

// The unchanged-content re-save: its save and read times, best of three interleaved rounds.
bool unchanged_resave(const fs::path& home, int megabytes) {
  gen::GeneratorOptions options;
  options.seed = 7;
  options.sequences = 12;
  options.video_tracks = 4;
  options.audio_tracks = 4;
  options.clips_per_track = 450;
  options.escaped_field_bytes = 6 << 20;
  options.real_shapes = true;
  const fs::path file = home / "Real.prproj";
  gen::WriteStats stats;
  for (;;) {
    stats = gen::write_project(gen::generate_project(options), options, file);
    if (stats.file_bytes >= static_cast<uint64_t>(megabytes) * 1000000) break;
    options.clips_per_track += options.clips_per_track / 4 + 1;
  }
  const fs::path data_dir = home / "real-data";
  auto db = std::make_shared<SqliteHistoryStore>(home / "real.db", data_dir);
  SaveQueue queue(db, 1, std::chrono::seconds(5), SaveQueue::kDefaultSnapshotMemory);
  queue.submit(file.string(), SaveKind::settled);
  queue.wait_idle(std::chrono::minutes(10));
  double read_alone = 1e100;
  double save = 1e100;
  for (int round = 1; round <= 3; ++round) {
    restamp(file, static_cast<uint32_t>(round));
    auto start = Clock::now();
    parse_project(file);
    read_alone = std::min(read_alone, seconds_since(start));
    start = Clock::now();
    queue.submit(file.string(), SaveKind::settled);
    queue.wait_idle(std::chrono::minutes(10));
    save = std::min(save, seconds_since(start));
  }
  if (db->list_snapshots().size() != 4 || !db->list_diffs().empty()) {
    std::cerr << "save_bench: the unchanged re-saves were not stored as snapshots alone\n";
    return false;
  }
  const int clips =
      options.sequences * (options.video_tracks + options.audio_tracks) * options.clips_per_track;
  std::cout << "real-shaped project: " << clips << " clips, " << stats.xml_bytes / 1000000
            << " MB of XML, " << stats.file_bytes / 1000000 << " MB on disk\n";
  std::cout << "baseline: read alone: " << read_alone << " s\n";
  std::cout << "unchanged-content re-save: " << save << " s = " << save / read_alone
            << "x the read\n";
  reelvane::bench::print_target("unchanged-content re-save / read, real-shaped project",
                                save / read_alone, 1.2, "x");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int clips = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int real_megabytes = argc > 2 ? std::atoi(argv[2]) : 50;
  const fs::path home =
      fs::temp_directory_path() / ("reelvane-save-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  const fs::path data_dir = home / "data";

  const gen::GeneratorOptions options{
      .sequences = 1, .video_tracks = 10, .audio_tracks = 10, .clips_per_track = clips / 20};
  gen::GenProject project = gen::generate_project(options);
  const fs::path file = home / "Big.prproj";

  // Best of three rounds for the save as the watchers run it: this machine's speed varies
  // between runs of the same work, and one round of each side can land in different states.
  constexpr int kRounds = 3;
  double read_alone = 1e100;
  double with_memory = 1e100;
  double from_file = 1e100;
  int moves = 0;
  for (const size_t budget : {SaveQueue::kDefaultSnapshotMemory, size_t{0}}) {
    auto db = std::make_shared<SqliteHistoryStore>(
        home / ("bench-" + std::to_string(budget) + ".db"), data_dir);
    SaveQueue queue(db, 1, std::chrono::seconds(5), budget);
    gen::write_project(project, options, file);
    queue.submit(file.string(), SaveKind::settled);
    queue.wait_idle(std::chrono::minutes(10));

    const int rounds = budget == 0 ? 1 : kRounds;
    for (int round = 0; round < rounds; ++round) {
      gen::move_clip(project, {.sequence = 0, .track = 0, .clip = 1 + moves++ % 5},
                     24 * gen::kTicksPerFrame24);
      gen::write_project(project, options, file);
      auto start = Clock::now();
      parse_project(file);
      const double read = seconds_since(start);
      start = Clock::now();
      queue.submit(file.string(), SaveKind::settled);
      queue.wait_idle(std::chrono::minutes(10));
      const double save = seconds_since(start);
      if (budget == 0) {
        from_file = std::min(from_file, save);
      } else {
        with_memory = std::min(with_memory, save);
        read_alone = std::min(read_alone, read);
      }
      if (db->list_diffs().size() != static_cast<size_t>(round) + 1) {
        std::cerr << "save_bench: the save was not stored with its report\n";
        return 1;
      }
    }
  }
  std::cout << clips << " clips, " << fs::file_size(file) / (1024 * 1024) << " MB on disk\n";
  std::cout << "baseline: read alone: " << read_alone << " s\n";
  std::cout << "save, previous snapshot in memory: " << with_memory
            << " s = " << with_memory / read_alone << "x the read\n";
  std::cout << "save, previous snapshot read from its file: " << from_file
            << " s = " << from_file / read_alone << "x the read\n";
  reelvane::bench::print_target("save / read, previous snapshot in memory",
                                with_memory / read_alone, 1.2, "x");
  const bool resaved = unchanged_resave(home, real_megabytes);
  fs::remove_all(home);
  return resaved ? 0 : 1;
}
