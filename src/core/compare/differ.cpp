// Comparing two snapshots.
//
// Sequences pair by sequence_id. Each side is first folded into an insertion-ordered map: a
// later sequence with an id already seen replaces the earlier one but keeps the earlier one's
// place, so of several sequences sharing an id only the last is compared, where the first stood.
//
// Clips of a common sequence (all its video tracks, as one list, so a clip that changed tracks
// is still found) pair in three tiers:
//   1. by clip_id. The index keeps the last old clip of each id, and every new clip with that id
//      pairs with it; several new clips may pair with the same old clip.
//   2. by signature (media uid and text, source_in, source_out), among the clips tier 1 left over,
//   and
//      only when both sides have some left. The index keeps the last unpaired old clip of each
//      signature; the first new clip to find it takes it, later ones stay unpaired. Clips
//      without media never pair here.
//   3. the rest: old clips are removed shots, new clips added shots.
// Per sequence the changes come out as: rename, removed, added, then each pair's rule changes
// (tier-1 pairs, then tier-2 pairs, in the order of their new clips), then the sequence's own
// state: video tracks hidden or shown (paired by index), then its markers. Each clip change then
// gets its detail at the sequence's timecode, and shifted runs are grouped (ripples.cpp).
//
// Audio clips (all audio tracks of a sequence, as one list) are compared the same way, after the
// picture of every sequence, so the picture's changes, their order and their ripple groups are
// the same whether or not the project has sound; their changes carry "A" track labels.
//
// Every index is a hash map or a vector indexed by position, so the work is linear in the
// number of sequences and clips.
#include "core/compare/differ.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/compare/change_detail.h"

namespace reelvane {
namespace {

// Insertion-ordered map from sequence_id to the last sequence carrying it.
class SequenceMap {
 public:
  explicit SequenceMap(const std::vector<Sequence>& seqs) {
    index_.reserve(seqs.size());
    for (const Sequence& seq : seqs) {
      auto [it, inserted] = index_.try_emplace(seq.sequence_id, entries_.size());
      if (inserted) {
        entries_.push_back(&seq);
      } else {
        entries_[it->second] = &seq;
      }
    }
  }

  const std::vector<const Sequence*>& in_order() const { return entries_; }

  const Sequence* find(const std::string& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : entries_[it->second];
  }

 private:
  std::unordered_map<std::string_view, size_t> index_;  // views into the sequences' ids
  std::vector<const Sequence*> entries_;
};

struct Signature {
  std::string_view uid;
  std::string_view text;  // graphics sharing one media differ by their text
  int64_t source_in;
  int64_t source_out;
  bool operator==(const Signature&) const = default;
};

struct SignatureHash {
  size_t operator()(const Signature& s) const {
    size_t h = std::hash<std::string_view>{}(s.uid) ^ (std::hash<std::string_view>{}(s.text) << 1);
    auto mix = [&h](int64_t v) {
      h ^= std::hash<int64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    };
    mix(s.source_in);
    mix(s.source_out);
    return h;
  }
};

Signature signature_of(const Clip& clip) {
  return Signature{clip.media_ref->uid, clip.media_ref->text, clip.source_in, clip.source_out};
}

// From a key to the place of the last entry stored under it: open addressing with linear
// probing in one array sized for `count` keys. A node-based map allocated once per clip, and
// that was most of what matching cost.
template <typename Key, typename Hash>
class PlaceIndex {
 public:
  static constexpr size_t kMissing = SIZE_MAX;

  explicit PlaceIndex(size_t count) : slots_(std::bit_ceil(std::max<size_t>(16, count * 2))) {}

  void assign(const Key& key, size_t place) { slot_for(key).place = place; }

  size_t find(const Key& key) const {
    const size_t mask = slots_.size() - 1;
    const size_t hash = Hash{}(key);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.place == kMissing) return kMissing;
      if (slot.hash == hash && slot.key == key) return slot.place;
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    Key key{};
    size_t place = kMissing;
  };

  Slot& slot_for(const Key& key) {
    const size_t mask = slots_.size() - 1;
    const size_t hash = Hash{}(key);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.place == kMissing) {
        slot.hash = hash;
        slot.key = key;
        return slot;
      }
      if (slot.hash == hash && slot.key == key) return slot;
    }
  }

  std::vector<Slot> slots_;
};

}  // namespace

namespace detail {

std::vector<const Clip*> collect_clips(const Sequence& seq, TrackKind kind) {
  const std::vector<Track>& tracks =
      kind == TrackKind::kVideo ? seq.video_tracks : seq.audio_tracks;
  size_t count = 0;
  for (const Track& track : tracks) count += track.clips.size();
  std::vector<const Clip*> clips;
  clips.reserve(count);
  for (const Track& track : tracks) {
    for (const Clip& clip : track.clips) clips.push_back(&clip);
  }
  return clips;
}

ClipMatch match_clips(const std::vector<const Clip*>& old_clips,
                      const std::vector<const Clip*>& new_clips) {
  ClipMatch match;
  match.pairs.reserve(std::min(old_clips.size(), new_clips.size()));
  match.positions.reserve(match.pairs.capacity());
  std::vector<bool> old_paired(old_clips.size(), false);
  std::vector<bool> new_paired(new_clips.size(), false);

  // Tier 1: clip identity.
  PlaceIndex<std::string_view, std::hash<std::string_view>> by_id(old_clips.size());
  for (size_t i = 0; i < old_clips.size(); ++i) {
    if (!old_clips[i]->clip_id.empty()) by_id.assign(old_clips[i]->clip_id, i);
  }
  for (size_t j = 0; j < new_clips.size(); ++j) {
    if (new_clips[j]->clip_id.empty()) continue;
    const size_t i = by_id.find(new_clips[j]->clip_id);
    if (i == by_id.kMissing) continue;
    match.pairs.emplace_back(old_clips[i], new_clips[j]);
    match.positions.emplace_back(i, j);
    old_paired[i] = true;
    new_paired[j] = true;
  }

  // Tier 2: clip signature, only while both sides have clips left.
  const auto old_left =
      static_cast<size_t>(std::count(old_paired.begin(), old_paired.end(), false));
  const bool new_left = std::find(new_paired.begin(), new_paired.end(), false) != new_paired.end();
  if (old_left > 0 && new_left) {
    PlaceIndex<Signature, SignatureHash> by_signature(old_left);
    for (size_t i = 0; i < old_clips.size(); ++i) {
      if (!old_paired[i] && old_clips[i]->media_ref)
        by_signature.assign(signature_of(*old_clips[i]), i);
    }
    for (size_t j = 0; j < new_clips.size(); ++j) {
      if (new_paired[j] || !new_clips[j]->media_ref) continue;
      const size_t i = by_signature.find(signature_of(*new_clips[j]));
      // Positions paired in tier 1 never enter the index, so old_paired marks tier-2 pairs here.
      if (i == by_signature.kMissing || old_paired[i]) continue;
      match.pairs.emplace_back(old_clips[i], new_clips[j]);
      match.positions.emplace_back(i, j);
      old_paired[i] = true;
      new_paired[j] = true;
    }
  }

  // Tier 3: leftovers.
  for (size_t i = 0; i < old_clips.size(); ++i) {
    if (!old_paired[i]) match.removed.push_back(old_clips[i]);
  }
  for (size_t j = 0; j < new_clips.size(); ++j) {
    if (!new_paired[j]) match.added.push_back(new_clips[j]);
  }
  return match;
}

void diff_clips_into(const std::vector<const Clip*>& old_clips,
                     const std::vector<const Clip*>& new_clips, const std::string& sequence_name,
                     const TimecodeFormat& format, Detail detail, SequencesDiff& out) {
  const ClipMatch match = match_clips(old_clips, new_clips);
  std::vector<ClipChange>& changes = out.changes;
  const size_t first = changes.size();
  changes.reserve(first + match.removed.size() + match.added.size());
  // Changes are built in place: each holds whole clips, and a move costs about a copy.
  for (const Clip* clip : match.removed) {
    ClipChange& change = changes.emplace_back();
    change.change_type = "removed";
    change.severity = "high";
    change.sequence_name = sequence_name;
    change.clip_name = clip->name;
    change.old_clip = *clip;
    change.description = "Shot removed: " + clip->name;
  }
  for (const Clip* clip : match.added) {
    ClipChange& change = changes.emplace_back();
    change.change_type = "added";
    change.severity = "medium";
    change.sequence_name = sequence_name;
    change.clip_name = clip->name;
    change.new_clip = *clip;
    change.description = "Shot added: " + clip->name;
  }
  std::vector<ShiftedPair> moved;
  for (size_t p = 0; p < match.pairs.size(); ++p) {
    const auto& [old_clip, new_clip] = match.pairs[p];
    const size_t pair_first = changes.size();
    classify_changes_into(*old_clip, *new_clip, sequence_name, changes);
    for (size_t i = pair_first; i < changes.size(); ++i) {
      if (changes[i].change_type == "moved") {
        moved.push_back({match.positions[p].first, match.positions[p].second, i});
      }
    }
  }
  if (detail == Detail::kNone) return;
  for (size_t i = first; i < changes.size(); ++i) describe_change(changes[i], format);
  if (moved.size() >= 2) {
    group_ripples(old_clips, new_clips, match, moved, sequence_name, format, changes, out.ripples);
  }
}

std::vector<ClipChange> diff_clips(const std::vector<const Clip*>& old_clips,
                                   const std::vector<const Clip*>& new_clips,
                                   const std::string& sequence_name, const TimecodeFormat& format) {
  SequencesDiff out;
  diff_clips_into(old_clips, new_clips, sequence_name, format, Detail::kFull, out);
  return std::move(out.changes);
}

std::vector<ClipChange> diff_sequence_state(const Sequence& old_seq, const Sequence& new_seq) {
  std::vector<ClipChange> changes;
  auto add = [&](const char* type, std::string description) {
    changes.push_back(ClipChange{.change_type = type,
                                 .severity = "low",
                                 .sequence_name = new_seq.name,
                                 .clip_name = "",
                                 .old_clip = std::nullopt,
                                 .new_clip = std::nullopt,
                                 .description = std::move(description)});
  };
  // Video tracks pair by index; a track only one side has is no change of its own.
  std::unordered_map<int64_t, const Track*> old_tracks;
  for (const Track& track : old_seq.video_tracks) old_tracks.try_emplace(track.index, &track);
  for (const Track& track : new_seq.video_tracks) {
    const auto it = old_tracks.find(track.index);
    if (it == old_tracks.end() || it->second->hidden == track.hidden) continue;
    add("track_hidden_changed", (track.hidden ? "Track hidden: " : "Track shown: ") + track.name);
    old_tracks.erase(it);
  }
  if (old_seq.markers != new_seq.markers) {
    add("sequence_markers_changed", "Sequence markers changed on " + new_seq.name);
  }
  return changes;
}

ProjectSnapshot without_later_facts(const ProjectSnapshot& snapshot, int64_t reader_version) {
  ProjectSnapshot out = snapshot;
  if (reader_version >= 1) return out;
  for (Sequence& sequence : out.sequences) {
    sequence.markers.clear();
    for (std::vector<Track>* tracks : {&sequence.video_tracks, &sequence.audio_tracks}) {
      for (Track& track : *tracks) {
        track.hidden = false;
        for (Clip& clip : track.clips) {
          std::erase_if(clip.markers, [](const Marker& m) { return m.media_time; });
          if (clip.media_ref) clip.media_ref->text.clear();
        }
      }
    }
  }
  return out;
}

SequencesDiff diff_sequences(const std::vector<Sequence>& old_seqs,
                             const std::vector<Sequence>& new_seqs, Detail detail) {
  const SequenceMap old_map(old_seqs);
  const SequenceMap new_map(new_seqs);
  SequencesDiff result;
  for (const Sequence* seq : new_map.in_order()) {
    if (!old_map.find(seq->sequence_id)) result.sequences_added.push_back(seq->name);
  }
  for (const Sequence* seq : old_map.in_order()) {
    if (!new_map.find(seq->sequence_id)) result.sequences_removed.push_back(seq->name);
  }
  std::vector<std::pair<const Sequence*, const Sequence*>> common;
  for (const Sequence* old_seq : old_map.in_order()) {
    if (const Sequence* new_seq = new_map.find(old_seq->sequence_id)) {
      common.emplace_back(old_seq, new_seq);
    }
  }
  for (const auto& [old_seq, new_seq] : common) {
    if (old_seq->name != new_seq->name) {
      result.changes.push_back(ClipChange{
          .change_type = "sequence_renamed",
          .severity = "low",
          .sequence_name = new_seq->name,
          .clip_name = "",
          .old_clip = std::nullopt,
          .new_clip = std::nullopt,
          .description = "Sequence renamed: '" + old_seq->name + "' -> '" + new_seq->name + "'"});
    }
    diff_clips_into(collect_clips(*old_seq, TrackKind::kVideo),
                    collect_clips(*new_seq, TrackKind::kVideo), new_seq->name,
                    sequence_timecode(*new_seq), detail, result);
    std::vector<ClipChange> sequence_changes = diff_sequence_state(*old_seq, *new_seq);
    for (ClipChange& change : sequence_changes) result.changes.push_back(std::move(change));
  }
  for (const auto& [old_seq, new_seq] : common) {
    diff_clips_into(collect_clips(*old_seq, TrackKind::kAudio),
                    collect_clips(*new_seq, TrackKind::kAudio), new_seq->name,
                    sequence_timecode(*new_seq), detail, result);
  }
  return result;
}

}  // namespace detail

DiffReport diff_snapshots(const ProjectSnapshot& old_snapshot,
                          const ProjectSnapshot& new_snapshot) {
  // A snapshot made by an older reading lacks facts the newer one has; comparing them as they
  // are would report every marker, text and hidden track of the project as a change. The newer
  // side is compared without them.
  std::optional<ProjectSnapshot> levelled;
  const ProjectSnapshot* old_side = &old_snapshot;
  const ProjectSnapshot* new_side = &new_snapshot;
  if (old_snapshot.reader_version != new_snapshot.reader_version) {
    const bool old_is_older = old_snapshot.reader_version < new_snapshot.reader_version;
    levelled = detail::without_later_facts(
        old_is_older ? new_snapshot : old_snapshot,
        std::min(old_snapshot.reader_version, new_snapshot.reader_version));
    (old_is_older ? new_side : old_side) = &*levelled;
  }
  detail::SequencesDiff diff = detail::diff_sequences(old_side->sequences, new_side->sequences);
  return DiffReport{.diff_id = new_uuid(),
                    .old_snapshot_id = old_snapshot.snapshot_id,
                    .new_snapshot_id = new_snapshot.snapshot_id,
                    .timestamp = now_local(),
                    .project_name = new_snapshot.project_name.empty() ? old_snapshot.project_name
                                                                      : new_snapshot.project_name,
                    .changes = std::move(diff.changes),
                    .sequences_added = std::move(diff.sequences_added),
                    .sequences_removed = std::move(diff.sequences_removed),
                    .ripples = std::move(diff.ripples)};
}

}  // namespace reelvane
