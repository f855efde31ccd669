// The change list that every export writes (CSV, spreadsheet, change EDL): one row per card of
// the report's model, in its order and with its event numbers, counts and lines, so an export
// says exactly what the report page says. Built by build_export_report; the writers only place
// what it holds. Thread-safe (values only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/report/report_model.h"

namespace reelvane {

struct ExportChange {
  int64_t event = 0;  // the card's event number
  std::string sequence_name;
  std::string track;  // "V1", "A2", ...; a ripple's tracks "V1–V3, A1"; "" for the sequence
  bool audio = false;
  bool ripple = false;
  ChangeType change_type = ChangeType::kMoved;
  Severity severity = Severity::kMedium;
  std::string badge;              // the card's label: "Trimmed", "Slipped", "Ripple", ...
  std::vector<ChangeType> types;  // of every aspect of the card
  std::string clip_name;
  int64_t count = 1;                   // shots in the row (a ripple's shots)
  std::optional<ClipPlace> old_place;  // timecode texts as the page shows them, and ticks
  std::optional<ClipPlace> new_place;
  std::optional<int64_t> head_frames;
  std::optional<int64_t> tail_frames;
  std::optional<int64_t> shift_frames;
  double old_speed = 1.0;
  double new_speed = 1.0;
  std::string media_file_name;
  std::string media_path;
  std::string media_kind;         // "" for media from a file; a synthetic kind otherwise
  int64_t media_source_in = 0;    // the thumbnail's source time
  int64_t media_start_ticks = 0;  // the timecode of the media's first frame, in ticks
  std::string description;        // the card's lines, "; " between them
  std::string thumbnail_path;     // a cached JPEG of the shot, or ""
  // No cached frame, and the shot's media file is not on this machine: the spreadsheet says
  // "media offline" where the frame would be, as the pages' tile does.
  bool media_offline = false;
  ReviewStatus review_status = ReviewStatus::kNone;
  std::string review;       // review_line(): "ok — from the 10:02 save", "query", "" for none
  std::string review_note;  // the reviewer's note
  CardShot vfx;             // the card's VFX shot, frames and handles
  bool operator==(const ExportChange&) const = default;
};

struct ExportReport {
  std::string project_name;
  std::string old_time;  // the two snapshots' times, timestamp text ("" when unknown)
  std::string new_time;
  std::string headline;         // the page's headline counts of the rows kept
  std::string review_headline;  // review_counts_text() of the rows kept
  ReportCounts counts;
  std::vector<std::string> sequences_added;
  std::vector<std::string> sequences_removed;
  std::vector<ReportSequence> sequences;  // the clocks the report kept
  std::vector<ExportChange> changes;      // the picture's rows
  std::vector<ExportChange> sound_changes;
  bool operator==(const ExportReport&) const = default;
};

// The export of `model`, keeping the cards `filter` keeps; `old_time`/`new_time` are the two
// saves' timestamp texts. `thumbnail_dir`, when given, is searched for cached shots.
ExportReport build_export_report(const ReportModel& model, const CardFilter& filter,
                                 const std::string& old_time, const std::string& new_time,
                                 const std::string& thumbnail_dir = "");

// The clock of `name` in `report`: the one it kept, or 24 fps non-drop from 0.
TimecodeFormat export_clock(const ExportReport& report, const std::string& name);

// One cell of an export row: text, or a whole number (spreadsheets keep it a number).
struct ExportCell {
  std::string text;
  std::optional<int64_t> number;
  bool from_project = false;  // text read from a project file, which may hold a formula start
};

// The column titles shared by the CSV and the spreadsheet, and one row's cells under them: the
// shot ID before the clip; a VFX shot's frames and its handles against its turnover at the end.
const std::vector<std::string>& export_columns();
std::vector<ExportCell> export_cells(const ExportChange& change);

}  // namespace reelvane
