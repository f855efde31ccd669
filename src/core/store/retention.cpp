#include "core/store/retention.h"

#include <system_error>

#include "core/store/snapshots.h"

namespace fs = std::filesystem;

namespace reelvane {

namespace {

constexpr auto kOrphanAge = std::chrono::hours(1);

// The id a snapshot file is named by, or "" for another name.
std::string id_of(const fs::path& file) {
  const std::string name = file.filename().string();
  for (std::string_view suffix : {".json.zst", ".json"}) {
    if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  }
  return {};
}

bool remove_file(const fs::path& file) {
  std::error_code ec;
  return fs::remove(file, ec) && !ec;
}

}  // namespace

PruneOutcome prune_history(Database& db, const Config& config, Timestamp now,
                           const fs::path& data_dir) {
  PruneOutcome outcome;
  // Days reaching back before the year 1 leave nothing old enough.
  const std::optional<Timestamp> cutoff = days_before(now, config.keep_all_days);
  if (config.keep_older != "all" && cutoff) {
    for (const std::string& id : db.prune_snapshots(timestamp_text(*cutoff), true)) {
      ++outcome.snapshots;
      // Both forms: a plain file may lie beside a compressed one of the same id.
      while (const std::optional<fs::path> file = find_snapshot_file(id, data_dir)) {
        if (!remove_file(*file)) break;
        ++outcome.files;
      }
    }
  }
  const auto old_enough = fs::file_time_type::clock::now() - kOrphanAge;
  for (const fs::path& file : list_snapshot_files(data_dir)) {
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec || time > old_enough) continue;
    const std::string id = id_of(file);
    if (id.empty() || db.snapshot_file_needed(id)) continue;
    if (remove_file(file)) ++outcome.orphan_files;
  }
  return outcome;
}

uint64_t folder_bytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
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
