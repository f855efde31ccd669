/*
 * Turns a report's cards into a timeline document that the XML and OTIO writers can render. For
 * each sequence of the new snapshot it walks the model's cards, keeps those that match by sequence
 * name and pass the filter, and makes a marker from each. Where a card's clip can be found in the
 * new cut, that clip gets the marker's colour too. The document points into the snapshot and does
 * not copy its sequences, so the snapshot must stay alive and unmoved until rendering is done.
 */
#include "core/export/report_timeline.h"

#include <utility>

#include "core/report/report_shots.h"
#include "core/report/review_status.h"

namespace reelvane {
namespace {

// Removed and swapped shots need the most attention; the sequence's own changes the least.
MarkColor kind_color(ChangeType type) {
  // There is no default case, so a compiler that checks enum switches can point out a kind added
  // later. The return after the switch covers a value outside the enum.
  switch (type) {
    case ChangeType::kRemoved:
      return MarkColor::kRed;
    case ChangeType::kAdded:
      return MarkColor::kGreen;
    case ChangeType::kSourceSwapped:
      return MarkColor::kPurple;
    case ChangeType::kTrimmed:
      return MarkColor::kOrange;
    case ChangeType::kRetimed:
      return MarkColor::kMagenta;
    case ChangeType::kMoved:
      return MarkColor::kYellow;
    case ChangeType::kTrackChanged:
      return MarkColor::kCyan;
    case ChangeType::kEnabledChanged:
    case ChangeType::kTextChanged:
    case ChangeType::kNewVersion:
    case ChangeType::kMarkersChanged:
    case ChangeType::kShotIdLost:
      return MarkColor::kBlue;
    case ChangeType::kTrackHiddenChanged:
    case ChangeType::kSequenceMarkersChanged:
    case ChangeType::kSequenceRenamed:
      return MarkColor::kWhite;
  }
  return MarkColor::kWhite;
}

// The clip of `sequence` the card shows: the one on its track at its new record in.
const Clip* shown_clip(const Sequence& sequence, const ReportCard& card) {
  // A removed shot has no place in the new cut, and a ripple stands for several shots, so neither
  // has one clip to colour.
  if (!card.new_place || card.ripple) return nullptr;
  for (const auto* tracks : {&sequence.video_tracks, &sequence.audio_tracks}) {
    for (const Track& track : *tracks) {
      for (const Clip& clip : track.clips) {
        // The record in must match to the tick, and the name must match as well. The track test
        // separates equal clips stacked at the same time, and accepts either the clip's own track
        // name or the name of the track holding it. The first match wins, with video searched
        // before audio.
        if (clip.timeline_in == card.new_place->record_in_ticks && clip.name == card.clip_name &&
            (clip.track_name == card.track || track.name == card.track)) {
          return &clip;
        }
      }
    }
  }
  return nullptr;
}

// The structured form of the card, kept beside the marker's readable comment. The OTIO writer
// stores it as marker metadata; the XML writer does not use it.
Json card_detail(const ReportCard& card) {
  Json aspects = Json::array();
  for (const CardAspect& aspect : card.aspects) {
    aspects.push_back(Json{{"type", std::string(change_type_key(aspect.type))},
                           {"label", aspect.label},
                           {"text", aspect.text}});
  }
  // Enum values are stored as their text keys. The shot key is present on every card and is null
  // when there is no shot, so readers need not test for it.
  Json detail{{"event", card.event},
              {"change_type", std::string(change_type_key(card.type))},
              {"severity", std::string(severity_key(card.severity))},
              {"clip_name", card.clip_name},
              {"shot", card.vfx.shot ? Json(*card.vfx.shot) : Json(nullptr)},
              {"track", card.track},
              {"summary", card.summary},
              {"aspects", std::move(aspects)},
              {"review", std::string(review_status_text(card.review.status))},
              {"review_note", card.review.note}};
  // Present on ripple cards alone.
  if (card.ripple) detail["shots"] = card.shots;
  return detail;
}

}  // namespace

MarkColor change_mark_color(const ReportCard& card) {
  // The ripple flag is tested before the type, so a ripple is pink whatever change type it
  // carries.
  return card.ripple ? MarkColor::kPink : kind_color(card.type);
}

TimelineDocument report_timeline(const ReportModel& model, const ProjectSnapshot& new_snapshot,
                                 const CardFilter& filter) {
  TimelineDocument document;
  document.title =
      model.report.project_name.empty() ? "Untitled project" : model.report.project_name;
  document.metadata = Json{{"report_id", model.report.id},
                           {"old_snapshot_id", model.report.old_snapshot_id},
                           {"new_snapshot_id", model.report.new_snapshot_id},
                           {"headline", counts_headline(model.counts)}};
  // The snapshot drives the loop, so a card whose sequence is not in it gets no marker, while a
  // sequence without cards is still written in full.
  for (const Sequence& sequence : new_snapshot.sequences) {
    TimelineSequence out{.sequence = &sequence};
    for (const ReportCard& card : model.cards) {
      if (card.sequence_name != sequence.name || !filter.keeps(card)) continue;
      // A removed shot has just its old place, so its marker stands on the new cut at the record
      // in it used to have.
      const std::optional<ClipPlace>& place = card.new_place ? card.new_place : card.old_place;
      std::string comment = card.summary;
      // Each optional line is added when it has text, so a card without a VFX shot, review or note
      // leaves no empty labels in the comment.
      if (const std::string frames = shot_frames_text(card.vfx); !frames.empty()) {
        comment += "\nFrames: " + frames;
      }
      if (const std::string handles = handles_text(card.vfx); !handles.empty()) {
        comment += "\nHandles: " + handles;
      }
      const std::string line = review_line(card.review);
      if (!line.empty()) comment += "\nReview: " + line;
      if (!card.review.note.empty()) comment += "\nNote: " + card.review.note;
      // The name starts with the shot ID, else the clip name, else the sequence name, followed by
      // the badge, as in "SH010 – Trimmed". With neither place set the marker goes to tick 0.
      out.markers.push_back(TimelineMarker{.record_ticks = place ? place->record_in_ticks : 0,
                                           .name = (card.vfx.shot            ? *card.vfx.shot
                                                    : card.clip_name.empty() ? sequence.name
                                                                             : card.clip_name) +
                                                   " – " + card.badge,
                                           .comment = std::move(comment),
                                           .color = change_mark_color(card),
                                           .detail = card_detail(card)});
      if (const Clip* clip = shown_clip(sequence, card)) {
        // Keyed by clip id, so when two cards show the same clip the later card's colour replaces
        // the earlier one.
        out.clip_colors[clip->clip_id] = change_mark_color(card);
      }
    }
    document.sequences.push_back(std::move(out));
  }
  return document;
}

}  // namespace reelvane
