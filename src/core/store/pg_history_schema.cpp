/*
 * Defines the server's tables as numbered steps and moves rows between C++ and PostgreSQL. The
 * steps go to apply_migrations, and the later ones alter tables made by earlier ones, so their
 * order matters. On the way in, callers fill one PgColumn per table column; insert_pg_rows turns
 * each into an array literal and sends them together as a single INSERT. On the way out, pg_row
 * picks a JSON value for each column by the type number the server reports. Nothing here opens a
 * connection or a transaction: the caller supplies the connection and decides what commits
 * together.
 */
#include "core/store/pg_history_schema.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/base/errors.h"

namespace reelvane::detail {
namespace {

// The types of pg_type this reads as numbers.
constexpr unsigned kInt8 = 20;
// A column of a type other than these five reaches the default case of pg_row and comes back as
// text.
constexpr unsigned kInt2 = 21;
constexpr unsigned kInt4 = 23;
constexpr unsigned kFloat4 = 700;
constexpr unsigned kFloat8 = 701;

// One element of an array literal: quoted, with its quotes and backslashes escaped.
void append_element(std::string& out, const PgValue& value) {
  // Unquoted NULL is the SQL null inside an array literal; in quotes it would be the four-letter
  // text.
  if (!value) {
    out += "NULL";
    return;
  }
  // Quoting each value keeps an empty text, a comma, a brace or the word NULL from being read as
  // array syntax. With the escapes below, the value a"b is sent as "a\"b".
  out += '"';
  for (const char c : *value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

// The list is built at the first call and lives until the program ends, so the returned reference
// stays valid. Steps are recorded by version once applied: editing the SQL of an old one does not
// reach databases that have it, so a change of tables needs a new step at the end. The store leans
// on details of these tables: the unique index of step 12 is what its ON CONFLICT clause meets,
// and previous_snapshot_id is NOT NULL because nulls would count as different from each other in
// that index.
const std::vector<PgMigration>& pg_history_migrations() {
  // The embedded database's steps, one for one, so that version N means the same tables in both
  // stores. Where SQLite keys rows by rowid, the server keeps an explicit order column.
  static const std::vector<PgMigration> steps = {
      {1, "numbered schema versions begin",
       "CREATE TABLE snapshots ("
       "  id TEXT PRIMARY KEY, project_name TEXT, file_path TEXT, file_hash TEXT,"
       "  timestamp TEXT, sequence_count BIGINT DEFAULT 0, clip_count BIGINT DEFAULT 0);"
       "CREATE INDEX idx_snapshots_file_path ON snapshots(file_path);"
       "CREATE INDEX idx_snapshots_file_hash ON snapshots(file_hash);"
       "CREATE INDEX idx_snapshots_timestamp ON snapshots(timestamp);"
       "CREATE TABLE changes ("
       "  id TEXT PRIMARY KEY, diff_id TEXT, snapshot_old TEXT, snapshot_new TEXT,"
       "  change_type TEXT, severity TEXT, sequence_name TEXT, clip_name TEXT, description TEXT,"
       "  media_path TEXT, source_in BIGINT DEFAULT 0, timestamp TEXT,"
       "  ord BIGINT GENERATED ALWAYS AS IDENTITY);"
       "CREATE INDEX idx_changes_diff_id ON changes(diff_id, ord);"
       "CREATE INDEX idx_changes_severity ON changes(severity);"
       "CREATE TABLE diffs ("
       "  id TEXT PRIMARY KEY, old_snapshot_id TEXT, new_snapshot_id TEXT, project_name TEXT,"
       "  timestamp TEXT, change_count BIGINT DEFAULT 0, sequences_added TEXT DEFAULT '[]',"
       "  sequences_removed TEXT DEFAULT '[]');"
       "CREATE INDEX idx_diffs_timestamp ON diffs(timestamp);"},
      {2, "change detail: where and how much", "ALTER TABLE changes ADD COLUMN detail_json TEXT"},
      // The embedded store interns its texts; the server keeps them in the rows.
      {3, "clip history stored compactly",
       "CREATE TABLE history_snapshots ("
       "  seq BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, snapshot_id TEXT NOT NULL,"
       "  file_path TEXT, timestamp TEXT);"
       "CREATE INDEX idx_history_snapshots_file ON history_snapshots(file_path, seq);"
       "CREATE INDEX idx_history_snapshots_id ON history_snapshots(snapshot_id);"
       "CREATE TABLE clip_spans ("
       "  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, clip_id TEXT, file_path TEXT,"
       "  first_seq BIGINT NOT NULL, end_seq BIGINT, sequence_name TEXT, track_name TEXT,"
       "  timeline_in BIGINT, timeline_out BIGINT, source_in BIGINT, source_out BIGINT,"
       "  media_path TEXT, speed_ratio DOUBLE PRECISION);"
       "CREATE INDEX idx_clip_spans_clip ON clip_spans(clip_id);"
       "CREATE INDEX idx_clip_spans_open ON clip_spans(file_path) WHERE end_seq IS NULL;"
       "CREATE INDEX idx_clip_spans_end ON clip_spans(file_path, end_seq)"
       "  WHERE end_seq IS NOT NULL;"},
      {4, "sequence summaries of snapshots",
       "CREATE TABLE snapshot_sequences ("
       "  snapshot_id TEXT NOT NULL, position BIGINT NOT NULL, sequence_id TEXT, name TEXT,"
       "  fps DOUBLE PRECISION, width BIGINT, height BIGINT, video_track_count BIGINT,"
       "  audio_track_count BIGINT, clip_count BIGINT, PRIMARY KEY (snapshot_id, position))"},
      // One order for every bay: a sequence of the server's.
      {5, "storing order of snapshots and reports",
       "CREATE SEQUENCE storing_order;"
       "ALTER TABLE snapshots ADD COLUMN seq BIGINT;"
       "CREATE INDEX idx_snapshots_seq ON snapshots(seq);"
       "CREATE INDEX idx_snapshots_file_path_seq ON snapshots(file_path, seq);"
       "ALTER TABLE diffs ADD COLUMN seq BIGINT;"
       "CREATE INDEX idx_diffs_seq ON diffs(seq);"
       "CREATE INDEX idx_diffs_project_seq ON diffs(project_name, seq);"},
      {6, "report tables: ripple groups, sequence clocks, counts",
       "CREATE TABLE report_ripples ("
       "  diff_id TEXT NOT NULL, id TEXT NOT NULL, sequence_name TEXT, track TEXT,"
       "  shift_frames BIGINT, shift_ticks BIGINT, clips BIGINT, first_clip TEXT,"
       "  after_clip TEXT, summary TEXT, PRIMARY KEY (diff_id, id));"
       "CREATE TABLE report_sequences ("
       "  diff_id TEXT NOT NULL, position BIGINT NOT NULL, name TEXT, fps DOUBLE PRECISION,"
       "  drop_frame BIGINT, start_ticks BIGINT, PRIMARY KEY (diff_id, position));"
       "ALTER TABLE diffs ADD COLUMN counts_json TEXT;"},
      {7, "bases of delta snapshot files",
       "ALTER TABLE snapshots ADD COLUMN base_snapshot_id TEXT;"
       "CREATE INDEX idx_snapshots_base ON snapshots(base_snapshot_id);"},
      {8, "media of stored clips looked up by path",
       "CREATE INDEX idx_clip_spans_media ON clip_spans(media_path) WHERE media_path IS NOT NULL"},
      {9, "reviews of changes",
       "CREATE TABLE change_reviews ("
       "  change_id TEXT PRIMARY KEY, diff_id TEXT NOT NULL, project_name TEXT NOT NULL,"
       "  shot_key TEXT NOT NULL, fingerprint TEXT NOT NULL, status TEXT NOT NULL,"
       "  note TEXT NOT NULL, reviewer TEXT NOT NULL, reviewed_at TEXT NOT NULL,"
       "  seq BIGINT NOT NULL);"
       "CREATE INDEX idx_change_reviews_diff ON change_reviews(diff_id);"
       "CREATE INDEX idx_change_reviews_project_seq ON change_reviews(project_name, seq);"},
      {10, "turnovers: saves pinned as what a vendor was given",
       "CREATE TABLE turnovers ("
       "  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, snapshot_id TEXT NOT NULL,"
       "  file_path TEXT NOT NULL, name TEXT NOT NULL, vendor TEXT NOT NULL, note TEXT NOT NULL,"
       "  shots TEXT, created_by TEXT NOT NULL, created_at TEXT NOT NULL);"
       "CREATE INDEX idx_turnovers_file ON turnovers(file_path, id);"
       "CREATE INDEX idx_turnovers_snapshot ON turnovers(snapshot_id);"},
      {11, "old clip's media of each change",
       "ALTER TABLE changes ADD COLUMN old_media_path TEXT;"
       "ALTER TABLE changes ADD COLUMN old_source_in BIGINT;"},
      // Every bay reads every snapshot, so the server keeps their bytes (the same zstd full or
      // delta bytes as the embedded store's files). Two bays watching one shared project read
      // the same save: the second finds it stored by its file, content and previous save.
      {12, "snapshot contents kept by the server; a save stored once",
       "CREATE TABLE snapshot_contents ("
       "  snapshot_id TEXT PRIMARY KEY, bytes BYTEA NOT NULL,"
       "  stored_at TIMESTAMPTZ NOT NULL DEFAULT now());"
       "ALTER TABLE snapshots ADD COLUMN previous_snapshot_id TEXT NOT NULL DEFAULT '';"
       "CREATE UNIQUE INDEX idx_snapshots_one_save"
       "  ON snapshots(file_path, file_hash, previous_snapshot_id);"},
      // Each save keeps the bay and user that stored it. Rows stored so far name nobody.
      {13, "who saved each snapshot",
       "ALTER TABLE snapshots ADD COLUMN saved_by_user TEXT;"
       "ALTER TABLE snapshots ADD COLUMN saved_by_host TEXT;"},
      // A file saved as a copy of another continues its history (the embedded store's step 13).
      {14, "Save As copies",
       "CREATE TABLE project_links ("
       "  file_path TEXT PRIMARY KEY, origin_file_path TEXT NOT NULL,"
       "  origin_snapshot_id TEXT NOT NULL, first_snapshot_id TEXT NOT NULL,"
       "  shared_sequences BIGINT NOT NULL, ord BIGINT GENERATED ALWAYS AS IDENTITY);"
       "CREATE INDEX idx_project_links_origin ON project_links(origin_file_path, ord);"
       "CREATE INDEX idx_snapshot_sequences_sequence_id ON snapshot_sequences(sequence_id);"},
  };
  return steps;
}

// Builds a JSON object keyed by column name, so a query that returns two columns of one name keeps
// only the later value. Nulls are handled before the type is looked at, since PgResult::integer
// throws on NULL.
Row pg_row(const PgResult& result, int row) {
  Row out = Json::object();
  for (int c = 0; c < result.columns(); ++c) {
    const std::string name = result.column_name(c);
    const std::optional<std::string> text = result.text(row, c);
    if (!text) {
      out[name] = nullptr;
      continue;
    }
    switch (result.column_type(c)) {
      case kInt8:
      case kInt2:
      case kInt4:
        out[name] = result.integer(row, c);
        break;
      case kFloat4:
      case kFloat8: {
        // The server can send NaN or Infinity for a floating column, and strtod reads both; JSON
        // has no number for them, so they become null.
        const double value = std::strtod(text->c_str(), nullptr);
        out[name] = std::isfinite(value) ? Json(value) : Json(nullptr);
        break;
      }
      default:
        out[name] = *text;
    }
  }
  return out;
}

// Converts the rows in the order the query returned them, so an ORDER BY carries through to the
// caller.
std::vector<Row> pg_rows(const PgResult& result) {
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(result.rows()));
  for (int r = 0; r < result.rows(); ++r) rows.push_back(pg_row(result, r));
  return rows;
}

// Sends one array parameter per column instead of one parameter per value. The statement text
// therefore depends on the table and its columns but not on the number of rows, and the connection
// can reuse the prepared statement. Table, column and type names and `returning` are pasted into
// the SQL as they stand; only the values travel as parameters. The columns need equal numbers of
// values: unnest pairs the arrays by index and fills a shorter one with NULL.
std::optional<PgResult> insert_pg_rows(PgConnection& connection, std::string_view table,
                                       const std::vector<PgColumn>& columns, std::string_view doing,
                                       std::string_view returning) {
  // Only the first column is asked whether there are rows, which relies on the columns being
  // equally long. No statement is sent in that case.
  if (columns.empty() || columns.front().values.empty()) return std::nullopt;
  std::string names;
  std::string arrays;
  std::vector<PgValue> params;
  for (size_t c = 0; c < columns.size(); ++c) {
    const PgColumn& column = columns[c];
    names += (c ? ", " : "") + std::string(column.name);
    // Parameters count from 1. For a text and a bigint column this builds $1::text[],
    // $2::bigint[]; the casts tell unnest the element types.
    arrays += (c ? ", $" : "$") + std::to_string(c + 1) + "::" + column.type + "[]";
    // Becomes, for the values 7 and NULL, the literal {"7",NULL}; the quotes do not matter to a
    // bigint[] cast.
    std::string literal = "{";
    for (size_t r = 0; r < column.values.size(); ++r) {
      if (r) literal += ',';
      append_element(literal, column.values[r]);
    }
    literal += '}';
    params.emplace_back(std::move(literal));
  }
  std::string sql =
      "INSERT INTO " + std::string(table) + " (" + names + ") SELECT * FROM unnest(" + arrays + ")";
  // RETURNING hands back values the server itself assigned, such as identity ids, without a second
  // query.
  if (!returning.empty()) sql += " RETURNING " + std::string(returning);
  return connection.exec(sql, params, doing);
}

// Seventeen significant digits are enough to restore any double exactly: 0.1 goes out as
// 0.10000000000000001. The longest result, such as -1.7976931348623157e+308, has 24 characters, so
// the 32-byte buffer also holds the terminator.
PgValue pg_real(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return std::string(text);
}

}  // namespace reelvane::detail
