// The change EDL read back by a small, strict CMX 3600 reader of the test's own: the column
// layout, reels a reader splitting on blanks can take, no comment before the first event unless
// the list is empty, no two events overlapping in record time on one channel, and source and
// record durations equal wherever no M2 line says otherwise.
#include "core/export/edl_export.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "export_test_support.h"

namespace reelvane {
namespace {

// Builds export reports by hand, writes them with to_edl and reads the text back into these
// structs. The reader checks the layout, overlaps and durations itself, so every test that parses
// a list tests those rules too, and its own checks only need to cover which events, reels and
// comments came out. Which lists exist for a report is asked of edl_lists.
struct EdlEvent {
  int number = 0;
  std::string reel, channel, source_in, source_out, record_in, record_out;
  std::string speed;  // from an M2 line, or ""
  std::vector<std::string> comments;
};

struct Edl {
  std::string title, fcm;
  std::vector<std::string> header_comments;
  std::vector<EdlEvent> events;
};

// Frames from 00:00:00:00; a ";" timecode counts drop-frame (two frame numbers skipped each
// minute but every tenth).
int64_t tc_frames(const std::string& tc, int64_t base) {
  // The fields are taken by position, which the two-digit layout allows. 00:01:00;04 at base 30 is
  // 1804 by plain counting, less 2 for the one minute passed, so 1802. By minute 10 only nine
  // minutes have skipped numbers, which makes 18.
  const int64_t minutes = std::stoll(tc.substr(0, 2)) * 60 + std::stoll(tc.substr(3, 2));
  const int64_t nominal =
      (minutes * 60 + std::stoll(tc.substr(6, 2))) * base + std::stoll(tc.substr(9, 2));
  // The ninth character separates seconds from frames, and it alone tells drop-frame from
  // non-drop.
  return tc[8] == ';' ? nominal - 2 * (minutes - minutes / 10) : nominal;
}

// Fails the test on any line that does not fit the layout; `base` is the rate the timecodes
// count at (non-drop).
Edl read_edl(const std::string& text, int64_t base = 24) {
  static const std::string tc = R"((\d{2}:\d{2}:\d{2}[:;]\d{2}))";
  // The groups are number, reel, channel, source in and out, then record in and out. Blanks after
  // the reel and the channel may vary in number here, so the exact columns need the separate check
  // further down.
  static const std::regex event(R"(^(\d{3})  ([A-Za-z0-9_]{1,8}) *(V|A|A\d+) *C        )" + tc +
                                " " + tc + " " + tc + " " + tc + "$");
  // The speed is four or five digits and points with an optional minus before them, which fits
  // both 048.0 and -24.0.
  static const std::regex motion(R"(^M2   ([A-Za-z0-9_]{1,8}) *(-?[\d.]{4,5}) {16})" + tc + "$");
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
      // The values follow the order in which EdlEvent declares its fields. Speed and comments stay
      // empty until later lines fill them.
      edl.events.push_back({std::stoi(m[1]), m[2], m[3], m[4], m[5], m[6], m[7]});
      // The pattern lets the padding stretch, so a line could match with its times in the wrong
      // place. Finding the record start at column 53 rules that out.
      EXPECT_EQ(line.substr(53, 11), edl.events.back().record_in) << "record in column: " << line;
    } else if (std::regex_match(line, m, motion)) {
      EXPECT_FALSE(edl.events.empty());
      // A speed line belongs to the event just before it and must repeat that event's source
      // start.
      EXPECT_EQ(m[3], edl.events.back().source_in) << line;
      edl.events.back().speed = m[2];
    } else if (line.rfind("* ", 0) == 0) {
      (edl.events.empty() ? edl.header_comments : edl.events.back().comments)
          .push_back(line.substr(2));
    } else {
      EXPECT_TRUE(line.empty()) << "line outside the layout: [" << line << "]";
    }
  }
  if (!edl.events.empty()) {
    EXPECT_TRUE(edl.header_comments.empty()) << "comment before event 1";
  }
  // A channel not seen yet starts at 0, so its first event can begin at any time.
  std::map<std::string, int64_t> channel_end;
  for (const EdlEvent& e : edl.events) {
    const int64_t record_in = tc_frames(e.record_in, base);
    const int64_t record_out = tc_frames(e.record_out, base);
    EXPECT_LT(record_in, record_out) << e.number;
    // Equal times are allowed: an event may start on the very frame where the previous one on its
    // channel ends. Other channels are not looked at, so sound on two tracks may run side by side.
    EXPECT_GE(record_in, channel_end[e.channel]) << "overlap at event " << e.number;
    channel_end[e.channel] = record_out;
    // An event with a speed line is left out, since its source may run longer or shorter than its
    // record time.
    if (e.speed.empty()) {
      EXPECT_EQ(tc_frames(e.source_out, base) - tc_frames(e.source_in, base),
                record_out - record_in)
          << "durations at event " << e.number;
    }
  }
  return edl;
}

// Makes a change with real source and record places. The source starts at frame 10 and is as long
// as the record whatever the speed, and the rate given must match that of the report's clock for
// the timecodes to come out on whole frames.
ExportChange added(const std::string& clip, int64_t record_in, int64_t length,
                   const std::string& file = "", double speed = 1.0, double fps = 24.0) {
  auto tc = [fps](int64_t frames) { return testing::frames(frames, fps); };
  // The report event number follows from the start frame, so a shot at frame 0 is event 1. It is
  // not the number that the event gets in the EDL.
  return ExportChange{.event = record_in + 1,
                      .sequence_name = "Reel 1",
                      .track = "V1",
                      .change_type = ChangeType::kAdded,
                      .severity = Severity::kMedium,
                      .badge = "Added",
                      .types = {ChangeType::kAdded},
                      .clip_name = clip,
                      .new_place = ClipPlace{.record_in_ticks = tc(record_in),
                                             .record_out_ticks = tc(record_in + length),
                                             .source_in_ticks = tc(10),
                                             .source_out_ticks = tc(10 + length)},
                      .new_speed = speed,
                      .media_file_name = file,
                      .description = "Added on V1"};
}

ExportReport report_of(std::vector<ExportChange> changes,
                       TimecodeFormat clock = TimecodeFormat{.fps = 24.0}) {
  return ExportReport{.sequences = {{.name = "Reel 1", .timecode = clock}},
                      .changes = std::move(changes)};
}

const EdlList kReel1V1{.sequence = "Reel 1", .track = "V1"};

TEST(EdlExportTest, LayoutHoldsForDropFrameLongNamesSpeedsAndManyEvents) {
  struct Case {
    const char* name;
    ExportReport report;
    int64_t base;
    std::function<void(const Edl&)> check;
  };
  std::vector<ExportChange> many;
  // Two-frame shots laid end to end, so that the list passes the overlap check at any length.
  for (int i = 0; i < 1001; ++i) many.push_back(added("S" + std::to_string(i), i * 2, 2));
  const Case cases[] = {
      {"drop frame",
       report_of({added("A", 1798, 4, "", 1.0, 29.97)}, {.fps = 29.97, .drop_frame = true}), 30,
       [](const Edl& edl) {
         EXPECT_EQ(edl.fcm, "DROP FRAME");
         ASSERT_EQ(edl.events.size(), 1u);
         // Frame 1798 is 59 s and 28 frames at 30 numbers a second. The end, frame 1802, lies past
         // the minute, where numbers 00 and 01 are skipped, so it reads ;04. The non-drop case
         // below has the same frames and ends at :02.
         EXPECT_EQ(edl.events[0].record_in, "00:00:59;28");
         EXPECT_EQ(edl.events[0].record_out, "00:01:00;04");
       }},
      {"non-drop at 29.97", report_of({added("A", 1798, 4, "", 1.0, 29.97)}, {.fps = 29.97}), 30,
       [](const Edl& edl) {
         EXPECT_EQ(edl.fcm, "NON-DROP FRAME");
         EXPECT_EQ(edl.events[0].record_out, "00:01:00:02");
       }},
      {"long names",
       report_of({added("A shot name far longer than any reel field could hold", 0, 24,
                        "A001C003_230101_R1AB.mov")}),
       24,
       [](const Edl& edl) {
         // The reel is the first eight characters of the file name, while the clip name is kept in
         // full in a comment.
         EXPECT_EQ(edl.events[0].reel, "A001C003");
         EXPECT_EQ(edl.events[0].comments[0],
                   "FROM CLIP NAME: A shot name far longer than any reel field could hold");
       }},
      {"reel from a file name with blanks and accents",
       report_of({added("B", 0, 24, "my reel é.mov")}), 24,
       [](const Edl& edl) { EXPECT_EQ(edl.events[0].reel, "my_reel_"); }},
      {"speeds",
       report_of({added("fast", 0, 24, "", 2.0), added("slow", 24, 24, "", 0.5),
                  added("reverse", 48, 24, "", -1.0), added("normal", 72, 24, "", 1.0005)}),
       24,
       [](const Edl& edl) {
         ASSERT_EQ(edl.events.size(), 4u);
         // The speed is written in frames per second: 24 times 2.0 is 48, times 0.5 is 12, and a
         // reversed shot gets a minus sign. A ratio of 1.0005 is close enough to normal to get no
         // speed line, so its durations are checked.
         EXPECT_EQ(edl.events[0].speed, "048.0");
         EXPECT_EQ(edl.events[1].speed, "012.0");
         EXPECT_EQ(edl.events[2].speed, "-24.0");
         EXPECT_EQ(edl.events[3].speed, "");
       }},
      {"999+ events", report_of(many), 24, [](const Edl& edl) {
         ASSERT_EQ(edl.events.size(), 1001u);
         EXPECT_EQ(edl.events[998].number, 999);
         // The number field has three digits, so counting starts again at 1 after 999. The last
         // shot starts at frame 2000, which is 83 s and 8 frames.
         EXPECT_EQ(edl.events[999].number, 1);
         EXPECT_EQ(edl.events[1000].number, 2);
         EXPECT_EQ(edl.events[1000].record_in, "00:01:23:08");
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The full list of changes is passed in each time; the EdlList says which sequence and track
    // to take from it.
    const std::string text = to_edl(c.report, c.report.changes, kReel1V1);
    const Edl edl = read_edl(text, c.base);
    EXPECT_EQ(edl.title, "Reel 1 V1");
    c.check(edl);
  }
}

TEST(EdlExportTest, OneListPerVideoTrackPullingRealMediaAndLinkingReportEvents) {
  ExportChange trimmed = added("A", 0, 24, "a.mov");
  trimmed.change_type = ChangeType::kTrimmed;
  trimmed.types = {ChangeType::kTrimmed, ChangeType::kRetimed};
  // Differs from the event's place in the EDL, which is 1, so the comment below can only have come
  // from the report.
  trimmed.event = 7;
  trimmed.description = "Head trimmed 4 fr (28 → 24 fr); 1.00x → 1.00x";
  ExportChange moved = added("B", 30, 10, "b.mov");
  // Only the types are altered and change_type stays kAdded, so leaving this shot out shows that
  // types decides what is pulled.
  moved.types = {ChangeType::kMoved};                // same source: nothing to pull
  // On its own track this shot gets its own list, where the overlap with A and B can't break the
  // rule of one event at a time on a channel.
  ExportChange upper = added("C", 10, 30, "c.mov");  // overlaps A and B in record time
  upper.track = "V2";
  ExportChange title = added("Title", 50, 24);
  title.media_kind = "Title";
  ExportChange adjustment = added("Adjustment", 80, 24);
  adjustment.media_kind = "Adjustment layer";
  // A change of track does count as something to pull, so this shot is left out of the default
  // list for its media kind alone.
  adjustment.types = {ChangeType::kTrackChanged};
  ExportChange ripple = added("D", 120, 24, "d.mov");
  // A rippled shot stays out even with synthetic media included: the three events expected at the
  // end are A, the title and the adjustment layer.
  ripple.ripple = true;
  const ExportReport report = report_of({trimmed, upper, moved, title, adjustment, ripple});

  EXPECT_EQ(edl_lists(report.changes, false),
            (std::vector<EdlList>{{"Reel 1", "V1"}, {"Reel 1", "V2"}}));
  EXPECT_EQ(edl_lists(report.changes, false, {.include_synthetic = true}).size(), 2u);

  const Edl v1 = read_edl(to_edl(report, report.changes, kReel1V1));
  ASSERT_EQ(v1.events.size(), 1u);
  // Each video list uses the plain channel V, and the track is told in a comment instead.
  EXPECT_EQ(v1.events[0].channel, "V");
  EXPECT_EQ(v1.events[0].reel, "a");
  EXPECT_EQ(v1.events[0].comments,
            (std::vector<std::string>{"FROM CLIP NAME: A", "REPORT EVENT: 7",
                                      "CHANGE: Head trimmed 4 fr (28 → 24 fr); 1.00x → 1.00x",
                                      "TRACK: V1"}));
  const Edl v2 = read_edl(to_edl(report, report.changes, {"Reel 1", "V2"}));
  ASSERT_EQ(v2.events.size(), 1u);
  EXPECT_EQ(v2.events[0].reel, "c");

  const Edl with_synthetic =
      read_edl(to_edl(report, report.changes, kReel1V1, {.include_synthetic = true}));
  ASSERT_EQ(with_synthetic.events.size(), 3u);
  // Without a media file there is nothing to name the reel after, so AX is written.
  EXPECT_EQ(with_synthetic.events[1].reel, "AX");
}

TEST(EdlExportTest, AnEmptyListSaysWhy) {
  ExportChange title = added("Title", 0, 24);
  title.media_kind = "Graphic";
  ExportChange moved = added("B", 30, 10, "b.mov");
  moved.track = "V2";
  // A pure move needs no new media. V2 therefore has a change in the report but nothing to pull,
  // and its message differs from that of V1, where the change was held back for its kind.
  moved.types = {ChangeType::kMoved};
  const ExportReport report = report_of({title, moved});
  const Edl synthetic_only = read_edl(to_edl(report, report.changes, kReel1V1));
  EXPECT_TRUE(synthetic_only.events.empty());
  EXPECT_EQ(synthetic_only.header_comments,
            (std::vector<std::string>{
                "NO EVENTS: the changed shots on V1 of Reel 1 are graphics, titles, mattes or "
                "adjustment layers (add include_synthetic=1 to list them)"}));
  const Edl nothing = read_edl(to_edl(report, report.changes, {"Reel 1", "V2"}));
  EXPECT_EQ(nothing.header_comments,
            (std::vector<std::string>{"NO EVENTS: no shot on V2 of Reel 1 was added, swapped, "
                                      "trimmed, retimed or moved to another track"}));
}

TEST(EdlExportTest, SignedOffShotsCarryTheirReviewAndSkippedOnesLeaveThePull) {
  ExportChange ok = added("A", 0, 24, "a.mov");
  ok.review_status = ReviewStatus::kOk;
  ok.review = "ok — from the 10:02 save";
  // The line break must come out as a blank, because the rest of the note would otherwise stand on
  // a line of its own that the reader rejects.
  ok.review_note = "vendor has it\nalready";
  ExportChange skipped = added("B", 30, 10, "b.mov");
  // Skipped shots leave the list although they were added, while a shot marked ok stays in and
  // carries its review.
  skipped.review_status = ReviewStatus::kSkip;
  skipped.review = "skip";
  const ExportReport report = report_of({ok, skipped});
  const Edl edl = read_edl(to_edl(report, report.changes, kReel1V1));
  ASSERT_EQ(edl.events.size(), 1u);
  EXPECT_EQ(edl.events[0].reel, "a");
  EXPECT_EQ(edl.events[0].comments,
            (std::vector<std::string>{"FROM CLIP NAME: A", "REPORT EVENT: 1", "CHANGE: Added on V1",
                                      "TRACK: V1", "REVIEW: ok — from the 10:02 save",
                                      "NOTE: vendor has it already"}));

  // With the skipped shot alone, the list is empty for yet another reason, and the message has to
  // name that one.
  const ExportReport all_skipped = report_of({skipped});
  const Edl none = read_edl(to_edl(all_skipped, all_skipped.changes, kReel1V1));
  EXPECT_EQ(
      none.header_comments,
      (std::vector<std::string>{"NO EVENTS: the changed shots on V1 of Reel 1 are marked skip"}));
}

TEST(EdlExportTest, SoundListCarriesEveryAudioTrackOnItsChannel) {
  // Both sounds cover the same frames, which is allowed as they sit on different channels. The
  // music comes first in the report and stays first in the list.
  ExportChange music = added("Music", 0, 24, "music.wav");
  music.track = "A2";
  music.audio = true;
  ExportChange dialogue = added("Dialogue", 0, 24, "dialogue.wav");
  dialogue.track = "A1";
  dialogue.audio = true;
  const ExportReport report{.sequences = {{.name = "Reel 1", .timecode = {.fps = 24.0}}},
                            .sound_changes = {music, dialogue}};
  // Sound makes one list per sequence, marked by an empty track name, unlike the one list per
  // track for video.
  EXPECT_EQ(edl_lists(report.sound_changes, true), (std::vector<EdlList>{{"Reel 1", ""}}));
  const Edl edl = read_edl(to_edl(report, report.sound_changes, {"Reel 1", ""}));
  ASSERT_EQ(edl.events.size(), 2u);
  EXPECT_EQ(edl.title, "Reel 1 sound");
  EXPECT_EQ(edl.events[0].channel, "A2");
  // The first audio track is written as plain A, without its number; from the second on, the
  // number is kept.
  EXPECT_EQ(edl.events[1].channel, "A");
}

TEST(EdlExportTest, TitleIsCutOnACharacterBoundaryAndKeptOnOneLine) {
  const std::string name = std::string(66, 'x') + "é\nz";  // é straddles the 70-byte limit
  ExportChange change = added("A", 0, 24);
  change.sequence_name = name;
  ExportReport report{.sequences = {{.name = name}}, .changes = {change}};
  // The line break in the name must come back as a blank. Left in, it would end the title early
  // and put the z on a line of its own, outside the layout.
  const Edl edl = read_edl(to_edl(report, report.changes, {name, "V1"}));
  EXPECT_EQ(edl.title, std::string(66, 'x') + "é z");
  EXPECT_EQ(edl.events.size(), 1u);
}

}  // namespace
}  // namespace reelvane
