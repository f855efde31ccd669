// Page view models: what a dashboard page shows, with every text already made (names, lists of
// names), so that its template only places values. The page routes build them from what they
// read and add the members every page has; PageRenderer turns them into template data.
// Thread-safe (no state).
//
// A view model is a JSON object of texts, flags, lists and objects. Numbers are shown as their
// decimal text; null, "" and false test false in sections. Rows read from the database keep
// their stored members and gain the texts their page shows.
#pragma once

#include <vector>

#include "core/base/models.h"
#include "core/store/history_store.h"

namespace reelvane {

// The report list ("/"): `diffs`, each report row with sequences_added_text and
// sequences_removed_text ("A, B" from the stored list text) and, for reports that keep their
// headline counts, `count_chips` ({key, text}: "3 high", "1 ripple (605 shots)", "4 sound"),
// `no_changes` and sequences_touched_text.
Json index_view(std::vector<Row> diffs);

// The snapshot list ("/snapshots"): `snapshots`, each snapshot row with file_name (the last
// component of its file_path), shown_path and the project_url of its file.
Json snapshots_view(std::vector<Row> snapshots);

}  // namespace reelvane
