// What the application knows of each watched path: whether it is being watched, missing or
// failed as a whole, and the failures of the project files under it (what was being done, when,
// a sentence for the user and the technical chain). Written by whoever catches a failure (the
// save pipeline, the code that starts watchers) and read by the dashboard (status endpoint,
// problem banner, Settings). A file's failure is its own: it clears when that file next reads
// and stores, or is gone, and never marks its watched path failed. Thread-safe.
#pragma once

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/base/thread_annotations.h"

namespace reelvane {

enum class PathState { watching, missing, failed };

// "watching", "missing" or "failed".
const char* path_state_text(PathState state);

struct PathFailure {
  std::string what;  // what was being done, e.g. "Error processing /a/b.prproj"
  std::string file;  // the project file concerned, or "" for the watched path as a whole
  Timestamp when{};
  // What happened, for the user: "Couldn't read Cut.prproj: it isn't a Premiere project (no
  // XML inside)".
  std::string sentence;
  std::vector<std::string> messages;  // the failure, then each nested cause
  bool operator==(const PathFailure&) const = default;
};

struct PathStatus {
  std::string path;  // the watched path as stored in the settings
  PathState state = PathState::watching;
  std::optional<PathFailure> last_failure;  // of the path as a whole
  std::vector<PathFailure> file_failures;   // of project files under it, by file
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

// Where in the handling of a save a failure came.
enum class FailureStage {
  reading,        // the file could not be read as a project
  storing_again,  // it was read; storing failed for a passing reason and is tried again
  storing_never,  // it was read; the database can never take it as it is
  after_storing,  // it was stored; what came after (the change callback) failed
};

// The user's sentence for a failure of `file` (named by its file name), e.g. "Couldn't read
// Cut.prproj: it isn't a Premiere project (no XML inside)".
std::string failure_sentence(const std::string& file, const std::exception& failure,
                             FailureStage stage);
// The reason part of a reading failure ("it isn't a Premiere project (no XML inside)").
std::string read_failure_reason(const std::exception& failure);

// The saves read while the team history could not be reached, waiting in the spool.
struct SpoolState {
  int waiting = 0;
  // When the store was last found unreachable with no save stored since; absent while it answers.
  std::optional<Timestamp> unreachable_since;
  bool operator==(const SpoolState&) const = default;
};

class PathStatusRegistry {
 public:
  // The watcher of `path` runs; a failure of the path as a whole clears.
  void set_watching(const std::string& path);
  // Nothing exists at `path`; its last failure is kept.
  void set_missing(const std::string& path);
  // The path as a whole could not be watched (state failed).
  void record_failure(const std::string& path, const std::string& what,
                      const std::exception& failure);
  // A failure of project file `file`, kept (replacing the file's earlier one) under every known
  // path that `file` lies at or under; the paths' states stay as they are.
  void record_file_failure(const std::string& file, const std::string& what,
                           const std::string& sentence, const std::exception& failure);
  // A save of `file` went through, or the file is gone: its failure clears.
  void record_file_success(const std::string& file);
  void record_file_gone(const std::string& file) { record_file_success(file); }
  // The spool's state now (its owner keeps it current), and what was set last.
  void set_spool(const SpoolState& state);
  SpoolState spool() const;
  // Drops every path not in `paths` (paths no longer watched).
  void retain_only(const std::vector<std::string>& paths);

  // Every known path, ordered by path text.
  std::vector<PathStatus> all() const;
  std::optional<PathStatus> find(const std::string& path) const;
  // True when some path is missing or failed, or some file's save failed.
  bool has_problem() const;
  void clear();

 private:
  struct Entry {
    PathState state = PathState::watching;
    std::optional<PathFailure> failure;
    std::map<std::string, PathFailure> files;
  };
  static PathStatus status_of(const std::string& path, const Entry& entry);
  std::vector<Entry*> owners(const std::string& file) REQUIRES(lock_);

  mutable std::mutex lock_;
  // Guarded by lock_.
  std::map<std::string, Entry> statuses_ GUARDED_BY(lock_);
  SpoolState spool_ GUARDED_BY(lock_);
};

// The process's one registry. Never destroyed, as detached pipeline threads may record into it
// while the process exits.
PathStatusRegistry& path_statuses();

}  // namespace reelvane
