/*
 * Holds what the timeline writers share: marker colours, frame rates, file URLs and the placing of
 * clips on whole frames. A sequence's fps is first turned into a whole timebase with an NTSC flag,
 * and frames_at then uses exact integer arithmetic to convert ticks at that rate. place_track
 * builds on it to give each track as sorted clips that do not overlap, which both writers rely on.
 * The tables and functions keep no changing state, but placed clips point into the track they came
 * from, which must outlive them.
 */
#include "core/export/timeline_export.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/timecode.h"
#include "core/export/timeline_place.h"

namespace reelvane {
namespace {

struct ColorRow {
  MarkColor color;
  std::string_view name;
  Rgb rgb;
};

// Looked up by colour, so the order matters just for the fallback in color_row, which takes red by
// its index. The array size must change along with the rows.
constexpr std::array<ColorRow, 11> kColors{{
    {MarkColor::kPink, "PINK", {255, 105, 180}},
    {MarkColor::kRed, "RED", {220, 38, 38}},
    {MarkColor::kOrange, "ORANGE", {234, 128, 16}},
    {MarkColor::kYellow, "YELLOW", {234, 196, 24}},
    {MarkColor::kGreen, "GREEN", {34, 160, 70}},
    {MarkColor::kCyan, "CYAN", {20, 170, 190}},
    {MarkColor::kBlue, "BLUE", {40, 100, 220}},
    {MarkColor::kPurple, "PURPLE", {130, 70, 200}},
    {MarkColor::kMagenta, "MAGENTA", {200, 40, 170}},
    {MarkColor::kBlack, "BLACK", {0, 0, 0}},
    {MarkColor::kWhite, "WHITE", {255, 255, 255}},
}};

const ColorRow& color_row(MarkColor color) {
  for (const ColorRow& row : kColors) {
    if (row.color == color) return row;
  }
  return kColors[1];
}

// Refuses NaN, infinity and anything outside 1 to 1000, so the conversions to integers below stay
// in range and a timebase cannot be zero.
bool usable_rate(double fps) { return std::isfinite(fps) && fps >= 1.0 && fps <= 1000.0; }

}  // namespace

std::string_view mark_color_name(MarkColor color) { return color_row(color).name; }
Rgb mark_color_rgb(MarkColor color) { return color_row(color).rgb; }

std::string mark_color_hex(MarkColor color) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Rgb rgb = mark_color_rgb(color);
  std::string text = "#";
  for (int part : {rgb.r, rgb.g, rgb.b}) {
    // High half of the byte first, then the low half: purple, 130, 70, 200, gives "#8246c8".
    text += kHex[(part >> 4) & 15];
    text += kHex[part & 15];
  }
  return text;
}

namespace {

struct ChangeColorRow {
  std::string_view change_type;
  MarkColor color;
};

// Keyed by text and separate from the card colours of change_mark_color: "retimed" is purple here
// but magenta there, so a change to one does not carry over to the other.
constexpr std::array<ChangeColorRow, 8> kChangeColors{{
    {"added", MarkColor::kGreen},
    {"removed", MarkColor::kRed},
    {"trimmed", MarkColor::kOrange},
    {"retimed", MarkColor::kPurple},
    {"source_swapped", MarkColor::kMagenta},
    {"moved", MarkColor::kBlue},
    {"shifted", MarkColor::kCyan},
    {"other", MarkColor::kYellow},
}};

}  // namespace

MarkColor change_color(std::string_view change_type) {
  for (const ChangeColorRow& row : kChangeColors) {
    if (row.change_type == change_type) return row.color;
  }
  // An unknown key gets the same yellow as "other".
  return MarkColor::kYellow;
}

const std::vector<std::string_view>& change_color_kinds() {
  // Built once, on the first call, in the table's order. The views point at string literals, so
  // they stay valid for the whole run.
  static const std::vector<std::string_view> kinds = [] {
    std::vector<std::string_view> list;
    for (const ChangeColorRow& row : kChangeColors) list.push_back(row.change_type);
    return list;
  }();
  return kinds;
}

FrameRate frame_rate_of(double fps) {
  if (!usable_rate(fps)) return FrameRate{};
  double whole = std::round(fps);
  // For 29.97, whole and ntsc are both 30. The rate is 0.03 away from 30 but within 0.005 of
  // 30000/1001, so the result is timebase 30 with ntsc set. For 25 the distance to the whole rate
  // is zero, so it stays a plain 25.
  double ntsc = std::round(fps * 1001.0 / 1000.0);
  // 23.976, 29.97, 59.94 (and their multiples) are the 1000/1001 rates of the next whole rate.
  if (std::fabs(fps - whole) > 0.001 && std::fabs(fps - ntsc * 1000.0 / 1001.0) < 0.005) {
    return FrameRate{.timebase = static_cast<int64_t>(ntsc), .ntsc = true};
  }
  // Any other fractional rate is rounded to the nearest whole one: 12.5 becomes 13.
  return FrameRate{.timebase = std::max<int64_t>(1, static_cast<int64_t>(whole)), .ntsc = false};
}

std::string file_url(std::string_view path, bool localhost) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = localhost ? "file://localhost" : "file://";
  if (path.empty() || path.front() != '/') url += '/';
  // Bytes are read as unsigned so that the shift below gives an index from 0 to 15. A multi-byte
  // character is escaped byte by byte, so "é" in UTF-8 becomes "%C3%A9".
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

namespace detail {

// Tick products overflow 64 bits from about ten hours at 1000 fps.
__extension__ typedef __int128 Int128;

// Frames are ticks times the rate over ticks per second, with the NTSC factor kept as 1000 over
// 1001 so that no rounding builds up over a long timeline.
int64_t frames_at(int64_t ticks, const FrameRate& rate) {
  Int128 num = static_cast<Int128>(ticks) * rate.timebase * (rate.ntsc ? 1000 : 1);
  Int128 den = static_cast<Int128>(TICKS_PER_SECOND) * (rate.ntsc ? 1001 : 1);
  Int128 q = num / den;
  Int128 r = num % den;
  // Division cuts toward zero, so a remainder of half a frame or more moves the result one further
  // from zero: 2.5 frames gives 3 and -2.5 gives -3.
  if (2 * (r < 0 ? -r : r) >= den) q += num < 0 ? -1 : 1;
  // Clamped to a quarter of the 64-bit range, so callers can add or subtract a few results without
  // overflow.
  if (q > INT64_MAX / 4) return INT64_MAX / 4;
  if (q < INT64_MIN / 4) return INT64_MIN / 4;
  return static_cast<int64_t>(q);
}

std::vector<PlacedClip> place_track(const Track& track, const FrameRate& rate) {
  std::vector<PlacedClip> placed;
  placed.reserve(track.clips.size());
  for (const Clip& c : track.clips) {
    placed.push_back(PlacedClip{.clip = &c,
                                .start = frames_at(c.timeline_in, rate),
                                .end = frames_at(c.timeline_out, rate),
                                .source_in = frames_at(c.source_in, rate)});
  }
  // Stable, so clips that start on the same frame keep the track's order and the earlier one holds
  // the place.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const PlacedClip& a, const PlacedClip& b) { return a.start < b.start; });
  std::vector<PlacedClip> line;
  line.reserve(placed.size());
  // Below any clamped frame, so the first clip is left whole even when it starts before zero.
  int64_t cursor = INT64_MIN;
  for (PlacedClip p : placed) {
    // The later clip gives way at an overlap, and its source in moves by the same amount. After a
    // clip at 0 to 50, one at 40 to 90 with source in 100 becomes 50 to 90 with source in 110.
    if (p.start < cursor) {
      p.source_in += cursor - p.start;
      p.start = cursor;
    }
    // Drops clips that round to no frames or are wholly covered by earlier ones, without moving
    // the cursor.
    if (p.end <= p.start) continue;
    cursor = p.end;
    line.push_back(p);
  }
  return line;
}

FrameRate sequence_rate(const Sequence& sequence) { return frame_rate_of(sequence.fps); }

StartTimecode start_timecode(const Sequence& sequence) {
  StartTimecode tc;
  FrameRate rate = sequence_rate(sequence);
  tc.frame = frames_at(sequence.start_ticks, rate);
  // Drop-frame counting is kept for 29.97 and 59.94 alone; at any other rate the sequence's flag
  // is ignored.
  tc.drop_frame = sequence.drop_frame && rate.ntsc && (rate.timebase == 30 || rate.timebase == 60);
  // The text may use the display rate while tc.frame stays at the sequence's own rate, so the two
  // can count frames differently.
  double shown = usable_rate(sequence.display_fps) ? sequence.display_fps : rate.fps();
  tc.text = format_timecode(
      0, TimecodeFormat{
             .fps = shown, .drop_frame = tc.drop_frame, .start_ticks = sequence.start_ticks});
  // A start the sequence's rate cannot show: the frame count still places it.
  if (tc.text == UNCOMPUTABLE_TIMECODE) tc.text.clear();
  return tc;
}

int64_t sequence_frames(const Sequence& sequence, const FrameRate& rate) {
  // Starts from the stated duration, at least 0, and grows to the last clip's end: a duration of
  // 100 frames with a clip ending at 120 gives 120.
  int64_t end = std::max<int64_t>(0, frames_at(sequence.duration_ticks, rate));
  for (const auto* tracks : {&sequence.video_tracks, &sequence.audio_tracks}) {
    for (const Track& t : *tracks) {
      for (const Clip& c : t.clips) end = std::max(end, frames_at(c.timeline_out, rate));
    }
  }
  return end;
}

}  // namespace detail
}  // namespace reelvane
