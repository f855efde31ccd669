// Shot frames from the start frame, handles left after trims, extensions and retimes across
// several saves.
#include "core/shots/handles.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/timecode.h"

namespace reelvane {
namespace {

// Equals the 24 in frames() and the media rate in shot(), so tick values in these tests convert
// back to whole frame numbers.
constexpr double kFps = 24.0;

// Multiplies before dividing, so integer truncation, if there is any, happens once on the total
// and does not add up per frame.
int64_t frames(int64_t n) { return n * TICKS_PER_SECOND / 24; }

// A clip on the 24 fps grid using source frames [in, out) of `file`.
Clip shot(int64_t in, int64_t out, std::string file = "/plates/GZ_010_0040_plate_v001.exr") {
  // With no slash in `file`, rfind gives npos and npos + 1 wraps to 0, so the whole text becomes
  // the name.
  std::string name = file.substr(file.rfind('/') + 1);
  // The record side starts at frame 100 whatever `in` is, and lasts out - in frames. Two shots
  // with different `in` therefore differ in source range and length, not in record start.
  return Clip{
      .clip_id = "c1",
      .name = "GZ_010_0040",
      .timeline_in = frames(100),
      .timeline_out = frames(100 + out - in),
      .source_in = frames(in),
      .source_out = frames(out),
      .media_ref = MediaReference{.uid = file, .file_path = file, .file_name = name, .fps = 24.0}};
}

TEST(Handles, ShotFramesCountFromTheStartFrame) {
  // Both ends of a range are counted in: the cut starts at 1001 + 8 = 1009 and its last frame is
  // 1009 + 48 - 1 = 1056, then 8 tail frames end at 1064.
  EXPECT_EQ(shot_frames(48, HandleSettings{}), (ShotFrames{.head_in = 1001,
                                                           .cut_in = 1009,
                                                           .cut_out = 1056,
                                                           .tail_out = 1064,
                                                           .cut_duration = 48,
                                                           .working_duration = 64}));
  // Unequal handles show that head and tail are not swapped: 1 + 12 = 13, 13 + 10 - 1 = 22, 22 +
  // 16 = 38.
  EXPECT_EQ(shot_frames(10, HandleSettings{.head = 12, .tail = 16, .start_frame = 1}),
            (ShotFrames{.head_in = 1,
                        .cut_in = 13,
                        .cut_out = 22,
                        .tail_out = 38,
                        .cut_duration = 10,
                        .working_duration = 38}));
  EXPECT_EQ(clip_shot_frames(shot(200, 248), kFps, HandleSettings{}).cut_duration, 48);
}

TEST(Handles, CutsAgainstTheTurnoverWithinAtAndBeyondHandles) {
  const Clip turned_over = shot(200, 248);
  struct Case {
    const char* name;
    Clip now;
    HandleCheck expected;
  };
  // The record length stays at 48 frames while the source grows to 58, so the tail must be
  // measured in source frames: 8 - 10 = -2.
  Clip retimed = shot(200, 248);
  retimed.source_out = frames(258);  // plays 10 more source frames in the same record time
  retimed.speed_ratio = 58.0 / 48.0;
  // Head left is 8 plus the move of the in point from 200, tail left is 8 minus the move of the
  // out point from 248. A slip to 205-253 thus gives 13 and 3. Exactly 0 still fits the handle,
  // and a rescan starts below it. A changed source asks for a rescan even with both handles whole.
  const Case kCases[] = {
      {"unchanged", shot(200, 248), {.head_left = 8, .tail_left = 8}},
      {"head extended within", shot(195, 248), {.head_left = 3, .tail_left = 8}},
      {"head extended exactly to the handle", shot(192, 248), {.head_left = 0, .tail_left = 8}},
      {"head extended beyond", shot(191, 248), {.head_left = -1, .tail_left = 8, .rescan = true}},
      {"head trimmed in gives handle back", shot(210, 248), {.head_left = 18, .tail_left = 8}},
      {"tail extended beyond", shot(200, 260), {.head_left = 8, .tail_left = -4, .rescan = true}},
      {"tail exactly at the handle", shot(200, 256), {.head_left = 8, .tail_left = 0}},
      {"slipped later by 5", shot(205, 253), {.head_left = 13, .tail_left = 3}},
      {"retimed faster uses tail", retimed, {.head_left = 8, .tail_left = -2, .rescan = true}},
      {"new version of the plate is the same source",
       shot(200, 248, "/plates/GZ_010_0040_plate_v002.exr"),
       {.head_left = 8, .tail_left = 8}},
      {"another source needs a rescan",
       shot(200, 248, "/plates/GZ_010_0050_plate_v001.exr"),
       {.head_left = 8, .tail_left = 8, .source_changed = true, .rescan = true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_handles(turned_over, c.now, kFps, HandleSettings{}), c.expected);
  }
}

TEST(Handles, PathAddsUpTheSavesThatMovedTheShot) {
  const Clip turned_over = shot(200, 248);
  // Each save is compared with the one before it, not with the turnover: 200 to 195 is +5, 195 to
  // 195 is nothing, 195 to 190 is +5.
  std::vector<std::pair<std::string, Clip>> cuts = {
      {"10:02", shot(195, 248)},
      {"10:30", shot(195, 248)},  // no move: not a step
      {"11:40", shot(190, 248)},
  };
  HandlePath path = handle_path(turned_over, cuts, kFps, HandleSettings{});
  EXPECT_EQ(path.steps.size(), 2u);
  EXPECT_EQ(path.text, "+5 fr head on 10:02, +5 fr head on 11:40 = 10 > 8");

  // Trimming in gives a negative step. Head and tail are summed apart, and the sign before the 8
  // tells whether the sum is below, equal to or above the handle.
  cuts = {{"09:00", shot(204, 250)}, {"09:10", shot(204, 256)}};
  EXPECT_EQ(handle_path(turned_over, cuts, kFps, HandleSettings{}).text,
            "\u22124 fr head on 09:00 = \u22124 \u2264 8; +2 fr tail on 09:00, +6 fr tail on 09:10 "
            "= 8 = 8");
  EXPECT_EQ(handle_path(turned_over, {}, kFps, HandleSettings{}).text, "");
}

TEST(Handles, UnusableRatesAndExtremesNeitherThrowNorOverflow) {
  Clip c = shot(200, 248);
  c.media_ref->fps = std::numeric_limits<double>::quiet_NaN();
  // Neither the media rate nor the passed rate is usable here, yet the range still lands on the 24
  // fps grid.
  EXPECT_EQ(source_range(c, std::numeric_limits<double>::infinity()),
            (SourceRange{.in = 200, .out = 248}));
  // The length INT64_MAX - INT64_MIN does not fit in int64_t, so a plain subtraction would
  // overflow.
  c.source_in = INT64_MIN;
  c.source_out = INT64_MAX;
  HandleSettings wide{
      .head = MAX_HANDLE_FRAMES, .tail = MAX_HANDLE_FRAMES, .start_frame = MAX_START_FRAME};
  ShotFrames f = clip_shot_frames(c, kFps, wide);
  // The exact numbers are left open; what counts is that the order of the frames survives the
  // widest handles and start frame.
  EXPECT_GT(f.tail_out, f.cut_in);
  HandleCheck check = check_handles(shot(200, 248), c, kFps, wide);
  EXPECT_TRUE(check.rescan);
}

}  // namespace
}  // namespace reelvane
