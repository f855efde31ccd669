#include "core/base/timecode.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/number_text.h"

namespace reelvane {

double ticks_to_seconds(int64_t ticks) {
  // The double nearest to the exact quotient. A long double quotient would be rounded twice
  // (to 64 bits, then to 53) and miss by one unit now and then. Instead take at least 55
  // significant bits of the quotient and fold any remainder into the lowest bit (round to
  // odd): the one conversion to double then rounds as the exact quotient would.
  if (ticks == 0) return 0.0;
  __extension__ using Uint128 = unsigned __int128;
  const uint64_t magnitude =
      ticks < 0 ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
  const int shift = 94 - (64 - __builtin_clzll(magnitude));
  const Uint128 numerator = static_cast<Uint128>(magnitude) << shift;
  Uint128 quotient = numerator / static_cast<Uint128>(TICKS_PER_SECOND);
  if (numerator % static_cast<Uint128>(TICKS_PER_SECOND) != 0) quotient |= 1;
  const double seconds = std::ldexp(static_cast<double>(quotient), -shift);
  return ticks < 0 ? -seconds : seconds;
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
  const int64_t fps_int = round_half_even(fps);
  if (fps_int == 0) throw DivisionByZero("integer division or modulo by zero");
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
    fields.push_back(
        tc.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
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
  int64_t total_frames = 0;
  if (__builtin_mul_overflow(parts[0], 60, &total_frames) ||
      __builtin_add_overflow(total_frames, parts[1], &total_frames) ||
      __builtin_mul_overflow(total_frames, 60, &total_frames) ||
      __builtin_add_overflow(total_frames, parts[2], &total_frames) ||
      __builtin_mul_overflow(total_frames, fps_int, &total_frames) ||
      __builtin_add_overflow(total_frames, parts[3], &total_frames)) {
    throw ValueError("timecode out of range: '" + std::string(tc) + "'");
  }
  return frames_to_ticks(total_frames, fps);
}

}  // namespace reelvane
