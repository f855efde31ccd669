// A shot's history: every save of its project in which the shot's clip changed, read from the
// stored clip history (spans), so that it is complete from the project's first save; with the
// turnovers that included it. Called by the shot page route on request threads. Thread-safe (no
// state).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/models.h"
#include "core/store/history_store.h"

namespace reelvane {

// The view model of "/shot/{project}/{shot}": shot, project_name, file_path, "now" (where it
// stands in the latest save, with its review, or null when it left the cut; then "gone_review"
// is how its last review stands), "saves" (newest first: timestamp, snapshot_id, lines, frame_url
// of the clip's first frame then, or "" without media, review as it stood at that save) and
// "turnovers" (each that included it). nullopt when no save of that project is stored or neither
// its latest save nor any of its turnovers holds the shot.
std::optional<Json> shot_history_view(HistoryStore& db, const std::filesystem::path& data_dir,
                                      const std::string& project_name, const std::string& shot);

}  // namespace reelvane
