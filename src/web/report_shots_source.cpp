#include "web/report_shots_source.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/report/report_shots.h"
#include "core/shots/shot_settings.h"
#include "core/store/config.h"

namespace reelvane {
namespace {

using SnapshotPtr = std::shared_ptr<const ProjectSnapshot>;

// The last snapshots read here, by store and id (the contents under an id never change), newest
// last: a report's page, its exports and the page again after a review read the same two saves
// one after another, and reading a large one costs as much as the page. Three: a report's two
// saves and a turnover.
constexpr size_t kKeptSnapshots = 3;
std::mutex kept_lock;
std::vector<std::pair<std::string, SnapshotPtr>> kept;

// The snapshot stored under `id`; null when it is gone or cannot be read (then logged).
SnapshotPtr read_snapshot(HistoryStore& db, const std::string& id) {
  if (id.empty()) return nullptr;
  const std::string key = db.describe() + '\n' + id;
  {
    std::lock_guard<std::mutex> hold(kept_lock);
    for (const auto& [k, snapshot] : kept) {
      if (k == key) return snapshot;
    }
  }
  SnapshotPtr loaded;
  try {
    loaded = std::make_shared<const ProjectSnapshot>(db.load_snapshot(id));
  } catch (const SnapshotNotFound&) {
    return nullptr;
  } catch (const Error& e) {
    log_failure("A report's shots are shown without the save " + id, e);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(kept_lock);
  std::erase_if(kept, [&](const auto& entry) { return entry.first == key; });
  if (kept.size() >= kKeptSnapshots) kept.erase(kept.begin());
  kept.emplace_back(key, loaded);
  return loaded;
}

}  // namespace

ReportModel model_with_shots(HistoryStore& db, const std::filesystem::path& data_dir,
                             ReportModel model, const ProjectSnapshot* old_snapshot,
                             const ProjectSnapshot* new_snapshot) {
  const StoredReport& report = model.report;
  const auto new_row = db.get_snapshot(report.new_snapshot_id);
  const std::string file_path = new_row ? new_row->value("file_path", "") : "";
  const std::string saved_at = new_row ? new_row->value("timestamp", "") : "";
  ShotSettings settings;
  try {
    settings = load_config(data_dir).shots.for_project(file_path);
  } catch (const Error& e) {
    log_failure("Shot settings unreadable; a report's shots are found with the default rules", e);
  }
  SnapshotPtr old_read;
  SnapshotPtr new_read;
  if (old_snapshot == nullptr) {
    old_read = read_snapshot(db, report.old_snapshot_id);
    old_snapshot = old_read.get();
  }
  if (new_snapshot == nullptr) {
    new_read = read_snapshot(db, report.new_snapshot_id);
    new_snapshot = new_read.get();
  }
  // The turnovers pinned on this save or an earlier one: a report is never judged against a cut
  // the vendor was given after it.
  std::vector<ShotTurnover> turnovers;
  if (!file_path.empty()) {
    for (Turnover& t : db.list_turnovers(file_path)) {
      const auto row = db.get_snapshot(t.snapshot_id);
      if (!row || (!saved_at.empty() && row->value("timestamp", "") > saved_at)) continue;
      auto slot = std::make_shared<SnapshotPtr>();
      const ProjectSnapshot* same = t.snapshot_id == report.old_snapshot_id   ? old_snapshot
                                    : t.snapshot_id == report.new_snapshot_id ? new_snapshot
                                                                              : nullptr;
      turnovers.push_back(ShotTurnover{
          .name = t.name,
          .snapshot = [&db, id = t.snapshot_id, slot, same]() -> const ProjectSnapshot* {
            if (same != nullptr) return same;
            *slot = read_snapshot(db, id);
            return slot->get();
          },
          .shots = std::move(t.shots)});
    }
  }
  const ShotMatcher matcher(settings.rules);
  return with_shots(std::move(model), ReportShotSources{.old_snapshot = old_snapshot,
                                                        .new_snapshot = new_snapshot,
                                                        .matcher = &matcher,
                                                        .handles = settings.handles,
                                                        .turnovers = std::move(turnovers)});
}

}  // namespace reelvane
