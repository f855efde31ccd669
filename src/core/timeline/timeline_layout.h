// What the report page's two timelines draw for one sequence: the old cut above the new, each
// track's clips in frames with what happened to them and the event that tells it, links between a
// clip's old and new place, ripples as bands, markers as ticks. Built by the timeline API routes
// from a report's changes and the two snapshots; drawn by the page (static/timeline.js) and open
// to other tools through its JSON form. Thread-safe: pure functions over borrowed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/report/report_model.h"
#include "core/shots/shot_rules.h"

namespace reelvane {

// One change of the report as the timeline needs it: where its clip stood on each side (record
// ticks from the sequence's zero; absent on the side the clip is not on), the kind and severity
// of its card and the card's event number. The report model decides kinds and numbers; the
// layout only places them.
struct MarkedChange {
  std::string change_type;
  std::string severity;
  std::string sequence_name;
  std::string track;      // "V2", "A1": where the clip stands now
  std::string old_track;  // where it stood before, when it changed track; "" otherwise
  std::optional<int64_t> old_in_ticks;
  std::optional<int64_t> old_out_ticks;
  std::optional<int64_t> new_in_ticks;
  std::optional<int64_t> new_out_ticks;
  std::optional<int64_t> shift_frames;
  std::optional<std::string> ripple_group;
  int64_t event = 0;
  bool operator==(const MarkedChange&) const = default;
};

// A clip on one side, in frames of the sequence from its zero. `change` is the kind the clip is
// coloured by (the most severe of its changes; "shifted" for a shot of a ripple), null with
// `event` when nothing happened to it.
struct LaidClip {
  std::string clip_id;
  std::string name;
  int64_t start = 0;
  int64_t end = 0;
  std::optional<std::string> shot;
  std::optional<std::string> change;
  std::optional<int64_t> event;
  bool operator==(const LaidClip&) const = default;
};

struct LaidTrack {
  std::string label;  // "V1" … then "A1" …
  bool audio = false;
  std::vector<LaidClip> clips;  // in record order
  bool operator==(const LaidTrack&) const = default;
};

// A clip's old and new place, for a clip that changed place or track outside a ripple.
struct ClipLink {
  std::string old_track;
  int64_t old_start = 0;
  std::string new_track;
  int64_t new_start = 0;
  int64_t event = 0;
  bool operator==(const ClipLink&) const = default;
};

// Everything after an edit point that moved by one amount, over all the tracks it shifted:
// from `start` (the first shifted shot's old record in) on, by `shift` frames. `event` is its
// first picture event, or its first sound event when it moved only sound.
struct RippleBand {
  int64_t start = 0;
  int64_t shift = 0;
  std::vector<std::string> tracks;
  int64_t shots = 0;
  int64_t event = 0;
  bool operator==(const RippleBand&) const = default;
};

// A sequence marker, or a marker a clip shows, at its record frame.
struct MarkerTick {
  int64_t frame = 0;
  std::string name;
  bool operator==(const MarkerTick&) const = default;
};

struct TimelineSide {
  std::vector<LaidTrack> tracks;
  std::vector<MarkerTick> markers;  // by frame
  bool present = false;             // false on the side a sequence was added to or removed from
  bool operator==(const TimelineSide&) const = default;
};

// `fps` is the rate frames are counted at (the sequence's; 23.976 when it reads as no usable
// rate, then `rate_known` is false); the ruler shows start_frame + frame at `display_fps`,
// drop-frame where `drop_frame` says so. `length` covers both sides.
struct TimelineLayout {
  std::string sequence_name;
  double fps = 23.976;
  double display_fps = 23.976;
  bool drop_frame = false;
  bool rate_known = true;
  int64_t start_frame = 0;
  int64_t length = 0;
  TimelineSide old_side;
  TimelineSide new_side;
  std::vector<ClipLink> links;
  std::vector<RippleBand> ripples;
  bool operator==(const TimelineLayout&) const = default;
};

// One sequence of a comparison: its old and new form (either null when it was added or
// removed); borrowed from the snapshots, which must outlive it.
struct SequencePair {
  const Sequence* old_sequence = nullptr;
  const Sequence* new_sequence = nullptr;
  const std::string& name() const { return new_sequence ? new_sequence->name : old_sequence->name; }
};

// Every change of the model's cards, marked with its card: the card's type and severity, its
// event, and a ripple's shots as shifted (ripple_group set).
std::vector<MarkedChange> marked_changes(const ReportModel& model);

// The sequences of two snapshots paired by sequence_id: the new snapshot's in its order, then
// those only the old one has. A position in this list is the `sequence` the API is asked for.
std::vector<SequencePair> pair_sequences(const ProjectSnapshot& old_snapshot,
                                         const ProjectSnapshot& new_snapshot);

// The layout of one sequence. `changes` may hold the whole report's: those of other sequences
// are left out; a change whose place no clip has marks nothing. Never fails.
TimelineLayout build_timeline_layout(const SequencePair& pair,
                                     const std::vector<MarkedChange>& changes,
                                     const ShotMatcher& shots);

// The JSON form: keys as the field names, sides as "old" and "new".
Json to_json(const TimelineLayout& layout);

// The colours the timeline and the cards share: {"kinds": {"added": "#22a046", …}}; the
// page draws unchanged clips and the project's own markers in its own muted colours.
Json timeline_palette_json();

}  // namespace reelvane
