// The history database: one SQLite file in write-ahead-log mode holding a row per snapshot, per
// stored report, per change of a report and per clip of every snapshot. Opened once at start-up
// and shared by the request threads, the watchers' threads and the main thread.
// Thread-safe: every write, with its commit, runs whole under the writer's lock on the one
// read-write connection; every read runs on one of a few read-only connections of its own
// (db_readers.h), so it never waits for a save. close() waits for running operations, and every
// call after it throws DatabaseError "Database is closed".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/models.h"
#include "core/base/thread_annotations.h"
#include "core/report/change_review.h"
#include "core/report/report_model.h"
#include "core/report/stored_report.h"
#include "core/store/history_store.h"
#include "core/store/project_links.h"
#include "core/store/saved_by.h"
#include "core/store/turnovers.h"

namespace reelvane {

namespace detail {
class ReaderPool;
}

class Database {
 public:
  // Opens (creating the file and its folder when missing) the file at db_path (start-up passes
  // database_file(data_dir)), then runs init_db(). Throws DatabaseError with SQLite's reason and
  // the path, and "No database file given" for an empty path (which SQLite would take for a
  // private temporary database). The snapshots it stores record `saved_by` as who saved them.
  explicit Database(const std::filesystem::path& db_path, SavedBy saved_by = this_bay());
  ~Database();  // closes
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Sets the journal mode to WAL and creates the missing tables and indexes.
  void init_db();

  // Stores the snapshot row (replacing one with the same id), its sequence summaries and its
  // clips' history, in one transaction. Returns the snapshot id.
  std::string save_snapshot_meta(const ProjectSnapshot& snapshot);

  // Stores the snapshot row and its clip-history rows and, when `report` is given, the report's
  // rows, all in one transaction: a save is in the database whole or not at all. A non-empty
  // `base_snapshot_id` records that the snapshot's file is a delta of that snapshot's file, which
  // prune_snapshots then keeps while this one stays. `saved_by`, when given, is who saved it
  // (a copy's original saver) in place of this database's own.
  void save_snapshot_with_report(const ProjectSnapshot& snapshot, const DiffReport* report,
                                 std::string_view base_snapshot_id = {},
                                 const SavedBy* saved_by = nullptr);

  // The same, for a snapshot whose file is being written meanwhile on another thread:
  // `file_written` runs inside the transaction once the rows are in and before they are
  // committed, waits for the file and returns the id of its base (empty for a full file). A
  // failure it throws undoes the rows and passes through, so a row never names a file that is not
  // whole. Other writes wait while it runs; reads do not (they see the last commit).
  void save_snapshot_with_report(const ProjectSnapshot& snapshot, const DiffReport* report,
                                 const std::function<std::string()>& file_written);

  // True when a snapshot of `file_path` with `file_hash` is stored whose previous snapshot of
  // that file (by storing order) is `previous_id` ("" for none): that save is stored already.
  bool has_save(const std::string& file_path, const std::string& file_hash,
                const std::string& previous_id);

  // The snapshot row with that id.
  std::optional<Row> get_snapshot(const std::string& snapshot_id);

  // Snapshot rows, newest (stored last) first, at most `limit`; only of that project when one is
  // given and not empty.
  std::vector<Row> list_snapshots(const std::optional<std::string>& project_name = std::nullopt,
                                  int64_t limit = 50);

  // The sequence summaries of a snapshot in its order: snapshot_id, position (from 0),
  // sequence_id, name, fps, width, height, video_track_count, audio_track_count, clip_count.
  // Empty for a snapshot without sequences and for one stored before summaries were kept.
  std::vector<Row> list_snapshot_sequences(const std::string& snapshot_id);

  // The snapshot row of that exact file path stored last (indexed; however old it is).
  std::optional<Row> get_latest_snapshot(const std::string& file_path);

  // True when a snapshot row has that id or names it as the base of its file: the snapshot's file
  // must stay.
  bool snapshot_file_needed(const std::string& snapshot_id);

  // The snapshot whose file that snapshot's file is a delta of; "" for a full file or no row.
  std::string snapshot_base_of(const std::string& snapshot_id);

  // True when any snapshot row has that hash.
  bool hash_exists(const std::string& file_hash);

  // True when a clip of any stored snapshot uses the media file at exactly that path (indexed).
  bool is_known_media(const std::string& media_path);

  // Stores the report row (replacing one with the same id, and its rows), one row per change and
  // its ripple groups, in one transaction; the sequences' clocks are known only to
  // save_snapshot_with_report. Returns the report id.
  std::string save_diff_report(const DiffReport& report);

  // The stored report with that id: its row, its changes in the order they were stored, its
  // ripple groups and its sequences' clocks. Throws DatabaseError when a stored value cannot be
  // read back (naming the row and the file).
  std::optional<StoredReport> get_report(const std::string& diff_id);

  // Stores a report read back from a store (replacing one with the same id, and its rows); its
  // changes take `change_ids` in order when given, new ids otherwise.
  void save_stored_report(const StoredReport& report,
                          const std::vector<std::string>& change_ids = {});

  // Stores a card's review (replacing the one of that change id) in one transaction; the caller
  // has checked the change exists and the note's length.
  void save_review(const ChangeReview& review);

  // The reviews of that project, newest (stored last) first, each with the time of the save it was
  // made on. Throws DatabaseError for a stored status no review has.
  std::vector<ChangeReview> list_reviews(const std::string& project_name);

  // The stored ids of a report's changes, in the order get_report gives the changes.
  std::vector<std::string> list_change_ids(const std::string& diff_id);

  // The id of the report a stored change belongs to, or nullopt for an unknown id.
  std::optional<std::string> report_of_change(const std::string& change_id);

  // Report rows, newest (stored last) first, lists and counts_json (the headline counts of the
  // report's model, null for reports stored before them) still as JSON text; filtered as
  // list_snapshots.
  std::vector<Row> list_diffs(const std::optional<std::string>& project_name = std::nullopt,
                              int64_t limit = 50);

  // The headline counts a listed report row keeps (history_store.h stored_counts).
  static std::optional<ReportCounts> stored_counts(const Row& report_row);

  // Clip-history rows of that clip id, oldest first.
  std::vector<Row> get_clip_history(const std::string& clip_id);

  // Stores a turnover (its turnover_id is ignored) and returns its new id.
  int64_t save_turnover(const Turnover& turnover);
  // The turnovers of that project file, newest first; every one for an empty path.
  std::vector<Turnover> list_turnovers(const std::string& file_path);
  std::optional<Turnover> get_turnover(int64_t turnover_id);

  // "Save As" copies (project_links.h). save_project_link stores one (replacing that file's);
  // get_project_link gives the file a copy continues, list_continuations the copies of a file,
  // the latest linked first; find_save_as_origin the file that `first`, a file's first save not
  // stored yet, continues.
  void save_project_link(const ProjectLink& link);
  std::optional<ProjectLink> get_project_link(const std::string& file_path);
  std::vector<ProjectLink> list_continuations(const std::string& origin_file_path);
  std::optional<ProjectLink> find_save_as_origin(const ProjectSnapshot& first);

  // Every state the clips of that project file (only `clip_id` unless empty) took in its saves
  // stored after `snapshot_id` (from its first save when empty), by when they began
  // (db_turnovers.h clip_states_after).
  std::vector<ClipState> get_clip_states_after(const std::string& file_path,
                                               const std::string& snapshot_id,
                                               const std::string& clip_id = "");

  // Removes, in one transaction, the snapshots stored before `cutoff` (timestamp text) that
  // the retention no longer keeps, with their sequence summaries and clip history: every one
  // that no stored report or turnover refers to, that is not its file's latest and that no kept
  // snapshot's file is a delta of (directly or down its chain); when keep_daily, the latest of
  // each file and day stays too. Returns their ids (their files are the caller's).
  std::vector<std::string> prune_snapshots(const std::string& cutoff, bool keep_daily);

  // Closes the connection once the running operation (if any) has finished. Idempotent.
  void close();

  // The database file's path. Constant after construction.
  std::filesystem::path path() const;

 private:
  struct Connection;
  // Constant after construction.
  const std::filesystem::path path_;
  const SavedBy saved_by_;
  // Guards connection_ and every use of it.
  std::mutex lock_;
  // Null once closed.
  std::unique_ptr<Connection> connection_ GUARDED_BY(lock_);
  // The read-only connections; thread-safe itself.
  std::unique_ptr<detail::ReaderPool> readers_;

  Connection& open_connection() REQUIRES(lock_);  // throws DatabaseError when closed
};

// The history database of a data directory: reelvane.db inside it.
std::filesystem::path database_file(const std::filesystem::path& data_dir);

}  // namespace reelvane
