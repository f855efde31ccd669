// A report as the history database keeps it: the report row, one typed row per change (with
// what the exports need of its clips: speeds, media, the clock of its source times) and its
// ripple groups and sequence clocks. The database reads stored reports back in this form; an
// unsaved comparison is put into it by stored_report(), the same conversion the database stores
// through, so a stored report and the comparison it was made from build the same ReportModel.
// Thread-safe (values only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/change_kinds.h"
#include "core/base/models.h"
#include "core/base/timecode.h"

namespace reelvane {

struct StoredChange {
  ChangeType type = ChangeType::kMoved;
  Severity severity = Severity::kMedium;
  TrackKind kind = TrackKind::kSequence;
  std::string sequence_name;
  std::string clip_name;
  std::string description;  // the rule's one-line text
  std::string track;        // the clip's track now ("V2"); "" for a change of the sequence
  std::string old_track;    // the track it stood on before; "" when unknown or none
  std::optional<ClipPlace> old_place;
  std::optional<ClipPlace> new_place;
  std::optional<int64_t> head_frames;
  std::optional<int64_t> tail_frames;
  std::optional<int64_t> shift_frames;
  std::string detail;  // the readable detail line
  std::optional<std::string> ripple_group;
  // The media of the shown clip (the new one, else the old): its path ("" for none), file name,
  // synthetic kind ("" for a file, see MediaReference::kind) and the source in of the shown
  // clip, which is the thumbnail's time.
  std::string media_path;
  std::string media_file_name;
  std::string media_kind;
  int64_t source_in = 0;
  // The old clip's media path ("" when it has no media file) and source in; absent when the
  // change has no old clip or the row was stored before they were kept.
  std::optional<std::string> old_media_path;
  int64_t old_source_in = 0;
  // Speeds of the two clips (1 where a side is missing or the row predates them).
  double old_speed = 1.0;
  double new_speed = 1.0;
  // The clock the shown clip's source times are counted on; absent for rows stored before it was.
  std::optional<TimecodeFormat> source_clock;
  // The shown clip's identity in the project file (ClipID, which re-saves keep; "" for a change
  // of the sequence and rows stored before it was kept) and whether it plays: what a review of
  // the shot is kept against.
  std::string clip_id;
  bool enabled = true;
  // The old clip's ClipID where the comparison matched it to a clip of another (one clip of the
  // shot put in place of another); "" otherwise.
  std::string old_clip_id;
  bool operator==(const StoredChange&) const = default;
};

// How a sequence of the report shows time (its display rate, drop-frame, start).
struct ReportSequence {
  std::string name;
  TimecodeFormat timecode;
  bool operator==(const ReportSequence&) const = default;
};

struct StoredReport {
  std::string id;  // "" for an unsaved comparison
  std::string old_snapshot_id;
  std::string new_snapshot_id;
  std::string project_name;
  std::string timestamp;  // timestamp text of when the report was made
  int64_t change_count = 0;
  std::vector<std::string> sequences_added;
  std::vector<std::string> sequences_removed;
  std::vector<StoredChange> changes;  // in the comparison's order
  std::vector<RippleGroup> ripples;   // in id order
  std::vector<ReportSequence> sequences;
  bool operator==(const StoredReport&) const = default;
};

// The stored form of one change of a comparison.
StoredChange stored_change(const ClipChange& change);

// The stored form of `report`; the clocks of its sequences come from `new_snapshot` when one is
// given (a sequence it lacks gets none). Every text of the comparison must be a known key:
// change types and severities are the comparison's own.
StoredReport stored_report(const DiffReport& report, const ProjectSnapshot* new_snapshot);

// The clock of `name` in `report`, or nullopt when none was stored.
std::optional<TimecodeFormat> sequence_clock(const StoredReport& report, const std::string& name);

}  // namespace reelvane
