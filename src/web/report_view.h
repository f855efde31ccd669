// The report page's data: a stored report (or an unsaved comparison) turned into every text the
// page shows, so that the templates only place them. Built by the page routes per request.
// Thread-safe: pure functions (report_view tests whether media files exist for thumbnails).
#pragma once

#include <string>

#include "core/base/models.h"

namespace reelvane {

// What the page's URL asks for: filters (empty = all) and the view ("tape" for head to tail,
// anything else the severity view).
struct ReportQuery {
  std::string type;
  std::string severity;
  std::string sequence;
  std::string track;
  std::string view;
};

// A change in the form the history database gives it back (its row keys with the detail
// spread in), for comparisons that are never stored.
Json change_row(const ClipChange& change);

// The page variables: "report" (the report's own fields, without its changes), "counts_text"
// ("3 high · 1 medium · 24 shifted"), the filter choices and view links, and either the
// severity view ("sev_groups", "shifted") or the head-to-tail view ("tape"), every change row
// numbered by its event in head-to-tail order. `report` holds "changes" and "ripples" as
// Database::get_diff_report returns them.
Json report_view(const Json& report, const ReportQuery& query);

}  // namespace reelvane
