/*
 * Converts clips' source ticks to whole frames and does the handle arithmetic on those.
 * source_range() is the base: clip_shot_frames() numbers a shot from its length, check_handles()
 * compares the turned-over cut directly with the present one, and handle_path() walks the saves
 * between them and words the movement. Sums and differences of frame counts saturate instead of
 * wrapping, since the inputs can be extreme. No state is kept between calls.
 */
#include "core/shots/handles.h"

#include <cmath>

#include "core/base/timecode.h"
#include "core/shots/shot_rules.h"

namespace reelvane {
namespace {

// The finite test turns away NaN and infinity, and the lower bound turns away the 0 of an unset
// rate, so clip_rate() can fall through to its next choice.
bool usable_rate(double fps) { return std::isfinite(fps) && fps >= 1.0 && fps <= 1000.0; }

double clip_rate(const Clip& clip, double sequence_fps) {
  if (clip.media_ref && usable_rate(clip.media_ref->fps)) return clip.media_ref->fps;
  if (usable_rate(sequence_fps)) return sequence_fps;
  return 24.0;
}

// Signed sums that saturate: handle counts come from settings and project files.
int64_t add_sat(int64_t a, int64_t b) {
  // A sum overflows only when both operands have the same sign, so the sign of b tells which end
  // was passed.
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
int64_t sub_sat(int64_t a, int64_t b) {
  int64_t r = 0;
  // A difference overflows only when the signs differ; subtracting a negative b can only pass the
  // upper end.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

std::string signed_frames(int64_t n) {
  return (n > 0 ? "+" : n < 0 ? "\u2212" : "") + std::to_string(n < 0 ? -n : n) + " fr";
}

// "+5 fr head on 10:02, +5 fr head on 11:40 = 10 > 8" for one side; "" when it never moved.
std::string side_text(const std::vector<HandleStep>& steps, bool head, int64_t handle) {
  std::string text;
  int64_t total = 0;
  int moves = 0;
  for (const HandleStep& s : steps) {
    int64_t n = head ? s.head_frames : s.tail_frames;
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += signed_frames(n) + (head ? " head on " : " tail on ") + s.label;
    total = add_sat(total, n);
    ++moves;
  }
  // Moves are counted because a total of 0 doesn't mean nothing happened: +5 and then −5 against a
  // handle of 8 still reads "= 0 ≤ 8".
  if (moves == 0) return "";
  const char* relation = total > handle ? " > " : total == handle ? " = " : " \u2264 ";
  std::string total_text = total < 0 ? "\u2212" + std::to_string(-total) : std::to_string(total);
  return text + " = " + total_text + relation + std::to_string(handle);
}

}  // namespace

ShotFrames shot_frames(int64_t cut_frames, const HandleSettings& s) {
  if (cut_frames < 0) cut_frames = 0;
  ShotFrames f;
  f.head_in = s.start_frame;
  f.cut_in = add_sat(s.start_frame, s.head);
  // The last frame is inclusive, hence the −1. With start 1001, handles of 8 and a 48-frame cut:
  // cut_in 1009, cut_out 1056, tail_out 1064, working duration 64. An empty cut puts cut_out one
  // frame before cut_in.
  f.cut_out = add_sat(f.cut_in, cut_frames - 1);
  f.tail_out = add_sat(f.cut_out, s.tail);
  f.cut_duration = cut_frames;
  f.working_duration = add_sat(add_sat(cut_frames, s.head), s.tail);
  return f;
}

SourceRange source_range(const Clip& clip, double sequence_fps) {
  double fps = clip_rate(clip, sequence_fps);
  // Frames are counted on the media's own grid, from the source ticks the project stores.
  auto frames = [fps](int64_t ticks) {
    double f =
        std::floor(static_cast<double>(ticks) * fps / static_cast<double>(TICKS_PER_SECOND) + 0.5);
    // Casting a double outside the int64 range is undefined, so such values are replaced first.
    // The negated test catches NaN as well. Half the range is used so that out minus in still fits
    // in an int64.
    if (!(f > -9e18 && f < 9e18)) return f < 0 ? INT64_MIN / 2 : INT64_MAX / 2;
    return static_cast<int64_t>(f);
  };
  return SourceRange{.in = frames(clip.source_in), .out = frames(clip.source_out)};
}

ShotFrames clip_shot_frames(const Clip& clip, double sequence_fps, const HandleSettings& s) {
  SourceRange r = source_range(clip, sequence_fps);
  // A clip whose out lies before its in gives a negative length, which shot_frames() treats as 0.
  return shot_frames(sub_sat(r.out, r.in), s);
}

bool source_changed(const Clip& turned_over, const Clip& now) {
  const auto& a = turned_over.media_ref;
  const auto& b = now.media_ref;
  // Media on one side only counts as a change; media on neither side does not.
  if (!a || !b) return a.has_value() != b.has_value();
  if (a->file_path == b->file_path && a->uid == b->uid) return false;
  // The same path means the same source even where the uids differ.
  if (a->file_path && b->file_path && *a->file_path == *b->file_path) return false;
  std::string old_name = a->file_name.value_or(a->file_path.value_or(""));
  std::string new_name = b->file_name.value_or(b->file_path.value_or(""));
  // With no name on either side there is no version token to compare, so the uid decides.
  if (old_name.empty() && new_name.empty()) return a->uid != b->uid;
  return !is_new_version(old_name, new_name);
}

HandleCheck check_handles(const Clip& turned_over, const Clip& now, double sequence_fps,
                          const HandleSettings& s) {
  SourceRange was = source_range(turned_over, sequence_fps);
  SourceRange is = source_range(now, sequence_fps);
  HandleCheck c;
  // The head is used up by as many frames as the cut now starts earlier in the source.
  c.head_left = sub_sat(s.head, sub_sat(was.in, is.in));
  c.tail_left = sub_sat(s.tail, sub_sat(is.out, was.out));
  c.source_changed = source_changed(turned_over, now);
  c.rescan = c.source_changed || c.head_left < 0 || c.tail_left < 0;
  return c;
}

HandlePath handle_path(const Clip& turned_over,
                       const std::vector<std::pair<std::string, Clip>>& cuts, double sequence_fps,
                       const HandleSettings& s) {
  HandlePath path;
  SourceRange before = source_range(turned_over, sequence_fps);
  for (const auto& [label, clip] : cuts) {
    SourceRange after = source_range(clip, sequence_fps);
    HandleStep step{.label = label,
                    .head_frames = sub_sat(before.in, after.in),
                    .tail_frames = sub_sat(after.out, before.out)};
    if (step.head_frames != 0 || step.tail_frames != 0) path.steps.push_back(step);
    // Each save is measured against the one before it, so the steps add up to the whole move since
    // the turnover. This relies on the cuts being oldest first.
    before = after;
  }
  std::string head = side_text(path.steps, true, s.head);
  std::string tail = side_text(path.steps, false, s.tail);
  path.text = head;
  if (!tail.empty()) path.text += (path.text.empty() ? "" : "; ") + tail;
  return path;
}

}  // namespace reelvane
