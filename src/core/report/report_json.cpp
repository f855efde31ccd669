/*
 * Turns a finished report model into JSON. report_json() takes the report row's own fields, then
 * walks the cards twice: in event order for the events, and in by_severity() order for the stored
 * changes, so a card folded from several changes gives one event and several change rows sharing
 * its event number. The same filter is applied in both walks and to the headline and counts, which
 * keeps them in step. It relies on a model whose cards are already built and numbered, as
 * card.changes holds indices into report.changes and model.change_shots.
 */
#include "core/report/report_json.h"

namespace reelvane {
namespace {

// An optional that holds 0 is written as 0; null is kept for a value that was not known.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json place_json(const std::optional<ClipPlace>& place) {
  return place ? to_json(*place) : Json(nullptr);
}

// The shot fields of a change or an event; frames and the turnover's name for events only.
void add_shot(Json& out, const CardShot& shot, bool whole) {
  out["shot"] = or_null(shot.shot);
  out["lost_shot"] = or_null(shot.lost_shot);
  out["head_left"] = or_null(shot.head_left);
  out["tail_left"] = or_null(shot.tail_left);
  out["rescan"] = shot.rescan;
  // Change rows stop here; only events go on to the turnover name and the frame ranges.
  if (!whole) return;
  out["turnover"] = shot.turnover.empty() ? Json(nullptr) : Json(shot.turnover);
  const auto& f = shot.frames;
  out["frames"] =
      f ? Json{{"head_in", f->head_in},           {"cut_in", f->cut_in},
               {"cut_out", f->cut_out},           {"tail_out", f->tail_out},
               {"cut_duration", f->cut_duration}, {"working_duration", f->working_duration}}
        : Json(nullptr);
}

// `event` is the number of the card the change was folded into, which lets a reader join the two
// lists.
Json change_json(const StoredChange& change, int64_t event, const CardShot& shot) {
  Json out{{"event", event},
           {"change_type", change_type_key(change.type)},
           {"severity", severity_key(change.severity)},
           {"sequence_name", change.sequence_name},
           {"clip_name", change.clip_name},
           {"description", change.description},
           {"media_path", change.media_path},
           {"source_in", change.source_in},
           {"track", change.track},
           {"old", place_json(change.old_place)},
           {"new", place_json(change.new_place)},
           {"head_frames", or_null(change.head_frames)},
           {"tail_frames", or_null(change.tail_frames)},
           {"shift_frames", or_null(change.shift_frames)},
           {"detail", change.detail},
           {"ripple_group", or_null(change.ripple_group)}};
  add_shot(out, shot, false);
  return out;
}

Json card_json(const ReportCard& card) {
  Json aspects = Json::array();
  for (const CardAspect& aspect : card.aspects) {
    aspects.push_back(Json{{"change_type", change_type_key(aspect.type)},
                           {"severity", severity_key(aspect.severity)},
                           {"label", aspect.label},
                           {"text", aspect.text}});
  }
  Json out{{"event", card.event},
           {"ripple", card.ripple},
           {"change_type", change_type_key(card.type)},
           {"severity", severity_key(card.severity)},
           {"kind", track_kind_key(card.kind)},
           {"badge", card.badge},
           {"sequence_name", card.sequence_name},
           {"clip_name", card.clip_name},
           {"track", card.track},
           {"shots", card.shots},
           {"summary", card.summary},
           {"aspects", std::move(aspects)},
           {"old", place_json(card.old_place)},
           {"new", place_json(card.new_place)}};
  add_shot(out, card.vfx, true);
  return out;
}

}  // namespace

// sound_high is part of ReportCounts but is not written here.
Json counts_json(const ReportCounts& counts) {
  return Json{{"high", counts.high},
              {"medium", counts.medium},
              {"low", counts.low},
              {"ripples", counts.ripples},
              {"ripple_shots", counts.ripple_shots},
              {"sound", counts.sound},
              {"sequences", counts.sequences}};
}

Json report_json(const ReportModel& model, const CardFilter& filter) {
  const StoredReport& report = model.report;
  // An empty filter keeps every card, so the counts taken when the model was built still hold and
  // need no recount.
  const ReportCounts counts = filter.empty() ? model.counts : model.count(filter);
  // change_count and the sequence lists come from the stored row and are not narrowed by the
  // filter, while the headline and counts are.
  Json out{{"id", report.id},
           {"old_snapshot_id", report.old_snapshot_id},
           {"new_snapshot_id", report.new_snapshot_id},
           {"project_name", report.project_name},
           {"timestamp", report.timestamp},
           {"change_count", report.change_count},
           {"sequences_added", report.sequences_added},
           {"sequences_removed", report.sequences_removed},
           {"headline", counts_headline(counts)},
           {"counts", counts_json(counts)}};
  Json events = Json::array();
  for (const ReportCard& card : model.cards) {
    if (filter.keeps(card)) events.push_back(card_json(card));
  }
  Json changes = Json::array();
  // Stands in for a change that has no entry in change_shots, so its shot fields come out at their
  // defaults instead of reading past the end.
  const CardShot none;
  for (size_t i : model.by_severity()) {
    const ReportCard& card = model.cards[i];
    if (!filter.keeps(card)) continue;
    for (size_t c : card.changes) {
      const CardShot& shot = c < model.change_shots.size() ? model.change_shots[c] : none;
      changes.push_back(change_json(report.changes[c], card.event, shot));
    }
  }
  Json ripples = Json::array();
  // The ripple groups are written whole, whatever the filter keeps.
  for (const RippleGroup& group : report.ripples) ripples.push_back(to_json(group));
  out["events"] = std::move(events);
  out["changes"] = std::move(changes);
  out["ripples"] = std::move(ripples);
  return out;
}

}  // namespace reelvane
