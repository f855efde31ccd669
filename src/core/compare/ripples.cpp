// Ripple grouping. An edit early in a track (a shot removed, added or trimmed with ripple) moves
// every later shot by the same amount; reported one by one, those shifts would bury the edit.
//
// Per track, the shots that kept their order are the longest subsequence of the new track order
// (paired shots on the same track, by record in) whose old positions increase: the fewest shots
// whose removal leaves the rest in their old order. Shots outside it changed their order
// relative to their neighbours and stay plain "moved" rows. A run is then a maximal stretch of
// consecutive shots in the new track order that all kept their order, only moved (same track,
// same duration) and moved by the same number of ticks; any other shot (unchanged, added,
// trimmed, moved otherwise) ends it. Runs of two or more shots become groups; their "moved"
// rows keep type and severity and carry the group's id.
//
// The work is skipped for tracks with fewer than two shifted shots, and altogether when no two
// shots of a track shifted by the same amount; otherwise it is a sort and a
// longest-increasing-subsequence pass per such track: O(n log n) in its shots.
#include <algorithm>
#include <cstdint>
#include <map>

#include "core/compare/change_detail.h"
#include "core/compare/differ.h"

namespace reelvane::detail {
namespace {

// Marks the members of one longest strictly increasing subsequence of `values`.
std::vector<bool> longest_increasing(const std::vector<size_t>& values) {
  std::vector<size_t> tails;  // index of the smallest tail of each length
  std::vector<size_t> previous(values.size(), SIZE_MAX);
  for (size_t i = 0; i < values.size(); ++i) {
    auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                               [&](size_t index, size_t value) { return values[index] < value; });
    if (at != tails.begin()) previous[i] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<bool> member(values.size(), false);
  for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = previous[i]) {
    member[i] = true;
  }
  return member;
}

// The places in `clips` of the clips on each of `tracks` (track index -> slot), each list by
// record in (list order among equals). One pass over the clips for all tracks.
std::vector<std::vector<size_t>> track_orders(const std::vector<const Clip*>& clips,
                                              const std::map<int64_t, size_t>& tracks) {
  std::vector<std::vector<size_t>> orders(tracks.size());
  for (size_t i = 0; i < clips.size(); ++i) {
    const auto it = tracks.find(clips[i]->track_index);
    if (it != tracks.end()) orders[it->second].push_back(i);
  }
  auto earlier = [&](size_t a, size_t b) { return clips[a]->timeline_in < clips[b]->timeline_in; };
  for (std::vector<size_t>& order : orders) {
    // A track's clips mostly stand in record order already.
    if (!std::is_sorted(order.begin(), order.end(), earlier)) {
      std::stable_sort(order.begin(), order.end(), earlier);
    }
  }
  return orders;
}

}  // namespace

// Clips are known by their places in the two lists throughout, so every lookup is an index into
// a vector: hashing a hundred thousand pointers cost more than the rest of the grouping.
void group_ripples(const std::vector<const Clip*>& old_clips,
                   const std::vector<const Clip*>& new_clips, const ClipMatch& match,
                   const std::vector<ShiftedPair>& moved, const std::string& sequence_name,
                   const TimecodeFormat& format, std::vector<ClipChange>& changes,
                   std::vector<RippleGroup>& ripples) {
  constexpr size_t kNone = SIZE_MAX;
  auto shifted_only = [&](const ShiftedPair& pair) {
    const Clip& o = *old_clips[pair.old_position];
    const Clip& n = *new_clips[pair.new_position];
    return o.track_index == n.track_index && o.timeline_in != n.timeline_in &&
           o.timeline_out - o.timeline_in == n.timeline_out - n.timeline_in;
  };
  std::map<int64_t, size_t> tracks;  // track index -> shifted shots, then -> slot
  for (const ShiftedPair& pair : moved) {
    if (shifted_only(pair)) ++tracks[new_clips[pair.new_position]->track_index];
  }
  std::erase_if(tracks, [](const auto& entry) { return entry.second < 2; });
  // A run needs two shots of one track shifted by the same amount; edits that moved shots each
  // their own way (the common case outside a ripple) are done with here.
  std::vector<std::pair<int64_t, int64_t>> shifts;  // (track index, shift)
  for (const ShiftedPair& pair : moved) {
    const Clip& n = *new_clips[pair.new_position];
    if (shifted_only(pair) && tracks.count(n.track_index)) {
      shifts.emplace_back(n.track_index, n.timeline_in - old_clips[pair.old_position]->timeline_in);
    }
  }
  std::sort(shifts.begin(), shifts.end());
  if (std::adjacent_find(shifts.begin(), shifts.end()) == shifts.end()) return;
  size_t slot = 0;
  for (auto& entry : tracks) entry.second = slot++;

  std::vector<size_t> candidate(new_clips.size(), kNone);  // new place -> its change index
  for (const ShiftedPair& pair : moved) {
    if (shifted_only(pair) && tracks.count(new_clips[pair.new_position]->track_index)) {
      candidate[pair.new_position] = pair.change_index;
    }
  }
  std::vector<size_t> partner(new_clips.size(), kNone);  // new place -> old place, same track
  for (const auto& [old_position, new_position] : match.positions) {
    const int64_t track = new_clips[new_position]->track_index;
    if (old_clips[old_position]->track_index == track && tracks.count(track)) {
      partner[new_position] = old_position;
    }
  }

  const std::vector<std::vector<size_t>> old_orders = track_orders(old_clips, tracks);
  const std::vector<std::vector<size_t>> new_orders = track_orders(new_clips, tracks);
  std::vector<size_t> old_rank(old_clips.size(), kNone);  // old place -> rank on its track
  for (const std::vector<size_t>& order : old_orders) {
    for (size_t i = 0; i < order.size(); ++i) old_rank[order[i]] = i;
  }

  std::vector<size_t> ranks;
  std::vector<size_t> positions;
  for (const auto& [track, track_slot] : tracks) {
    const std::vector<size_t>& old_order = old_orders[track_slot];
    const std::vector<size_t>& new_order = new_orders[track_slot];
    ranks.clear();
    positions.clear();
    for (size_t i = 0; i < new_order.size(); ++i) {
      const size_t old_position = partner[new_order[i]];
      if (old_position == kNone) continue;
      ranks.push_back(old_rank[old_position]);
      positions.push_back(i);
    }
    const std::vector<bool> kept = longest_increasing(ranks);
    std::vector<bool> in_order(new_order.size(), false);
    for (size_t k = 0; k < positions.size(); ++k) in_order[positions[k]] = kept[k];

    size_t run_start = 0;
    size_t run_length = 0;
    int64_t run_shift = 0;
    auto close_run = [&] {
      if (run_length >= 2) {
        const Clip& first = *new_clips[new_order[run_start]];
        RippleGroup group;
        group.id = "r" + std::to_string(ripples.size() + 1);
        group.sequence_name = sequence_name;
        group.track = track_label(first);
        group.shift_ticks = run_shift;
        const auto frames = countable_frames(run_shift, format.fps);
        group.shift_frames = frames.value_or(0);
        group.clips = static_cast<int64_t>(run_length);
        group.first_clip = first.name;
        const size_t first_rank = old_rank[partner[new_order[run_start]]];
        if (first_rank > 0) group.after_clip = old_clips[old_order[first_rank - 1]]->name;
        group.summary = ripple_summary(group, frames.has_value());
        for (size_t i = run_start; i < run_start + run_length; ++i) {
          changes[candidate[new_order[i]]].ripple_group = group.id;
        }
        ripples.push_back(std::move(group));
      }
      run_length = 0;
    };
    for (size_t i = 0; i < new_order.size(); ++i) {
      const size_t position = new_order[i];
      if (!in_order[i] || candidate[position] == kNone) {
        close_run();
        continue;
      }
      const int64_t shift =
          new_clips[position]->timeline_in - old_clips[partner[position]]->timeline_in;
      if (run_length > 0 && shift == run_shift) {
        ++run_length;
        continue;
      }
      close_run();
      run_start = i;
      run_length = 1;
      run_shift = shift;
    }
    close_run();
  }
}

}  // namespace reelvane::detail
