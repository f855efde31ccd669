/*
 * Keeps one status per watched path in a map under a single mutex, with at most one failure
 * remembered for each. Reports about a file are first resolved to the watched paths that contain
 * it, then recorded path by path. A remembered failure decides whether a path can return to
 * watching, and readers get copies, so nothing they hold changes under them.
 */
#include "core/watch/path_status.h"

#include <algorithm>

#include "core/base/errors.h"

namespace reelvane {
namespace {

// Adds the outermost message first, then recurses into the nested cause; rethrow_if_nested returns
// quietly when there is none, which ends the chain.
void collect(const std::exception& failure, std::vector<std::string>& out) {
  out.push_back(failure_kind(failure) + ": " + failure.what());
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    collect(cause, out);
  } catch (...) {
    out.push_back("a failure that is not an exception of the standard kinds");
  }
}

}  // namespace

const char* path_state_text(PathState state) {
  switch (state) {
    case PathState::watching:
      return "watching";
    case PathState::missing:
      return "missing";
    case PathState::failed:
      return "failed";
  }
  return "failed";
}

std::vector<std::string> failure_messages(const std::exception& failure) {
  std::vector<std::string> out;
  collect(failure, out);
  return out;
}

// A path seen for the first time starts as watching with no failure, its text copied from the map
// key.
PathStatus& PathStatusRegistry::entry(const std::string& path) {
  auto [it, added] = statuses_.try_emplace(path);
  if (added) it->second.path = path;
  return it->second;
}

void PathStatusRegistry::set_watching(const std::string& path) {
  std::lock_guard hold(lock_);
  PathStatus& status = entry(path);
  // A failure tied to one file survives a restarted watcher, so a path that was missing comes back
  // as failed until that file is saved successfully.
  if (status.last_failure && status.last_failure->file.empty()) status.last_failure.reset();
  status.state = status.last_failure ? PathState::failed : PathState::watching;
}

void PathStatusRegistry::set_missing(const std::string& path) {
  std::lock_guard hold(lock_);
  entry(path).state = PathState::missing;
}

void PathStatusRegistry::record_failure(const std::string& path, const std::string& what,
                                        const std::string& file, const std::exception& failure) {
  // Built before locking, so the clock and the message chain do not lengthen the time the lock is
  // held.
  PathFailure record{what, file, now_local(), failure_messages(failure)};
  std::lock_guard hold(lock_);
  PathStatus& status = entry(path);
  status.state = PathState::failed;
  status.last_failure = std::move(record);
}

void PathStatusRegistry::record_success(const std::string& path, const std::string& file) {
  std::lock_guard hold(lock_);
  const auto it = statuses_.find(path);
  // Success never adds a path, unlike the other setters.
  if (it == statuses_.end()) return;
  PathStatus& status = it->second;
  // A failure of a different file stays, and with it the path's current state.
  if (status.last_failure &&
      (status.last_failure->file.empty() || status.last_failure->file == file)) {
    status.last_failure.reset();
  }
  if (!status.last_failure) status.state = PathState::watching;
}

std::vector<std::string> PathStatusRegistry::owners(const std::string& file) const {
  std::vector<std::string> out;
  for (const auto& [path, status] : statuses_) {
    // The separator test keeps /a/b from owning /a/bc.prproj, while /a/b/c.prproj matches. Nested
    // watched paths are both returned.
    const bool under = file.size() > path.size() && file.starts_with(path) &&
                       (path.ends_with('/') || file[path.size()] == '/');
    if (file == path || under) out.push_back(path);
  }
  return out;
}

void PathStatusRegistry::record_file_failure(const std::string& file, const std::string& what,
                                             const std::exception& failure) {
  std::vector<std::string> paths;
  {
    std::lock_guard hold(lock_);
    paths = owners(file);
  }
  // The lock must be released by now: record_failure takes it again, and std::mutex is not
  // recursive.
  for (const std::string& path : paths) record_failure(path, what, file, failure);
}

void PathStatusRegistry::record_file_success(const std::string& file) {
  std::vector<std::string> paths;
  {
    std::lock_guard hold(lock_);
    paths = owners(file);
  }
  // A path dropped since the lookup is ignored by record_success.
  for (const std::string& path : paths) record_success(path, file);
}

// Adds nothing for unknown paths; an empty list empties the registry.
void PathStatusRegistry::retain_only(const std::vector<std::string>& paths) {
  std::lock_guard hold(lock_);
  std::erase_if(statuses_, [&](const auto& item) {
    return std::find(paths.begin(), paths.end(), item.first) == paths.end();
  });
}

std::vector<PathStatus> PathStatusRegistry::all() const {
  std::lock_guard hold(lock_);
  std::vector<PathStatus> out;
  out.reserve(statuses_.size());
  for (const auto& [path, status] : statuses_) out.push_back(status);
  return out;
}

std::optional<PathStatus> PathStatusRegistry::find(const std::string& path) const {
  std::lock_guard hold(lock_);
  const auto it = statuses_.find(path);
  if (it == statuses_.end()) return std::nullopt;
  return it->second;
}

bool PathStatusRegistry::has_problem() const {
  std::lock_guard hold(lock_);
  // A failed save of one file is enough to count, even while its path is still watched.
  return std::any_of(statuses_.begin(), statuses_.end(),
                     [](const auto& item) { return item.second.state != PathState::watching; });
}

void PathStatusRegistry::clear() {
  std::lock_guard hold(lock_);
  statuses_.clear();
}

PathStatusRegistry& path_statuses() {
  static auto* registry = new PathStatusRegistry;
  return *registry;
}

}  // namespace reelvane
