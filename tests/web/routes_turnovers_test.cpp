// Turnovers on a real server, database and snapshot files: pinning (and refusing) them, and
// each shot judged against the latest save along the path the clip history gives.
#include "core/base/timecode.h"
#include "core/compare/differ.h"
#include "core/shots/shot_settings.h"
#include "core/store/config.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

// Pins saves as turnovers through the API, then checks how each shot's handles, state and path
// come out against later saves. The tests build cuts in 24 fps frames with fr() and shot(), store
// several saves in time order, pin an earlier one and read the result as JSON, page lines or
// downloads. Clip ids stay the same from save to save, which lets a shot be followed through them.
// Expected frame numbers follow from the default handles of 8 and 8 and a start frame of 1001,
// unless a test stores its own settings.
int64_t fr(int64_t n) { return n * TICKS_PER_SECOND / 24; }

// A shot cut from source frames [in, out) of its plate, placed at record frame `at`.
Clip shot(const std::string& id, int64_t at, int64_t in, int64_t out,
          const std::string& plate = "") {
  // The record length equals the source length: placed at 53 with source 200 to 256, the clip ends
  // at 53 + 56 = 109. The id starts the clip name and the default plate name, so the default rules
  // find it as the shot ID.
  Clip clip = make_clip(id, id + "_comp_v001", fr(at), fr(at + out - in),
                        "/plates/" + (plate.empty() ? id + "_plate_v001.exr" : plate));
  clip.source_in = fr(in);
  clip.source_out = fr(out);
  clip.media_ref->fps = 24.0;
  return clip;
}

// Wraps requests for the tests below and supplies the cut that most of them judge. Nothing is
// stored until a test asks for it.
class TurnoverRoutesTest : public WebServerTest {
 protected:
  // Status 0 stands for a request without a response, so the caller's status check fails before
  // the null body is used.
  std::pair<int, Json> post(const std::string& path, const Json& body) {
    auto res = post_json(path, body.dump());
    if (!res) return {0, nullptr};
    return {res->status, Json::parse(res->body)};
  }

  // Meant for requests that should succeed; error answers are checked through get() and post()
  // directly.
  Json get_json(const std::string& path) {
    auto res = get(path);
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return res ? Json::parse(res->body) : Json();
  }

  // Four saves of Cut: the turnover at 09:00, then AB_010_0010 extended 5 fr at the head at
  // 10:02 and 5 more at 11:40 (10 > 8), AB_010_0020 trimmed 4 fr at the tail, AB_010_0030
  // omitted at 11:40 and AB_010_0050 added; AB_010_0040 moves once, at 10:02.
  void store_saves() {
    // The four shots lie end to end: 0 to 48, 48 to 108, 108 to 132 and 132 to 156.
    store(make_snapshot("s1", "Cut", "2027-01-02T09:00:00",
                        {shot("AB_010_0010", 0, 100, 148), shot("AB_010_0020", 48, 200, 260),
                         shot("AB_010_0030", 108, 0, 24), shot("AB_010_0040", 132, 0, 24)}));
    // AB_010_0010 is now 53 frames long and pushes AB_010_0020 to 53. That shot lost 4 frames, so
    // it ends at 109 and the shots after it move by one frame only.
    store(make_snapshot("s2", "Cut", "2027-01-02T10:02:00",
                        {shot("AB_010_0010", 0, 95, 148), shot("AB_010_0020", 53, 200, 256),
                         shot("AB_010_0030", 109, 0, 24), shot("AB_010_0040", 133, 0, 24)}));
    // AB_010_0040 stays at 133 although the shots before it changed, which leaves a gap from 114.
    // The new AB_010_0050 stands apart at 160.
    store(make_snapshot("s3", "Cut", "2027-01-02T11:40:00",
                        {shot("AB_010_0010", 0, 90, 148), shot("AB_010_0020", 58, 200, 256),
                         shot("AB_010_0040", 133, 0, 24), shot("AB_010_0050", 160, 0, 24)}));
  }
};

TEST_F(TurnoverRoutesTest, PinnedTurnoversAreListedByProjectWithWhoAndWhen) {
  store_saves();
  // The name has spaces around it, which must be gone in the list below. Null for shots means the
  // whole save rather than a chosen list.
  auto [status, answer] = post("/api/turnovers", {{"snapshot_id", "s1"},
                                                  {"name", " TO-01 "},
                                                  {"vendor", "Pixel Yard"},
                                                  {"note", "8+8"},
                                                  {"shots", nullptr}});
  ASSERT_EQ(status, 200) << answer;
  const Json first = answer["turnover_id"];
  // The same shot is given twice and must be stored once.
  std::tie(status, answer) =
      post("/api/turnovers",
           {{"snapshot_id", "s2"}, {"name", "TO-02"}, {"shots", {"AB_010_0020", "AB_010_0020"}}});
  ASSERT_EQ(status, 200) << answer;

  const Json listed = get_json("/api/turnovers?file_path=/projects/Cut.prproj");
  ASSERT_EQ(listed.size(), 2u);
  // The turnover pinned last comes first, and the vendor it was sent without reads as empty text.
  EXPECT_EQ(listed[0]["name"], "TO-02");
  EXPECT_EQ(listed[0]["vendor"], "");
  EXPECT_EQ(listed[0]["shots"], Json::array({"AB_010_0020"}));
  EXPECT_EQ(listed[1]["turnover_id"], first);
  EXPECT_EQ(listed[1]["name"], "TO-01");
  // Null stays null and is not expanded into the shots the save had at the time.
  EXPECT_EQ(listed[1]["shots"], nullptr);
  // The name and time depend on the machine and the moment, so the test checks just that one is
  // there and the other parses.
  EXPECT_FALSE(listed[1]["who"].get<std::string>().empty());
  EXPECT_TRUE(parse_timestamp(listed[1]["when"].get<std::string>()).has_value());
  // A project without turnovers answers 200 with an empty list, not an error.
  EXPECT_EQ(get_json("/api/turnovers?file_path=/projects/Other.prproj"), Json::array());
}

TEST_F(TurnoverRoutesTest, BadTurnoversAreRefusedWithTheReasonAndNothingIsStored) {
  store_saves();
  const std::string no_shots = "no VFX shots";
  struct Case {
    const char* name;
    Json body;
    std::string error;
  };
  // Shared by two rows: an empty list and a list holding a number get the same message.
  const std::string shots_list =
      "shots must be a list of shot IDs, or null for every VFX shot "
      "of the save";
  // A name of blanks counts as missing, and 201 bytes is one over the limit. AB_010_0050 exists in
  // s3 but not in s1, so shots are checked against the save being pinned and not the latest one.
  const Case kCases[] = {
      {"not an object", Json::array(), "Request body must be a JSON object"},
      {"no save", {{"name", "TO-01"}}, "snapshot_id is required"},
      {"unknown save", {{"snapshot_id", "s9"}, {"name", "TO-01"}}, "No save s9 is stored"},
      {"blank name", {{"snapshot_id", "s1"}, {"name", "  "}}, "name is required"},
      {"name not text", {{"snapshot_id", "s1"}, {"name", 3}}, "name must be text"},
      {"name too long",
       {{"snapshot_id", "s1"}, {"name", std::string(201, 'x')}},
       "name must be at most 200 bytes long"},
      {"empty shot list",
       {{"snapshot_id", "s1"}, {"name", "T"}, {"shots", Json::array()}},
       shots_list},
      {"shot not text", {{"snapshot_id", "s1"}, {"name", "T"}, {"shots", {1}}}, shots_list},
      {"shot not in the save",
       {{"snapshot_id", "s1"}, {"name", "T"}, {"shots", {"AB_010_0050"}}},
       "AB_010_0050 is not a shot of that save"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [status, answer] = post("/api/turnovers", c.body);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(answer, Json({{"error", c.error}}));
  }
  // A save the rules find no shot in.
  store(make_snapshot("e1", "Empty", "2027-01-02T09:00:00", {make_clip("c", "A045_C066", 0, 10)}));
  // A045_C066 does not match the default shot rules, so there would be nothing to turn over.
  auto [status, answer] = post("/api/turnovers", {{"snapshot_id", "e1"}, {"name", "T"}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(answer, Json({{"error", "That save has no VFX shots under the shot rules"}}));
  // Asked without a file_path, so a turnover wrongly stored for either Cut or Empty would show.
  EXPECT_EQ(get_json("/api/turnovers"), Json::array());
}

TEST_F(TurnoverRoutesTest, StatusJudgesEveryShotAgainstTheLatestSaveAlongItsPath) {
  store_saves();
  auto [status, answer] = post("/api/turnovers", {{"snapshot_id", "s1"}, {"name", "TO-01"}});
  ASSERT_EQ(status, 200) << answer;
  const std::string id = std::to_string(answer["turnover_id"].get<int64_t>());
  const Json report = get_json("/api/turnovers/" + id + "/status");
  // The turnover was pinned on s1, but it is judged against the last of the three saves.
  EXPECT_EQ(report["latest"]["snapshot_id"], "s3");
  ASSERT_EQ(report["shots"].size(), 4u);

  const Json& extended = report["shots"][0];
  EXPECT_EQ(extended["shot"], "AB_010_0010");
  EXPECT_EQ(extended["severity"], "high");
  EXPECT_EQ(extended["state"], "rescan needed");
  EXPECT_EQ(extended["changes"], Json::array({"trimmed"}));
  // The source in point went from 100 to 90, so 10 frames of an 8-frame head handle are used: 8 -
  // 10 = -2. The tail did not move and keeps its 8.
  EXPECT_EQ(extended["head_left"], -2);
  EXPECT_EQ(extended["tail_left"], 8);
  EXPECT_EQ(extended["rescan"], true);
  // The first cut frame is the start frame plus the head handle, 1001 + 8 = 1009. Ten frames
  // earlier gives 999, and with 58 frames the last one is 999 + 57 = 1056, so cut_out is
  // inclusive.
  EXPECT_EQ(extended["then"]["cut_in"], 1009);
  EXPECT_EQ(extended["now"], Json({{"cut_in", 999}, {"cut_out", 1056}, {"cut_duration", 58}}));
  // One step for each save that changed the head, then their sum against the handle.
  EXPECT_EQ(extended["path"]["text"], "+5 fr head on 10:02, +5 fr head on 11:40 = 10 > 8");

  const Json& trimmed = report["shots"][1];
  EXPECT_EQ(trimmed["state"], "within handles");
  EXPECT_EQ(trimmed["severity"], "medium");
  EXPECT_EQ(trimmed["changes"], Json::array({"trimmed", "moved"}));
  // Cutting 4 frames off the tail adds them to the handle: 8 + 4 = 12.
  EXPECT_EQ(trimmed["tail_left"], 12);
  EXPECT_EQ(trimmed["path"]["text"], "\u22124 fr tail on 10:02 = \u22124 \u2264 8");

  EXPECT_EQ(report["shots"][2]["state"], "omitted");
  // Omitted shots have no present cut, so the field is null rather than a set of zeros.
  EXPECT_EQ(report["shots"][2]["now"], nullptr);
  EXPECT_EQ(report["shots"][3]["state"], "within handles");  // moved on the timeline only
  EXPECT_EQ(report["not_turned_over"], Json::array({"AB_010_0050"}));

  // Handles of the project's own: 12 at the head covers the extension.
  Config config = load_config(data_dir_);
  // Just the head is changed; the tail keeps its 8, which is why the shot list below shows 12+8.
  config.shots.projects["/projects/Cut.prproj"].handles.head = 12;
  save_config(data_dir_, config);
  // The same 10 frames now fit: 12 - 10 = 2. The running server answers from the settings just
  // saved.
  EXPECT_EQ(get_json("/api/turnovers/" + id + "/status")["shots"][0]["head_left"], 2);

  // The shot list says what the status says, shot for shot, in the same words.
  const auto csv = get("/turnover/" + id + "/shots.csv");
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Disposition"),
            "attachment; filename=\"TO_01_shots.csv\"");
  const std::string& text = csv->body;
  std::vector<std::string> rows;
  // Splits on CRLF and relies on the last row ending with one too: `at` then lands on the end of
  // the text and the loop stops.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    rows.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // A header, the four shots turned over and the one added since. With 12 at the head, AB_010_0010
  // was first cut in at 1013 and is now at 1003; its 58 frames end at 1060, the 8 tail frames at
  // 1068, and 1001 to 1068 makes a working duration of 68.
  ASSERT_EQ(rows.size(), 1 + 4 + 1u);
  EXPECT_EQ(rows[0],
            "shot,vendor,turnover,status,changes,record in,record out,source clip,reel,source "
            "in,source out,head in,cut in,cut out,tail out,handles,cut duration,working "
            "duration,speed,notes");
  // With 12 frames at the head the extension fits; a note that starts like a formula is
  // neutralised as every export does it.
  EXPECT_EQ(rows[1],
            "AB_010_0010,,TO-01,within handles,trimmed,00:00:00:00,00:00:02:10,AB_010_0010_comp_"
            "v001,AB_010_0010_plate_v001,00:00:03:18,00:00:06:04,1001,1003,1060,1068,12+8,58,68,"
            "100.0%,\"'+5 fr head on 10:02, +5 fr head on 11:40 = 10 \u2264 12\"");
  // The vendor is empty, so the first double comma comes right after the shot ID.
  EXPECT_EQ(rows[3].substr(0, rows[3].find(",,")), "AB_010_0030");
  EXPECT_NE(rows[3].find(",omitted,"), std::string::npos);
  // A shot added since is listed with where it is cut now, counted from its own start frame.
  EXPECT_EQ(
      rows[5],
      "AB_010_0050,,TO-01,not turned over,,00:00:06:16,00:00:07:16,AB_010_0050_comp_v001,"
      "AB_010_0050_plate_v001,00:00:00:00,00:00:01:00,1001,1013,1036,1044,12+8,24,44,100.0%,");

  // An unknown number and an id that is no number are both answered as not found.
  EXPECT_EQ(get("/api/turnovers/99/status")->status, 404);
  EXPECT_EQ(get("/api/turnovers/x/status")->status, 404);
}

TEST_F(TurnoverRoutesTest, PackageDownloadsLeaveShotsSignedOffSkipOutOfThePull) {
  // Three shots apart in the cut (no ripple): 0020 trimmed at 10:02, 0030 trimmed at 10:02 and
  // again at 11:40, 0010 trimmed at 11:40. Both 10:02 changes are signed off "skip"; 0030's
  // second trim reopens its review, so only 0020 stays out of the pull.
  const ProjectSnapshot s1 =
      make_snapshot("s1", "Cut", "2027-01-02T09:00:00",
                    {shot("AB_020_0010", 0, 0, 48), shot("AB_020_0020", 100, 0, 48),
                     shot("AB_020_0030", 200, 0, 48)});
  // The shots start 100 frames apart, so cutting 4 frames off a tail moves no neighbour and each
  // save yields changes for the trimmed shots alone.
  const ProjectSnapshot s2 =
      make_snapshot("s2", "Cut", "2027-01-02T10:02:00",
                    {shot("AB_020_0010", 0, 0, 48), shot("AB_020_0020", 100, 0, 44),
                     shot("AB_020_0030", 200, 0, 44)});
  const ProjectSnapshot s3 =
      make_snapshot("s3", "Cut", "2027-01-02T11:40:00",
                    {shot("AB_020_0010", 0, 0, 44), shot("AB_020_0020", 100, 0, 44),
                     shot("AB_020_0030", 200, 0, 40)});
  save_snapshot(s1, data_dir_);
  // The first save has nothing before it to compare with, so it is stored without a report.
  db_->database().save_snapshot_meta(s1);
  int n = 0;
  for (const auto& [old_snapshot, new_snapshot] :
       std::vector<std::pair<const ProjectSnapshot*, const ProjectSnapshot*>>{{&s1, &s2},
                                                                              {&s2, &s3}}) {
    // The snapshot goes to disk as well as to the database, as the server needs both.
    save_snapshot(*new_snapshot, data_dir_);
    DiffReport report = diff_snapshots(*old_snapshot, *new_snapshot);
    report.diff_id = "r" + std::to_string(++n);
    report.timestamp = new_snapshot->timestamp;
    db_->database().save_snapshot_with_report(*new_snapshot, &report);
  }
  const std::vector<std::string> ids = db_->list_change_ids("r1");
  // AB_020_0020 and AB_020_0030; the loop below marks both as skip.
  ASSERT_EQ(ids.size(), 2u);
  for (const std::string& id : ids) {
    auto r = post_json("/api/changes/" + id + "/review", Json{{"status", "skip"}}.dump());
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  }
  auto [status, answer] = post("/api/turnovers", {{"snapshot_id", "s1"}, {"name", "TO-04"}});
  ASSERT_EQ(status, 200) << answer;
  // dump() writes the number as plain digits, ready for the path.
  const std::string base = "/turnover/" + answer["turnover_id"].dump();

  const auto edl = get(base + "/pull.edl");
  ASSERT_EQ(edl->status, 200);
  EXPECT_EQ(edl->get_header_value("Content-Disposition"),
            "attachment; filename=\"TO_04_pull.edl\"");
  std::vector<std::string> shots;
  for (const std::string& line : lines_of(edl->body)) {
    // The prefix is 8 characters long, so the rest of the line is the shot ID.
    if (line.starts_with("* SHOT: ")) shots.push_back(line.substr(8));
  }
  // AB_020_0010 was never reviewed and AB_020_0030 changed again after its review, so both are
  // pulled.
  EXPECT_EQ(shots, (std::vector<std::string>{"AB_020_0010", "AB_020_0030"})) << edl->body;
  const auto ale = get(base + "/pull.ale");
  ASSERT_EQ(ale->status, 200);
  EXPECT_TRUE(ale->body.starts_with("Heading\nFIELD_DELIM\tTABS\n"));
  // The line break before and the tab after pin the ID to the first column, so a mention elsewhere
  // in the row does not count.
  EXPECT_NE(ale->body.find("\nAB_020_0030\t"), std::string::npos);
  EXPECT_EQ(ale->body.find("\nAB_020_0020\t"), std::string::npos);

  // The shot list keeps the skipped shot; the workbook is a zip archive of its own.
  const auto csv = get(base + "/shots.csv");
  EXPECT_NE(csv->body.find("\r\nAB_020_0020,,TO-04,within handles,trimmed,"), std::string::npos);
  const auto xlsx = get(base + "/shots.xlsx");
  ASSERT_EQ(xlsx->status, 200);
  EXPECT_EQ(xlsx->get_header_value("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // Zip archives begin with the letters PK.
  EXPECT_TRUE(xlsx->body.starts_with("PK"));
  EXPECT_EQ(get("/turnover/99/pull.edl")->status, 404);
}

// Cut.prproj saved as Cut_wk2.prproj after 10:02: the turnover of the original is listed for the
// copy and judged against the copy's latest save, along a path through both files.
TEST_F(TurnoverRoutesTest, TurnoversOfTheOriginalApplyToASaveAsCopy) {
  store(make_snapshot("s1", "Cut", "2027-01-02T09:00:00", {shot("AB_010_0010", 0, 100, 148)}));
  store(make_snapshot("s2", "Cut", "2027-01-02T10:02:00", {shot("AB_010_0010", 0, 95, 148)}));
  auto [status, answer] = post("/api/turnovers", {{"snapshot_id", "s1"}, {"name", "TO-01"}});
  ASSERT_EQ(status, 200) << answer;
  const std::string id = answer["turnover_id"].dump();
  // The clip keeps its id while the project name differs, so the copy is a file of its own with
  // the same shot in it.
  ProjectSnapshot copy =
      make_snapshot("w1", "Cut_wk2", "2027-01-02T11:40:00", {shot("AB_010_0010", 0, 90, 148)});
  store(copy);
  // Ties the first save of the copy to the save of Cut it continues from; the path can then go
  // from s1 to s2 and on to w1.
  db_->save_project_link(ProjectLink{.file_path = copy.file_path,
                                     .origin_file_path = "/projects/Cut.prproj",
                                     .origin_snapshot_id = "s2",
                                     .first_snapshot_id = "w1",
                                     .shared_sequences = 1});

  // Asked with the path of the copy, although the turnover was pinned on a save of Cut.
  const Json listed = get_json("/api/turnovers?file_path=/projects/Cut_wk2.prproj");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "TO-01");
  const Json report = get_json("/api/turnovers/" + id + "/status");
  EXPECT_EQ(report["latest"]["snapshot_id"], "w1");
  EXPECT_EQ(report["shots"][0]["state"], "rescan needed");
  // The first step comes from a save of Cut and the second from the copy, yet the text reads as
  // for a single file.
  EXPECT_EQ(report["shots"][0]["path"]["text"],
            "+5 fr head on 10:02, +5 fr head on 11:40 = 10 > 8");
}

TEST_F(TurnoverRoutesTest, PageHidesUnchangedShotsUntilAskedAndLinksEachShot) {
  store_saves();
  // The turnover's last save: nothing after it moved AB_010_0040.
  auto [status, answer] = post("/api/turnovers", {{"snapshot_id", "s2"}, {"name", "TO-02"}});
  ASSERT_EQ(status, 200) << answer;
  const std::string page_path = "/turnover/" + std::to_string(answer["turnover_id"].get<int64_t>());
  const auto lines = lines_of(get(page_path)->body);
  // Compares whole lines, so one wrong field in a row makes the check fail.
  auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("counts|0|1|2|1|1|hidden")) << ::testing::PrintToString(lines);
  // Counted from s2, AB_010_0010 grew by 5 frames only: its cut in goes from 1009 to 1004 and 8 -
  // 5 = 3 frames are left. The last frame stays 1009 + 52 = 1061.
  EXPECT_TRUE(
      has("row|AB_010_0010|within handles|trimmed|1009>1004|1061>1061|3 fr left|8 fr "
          "left|+5 fr head on 11:40 = 5 \u2264 8|/shot/Cut/AB_010_0010"))
      << ::testing::PrintToString(lines);
  // The present side of an omitted shot is dashes, and its path field is empty.
  EXPECT_TRUE(
      has("row|AB_010_0030|omitted|omitted|1009>\u2014|1032>\u2014|\u2014|\u2014||/shot/Cut/"
          "AB_010_0030"));
  // Searches by prefix, because a full-line match would also miss a row that is there with other
  // values.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("row|AB_010_0040"); }),
            0);
  EXPECT_TRUE(has("new|AB_010_0050"));
  // With show=all the unchanged AB_010_0040 joins the other three shots of s2.
  const auto all = lines_of(get(page_path + "?show=all")->body);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) { return l.starts_with("row|"); }),
            4);
}

TEST_F(TurnoverRoutesTest, ShotPageListsEverySaveThatChangedItAndItsTurnovers) {
  store_saves();
  auto [status, answer] = post(
      "/api/turnovers", {{"snapshot_id", "s1"}, {"name", "TO-01"}, {"shots", {"AB_010_0010"}}});
  ASSERT_EQ(status, 200) << answer;
  // Leaves AB_010_0010 out, so its page must not list TO-02. It does hold AB_010_0030, which is
  // used further down.
  post("/api/turnovers",
       {{"snapshot_id", "s2"}, {"name", "TO-02"}, {"shots", {"AB_010_0020", "AB_010_0030"}}});
  const auto lines = lines_of(get("/shot/Cut/AB_010_0010")->body);
  const std::string to = "turnover|TO-01|/turnover/" + answer["turnover_id"].dump();
  // The whole page is compared, newest save first. The thumbnail time is the source in point in
  // seconds: 90 / 24 = 3.750, 95 / 24 = 3.958 and 100 / 24 = 4.167.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[Shot]",
                "shot|AB_010_0010|Cut|now V1 00:00:00:00",
                to,
                // Each with its frame then: the first of the cut, which the trims moved.
                "save|s3|V1|Head extended 5 "
                "fr;|/thumbnail?path=/plates/AB_010_0010_plate_v001.exr&amp;time=3.750",
                "save|s2|V1|Head extended 5 "
                "fr;|/thumbnail?path=/plates/AB_010_0010_plate_v001.exr&amp;time=3.958",
                "save|s1|V1|In the cut on V1 at "
                "00:00:00:00;|/thumbnail?path=/plates/AB_010_0010_plate_v001.exr&amp;time=4.167",
                "[end]",
            }));
  // Omitted since: known from the turnover that had it; its last save is the one before.
  const auto gone = lines_of(get("/shot/Cut/AB_010_0030")->body);
  // Guards the reads of gone[1] and gone[3] below.
  ASSERT_GE(gone.size(), 4u);
  // The line ends after the project name, since the shot has no present place in the cut.
  EXPECT_EQ(gone[1], "shot|AB_010_0030|Cut");
  // Index 2 holds the line of TO-02, so the saves start at 3. The shot moved from frame 108 to
  // 109, which is 4 seconds and 13 frames.
  EXPECT_TRUE(gone[3].starts_with("save|s2|V1|Moved +1 fr to 00:00:04:13;|")) << gone[3];
  // An unknown shot in a known project and a known shot ID in an unknown project both give 404.
  EXPECT_EQ(get("/shot/Cut/AB_999_0010")->status, 404);
  EXPECT_EQ(get("/shot/Nothing/AB_010_0010")->status, 404);
}

}  // namespace
}  // namespace reelvane::testing
