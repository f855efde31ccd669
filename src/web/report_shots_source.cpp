#include "web/report_shots_source.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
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

// What a stored report's shots were found from: the store, the report as built, the project's
// shot settings, its turnovers up to the report's save and which of those saves still have their
// contents (those under an id never change, but retention may remove them).
// Equal inputs give equal shots, so a report shown again (the page after a review, its exports,
// the timeline) reuses them instead of reading its snapshots and matching every clip again.
struct ShotInputs {
  std::string store;
  ReportModel model;
  ShotSettings settings;
  bool old_stored = false;
  bool new_stored = false;
  // Per turnover: name, save, whether its contents are stored and the shots it named.
  std::vector<std::tuple<std::string, std::string, bool, std::optional<std::vector<std::string>>>>
      turnovers;
  bool operator==(const ShotInputs&) const = default;
};

// A few recent reports' shots, newest last: enough for the pages open at once.
constexpr size_t kKeptReports = 4;
std::mutex found_lock;
std::vector<std::pair<ShotInputs, std::shared_ptr<const ReportModel>>> found;

bool is_stored(HistoryStore& db, const std::string& id) {
  return !id.empty() && db.has_snapshot_contents(id);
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
  // The turnovers pinned on this save or an earlier one: a report is never judged against a cut
  // the vendor was given after it.
  std::vector<Turnover> pinned;
  if (!file_path.empty()) {
    for (Turnover& t : db.list_turnovers(file_path)) {
      const auto row = db.get_snapshot(t.snapshot_id);
      if (!row || (!saved_at.empty() && row->value("timestamp", "") > saved_at)) continue;
      pinned.push_back(std::move(t));
    }
  }
  // Shots found from the stored snapshots are kept by their inputs; snapshots the caller gives
  // (an unsaved comparison, an export's own read) are used as they are.
  std::optional<ShotInputs> inputs;
  if (old_snapshot == nullptr && new_snapshot == nullptr) {
    inputs.emplace();
    inputs->store = db.describe();
    inputs->settings = settings;
    inputs->old_stored = is_stored(db, report.old_snapshot_id);
    inputs->new_stored = is_stored(db, report.new_snapshot_id);
    for (const Turnover& t : pinned) {
      inputs->turnovers.emplace_back(t.name, t.snapshot_id, is_stored(db, t.snapshot_id), t.shots);
    }
    {
      std::lock_guard<std::mutex> hold(found_lock);
      for (const auto& [key, result] : found) {
        if (key.store == inputs->store && key.settings == inputs->settings &&
            key.old_stored == inputs->old_stored && key.new_stored == inputs->new_stored &&
            key.turnovers == inputs->turnovers && key.model == model) {
          return *result;
        }
      }
    }
    inputs->model = model;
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
  std::vector<ShotTurnover> turnovers;
  for (Turnover& t : pinned) {
    auto slot = std::make_shared<SnapshotPtr>();
    const ProjectSnapshot* same = t.snapshot_id == report.old_snapshot_id   ? old_snapshot
                                  : t.snapshot_id == report.new_snapshot_id ? new_snapshot
                                                                            : nullptr;
    turnovers.push_back(
        ShotTurnover{.name = t.name,
                     .snapshot = [&db, id = t.snapshot_id, slot, same]() -> const ProjectSnapshot* {
                       if (same != nullptr) return same;
                       *slot = read_snapshot(db, id);
                       return slot->get();
                     },
                     .shots = std::move(t.shots)});
  }
  const ShotMatcher matcher(settings.rules);
  ReportModel shown =
      with_shots(std::move(model), ReportShotSources{.old_snapshot = old_snapshot,
                                                     .new_snapshot = new_snapshot,
                                                     .matcher = &matcher,
                                                     .handles = settings.handles,
                                                     .turnovers = std::move(turnovers)});
  if (inputs) {
    auto result = std::make_shared<const ReportModel>(shown);
    std::lock_guard<std::mutex> hold(found_lock);
    if (found.size() >= kKeptReports) found.erase(found.begin());
    found.emplace_back(std::move(*inputs), std::move(result));
  }
  return shown;
}

std::function<ReportModel(const DiffReport&)> shown_report_with_shots(
    std::shared_ptr<HistoryStore> db, std::filesystem::path data_dir) {
  return [db = std::move(db), data_dir = std::move(data_dir)](const DiffReport& report) {
    return model_with_shots(*db, data_dir, build_report_model(stored_report(report, nullptr)));
  };
}

}  // namespace reelvane
