// Retention of saves: prunes the snapshots the settings keep no longer (their rows, history and
// stored contents) and cleans stored contents that no row names. Run in the background by the
// application at start and then daily (RetentionRunner, watch/retention_runner.h).
//
// Pruning survives a kill at any moment: the rows go in one transaction first, then the files
// (SQLite keeps contents in files; PostgreSQL removes them in the same transaction). A kill
// between the two leaves files that no row names; every run removes such files once they are an
// hour old (a save writes its file before its row, so a younger one may be a save in progress).
// Thread-safe: the store serialises its own use.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/clock_ids.h"
#include "core/store/config.h"
#include "core/store/history_store.h"

namespace reelvane {

struct PruneOutcome {
  size_t snapshots = 0;     // snapshot rows removed
  size_t files = 0;         // their files removed
  size_t orphan_files = 0;  // files without a row removed
  bool operator==(const PruneOutcome&) const = default;
};

// Prunes by the config's keep_all_days and keep_older as of `now`. Throws DatabaseError; a file
// that cannot be removed is left for the next run.
PruneOutcome prune_history(HistoryStore& store, const Config& config, Timestamp now);

// The bytes of every regular file under the folder (links not followed); 0 when it is missing.
uint64_t folder_bytes(const std::filesystem::path& folder);

}  // namespace reelvane
