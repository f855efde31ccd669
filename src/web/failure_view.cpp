/*
 * Builds the JSON that the problem banner and the Settings page show from the watchers' statuses,
 * the files found on disk and the history store. failure_json gives both displays the same fields
 * for a failure, and callers merge them into an entry of their own. For Settings, each configured
 * path is matched to its watcher's status by exact text, then each project found under it is
 * looked up first among that status's failures and then in the store. Nothing is cached, so each
 * call describes the moment it runs.
 */
#include "web/failure_view.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "core/base/clock_ids.h"
#include "core/store/history_store.h"
#include "core/watch/watcher.h"
#include "web/filters.h"

namespace reelvane::detail {
namespace {

// Projects listed under one watched folder on Settings; a folder of more says so.
constexpr size_t kListedProjects = 200;

// The result points into `statuses`, so it is good only while that vector lives unchanged.
const PathStatus* status_of(const std::vector<PathStatus>& statuses, const std::string& path) {
  const auto it = std::find_if(statuses.begin(), statuses.end(),
                               [&](const PathStatus& s) { return s.path == path; });
  return it == statuses.end() ? nullptr : &*it;
}

const PathFailure* file_failure(const PathStatus* status, const std::string& file) {
  if (status == nullptr) return nullptr;
  for (const PathFailure& f : status->file_failures) {
    if (f.file == file) return &f;
  }
  return nullptr;
}

Json project_entry(const std::string& path, const std::string& file, const PathStatus* status,
                   HistoryStore& db) {
  // Named as it lies under the watched folder ("sub/Cut.prproj").
  std::string name = std::filesystem::path(file).lexically_relative(path).string();
  // A watched path that is itself a project file is "." relative to itself, and paths with no
  // relative form give an empty one; both fall back to the bare file name.
  if (name.empty() || name == ".") name = std::filesystem::path(file).filename().string();
  Json entry{{"file", file}, {"name", name}};
  // A failed save outranks an older snapshot: the project shows as failed and the store is not
  // asked.
  if (const PathFailure* failure = file_failure(status, file)) {
    entry.update(failure_json(*failure));
    // failure_json has just overwritten "name" with the bare file name; this puts back
    // "sub/Cut.prproj" in place of "Cut.prproj".
    entry["name"] = name;
    entry["state"] = "failed";
    entry["is_failed"] = true;
    return entry;
  }
  const auto latest = db.get_latest_snapshot(file);
  if (latest) {
    entry["state"] = "stored";
    entry["is_stored"] = true;
    entry["stored_at"] = latest->value("timestamp", "");
  } else {
    entry["state"] = "not stored yet";
  }
  return entry;
}

}  // namespace

Json failure_json(const PathFailure& failure) {
  return Json{{"what", failure.what},
              {"file", failure.file},
              {"name", std::filesystem::path(failure.file).filename().string()},
              {"when", timestamp_text(failure.when)},
              {"sentence", failure.sentence},
              {"messages", failure.messages}};
}

Json banner_variables(const std::vector<PathStatus>& statuses) {
  Json problems = Json::array();
  Json file_problems = Json::array();
  std::set<std::string> files;
  for (const PathStatus& status : statuses) {
    if (status.state != PathState::watching) {
      Json item{{"path", status.path}, {"state", path_state_text(status.state)}};
      if (status.last_failure) {
        const PathFailure& f = *status.last_failure;
        item.update(failure_json(f));
        item["message"] = f.messages.empty() ? "" : f.messages.back();
      }
      problems.push_back(std::move(item));
    }
    for (const PathFailure& f : status.file_failures) {
      // A file reported under two overlapping watched paths is listed once, with the failure met
      // first.
      if (files.insert(f.file).second) file_problems.push_back(failure_json(f));
    }
  }
  // Braced initialisers run left to right, so the flags are read before the arrays they describe
  // are moved from. Keep each flag ahead of its array.
  return Json{{"has_problems", !problems.empty() || !file_problems.empty()},
              {"has_path_problems", !problems.empty()},
              {"problems", std::move(problems)},
              {"has_file_problems", !file_problems.empty()},
              {"file_problems", std::move(file_problems)}};
}

Json settings_watch_paths(const Config& config, const std::vector<PathStatus>& statuses,
                          HistoryStore& db) {
  Json entries = Json::array();
  for (const auto& path : config.watch_paths) {
    const bool exists = path_exists_quietly(path);
    Json entry{{"path", path}, {"exists", exists}};
    // What is on disk now comes first; a path no watcher was started for yet is "found".
    const PathStatus* status = status_of(statuses, path);
    const std::string state = !exists  ? "missing"
                              : status ? path_state_text(status->state)
                                       : "found";
    entry["state"] = state;
    entry["is_failed"] = state == "failed";
    entry["is_missing"] = state == "missing";
    if (status && status->last_failure) {
      const PathFailure& f = *status->last_failure;
      std::string reason;
      // Joins the chain in stored order: messages "a" and "b" under the what "Save failed" read
      // "Save failed: a; b".
      for (const auto& message : f.messages) reason += (reason.empty() ? "" : "; ") + message;
      entry["reason"] = f.what + ": " + reason;
      entry["failed_at"] = timestamp_text(f.when);
      entry["failure"] = failure_json(f);
    }
    Json projects = Json::array();
    // A missing path is not scanned: its "projects" stays an empty array and it gets no
    // "more_projects" key.
    if (exists) {
      const WatchedFiles found =
          list_watched_files(path, config.include_auto_saves, kListedProjects);
      for (const std::string& file : found.files) {
        projects.push_back(project_entry(path, file, status, db));
      }
      entry["more_projects"] = found.more;
    }
    entry["has_projects"] = !projects.empty();
    entry["projects"] = std::move(projects);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace reelvane::detail
