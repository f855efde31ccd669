// Snapshot files: one JSON file per snapshot, snapshots/{snapshot_id}.json in a base directory
// (the data directory unless a caller passes one). Written whole and atomically, pure ASCII.
// Called by the watcher (save, load the previous one) and the dashboard (load). Thread-safe: no
// shared state; files are named by fresh ids and read only after they were written whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/models.h"

namespace reelvane {

// Writes the snapshot's file, replacing any file of that name, and returns its path. Throws
// FileSystemError.
std::filesystem::path save_snapshot(
    const ProjectSnapshot& snapshot,
    const std::optional<std::filesystem::path>& base_dir = std::nullopt);

// Reads the snapshot with that id. Throws SnapshotNotFound "Snapshot not found: {id}" when no file
// exists for it (an id holding "/" or "\" never names a file), and SnapshotFileError naming the
// file, with the cause nested, when the file cannot be read or is not a valid snapshot.
ProjectSnapshot load_snapshot(const std::string& snapshot_id,
                              const std::optional<std::filesystem::path>& base_dir = std::nullopt);

// Paths of every *.json entry of the snapshots folder, newest modification first; empty (and
// nothing created) when the folder does not exist.
std::vector<std::filesystem::path> list_snapshot_files(
    const std::optional<std::filesystem::path>& base_dir = std::nullopt);

// The data directory (asked anew on every call).
std::filesystem::path get_default_base_dir();

}  // namespace reelvane
