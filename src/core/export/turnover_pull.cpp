/*
 * Turns a shot sheet's pulled rows into EDL and ALE text. pull_list does the shared work: it
 * filters the rows, sorts them in cut order, converts handle-extended source ranges to frames at
 * one rate and lays record times end to end. The two writers then format its events, so both agree
 * on shots, order and source timecodes. Events point into the sheet's rows, so the sheet must
 * outlive them.
 */
#include "core/export/turnover_pull.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/export/edl_export.h"

namespace reelvane {
namespace {

// Counted in bytes, without the "TITLE: " in front.
constexpr size_t kPullTitleLimit = 70;
// Event numbers are three digits wide; the count restarts at 001 after this one.
constexpr int64_t kPullMaxEvent = 999;

// One pulled shot in the list's frames.
struct PullEvent {
  // Borrowed from the sheet given to pull_list, never null in a listed event.
  const ShotSheetRow* row = nullptr;
  int64_t source_in = 0;  // frames at the list's rate, from 00:00:00:00
  int64_t source_out = 0;
  int64_t record_in = 0;
  int64_t record_out = 0;
  bool retimed = false;
};

// The clock keeps its default values when there are no events, because it is set only once a row
// to pull is found.
struct PullList {
  TimecodeFormat clock;  // the list's rate and counting; start_ticks is the first record time
  std::vector<PullEvent> events;
  size_t synthetic = 0;  // pulled shots left out: media made in the project
};

// Keeps a text from ending its EDL comment line or opening a new ALE column. Each character is
// replaced singly, so CR LF becomes two blanks.
std::string pull_line(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  return text;
}

// Cuts at a UTF-8 character boundary. With a limit of 70 and a two-byte character at bytes 69 and
// 70, byte 70 is a continuation byte, so the cut moves back to 69 and drops the whole character.
std::string cut_title(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Only widens: a text longer than the width passes uncut and pushes the following columns right.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The timecode of a frame count from 00:00:00:00 at the list's rate.
std::string frame_tc(int64_t frames, const TimecodeFormat& clock) {
  // The format is built without the clock's start_ticks, since the frame counts passed in already
  // include the start timecode.
  return format_timecode(frames_to_ticks(frames, clock.fps),
                         TimecodeFormat{.fps = clock.fps, .drop_frame = clock.drop_frame});
}

PullList pull_list(const ShotSheet& sheet) {
  std::vector<const ShotSheetRow*> rows;
  PullList list;
  for (const ShotSheetRow& row : sheet.rows) {
    if (!row.pulled) continue;
    // Counted and not just dropped, so that an EDL without events can say why it is empty.
    if (row.place.synthetic) {
      ++list.synthetic;
      continue;
    }
    rows.push_back(&row);
  }
  if (rows.empty()) return list;
  // Taken before sorting, yet it still belongs to the first event's sequence, as sorting puts the
  // first named sequence first.
  const TimecodeFormat record_clock = rows.front()->place.record_clock;
  if (!countable_fps(record_clock.fps)) {
    throw ValueError("cannot write a pull list of sequence '" + rows.front()->sequence +
                     "': its frame rate counts no frames");
  }
  list.clock = record_clock;
  // Cut order: sequences as the sheet first names them, then record in.
  std::vector<std::string> sequences;
  for (const ShotSheetRow* row : rows) {
    if (std::find(sequences.begin(), sequences.end(), row->sequence) == sequences.end()) {
      sequences.push_back(row->sequence);
    }
  }
  // Rows with the same sequence and record in keep their sheet order. The sequences list must be
  // complete by now: a name's position in it is its sort key.
  std::stable_sort(rows.begin(), rows.end(), [&](const ShotSheetRow* a, const ShotSheetRow* b) {
    const auto sa = std::find(sequences.begin(), sequences.end(), a->sequence);
    const auto sb = std::find(sequences.begin(), sequences.end(), b->sequence);
    if (sa != sb) return sa < sb;
    return a->place.record_in_ticks < b->place.record_in_ticks;
  });

  const double fps = record_clock.fps;
  // Runs on through all sequences: a second sequence continues where the first one's last event
  // ended, not at its own start.
  int64_t record = display_frames(record_clock.start_ticks, fps);
  for (const ShotSheetRow* row : rows) {
    const ShotPull& p = row->place;
    // Handles are counted in the media's frames; the list counts its own.
    const double media_fps = countable_fps(p.source_clock.fps) ? p.source_clock.fps : fps;
    // Through ticks, a handle keeps its duration when the rates differ: 8 frames of 25 fps media
    // last 0.32 s, which is 7.68 frames of a 24 fps list.
    const int64_t head = frames_to_ticks(sheet.handles.head, media_fps);
    const int64_t tail = frames_to_ticks(sheet.handles.tail, media_fps);
    PullEvent e{.row = row};
    // The whole sum is made in ticks and turned into frames once, so start, cut and handle are not
    // rounded separately.
    e.source_in = display_frames(p.source_clock.start_ticks + p.source_in_ticks - head, fps);
    e.source_out = display_frames(p.source_clock.start_ticks + p.source_out_ticks + tail, fps);
    // A head handle can reach below timecode zero: a cut at frame 3 of media starting at zero,
    // with 8 frames of head, gives -5 and is held at 0.
    e.source_in = std::max<int64_t>(e.source_in, 0);
    // At least one frame, so no event has an empty or backward source range.
    e.source_out = std::max(e.source_out, e.source_in + 1);
    // The sign is dropped because reversed playback takes as long as forward. Speeds that are zero
    // or not finite count as not retimed, which keeps them out of the division below.
    const double speed = std::fabs(p.speed);
    e.retimed = std::isfinite(speed) && speed > 0 && std::abs(speed - 1.0) > 0.001;
    // 100 source frames at speed 2 take 50 record frames. 3 frames at speed 8 would round to 0 and
    // are raised to 1, so the record position always advances.
    const int64_t length =
        e.retimed ? std::max<int64_t>(
                        1, std::llround(static_cast<double>(e.source_out - e.source_in) / speed))
                  : e.source_out - e.source_in;
    e.record_in = record;
    e.record_out = record + length;
    record = e.record_out;
    list.events.push_back(e);
  }
  return list;
}

std::string reason_text(const ShotSheetRow& row) {
  return row.changes.empty() ? row.status : row.status + ": " + row.changes;
}

std::string list_title(const ShotSheet& sheet) {
  return sheet.turnover + " pull" + (sheet.vendor.empty() ? "" : " for " + sheet.vendor);
}

// The fps text an ALE heading gives: "23.976", "24", "29.97".
std::string fps_text(double fps) {
  // For 29.97 the nearest whole rate is 30, and 30 × 1000 / 1001 lies within the tolerance, so it
  // gets 3 - 1 = 2 decimals. For 23.976 the whole rate is 24, and all three are kept.
  const double whole = std::nearbyint(fps);
  if (std::fabs(fps - whole) < 1e-6) return std::to_string(static_cast<int64_t>(whole));
  if (std::fabs(fps - whole * 1000.0 / 1001.0) < 0.005) return fixed_text(fps, 3 - (whole >= 30));
  return fixed_text(fps, 3);
}

}  // namespace

std::string turnover_pull_edl(const ShotSheet& sheet) {
  const PullList list = pull_list(sheet);
  // Only rates that round to a multiple of 30 are headed as drop frame: 29.97 and 59.94 qualify,
  // 23.976 rounds to 24 and does not.
  const bool drop =
      list.clock.drop_frame && static_cast<int64_t>(std::nearbyint(list.clock.fps)) % 30 == 0;
  std::string out = "TITLE: " + cut_title(pull_line(list_title(sheet)), kPullTitleLimit) + "\n";
  out += drop ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";
  if (list.events.empty()) {
    out += list.synthetic > 0
               ? "* NO EVENTS: the shots to pull are graphics, titles, mattes or adjustment "
                 "layers\n"
               : "* NO EVENTS: no shot of this turnover is new, changed or needs a rescan\n";
    return out;
  }
  int64_t number = 0;
  for (const PullEvent& e : list.events) {
    const ShotSheetRow& row = *e.row;
    // Gives 1 to 999 and then 1 again, never 000.
    number = number % kPullMaxEvent + 1;
    const std::string reel = detail::edl_reel_name(row.place.media_file_name);
    const std::string source_in = frame_tc(e.source_in, list.clock);
    char head[16];
    std::snprintf(head, sizeof head, "%03lld", static_cast<long long>(number));
    out += std::string(head) + "  " + padded(reel, 8) + " " + padded("V", 6) + "C        " +
           source_in + " " + frame_tc(e.source_out, list.clock) + " " +
           frame_tc(e.record_in, list.clock) + " " + frame_tc(e.record_out, list.clock) + "\n";
    if (e.retimed) {
      char speed[32];
      // M2 states the speed in frames per second: half speed at 24 fps gives "012.0". The sign is
      // kept, so double speed in reverse gives "-48.0".
      std::snprintf(speed, sizeof speed, "%05.1f", row.place.speed * list.clock.fps);
      out += "M2   " + padded(reel, 8) + "       " + padded(speed, 5) + std::string(16, ' ') +
             source_in + "\n";
    }
    out += "* FROM CLIP NAME: " + pull_line(row.source_clip) + "\n";
    if (!row.place.media_path.empty()) {
      out += "* FROM CLIP: " + pull_line(row.place.media_path) + "\n";
    }
    out += "* SHOT: " + pull_line(row.shot) + "\n";
    out += "* REASON: " + pull_line(reason_text(row)) + "\n";
    out += "* HANDLES: " + row.handles + "\n";
    // The row's own record times show where the shot really sits, which the end-to-end event times
    // do not.
    out += "* CUT: " + row.record_in + " - " + row.record_out + " (" + pull_line(row.sequence) +
           ")\n\n";
  }
  return out;
}

std::string turnover_pull_ale(const ShotSheet& sheet, int64_t video_height) {
  const PullList list = pull_list(sheet);
  // Without events the clock was never set, so the heading falls back to 24.
  const double fps = list.events.empty() ? 24.0 : list.clock.fps;
  std::string out = "Heading\nFIELD_DELIM\tTABS\n";
  // Below 720 lines the rate decides: anything under 26 fps is written as PAL, the rest as NTSC.
  out += "VIDEO_FORMAT\t" +
         std::string(video_height >= 1080  ? "1080"
                     : video_height >= 720 ? "720"
                     : fps < 26            ? "PAL"
                                           : "NTSC") +
         "\n";
  out += "AUDIO_FORMAT\t48khz\nFPS\t" + fps_text(fps) + "\n\n";
  // Matched with the fields below by position alone, so a column must be added or moved in both
  // lists.
  const std::vector<std::string> columns = {
      "Name",     "Tape",      "Start",     "End",          "Source File",      "Clip Name",
      "Status",   "Reason",    "Vendor",    "Turnover",     "Head In",          "Cut In",
      "Cut Out",  "Tail Out",  "Handles",   "Cut Duration", "Working Duration", "Speed",
      "Sequence", "Record In", "Record Out"};
  out += "Column\n";
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? "\t" : "") + columns[i];
  out += "\n\nData\n";
  for (const PullEvent& e : list.events) {
    const ShotSheetRow& r = *e.row;
    const std::vector<std::string> fields = {r.shot,
                                             detail::edl_reel_name(r.place.media_file_name),
                                             frame_tc(e.source_in, list.clock),
                                             frame_tc(e.source_out, list.clock),
                                             r.place.media_path,
                                             r.source_clip,
                                             r.status,
                                             r.changes,
                                             r.vendor,
                                             r.turnover,
                                             std::to_string(r.frames.head_in),
                                             std::to_string(r.frames.cut_in),
                                             std::to_string(r.frames.cut_out),
                                             std::to_string(r.frames.tail_out),
                                             r.handles,
                                             std::to_string(r.frames.cut_duration),
                                             std::to_string(r.frames.working_duration),
                                             r.speed,
                                             r.sequence,
                                             r.record_in,
                                             r.record_out};
    // Cleaning each field here keeps a tab inside a name from shifting the values after it.
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + pull_line(fields[i]);
    out += "\n";
  }
  return out;
}

}  // namespace reelvane
