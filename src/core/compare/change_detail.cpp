// The detail line of each change kind, as an editor reads a change list:
//   trimmed   "Head trimmed 4 fr, tail extended 2 fr (96 → 94 fr)"; a slip (both sides moved the
//             same way) "Slipped 4 fr later in the source (96 fr)"
//   moved     "01:00:10:00 → 01:00:02:07 (−185 fr)"
//   retimed   "1.00x → 0.50x (96 → 192 fr)"
//   markers   "Added “Fix sky”: roto (Red) at 01:00:10:05; removed “Old” at 01:00:12:00", each
//             marker the clip shows, placed on the record timeline
//   removed / added, swapped source, track, switched on/off: where and what.
// Frame counts are at the sequence's display rate. A side trimmed is positive, extended
// negative; the shift is new record in minus old record in. A rate that counts no frames (a
// damaged TimeBase of 0 or NaN) leaves the counts unset, "-- fr" in the lines and the
// timecodes marked: the change is still reported with its ticks.
#include "core/compare/change_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/base/number_text.h"

namespace reelvane {
namespace {

constexpr const char* kArrow = " \u2192 ";
// Above this a media's rate is a sample rate, not frames.
constexpr double kHighestFrameRate = 240.0;

constexpr const char* kUnknownFrames = "-- fr";

std::string frame_count(int64_t frames) { return std::to_string(frames) + " fr"; }
std::string frame_count(std::optional<int64_t> frames) {
  return frames ? frame_count(*frames) : kUnknownFrames;
}
std::string shift_text(std::optional<int64_t> frames) {
  return frames ? frames_text(*frames) : kUnknownFrames;
}

std::optional<int64_t> duration_frames(const Clip& clip, const TimecodeFormat& format) {
  return countable_frames(clip.timeline_out - clip.timeline_in, format.fps);
}

// Requires v above INT64_MIN, whose negation does not fit in 64 bits.
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

std::string duration_text(const Clip& clip, const TimecodeFormat& format) {
  return frame_count(duration_frames(clip, format));
}

// "96 → 94 fr", or "96 fr" when the duration stayed.
std::string durations_text(const Clip& old_clip, const Clip& new_clip,
                           const TimecodeFormat& format) {
  const auto before = duration_frames(old_clip, format);
  const auto after = duration_frames(new_clip, format);
  if (!before || !after) return kUnknownFrames;
  if (*before == *after) return frame_count(*after);
  return std::to_string(*before) + kArrow + frame_count(*after);
}

// The most telling name wins: path, then file name, then uid. An empty path or name counts as
// missing.
std::string media_text(const Clip& clip) {
  if (!clip.media_ref) return "no media";
  const MediaReference& ref = *clip.media_ref;
  if (ref.file_path && !ref.file_path->empty()) return *ref.file_path;
  if (ref.file_name && !ref.file_name->empty()) return *ref.file_name;
  return ref.uid;
}

// `frames` must not be 0, which would read as "extended 0 fr"; trim_text calls this for nonzero
// sides only.
std::string side_text(const char* side, int64_t frames) {
  return std::string(side) + (frames > 0 ? " trimmed " : " extended ") +
         frame_count(magnitude(frames));
}

std::string trim_text(int64_t head, int64_t tail, const Clip& old_clip, const Clip& new_clip,
                      const TimecodeFormat& format) {
  const std::string durations = " (" + durations_text(old_clip, new_clip, format) + ")";
  // Head and tail count in opposite directions, so a source range moved 4 frames later gives head
  // 4 and tail -4. The length is then unchanged and one duration is enough.
  if (head != 0 && head == -tail) {
    return "Slipped " + frame_count(magnitude(head)) + (head > 0 ? " later" : " earlier") +
           " in the source (" + duration_text(new_clip, format) + ")";
  }
  std::string text;
  if (head != 0) text = side_text("Head", head);
  if (tail != 0) text += (text.empty() ? side_text("Tail", tail) : ", " + side_text("tail", tail));
  // Both sides can round to 0 although the ticks differ, for example when the in point moves by
  // 0.4 of a frame.
  if (text.empty()) text = "Source range changed by less than a frame";
  return text + durations;
}

// "“Fix sky”: roto the left edge (Red) at 01:00:10:05": a marker the clip shows, where the
// record timeline shows it.
std::string marker_text(const Clip& clip, const Marker& marker, const TimecodeFormat& format) {
  std::string text = "\u201c" + marker.name + "\u201d";
  if (!marker.comment.empty()) text += ": " + marker.comment;
  if (!marker.color.empty()) text += " (" + marker.color + ")";
  return text + " at " + format_timecode(marker_timeline_ticks(clip, marker), format);
}

// Each marker the clip shows that was added, removed or changed, named and placed. A marker is
// the same marker by its id where the file gives one, else by where it starts.
std::string markers_text(const Clip& old_clip, const Clip& new_clip, const TimecodeFormat& format) {
  const std::vector<Marker> before = markers_on_clip(old_clip);
  const std::vector<Marker> after = markers_on_clip(new_clip);
  std::vector<bool> matched(before.size(), false);
  auto same = [](const Marker& a, const Marker& b) {
    if (!a.marker_id.empty() || !b.marker_id.empty()) return a.marker_id == b.marker_id;
    return a.start_ticks == b.start_ticks;
  };
  std::vector<std::string> parts;
  for (const Marker& marker : after) {
    size_t found = before.size();
    for (size_t i = 0; i < before.size() && found == before.size(); ++i) {
      if (!matched[i] && same(before[i], marker)) found = i;
    }
    if (found == before.size()) {
      parts.push_back("added " + marker_text(new_clip, marker, format));
      continue;
    }
    matched[found] = true;
    if (before[found] != marker) {
      parts.push_back("changed " + marker_text(old_clip, before[found], format) + kArrow +
                      marker_text(new_clip, marker, format));
    }
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (!matched[i]) parts.push_back("removed " + marker_text(old_clip, before[i], format));
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  if (!text.empty()) text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

// The rate chosen here drives the frame counts in the detail lines as well as the timecodes. If it
// rounds to 0, display_frames throws DivisionByZero.
TimecodeFormat sequence_timecode(const Sequence& seq) {
  return TimecodeFormat{.fps = seq.display_fps > 0 ? seq.display_fps : seq.fps,
                        .drop_frame = seq.drop_frame,
                        .start_ticks = seq.start_ticks};
}

std::string track_label(const Clip& clip) {
  return (clip.track_type == "audio" ? "A" : "V") + std::to_string(clip.track_index + 1);
}

TimecodeFormat source_timecode(const Clip& clip, const TimecodeFormat& sequence) {
  const MediaReference* media = clip.media_ref ? &*clip.media_ref : nullptr;
  // A sound file's "rate" is its sample rate: its times are counted in the sequence's frames.
  const bool media_rate = media && media->fps > 0 && media->fps <= kHighestFrameRate;
  return TimecodeFormat{.fps = media_rate ? media->fps : sequence.fps,
                        .drop_frame = media_rate ? media->drop_frame : sequence.drop_frame,
                        .start_ticks = media ? media->start_ticks : 0};
}

// The length check comes first: all_of is true for an empty range, so a bare "A" would otherwise
// pass.
bool is_sound_track(std::string_view label) {
  return label.size() >= 2 && label[0] == 'A' &&
         std::all_of(label.begin() + 1, label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The texts include the start timecode, the tick fields do not: a clip at tick 0 of a sequence
// starting at one hour has record_in "01:00:00:00" and record_in_ticks 0.
ClipPlace clip_place(const Clip& clip, const TimecodeFormat& format) {
  const TimecodeFormat source = source_timecode(clip, format);
  return ClipPlace{.record_in = format_timecode(clip.timeline_in, format),
                   .record_out = format_timecode(clip.timeline_out, format),
                   .source_in = format_timecode(clip.source_in, source),
                   .source_out = format_timecode(clip.source_out, source),
                   .record_in_ticks = clip.timeline_in,
                   .record_out_ticks = clip.timeline_out,
                   .source_in_ticks = clip.source_in,
                   .source_out_ticks = clip.source_out};
}

std::string ripple_summary(const RippleGroup& group, bool frames_known) {
  const double seconds = ticks_to_seconds(group.shift_ticks);
  const std::string sign = seconds < 0 ? "\u2212" : "+";
  std::string text = std::to_string(group.clips) + (group.clips == 1 ? " shot " : " shots ");
  text +=
      group.after_clip.empty() ? "from the head of " + group.track : "after " + group.after_clip;
  return text + " shifted " + sign + fixed_text(seconds < 0 ? -seconds : seconds, 1) + " s (" +
         (frames_known ? frames_text(group.shift_frames) : kUnknownFrames) + ")";
}

namespace detail {

void describe_change(ClipChange& change, const TimecodeFormat& format) {
  const Clip* old_clip = change.old_clip ? &*change.old_clip : nullptr;
  const Clip* new_clip = change.new_clip ? &*change.new_clip : nullptr;
  if (old_clip) change.old_place = clip_place(*old_clip, format);
  if (new_clip) change.new_place = clip_place(*new_clip, format);
  const Clip* shown = new_clip ? new_clip : old_clip;
  if (!shown) return;
  change.track = track_label(*shown);
  const std::string& type = change.change_type;
  const ClipPlace& place = new_clip ? *change.new_place : *change.old_place;
  if (type == "removed") {
    change.detail = "Removed from " + change.track + " at " + place.record_in + " (" +
                    duration_text(*old_clip, format) + ")";
    return;
  }
  if (type == "added") {
    change.detail = "Added on " + change.track + " at " + place.record_in + " (" +
                    duration_text(*new_clip, format) + ")";
    return;
  }
  if (!old_clip || !new_clip) return;
  const auto shift = countable_frames(new_clip->timeline_in - old_clip->timeline_in, format.fps);
  if (type == "trimmed") {
    const auto head = countable_frames(new_clip->source_in - old_clip->source_in, format.fps);
    const auto tail = countable_frames(old_clip->source_out - new_clip->source_out, format.fps);
    change.head_frames = head;
    change.tail_frames = tail;
    if (new_clip->timeline_in != old_clip->timeline_in) change.shift_frames = shift;
    change.detail = head && tail ? trim_text(*head, *tail, *old_clip, *new_clip, format)
                                 : "Source range changed (" + std::string(kUnknownFrames) + ")";
  } else if (type == "moved") {
    change.shift_frames = shift;
    change.detail = change.old_place->record_in + kArrow + change.new_place->record_in + " (" +
                    shift_text(shift) + ")";
    if (old_clip->timeline_out - old_clip->timeline_in !=
        new_clip->timeline_out - new_clip->timeline_in) {
      change.detail += ", " + durations_text(*old_clip, *new_clip, format);
    }
  } else if (type == "retimed") {
    auto speed = [](double v) -> std::string {
      if (std::isnan(v)) return "nan";
      if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
      return fixed_text(v, 2);
    };
    change.detail = speed(old_clip->speed_ratio) + "x" + kArrow + speed(new_clip->speed_ratio) +
                    "x (" + durations_text(*old_clip, *new_clip, format) + ")";
  } else if (type == "source_swapped" || type == "new_version") {
    change.detail = media_text(*old_clip) + kArrow + media_text(*new_clip);
  } else if (type == "track_changed") {
    change.detail = track_label(*old_clip) + kArrow + change.track + " at " + place.record_in;
  } else if (type == "enabled_changed") {
    change.detail = std::string(new_clip->enabled ? "Enabled" : "Disabled") + " at " +
                    place.record_in + " on " + change.track;
  } else if (type == "markers_changed") {
    change.detail = markers_text(*old_clip, *new_clip, format);
  }
}

}  // namespace detail
}  // namespace reelvane
