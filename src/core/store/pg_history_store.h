// The team backend of the history store: one PostgreSQL database that every bay of a show
// shares, holding the same tables as the embedded database (pg_history_schema.h) and the
// snapshots' bytes themselves (the same zstd full or delta bytes as the embedded store's files),
// so that every bay reads every save. A save goes in as one transaction, under a lock of its
// project file that every bay takes (so two saves of one file never interleave their clip
// history), and at most once: two bays that read the same save of a shared project store it
// once, whoever comes first, and the second learns it was stored already.
// Statements always carry their values as parameters. The password is libpq's business alone
// (~/.pgpass, PGPASSFILE, PGPASSWORD).
// Thread-safe: writes of this process take turns on one connection; reads borrow one of a few
// connections of their own; a connection the server dropped is replaced at its next use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/thread_annotations.h"
#include "core/store/history_store.h"
#include "core/store/pg_connection.h"
#include "core/store/pg_history_schema.h"
#include "core/store/saved_by.h"

namespace reelvane {

class PgHistoryStore final : public HistoryStore {
 public:
  // Connects and applies the schema steps the database lacks. A server that cannot be reached
  // is no failure here: every operation until it answers throws StoreUnreachable, and the first
  // that reaches it applies the steps (so a bay started before the server, or away from it,
  // serves and spools its saves meanwhile). Throws DatabaseError with the set-up sentence of
  // pg_connection.h for the rest (bad credentials, TLS, no such database) and libpq's reason.
  // The saves it stores record `saved_by`.
  explicit PgHistoryStore(const detail::PgSettings& settings, SavedBy saved_by = this_bay());
  ~PgHistoryStore() override;  // closes

  // The schema version the database is at; 0 while the server has not been reached yet.
  int64_t schema_version() const { return schema_version_; }
  // True once the server has answered and the schema steps are applied.
  bool connected() const { return schema_version_ > 0; }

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
  class Lease;
  // A connection for one operation (the writer's under write_lock_); returned when it ends.
  Lease lease();
  void give_back(std::unique_ptr<detail::PgConnection> connection);
  // Applies the schema steps on `connection` unless they were already (once per store).
  void apply_schema(detail::PgConnection& connection);
  std::optional<SnapshotContents> contents_on(detail::PgConnection& connection,
                                              const std::string& snapshot_id);
  BytesLookup lookup_on(detail::PgConnection& connection);
  // The file's kept open spans, taken out (put back once the save that uses them has committed).
  std::optional<detail::PgOpenSpans> take_open_spans(const std::string& file_path)
      REQUIRES(write_lock_);

  // Constant after construction.
  const detail::PgSettings settings_;
  const SavedBy saved_by_;
  std::atomic<int64_t> schema_version_{0};
  // Held while the schema steps are applied.
  std::mutex schema_lock_;
  // Writes of this process run one at a time: held for a whole write.
  std::mutex write_lock_;
  detail::PgOpenSpanCache open_spans_ GUARDED_BY(write_lock_);
  std::mutex lock_;
  std::condition_variable idle_;
  std::vector<std::unique_ptr<detail::PgConnection>> spare_ GUARDED_BY(lock_);
  int leased_ GUARDED_BY(lock_) = 0;
  bool closed_ GUARDED_BY(lock_) = false;
};

}  // namespace reelvane
