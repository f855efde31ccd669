// The timeline API of stored reports and unsaved comparisons, against a real server, database
// and snapshot files.
#include "core/compare/differ.h"
#include "core/store/config.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

// Compares two small saves and reads the resulting timeline as JSON, once through a stored report
// and once through the two snapshot ids. The set-up stores both saves and the report "r1", which
// the tests then ask for by id. get_json() checks the status and content type of each answer
// before parsing it. Further tests change the project's shot rules, match the stylesheet to the
// timeline's palette, and send bad or unknown values.
class TimelineRoutesTest : public WebServerTest {
 protected:
  // A stored report "r1": shot B trimmed by two frames at the head, shot C added after it.
  void SetUp() override {
    // The base set-up runs before store() and db_ are used below.
    WebServerTest::SetUp();
    ProjectSnapshot old_snapshot =
        make_snapshot("s-old", "Reel", "2026-03-01T10:00:00",
                      {make_clip("a", "A", 0, 24 * kFrame, "/m/a.mov"),
                       make_clip("b", "AB010_020", 24 * kFrame, 48 * kFrame, "/m/b.mov")});
    // Starting from a copy keeps the trim and the added clip the only differences in the cut.
    ProjectSnapshot new_snapshot = old_snapshot;
    new_snapshot.snapshot_id = "s-new";
    new_snapshot.timestamp = at("2026-03-01T10:07:09");
    // Only the source in point moves; the clip keeps its record range of frames 24 to 48, so
    // nothing after it shifts.
    new_snapshot.sequences[0].video_tracks[0].clips[1].source_in = 2 * kFrame;
    // C starts where B ends and runs to frame 60, which makes the new cut 12 frames longer than
    // the old one.
    new_snapshot.sequences[0].video_tracks[0].clips.push_back(
        make_clip("c", "C", 48 * kFrame, 60 * kFrame, "/m/c.mov"));
    store(old_snapshot);
    store(new_snapshot);
    DiffReport report = diff_snapshots(old_snapshot, new_snapshot);
    report.diff_id = "r1";
    db_->save_diff_report(report);
  }

  // Uses EXPECT because GoogleTest's fatal ASSERT macros work only in functions returning void.
  // Without a response it returns a null Json, so parsing is never tried on nothing.
  Json get_json(const std::string& path, int status = 200) {
    auto res = get(path);
    EXPECT_TRUE(res);
    if (!res) return Json();
    EXPECT_EQ(res->status, status) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return Json::parse(res->body);
  }
};

TEST_F(TimelineRoutesTest, StoredReportAndUnsavedComparisonGiveTheSameLayoutWithPageEvents) {
  const Json stored = get_json("/api/diffs/r1/timeline?sequence=0");
  const Json unsaved = get_json("/api/diff-snapshots/s-old/s-new/timeline?sequence=0");
  // The whole documents are compared, so a field that told the two routes apart, such as a report
  // id, would fail here.
  EXPECT_EQ(stored, unsaved);

  EXPECT_EQ(stored["sequence_name"], "Main");
  // The longer side sets the length: the old cut ends at frame 48, the new one at 60.
  EXPECT_EQ(stored["length"], 60);
  const Json& old_clips = stored["old"]["tracks"][0]["clips"];
  const Json& new_clips = stored["new"]["tracks"][0]["clips"];
  // The sizes are asserted before indexing, since reading past the end of a const JSON array is
  // undefined.
  ASSERT_EQ(old_clips.size(), 2u);
  ASSERT_EQ(new_clips.size(), 3u);
  // Head to tail, as the page numbers its cards: the trim at 24 is event 1, the addition 2.
  EXPECT_EQ(new_clips[0]["change"], nullptr);
  EXPECT_EQ(new_clips[0]["event"], nullptr);
  EXPECT_EQ(new_clips[1]["change"], "trimmed");
  EXPECT_EQ(new_clips[1]["event"], 1);
  EXPECT_EQ(new_clips[1]["shot"], "AB010_020");
  // The old and the new side of one change carry the same event number.
  EXPECT_EQ(old_clips[1]["event"], 1);
  EXPECT_EQ(new_clips[2]["change"], "added");
  EXPECT_EQ(new_clips[2]["event"], 2);
  EXPECT_EQ(new_clips[2]["start"], 48);
  EXPECT_EQ(stored["palette"]["kinds"]["added"], "#22a046");

  // Without a sequence parameter the route answers with the list of sequences instead of a layout;
  // the two changes are the trim and the addition.
  const Json list = get_json("/api/diffs/r1/timeline");
  EXPECT_EQ(list["sequences"], Json::parse(R"([{"position": 0, "name": "Main", "changes": 2}])"));
  // The palette comes with the list too, and has kinds this report does not contain.
  EXPECT_TRUE(list["palette"]["kinds"].contains("shifted"));
}

TEST_F(TimelineRoutesTest, ClipsAreNamedByTheProjectsOwnShotRules) {
  Config config = load_config(data_dir_);
  ShotSettings own;
  // Matches a name that is exactly one capital letter: "A" becomes a shot, while "AB010_020",
  // named as a shot in the test above, now gets null.
  own.rules = {ShotRule{.pattern = "^([A-Z])$"}};
  config.shots.projects["/projects/Reel.prproj"] = own;
  // Written while the server is running; the next request must already follow the new rules.
  save_config(data_dir_, config);
  // Kept in a named variable because `clips` refers into it.
  const Json layout = get_json("/api/diffs/r1/timeline?sequence=0");
  const Json& clips = layout["new"]["tracks"][0]["clips"];
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0]["shot"], "A");
  EXPECT_EQ(clips[1]["shot"], nullptr);
}

TEST_F(TimelineRoutesTest, CardsTakeTheirColourFromThePaletteTheTimelineDraws) {
  auto res = get("/palette.css");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/css; charset=utf-8");
  // Copied by value, since the document get_json() returns is gone at the end of this statement.
  const Json palette = get_json("/api/diffs/r1/timeline")["palette"]["kinds"];
  const std::string trimmed = palette["trimmed"];
  const std::string shifted = palette["shifted"];
  EXPECT_NE(res->body.find("--kind-trimmed: " + trimmed + ";"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("--kind-source-swapped: "), std::string::npos) << res->body;
  EXPECT_NE(res->body.find(".change[data-type=\"trimmed\"] { --kind: var(--kind-trimmed); }"),
            std::string::npos);
  // Cards inside a ripple take the shifted colour instead of that of their own type.
  EXPECT_NE(res->body.find(".ripple .change { --kind: var(--kind-shifted); }"), std::string::npos);
  EXPECT_NE(res->body.find("--kind-shifted: " + shifted + ";"), std::string::npos);
}

TEST_F(TimelineRoutesTest, BadSequenceAndMissingDataAnswerWithTheirError) {
  struct Case {
    const char* path;
    int status;
    const char* error;
  };
  // Text and negative numbers are malformed and give 400. Sequence 1 is well formed, but the cut
  // has just sequence 0, so it gives 404, as do an unknown report and an unknown snapshot on
  // either side of the comparison.
  const Case cases[] = {
      {"/api/diffs/r1/timeline?sequence=first", 400,
       "Sequence must be a whole number of 0 or more: \"first\""},
      {"/api/diffs/r1/timeline?sequence=-1", 400,
       "Sequence must be a whole number of 0 or more: \"-1\""},
      {"/api/diffs/r1/timeline?sequence=1", 404, "Sequence not found"},
      {"/api/diffs/nope/timeline?sequence=0", 404, "Diff not found"},
      {"/api/diff-snapshots/s-old/nope/timeline", 404, "Snapshot data file not found"},
      {"/api/diff-snapshots/nope/s-new/timeline?sequence=0", 404, "Snapshot data file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Whole-body equality also proves that the error is the answer's single key.
    EXPECT_EQ(get_json(c.path, c.status), Json({{"error", c.error}}));
  }
  // The path exists but takes no POST, so the answer is 405 rather than 404.
  EXPECT_EQ(client_->Post("/api/diffs/r1/timeline", "", "application/json")->status, 405);
}

}  // namespace
}  // namespace reelvane::testing
