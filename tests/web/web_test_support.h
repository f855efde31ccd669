// Test support for the route tests: a real server on 127.0.0.1 at a free port, serving an app
// over a real database in a temporary HOME, with the test-only templates of
// tests/fixtures/web unless a test asks for another web directory; and small record builders.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/base/models.h"
#include "core/base/timecode.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "core/store/sqlite_history_store.h"
#include "core/store/storage_test_support.h"
#include "core/watch/path_status.h"
#include "web/app.h"

namespace reelvane::testing {

// One frame at 24 fps, in ticks.
inline constexpr int64_t kFrame = TICKS_PER_SECOND / 24;

inline std::filesystem::path fixture_web_dir() {
  return std::filesystem::path(REELVANE_FIXTURES_DIR) / "web";
}

// Unparsable text throws instead of handing back an empty optional, so a mistyped time fails the
// test with the text in its message.
inline Timestamp at(const std::string& text) {
  auto t = parse_timestamp(text);
  if (!t) throw std::runtime_error("bad timestamp in test: " + text);
  return *t;
}

// The source range is as long as the timeline range: a clip placed from 48 to 120 gets source_out
// 72, with the source start left at its default. Without a media_path, media_ref stays unset,
// which gives tests a clip that has no media.
inline Clip make_clip(const std::string& id, const std::string& name, int64_t timeline_in,
                      int64_t timeline_out, const std::string& media_path = "") {
  Clip clip;
  clip.clip_id = id;
  clip.name = name;
  clip.track_name = "V1";
  clip.timeline_in = timeline_in;
  clip.timeline_out = timeline_out;
  clip.source_out = timeline_out - timeline_in;
  if (!media_path.empty()) {
    clip.media_ref = MediaReference{"uid-" + id, media_path, std::nullopt};
  }
  return clip;
}

// Sequence id and name are the same in every snapshot made here, so two of them differ only by
// what the caller passes. An empty project stays empty in project_name, but the path becomes
// /projects/untitled.prproj.
inline ProjectSnapshot make_snapshot(const std::string& id, const std::string& project,
                                     const std::string& when, std::vector<Clip> clips = {},
                                     double fps = 24.0) {
  ProjectSnapshot snapshot;
  snapshot.snapshot_id = id;
  snapshot.project_name = project;
  snapshot.file_path =
      "/projects/" + (project.empty() ? std::string("untitled") : project) + ".prproj";
  snapshot.file_hash = "hash-" + id;
  snapshot.timestamp = at(when);
  Sequence sequence;
  sequence.sequence_id = "seq-1";
  sequence.name = "Main";
  sequence.fps = fps;
  Track track;
  track.name = "V1";
  track.clips = std::move(clips);
  sequence.video_tracks.push_back(std::move(track));
  snapshot.sequences.push_back(std::move(sequence));
  return snapshot;
}

inline ClipChange make_change(const std::string& type, const std::string& severity,
                              const std::string& clip_name) {
  ClipChange change;
  change.change_type = type;
  change.severity = severity;
  change.sequence_name = "Main";
  change.clip_name = clip_name;
  change.description = type + " " + clip_name;
  return change;
}

// The two snapshot ids are only derived from the report id, "d1" giving "old-d1" and "new-d1"; no
// such snapshots are stored by this call.
inline DiffReport make_report(const std::string& id, const std::string& project,
                              const std::string& when, std::vector<ClipChange> changes = {}) {
  DiffReport report;
  report.diff_id = id;
  report.old_snapshot_id = "old-" + id;
  report.new_snapshot_id = "new-" + id;
  report.project_name = project;
  report.timestamp = at(when);
  report.changes = std::move(changes);
  return report;
}

// The lines of a rendered fixture page, without empty lines.
inline std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The end of the body counts as a line end, so a last line without a newline is kept. For
  // "a\n\nb", start goes 0, 2, 3, 5 and the result is "a", "b"; an empty body gives no lines.
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    if (end > start) lines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class WebServerTest : public ::testing::Test {
 protected:
  // A test that wants another web directory calls stop() and then start() with it. Without the
  // stop(), assigning to a server_thread_ that is still joinable would terminate the process.
  // Database and data directory keep their paths under tmp_, so what was stored before is still
  // there after such a restart.
  void SetUp() override { start(fixture_web_dir()); }

  void TearDown() override { stop(); }

  void start(const std::filesystem::path& web_dir) {
    // The path statuses live outside the fixture, so they are cleared here and in stop() to keep
    // one test's entries from reaching the next.
    path_statuses().clear();
    db_ = std::make_shared<SqliteHistoryStore>(tmp_.path() / "db" / "reelvane.db", data_dir_);
    app_ = create_app(data_dir_, db_, web_dir);
    // Port 0 lets the system pick a free port. Binding happens before the thread starts, so the
    // number is known here for the client and for origin().
    port_ = app_->bind_port(0);
    ASSERT_GT(port_, 0);
    server_thread_ = std::thread([this] { app_->serve(); });
    app_->wait_until_ready();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }

  void stop() {
    // Makes a second call harmless: TearDown() still runs after a test that has stopped the server
    // itself.
    if (!app_) return;
    client_.reset();
    // The order matters: stop() ends serve(), which lets join() return, and only then may app_ go,
    // because the server thread is using it until that point.
    app_->stop();
    server_thread_.join();
    app_.reset();
    db_.reset();
    path_statuses().clear();
  }

  // Writes both halves of a stored snapshot, the file in the data directory and its row data in
  // the database, through the same store object the app holds.
  void store(const ProjectSnapshot& snapshot) {
    save_snapshot(snapshot, data_dir_);
    db_->database().save_snapshot_meta(snapshot);
  }

  // The result is empty when no response arrived, so check it before reading status or body.
  httplib::Result get(const std::string& path) { return client_->Get(path.c_str()); }

  httplib::Result post_json(const std::string& path, const std::string& body,
                            const httplib::Headers& headers = {}) {
    return client_->Post(path.c_str(), headers, body, "application/json");
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Declared first because data_dir_ is initialised from it; members are destroyed in reverse, so
  // the directory also outlives the store and the app.
  TempDir tmp_;
  // The app's data directory: settings, snapshot files and thumbnails.
  const std::filesystem::path data_dir_ = tmp_.path() / "data";
  std::shared_ptr<SqliteHistoryStore> db_;
  std::unique_ptr<App> app_;
  int port_ = 0;
  std::thread server_thread_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace reelvane::testing
