// The history store: every save's snapshot (its rows and its stored contents), the reports and
// their changes, clip history, turnovers, reviews, retention and the storing order, behind one
// interface with two backends: SqliteHistoryStore (sqlite_history_store.h: the embedded SQLite
// database and the snapshot files in the data directory, one bay) and PgHistoryStore
// (pg_history_store.h: one PostgreSQL database that every bay of a show shares, snapshots kept
// in it). Everything above store/ reads and writes the history through it, never a snapshot file
// or a database of its own. Made at start-up by open_history_store (history_backend.h).
// Thread-safe: every backend serialises its own writes; reads run beside them and see the last
// commit. close() waits for running operations; every call after it throws DatabaseError
// "Database is closed".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/report/change_review.h"
#include "core/report/report_model.h"
#include "core/report/stored_report.h"
#include "core/store/project_links.h"
#include "core/store/saved_by.h"
#include "core/store/snapshot_contents.h"
#include "core/store/turnovers.h"

namespace reelvane {

// One row: column name -> text / 64-bit integer / double / null. Snapshot rows hold id,
// project_name, file_path, file_hash, timestamp, sequence_count, clip_count; report rows id,
// old_snapshot_id, new_snapshot_id, project_name, timestamp, change_count, sequences_added,
// sequences_removed (JSON texts), counts_json (JSON text or null).
using Row = Json;

// A snapshot's stored bytes exactly as the store keeps them: one zstd frame of its text (a full
// snapshot), a delta (a header naming its base, then a frame compressed against the base's
// text: snapshot_contents.h), or the plain text earlier versions wrote.
struct SnapshotContents {
  std::string bytes;
  std::string base_id;  // the snapshot the bytes are a delta of; empty for a full one
  bool operator==(const SnapshotContents&) const = default;
};

// What store_save did.
struct StoredSave {
  // False when this save was already stored (the same file, content and previous save, stored
  // first by another bay or an earlier try): nothing new was stored and nothing is to be told.
  bool stored = false;
  std::string base_id;   // the snapshot its contents are a delta of; empty for a full one
  SnapshotBase as_base;  // this snapshot as the base of its file's next save (when stored)
};

// What a prune removed.
struct PrunedSnapshots {
  std::vector<std::string> ids;  // the snapshots whose rows were removed
  size_t contents = 0;           // stored contents removed with them (files, for SQLite)
  bool operator==(const PrunedSnapshots&) const = default;
};

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // Where the history lives, for logs and Settings ("SQLite database /…/reelvane.db",
  // "postgresql://editor@nas:5432/show?sslmode=require"); never a password.
  virtual std::string describe() const = 0;

  // ---- Saves

  // Stores one save whole: the snapshot's contents (a delta of `base`, the previous snapshot of
  // the same file, where that pays; full otherwise), its row, sequence summaries and clip history
  // and, when given, `report`. A kill or a failure leaves the whole save stored or none of it.
  // `previous_id` is the file's latest snapshot when the save was read (empty for its first):
  // a save of the same file with the same file_hash on the same previous save is stored once
  // (StoredSave::stored false for the second). Throws DatabaseError, FileSystemError.
  virtual StoredSave store_save(const ProjectSnapshot& snapshot, const DiffReport* report,
                                const std::string& previous_id, const SnapshotBase* base) = 0;

  // Stores a snapshot with contents that are already encoded (a copy from another store, a
  // test's fixture) as saved by `saved_by` (a copy keeps its original saver): the contents
  // first, then its rows. A delta's base must be stored already. Returns false, storing nothing,
  // when a snapshot of that id is stored already.
  virtual bool put_snapshot(const ProjectSnapshot& snapshot, const SnapshotContents& contents,
                            const SavedBy& saved_by) = 0;

  // Stores a report as it was read from a store (replacing one of the same id, with its rows);
  // `change_ids`, when not empty, are the ids of its changes in order (kept so that reviews
  // still name them), else each change gets a new one.
  virtual void put_report(const StoredReport& report,
                          const std::vector<std::string>& change_ids = {}) = 0;

  // Stores a comparison's report (replacing one with the same id) and returns its id; the
  // sequences' clocks are known only to store_save.
  virtual std::string save_diff_report(const DiffReport& report) = 0;

  // Stores a card's review (replacing the one of that change id); the caller has checked the
  // change exists and the note's length.
  virtual void save_review(const ChangeReview& review) = 0;

  // Stores a turnover (its turnover_id is ignored) and returns its new id.
  virtual int64_t save_turnover(const Turnover& turnover) = 0;

  // ---- Snapshots

  // The snapshot row with that id.
  virtual std::optional<Row> get_snapshot(const std::string& snapshot_id) = 0;
  // Snapshot rows, newest (stored last) first, at most `limit`; only of that project when one is
  // given and not empty.
  virtual std::vector<Row> list_snapshots(
      const std::optional<std::string>& project_name = std::nullopt, int64_t limit = 50) = 0;
  // The sequence summaries of a snapshot in its order: snapshot_id, position (from 0),
  // sequence_id, name, fps, width, height, video_track_count, audio_track_count, clip_count.
  virtual std::vector<Row> list_snapshot_sequences(const std::string& snapshot_id) = 0;
  // The snapshot row of that exact file path stored last.
  virtual std::optional<Row> get_latest_snapshot(const std::string& file_path) = 0;
  // True when any snapshot row has that hash.
  virtual bool hash_exists(const std::string& file_hash) = 0;
  // True when a clip of any stored snapshot uses the media file at exactly that path.
  virtual bool is_known_media(const std::string& media_path) = 0;

  // True when the store holds contents for that snapshot id.
  virtual bool has_snapshot_contents(const std::string& snapshot_id) = 0;
  // The stored contents of that snapshot, or nullopt when there are none.
  virtual std::optional<SnapshotContents> get_snapshot_contents(const std::string& snapshot_id) = 0;
  // The snapshot's records. Throws SnapshotNotFound "Snapshot not found: {id}" when the store
  // holds no contents for it, and SnapshotFileError naming where they are, with the cause
  // nested, when they cannot be read or are not a valid snapshot (a base missing or changed).
  virtual ProjectSnapshot load_snapshot(const std::string& snapshot_id) = 0;
  // The same, with the snapshot as the base of its file's next save. Throws as load_snapshot.
  virtual LoadedBase load_snapshot_base(const std::string& snapshot_id) = 0;
  // The snapshot's sequence at `position` (nullopt when it has none there), of which only the
  // first `keep_clips` clips of each track need be read: the clips after them may be default
  // records, there to be counted. Throws as load_snapshot.
  virtual std::optional<Sequence> load_snapshot_sequence(const std::string& snapshot_id,
                                                         size_t position, size_t keep_clips) {
    (void)keep_clips;
    ProjectSnapshot snapshot = load_snapshot(snapshot_id);
    if (position >= snapshot.sequences.size()) return std::nullopt;
    return std::move(snapshot.sequences[position]);
  }

  // ---- Reports and reviews

  // The stored report with that id. Throws DatabaseError when a stored value cannot be read.
  virtual std::optional<StoredReport> get_report(const std::string& diff_id) = 0;
  // Report rows, newest (stored last) first; filtered as list_snapshots.
  virtual std::vector<Row> list_diffs(const std::optional<std::string>& project_name = std::nullopt,
                                      int64_t limit = 50) = 0;
  // The stored ids of a report's changes, in the order get_report gives the changes.
  virtual std::vector<std::string> list_change_ids(const std::string& diff_id) = 0;
  // The id of the report a stored change belongs to, or nullopt for an unknown id.
  virtual std::optional<std::string> report_of_change(const std::string& change_id) = 0;
  // The reviews of that project, newest (stored last) first, each with its report's timestamp.
  virtual std::vector<ChangeReview> list_reviews(const std::string& project_name) = 0;

  // ---- Clip history and turnovers

  // Clip-history rows of that clip id, oldest first: id (from 1), clip_id, snapshot_id,
  // sequence_name, track_name, timeline_in, timeline_out, source_in, source_out, media_path,
  // speed_ratio, timestamp.
  virtual std::vector<Row> get_clip_history(const std::string& clip_id) = 0;
  // Every state the clips of that project file (only `clip_id` unless empty) took in its saves
  // stored after `snapshot_id` (from its first save when empty), in storing order.
  virtual std::vector<ClipState> get_clip_states_after(const std::string& file_path,
                                                       const std::string& snapshot_id,
                                                       const std::string& clip_id = "") = 0;
  // The turnovers of that project file, newest first; every one for an empty path.
  virtual std::vector<Turnover> list_turnovers(const std::string& file_path) = 0;
  virtual std::optional<Turnover> get_turnover(int64_t turnover_id) = 0;

  // ---- "Save As" copies (project_links.h)
  // A store that keeps no links answers as though every file were a project of its own.

  // Stores a link (replacing that file's).
  virtual void save_project_link(const ProjectLink& /*link*/) {}
  // The file that `file_path` continues.
  virtual std::optional<ProjectLink> get_project_link(const std::string& /*file_path*/) {
    return std::nullopt;
  }
  // The files that continue `origin_file_path`, the latest linked first.
  virtual std::vector<ProjectLink> list_continuations(const std::string& /*origin_file_path*/) {
    return {};
  }
  // The file that `first`, a file's first save not stored yet, continues.
  virtual std::optional<ProjectLink> find_save_as_origin(const ProjectSnapshot& /*first*/) {
    return std::nullopt;
  }

  // ---- Retention

  // Removes the snapshots stored before `cutoff` (timestamp text) that the retention no longer
  // keeps, rows and contents: every one that no stored report or turnover refers to, that is
  // not its file's latest and that no kept snapshot's contents are a delta of (directly or down
  // its chain); when keep_daily, the latest of each file and day stays too. The rows go first,
  // in one transaction; contents that cannot be removed then are left to remove_orphans.
  virtual PrunedSnapshots prune_snapshots(const std::string& cutoff, bool keep_daily) = 0;
  // Removes stored contents that no snapshot row names (left by a kill between a save's
  // contents and its rows, or by a prune) and that were written before `written_before`: a
  // younger one may be a save in progress. Returns how many it removed; 0 for a store that
  // keeps contents and rows in one transaction.
  virtual size_t remove_orphans(std::filesystem::file_time_type written_before) = 0;

  // Closes the store once the running operations have finished. Idempotent.
  virtual void close() = 0;
};

// The headline counts a listed report row keeps (its counts_json), or nullopt for a report
// stored before they were kept or a text that is not theirs.
std::optional<ReportCounts> stored_counts(const Row& report_row);

}  // namespace reelvane
