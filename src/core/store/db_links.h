// The project_links table and the search for a new file's origin. Used only by db.cpp, inside its
// lock and transactions. Thread-compatible.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/models.h"
#include "core/store/db_sqlite.h"
#include "core/store/project_links.h"

namespace reelvane::detail {

// One row per copy; sequences are looked up by their id for the search.
inline constexpr const char* kProjectLinksSql = R"sql(
CREATE TABLE IF NOT EXISTS project_links (
    file_path TEXT PRIMARY KEY,
    origin_file_path TEXT NOT NULL,
    origin_snapshot_id TEXT NOT NULL,
    first_snapshot_id TEXT NOT NULL,
    shared_sequences INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_project_links_origin ON project_links(origin_file_path);
CREATE INDEX IF NOT EXISTS idx_snapshot_sequences_sequence ON snapshot_sequences(sequence_id);
)sql";

// Stores the link (replacing one of the same file) inside the caller's transaction.
void insert_project_link(SqliteConnection& connection, const ProjectLink& link,
                         std::string_view doing);

std::optional<ProjectLink> project_link_row(SqliteConnection& connection,
                                            const std::string& file_path, std::string_view doing);

// The files that continue `origin_file_path`, the latest linked first.
std::vector<ProjectLink> continuation_rows(SqliteConnection& connection,
                                           const std::string& origin_file_path,
                                           std::string_view doing);

// The file `first` (a file's first save, not stored yet) continues, by the rule in
// project_links.h; nullopt when none.
std::optional<ProjectLink> find_origin(SqliteConnection& connection, const ProjectSnapshot& first,
                                       std::string_view doing);

}  // namespace reelvane::detail
