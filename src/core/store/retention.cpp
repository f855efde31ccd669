/*
 * Prunes old snapshots through the store, then sweeps stored contents without a row, and
 * separately totals a folder's size.
 */
#include "core/store/retention.h"

#include <system_error>

namespace fs = std::filesystem;

namespace reelvane {

namespace {

constexpr auto kOrphanAge = std::chrono::hours(1);

}  // namespace

PruneOutcome prune_history(HistoryStore& store, const Config& config, Timestamp now) {
  PruneOutcome outcome;
  // Days reaching back before the year 1 leave nothing old enough.
  const std::optional<Timestamp> cutoff = days_before(now, config.keep_all_days);
  if (config.keep_older != "all" && cutoff) {
    const PrunedSnapshots pruned = store.prune_snapshots(timestamp_text(*cutoff), true);
    outcome.snapshots = pruned.ids.size();
    outcome.files = pruned.contents;
  }
  // Runs even when nothing is pruned. The age is taken from the file clock, not `now`, to match
  // file write times.
  outcome.orphan_files = store.remove_orphans(fs::file_time_type::clock::now() - kOrphanAge);
  return outcome;
}

uint64_t folder_bytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  // An error in the walk ends it with the total so far; an entry's own error skips only that
  // entry.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec)) continue;
    if (it->is_regular_file(entry_ec)) {
      const uintmax_t size = it->file_size(entry_ec);
      if (!entry_ec) total += size;
    }
  }
  return total;
}

}  // namespace reelvane
