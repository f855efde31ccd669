#include "web/report_shots_source.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/report/report_shots.h"
#include "core/shots/shot_settings.h"
#include "core/store/config.h"
#include "core/store/snapshots.h"

namespace reelvane {
namespace {

// The snapshot stored under `id`; nullopt when it is gone or cannot be read (then logged).
std::optional<ProjectSnapshot> read_snapshot(const std::filesystem::path& data_dir,
                                             const std::string& id) {
  if (id.empty()) return std::nullopt;
  try {
    return load_snapshot(id, data_dir);
  } catch (const SnapshotNotFound&) {
    return std::nullopt;
  } catch (const Error& e) {
    log_failure("A report's shots are shown without the save " + id, e);
    return std::nullopt;
  }
}

}  // namespace

ReportModel model_with_shots(Database& db, const std::filesystem::path& data_dir, ReportModel model,
                             const ProjectSnapshot* old_snapshot,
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
  std::optional<ProjectSnapshot> old_read;
  std::optional<ProjectSnapshot> new_read;
  if (old_snapshot == nullptr) {
    old_read = read_snapshot(data_dir, report.old_snapshot_id);
    old_snapshot = old_read ? &*old_read : nullptr;
  }
  if (new_snapshot == nullptr) {
    new_read = read_snapshot(data_dir, report.new_snapshot_id);
    new_snapshot = new_read ? &*new_read : nullptr;
  }
  // The turnovers pinned on this save or an earlier one: a report is never judged against a cut
  // the vendor was given after it.
  std::vector<ShotTurnover> turnovers;
  std::vector<std::shared_ptr<std::optional<ProjectSnapshot>>> kept;
  if (!file_path.empty()) {
    for (Turnover& t : db.list_turnovers(file_path)) {
      const auto row = db.get_snapshot(t.snapshot_id);
      if (!row || (!saved_at.empty() && row->value("timestamp", "") > saved_at)) continue;
      auto slot = std::make_shared<std::optional<ProjectSnapshot>>();
      kept.push_back(slot);
      const ProjectSnapshot* same = t.snapshot_id == report.old_snapshot_id   ? old_snapshot
                                    : t.snapshot_id == report.new_snapshot_id ? new_snapshot
                                                                              : nullptr;
      turnovers.push_back(ShotTurnover{
          .name = t.name,
          .snapshot = [&data_dir, id = t.snapshot_id, slot, same]() -> const ProjectSnapshot* {
            if (same != nullptr) return same;
            *slot = read_snapshot(data_dir, id);
            return *slot ? &**slot : nullptr;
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
