// Shared by the xmeml and OTIO writers: a track's clips placed on the frame grid of the sequence.
// Internal to export/; thread-safe (pure).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/export/timeline_export.h"

namespace reelvane::detail {

// A clip as both formats place it: record frames [start, end) and its first source frame.
struct PlacedClip {
  const Clip* clip = nullptr;
  int64_t start = 0;
  int64_t end = 0;
  int64_t source_in = 0;
};

// Ticks → whole frames at `rate`, rounded half away from zero, exact for NTSC rates.
int64_t frames_at(int64_t ticks, const FrameRate& rate);

// The track's clips in record order, overlaps cut away (the later clip starts where the earlier
// ends), clips left without a frame dropped.
std::vector<PlacedClip> place_track(const Track& track, const FrameRate& rate);

// The sequence's rate (24 when its rate is not a usable number) and its start timecode.
FrameRate sequence_rate(const Sequence& sequence);
struct StartTimecode {
  int64_t frame = 0;
  std::string text = "00:00:00:00";
  bool drop_frame = false;
};
StartTimecode start_timecode(const Sequence& sequence);

// The sequence's length in frames: the end of its last clip, or its stored duration if longer.
int64_t sequence_frames(const Sequence& sequence, const FrameRate& rate);

}  // namespace reelvane::detail
