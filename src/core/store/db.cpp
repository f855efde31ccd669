/*
 * Keeps snapshots, diff reports, change reviews, turnovers and project links in one SQLite file.
 * Writes share a single connection: they take lock_, check that the connection is still open and
 * run in a transaction. Reads do not take lock_; they lease a connection from the reader pool, so
 * in WAL mode a page read can go on while a save commits. Opening creates the first release's
 * tables and runs the outstanding migrations before the pool is made. The writing connection also
 * carries a cache of open clip spans, which saves replace only after their commit and pruning
 * empties.
 */
#include "core/store/db.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/json_read.h"
#include "core/base/json_text.h"
#include "core/store/config.h"
#include "core/store/db_history.h"
#include "core/store/db_links.h"
#include "core/store/db_readers.h"
#include "core/store/db_reports.h"
#include "core/store/db_sqlite.h"
#include "core/store/db_turnovers.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

// Tables and indexes of the first release in creation order; existing ones are never altered.
// The foreign keys are declarations only: the connection leaves SQLite's enforcement off. The
// clip history of that release (one row per clip per snapshot) is made by the migration that
// turns it into the compact tables of db_history.h.
// Read-only connections: enough for the request workers' page reads at a time, each its own
// cache and descriptors.
constexpr size_t kReaders = 4;

// Run at each opening, hence IF NOT EXISTS throughout. A column added here would reach new
// databases only, because an existing table is skipped as a whole; later columns therefore come
// from kMigrations, which new databases run through as well.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS snapshots (
    id TEXT PRIMARY KEY,
    project_name TEXT,
    file_path TEXT,
    file_hash TEXT,
    timestamp TEXT,
    sequence_count INTEGER DEFAULT 0,
    clip_count INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_snapshots_file_path ON snapshots(file_path);
CREATE INDEX IF NOT EXISTS idx_snapshots_file_hash ON snapshots(file_hash);
CREATE INDEX IF NOT EXISTS idx_snapshots_timestamp ON snapshots(timestamp);
CREATE TABLE IF NOT EXISTS changes (
    id TEXT PRIMARY KEY,
    diff_id TEXT,
    snapshot_old TEXT,
    snapshot_new TEXT,
    change_type TEXT,
    severity TEXT,
    sequence_name TEXT,
    clip_name TEXT,
    description TEXT,
    media_path TEXT,
    source_in INTEGER DEFAULT 0,
    timestamp TEXT,
    FOREIGN KEY (snapshot_old) REFERENCES snapshots(id),
    FOREIGN KEY (snapshot_new) REFERENCES snapshots(id)
);
CREATE INDEX IF NOT EXISTS idx_changes_diff_id ON changes(diff_id);
CREATE INDEX IF NOT EXISTS idx_changes_severity ON changes(severity);
CREATE TABLE IF NOT EXISTS diffs (
    id TEXT PRIMARY KEY,
    old_snapshot_id TEXT,
    new_snapshot_id TEXT,
    project_name TEXT,
    timestamp TEXT,
    change_count INTEGER DEFAULT 0,
    sequences_added TEXT DEFAULT '[]',
    sequences_removed TEXT DEFAULT '[]',
    FOREIGN KEY (old_snapshot_id) REFERENCES snapshots(id),
    FOREIGN KEY (new_snapshot_id) REFERENCES snapshots(id)
);
CREATE INDEX IF NOT EXISTS idx_diffs_timestamp ON diffs(timestamp);
)sql";

// Schema changes after the first release, in order. The database's `PRAGMA user_version` counts
// how many have run; init_db() runs the missing ones, each in its own transaction together with
// the version bump, so a database is always at exactly one version. Append only: a step that has
// shipped is never edited, since databases in the field have already run it.
struct Migration {
  // Put into the error message when the step fails, so it should tell a user which change was
  // being made.
  const char* what;
  // May hold several statements separated by semicolons; they take effect together because the
  // step runs in one transaction.
  const char* sql;
};
// The position in the array is the version number: the entry at index 0 takes a database from
// version 0 to 1 and changes no table. A database at version 2 starts with index 2, the compact
// clip history, and is at version 3 afterwards. Inserting or reordering entries would make
// existing databases skip one step and repeat another.
constexpr Migration kMigrations[] = {
    {"numbered schema versions begin", "SELECT 1"},
    {"change detail: where and how much", "ALTER TABLE changes ADD COLUMN detail_json TEXT"},
    {"clip history stored compactly", detail::kCompactClipHistorySql},
    {"sequence summaries of snapshots",
     "CREATE TABLE snapshot_sequences ("
     "    snapshot_id TEXT NOT NULL,"
     "    position INTEGER NOT NULL,"
     "    sequence_id TEXT,"
     "    name TEXT,"
     "    fps REAL,"
     "    width INTEGER,"
     "    height INTEGER,"
     "    video_track_count INTEGER,"
     "    audio_track_count INTEGER,"
     "    clip_count INTEGER,"
     "    PRIMARY KEY (snapshot_id, position)"
     ") WITHOUT ROWID"},
    // "Latest" and "newest" follow the order rows were stored in, never the local-time text
    // (which repeats an hour when clocks go back). Rows stored so far keep their storing order:
    // the row id of a table with a text key grows with every insert.
    {"storing order of snapshots and reports",
     "ALTER TABLE snapshots ADD COLUMN seq INTEGER;"
     "UPDATE snapshots SET seq = rowid;"
     "CREATE INDEX idx_snapshots_seq ON snapshots(seq);"
     "CREATE INDEX idx_snapshots_file_path_seq ON snapshots(file_path, seq);"
     "ALTER TABLE diffs ADD COLUMN seq INTEGER;"
     "UPDATE diffs SET seq = rowid;"
     "CREATE INDEX idx_diffs_seq ON diffs(seq);"
     "CREATE INDEX idx_diffs_project_seq ON diffs(project_name, seq);"},
    // Reports are read back typed and exported as stored: ripple groups and the clocks of the
    // report's sequences get tables of their own, and the report row keeps its headline counts.
    {"report tables: ripple groups, sequence clocks, counts", detail::kReportTablesSql},
    // A snapshot file may be a delta of another snapshot's file; that one is kept while it is
    // needed. Rows stored so far name no base: their files are full snapshots.
    {"bases of delta snapshot files",
     "ALTER TABLE snapshots ADD COLUMN base_snapshot_id TEXT;"
     "CREATE INDEX idx_snapshots_base ON snapshots(base_snapshot_id);"},
    // The thumbnail route serves only media that some stored clip uses (is_known_media).
    {"media of stored clips looked up by path",
     "CREATE INDEX IF NOT EXISTS idx_clip_spans_media ON clip_spans(media_key) WHERE media_key IS "
     "NOT NULL"},
    // Sign-off per change: one review per card, kept against the card's first stored change; the
    // shot's key and the change's fingerprint let later reports show it carried or reopened.
    {"reviews of changes",
     "CREATE TABLE IF NOT EXISTS change_reviews ("
     "    change_id TEXT PRIMARY KEY,"
     "    diff_id TEXT NOT NULL,"
     "    project_name TEXT NOT NULL,"
     "    shot_key TEXT NOT NULL,"
     "    fingerprint TEXT NOT NULL,"
     "    status TEXT NOT NULL,"
     "    note TEXT NOT NULL,"
     "    reviewer TEXT NOT NULL,"
     "    reviewed_at TEXT NOT NULL,"
     "    seq INTEGER NOT NULL"
     ");"
     "CREATE INDEX IF NOT EXISTS idx_change_reviews_diff ON change_reviews(diff_id);"
     "CREATE INDEX IF NOT EXISTS idx_change_reviews_project_seq ON change_reviews(project_name, "
     "seq);"},
    {"turnovers: saves pinned as what a vendor was given", detail::kTurnoversSql},
    // A source swap shows the old source's frame beside the new one; the change row kept only
    // the shown (new) clip's media. Rows stored before keep NULL: their old source is unknown.
    {"old clip's media of each change",
     "ALTER TABLE changes ADD COLUMN old_media_path TEXT;"
     "ALTER TABLE changes ADD COLUMN old_source_in INTEGER;"},
    // Several bays may share one history: each save keeps who stored it. Rows stored so far
    // name nobody.
    {"who saved each snapshot",
     "ALTER TABLE snapshots ADD COLUMN saved_by_user TEXT;"
     "ALTER TABLE snapshots ADD COLUMN saved_by_host TEXT;"},
    // A "Save As" copy continues the history and turnovers of the file it was saved from.
    {"project files that continue another's history", detail::kProjectLinksSql},
};

// The storing order and the base of a snapshot's file are the store's own bookkeeping: rows are
// handed out without them, as they were before they existed.
void drop_bookkeeping(Row& row) {
  // Needed because the queries use SELECT *, which also brings in these columns. The saved_by
  // columns are not removed, so callers do see who stored a snapshot.
  row.erase("seq");
  row.erase("base_snapshot_id");
}

// An empty optional passes through unchanged, so "no such row" still reaches the caller.
std::optional<Row> without_order(std::optional<Row> row) {
  if (row) drop_bookkeeping(*row);
  return row;
}

// The rows keep the order of the query. Once seq is gone, that order is all a caller has to tell
// which row was stored later.
std::vector<Row> without_order(std::vector<Row> rows) {
  for (Row& row : rows) drop_bookkeeping(row);
  return rows;
}

// Runs `query` with the project filter when one is given and not empty.
std::vector<Row> list_rows(detail::SqliteConnection& connection, const char* all_sql,
                           const char* project_sql, const std::optional<std::string>& project_name,
                           int64_t limit, std::string_view doing) {
  // The two statements number their parameters differently: project_sql takes the project first
  // and the limit second, all_sql takes just the limit. An empty project name counts as no filter,
  // so rows stored with an empty name cannot be asked for on their own. SQLite reads a negative
  // limit as no limit.
  if (project_name && !project_name->empty()) {
    detail::Statement query(connection, project_sql, doing);
    return without_order(query.bind(1, std::string_view(*project_name)).bind(2, limit).rows());
  }
  detail::Statement query(connection, all_sql, doing);
  return without_order(query.bind(1, limit).rows());
}

}  // namespace

// The writing connection together with its cache, so that closing the connection drops the cached
// spans with it. The cache has no lock of its own; it is used while lock_ is held.
struct Database::Connection : detail::SqliteConnection {
  using detail::SqliteConnection::SqliteConnection;
  // The open clip spans of each project file after its last save through this connection.
  detail::OpenSpanCache open_spans;
};

fs::path database_file(const fs::path& data_dir) { return data_dir / "reelvane.db"; }

// The order matters: the writing connection is opened first, init_db() then creates and migrates
// the tables, and the reader pool comes last, so that its connections meet the finished schema. If
// a step throws, no Database exists and the members made so far are destroyed.
Database::Database(const fs::path& db_path, SavedBy saved_by)
    : path_(db_path), saved_by_(std::move(saved_by)) {
  if (path_.empty()) throw DatabaseError("No database file given");
  // A bare file name has no parent path, so there is no folder to create.
  if (path_.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    // A folder that already exists sets no error here; ec reports real failures such as missing
    // permissions or a file standing in the way.
    if (ec) {
      throw DatabaseError("Cannot create the folder of database " + path_.string() + ": " +
                          ec.message());
    }
  }
  connection_ = std::make_unique<Connection>(path_);
  init_db();
  readers_ = std::make_unique<detail::ReaderPool>(path_, kReaders);
}

Database::~Database() { close(); }

// The caller must hold lock_ and keep it for as long as it uses the reference, because close()
// destroys the connection under that lock.
Database::Connection& Database::open_connection() {
  if (!connection_) throw DatabaseError("Database is closed");
  return *connection_;
}

fs::path Database::path() const { return path_; }

// The readers are closed before lock_ is taken; taking the lock then waits for a write in progress
// to finish. Later writes find no connection and throw "Database is closed".
void Database::close() {
  if (readers_) readers_->close();
  std::lock_guard<std::mutex> hold(lock_);
  connection_.reset();
}

// Brings the file to the newest version in three stages: journal mode, first-release tables,
// missing migrations. On an up-to-date database the last two change nothing.
void Database::init_db() {
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  // Must stay outside a transaction, since SQLite cannot switch to WAL inside one. The mode is
  // stored in the file, so repeating it at the next opening has no further effect.
  connection.exec("PRAGMA journal_mode=WAL", "Cannot initialise database");
  connection.in_transaction("Cannot initialise database",
                            [&] { connection.exec(kSchema, "Cannot initialise database"); });
  detail::Statement version_query(connection, "PRAGMA user_version", "Cannot initialise database");
  const std::vector<Row> version_rows = version_query.rows();
  // A newly created database reports version 0 and so runs all the migrations, right after the
  // tables of the first release were made.
  const int64_t version = version_rows.empty() ? 0 : version_rows[0]["user_version"].get<int64_t>();
  // The step index equals the number of migrations already run. At version 5 the loop begins with
  // index 5 and writes version 6. A version equal to or above the number of steps runs nothing.
  for (int64_t step = version; step < std::ssize(kMigrations); ++step) {
    const std::string doing = "Cannot migrate database to version " + std::to_string(step + 1) +
                              " (" + kMigrations[step].what + ")";
    connection.in_transaction(doing, [&] {
      connection.exec(kMigrations[step].sql, doing);
      connection.exec(("PRAGMA user_version=" + std::to_string(step + 1)).c_str(), doing);
    });
  }
}

namespace {

// The snapshot's row (replacing one with the same id, which then counts as stored last), its
// sequence summaries and its clip history. Runs inside the caller's transaction; returns the
// file's open spans after this save, which the caller keeps once the transaction has committed.
detail::OpenSpans insert_snapshot_rows(detail::SqliteConnection& connection,
                                       const ProjectSnapshot& snapshot, const SavedBy& saved_by,
                                       std::string_view base_snapshot_id, std::string_view doing,
                                       detail::OpenSpanCache& open_spans) {
  // Counts the clips of video and audio tracks together. The same count feeds the snapshot's total
  // and the row of each sequence, so the two always add up.
  auto clips_of = [](const Sequence& sequence) {
    int64_t clips = 0;
    for (const Track& track : sequence.video_tracks) clips += std::ssize(track.clips);
    for (const Track& track : sequence.audio_tracks) clips += std::ssize(track.clips);
    return clips;
  };
  int64_t clip_count = 0;
  for (const Sequence& sequence : snapshot.sequences) clip_count += clips_of(sequence);
  const std::string timestamp = timestamp_text(snapshot.timestamp);

  // REPLACE deletes the row with the same id and inserts a new one. The new seq is one above the
  // highest: with rows 1, 2 and 3 stored, saving the snapshot of row 2 again gives it 4. In an
  // empty table MAX is NULL and the first row gets 1. NULLIF turns an empty base into NULL, which
  // is what the queries for delta files test for.
  detail::Statement snapshot_row(
      connection,
      "INSERT OR REPLACE INTO snapshots (id, project_name, file_path, file_hash, timestamp, "
      "sequence_count, clip_count, base_snapshot_id, saved_by_user, saved_by_host, seq) VALUES "
      "(?, ?, ?, ?, ?, ?, ?, NULLIF(?, ''), ?, ?, IFNULL((SELECT MAX(seq) FROM snapshots), 0) + 1)",
      doing);
  snapshot_row.bind(1, std::string_view(snapshot.snapshot_id))
      .bind(2, std::string_view(snapshot.project_name))
      .bind(3, std::string_view(snapshot.file_path))
      .bind(4, std::string_view(snapshot.file_hash))
      .bind(5, std::string_view(timestamp))
      .bind(6, static_cast<int64_t>(snapshot.sequences.size()))
      .bind(7, clip_count)
      .bind(8, base_snapshot_id)
      .bind(9, std::string_view(saved_by.user))
      .bind(10, std::string_view(saved_by.host))
      .run();

  // REPLACE touches the snapshots row alone, and no foreign key clears the rest. Without this
  // delete, storing an id again would collide on (snapshot_id, position), and saving three
  // sequences over five would leave the old positions 3 and 4 behind.
  detail::Statement drop_sequences(connection,
                                   "DELETE FROM snapshot_sequences WHERE snapshot_id = ?", doing);
  drop_sequences.bind(1, std::string_view(snapshot.snapshot_id)).run();
  detail::Statement sequence_row(
      connection,
      "INSERT INTO snapshot_sequences (snapshot_id, position, sequence_id, name, fps, width, "
      "height, video_track_count, audio_track_count, clip_count) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      doing);
  // Positions count from 0 in the order of the snapshot; list_snapshot_sequences() sorts by them
  // to give that order back.
  int64_t position = 0;
  for (const Sequence& sequence : snapshot.sequences) {
    sequence_row.bind(1, std::string_view(snapshot.snapshot_id))
        .bind(2, position++)
        .bind(3, std::string_view(sequence.sequence_id))
        .bind(4, std::string_view(sequence.name))
        .bind(5, sequence.fps)
        .bind(6, static_cast<int64_t>(sequence.width))
        .bind(7, static_cast<int64_t>(sequence.height))
        .bind(8, static_cast<int64_t>(sequence.video_tracks.size()))
        .bind(9, static_cast<int64_t>(sequence.audio_tracks.size()))
        .bind(10, clips_of(sequence))
        .run();
  }
  // The clip history gets the same timestamp text as the snapshot row. The new spans are returned
  // and not put in the cache here, because the transaction can still fail.
  return detail::save_clip_spans(connection, snapshot, timestamp, doing, open_spans);
}

}  // namespace

// Stores a snapshot without a report, under the user and host given to the constructor. The empty
// base is stored as NULL, which marks the file as a full snapshot.
std::string Database::save_snapshot_meta(const ProjectSnapshot& snapshot) {
  constexpr std::string_view kDoing = "Cannot save snapshot in database";
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  detail::OpenSpans open_after;
  connection.in_transaction(kDoing, [&] {
    open_after =
        insert_snapshot_rows(connection, snapshot, saved_by_, {}, kDoing, connection.open_spans);
  });
  // Reached only after the commit. If the transaction throws, this line is skipped and the cache
  // goes on describing the rows that are really stored.
  connection.open_spans[snapshot.file_path] = std::move(open_after);
  return snapshot.snapshot_id;
}

// Stores the snapshot and, when there is one, its report in a single transaction, so a reader
// never finds one without the other. A null report stores the snapshot alone, an empty base means
// a full snapshot file, and a null saved_by falls back to the one given to the constructor.
void Database::save_snapshot_with_report(const ProjectSnapshot& snapshot, const DiffReport* report,
                                         std::string_view base_snapshot_id,
                                         const SavedBy* saved_by) {
  constexpr std::string_view kDoing = "Cannot save snapshot in database";
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  detail::OpenSpans open_after;
  connection.in_transaction(kDoing, [&] {
    open_after = insert_snapshot_rows(connection, snapshot, saved_by ? *saved_by : saved_by_,
                                      base_snapshot_id, kDoing, connection.open_spans);
    if (report) {
      detail::insert_report(connection, stored_report(*report, &snapshot),
                            "Cannot save report in database");
    }
  });
  connection.open_spans[snapshot.file_path] = std::move(open_after);
}

// For callers whose snapshot file is written as part of the save. file_written runs after the rows
// are inserted and before they are committed, so an exception from it keeps the snapshot and its
// report out of the database. It returns the id of the base snapshot, or an empty string for a
// full file.
void Database::save_snapshot_with_report(const ProjectSnapshot& snapshot, const DiffReport* report,
                                         const std::function<std::string()>& file_written) {
  constexpr std::string_view kDoing = "Cannot save snapshot in database";
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  detail::OpenSpans open_after;
  connection.in_transaction(kDoing, [&] {
    open_after =
        insert_snapshot_rows(connection, snapshot, saved_by_, {}, kDoing, connection.open_spans);
    if (report) {
      detail::insert_report(connection, stored_report(*report, &snapshot),
                            "Cannot save report in database");
    }
    // Called with lock_ held and the transaction open. The callback must not call a writing method
    // of this Database, since lock_ is not recursive, and other writers wait for as long as it
    // runs.
    const std::string base_snapshot_id = file_written();
    // Leaves only the lambda: the transaction still commits, and the base stays NULL as inserted
    // above.
    if (base_snapshot_id.empty()) return;
    detail::Statement set_base(connection, "UPDATE snapshots SET base_snapshot_id = ? WHERE id = ?",
                               kDoing);
    set_base.bind(1, std::string_view(base_snapshot_id))
        .bind(2, std::string_view(snapshot.snapshot_id))
        .run();
  });
  connection.open_spans[snapshot.file_path] = std::move(open_after);
}

// Tells whether this content was already stored for the file directly after the save previous_id;
// an empty previous_id stands for the file's first save. Take saves A, B and C of one file, where
// A and C have the same hash: asking for that hash after B finds C, asking with an empty id finds
// A, and asking after A finds nothing, because B follows A. Predecessors are looked up among the
// rows still stored, so pruning can change the answer.
bool Database::has_save(const std::string& file_path, const std::string& file_hash,
                        const std::string& previous_id) {
  // The lease lasts until the method returns. Statements are declared after it and so are
  // destroyed first, before the connection can serve another reader.
  const auto reader = readers_->lease();
  detail::Statement query(
      *reader,
      "SELECT 1 AS found FROM snapshots s WHERE s.file_path = ?1 AND s.file_hash = ?2 "
      "AND IFNULL((SELECT p.id FROM snapshots p WHERE p.file_path = ?1 AND p.seq < s.seq "
      "ORDER BY p.seq DESC LIMIT 1), '') = ?3 LIMIT 1",
      "Cannot read snapshots of database");
  query.bind(1, std::string_view(file_path))
      .bind(2, std::string_view(file_hash))
      .bind(3, std::string_view(previous_id));
  return query.first_row().has_value();
}

std::optional<Row> Database::get_snapshot(const std::string& snapshot_id) {
  const auto reader = readers_->lease();
  detail::Statement query(*reader, "SELECT * FROM snapshots WHERE id = ?",
                          "Cannot read snapshots of database");
  return without_order(query.bind(1, std::string_view(snapshot_id)).first_row());
}

// Newest first by storing order, so a snapshot that was saved again under its old id moves to the
// front.
std::vector<Row> Database::list_snapshots(const std::optional<std::string>& project_name,
                                          int64_t limit) {
  const auto reader = readers_->lease();
  return list_rows(*reader, "SELECT * FROM snapshots ORDER BY seq DESC LIMIT ?",
                   "SELECT * FROM snapshots WHERE project_name = ? ORDER BY seq DESC LIMIT ?",
                   project_name, limit, "Cannot read snapshots of database");
}

// Latest means stored last for this path, even if another row has a later timestamp. The index on
// (file_path, seq) lets SQLite go straight to that row.
std::optional<Row> Database::get_latest_snapshot(const std::string& file_path) {
  const auto reader = readers_->lease();
  detail::Statement query(*reader,
                          "SELECT * FROM snapshots WHERE file_path = ? ORDER BY seq DESC LIMIT 1",
                          "Cannot read snapshots of database");
  return without_order(query.bind(1, std::string_view(file_path)).first_row());
}

// A snapshot's file is needed while its own row exists, or while another stored snapshot names it
// as the base of its delta. The second case matters when the row itself is gone: without that file
// the delta could not be rebuilt. LIMIT 1 applies to the whole UNION, so one hit of either kind is
// enough.
bool Database::snapshot_file_needed(const std::string& snapshot_id) {
  const auto reader = readers_->lease();
  detail::Statement query(*reader,
                          "SELECT 1 AS found FROM snapshots WHERE id = ?1 "
                          "UNION ALL SELECT 1 FROM snapshots WHERE base_snapshot_id = ?1 LIMIT 1",
                          "Cannot read snapshots of database");
  return query.bind(1, std::string_view(snapshot_id)).first_row().has_value();
}

// Gives one link of the chain, not its end: the base may itself be a delta. An empty result means
// either a full snapshot or an unknown id, and callers cannot tell the two apart here.
std::string Database::snapshot_base_of(const std::string& snapshot_id) {
  const auto reader = readers_->lease();
  detail::Statement query(*reader,
                          "SELECT base_snapshot_id FROM snapshots WHERE id = ? "
                          "AND base_snapshot_id IS NOT NULL",
                          "Cannot read snapshots of database");
  query.bind(1, std::string_view(snapshot_id));
  return query.next() ? std::string(query.text(0)) : std::string();
}

// Looks across all project files, so the same content stored under another path counts too.
// has_save() is the narrower question.
bool Database::hash_exists(const std::string& file_hash) {
  const auto reader = readers_->lease();
  detail::Statement query(*reader, "SELECT 1 AS found FROM snapshots WHERE file_hash = ? LIMIT 1",
                          "Cannot read snapshots of database");
  return query.bind(1, std::string_view(file_hash)).first_row().has_value();
}

// Finds the id of the text first and then asks whether a clip span uses it as media. The second
// part is needed because pruning deletes spans but leaves history_texts alone, so a text can
// outlast the last clip that used it. The path must match exactly as stored.
bool Database::is_known_media(const std::string& media_path) {
  const auto reader = readers_->lease();
  detail::Statement query(*reader,
                          "SELECT 1 AS found FROM history_texts t WHERE t.text = ? AND EXISTS "
                          "(SELECT 1 FROM clip_spans sp WHERE sp.media_key = t.id)",
                          "Cannot read clip history of database");
  return query.bind(1, std::string_view(media_path)).first_row().has_value();
}

// Stores a report on its own, without a snapshot at hand; hence the null pointer where
// save_snapshot_with_report() passes the snapshot being saved.
std::string Database::save_diff_report(const DiffReport& report) {
  constexpr std::string_view kDoing = "Cannot save report in database";
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  const StoredReport stored = stored_report(report, nullptr);
  connection.in_transaction(kDoing, [&] { detail::insert_report(connection, stored, kDoing); });
  return report.diff_id;
}

// Takes a report that is already in stored form, so no conversion happens here; change_ids go on
// to the insert, which the other save methods call without them.
void Database::save_stored_report(const StoredReport& report,
                                  const std::vector<std::string>& change_ids) {
  constexpr std::string_view kDoing = "Cannot save report in database";
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  connection.in_transaction(kDoing,
                            [&] { detail::insert_report(connection, report, kDoing, change_ids); });
}

// change_id is the primary key, so a second review of the same change replaces the first and no
// earlier verdict is kept. The replacement gets the highest seq and therefore comes first in
// list_reviews().
void Database::save_review(const ChangeReview& review) {
  constexpr std::string_view kDoing = "Cannot save review in database";
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  connection.in_transaction(kDoing, [&] {
    detail::Statement row(
        connection,
        "INSERT OR REPLACE INTO change_reviews (change_id, diff_id, project_name, shot_key, "
        "fingerprint, status, note, reviewer, reviewed_at, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "IFNULL((SELECT MAX(seq) FROM change_reviews), 0) + 1)",
        kDoing);
    row.bind(1, std::string_view(review.change_id))
        .bind(2, std::string_view(review.diff_id))
        .bind(3, std::string_view(review.project_name))
        .bind(4, std::string_view(review.shot_key))
        .bind(5, std::string_view(review.fingerprint))
        .bind(6, review_status_text(review.status))
        .bind(7, std::string_view(review.note))
        .bind(8, std::string_view(review.reviewer))
        .bind(9, std::string_view(review.reviewed_at))
        .run();
  });
}

// Reviews of one project, the most recently stored first. save_time is the time of the report's
// new snapshot, else that of the report, else empty; the LEFT JOINs keep a review in the list even
// when its report or snapshot has no row.
std::vector<ChangeReview> Database::list_reviews(const std::string& project_name) {
  constexpr std::string_view kDoing = "Cannot read reviews of database";
  const auto reader = readers_->lease();
  detail::Statement query(*reader,
                          "SELECT r.change_id, r.diff_id, r.project_name, r.shot_key, "
                          "r.fingerprint, r.status, r.note, r.reviewer, r.reviewed_at, "
                          "IFNULL(s.timestamp, IFNULL(d.timestamp, '')) FROM change_reviews r "
                          "LEFT JOIN diffs d ON d.id = r.diff_id "
                          "LEFT JOIN snapshots s ON s.id = d.new_snapshot_id "
                          "WHERE r.project_name = ? ORDER BY r.seq DESC",
                          kDoing);
  query.bind(1, std::string_view(project_name));
  std::vector<ChangeReview> out;
  while (query.next()) {
    // An unknown status fails the whole list instead of dropping the one review, so a sign-off
    // cannot vanish unnoticed. The message names the change and the database file.
    const auto status = parse_review_status(query.text(5));
    if (!status) {
      throw DatabaseError("Review of change " + std::string(query.text(0)) + " in " +
                          path_.string() + " has an unknown status '" + std::string(query.text(5)) +
                          "'");
    }
    // Columns are read by their place in the SELECT above, so adding or moving one there means
    // renumbering here and in the status check.
    out.push_back({.change_id = std::string(query.text(0)),
                   .diff_id = std::string(query.text(1)),
                   .project_name = std::string(query.text(2)),
                   .shot_key = std::string(query.text(3)),
                   .fingerprint = std::string(query.text(4)),
                   .status = *status,
                   .note = std::string(query.text(6)),
                   .reviewer = std::string(query.text(7)),
                   .reviewed_at = std::string(query.text(8)),
                   .save_time = std::string(query.text(9))});
  }
  return out;
}

// Ordered by rowid, which follows the order the changes were inserted in. An unknown report gives
// an empty list.
std::vector<std::string> Database::list_change_ids(const std::string& diff_id) {
  const auto reader = readers_->lease();
  detail::Statement query(*reader, "SELECT id FROM changes WHERE diff_id = ? ORDER BY rowid",
                          "Cannot read reports of database");
  query.bind(1, std::string_view(diff_id));
  std::vector<std::string> ids;
  while (query.next()) ids.emplace_back(query.text(0));
  return ids;
}

std::optional<std::string> Database::report_of_change(const std::string& change_id) {
  const auto reader = readers_->lease();
  detail::Statement query(*reader, "SELECT diff_id FROM changes WHERE id = ?",
                          "Cannot read reports of database");
  query.bind(1, std::string_view(change_id));
  if (!query.next()) return std::nullopt;
  return std::string(query.text(0));
}

std::optional<StoredReport> Database::get_report(const std::string& diff_id) {
  constexpr std::string_view kDoing = "Cannot read reports of database";
  // Declared before the transaction so that it is destroyed after it: the read transaction has
  // ended by the time the connection returns to the pool.
  const auto reader = readers_->lease();
  detail::SqliteConnection& connection = *reader;
  // Every query reads one commit: a report is stored whole with its rows.
  const detail::ReadTransaction same_commit(connection, kDoing);
  return detail::read_report(connection, diff_id, path_, kDoing);
}

std::vector<Row> Database::list_diffs(const std::optional<std::string>& project_name,
                                      int64_t limit) {
  const auto reader = readers_->lease();
  return list_rows(*reader, "SELECT * FROM diffs ORDER BY seq DESC LIMIT ?",
                   "SELECT * FROM diffs WHERE project_name = ? ORDER BY seq DESC LIMIT ?",
                   project_name, limit, "Cannot read reports of database");
}

// Empty for an unknown id, and also for snapshots stored before this table existed, since its
// migration creates the table without filling it.
std::vector<Row> Database::list_snapshot_sequences(const std::string& snapshot_id) {
  const auto reader = readers_->lease();
  detail::Statement query(
      *reader, "SELECT * FROM snapshot_sequences WHERE snapshot_id = ? ORDER BY position",
      "Cannot read snapshots of database");
  return query.bind(1, std::string_view(snapshot_id)).rows();
}

// Deletes the snapshots older than the cutoff that nothing needs any more and returns their ids.
// Snapshots named by a report or a turnover stay, as do the latest of each file and the bases of
// kept deltas; keep_daily also spares the last one of each day. Timestamps are compared as text,
// so the cutoff must be written in the format of the stored ones. The span cache is emptied first
// because spans may be deleted here; if the prune fails, the cost is only reading them again.
std::vector<std::string> Database::prune_snapshots(const std::string& cutoff, bool keep_daily) {
  constexpr std::string_view kDoing = "Cannot prune snapshots of database";
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  std::vector<std::string> ids;
  connection.open_spans.clear();  // read back at the next save of each file
  connection.in_transaction(kDoing, [&] {
    // A later row of the same file (and, for the daily one, of the same day) says this one is
    // not the latest; rows of equal timestamps are told apart by the order they were stored.
    detail::Statement candidates(
        connection,
        "SELECT s.id FROM snapshots s WHERE s.timestamp < ?1 AND s.id IS NOT NULL "
        "AND s.id NOT IN (SELECT old_snapshot_id FROM diffs WHERE old_snapshot_id IS NOT NULL "
        "    UNION SELECT new_snapshot_id FROM diffs WHERE new_snapshot_id IS NOT NULL "
        "    UNION SELECT snapshot_id FROM turnovers) "
        "AND EXISTS (SELECT 1 FROM snapshots n WHERE n.file_path IS s.file_path "
        "    AND (n.timestamp > s.timestamp OR (n.timestamp = s.timestamp AND n.rowid > s.rowid))) "
        "AND (?2 = 0 OR EXISTS (SELECT 1 FROM snapshots k WHERE k.file_path IS s.file_path "
        "    AND substr(k.timestamp, 1, 10) = substr(s.timestamp, 1, 10) "
        "    AND (k.timestamp > s.timestamp OR (k.timestamp = s.timestamp AND k.rowid > "
        "s.rowid))))",
        kDoing);
    // A 0 for the second parameter switches the daily condition off. Say a file was saved at 09:00
    // and 17:00 on one day and again a week later, with the cutoff in between: with keep_daily
    // only the 09:00 save is a candidate, without it the 17:00 save is one too. The save of the
    // week after is never older than the cutoff.
    candidates.bind(1, std::string_view(cutoff)).bind(2, int64_t{keep_daily ? 1 : 0});
    while (candidates.next()) ids.emplace_back(candidates.text(0));
    if (ids.empty()) return;
    // The base of a kept snapshot's file is kept, and so on down its chain.
    std::map<std::string, std::string> base_of;
    detail::Statement bases(
        connection, "SELECT id, base_snapshot_id FROM snapshots WHERE base_snapshot_id IS NOT NULL",
        kDoing);
    while (bases.next()) base_of.emplace(bases.text(0), bases.text(1));
    // Without delta files no snapshot depends on another, and all the candidates can go.
    if (!base_of.empty()) {
      const std::set<std::string> pruned(ids.begin(), ids.end());
      std::set<std::string> needed;
      for (const auto& [id, base] : base_of) {
        if (pruned.contains(id)) continue;
        // The work is done in the loop condition, so the body is empty. If D is kept and is a
        // delta of C, C of B and B of A, the walk adds C, B and A, then ends because A has no
        // base. It also ends at an id that is already in the set: the rest of that chain was
        // walked before, so shared chains are followed once and a circular one cannot loop
        // forever.
        for (auto link = base_of.find(id);
             link != base_of.end() && needed.insert(link->second).second;
             link = base_of.find(link->second)) {
        }
      }
      // The set may also hold ids that were no candidates; they simply match nothing here.
      std::erase_if(ids, [&](const std::string& id) { return needed.contains(id); });
      if (ids.empty()) return;
    }

    std::vector<int64_t> files;
    detail::Statement file_of(connection,
                              "SELECT DISTINCT file_key FROM history_snapshots "
                              "WHERE snapshot_id = ? AND file_key IS NOT NULL",
                              kDoing);
    detail::Statement drop_snapshot(connection, "DELETE FROM snapshots WHERE id = ?", kDoing);
    detail::Statement drop_sequences(
        connection, "DELETE FROM snapshot_sequences WHERE snapshot_id = ?", kDoing);
    detail::Statement drop_history(connection,
                                   "DELETE FROM history_snapshots WHERE snapshot_id = ?", kDoing);
    for (const std::string& id : ids) {
      // The file keys must be read before the history rows are deleted further down, because those
      // rows are what links a snapshot to its file.
      file_of.bind(1, std::string_view(id));
      while (file_of.next()) files.push_back(file_of.integer(0));
      drop_snapshot.bind(1, std::string_view(id)).run();
      drop_sequences.bind(1, std::string_view(id)).run();
      drop_history.bind(1, std::string_view(id)).run();
    }
    // Spans of those files that no longer cover any stored snapshot.
    std::sort(files.begin(), files.end());
    // unique() removes only neighbouring duplicates, hence the sort before it. Many pruned
    // snapshots usually share a file, and its spans need checking just once.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // A span covers the snapshots from first_seq up to but not including end_seq; a NULL end_seq
    // means it is still open. A span from 4 to 7 stays while any of 4, 5 or 6 is stored and is
    // deleted once all three are gone. This has to run after the history rows are removed, or the
    // pruned snapshots would still count as covered.
    detail::Statement drop_spans(
        connection,
        "DELETE FROM clip_spans WHERE file_key = ?1 AND NOT EXISTS (SELECT 1 FROM "
        "history_snapshots hs WHERE hs.file_key = ?1 AND hs.seq >= clip_spans.first_seq "
        "AND (clip_spans.end_seq IS NULL OR hs.seq < clip_spans.end_seq))",
        kDoing);
    for (const int64_t file : files) drop_spans.bind(1, file).run();
  });
  // Returned only after the commit, so each id in the list belongs to a snapshot that is really
  // gone. If the transaction throws, the caller gets no list.
  return ids;
}

std::optional<ReportCounts> Database::stored_counts(const Row& report_row) {
  // The namespace must be spelled out: inside the class the bare name finds this method, which
  // would then call itself without end. No connection is used, so this works on a closed database
  // too.
  return reelvane::stored_counts(report_row);
}

// The id is assigned inside the transaction and handed out only once that has committed;
// get_turnover() finds the row by it.
int64_t Database::save_turnover(const Turnover& turnover) {
  constexpr std::string_view kDoing = "Cannot save turnover in database";
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  int64_t id = 0;
  connection.in_transaction(kDoing,
                            [&] { id = detail::insert_turnover(connection, turnover, kDoing); });
  return id;
}

std::vector<Turnover> Database::list_turnovers(const std::string& file_path) {
  const auto reader = readers_->lease();
  return detail::turnover_rows(*reader, file_path, "Cannot read turnovers of database");
}

std::optional<Turnover> Database::get_turnover(int64_t turnover_id) {
  const auto reader = readers_->lease();
  return detail::turnover_row(*reader, turnover_id, "Cannot read turnovers of database");
}

void Database::save_project_link(const ProjectLink& link) {
  constexpr std::string_view kDoing = "Cannot save project link in database";
  std::lock_guard<std::mutex> hold(lock_);
  Connection& connection = open_connection();
  connection.in_transaction(kDoing, [&] { detail::insert_project_link(connection, link, kDoing); });
}

std::optional<ProjectLink> Database::get_project_link(const std::string& file_path) {
  const auto reader = readers_->lease();
  return detail::project_link_row(*reader, file_path, "Cannot read project links of database");
}

// The reverse of get_project_link(): that one starts from a file and gives its link, this one
// starts from the origin and gives the links of the files that continue it.
std::vector<ProjectLink> Database::list_continuations(const std::string& origin_file_path) {
  const auto reader = readers_->lease();
  return detail::continuation_rows(*reader, origin_file_path,
                                   "Cannot read project links of database");
}

// The read transaction holds the whole search to one commit, so a save that lands midway cannot
// mix old and new rows in the comparison.
std::optional<ProjectLink> Database::find_save_as_origin(const ProjectSnapshot& first) {
  const auto reader = readers_->lease();
  const detail::ReadTransaction same_commit(*reader, "Cannot read project links of database");
  return detail::find_origin(*reader, first, "Cannot read project links of database");
}

std::vector<ClipState> Database::get_clip_states_after(const std::string& file_path,
                                                       const std::string& snapshot_id,
                                                       const std::string& clip_id) {
  const auto reader = readers_->lease();
  return detail::clip_states_after(*reader, file_path, snapshot_id, clip_id,
                                   "Cannot read clip history of database");
}

// Read within one transaction, so that a save or a prune running at the same time cannot change
// the history between two queries.
std::vector<Row> Database::get_clip_history(const std::string& clip_id) {
  const auto reader = readers_->lease();
  const detail::ReadTransaction same_commit(*reader, "Cannot read clip history of database");
  return detail::clip_history_rows(*reader, clip_id, "Cannot read clip history of database");
}

}  // namespace reelvane
