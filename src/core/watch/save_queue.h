// The save queue: runs the change pipeline for settled saves on a few worker threads of its own.
// Runs for one file never overlap and follow the order of its saves: a save of a file that is
// being processed waits for that run and is then processed once (whatever number of saves came
// meanwhile), reading the file as it is then. So a file reached through two watched paths, or
// handed over by a watcher that was replaced, is stored once per content.
// Owned (shared) by the application core; every watcher submits to it. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/base/models.h"
#include "core/read/parser.h"
#include "core/watch/watch_clock.h"

namespace reelvane {

class HistoryStore;

namespace detail {
struct SaveQueueState;
}

// Called after a report has been stored, on the worker thread that stored it.
using ReportCallback = std::function<void(const DiffReport&)>;

// How a submitted save is taken.
enum class SaveKind {
  // An event settled: always read and compared with the file's latest snapshot.
  settled,
  // Catch-up at start or re-arm: skipped quietly when the file's bytes hash to its latest
  // snapshot's hash, so that an unchanged file is not read.
  catch_up,
};

class SaveQueue {
 public:
  // `workers` threads at most run at the same time (each started when work arrives and ended
  // when none is left). The store is shared with every run, so a run that outlives the queue
  // never touches a destroyed store.
  // A save that was read but could not be stored for a passing reason (a full disk, a busy or
  // failing database) is tried again after `retry_delay`, then after twice that, up to
  // kMaxRetryDelay apart, until it is stored or a newer save of the file supersedes it (see
  // retry_due); the waits are on `clock` (the steady clock when null), the clock of the watchers
  // whose timers call retry_due. A save the database can never take (too big for it) is reported
  // once and not tried again: the next save of the file is.
  // The last snapshot stored for each file is kept in memory, its records and its text, within
  // `memory_budget` bytes (an estimate; the least recently stored go first), so that the next save
  // of the file is compared and written as a delta without reading its previous snapshot file.
  SaveQueue(std::shared_ptr<HistoryStore> store, int workers = 2,
            std::chrono::milliseconds retry_delay = std::chrono::seconds(5),
            size_t memory_budget = kDefaultSnapshotMemory,
            std::shared_ptr<WatchClock> clock = nullptr);
  static constexpr size_t kDefaultSnapshotMemory = size_t{512} << 20;
  // Short enough that a save waiting for disk space is stored within half a minute of space
  // coming back; a try costs one read of the file.
  static constexpr std::chrono::milliseconds kMaxRetryDelay{30000};
  // Runs still queued or running go on (their threads hold what they need); see wait_idle.
  ~SaveQueue();
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  // Queues the file's save. When the file is already queued, the one queued run serves both (a
  // settled save wins over a catch-up); when it is running, it runs once more afterwards. Never
  // throws for a failure of the run itself, which is logged as "Error processing {file}".
  void submit(const std::string& file_path, SaveKind kind, ReportCallback on_change = {});

  // A catch-up about to submit saves: until end_batch(), the queue does not count as idle.
  void begin_batch();
  void end_batch();

  // Queues the saves whose next try is due. The watchers' timers call it now and then.
  void retry_due();

  // Waits up to `timeout` for the queue to be empty and no run left; true when idle.
  bool wait_idle(std::chrono::milliseconds timeout);

  // Saves queued or running.
  int outstanding() const;

  // What the reads of the runs that start from now on may build.
  void set_read_limits(const ReadLimits& limits);

 private:
  const std::shared_ptr<detail::SaveQueueState> state_;
};

// How a run of the change pipeline ended: stored (or nothing to store), the file could not be
// read (or was gone), it was read but storing failed for a passing reason (`not_stored`: worth
// another try), or it was read and can never be stored as it is (`refused`).
enum class SaveOutcome { done, unreadable, not_stored, refused };

// The change pipeline for one save of `file_path`, on the calling thread: read, then compare with
// the file's latest snapshot (by insertion order) and store the snapshot (a delta of that latest
// one) with its report as one save (HistoryStore::store_save); a save another bay stored first
// is left at that. Logs its outcome and any failure
// ("Error processing {file_path}" with its trace) and records a failure for the file with a
// sentence for the user (path_status.h); never throws. `not_stored` or `refused` when the file was
// read but storing failed, so that nothing of this save is in the database. A file gone before it
// could be read is no failure: logged as "Gone before it was read: {file_path}", its failure
// cleared.
SaveOutcome process_save(HistoryStore& store, const std::string& file_path, SaveKind kind,
                         const ReportCallback& on_change, const ReadLimits& limits = ReadLimits());

namespace detail {
class SnapshotMemory;
// The same with the previous snapshots kept in `memory` (may be null).
SaveOutcome process_save(HistoryStore& store, const std::string& file_path, SaveKind kind,
                         const ReportCallback& on_change, SnapshotMemory* memory,
                         const ReadLimits& limits = ReadLimits());
// A rough count of the bytes a snapshot holds in memory.
size_t estimated_bytes(const ProjectSnapshot& snapshot);
}  // namespace detail

}  // namespace reelvane
