// The JSON form of a report's model, answered by the API's report endpoint and written by
// `reelvane-cli diff --json`: the report row, the headline and its counts, the events (cards) head
// to tail, the stored changes in the model's severity order (high, medium, low, then event), each
// with its event number, and the ripple groups. Every event and change carries its VFX shot
// ("shot", "lost_shot", "head_left", "tail_left", "rescan"; null and false before with_shots).
// Thread-safe (pure).
#pragma once

#include "core/base/models.h"
#include "core/report/report_model.h"

namespace reelvane {

// The events `filter` keeps and their changes; the headline and counts are of those events.
Json report_json(const ReportModel& model, const CardFilter& filter = {});

// The headline counts as the API gives them and a report row keeps them (counts_json): high,
// medium, low, ripples, ripple_shots, sound, sequences.
Json counts_json(const ReportCounts& counts);

}  // namespace reelvane
