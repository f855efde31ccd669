// Handles: a VFX shot's frames as a vendor counts them (head in, cut in, cut out, tail out from
// the start frame), and how much of the handles turned over a later cut of the shot still
// leaves. Called by the turnover status, the reports' handle fields and the CLI. Pure functions;
// thread-safe.
//
// Everything is counted in frames of the shot's source media (at the media's frame rate where
// the project gives one, else the sequence's): that is what a plate holds, so a retime that
// plays more of the source uses up handle as a trim does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/models.h"

namespace reelvane {

// Per project: handle frames on each side and the frame the vendor's count starts at.
struct HandleSettings {
  int64_t head = 8;
  int64_t tail = 8;
  int64_t start_frame = 1001;
  bool operator==(const HandleSettings&) const = default;
};

// The widest handles and start frame a project may set; settings outside are refused.
inline constexpr int64_t MAX_HANDLE_FRAMES = 10000;
inline constexpr int64_t MAX_START_FRAME = 100000000;

// A shot's frames in the vendor's count. cut_out and tail_out are the last frames (inclusive).
struct ShotFrames {
  int64_t head_in = 0;
  int64_t cut_in = 0;
  int64_t cut_out = 0;
  int64_t tail_out = 0;
  int64_t cut_duration = 0;
  int64_t working_duration = 0;
  bool operator==(const ShotFrames&) const = default;
};

// The frames of a shot whose cut uses `cut_frames` source frames (≥ 0).
ShotFrames shot_frames(int64_t cut_frames, const HandleSettings& settings);

// The source frames a clip uses, [in, out), counted at its media's rate (else `sequence_fps`,
// else 24 when neither is a usable rate).
struct SourceRange {
  int64_t in = 0;
  int64_t out = 0;
  bool operator==(const SourceRange&) const = default;
};
SourceRange source_range(const Clip& clip, double sequence_fps);

// The frames of `clip`'s shot (shot_frames of its source range).
ShotFrames clip_shot_frames(const Clip& clip, double sequence_fps, const HandleSettings& settings);

// True when the two clips show different sources: another media file, and not merely a new
// version of the same shot's media (shot_rules.h is_new_version).
bool source_changed(const Clip& turned_over, const Clip& now);

// A cut of a shot against the cut that was turned over with handles.
struct HandleCheck {
  int64_t head_left = 0;  // handle frames still covered at the head; negative = beyond
  int64_t tail_left = 0;  // the same at the tail
  bool source_changed = false;
  bool rescan = false;  // the cut reaches outside the turned-over frames, or the source changed
  bool operator==(const HandleCheck&) const = default;
};
HandleCheck check_handles(const Clip& turned_over, const Clip& now, double sequence_fps,
                          const HandleSettings& settings);

// One save on the way from the turnover to now, and what it took from each handle (positive:
// the cut reaches further into the handle; negative: it gave frames back).
struct HandleStep {
  std::string label;  // how the save is named to the user, e.g. its time "10:02"
  int64_t head_frames = 0;
  int64_t tail_frames = 0;
  bool operator==(const HandleStep&) const = default;
};

struct HandlePath {
  std::vector<HandleStep> steps;  // only saves that moved the shot's source in or out
  // "+5 fr head on 10:02, +5 fr head on 11:40 = 10 > 8"; a side that did not move is left out,
  // and both sides are joined by "; ". Empty when nothing moved.
  std::string text;
  bool operator==(const HandlePath&) const = default;
};

// The saves that moved a shot since its turnover: `cuts` are the shot's clip in each later save,
// oldest first, with the label of each save.
HandlePath handle_path(const Clip& turned_over,
                       const std::vector<std::pair<std::string, Clip>>& cuts, double sequence_fps,
                       const HandleSettings& settings);

}  // namespace reelvane
