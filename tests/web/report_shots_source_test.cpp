// A stored report's VFX shots on the real server, database and snapshot files: found with the
// project's own shot rules, judged against its turnover, and shown alike on the page, in the API
// and in the CSV, with the "VFX shots only" filter in each.
#include <gtest/gtest.h>

#include "core/compare/differ.h"
#include "core/shots/shot_settings.h"
#include "core/store/config.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

// Turns frames at 24 fps into ticks: fr(48) is two seconds.
int64_t fr(int64_t n) { return n * TICKS_PER_SECOND / 24; }

// Gives each test the same stored report r1, built from two saves of one project, with shot rules
// and a turnover of its own. The tests then read it over HTTP alone.
class ReportShotsTest : public WebServerTest {
 protected:
  // The real templates: the card partial is part of what is checked.
  void SetUp() override {
    start(std::filesystem::path(REELVANE_FIXTURES_DIR) / ".." / ".." / "src" / "web");
    Config config = load_config(data_dir_);
    ShotSettings own;
    own.rules = {ShotRule{.pattern = "^(GZ_[0-9]{3})"}, ShotRule{.pattern = "^(SH[0-9]{4})"}};
    // The rules are kept under the project's file path, so this key has to equal the path of the
    // snapshots and of the turnover below, or no clip gets a shot.
    config.shots.projects["/projects/Cut.prproj"] = own;
    save_config(data_dir_, config);

    // Then: a plate, GZ_010's comp and SH0420. Now: the plate trimmed, the comp's tail
    // extended 10 fr (8 were turned over), SH0420 renamed to a name no rule knows.
    const ProjectSnapshot s1 =
        make_snapshot("s1", "Cut", "2027-01-02T09:00:00",
                      {make_clip("p", "A001_C003", 0, fr(48), "/m/plate.mov"),
                       make_clip("g", "GZ_010_comp_v001", fr(48), fr(96), "/vfx/gz.exr"),
                       make_clip("s", "SH0420", fr(96), fr(120), "/vfx/sh.exr")});
    // Starts from s1's clips, ids included, so the edits below read as changes to the same clips
    // and not as removals and additions.
    ProjectSnapshot s2 =
        make_snapshot("s2", "Cut", "2027-01-02T10:02:00", s1.sequences[0].video_tracks[0].clips);
    std::vector<Clip>& clips = s2.sequences[0].video_tracks[0].clips;
    clips[0].timeline_out = clips[0].source_out = fr(40);
    // The timeline and source ends move by the same 10 frames, so the clip grows from 48 to 58
    // frames at unchanged speed.
    clips[1].timeline_out += fr(10);
    clips[1].source_out += fr(10);
    clips[2].name = "final";
    store(s1);
    save_snapshot(s2, data_dir_);
    DiffReport report = diff_snapshots(s1, s2);
    // The id is set by hand so the tests can ask for /diff/r1, and has to be in place before the
    // report is stored.
    report.diff_id = "r1";
    report.timestamp = s2.timestamp;
    db_->database().save_snapshot_with_report(s2, &report);
    db_->save_turnover(
        Turnover{.snapshot_id = "s1", .file_path = "/projects/Cut.prproj", .name = "TO-01"});
  }

  // A failed request is reported with its path and gives an empty body, so a missing response is
  // never dereferenced.
  std::string body(const std::string& path) {
    auto r = get(path);
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? r->body : "";
  }
};

TEST_F(ReportShotsTest, TheApiGivesEachEventItsShotHandlesAndLostId) {
  const Json all = Json::parse(body("/api/diffs/r1"));
  ASSERT_EQ(all["events"].size(), 3u) << all.dump(1);
  const Json& comp = all["events"][1];
  EXPECT_EQ(comp["clip_name"], "GZ_010_comp_v001");
  EXPECT_EQ(comp["shot"], "GZ_010");
  EXPECT_EQ(comp["turnover"], "TO-01");
  // The turnover of s1 had 8 frames on each side. The head did not move, so 8 are left; the tail
  // used 10, so 8 - 10 = -2, and a negative handle asks for a rescan.
  EXPECT_EQ(comp["head_left"], 8);
  EXPECT_EQ(comp["tail_left"], -2);
  EXPECT_EQ(comp["rescan"], true);
  // The 58 frames now in the cut plus 8 on each side make 74.
  EXPECT_EQ(comp["frames"]["working_duration"], 74);
  const Json& lost = all["events"][2];
  EXPECT_EQ(lost["change_type"], "shot_id_lost");
  EXPECT_EQ(lost["summary"], "SH0420 lost its shot ID on V1 at 00:00:04:00");
  // No rule matches the plate's name A001_C003, which is also why the vfx filter below drops its
  // event.
  EXPECT_EQ(all["events"][0]["shot"], nullptr);

  const Json vfx = Json::parse(body("/api/diffs/r1?vfx=1"));
  ASSERT_EQ(vfx["events"].size(), 2u);
  EXPECT_EQ(vfx["events"][0]["shot"], "GZ_010");
  for (const Json& change : vfx["changes"]) EXPECT_NE(change["clip_name"], "A001_C003");
}

TEST_F(ReportShotsTest, ThePageAndTheCsvShowTheShotFirstWithItsHandles) {
  const std::string page = body("/diff/r1");
  EXPECT_NE(
      page.find(R"(<a class="shot" href="/shot/Cut/GZ_010" title="The shot's history">GZ_010</a>)"
                R"(<span class="clip is-secondary">GZ_010_comp_v001</span>)"),
      std::string::npos)
      << page;
  // The page writes a true minus sign (U+2212), while the CSV keeps the plain "-2" that a
  // spreadsheet reads as a number.
  EXPECT_NE(page.find("TO-01: head 8 fr, tail \u22122 fr left \u2014 rescan needed"),
            std::string::npos);
  EXPECT_NE(page.find("SH0420 lost its shot ID on V1 at 00:00:04:00"), std::string::npos);
  const std::string vfx = body("/diff/r1?vfx=1");
  EXPECT_EQ(vfx.find("A001_C003"), std::string::npos);
  EXPECT_NE(vfx.find(R"(name="vfx" value="1" checked)"), std::string::npos);

  const std::string csv = body("/diff/r1/export.csv?vfx=1");
  EXPECT_NE(csv.find(",High,GZ_010,GZ_010_comp_v001,"), std::string::npos) << csv;
  // The frame numbers include both ends: 1001 to 1074 is the 74 frame working range, and 1009 to
  // 1066 the 58 frames in the cut, 8 in from each side.
  EXPECT_NE(csv.find(",1001,1009,1066,1074,58,74,TO-01,8,-2,rescan needed\r\n"), std::string::npos)
      << csv;
  EXPECT_EQ(csv.find("A001_C003"), std::string::npos);
}

TEST_F(ReportShotsTest, AReportShownAgainFollowsEditedRulesAndNewTurnovers) {
  // The page is shown once before anything changes, so an answer kept from this request would show
  // up as stale below.
  ASSERT_NE(body("/diff/r1").find("TO-01: head 8 fr"), std::string::npos);
  db_->save_turnover(
      Turnover{.snapshot_id = "s1", .file_path = "/projects/Cut.prproj", .name = "TO-02"});
  std::string page = body("/diff/r1");
  EXPECT_NE(page.find("TO-02: head 8 fr"), std::string::npos);
  EXPECT_EQ(page.find("TO-01: head"), std::string::npos);

  Config config = load_config(data_dir_);
  // The new rule replaces both old ones, so the plate becomes a shot and GZ_010 stops being one,
  // though the report was stored before the edit.
  config.shots.projects["/projects/Cut.prproj"].rules = {ShotRule{.pattern = "^(A001)"}};
  save_config(data_dir_, config);
  page = body("/diff/r1");
  EXPECT_NE(page.find(R"(<a class="shot" href="/shot/Cut/A001")"), std::string::npos);
  EXPECT_EQ(page.find(R"(<a class="shot" href="/shot/Cut/GZ_010")"), std::string::npos);
}

}  // namespace
}  // namespace reelvane::testing
