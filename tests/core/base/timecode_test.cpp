/*
 * Checks the conversions between ticks, frames, seconds and timecode text, mostly as tables of
 * named cases. Two ways of writing a timecode are covered: ticks_to_timecode floors negative times
 * and throws when the rate rounds to zero, while format_timecode puts a sign before the magnitude,
 * handles drop-frame and a start time, and returns a marker for a rate it cannot count. Rounding
 * of halves to even is pinned at small values and across the 64-bit boundary.
 */
#include "core/base/timecode.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/base/errors.h"

namespace reelvane {
namespace {

// Frames are counted at the exact rate but grouped into seconds by the rounded one. An hour at
// 23.976 is 86313.6 frames, rounded to 86314; in groups of 24 that is 3596 seconds and 10 frames,
// so 00:59:56:10. Minus one frame is floored, which borrows from the hours and gives -1:59:59:23.
TEST(TimecodeTest, TicksToTimecodeCases) {
  struct Case {
    const char* name;
    int64_t ticks;
    double fps;
    const char* expected;
  } kCases[] = {
      {"one second", 254016000000, 24.0, "00:00:01:00"},
      {"one frame", 10584000000, 24.0, "00:00:00:01"},
      {"minus one frame", -10584000000, 24.0, "-1:59:59:23"},
      {"half a frame rounds to even", 5292000000, 24.0, "00:00:00:00"},
      {"one and a half frames", 15876000000, 24.0, "00:00:00:02"},
      {"hundred hours", 360000 * TICKS_PER_SECOND, 24.0, "100:00:00:00"},
      {"one hour at 23.976", 3600 * TICKS_PER_SECOND, 23.976, "00:59:56:10"},
      {"one hour at 24", 3600 * TICKS_PER_SECOND, 24.0, "01:00:00:00"},
      {"24.5 groups by 24", frames_to_ticks(25, 24.5), 24.5, "00:00:01:01"},
      {"25.5 groups by 26", frames_to_ticks(26, 25.5), 25.5, "00:00:01:00"},
      {"0.51 gives one frame per second", 2 * TICKS_PER_SECOND, 0.51, "00:00:01:00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ticks_to_timecode(c.ticks, c.fps), c.expected);
  }
}

TEST(TimecodeTest, FramesAndSeconds) {
  // The default rate is 23.976 taken as a decimal: 254016000000 / 23.976 is 10594594594.59, which
  // rounds up.
  EXPECT_EQ(frames_to_ticks(1), 10594594595);
  EXPECT_EQ(frames_to_ticks(1, 24.0), 10584000000);
  EXPECT_EQ(frames_to_ticks(24, 24.0), 254016000000);
  EXPECT_EQ(ticks_to_frames(15876000000, 24.0), 2);
  EXPECT_EQ(ticks_to_frames(5292000000, 24.0), 0);
  EXPECT_EQ(ticks_to_seconds(127008000000), 0.5);
  // The double nearest to the exact quotient, never one unit off: below 2^53 ticks both
  // operands are exact doubles, so one double division is the reference.
  for (const int64_t ticks : {int64_t{223305177}, int64_t{447405901222}, int64_t{-160571159997},
                              int64_t{225709829594095}}) {
    SCOPED_TRACE(ticks);
    EXPECT_EQ(ticks_to_seconds(ticks),
              static_cast<double>(ticks) / static_cast<double>(TICKS_PER_SECOND));
  }
  // The magnitude of this value does not fit in int64_t, so a conversion that negated it first
  // would overflow.
  EXPECT_EQ(ticks_to_seconds(std::numeric_limits<int64_t>::min()), -36310201.07731315);
  EXPECT_EQ(seconds_to_ticks(0.5), 127008000000);
}

// Spaces, a plus sign and an underscore between digits are accepted, and a fifth field is ignored.
// Fields beyond their usual range carry over: 30 frames at 24 are one second and 6 frames.
TEST(TimecodeTest, TimecodeToTicksReadsLooseFieldsAndNormalises) {
  EXPECT_EQ(timecode_to_ticks("00:00:01:00", 24.0), 254016000000);
  EXPECT_EQ(timecode_to_ticks(" 00 : 00 :01 : 00 ", 24.0), 254016000000);
  EXPECT_EQ(timecode_to_ticks("00:00:01:00:99", 24.0), 254016000000);
  EXPECT_EQ(timecode_to_ticks("00:00:75:00", 24.0), 75 * TICKS_PER_SECOND);
  EXPECT_EQ(timecode_to_ticks("+0_0:00:01:00", 24.0), 254016000000);
  EXPECT_EQ(ticks_to_timecode(timecode_to_ticks("00:00:00:30", 24.0), 24.0), "00:00:01:06");
}

TEST(TimecodeTest, Failures) {
  // In the last case the hours still parse as a 64-bit integer and only the frame total overflows,
  // so the message speaks of range and not of a bad integer.
  struct Case {
    const char* name;
    const char* tc;
    double fps;
    const char* message;
  } kCases[] = {
      {"three fields", "00:00:01", 24.0, "timecode needs four fields HH:MM:SS:FF: '00:00:01'"},
      {"not an integer", "xx:00:01:00", 24.0, "timecode field is not an integer: 'xx'"},
      {"empty field", "00::01:00", 24.0, "timecode field is not an integer: ''"},
      {"decimal point", "00:00:01.5:00", 24.0, "timecode field is not an integer: '01.5'"},
      {"zero rate", "00:00:01:00", 0.0, "float division by zero"},
      {"frames beyond 64 bits", "9223372036854775807:00:00:00", 24.0,
       "timecode out of range: '9223372036854775807:00:00:00'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      timecode_to_ticks(c.tc, c.fps);
      // Without this, a call that returned normally would pass unnoticed, as the catch block would
      // not run.
      ADD_FAILURE() << "no failure";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Both 0.3 and -0.5 round to zero frames per second, so grouping frames into seconds has no
  // divisor.
  EXPECT_THROW(ticks_to_timecode(1, 0.3), DivisionByZero);
  EXPECT_THROW(ticks_to_timecode(1, -0.5), DivisionByZero);
  EXPECT_THROW(ticks_to_frames(1, std::numeric_limits<double>::quiet_NaN()), ValueError);
  EXPECT_THROW(seconds_to_ticks(std::numeric_limits<double>::infinity()), ValueError);
}

// Display frames round half to even, the same whether the product of ticks and rate fits in 64
// bits or not.
TEST(TimecodeTest, DisplayFramesRoundsHalfToEvenAtAnyMagnitude) {
  // kMax / 24 is the largest count whose product with 24 fits in 64 bits, and one tick more does
  // not; both must give 36310201. The rate 29.97 stands for 30000/1001: kMin gives -1088217815,
  // where the plain decimal would give about a thousand frames fewer.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    int64_t ticks;
    double fps;
    int64_t expected;
  } kCases[] = {
      {"half a frame at 24", 5292000000, 24.0, 0},
      {"one and a half at 24", 15876000000, 24.0, 2},
      {"minus half a frame at 24", -5292000000, 24.0, 0},
      {"minus one and a half at 24", -15876000000, 24.0, -2},
      {"half a frame at 29.97", 4237833600, 29.97, 0},
      {"one and a half at 29.97", 12713500800, 29.97, 2},
      {"last product within 64 bits at 24", kMax / 24, 24.0, 36310201},
      {"first product beyond 64 bits at 24", kMax / 24 + 1, 24.0, 36310201},
      {"largest time at 24", kMax, 24.0, 871444826},
      {"smallest time at 24", kMin, 24.0, -871444826},
      {"last product within 64 bits at 29.97", kMax / 30, 29.97, 36273927},
      {"first product beyond 64 bits at 29.97", kMax / 30 + 1, 29.97, 36273927},
      {"smallest time at 29.97", kMin, 29.97, -1088217815},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_frames(c.ticks, c.fps), c.expected);
  }
}

// A sequence's own timecode: (ticks, display rate, drop-frame, start) -> text.
TEST(TimecodeTest, FormatTimecodeCases) {
  // The fractional rates use exact frame lengths, such as 254016000000 * 1001 / 30000 = 8475667200
  // for 29.97.
  constexpr int64_t kFrame24 = 10584000000;
  constexpr int64_t kFrame23976 = 10594584000;
  constexpr int64_t kFrame2997 = 8475667200;
  constexpr int64_t kFrame5994 = 4237833600;
  constexpr int64_t kHour = 3600 * TICKS_PER_SECOND;
  // Drop-frame skips labels, not frames: at 29.97, frame 1800 is labelled as 1802, so 00:01:00;02.
  // Ten minutes hold 18000 - 9 * 2 = 17982 frames, and an hour six times that, 107892. Start and
  // position are added before labelling, so 107772 + 120 gives exactly one hour.
  struct Case {
    const char* name;
    int64_t ticks;
    TimecodeFormat format;
    const char* expected;
  } kCases[] = {
      {"one frame at 24", kFrame24, {24.0, false, 0}, "00:00:00:01"},
      {"start timecode added", kFrame24, {24.0, false, kHour}, "01:00:00:01"},
      {"23.976 counts its own frames", 86400 * kFrame23976, {23.976, false, 0}, "01:00:00:00"},
      {"29.97 drop-frame before a minute", 1799 * kFrame2997, {29.97, true, 0}, "00:00:59;29"},
      {"29.97 drop-frame skips two labels", 1800 * kFrame2997, {29.97, true, 0}, "00:01:00;02"},
      {"tenth minute skips none", 17981 * kFrame2997, {29.97, true, 0}, "00:09:59;29"},
      {"tenth minute", 17982 * kFrame2997, {29.97, true, 0}, "00:10:00;00"},
      {"drop-frame start of one hour", 0, {29.97, true, 107892 * kFrame2997}, "01:00:00;00"},
      {"drop-frame start and position",
       120 * kFrame2997,
       {29.97, true, 107772 * kFrame2997},
       "01:00:00;00"},
      {"29.97 non-drop", 1800 * kFrame2997, {29.97, false, 0}, "00:01:00:00"},
      {"59.94 drop-frame skips four labels", 3600 * kFrame5994, {59.94, true, 0}, "00:01:00;04"},
      {"59.94 drop-frame before a minute", 3599 * kFrame5994, {59.94, true, 0}, "00:00:59;59"},
      {"drop-frame ignored at 25", 25 * 60 * 10160640000, {25.0, true, 0}, "00:01:00:00"},
      {"negative time", -kFrame24, {24.0, false, 0}, "-00:00:00:01"},
      {"negative drop-frame time", -1800 * kFrame2997, {29.97, true, 0}, "-00:01:00;02"},
      {"before the start timecode", -kFrame24, {24.0, false, kHour}, "00:59:59:23"},
      {"hundred hours", 100 * kHour, {24.0, false, 0}, "100:00:00:00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_timecode(c.ticks, c.format), c.expected);
  }
}

// A project file may name any rate and start: where frames cannot be counted the timecode is
// marked, never a failure, so that a comparison of such a sequence is still stored.
TEST(TimecodeTest, RatesThatCountNoFramesGiveTheMarkedTimecode) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // The limit lies where the rate rounds to zero: 0.5 goes to the even 0 and is marked, 0.6 goes
  // to 1 and counts.
  struct Case {
    const char* name;
    TimecodeFormat format;
    bool countable;
  } kCases[] = {
      {"zero", {0.0, false, 0}, false},
      {"below one half", {0.3, false, 0}, false},
      {"one half rounds to zero", {0.5, false, 0}, false},
      {"negative", {-24.0, false, 0}, false},
      {"subnormal", {1e-308, false, 0}, false},
      {"huge", {1e308, false, 0}, false},
      {"infinite", {kInf, false, 0}, false},
      {"not a number", {kNan, true, 0}, false},
      {"a FrameRate of INT64_MAX ticks", {254016000000.0 / 9223372036854775807.0, false, 0}, false},
      {"start out of range", {24.0, false, INT64_MAX}, false},
      {"the highest countable rate", {MAX_DISPLAY_FPS, false, 0}, true},
      {"0.6 counts as one", {0.6, false, 0}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = format_timecode(1, c.format);
    EXPECT_EQ(text == UNCOMPUTABLE_TIMECODE, !c.countable) << text;
    // The case with a start out of range is left out, because its rate of 24 is countable and only
    // the start spoils it.
    if (c.format.start_ticks == 0) {
      EXPECT_EQ(countable_frames(1, c.format.fps).has_value(), c.countable);
    }
  }
  // A negative position is countable, unlike a negative rate.
  EXPECT_EQ(countable_frames(-3 * 10584000000, 24.0), -3);
}

TEST(TimecodeTest, FramesTextCases) {
  EXPECT_EQ(frames_text(-185), "\u2212185 fr");
  EXPECT_EQ(frames_text(4), "+4 fr");
  EXPECT_EQ(frames_text(0), "0 fr");
}

}  // namespace
}  // namespace reelvane
