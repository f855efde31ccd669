// Reading a large project file, against plain decompression of the same file in the same run.
//
// Generates a gzip project of at least 200 MB of XML in a temporary directory, then, three
// times each and interleaved, times `gzip -dc FILE > /dev/null` and parse_project(FILE) (the
// latter in a fresh process of this program, so that its peak resident memory is its own).
// Prints the best wall and CPU times, their ratios, and the parse's peak resident memory as a
// ratio to the XML size. Targets: time ratio at most 1.5, memory ratio at most 2.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/read/parser.h"
#include "generator/project_generator.h"

extern char** environ;

namespace {

constexpr uint64_t kMinXmlBytes = 200'000'000;
constexpr int kRounds = 3;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

struct Run {
  double wall = 0;
  double cpu = 0;
  long max_rss_kb = 0;
};

// Runs argv to completion; its wall time, CPU time and peak resident memory.
Run run_process(const std::vector<std::string>& args, const char* stdout_path) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_path != nullptr) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path, O_WRONLY | O_TRUNC, 0);
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return Run{std::chrono::duration<double>(stop - start).count(),
             seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

// The child: parse once and report the time of parse_project alone.
int parse_child(const char* path, const char* report_path) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const reelvane::ProjectSnapshot snapshot = reelvane::parse_project(path);
  const auto stop = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &after);
  size_t clips = 0;
  for (const auto& s : snapshot.sequences) {
    for (const auto& t : s.video_tracks) clips += t.clips.size();
    for (const auto& t : s.audio_tracks) clips += t.clips.size();
  }
  std::FILE* report = std::fopen(report_path, "w");
  if (report == nullptr) return 1;
  std::fprintf(report, "%.6f %.6f %zu\n", std::chrono::duration<double>(stop - start).count(),
               seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                   seconds(before.ru_stime),
               clips);
  std::fclose(report);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--parse") return parse_child(argv[2], argv[3]);

  char dir_template[] = "/tmp/reelvane-parser-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path project = dir / "large.prproj";
  const std::filesystem::path report = dir / "report.txt";

  reelvane::gen::GeneratorOptions options;
  options.seed = 7;
  options.sequences = 12;
  options.video_tracks = 4;
  options.audio_tracks = 4;
  options.clips_per_track = 450;
  reelvane::gen::WriteStats stats;
  for (;;) {
    stats =
        reelvane::gen::write_project(reelvane::gen::generate_project(options), options, project);
    if (stats.xml_bytes >= kMinXmlBytes) break;
    options.clips_per_track += options.clips_per_track / 10 + 1;
  }
  const int clip_count =
      options.sequences * (options.video_tracks + options.audio_tracks) * options.clips_per_track;
  std::printf("project: %d sequences, %d clips, %.1f MB of XML, %.1f MB gzip\n", options.sequences,
              clip_count, stats.xml_bytes / 1e6, stats.file_bytes / 1e6);

  // Warm the page cache so that neither side pays for the disk.
  run_process({"cat", project.string()}, "/dev/null");

  Run best_gzip{1e9, 1e9, 0}, best_parse{1e9, 1e9, 0};
  size_t clips_read = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Run gzip = run_process({"gzip", "-dc", project.string()}, "/dev/null");
    best_gzip.wall = std::min(best_gzip.wall, gzip.wall);
    best_gzip.cpu = std::min(best_gzip.cpu, gzip.cpu);

    const Run child =
        run_process({"/proc/self/exe", "--parse", project.string(), report.string()}, nullptr);
    double wall = 0, cpu = 0;
    std::FILE* f = std::fopen(report.c_str(), "r");
    if (f == nullptr || std::fscanf(f, "%lf %lf %zu", &wall, &cpu, &clips_read) != 3) {
      std::fprintf(stderr, "no report from the parse\n");
      return 1;
    }
    std::fclose(f);
    best_parse.wall = std::min(best_parse.wall, wall);
    best_parse.cpu = std::min(best_parse.cpu, cpu);
    best_parse.max_rss_kb = std::max(best_parse.max_rss_kb, child.max_rss_kb);
  }
  std::filesystem::remove_all(dir);

  const double rss_bytes = static_cast<double>(best_parse.max_rss_kb) * 1024.0;
  std::printf("gzip -dc FILE > /dev/null: wall %.3f s, cpu %.3f s (best of %d)\n", best_gzip.wall,
              best_gzip.cpu, kRounds);
  std::printf("parse_project(FILE):       wall %.3f s, cpu %.3f s (best of %d), %zu clips\n",
              best_parse.wall, best_parse.cpu, kRounds, clips_read);
  std::printf("time ratio: wall %.2f, cpu %.2f (target <= 1.5)\n", best_parse.wall / best_gzip.wall,
              best_parse.cpu / best_gzip.cpu);
  std::printf("peak resident memory: %.1f MB = %.2f x XML size (target <= 2)\n", rss_bytes / 1e6,
              rss_bytes / static_cast<double>(stats.xml_bytes));
  return 0;
}
