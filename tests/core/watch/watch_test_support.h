// Waiting on what the watchers log and store, for the watcher tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/store/db.h"

namespace reelvane::testing {

// How many times `line` has been logged.
inline int logged_count(const ScopedLogCapture& log, const std::string& line) {
  const auto lines = log.lines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// How many first saves of `file` have been logged: as a project of its own, or as a copy that
// continues another file (the same generated project under several names is such a copy).
inline int first_snapshots_logged(const ScopedLogCapture& log, const std::filesystem::path& file) {
  const std::string own = "First snapshot for " + file.string() + ", no diff possible";
  const std::string copy = "First snapshot for " + file.string() + " continues ";
  const auto lines = log.lines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line == own || line.starts_with(copy);
  }));
}

// Polls `done` until it holds (true) or `timeout` passes (false).
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The stored snapshot rows of one project file, newest first.
inline std::vector<Row> snapshot_rows_of(HistoryStore& db, const std::filesystem::path& file) {
  std::vector<Row> rows = db.list_snapshots(std::nullopt, 1000);
  std::erase_if(rows, [&](const Row& r) { return r["file_path"] != file.string(); });
  return rows;
}

}  // namespace reelvane::testing
