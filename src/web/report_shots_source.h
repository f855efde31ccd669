// The VFX shots of a report as its page, its exports and the JSON API show them: the project's
// shot settings (its own, else the default), the report's two saves and the project's turnovers
// up to the report's save, read for with_shots (core/report/report_shots.h). Called by the page,
// export and API routes per request. Thread-safe (reads the settings file and the history store).
#pragma once

#include <filesystem>

#include "core/base/models.h"
#include "core/report/report_model.h"
#include "core/store/history_store.h"

namespace reelvane {

// `model` with its shots. Snapshots that are given are used as they are, the others read; a save
// whose contents are gone or unreadable leaves its side without clips, and unreadable settings mean
// the default rules (both logged), so the report still shows.
ReportModel model_with_shots(HistoryStore& db, const std::filesystem::path& data_dir,
                             ReportModel model, const ProjectSnapshot* old_snapshot = nullptr,
                             const ProjectSnapshot* new_snapshot = nullptr);

}  // namespace reelvane
