/*
 * Stores turnovers and reads them back, and works out from the stored clip spans which states a
 * project's clips took after a given save. Both turnover queries start from one shared column list
 * and decode through one row reader, so the list and the reader's column numbers have to change
 * together. The functions run on the caller's connection and start no transaction of their own.
 * Text from a row is copied into strings before the statement moves on, because the views it hands
 * out last only until the next step.
 */
#include "core/store/db_turnovers.h"

#include "core/base/errors.h"
#include "core/base/models.h"

namespace reelvane::detail {
namespace {

// The order here fixes the numbers read_turnover uses: shots is column 6, created_by 7 and
// created_at 8. The closing space matters, because the callers append their WHERE clause directly.
constexpr const char* kColumns =
    "SELECT id, snapshot_id, file_path, name, vendor, note, shots, created_by, created_at "
    "FROM turnovers ";

Turnover read_turnover(const Statement& row, std::string_view doing) {
  Turnover t{.turnover_id = row.integer(0),
             .snapshot_id = std::string(row.text(1)),
             .file_path = std::string(row.text(2)),
             .name = std::string(row.text(3)),
             .vendor = std::string(row.text(4)),
             .note = std::string(row.text(5)),
             .who = std::string(row.text(7)),
             .when = std::string(row.text(8)),
             .shots = std::nullopt};
  // NULL leaves `shots` absent, which differs from a stored empty list: "[]" gives a present but
  // empty vector.
  if (!row.is_null(6)) {
    // With exceptions off, malformed text comes back as a discarded value, so it ends in the same
    // DatabaseError, naming the turnover, as JSON that is not a list.
    const Json list = Json::parse(row.text(6), nullptr, /*allow_exceptions=*/false);
    if (list.is_discarded() || !list.is_array()) {
      throw DatabaseError(std::string(doing) + ": the shots of turnover " +
                          std::to_string(t.turnover_id) + " are not a list");
    }
    std::vector<std::string> shots;
    // Elements that are not strings are passed over: ["A", 3, "B"] reads as A and B.
    for (const Json& shot : list) {
      if (shot.is_string()) shots.push_back(shot.get<std::string>());
    }
    t.shots = std::move(shots);
  }
  return t;
}

}  // namespace

int64_t insert_turnover(SqliteConnection& connection, const Turnover& t, std::string_view doing) {
  Statement insert(connection,
                   "INSERT INTO turnovers (snapshot_id, file_path, name, vendor, note, shots, "
                   "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                   doing);
  // The casts pick the overload: a std::string converts equally well to string_view and to
  // optional<string>, so the bare call would be ambiguous.
  insert.bind(1, std::string_view(t.snapshot_id))
      .bind(2, std::string_view(t.file_path))
      .bind(3, std::string_view(t.name))
      .bind(4, std::string_view(t.vendor))
      .bind(5, std::string_view(t.note));
  // Bound texts are not copied: this one must live until the statement has run.
  const std::string shots = t.shots ? Json(*t.shots).dump(-1, ' ', true) : std::string();
  // An absent choice must go in as NULL and not as empty text, which the reader would reject as
  // not being a list.
  if (t.shots) {
    insert.bind(6, std::string_view(shots));
  } else {
    insert.bind_null(6);
  }
  insert.bind(7, std::string_view(t.who)).bind(8, std::string_view(t.when));
  if (!insert.next()) connection.fail(doing);
  // The id is read before the loop below, because the next() call that finds no further row resets
  // the statement and the column is gone.
  const int64_t id = insert.integer(0);
  while (insert.next()) {
  }
  return id;
}

std::vector<Turnover> turnover_rows(SqliteConnection& connection, const std::string& file_path,
                                    std::string_view doing) {
  // The text must outlive `query`: Statement keeps the bare pointer and hands it to release() in
  // its destructor. Being declared first, the string is destroyed last. The parameter ?1 appears
  // twice but is bound once, and an empty path makes the first test true for every row.
  const std::string sql =
      std::string(kColumns) + "WHERE ?1 = '' OR file_path = ?1 ORDER BY id DESC";
  Statement query(connection, sql.c_str(), doing);
  query.bind(1, std::string_view(file_path));
  std::vector<Turnover> out;
  while (query.next()) out.push_back(read_turnover(query, doing));
  return out;
}

std::optional<Turnover> turnover_row(SqliteConnection& connection, int64_t turnover_id,
                                     std::string_view doing) {
  const std::string sql = std::string(kColumns) + "WHERE id = ?";
  Statement query(connection, sql.c_str(), doing);
  query.bind(1, turnover_id);
  if (!query.next()) return std::nullopt;
  // Decoded into owned strings first, since running the query to its end resets it.
  Turnover t = read_turnover(query, doing);
  while (query.next()) {
  }
  return t;
}

// Works on save sequence numbers. `f` turns the path into its key, `after` finds the number of the
// given save (0 for an empty id), and `spans` keeps the spans that began later. With `after` at 5,
// a span from 7 up to but excluding 10 whose save 7 is gone is shown by save 8. An unknown path
// leaves `f` empty and an unknown save makes the comparison NULL, so either yields no rows. A span
// with no stored save left has no `shown` and drops out in the join.
std::vector<ClipState> clip_states_after(SqliteConnection& connection, const std::string& file_path,
                                         const std::string& snapshot_id, const std::string& clip_id,
                                         std::string_view doing) {
  // A span is dated by the first stored save inside it: the save that began it may have been
  // pruned since.
  Statement query(
      connection,
      "WITH f AS (SELECT id FROM history_texts WHERE text = ?1), "
      "after AS (SELECT CASE WHEN ?2 = '' THEN 0 ELSE (SELECT max(hs.seq) "
      "    FROM history_snapshots hs, f WHERE hs.snapshot_id = ?2 AND hs.file_key = f.id) END "
      "    AS seq), "
      "spans AS (SELECT sp.*, (SELECT min(h.seq) FROM history_snapshots h "
      "    WHERE h.file_key = sp.file_key AND h.seq >= sp.first_seq "
      "    AND (sp.end_seq IS NULL OR h.seq < sp.end_seq)) AS shown "
      "    FROM clip_spans sp, f, after WHERE sp.file_key = f.id AND sp.first_seq > after.seq "
      "    AND (?3 = '' OR sp.clip_key = (SELECT id FROM history_texts WHERE text = ?3))) "
      "SELECT c.text, hs.snapshot_id, hs.timestamp, q.text, k.text, sp.timeline_in, "
      "sp.timeline_out, sp.source_in, sp.source_out, m.text, sp.speed_ratio, m.id IS NULL "
      "FROM spans sp JOIN history_snapshots hs ON hs.seq = sp.shown "
      "JOIN history_texts c ON c.id = sp.clip_key "
      "LEFT JOIN history_texts q ON q.id = sp.sequence_key "
      "LEFT JOIN history_texts k ON k.id = sp.track_key "
      "LEFT JOIN history_texts m ON m.id = sp.media_key "
      "ORDER BY sp.shown, sp.id",
      doing);
  query.bind(1, std::string_view(file_path))
      .bind(2, std::string_view(snapshot_id))
      .bind(3, std::string_view(clip_id));
  std::vector<ClipState> out;
  while (query.next()) {
    // Column 11 tells a span without media from one whose path is text. A missing sequence or
    // track name becomes an empty string instead, and a missing speed counts as 1.0.
    out.push_back(ClipState{.clip_id = std::string(query.text(0)),
                            .snapshot_id = std::string(query.text(1)),
                            .timestamp = std::string(query.text(2)),
                            .sequence_name = std::string(query.text(3)),
                            .track_name = std::string(query.text(4)),
                            .timeline_in = query.integer(5),
                            .timeline_out = query.integer(6),
                            .source_in = query.integer(7),
                            .source_out = query.integer(8),
                            .media_path = query.integer(11) != 0
                                              ? std::nullopt
                                              : std::optional<std::string>(query.text(9)),
                            .speed_ratio = query.is_null(10) ? 1.0 : query.real(10)});
  }
  return out;
}

}  // namespace reelvane::detail
