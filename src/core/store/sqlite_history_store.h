// The embedded backend of the history store, one bay's own history: the SQLite database
// (db.h) and one snapshot file per snapshot under the data directory's snapshots/ folder
// (snapshots.h), both as every earlier version kept them. A save's file is written on a thread
// of its own while its rows fill the database transaction, which commits only once the file is
// whole, so a kill leaves at most a file without a row, which remove_orphans clears.
// Thread-safe, as the Database it owns.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "core/store/db.h"
#include "core/store/history_store.h"

namespace reelvane {

class SqliteHistoryStore final : public HistoryStore {
 public:
  // Opens the database at db_path (start-up: database_file(data_dir)) and keeps snapshot files
  // under data_dir; the saves it stores record `saved_by`. Throws DatabaseError as Database does.
  SqliteHistoryStore(const std::filesystem::path& db_path, std::filesystem::path data_dir,
                     SavedBy saved_by = this_bay());
  // The history of a data directory: its reelvane.db and snapshots/.
  explicit SqliteHistoryStore(const std::filesystem::path& data_dir)
      : SqliteHistoryStore(database_file(data_dir), data_dir) {}

  // The SQLite database underneath, for its own tests and tools. Constant after construction.
  Database& database() { return db_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  std::string describe() const override;
  StoredSave store_save(const ProjectSnapshot& snapshot, const DiffReport* report,
                        const std::string& previous_id, const SnapshotBase* base) override;
  bool put_snapshot(const ProjectSnapshot& snapshot, const SnapshotContents& contents,
                    const SavedBy& saved_by) override;
  void put_report(const StoredReport& report,
                  const std::vector<std::string>& change_ids = {}) override;
  std::string save_diff_report(const DiffReport& report) override;
  void save_review(const ChangeReview& review) override;
  int64_t save_turnover(const Turnover& turnover) override;

  std::optional<Row> get_snapshot(const std::string& snapshot_id) override;
  std::vector<Row> list_snapshots(const std::optional<std::string>& project_name = std::nullopt,
                                  int64_t limit = 50) override;
  std::vector<Row> list_snapshot_sequences(const std::string& snapshot_id) override;
  std::optional<Row> get_latest_snapshot(const std::string& file_path) override;
  bool hash_exists(const std::string& file_hash) override;
  bool is_known_media(const std::string& media_path) override;
  bool has_snapshot_contents(const std::string& snapshot_id) override;
  std::optional<SnapshotContents> get_snapshot_contents(const std::string& snapshot_id) override;
  ProjectSnapshot load_snapshot(const std::string& snapshot_id) override;
  LoadedBase load_snapshot_base(const std::string& snapshot_id) override;
  std::optional<Sequence> load_snapshot_sequence(const std::string& snapshot_id, size_t position,
                                                 size_t keep_clips) override;

  std::optional<StoredReport> get_report(const std::string& diff_id) override;
  std::vector<Row> list_diffs(const std::optional<std::string>& project_name = std::nullopt,
                              int64_t limit = 50) override;
  std::vector<std::string> list_change_ids(const std::string& diff_id) override;
  std::optional<std::string> report_of_change(const std::string& change_id) override;
  std::vector<ChangeReview> list_reviews(const std::string& project_name) override;

  std::vector<Row> get_clip_history(const std::string& clip_id) override;
  std::vector<ClipState> get_clip_states_after(const std::string& file_path,
                                               const std::string& snapshot_id,
                                               const std::string& clip_id = "") override;
  std::vector<Turnover> list_turnovers(const std::string& file_path) override;
  std::optional<Turnover> get_turnover(int64_t turnover_id) override;
  void save_project_link(const ProjectLink& link) override;
  std::optional<ProjectLink> get_project_link(const std::string& file_path) override;
  std::vector<ProjectLink> list_continuations(const std::string& origin_file_path) override;
  std::optional<ProjectLink> find_save_as_origin(const ProjectSnapshot& first) override;

  PrunedSnapshots prune_snapshots(const std::string& cutoff, bool keep_daily) override;
  size_t remove_orphans(std::filesystem::file_time_type written_before) override;

  void close() override;

 private:
  // Throws DatabaseError "Database is closed" once closed: files are read without the database.
  void check_open() const;

  // Constant after construction (the Database is thread-safe itself).
  Database db_;
  const std::filesystem::path data_dir_;
  std::atomic<bool> closed_{false};
};

}  // namespace reelvane
