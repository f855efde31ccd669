/*
 * Converts between integer ticks and seconds, frame counts or HH:MM:SS:FF text. Results in ticks
 * or frames are rounded half to even, and timecode passes through a whole frame count in both
 * directions. The fields are split and joined with the rate rounded to an integer, while ticks use
 * the rate as given, so at fractional rates the text counts frames and drifts from clock time.
 */
#include "core/timecode.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"

namespace reelvane {

double ticks_to_seconds(int64_t ticks) {
  // Every 64-bit count is exact in a long double, so the quotient is rounded only once more.
  return static_cast<double>(static_cast<long double>(ticks) / TICKS_PER_SECOND);
}

int64_t seconds_to_ticks(double seconds) {
  return round_half_even(seconds * static_cast<double>(TICKS_PER_SECOND));
}

int64_t ticks_to_frames(int64_t ticks, double fps) {
  return round_half_even(static_cast<double>(ticks) * fps / static_cast<double>(TICKS_PER_SECOND));
}

int64_t frames_to_ticks(int64_t frames, double fps) {
  if (fps == 0.0) throw DivisionByZero("float division by zero");
  // The exact product, then the double nearest to it.
  __extension__ using Int128 = __int128;
  // The product can exceed 64 bits for large frame counts; 128 bits keep it exact until the one
  // rounding to double.
  const Int128 exact = static_cast<Int128>(frames) * TICKS_PER_SECOND;
  const double product = static_cast<double>(exact);
  return round_half_even(product / fps);
}

namespace {

std::string two_chars(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

}  // namespace

std::string ticks_to_timecode(int64_t ticks, double fps) {
  const int64_t total_frames = ticks_to_frames(ticks, fps);
  // At 29.97 fps this is 30: an hour of ticks is 107892 frames, shown as 00:59:56:12.
  const int64_t fps_int = round_half_even(fps);
  if (fps_int == 0) throw DivisionByZero("integer division or modulo by zero");
  // Floor division leaves the sign to the hours: frame -1 at 24 fps gives -1:59:59:23.
  const int64_t ff = floor_mod(total_frames, fps_int);
  const int64_t total_seconds = floor_div(total_frames, fps_int);
  const int64_t ss = floor_mod(total_seconds, 60);
  const int64_t total_minutes = floor_div(total_seconds, 60);
  const int64_t mm = floor_mod(total_minutes, 60);
  const int64_t hh = floor_div(total_minutes, 60);
  return two_chars(hh) + ":" + two_chars(mm) + ":" + two_chars(ss) + ":" + two_chars(ff);
}

int64_t timecode_to_ticks(std::string_view tc, double fps) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t colon = tc.find(':', start);
    fields.push_back(tc.substr(start, colon == std::string_view::npos ? std::string_view::npos
                                                                      : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() < 4) {
    throw ValueError("timecode needs four fields HH:MM:SS:FF: '" + std::string(tc) + "'");
  }
  int64_t parts[4];
  for (int i = 0; i < 4; ++i) {
    const auto v = parse_int_text(fields[i]);
    if (!v) {
      throw ValueError("timecode field is not an integer: '" + std::string(fields[i]) + "'");
    }
    parts[i] = *v;
  }
  const int64_t fps_int = round_half_even(fps);
  // Large fields simply carry: 00:00:90:00 at 24 fps is 2160 frames.
  const int64_t total_frames = ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * fps_int + parts[3];
  return frames_to_ticks(total_frames, fps);
}

}  // namespace reelvane
