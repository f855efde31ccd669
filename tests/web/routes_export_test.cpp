// The export downloads of stored reports and unsaved comparisons, against a real server,
// database and snapshot files.
#include <algorithm>
#include <thread>

#include "core/compare/differ.h"
#include "web/routes.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

// Fixture for the export tests. SetUp replaces the base class's version, stores two snapshots and
// the report made from them, and each test then requests downloads over HTTP. The same comparison
// can be reached in two ways: as the stored report r1, or by the ids of the two snapshots, s-old
// and s-new.
class ExportRoutesTest : public WebServerTest {
 protected:
  // A stored report "r1" of project "Café, Reel" between two saved snapshots: shot B trimmed by
  // two frames at the head, shot C added.
  void SetUp() override {
    // This override hides the base set-up, so it has to be called by hand, before anything is
    // stored.
    WebServerTest::SetUp();
    ProjectSnapshot old_snapshot =
        make_snapshot("s-old", "Café, Reel", "2026-03-01T10:00:00",
                      {make_clip("a", "A", 0, 24 * kFrame, "/m/a.mov"),
                       make_clip("b", "B", 24 * kFrame, 48 * kFrame, "/m/b.mov")});
    // Starting from a copy keeps clip A and everything else equal, so the edits below are the only
    // differences to report.
    ProjectSnapshot new_snapshot = old_snapshot;
    new_snapshot.snapshot_id = "s-new";
    // The half second is deliberate: the download name expected below ends in 10-07-09, with the
    // fraction dropped.
    new_snapshot.timestamp = at("2026-03-01T10:07:09.500000");
    // The reference points into the clips vector, and the push_back below may reallocate it, so b
    // must not be used after that call.
    Clip& b = new_snapshot.sequences[0].video_tracks[0].clips[1];
    b.source_in = 2 * kFrame;
    new_snapshot.sequences[0].video_tracks[0].clips.push_back(
        make_clip("c", "C", 48 * kFrame, 60 * kFrame, "/m/c.mov"));
    store(old_snapshot);
    store(new_snapshot);
    DiffReport report = diff_snapshots(old_snapshot, new_snapshot);
    // A fixed id, set before saving, lets the tests write /diff/r1 in their paths.
    report.diff_id = "r1";
    db_->save_diff_report(report);
  }
};

// A burst of exports takes turns: each one is the spreadsheet or a 503 that says when to come
// back, never a failure, and the server answers pages meanwhile.
TEST_F(ExportRoutesTest, ABurstOfExportsTakesTurns) {
  std::vector<std::thread> clients;
  // Each thread writes only its own slot, so no lock is needed. A slot left at 0 means that no
  // response came, which the status check after the joins reports as a failure.
  std::vector<int> statuses(24, 0);
  std::vector<std::string> problems(24);
  for (size_t i = 0; i < statuses.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the shared vectors are captured by reference.
    clients.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", port_);
      // Exports may wait for their turn, so the client allows a minute before giving up on a read.
      client.set_read_timeout(60, 0);
      auto res = client.Get("/diff/r1/export.xlsx");
      if (!res) return;
      statuses[i] = res->status;
      // An .xlsx file is a ZIP package, and those begin with the letters PK.
      if (res->status == 200 && !res->body.starts_with("PK")) problems[i] = "not a spreadsheet";
      if (res->status == 503 && res->get_header_value("Retry-After") != "10") {
        problems[i] = "no Retry-After";
      }
    });
  }
  auto page = get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The results may be read only after the joins, when no thread can still be writing them.
  for (auto& client : clients) client.join();
  for (size_t i = 0; i < statuses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(statuses[i] == 200 || statuses[i] == 503) << statuses[i];
    EXPECT_EQ(problems[i], "");
  }
  // Without this check, a server that refused the whole burst with 503 would pass.
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), 200), 2);
}

TEST_F(ExportRoutesTest, EachFormatDownloadsWithItsTypeAndANameOfProjectAndTimes) {
  const std::string name = "Café, Reel_2026-03-01_10-00-00_to_2026-03-01_10-07-09";
  struct Case {
    const char* path;
    const char* type;
    const char* extension;
    const char* starts;
  };
  // The stored report and the comparison by snapshot ids must give the same CSV file name, since
  // both cover the same project and times.
  const Case cases[] = {
      {"/diff/r1/export.csv", "text/csv; charset=utf-8; header=present", ".csv",
       "Event,Sequence,Track,Change,Severity,Shot,Clip,Shots,"},
      {"/diff-snapshots/s-old/s-new/export.csv", "text/csv; charset=utf-8; header=present", ".csv",
       "Event,"},
      {"/diff/r1/export.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       ".xlsx", "PK"},
      {"/diff/r1/export.edl", "text/plain; charset=utf-8", ".edl", "TITLE: Main V1\nFCM: NON-DROP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    EXPECT_TRUE(res->body.starts_with(c.starts)) << res->body.substr(0, 200);
    // An EDL's name also carries the sequence and track, placed between the project and the times.
    const std::string stem = std::string(c.extension) == ".edl"
                                 ? "Café, Reel_Main_V1_2026-03-01_10-00-00_to_2026-03-01_10-07-09"
                                 : name;
    std::string ascii;
    // The plain filename gets one underscore per non-ASCII byte, not per character: é is two bytes
    // in UTF-8, so "Café" becomes "Caf__". The loop variable is unsigned because, where char is
    // signed, such bytes would be negative and pass as below 0x80.
    for (unsigned char ch : stem + c.extension) ascii += ch < 0x80 ? static_cast<char>(ch) : '_';
    // The client library percent-decodes header values as it reads them, so the UTF-8 name
    // reads back whole here (browsers decode it the same way).
    EXPECT_EQ(res->get_header_value("Content-Disposition"),
              "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + stem + c.extension);
  }
}

TEST_F(ExportRoutesTest, QueryFiltersChooseTheRows) {
  // Counts line ends and takes one off for the header, so a result of 0 still means a successful
  // download holding just the header.
  auto count_rows = [this](const std::string& query) {
    auto res = get("/diff/r1/export.csv" + query);
    EXPECT_EQ(res->status, 200);
    return std::count(res->body.begin(), res->body.end(), '\n') - 1;
  };
  // The two rows are B trimmed and C added. Repeating type widens the choice, a comma list does
  // the same, and different filters must all match: "added,moved" finds only C, as nothing moved.
  EXPECT_EQ(count_rows(""), 2);
  EXPECT_EQ(count_rows("?severity=high"), 1);
  EXPECT_EQ(count_rows("?type=added&type=trimmed"), 2);
  EXPECT_EQ(count_rows("?type=added,moved"), 1);
  EXPECT_EQ(count_rows("?sequence=Other"), 0);
  EXPECT_EQ(count_rows("?track=V1&severity=medium"), 1);
}

// The sound's changes: rows on "A" tracks in the CSV, their own EDL with audio events, and a
// "Sound EDL" link on the page beside the picture's.
TEST_F(ExportRoutesTest, SoundChangesHaveTheirRowsTheirEdlAndTheirLink) {
  ProjectSnapshot old_snapshot = make_snapshot("snd-old", "Show", "2026-03-01T10:00:00",
                                               {make_clip("v", "V", 0, 24 * kFrame, "/m/v.mov")});
  Clip music = make_clip("m", "Music", 0, 48 * kFrame, "/m/music.wav");
  music.track_type = "audio";
  music.track_name = "A1";
  old_snapshot.sequences[0].audio_tracks.push_back(
      Track{.name = "A1", .track_type = "audio", .clips = {music}});
  // Copied after the audio track is added, so both snapshots have the music and differ only in
  // where its source starts.
  ProjectSnapshot new_snapshot = old_snapshot;
  new_snapshot.snapshot_id = "snd-new";
  new_snapshot.sequences[0].audio_tracks[0].clips[0].source_in = 12 * kFrame;
  store(old_snapshot);
  store(new_snapshot);

  auto csv = get("/diff-snapshots/snd-old/snd-new/export.csv");
  ASSERT_TRUE(csv);
  // The leading line break ties the match to the start of a row. The empty field is the Shot
  // column, between Severity and Clip.
  EXPECT_NE(csv->body.find("\r\n1,Main,A1,Trimmed,High,,Music,"), std::string::npos) << csv->body;
  // The music plays for 48 frames, two seconds at 24 frames a second, from source frame 12. The
  // source therefore runs from 00:00:00:12 to 00:00:02:12 against a record range of 00:00:00:00 to
  // 00:00:02:00.
  auto edl = get("/diff-snapshots/snd-old/snd-new/export.edl?sound=1");
  ASSERT_TRUE(edl);
  EXPECT_EQ(edl->status, 200) << edl->body;
  // Source out at the record's length from the source in: a reader wants equal durations.
  EXPECT_NE(edl->body.find(" A     C        00:00:00:12 00:00:02:12 00:00:00:00 00:00:02:00"),
            std::string::npos)
      << edl->body;
  EXPECT_NE(edl->get_header_value("Content-Disposition").find("_Main_sound_"), std::string::npos);

  Json page = Json::object();
  ReportModel model;
  // The cards are built by hand and no request is made. The picture card must give a link naming
  // its track, V2, while the sound card gives one with sound=1 and no track.
  model.cards = {ReportCard{.event = 1,
                            .type = ChangeType::kAdded,
                            .kind = TrackKind::kVideo,
                            .sequence_name = "Main",
                            .clip_name = "V",
                            .track = "V2",
                            .aspects = {CardAspect{.type = ChangeType::kAdded}},
                            .new_place = ClipPlace{.record_out_ticks = 1}},
                 ReportCard{.event = 2,
                            .type = ChangeType::kTrimmed,
                            .kind = TrackKind::kAudio,
                            .sequence_name = "Main",
                            .clip_name = "Music",
                            .track = "A1",
                            .aspects = {CardAspect{.type = ChangeType::kTrimmed}},
                            .new_place = ClipPlace{.record_out_ticks = 1}}};
  detail::add_export_links(page, "/x", model, "", "");
  EXPECT_EQ(page["edl_links"],
            Json::parse(R"([{"label": "EDL V2", "query": "?sequence=Main&track=V2"},
                            {"label": "Sound EDL", "query": "?sequence=Main&sound=1"}])"));
}

// The text of a 404 tells an unknown report from a missing snapshot, whichever of the two snapshot
// ids is wrong. An unknown format is also a 404, while a POST to an existing export path is a 405.
TEST_F(ExportRoutesTest, MissingDataAnswersNotFoundAndOtherMethodsAreRefused) {
  struct Case {
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"/diff/nope/export.csv", "Diff not found"},
      {"/diff-snapshots/s-old/nope/export.xlsx", "Snapshot data file not found"},
      {"/diff-snapshots/nope/s-new/export.edl", "Snapshot data file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, c.text);
  }
  EXPECT_EQ(get("/diff/r1/export.pdf")->status, 404);
  EXPECT_EQ(client_->Post("/diff/r1/export.csv", "", "text/plain")->status, 405);
}

}  // namespace
}  // namespace reelvane::testing
