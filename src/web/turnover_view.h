// Since the turnover: a stored turnover judged against its project's latest save, as its
// status endpoint and its page show it. Reads the two snapshots, the project's shot settings and
// the clip history the turnover status walks for each shot's path. Called by the turnover
// routes on request threads. Thread-safe (no state).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/models.h"
#include "core/export/turnover_sheet.h"
#include "core/report/review_status.h"
#include "core/shots/turnover_status.h"
#include "core/store/history_store.h"

namespace reelvane {

struct TurnoverReport {
  Turnover turnover;
  std::string project_name;        // as the turned-over save names it
  std::string turnover_timestamp;  // of the turned-over save
  std::string latest_snapshot_id;
  std::string latest_timestamp;
  HandleSettings handles;
  TurnoverStatus status;
  // The sign-off of each shot of status.shots (same order) as it stands in the latest save:
  // carried from the save it was given on while the shot's values are the same, else reopened.
  // A pull list of the turnover leaves out the shots whose status leaves_pull_list().
  std::vector<CardReview> reviews;
  // The frame rate of each sequence of the two saves, by name (the latest save's where both
  // have it).
  std::unordered_map<std::string, double> sequence_fps;
  // Their clocks, the same way.
  std::unordered_map<std::string, TimecodeFormat> sequence_clocks;
  std::unordered_map<std::string, int64_t> sequence_heights;  // picture heights, for the ALE
  // The shots whose sign-off as it stands leaves_pull_list(): out of the turnover's pull.
  std::set<std::string> skipped;
};

// A project file followed by the "Save As" copies that continue it, each the copy linked last
// (project_links.h); and a file followed by the files it continues, back to the first.
std::vector<std::string> continued_files(HistoryStore& db, const std::string& file_path);
std::vector<std::string> origin_files(HistoryStore& db, const std::string& file_path);

// The status of `turnover` against the latest stored save of its project file, or of the newest
// copy that continues it, with each shot's review. Throws
// SnapshotNotFound / SnapshotFileError when a snapshot file cannot be read, ValueError for shot
// rules that no longer compile.
TurnoverReport build_turnover_report(HistoryStore& db, const std::filesystem::path& data_dir,
                                     const Turnover& turnover);

// The clip as a state of its history stood: `shape` (the clip as a snapshot holds it) with the
// history's values, so that what the history does not keep (media rate, name, markers) stays.
Clip clip_in_state(const Clip& shape, const ClipState& state);

// The page of a shot's history: "/shot/{project}/{shot}", both percent-encoded.
std::string shot_page_url(const std::string& project_name, const std::string& shot);

// The turnover as the API lists it: turnover_id, snapshot_id, file_path, name, vendor, note,
// who, when, shots (a list, or null for every VFX shot).
Json turnover_json(const Turnover& turnover);

// GET /api/turnovers/<id>/status: the turnover, "latest" (snapshot_id, timestamp), "handles",
// "shots" (each: shot, sequence, severity, state, changes, then, now, head_left, tail_left,
// rescan, omitted, path, review {status, line, note, reviewer, reviewed_at, carried_from,
// reopened}) and "not_turned_over".
Json turnover_status_json(const TurnoverReport& report);

// The turnover package's rows (turnover_sheet.h): every shot turned over, with its status as the
// page words it, then the shots not turned over.
ShotSheet turnover_shot_sheet(const TurnoverReport& report);

// The turnover page's view model: the turnover, counts by state and by review status, the shot
// rows (unchanged ones only when `show_unchanged` or a review filter is given; with `review`, only
// the shots of that review status key, none for a key that is no status), the not-turned-over
// list.
Json turnover_page_view(const TurnoverReport& report, bool show_unchanged,
                        const std::string& review = "");

}  // namespace reelvane
