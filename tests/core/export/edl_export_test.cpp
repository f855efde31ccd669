// The change EDL read back by a small CMX 3600 reader that insists on the column layout.
#include "core/export/edl_export.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "export_test_support.h"

namespace reelvane {
namespace {

// The times stay text, exactly as printed, so that the tests can check the separator before the
// frames as well as the digits.
struct EdlEvent {
  int number = 0;
  std::string reel, channel, source_in, source_out, record_in, record_out;
  std::string speed;  // from an M2 line, or ""
  std::vector<std::string> comments;
};

struct Edl {
  std::string title, fcm;
  std::vector<EdlEvent> events;
};

// Fails the test on any line that does not fit the layout.
Edl read_edl(const std::string& text) {
  // The last separator may be a colon or a semicolon, because drop-frame timecode is written with
  // a semicolon before the frames.
  static const std::string tc = R"((\d{2}:\d{2}:\d{2}[:;]\d{2}))";
  // The fields have fixed widths: three digits for the number, eight characters for the reel and
  // six for the channel. A name that is too long or lacks padding shifts the columns, and the line
  // no longer matches.
  static const std::regex event(R"(^(\d{3})  (.{8}) (.{6})C        )" + tc + " " + tc + " " + tc +
                                " " + tc + "$");
  // The speed must fill exactly five characters, which is why slow values carry a leading zero.
  static const std::regex motion(R"(^M2   (.{8})       (.{5}) {16})" + tc + "$");
  Edl edl;
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.rfind("TITLE: ", 0) == 0) {
      edl.title = line.substr(7);
    } else if (line.rfind("FCM: ", 0) == 0) {
      edl.fcm = line.substr(5);
    } else if (std::regex_match(line, m, event)) {
      // Removes the padding, so "V     " becomes "V". For a field of spaces alone the search
      // returns npos, adding one wraps it to 0, and the whole text is erased.
      auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
      // The values fill the struct in the order of its members, so reordering EdlEvent would put
      // them in the wrong places. Speed and comments stay empty until later lines supply them.
      edl.events.push_back({std::stoi(m[1]), trim(m[2]), trim(m[3]), m[4], m[5], m[6], m[7]});
    } else if (std::regex_match(line, m, motion)) {
      EXPECT_FALSE(edl.events.empty());
      // A speed line belongs to the event just before it and must repeat that event's source
      // start.
      EXPECT_EQ(m[3], edl.events.back().source_in) << line;
      edl.events.back().speed = m[2];
    } else if (line.rfind("* ", 0) == 0) {
      edl.events.back().comments.push_back(line.substr(2));
    } else {
      // Empty lines may separate blocks; anything else that reaches this point fails the test and
      // is quoted in the message.
      EXPECT_TRUE(line.empty()) << "line outside the layout: [" << line << "]";
    }
  }
  return edl;
}

// Positions and lengths are given in frames at the stated rate. The source starts at frame 10, so
// swapped source and record columns would show for most record positions.
ExportChange added(const std::string& clip, int64_t record_in, int64_t length,
                   const std::string& file = "", double speed = 1.0, double fps = 24.0) {
  return ExportChange{
      .sequence_name = "Reel 1",
      .track = "V1",
      .change_type = "added",
      .severity = "medium",
      .clip_name = clip,
      .new_place = ExportPlacement{.record_in = testing::frames(record_in, fps),
                                   .record_out = testing::frames(record_in + length, fps),
                                   .source_in = testing::frames(10, fps),
                                   .source_out = testing::frames(10 + length, fps),
                                   .speed_ratio = speed},
      .media_file_name = file};
}

// The sequence name passed for arranging is fixed to "Reel 1", so a test that needs another name
// has to build its report directly.
ExportReport report_of(std::vector<ExportChange> changes, ExportSequence seq = {.name = "Reel 1"}) {
  ExportReport report{.sequences = {seq}};
  report.changes = arrange_changes(std::move(changes), {"Reel 1"});
  return report;
}

TEST(EdlExportTest, LayoutHoldsForDropFrameLongNamesSpeedsAndManyEvents) {
  struct Case {
    const char* name;
    ExportReport report;
    std::function<void(const Edl&)> check;
  };
  std::vector<ExportChange> many;
  // Each event lasts two frames and starts where the one before it ends, so event i starts at
  // frame 2i.
  for (int i = 0; i < 1001; ++i) many.push_back(added("S" + std::to_string(i), i * 2, 2));
  const Case cases[] = {
      {"drop frame",
       report_of({added("A", 1798, 4, "", 1.0, 29.97)},
                 {.name = "Reel 1", .fps = 29.97, .drop_frame = true}),
       [](const Edl& edl) {
         EXPECT_EQ(edl.fcm, "DROP FRAME");
         ASSERT_EQ(edl.events.size(), 1u);
         // Timecode counts 30 frames per second here: 59 * 30 + 28 = 1798. The end is frame 1802;
         // drop frame skips the labels 00 and 01 at the start of minute one, so frame 1800 reads
         // ;02 and frame 1802 reads ;04.
         EXPECT_EQ(edl.events[0].record_in, "00:00:59;28");
         EXPECT_EQ(edl.events[0].record_out, "00:01:00;04");
       }},
      {"non-drop at 29.97",
       report_of({added("A", 1798, 4, "", 1.0, 29.97)}, {.name = "Reel 1", .fps = 29.97}),
       [](const Edl& edl) {
         EXPECT_EQ(edl.fcm, "NON-DROP FRAME");
         // The same frame 1802 without skipped labels is 60 * 30 + 2, hence 02 in the frames
         // field.
         EXPECT_EQ(edl.events[0].record_out, "00:01:00:02");
       }},
      {"long names",
       report_of({added("A shot name far longer than any reel field could hold", 0, 24,
                        "A001C003_230101_R1AB.mov")}),
       [](const Edl& edl) {
         // The reel comes from the media file name, limited to the eight characters of its field.
         // The clip name has no such limit and appears in full in the comment.
         EXPECT_EQ(edl.events[0].reel, "A001C003");
         EXPECT_EQ(edl.events[0].comments[0],
                   "FROM CLIP NAME: A shot name far longer than any reel field could hold");
       }},
      {"speeds",
       report_of({added("fast", 0, 24, "", 2.0), added("slow", 24, 24, "", 0.5),
                  added("reverse", 48, 24, "", -1.0), added("normal", 72, 24, "", 1.0005)}),
       [](const Edl& edl) {
         ASSERT_EQ(edl.events.size(), 4u);
         // The speed is written as frames per second, the ratio times the rate of 24: 2.0 gives
         // 48, 0.5 gives 12 and -1.0 gives -24. The minus sign takes the place of the leading
         // zero. A ratio of 1.0005 counts as normal speed and gets no M2 line.
         EXPECT_EQ(edl.events[0].speed, "048.0");
         EXPECT_EQ(edl.events[1].speed, "012.0");
         EXPECT_EQ(edl.events[2].speed, "-24.0");
         EXPECT_EQ(edl.events[3].speed, "");
       }},
      {"999+ events", report_of(many), [](const Edl& edl) {
         ASSERT_EQ(edl.events.size(), 1001u);
         EXPECT_EQ(edl.events[998].number, 999);
         // The number has three digits, so after 999 it starts again at 1, not at 0.
         EXPECT_EQ(edl.events[999].number, 1);
         EXPECT_EQ(edl.events[1000].number, 2);
         // The last event starts at frame 2000, and 2000 / 24 is 83 seconds with 8 frames left
         // over, which is 1 minute, 23 seconds and 8 frames.
         EXPECT_EQ(edl.events[1000].record_in, "00:01:23:08");
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = to_edl(c.report, c.report.changes, "Reel 1");
    const Edl edl = read_edl(text);
    EXPECT_EQ(edl.title, "Reel 1");
    c.check(edl);
  }
}

TEST(EdlExportTest, OneEventPerShotWithEveryChangeInItsComment) {
  ExportChange trimmed = added("A", 0, 24, "a.mov");
  trimmed.change_type = "trimmed";
  // With an old place as well as a new one, the change describes a shot that exists on both sides.
  trimmed.old_place = ExportPlacement{};
  // Positive counts are frames cut off and negative counts are frames gained, so 4 and -2 read as
  // head trimmed and tail extended.
  trimmed.head_frames = 4;
  trimmed.tail_frames = -2;
  trimmed.shift_frames = 0;
  // The copy shares clip, track and place with the trim, so both changes belong to one shot and
  // must be merged into a single event.
  ExportChange retimed = trimmed;
  retimed.change_type = "retimed";
  ExportChange moved = added("B", 30, 10);
  moved.change_type = "moved";  // same source: no pull needed
  ExportChange sound = added("Music", 0, 24);
  sound.track = "A2";
  sound.audio = true;

  const ExportReport report = report_of({trimmed, retimed, moved});
  const Edl edl = read_edl(to_edl(report, report.changes, "Reel 1"));
  // Three changes give one event: trim and retime share it, and the move yields none.
  ASSERT_EQ(edl.events.size(), 1u);
  EXPECT_EQ(edl.events[0].channel, "V");
  // The trim details stand in brackets behind their own change type, the retime follows after a
  // comma, and the shift of 0 is not mentioned.
  EXPECT_EQ(edl.events[0].comments,
            (std::vector<std::string>{
                "FROM CLIP NAME: A",
                "CHANGE: trimmed (head trimmed 4 fr, tail extended 2 fr), retimed", "TRACK: V1"}));

  // The sound change is not part of the report and is passed in directly, which shows that the
  // events come from the list of changes given to the call.
  const Edl sound_edl = read_edl(to_edl(report, {sound}, "Reel 1"));
  ASSERT_EQ(sound_edl.events.size(), 1u);
  EXPECT_EQ(sound_edl.events[0].channel, "A2");
}

TEST(EdlExportTest, TitleIsCutOnACharacterBoundaryAndKeptOnOneLine) {
  // In UTF-8 the é takes two bytes, here the 70th and 71st. A plain cut at 70 would leave half a
  // character, so the title must end after the 69 x's.
  const std::string name = std::string(69, 'x') + "é\nz";  // é straddles the 70-byte limit
  ExportChange change = added("A", 0, 24);
  change.sequence_name = name;
  ExportReport report{.sequences = {{.name = name}}, .changes = {change}};
  const Edl edl = read_edl(to_edl(report, report.changes, name));
  EXPECT_EQ(edl.title, std::string(69, 'x'));
  // The name also contains a newline; if it reached the output unchanged, the reader would reject
  // the stray line that follows it.
  EXPECT_EQ(edl.events.size(), 1u);
}

}  // namespace
}  // namespace reelvane
