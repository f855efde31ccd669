/*
 * Joins a SQLite database with a folder of snapshot files behind one store interface. Row queries
 * go straight to the database; content reads check a closed flag first and then go to the files.
 * Saving works on both sides, and a row is stored only after its file has been written. Pruning
 * goes the other way, rows first and files second. An interruption of either can therefore leave a
 * file that no row names, and the orphan sweep at the end collects those by age.
 */
#include "core/store/sqlite_history_store.h"

#include <future>
#include <system_error>

#include "core/base/errors.h"
#include "core/store/snapshots.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

// True only when this call removed the file: fs::remove also returns false, without an error, for
// a file that is already gone.
bool remove_file(const fs::path& file) {
  std::error_code ec;
  return fs::remove(file, ec) && !ec;
}

}  // namespace

SqliteHistoryStore::SqliteHistoryStore(const fs::path& db_path, fs::path data_dir, SavedBy saved_by)
    : db_(db_path, std::move(saved_by)), data_dir_(std::move(data_dir)) {}

void SqliteHistoryStore::close() {
  // Set before the database closes, so that no new file read gets past check_open meanwhile; a
  // read already past it may still finish.
  closed_ = true;
  db_.close();
}

void SqliteHistoryStore::check_open() const {
  if (closed_) throw DatabaseError("Database is closed");
}

std::string SqliteHistoryStore::describe() const {
  return "SQLite database " + db_.path().string();
}

StoredSave SqliteHistoryStore::store_save(const ProjectSnapshot& snapshot, const DiffReport* report,
                                          const std::string& previous_id,
                                          const SnapshotBase* base) {
  // One writer owns the data directory and runs one save of a file at a time: a save found
  // stored here was stored by an earlier try of the same save.
  if (db_.has_save(snapshot.file_path, snapshot.file_hash, previous_id)) return {};
  // The file is written on a second thread while the rows fill the transaction; they commit
  // once the file is whole.
  const auto write = [&] {
    // With no base the snapshot is written full. A base may also come without its records, in
    // which case a null pointer is passed on.
    return save_snapshot(snapshot, data_dir_, base, base ? base->records.get() : nullptr);
  };
  std::future<SavedSnapshot> writing;
  try {
    writing = std::async(std::launch::async, write);
  } catch (const std::system_error&) {
    // A deferred task runs inside the first get() or wait(), here on the calling thread, so the
    // file is then written in the middle of the transaction instead of beside it.
    writing = std::async(std::launch::deferred, write);  // no thread to spare: in turn
  }
  // Declared outside the callback because the base id is needed inside the transaction and the
  // rest of the result after it.
  SavedSnapshot saved;
  try {
    db_.save_snapshot_with_report(snapshot, report, [&] {
      // Waits for the file and rethrows the writer's failure here, inside the database call, so
      // the rows never learn a base id for a file that was not written.
      saved = writing.get();
      return saved.base_id;
    });
  } catch (...) {
    // After get() the future is no longer valid, even if get() threw, so this waits only when the
    // database failed before asking for the base id.
    if (writing.valid()) writing.wait();  // the writer reads the records the caller owns
    throw;
  }
  return {.stored = true, .base_id = std::move(saved.base_id), .as_base = std::move(saved.as_base)};
}

bool SqliteHistoryStore::put_snapshot(const ProjectSnapshot& snapshot,
                                      const SnapshotContents& contents, const SavedBy& saved_by) {
  if (db_.get_snapshot(snapshot.snapshot_id)) return false;
  // The bytes are stored as given, without encoding them again, and before the row: a failure here
  // leaves no row pointing at a missing file.
  write_snapshot_bytes(snapshot.snapshot_id, contents.bytes, data_dir_);
  db_.save_snapshot_with_report(snapshot, nullptr, contents.base_id, &saved_by);
  return true;
}

void SqliteHistoryStore::put_report(const StoredReport& report,
                                    const std::vector<std::string>& change_ids) {
  db_.save_stored_report(report, change_ids);
}

std::string SqliteHistoryStore::save_diff_report(const DiffReport& report) {
  return db_.save_diff_report(report);
}

void SqliteHistoryStore::save_review(const ChangeReview& review) { db_.save_review(review); }

int64_t SqliteHistoryStore::save_turnover(const Turnover& turnover) {
  return db_.save_turnover(turnover);
}

std::optional<Row> SqliteHistoryStore::get_snapshot(const std::string& snapshot_id) {
  return db_.get_snapshot(snapshot_id);
}

std::vector<Row> SqliteHistoryStore::list_snapshots(const std::optional<std::string>& project_name,
                                                    int64_t limit) {
  return db_.list_snapshots(project_name, limit);
}

std::vector<Row> SqliteHistoryStore::list_snapshot_sequences(const std::string& snapshot_id) {
  return db_.list_snapshot_sequences(snapshot_id);
}

std::optional<Row> SqliteHistoryStore::get_latest_snapshot(const std::string& file_path) {
  return db_.get_latest_snapshot(file_path);
}

bool SqliteHistoryStore::hash_exists(const std::string& file_hash) {
  return db_.hash_exists(file_hash);
}

bool SqliteHistoryStore::is_known_media(const std::string& media_path) {
  return db_.is_known_media(media_path);
}

// Looks for the file alone; whether the database has a row for the id is not asked.
bool SqliteHistoryStore::has_snapshot_contents(const std::string& snapshot_id) {
  check_open();
  return find_snapshot_file(snapshot_id, data_dir_).has_value();
}

// Puts together two sources: the bytes come from the file, the id of the base they were written
// against from the database.
std::optional<SnapshotContents> SqliteHistoryStore::get_snapshot_contents(
    const std::string& snapshot_id) {
  check_open();
  std::optional<std::string> bytes = read_snapshot_bytes(snapshot_id, data_dir_);
  if (!bytes) return std::nullopt;
  return SnapshotContents{std::move(*bytes), db_.snapshot_base_of(snapshot_id)};
}

ProjectSnapshot SqliteHistoryStore::load_snapshot(const std::string& snapshot_id) {
  check_open();
  // The qualification is needed: inside the class the plain name finds the member function, which
  // hides the free one.
  return reelvane::load_snapshot(snapshot_id, data_dir_);
}

std::optional<Sequence> SqliteHistoryStore::load_snapshot_sequence(const std::string& snapshot_id,
                                                                   size_t position,
                                                                   size_t keep_clips) {
  check_open();
  return reelvane::load_snapshot_sequence(snapshot_id, data_dir_, position, keep_clips);
}

LoadedBase SqliteHistoryStore::load_snapshot_base(const std::string& snapshot_id) {
  check_open();
  return reelvane::load_snapshot_base(snapshot_id, data_dir_);
}

std::optional<StoredReport> SqliteHistoryStore::get_report(const std::string& diff_id) {
  return db_.get_report(diff_id);
}

std::vector<Row> SqliteHistoryStore::list_diffs(const std::optional<std::string>& project_name,
                                                int64_t limit) {
  return db_.list_diffs(project_name, limit);
}

std::vector<std::string> SqliteHistoryStore::list_change_ids(const std::string& diff_id) {
  return db_.list_change_ids(diff_id);
}

std::optional<std::string> SqliteHistoryStore::report_of_change(const std::string& change_id) {
  return db_.report_of_change(change_id);
}

std::vector<ChangeReview> SqliteHistoryStore::list_reviews(const std::string& project_name) {
  return db_.list_reviews(project_name);
}

std::vector<Row> SqliteHistoryStore::get_clip_history(const std::string& clip_id) {
  return db_.get_clip_history(clip_id);
}

std::vector<ClipState> SqliteHistoryStore::get_clip_states_after(const std::string& file_path,
                                                                 const std::string& snapshot_id,
                                                                 const std::string& clip_id) {
  return db_.get_clip_states_after(file_path, snapshot_id, clip_id);
}

std::vector<Turnover> SqliteHistoryStore::list_turnovers(const std::string& file_path) {
  return db_.list_turnovers(file_path);
}

std::optional<Turnover> SqliteHistoryStore::get_turnover(int64_t turnover_id) {
  return db_.get_turnover(turnover_id);
}

void SqliteHistoryStore::save_project_link(const ProjectLink& link) { db_.save_project_link(link); }

std::optional<ProjectLink> SqliteHistoryStore::get_project_link(const std::string& file_path) {
  return db_.get_project_link(file_path);
}

std::vector<ProjectLink> SqliteHistoryStore::list_continuations(
    const std::string& origin_file_path) {
  return db_.list_continuations(origin_file_path);
}

std::optional<ProjectLink> SqliteHistoryStore::find_save_as_origin(const ProjectSnapshot& first) {
  return db_.find_save_as_origin(first);
}

PrunedSnapshots SqliteHistoryStore::prune_snapshots(const std::string& cutoff, bool keep_daily) {
  PrunedSnapshots pruned;
  pruned.ids = db_.prune_snapshots(cutoff, keep_daily);
  for (const std::string& id : pruned.ids) {
    // Both forms: a plain file may lie beside a compressed one of the same id.
    while (const std::optional<fs::path> file = find_snapshot_file(id, data_dir_)) {
      // Without this break, a file that cannot be removed would be found again on each pass and
      // the loop would not end.
      if (!remove_file(*file)) break;
      // Counts files, not ids: an id with both a .json.zst and a .json file adds 2 here but is one
      // entry in ids.
      ++pruned.contents;
    }
  }
  return pruned;
}

// The age limit protects saves in progress, whose file can be whole before its row is committed.
// The caller must pass a time earlier than the start of any save still running.
size_t SqliteHistoryStore::remove_orphans(fs::file_time_type written_before) {
  const fs::path dir = data_dir_ / "snapshots";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    throw FileSystemError("Cannot list " + dir.string() + ": " + ec.message());
  }
  size_t removed = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Kept apart from ec, so that an entry that vanishes or cannot be examined is skipped without
    // ending the whole listing.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec || written >= written_before) continue;
    // A temporary file of an interrupted write (".{id}.json.tmp-{uuid}"), or "{id}.json…" whose
    // row was never stored and that no stored snapshot's file is a delta of.
    bool orphan = false;
    if (name.starts_with(".")) {
      orphan = name.find(".tmp-") != std::string::npos;
    } else {
      // The id ends at the first dot. For "a1.json.zst" dot is 2, the rest begins with ".json" and
      // the id asked about is "a1"; "a1.txt" and "a.b.json" fail the test and are left alone.
      const size_t dot = name.find('.');
      if (dot == std::string::npos || dot == 0 ||
          std::string_view(name).substr(dot).find(".json") != 0) {
        continue;
      }
      orphan = !db_.snapshot_file_needed(name.substr(0, dot));
    }
    // A file that cannot be removed is left uncounted, and the sweep goes on.
    if (orphan && fs::remove(it->path(), entry_ec)) ++removed;
  }
  // A failed increment ends the loop and is reported here; files removed up to then stay removed.
  if (ec) throw FileSystemError("Cannot list " + dir.string() + ": " + ec.message());
  return removed;
}

}  // namespace reelvane
