// The turnovers table and the clip-history query of the turnover status. Used only by db.cpp,
// inside its lock and transactions. Thread-compatible.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db_sqlite.h"
#include "core/store/turnovers.h"

namespace reelvane::detail {

// One row per turnover; `shots` holds the chosen shot IDs as a JSON list, NULL for every VFX shot.
inline constexpr const char* kTurnoversSql = R"sql(
CREATE TABLE turnovers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    snapshot_id TEXT NOT NULL,
    file_path TEXT NOT NULL,
    name TEXT NOT NULL,
    vendor TEXT NOT NULL,
    note TEXT NOT NULL,
    shots TEXT,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_turnovers_file ON turnovers(file_path, id);
CREATE INDEX idx_turnovers_snapshot ON turnovers(snapshot_id);
)sql";

// Inserts the row (its turnover_id is ignored) and returns the new id. Runs inside the caller's
// transaction.
int64_t insert_turnover(SqliteConnection& connection, const Turnover& turnover,
                        std::string_view doing);

// Turnovers of one project file, newest first; all of them for an empty path.
std::vector<Turnover> turnover_rows(SqliteConnection& connection, const std::string& file_path,
                                    std::string_view doing);
std::optional<Turnover> turnover_row(SqliteConnection& connection, int64_t turnover_id,
                                     std::string_view doing);

// Every state a clip of `file_path` (only `clip_id` unless it is empty) took in the saves
// stored after `snapshot_id` (from the first save when it is empty), in storing order, each
// dated by the first stored save that shows it. Empty when the history knows neither.
std::vector<ClipState> clip_states_after(SqliteConnection& connection, const std::string& file_path,
                                         const std::string& snapshot_id, const std::string& clip_id,
                                         std::string_view doing);

}  // namespace reelvane::detail
