// Reading a large project file, against plain decompression of the same file in the same run.
//
// Generates a gzip project of at least 200 MB of XML in a temporary directory, shaped as real
// files are: filler around the chain the reader follows, large escaped text fields (a workspace
// layout and export presets written as XML inside one element), markers, timecodes, track flags
// and graphics. Then, seven times each and interleaved, times `gzip -dc FILE > /dev/null` and
// parse_project(FILE) (the latter in a fresh process of this program, so that its peak resident
// memory is its own), and a bare zlib inflate of the file in this process. Prints the best wall
// and CPU times, their ratios, and the parse's peak resident memory as a ratio to the XML size.
// Targets: read wall at most 1.0 x gzip -dc and at most 4 x the bare zlib inflate; peak memory at
// most 1.5 x the XML. The same again for a project of about 55 MB of XML, the size of a large real
// one, where the read's target is half the time of gzip -dc.
//
// Then a table of single escaped text nodes of growing size, each read whole (scanned and its
// text decoded): the time per MB stays flat when the reading is linear in the text's length.
// And a table of single elements of growing attribute counts: the time per attribute stays flat
// when the duplicate-attribute check is linear in the count.
//
// Then the same reading at 100 000 and 200 000 clips, interleaved: the time per MB of XML of the
// larger stays within 1.1 x that of the smaller when nothing in the read grows faster than the
// file (page faults and the kernel zeroing memory included). And the memory of the document alone
// on the shapes where its per-element cost shows most, 4 M tiny elements and deep nesting, as a
// ratio to the XML (target <= 2.5 x): the peak resident memory of a fresh process reading the
// document minus what that process held before.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_target.h"
#include "core/read/parser.h"
#include "core/read/parser_internal.h"
#include "generator/project_generator.h"

extern char** environ;

namespace {

constexpr uint64_t kMinXmlBytes = 200'000'000;
constexpr int kRounds = 7;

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

// A field of /proc/self/status in KB ("VmRSS", "VmHWM"). The peak of this process's own memory
// since exec: getrusage's ru_maxrss also counts what the parent held when it spawned the child.
long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return 0;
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
  std::fprintf(report, "%.6f %.6f %zu %ld\n", std::chrono::duration<double>(stop - start).count(),
               seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                   seconds(before.ru_stime),
               clips, status_kb("VmHWM"));
  std::fclose(report);
  return 0;
}

// The child for a bare document: read it and report the memory the read added at its peak.
int document_child(const char* path, const char* report_path) {
  const long before_kb = status_kb("VmRSS");
  const auto doc = reelvane::detail::read_document(path);
  std::FILE* report = std::fopen(report_path, "w");
  if (report == nullptr) return 1;
  std::fprintf(report, "%ld %zu\n", status_kb("VmHWM") - before_kb, doc->element_count());
  std::fclose(report);
  return 0;
}

// Writes `xml` gzip-compressed to path.
void write_gzip(const std::filesystem::path& path, const std::string& xml) {
  gzFile gz = gzopen(path.c_str(), "wb1");
  if (gz == nullptr || gzwrite(gz, xml.data(), static_cast<unsigned>(xml.size())) <= 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  gzclose(gz);
}

std::string read_report(const std::filesystem::path& report) {
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);
  return line;
}

void document_memory_table(const std::filesystem::path& dir) {
  std::printf("\ndocument memory on per-element shapes (peak added / XML, target <= 2.5):\n");
  struct Shape {
    const char* name;
    std::string xml;
  };
  std::string tiny = "<Project>";
  for (int i = 0; i < 4'000'000; ++i) tiny += "<a/>";
  tiny += "</Project>";
  constexpr int kDepth = 1'000'000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<a>";
  for (int i = 0; i < kDepth; ++i) deep += "</a>";
  const Shape shapes[] = {{"4 M tiny elements", std::move(tiny)},
                          {"1 M levels deep", std::move(deep)}};
  const std::filesystem::path file = dir / "shape.xml.gz";
  const std::filesystem::path report = dir / "shape.txt";
  for (const Shape& shape : shapes) {
    write_gzip(file, shape.xml);
    long best_kb = LONG_MAX;
    for (int round = 0; round < 3; ++round) {
      run_process({"/proc/self/exe", "--document", file.string(), report.string()}, nullptr);
      best_kb = std::min(best_kb, std::stol(read_report(report)));
    }
    const double ratio =
        static_cast<double>(best_kb) * 1024.0 / static_cast<double>(shape.xml.size());
    std::printf("%-20s %8.1f MB XML %8.1f MB added %6.2f x\n", shape.name, shape.xml.size() / 1e6,
                static_cast<double>(best_kb) * 1024.0 / 1e6, ratio);
    reelvane::bench::print_target(std::string("document memory / XML, ") + shape.name, ratio, 2.5,
                                  "x");
  }
}

void clip_scaling_table(const std::filesystem::path& dir) {
  std::printf("\nread time per MB at 100 000 and 200 000 clips (interleaved, best of 5):\n");
  struct Size {
    int clips_per_track;
    std::filesystem::path path;
    uint64_t xml_bytes = 0;
    double best_wall = 1e9;
    double best_cpu = 1e9;
  };
  Size sizes[] = {{5000, dir / "clips100k.prproj"}, {10000, dir / "clips200k.prproj"}};
  for (Size& size : sizes) {
    reelvane::gen::GeneratorOptions options;
    options.seed = 11;
    options.video_tracks = 10;
    options.audio_tracks = 10;
    options.clips_per_track = size.clips_per_track;
    size.xml_bytes =
        reelvane::gen::write_project(reelvane::gen::generate_project(options), options, size.path)
            .xml_bytes;
    run_process({"cat", size.path.string()}, "/dev/null");
  }
  const std::filesystem::path report = dir / "report.txt";
  for (int round = 0; round < 5; ++round) {
    for (Size& size : sizes) {
      run_process({"/proc/self/exe", "--parse", size.path.string(), report.string()}, nullptr);
      double wall = 0, cpu = 0;
      std::sscanf(read_report(report).c_str(), "%lf %lf", &wall, &cpu);
      size.best_wall = std::min(size.best_wall, wall);
      size.best_cpu = std::min(size.best_cpu, cpu);
    }
  }
  for (const Size& size : sizes) {
    const double mb = static_cast<double>(size.xml_bytes) / 1e6;
    std::printf("%7d clips %8.1f MB XML  wall %.3f s (%.5f s/MB)  cpu %.3f s (%.5f s/MB)\n",
                size.clips_per_track * 20, mb, size.best_wall, size.best_wall / mb, size.best_cpu,
                size.best_cpu / mb);
  }
  const auto per_mb = [](const Size& size, double seconds) {
    return seconds / static_cast<double>(size.xml_bytes);
  };
  reelvane::bench::print_target(
      "200 000 clips s/MB / 100 000 clips s/MB, wall",
      per_mb(sizes[1], sizes[1].best_wall) / per_mb(sizes[0], sizes[0].best_wall), 1.1, "x");
  std::printf("same, cpu: %.3f x\n",
              per_mb(sizes[1], sizes[1].best_cpu) / per_mb(sizes[0], sizes[0].best_cpu));
  for (const Size& size : sizes) std::filesystem::remove(size.path);
}

// A bare zlib inflate of the whole file into a reused buffer: the floor of reading it.
double zlib_inflate_seconds(const std::filesystem::path& path, uint64_t* bytes) {
  const auto start = std::chrono::steady_clock::now();
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  gzbuffer(gz, 1 << 18);
  std::vector<char> out(size_t{1} << 20);
  *bytes = 0;
  for (;;) {
    const int n = gzread(gz, out.data(), static_cast<unsigned>(out.size()));
    if (n <= 0) break;
    *bytes += static_cast<uint64_t>(n);
  }
  gzclose(gz);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One element holding `bytes` of escaped text (about one reference per 8 bytes).
std::string escaped_document(size_t bytes) {
  std::string text = "<Project><MZ.ExportPreset>";
  text.reserve(bytes + 64);
  while (text.size() < bytes) text += "&lt;P v=&quot;12&quot;/&gt;&#xA;";
  text += "</MZ.ExportPreset></Project>";
  return text;
}

void escaped_text_table() {
  std::printf("\nescaped text in one element, read whole (linear: s/MB stays flat):\n");
  std::printf("%10s %12s %10s\n", "MB", "seconds", "s/MB");
  for (size_t mb : {1, 2, 4, 8, 16}) {
    const std::string text = escaped_document(mb << 20);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const auto doc = reelvane::detail::parse_document_text(text);
      const std::string decoded = doc->element(1).text();
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (decoded.empty()) std::exit(1);
    }
    std::printf("%10zu %12.4f %10.4f\n", mb, best, best / static_cast<double>(mb));
  }
}

void attribute_table() {
  std::printf("\nattributes on one element (linear: us per 1000 stays flat):\n");
  std::printf("%10s %12s %10s\n", "attributes", "seconds", "us/1000");
  for (size_t count : {125'000, 250'000, 500'000, 1'000'000, 2'000'000}) {
    std::string text = "<Project";
    for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"1\"";
    text += "/>";
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const auto doc = reelvane::detail::parse_document_text(text);
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (doc->element_count() != 1) std::exit(1);
    }
    std::printf("%10zu %12.4f %10.2f\n", count, best, best * 1e9 / static_cast<double>(count));
  }
}

// Times gzip -dc, a bare inflate and parse_project on one project, interleaved, and prints their
// best times, ratios and targets; false when a run fails.
bool read_against_gzip(const std::filesystem::path& project, uint64_t xml_bytes,
                       const std::filesystem::path& report, const char* label, double gzip_target) {
  // Warm the page cache so that neither side pays for the disk.
  run_process({"cat", project.string()}, "/dev/null");

  Run best_gzip{1e9, 1e9, 0}, best_parse{1e9, 1e9, 0};
  double best_zlib = 1e9;
  size_t clips_read = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Run gzip = run_process({"gzip", "-dc", project.string()}, "/dev/null");
    best_gzip.wall = std::min(best_gzip.wall, gzip.wall);
    best_gzip.cpu = std::min(best_gzip.cpu, gzip.cpu);

    uint64_t inflated = 0;
    best_zlib = std::min(best_zlib, zlib_inflate_seconds(project, &inflated));
    if (inflated != xml_bytes) {
      std::fprintf(stderr, "zlib inflated %llu bytes, not %llu\n",
                   static_cast<unsigned long long>(inflated),
                   static_cast<unsigned long long>(xml_bytes));
      return false;
    }

    run_process({"/proc/self/exe", "--parse", project.string(), report.string()}, nullptr);
    double wall = 0, cpu = 0;
    long peak_kb = 0;
    std::FILE* f = std::fopen(report.c_str(), "r");
    if (f == nullptr ||
        std::fscanf(f, "%lf %lf %zu %ld", &wall, &cpu, &clips_read, &peak_kb) != 4) {
      std::fprintf(stderr, "no report from the parse\n");
      return false;
    }
    std::fclose(f);
    best_parse.wall = std::min(best_parse.wall, wall);
    best_parse.cpu = std::min(best_parse.cpu, cpu);
    best_parse.max_rss_kb = std::max(best_parse.max_rss_kb, peak_kb);
  }

  const double rss_bytes = static_cast<double>(best_parse.max_rss_kb) * 1024.0;
  std::printf("gzip -dc FILE > /dev/null (baseline): wall %.3f s, cpu %.3f s (best of %d)\n",
              best_gzip.wall, best_gzip.cpu, kRounds);
  std::printf("zlib inflate in process (baseline):   wall %.3f s (best of %d)\n", best_zlib,
              kRounds);
  std::printf(
      "parse_project(FILE):                  wall %.3f s, cpu %.3f s (best of %d), %zu "
      "clips\n",
      best_parse.wall, best_parse.cpu, kRounds, clips_read);
  std::printf("read / gzip -dc: wall %.2f, cpu %.2f (target wall <= %g)\n",
              best_parse.wall / best_gzip.wall, best_parse.cpu / best_gzip.cpu, gzip_target);
  std::printf("read / zlib inflate: wall %.2f (target <= 4)\n", best_parse.wall / best_zlib);
  std::printf("peak resident memory: %.1f MB = %.2f x XML size (target <= 1.5)\n", rss_bytes / 1e6,
              rss_bytes / static_cast<double>(xml_bytes));
  reelvane::bench::print_target(std::string("read / gzip -dc, wall") + label,
                                best_parse.wall / best_gzip.wall, gzip_target, "x");
  reelvane::bench::print_target(std::string("read / zlib inflate, wall") + label,
                                best_parse.wall / best_zlib, 4, "x");
  reelvane::bench::print_target(std::string("peak resident memory / XML size") + label,
                                rss_bytes / static_cast<double>(xml_bytes), 1.5, "x");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--parse") return parse_child(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--document") return document_child(argv[2], argv[3]);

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
  // Real files carry a few such fields of 0.2 to 1.1 MB each.
  options.escaped_field_bytes = 6 << 20;
  // And markers, timecodes, track flags and graphics as real saves write them.
  options.real_shapes = true;
  reelvane::gen::WriteStats stats;
  for (;;) {
    stats =
        reelvane::gen::write_project(reelvane::gen::generate_project(options), options, project);
    if (stats.xml_bytes >= kMinXmlBytes) break;
    options.clips_per_track += options.clips_per_track / 10 + 1;
  }
  const int clip_count =
      options.sequences * (options.video_tracks + options.audio_tracks) * options.clips_per_track;
  std::printf(
      "project: %d sequences, %d clips, %.1f MB of XML (%.1f MB in escaped fields), %.1f MB "
      "gzip\n",
      options.sequences, clip_count, stats.xml_bytes / 1e6, options.escaped_field_bytes / 1e6,
      stats.file_bytes / 1e6);

  if (!read_against_gzip(project, stats.xml_bytes, report, "", 1.0)) return 1;
  std::filesystem::remove(project);

  // The size of a large real project, for the read's target against gzip.
  options.sequences = 3;
  options.clips_per_track = 450;
  options.escaped_field_bytes = 3 << 20;
  stats = reelvane::gen::write_project(reelvane::gen::generate_project(options), options, project);
  std::printf("\nproject: %d sequences, %.1f MB of XML, %.1f MB gzip\n", options.sequences,
              stats.xml_bytes / 1e6, stats.file_bytes / 1e6);
  if (!read_against_gzip(project, stats.xml_bytes, report, ", 50 MB", 0.5)) return 1;
  std::filesystem::remove(project);

  escaped_text_table();
  attribute_table();
  document_memory_table(dir);
  clip_scaling_table(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
