// A change is tied to its clips by where it stood: its sequence, its track and its record in, on
// each side (the old track for the old side where it moved). Those three name one clip of a
// snapshot, and the stored report keeps all three, so a report stored before shots existed finds
// its clips as one made today does. The work stays near the comparison's own cost (a save's
// report with handles is measured against one without in bench/report_shots_bench): clips are
// found by binary search in their track, shot rules run only on clips whose naming changed or
// that a change names, and a turnover is searched where the clip stood before any index is built.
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

// "V2" for video track index 1: the label change_detail's track_label gives its clips.
std::string track_text(const Track& track) {
  return (track.track_type == "audio" ? "A" : "V") + std::to_string(track.index + 1);
}

// Whether each track's clips are in record order (as a project lists them), checked once.
using InOrder = std::unordered_map<const std::vector<Clip>*, bool>;

// A track's clips by record in: a binary search where they are in order, a look at each
// otherwise.
const Clip* clip_at(const std::vector<Clip>& clips, int64_t record_in, InOrder& in_order) {
  const auto before = [](const Clip& c, int64_t t) { return c.timeline_in < t; };
  const auto [known, fresh] = in_order.try_emplace(&clips, false);
  if (fresh) {
    known->second = std::is_sorted(clips.begin(), clips.end(), [](const Clip& a, const Clip& b) {
      return a.timeline_in < b.timeline_in;
    });
  }
  if (known->second) {
    const auto it = std::lower_bound(clips.begin(), clips.end(), record_in, before);
    return it != clips.end() && it->timeline_in == record_in ? &*it : nullptr;
  }
  for (const Clip& c : clips) {
    if (c.timeline_in == record_in) return &c;
  }
  return nullptr;
}

// The clip of a snapshot at (sequence, track label, record in).
ClipAt find_clip(const ProjectSnapshot* snapshot, const std::string& sequence,
                 const std::string& track, const std::optional<ClipPlace>& place,
                 InOrder& in_order) {
  if (snapshot == nullptr || !place || track.empty()) return {};
  for (const Sequence& s : snapshot->sequences) {
    if (s.name != sequence) continue;
    for (const auto* tracks : {&s.video_tracks, &s.audio_tracks}) {
      for (const Track& t : *tracks) {
        if (track_text(t) != track) continue;
        if (const Clip* clip = clip_at(t.clips, place->record_in_ticks, in_order)) {
          if (track_label(*clip) == track) return ClipAt{.clip = clip, .fps = s.fps};
        }
      }
    }
  }
  return {};
}

// Whether the two clips are named alike by any shot rule: the same name, track and markers.
bool same_naming(const Clip& a, const Clip& b) {
  return a.name == b.name && a.track_index == b.track_index && a.track_type == b.track_type &&
         a.markers == b.markers;
}

// The turnovers' shots: found where the changed clip stood (the turnover is often the save
// before), else by the clip's id, else as find_shots names them; each index built on first use.
class TurnedOver {
 public:
  TurnedOver(const std::vector<ShotTurnover>& turnovers, const ShotMatcher& matcher)
      : turnovers_(turnovers), matcher_(matcher), read_(turnovers.size()) {}

  // The newest turnover that included `shot`, and the shot's clip in it.
  std::optional<std::pair<const ShotTurnover*, const Clip*>> latest(const std::string& shot,
                                                                    const StoredChange& change,
                                                                    const Clip& now,
                                                                    InOrder& in_order) {
    for (size_t i = 0; i < turnovers_.size(); ++i) {
      const ShotTurnover& t = turnovers_[i];
      if (t.shots && std::find(t.shots->begin(), t.shots->end(), shot) == t.shots->end()) continue;
      Read& read = read_[i];
      if (!read.asked) {
        read.asked = true;
        read.snapshot = t.snapshot ? t.snapshot() : nullptr;
      }
      if (read.snapshot == nullptr) continue;
      if (const Clip* clip = find(read, shot, change, now, in_order)) {
        return std::make_pair(&t, clip);
      }
    }
    return std::nullopt;
  }

 private:
  struct Read {
    bool asked = false;
    const ProjectSnapshot* snapshot = nullptr;
    std::optional<std::unordered_map<std::string_view, const Clip*>> by_id;
    std::optional<std::unordered_map<std::string, const Clip*>> by_shot;
  };

  const Clip* find(Read& read, const std::string& shot, const StoredChange& change, const Clip& now,
                   InOrder& in_order) {
    const std::string& old_track = change.old_track.empty() ? change.track : change.old_track;
    for (const auto& [track, place] :
         {std::pair{&change.track, &change.new_place}, std::pair{&old_track, &change.old_place}}) {
      const ClipAt at = find_clip(read.snapshot, change.sequence_name, *track, *place, in_order);
      if (at.clip && at.clip->clip_id == now.clip_id &&
          (same_naming(*at.clip, now) || matcher_.shot_of(*at.clip) == shot)) {
        return at.clip;
      }
    }
    if (!read.by_id) {
      read.by_id.emplace();
      for (const Sequence& s : read.snapshot->sequences) {
        for (const Track& t : s.video_tracks) {
          for (const Clip& c : t.clips) {
            if (!c.clip_id.empty()) read.by_id->emplace(c.clip_id, &c);
          }
        }
      }
    }
    if (const auto it = read.by_id->find(now.clip_id);
        it != read.by_id->end() && matcher_.shot_of(*it->second) == shot) {
      return it->second;
    }
    if (!read.by_shot) {
      read.by_shot.emplace();
      for (const auto& [id, place] : find_shots(*read.snapshot, matcher_)) {
        read.by_shot->emplace(id, place.clip);
      }
    }
    const auto it = read.by_shot->find(shot);
    return it != read.by_shot->end() ? it->second : nullptr;
  }

  const std::vector<ShotTurnover>& turnovers_;
  const ShotMatcher& matcher_;
  std::vector<Read> read_;
};

CardShot change_shot(const StoredChange& change, TurnedOver& turned_over,
                     const ReportShotSources& sources, InOrder& in_order) {
  CardShot out;
  if (change.kind != TrackKind::kVideo) return out;
  const ClipAt was = find_clip(sources.old_snapshot, change.sequence_name,
                               change.old_track.empty() ? change.track : change.old_track,
                               change.old_place, in_order);
  const ClipAt now = find_clip(sources.new_snapshot, change.sequence_name, change.track,
                               change.new_place, in_order);
  const ShotMatcher& matcher = *sources.matcher;
  const std::optional<std::string> then = was.clip ? matcher.shot_of(*was.clip) : std::nullopt;
  if (now.clip) {
    out.shot = was.clip && same_naming(*was.clip, *now.clip) ? then : matcher.shot_of(*now.clip);
  } else if (!change.new_place) {
    out.shot = then;
  }
  if (then && now.clip && !out.shot) out.lost_shot = then;
  if (!out.shot) return out;
  out.vfx_shots = 1;
  const ClipAt& shown = now.clip ? now : was;
  if (shown.clip) out.frames = clip_shot_frames(*shown.clip, shown.fps, sources.handles);
  if (!now.clip) return out;
  if (const auto turnover = turned_over.latest(*out.shot, change, *now.clip, in_order)) {
    const HandleCheck check = check_handles(*turnover->second, *now.clip, now.fps, sources.handles);
    out.turnover = turnover->first->name;
    out.head_left = check.head_left;
    out.tail_left = check.tail_left;
    out.rescan = check.rescan;
  }
  return out;
}

// The "shot_id_lost" changes of the two saves, in the new save's order. Clips are paired by id:
// track by track in step while the two lists agree (they mostly do), by a lookup past that; a
// pair named alike by every rule is skipped without matching.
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
    std::optional<std::unordered_map<std::string_view, const Clip*>> by_id;
    const auto old_of = [&](size_t track, size_t k, const Clip& clip) -> const Clip* {
      if (track < then->video_tracks.size()) {
        const std::vector<Clip>& clips = then->video_tracks[track].clips;
        if (k < clips.size() && clips[k].clip_id == clip.clip_id) return &clips[k];
      }
      if (clip.clip_id.empty()) return nullptr;
      if (!by_id) {
        by_id.emplace();
        for (const Track& t : then->video_tracks) {
          for (const Clip& c : t.clips) {
            if (!c.clip_id.empty()) by_id->emplace(c.clip_id, &c);
          }
        }
      }
      const auto it = by_id->find(clip.clip_id);
      return it == by_id->end() ? nullptr : it->second;
    };
    const TimecodeFormat format = sequence_timecode(now);
    for (size_t t = 0; t < now.video_tracks.size(); ++t) {
      const std::vector<Clip>& clips = now.video_tracks[t].clips;
      const std::vector<Clip>* in_step =
          t < then->video_tracks.size() ? &then->video_tracks[t].clips : nullptr;
      for (size_t k = 0; k < clips.size(); ++k) {
        const Clip& clip = clips[k];
        // The common case first, inline: the same clip at the same place in the list, named alike.
        if (in_step && k < in_step->size()) {
          const Clip& same = (*in_step)[k];
          if (same.name == clip.name && same.clip_id == clip.clip_id &&
              same.track_index == clip.track_index && same.markers == clip.markers) {
            continue;
          }
        }
        const Clip* was = old_of(t, k, clip);
        if (was == nullptr || same_naming(*was, clip) || matcher.shot_of(clip)) continue;
        const std::optional<std::string> id = matcher.shot_of(*was);
        if (!id) continue;
        ClipChange change{.change_type = std::string(change_type_key(ChangeType::kShotIdLost)),
                          .severity = std::string(severity_key(Severity::kMedium)),
                          .sequence_name = now.name,
                          .clip_name = clip.name,
                          .old_clip = *was,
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

std::string left_text(int64_t frames) {
  return (frames < 0 ? "\u2212" + std::to_string(-frames) : std::to_string(frames)) + " fr";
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
  TurnedOver turned_over(sources.turnovers, *sources.matcher);
  InOrder in_order;
  const std::vector<StoredChange>& changes = model.report.changes;
  model.change_shots.clear();
  model.change_shots.reserve(changes.size());
  for (const StoredChange& change : changes) {
    model.change_shots.push_back(change_shot(change, turned_over, sources, in_order));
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
