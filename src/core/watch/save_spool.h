// The spool: saves read for a history on a server (the team history), kept as files in the data
// directory's spool/ folder until the store has them, in the order they were read. The pipeline
// writes each save here whole (a temporary file renamed) before it sends it, and an entry goes
// only once the store has committed it, so a kill at any moment leaves every read save stored or
// waiting here; sending an entry twice stores it once (send_spool finds the file's latest save
// with the same content, and the store keeps one save per file, content and previous save).
// While the server cannot be reached the entries wait, and the registry's SpoolState (the problem
// banner) says since when and how many. Owned (shared) by the save queue. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/base/models.h"
#include "core/base/thread_annotations.h"
#include "core/watch/path_status.h"
#include "core/watch/save_queue.h"

namespace reelvane {

class HistoryStore;

class SaveSpool {
 public:
  // One waiting save: its file in the spool, numbered in the order saves were kept.
  struct Entry {
    std::filesystem::path file;
    uint64_t number = 0;
    bool operator==(const Entry&) const = default;
  };

  // The spool of data_dir; entries an earlier run left are waiting. Throws FileSystemError when
  // the folder cannot be listed.
  explicit SaveSpool(std::filesystem::path data_dir);

  // Writes the save as the spool's newest entry and returns once it is on disk whole. Throws
  // FileSystemError (nothing of it is then in the spool).
  Entry keep(const ProjectSnapshot& snapshot);
  // The entries waiting, oldest first.
  std::vector<Entry> waiting() const;
  // The save of an entry. Throws SnapshotFileError naming its file.
  ProjectSnapshot read(const Entry& entry) const;
  // The store has the entry's save: its file goes.
  void remove(const Entry& entry);
  // The store can never take the entry's save: its file moves to spool/refused/, kept for a
  // person to look at, and the entries after it go on.
  void set_aside(const Entry& entry);

  // The store could not be reached just now (the first time since it last answered starts the
  // outage), or it stored a save.
  void mark_unreachable();
  void mark_reachable();
  SpoolState state() const;

  // Held by the one send in progress (send_spool).
  std::mutex& sending() { return sending_; }

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void publish_locked() REQUIRES(lock_);

  // Constant after construction.
  const std::filesystem::path folder_;
  std::mutex sending_;
  mutable std::mutex lock_;
  // Guarded by lock_.
  std::vector<Entry> entries_ GUARDED_BY(lock_);
  uint64_t next_number_ GUARDED_BY(lock_) = 1;
  std::optional<Timestamp> unreachable_since_ GUARDED_BY(lock_);
};

// Sends the spool's entries to the store, oldest first, each as the pipeline stores a save (a
// report against the file's latest stored save, told to `on_change`), until none is left or the
// store cannot be reached (the rest wait for the next send). An entry whose content is already
// the file's latest save goes without storing anything. Returns the result of each entry it
// stored. Never throws: failures are logged and recorded for the entry's file.
std::vector<SaveResult> send_spool(HistoryStore& store, SaveSpool& spool,
                                   const ReportCallback& on_change);

}  // namespace reelvane
