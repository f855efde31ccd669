// Demonstration content for the dashboard: generated project files in a few versions, their
// snapshots and the change reports between them, stored in the data directory given exactly as
// the watchers would store them. Used by reelvane-dashboard (browser tests,
// screenshots, trying the pages by hand). Not thread-safe: call before serving.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace reelvane {

class HistoryStore;

namespace seed {

// Writes version `version` (0 = the first) of the named demonstration project to `path`.
// Every version differs from the one before by a fixed set of edits, so a watcher of that file
// stores a report for each new version. Throws std::runtime_error for an unknown project name.
void write_project_version(const std::string& project, int version,
                           const std::filesystem::path& path,
                           const std::optional<std::filesystem::path>& media_file);

// The names write_project_version knows, comma-separated (for usage texts).
std::string project_names();

// Stores several projects' snapshots and the reports between their versions in `db`, with
// timestamps spread over the last two days; project files go to `work_dir`. When `media_file` is
// given, some clips point at it, so their reports have real thumbnails.
void seed_history(HistoryStore& db, const std::filesystem::path& work_dir,
                  const std::optional<std::filesystem::path>& media_file);

}  // namespace seed
}  // namespace reelvane
