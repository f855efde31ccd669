// Storage cost of one large save, as ratios to reading the project file it came from: storing a
// snapshot of 100 000 clips (its snapshot file plus its database rows) and loading its snapshot
// file again, each against parse_project of the generated project file, all measured in this run
// in a temporary directory. Target: both ratios at most 1.
// Usage: storage_bench [clips, default 100000] [repetitions, default 3]; the median is reported.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/base/json_text.h"
#include "core/base/paths.h"
#include "core/read/parser.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "generator/project_generator.h"

namespace fs = std::filesystem;
using reelvane::ProjectSnapshot;

namespace {

// Wall time and the process's CPU time. On a shared machine the wall time swings with the load
// of others; the CPU time shows the work itself (without waits for the disk).
struct Cost {
  double wall = 0;
  double cpu = 0;
};

double cpu_now() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Cost cost_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          cpu_now() - cpu_start};
}

// Median of each measure on its own.
Cost median_cost(int repetitions, const std::function<void()>& work) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int i = 0; i < repetitions; ++i) {
    const Cost c = cost_of(work);
    wall.push_back(c.wall);
    cpu.push_back(c.cpu);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

size_t clip_count(const ProjectSnapshot& snapshot) {
  size_t count = 0;
  for (const auto& sequence : snapshot.sequences) {
    for (const auto& track : sequence.video_tracks) count += track.clips.size();
    for (const auto& track : sequence.audio_tracks) count += track.clips.size();
  }
  return count;
}

void report(const char* name, Cost cost, Cost baseline) {
  std::printf("%-36s wall %8.3f s (ratio %4.2f)   cpu %8.3f s (ratio %4.2f)\n", name, cost.wall,
              cost.wall / baseline.wall, cost.cpu, cost.cpu / baseline.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int clips = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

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

  ProjectSnapshot snapshot;
  const Cost parse =
      median_cost(repetitions, [&] { snapshot = reelvane::parse_project(project_file); });
  std::printf("project file: %zu clips, %.1f MB stored, %.1f MB of XML\n", clip_count(snapshot),
              stats.file_bytes / 1e6, stats.xml_bytes / 1e6);
  std::printf("%-36s wall %8.3f s                cpu %8.3f s (baseline)\n", "parse_project",
              parse.wall, parse.cpu);

  const fs::path base = work / "data";
  reelvane::Database db(base / "reelvane.db");
  std::vector<std::string> ids;
  Cost file_part;
  Cost db_part;
  const Cost save = median_cost(repetitions, [&] {
    snapshot.snapshot_id = reelvane::new_uuid();
    ids.push_back(snapshot.snapshot_id);
    const Cost file = cost_of([&] { reelvane::save_snapshot(snapshot, base); });
    const Cost rows = cost_of([&] { db.save_snapshot_meta(snapshot); });
    file_part = {file_part.wall + file.wall, file_part.cpu + file.cpu};
    db_part = {db_part.wall + rows.wall, db_part.cpu + rows.cpu};
  });
  report("save_snapshot + save_snapshot_meta", save, parse);
  std::printf("  of which (mean wall/cpu) snapshot file %.3f/%.3f s, database rows %.3f/%.3f s\n",
              file_part.wall / repetitions, file_part.cpu / repetitions, db_part.wall / repetitions,
              db_part.cpu / repetitions);
  std::printf("  snapshot file: %.1f MB\n",
              fs::file_size(base / "snapshots" / (ids.back() + ".json")) / 1e6);

  ProjectSnapshot loaded;
  const Cost load =
      median_cost(repetitions, [&] { loaded = reelvane::load_snapshot(ids.back(), base); });
  report("load_snapshot", load, parse);
  if (!(loaded == snapshot)) {
    std::cerr << "loaded snapshot differs from the saved one\n";
    return 1;
  }

  // For comparison, the general road through a JSON tree that the snapshot files avoid (CPU
  // seconds of one run of each step): save_snapshot streams the text from the records, and
  // load_snapshot reads the file in chunks straight into the records.
  const fs::path file = base / "snapshots" / (ids.back() + ".json");
  reelvane::Json json;
  std::string text;
  nlohmann::json parsed;
  const double to_json = cost_of([&] { json = reelvane::to_json(snapshot); }).cpu;
  const double to_text = cost_of([&] { text = reelvane::to_snapshot_text(json); }).cpu;
  const double write = cost_of([&] { reelvane::write_file_atomically(file, text); }).cpu;
  const double read = cost_of([&] { text = reelvane::read_file(file); }).cpu;
  const double parse_text = cost_of([&] { parsed = nlohmann::json::parse(text); }).cpu;
  const double from_json =
      cost_of([&] { loaded = reelvane::from_json<ProjectSnapshot>(parsed); }).cpu;
  std::printf(
      "  general road, cpu by step: to_json %.3f, to_snapshot_text %.3f, write %.3f | "
      "read_file %.3f, JSON parse %.3f, from_json %.3f s\n",
      to_json, to_text, write, read, parse_text, from_json);

  db.close();
  fs::remove_all(work);
  const bool met = save.wall / parse.wall <= 1.0 && load.wall / parse.wall <= 1.0;
  std::printf("target (both wall ratios <= 1): %s\n", met ? "met" : "NOT met");
  return 0;
}
