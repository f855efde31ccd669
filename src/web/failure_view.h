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
// "file_problems" (each failed project file once, as failure_json).
Json banner_variables(const std::vector<PathStatus>& statuses);

// Settings' list: one entry per watched path of `config` in stored order, with its state now
// and the projects found under it ("projects": "file", "name", "state" of "stored", "failed"
// or "not stored yet", "stored_at", and the failure's fields when failed).
Json settings_watch_paths(const Config& config, const std::vector<PathStatus>& statuses,
                          HistoryStore& db);

}  // namespace reelvane::detail
