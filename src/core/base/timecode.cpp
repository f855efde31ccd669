#include "core/base/timecode.h"

#include <charconv>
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

namespace {

enum class RateKind { kWhole, kNtsc, kOther };

RateKind rate_kind(double fps, int64_t fps_int) {
  if (std::fabs(fps - static_cast<double>(fps_int)) < 1e-9) return RateKind::kWhole;
  if (std::fabs(fps - static_cast<double>(fps_int) * 1000.0 / 1001.0) < 0.005) {
    return RateKind::kNtsc;
  }
  return RateKind::kOther;
}

// numerator / denominator rounded half to even; denominator > 0. The 64-bit form serves every
// position of a real timeline; the 128-bit one the products that leave 64 bits.
int64_t rounded_quotient64(int64_t numerator, int64_t denominator) {
  int64_t quotient = numerator / denominator;
  int64_t remainder = numerator % denominator;
  if (remainder < 0) {
    remainder += denominator;
    quotient -= 1;
  }
  const int64_t rest = denominator - remainder;
  if (remainder > rest || (remainder == rest && (quotient & 1) != 0)) quotient += 1;
  return quotient;
}

__extension__ int64_t rounded_quotient(__int128 numerator, __int128 denominator) {
  __int128 quotient = numerator / denominator;
  __int128 remainder = numerator % denominator;
  if (remainder < 0) {
    remainder += denominator;
    quotient -= 1;
  }
  const __int128 twice = remainder * 2;
  if (twice > denominator || (twice == denominator && (quotient & 1) != 0)) quotient += 1;
  return static_cast<int64_t>(quotient);
}

// A field of a timecode, at least two digits; `v` >= 0.
char* put_field(char* out, char* end, int64_t v) {
  if (v < 100) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out + 2;
  }
  return std::to_chars(out, end, v).ptr;
}

int64_t display_rate(double fps) {
  const int64_t fps_int = round_half_even(fps);
  if (fps_int <= 0) throw DivisionByZero("integer division or modulo by zero");
  return fps_int;
}

}  // namespace

bool countable_fps(double fps) {
  // Rounded as display_rate() rounds: 0.5 counts no frames, 1.5 counts two.
  return std::isfinite(fps) && fps <= MAX_DISPLAY_FPS && std::nearbyint(fps) >= 1.0;
}

std::optional<int64_t> countable_frames(int64_t ticks, double fps) {
  if (!countable_fps(fps)) return std::nullopt;
  return display_frames(ticks, fps);
}

int64_t display_frames(int64_t ticks, double fps) {
  const int64_t fps_int = display_rate(fps);
  __extension__ using Int128 = __int128;
  switch (rate_kind(fps, fps_int)) {
    case RateKind::kWhole:
      if (int64_t product = 0; !__builtin_mul_overflow(ticks, fps_int, &product)) {
        return rounded_quotient64(product, TICKS_PER_SECOND);
      }
      return rounded_quotient(static_cast<Int128>(ticks) * fps_int, TICKS_PER_SECOND);
    case RateKind::kNtsc:
      // ticks × rate × 1000 / (TICKS_PER_SECOND × 1001), with the 1000 cancelled.
      static_assert(TICKS_PER_SECOND % 1000 == 0);
      if (int64_t product = 0; !__builtin_mul_overflow(ticks, fps_int, &product)) {
        return rounded_quotient64(product, TICKS_PER_SECOND / 1000 * 1001);
      }
      return rounded_quotient(static_cast<Int128>(ticks) * fps_int * 1000,
                              static_cast<Int128>(TICKS_PER_SECOND) * 1001);
    case RateKind::kOther:
      break;
  }
  return ticks_to_frames(ticks, fps);
}

// Drop-frame counting skips frame numbers, never frames: at 29.97 the labels 00 and 01 of every
// minute are skipped except each tenth minute (at 59.94, 00 to 03). So a ten-minute block holds
// 600 × rate − 9 × drop real frames, and a frame's label is its count plus the labels skipped
// before it.
std::string format_timecode(int64_t ticks, const TimecodeFormat& format) {
  int64_t position = 0;
  if (!countable_fps(format.fps) || __builtin_add_overflow(ticks, format.start_ticks, &position)) {
    return std::string(UNCOMPUTABLE_TIMECODE);
  }
  const int64_t fps_int = display_rate(format.fps);
  const int64_t frames = display_frames(position, format.fps);
  const bool negative = frames < 0;
  // The magnitude of INT64_MIN frames is not reachable from ticks at any display rate.
  int64_t label = negative ? -frames : frames;
  const bool drop =
      format.drop_frame && fps_int % 30 == 0 && rate_kind(format.fps, fps_int) == RateKind::kNtsc;
  if (drop) {
    const int64_t dropped = fps_int / 15;                         // 2 at 29.97, 4 at 59.94
    const int64_t per_minute = fps_int * 60 - dropped;            // 1798
    const int64_t per_ten_minutes = fps_int * 600 - 9 * dropped;  // 17982
    const int64_t blocks = label / per_ten_minutes;
    const int64_t rest = label % per_ten_minutes;
    label += 9 * dropped * blocks;
    if (rest >= dropped) label += dropped * ((rest - dropped) / per_minute);
  }
  const int64_t ff = label % fps_int;
  const int64_t total_seconds = label / fps_int;
  // Written by hand: a comparison formats several timecodes per change, and printf's format
  // parsing was most of their cost.
  char buf[40];
  char* out = buf;
  if (negative) *out++ = '-';
  out = put_field(out, buf + sizeof buf, total_seconds / 3600);
  *out++ = ':';
  out = put_field(out, buf + sizeof buf, total_seconds / 60 % 60);
  *out++ = ':';
  out = put_field(out, buf + sizeof buf, total_seconds % 60);
  *out++ = drop ? ';' : ':';
  out = put_field(out, buf + sizeof buf, ff);
  return std::string(buf, out);
}

std::string frames_text(int64_t frames) {
  if (frames >= 0) return (frames > 0 ? "+" : "") + std::to_string(frames) + " fr";
  __extension__ const unsigned __int128 magnitude = -static_cast<__int128>(frames);
  return "\u2212" + std::to_string(static_cast<uint64_t>(magnitude)) + " fr";
}

}  // namespace reelvane
