// What the application knows of each watched path: whether it is being watched, missing or
// failed, and the last failure met there (what was being done, when, and the message chain).
// Written by whoever catches a failure (watcher pipelines, the code that starts watchers) and
// read by the dashboard (status endpoint, problem banner, Settings). A failure clears when the
// next save of that path goes through. Thread-safe.
#pragma once

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock_ids.h"

namespace reelvane {

enum class PathState { watching, missing, failed };

// "watching", "missing" or "failed".
const char* path_state_text(PathState state);

struct PathFailure {
  std::string what;  // what was being done, e.g. "Error processing /a/b.prproj"
  std::string file;  // the project file concerned, or "" for the watched path as a whole
  Timestamp when{};
  std::vector<std::string> messages;  // the failure, then each nested cause
  bool operator==(const PathFailure&) const = default;
};

struct PathStatus {
  std::string path;  // the watched path as stored in the settings
  PathState state = PathState::watching;
  std::optional<PathFailure> last_failure;
  bool operator==(const PathStatus&) const = default;
};

// What became of one watched path when the watchers were brought in line with the settings.
struct WatchPathResult {
  std::string path;  // as stored in the settings
  PathState state = PathState::watching;
  std::string error;  // why it could not be watched ("" unless failed)
  bool operator==(const WatchPathResult&) const = default;
};

// The message chain of a failure: "Kind: message" for it and for each nested cause.
std::vector<std::string> failure_messages(const std::exception& failure);

class PathStatusRegistry {
 public:
  // The watcher of `path` runs; a failure of the path as a whole (file "") clears.
  void set_watching(const std::string& path);
  // Nothing exists at `path`; its last failure is kept.
  void set_missing(const std::string& path);
  // Records a failure met at `path` (state failed). `file` is the project file concerned, or ""
  // when the watched path as a whole failed (it could not be watched).
  void record_failure(const std::string& path, const std::string& what, const std::string& file,
                      const std::exception& failure);
  // A save of `file` under `path` went through: a failure of that file (or of the whole path)
  // clears and the state is back to watching.
  void record_success(const std::string& path, const std::string& file);
  // The same for every known path that `file` lies at or under (the save queue knows files, not
  // the watched paths that reached them).
  void record_file_failure(const std::string& file, const std::string& what,
                           const std::exception& failure);
  void record_file_success(const std::string& file);
  // Drops every path not in `paths` (paths no longer watched).
  void retain_only(const std::vector<std::string>& paths);

  // Every known path, ordered by path text.
  std::vector<PathStatus> all() const;
  std::optional<PathStatus> find(const std::string& path) const;
  // True when some path is missing or failed.
  bool has_problem() const;
  void clear();

 private:
  PathStatus& entry(const std::string& path);                      // lock_ held
  std::vector<std::string> owners(const std::string& file) const;  // lock_ held

  mutable std::mutex lock_;
  // Guarded by lock_.
  std::map<std::string, PathStatus> statuses_;
};

// The process's one registry. Never destroyed, as detached pipeline threads may record into it
// while the process exits.
PathStatusRegistry& path_statuses();

}  // namespace reelvane
