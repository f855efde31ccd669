// The turnover package checked against the turnover status it is built from: the shot list's
// rows (CSV and workbook, the workbook opened again with unzip), the pull EDL read back by a
// reader that splits event lines on blanks as interchange readers do, and the ALE read back by
// its sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "core/base/errors.h"
#include "core/compare/change_detail.h"
#include "core/export/turnover_pull.h"
#include "core/export/turnover_sheet.h"
#include "core/shots/shot_settings.h"
#include "core/store/storage_test_support.h"
#include "export_test_support.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

// The 3600LL literal keeps the product in 64 bits. SetUp uses one hour as the sequence's start and
// ten of them as the start of shot 0050's plate.
constexpr int64_t kHour = 3600LL * TICKS_PER_SECOND;

// Frames from 00:00:00:00 of a non-drop timecode at 24 fps.
int64_t tc24(const std::string& tc) {
  // Reads two digits at each of the fixed columns 0, 3, 6 and 9 and does not check the separators,
  // so the text must have the form HH:MM:SS:FF. For example 01:00:00:00 gives 86400 and
  // 00:00:03:18 gives 3 * 24 + 18 = 90.
  return ((std::stoll(tc.substr(0, 2)) * 60 + std::stoll(tc.substr(3, 2))) * 60 +
          std::stoll(tc.substr(6, 2))) *
             24 +
         std::stoll(tc.substr(9, 2));
}

// Blank-separated lines collapse runs of blanks, since empty words are dropped. With another
// separator an empty word is kept, so the cells of a tabbed row stay under their columns. An empty
// word after the last separator is lost either way, because getline stops at the end of the text.
std::vector<std::string> split_words(const std::string& line, char sep = ' ') {
  std::vector<std::string> out;
  std::string word;
  std::istringstream in(line);
  while (std::getline(in, word, sep)) {
    if (sep != ' ' || !word.empty()) out.push_back(word);
  }
  return out;
}

struct PullEvent {
  std::vector<std::string> fields;  // number reel channel type src-in src-out rec-in rec-out
  // Keyed by the text before the colon; a key repeated within one event keeps its last value.
  std::map<std::string, std::string> comments;
  // The speed word of the M2 line that follows the event, left empty when the event has none.
  std::string m2;
};

// A reader of its own: TITLE/FCM, then events of exactly 8 blank-separated fields, M2 lines and
// "* KEY: value" comments; anything else fails the test.
std::vector<PullEvent> read_pull(const std::string& text, std::string* title = nullptr) {
  std::vector<PullEvent> events;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The frame count mode is skipped here, so a test that cares about it has to compare the raw
    // text.
    if (line.empty() || line.rfind("FCM: ", 0) == 0) continue;
    if (line.rfind("TITLE: ", 0) == 0) {
      if (title) *title = line.substr(7);
      continue;
    }
    if (line.rfind("* ", 0) == 0) {
      // Comments belong to the event above them, so one that comes first has no owner. This is why
      // the empty pull, which has a comment but no event, is compared as plain text and not read
      // with this function.
      if (events.empty()) {
        ADD_FAILURE() << "comment before the first event: " << line;
        continue;
      }
      // The first colon followed by a blank ends the key, so "* REASON: rescan needed: trimmed"
      // gives the key REASON and the value "rescan needed: trimmed".
      const size_t colon = line.find(": ");
      events.back().comments[line.substr(2, colon - 2)] = line.substr(colon + 2);
      continue;
    }
    const auto fields = split_words(line);
    // Must be tested before the event check below, which would count four words as a broken event.
    if (fields.size() == 4 && fields[0] == "M2") {
      events.back().m2 = fields[2];
      continue;
    }
    // A reel or channel holding a blank would split into two words and show up here as nine
    // fields. The check on field 3 uses at(), so a line of fewer than four words ends the test
    // with an exception instead of reading past the end.
    EXPECT_EQ(fields.size(), 8u) << line;
    EXPECT_EQ(fields.at(3), "C") << line;
    events.push_back(PullEvent{.fields = fields});
  }
  return events;
}

std::string sheet_member(const fs::path& archive, const std::string& member) {
  // With -p unzip writes the member's bytes to standard output with no file names around them. Its
  // complaints are dropped, so a missing member reads as an empty string and the caller's search
  // for expected text then fails.
  const std::string command = "unzip -p '" + archive.string() + "' '" + member + "' 2>/dev/null";
  // The deleter closes the pipe and waits for unzip on every way out of the function.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

size_t times_in(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search moves on by one character after a hit, so overlapping hits are counted too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Positions are frame numbers, with the out points exclusive. The record out is worked out from
// the source length, so the clip plays at normal speed: at 58 with source 200 to 256 it ends at 58
// + 56 = 114.
testing::ClipSpec plate(const std::string& shot, int64_t at, int64_t in, int64_t out) {
  return {.id = shot,
          .name = shot + "_comp_v001",
          .record_in = at,
          .record_out = at + out - in,
          .source_in = in,
          .source_out = out,
          .media_path = "/plates/" + shot + "_plate_v001.exr"};
}

// The turnover and the latest save of one 24 fps sequence starting at 01:00:00:00: 0010
// extended 10 fr at the head (rescan), 0020 trimmed within handles, 0030 omitted, 0040
// unchanged, 0060 trimmed but signed off "skip", a title 0070 changed (nothing to pull), and
// 0050 added since, cut from a plate whose timecode starts at 10:00:00:00.
class TurnoverPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using testing::make_snapshot;
    // 0040 ends at 156 and 0060 starts at 180, which leaves a gap of 24 frames that the new shot
    // 0050 fills in the later save.
    then_ = make_snapshot("Reel 1", 24,
                          {plate("AB_010_0010", 0, 100, 148), plate("AB_010_0020", 48, 200, 260),
                           plate("AB_010_0030", 108, 0, 24), plate("AB_010_0040", 132, 0, 24),
                           plate("AB_010_0060", 180, 0, 24), plate("AB_010_0070", 204, 0, 24)});
    // 0010 is now 58 frames long instead of 48, so 0020 starts at 58 and ends at 114. The shots
    // from 0040 on keep their places, so their record times do not add changes of their own.
    now_ = make_snapshot("Reel 1", 24,
                         {plate("AB_010_0010", 0, 90, 148), plate("AB_010_0020", 58, 200, 256),
                          plate("AB_010_0040", 132, 0, 24), plate("AB_010_0050", 156, 10, 34),
                          plate("AB_010_0060", 180, 0, 20), plate("AB_010_0070", 204, 0, 20)},
                         "2026-03-01T11:00:00");
    for (ProjectSnapshot* s : {&then_, &now_}) {
      // Moves the sequence to 01:00:00:00, so a clip at frame 0 must be reported with the hour
      // added.
      s->sequences[0].start_ticks = kHour;
      for (Clip& clip : s->sequences[0].video_tracks[0].clips) {
        clip.media_ref->fps = 24;
        // Gives the plate its own start timecode, so source frame 10 must read as 10:00:00:10. The
        // other plates start at zero, where a forgotten start would go unnoticed.
        if (clip.clip_id == "AB_010_0050") clip.media_ref->start_ticks = 10 * kHour;
        if (clip.clip_id == "AB_010_0070") clip.media_ref->kind = "Title";
      }
    }
    // No handle sizes are given, and the expected values in the tests rest on the defaults being 8
    // frames on each side.
    status_ = turnover_status(then_, std::nullopt, now_, ShotMatcher(default_shot_rules()),
                              HandleSettings{}, {});
    // The clock is looked up by sequence name, so its key has to match the name given to
    // make_snapshot. The skipped list holds shot names.
    sheet_ = build_shot_sheet(
        status_, ShotSheetSource{.project_name = "Harbour Lights",
                                 .turnover = "TO-03",
                                 .vendor = "Pixel Yard",
                                 .clocks = {{"Reel 1", sequence_timecode(now_.sequences[0])}},
                                 .skipped = {"AB_010_0060"}});
  }

  // Returns a reference into sheet_, so it holds as long as the rows are not changed. An unknown
  // shot throws and fails the test by name.
  const ShotSheetRow& row(const std::string& shot) const {
    for (const ShotSheetRow& r : sheet_.rows) {
      if (r.shot == shot) return r;
    }
    throw std::runtime_error("no row " + shot);
  }

  ProjectSnapshot then_, now_;
  TurnoverStatus status_;
  ShotSheet sheet_;
};

TEST_F(TurnoverPackageTest, SheetHasOneRowPerShotWordedAsTheStatusAndPullsOnlyWhatNeedsWork) {
  // The six shots of the turnover come first, in the status's order, and the added shot 0050
  // follows as the extra row. The loop below depends on that order.
  ASSERT_EQ(sheet_.rows.size(), status_.shots.size() + 1);
  for (size_t i = 0; i < status_.shots.size(); ++i) {
    EXPECT_EQ(sheet_.rows[i].shot, status_.shots[i].shot);
    EXPECT_EQ(sheet_.rows[i].status, shot_state_text(status_.shots[i]));
    EXPECT_EQ(sheet_.rows[i].changes, shot_changes_text(status_.shots[i]));
  }
  struct Case {
    const char* shot;
    const char* status;
    bool pulled;
  };
  const Case kCases[] = {
      {"AB_010_0010", "rescan needed", true},   {"AB_010_0020", "within handles", true},
      {"AB_010_0030", "omitted", false},        {"AB_010_0040", "unchanged", false},
      {"AB_010_0060", "within handles", false},  // skipped
      {"AB_010_0070", "within handles", true},   // pulled, but a title has no plate
      {"AB_010_0050", "not turned over", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shot);
    EXPECT_EQ(row(c.shot).status, c.status);
    EXPECT_EQ(row(c.shot).pulled, c.pulled);
  }
  // A skipped shot says so; the cut now in the turnover's count, and a new shot in its own.
  EXPECT_EQ(row("AB_010_0060").notes, "review: skip");
  const ShotSheetRow& rescan = row("AB_010_0010");
  // Numbering is fixed by the turnover: source 100 less 8 handles is 1001, so source 100 is 1009.
  // The cut now starts at source 90, which gives 999, before the head in, hence the rescan. The
  // last frame used is source 147, or 1056, and 8 more give the tail out 1064. The durations count
  // both ends: 1056 - 999 + 1 = 58 and 1064 - 1001 + 1 = 64.
  EXPECT_EQ(rescan.frames, (ShotFrames{.head_in = 1001,
                                       .cut_in = 999,
                                       .cut_out = 1056,
                                       .tail_out = 1064,
                                       .cut_duration = 58,
                                       .working_duration = 64}));
  EXPECT_EQ(rescan.record_in, "01:00:00:00");
  // Source frame 90 is 3 seconds and 18 frames at 24 fps.
  EXPECT_EQ(rescan.source_in, "00:00:03:18");
  // A shot that was not turned over is numbered from its present cut: 1001 for the head in plus 8
  // handles.
  EXPECT_EQ(row("AB_010_0050").frames.cut_in, 1009);
  EXPECT_EQ(row("AB_010_0050").source_in, "10:00:00:10");

  const std::string csv = shot_sheet_csv(sheet_);
  // One line ending for the heading and one for each row, the last row included.
  EXPECT_EQ(times_in(csv, "\r\n"), 1 + sheet_.rows.size());
  // The leading line break ties the match to the start of a row. The shot sits at record frame
  // 156, which is 6 seconds and 12 frames past the hour. Its 24 frames run from 1009 to 1032, and
  // the handles make 40. The empty cells are its changes and its notes.
  EXPECT_NE(csv.find("\r\nAB_010_0050,Pixel Yard,TO-03,not turned over,,01:00:06:12,01:00:07:12,"
                     "AB_010_0050_comp_v001,AB_010_0050_plate_v001,10:00:00:10,10:00:01:10,1001,"
                     "1009,1032,1040,8+8,24,40,100.0%,\r\n"),
            std::string::npos)
      << csv;
}

TEST_F(TurnoverPackageTest, WorkbookHoldsTheSheetsRowsWithFramesAsNumbers) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "shots.xlsx";
  write_shot_sheet_xlsx(sheet_, file);
  // The name with .part added must be gone once the writer has returned.
  EXPECT_FALSE(fs::exists(file.string() + ".part"));
  // Text cells hold an index into the shared strings while numbers stand in the sheet itself, so
  // both members are needed to check the content.
  const std::string rows = sheet_member(file, "xl/worksheets/sheet1.xml");
  const std::string strings = sheet_member(file, "xl/sharedStrings.xml");
  EXPECT_EQ(times_in(rows, "<row "), 1 + sheet_.rows.size());
  // Column T is the twentieth, as many as the CSV row has cells, and row 8 is the heading plus
  // seven shots.
  EXPECT_NE(rows.find("<autoFilter ref=\"A1:T8\"/>"), std::string::npos) << rows;
  for (const char* text : {"working duration", "rescan needed", "not turned over", "Pixel Yard"}) {
    EXPECT_NE(strings.find(text), std::string::npos) << text;
  }
  EXPECT_NE(rows.find("<v>1064</v>"), std::string::npos);  // the rescan's tail out, a number

  // A folder that cannot take the file: the reason, and nothing left behind.
  const fs::path nowhere = dir.path() / "missing" / "shots.xlsx";
  // The writer has to refuse a missing folder; the next check would fail if it created the folder
  // instead.
  EXPECT_THROW(write_shot_sheet_xlsx(sheet_, nowhere), ExportError);
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

TEST_F(TurnoverPackageTest, PullEdlHasOneEventPerPulledShotWithHandlesLaidEndToEnd) {
  std::string title;
  const auto events = read_pull(turnover_pull_edl(sheet_), &title);
  EXPECT_EQ(title, "TO-03 pull for Pixel Yard");
  std::vector<const ShotStatus*> pulled;  // new, changed or rescan; not omitted, skipped, a title
  // Turnover shots first, then added ones: events are matched to this list by position, so the
  // order of the pull is checked as well. The filter leaves 0010, 0020 and 0050.
  for (const auto* list : {&status_.shots, &status_.added}) {
    for (const ShotStatus& s : *list) {
      if (!s.omitted && (!s.then || !s.changes.empty()) && s.shot != "AB_010_0060" &&
          s.shot != "AB_010_0070") {
        pulled.push_back(&s);
      }
    }
  }
  // Stops the test on a mismatch, because the loop indexes both lists with the same counter.
  ASSERT_EQ(events.size(), pulled.size());
  int64_t record = tc24("01:00:00:00");
  for (size_t i = 0; i < events.size(); ++i) {
    const ShotStatus& s = *pulled[i];
    const auto& f = events[i].fields;
    SCOPED_TRACE(s.shot);
    EXPECT_EQ(events[i].comments.at("SHOT"), s.shot);
    // The division drops any part of a second, which loses nothing here because the plates start
    // at zero or at exactly ten hours.
    const int64_t start = s.now->media_ref->start_ticks / TICKS_PER_SECOND * 24;
    const SourceRange range = source_range(*s.now, 24);
    // The pull asks for the present cut with 8 frames added at each end, not for the range first
    // turned over. For 0050 the source in is ten hours plus 10 - 8 = 2 frames.
    EXPECT_EQ(tc24(f[4]), start + range.in - 8);
    EXPECT_EQ(tc24(f[5]), start + range.out + 8);
    EXPECT_EQ(tc24(f[6]), record);
    EXPECT_EQ(tc24(f[7]) - tc24(f[6]), tc24(f[5]) - tc24(f[4]));
    // Out points are exclusive, so the next event must start on the very timecode where this one
    // ends.
    record = tc24(f[7]);
  }
  // Source 90 - 8 = 82 is 00:00:03:10 and 148 + 8 = 156 is 00:00:06:12. The 74 frames between them
  // run for 3 seconds and 2 frames on the record side. The reel holds the first eight characters
  // of the shot's name.
  EXPECT_EQ(events[0].fields,
            (std::vector<std::string>{"001", "AB_010_0", "V", "C", "00:00:03:10", "00:00:06:12",
                                      "01:00:00:00", "01:00:03:02"}));
  EXPECT_EQ(events[0].comments.at("REASON"), "rescan needed: trimmed");
  EXPECT_EQ(events[0].comments.at("FROM CLIP"), "/plates/AB_010_0010_plate_v001.exr");
  // The place of the cut in the sequence, without handles: 58 frames are 2 seconds and 10 frames.
  EXPECT_EQ(events[0].comments.at("CUT"), "01:00:00:00 - 01:00:02:10 (Reel 1)");
  // An added shot has no changes to list, so its status stands alone without a colon.
  EXPECT_EQ(events[2].comments.at("REASON"), "not turned over");
}

TEST_F(TurnoverPackageTest, PullOfARetimedShotCarriesItsSpeedAndAnEmptyPullSaysWhy) {
  // A copy, so that rows can be altered while the fixture's sheet stays as it was built.
  ShotSheet sheet = sheet_;
  for (ShotSheetRow& r : sheet.rows) r.pulled = r.shot == "AB_010_0020";
  // Row 1 is 0020, as rows follow the turnover's order. The speed is set without touching the
  // source range, which still spans 56 frames.
  sheet.rows[1].place.speed = 2.0;
  const auto events = read_pull(turnover_pull_edl(sheet));
  ASSERT_EQ(events.size(), 1u);
  // M2 gives the speed in frames per second: 24 * 2.0, padded to three digits and one decimal.
  EXPECT_EQ(events[0].m2, "048.0");
  // 56 + 16 source frames play in 36 record frames.
  EXPECT_EQ(tc24(events[0].fields[7]) - tc24(events[0].fields[6]), 36);

  for (ShotSheetRow& r : sheet.rows) r.pulled = false;
  EXPECT_EQ(turnover_pull_edl(sheet),
            "TITLE: TO-03 pull for Pixel Yard\nFCM: NON-DROP FRAME\n* NO EVENTS: no shot of "
            "this turnover is new, changed or needs a rescan\n");
}

TEST_F(TurnoverPackageTest, AleListsTheSameShotsAsThePullUnderItsColumns) {
  const std::string ale = turnover_pull_ale(sheet_);
  // Both lists come from the same sheet, so the EDL serves as the reference for the ALE's rows.
  const auto events = read_pull(turnover_pull_edl(sheet_));
  std::istringstream in(ale);
  std::string line, section;
  std::map<std::string, std::string> heading;
  std::vector<std::string> columns;
  std::vector<std::map<std::string, std::string>> data;
  while (std::getline(in, line)) {
    // A line holding just a section's name switches the state, and the lines after it are read by
    // that section's rule.
    if (line == "Heading" || line == "Column" || line == "Data") {
      section = line;
    } else if (line.empty()) {
      continue;
    } else if (section == "Heading") {
      const auto kv = split_words(line, '\t');
      ASSERT_EQ(kv.size(), 2u) << line;
      heading[kv[0]] = kv[1];
    } else if (section == "Column") {
      columns = split_words(line, '\t');
    } else if (section == "Data") {
      const auto values = split_words(line, '\t');
      // Each row needs a value for every column. An empty cell in the middle is kept by the tab
      // split, such as the reason of an added shot, but the last cell has to be filled for the
      // counts to agree.
      ASSERT_EQ(values.size(), columns.size()) << line;
      data.emplace_back();
      for (size_t i = 0; i < columns.size(); ++i) data.back()[columns[i]] = values[i];
    } else {
      ADD_FAILURE() << "line outside a section: " << line;
    }
  }
  // The whole map is compared, so an extra heading fails the test as surely as a missing one.
  EXPECT_EQ(heading, (std::map<std::string, std::string>{{"FIELD_DELIM", "TABS"},
                                                         {"VIDEO_FORMAT", "1080"},
                                                         {"AUDIO_FORMAT", "48khz"},
                                                         {"FPS", "24"}}));
  ASSERT_EQ(data.size(), events.size());
  for (size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(data[i]["Name"], events[i].comments.at("SHOT"));
    EXPECT_EQ(data[i]["Tape"], events[i].fields[1]);
    EXPECT_EQ(data[i]["Start"], events[i].fields[4]);
    EXPECT_EQ(data[i]["End"], events[i].fields[5]);
    // The EDL joins status and reason into one comment while the ALE has a column for each. The
    // colon is added when there is a reason, as "rescan needed: trimmed" against "not turned
    // over".
    EXPECT_EQ(data[i]["Status"] + (data[i]["Reason"].empty() ? "" : ": " + data[i]["Reason"]),
              events[i].comments.at("REASON"));
  }
  EXPECT_EQ(data[0]["Tail Out"], "1064");
  EXPECT_EQ(data[0]["Source File"], "/plates/AB_010_0010_plate_v001.exr");
}

}  // namespace
}  // namespace reelvane
