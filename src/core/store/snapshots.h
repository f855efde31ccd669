// Snapshot files: one JSON file per snapshot, snapshots/{snapshot_id}.json.zst in the data
// directory the caller passes (start-up's, handed down): pure ASCII JSON text in one zstd
// frame, written whole and atomically. Plain snapshots/{snapshot_id}.json files, as earlier
// versions wrote them, are read as well.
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
std::filesystem::path save_snapshot(const ProjectSnapshot& snapshot,
                                    const std::filesystem::path& data_dir);

// Reads the snapshot with that id. Throws SnapshotNotFound "Snapshot not found: {id}" when no file
// exists for it (an id holding "/" or "\" never names a file), and SnapshotFileError naming the
// file, with the cause nested, when the file cannot be read or is not a valid snapshot.
ProjectSnapshot load_snapshot(const std::string& snapshot_id,
                              const std::filesystem::path& data_dir);

// Reads the snapshot file at `file` (compressed or plain), as load_snapshot does; the command-line
// tool reads the files it is given with it. Throws SnapshotFileError naming the file.
ProjectSnapshot load_snapshot_file(const std::filesystem::path& file);

// The path of the file (compressed or plain) of that id, or nullopt when there is none.
std::optional<std::filesystem::path> find_snapshot_file(const std::string& snapshot_id,
                                                        const std::filesystem::path& data_dir);

// The JSON text of a snapshot file, compressed or plain. Throws SnapshotFileError naming the
// file, with the cause nested, when it cannot be read or its compressed data is damaged.
std::string read_snapshot_text(const std::filesystem::path& file);

// Paths of every *.json and *.json.zst entry of the snapshots folder, newest modification first;
// empty (and nothing created) when the folder does not exist.
std::vector<std::filesystem::path> list_snapshot_files(const std::filesystem::path& data_dir);

}  // namespace reelvane
