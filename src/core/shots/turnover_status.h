// Since the turnover: every shot a turnover gave a vendor, judged against the project's latest
// save — what changed, how much handle is left, whether it needs a rescan or left the cut — and
// the shots added since that were never turned over. Called by the turnover page, its API and
// exports, and by each save's report for the handle fields. Pure; thread-safe.
//
// A shot is found in a snapshot by its ID under the shot rules. Where several video clips carry
// one ID (a plate on V1 and its comp above), the shot is the one on the highest track, the
// earliest on it: that is the layer the cut shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/models.h"
#include "core/shots/handles.h"
#include "core/shots/shot_rules.h"

namespace reelvane {

// What happened to a shot since the turnover, in the order shown.
enum class ShotChange {
  kOmitted,
  kSourceChanged,
  kNewVersion,
  kTrimmed,
  kRetimed,
  kMoved,
  kDisabled,
  kEnabled
};
// "omitted", "source changed", "new version", "trimmed", "retimed", "moved", "disabled",
// "enabled".
std::string_view shot_change_text(ShotChange change);

// Where a shot stands in one snapshot.
struct ShotPlace {
  const Sequence* sequence = nullptr;  // borrowed from the snapshot
  const Clip* clip = nullptr;
};

// Every shot of the snapshot by ID, in order of first appearance (sequence, track, time).
std::vector<std::pair<std::string, ShotPlace>> find_shots(const ProjectSnapshot& snapshot,
                                                          const ShotMatcher& matcher);

// The grade a shot gets on the turnover page: "high" (rescan or omitted), "medium" (changed
// within handles), "" (unchanged: hidden by default).
struct ShotStatus {
  std::string shot;
  std::vector<ShotChange> changes;
  std::string sequence_name;
  std::optional<Clip> then;  // the shot as turned over
  std::optional<Clip> now;   // as it stands in the latest save; nullopt when omitted
  ShotFrames frames_then;
  std::optional<ShotFrames> frames_now;
  int64_t head_left = 0;
  int64_t tail_left = 0;
  bool rescan = false;
  bool omitted = false;
  HandlePath path;
  std::string severity;
};

struct TurnoverStatus {
  std::vector<ShotStatus> shots;  // in the order of the turnover's cut
  // Shots in the latest save that the rules name and the turnover did not include.
  std::vector<std::string> not_turned_over;
  // The same shots as they stand in the latest save (no `then`; frames from their own cut), in
  // the same order: what a pull of the shots new since the turnover needs.
  std::vector<ShotStatus> added;
};

// How a shot stands, worded the same on the turnover page, in its API and in every export:
// "rescan needed", "omitted", "within handles", "unchanged", "not turned over".
std::string_view shot_state_text(const ShotStatus& shot);

// The shot's changes since the turnover as one reason: "trimmed, moved" ("" when unchanged).
std::string shot_changes_text(const ShotStatus& shot);

// The saves after the turnover that changed a clip, oldest first, each with its label and the
// clip as it then stood (by clip_id; empty when the history knows none).
using ClipHistory = std::function<std::vector<std::pair<std::string, Clip>>(const Clip& clip)>;

// The status of `shots` (every shot the rules find in `turnover` when nullopt) against `latest`.
// Shots named but not in the turnover's cut are left out.
TurnoverStatus turnover_status(const ProjectSnapshot& turnover,
                               const std::optional<std::vector<std::string>>& shots,
                               const ProjectSnapshot& latest, const ShotMatcher& matcher,
                               const HandleSettings& settings, const ClipHistory& history);

}  // namespace reelvane
