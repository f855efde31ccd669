// The change list that every export writes (CSV, spreadsheet, change EDL): one row per change,
// in head-to-tail order per sequence, with timecodes at the sequence rate and the frame deltas
// worked out once. Built from a comparison by build_export_report; the writers only place what
// it holds. Thread-safe (values only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/base/timecode.h"

namespace reelvane {

// How a sequence shows time, as its report does: display rate, drop-frame counting and the
// timecode of its first frame.
struct ExportSequence {
  std::string name;
  double fps = 24.0;
  bool drop_frame = false;
  int64_t start_ticks = 0;
  TimecodeFormat timecode() const {
    return TimecodeFormat{.fps = fps, .drop_frame = drop_frame, .start_ticks = start_ticks};
  }
  bool operator==(const ExportSequence&) const = default;
};

// Where one clip stood: ticks, its speed for the EDL's motion lines, and the clock its source
// times are shown on (the media's own timecode; absent: the sequence's rate from 0).
struct ExportPlacement {
  int64_t record_in = 0;
  int64_t record_out = 0;
  int64_t source_in = 0;
  int64_t source_out = 0;
  double speed_ratio = 1.0;
  std::optional<TimecodeFormat> source_clock;
  bool operator==(const ExportPlacement&) const = default;
};

struct ExportChange {
  int64_t event = 0;  // 1-based position within its sequence, head to tail
  std::string sequence_name;
  std::string track;  // "V1", "A2", ...; "" for a change of a whole sequence
  bool audio = false;
  std::string change_type;
  std::string severity;
  std::string clip_name;
  int64_t count = 1;         // changes folded into this row (a ripple group counts all its shots)
  std::string ripple_group;  // shared by the shots of one ripple; "" otherwise
  std::optional<ExportPlacement> old_place;
  std::optional<ExportPlacement> new_place;
  // Frames trimmed (positive) or extended (negative) at the head and the tail of the source
  // range, and frames the record in moved later; absent unless both clips are known.
  std::optional<int64_t> head_frames;
  std::optional<int64_t> tail_frames;
  std::optional<int64_t> shift_frames;
  std::string media_file_name;
  std::string media_path;
  int64_t media_source_in = 0;  // the thumbnail's source time (the shown change row's rule)
  std::string description;
  std::string thumbnail_path;  // a cached JPEG of the shot, or ""
  bool operator==(const ExportChange&) const = default;
};

struct ExportReport {
  std::string project_name;
  std::string old_time;  // the two snapshots' times, timestamp text
  std::string new_time;
  std::vector<std::string> sequences_added;
  std::vector<std::string> sequences_removed;
  std::vector<ExportSequence> sequences;  // every sequence that a change names
  std::vector<ExportChange> changes;      // video (picture) changes
  std::vector<ExportChange> sound_changes;
  bool operator==(const ExportReport&) const = default;
};

// Which changes an export keeps; an empty list keeps everything. The report page's filters.
struct ExportFilter {
  std::vector<std::string> change_types;
  std::vector<std::string> severities;
  std::vector<std::string> sequences;
  std::vector<std::string> tracks;
  bool keeps(const ExportChange& change) const;
};

// The export of `report`, which compared `old_snapshot` with `new_snapshot` (their sequences
// give the rates). Rows sort by sequence (first mention in the report), then record in; rows of
// one ripple group fold into one. `thumbnail_dir`, when given, is searched for cached shots.
ExportReport build_export_report(const DiffReport& report, const ProjectSnapshot& old_snapshot,
                                 const ProjectSnapshot& new_snapshot, const ExportFilter& filter,
                                 const std::string& thumbnail_dir = "");

// The clock of a placement's source times on `sequence`: its own, or the sequence's rate from 0.
TimecodeFormat source_clock_of(const ExportPlacement& place, const ExportSequence& sequence);

// The sequence named `name` in `report`, or defaults (24 fps, non-drop) when none is known.
ExportSequence export_sequence(const ExportReport& report, const std::string& name);

// One cell of an export row: text, or a whole number (spreadsheets keep it a number).
struct ExportCell {
  std::string text;
  std::optional<int64_t> number;
  bool from_project = false;  // text read from a project file, which may hold a formula start
};

// The column titles shared by the CSV and the spreadsheet, and one row's cells under them.
const std::vector<std::string>& export_columns();
std::vector<ExportCell> export_cells(const ExportChange& change, const ExportSequence& sequence);

// Sorts by sequence then record in, folds ripple groups, numbers events. Used by the builder;
// reachable for tests that start from hand-made rows.
std::vector<ExportChange> arrange_changes(std::vector<ExportChange> changes,
                                          const std::vector<std::string>& sequence_order);

}  // namespace reelvane
