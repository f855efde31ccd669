// A change is tied to its clips by where it stood: its sequence, its track and its record in, on
// each side (the old track for the old side where it moved). Those three name one clip of a
// snapshot, and the stored report keeps all three, so a report stored before shots existed finds
// its clips as one made today does. Each side's clips are indexed only for the tracks the report
// names, and a turnover's shots only once a changed shot asks for them.
//
// A lost shot ID needs no other change: renaming a clip is none, yet it can take the clip's ID
// away. So the video clips of the two saves are paired by clip id (sequences by name), and each
// pair whose old clip had an ID and whose new clip has none adds a "shot_id_lost" change to the
// report before its cards are folded: with the clip's other changes it is a line of their card,
// alone a card of its own, and either way numbered, ordered and counted with the rest.
#include "core/report/report_shots.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

#include "core/compare/change_detail.h"
#include "core/report/stored_report.h"
#include "core/shots/turnover_status.h"

namespace reelvane {
namespace {

struct ClipAt {
  const Clip* clip = nullptr;
  double fps = 24.0;
};

// The clips of one snapshot by (sequence, track label, record in), built per track on first use.
class ClipIndex {
 public:
  explicit ClipIndex(const ProjectSnapshot* snapshot) : snapshot_(snapshot) {}

  ClipAt find(const std::string& sequence, const std::string& track,
              const std::optional<ClipPlace>& place) {
    if (snapshot_ == nullptr || !place || track.empty()) return {};
    const auto [it, fresh] = tracks_.try_emplace({sequence, track});
    if (fresh) fill(sequence, track, it->second);
    const auto clip = it->second.clips.find(place->record_in_ticks);
    if (clip == it->second.clips.end()) return {};
    return ClipAt{.clip = clip->second, .fps = it->second.fps};
  }

 private:
  struct TrackClips {
    std::unordered_map<int64_t, const Clip*> clips;
    double fps = 24.0;
  };

  void fill(const std::string& sequence, const std::string& track, TrackClips& out) const {
    for (const Sequence& s : snapshot_->sequences) {
      if (s.name != sequence) continue;
      out.fps = s.fps;
      for (const auto* tracks : {&s.video_tracks, &s.audio_tracks}) {
        for (const Track& t : *tracks) {
          for (const Clip& clip : t.clips) {
            if (track_label(clip) == track) out.clips.try_emplace(clip.timeline_in, &clip);
          }
        }
      }
      return;
    }
  }

  const ProjectSnapshot* snapshot_;  // borrowed for the index's life
  std::map<std::pair<std::string, std::string>, TrackClips> tracks_;
};

// The turnovers' shots by ID, each turnover's found on first use.
class TurnedOver {
 public:
  TurnedOver(const std::vector<ShotTurnover>& turnovers, const ShotMatcher& matcher)
      : turnovers_(turnovers), matcher_(matcher), shots_(turnovers.size()) {}

  // The newest turnover that included `shot`, and the shot's clip in it.
  std::optional<std::pair<const ShotTurnover*, const Clip*>> latest(const std::string& shot) {
    for (size_t i = 0; i < turnovers_.size(); ++i) {
      const ShotTurnover& t = turnovers_[i];
      if (t.shots && std::find(t.shots->begin(), t.shots->end(), shot) == t.shots->end()) continue;
      if (!shots_[i]) {
        shots_[i].emplace();
        const ProjectSnapshot* snapshot = t.snapshot ? t.snapshot() : nullptr;
        if (snapshot == nullptr) continue;
        for (const auto& [id, place] : find_shots(*snapshot, matcher_)) {
          shots_[i]->emplace(id, place.clip);
        }
      }
      const auto it = shots_[i]->find(shot);
      if (it != shots_[i]->end()) return std::make_pair(&t, it->second);
    }
    return std::nullopt;
  }

 private:
  const std::vector<ShotTurnover>& turnovers_;
  const ShotMatcher& matcher_;
  std::vector<std::optional<std::unordered_map<std::string, const Clip*>>> shots_;
};

CardShot change_shot(const StoredChange& change, ClipIndex& old_clips, ClipIndex& new_clips,
                     TurnedOver& turned_over, const ReportShotSources& sources) {
  CardShot out;
  if (change.kind != TrackKind::kVideo) return out;
  const ClipAt was =
      old_clips.find(change.sequence_name,
                     change.old_track.empty() ? change.track : change.old_track, change.old_place);
  const ClipAt now = new_clips.find(change.sequence_name, change.track, change.new_place);
  const ShotMatcher& matcher = *sources.matcher;
  const std::optional<std::string> then = was.clip ? matcher.shot_of(*was.clip) : std::nullopt;
  if (now.clip) {
    out.shot = matcher.shot_of(*now.clip);
  } else if (!change.new_place) {
    out.shot = then;
  }
  if (then && now.clip && !out.shot) out.lost_shot = then;
  if (!out.shot) return out;
  out.vfx_shots = 1;
  const ClipAt& shown = now.clip ? now : was;
  if (shown.clip) out.frames = clip_shot_frames(*shown.clip, shown.fps, sources.handles);
  if (!now.clip) return out;
  if (const auto turnover = turned_over.latest(*out.shot)) {
    const HandleCheck check = check_handles(*turnover->second, *now.clip, now.fps, sources.handles);
    out.turnover = turnover->first->name;
    out.head_left = check.head_left;
    out.tail_left = check.tail_left;
    out.rescan = check.rescan;
  }
  return out;
}

std::string left_text(int64_t frames) {
  return (frames < 0 ? "\u2212" + std::to_string(-frames) : std::to_string(frames)) + " fr";
}

// The "shot_id_lost" changes of the two saves, in the new save's order.
std::vector<StoredChange> lost_shots(const ProjectSnapshot& old_snapshot,
                                     const ProjectSnapshot& new_snapshot,
                                     const ShotMatcher& matcher) {
  std::vector<StoredChange> out;
  for (const Sequence& now : new_snapshot.sequences) {
    const Sequence* then = nullptr;
    for (const Sequence& s : old_snapshot.sequences) {
      if (s.name == now.name) then = &s;
    }
    if (then == nullptr) continue;
    std::unordered_map<std::string_view, const Clip*> named;
    for (const Track& track : then->video_tracks) {
      for (const Clip& clip : track.clips) {
        if (!clip.clip_id.empty()) named.emplace(clip.clip_id, &clip);
      }
    }
    if (named.empty()) continue;
    const TimecodeFormat format = sequence_timecode(now);
    for (const Track& track : now.video_tracks) {
      for (const Clip& clip : track.clips) {
        const auto was = named.find(clip.clip_id);
        if (was == named.end() || matcher.shot_of(clip)) continue;
        const std::optional<std::string> id = matcher.shot_of(*was->second);
        if (!id) continue;
        ClipChange change{.change_type = std::string(change_type_key(ChangeType::kShotIdLost)),
                          .severity = std::string(severity_key(Severity::kMedium)),
                          .sequence_name = now.name,
                          .clip_name = clip.name,
                          .old_clip = *was->second,
                          .new_clip = clip};
        detail::describe_change(change, format);
        change.description =
            *id + " lost its shot ID on " + change.track + " at " + change.new_place->record_in;
        change.detail = change.description;
        out.push_back(stored_change(change));
      }
    }
  }
  return out;
}

}  // namespace

std::string handles_text(const CardShot& shot) {
  if (!shot.head_left || !shot.tail_left) return "";
  return shot.turnover + ": head " + left_text(*shot.head_left) + ", tail " +
         left_text(*shot.tail_left) + " left \u2014 " +
         (shot.rescan ? "rescan needed" : "within handles");
}

std::string shot_frames_text(const CardShot& shot) {
  if (!shot.frames) return "";
  const ShotFrames& f = *shot.frames;
  return std::to_string(f.head_in) + " \u00b7 " + std::to_string(f.cut_in) + "\u2013" +
         std::to_string(f.cut_out) + " \u00b7 " + std::to_string(f.tail_out) + " (cut " +
         std::to_string(f.cut_duration) + " fr, working " + std::to_string(f.working_duration) +
         " fr)";
}

ReportModel with_shots(ReportModel model, const ReportShotSources& sources) {
  if (sources.old_snapshot != nullptr && sources.new_snapshot != nullptr) {
    std::vector<StoredChange> lost =
        lost_shots(*sources.old_snapshot, *sources.new_snapshot, *sources.matcher);
    if (!lost.empty()) {
      StoredReport report = std::move(model.report);
      for (StoredChange& change : lost) report.changes.push_back(std::move(change));
      model = build_report_model(std::move(report));
    }
  }
  ClipIndex old_clips(sources.old_snapshot);
  ClipIndex new_clips(sources.new_snapshot);
  TurnedOver turned_over(sources.turnovers, *sources.matcher);
  const std::vector<StoredChange>& changes = model.report.changes;
  model.change_shots.clear();
  model.change_shots.reserve(changes.size());
  for (const StoredChange& change : changes) {
    model.change_shots.push_back(change_shot(change, old_clips, new_clips, turned_over, sources));
  }
  for (ReportCard& card : model.cards) {
    if (card.ripple) {
      card.vfx = CardShot{};
      for (size_t i : card.changes) card.vfx.vfx_shots += model.change_shots[i].vfx_shots;
      continue;
    }
    card.vfx = model.change_shots[card.changes.front()];
  }
  return model;
}

}  // namespace reelvane
