// Change detection: compares an older and a newer snapshot of one project file and reports the
// sequences added, removed and renamed and, per common sequence, the shots removed, added or
// changed. Called by the watcher's change pipeline and by the dashboard's unsaved comparisons.
// Thread-safe: pure functions that only read their arguments; the caller must not modify the
// snapshots while a comparison runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/base/change_kinds.h"
#include "core/base/models.h"
#include "core/base/timecode.h"

namespace reelvane {

// The report of what changed from `old_snapshot` to `new_snapshot`, with a fresh diff_id and the
// current local time. Every change carries its detail (change_detail.h), and runs of shots
// shifted by an edit before them are grouped (DiffReport::ripples). Never fails; snapshots
// without common sequences give no changes.
DiffReport diff_snapshots(const ProjectSnapshot& old_snapshot, const ProjectSnapshot& new_snapshot);

namespace detail {

// The steps of diff_snapshots, reachable for tests. Clip lists hold pointers into the sequences
// they were gathered from; those sequences must outlive the lists and every result built on them.

struct SequencesDiff {
  std::vector<ClipChange> changes;
  std::vector<std::string> sequences_added;
  std::vector<std::string> sequences_removed;
  std::vector<RippleGroup> ripples;
};

// What the comparison adds to the graded changes. kNone gives the bare changes (no detail
// fields, no ripple groups); it exists to measure what the detail costs.
enum class Detail { kFull, kNone };

struct ClipMatch {
  std::vector<std::pair<const Clip*, const Clip*>> pairs;  // (old, new): tier 1, then tier 2
  std::vector<std::pair<size_t, size_t>> positions;        // the pairs' places in the two lists
  std::vector<const Clip*> removed;                        // old clips left unpaired
  std::vector<const Clip*> added;                          // new clips left unpaired
};

// The snapshot as a reader of the given version would have read it: without the facts read
// only since (media markers, graphic and title texts, hidden tracks, sequence markers).
ProjectSnapshot without_later_facts(const ProjectSnapshot& snapshot, int64_t reader_version);

// Pairs sequences by sequence_id (a later duplicate id replaces the earlier sequence in the
// first one's place) and diffs the clips of each common sequence: the video clips of every
// sequence first, then the audio clips of every sequence.
SequencesDiff diff_sequences(const std::vector<Sequence>& old_seqs,
                             const std::vector<Sequence>& new_seqs, Detail detail = Detail::kFull);

// The clips of the sequence's video (or, for kAudio, audio) tracks, track by track, in list order.
std::vector<const Clip*> collect_clips(const Sequence& seq, TrackKind kind = TrackKind::kVideo);

// The changes of one sequence: removed clips, then added clips, then each pair's rule changes,
// with their detail at `format` and ripple groups numbered on from out.ripples.size(), appended
// to `out`.
void diff_clips_into(const std::vector<const Clip*>& old_clips,
                     const std::vector<const Clip*>& new_clips, const std::string& sequence_name,
                     const TimecodeFormat& format, Detail detail, SequencesDiff& out);

// The same, returning the changes alone.
std::vector<ClipChange> diff_clips(const std::vector<const Clip*>& old_clips,
                                   const std::vector<const Clip*>& new_clips,
                                   const std::string& sequence_name,
                                   const TimecodeFormat& format = {});

// The changes of a sequence's own state (low severity): "track_hidden_changed" per video track
// hidden or shown, "sequence_markers_changed" when its markers differ.
std::vector<ClipChange> diff_sequence_state(const Sequence& old_seq, const Sequence& new_seq);

// The three-tier match: by clip_id, then by (media uid and text, source_in, source_out), then
// leftovers.
ClipMatch match_clips(const std::vector<const Clip*>& old_clips,
                      const std::vector<const Clip*>& new_clips);

// The change rules for one matched pair, in rule order; empty when nothing that matters
// changed.
std::vector<ClipChange> classify_changes(const Clip& old_clip, const Clip& new_clip,
                                         const std::string& sequence_name);
// The same, appended to `changes`.
void classify_changes_into(const Clip& old_clip, const Clip& new_clip,
                           const std::string& sequence_name, std::vector<ClipChange>& changes);

// A matched pair whose only timeline change may be a shift, by its places in the old and the new
// clip list: its "moved" change is at change_index of the sequence's change list.
struct ShiftedPair {
  size_t old_position;
  size_t new_position;
  size_t change_index;
};

// Groups runs of shifted shots (ripples.cpp): sets ripple_group on their "moved" changes in
// `changes` and appends one RippleGroup per run to `ripples`, with ids "r<n>" counted on from
// ripples.size().
void group_ripples(const std::vector<const Clip*>& old_clips,
                   const std::vector<const Clip*>& new_clips, const ClipMatch& match,
                   const std::vector<ShiftedPair>& moved, const std::string& sequence_name,
                   const TimecodeFormat& format, std::vector<ClipChange>& changes,
                   std::vector<RippleGroup>& ripples);

}  // namespace detail
}  // namespace reelvane
