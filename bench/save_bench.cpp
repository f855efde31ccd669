// One save of a large project through the save queue (debounce excluded): read, compare with
// the previous snapshot, write the snapshot file, store the rows and the report. The baseline is
// the read alone of the same file in the same run; the save is timed with the previous snapshot
// kept in memory (as the watchers run; best of three rounds, each against the read of that
// round's file) and, for comparison, read again from its file (one round).
// Usage: save_bench [clips, default 100000]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench_target.h"
#include "core/read/parser.h"
#include "core/store/config.h"
#include "core/store/db.h"
#include "core/watch/save_queue.h"
#include "generator/project_generator.h"

namespace {

using namespace reelvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int clips = argc > 1 ? std::atoi(argv[1]) : 100000;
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
    auto db = std::make_shared<Database>(home / ("bench-" + std::to_string(budget) + ".db"));
    SaveQueue queue(db, data_dir, 1, std::chrono::seconds(5), budget);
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
            << " s = " << with_memory / read_alone << "x the read (target <= 1.5x)\n";
  std::cout << "save, previous snapshot read from its file: " << from_file
            << " s = " << from_file / read_alone << "x the read\n";
  reelvane::bench::print_target("save / read, previous snapshot in memory",
                                with_memory / read_alone, 1.5, "x");
  fs::remove_all(home);
  return 0;
}
