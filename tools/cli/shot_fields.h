// The shot fields of `reelvane-cli diff --json`: each change's shot ID under the shot rules and,
// with OLD taken as the turnover, the handles its clip in NEW leaves against its cut in OLD.
// Called by the diff command. Pure; thread-compatible.
#pragma once

#include <optional>
#include <string>

#include "core/base/models.h"
#include "core/report/report_model.h"
#include "core/shots/handles.h"
#include "core/shots/shot_rules.h"

namespace reelvane::cli {

// Reads "--handles N" or "--handles N,M" (head N, tail M, else N on both sides); nullopt for a
// text that is not one or two whole numbers from 0 to MAX_HANDLE_FRAMES.
std::optional<HandleSettings> parse_handles(const std::string& text);

// Adds to every member of `report_json["changes"]` and `["events"]` (report_json of `model`, the
// model of `report`): "shot" (the ID, or null), "head_left", "tail_left" (frames of handle still
// covered in NEW, negative = beyond; null unless the shot is in both), "rescan" (true when the
// cut reaches outside the handles or the source changed). An event takes its first change's.
void add_shot_fields(Json& report_json, const ReportModel& model, const DiffReport& report,
                     const ProjectSnapshot& old_snapshot, const ProjectSnapshot& new_snapshot,
                     const ShotMatcher& matcher, const HandleSettings& handles);

}  // namespace reelvane::cli
