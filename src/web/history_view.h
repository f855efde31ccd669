// The history slider of a project: every earlier save of one project file as a position on a
// slider (oldest first), turnovers marked, each opening the unsaved comparison of that save with
// the latest one, where the slider stays to step on. Built by the page routes for the project
// page and for a comparison whose new side is the file's latest save. Thread-safe (no state).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/store/turnovers.h"

namespace reelvane {

// The slider's variables: "latest" {id, timestamp}; "steps", oldest first, each {position, id,
// timestamp, url (the comparison with the latest), turnover (the names of the turnovers pinned
// on it, ", "-joined; "" for none), selected (at "value")}; "max" (the last position), "value"
// (the position of `selected_id`, else of the save before the latest) and "value_url" (its
// url), "has_selection" (`selected_id` is one of the steps), "marks" (the turnovers'
// positions: {position, percent, name}). `saves` are the project page's saves,
// newest first (each with "id" and "timestamp"), `turnovers` the file's, newest first;
// `selected_id` is the save compared now ("" on the project page). Absent when the file has no
// earlier save.
std::optional<Json> history_slider_view(const Json& saves, const std::vector<Turnover>& turnovers,
                                        const std::string& selected_id);

}  // namespace reelvane
