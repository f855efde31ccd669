// Snapshot files: one JSON file per snapshot, snapshots/{snapshot_id}.json.zst in the data
// directory the caller passes (start-up's, handed down), written whole and atomically: pure
// ASCII JSON text in one zstd frame (a full snapshot), or a delta, compressed against the
// previous snapshot of the same project file and naming it (snapshot_delta.cpp). Plain
// snapshots/{snapshot_id}.json files, as earlier versions wrote them, are read as well.
// Called by the watcher (save, load the previous one) and the dashboard (load). Thread-safe: no
// shared state; files are named by fresh ids and read only after they were written whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/models.h"
#include "core/store/snapshot_contents.h"

namespace reelvane {

// Writes the snapshot's file as a full snapshot, replacing any file of that name, and returns its
// path. Throws FileSystemError.
std::filesystem::path save_snapshot(const ProjectSnapshot& snapshot,
                                    const std::filesystem::path& data_dir);

struct SavedSnapshot {
  std::filesystem::path file;
  std::string base_id;   // the snapshot it is a delta of; empty when it was written full
  SnapshotBase as_base;  // this snapshot as the base of the next save of its file
};

// Writes the snapshot's file as a delta of `base` (the previous snapshot of the same project
// file, already stored) or, with no base, at the chain's end or when the delta would not pay,
// as a full snapshot. `base_records`, the records of `base` when at hand, lets a save whose
// sequences did not change take the base's text and write its delta without a search. Throws
// FileSystemError.
SavedSnapshot save_snapshot(const ProjectSnapshot& snapshot, const std::filesystem::path& data_dir,
                            const SnapshotBase* base,
                            const ProjectSnapshot* base_records = nullptr);

// Writes bytes encoded already (snapshot_contents.h) as the file of that id, atomically, and
// returns its path. Throws SnapshotFileError for an id that is no file name, FileSystemError.
std::filesystem::path write_snapshot_bytes(const std::string& snapshot_id, std::string_view bytes,
                                           const std::filesystem::path& data_dir);

// The bytes of the file of that id (compressed, delta or plain), or nullopt when there is none.
// Throws SnapshotFileError naming the file when it cannot be read.
std::optional<std::string> read_snapshot_bytes(const std::string& snapshot_id,
                                               const std::filesystem::path& data_dir);

// The stored snapshot with that id as a base, with its records. Throws as load_snapshot.
LoadedBase load_snapshot_base(const std::string& snapshot_id,
                              const std::filesystem::path& data_dir);

// Reads the snapshot with that id. Throws SnapshotNotFound "Snapshot not found: {id}" when no file
// exists for it (an id holding "/" or "\" never names a file), and SnapshotFileError naming the
// file, with the cause nested, when the file cannot be read or is not a valid snapshot.
ProjectSnapshot load_snapshot(const std::string& snapshot_id,
                              const std::filesystem::path& data_dir);

// The sequence at `position` of that snapshot, read from its file with only the first
// `keep_clips` clips of each track (see sequence_from_text). Throws as load_snapshot.
std::optional<Sequence> load_snapshot_sequence(const std::string& snapshot_id,
                                               const std::filesystem::path& data_dir,
                                               size_t position, size_t keep_clips);

// Reads the snapshot file at `file` (compressed or plain), as load_snapshot does; the command-line
// tool reads the files it is given with it. Throws SnapshotFileError naming the file.
ProjectSnapshot load_snapshot_file(const std::filesystem::path& file);

// The path of the file (compressed or plain) of that id, or nullopt when there is none.
std::optional<std::filesystem::path> find_snapshot_file(const std::string& snapshot_id,
                                                        const std::filesystem::path& data_dir);

// The JSON text of a snapshot file, compressed, delta or plain; a delta's bases are read from the
// file's own folder. Throws SnapshotFileError naming the file, with the cause nested, when it
// cannot be read, its compressed data is damaged, or a base it needs is missing or not the one
// it was written against.
std::string read_snapshot_text(const std::filesystem::path& file);

// Paths of every *.json and *.json.zst entry of the snapshots folder, newest modification first;
// empty (and nothing created) when the folder does not exist.
std::vector<std::filesystem::path> list_snapshot_files(const std::filesystem::path& data_dir);

}  // namespace reelvane
