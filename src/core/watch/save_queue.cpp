// The save queue and the change pipeline it runs.
//
// Queue: one entry per file that is queued or running; `order` holds the queued files that are
// not running, oldest first. A worker takes the first of them, marks it running, runs it without
// the lock and, when the file was submitted again meanwhile, puts it back at the end of `order`.
// Workers are detached and hold the shared state (with the database handle), so that neither a
// destroyed queue nor a destroyed watcher can be touched by a run; the owner waits with
// wait_idle() before it closes the database.
//
// Pipeline: the snapshot row and its report are stored in one transaction after the snapshot
// file, so a kill at any moment leaves either nothing of the save in the database (its file is an
// orphan that start-up removes, and catch-up processes the save again) or all of it.

#include "core/watch/save_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/base/hashing.h"
#include "core/base/log.h"
#include "core/base/thread_annotations.h"
#include "core/compare/differ.h"
#include "core/read/parser.h"
#include "core/store/history_store.h"
#include "core/watch/path_status.h"
#include "core/watch/save_spool.h"

namespace reelvane {

namespace detail {

size_t estimated_bytes(const ProjectSnapshot& snapshot) {
  size_t bytes = sizeof(ProjectSnapshot) + snapshot.file_path.size() + snapshot.project_name.size();
  for (const Sequence& sequence : snapshot.sequences) {
    bytes += sizeof(Sequence) + sequence.name.size() + sequence.sequence_id.size();
    for (const auto* tracks : {&sequence.video_tracks, &sequence.audio_tracks}) {
      for (const Track& track : *tracks) {
        bytes += sizeof(Track) + track.name.size();
        for (const Clip& clip : track.clips) {
          bytes += sizeof(Clip) + clip.clip_id.capacity() + clip.name.capacity() +
                   clip.track_name.capacity() + clip.track_type.capacity() +
                   clip.markers.size() * 128;
          if (clip.media_ref) {
            bytes += sizeof(MediaReference) + clip.media_ref->uid.size() +
                     clip.media_ref->file_path.value_or("").size() +
                     clip.media_ref->file_name.value_or("").size();
          }
        }
      }
    }
  }
  return bytes;
}

// The last stored snapshot per file, least recently stored evicted first when over budget.
class SnapshotMemory {
 public:
  explicit SnapshotMemory(size_t budget) : budget_(budget) {}

  // A file's last stored snapshot: its records, and its text as the next save's base.
  struct Latest {
    std::shared_ptr<const ProjectSnapshot> snapshot;
    std::shared_ptr<const SnapshotBase> base;
  };

  // The kept snapshot of the file when it is the one with that id; empty otherwise.
  Latest find(const std::string& file_path, const std::string& snapshot_id) {
    std::lock_guard hold(lock_);
    const auto it = kept_.find(file_path);
    if (it == kept_.end() || it->second.latest.snapshot->snapshot_id != snapshot_id) return {};
    return it->second.latest;
  }

  void keep(Latest latest) {
    const size_t bytes = estimated_bytes(*latest.snapshot) + latest.base->text.size();
    const std::string& file_path = latest.snapshot->file_path;
    std::lock_guard hold(lock_);
    forget_locked(file_path);
    if (bytes > budget_) return;
    kept_[file_path] = {latest, bytes, ++clock_};
    used_ += bytes;
    while (used_ > budget_) {
      auto oldest = kept_.begin();
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->second.stored < oldest->second.stored) oldest = it;
      }
      used_ -= oldest->second.bytes;
      kept_.erase(oldest);
    }
  }

  void forget(const std::string& file_path) {
    std::lock_guard hold(lock_);
    forget_locked(file_path);
  }

 private:
  struct Kept {
    Latest latest;
    size_t bytes = 0;
    uint64_t stored = 0;
  };
  void forget_locked(const std::string& file_path) REQUIRES(lock_) {
    const auto it = kept_.find(file_path);
    if (it == kept_.end()) return;
    used_ -= it->second.bytes;
    kept_.erase(it);
  }

  const size_t budget_;
  std::mutex lock_;
  std::map<std::string, Kept> kept_ GUARDED_BY(lock_);
  size_t used_ GUARDED_BY(lock_) = 0;
  uint64_t clock_ GUARDED_BY(lock_) = 0;
};

struct SaveQueueState {
  struct Entry {
    SaveKind kind = SaveKind::catch_up;
    ReportCallback on_change;
    bool queued = false;
    bool running = false;
  };

  struct Retry {
    WatchClock::time_point due;
    std::chrono::milliseconds delay;
    ReportCallback on_change;
  };

  SaveQueueState(std::shared_ptr<HistoryStore> history, int max, std::chrono::milliseconds retry,
                 size_t memory_budget, std::shared_ptr<WatchClock> watch_clock)
      : store(std::move(history)),
        max_workers(max),
        retry_delay(retry),
        clock(watch_clock ? std::move(watch_clock) : steady_watch_clock()),
        memory(memory_budget) {}

  const std::shared_ptr<HistoryStore> store;
  const int max_workers;
  const std::chrono::milliseconds retry_delay;
  const std::shared_ptr<WatchClock> clock;
  SnapshotMemory memory;
  std::mutex lock;
  std::condition_variable idle;
  // Guarded by lock.
  std::map<std::string, Entry> entries GUARDED_BY(lock);
  std::deque<std::string> order GUARDED_BY(lock);
  // Saves that could not be stored, by file.
  std::map<std::string, Retry> retries GUARDED_BY(lock);
  int workers GUARDED_BY(lock) = 0;
  int batches GUARDED_BY(lock) = 0;
  ReadLimits limits GUARDED_BY(lock);
  SaveObserver observer GUARDED_BY(lock);
  // Saves kept before they are sent (a store on a server), and the next send of those waiting.
  std::shared_ptr<SaveSpool> spool GUARDED_BY(lock);
  ReportCallback spool_on_change GUARDED_BY(lock);
  WatchClock::time_point spool_due GUARDED_BY(lock){};
  bool spool_sending GUARDED_BY(lock) = false;

  bool idle_locked() const REQUIRES(lock) { return entries.empty() && batches == 0; }
};

}  // namespace detail

namespace {

using detail::SaveQueueState;

std::optional<std::string> row_text(const Row& row, const char* column) {
  const auto it = row.find(column);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool report_matters(const DiffReport& report) {
  return !report.changes.empty() || !report.sequences_added.empty() ||
         !report.sequences_removed.empty();
}

// The end of a run that failed: reported (or, for a file that is gone, let go) and classed.
// `result` holds what the run stored before it failed.
SaveResult failed(SaveResult result, const std::exception& e, bool read, bool stored) {
  const std::string& file_path = result.file_path;
  std::error_code ec;
  if (!read && !std::filesystem::exists(file_path, ec) && !ec) {
    log_info("Gone before it was read: " + file_path);
    path_statuses().record_file_gone(file_path);
    result.outcome = SaveOutcome::unreadable;
    return result;
  }
  const bool lasting = read && !stored && detail::lasting_failure(e);
  const FailureStage stage = !read     ? FailureStage::reading
                             : stored  ? FailureStage::after_storing
                             : lasting ? FailureStage::storing_never
                                       : FailureStage::storing_again;
  const std::string what = "Error processing " + file_path;
  log_failure(what, e);
  path_statuses().record_file_failure(file_path, what, failure_sentence(file_path, e, stage), e);
  result.error = describe_failure(e);
  result.outcome = stored    ? SaveOutcome::done
                   : !read   ? SaveOutcome::unreadable
                   : lasting ? SaveOutcome::refused
                             : SaveOutcome::not_stored;
  return result;
}

void work(const std::shared_ptr<SaveQueueState>& state) {
  std::unique_lock lock(state->lock);
  assert_held(state->lock);
  while (!state->order.empty()) {
    const std::string path = std::move(state->order.front());
    state->order.pop_front();
    auto& entry = state->entries[path];
    entry.queued = false;
    entry.running = true;
    const SaveKind kind = entry.kind;
    const ReportCallback on_change = entry.on_change;
    const ReadLimits limits = state->limits;
    const SaveObserver observer = state->observer;
    const std::shared_ptr<SaveSpool> spool = state->spool;
    lock.unlock();
    const SaveResult result = detail::process_save(*state->store, path, kind, on_change,
                                                   &state->memory, limits, spool.get());
    if (observer) {
      try {
        observer(result);
      } catch (const std::exception& e) {
        log_failure("A save's result could not be handed on", e);
      }
    }
    lock.lock();
    if (result.outcome == SaveOutcome::not_stored) {
      const auto previous = state->retries.find(path);
      const auto delay = previous == state->retries.end()
                             ? std::min(state->retry_delay, SaveQueue::kMaxRetryDelay)
                             : std::min(previous->second.delay * 2, SaveQueue::kMaxRetryDelay);
      state->retries[path] = {state->clock->now() + delay, delay, on_change};
    } else {
      state->retries.erase(path);
    }
    auto& done = state->entries[path];
    done.running = false;
    if (done.queued) {
      state->order.push_back(path);
    } else {
      state->entries.erase(path);
    }
  }
  --state->workers;
  if (state->idle_locked()) state->idle.notify_all();
}

// Starts a worker when one is allowed and work is waiting. Requires state->lock.
void spawn_worker_locked(const std::shared_ptr<SaveQueueState>& state) REQUIRES(state->lock) {
  if (state->workers >= state->max_workers || state->order.empty()) return;
  try {
    std::thread([state] { work(state); }).detach();
    ++state->workers;
  } catch (const std::system_error& e) {
    // A worker already running takes the save; with none, the next submit tries again.
    log_failure("Cannot start a thread for saves", e);
  }
}

}  // namespace

SaveQueue::SaveQueue(std::shared_ptr<HistoryStore> store, int workers,
                     std::chrono::milliseconds retry_delay, size_t memory_budget,
                     std::shared_ptr<WatchClock> clock)
    : state_(std::make_shared<SaveQueueState>(std::move(store), workers < 1 ? 1 : workers,
                                              retry_delay, memory_budget, std::move(clock))) {}

SaveQueue::~SaveQueue() = default;

void SaveQueue::submit(const std::string& file_path, SaveKind kind, ReportCallback on_change) {
  std::lock_guard lock(state_->lock);
  auto& entry = state_->entries[file_path];
  if (entry.queued) {
    if (kind == SaveKind::settled) entry.kind = kind;
    if (on_change) entry.on_change = std::move(on_change);
    return;
  }
  entry.queued = true;
  entry.kind = kind;
  entry.on_change = std::move(on_change);
  if (!entry.running) state_->order.push_back(file_path);
  spawn_worker_locked(state_);
}

void SaveQueue::begin_batch() {
  std::lock_guard lock(state_->lock);
  ++state_->batches;
}

void SaveQueue::end_batch() {
  std::lock_guard lock(state_->lock);
  if (--state_->batches == 0 && state_->idle_locked()) state_->idle.notify_all();
}

void SaveQueue::retry_due() {
  std::vector<std::pair<std::string, ReportCallback>> due;
  {
    std::lock_guard lock(state_->lock);
    const auto now = state_->clock->now();
    for (auto& [path, retry] : state_->retries) {
      if (retry.due > now || state_->entries.contains(path)) continue;
      retry.due = now + retry.delay;  // not again until this try has had its time
      due.emplace_back(path, retry.on_change);
    }
  }
  for (auto& [path, on_change] : due) submit(path, SaveKind::catch_up, std::move(on_change));
  send_spool_if_due();
}

void SaveQueue::send_spool_if_due() {
  std::shared_ptr<SaveSpool> spool;
  ReportCallback on_change;
  {
    std::lock_guard lock(state_->lock);
    const auto now = state_->clock->now();
    if (!state_->spool || state_->spool_sending || now < state_->spool_due ||
        state_->spool->waiting().empty()) {
      return;
    }
    state_->spool_due = now + state_->retry_delay;
    state_->spool_sending = true;
    ++state_->batches;  // the queue is not idle while it sends
    spool = state_->spool;
    on_change = state_->spool_on_change;
  }
  const auto send = [state = state_, spool, on_change] {
    for (const SaveResult& result : send_spool(*state->store, *spool, on_change)) {
      SaveObserver observer;
      {
        std::lock_guard lock(state->lock);
        observer = state->observer;
      }
      if (observer) observer(result);
    }
    std::lock_guard lock(state->lock);
    state->spool_sending = false;
    if (--state->batches == 0 && state->idle_locked()) state->idle.notify_all();
  };
  try {
    std::thread(send).detach();
  } catch (const std::system_error& e) {
    log_failure("Cannot start a thread for the spool", e);
    std::lock_guard lock(state_->lock);
    state_->spool_sending = false;
    if (--state_->batches == 0 && state_->idle_locked()) state_->idle.notify_all();
  }
}

bool SaveQueue::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->lock);
  return state_->idle.wait_for(lock, timeout,
                               [&]() REQUIRES(state_->lock) { return state_->idle_locked(); });
}

int SaveQueue::outstanding() const {
  std::lock_guard lock(state_->lock);
  return static_cast<int>(state_->entries.size()) + state_->batches;
}

void SaveQueue::set_read_limits(const ReadLimits& limits) {
  std::lock_guard lock(state_->lock);
  state_->limits = limits;
}

void SaveQueue::set_observer(SaveObserver observer) {
  std::lock_guard lock(state_->lock);
  state_->observer = std::move(observer);
}

void SaveQueue::set_spool(std::shared_ptr<SaveSpool> spool, ReportCallback on_change) {
  std::lock_guard lock(state_->lock);
  state_->spool = std::move(spool);
  state_->spool_on_change = std::move(on_change);
}

SaveResult process_save(HistoryStore& store, const std::string& file_path, SaveKind kind,
                        const ReportCallback& on_change, const ReadLimits& limits) {
  return detail::process_save(store, file_path, kind, on_change, nullptr, limits);
}

SaveResult detail::process_save(HistoryStore& store, const std::string& file_path, SaveKind kind,
                                const ReportCallback& on_change, SnapshotMemory* memory,
                                const ReadLimits& limits, SaveSpool* spool) {
  SaveResult result{.file_path = file_path};
  bool read = false;
  bool stored = false;
  try {
    std::optional<Row> latest;
    try {
      latest = store.get_latest_snapshot(file_path);
    } catch (const std::exception& e) {
      // Out of reach: the save is read all the same and waits in the spool.
      if (!spool || !is_unreachable(e)) throw;
      spool->mark_unreachable();
    }
    if (kind == SaveKind::catch_up && latest &&
        row_text(*latest, "file_hash") == sha256_file(file_path)) {
      return result;
    }
    log_info("Processing change: " + file_path);
    auto snapshot = std::make_shared<ProjectSnapshot>(parse_project(file_path, limits));
    read = true;
    if (latest && row_text(*latest, "file_hash") == snapshot->file_hash) {
      log_info("Skipping no-op save: " + file_path);
      path_statuses().record_file_success(file_path);
      return result;
    }
    if (!spool)
      return store_read_save(store, std::move(snapshot), latest, memory, on_change, stored);

    // Kept before it is sent, and sent after the saves waiting before it.
    const std::string snapshot_id = snapshot->snapshot_id;
    spool->keep(*snapshot);
    path_statuses().record_file_success(file_path);
    for (SaveResult& sent : send_spool(store, *spool, on_change)) {
      if (sent.snapshot_id == snapshot_id) return std::move(sent);
    }
    const bool waiting = !spool->waiting().empty();
    if (waiting) log_info("Waiting in the spool: " + file_path);
    result.outcome = waiting ? SaveOutcome::waiting : SaveOutcome::done;
    return result;
  } catch (const std::exception& e) {
    return failed(std::move(result), e, read, stored);
  } catch (...) {
    return failed(std::move(result),
                  Error("a failure that is not an exception of the standard kinds"), read, stored);
  }
}

SaveResult detail::store_read_save(HistoryStore& store, std::shared_ptr<ProjectSnapshot> snapshot,
                                   const std::optional<Row>& latest, SnapshotMemory* memory,
                                   const ReportCallback& on_change, bool& stored) {
  const std::string file_path = snapshot->file_path;
  SaveResult result{.file_path = file_path};
  // A file's first save may be a "Save As" copy of another watched file: it is compared with
  // that file's latest save and continues its history (project_links.h). A search that fails
  // leaves it a first save.
  std::optional<ProjectLink> link;
  if (!latest) {
    try {
      link = store.find_save_as_origin(*snapshot);
    } catch (const std::exception& e) {
      if (is_unreachable(e)) throw;
      log_failure("Cannot look for the project " + file_path + " was saved from", e);
    }
  }

  // The previous snapshot, from memory when it is the one kept there, else read from the store.
  SnapshotMemory::Latest previous;
  std::exception_ptr previous_failure;
  const std::string previous_id = latest ? row_text(*latest, "id").value_or("") : "";
  const std::string compared_id = link ? link->origin_snapshot_id : previous_id;
  if (latest || link) {
    // A previous snapshot that cannot be read leaves the new one, stored full, as the next
    // save's base.
    try {
      if (memory) {
        previous = memory->find(latest ? file_path : link->origin_file_path, compared_id);
      }
      if (!previous.snapshot) {
        LoadedBase loaded = store.load_snapshot_base(compared_id);
        auto records = std::make_shared<const ProjectSnapshot>(std::move(loaded.snapshot));
        loaded.base.records = records;
        previous = {std::move(records),
                    std::make_shared<const SnapshotBase>(std::move(loaded.base))};
      }
    } catch (const std::exception& e) {
      if (is_unreachable(e)) throw;
      previous_failure = std::current_exception();
      previous = {};
    }
  }

  if (memory) memory->forget(file_path);
  std::optional<DiffReport> report;
  if (previous.snapshot) {
    try {
      report = diff_snapshots(*previous.snapshot, *snapshot);
    } catch (const std::exception&) {
      previous_failure = std::current_exception();
    }
  }
  const bool store_report = report && report_matters(*report);
  // Another file's save is compared with, never made the base of this file's delta.
  StoredSave saved = store.store_save(*snapshot, store_report ? &*report : nullptr, previous_id,
                                      link ? nullptr : previous.base.get());
  stored = true;
  if (!saved.stored) {
    log_info("Already stored: " + file_path);
    path_statuses().record_file_success(file_path);
    return result;
  }
  if (link) store.save_project_link(*link);
  result.snapshot_id = snapshot->snapshot_id;
  if (store_report) {
    result.report_id = report->diff_id;
    result.changes = static_cast<int>(report->changes.size());
  }
  if (memory) {
    saved.as_base.records = snapshot;
    memory->keep(
        {std::move(snapshot), std::make_shared<const SnapshotBase>(std::move(saved.as_base))});
  }
  if (previous_failure) std::rethrow_exception(previous_failure);

  if (link) log_info("First snapshot for " + file_path + " continues " + link->origin_file_path);
  if (!latest && !link) {
    log_info("First snapshot for " + file_path + ", no diff possible");
  } else if (!store_report) {
    log_info("No VFX-relevant changes detected");
  } else {
    log_info("Diff saved: " + std::to_string(report->changes.size()) + " changes");
    if (on_change) on_change(*report);
  }
  path_statuses().record_file_success(file_path);
  return result;
}

// True when storing the same save again must fail the same way: the database refuses the data
// for good, or the save is too big to be held.
bool detail::lasting_failure(const std::exception& failure) {
  if (const auto* db = dynamic_cast<const DatabaseError*>(&failure); db && db->lasting()) {
    return true;
  }
  if (dynamic_cast<const std::bad_alloc*>(&failure) ||
      dynamic_cast<const std::length_error*>(&failure)) {
    return true;
  }
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    return detail::lasting_failure(cause);
  } catch (...) {
  }
  return false;
}

}  // namespace reelvane
