// Thumbnail costs next to the cost of merely opening the media with libavformat
// (avformat_open_input + avformat_find_stream_info), all measured in this run on a 1080p H.264
// clip with a keyframe every 2 s, made with the ffmpeg command-line tool in a temporary
// directory. Prints the median of each and its ratio to the open.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/thumbs/thumbnails.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Measure {
  const char* label;
  std::function<void()> prepare;  // untimed, before each run
  std::function<void()> body;
  int runs_per_round = 1;
  std::vector<double> ms = {};
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
};

// Runs the measures in turn, round after round, so that a busy machine slows them alike.
void run_rounds(std::vector<Measure>& measures, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (Measure& m : measures) {
      for (int i = 0; i < m.runs_per_round; ++i) {
        m.prepare();
        const auto t0 = Clock::now();
        m.body();
        m.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }
  }
}

void open_with_libavformat(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    throw std::runtime_error("cannot open " + path);
  }
  avformat_find_stream_info(fmt, nullptr);
  avformat_close_input(&fmt);
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_QUIET);
  std::string pattern = (fs::temp_directory_path() / "reelvane-thumbs-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const std::string clip = (dir / "clip1080.mp4").string();
  const std::string make =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=10 "
      "-c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p '" +
      clip + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not make the clip with ffmpeg\n");
    fs::remove_all(dir);
    return 1;
  }
  const fs::path cache = dir / "cache";
  auto empty_cache = [&] { fs::remove_all(cache); };
  auto nothing = [] {};
  bool all_made = true;
  auto grab_at = [&](double seconds) {
    return [&, seconds] {
      all_made &= reelvane::extract_thumbnail(clip, seconds, {160, 90}, cache).has_value();
    };
  };

  auto hit_ready = [&] {
    if (!fs::exists(cache)) grab_at(5.0)();
  };
  std::vector<Measure> measures = {
      {"open with libavformat alone", nothing, [&] { open_with_libavformat(clip); }},
      {"grab at a keyframe (4.00 s)", empty_cache, grab_at(4.0)},
      {"grab mid-GOP (5.00 s)", empty_cache, grab_at(5.0)},
      {"grab at GOP end (5.96 s)", empty_cache, grab_at(5.96)},
      {"cache hit", hit_ready, grab_at(5.0), 100},
  };
  run_rounds(measures, 15);

  std::printf("1080p H.264, keyframe every 2 s, box 160x90 (medians; ratio to the open)\n");
  const double open_ms = measures[0].median();
  for (Measure& m : measures) {
    const double ms = m.median();
    std::printf("  %-30s %9.4f ms  %8.4fx\n", m.label, ms, ms / open_ms);
  }
  fs::remove_all(dir);
  if (!all_made) {
    std::fprintf(stderr, "some grabs gave no thumbnail\n");
    return 1;
  }
  return 0;
}
