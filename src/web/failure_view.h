// The failure display's view model: the problem banner every page shows (watched paths missing
// or failed, and project files whose saves failed, each with its sentence and the technical
// chain behind a disclosure), the failures of "/api/status", and Settings' watched paths with the
// projects found under each and their state. Internal to the web module. Thread-safe.
#pragma once

#include <vector>

#include "core/base/models.h"
#include "core/store/config.h"
#include "core/watch/path_status.h"

namespace reelvane {
class HistoryStore;
}

namespace reelvane::detail {

// "what", "file", "name" (the file name, "" for a whole path), "when", "sentence", "messages".
Json failure_json(const PathFailure& failure);

// What the banner needs: "has_problems", "problems" (each path missing or failed: "path",
// "state", "what", "when", "message" (the deepest cause), "sentence", "messages") and
// "file_problems" (each failed project file once, as failure_json) and, while saves wait in the
// spool for a team history out of reach, "spool_text": "Team history unreachable since 10:42 —
// 3 saves waiting" (local time).
Json banner_variables(const std::vector<PathStatus>& statuses, const SpoolState& spool = {});

// The spool's line of the banner, "" while the team history answers.
std::string spool_text(const SpoolState& spool);

// Settings' list: one entry per watched path of `config` in stored order, with its state now
// and the projects found under it ("projects": "file", "name", "state" of "stored", "failed"
// or "not stored yet", "stored_at", and the failure's fields when failed).
Json settings_watch_paths(const Config& config, const std::vector<PathStatus>& statuses,
                          HistoryStore& db);

}  // namespace reelvane::detail
