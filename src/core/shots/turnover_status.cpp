/*
 * Finds the shots of two snapshots by the same rules and grades what became of each one turned
 * over. find_shots picks one clip per ID; turnover_status pairs the picks by ID, takes the handle
 * figures from check_handles and the reasons from changes_between, then lists the latest shots it
 * did not judge. The picks point into the snapshots, while the result holds copies of the clips.
 */
#include "core/shots/turnover_status.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text_table.h"
namespace reelvane {
namespace {

constexpr TextTable<ShotChange, 8> kChangeTexts{{
    {ShotChange::kOmitted, "omitted"},
    {ShotChange::kSourceChanged, "source changed"},
    {ShotChange::kNewVersion, "new version"},
    {ShotChange::kTrimmed, "trimmed"},
    {ShotChange::kRetimed, "retimed"},
    {ShotChange::kMoved, "moved"},
    {ShotChange::kDisabled, "disabled"},
    {ShotChange::kEnabled, "enabled"},
}};

// Two clips without media count as the same; one with and one without do not. A difference in
// either path or uid is enough.
bool same_media(const Clip& a, const Clip& b) {
  if (!a.media_ref || !b.media_ref) return a.media_ref.has_value() == b.media_ref.has_value();
  return a.media_ref->file_path == b.media_ref->file_path && a.media_ref->uid == b.media_ref->uid;
}

std::vector<ShotChange> changes_between(const Clip& then, const Clip& now, double fps) {
  std::vector<ShotChange> changes;
  // One swap of media gives one reason: a new version is reported only when source_changed does
  // not already call it another source.
  if (source_changed(then, now)) {
    changes.push_back(ShotChange::kSourceChanged);
  } else if (!same_media(then, now)) {
    changes.push_back(ShotChange::kNewVersion);
  }
  if (source_range(then, fps) != source_range(now, fps)) changes.push_back(ShotChange::kTrimmed);
  // The tolerance keeps rounding from passing as a retime: 1.0 against 1.0000000001 differs by
  // 1e-10 and adds no change.
  if (std::fabs(then.speed_ratio - now.speed_ratio) > 1e-9) {
    changes.push_back(ShotChange::kRetimed);
  }
  if (then.timeline_in != now.timeline_in) changes.push_back(ShotChange::kMoved);
  if (then.enabled != now.enabled) {
    changes.push_back(now.enabled ? ShotChange::kEnabled : ShotChange::kDisabled);
  }
  return changes;
}

}  // namespace

std::string_view shot_change_text(ShotChange change) {
  return text_of(kChangeTexts, change, "changed");
}

// The order of the tests decides the wording: an omitted shot also has an entry in its changes, so
// it must be caught before "within handles".
std::string_view shot_state_text(const ShotStatus& s) {
  if (!s.then) return "not turned over";
  if (s.omitted) return "omitted";
  if (s.rescan) return "rescan needed";
  if (!s.changes.empty()) return "within handles";
  return "unchanged";
}

std::string shot_changes_text(const ShotStatus& s) {
  std::string text;
  for (ShotChange c : s.changes) {
    if (!text.empty()) text += ", ";
    text += shot_change_text(c);
  }
  return text;
}

std::vector<std::pair<std::string, ShotPlace>> find_shots(const ProjectSnapshot& snapshot,
                                                          const ShotMatcher& matcher) {
  std::vector<std::pair<std::string, ShotPlace>> shots;
  std::unordered_map<std::string, size_t> index;
  for (const Sequence& seq : snapshot.sequences) {
    for (const Track& track : seq.video_tracks) {
      for (const Clip& clip : track.clips) {
        std::optional<std::string> id = matcher.shot_of(clip);
        if (!id) continue;
        // The index maps an ID to its position in the list, and emplace leaves a known ID alone. A
        // later clip can thus replace the place held without moving the shot in the order.
        auto [it, first] = index.emplace(*id, shots.size());
        if (first) {
          shots.emplace_back(*id, ShotPlace{.sequence = &seq, .clip = &clip});
          continue;
        }
        ShotPlace& held = shots[it->second].second;
        // Only clips of the sequence that first showed the ID compete. With a plate on track index
        // 0 and a comp on 1, the comp wins even if it starts later; on the same track, a start at
        // 100 beats one at 240.
        bool higher = held.sequence == &seq && clip.track_index > held.clip->track_index;
        bool earlier_on_same = held.sequence == &seq &&
                               clip.track_index == held.clip->track_index &&
                               clip.timeline_in < held.clip->timeline_in;
        if (higher || earlier_on_same) held = ShotPlace{.sequence = &seq, .clip = &clip};
      }
    }
  }
  return shots;
}

TurnoverStatus turnover_status(const ProjectSnapshot& turnover,
                               const std::optional<std::vector<std::string>>& shots,
                               const ProjectSnapshot& latest, const ShotMatcher& matcher,
                               const HandleSettings& settings, const ClipHistory& history) {
  auto then_shots = find_shots(turnover, matcher);
  auto now_list = find_shots(latest, matcher);
  std::unordered_map<std::string, ShotPlace> now_shots(now_list.begin(), now_list.end());
  std::unordered_set<std::string> chosen;
  if (shots) chosen.insert(shots->begin(), shots->end());

  TurnoverStatus status;
  std::unordered_set<std::string> turned_over;
  for (const auto& [id, place] : then_shots) {
    // A shot of the turnover's cut that was not chosen stays out of turned_over, so it is listed
    // as not turned over below if the latest save still has it.
    if (shots && !chosen.contains(id)) continue;
    turned_over.insert(id);
    const Clip& then = *place.clip;
    double fps = place.sequence->fps;
    ShotStatus s{.shot = id,
                 .sequence_name = place.sequence->name,
                 .then = then,
                 .frames_then = clip_shot_frames(then, fps, settings)};
    auto now_it = now_shots.find(id);
    if (now_it == now_shots.end()) {
      // With no clip left to measure, the handles are reported in full and the history is asked
      // about the clip as turned over.
      s.omitted = true;
      s.changes = {ShotChange::kOmitted};
      s.head_left = settings.head;
      s.tail_left = settings.tail;
      s.severity = "high";
      if (history) s.path = handle_path(then, history(then), fps, settings);
      status.shots.push_back(std::move(s));
      continue;
    }
    const Clip& now = *now_it->second.clip;
    HandleCheck check = check_handles(then, now, fps, settings);
    s.now = now;
    s.frames_now = clip_shot_frames(now, fps, settings);
    s.changes = changes_between(then, now, fps);
    s.head_left = check.head_left;
    s.tail_left = check.tail_left;
    s.rescan = check.rescan;
    if (history) s.path = handle_path(then, history(now), fps, settings);
    // A rescan outranks the changes: a trimmed shot is "medium" until check_handles asks for a
    // rescan, then "high".
    s.severity = s.rescan ? "high" : s.changes.empty() ? "" : "medium";
    status.shots.push_back(std::move(s));
  }
  // Walks the list and not the map, whose order is unspecified, so that added shots keep the order
  // of the cut.
  for (const auto& [id, place] : now_list) {
    if (turned_over.contains(id)) continue;
    status.not_turned_over.push_back(id);
    status.added.push_back(
        ShotStatus{.shot = id,
                   .sequence_name = place.sequence->name,
                   .now = *place.clip,
                   .frames_now = clip_shot_frames(*place.clip, place.sequence->fps, settings),
                   .head_left = settings.head,
                   .tail_left = settings.tail});
  }
  return status;
}

}  // namespace reelvane
