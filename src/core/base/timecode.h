// Tick time: every time position is a signed 64-bit count of ticks, TICKS_PER_SECOND per second.
// Conversions to seconds, frames and non-drop-frame timecode text. Rounding is half-to-even and
// integer division is floor division (remainder takes the divisor's sign). Pure functions;
// thread-safe. Failures: DivisionByZero for a zero (integer) frame rate, ValueError for
// non-finite values to round and for unreadable timecode text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reelvane {

inline constexpr int64_t TICKS_PER_SECOND = 254016000000;
inline constexpr double DEFAULT_FPS = 23.976;

double ticks_to_seconds(int64_t ticks);
int64_t seconds_to_ticks(double seconds);
int64_t ticks_to_frames(int64_t ticks, double fps = DEFAULT_FPS);
int64_t frames_to_ticks(int64_t frames, double fps = DEFAULT_FPS);
// "HH:MM:SS:FF"; a negative field is written with its sign counted in the two characters.
std::string ticks_to_timecode(int64_t ticks, double fps = DEFAULT_FPS);
// Reads "HH:MM:SS:FF" (fields after the fourth ignored, no range checks).
int64_t timecode_to_ticks(std::string_view tc, double fps = DEFAULT_FPS);

}  // namespace reelvane
