// A change row keeps its columns of the first release (type, severity, names, description, media
// path and source in), the old clip's media path and source in (NULL in rows stored before they
// were kept) and one JSON object in detail_json with the rest:
//   track, old, new (places), head_frames, tail_frames, shift_frames, detail, ripple_group,
//   old_track, old_speed, new_speed, media_file_name, media_kind, kind (video, audio or sequence;
//   rows without it take it from their track label), source_clock {fps, drop_frame, start_ticks},
//   clip_id (the shown clip's ClipID, absent when it has none), enabled (only when false) and
//   old_clip_id (only when the old clip's differs).
// Rows stored before a key existed read back with its default. Until the report tables existed
// a change in a ripple group carried the whole group under "ripple"; the migration moved those.
#include "core/store/db_reports.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/json_read.h"
#include "core/base/json_text.h"
#include "core/report/report_json.h"
#include "core/report/report_model.h"

namespace reelvane::detail {

// Runs once: the plain CREATE TABLE statements fail when the tables exist. The order matters,
// because the groups must be copied out of changes before the UPDATE removes them from
// detail_json. Many changes can carry the same group, so OR IGNORE with ORDER BY rowid keeps the
// copy from the earliest stored change. Rows whose detail is NULL or malformed are left as they
// are. A report whose new snapshot has no stored sequences gets no report_sequences rows, the
// others start with drop_frame 0 and start_ticks 0, and counts_json stays NULL for the reports
// already stored.
constexpr char kReportTablesSql[] = R"sql(
CREATE TABLE report_ripples (
    diff_id TEXT NOT NULL,
    id TEXT NOT NULL,
    sequence_name TEXT,
    track TEXT,
    shift_frames INTEGER,
    shift_ticks INTEGER,
    clips INTEGER,
    first_clip TEXT,
    after_clip TEXT,
    summary TEXT,
    PRIMARY KEY (diff_id, id)
) WITHOUT ROWID;
INSERT OR IGNORE INTO report_ripples
    SELECT diff_id, json_extract(detail_json, '$.ripple.id'),
           json_extract(detail_json, '$.ripple.sequence_name'),
           json_extract(detail_json, '$.ripple.track'),
           json_extract(detail_json, '$.ripple.shift_frames'),
           json_extract(detail_json, '$.ripple.shift_ticks'),
           json_extract(detail_json, '$.ripple.clips'),
           json_extract(detail_json, '$.ripple.first_clip'),
           json_extract(detail_json, '$.ripple.after_clip'),
           json_extract(detail_json, '$.ripple.summary')
    FROM changes
    WHERE json_valid(detail_json) AND json_type(detail_json, '$.ripple.id') = 'text'
    ORDER BY rowid;
UPDATE changes SET detail_json = json_remove(detail_json, '$.ripple')
    WHERE json_valid(detail_json) AND json_type(detail_json, '$.ripple') IS NOT NULL;
CREATE TABLE report_sequences (
    diff_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    name TEXT,
    fps REAL,
    drop_frame INTEGER,
    start_ticks INTEGER,
    PRIMARY KEY (diff_id, position)
) WITHOUT ROWID;
INSERT INTO report_sequences
    SELECT d.id, s.position, s.name, s.fps, 0, 0
    FROM diffs d JOIN snapshot_sequences s ON s.snapshot_id = d.new_snapshot_id
    WHERE d.id IS NOT NULL;
ALTER TABLE diffs ADD COLUMN counts_json TEXT;
)sql";

namespace {

// JSON has no number for NaN or infinity. Such a value is stored as null, and change_from_row()
// then reads its default: 1.0 for a speed, 24.0 for a frame rate.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

template <typename T>
Json optional_json(const std::optional<T>& value) {
  // An empty optional is written as null, which DetailReader::find() treats like a missing key, so
  // it reads back as empty.
  return value ? Json(*value) : Json(nullptr);
}

// The keys and value kinds here must match what change_from_row() reads. The result is also part
// of row_key(), so a change in what is written for the same values makes stored changes stop
// matching and take new ids when their report is stored again.
Json detail_json(const StoredChange& change) {
  Json detail = Json::object();
  detail["track"] = change.track;
  detail["old"] = change.old_place ? to_json(*change.old_place) : Json(nullptr);
  detail["new"] = change.new_place ? to_json(*change.new_place) : Json(nullptr);
  detail["head_frames"] = optional_json(change.head_frames);
  detail["tail_frames"] = optional_json(change.tail_frames);
  detail["shift_frames"] = optional_json(change.shift_frames);
  detail["detail"] = change.detail;
  detail["ripple_group"] = optional_json(change.ripple_group);
  detail["old_track"] = change.old_track;
  detail["old_speed"] = finite_or_null(change.old_speed);
  detail["new_speed"] = finite_or_null(change.new_speed);
  detail["media_file_name"] = change.media_file_name;
  detail["media_kind"] = change.media_kind;
  detail["kind"] = track_kind_key(change.kind);
  // These three are written only when they differ from their default. A row stored before the keys
  // existed therefore still gives the same key text as an equal change built now.
  if (!change.clip_id.empty()) detail["clip_id"] = change.clip_id;
  if (!change.enabled) detail["enabled"] = false;
  if (!change.old_clip_id.empty()) detail["old_clip_id"] = change.old_clip_id;
  if (change.source_clock) {
    detail["source_clock"] = Json{{"fps", finite_or_null(change.source_clock->fps)},
                                  {"drop_frame", change.source_clock->drop_frame},
                                  {"start_ticks", change.source_clock->start_ticks}};
  }
  return detail;
}

std::string json_line(const Json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// A change row's values as one text, equal for a change stored again as it was. The clock of its
// source times is left out: a report stored without its new snapshot has none.
std::string row_key(std::string_view type, std::string_view severity, std::string_view sequence,
                    std::string_view clip, std::string_view description, std::string_view media,
                    int64_t source_in, Json detail) {
  // Every text part is closed by the control character 0x1f, so that neighbouring values cannot
  // run together: clip "ab" with description "c" gives another key than clip "a" with description
  // "bc". The parts must keep this order for stored rows and new changes alike, since keys are
  // compared as whole texts.
  std::string key;
  for (std::string_view part : {type, severity, sequence, clip, description, media}) {
    key += part;
    key += '\x1f';
  }
  // detail is a copy, so the caller's object keeps its clock. The check is needed because erase()
  // by key throws on a value that is not an object, such as the null used for an unreadable
  // detail.
  if (detail.is_object()) detail.erase("source_clock");
  return key + std::to_string(source_in) + '\x1f' + json_line(detail);
}

std::string counts_text(const StoredReport& report) {
  // The counts come from the same report model that build_report_model() gives for the report, not
  // from a tally kept here, so they are fixed at the time of storing and do not follow later
  // changes to that model.
  return counts_json(build_report_model(report).counts)
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Readers of the detail object's members; a missing or null member gives the default and a
// member of another kind fails the row.
struct DetailReader {
  // Both members are references: the parsed detail and the text that opens each error message must
  // outlive the reader. In change_from_row() they are locals or parts of one.
  const Json& detail;
  const std::string& where;

  const Json* find(const char* key) const {
    // A detail that is valid JSON but no object, such as a list, has no members to find, so each
    // read gives its default instead of failing. The returned pointer points into detail and is
    // good only as long as that is unchanged.
    if (!detail.is_object()) return nullptr;
    const auto it = detail.find(key);
    return it == detail.end() || it->is_null() ? nullptr : &*it;
  }
  [[noreturn]] void misfit(const char* key) const {
    throw DatabaseError(where + ": detail member '" + key + "' has the wrong kind");
  }
  std::string text(const char* key) const {
    const Json* v = find(key);
    if (!v) return "";
    if (!v->is_string()) misfit(key);
    return v->get<std::string>();
  }
  std::optional<int64_t> integer(const char* key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    // The test is on how the number was written: 3 passes, while 3.0 is a floating-point number to
    // the parser and fails the row.
    if (!v->is_number_integer()) misfit(key);
    return v->get<int64_t>();
  }
  double real(const char* key, double fallback) const {
    const Json* v = find(key);
    if (!v) return fallback;
    // Whole numbers are accepted too, so a speed stored as 2 reads as 2.0.
    if (!v->is_number()) misfit(key);
    return v->get<double>();
  }
  bool flag(const char* key, bool fallback) const {
    const Json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) misfit(key);
    return v->get<bool>();
  }
  std::optional<ClipPlace> place(const char* key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    // The form error is nested inside the DatabaseError, so a caller that catches DatabaseError
    // sees which change and member failed and can still unwrap the cause.
    try {
      return from_json<ClipPlace>(*v);
    } catch (const JsonFormError&) {
      std::throw_with_nested(DatabaseError(where + ": detail member '" + key + "' is no place"));
    }
  }
};

std::vector<std::string> name_list(std::string_view text, const std::string& where) {
  try {
    // An empty text counts as an empty list, because the parser would reject it. Anything else
    // must be a JSON array of strings: a list such as ["a", 1] parses, but the conversion throws
    // and ends in the same DatabaseError.
    const Json list = Json::parse(text.empty() ? std::string_view("[]") : text);
    return list.get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception&) {
    std::throw_with_nested(DatabaseError(where + " is not a list of names"));
  }
}

}  // namespace

// Builds a change from one row, the reverse of the binding in insert_report(). An unknown type or
// severity, a detail that is not JSON, or a text, number or place member of the wrong kind throws
// DatabaseError. read_report() does not catch it, so one such row fails the whole report. in_file
// is appended to the change's id in the messages.
StoredChange change_from_row(const ChangeRow& row, const std::string& in_file) {
  const std::string where = "Stored change " + std::string(row.id) + in_file;
  const std::string type_key(row.type_key);
  const std::string severity_text(row.severity);
  const auto type = change_type_from_key(type_key);
  if (!type) throw DatabaseError(where + " has an unknown type '" + type_key + "'");
  const auto severity = severity_from_key(severity_text);
  if (!severity) throw DatabaseError(where + " has an unknown severity '" + severity_text + "'");
  // Starts as an empty object, so a row with NULL in detail_json reads with every default: empty
  // texts, no places, speeds of 1.0 and enabled true.
  Json detail = Json::object();
  if (row.detail_json) {
    try {
      detail = parse_json_text(*row.detail_json);
    } catch (const nlohmann::json::exception&) {
      std::throw_with_nested(DatabaseError("Stored detail of change " + std::string(row.id) +
                                           in_file + " is not valid JSON"));
    }
  }
  const DetailReader read{detail, where};
  StoredChange change{.type = *type,
                      .severity = *severity,
                      .sequence_name = std::string(row.sequence_name),
                      .clip_name = std::string(row.clip_name),
                      .description = std::string(row.description),
                      .track = read.text("track"),
                      .old_track = read.text("old_track"),
                      .old_place = read.place("old"),
                      .new_place = read.place("new"),
                      .head_frames = read.integer("head_frames"),
                      .tail_frames = read.integer("tail_frames"),
                      .shift_frames = read.integer("shift_frames"),
                      .detail = read.text("detail"),
                      .media_path = std::string(row.media_path),
                      .media_file_name = read.text("media_file_name"),
                      .media_kind = read.text("media_kind"),
                      .source_in = row.source_in,
                      .old_speed = read.real("old_speed", 1.0),
                      .new_speed = read.real("new_speed", 1.0),
                      .clip_id = read.text("clip_id"),
                      .enabled = read.flag("enabled", true),
                      .old_clip_id = read.text("old_clip_id")};
  // The track label decides when the key is absent and also when it holds a word other than these
  // three. change.track must be filled before this point.
  const std::string kind = read.text("kind");
  change.kind = kind == "audio"      ? TrackKind::kAudio
                : kind == "video"    ? TrackKind::kVideo
                : kind == "sequence" ? TrackKind::kSequence
                                     : track_kind_of_label(change.track);
  // An empty group id means no group, so ripple_group is set only to a text that can name a row of
  // report_ripples.
  if (const std::string group = read.text("ripple_group"); !group.empty()) {
    change.ripple_group = group;
  }
  // A change without a clock keeps source_clock empty, which differs from a clock with missing
  // members: an object holding only drop_frame true reads as 24.0 fps, drop frame, starting at
  // tick 0.
  if (const Json* clock = read.find("source_clock")) {
    const DetailReader clock_read{*clock, where};
    change.source_clock =
        TimecodeFormat{.fps = clock_read.real("fps", 24.0),
                       .drop_frame = clock->is_object() && clock->value("drop_frame", false),
                       .start_ticks = clock_read.integer("start_ticks").value_or(0)};
  }
  // The path decides for both columns. insert_report() writes the two together or leaves both
  // NULL, so old_source_in has a meaning only beside a path.
  if (row.old_media_path) {
    change.old_media_path = std::string(*row.old_media_path);
    change.old_source_in = row.old_source_in;
  }
  return change;
}

std::string change_detail_text(const StoredChange& change) {
  // The same text that insert_report() stores in detail_json, because both go through
  // detail_json() and json_line().
  return json_line(detail_json(change));
}

std::string report_counts_text(const StoredReport& report) { return counts_text(report); }

std::string stored_change_key(const ChangeRow& row) {
  // Null stays in place when the column is NULL or does not parse, and the key then ends in the
  // word null. A key from change_key() ends in an object, so the two can never be equal.
  Json detail = nullptr;
  try {
    if (row.detail_json) detail = parse_json_text(*row.detail_json);
  } catch (const nlohmann::json::exception&) {
    // A detail that does not read matches no change: the change gets a new id.
  }
  return row_key(row.type_key, row.severity, row.sequence_name, row.clip_name, row.description,
                 row.media_path, row.source_in, std::move(detail));
}

// The counterpart of stored_change_key(): a change and a stored row are the same when the two keys
// are equal. Both pass through row_key() with the same fields in the same order, and a field added
// to one has to be added to the other.
std::string change_key(const StoredChange& change) {
  return row_key(change_type_key(change.type), severity_key(change.severity), change.sequence_name,
                 change.clip_name, change.description, change.media_path, change.source_in,
                 detail_json(change));
}

std::vector<std::string> stored_name_list(std::string_view text, const std::string& where) {
  return name_list(text, where);
}

// Writes the report row, collects the ids of the changes stored before under this report, deletes
// its old rows and inserts the new ones. It begins no transaction, so the caller must hold one for
// the report to be replaced as a whole or not at all. change_ids gives ids by position and may be
// empty or shorter than the list of changes; the remaining changes get a kept or a new id.
void insert_report(SqliteConnection& connection, const StoredReport& report, std::string_view doing,
                   const std::vector<std::string>& change_ids) {
  const std::string added = to_array_line_text(report.sequences_added);
  const std::string removed = to_array_line_text(report.sequences_removed);
  const std::string counts = counts_text(report);
  // seq is one more than the highest stored, and 1 in an empty table. A replaced report gets a new
  // seq as well: with 1, 2 and 3 stored, storing the first again gives it 4, so it becomes the
  // latest.
  Statement report_row(
      connection,
      "INSERT OR REPLACE INTO diffs (id, old_snapshot_id, new_snapshot_id, project_name, "
      "timestamp, change_count, sequences_added, sequences_removed, counts_json, seq) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, IFNULL((SELECT MAX(seq) FROM diffs), 0) + 1)",
      doing);
  report_row.bind(1, std::string_view(report.id))
      .bind(2, std::string_view(report.old_snapshot_id))
      .bind(3, std::string_view(report.new_snapshot_id))
      .bind(4, std::string_view(report.project_name))
      .bind(5, std::string_view(report.timestamp))
      .bind(6, static_cast<int64_t>(report.changes.size()))
      .bind(7, std::string_view(added))
      .bind(8, std::string_view(removed))
      .bind(9, std::string_view(counts))
      .run();
  // A replaced report's rows go with it, but a change stored again as it was keeps its id: the
  // reviews of the report's cards are kept by those ids.
  std::map<std::string, std::vector<std::string>> kept_ids;
  {
    // This has to run before the deletes below, which remove the ids it collects. Equal changes
    // share one key, and descending rowid puts the earliest stored at the back of the list, where
    // pop_back() takes it first. With equal rows A and then B the list is B, A: the first equal
    // change gets A, the second B, and a third gets a new uuid.
    Statement old_rows(connection,
                       "SELECT id, change_type, severity, sequence_name, clip_name, description, "
                       "media_path, source_in, detail_json FROM changes WHERE diff_id = ? "
                       "ORDER BY rowid DESC",
                       doing);
    old_rows.bind(1, std::string_view(report.id));
    while (old_rows.next()) {
      Json detail = nullptr;
      try {
        if (!old_rows.is_null(8)) detail = parse_json_text(old_rows.text(8));
      } catch (const nlohmann::json::exception&) {
        // A detail that does not read matches no change: the change gets a new id.
      }
      const std::string key =
          row_key(old_rows.text(1), old_rows.text(2), old_rows.text(3), old_rows.text(4),
                  old_rows.text(5), old_rows.text(6), old_rows.integer(7), std::move(detail));
      kept_ids[key].emplace_back(old_rows.text(0));
    }
  }
  // The rows of all three tables must go before the inserts. A sequence left behind would collide
  // with the new one at the same position, and a ripple group that the report no longer has would
  // stay, since the insert below replaces only groups with an equal id.
  for (const char* sql :
       {"DELETE FROM changes WHERE diff_id = ?", "DELETE FROM report_ripples WHERE diff_id = ?",
        "DELETE FROM report_sequences WHERE diff_id = ?"}) {
    Statement drop(connection, sql, doing);
    drop.bind(1, std::string_view(report.id)).run();
  }

  Statement change_row(
      connection,
      "INSERT INTO changes (id, diff_id, snapshot_old, snapshot_new, change_type, severity, "
      "sequence_name, clip_name, description, media_path, source_in, timestamp, detail_json, "
      "old_media_path, old_source_in) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      doing);
  // The order of this loop is kept by the rowids, and read_report() sorts by them to return the
  // changes as the comparison listed them.
  for (size_t i = 0; i < report.changes.size(); ++i) {
    const StoredChange& change = report.changes[i];
    const Json detail_value = detail_json(change);
    const std::string detail = json_line(detail_value);
    std::string id;
    // detail_value is passed as a copy from which row_key() drops the source clock; the stored
    // text in detail still has it. A change whose clock alone differs therefore keeps its id,
    // while its row gets the new clock.
    const auto kept = kept_ids.find(row_key(
        change_type_key(change.type), severity_key(change.severity), change.sequence_name,
        change.clip_name, change.description, change.media_path, change.source_in, detail_value));
    // A given id comes before a kept one. Taking a kept id also removes it from the list, so that
    // two equal changes cannot both receive it, which would give two rows the same id.
    if (i < change_ids.size()) {
      id = change_ids[i];  // as the store it was copied from had it
    } else if (kept != kept_ids.end() && !kept->second.empty()) {
      id = std::move(kept->second.back());  // in the order they were stored
      kept->second.pop_back();
    } else {
      id = new_uuid();
    }
    change_row.bind(1, std::string_view(id))
        .bind(2, std::string_view(report.id))
        .bind(3, std::string_view(report.old_snapshot_id))
        .bind(4, std::string_view(report.new_snapshot_id))
        .bind(5, change_type_key(change.type))
        .bind(6, severity_key(change.severity))
        .bind(7, std::string_view(change.sequence_name))
        .bind(8, std::string_view(change.clip_name))
        .bind(9, std::string_view(change.description))
        .bind(10, std::string_view(change.media_path))
        .bind(11, change.source_in)
        .bind(12, std::string_view(report.timestamp))
        .bind(13, std::string_view(detail));
    if (change.old_media_path) {
      change_row.bind(14, std::string_view(*change.old_media_path)).bind(15, change.old_source_in);
    } else {
      // The statement is used again for each change, and SQLite keeps bound values when a
      // statement is reset. Without the explicit nulls a change that has no old path could be
      // stored with the path of the change before it.
      change_row.bind_null(14).bind_null(15);
    }
    change_row.run();
  }

  // When two groups of a report have the same id the later one stays, as (diff_id, id) is the
  // table's primary key.
  Statement ripple_row(connection,
                       "INSERT OR REPLACE INTO report_ripples (diff_id, id, sequence_name, track, "
                       "shift_frames, shift_ticks, clips, first_clip, after_clip, summary) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       doing);
  for (const RippleGroup& group : report.ripples) {
    ripple_row.bind(1, std::string_view(report.id))
        .bind(2, std::string_view(group.id))
        .bind(3, std::string_view(group.sequence_name))
        .bind(4, std::string_view(group.track))
        .bind(5, group.shift_frames)
        .bind(6, group.shift_ticks)
        .bind(7, group.clips)
        .bind(8, std::string_view(group.first_clip))
        .bind(9, std::string_view(group.after_clip))
        .bind(10, std::string_view(group.summary))
        .run();
  }

  Statement sequence_row(connection,
                         "INSERT INTO report_sequences (diff_id, position, name, fps, drop_frame, "
                         "start_ticks) VALUES (?, ?, ?, ?, ?, ?)",
                         doing);
  // Positions count from 0 in the report's order. They complete the primary key and are what
  // read_report() sorts by, so two sequences of the same name remain two rows.
  int64_t position = 0;
  for (const ReportSequence& seq : report.sequences) {
    sequence_row.bind(1, std::string_view(report.id))
        .bind(2, position++)
        .bind(3, std::string_view(seq.name))
        .bind(4, seq.timecode.fps)
        .bind(5, int64_t{seq.timecode.drop_frame ? 1 : 0})
        .bind(6, seq.timecode.start_ticks)
        .run();
  }
}

// Gives nullopt only when no report has this id; stored values that cannot be read throw
// DatabaseError naming the file. The report, its changes, ripples and sequences are read by
// separate statements, so the caller needs one transaction around the call if another connection
// may replace the report meanwhile.
std::optional<StoredReport> read_report(SqliteConnection& connection, const std::string& diff_id,
                                        const std::filesystem::path& db_path,
                                        std::string_view doing) {
  const std::string in_file = " in " + db_path.string();
  Statement report_query(connection,
                         "SELECT id, old_snapshot_id, new_snapshot_id, project_name, timestamp, "
                         "change_count, sequences_added, sequences_removed FROM diffs WHERE id = ?",
                         doing);
  report_query.bind(1, std::string_view(diff_id));
  if (!report_query.next()) return std::nullopt;
  // change_count comes from the report's own row, not from the changes read below. The texts are
  // copied into strings because SQLite keeps a column's text only until the statement moves on.
  StoredReport report{.id = std::string(report_query.text(0)),
                      .old_snapshot_id = std::string(report_query.text(1)),
                      .new_snapshot_id = std::string(report_query.text(2)),
                      .project_name = std::string(report_query.text(3)),
                      .timestamp = std::string(report_query.text(4)),
                      .change_count = report_query.integer(5)};
  report.sequences_added =
      name_list(report_query.text(6), "Stored sequences_added of report " + diff_id + in_file);
  report.sequences_removed =
      name_list(report_query.text(7), "Stored sequences_removed of report " + diff_id + in_file);
  // Steps past the last row so that the statement is finished. A SELECT stopped on a row stays
  // active in SQLite and holds its read open while the queries below run.
  while (report_query.next()) {
  }

  // In the order they were stored: the comparison's.
  Statement changes_query(connection,
                          "SELECT id, change_type, severity, sequence_name, clip_name, "
                          "description, media_path, source_in, detail_json, old_media_path, "
                          "old_source_in FROM changes "
                          "WHERE diff_id = ? ORDER BY rowid",
                          doing);
  changes_query.bind(1, std::string_view(diff_id));
  while (changes_query.next()) {
    // The row holds views into the current result row, so it must be turned into a change before
    // the next call of next(). NULL becomes nullopt for the detail and the old path, which keeps a
    // missing value apart from an empty text.
    const ChangeRow row{
        .id = changes_query.text(0),
        .type_key = changes_query.text(1),
        .severity = changes_query.text(2),
        .sequence_name = changes_query.text(3),
        .clip_name = changes_query.text(4),
        .description = changes_query.text(5),
        .media_path = changes_query.text(6),
        .source_in = changes_query.integer(7),
        .detail_json =
            changes_query.is_null(8) ? std::nullopt : std::optional(changes_query.text(8)),
        .old_media_path =
            changes_query.is_null(9) ? std::nullopt : std::optional(changes_query.text(9)),
        .old_source_in = changes_query.is_null(10) ? 0 : changes_query.integer(10)};
    report.changes.push_back(change_from_row(row, in_file));
  }

  // Sorts by the number after the id's first character, so r2 comes before r10, where plain text
  // order would put r10 first. An id with no number there counts as 0 and comes ahead of the
  // numbered ones from 1 up; equal numbers are ordered by the whole id.
  Statement ripples_query(connection,
                          "SELECT id, sequence_name, track, shift_frames, shift_ticks, clips, "
                          "first_clip, after_clip, summary FROM report_ripples WHERE diff_id = ? "
                          "ORDER BY CAST(substr(id, 2) AS INTEGER), id",
                          doing);
  ripples_query.bind(1, std::string_view(diff_id));
  while (ripples_query.next()) {
    report.ripples.push_back(RippleGroup{.id = std::string(ripples_query.text(0)),
                                         .sequence_name = std::string(ripples_query.text(1)),
                                         .track = std::string(ripples_query.text(2)),
                                         .shift_frames = ripples_query.integer(3),
                                         .shift_ticks = ripples_query.integer(4),
                                         .clips = ripples_query.integer(5),
                                         .first_clip = std::string(ripples_query.text(6)),
                                         .after_clip = std::string(ripples_query.text(7)),
                                         .summary = std::string(ripples_query.text(8))});
  }

  Statement sequences_query(connection,
                            "SELECT name, fps, drop_frame, start_ticks FROM report_sequences "
                            "WHERE diff_id = ? ORDER BY position",
                            doing);
  sequences_query.bind(1, std::string_view(diff_id));
  while (sequences_query.next()) {
    // Reports stored before this table existed have the zeros of the migration here, so their
    // sequences read as non-drop-frame and starting at tick 0.
    report.sequences.push_back(
        ReportSequence{.name = std::string(sequences_query.text(0)),
                       .timecode = TimecodeFormat{.fps = sequences_query.real(1),
                                                  .drop_frame = sequences_query.integer(2) != 0,
                                                  .start_ticks = sequences_query.integer(3)}});
  }
  return report;
}

}  // namespace reelvane::detail
