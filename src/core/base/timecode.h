// Tick time: every time position is a signed 64-bit count of ticks, TICKS_PER_SECOND per second.
// Conversions to seconds, frames and timecode text: the plain non-drop-frame text of a tick
// count, and a sequence's own timecode (its start added, counted at its display rate, drop-frame
// where it says so). Rounding is half-to-even and
// integer division is floor division (remainder takes the divisor's sign). Pure functions;
// thread-safe. Failures: DivisionByZero for a zero (integer) frame rate, ValueError for
// non-finite values to round and for unreadable timecode text. A project file can name any rate
// (0, -24, 1e308, NaN): a sequence's own timecode is then marked as not computable instead.
#pragma once

#include <cstdint>
#include <optional>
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

// How a sequence shows its timeline: display frame rate, drop-frame counting and the ticks of
// its start timecode (added to every position shown).
struct TimecodeFormat {
  double fps = 24.0;
  bool drop_frame = false;
  int64_t start_ticks = 0;
  bool operator==(const TimecodeFormat&) const = default;
};

// The text that stands for a timecode that cannot be computed (the positions keep their ticks).
inline constexpr std::string_view UNCOMPUTABLE_TIMECODE = "--:--:--:--";
// Display rates above this count frames past what a timecode shows; no video format nears it.
inline constexpr double MAX_DISPLAY_FPS = 1'000'000.0;

// True when frames can be counted at `fps`: finite, and rounding to 1 .. MAX_DISPLAY_FPS.
bool countable_fps(double fps);

// Whole frames in `ticks` at the display rate `fps`, rounded half to even. NTSC rates (within
// 0.005 of n × 1000/1001: 23.976, 29.97, 59.94) count with the exact ratio, so positions on the
// frame grid stay exact however long the timeline; whole rates count exactly too. Throws
// DivisionByZero when fps rounds to 0, ValueError when it is not finite.
int64_t display_frames(int64_t ticks, double fps);
// The same, or nullopt when the rate is not countable.
std::optional<int64_t> countable_frames(int64_t ticks, double fps);

// The timecode of a tick position as the sequence shows it: start_ticks added, frames counted at
// the display rate and grouped by the rounded rate. Drop-frame counting (";" before the frames)
// applies when drop_frame is set and the rate is 29.97 or 59.94; otherwise it is ignored. A
// negative time is "-" and the text of its magnitude ("-00:00:00:01"). UNCOMPUTABLE_TIMECODE when
// the rate is not countable or the start moves the position out of the 64-bit range; never
// throws otherwise.
std::string format_timecode(int64_t ticks, const TimecodeFormat& format);

// A signed frame count as "+4 fr" / "−185 fr" (U+2212 minus); 0 is "0 fr".
std::string frames_text(int64_t frames);

}  // namespace reelvane
