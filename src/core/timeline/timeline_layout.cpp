// The report names a change by where its clip stood (track and record range per side), not by
// clip id: stored reports never kept the ids. So each side's clips are indexed by their record
// range, and a change finds its clip there, on its own track when several clips share the range
// (a clip that changed track stands on another track on its old side). A clip with several
// changes is coloured by the most severe one (the first of equals, in the report's order), and
// numbered by the same change's event. Shots of a ripple are not linked one by one: a ripple is
// one band per shift, over every track it moved, so that 600 shifted shots read as one edit.
#include "core/timeline/timeline_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "core/base/timecode.h"
#include "core/compare/change_detail.h"
#include "core/export/timeline_export.h"

namespace reelvane {
namespace {

// A rate that fails here, NaN and infinity included, makes the layout fall back on another one
// instead of counting frames with it.
bool usable_rate(double fps) { return std::isfinite(fps) && fps >= 1.0 && fps <= 1000.0; }

// Lower is more severe. An unknown word ranks 3, behind "low", yet still ahead of the 4 that
// stands for an unmarked clip.
int severity_rank(const std::string& severity) {
  if (severity == "high") return 0;
  if (severity == "medium") return 1;
  if (severity == "low") return 2;
  return 3;
}

std::string track_text(const Track& track, bool audio) {
  // Track indexes count from 0 and labels from 1, so audio index 0 is "A1". find compares these
  // labels with the ones in the changes.
  return (audio ? "A" : "V") + std::to_string(track.index + 1);
}

// "V1" < "V2" < "V10" < "A1".
bool track_order(const std::string& a, const std::string& b) {
  // Compares kind first, then the number as a number, then the whole label to settle ties. "V10"
  // becomes (false, 10, "V10") and sorts after "V2", which plain text order would not do. A label
  // without digits counts as 0.
  auto key = [](const std::string& label) {
    const bool audio = is_sound_track(label);
    int64_t number = 0;
    for (size_t i = 1; i < label.size() && label[i] >= '0' && label[i] <= '9'; ++i) {
      number = number * 10 + (label[i] - '0');
    }
    return std::tuple(audio, number, label);
  };
  return key(a) < key(b);
}

// One side being laid out: its tracks and the index of its clips by record range.
struct SideBuilder {
  TimelineSide side;
  std::vector<std::vector<const Clip*>> sources;  // the clip behind each LaidClip
  // The key is the record range in ticks, as the changes carry it, and not in laid-out frames. The
  // values are positions (track, clip) in side.tracks; unlike pointers, they stay good while the
  // vectors grow.
  std::map<std::pair<int64_t, int64_t>, std::vector<std::pair<size_t, size_t>>> by_range;
  // Runs parallel to side.tracks and their clips, so a spot from by_range indexes it directly.
  std::vector<std::vector<int>> ranks;  // the severity rank of each clip's mark

  void lay(const Sequence* seq, const std::function<int64_t(int64_t)>& frames,
           const ShotMatcher& shots) {
    // A missing sequence leaves the side empty with `present` as it was, and find then gives
    // nothing for it.
    if (seq == nullptr) return;
    side.present = true;
    // Picture tracks are laid before sound tracks, and find relies on this order when it takes the
    // first clip of a kind.
    for (const bool audio : {false, true}) {
      for (const Track& track : audio ? seq->audio_tracks : seq->video_tracks) {
        // This reference, and `clips` below, point into vectors that grow once per track, so they
        // must not be kept beyond this round.
        LaidTrack& laid = side.tracks.emplace_back();
        laid.label = track_text(track, audio);
        laid.audio = audio;
        auto& clips = sources.emplace_back();
        for (const Clip& clip : track.clips) clips.push_back(&clip);
        // Pointers are sorted, so the snapshot itself is left alone; clips with equal starts keep
        // their order in it. The sequence must outlive the builder.
        std::stable_sort(clips.begin(), clips.end(), [](const Clip* a, const Clip* b) {
          return a->timeline_in < b->timeline_in;
        });
        for (const Clip* clip : clips) {
          laid.clips.push_back(LaidClip{.clip_id = clip->clip_id,
                                        .name = clip->name,
                                        .start = frames(clip->timeline_in),
                                        .end = frames(clip->timeline_out),
                                        .shot = shots.shot_of(*clip)});
          // Added after the clip is pushed, hence the - 1. A picture clip and its sound over the
          // same range share one entry, for example (0, 0) and (1, 0).
          by_range[{clip->timeline_in, clip->timeline_out}].emplace_back(side.tracks.size() - 1,
                                                                         laid.clips.size() - 1);
          for (const Marker& marker : markers_on_clip(*clip)) {
            side.markers.push_back(
                MarkerTick{frames(marker_timeline_ticks(*clip, marker)), marker.name});
          }
        }
        // Starts above every value of severity_rank, so the first change marks the clip whatever
        // its severity. A track without clips gets an empty row, which keeps the rows in step with
        // the tracks.
        ranks.emplace_back(laid.clips.size(), 4);
      }
    }
    for (const Marker& marker : seq->markers) {
      side.markers.push_back(MarkerTick{frames(marker.start_ticks), marker.name});
    }
    // Markers were gathered track by track, with the sequence's own last, so they need sorting. On
    // the same frame that order is kept.
    std::stable_sort(side.markers.begin(), side.markers.end(),
                     [](const MarkerTick& a, const MarkerTick& b) { return a.frame < b.frame; });
  }

  // The clip the change names on this side, or nullopt.
  std::optional<std::pair<size_t, size_t>> find(std::optional<int64_t> in,
                                                std::optional<int64_t> out,
                                                const std::string& track) const {
    // An added clip has no old place and a removed one no new place, so such a change has no spot
    // on that side.
    if (!in || !out) return std::nullopt;
    const auto it = by_range.find({*in, *out});
    if (it == by_range.end()) return std::nullopt;
    const bool audio = is_sound_track(track);
    std::optional<std::pair<size_t, size_t>> same_kind;
    for (const auto& spot : it->second) {
      const LaidTrack& laid = side.tracks[spot.first];
      // The exact track wins wherever it stands in the list. Otherwise the first clip of the same
      // kind is taken: with the range on V1, V2 and A1, a change on "V3" finds V1 and one on "A2"
      // finds A1.
      if (laid.label == track) return spot;
      if (laid.audio == audio && !same_kind) same_kind = spot;
    }
    return same_kind;
  }

  LaidClip& clip(std::pair<size_t, size_t> spot) {
    return side.tracks[spot.first].clips[spot.second];
  }

  void mark(std::pair<size_t, size_t> spot, const std::string& kind, int rank, int64_t event) {
    int& held = ranks[spot.first][spot.second];
    // Kind and event change together or not at all. A medium change of event 4 lowers the rank
    // from 4 to 1, a later medium one of event 7 is refused, and a high one of event 9 then
    // replaces both values.
    if (rank >= held) return;
    held = rank;
    LaidClip& laid = clip(spot);
    laid.change = kind;
    laid.event = event;
  }
};

// Absent values are written as null instead of being left out, so a reader finds the same keys on
// every clip.
Json side_json(const TimelineSide& side) {
  Json tracks = Json::array();
  for (const LaidTrack& track : side.tracks) {
    Json clips = Json::array();
    for (const LaidClip& c : track.clips) {
      clips.push_back(Json{{"clip_id", c.clip_id},
                           {"name", c.name},
                           {"start", c.start},
                           {"end", c.end},
                           {"shot", c.shot ? Json(*c.shot) : Json(nullptr)},
                           {"change", c.change ? Json(*c.change) : Json(nullptr)},
                           {"event", c.event ? Json(*c.event) : Json(nullptr)}});
    }
    tracks.push_back(
        Json{{"label", track.label}, {"audio", track.audio}, {"clips", std::move(clips)}});
  }
  Json markers = Json::array();
  for (const MarkerTick& m : side.markers) {
    markers.push_back(Json{{"frame", m.frame}, {"name", m.name}});
  }
  return Json{
      {"present", side.present}, {"tracks", std::move(tracks)}, {"markers", std::move(markers)}};
}

}  // namespace

std::vector<MarkedChange> marked_changes(const ReportModel& model) {
  std::vector<MarkedChange> marked;
  for (const ReportCard& card : model.cards) {
    for (const size_t index : card.changes) {
      // Type, severity and event come from the card, and places and tracks from the stored change,
      // so changes under one card share a colour and a number. An index outside the report throws
      // std::out_of_range.
      const StoredChange& c = model.report.changes.at(index);
      // Without a place both ends are absent, which find takes as no clip on that side.
      auto ticks = [](const std::optional<ClipPlace>& place, bool in) -> std::optional<int64_t> {
        if (!place) return std::nullopt;
        return in ? place->record_in_ticks : place->record_out_ticks;
      };
      marked.push_back(MarkedChange{
          .change_type = std::string(change_type_key(card.type)),
          .severity = std::string(severity_key(card.severity)),
          .sequence_name = c.sequence_name,
          .track = c.track,
          .old_track = c.old_track,
          .old_in_ticks = ticks(c.old_place, true),
          .old_out_ticks = ticks(c.old_place, false),
          .new_in_ticks = ticks(c.new_place, true),
          .new_out_ticks = ticks(c.new_place, false),
          .shift_frames = c.shift_frames,
          .ripple_group = card.ripple
                              ? std::optional<std::string>("ripple " + std::to_string(card.event))
                              : std::nullopt,
          .event = card.event});
    }
  }
  return marked;
}

std::vector<SequencePair> pair_sequences(const ProjectSnapshot& old_snapshot,
                                         const ProjectSnapshot& new_snapshot) {
  std::vector<SequencePair> pairs;
  std::set<std::string> paired;
  // Pairs follow the new snapshot's order, and old sequences without a partner come last. Old A, B
  // and new B, C give (B, B), (none, C), (A, none). The pairs point into the snapshots, which must
  // outlive them.
  for (const Sequence& seq : new_snapshot.sequences) {
    const Sequence* old_seq = nullptr;
    for (const Sequence& candidate : old_snapshot.sequences) {
      // Matching by id keeps a renamed sequence in one pair. The search runs on after a match, so
      // with a repeated id the last one counts.
      if (candidate.sequence_id == seq.sequence_id) old_seq = &candidate;
    }
    if (old_seq) paired.insert(seq.sequence_id);
    pairs.push_back(SequencePair{old_seq, &seq});
  }
  for (const Sequence& seq : old_snapshot.sequences) {
    if (!paired.count(seq.sequence_id)) pairs.push_back(SequencePair{&seq, nullptr});
  }
  return pairs;
}

TimelineLayout build_timeline_layout(const SequencePair& pair,
                                     const std::vector<MarkedChange>& changes,
                                     const ShotMatcher& shots) {
  TimelineLayout layout;
  // The new sequence gives the name and the rates; the old one stands in when the sequence was
  // removed.
  const Sequence* main_seq = pair.new_sequence ? pair.new_sequence : pair.old_sequence;
  if (main_seq == nullptr) return layout;
  layout.sequence_name = main_seq->name;
  layout.rate_known = usable_rate(main_seq->fps);
  layout.fps = layout.rate_known ? main_seq->fps : DEFAULT_FPS;
  const TimecodeFormat format = sequence_timecode(*main_seq);
  // The rate for showing timecode may differ from the one frames are counted at. start_frame uses
  // this rate, while clips and markers use layout.fps.
  layout.display_fps = usable_rate(format.fps) ? format.fps : layout.fps;
  layout.drop_frame = format.drop_frame;
  layout.start_frame = display_frames(format.start_ticks, layout.display_fps);
  const double fps = layout.fps;
  // Both sides are converted at the one rate, so old and new starts can be compared and subtracted
  // below even if the sequences' own rates differ.
  const std::function<int64_t(int64_t)> frames = [fps](int64_t ticks) {
    return display_frames(ticks, fps);
  };

  SideBuilder old_side;
  SideBuilder new_side;
  // Both sides must be laid before the changes are read, as find and mark work on the finished
  // index and ranks.
  old_side.lay(pair.old_sequence, frames, shots);
  new_side.lay(pair.new_sequence, frames, shots);

  std::map<std::tuple<std::string, int64_t, std::string, int64_t>, int64_t> links;
  struct Band {
    int64_t start = INT64_MAX;
    std::set<std::string> tracks;
    std::set<std::pair<size_t, size_t>> shots;
    // The picture and the sound number their events apart: a band over both is told by its
    // picture's event.
    int64_t picture_event = INT64_MAX;
    int64_t sound_event = INT64_MAX;
  };
  std::map<int64_t, Band> bands;  // by shift
  for (const MarkedChange& change : changes) {
    // The changes cover the whole report. The old name is accepted too, so that changes filed
    // under it are kept when the sequence was renamed.
    if (change.sequence_name != layout.sequence_name &&
        !(pair.old_sequence && change.sequence_name == pair.old_sequence->name)) {
      continue;
    }
    // An empty old_track means the change names no other track for the old side, so its one track
    // serves for both.
    const auto old_spot = old_side.find(change.old_in_ticks, change.old_out_ticks,
                                        change.old_track.empty() ? change.track : change.old_track);
    const auto new_spot = new_side.find(change.new_in_ticks, change.new_out_ticks, change.track);
    // A ripple needs the clip on both sides to be drawn as a shift. With one side missing, the
    // change keeps its own type.
    const bool rippled = change.ripple_group.has_value() && old_spot && new_spot;
    const std::string kind = rippled ? "shifted" : change.change_type;
    const int rank = severity_rank(change.severity);
    if (old_spot) old_side.mark(*old_spot, kind, rank, change.event);
    if (new_spot) new_side.mark(*new_spot, kind, rank, change.event);
    // Comes after the marking, so an added or removed clip is still coloured although there is
    // nothing to connect it to.
    if (!old_spot || !new_spot) continue;
    const LaidClip& was = old_side.clip(*old_spot);
    const LaidClip& now = new_side.clip(*new_spot);
    const std::string& old_track = old_side.side.tracks[old_spot->first].label;
    const std::string& new_track = new_side.side.tracks[new_spot->first].label;
    if (rippled) {
      // The report's shift is preferred; without one it is measured from the two starts, so a clip
      // going from frame 100 to 124 joins the band for 24.
      Band& band = bands[change.shift_frames.value_or(now.start - was.start)];
      band.start = std::min(band.start, was.start);
      band.tracks.insert(old_track);
      band.tracks.insert(new_track);
      // A set of spots, so a clip with several changes is counted once.
      band.shots.insert(*new_spot);
      int64_t& event = is_sound_track(change.track) ? band.sound_event : band.picture_event;
      event = std::min(event, change.event);
    } else if (was.start != now.start || old_track != new_track) {
      // Reached when the start or the track differs; a clip that stayed in place gets no link.
      // Changes with the same two ends share one link, which keeps the lowest event number.
      auto [it, fresh] =
          links.try_emplace({old_track, was.start, new_track, now.start}, change.event);
      if (!fresh) it->second = std::min(it->second, change.event);
    }
  }
  for (const auto& [key, event] : links) {
    const auto& [old_track, old_start, new_track, new_start] = key;
    layout.links.push_back(ClipLink{old_track, old_start, new_track, new_start, event});
  }
  // The map hands links over by track label in text order, so they are put in the order of their
  // events here.
  std::sort(layout.links.begin(), layout.links.end(),
            [](const ClipLink& a, const ClipLink& b) { return a.event < b.event; });
  for (const auto& [shift, band] : bands) {
    // INT64_MAX still standing in picture_event means that no picture change joined the band, and
    // the sound's event is used.
    RippleBand out{
        .start = band.start,
        .shift = shift,
        .tracks = {band.tracks.begin(), band.tracks.end()},
        .shots = static_cast<int64_t>(band.shots.size()),
        .event = band.picture_event != INT64_MAX ? band.picture_event : band.sound_event};
    // The set yields text order, "A1", "V1", "V10", "V2"; this makes it V1, V2, V10, A1.
    std::sort(out.tracks.begin(), out.tracks.end(), track_order);
    layout.ripples.push_back(std::move(out));
  }
  std::sort(layout.ripples.begin(), layout.ripples.end(),
            [](const RippleBand& a, const RippleBand& b) { return a.start < b.start; });

  // Moving empties the builders' sides, so all finding and marking must be done by now.
  layout.old_side = std::move(old_side.side);
  layout.new_side = std::move(new_side.side);
  // The length is the greatest of both durations and all clip ends, as a clip may reach past its
  // sequence's stated duration. Durations of 500 and 480 frames with a clip ending at 512 need a
  // length of at least 512.
  for (const Sequence* seq : {pair.old_sequence, pair.new_sequence}) {
    if (seq) layout.length = std::max(layout.length, frames(seq->duration_ticks));
  }
  for (const TimelineSide* side : {&layout.old_side, &layout.new_side}) {
    for (const LaidTrack& track : side->tracks) {
      for (const LaidClip& clip : track.clips) layout.length = std::max(layout.length, clip.end);
    }
  }
  return layout;
}

Json to_json(const TimelineLayout& layout) {
  Json links = Json::array();
  for (const ClipLink& l : layout.links) {
    links.push_back(Json{{"old_track", l.old_track},
                         {"old_start", l.old_start},
                         {"new_track", l.new_track},
                         {"new_start", l.new_start},
                         {"event", l.event}});
  }
  Json ripples = Json::array();
  for (const RippleBand& r : layout.ripples) {
    ripples.push_back(Json{{"start", r.start},
                           {"shift", r.shift},
                           {"tracks", r.tracks},
                           {"shots", r.shots},
                           {"event", r.event}});
  }
  // Clip and marker positions and the length count frames at "fps", while "start_frame" counts at
  // "display_fps"; a reader must not mix the two.
  return Json{{"sequence_name", layout.sequence_name},
              {"fps", layout.fps},
              {"display_fps", layout.display_fps},
              {"drop_frame", layout.drop_frame},
              {"rate_known", layout.rate_known},
              {"start_frame", layout.start_frame},
              {"length", layout.length},
              {"old", side_json(layout.old_side)},
              {"new", side_json(layout.new_side)},
              {"links", std::move(links)},
              {"ripples", std::move(ripples)}};
}

Json timeline_palette_json() {
  Json kinds = Json::object();
  // The kinds are taken from change_color_kinds, so one added there appears here without a change
  // to this function.
  for (std::string_view kind : change_color_kinds()) {
    kinds[std::string(kind)] = mark_color_hex(change_color(kind));
  }
  return Json{{"kinds", std::move(kinds)}};
}

}  // namespace reelvane
