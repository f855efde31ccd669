// Folding a report's stored changes into cards: see the rules in report_model.h. Changes are
// known by their index in the stored list throughout; the cards are built in the comparison's
// order and sorted once at the end, so a stored report and the comparison it came from (whose
// changes the database keeps in that order) give the same cards with the same numbers.
#include "core/report/report_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "core/base/timecode.h"

namespace reelvane {
namespace {

constexpr const char* kArrowText = " \u2192 ";
// The lowest value there is: a missing place sorts ahead of real ones and loses to them in a
// maximum.
constexpr int64_t kNoPlace = std::numeric_limits<int64_t>::min();

// The rate frame counts of a sequence are taken at; 24 when the report kept none or it is
// not one that counts.
double counting_fps(const StoredReport& report, const std::string& sequence) {
  const auto clock = sequence_clock(report, sequence);
  return clock && std::isfinite(clock->fps) && clock->fps >= 0.5 ? clock->fps : 24.0;
}

int64_t place_ticks(const std::optional<ClipPlace>& place) {
  return place ? place->record_in_ticks : kNoPlace;
}

// Where the card sits now, or where it used to sit when it has no new place, as with a removed
// shot.
int64_t record_in_of(const ReportCard& card) {
  if (card.new_place) return card.new_place->record_in_ticks;
  return place_ticks(card.old_place);
}

// Whether both ends of the record range moved: a trim that also slid along the timeline.
bool slid(const StoredChange& change) {
  // A plain shift also passes this test, so the caller checks for a trim first.
  return change.old_place && change.new_place &&
         change.old_place->record_in_ticks != change.new_place->record_in_ticks &&
         change.old_place->record_out_ticks != change.new_place->record_out_ticks;
}

std::string count_text(int64_t frames) { return std::to_string(frames) + " fr"; }

// A duration-only "moved": the side of the record range that changed, as a trim.
std::optional<CardAspect> duration_trim(const StoredChange& change, double fps,
                                        std::optional<int64_t>& head,
                                        std::optional<int64_t>& tail) {
  // Compares the record lengths in frames and writes the difference to `head` or `tail`, positive
  // for frames lost. A record range of 100 to 200 frames that becomes 110 to 200 gives head = 10
  // and "Head trimmed 10 fr (100 → 90 fr)". With a place missing or equal frame lengths it returns
  // nothing and leaves both untouched.
  if (!change.old_place || !change.new_place) return std::nullopt;
  const ClipPlace& o = *change.old_place;
  const ClipPlace& n = *change.new_place;
  const int64_t before = display_frames(o.record_out_ticks - o.record_in_ticks, fps);
  const int64_t after = display_frames(n.record_out_ticks - n.record_in_ticks, fps);
  // A difference in ticks too small to change the displayed frame count is not a trim.
  if (before == after) return std::nullopt;
  // A record in that moved puts the whole difference on the head, even if the out moved too.
  const bool at_head = o.record_in_ticks != n.record_in_ticks;
  const int64_t trimmed = before - after;
  (at_head ? head : tail) = trimmed;
  std::string text = at_head ? "Head" : "Tail";
  text += (trimmed > 0 ? " trimmed " : " extended ") + count_text(trimmed > 0 ? trimmed : -trimmed);
  text += " (" + std::to_string(before) + kArrowText + count_text(after) + ")";
  return CardAspect{.type = ChangeType::kTrimmed,
                    .severity = Severity::kHigh,
                    .label = std::string(change_type_title(ChangeType::kTrimmed)),
                    .text = std::move(text)};
}

std::string aspect_text(const StoredChange& change) {
  return change.detail.empty() ? change.description : change.detail;
}

// Equal and opposite trims mean the source moved under a range of the same length, such as head 5
// and tail -5. Zero is ruled out because 0 equals -0 and an untrimmed shot would pass.
bool is_slip(const StoredChange& change) {
  return change.type == ChangeType::kTrimmed && change.head_frames && change.tail_frames &&
         *change.head_frames != 0 && *change.head_frames == -*change.tail_frames;
}

// Fills the card's place and media fields from its first change.
void take_fields(ReportCard& card, const StoredChange& change) {
  card.sequence_name = change.sequence_name;
  card.clip_name = change.clip_name;
  card.track = change.track;
  card.kind = change.kind;
  card.old_place = change.old_place;
  card.new_place = change.new_place;
  card.media_path = change.media_path;
  card.media_file_name = change.media_file_name;
  card.media_kind = change.media_kind;
  card.source_in = change.source_in;
  card.old_media_path = change.old_media_path;
  card.old_source_in = change.old_source_in;
  card.old_speed = change.old_speed;
  card.new_speed = change.new_speed;
  card.source_clock = change.source_clock;
  card.clip_id = change.clip_id;
  card.enabled = change.enabled;
  card.old_clip_id = change.old_clip_id;
}

// The aspects of one shot's changes, by the fold rules.
ReportCard shot_card(const StoredReport& report, const std::vector<size_t>& members) {
  // Needs at least one member, since the first supplies the card's fields. The card may come back
  // without aspects, and build_report_model() then drops it.
  ReportCard card;
  card.changes = members;
  take_fields(card, report.changes[members.front()]);
  const double fps = counting_fps(report, card.sequence_name);
  // Looked up before the loop because a "moved" row may come ahead of the retime; in a retimed
  // shot a change of length is not reported as a trim.
  const bool retimed = std::any_of(members.begin(), members.end(), [&](size_t i) {
    return report.changes[i].type == ChangeType::kRetimed;
  });
  for (size_t i : members) {
    const StoredChange& change = report.changes[i];
    // The first change that carries a value wins; later ones do not overwrite it here.
    if (change.head_frames && !card.head_frames) card.head_frames = change.head_frames;
    if (change.tail_frames && !card.tail_frames) card.tail_frames = change.tail_frames;
    // A zero shift is not kept, so a set shift_frames means the shot really moved.
    if (change.shift_frames && *change.shift_frames != 0 && !card.shift_frames) {
      card.shift_frames = change.shift_frames;
    }
    // A row stored before the detail existed has no shift: it says only that the shot moved.
    if (change.type == ChangeType::kMoved && change.shift_frames && *change.shift_frames == 0) {
      // Such a row adds a trim aspect if its length changed and otherwise nothing, so a shot with
      // no other change ends up without a card.
      if (retimed) continue;
      if (auto trim = duration_trim(change, fps, card.head_frames, card.tail_frames)) {
        card.aspects.push_back(std::move(*trim));
      }
      continue;
    }
    // The record in moved and the out stayed: the shot lost (or gained) frames at its head.
    if (change.type == ChangeType::kMoved && !retimed && change.old_place && change.new_place &&
        change.old_place->record_out_ticks == change.new_place->record_out_ticks) {
      if (auto trim = duration_trim(change, fps, card.head_frames, card.tail_frames)) {
        // The shift was taken from this same row a few lines up; the movement is now told as a
        // head trim, and keeping both would report it twice. If the lengths match in frames, the
        // row falls through and stays a move.
        card.shift_frames.reset();
        card.aspects.push_back(std::move(*trim));
        continue;
      }
    }
    CardAspect aspect{
        .type = change.type,
        .severity = change.severity,
        .label = is_slip(change) ? "Slipped" : std::string(change_type_title(change.type)),
        .text = aspect_text(change)};
    card.aspects.push_back(std::move(aspect));
    // A trim that also slid gets a second aspect for the move, so the card can be found under
    // either type by the filter.
    if (change.type == ChangeType::kTrimmed && slid(change) && change.shift_frames) {
      card.aspects.push_back(CardAspect{.type = ChangeType::kMoved,
                                        .severity = Severity::kMedium,
                                        .label = std::string(change_type_title(ChangeType::kMoved)),
                                        .text = change.old_place->record_in + kArrowText +
                                                change.new_place->record_in + " (" +
                                                frames_text(*change.shift_frames) + ")"});
    }
  }
  if (card.aspects.empty()) return card;
  // Lower enum values are the more severe, so the gravest aspect comes first, and the type decides
  // between equals.
  std::stable_sort(card.aspects.begin(), card.aspects.end(),
                   [](const CardAspect& a, const CardAspect& b) {
                     return std::tie(a.severity, a.type) < std::tie(b.severity, b.type);
                   });
  // This refers to the front slot, not to a fixed aspect, so type, severity and badge must be
  // copied before the list is sorted again below.
  const CardAspect& top = card.aspects.front();
  card.type = top.type;
  card.severity = top.severity;
  card.badge = top.label;
  // The summary follows the severity order, with its parts joined by "; ", and so may differ from
  // the order of the listed aspects.
  for (const CardAspect& aspect : card.aspects) {
    if (!card.summary.empty()) card.summary += "; ";
    card.summary += aspect.text;
  }
  // Listed in rule order under the badge.
  std::stable_sort(card.aspects.begin(), card.aspects.end(),
                   [](const CardAspect& a, const CardAspect& b) { return a.type < b.type; });
  return card;
}

// A ripple being gathered: its groups' shots and any single shots folded in.
struct RippleDraft {
  std::string sequence_name;
  // The exact shift in ticks decides which shots belong together; the frame count is only for
  // display.
  int64_t shift_ticks = 0;
  int64_t shift_frames = 0;
  std::vector<size_t> members;
  // The pointers lead into report.ripples, so the report must stay in place until the ripple cards
  // are made.
  std::map<size_t, const RippleGroup*> group_of;  // member -> its group (absent: a single shot)
  // Starts at the maximum so the first grouped shot sets it. Single shots folded in later are
  // tested against it and do not lower it.
  int64_t edit_point = std::numeric_limits<int64_t>::max();
};

// A change with no place at all gives the maximum and so sorts last.
int64_t earliest_in(const StoredChange& change) {
  int64_t ticks = std::numeric_limits<int64_t>::max();
  if (change.old_place) ticks = std::min(ticks, change.old_place->record_in_ticks);
  if (change.new_place) ticks = std::min(ticks, change.new_place->record_in_ticks);
  return ticks;
}

// With no place this gives kNoPlace, which lies before any edit point.
int64_t latest_in(const StoredChange& change) {
  int64_t ticks = kNoPlace;
  if (change.old_place) ticks = std::max(ticks, change.old_place->record_in_ticks);
  if (change.new_place) ticks = std::max(ticks, change.new_place->record_in_ticks);
  return ticks;
}

// A shot that did nothing but shift along its own track: its shift in ticks.
std::optional<int64_t> pure_shift(const StoredChange& change) {
  // Gives new in minus old in, negative for a move to an earlier point: 100 to 200 becoming 124 to
  // 224 gives 24. Any other change type, a missing place, a track change or a different length
  // gives nothing.
  if (change.type != ChangeType::kMoved || !change.old_place || !change.new_place) {
    return std::nullopt;
  }
  // An empty old_track is taken as the same track.
  if (!change.old_track.empty() && change.old_track != change.track) return std::nullopt;
  const ClipPlace& o = *change.old_place;
  const ClipPlace& n = *change.new_place;
  if (o.record_out_ticks - o.record_in_ticks != n.record_out_ticks - n.record_in_ticks) {
    return std::nullopt;
  }
  return n.record_in_ticks - o.record_in_ticks;
}

ReportCard ripple_card(const StoredReport& report, RippleDraft& draft) {
  // Single shots were appended after the grouped ones, so the run has to be put in timeline order
  // before its first member can stand for it.
  std::stable_sort(draft.members.begin(), draft.members.end(), [&](size_t a, size_t b) {
    return earliest_in(report.changes[a]) < earliest_in(report.changes[b]);
  });
  const StoredChange& first = report.changes[draft.members.front()];
  ReportCard card;
  card.ripple = true;
  card.changes = draft.members;
  // Must come before the lines below, which replace the first shot's kind and track and widen its
  // places to the whole run.
  take_fields(card, first);
  card.type = ChangeType::kMoved;
  card.severity = Severity::kLow;
  card.badge = "Ripple";
  card.shots = static_cast<int64_t>(draft.members.size());
  card.shift_ticks = draft.shift_ticks;
  card.shift_frames = draft.shift_frames;
  for (size_t i : draft.members) {
    const StoredChange& change = report.changes[i];
    // The smaller value is the more severe, so the card takes the gravest severity among its
    // shots.
    card.severity = std::min(card.severity, change.severity);
    if (std::find(card.tracks.begin(), card.tracks.end(), change.track) == card.tracks.end()) {
      card.tracks.push_back(change.track);
    }
  }
  // The record range of the whole run, first shot's in to the last shot's out.
  int64_t old_out = kNoPlace;
  // The in points stay those of the first shot, and the out becomes the largest found, not the
  // last member's, because shots on several tracks may overlap. Shots at 0 to 100 and 100 to 250
  // give 0 to 250.
  int64_t new_out = kNoPlace;
  for (size_t i : draft.members) {
    const StoredChange& change = report.changes[i];
    if (change.old_place && change.old_place->record_out_ticks > old_out && card.old_place) {
      old_out = change.old_place->record_out_ticks;
      card.old_place->record_out = change.old_place->record_out;
      card.old_place->record_out_ticks = old_out;
    }
    if (change.new_place && change.new_place->record_out_ticks > new_out && card.new_place) {
      new_out = change.new_place->record_out_ticks;
      card.new_place->record_out = change.new_place->record_out;
      card.new_place->record_out_ticks = new_out;
    }
  }
  // The clip named comes from the earliest shot that has a group; a folded-in single shot has
  // none, and it may be first in the run.
  const auto group = draft.group_of.find(draft.members.front());
  for (size_t i : draft.members) {
    const auto it = draft.group_of.find(i);
    if (it != draft.group_of.end()) {
      card.after_clip = (group != draft.group_of.end() ? group->second : it->second)->after_clip;
      break;
    }
  }
  // The edit point is the earlier of the first shot's old and new in: a shot pulled from 100 to 90
  // gives the timecode at 90. Without an old place it stays empty.
  const bool earlier_now = first.new_place && first.old_place &&
                           first.new_place->record_in_ticks < first.old_place->record_in_ticks;
  card.edit_point = earlier_now       ? first.new_place->record_in
                    : first.old_place ? first.old_place->record_in
                                      : std::string();
  // One video track is enough to make the ripple a picture card, which places it ahead of the
  // sound.
  const bool video = std::any_of(card.tracks.begin(), card.tracks.end(), [](const std::string& t) {
    return track_kind_of_label(t) == TrackKind::kVideo;
  });
  card.kind = video ? TrackKind::kVideo : TrackKind::kAudio;
  card.track = track_ranges(card.tracks);
  // With no clip before it and two shots on V1 and V2, this reads "Ripple from the head at
  // 01:00:10:00: 2 shots on V1–V2 shifted", followed by the frame text.
  card.summary =
      "Ripple " +
      (card.after_clip.empty() ? std::string("from the head") : "after " + card.after_clip) +
      (card.edit_point.empty() ? "" : " at " + card.edit_point) + ": " +
      std::to_string(card.shots) + (card.shots == 1 ? " shot on " : " shots on ") + card.track +
      " shifted " + frames_text(draft.shift_frames);
  // The type filter looks at aspects, so a ripple needs this one to be found under "moved".
  card.aspects.push_back(CardAspect{.type = ChangeType::kMoved,
                                    .severity = card.severity,
                                    .label = "Ripple",
                                    .text = card.summary});
  return card;
}

// An empty list sets no limit and accepts any value.
bool has(const auto& list, const auto& value) {
  return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Joins neighbouring numbers of one kind into ranges, video first: A1, V2, V1, V3, A3 gives
// "V1–V3, A1, A3". Labels shorter than two characters are skipped, and any label not starting with
// 'A' counts as video.
std::string track_ranges(const std::vector<std::string>& labels) {
  std::vector<std::pair<int, int64_t>> tracks;  // (0 video / 1 audio, number)
  for (const std::string& label : labels) {
    if (label.size() < 2) continue;
    const int64_t number = std::atoll(label.c_str() + 1);
    tracks.emplace_back(label[0] == 'A' ? 1 : 0, number);
  }
  // Both the removal of duplicates and the search for runs need equal and neighbouring tracks side
  // by side.
  std::sort(tracks.begin(), tracks.end());
  tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
  std::string out;
  for (size_t i = 0; i < tracks.size();) {
    size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1].first == tracks[i].first &&
           tracks[j + 1].second == tracks[j].second + 1) {
      ++j;
    }
    const std::string letter = tracks[i].first == 1 ? "A" : "V";
    if (!out.empty()) out += ", ";
    out += letter + std::to_string(tracks[i].second);
    if (j > i) out += "\u2013" + letter + std::to_string(tracks[j].second);
    i = j + 1;
  }
  return out;
}

// Every criterion that is set must hold, while within one list a single match is enough.
bool CardFilter::keeps(const ReportCard& card) const {
  if (!has(severities, card.severity) || !has(sequences, card.sequence_name)) return false;
  if (!has(reviews, card.review.status)) return false;
  if (vfx_only && card.vfx.vfx_shots == 0 && !card.vfx.lost_shot) return false;
  // One aspect of a wanted type keeps the whole card, even when its badge shows another type.
  if (!types.empty() && std::none_of(card.aspects.begin(), card.aspects.end(),
                                     [&](const CardAspect& a) { return has(types, a.type); })) {
    return false;
  }
  if (tracks.empty()) return true;
  // A ripple's own track text can be a range such as "V1–V3", which equals no single label, so its
  // separate tracks are compared instead.
  if (card.ripple) {
    return std::any_of(card.tracks.begin(), card.tracks.end(),
                       [&](const std::string& t) { return has(tracks, t); });
  }
  return has(tracks, card.track);
}

// Must cover every criterion keeps() tests: report_json() uses the unfiltered counts when this is
// true.
bool CardFilter::empty() const {
  return types.empty() && severities.empty() && sequences.empty() && tracks.empty() &&
         reviews.empty() && !vfx_only;
}

// Zero counts are left out: 2 high, 1 low and 1 ripple of 5 shots give "2 high · 1 low · 1 ripple
// (5 shots)".
std::string counts_headline(const ReportCounts& counts) {
  std::string out;
  auto add = [&out](int64_t n, const std::string& text) {
    if (n == 0) return;
    if (!out.empty()) out += " \u00b7 ";
    out += std::to_string(n) + " " + text;
  };
  add(counts.high, "high");
  add(counts.medium, "medium");
  add(counts.low, "low");
  add(counts.ripples, (counts.ripples == 1 ? "ripple (" : "ripples (") +
                          std::to_string(counts.ripple_shots) +
                          (counts.ripple_shots == 1 ? " shot)" : " shots)"));
  add(counts.sound, "sound");
  return out.empty() ? "No shot changes" : out;
}

// Returns indices and leaves the cards in place, so event numbers still match positions. The
// stable sort keeps event order within a severity.
std::vector<size_t> ReportModel::by_severity() const {
  std::vector<size_t> order(cards.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return cards[a].severity < cards[b].severity; });
  return order;
}

ReportCounts ReportModel::count(const CardFilter& filter) const {
  ReportCounts out;
  for (const ReportCard& card : cards) {
    if (!filter.keeps(card)) continue;
    if (std::find(out.sequences.begin(), out.sequences.end(), card.sequence_name) ==
        out.sequences.end()) {
      out.sequences.push_back(card.sequence_name);
    }
    // Ripples are tested first, so a ripple on audio tracks counts as a ripple and not as sound;
    // high, medium and low hold only picture cards that are not ripples.
    if (card.ripple) {
      ++out.ripples;
      out.ripple_shots += card.shots;
    } else if (card.kind == TrackKind::kAudio) {
      ++out.sound;
      if (card.severity == Severity::kHigh) ++out.sound_high;
    } else {
      ++(card.severity == Severity::kHigh     ? out.high
         : card.severity == Severity::kMedium ? out.medium
                                              : out.low);
    }
  }
  return out;
}

// Works in a fixed order: gather the ripple drafts, group the other changes into shots, let
// matching single shots join a draft, then build, sort and number the cards. Each change index
// goes to one draft or one shot.
ReportModel build_report_model(StoredReport report) {
  ReportModel model;
  const std::vector<StoredChange>& changes = report.changes;

  // Ripple drafts by (sequence, shift): the groups first.
  std::map<std::string, const RippleGroup*> groups;
  // If two groups share an id, the first is used.
  for (const RippleGroup& group : report.ripples) groups.emplace(group.id, &group);
  std::vector<RippleDraft> drafts;
  // Groups of one sequence with the same shift share a draft, so V1 and A1 pushed by the same
  // amount become one card.
  std::map<std::pair<std::string, int64_t>, size_t> draft_of;
  std::vector<char> in_ripple(changes.size(), 0);
  for (size_t i = 0; i < changes.size(); ++i) {
    const StoredChange& change = changes[i];
    if (!change.ripple_group) continue;
    const auto group = groups.find(*change.ripple_group);
    if (group == groups.end()) continue;  // a row naming a group that was not kept: a plain shot
    const auto key = std::make_pair(change.sequence_name, group->second->shift_ticks);
    const auto [it, fresh] = draft_of.try_emplace(key, drafts.size());
    if (fresh) {
      drafts.push_back(RippleDraft{.sequence_name = change.sequence_name,
                                   .shift_ticks = group->second->shift_ticks,
                                   .shift_frames = group->second->shift_frames});
    }
    RippleDraft& draft = drafts[it->second];
    draft.members.push_back(i);
    draft.group_of.emplace(i, group->second);
    draft.edit_point = std::min(draft.edit_point, earliest_in(change));
    in_ripple[i] = 1;
  }

  // Shots by clip, in the order their first change came.
  std::vector<std::vector<size_t>> shots;
  std::unordered_map<std::string, size_t> shot_of;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (in_ripple[i]) continue;
    const StoredChange& c = changes[i];
    std::string key = c.sequence_name;
    // The zero byte keeps neighbouring parts apart; without it "ab" with "c" and "a" with "bc"
    // would give the same key.
    key += '\0';
    key += c.clip_name;
    key += '\0';
    key += c.track;
    // A missing place still adds its separator, so a shot added at a range and one removed from it
    // get different keys.
    for (const auto& place : {c.old_place, c.new_place}) {
      key += '\0';
      if (place) {
        key +=
            std::to_string(place->record_in_ticks) + ":" + std::to_string(place->record_out_ticks);
      }
    }
    if (c.kind == TrackKind::kSequence) key += '\0' + std::to_string(i);  // never folded
    const auto [it, fresh] = shot_of.try_emplace(std::move(key), shots.size());
    if (fresh) shots.emplace_back();
    shots[it->second].push_back(i);
  }

  std::vector<ReportCard> cards;
  for (const std::vector<size_t>& members : shots) {
    // A single shot that only shifted as a ripple of its sequence did belongs to it.
    if (members.size() == 1) {
      const StoredChange& change = changes[members.front()];
      if (const auto shift = pure_shift(change)) {
        const auto it = draft_of.find({change.sequence_name, *shift});
        // By now all groups are gathered and the edit point is final. With a shift of 48 and an
        // edit point of 1000, a shot going from 200 to 248 lies before the edit and keeps its own
        // card.
        if (it != draft_of.end() && latest_in(change) >= drafts[it->second].edit_point) {
          drafts[it->second].members.push_back(members.front());
          continue;
        }
      }
    }
    ReportCard card = shot_card(report, members);
    if (!card.aspects.empty()) cards.push_back(std::move(card));
  }
  for (RippleDraft& draft : drafts) cards.push_back(ripple_card(report, draft));

  // Head to tail, the picture before the sound.
  std::map<std::string, size_t> sequence_rank;
  // Sequences rank in the order they first appear in the changes, not by name.
  for (const StoredChange& change : changes) {
    sequence_rank.try_emplace(change.sequence_name, sequence_rank.size());
  }
  struct Key {
    // The defaulted comparison goes through the fields as declared, so their order here is the
    // sort order: picture or sound, sequence, position, first change.
    int section;
    size_t sequence;
    int64_t record_in;
    // No two cards share a change, so this settles every tie and the result does not depend on the
    // sort being stable.
    size_t first;
    auto operator<=>(const Key&) const = default;
  };
  std::vector<std::pair<Key, size_t>> order;
  order.reserve(cards.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    const ReportCard& card = cards[i];
    // A ripple sorts by the earlier of its old and new in, which is where its edit point lies.
    const int64_t at = card.ripple && card.edit_point.size() > 0 && card.old_place
                           ? std::min(card.old_place->record_in_ticks, record_in_of(card))
                           : record_in_of(card);
    order.push_back({Key{card.kind == TrackKind::kAudio ? 1 : 0, sequence_rank[card.sequence_name],
                         at, *std::min_element(card.changes.begin(), card.changes.end())},
                     i});
  }
  std::sort(order.begin(), order.end());
  model.cards.reserve(cards.size());
  for (const auto& [key, i] : order) {
    model.cards.push_back(std::move(cards[i]));
    // Taken after the push, so numbering starts at 1 and an event is its card's position plus one.
    model.cards.back().event = static_cast<int64_t>(model.cards.size());
  }
  // Must wait until here: `changes` refers to this report, and the drafts point at its ripple
  // groups.
  model.report = std::move(report);
  model.counts = model.count(CardFilter{});
  return model;
}

}  // namespace reelvane
