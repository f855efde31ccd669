// Detail of a change, for people who act on it: where the shot is (track label, record and
// source ranges as the sequence's timecode) and how much changed (frames per side, shift), with
// one readable line. Filled in by the comparison after the rules have graded a change; the
// pages, the command-line tool and the exports show it. Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/base/models.h"
#include "core/base/timecode.h"

namespace reelvane {

// The timecode a sequence shows: its display rate, drop-frame counting and start timecode.
TimecodeFormat sequence_timecode(const Sequence& seq);

// "V1" for the video track of index 0, "A2" for the audio track of index 1.
std::string track_label(const Clip& clip);

// Whether a track label names an audio track ("A1"): the changes of the sound, which reports
// and exports list apart from the picture's.
bool is_sound_track(std::string_view label);

// The timecode of `clip`'s source: the media's own (its first frame's timecode plus the in
// point), at the media's frame rate where the file gives one and at the sequence's otherwise (a
// sound file's sample rate is no frame rate: its times count the sequence's frames).
TimecodeFormat source_timecode(const Clip& clip, const TimecodeFormat& sequence);

// Where `clip` stands: its record range in the sequence's timecode, its source range in the
// media's own timecode (media start plus in point; the sequence's rate when the media gives none).
ClipPlace clip_place(const Clip& clip, const TimecodeFormat& format);

// "24 shots after A045_C066 shifted −7.7 s (−185 fr)"; "… from the head of V1 …" when no
// shot stood before the run; "(-- fr)" unless frames_known (the sequence's rate counts none).
std::string ripple_summary(const RippleGroup& group, bool frames_known = true);

namespace detail {

// Fills the detail fields of a graded change from its clips (track, old_place, new_place, the
// frame counts that apply to its kind, detail); leaves ripple_group alone.
void describe_change(ClipChange& change, const TimecodeFormat& format);

}  // namespace detail
}  // namespace reelvane
