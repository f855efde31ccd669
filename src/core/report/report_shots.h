// A report's VFX shots: each change's and card's shot ID under the project's shot rules, the clips
// that lost their ID in the save, each VFX shot's frames as the vendor counts them, and the handles
// it has left against the project's latest turnover that included it. Found when a report is
// shown, not when it is stored: shot rules are edited and turnovers pinned after a save, and a
// stored report then shows its shots as the project now names and judges them. Called by the page,
// export and API routes and the command-line tool on a built model. Pure; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/report/report_model.h"
#include "core/shots/handles.h"
#include "core/shots/shot_rules.h"

namespace reelvane {

// A turnover a shot may be judged against. Its snapshot is asked for (at most once) only when a
// changed shot may have been in it; nullptr when it cannot be read. What it returns is borrowed
// for the call.
struct ShotTurnover {
  std::string name;  // "TO-03"
  std::function<const ProjectSnapshot*()> snapshot;
  std::optional<std::vector<std::string>> shots;  // nullopt: every VFX shot of that save
};

// What the shots are found in; the pointers are borrowed for the call. A snapshot that is
// missing (its file pruned or unreadable) leaves the changes of its side without clips.
struct ReportShotSources {
  const ProjectSnapshot* old_snapshot = nullptr;
  const ProjectSnapshot* new_snapshot = nullptr;
  const ShotMatcher* matcher = nullptr;  // required
  HandleSettings handles;
  std::vector<ShotTurnover> turnovers;  // newest first
};

// The handles a shot has left against its turnover, worded as on the turnover page: "TO-03: head
// 5 fr, tail −2 fr left — rescan needed" ("within handles" when both hold and the source stayed);
// "" when the shot was not turned over.
std::string handles_text(const CardShot& shot);

// "1001 · 1009–1104 · 1112 (cut 96 fr, working 112 fr)": head in, cut in–cut out, tail out and the
// two durations; "" without frames.
std::string shot_frames_text(const CardShot& shot);

// `model` with a "shot_id_lost" change for every clip of the new save that had a shot ID in the
// old one and has none now (the cards folded again when there is one), then model.change_shots
// and every card's `vfx` filled in. Call it before with_reviews.
ReportModel with_shots(ReportModel model, const ReportShotSources& sources);

}  // namespace reelvane
