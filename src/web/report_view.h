// The report page's data: a report's model (a stored report, or an unsaved comparison) turned
// into every text the page shows, so that the templates only place them. Built by the page routes
// per request. Thread-safe: pure functions (nothing here touches the file system; the thumbnail
// route answers for media that is missing).
#pragma once

#include <string>

#include "core/base/models.h"
#include "core/report/report_model.h"

namespace reelvane {

// What the page's URL asks for: filters (empty = all; the keys of the change kinds) and the view
// ("tape" for head to tail, anything else the severity view).
struct ReportQuery {
  std::string type;
  std::string severity;
  std::string sequence;
  std::string track;
  std::string review;  // a review status key ("none" for the open ones)
  std::string vfx;     // "1": VFX shots only
  std::string view;
};

// The filter of the query; a key that names no change type or severity keeps no card.
CardFilter card_filter(const ReportQuery& query);

// The page variables: "report" (the report row: id, project_name, timestamp, change_count,
// old/new snapshot ids, sequences added and removed), "counts_text" (the model's headline of the
// cards the filters keep), the filter choices (keys with their titles) and view links,
// and either the severity view ("sev_groups", "ripples") or the head-to-tail view ("tape"),
// then the sound's cards ("sound"), and "print_rows": one line per card kept, in event order, for
// the printed list. Every card carries its model event number, and a VFX shot's card its shot
// (linked to the shot's history page), frames and handles.
Json report_view(const ReportModel& model, const ReportQuery& query);

// A sign-off as the review partial shows it: change_id, status, status_title, signed, line, note,
// reviewer, reviewed_at, reopened. The report's cards, the turnover page and a shot's history.
Json review_view(const CardReview& review);

// The review filter's choices (value, label, selected) for the status key `selected`.
Json review_choices(const std::string& selected);

}  // namespace reelvane
