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
// The work is skipped for tracks with fewer than two shifted shots, and otherwise is a sort and
// a longest-increasing-subsequence pass per such track: O(n log n) in its shots.
#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>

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

// The clips of one track index, by record in (list order among equals).
std::vector<const Clip*> track_order(const std::vector<const Clip*>& clips, int64_t track) {
  std::vector<const Clip*> order;
  for (const Clip* clip : clips) {
    if (clip->track_index == track) order.push_back(clip);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Clip* a, const Clip* b) { return a->timeline_in < b->timeline_in; });
  return order;
}

}  // namespace

void group_ripples(const std::vector<const Clip*>& old_clips,
                   const std::vector<const Clip*>& new_clips, const ClipMatch& match,
                   const std::vector<ShiftedPair>& moved, const std::string& sequence_name,
                   const TimecodeFormat& format, std::vector<ClipChange>& changes,
                   std::vector<RippleGroup>& ripples) {
  std::unordered_map<const Clip*, size_t> candidate;  // new clip -> its change index
  std::map<int64_t, int> tracks;                      // track index -> shifted shots
  for (const ShiftedPair& pair : moved) {
    const Clip& o = *pair.old_clip;
    const Clip& n = *pair.new_clip;
    if (o.track_index != n.track_index || o.timeline_in == n.timeline_in ||
        o.timeline_out - o.timeline_in != n.timeline_out - n.timeline_in) {
      continue;
    }
    candidate.emplace(pair.new_clip, pair.change_index);
    ++tracks[n.track_index];
  }
  std::erase_if(tracks, [](const auto& entry) { return entry.second < 2; });
  if (tracks.empty()) return;

  std::unordered_map<const Clip*, const Clip*> partner;  // new -> old, same track only
  for (const auto& [old_clip, new_clip] : match.pairs) {
    if (old_clip->track_index == new_clip->track_index && tracks.count(new_clip->track_index)) {
      partner.emplace(new_clip, old_clip);
    }
  }

  for (const auto& [track, shifted_count] : tracks) {
    const std::vector<const Clip*> old_order = track_order(old_clips, track);
    const std::vector<const Clip*> new_order = track_order(new_clips, track);
    std::unordered_map<const Clip*, size_t> old_rank;
    old_rank.reserve(old_order.size());
    for (size_t i = 0; i < old_order.size(); ++i) old_rank.emplace(old_order[i], i);

    std::vector<size_t> ranks;
    std::vector<size_t> positions;
    for (size_t i = 0; i < new_order.size(); ++i) {
      auto it = partner.find(new_order[i]);
      if (it == partner.end()) continue;
      ranks.push_back(old_rank.at(it->second));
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
        RippleGroup group;
        group.id = "r" + std::to_string(ripples.size() + 1);
        group.sequence_name = sequence_name;
        group.track = track_label(*new_order[run_start]);
        group.shift_ticks = run_shift;
        group.shift_frames = display_frames(run_shift, format.fps);
        group.clips = static_cast<int64_t>(run_length);
        group.first_clip = new_order[run_start]->name;
        const size_t first_rank = old_rank.at(partner.at(new_order[run_start]));
        if (first_rank > 0) group.after_clip = old_order[first_rank - 1]->name;
        group.summary = ripple_summary(group);
        for (size_t i = run_start; i < run_start + run_length; ++i) {
          changes[candidate.at(new_order[i])].ripple_group = group.id;
        }
        ripples.push_back(std::move(group));
      }
      run_length = 0;
    };
    for (size_t i = 0; i < new_order.size(); ++i) {
      const Clip* clip = new_order[i];
      if (!in_order[i] || !candidate.count(clip)) {
        close_run();
        continue;
      }
      const int64_t shift = clip->timeline_in - partner.at(clip)->timeline_in;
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
