// The snapshot page of a 100 000-clip project: the page as it is served now (sequences closed,
// their tracks fetched when opened) against the same page with every sequence open (the page
// as it was: all tracks in one answer), both from the real server over 127.0.0.1 in this run.
// Prints the initial HTML size and time, and the server's resident memory after the first and
// the twentieth view; then the first range of clips of one sequence holding every clip, and a
// next range. Targets: initial HTML and a first range at most 1 MB and 0.3 s each; no
// resident-memory growth over 20 views.
// Usage: snapshot_page_bench [clips, default 100000]
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_target.h"
#include "core/base/clock_ids.h"
#include "core/base/models.h"
#include "core/store/config.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "core/store/sqlite_history_store.h"
#include "web/app.h"

namespace {

using namespace reelvane;

constexpr int kSequences = 20;
constexpr int kTracks = 10;  // 5 video, 5 audio

ProjectSnapshot large_snapshot(int clips, int sequences = kSequences) {
  ProjectSnapshot snapshot;
  snapshot.project_name = "Feature";
  snapshot.file_path = "/projects/Feature.prproj";
  snapshot.file_hash = std::string(64, 'a');
  snapshot.snapshot_id = new_uuid();
  snapshot.timestamp = now_local();
  const int per_track = std::max(1, clips / (sequences * kTracks));
  for (int s = 0; s < sequences; ++s) {
    Sequence sequence{.sequence_id = new_uuid(), .name = "Reel " + std::to_string(s + 1)};
    for (int t = 0; t < kTracks; ++t) {
      const bool audio = t >= kTracks / 2;
      Track track{.index = t % (kTracks / 2),
                  .name = (audio ? "A" : "V") + std::to_string(t % (kTracks / 2) + 1),
                  .track_type = audio ? "audio" : "video"};
      for (int c = 0; c < per_track; ++c) {
        const std::string name =
            "S" + std::to_string(s) + "_T" + std::to_string(t) + "_" + std::to_string(c);
        track.clips.push_back(Clip{
            .clip_id = new_uuid(),
            .name = name,
            .track_index = track.index,
            .track_name = track.name,
            .track_type = track.track_type,
            .timeline_in = int64_t{c} * 254016000000,
            .timeline_out = int64_t{c + 1} * 254016000000,
            .source_in = 0,
            .source_out = 254016000000,
            .media_ref = MediaReference{new_uuid(), "/media/" + name + ".mov", name + ".mov"}});
      }
      (audio ? sequence.audio_tracks : sequence.video_tracks).push_back(std::move(track));
    }
    snapshot.sequences.push_back(std::move(sequence));
  }
  return snapshot;
}

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Fetch {
  size_t bytes = 0;
  double seconds = 0;
};

Fetch fetch(httplib::Client& client, const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const auto res = client.Get(path.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!res || res->status != 200) {
    std::fprintf(stderr, "GET %s failed\n", path.c_str());
    std::exit(1);
  }
  return {res->body.size(), seconds};
}

}  // namespace

int main(int argc, char** argv) {
  const int clips = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string pattern = (std::filesystem::temp_directory_path() / "reelvane-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path data_dir = pattern;

  {
    auto db_handle = std::make_shared<SqliteHistoryStore>(data_dir / "bench.db", data_dir);
    Database& db = db_handle->database();
    const std::string id = [&] {
      const ProjectSnapshot snapshot = large_snapshot(clips);
      save_snapshot(snapshot, data_dir);
      db.save_snapshot_meta(snapshot);
      return snapshot.snapshot_id;
    }();
    auto app = create_app(data_dir, db_handle);
    const int port = app->bind_port(0);
    if (port <= 0) return 1;
    std::thread server([&] { app->serve(); });
    app->wait_until_ready();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(300, 0);
    const std::string page = "/snapshot/" + id;
    const auto sequence = [&](int s) { return page + "/sequences/" + std::to_string(s); };

    // Every sequence open: the page and all tracks, as the page used to be served whole.
    Fetch all = fetch(client, page);
    for (int s = 0; s < kSequences; ++s) {
      const Fetch part = fetch(client, sequence(s));
      all.bytes += part.bytes;
      all.seconds += part.seconds;
    }

    // Twenty views of the page, each opening one sequence.
    std::vector<double> times;
    size_t bytes = 0;
    double rss_first = 0;
    for (int view = 0; view < 20; ++view) {
      const Fetch initial = fetch(client, page);
      times.push_back(initial.seconds);
      bytes = initial.bytes;
      fetch(client, sequence(view % kSequences));
      if (view == 0) rss_first = resident_mb();
    }
    const double rss_last = resident_mb();
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];

    std::printf("snapshot of %d clips in %d sequences\n", clips, kSequences);
    std::printf(
        "initial page:  %8.3f MB, %6.3f s median of 20   (every sequence open: %8.3f MB, "
        "%6.3f s)   target <= 1 MB and <= 0.3 s: %s\n",
        bytes / 1e6, median, all.bytes / 1e6, all.seconds,
        bytes <= 1000000 && median <= 0.3 ? "met" : "NOT met");
    std::printf(
        "resident memory: after view 1 %7.1f MB, after view 20 %7.1f MB, growth %+6.1f MB"
        "   target no growth: %s\n",
        rss_first, rss_last, rss_last - rss_first,
        rss_last - rss_first <= 0.05 * rss_first ? "met" : "NOT met");
    // One sequence of all the clips: its first range of clips, with the snapshot file read for
    // it (the first opening) and from the record kept after it, and a next range of one track.
    const std::string long_id = [&] {
      ProjectSnapshot snapshot = large_snapshot(clips, 1);
      snapshot.file_path = "/projects/Long.prproj";
      save_snapshot(snapshot, data_dir);
      db.save_snapshot_meta(snapshot);
      return snapshot.snapshot_id;
    }();
    const std::string long_tracks = "/snapshot/" + long_id + "/sequences/0";
    const Fetch cold = fetch(client, long_tracks);
    std::vector<double> warm_times;
    Fetch warm;
    Fetch next;
    for (int round = 0; round < 9; ++round) {
      warm = fetch(client, long_tracks);
      warm_times.push_back(warm.seconds);
      next = fetch(client, long_tracks + "?track=v0&start=" + std::to_string(1000 + round * 200) +
                               "&count=200");
    }
    std::sort(warm_times.begin(), warm_times.end());
    std::printf(
        "one sequence of %d clips in %d tracks: first range %8.3f MB, %6.3f s with its snapshot "
        "file read, %6.3f s median of 9 after; next range of one track %8.3f MB\n",
        clips, kTracks, cold.bytes / 1e6, cold.seconds, warm_times[warm_times.size() / 2],
        next.bytes / 1e6);

    reelvane::bench::print_target("snapshot page, initial HTML", bytes / 1e6, 1, " MB");
    reelvane::bench::print_target("snapshot page, initial HTML, median", median, 0.3, " s");
    reelvane::bench::print_target("first range of a sequence, size", cold.bytes / 1e6, 1, " MB");
    reelvane::bench::print_target("first range of a sequence, file read for it", cold.seconds, 0.3,
                                  " s");
    reelvane::bench::print_target("first range of a sequence, record kept",
                                  warm_times[warm_times.size() / 2], 0.3, " s");
    reelvane::bench::print_target("server memory growth over 20 views / after view 1",
                                  (rss_last - rss_first) / rss_first, 0.05, "x");
    app->stop();
    server.join();
  }
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
  return 0;
}
