/*
 * Turns a caught exception into text for the user and for diagnosis, and keeps the resulting state
 * per watched path. The free functions walk nested exceptions: one gathers the whole chain, others
 * pick the reason or root cause that goes into a sentence. The registry stores those records in a
 * map keyed by path text, and a file's failure goes to the entries whose path contains it. A path
 * must therefore already have an entry, made by one of the calls that set its state, before file
 * failures can be kept under it. Readers get copies taken under the same lock the writers hold.
 */
#include "core/watch/path_status.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/base/errors.h"

namespace reelvane {
namespace {

// Appends the outer failure first, then recurses into its cause. The recursion ends when
// rethrow_if_nested finds nothing nested and simply returns, or at a cause not derived from
// std::exception, which has no message to read.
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

// The deepest cause's message.
std::string innermost(const std::exception& failure) {
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    return innermost(cause);
  } catch (...) {
  }
  // Reached when nothing is nested, or when the cause is no std::exception; this failure's own
  // message is then the deepest readable one.
  return failure.what();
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

std::string read_failure_reason(const std::exception& failure) {
  const std::string message = failure.what();
  const auto detail = [&](const char* what) { return std::string(what) + " (" + message + ")"; };
  if (dynamic_cast<const XmlSyntaxError*>(&failure)) {
    // Nothing of XML where the document starts: some other kind of file, or no text at all.
    if (message.ends_with(": line 1, column 1") || message.starts_with("no root element")) {
      return "it isn't a Premiere project (no XML inside)";
    }
    return detail("its XML is damaged");
  }
  if (dynamic_cast<const GzipError*>(&failure)) {
    return detail("its compressed data is damaged or cut short");
  }
  if (dynamic_cast<const ReadLimitExceeded*>(&failure)) {
    return detail("it is bigger than a project is read");
  }
  if (dynamic_cast<const NumberTextError*>(&failure)) return detail("a number in it doesn't read");
  if (dynamic_cast<const FileUnreadable*>(&failure)) {
    // "cannot open {path}: {reason}": strerror texts hold no ": ".
    const size_t colon = message.rfind(": ");
    // The last ": " is taken because the path may contain one too: "cannot open /a/x: y.prproj:
    // Permission denied" gives "Permission denied".
    const std::string reason = colon == std::string::npos ? message : message.substr(colon + 2);
    if (reason == "not a regular file") return "it isn't a regular file";
    if (reason == std::strerror(EISDIR)) return "it is a folder";
    if (reason == std::strerror(EACCES)) return "it may not be read (permission denied)";
    return "it can't be read (" + reason + ")";
  }
  // No known kind matched, so this may be a wrapper: the cause goes through the same tests. If
  // none in the chain matches, the deepest readable message is returned unchanged.
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    return read_failure_reason(cause);
  } catch (...) {
  }
  return message;
}

std::string failure_sentence(const std::string& file, const std::exception& failure,
                             FailureStage stage) {
  const std::string name = std::filesystem::path(file).filename().string();
  switch (stage) {
    case FailureStage::reading:
      return "Couldn't read " + name + ": " + read_failure_reason(failure);
    case FailureStage::storing_again:
      return "Couldn't store the save of " + name + " yet (" + innermost(failure) +
             "); it is tried again shortly";
    case FailureStage::storing_never:
      return "Couldn't store the save of " + name + " (" + innermost(failure) +
             "); it is not tried again until the project is saved again";
    case FailureStage::after_storing:
      break;
  }
  return "Stored the save of " + name + ", but what followed failed (" + innermost(failure) + ")";
}

PathStatus PathStatusRegistry::status_of(const std::string& path, const Entry& entry) {
  PathStatus status{path, entry.state, entry.failure, {}};
  // Map order makes the list sorted by file; the key can be dropped since each record carries its
  // file.
  for (const auto& [file, failure] : entry.files) status.file_failures.push_back(failure);
  return status;
}

void PathStatusRegistry::set_watching(const std::string& path) {
  std::lock_guard hold(lock_);
  Entry& entry = statuses_[path];
  // Only the failure of the path as a whole is cleared; entry.files stays, since a running watcher
  // says nothing about whether those files read.
  entry.failure.reset();
  entry.state = PathState::watching;
}

void PathStatusRegistry::set_missing(const std::string& path) {
  std::lock_guard hold(lock_);
  statuses_[path].state = PathState::missing;
}

void PathStatusRegistry::record_failure(const std::string& path, const std::string& what,
                                        const std::exception& failure) {
  // Built before the lock is taken, so formatting doesn't hold up other threads.
  PathFailure record{what, "", now_local(), "Couldn't watch " + path + ": " + innermost(failure),
                     failure_messages(failure)};
  std::lock_guard hold(lock_);
  Entry& entry = statuses_[path];
  entry.state = PathState::failed;
  entry.failure = std::move(record);
}

// The pointers lead into statuses_, so they may be used only while the caller still holds lock_.
std::vector<PathStatusRegistry::Entry*> PathStatusRegistry::owners(const std::string& file) {
  std::vector<Entry*> out;
  for (auto& [path, entry] : statuses_) {
    // The size test comes first so that file[path.size()] is in range. The separator test stops
    // sibling names from matching: "/a/b" owns "/a/b/c.prproj" but not "/a/bc.prproj".
    const bool under = file.size() > path.size() && file.starts_with(path) &&
                       (path.ends_with('/') || file[path.size()] == '/');
    if (file == path || under) out.push_back(&entry);
  }
  return out;
}

void PathStatusRegistry::record_file_failure(const std::string& file, const std::string& what,
                                             const std::string& sentence,
                                             const std::exception& failure) {
  const PathFailure record{what, file, now_local(), sentence, failure_messages(failure)};
  std::lock_guard hold(lock_);
  // With nested watched paths each owner gets its own copy; with no owner the failure is dropped.
  for (Entry* entry : owners(file)) entry->files[file] = record;
}

void PathStatusRegistry::record_file_success(const std::string& file) {
  std::lock_guard hold(lock_);
  for (Entry* entry : owners(file)) entry->files.erase(file);
}

void PathStatusRegistry::retain_only(const std::vector<std::string>& paths) {
  std::lock_guard hold(lock_);
  // A dropped path takes its file failures with it, and an empty list drops every entry; the spool
  // state is untouched.
  std::erase_if(statuses_, [&](const auto& item) {
    return std::find(paths.begin(), paths.end(), item.first) == paths.end();
  });
}

std::vector<PathStatus> PathStatusRegistry::all() const {
  std::lock_guard hold(lock_);
  std::vector<PathStatus> out;
  out.reserve(statuses_.size());
  for (const auto& [path, entry] : statuses_) out.push_back(status_of(path, entry));
  return out;
}

std::optional<PathStatus> PathStatusRegistry::find(const std::string& path) const {
  std::lock_guard hold(lock_);
  // Matches the exact path text, unlike owners(), so a file under a watched path isn't found here.
  const auto it = statuses_.find(path);
  if (it == statuses_.end()) return std::nullopt;
  return status_of(path, it->second);
}

bool PathStatusRegistry::has_problem() const {
  std::lock_guard hold(lock_);
  return std::any_of(statuses_.begin(), statuses_.end(), [](const auto& item) {
    // A path being watched still counts as a problem while one of its files has a failure; the
    // spool state isn't considered.
    return item.second.state != PathState::watching || !item.second.files.empty();
  });
}

void PathStatusRegistry::clear() {
  std::lock_guard hold(lock_);
  statuses_.clear();
  spool_ = {};
}

void PathStatusRegistry::set_spool(const SpoolState& state) {
  std::lock_guard hold(lock_);
  spool_ = state;
}

SpoolState PathStatusRegistry::spool() const {
  std::lock_guard hold(lock_);
  return spool_;
}

PathStatusRegistry& path_statuses() {
  // Initialisation of a function-local static runs once, even when several threads make the first
  // call together.
  static auto* registry = new PathStatusRegistry;
  return *registry;
}

}  // namespace reelvane
