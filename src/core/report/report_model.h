// One report as every output shows it. The stored changes of a report (or of an unsaved
// comparison, put into the stored form by stored_report()) are folded into cards and numbered,
// ordered and counted here once; the report page, the list's counts, CSV, XLSX, EDL, the JSON API
// and the command-line text render a ReportModel and never re-sort, re-count or renumber.
// Built by the page and export routes per request and by the command-line tool; the database
// builds one at save time for the counts it keeps on the report row. Thread-safe (values only).
//
// The rules, in the order they apply:
//  - One shot, one card. The changes of one clip in one save (same sequence, clip name, track and
//    record places) make one card; each change is an aspect with its own line, in rule order.
//    A "moved" of zero frames never shows (one stored without its frames stays); with a retime it
//    is the retime's own duration change and goes; otherwise a duration-only "moved" is a trim of
//    the tail (the record in stayed) or of the head (the record out stayed). A trim that slid on
//    the timeline adds a "Moved" line. A trim whose sides moved the same way is a slip: its label
//    is "Slipped". A card whose every aspect went is dropped. The card's type, severity and badge
//    are those of its highest aspect (severity rank, then rule order).
//  - One ripple, one event. Ripple groups of one sequence that shifted by the same ticks are one
//    ripple card, over every track they touch; a shot of the same sequence that only shifted by
//    that amount (same track, same duration, no other aspect) from the edit point on is folded
//    into it. The edit point is the earliest record in (before or after) of the ripple's shots.
//  - Order and event numbers: head to tail — sequences in the order the report first names them,
//    then record in (the new place, else the old; a change without a place heads its sequence),
//    then the comparison's order. The picture's cards (video tracks, the sequence's own changes,
//    ripples touching a video track) come first, then the sound's; events are numbered 1… over
//    that whole order. Filters hide cards but never renumber them.
//  - Counts: cards that are not ripples, by severity, picture and sound apart; ripples once each
//    with their shot count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/change_kinds.h"
#include "core/report/review_status.h"
#include "core/report/stored_report.h"
#include "core/shots/handles.h"

namespace reelvane {

// One line of a card: what happened to the shot in one respect.
struct CardAspect {
  ChangeType type = ChangeType::kMoved;
  Severity severity = Severity::kMedium;
  std::string label;  // "Trimmed", "Slipped", "Moved", ...
  std::string text;   // "Head trimmed 4 fr (96 → 92 fr)"
  bool operator==(const CardAspect&) const = default;
};

// The VFX shot of a change or a card, as with_shots() (report_shots.h) finds it under the
// project's shot rules and latest turnover; empty until then.
struct CardShot {
  std::optional<std::string> shot;  // the clip's shot ID as it stands now (as it stood, if removed)
  // The ID the clip had before the save and lost in it (its card has a "shot_id_lost" line:
  // "GZ_010_0040 lost its shot ID on V3 at 01:02:03:04").
  std::optional<std::string> lost_shot;
  std::optional<ShotFrames> frames;  // the shot's frames as the vendor counts them
  // Against the project's latest turnover that included the shot; absent when none did.
  std::string turnover;  // its name
  std::optional<int64_t> head_left;
  std::optional<int64_t> tail_left;
  bool rescan = false;
  int64_t vfx_shots = 0;  // the shots with an ID among the card's (a ripple's) clips
  bool operator==(const CardShot&) const = default;
};

struct ReportCard {
  int64_t event = 0;  // 1-based, head to tail over the whole report
  bool ripple = false;
  ChangeType type = ChangeType::kMoved;
  Severity severity = Severity::kMedium;
  TrackKind kind = TrackKind::kSequence;  // a ripple touching any video track is the picture's
  std::string badge;                      // the first aspect's label; "Ripple" for a ripple
  std::string sequence_name;
  std::string clip_name;  // a ripple: its first shot
  std::string track;      // a ripple: its tracks as "V1–V5, A1–A6"
  std::vector<CardAspect> aspects;
  std::vector<size_t> changes;  // the stored changes folded in (indices into report.changes)
  // From the card's first change: where the shot stood and how much changed.
  std::optional<ClipPlace> old_place;
  std::optional<ClipPlace> new_place;
  std::optional<int64_t> head_frames;
  std::optional<int64_t> tail_frames;
  std::optional<int64_t> shift_frames;
  std::string media_path;
  std::string media_file_name;
  std::string media_kind;
  int64_t source_in = 0;
  std::optional<std::string> old_media_path;  // see StoredChange
  int64_t old_source_in = 0;
  double old_speed = 1.0;
  double new_speed = 1.0;
  std::optional<TimecodeFormat> source_clock;
  std::string clip_id;  // the shown clip's ClipID ("" when unknown)
  bool enabled = true;
  std::string old_clip_id;  // the clip it took the place of, when that had another ClipID
  // A ripple: its shots, its shift, the shot before its edit point, and the tracks it touched.
  int64_t shots = 1;
  int64_t shift_ticks = 0;
  std::string after_clip;
  std::string edit_point;  // timecode of the edit point
  std::vector<std::string> tracks;
  std::string summary;  // a ripple's one line; for other cards the aspects joined with "; "
  CardReview review;    // none until with_reviews() (change_review.h) fills it
  CardShot vfx;         // a ripple's has no shot of its own, only its count of VFX shots
  bool operator==(const ReportCard&) const = default;
};

// Which cards to show; an empty list keeps every value. A card passes the type filter when any
// of its aspects has that type, the track filter when it is on (or, a ripple, touched) that track,
// the review filter by the card's review status.
struct CardFilter {
  std::vector<ChangeType> types;
  std::vector<Severity> severities;
  std::vector<std::string> sequences;
  std::vector<std::string> tracks;
  std::vector<ReviewStatus> reviews;
  bool vfx_only = false;  // cards of VFX shots (and clips that lost their shot ID) only
  bool keeps(const ReportCard& card) const;
  bool empty() const;
};

struct ReportCounts {
  int64_t high = 0;  // picture cards that are no ripple, by severity
  int64_t medium = 0;
  int64_t low = 0;
  int64_t ripples = 0;  // ripple cards, picture and sound
  int64_t ripple_shots = 0;
  int64_t sound = 0;  // sound cards that are no ripple
  int64_t sound_high = 0;
  std::vector<std::string> sequences;  // the sequences the counted cards touch, report order
  bool operator==(const ReportCounts&) const = default;
};

// "3 high · 1 medium · 1 ripple (605 shots) · 4 sound"; "No shot changes" when all are 0.
std::string counts_headline(const ReportCounts& counts);

struct ReportModel {
  StoredReport report;
  std::vector<ReportCard> cards;       // head to tail; cards[i].event == i + 1
  ReportCounts counts;                 // of every card
  std::vector<CardShot> change_shots;  // by stored change; empty until with_shots()

  // The cards' places in `cards` in severity order: high, medium, low, then by event.
  std::vector<size_t> by_severity() const;
  // The counts of the cards `filter` keeps.
  ReportCounts count(const CardFilter& filter) const;
  bool operator==(const ReportModel&) const = default;
};

ReportModel build_report_model(StoredReport report);

// "V1–V5, A1–A6" for a set of track labels: video first, runs of consecutive tracks as ranges.
std::string track_ranges(const std::vector<std::string>& labels);

}  // namespace reelvane
