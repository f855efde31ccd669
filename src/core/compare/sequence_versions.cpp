/*
 * Cuts two snapshots down to the sequences their refs name and, when both sides name one, rewrites
 * the pair so that a later comparison sees a single sequence. Each side is narrowed first, which
 * leaves one sequence at the front of its list for the next steps to work on. Those share the id
 * and name, then carry clip ids from the old side to the new one.
 */
#include "core/compare/sequence_versions.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace reelvane {
namespace {

// Keeps the one sequence `id` names; false when there is none.
bool keep_only(ProjectSnapshot& snapshot, const std::string& id) {
  const auto it =
      std::find_if(snapshot.sequences.begin(), snapshot.sequences.end(),
                   [&](const Sequence& sequence) { return sequence.sequence_id == id; });
  if (it == snapshot.sequences.end()) return false;
  // Moved out before clear(), which destroys the element `it` points to.
  Sequence kept = std::move(*it);
  snapshot.sequences.clear();
  snapshot.sequences.push_back(std::move(kept));
  return true;
}

}  // namespace

SnapshotRef parse_snapshot_ref(std::string_view text) {
  // The first mark splits the text: "a@b@c" gives snapshot "a" and sequence "b@c". "a@" gives a
  // sequence id that is present but empty, which is not the same as naming none.
  const size_t mark = text.find(SEQUENCE_REF_MARK);
  if (mark == std::string_view::npos) return SnapshotRef{.snapshot_id = std::string(text)};
  return SnapshotRef{.snapshot_id = std::string(text.substr(0, mark)),
                     .sequence_id = std::string(text.substr(mark + 1))};
}

std::string snapshot_ref_text(const SnapshotRef& ref) {
  return ref.sequence_id ? ref.snapshot_id + SEQUENCE_REF_MARK + *ref.sequence_id : ref.snapshot_id;
}

std::optional<std::pair<ProjectSnapshot, ProjectSnapshot>> select_sequences(
    ProjectSnapshot old_snapshot, const SnapshotRef& old_ref, ProjectSnapshot new_snapshot,
    const SnapshotRef& new_ref) {
  if (old_ref.sequence_id && !keep_only(old_snapshot, *old_ref.sequence_id)) return std::nullopt;
  if (new_ref.sequence_id && !keep_only(new_snapshot, *new_ref.sequence_id)) return std::nullopt;
  if (old_ref.sequence_id && new_ref.sequence_id) {
    Sequence& old_sequence = old_snapshot.sequences.front();
    Sequence& new_sequence = new_snapshot.sequences.front();
    new_sequence.sequence_id = old_sequence.sequence_id;
    if (old_sequence.name != new_sequence.name) {
      const std::string both = old_sequence.name + " \u2192 " + new_sequence.name;
      old_sequence.name = both;
      new_sequence.name = both;
    }
    detail::pair_duplicate_clips(old_sequence, new_sequence);
  }
  return std::make_pair(std::move(old_snapshot), std::move(new_snapshot));
}

namespace detail {

void pair_duplicate_clips(const Sequence& original, Sequence& copy) {
  std::unordered_set<std::string> original_ids;
  std::unordered_set<std::string> copy_ids;
  std::vector<const Clip*> originals;
  for (const auto* tracks : {&original.video_tracks, &original.audio_tracks}) {
    for (const Track& track : *tracks) {
      for (const Clip& clip : track.clips) {
        original_ids.insert(clip.clip_id);
        originals.push_back(&clip);
      }
    }
  }
  std::vector<Clip*> unpaired;
  for (auto* tracks : {&copy.video_tracks, &copy.audio_tracks}) {
    for (Track& track : *tracks) {
      for (Clip& clip : track.clips) {
        copy_ids.insert(clip.clip_id);
        // An id both sides have is a match already, so such clips are left out here.
        if (!original_ids.contains(clip.clip_id) && clip.media_ref) unpaired.push_back(&clip);
      }
    }
  }
  std::unordered_set<const Clip*> taken;
  // Clips choose in track order, video first, and a choice is not revisited: an original taken
  // here is closed to later clips, even one nearer to it.
  for (Clip* clip : unpaired) {
    const Clip* best = nullptr;
    for (const Clip* candidate : originals) {
      // Source ranges that merely touch do not overlap: 0-100 and 100-150 fail the test, because
      // 100 <= 100.
      if (taken.contains(candidate) || copy_ids.contains(candidate->clip_id) ||
          !candidate->media_ref || candidate->media_ref->uid != clip->media_ref->uid ||
          candidate->track_type != clip->track_type || candidate->source_out <= clip->source_in ||
          clip->source_out <= candidate->source_in) {
        continue;
      }
      // On a tie the original met first stays: for a clip at 500, originals at 400 and 600 are
      // equally near and the first in track order wins.
      if (!best || std::llabs(candidate->timeline_in - clip->timeline_in) <
                       std::llabs(best->timeline_in - clip->timeline_in)) {
        best = candidate;
      }
    }
    if (best) {
      taken.insert(best);
      clip->clip_id = best->clip_id;
    }
  }
}

}  // namespace detail

}  // namespace reelvane
