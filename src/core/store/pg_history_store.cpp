/*
 * Keeps saves, reports, clip history, reviews, turnovers and project links on a PostgreSQL server
 * shared by several bays. Operations borrow a connection through a Lease, which hands it back on
 * leaving scope; writers take write_lock_ first, while reads run beside them on other connections.
 * A save is one transaction: lock_file makes bays take turns on the project file,
 * insert_snapshot_rows writes the snapshot and brings its clip spans up to date, then the report
 * and encoded bytes follow. The spans still open afterwards are remembered in open_spans_ once the
 * commit has succeeded, which spares the next save a query.
 */
#include "core/store/pg_history_store.h"

#include <algorithm>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/log.h"
#include "core/store/db_reports.h"
#include "core/store/pg_history_schema.h"

namespace reelvane {

using detail::insert_pg_rows;
using detail::pg_real;
using detail::pg_row;
using detail::pg_rows;
using detail::PgColumn;
using detail::PgConnection;
using detail::PgParam;
using detail::PgResult;
using detail::PgValue;

namespace {

// Connections kept for reads beside the writer's.
constexpr size_t kSpareConnections = 4;

// These query beginnings end in a space so that a WHERE clause can be appended directly. The rows
// are read by column name through pg_row, unlike those of kTurnoverColumns and kLinkColumns, which
// are read by position.
constexpr const char* kSnapshotColumns =
    "SELECT id, project_name, file_path, file_hash, timestamp, sequence_count, clip_count, "
    "saved_by_user, saved_by_host FROM snapshots ";
// The names become the keys of the rows list_diffs returns; counts_json is handed over as its
// text, not parsed.
constexpr const char* kDiffColumns =
    "SELECT id, old_snapshot_id, new_snapshot_id, project_name, timestamp, change_count, "
    "sequences_added, sequences_removed, counts_json FROM diffs ";

// Whole numbers travel as decimal text, since a PgValue holds a text or NULL.
std::string number(int64_t value) { return std::to_string(value); }

PgValue optional_text(const std::optional<std::string>& text) { return text; }

// Used for queries that match at most one row, by primary key or LIMIT 1, so nothing is lost by
// looking at row 0 alone.
std::optional<Row> first_row(const PgResult& result) {
  if (result.rows() == 0) return std::nullopt;
  return pg_row(result, 0);
}

// Video and audio clips count alike. The result goes into the sequence's summary row and, added up
// over the sequences, into the snapshot's clip_count.
int64_t clips_of(const Sequence& sequence) {
  int64_t clips = 0;
  for (const Track& track : sequence.video_tracks) clips += std::ssize(track.clips);
  for (const Track& track : sequence.audio_tracks) clips += std::ssize(track.clips);
  return clips;
}

// What makes two appearances of a clip the same: every value its history keeps.
std::string span_key(std::string_view clip_id, std::string_view sequence, std::string_view track,
                     const std::optional<std::string_view>& media, int64_t timeline_in,
                     int64_t timeline_out, int64_t source_in, int64_t source_out, double speed) {
  // Each text is written with its length in front, so that neighbouring texts cannot run together:
  // "ab" and "c" give 2:ab1:c, while "a" and "bc" give 1:a2:bc.
  std::string key;
  for (std::string_view text : {clip_id, sequence, track}) {
    key += std::to_string(text.size()) + ':';
    key += text;
  }
  // The leading m or - keeps an empty media path (m0:) apart from no media at all (-).
  key += media ? "m" + std::to_string(media->size()) + ':' + std::string(*media) : "-";
  for (const int64_t v : {timeline_in, timeline_out, source_in, source_out}) {
    key += ',' + std::to_string(v);
  }
  // The speed goes through pg_real so that two equal doubles give the same characters, whether
  // they come from a clip or from a stored row.
  key += ',' + pg_real(speed).value_or("x");
  return key;
}

// The snapshot's row, sequence summaries and clip history, inside the caller's transaction
// (which holds the lock of its file). False, with nothing written, when the save is stored
// already (that file, content and previous save, or that id).
// The span key of each row of `spans` (id, clip_id, sequence_name, track_name, media_path,
// timeline_in, timeline_out, source_in, source_out, speed_ratio) into `ids`.
void add_spans(const PgResult& spans,
               std::unordered_map<std::string, std::vector<std::string>>& ids) {
  // Columns are read by position, in the order of kSpanColumns. The keys have to match, character
  // for character, those insert_snapshot_rows builds from clips; a difference would make an
  // unchanged clip look new and end its old span.
  for (int r = 0; r < spans.rows(); ++r) {
    const std::optional<std::string> media = spans.text(r, 4);
    // The text is parsed before span_key formats it again, because the server may write a number
    // shorter than pg_real does: 0.1 against 0.10000000000000001.
    const double speed = std::strtod(spans.text(r, 9).value_or("1").c_str(), nullptr);
    // Two appearances that agree in all these values share one key, so an entry collects a list of
    // span ids and not just one.
    ids[span_key(spans.text(r, 1).value_or(""), spans.text(r, 2).value_or(""),
                 spans.text(r, 3).value_or(""),
                 media ? std::optional<std::string_view>(*media) : std::nullopt,
                 spans.integer(r, 5), spans.integer(r, 6), spans.integer(r, 7), spans.integer(r, 8),
                 speed)]
        .push_back(spans.text(r, 0).value_or(""));
  }
}

// One list serves both the SELECT of open spans and the RETURNING clause of new ones, so add_spans
// can read either result. Changing the order here means changing the column numbers there.
constexpr const char* kSpanColumns =
    "id, clip_id, sequence_name, track_name, media_path, timeline_in, timeline_out, source_in, "
    "source_out, speed_ratio";

// `kept` is what the store kept of the file's open spans (used when it is of the file's latest
// save); the open spans after this save are put into `after`, for the caller to keep once it has
// committed.
bool insert_snapshot_rows(PgConnection& c, const ProjectSnapshot& snapshot,
                          const std::string& previous_key, const SavedBy& saved_by,
                          std::string_view doing, std::optional<detail::PgOpenSpans> kept_spans,
                          detail::PgOpenSpans& after) {
  // Added up first because the total is a column of the snapshot's own row, which is written
  // before the sequence summaries.
  int64_t clip_count = 0;
  for (const Sequence& sequence : snapshot.sequences) clip_count += clips_of(sequence);
  const std::string timestamp = timestamp_text(snapshot.timestamp);
  // ON CONFLICT names no index, so it covers both the primary key and the unique index on file,
  // content and previous save. RETURNING yields a row only when one was really inserted. The
  // number from storing_order orders saves by the server's counting and not by the bays' clocks;
  // it may have gaps, since a conflicting or rolled back insert uses one up too.
  const PgResult added = c.exec(
      "INSERT INTO snapshots (id, project_name, file_path, file_hash, timestamp, sequence_count, "
      "clip_count, previous_snapshot_id, saved_by_user, saved_by_host, seq) VALUES ($1, $2, $3, "
      "$4, $5, $6, $7, $8, $9, $10, nextval('storing_order')) ON CONFLICT DO NOTHING RETURNING seq",
      {snapshot.snapshot_id, snapshot.project_name, snapshot.file_path, snapshot.file_hash,
       timestamp, number(std::ssize(snapshot.sequences)), number(clip_count), previous_key,
       saved_by.user, saved_by.host},
      doing);
  // Leaves before another table is touched. store_save answers this false by rolling back;
  // put_snapshot simply commits a transaction that stored nothing.
  if (added.rows() == 0) return false;

  // Ten arrays filled side by side: each sequence has to add one value to each of them, as
  // insert_pg_rows pairs the values by index.
  PgColumn id{"snapshot_id", "text", {}}, position{"position", "bigint", {}},
      sequence_id{"sequence_id", "text", {}}, name{"name", "text", {}},
      fps{"fps", "double precision", {}}, width{"width", "bigint", {}},
      height{"height", "bigint", {}}, video{"video_track_count", "bigint", {}},
      audio{"audio_track_count", "bigint", {}}, clips{"clip_count", "bigint", {}};
  int64_t n = 0;
  for (const Sequence& sequence : snapshot.sequences) {
    id.values.emplace_back(snapshot.snapshot_id);
    // Positions count from 0 in the snapshot's own order. Together with the snapshot id they form
    // the primary key, so two sequences with the same id or name still get separate rows.
    position.values.emplace_back(number(n++));
    sequence_id.values.emplace_back(sequence.sequence_id);
    name.values.emplace_back(sequence.name);
    fps.values.push_back(pg_real(sequence.fps));
    width.values.emplace_back(number(sequence.width));
    height.values.emplace_back(number(sequence.height));
    video.values.emplace_back(number(std::ssize(sequence.video_tracks)));
    audio.values.emplace_back(number(std::ssize(sequence.audio_tracks)));
    clips.values.emplace_back(number(clips_of(sequence)));
  }
  // A snapshot without sequences sends no statement here.
  insert_pg_rows(c, "snapshot_sequences",
                 {id, position, sequence_id, name, fps, width, height, video, audio, clips}, doing);

  // Clip history: the file's open spans go on where a clip stands as it stood, new spans begin
  // for the rest, and the spans of clips that changed or went end at this save.
  const PgResult latest = c.exec("SELECT max(seq) FROM history_snapshots WHERE file_path = $1",
                                 {snapshot.file_path}, doing);
  // An aggregate without GROUP BY returns one row even when nothing matches, so row 0 exists; its
  // value is NULL for a file's first save. The query has to come before the insert below, which
  // would make the new save the latest.
  const std::optional<std::string> previous_seq = latest.text(0, 0);
  const PgResult history = c.exec(
      "INSERT INTO history_snapshots (snapshot_id, file_path, timestamp) VALUES ($1, $2, $3) "
      "RETURNING seq",
      {snapshot.snapshot_id, snapshot.file_path, timestamp}, doing);
  // The server assigns this number, and it dates the spans: it becomes first_seq of those that
  // begin with this save and end_seq of those that stop.
  const std::string seq = history.text(0, 0).value_or("0");
  std::unordered_map<std::string, std::vector<std::string>> open;
  bool kept = false;
  // The remembered spans are good only if they describe the file's latest save. If they were kept
  // at save 41 and the server's latest for the file is 43, another save came between, and the
  // spans are read back instead. The file lock held by the caller keeps other bays' saves of this
  // file from changing the answer during the transaction.
  if (kept_spans && previous_seq && kept_spans->seq == *previous_seq) {
    open = std::move(kept_spans->ids);
    kept = true;
  }
  if (!kept) {
    // An end_seq of NULL marks a span as still open, that is, valid for the file's latest save.
    add_spans(c.exec("SELECT " + std::string(kSpanColumns) +
                         " FROM clip_spans WHERE file_path = $1 AND end_seq IS NULL",
                     {snapshot.file_path}, doing),
              open);
  }
  // Starts empty and receives the spans that go on as well as the new ones, so at the end it
  // describes the file as of this save.
  after = {.seq = seq, .ids = {}};
  PgColumn clip_id{"clip_id", "text", {}}, file{"file_path", "text", {}},
      first{"first_seq", "bigint", {}}, sequence_name{"sequence_name", "text", {}},
      track_name{"track_name", "text", {}}, timeline_in{"timeline_in", "bigint", {}},
      timeline_out{"timeline_out", "bigint", {}}, source_in{"source_in", "bigint", {}},
      source_out{"source_out", "bigint", {}}, media_path{"media_path", "text", {}},
      speed{"speed_ratio", "double precision", {}};
  for (const Sequence& sequence : snapshot.sequences) {
    const auto visit = [&](const Track& track) {
      for (const Clip& clip : track.clips) {
        // The conditional expression makes a new optional, and binding it to a const reference
        // keeps it alive until the end of the loop's turn; the view passed to span_key points into
        // it.
        const std::optional<std::string>& path =
            clip.media_ref ? clip.media_ref->file_path : std::optional<std::string>();
        const auto found = open.find(
            span_key(clip.clip_id, sequence.name, track.name,
                     path ? std::optional<std::string_view>(*path) : std::nullopt, clip.timeline_in,
                     clip.timeline_out, clip.source_in, clip.source_out, clip.speed_ratio));
        // A list that has been used up stays in the map, hence the second test. With one open span
        // and two identical clips, the first clip takes the span and the second begins a new one.
        if (found != open.end() && !found->second.empty()) {
          // The id moves from `open` to `after`, so that whatever is left in `open` once the clips
          // are done has no clip any more.
          after.ids[found->first].push_back(std::move(found->second.back()));
          found->second.pop_back();  // unchanged: its span goes on
          continue;
        }
        // No open span matches: the clip is new, or one of its values changed. Its new row leaves
        // end_seq out, so the column stays NULL and the span is open. As above, each array gets
        // one value per clip.
        clip_id.values.emplace_back(clip.clip_id);
        file.values.emplace_back(snapshot.file_path);
        first.values.emplace_back(seq);
        sequence_name.values.emplace_back(sequence.name);
        track_name.values.emplace_back(track.name);
        timeline_in.values.emplace_back(number(clip.timeline_in));
        timeline_out.values.emplace_back(number(clip.timeline_out));
        source_in.values.emplace_back(number(clip.source_in));
        source_out.values.emplace_back(number(clip.source_out));
        media_path.values.push_back(optional_text(path));
        speed.values.push_back(pg_real(clip.speed_ratio));
      }
    };
    for (const Track& track : sequence.video_tracks) visit(track);
    for (const Track& track : sequence.audio_tracks) visit(track);
  }
  // The rows come back with the ids the server gave them; `after` needs those ids so that a later
  // save can end the spans without reading them first. Nothing comes back when no span began.
  if (const std::optional<PgResult> added_spans =
          insert_pg_rows(c, "clip_spans",
                         {clip_id, file, first, sequence_name, track_name, timeline_in,
                          timeline_out, source_in, source_out, media_path, speed},
                         doing, kSpanColumns)) {
    add_spans(*added_spans, after.ids);
  }
  // Spans still listed in `open` belong to clips that changed or disappeared. Their ids are
  // numbers, so the array literal needs no quotes: {12,15}.
  std::string ended = "{";
  for (const auto& [key, ids] : open) {
    for (const std::string& span : ids) ended += (ended.size() > 1 ? "," : "") + span;
  }
  ended += '}';
  // A length of 2 is the bare {}, meaning no span ends and no statement is needed.
  if (ended.size() > 2) {
    // The end is exclusive: end_seq is the first save the span no longer covers. A span begun at
    // save 4 and ended at save 7 holds for saves 4 to 6 of its file, and the clip history queries
    // compare accordingly.
    c.exec("UPDATE clip_spans SET end_seq = $1 WHERE id = ANY($2::bigint[])", {seq, ended}, doing);
  }
  return true;
}

// The report's rows (replacing one of the same id), inside the caller's transaction.
void insert_report_rows(PgConnection& c, const StoredReport& report,
                        const std::vector<std::string>& change_ids, std::string_view doing) {
  // A report stored again under the same id keeps its one row but takes a fresh seq, which moves
  // it to the front of list_diffs. The change count comes from the changes written here, not from
  // report.change_count.
  c.exec(
      "INSERT INTO diffs (id, old_snapshot_id, new_snapshot_id, project_name, timestamp, "
      "change_count, sequences_added, sequences_removed, counts_json, seq) VALUES ($1, $2, $3, "
      "$4, $5, $6, $7, $8, $9, nextval('storing_order')) ON CONFLICT (id) DO UPDATE SET "
      "old_snapshot_id = excluded.old_snapshot_id, new_snapshot_id = excluded.new_snapshot_id, "
      "project_name = excluded.project_name, timestamp = excluded.timestamp, change_count = "
      "excluded.change_count, sequences_added = excluded.sequences_added, sequences_removed = "
      "excluded.sequences_removed, counts_json = excluded.counts_json, seq = excluded.seq",
      {report.id, report.old_snapshot_id, report.new_snapshot_id, report.project_name,
       report.timestamp, number(std::ssize(report.changes)),
       to_array_line_text(report.sequences_added), to_array_line_text(report.sequences_removed),
       detail::report_counts_text(report)},
      doing);
  // A replaced report's rows go with it, but a change stored again as it was keeps its id: the
  // reviews of the report's cards are kept by those ids.
  std::map<std::string, std::vector<std::string>> kept_ids;
  // Descending order puts the oldest row of each key last in its list, where pop_back finds it.
  // Changes that look the same thus get their ids back in the order they were first stored.
  const PgResult old_rows = c.exec(
      "SELECT id, change_type, severity, sequence_name, clip_name, description, media_path, "
      "source_in, detail_json FROM changes WHERE diff_id = $1 ORDER BY ord DESC",
      {report.id}, doing);
  for (int r = 0; r < old_rows.rows(); ++r) {
    const auto text = [&](int column) { return old_rows.text(r, column).value_or(""); };
    const std::string id = text(0), type = text(1), severity = text(2), sequence = text(3),
                      clip = text(4), description = text(5), media = text(6);
    const std::optional<std::string> detail = old_rows.text(r, 8);
    // Old rows are found again by content. This rests on stored_change_key giving the same key for
    // a row as change_key gives below for the change it came from; if the two drift apart, changes
    // get new ids and their reviews no longer find them.
    kept_ids[detail::stored_change_key(
                 {.id = id,
                  .type_key = type,
                  .severity = severity,
                  .sequence_name = sequence,
                  .clip_name = clip,
                  .description = description,
                  .media_path = media,
                  .source_in = old_rows.integer(r, 7),
                  .detail_json = detail ? std::optional<std::string_view>(*detail) : std::nullopt})]
        .push_back(id);
  }
  // This has to come after the old ids were read and before the new rows go in: the ids are
  // primary keys, so reusing one while its old row still stands would fail.
  for (const char* sql :
       {"DELETE FROM changes WHERE diff_id = $1", "DELETE FROM report_ripples WHERE diff_id = $1",
        "DELETE FROM report_sequences WHERE diff_id = $1"}) {
    c.exec(sql, {report.id}, doing);
  }
  // These arrays are filled together, one value per change in each turn of the loop; a new column
  // needs its push in the loop and its place in the insert below.
  PgColumn id{"id", "text", {}}, diff{"diff_id", "text", {}}, old_id{"snapshot_old", "text", {}},
      new_id{"snapshot_new", "text", {}}, type{"change_type", "text", {}},
      severity{"severity", "text", {}}, sequence{"sequence_name", "text", {}},
      clip{"clip_name", "text", {}}, description{"description", "text", {}},
      media{"media_path", "text", {}}, source_in{"source_in", "bigint", {}},
      timestamp{"timestamp", "text", {}}, detail{"detail_json", "text", {}},
      old_media{"old_media_path", "text", {}}, old_source_in{"old_source_in", "bigint", {}};
  for (size_t i = 0; i < report.changes.size(); ++i) {
    const StoredChange& change = report.changes[i];
    const auto kept = kept_ids.find(detail::change_key(change));
    // Ids given by the caller win. Without one at this index, a matching old row lends its id, and
    // failing that a new one is made. The list may be shorter than the changes: the rest then go
    // the other two ways.
    if (i < change_ids.size()) {
      id.values.emplace_back(change_ids[i]);  // as the store it was copied from had it
    } else if (kept != kept_ids.end() && !kept->second.empty()) {
      id.values.emplace_back(std::move(kept->second.back()));  // in the order they were stored
      kept->second.pop_back();
    } else {
      id.values.emplace_back(new_uuid());
    }
    diff.values.emplace_back(report.id);
    old_id.values.emplace_back(report.old_snapshot_id);
    new_id.values.emplace_back(report.new_snapshot_id);
    type.values.emplace_back(std::string(change_type_key(change.type)));
    severity.values.emplace_back(std::string(severity_key(change.severity)));
    sequence.values.emplace_back(change.sequence_name);
    clip.values.emplace_back(change.clip_name);
    description.values.emplace_back(change.description);
    media.values.emplace_back(change.media_path);
    source_in.values.emplace_back(number(change.source_in));
    timestamp.values.emplace_back(report.timestamp);
    detail.values.emplace_back(detail::change_detail_text(change));
    old_media.values.push_back(change.old_media_path);
    // The old source position is stored only along with an old media path and is NULL otherwise;
    // get_report reads the column under the same condition, as reading NULL as an integer throws.
    old_source_in.values.push_back(change.old_media_path ? PgValue(number(change.old_source_in))
                                                         : PgValue(std::nullopt));
  }
  insert_pg_rows(c, "changes",
                 {id, diff, old_id, new_id, type, severity, sequence, clip, description, media,
                  source_in, timestamp, detail, old_media, old_source_in},
                 doing);
  PgColumn r_diff{"diff_id", "text", {}}, r_id{"id", "text", {}},
      r_sequence{"sequence_name", "text", {}}, r_track{"track", "text", {}},
      r_frames{"shift_frames", "bigint", {}}, r_ticks{"shift_ticks", "bigint", {}},
      r_clips{"clips", "bigint", {}}, r_first{"first_clip", "text", {}},
      r_after{"after_clip", "text", {}}, r_summary{"summary", "text", {}};
  // The group ids have to differ within one report, since report and group id together form the
  // primary key; a repeated one fails the whole transaction.
  for (const RippleGroup& group : report.ripples) {
    r_diff.values.emplace_back(report.id);
    r_id.values.emplace_back(group.id);
    r_sequence.values.emplace_back(group.sequence_name);
    r_track.values.emplace_back(group.track);
    r_frames.values.emplace_back(number(group.shift_frames));
    r_ticks.values.emplace_back(number(group.shift_ticks));
    r_clips.values.emplace_back(number(group.clips));
    r_first.values.emplace_back(group.first_clip);
    r_after.values.emplace_back(group.after_clip);
    r_summary.values.emplace_back(group.summary);
  }
  insert_pg_rows(
      c, "report_ripples",
      {r_diff, r_id, r_sequence, r_track, r_frames, r_ticks, r_clips, r_first, r_after, r_summary},
      doing);
  PgColumn s_diff{"diff_id", "text", {}}, s_position{"position", "bigint", {}},
      s_name{"name", "text", {}}, s_fps{"fps", "double precision", {}},
      s_drop{"drop_frame", "bigint", {}}, s_start{"start_ticks", "bigint", {}};
  int64_t position = 0;
  for (const ReportSequence& seq : report.sequences) {
    s_diff.values.emplace_back(report.id);
    // Numbered from 0, so that get_report can give the sequences back in the report's order.
    s_position.values.emplace_back(number(position++));
    s_name.values.emplace_back(seq.name);
    s_fps.values.push_back(pg_real(seq.timecode.fps));
    // The column is a BIGINT and not a boolean; get_report takes a value other than 0 as true.
    s_drop.values.emplace_back(seq.timecode.drop_frame ? "1" : "0");
    s_start.values.emplace_back(number(seq.timecode.start_ticks));
  }
  insert_pg_rows(c, "report_sequences", {s_diff, s_position, s_name, s_fps, s_drop, s_start},
                 doing);
}

// Runs after insert_snapshot_rows in the same transaction: the base id is set by an UPDATE, which
// would change nothing if the snapshot's row were not there yet.
void insert_contents(PgConnection& c, const std::string& snapshot_id,
                     const SnapshotContents& contents, std::string_view doing) {
  // The second parameter is marked binary, so the bytes reach the BYTEA column as they are, zero
  // bytes included, without being escaped as text.
  c.exec_params("INSERT INTO snapshot_contents (snapshot_id, bytes) VALUES ($1, $2)",
                {PgParam{snapshot_id}, PgParam{contents.bytes, true}}, false, doing);
  // Contents that stand on their own leave base_snapshot_id NULL, and prune_snapshots looks for
  // chains only among rows where it is set.
  if (!contents.base_id.empty()) {
    c.exec("UPDATE snapshots SET base_snapshot_id = $1 WHERE id = $2",
           {contents.base_id, snapshot_id}, doing);
  }
}

// Saves of one project file take turns across every bay.
void lock_file(PgConnection& c, const std::string& file_path, std::string_view doing) {
  // The lock belongs to the transaction and goes away at its commit or rollback, so this has to be
  // called inside one; alone it would be released as soon as the statement ended. The path is
  // hashed because the lock takes a number. Two paths with the same hash merely wait for each
  // other without need.
  c.exec("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {file_path}, doing);
}

// Reads by position, in the order of kTurnoverColumns: shots are column 6, before who and when in
// 7 and 8. A missing list of shots stays nullopt, which is different from a stored empty list.
Turnover turnover_of(const PgResult& r, int row, std::string_view doing) {
  Turnover t{.turnover_id = r.integer(row, 0),
             .snapshot_id = r.text(row, 1).value_or(""),
             .file_path = r.text(row, 2).value_or(""),
             .name = r.text(row, 3).value_or(""),
             .vendor = r.text(row, 4).value_or(""),
             .note = r.text(row, 5).value_or(""),
             .who = r.text(row, 7).value_or(""),
             .when = r.text(row, 8).value_or(""),
             .shots = std::nullopt};
  if (const std::optional<std::string> shots = r.text(row, 6)) {
    // With exceptions off, malformed JSON gives a discarded value, so bad text and JSON of another
    // kind both end in the one DatabaseError that names the turnover.
    const Json list = Json::parse(*shots, nullptr, /*allow_exceptions=*/false);
    if (list.is_discarded() || !list.is_array()) {
      throw DatabaseError(std::string(doing) + ": the shots of turnover " +
                          std::to_string(t.turnover_id) + " are not a list");
    }
    std::vector<std::string> names;
    for (const Json& shot : list) {
      // Entries that are not strings are passed over; the turnover is still returned with the
      // others.
      if (shot.is_string()) names.push_back(shot.get<std::string>());
    }
    t.shots = std::move(names);
  }
  return t;
}

// turnover_of depends on this order, so a column added in the middle shifts its numbers.
constexpr const char* kTurnoverColumns =
    "SELECT id, snapshot_id, file_path, name, vendor, note, shots, created_by, created_at "
    "FROM turnovers ";

// Thrown inside a save's transaction to undo it when the save is stored already.
struct AlreadyStored {};

const ContentsNaming kNaming{.kind = "Stored snapshot",
                             .missing = "whose contents are missing from the team history"};

}  // namespace

// A borrowed connection, given back to its store when it ends.
class PgHistoryStore::Lease {
 public:
  // Takes over a place that lease() has already counted in leased_.
  Lease(PgHistoryStore& store, std::unique_ptr<PgConnection> connection)
      : store_(store), connection_(std::move(connection)) {}
  // Runs on each way out of an operation, exceptions included, so the count falls again and a
  // waiting close() can go on.
  ~Lease() { store_.give_back(std::move(connection_)); }
  Lease(Lease&& other) noexcept : store_(other.store_), connection_(std::move(other.connection_)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  PgConnection& operator*() const { return *connection_; }
  PgConnection* operator->() const { return connection_.get(); }

 private:
  PgHistoryStore& store_;
  std::unique_ptr<PgConnection> connection_;
};

// Tries the server at once, so that wrong credentials or a failing schema step show up at the
// start. An unreachable server is let pass: the store then begins without a spare connection, and
// lease() tries again later.
PgHistoryStore::PgHistoryStore(const detail::PgSettings& settings, SavedBy saved_by)
    : settings_(settings), saved_by_(std::move(saved_by)) {
  std::unique_ptr<PgConnection> first;
  try {
    first = std::make_unique<PgConnection>(settings_);
    apply_schema(*first);
  } catch (const std::exception& e) {
    // Other failures, such as a refused password, would not mend by waiting and go to the caller.
    if (!is_unreachable(e)) throw;
    // The first operation that reaches the server applies the steps.
    log_failure("The team history cannot be reached yet; it is tried again at its next use", e);
    return;
  }
  // The connection just opened becomes the first spare, ready for the first operation.
  std::lock_guard hold(lock_);
  spare_.push_back(std::move(first));
}

// Called for each lease, so it returns at once when the steps are known to be applied. The second
// check, under schema_lock_, is for threads that waited while another applied them. If the
// migrations throw, schema_version_ is not set and the next lease tries again.
void PgHistoryStore::apply_schema(PgConnection& connection) {
  if (schema_version_ > 0) return;
  std::lock_guard hold(schema_lock_);
  if (schema_version_ > 0) return;
  schema_version_ = detail::apply_migrations(connection, detail::pg_history_migrations());
}

PgHistoryStore::~PgHistoryStore() { close(); }

std::string PgHistoryStore::describe() const { return detail::describe(settings_); }

// Hands out a spare connection or opens a new one, with the schema in place. There is no upper
// limit on connections in use at once; the limit applies to how many are kept afterwards. Throws
// DatabaseError once the store is closed.
PgHistoryStore::Lease PgHistoryStore::lease() {
  std::unique_ptr<PgConnection> connection;
  {
    std::lock_guard hold(lock_);
    if (closed_) throw DatabaseError("Database is closed");
    // Counted before lock_ is released: a close() that comes while this thread is still connecting
    // waits for it.
    ++leased_;
    // Goes through the spares until one still answers ok(); the dropped ones are closed on the
    // way. If none is left, `connection` is empty and a new one is opened below.
    while (!spare_.empty() && !connection) {
      connection = std::move(spare_.back());
      spare_.pop_back();
      if (!connection->ok()) connection.reset();  // the server dropped it
    }
  }
  try {
    // Connecting may take as long as the timeout allows, so it happens outside lock_ and does not
    // hold up other threads that lease or give back.
    if (!connection) connection = std::make_unique<PgConnection>(settings_);
    apply_schema(*connection);
  } catch (...) {
    // No Lease exists yet to undo the count, so it is undone here; otherwise close() would wait
    // for ever.
    give_back(nullptr);
    throw;
  }
  return Lease(*this, std::move(connection));
}

// Also takes a null pointer, which only lowers the count. A connection goes back to the spares if
// it still works, the store is open and fewer than kSpareConnections are there; otherwise it is
// closed with the pointer that holds it.
void PgHistoryStore::give_back(std::unique_ptr<PgConnection> connection) {
  std::lock_guard hold(lock_);
  --leased_;
  if (connection && connection->ok() && !closed_ && spare_.size() < kSpareConnections) {
    spare_.push_back(std::move(connection));
  }
  if (leased_ == 0) idle_.notify_all();
}

// Setting closed_ first stops new leases, so the count can only fall while this waits for
// operations under way to finish. A thread that still holds a lease must not call it, as it would
// wait for itself. Calling it again, as the destructor does, finds nothing left to do.
void PgHistoryStore::close() {
  std::unique_lock hold(lock_);
  assert_held(lock_);
  closed_ = true;
  idle_.wait(hold, [this]() REQUIRES(lock_) { return leased_ == 0; });
  spare_.clear();
}

// Moves the entry out instead of copying it. If the save then fails or rolls back, no stale spans
// stay behind, and the next save of the file reads them from the server. Its callers hold
// write_lock_, under which open_spans_ is used.
std::optional<detail::PgOpenSpans> PgHistoryStore::take_open_spans(const std::string& file_path) {
  const auto entry = open_spans_.find(file_path);
  if (entry == open_spans_.end()) return std::nullopt;
  detail::PgOpenSpans spans = std::move(entry->second);
  open_spans_.erase(entry);
  return spans;
}

// Stores a save whole or not at all: rows, optional report and bytes share one transaction.
// `saved` is returned only after the commit, and a save the server already has comes back as a
// default StoredSave. The lease is declared after the write lock, so the connection is given back
// before the next writer starts.
StoredSave PgHistoryStore::store_save(const ProjectSnapshot& snapshot, const DiffReport* report,
                                      const std::string& previous_id, const SnapshotBase* base) {
  constexpr std::string_view kDoing = "Storing a save";
  std::lock_guard write(write_lock_);
  Lease c = lease();
  // A base whose contents were pruned meanwhile cannot be read back: the snapshot goes full.
  if (base &&
      c->exec("SELECT 1 FROM snapshot_contents WHERE snapshot_id = $1", {base->snapshot_id}, kDoing)
              .rows() == 0) {
    base = nullptr;
  }
  // The bytes are compressed on a second thread while the rows are put together.
  const auto encode = [&] {
    // `base` is captured by reference, so it must not change from here on; the check above that
    // may clear it has to stay before the encoding starts.
    return encode_snapshot(snapshot, base, base ? base->records.get() : nullptr);
  };
  std::future<EncodedSnapshot> encoding;
  try {
    // An explicit async launch throws std::system_error when no thread can be started. The
    // deferred form then runs the same work inside encoding.get().
    encoding = std::async(std::launch::async, encode);
  } catch (const std::system_error&) {
    encoding = std::async(std::launch::deferred, encode);  // no thread to spare: in turn
  }
  StoredSave saved;
  // Taken before the transaction, so a failure at any later point leaves the file without
  // remembered spans instead of with wrong ones.
  std::optional<detail::PgOpenSpans> kept = take_open_spans(snapshot.file_path);
  detail::PgOpenSpans open_after;
  try {
    // The file lock comes first, since insert_snapshot_rows reads the latest save and its open
    // spans and both must hold until the commit.
    c->in_transaction(kDoing, [&] {
      lock_file(*c, snapshot.file_path, kDoing);
      if (!insert_snapshot_rows(*c, snapshot, previous_id, saved_by_, kDoing, std::move(kept),
                                open_after)) {
        throw AlreadyStored{};  // undone below: not a failure
      }
      // Written only when the snapshot was new, so a save found stored already does not bring a
      // second report with it.
      if (report) insert_report_rows(*c, stored_report(*report, &snapshot), {}, kDoing);
      // Waits for the second thread and rethrows what it threw. Being inside the transaction, a
      // failed encoding also undoes the rows written so far.
      EncodedSnapshot encoded = encoding.get();
      insert_contents(*c, snapshot.snapshot_id, {encoded.bytes, encoded.base_id}, kDoing);
      saved = {.stored = true,
               .base_id = std::move(encoded.base_id),
               .as_base = std::move(encoded.as_base)};
    });
  } catch (const AlreadyStored&) {
    // The future is still valid if get() was not reached. The encoder works on the caller's
    // snapshot and base by reference, so it has to finish before this function returns.
    if (encoding.valid()) encoding.wait();
    return {};
  } catch (...) {
    if (encoding.valid()) encoding.wait();  // the encoder reads the caller's records
    throw;
  }
  // Reached only after the commit. Kept any earlier, the spans could name ids that a rollback had
  // removed.
  open_spans_[snapshot.file_path] = std::move(open_after);
  return saved;
}

// Stores a snapshot copied from elsewhere, with its bytes already encoded and the given saved_by
// instead of this store's own. As its key of the previous save holds its own id, only a row with
// the same id can stand in its way; the result is then false, and the rows there are left alone.
bool PgHistoryStore::put_snapshot(const ProjectSnapshot& snapshot, const SnapshotContents& contents,
                                  const SavedBy& saved_by) {
  constexpr std::string_view kDoing = "Storing a snapshot";
  std::lock_guard write(write_lock_);
  Lease c = lease();
  bool stored = false;
  std::optional<detail::PgOpenSpans> kept = take_open_spans(snapshot.file_path);
  detail::PgOpenSpans open_after;
  c->in_transaction(kDoing, [&] {
    lock_file(*c, snapshot.file_path, kDoing);
    // A copied snapshot is its own save: keyed by its id, never taken for another.
    stored = insert_snapshot_rows(*c, snapshot, "copy " + snapshot.snapshot_id, saved_by, kDoing,
                                  std::move(kept), open_after);
    if (stored) insert_contents(*c, snapshot.snapshot_id, contents, kDoing);
  });
  // When nothing was stored, the spans taken above are simply dropped and read back at the file's
  // next save.
  if (stored) open_spans_[snapshot.file_path] = std::move(open_after);
  return stored;
}

// Shares insert_report_rows with store_save. Given `change_ids`, a report copied from another
// store keeps the ids its reviews refer to.
void PgHistoryStore::put_report(const StoredReport& report,
                                const std::vector<std::string>& change_ids) {
  constexpr std::string_view kDoing = "Storing a report";
  std::lock_guard write(write_lock_);
  Lease c = lease();
  c->in_transaction(kDoing, [&] { insert_report_rows(*c, report, change_ids, kDoing); });
}

// Stores a report without a snapshot at hand, hence the null, and through put_report, which takes
// the locks itself; holding write_lock_ here would lock it twice.
std::string PgHistoryStore::save_diff_report(const DiffReport& report) {
  put_report(stored_report(report, nullptr));
  return report.diff_id;
}

// One review per change: reviewing it again overwrites the row and gives it a new seq, so it comes
// first in list_reviews. A single statement is its own transaction, so none is opened.
void PgHistoryStore::save_review(const ChangeReview& review) {
  constexpr std::string_view kDoing = "Storing a review";
  std::lock_guard write(write_lock_);
  Lease c = lease();
  c->exec(
      "INSERT INTO change_reviews (change_id, diff_id, project_name, shot_key, fingerprint, "
      "status, note, reviewer, reviewed_at, seq) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
      "nextval('storing_order')) ON CONFLICT (change_id) DO UPDATE SET diff_id = "
      "excluded.diff_id, project_name = excluded.project_name, shot_key = excluded.shot_key, "
      "fingerprint = excluded.fingerprint, status = excluded.status, note = excluded.note, "
      "reviewer = excluded.reviewer, reviewed_at = excluded.reviewed_at, seq = excluded.seq",
      {review.change_id, review.diff_id, review.project_name, review.shot_key, review.fingerprint,
       std::string(review_status_text(review.status)), review.note, review.reviewer,
       review.reviewed_at},
      kDoing);
}

int64_t PgHistoryStore::save_turnover(const Turnover& t) {
  constexpr std::string_view kDoing = "Storing a turnover";
  std::lock_guard write(write_lock_);
  Lease c = lease();
  // NULL says that no list of shots was given, [] that an empty one was. The list is written as
  // compact JSON with non-ASCII characters escaped, which turnover_of parses back.
  const PgValue shots =
      t.shots ? PgValue(Json(*t.shots).dump(-1, ' ', true)) : PgValue(std::nullopt);
  // The identity column assigns the id and RETURNING brings it back in the same round trip.
  return c
      ->exec(
          "INSERT INTO turnovers (snapshot_id, file_path, name, vendor, note, shots, "
          "created_by, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
          {t.snapshot_id, t.file_path, t.name, t.vendor, t.note, shots, t.who, t.when}, kDoing)
      .integer(0, 0);
}

std::optional<Row> PgHistoryStore::get_snapshot(const std::string& snapshot_id) {
  Lease c = lease();
  return first_row(
      c->exec(std::string(kSnapshotColumns) + "WHERE id = $1", {snapshot_id}, "Reading snapshots"));
}

// No project name and an empty one mean the same, the snapshots of all projects. The newest come
// first by storing order, so the bays' clocks do not matter.
std::vector<Row> PgHistoryStore::list_snapshots(const std::optional<std::string>& project_name,
                                                int64_t limit) {
  Lease c = lease();
  return pg_rows(c->exec(std::string(kSnapshotColumns) +
                             "WHERE ($1 = '' OR project_name = $1) ORDER BY seq DESC LIMIT $2",
                         {project_name.value_or(""), number(limit)}, "Reading snapshots"));
}

// An unknown snapshot gives an empty list, just as one without sequences does.
std::vector<Row> PgHistoryStore::list_snapshot_sequences(const std::string& snapshot_id) {
  Lease c = lease();
  return pg_rows(c->exec(
      "SELECT snapshot_id, position, sequence_id, name, fps, width, height, video_track_count, "
      "audio_track_count, clip_count FROM snapshot_sequences WHERE snapshot_id = $1 ORDER BY "
      "position",
      {snapshot_id}, "Reading snapshots"));
}

// Latest means stored last, by seq. A save with an older timestamp that was stored later therefore
// counts as the latest.
std::optional<Row> PgHistoryStore::get_latest_snapshot(const std::string& file_path) {
  Lease c = lease();
  return first_row(
      c->exec(std::string(kSnapshotColumns) + "WHERE file_path = $1 ORDER BY seq DESC LIMIT 1",
              {file_path}, "Reading snapshots"));
}

// Looks across the files and projects of all bays, not within one file.
bool PgHistoryStore::hash_exists(const std::string& file_hash) {
  Lease c = lease();
  return c->exec("SELECT 1 FROM snapshots WHERE file_hash = $1 LIMIT 1", {file_hash},
                 "Reading snapshots")
             .rows() > 0;
}

// Asks the clip spans, not the file system: a path is known while at least one stored span names
// it, and may be forgotten once pruning has removed those spans.
bool PgHistoryStore::is_known_media(const std::string& media_path) {
  Lease c = lease();
  return c->exec("SELECT 1 FROM clip_spans WHERE media_path = $1 LIMIT 1", {media_path},
                 "Reading clip history")
             .rows() > 0;
}

// Checks the contents table itself, so a snapshot whose row exists without its bytes gives false.
bool PgHistoryStore::has_snapshot_contents(const std::string& snapshot_id) {
  Lease c = lease();
  return c->exec("SELECT 1 FROM snapshot_contents WHERE snapshot_id = $1", {snapshot_id},
                 "Reading snapshots")
             .rows() > 0;
}

// Works on a connection the caller already holds, so that following a chain of bases does not
// lease another one for each link.
std::optional<SnapshotContents> PgHistoryStore::contents_on(PgConnection& c,
                                                            const std::string& snapshot_id) {
  // Binary results bring the BYTEA column back as raw bytes. The outer join still finds contents
  // whose snapshot row is absent, and both that case and a snapshot without a base give an empty
  // base id.
  const PgResult r = c.exec_params(
      "SELECT c.bytes, coalesce(s.base_snapshot_id, '') FROM snapshot_contents c "
      "LEFT JOIN snapshots s ON s.id = c.snapshot_id WHERE c.snapshot_id = $1",
      {PgParam{snapshot_id}}, true, "Reading snapshots");
  if (r.rows() == 0) return std::nullopt;
  return SnapshotContents{r.text(0, 0).value_or(""), r.text(0, 1).value_or("")};
}

std::optional<SnapshotContents> PgHistoryStore::get_snapshot_contents(
    const std::string& snapshot_id) {
  Lease c = lease();
  return contents_on(*c, snapshot_id);
}

// The function returned here keeps a reference to the connection and must not outlive the lease it
// came from; its callers use it up within one call. An id without contents gives nullopt and
// leaves it to the decoder to report the missing base.
BytesLookup PgHistoryStore::lookup_on(PgConnection& c) {
  return [this, &c](const std::string& id) -> std::optional<NamedBytes> {
    std::optional<SnapshotContents> contents = contents_on(c, id);
    if (!contents) return std::nullopt;
    // The name joined to the bytes says which snapshot on which server they came from.
    return NamedBytes{id + " in " + describe(), std::move(contents->bytes)};
  };
}

ProjectSnapshot PgHistoryStore::load_snapshot(const std::string& snapshot_id) {
  return load_snapshot_base(snapshot_id).snapshot;
}

// Brings back a single sequence of the snapshot. The stored bytes may be a delta, so the text is
// first resolved through lookup_on, which fetches the bases over the same connection.
std::optional<Sequence> PgHistoryStore::load_snapshot_sequence(const std::string& snapshot_id,
                                                               size_t position, size_t keep_clips) {
  Lease c = lease();
  std::optional<SnapshotContents> contents = contents_on(*c, snapshot_id);
  if (!contents) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  const NamedBytes stored{snapshot_id + " in " + describe(), std::move(contents->bytes)};
  return sequence_from_text(resolve_snapshot_text(stored, lookup_on(*c), kNaming), position,
                            keep_clips, stored.name, kNaming);
}

// A missing snapshot is SnapshotNotFound, while a missing link further down its chain is met by
// the decoder, which gets kNaming for its words. load_snapshot goes through here too and keeps
// only the snapshot.
LoadedBase PgHistoryStore::load_snapshot_base(const std::string& snapshot_id) {
  Lease c = lease();
  std::optional<SnapshotContents> contents = contents_on(*c, snapshot_id);
  if (!contents) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  return decode_snapshot_base(snapshot_id,
                              {snapshot_id + " in " + describe(), std::move(contents->bytes)},
                              lookup_on(*c), kNaming);
}

// Gathers a report from its four tables. Each statement of a plain transaction would see the
// latest commit, so a report replaced midway could come out mixed; repeatable read gives all the
// queries one view. The isolation level has to be set before the first query.
std::optional<StoredReport> PgHistoryStore::get_report(const std::string& diff_id) {
  constexpr std::string_view kDoing = "Reading reports";
  Lease c = lease();
  const std::string in_db = " in " + describe();
  std::optional<StoredReport> out;
  // Every query reads one commit: a report is stored whole with its rows.
  c->in_transaction(kDoing, [&] {
    c->exec_script("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY", kDoing);
    const PgResult row = c->exec(
        "SELECT id, old_snapshot_id, new_snapshot_id, project_name, timestamp, change_count, "
        "sequences_added, sequences_removed FROM diffs WHERE id = $1",
        {diff_id}, kDoing);
    // Returning from the body still commits the read-only transaction, and `out` stays empty,
    // which tells the caller there is no such report.
    if (row.rows() == 0) return;
    StoredReport report{.id = row.text(0, 0).value_or(""),
                        .old_snapshot_id = row.text(0, 1).value_or(""),
                        .new_snapshot_id = row.text(0, 2).value_or(""),
                        .project_name = row.text(0, 3).value_or(""),
                        .timestamp = row.text(0, 4).value_or(""),
                        .change_count = row.integer(0, 5)};
    report.sequences_added = detail::stored_name_list(
        row.text(0, 6).value_or(""), "Stored sequences_added of report " + diff_id + in_db);
    report.sequences_removed = detail::stored_name_list(
        row.text(0, 7).value_or(""), "Stored sequences_removed of report " + diff_id + in_db);
    // The identity column ord grows with each insert, so sorting by it gives the changes as they
    // were stored, the same order list_change_ids uses.
    const PgResult changes = c->exec(
        "SELECT id, change_type, severity, sequence_name, clip_name, description, media_path, "
        "source_in, detail_json, old_media_path, old_source_in FROM changes WHERE diff_id = $1 "
        "ORDER BY ord",
        {diff_id}, kDoing);
    for (int i = 0; i < changes.rows(); ++i) {
      const auto text = [&](int column) { return changes.text(i, column).value_or(""); };
      const std::string id = text(0), type = text(1), severity = text(2), sequence = text(3),
                        clip = text(4), description = text(5), media = text(6);
      // Kept as named strings because the row handed to change_from_row holds views into them.
      const std::optional<std::string> detail = changes.text(i, 8);
      const std::optional<std::string> old_media = changes.text(i, 9);
      report.changes.push_back(detail::change_from_row(
          {.id = id,
           .type_key = type,
           .severity = severity,
           .sequence_name = sequence,
           .clip_name = clip,
           .description = description,
           .media_path = media,
           .source_in = changes.integer(i, 7),
           .detail_json = detail ? std::optional<std::string_view>(*detail) : std::nullopt,
           .old_media_path = old_media ? std::optional<std::string_view>(*old_media) : std::nullopt,
           .old_source_in = old_media ? changes.integer(i, 10) : 0},
          in_db));
    }
    // Sorts by the number after the first character of the id, so that x2 comes before x10, which
    // plain text order would turn round. The pattern admits at most 18 digits, which fit a bigint;
    // ids of another form give NULL, sort last and are ordered by their text.
    const PgResult ripples = c->exec(
        "SELECT id, sequence_name, track, shift_frames, shift_ticks, clips, first_clip, "
        "after_clip, summary FROM report_ripples WHERE diff_id = $1 "
        "ORDER BY CASE WHEN substr(id, 2) ~ '^[0-9]{1,18}$' THEN substr(id, 2)::bigint END, id",
        {diff_id}, kDoing);
    for (int i = 0; i < ripples.rows(); ++i) {
      const auto text = [&](int column) { return ripples.text(i, column).value_or(""); };
      report.ripples.push_back(RippleGroup{.id = text(0),
                                           .sequence_name = text(1),
                                           .track = text(2),
                                           .shift_frames = ripples.integer(i, 3),
                                           .shift_ticks = ripples.integer(i, 4),
                                           .clips = ripples.integer(i, 5),
                                           .first_clip = text(6),
                                           .after_clip = text(7),
                                           .summary = text(8)});
    }
    const PgResult sequences = c->exec(
        "SELECT name, fps, drop_frame, start_ticks FROM report_sequences WHERE diff_id = $1 "
        "ORDER BY position",
        {diff_id}, kDoing);
    for (int i = 0; i < sequences.rows(); ++i) {
      // pg_real writes a rate that is not finite as NULL, and that comes back as 0.
      const std::optional<std::string> fps = sequences.text(i, 1);
      report.sequences.push_back(ReportSequence{
          .name = sequences.text(i, 0).value_or(""),
          .timecode = TimecodeFormat{.fps = fps ? std::strtod(fps->c_str(), nullptr) : 0.0,
                                     .drop_frame = sequences.integer(i, 2) != 0,
                                     .start_ticks = sequences.integer(i, 3)}});
    }
    // Set as the last step, after each part has been read and converted.
    out = std::move(report);
  });
  return out;
}

// Ordered by seq, so a report that was stored again comes up as the newest.
std::vector<Row> PgHistoryStore::list_diffs(const std::optional<std::string>& project_name,
                                            int64_t limit) {
  Lease c = lease();
  return pg_rows(c->exec(
      std::string(kDiffColumns) + "WHERE ($1 = '' OR project_name = $1) ORDER BY seq DESC LIMIT $2",
      {project_name.value_or(""), number(limit)}, "Reading reports"));
}

// Follows the order of the changes in get_report, so index i here belongs to change i there, and
// the list can serve as `change_ids` for put_report.
std::vector<std::string> PgHistoryStore::list_change_ids(const std::string& diff_id) {
  Lease c = lease();
  const PgResult r = c->exec("SELECT id FROM changes WHERE diff_id = $1 ORDER BY ord", {diff_id},
                             "Reading reports");
  std::vector<std::string> ids;
  for (int i = 0; i < r.rows(); ++i) ids.push_back(r.text(i, 0).value_or(""));
  return ids;
}

// nullopt means the change is not stored; a stored change without a report id gives an empty text.
std::optional<std::string> PgHistoryStore::report_of_change(const std::string& change_id) {
  Lease c = lease();
  const PgResult r =
      c->exec("SELECT diff_id FROM changes WHERE id = $1", {change_id}, "Reading reports");
  if (r.rows() == 0) return std::nullopt;
  return r.text(0, 0).value_or("");
}

// The newest review comes first. The time of the save is taken from the review's report; the outer
// join keeps a review whose report is not there, with an empty save_time.
std::vector<ChangeReview> PgHistoryStore::list_reviews(const std::string& project_name) {
  Lease c = lease();
  const PgResult r = c->exec(
      "SELECT r.change_id, r.diff_id, r.project_name, r.shot_key, r.fingerprint, r.status, "
      "r.note, r.reviewer, r.reviewed_at, coalesce(d.timestamp, '') FROM change_reviews r "
      "LEFT JOIN diffs d ON d.id = r.diff_id WHERE r.project_name = $1 ORDER BY r.seq DESC",
      {project_name}, "Reading reviews");
  std::vector<ChangeReview> out;
  for (int i = 0; i < r.rows(); ++i) {
    const auto text = [&](int column) { return r.text(i, column).value_or(""); };
    const auto status = parse_review_status(text(5));
    // A status this program cannot read fails the whole list, with the change named, instead of
    // dropping the review unnoticed.
    if (!status) {
      throw DatabaseError("Review of change " + text(0) + " in " + describe() +
                          " has an unknown status '" + text(5) + "'");
    }
    out.push_back({.change_id = text(0),
                   .diff_id = text(1),
                   .project_name = text(2),
                   .shot_key = text(3),
                   .fingerprint = text(4),
                   .status = *status,
                   .note = text(6),
                   .reviewer = text(7),
                   .reviewed_at = text(8),
                   .save_time = text(9)});
  }
  return out;
}

// Unfolds spans into one row per save. A span from 4 up to but not including 7 joins saves 4, 5
// and 6 of its file, as far as they are still stored. The ids are counted afresh for each call and
// are not the ids of spans. IS NOT DISTINCT FROM also lets rows without a file path match each
// other, which = would not.
std::vector<Row> PgHistoryStore::get_clip_history(const std::string& clip_id) {
  Lease c = lease();
  return pg_rows(c->exec(
      "SELECT row_number() OVER (ORDER BY hs.timestamp, hs.seq, sp.id) AS id, sp.clip_id, "
      "hs.snapshot_id, sp.sequence_name, sp.track_name, sp.timeline_in, sp.timeline_out, "
      "sp.source_in, sp.source_out, sp.media_path, sp.speed_ratio, hs.timestamp "
      "FROM clip_spans sp JOIN history_snapshots hs ON hs.file_path IS NOT DISTINCT FROM "
      "sp.file_path AND hs.seq >= sp.first_seq AND (sp.end_seq IS NULL OR hs.seq < sp.end_seq) "
      "WHERE sp.clip_id = $1 ORDER BY hs.timestamp, hs.seq, sp.id",
      {clip_id}, "Reading clip history"));
}

// Lists spans that began after the given save of the file; an empty snapshot id means from the
// beginning, an empty clip id means all clips. A snapshot unknown to the file gives NULL as the
// starting point, and a comparison with NULL lets nothing through. If a span runs from 4 to 9 and
// save 4 was pruned, it is shown with save 5, or with the next one still stored. A span with no
// stored save inside it drops out at the join.
std::vector<ClipState> PgHistoryStore::get_clip_states_after(const std::string& file_path,
                                                             const std::string& snapshot_id,
                                                             const std::string& clip_id) {
  Lease c = lease();
  // A span is dated by the first stored save inside it: the save that began it may have been
  // pruned since.
  const PgResult r = c->exec(
      "WITH after AS (SELECT CASE WHEN $2 = '' THEN 0 ELSE (SELECT max(hs.seq) "
      "    FROM history_snapshots hs WHERE hs.snapshot_id = $2 AND hs.file_path = $1) END AS seq), "
      "spans AS (SELECT sp.*, (SELECT min(h.seq) FROM history_snapshots h "
      "    WHERE h.file_path = sp.file_path AND h.seq >= sp.first_seq "
      "    AND (sp.end_seq IS NULL OR h.seq < sp.end_seq)) AS shown "
      "    FROM clip_spans sp, after WHERE sp.file_path = $1 AND sp.first_seq > after.seq "
      "    AND ($3 = '' OR sp.clip_id = $3)) "
      "SELECT sp.clip_id, hs.snapshot_id, hs.timestamp, sp.sequence_name, sp.track_name, "
      "sp.timeline_in, sp.timeline_out, sp.source_in, sp.source_out, sp.media_path, "
      "sp.speed_ratio FROM spans sp JOIN history_snapshots hs ON hs.seq = sp.shown "
      "ORDER BY sp.shown, sp.id",
      {file_path, snapshot_id, clip_id}, "Reading clip history");
  std::vector<ClipState> out;
  for (int i = 0; i < r.rows(); ++i) {
    // A missing speed is taken as normal speed, 1.
    const std::optional<std::string> speed = r.text(i, 10);
    out.push_back(ClipState{.clip_id = r.text(i, 0).value_or(""),
                            .snapshot_id = r.text(i, 1).value_or(""),
                            .timestamp = r.text(i, 2).value_or(""),
                            .sequence_name = r.text(i, 3).value_or(""),
                            .track_name = r.text(i, 4).value_or(""),
                            .timeline_in = r.integer(i, 5),
                            .timeline_out = r.integer(i, 6),
                            .source_in = r.integer(i, 7),
                            .source_out = r.integer(i, 8),
                            .media_path = r.text(i, 9),
                            .speed_ratio = speed ? std::strtod(speed->c_str(), nullptr) : 1.0});
  }
  return out;
}

// An empty path lists the turnovers of all files, newest id first.
std::vector<Turnover> PgHistoryStore::list_turnovers(const std::string& file_path) {
  constexpr std::string_view kDoing = "Reading turnovers";
  Lease c = lease();
  const PgResult r =
      c->exec(std::string(kTurnoverColumns) + "WHERE $1 = '' OR file_path = $1 ORDER BY id DESC",
              {file_path}, kDoing);
  std::vector<Turnover> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(turnover_of(r, i, kDoing));
  return out;
}

// nullopt for an unknown id; a stored list of shots that cannot be read throws, as in
// list_turnovers.
std::optional<Turnover> PgHistoryStore::get_turnover(int64_t turnover_id) {
  constexpr std::string_view kDoing = "Reading turnovers";
  Lease c = lease();
  const PgResult r =
      c->exec(std::string(kTurnoverColumns) + "WHERE id = $1", {number(turnover_id)}, kDoing);
  if (r.rows() == 0) return std::nullopt;
  return turnover_of(r, 0, kDoing);
}

namespace {

// link_of reads these by position.
constexpr const char* kLinkColumns =
    "SELECT file_path, origin_file_path, origin_snapshot_id, first_snapshot_id, shared_sequences "
    "FROM project_links ";

ProjectLink link_of(const PgResult& r, int row) {
  return ProjectLink{.file_path = r.text(row, 0).value_or(""),
                     .origin_file_path = r.text(row, 1).value_or(""),
                     .origin_snapshot_id = r.text(row, 2).value_or(""),
                     .first_snapshot_id = r.text(row, 3).value_or(""),
                     .shared_sequences = r.integer(row, 4)};
}

}  // namespace

// A file has one link, its path being the primary key; saving again replaces the origin. The
// column ord is not part of the update, so a replaced link keeps its place in list_continuations.
void PgHistoryStore::save_project_link(const ProjectLink& link) {
  constexpr std::string_view kDoing = "Storing a project link";
  std::lock_guard write(write_lock_);
  Lease c = lease();
  c->exec(
      "INSERT INTO project_links (file_path, origin_file_path, origin_snapshot_id, "
      "first_snapshot_id, shared_sequences) VALUES ($1, $2, $3, $4, $5) "
      "ON CONFLICT (file_path) DO UPDATE SET origin_file_path = EXCLUDED.origin_file_path, "
      "origin_snapshot_id = EXCLUDED.origin_snapshot_id, "
      "first_snapshot_id = EXCLUDED.first_snapshot_id, "
      "shared_sequences = EXCLUDED.shared_sequences",
      {link.file_path, link.origin_file_path, link.origin_snapshot_id, link.first_snapshot_id,
       number(link.shared_sequences)},
      kDoing);
}

std::optional<ProjectLink> PgHistoryStore::get_project_link(const std::string& file_path) {
  constexpr std::string_view kDoing = "Reading project links";
  Lease c = lease();
  const PgResult r =
      c->exec(std::string(kLinkColumns) + "WHERE file_path = $1", {file_path}, kDoing);
  if (r.rows() == 0) return std::nullopt;
  return link_of(r, 0);
}

// The reverse of get_project_link: the files that continue the given one, the most recently linked
// first.
std::vector<ProjectLink> PgHistoryStore::list_continuations(const std::string& origin_file_path) {
  constexpr std::string_view kDoing = "Reading project links";
  Lease c = lease();
  const PgResult r =
      c->exec(std::string(kLinkColumns) + "WHERE origin_file_path = $1 ORDER BY ord DESC",
              {origin_file_path}, kDoing);
  std::vector<ProjectLink> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(link_of(r, i));
  return out;
}

// Guesses which stored file a new one was copied from by the sequence ids they have in common.
// Candidates are gathered with one query per sequence and then compared in memory. The link is
// only returned; storing it is up to the caller, through save_project_link.
std::optional<ProjectLink> PgHistoryStore::find_save_as_origin(const ProjectSnapshot& first) {
  constexpr std::string_view kDoing = "Reading project links";
  // A set, so that an id occurring twice in the snapshot is asked for and counted once. Empty ids
  // are left out because they would match unrelated files.
  std::set<std::string> ids;
  for (const Sequence& sequence : first.sequences) {
    if (!sequence.sequence_id.empty()) ids.insert(sequence.sequence_id);
  }
  // Nothing to compare, so no connection is borrowed.
  if (ids.empty()) return std::nullopt;
  Lease c = lease();
  // Every other file's latest save holding one of the sequences, with how many of them it
  // shares and how many sequences it has; as the embedded store chooses: the most shared, then
  // the save stored last, of those sharing at least half of their own.
  struct Candidate {
    std::string file_path;
    int64_t sequence_count = 0;
    int64_t seq = 0;
    std::set<std::string> shared;
  };
  std::map<std::string, Candidate> candidates;  // by snapshot id
  // NOT EXISTS keeps only saves after which their file has no later one, so a sequence that was
  // deleted from a file since does not count for it.
  for (const std::string& id : ids) {
    const PgResult r = c->exec(
        "SELECT s.file_path, s.id, s.sequence_count, COALESCE(s.seq, 0) FROM snapshot_sequences q "
        "JOIN snapshots s ON s.id = q.snapshot_id WHERE q.sequence_id = $1 AND s.file_path <> $2 "
        "AND NOT EXISTS (SELECT 1 FROM snapshots t WHERE t.file_path = s.file_path "
        "AND t.seq > s.seq)",
        {id, first.file_path}, kDoing);
    for (int i = 0; i < r.rows(); ++i) {
      // The same snapshot can turn up once for each shared id; its entry is filled again with the
      // same values while `shared` grows.
      Candidate& candidate = candidates[r.text(i, 1).value_or("")];
      candidate.file_path = r.text(i, 0).value_or("");
      candidate.sequence_count = r.integer(i, 2);
      candidate.seq = r.integer(i, 3);
      candidate.shared.insert(id);
    }
  }
  std::optional<ProjectLink> best;
  int64_t best_seq = -1;
  for (const auto& [snapshot_id, candidate] : candidates) {
    const auto shared = static_cast<int64_t>(candidate.shared.size());
    // Doubling avoids a fraction. With 5 sequences in the candidate, 2 shared ones are too few (4
    // < 5) and 3 are enough; with 4 sequences, 2 are just enough.
    if (shared * 2 < candidate.sequence_count) continue;
    // More shared sequences win, and between equals the higher seq. If these are equal too, the
    // one met first stays.
    if (best && (shared < best->shared_sequences ||
                 (shared == best->shared_sequences && candidate.seq <= best_seq))) {
      continue;
    }
    best = ProjectLink{.file_path = first.file_path,
                       .origin_file_path = candidate.file_path,
                       .origin_snapshot_id = snapshot_id,
                       .first_snapshot_id = first.snapshot_id,
                       .shared_sequences = shared};
    // Kept beside `best` because a ProjectLink has no place for it, and the next tie needs it.
    best_seq = candidate.seq;
  }
  return best;
}

// Deletes old saves in one transaction: it chooses candidates, takes out those that kept snapshots
// are built on, deletes the rows and contents of the rest, and finally drops clip spans that cover
// no stored save. The cutoff is compared with the timestamps as text, so it has to be written in
// the same form. Returns the ids removed and the number of contents rows deleted.
PrunedSnapshots PgHistoryStore::prune_snapshots(const std::string& cutoff, bool keep_daily) {
  constexpr std::string_view kDoing = "Pruning snapshots";
  std::lock_guard write(write_lock_);
  Lease c = lease();
  PrunedSnapshots pruned;
  // Remembered span ids may be among those deleted below, so none are kept.
  open_spans_.clear();  // read back at the next save of each file
  c->in_transaction(kDoing, [&] {
    // Saves stored meanwhile by other bays wait: the candidates stay the ones chosen.
    c->exec_script("LOCK TABLE snapshots IN SHARE ROW EXCLUSIVE MODE", kDoing);
    // A candidate is older than the cutoff, is not named by a report or a turnover, and has a
    // later save of the same file, so a file's newest save stays. With keep_daily, that later save
    // must also share the first ten characters of the timestamp, which spares the last one of each
    // such group. The IS NOT NULL tests inside NOT IN are needed: a single NULL in that list would
    // leave no candidates at all.
    const PgResult candidates = c->exec(
        "SELECT s.id FROM snapshots s WHERE s.timestamp < $1 AND s.id IS NOT NULL "
        "AND s.id NOT IN (SELECT old_snapshot_id FROM diffs WHERE old_snapshot_id IS NOT NULL "
        "    UNION SELECT new_snapshot_id FROM diffs WHERE new_snapshot_id IS NOT NULL "
        "    UNION SELECT snapshot_id FROM turnovers) "
        "AND EXISTS (SELECT 1 FROM snapshots n WHERE n.file_path IS NOT DISTINCT FROM s.file_path "
        "    AND (n.timestamp > s.timestamp OR (n.timestamp = s.timestamp AND n.seq > s.seq))) "
        "AND ($2 = 0 OR EXISTS (SELECT 1 FROM snapshots k WHERE k.file_path IS NOT DISTINCT FROM "
        "    s.file_path AND substr(k.timestamp, 1, 10) = substr(s.timestamp, 1, 10) "
        "    AND (k.timestamp > s.timestamp OR (k.timestamp = s.timestamp AND k.seq > s.seq))))",
        {cutoff, keep_daily ? "1" : "0"}, kDoing);
    // A reference into the result, so the later erasing also changes what the caller gets.
    std::vector<std::string>& ids = pruned.ids;
    for (int i = 0; i < candidates.rows(); ++i) ids.push_back(candidates.text(i, 0).value_or(""));
    if (ids.empty()) return;
    // The base of a kept snapshot's contents is kept, and so on down its chain.
    const PgResult bases =
        c->exec("SELECT id, base_snapshot_id FROM snapshots WHERE base_snapshot_id IS NOT NULL", {},
                kDoing);
    // Maps each snapshot stored as a delta to its base, for candidates and kept ones alike, since
    // a chain may pass through both.
    std::map<std::string, std::string> base_of;
    for (int i = 0; i < bases.rows(); ++i) {
      base_of.emplace(bases.text(i, 0).value_or(""), bases.text(i, 1).value_or(""));
    }
    const std::set<std::string> candidate_set(ids.begin(), ids.end());
    std::set<std::string> needed;
    for (const auto& [id, base] : base_of) {
      // Only a snapshot that stays can make its base needed; candidates do not protect each other.
      if (candidate_set.contains(id)) continue;
      // Walks down the chain until a full snapshot or a base that is already in `needed`, whose
      // own bases were added when it was. For example, if D stays and is built on C, and C on B,
      // then B and C are needed, and of the candidates A, B and C only A goes.
      for (auto link = base_of.find(id);
           link != base_of.end() && needed.insert(link->second).second;
           link = base_of.find(link->second)) {
      }
    }
    std::erase_if(ids, [&](const std::string& id) { return needed.contains(id); });
    if (ids.empty()) return;
    // Ids are texts here, so they are quoted and escaped for the array literal, unlike the numeric
    // span ids of insert_snapshot_rows.
    std::string list = "{";
    for (const std::string& id : ids) {
      list += (list.size() > 1 ? "," : "") + std::string("\"");
      for (const char ch : id) {
        if (ch == '"' || ch == '\\') list += '\\';
        list += ch;
      }
      list += '"';
    }
    list += '}';
    // Read before the deletes, because the rows that tell which files are affected are about to
    // go.
    const PgResult files = c->exec(
        "SELECT DISTINCT file_path FROM history_snapshots WHERE snapshot_id = ANY($1::text[]) "
        "AND file_path IS NOT NULL",
        {list}, kDoing);
    // The tables are not tied together by foreign keys, so each has to be cleared by its own
    // statement.
    for (const char* sql : {"DELETE FROM snapshots WHERE id = ANY($1::text[])",
                            "DELETE FROM snapshot_sequences WHERE snapshot_id = ANY($1::text[])",
                            "DELETE FROM history_snapshots WHERE snapshot_id = ANY($1::text[])"}) {
      c->exec(sql, {list}, kDoing);
    }
    // Counts the contents really deleted, which can be fewer than the ids if a snapshot had none.
    pruned.contents = static_cast<size_t>(
        c->exec("DELETE FROM snapshot_contents WHERE snapshot_id = ANY($1::text[])", {list}, kDoing)
            .affected());
    // Spans of those files that no longer cover any stored snapshot.
    for (int i = 0; i < files.rows(); ++i) {
      // Uses the same half-open range as the history queries. A span from 4 up to 7 goes once
      // saves 4, 5 and 6 are gone; an open span stays while a save of its file from first_seq
      // onwards is stored.
      c->exec(
          "DELETE FROM clip_spans WHERE file_path = $1 AND NOT EXISTS (SELECT 1 FROM "
          "history_snapshots hs WHERE hs.file_path = $1 AND hs.seq >= clip_spans.first_seq "
          "AND (clip_spans.end_seq IS NULL OR hs.seq < clip_spans.end_seq))",
          {files.text(i, 0)}, kDoing);
    }
  });
  return pruned;
}

// The age limit is not used, so the parameter has no name.
size_t PgHistoryStore::remove_orphans(std::filesystem::file_time_type) {
  return 0;  // contents and rows go in and out in one transaction
}

}  // namespace reelvane
