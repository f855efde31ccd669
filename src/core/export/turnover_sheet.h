// The turnover package: what a VFX editor sends a vendor after a turnover was judged against the
// latest save. One row per shot — every shot turned over, then the shots added since — holding
// the count sheet's columns, worded as the turnover page words them (shot_state_text,
// shot_changes_text, the handle path), and the places a pull needs. The shot list is written as
// CSV and as a workbook here; the pull EDL and the ALE (turnover_pull.h) read the same rows.
// Called by the turnover routes and the tests. Thread-safe (values only; each workbook is built
// in files of its own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/models.h"
#include "core/base/timecode.h"
#include "core/shots/handles.h"
#include "core/shots/turnover_status.h"

namespace reelvane {

// A row's frames and places, for the writers that need more than its texts.
struct ShotPull {
  TimecodeFormat record_clock;  // the sequence's
  TimecodeFormat source_clock;  // the media's own (source_timecode of the clip)
  int64_t record_in_ticks = 0;
  int64_t record_out_ticks = 0;
  int64_t source_in_ticks = 0;  // from the media's first frame, as the clip holds them
  int64_t source_out_ticks = 0;
  double speed = 1.0;
  std::string media_path;       // "" for media made in the project
  std::string media_file_name;  // its file name
  bool synthetic = false;       // a graphic, title, matte...: nothing to pull
  bool operator==(const ShotPull&) const = default;
};

struct ShotSheetRow {
  std::string shot;
  std::string sequence;
  std::string vendor;
  std::string turnover;
  std::string status;   // shot_state_text
  std::string changes;  // shot_changes_text
  std::string record_in;
  std::string record_out;
  std::string source_clip;
  std::string reel;  // the media file's name without its extension
  std::string source_in;
  std::string source_out;
  ShotFrames frames;     // in the turnover's count; for a shot added since, its own
  std::string handles;   // "8+8"
  std::string speed;     // "100.0%"
  std::string notes;     // the handle path: "+5 fr head on 10:02 = 5 ≤ 8"
  bool skipped = false;  // its change is signed off as "skip"
  // A pull: the shot is new, changed or needs a rescan (not omitted, not skipped).
  bool pulled = false;
  ShotPull place;
  bool operator==(const ShotSheetRow&) const = default;
};

struct ShotSheet {
  std::string project_name;
  std::string turnover;
  std::string vendor;
  HandleSettings handles;
  std::vector<ShotSheetRow> rows;
  bool operator==(const ShotSheet&) const = default;
};

// What the sheet says about the turnover beyond its status.
struct ShotSheetSource {
  std::string project_name;
  std::string turnover;  // its name, "TO-03"
  std::string vendor;
  HandleSettings handles;
  // Each sequence's clock by name, the latest save's where both saves have it.
  std::unordered_map<std::string, TimecodeFormat> clocks;
  // Shots whose change as it stands is signed off "skip": they stay on the list and leave pulls.
  std::set<std::string> skipped;
};

ShotSheet build_shot_sheet(const TurnoverStatus& status, const ShotSheetSource& source);

// The column titles of the shot list, shared by the CSV and the workbook.
const std::vector<std::string>& shot_sheet_columns();

// The shot list as CSV (RFC 4180, CRLF, project texts that look like formulas neutralised, as the
// change list's).
std::string shot_sheet_csv(const ShotSheet& sheet);

// The shot list as a workbook: a "Shots" sheet with the CSV's columns (frames as numbers), a
// frozen header row and an autofilter, rows filled by status, printed landscape one page wide.
// Written beside `file` and renamed into place; throws ExportError naming the file.
void write_shot_sheet_xlsx(const ShotSheet& sheet, const std::filesystem::path& file);
std::string shot_sheet_xlsx_bytes(const ShotSheet& sheet);

}  // namespace reelvane
