/*
 * Drives the history database through its public calls and checks the outcome twice: by what those
 * calls read back, and by the raw rows seen over a separate SQLite connection. Small builders make
 * clips, saves and reports with fresh ids, and a fixture gives each test an empty database in its
 * own folder. The migration tests either write an old schema by hand or let today's code write a
 * file and then strip it to an earlier shape, lowering user_version last, before opening it again.
 * Further tests cover clip spans, kept statements, failed opens and saves, closing, and threads
 * that read and write at once.
 */
#include "core/store/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/report/report_model.h"
#include "core/store/db_sqlite.h"
#include "core/store/storage_test_support.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using testing::write_text;

// Runs SQL over a connection of its own, as another process would, and returns each row as its
// column texts joined by "|" (NULL as "NULL").
std::vector<std::string> query(const fs::path& db_path, const std::string& sql) {
  // The checks in here are non-fatal because a fatal one needs a function that returns nothing.
  // SQLite compiles just the first statement of the text, so callers pass one statement per call.
  // A statement that changes data runs in the first step and gives back an empty list.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      // The column text belongs to SQLite and lasts only until the next step, so it is copied into
      // the row at once. A null pointer stands for SQL NULL, which keeps it apart from an empty
      // string: NULL, "a" and "" become "NULL|a|".
      row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// A text that does not parse throws here, so a mistyped time stops the test instead of storing a
// wrong one.
Timestamp at(const char* text) { return parse_timestamp(text).value(); }

// The id doubles as the name, and whatever is not passed keeps its default. Two calls with the
// same arguments therefore give equal clips, which the span tests need to tell an unchanged clip
// from a changed one.
Clip clip(const char* id, std::optional<MediaReference> media = std::nullopt,
          int64_t source_in = 0) {
  return Clip{.clip_id = id, .name = id, .source_in = source_in, .media_ref = std::move(media)};
}

MediaReference media(const char* path) { return MediaReference{"m", path, "f"}; }

// Each call makes a new id, while the hash follows from the time text. Two saves built for the
// same time are thus different rows with the same file hash.
ProjectSnapshot snapshot_at(const char* timestamp, const char* project = "Show",
                            const char* file = "/show/a.prproj") {
  return ProjectSnapshot{.project_name = project,
                         .file_path = file,
                         .file_hash = std::string("hash-") + timestamp,
                         .snapshot_id = new_uuid(),
                         .timestamp = at(timestamp)};
}

// The ids "old" and "new" name no stored snapshot, although the diffs table declares foreign keys
// on both columns. The tests rely on a report being accepted without its snapshots.
DiffReport report_at(const char* timestamp, const char* project = "Show") {
  return DiffReport{.diff_id = new_uuid(),
                    .old_snapshot_id = "old",
                    .new_snapshot_id = "new",
                    .timestamp = at(timestamp),
                    .project_name = project};
}

// Both clips are absent unless given. An absent clip and a clip without media are stored
// differently, so callers pass {} for the first and a clip with no media reference for the second.
ClipChange change(const char* type, const char* severity, std::optional<Clip> old_clip = {},
                  std::optional<Clip> new_clip = {}, const char* clip_name = "") {
  return ClipChange{.change_type = type,
                    .severity = severity,
                    .sequence_name = "Reel 1",
                    .clip_name = clip_name,
                    .old_clip = std::move(old_clip),
                    .new_clip = std::move(new_clip),
                    .description = "d"};
}

// Members are built in this order and destroyed in reverse, so the path can use the folder, and
// the database closes before the folder object goes. The "data" part does not exist beforehand,
// which makes each test also depend on the database creating its own folder.
class DatabaseTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path path_ = dir_.path() / "data" / "reelvane.db";
  Database db_{path_};
};

// Ordering by rowid lists the schema in the order it was created, so the list pins the sequence of
// the steps as well as their results. That is why idx_snapshots_seq stands far below the snapshots
// table: it comes from a later step. SQLite's own entries are left out by their name prefix.
TEST_F(DatabaseTest, NewFileHoldsTheSchemaInWalModeAndReopeningChangesNothing) {
  EXPECT_EQ(query(path_,
                  "SELECT type, name FROM sqlite_master "
                  "WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{"table|snapshots",
                                      "index|idx_snapshots_file_path",
                                      "index|idx_snapshots_file_hash",
                                      "index|idx_snapshots_timestamp",
                                      "table|changes",
                                      "index|idx_changes_diff_id",
                                      "index|idx_changes_severity",
                                      "table|diffs",
                                      "index|idx_diffs_timestamp",
                                      "table|history_texts",
                                      "table|history_snapshots",
                                      "index|idx_history_snapshots_file",
                                      "index|idx_history_snapshots_id",
                                      "table|clip_spans",
                                      "index|idx_clip_spans_clip",
                                      "index|idx_clip_spans_open",
                                      "index|idx_clip_spans_end",
                                      "table|snapshot_sequences",
                                      "index|idx_snapshots_seq",
                                      "index|idx_snapshots_file_path_seq",
                                      "index|idx_diffs_seq",
                                      "index|idx_diffs_project_seq",
                                      "table|report_ripples",
                                      "table|report_sequences",
                                      "index|idx_snapshots_base",
                                      "index|idx_clip_spans_media",
                                      "table|change_reviews",
                                      "index|idx_change_reviews_diff",
                                      "index|idx_change_reviews_project_seq",
                                      "table|turnovers",
                                      "index|idx_turnovers_file",
                                      "index|idx_turnovers_snapshot",
                                      "table|project_links",
                                      "index|idx_project_links_origin",
                                      "index|idx_snapshot_sequences_sequence"}));
  // A new file is stamped with the newest version at once, so reopening it has no step to run. The
  // migration tests expect this same number, and a new schema step changes it in all of them.
  EXPECT_EQ(query(path_, "PRAGMA user_version"), std::vector<std::string>{"13"});
  // The journal mode is kept in the file itself, which is why a connection that never asked for
  // WAL still reports it.
  EXPECT_EQ(query(path_, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});

  struct Table {
    const char* name;
    std::vector<std::string> columns;       // name|declared type|default|pk
    std::vector<std::string> foreign_keys;  // from|table|to
  };
  // An entry such as "sequence_count|INTEGER|0|0" means an integer column with default 0 that is
  // not part of the primary key. Defaults appear as they are written in SQL, so the empty list
  // keeps its quotes: '[]'. Columns that came later, like seq and saved_by_host, stand at the end,
  // where ALTER TABLE ADD COLUMN puts them.
  const Table kTables[] = {
      {"snapshots",
       {"id|TEXT|NULL|1", "project_name|TEXT|NULL|0", "file_path|TEXT|NULL|0",
        "file_hash|TEXT|NULL|0", "timestamp|TEXT|NULL|0", "sequence_count|INTEGER|0|0",
        "clip_count|INTEGER|0|0", "seq|INTEGER|NULL|0", "base_snapshot_id|TEXT|NULL|0",
        "saved_by_user|TEXT|NULL|0", "saved_by_host|TEXT|NULL|0"},
       {}},
      {"changes",
       {"id|TEXT|NULL|1", "diff_id|TEXT|NULL|0", "snapshot_old|TEXT|NULL|0",
        "snapshot_new|TEXT|NULL|0", "change_type|TEXT|NULL|0", "severity|TEXT|NULL|0",
        "sequence_name|TEXT|NULL|0", "clip_name|TEXT|NULL|0", "description|TEXT|NULL|0",
        "media_path|TEXT|NULL|0", "source_in|INTEGER|0|0", "timestamp|TEXT|NULL|0",
        "detail_json|TEXT|NULL|0", "old_media_path|TEXT|NULL|0", "old_source_in|INTEGER|NULL|0"},
       {"snapshot_new|snapshots|id", "snapshot_old|snapshots|id"}},
      {"diffs",
       {"id|TEXT|NULL|1", "old_snapshot_id|TEXT|NULL|0", "new_snapshot_id|TEXT|NULL|0",
        "project_name|TEXT|NULL|0", "timestamp|TEXT|NULL|0", "change_count|INTEGER|0|0",
        "sequences_added|TEXT|'[]'|0", "sequences_removed|TEXT|'[]'|0", "seq|INTEGER|NULL|0",
        "counts_json|TEXT|NULL|0"},
       {"new_snapshot_id|snapshots|id", "old_snapshot_id|snapshots|id"}},
  };
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(
        query(path_, std::string("SELECT name, type, dflt_value, pk FROM pragma_table_info('") +
                         t.name + "')"),
        t.columns);
    // The three column names are SQL keywords and must be quoted. Sorting by them makes the result
    // independent of the order in which SQLite numbers the keys.
    EXPECT_EQ(query(path_, std::string("SELECT \"from\", \"table\", \"to\" FROM "
                                       "pragma_foreign_key_list('") +
                               t.name + "') ORDER BY \"from\""),
              t.foreign_keys);
  }

  db_.save_snapshot_meta(snapshot_at("2024-01-01T00:00:00"));
  // The SQL text of each entry is compared too, so a second opening that dropped a table and built
  // it differently would show. The row stored just before proves that the data stays as well.
  const auto before = query(path_, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
  Database again(path_);
  EXPECT_EQ(query(path_, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid"), before);
  EXPECT_EQ(again.list_snapshots().size(), 1u);
}

// Two video tracks with one clip each and an audio track with three give the expected count of
// five clips. The clips differ in their media on purpose: a full path, no media at all, and a
// media reference that has no path.
TEST_F(DatabaseTest, SnapshotMetaCountsClipsAndStoresOneSpanPerClipInTrackOrder) {
  ProjectSnapshot snapshot = snapshot_at("2024-03-01T10:20:30.000005");
  // No id, rate or frame size is given, so the stored sequence row shows the defaults: an empty
  // id, 23.976 and 1920 by 1080.
  Sequence sequence{.name = "Reel 1"};
  sequence.video_tracks = {{0, "V1", "video", {clip("v1", media("/m/v1.mov"), 7)}},
                           {1, "V2", "video", {clip("v2")}}};
  sequence.audio_tracks = {
      {0,
       "A1",
       "audio",
       {clip("a1", MediaReference{"m", std::nullopt, "f"}), clip("a2"), clip("a3")}}};
  snapshot.sequences = {sequence};
  EXPECT_EQ(db_.save_snapshot_meta(snapshot), snapshot.snapshot_id);

  // Comparing the dumped texts is stricter than comparing the values: it also pins the order of
  // the columns and tells 1 from 1.0. The saved_by fields come from this_bay() because the fixture
  // opens the database without naming anyone.
  Row expected = {{"id", snapshot.snapshot_id},
                  {"project_name", "Show"},
                  {"file_path", "/show/a.prproj"},
                  {"file_hash", "hash-2024-03-01T10:20:30.000005"},
                  {"timestamp", "2024-03-01T10:20:30.000005"},
                  {"sequence_count", 1},
                  {"clip_count", 5},
                  {"saved_by_user", this_bay().user},
                  {"saved_by_host", this_bay().host}};
  EXPECT_EQ(db_.get_snapshot(snapshot.snapshot_id).value().dump(), expected.dump());
  const std::vector<Row> sequences = db_.list_snapshot_sequences(snapshot.snapshot_id);
  ASSERT_EQ(sequences.size(), 1u);
  EXPECT_EQ(sequences[0].dump(), Row({{"snapshot_id", snapshot.snapshot_id},
                                      {"position", 0},
                                      {"sequence_id", ""},
                                      {"name", "Reel 1"},
                                      {"fps", 23.976},
                                      {"width", 1920},
                                      {"height", 1080},
                                      {"video_track_count", 2},
                                      {"audio_track_count", 1},
                                      {"clip_count", 5}})
                                     .dump());

  // A span holds keys into history_texts instead of the texts, hence one join per name. Media
  // needs a LEFT JOIN, since a plain one would drop the four spans without a path. The ids follow
  // the order of writing: video tracks first, then audio, each clip in its track's order.
  EXPECT_EQ(
      query(path_,
            "SELECT c.text, q.text, k.text, m.text FROM clip_spans sp "
            "JOIN history_texts c ON c.id = sp.clip_key "
            "JOIN history_texts q ON q.id = sp.sequence_key "
            "JOIN history_texts k ON k.id = sp.track_key "
            "LEFT JOIN history_texts m ON m.id = sp.media_key ORDER BY sp.id"),
      (std::vector<std::string>{"v1|Reel 1|V1|/m/v1.mov", "v2|Reel 1|V2|NULL", "a1|Reel 1|A1|NULL",
                                "a2|Reel 1|A1|NULL", "a3|Reel 1|A1|NULL"}));
  const std::vector<Row> history = db_.get_clip_history("v1");
  ASSERT_EQ(history.size(), 1u);
  // The id is a number within this answer, not a stored key. The times on the timeline and
  // source_out are 0 because the clip builder leaves them at their defaults.
  EXPECT_EQ(history[0].dump(), Row({{"id", 1},
                                    {"clip_id", "v1"},
                                    {"snapshot_id", snapshot.snapshot_id},
                                    {"sequence_name", "Reel 1"},
                                    {"track_name", "V1"},
                                    {"timeline_in", 0},
                                    {"timeline_out", 0},
                                    {"source_in", 7},
                                    {"source_out", 0},
                                    {"media_path", "/m/v1.mov"},
                                    {"speed_ratio", 1.0},
                                    {"timestamp", "2024-03-01T10:20:30.000005"}})
                                   .dump());

  // This save belongs to the same file but holds no sequences. It must still close what the file
  // had open, or the clips would seem to live on in it.
  const ProjectSnapshot empty = snapshot_at("2024-03-02T00:00:00");
  db_.save_snapshot_meta(empty);
  const Row row = db_.get_snapshot(empty.snapshot_id).value();
  EXPECT_EQ(row["sequence_count"], 0);
  EXPECT_EQ(row["clip_count"], 0);
  // The empty snapshot ends every span of the file.
  EXPECT_EQ(query(path_, "SELECT count(*) FROM clip_spans WHERE end_seq IS NULL"),
            std::vector<std::string>{"0"});
  // Still one row: ending a span does not take away the snapshot it already covered, and the empty
  // save adds none.
  EXPECT_EQ(db_.get_clip_history("v1").size(), 1u);
}

// Covers the two ways a report's sequence lists are read: the listing hands out the stored JSON
// text as it is, and reading the report turns that text back into names.
TEST_F(DatabaseTest, SequenceListsAreStoredAsEscapedTextAndDecodedInTheReport) {
  DiffReport report = report_at("2024-03-01T10:00:00");
  report.sequences_added = {"Reel 2"};
  report.sequences_removed = {"S\u00e9q", "B"};
  EXPECT_EQ(db_.save_diff_report(report), report.diff_id);

  const std::vector<Row> listed = db_.list_diffs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dump(), Row({{"id", report.diff_id},
                                   {"old_snapshot_id", "old"},
                                   {"new_snapshot_id", "new"},
                                   {"project_name", "Show"},
                                   {"timestamp", "2024-03-01T10:00:00"},
                                   {"change_count", 0},
                                   {"sequences_added", "[\"Reel 2\"]"},
                                   {"sequences_removed", "[\"S\\u00e9q\", \"B\"]"},
                                   {"counts_json",
                                    "{\"high\":0,\"medium\":0,\"low\":0,\"ripples\":0,"
                                    "\"ripple_shots\":0,\"sound\":0,\"sequences\":[]}"}})
                                  .dump());

  // Decoding must bring back the accented letter itself. A report without changes gives empty
  // lists and not an absent report.
  const StoredReport full = db_.get_report(report.diff_id).value();
  EXPECT_EQ(full.sequences_added, std::vector<std::string>{"Reel 2"});
  EXPECT_EQ(full.sequences_removed, (std::vector<std::string>{"S\u00e9q", "B"}));
  EXPECT_TRUE(full.changes.empty());
  EXPECT_TRUE(full.ripples.empty());
}

TEST_F(DatabaseTest, StoredListThatIsNotJsonFailsTheReportReadButNotTheListing) {
  const DiffReport report = report_at("2024-03-01T10:00:00");
  db_.save_diff_report(report);
  // Only a change made outside the system can leave such text behind.
  query(path_,
        "UPDATE diffs SET sequences_removed = '[\"Reel 1\"' WHERE id = '" + report.diff_id + "'");

  // The cut-off list lacks its closing bracket. The message has to name the column, the report and
  // the file, as that is what someone needs to find the broken row.
  try {
    db_.get_report(report.diff_id);
    ADD_FAILURE() << "read";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Stored sequences_removed of report " + report.diff_id +
                                         " in " + path_.string() + " is not a list of names");
    // rethrow_if_nested does nothing when no exception is nested, so this check passes only if the
    // parser's own error travels inside the database error.
    EXPECT_THROW(std::rethrow_if_nested(e), std::exception);
  }
  ASSERT_EQ(db_.list_diffs().size(), 1u);
  // The listing does not parse the lists, so one damaged report does not hide the others from
  // view.
  EXPECT_EQ(db_.list_diffs()[0]["sequences_removed"], "[\"Reel 1\"");
}

// The shown clip's media (the new one, else the old) and, apart, the old clip's: what a source
// swap shows old beside new.
TEST_F(DatabaseTest, ChangeRowsTakeMediaPathAndSourceInFromTheirClips) {
  struct Case {
    const char* name;
    ClipChange change;
    const char* stored;  // media_path|source_in|old_media_path|old_source_in
  };
  // A new clip wins even when it has no media: path and source then become empty and 0, though the
  // clip itself starts at 9. With a media reference that lacks a path, the 9 is kept. The old
  // columns are NULL only when there is no old clip. An old clip without media gives an empty path
  // but keeps its 5, so unknown and empty stay apart.
  const Case kCases[] = {
      {"rename without clips", change("sequence_renamed", "high"), "|0|NULL|NULL"},
      {"new clip without media, old with",
       change("moved", "medium", clip("o", media("/m/old.mov"), 5), clip("n", {}, 9)),
       "|0|/m/old.mov|5"},
      {"new clip media without path",
       change("moved", "medium", {}, clip("n", MediaReference{"m", std::nullopt, "f"}, 9)),
       "|9|NULL|NULL"},
      {"removed clip with media", change("removed", "high", clip("o", media("/m/old.mov"), 5)),
       "/m/old.mov|5|/m/old.mov|5"},
      {"source swapped",
       change("source_swapped", "high", clip("o", media("/m/old.mov"), 5),
              clip("n", media("/m/new.mov"), 9)),
       "/m/new.mov|9|/m/old.mov|5"},
      {"swapped from a clip without media",
       change("source_swapped", "high", clip("o", {}, 5), clip("n", media("/m/new.mov"), 9)),
       "/m/new.mov|9||5"},
  };
  // The reports share one time but have ids of their own, so each row is looked up by its report
  // id while the rows of earlier cases remain in the table.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DiffReport report = report_at("2024-03-01T10:00:00");
    report.changes = {c.change};
    db_.save_diff_report(report);
    EXPECT_EQ(query(path_,
                    "SELECT media_path, source_in, old_media_path, old_source_in FROM "
                    "changes WHERE diff_id = '" +
                        report.diff_id + "'"),
              std::vector<std::string>{c.stored});
    // The change is copied out because the report it comes from is a temporary that ends with this
    // line. What is read back has to agree with stored_change, which converts the same change
    // without going through the database.
    const StoredChange read = db_.get_report(report.diff_id)->changes.at(0);
    EXPECT_EQ(read.old_media_path, stored_change(c.change).old_media_path);
    EXPECT_EQ(read.old_source_in, stored_change(c.change).old_source_in);
  }
}

// What a review is kept against: the shown clip's ClipID and whether it plays. Rows today's
// database holds have neither and read back as no ClipID, playing.
TEST_F(DatabaseTest, ChangesKeepTheirClipsIdentityAndRowsWithoutItReadBackAsUnknown) {
  // The old clip plays and the new one does not. A result of false for c-7 therefore shows that
  // the new clip is the one described, while c-8 has just its old clip to go by.
  Clip disabled = clip("c-7");
  disabled.enabled = false;
  DiffReport report = report_at("2024-03-01T10:00:00");
  report.changes = {change("enabled_changed", "low", clip("c-7"), disabled, "c-7"),
                    change("removed", "high", clip("c-8"), {}, "c-8")};
  db_.save_diff_report(report);
  // The report is read afresh on each call, so the same check serves before and after the stored
  // JSON is edited. Holding the report in a variable keeps its list of changes alive during the
  // loop.
  const auto identity = [&] {
    std::vector<std::pair<std::string, bool>> out;
    const StoredReport stored = db_.get_report(report.diff_id).value();
    for (const StoredChange& c : stored.changes) {
      out.emplace_back(c.clip_id, c.enabled);
    }
    return out;
  };
  EXPECT_EQ(identity(), (std::vector<std::pair<std::string, bool>>{{"c-7", false}, {"c-8", true}}));
  // Without a WHERE clause both rows lose the two keys, which leaves details like those stored
  // before the keys existed. The rest of each detail stays.
  query(path_,
        "UPDATE changes SET detail_json = json_remove(detail_json, '$.clip_id', '$.enabled')");
  // An absent enabled key must read as true. Reading it as false would make the shots of older
  // reports look switched off.
  EXPECT_EQ(identity(), (std::vector<std::pair<std::string, bool>>{{"", true}, {"", true}}));
}

TEST_F(DatabaseTest, AStoredTypeThatIsNoneOfOursFailsTheReadNamingTheRow) {
  DiffReport report = report_at("2024-03-01T10:00:00");
  report.changes = {change("moved", "medium")};
  db_.save_diff_report(report);
  // Giving the single row a known id as well lets the expected message be written out in full,
  // since the id it was stored under is generated.
  query(path_, "UPDATE changes SET change_type = 'warped', id = 'c9'");
  try {
    db_.get_report(report.diff_id);
    ADD_FAILURE() << "read";
  } catch (const DatabaseError& e) {
    // An unknown type stops the whole read. The change is neither skipped nor shown under some
    // default type, and the message carries the id, the file and the offending word.
    EXPECT_EQ(std::string(e.what()),
              "Stored change c9 in " + path_.string() + " has an unknown type 'warped'");
  }
}

// Fills as many optional parts of a change as it can, stores them together with a snapshot, and
// expects the report to come back equal. The second change has few of them, to show that absent
// values stay absent.
TEST_F(DatabaseTest, ChangeDetailRippleGroupsAndSequenceClocksComeBackWithTheReport) {
  DiffReport report = report_at("2024-03-01T10:00:00");
  Clip before = clip("a", media("/m/a.mov"), 3);
  Clip after = before;
  // The copy was taken one line earlier, so the slower speed belongs to the old clip alone. The
  // new clip then gets its own track and media rate, which makes a mix-up of the two sides visible
  // in the checks below.
  before.speed_ratio = 0.5;
  after.track_index = 1;
  after.media_ref->fps = 25.0;
  ClipChange shifted = change("moved", "medium", before, after, "a");
  shifted.track = "V2";
  shifted.old_place = ClipPlace{.record_in = "01:00:00:00", .record_in_ticks = 5};
  shifted.new_place = ClipPlace{.record_in = "01:00:01:00", .record_in_ticks = 7};
  shifted.shift_frames = -185;
  shifted.detail = "moved \u2192 there";
  shifted.ripple_group = "r1";
  // The first change names ripple group r1 and the second names none. The group itself is passed
  // separately and tied to the change by that id.
  report.changes = {shifted, change("removed", "high", clip("b"), {}, "b")};
  report.ripples = {RippleGroup{.id = "r1",
                                .track = "V2",
                                .shift_frames = -185,
                                .clips = 1,
                                .first_clip = "a",
                                .summary = "1 shot shifted"}};
  // The rate and the drop-frame flag of the report's clock come from this snapshot, as the report
  // itself has no rates. The snapshot's id is generated and differs from the report's "new", so
  // the clock depends on the snapshot handed in with the save.
  ProjectSnapshot snapshot = snapshot_at("2024-03-01T10:00:00");
  snapshot.sequences = {Sequence{.name = "Reel 1", .fps = 29.97, .drop_frame = true}};
  db_.save_snapshot_with_report(snapshot, &report);

  const StoredReport full = db_.get_report(report.diff_id).value();
  // The report converted in memory is the yardstick for the one read back. The checks after it pin
  // single fields to literal values, so an error shared by both conversions would still be caught.
  EXPECT_EQ(full, stored_report(report, &snapshot));
  const StoredChange& moved = full.changes[0];
  EXPECT_EQ(moved.track, "V2");
  EXPECT_EQ(moved.old_track, "V1");
  EXPECT_EQ(moved.kind, TrackKind::kVideo);
  EXPECT_EQ(moved.old_place, shifted.old_place);
  EXPECT_EQ(moved.shift_frames, -185);
  // A number that was not set comes back as absent and not as 0, which would claim a known change
  // of no frames.
  EXPECT_EQ(moved.head_frames, std::nullopt);
  EXPECT_EQ(moved.old_speed, 0.5);
  EXPECT_EQ(moved.media_file_name, "f");
  // The clock for source times follows the clip's own media at 25 frames, while the sequence runs
  // at 29.97 drop-frame. The two must not be mixed.
  EXPECT_EQ(moved.source_clock, (TimecodeFormat{.fps = 25.0}));
  EXPECT_EQ(moved.ripple_group, "r1");
  EXPECT_EQ(full.changes[1].new_place, std::nullopt);
  EXPECT_EQ(full.ripples, report.ripples);
  EXPECT_EQ(
      full.sequences,
      (std::vector<ReportSequence>{{"Reel 1", TimecodeFormat{.fps = 29.97, .drop_frame = true}}}));
  // The group is stored once in its own table, and a change's detail keeps just the group's id.
  // The pattern asks for an object after the key, so a plain reference does not count.
  EXPECT_EQ(query(path_, "SELECT count(*) FROM changes WHERE detail_json LIKE '%\"ripple\":{%'"),
            std::vector<std::string>{"0"});
}

// A database exactly as an earlier release wrote it: its schema at version 1 (or at version 2,
// with a stored change detail), holding snapshots, a report, its changes and clip history; then
// opened by today's code, which must keep every row.
void migrate_released_database(const fs::path& path, bool with_detail) {
  constexpr const char* kReleasedSchema = R"sql(
CREATE TABLE IF NOT EXISTS snapshots (id TEXT PRIMARY KEY, project_name TEXT, file_path TEXT,
    file_hash TEXT, timestamp TEXT, sequence_count INTEGER DEFAULT 0, clip_count INTEGER DEFAULT 0);
CREATE INDEX IF NOT EXISTS idx_snapshots_file_path ON snapshots(file_path);
CREATE INDEX IF NOT EXISTS idx_snapshots_file_hash ON snapshots(file_hash);
CREATE INDEX IF NOT EXISTS idx_snapshots_timestamp ON snapshots(timestamp);
CREATE TABLE IF NOT EXISTS changes (id TEXT PRIMARY KEY, diff_id TEXT, snapshot_old TEXT,
    snapshot_new TEXT, change_type TEXT, severity TEXT, sequence_name TEXT, clip_name TEXT,
    description TEXT, media_path TEXT, source_in INTEGER DEFAULT 0, timestamp TEXT,
    FOREIGN KEY (snapshot_old) REFERENCES snapshots(id),
    FOREIGN KEY (snapshot_new) REFERENCES snapshots(id));
CREATE INDEX IF NOT EXISTS idx_changes_diff_id ON changes(diff_id);
CREATE INDEX IF NOT EXISTS idx_changes_severity ON changes(severity);
CREATE TABLE IF NOT EXISTS diffs (id TEXT PRIMARY KEY, old_snapshot_id TEXT, new_snapshot_id TEXT,
    project_name TEXT, timestamp TEXT, change_count INTEGER DEFAULT 0,
    sequences_added TEXT DEFAULT '[]', sequences_removed TEXT DEFAULT '[]',
    FOREIGN KEY (old_snapshot_id) REFERENCES snapshots(id),
    FOREIGN KEY (new_snapshot_id) REFERENCES snapshots(id));
CREATE INDEX IF NOT EXISTS idx_diffs_timestamp ON diffs(timestamp);
CREATE TABLE IF NOT EXISTS clip_history (id INTEGER PRIMARY KEY AUTOINCREMENT, clip_id TEXT,
    snapshot_id TEXT, sequence_name TEXT, track_name TEXT, timeline_in INTEGER,
    timeline_out INTEGER, source_in INTEGER, source_out INTEGER, media_path TEXT,
    speed_ratio REAL DEFAULT 1.0, timestamp TEXT, FOREIGN KEY (snapshot_id) REFERENCES snapshots(id));
CREATE INDEX IF NOT EXISTS idx_clip_history_clip_id ON clip_history(clip_id);
PRAGMA journal_mode=WAL;
PRAGMA user_version=1;
INSERT INTO snapshots VALUES ('s1', 'Show', '/show/a.prproj', 'h1', '2024-01-01T10:00:00', 1, 2),
                             ('s2', 'Show', '/show/a.prproj', 'h2', '2024-01-01T10:05:00', 1, 1);
INSERT INTO diffs VALUES ('d1', 's1', 's2', 'Show', '2024-01-01T10:05:00', 2, '["Reel 2"]', '[]');
INSERT INTO changes VALUES
  ('c1', 'd1', 's1', 's2', 'removed', 'high', 'Reel 1', 'A001', 'Shot removed: A001',
   '/m/A001.mov', 100, '2024-01-01T10:05:00'),
  ('c2', 'd1', 's1', 's2', 'moved', 'medium', 'Reel 1', 'B002', 'Shot moved: B002', '', 0,
   '2024-01-01T10:05:00');
INSERT INTO clip_history (clip_id, snapshot_id, sequence_name, track_name, timeline_in,
    timeline_out, source_in, source_out, media_path, speed_ratio, timestamp) VALUES
  ('a', 's1', 'Reel 1', 'V1', 0, 10, 100, 110, '/m/A001.mov', 1.0, '2024-01-01T10:00:00'),
  ('b', 's1', 'Reel 1', 'V1', 10, 20, 0, 10, NULL, 2.0, '2024-01-01T10:00:00'),
  ('b', 's2', 'Reel 1', 'V1', 0, 10, 0, 10, NULL, 2.0, '2024-01-01T10:05:00');
)sql";
  {
    // The file is written without any of today's code. Fatal checks work here because the function
    // returns nothing, but they leave only this function, so the caller goes on to its next pass.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, kReleasedSchema, nullptr, nullptr, &error), SQLITE_OK) << error;
    if (with_detail) {
      // Only c1 gets a detail. That leaves c2 with NULL at version 2, while both rows have NULL
      // once version 1 is migrated, which is where the expected 1 and 2 below come from.
      constexpr const char* kDetail =
          "ALTER TABLE changes ADD COLUMN detail_json TEXT;"
          "UPDATE changes SET detail_json = '{\"track\":\"V1\",\"detail\":\"0:00 in\"}' "
          "WHERE id = 'c1';"
          "PRAGMA user_version=2;";
      ASSERT_EQ(sqlite3_exec(db, kDetail, nullptr, nullptr, &error), SQLITE_OK) << error;
    }
    sqlite3_close(db);
  }
  // The columns are named one by one because migration adds more of them. With SELECT * the rows
  // would differ after the opening even if no old value had changed.
  const char* kReleasedRows[] = {
      "SELECT id, project_name, file_path, file_hash, timestamp, sequence_count, clip_count "
      "FROM snapshots ORDER BY rowid",
      "SELECT id, old_snapshot_id, new_snapshot_id, project_name, timestamp, change_count, "
      "sequences_added, sequences_removed FROM diffs ORDER BY rowid",
      "SELECT id, diff_id, snapshot_old, snapshot_new, change_type, severity, sequence_name, "
      "clip_name, description, media_path, source_in, timestamp FROM changes ORDER BY rowid"};
  std::vector<std::vector<std::string>> before;
  // These copies have to be taken before the database is opened below, since the opening itself
  // does the migration.
  for (const char* sql : kReleasedRows) before.push_back(query(path, sql));

  Database db(path);

  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"13"});
  for (size_t i = 0; i < std::size(kReleasedRows); ++i) {
    SCOPED_TRACE(kReleasedRows[i]);
    EXPECT_EQ(query(path, kReleasedRows[i]), before[i]);
  }
  // Migration adds the detail column but invents no content for it: rows without a stored detail
  // keep NULL.
  EXPECT_EQ(query(path, "SELECT count(*) FROM changes WHERE detail_json IS NULL"),
            std::vector<std::string>{with_detail ? "1" : "2"});
  const StoredReport report = db.get_report("d1").value();
  ASSERT_EQ(report.changes.size(), 2u);
  const StoredChange& removed = report.changes[0];
  EXPECT_EQ(removed.type, ChangeType::kRemoved);
  EXPECT_EQ(removed.description, "Shot removed: A001");
  EXPECT_EQ(removed.media_path, "/m/A001.mov");
  EXPECT_EQ(removed.source_in, 100);
  // Track and detail come from the JSON of version 2 and are empty when there is none. The
  // description, path and source start have columns of their own and are the same in both passes.
  EXPECT_EQ(removed.track, with_detail ? "V1" : "");
  EXPECT_EQ(removed.detail, with_detail ? "0:00 in" : "");
  // The old JSON holds only a track and a detail text. Everything else falls back to its absent
  // value, and the speed to 1.0, without failing the read.
  EXPECT_EQ(removed.old_place, std::nullopt);
  EXPECT_EQ(removed.ripple_group, std::nullopt);
  EXPECT_EQ(removed.old_speed, 1.0);
  EXPECT_TRUE(report.ripples.empty());
  EXPECT_EQ(report.sequences_added, std::vector<std::string>{"Reel 2"});
  // Clip b was stored for s1 and for s2 at different timeline positions. Both rows must be
  // answered although the table they came from is replaced during migration.
  EXPECT_EQ(db.get_clip_history("b").size(), 2u);

  // A second opening finds nothing left to do.
  db.close();
  // The first object is closed beforehand, so this opening reads the version from the file like a
  // new start of the program would.
  Database again(path);
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"13"});
}

// The databases earlier versions wrote: the first numbered one, and the one that added the
// stored detail of each change (its rows keep their detail).
TEST(DatabaseMigrationTest, TodaysDatabaseIsMigratedInPlaceAndKeepsEveryRow) {
  // Each pass uses a folder of its own, since the second schema could not be written over a file
  // that is already migrated.
  for (const bool with_detail : {false, true}) {
    SCOPED_TRACE(with_detail ? "version 2" : "version 1");
    TempDir dir;
    const fs::path path = dir.path() / "reelvane.db";
    migrate_released_database(path, with_detail);
  }
}

// A database of the version before the report tables, with rows as that version wrote them: a
// ripple group carried in the detail of each of its changes. The groups move to their table,
// the rates of the new snapshot's sequences become the report's clocks, and the report reads
// back whole.
TEST(DatabaseMigrationTest, RippleGroupsStoredInChangeDetailMoveToTheirOwnTable) {
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  { Database fresh(path); }
  // The order matters: SQLite refuses to drop a column that an index still uses, so
  // idx_snapshots_base goes before its column. The version is lowered last. Tables that came later
  // and are not dropped, such as change_reviews, are still there when the steps run again, so
  // those steps must accept them.
  for (const char* sql :
       {"ALTER TABLE snapshots DROP COLUMN saved_by_user",
        "ALTER TABLE snapshots DROP COLUMN saved_by_host",
        "ALTER TABLE changes DROP COLUMN old_media_path",
        "ALTER TABLE changes DROP COLUMN old_source_in", "DROP TABLE turnovers",
        "DROP INDEX idx_snapshots_base", "ALTER TABLE snapshots DROP COLUMN base_snapshot_id",
        "DROP TABLE report_ripples", "DROP TABLE report_sequences",
        "ALTER TABLE diffs DROP COLUMN counts_json", "PRAGMA user_version = 5"}) {
    query(path, sql);
  }
  // The texts the earlier version's writer made (dump with ensure_ascii: "\u2212" stays escaped).
  const std::string ripple =
      R"("ripple":{"id":"r1","sequence_name":"Reel 1","track":"V1","shift_frames":-12,)"
      R"("shift_ticks":-127008000000,"clips":2,"first_clip":"B","after_clip":"A",)"
      R"x("summary":"2 shots after A shifted \u22120.5 s (\u221212 fr)"})x";
  // A shot of one second at `in` seconds, shifted half a second earlier.
  auto place = [](int64_t ticks, const std::string& text) {
    // The end lies one second after the start, as TICKS_PER_SECOND is added once. The other
    // timecodes stay empty because nothing below reads them.
    return R"({"record_in":")" + text + R"(","record_out":"","source_in":"","source_out":"",)" +
           R"("record_in_ticks":)" + std::to_string(ticks) + R"(,"record_out_ticks":)" +
           std::to_string(ticks + TICKS_PER_SECOND) +
           R"(,"source_in_ticks":0,"source_out_ticks":0})";
  };
  // For B at 2 seconds the old place is "00:00:02:00" and the new one half a second earlier,
  // "00:00:01:12", both in texts and in ticks. The single digit after the 0 limits this helper to
  // starts from 1 to 9 seconds. A grouped change carries the group's id and a full copy of the
  // group; the others have null for the id and no copy.
  auto detail = [&](const char* clip, int64_t in, bool grouped) {
    const int64_t ticks = in * TICKS_PER_SECOND;
    return std::string(R"({"track":"V1","old":)") +
           place(ticks, "00:00:0" + std::to_string(in) + ":00") + R"(,"new":)" +
           place(ticks - 127008000000, "00:00:0" + std::to_string(in - 1) + ":12") +
           R"(,"head_frames":null,"tail_frames":null,"shift_frames":-12,"detail":"moved )" + clip +
           R"(","ripple_group":)" + (grouped ? R"("r1",)" + ripple : "null") + "}";
  };
  // The seq values are written by hand because rows of this version already have the column. The
  // snapshots have no file or clips, which this migration does not need.
  query(path,
        "INSERT INTO snapshots (id, project_name, file_path, file_hash, timestamp, seq) VALUES "
        "('s1', 'Show', '/a.prproj', 'h1', '2024-01-01T10:00:00', 1), "
        "('s2', 'Show', '/a.prproj', 'h2', '2024-01-01T10:05:00', 2)");
  // Only the newer snapshot gets a sequence row. Its 25.0 is the one place from which the report's
  // clock can be taken.
  query(path,
        "INSERT INTO snapshot_sequences (snapshot_id, position, sequence_id, name, fps) VALUES "
        "('s2', 0, 'q', 'Reel 1', 25.0)");
  query(path,
        "INSERT INTO diffs (id, old_snapshot_id, new_snapshot_id, project_name, timestamp, "
        "change_count, seq) VALUES ('d1', 's1', 's2', 'Show', '2024-01-01T10:05:00', 3, 1)");
  const char* clips[] = {"B", "C", "D"};
  // B, C and D start at 2, 3 and 4 seconds and all move by the same amount. The first two are
  // stored as members of r1 and D stands alone, to be joined later by the report model and not by
  // the migration.
  for (int i = 0; i < 3; ++i) {
    query(path,
          "INSERT INTO changes (id, diff_id, change_type, severity, sequence_name, clip_name, "
          "description, media_path, source_in, detail_json) VALUES ('c" +
              std::to_string(i) + "', 'd1', 'moved', 'medium', 'Reel 1', '" + clips[i] +
              "', 'Shot moved', '', 0, '" + detail(clips[i], 2 + i, i < 2) + "')");
  }

  Database db(path);
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"13"});
  // Two changes carried the same group, and one row must come of it. The 2 is the group's own clip
  // count, and D is not added to it here.
  EXPECT_EQ(query(path, "SELECT diff_id, id, clips, after_clip FROM report_ripples"),
            std::vector<std::string>{"d1|r1|2|A"});
  // The quotes and colon in the pattern keep "ripple_group" from matching. That key has to stay,
  // as it is the link from a change to its group.
  EXPECT_EQ(query(path, "SELECT count(*) FROM changes WHERE detail_json LIKE '%\"ripple\":%'"),
            std::vector<std::string>{"0"});
  const StoredReport report = db.get_report("d1").value();
  ASSERT_EQ(report.ripples.size(), 1u);
  // The escaped minus signs of the stored JSON come back as real characters, so the text was
  // decoded on its way to the table and not copied raw.
  EXPECT_EQ(report.ripples[0].summary, "2 shots after A shifted \u22120.5 s (\u221212 fr)");
  EXPECT_EQ(report.ripples[0].shift_ticks, -127008000000);
  ASSERT_EQ(report.changes.size(), 3u);
  EXPECT_EQ(report.changes[1].ripple_group, "r1");
  // Taking the group out of the JSON must leave the rest of the detail as it was, including the
  // text that stands before the removed part.
  EXPECT_EQ(report.changes[1].detail, "moved C");
  EXPECT_EQ(report.changes[2].ripple_group, std::nullopt);
  EXPECT_EQ(report.sequences,
            (std::vector<ReportSequence>{{"Reel 1", TimecodeFormat{.fps = 25.0}}}));
  // The lone shot shifted as much folds into the ripple: one event of three shots.
  const ReportModel model = build_report_model(report);
  // The stored group has two shots and D has the same shift on the same track, so the model makes
  // one card of three. Its time, 00:00:01:12, is the new place of the first shot B, and the words
  // "after A" come from the group's after_clip.
  ASSERT_EQ(model.cards.size(), 1u);
  EXPECT_EQ(model.cards[0].shots, 3);
  EXPECT_EQ(model.cards[0].summary,
            "Ripple after A at 00:00:01:12: 3 shots on V1 shifted \u221212 fr");
}

// "Newest" is the row stored last, whatever its local-time text says: the second save here
// happened after the clock was set back an hour.
TEST_F(DatabaseTest, ListsFilterByProjectAndNewestIsTheRowStoredLast) {
  // The save at 02:30 is stored after the one at 02:50, as happens when clocks go back. The third
  // belongs to another project, has the earliest text of all and is stored last. Sorting by time
  // would put these in a different order from sorting by storing.
  const ProjectSnapshot a = snapshot_at("2024-10-27T02:50:00", "Show", "/show/a.prproj");
  const ProjectSnapshot b = snapshot_at("2024-10-27T02:30:00", "Show", "/show/a.prproj");
  const ProjectSnapshot c = snapshot_at("2024-10-26T12:00:00", "Other", "/other/c.prproj");
  for (const auto* s : {&a, &b, &c}) db_.save_snapshot_meta(*s);

  const auto ids = [](const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(row["id"]);
    return out;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(db_.list_snapshots()), (Ids{c.snapshot_id, b.snapshot_id, a.snapshot_id}));
  // An empty project name means no filter, the same as passing nothing.
  EXPECT_EQ(ids(db_.list_snapshots("")), (Ids{c.snapshot_id, b.snapshot_id, a.snapshot_id}));
  // The limit applies after the filter: the newest row overall is c, yet the answer is b, the
  // newest of this project.
  EXPECT_EQ(ids(db_.list_snapshots("Show", 1)), (Ids{b.snapshot_id}));
  // Names, paths and hashes have to match exactly. A different letter case, a slash added at the
  // end or just the beginning of a hash finds nothing.
  EXPECT_EQ(ids(db_.list_snapshots("show")), Ids{});
  EXPECT_EQ(db_.get_latest_snapshot("/show/a.prproj").value()["id"], b.snapshot_id);
  EXPECT_FALSE(db_.get_latest_snapshot("/show/a.prproj/").has_value());
  EXPECT_TRUE(db_.hash_exists(c.file_hash));
  EXPECT_FALSE(db_.hash_exists("hash-"));
  // Storing a row again makes it the newest.
  db_.save_snapshot_meta(a);
  // Saving a again keeps its id and its time text but gives it a new place in the order, so it
  // overtakes b.
  EXPECT_EQ(db_.get_latest_snapshot("/show/a.prproj").value()["id"], a.snapshot_id);

  const DiffReport r1 = report_at("2024-03-01T10:00:00", "Show");
  const DiffReport r2 = report_at("2024-03-02T10:00:00", "Other");
  // This report is the last one stored although its time is an hour before the first, which puts
  // the reports to the same test as the saves.
  const DiffReport r3 = report_at("2024-03-01T09:00:00", "Show");
  for (const auto* r : {&r1, &r2, &r3}) db_.save_diff_report(*r);
  EXPECT_EQ(ids(db_.list_diffs()), (Ids{r3.diff_id, r2.diff_id, r1.diff_id}));
  EXPECT_EQ(ids(db_.list_diffs(std::nullopt, 1)), (Ids{r3.diff_id}));
  EXPECT_EQ(db_.list_diffs(std::nullopt, 1)[0]["sequences_added"], "[]");
  EXPECT_EQ(ids(db_.list_diffs("Show")), (Ids{r3.diff_id, r1.diff_id}));

  EXPECT_FALSE(db_.get_snapshot("missing").has_value());
  EXPECT_FALSE(db_.get_report("missing").has_value());
}

// A database of the version before the storing order keeps its rows, which take the order they
// were stored in, not the order of their time texts.
TEST(DatabaseMigrationTest, RowsStoredBeforeTheOrderColumnKeepTheirStoringOrder) {
  // Takes a fresh file back to the shape without the order column, then adds two rows by hand so
  // that today's code has no part in how they are stored.
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  { Database fresh(path); }
  // Back to the earlier version's shape.
  for (const char* sql :
       {"ALTER TABLE snapshots DROP COLUMN saved_by_user",
        "ALTER TABLE snapshots DROP COLUMN saved_by_host",
        "ALTER TABLE changes DROP COLUMN old_media_path",
        "ALTER TABLE changes DROP COLUMN old_source_in", "DROP TABLE turnovers",
        "DROP INDEX idx_snapshots_base", "ALTER TABLE snapshots DROP COLUMN base_snapshot_id",
        "DROP TABLE report_ripples", "DROP TABLE report_sequences",
        "ALTER TABLE diffs DROP COLUMN counts_json", "DROP INDEX idx_snapshots_seq",
        "DROP INDEX idx_snapshots_file_path_seq", "DROP INDEX idx_diffs_seq",
        "DROP INDEX idx_diffs_project_seq", "ALTER TABLE snapshots DROP COLUMN seq",
        "ALTER TABLE diffs DROP COLUMN seq", "PRAGMA user_version = 4"}) {
    // The indexes on seq go before the columns they use, or SQLite would refuse to drop them. The
    // version comes last in the list, so the file claims to be version 4 only once it looks the
    // part.
    query(path, sql);
  }
  const ProjectSnapshot later_text = snapshot_at("2024-10-27T02:50:00", "Show", "/a.prproj");
  const ProjectSnapshot earlier_text = snapshot_at("2024-10-27T02:30:00", "Show", "/a.prproj");
  for (const auto* s : {&later_text, &earlier_text}) {
    // The rows go in with the later time first. With no seq to say so, the order of insertion is
    // the only trace of which save came last.
    query(path,
          "INSERT INTO snapshots (id, project_name, file_path, file_hash, timestamp) VALUES ('" +
              s->snapshot_id + "', 'Show', '/a.prproj', '" + s->file_hash + "', '" +
              timestamp_text(s->timestamp) + "')");
  }
  Database migrated(path);
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"13"});
  // The row with the earlier time text was inserted second and must be the latest. A migration
  // that sorted by the time text would answer with the other one.
  EXPECT_EQ(migrated.get_latest_snapshot("/a.prproj").value()["id"], earlier_text.snapshot_id);
  // This time lies between the two old ones, so it would be newest neither by text nor by position
  // among them. It wins by being stored last.
  const ProjectSnapshot next = snapshot_at("2024-10-27T02:40:00", "Show", "/a.prproj");
  migrated.save_snapshot_meta(next);
  EXPECT_EQ(migrated.get_latest_snapshot("/a.prproj").value()["id"], next.snapshot_id);
  // The old rows took 1 and 2, and the new save goes on with 3. Numbers that began again at 1
  // would make new saves look older than migrated ones.
  EXPECT_EQ(query(path, "SELECT seq FROM snapshots ORDER BY seq"),
            (std::vector<std::string>{"1", "2", "3"}));
}

// A database of the version before bases of snapshot files: its rows are full snapshots, kept
// and pruned as before; saves from then on record their bases.
TEST(DatabaseMigrationTest, RowsStoredBeforeBasesAreFullSnapshotsAndNewSavesRecordTheirs) {
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  const ProjectSnapshot first = snapshot_at("2024-06-01T10:00:00");
  const ProjectSnapshot second = snapshot_at("2024-06-01T11:00:00");
  {
    Database today(path);
    // A save may come without a report, as with nullptr here, and without a base. Both rows
    // therefore stand for whole snapshot files.
    today.save_snapshot_with_report(first, nullptr);
    today.save_snapshot_with_report(second, nullptr);
  }
  // Back to that version's shape, with the rows it wrote.
  for (const char* sql :
       {"ALTER TABLE snapshots DROP COLUMN saved_by_user",
        "ALTER TABLE snapshots DROP COLUMN saved_by_host",
        "ALTER TABLE changes DROP COLUMN old_media_path",
        "ALTER TABLE changes DROP COLUMN old_source_in", "DROP TABLE turnovers",
        "DROP INDEX idx_snapshots_base", "ALTER TABLE snapshots DROP COLUMN base_snapshot_id",
        "PRAGMA user_version = 6"}) {
    query(path, sql);
  }
  // Taken after the columns are dropped, so the star stands for the eight columns of that version.
  // The query after the migration names these eight in the same order, which keeps the new columns
  // out of the comparison.
  const std::vector<std::string> before = query(path, "SELECT * FROM snapshots ORDER BY seq");

  Database migrated(path);
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"13"});
  EXPECT_EQ(query(path,
                  "SELECT id, project_name, file_path, file_hash, timestamp, "
                  "sequence_count, clip_count, seq FROM snapshots ORDER BY seq"),
            before);
  // NULL is what marks a full snapshot. No base may be guessed for the old rows, as that would tie
  // a complete file to another one.
  EXPECT_EQ(query(path, "SELECT count(*) FROM snapshots WHERE base_snapshot_id IS NULL"),
            std::vector<std::string>{"2"});
  // An id that is neither stored nor named as a base needs no file, and asking about it is not an
  // error.
  EXPECT_FALSE(migrated.snapshot_file_needed("no-such-id"));

  const ProjectSnapshot third = snapshot_at("2024-06-01T12:00:00");
  // The third argument says that the file of third builds on the file of second. From here on
  // second is needed for more than its own row.
  migrated.save_snapshot_with_report(third, nullptr, second.snapshot_id);
  EXPECT_EQ(migrated.get_snapshot(third.snapshot_id).value(),
            migrated.list_snapshots().front());  // the base stays the store's own
  EXPECT_FALSE(migrated.get_snapshot(third.snapshot_id)->contains("base_snapshot_id"));
  // The date lies after all three saves, yet only the first may go. The second has to stay because
  // third is built on it and could not be read without it.
  EXPECT_EQ(migrated.prune_snapshots("2024-12-01T00:00:00", false),
            std::vector<std::string>{first.snapshot_id});
  for (const ProjectSnapshot* kept : {&second, &third}) {
    EXPECT_TRUE(migrated.snapshot_file_needed(kept->snapshot_id));
  }
  EXPECT_FALSE(migrated.snapshot_file_needed(first.snapshot_id));
  migrated.close();
  // Deleting the row by hand, after closing, takes away the first reason to keep the file of
  // second. What remains is that third still names it, and that alone must be enough after a
  // reopening.
  query(path, "DELETE FROM snapshots WHERE id = '" + second.snapshot_id + "'");
  Database reopened(path);
  EXPECT_TRUE(reopened.snapshot_file_needed(second.snapshot_id));  // named as a base
}

// The rows of a save whose file is written meanwhile are committed once the file is whole, with
// its base; a failed write leaves nothing.
TEST_F(DatabaseTest, RowsWaitForTheirFileAndGoWhenItFails) {
  const ProjectSnapshot base = snapshot_at("2024-06-01T10:00:00");
  db_.save_snapshot_with_report(base, nullptr);
  const ProjectSnapshot failed = snapshot_at("2024-06-01T11:00:00");
  const DiffReport report = report_at("2024-06-01T11:00:00");
  // The callback writes the file and returns the id of its base. When it throws, its own exception
  // reaches the caller with its type intact and is not turned into a database error.
  EXPECT_THROW(db_.save_snapshot_with_report(
                   failed, &report, []() -> std::string { throw FileSystemError("disk full"); }),
               FileSystemError);
  // Both the snapshot and the report are gone, so the failure took back the whole save and not
  // just the part that waited for the file.
  EXPECT_FALSE(db_.get_snapshot(failed.snapshot_id).has_value());
  EXPECT_TRUE(db_.list_diffs().empty());

  const ProjectSnapshot delta = snapshot_at("2024-06-01T12:00:00");
  // The base is not known until the file has been written, which is why it comes as the callback's
  // result. The same report can be stored now, since the failed try left nothing of it behind.
  db_.save_snapshot_with_report(delta, &report, [&] { return base.snapshot_id; });
  EXPECT_EQ(
      query(path_, "SELECT base_snapshot_id FROM snapshots WHERE id = '" + delta.snapshot_id + "'"),
      std::vector<std::string>{base.snapshot_id});
  EXPECT_EQ(db_.list_diffs().size(), 1u);
}

// Media lookups of a database written before the media index: clips stored then are found by
// their exact media path, and only media that a stored clip uses is known.
TEST(DatabaseMigrationTest, MediaOfClipsStoredBeforeTheMediaIndexIsKnown) {
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  ProjectSnapshot stored = snapshot_at("2024-10-27T02:50:00");
  Sequence sequence{.name = "Main"};
  // One clip has media and the other has none, so the table holds both a media key and a NULL for
  // the lookup to deal with.
  sequence.video_tracks.push_back(
      Track{.name = "V1", .clips = {clip("c1", media("/media/A001.mov")), clip("c2")}});
  stored.sequences.push_back(std::move(sequence));
  {
    Database earlier(path);
    earlier.save_snapshot_meta(stored);
  }
  // The shape of version 7 lacks the media index but keeps the spans. The steps run one by one
  // because the helper executes a single statement per call, and the version is lowered once the
  // rest is done.
  query(path, "ALTER TABLE changes DROP COLUMN old_media_path");
  query(path, "ALTER TABLE changes DROP COLUMN old_source_in");
  query(path, "DROP TABLE turnovers");
  query(path, "ALTER TABLE snapshots DROP COLUMN saved_by_user");
  query(path, "ALTER TABLE snapshots DROP COLUMN saved_by_host");
  query(path, "DROP INDEX idx_clip_spans_media");
  query(path, "PRAGMA user_version = 7");

  Database migrated(path);
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"13"});
  struct Case {
    const char* path;
    bool known;
  };
  // The path has to match character by character: another letter case or an added "./" is not
  // recognised. The clip id c1 is also kept among the history texts, but no span uses it as media,
  // so being a stored text is not enough. An empty path is not known either, although c2 has no
  // media.
  for (const Case& c : {Case{"/media/A001.mov", true}, Case{"/media/A001.MOV", false},
                        Case{"/media/./A001.mov", false}, Case{"/show/a.prproj", false},
                        Case{"c1", false}, Case{"", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(migrated.is_known_media(c.path), c.known);
  }
  // The plan shows how SQLite would run the lookup. One line that names the index means a direct
  // search, while a full scan would give right answers too but grow slower with every stored span.
  const auto plan = query(path, "EXPLAIN QUERY PLAN SELECT 1 FROM clip_spans WHERE media_key = 1");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_NE(plan[0].find("idx_clip_spans_media"), std::string::npos) << plan[0];
}

TEST_F(DatabaseTest, FailedSaveLeavesNoRowsAndNamesTheDatabase) {
  // A trigger made outside the system stands in for a failure halfway through a save.
  query(path_,
        "CREATE TRIGGER refuse_clip BEFORE INSERT ON history_texts WHEN NEW.text = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'clip refused'); END");
  // The two triggers hit different halves of a save: the first stops the clip texts, the second
  // the rows of the report's changes.
  query(path_,
        "CREATE TRIGGER refuse_change BEFORE INSERT ON changes WHEN NEW.clip_name = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'change refused'); END");

  ProjectSnapshot snapshot = snapshot_at("2024-03-01T10:00:00");
  // The good clip comes before the bad one, so rows have already been written when the failure
  // arrives. That gives the rollback something to take back.
  snapshot.sequences = {Sequence{.video_tracks = {{0, "V1", "video", {clip("ok"), clip("bad")}}}}};
  try {
    db_.save_snapshot_meta(snapshot);
    ADD_FAILURE() << "saved";
  } catch (const DatabaseError& e) {
    // The message joins three parts: what was being done, the database's path and SQLite's own
    // reason, which here is the trigger's text.
    EXPECT_EQ(std::string(e.what()),
              "Cannot save snapshot in database " + path_.string() + ": clip refused");
  }
  DiffReport report = report_at("2024-03-01T10:00:00");
  // As with the clips, the accepted change stands first and leaves a row that must be undone.
  report.changes = {change("added", "high", {}, {}, "ok"), change("added", "high", {}, {}, "bad")};
  try {
    db_.save_diff_report(report);
    ADD_FAILURE() << "saved";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot save report in database " + path_.string() + ": change refused");
  }
  // A save with its report is stored whole or not at all.
  ProjectSnapshot with_report = snapshot_at("2024-03-01T10:30:00");
  try {
    // The snapshot has no clips and would be stored without trouble on its own. The failing report
    // has to take it along, and the message speaks of the report because that is the part that
    // failed.
    db_.save_snapshot_with_report(with_report, &report);
    ADD_FAILURE() << "saved";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot save report in database " + path_.string() + ": change refused");
  }
  // After three failed saves the tables must be as empty as at the start. That includes
  // history_texts: texts left there would belong to no span.
  for (const char* table :
       {"snapshots", "history_texts", "history_snapshots", "clip_spans", "diffs", "changes"}) {
    EXPECT_EQ(query(path_, std::string("SELECT count(*) FROM ") + table),
              std::vector<std::string>{"0"})
        << table;
  }

  // The transaction did not stay open: the next save commits.
  const ProjectSnapshot good = snapshot_at("2024-03-01T11:00:00");
  // SQLite does not allow a transaction inside another, so this save would fail if one of the
  // failed ones had left its own open.
  db_.save_snapshot_meta(good);
  EXPECT_EQ(query(path_, "SELECT id FROM snapshots"), std::vector<std::string>{good.snapshot_id});
}

// Each history row as "snapshot|track|source_in|media_path|timestamp".
std::vector<std::string> history_of(Database& db, const std::string& clip_id,
                                    const std::vector<std::string>& names) {
  // The ids are generated, so the names list pairs each id with a short label: id, label, id,
  // label. An id without a pair stays in the output as it is and makes the comparison fail
  // visibly.
  std::vector<std::string> rows;
  int64_t number = 0;
  for (const Row& row : db.get_clip_history(clip_id)) {
    // Rows are numbered 1, 2, 3 within each answer. The number cannot be a stored key, because one
    // span can produce several rows.
    EXPECT_EQ(row["id"], ++number);
    std::string snapshot = row["snapshot_id"].get<std::string>();
    for (size_t i = 0; i < names.size(); i += 2) {
      if (names[i] == snapshot) snapshot = names[i + 1];
    }
    rows.push_back(snapshot + "|" + row["track_name"].get<std::string>() + "|" +
                   std::to_string(row["source_in"].get<int64_t>()) + "|" +
                   (row["media_path"].is_null() ? "NULL" : row["media_path"].get<std::string>()) +
                   "|" + row["timestamp"].get<std::string>());
  }
  return rows;
}

TEST_F(DatabaseTest, ClipHistoryKeepsOneSpanPerUnchangedStretchAndAnswersEverySnapshot) {
  // Stores a save with a single track of the given clips and returns its generated id, which the
  // history rows are later matched against. Passing another file keeps the clips but starts a
  // separate line of saves.
  const auto save = [&](const char* time, std::vector<Clip> clips,
                        const char* file = "/show/a.prproj") {
    ProjectSnapshot snapshot = snapshot_at(time, "Show", file);
    snapshot.sequences = {
        Sequence{.name = "Reel 1", .video_tracks = {{0, "V1", "video", std::move(clips)}}}};
    db_.save_snapshot_meta(snapshot);
    return snapshot.snapshot_id;
  };
  const Clip a = clip("a", media("/m/a.mov"));
  const Clip b = clip("b");
  const Clip b_trimmed = clip("b", std::nullopt, 24);
  // Traced through the saves: s1 opens a span each for a and b. In s2 b starts at 24, so its first
  // span ends and a second opens. The other file opens its own span for a. In s3 b is gone and its
  // second span ends. In s4 b is back and gets a third. That makes two spans for a and three for
  // b, five in all.
  const std::string s1 = save("2024-03-01T10:00:00", {a, b});
  const std::string s2 = save("2024-03-01T11:00:00", {a, b_trimmed});
  // Another project file holding a clip of the same id: its own stretch.
  const std::string o1 = save("2024-03-01T11:30:00", {a}, "/show/other.prproj");
  const std::string s3 = save("2024-03-01T12:00:00", {a});
  // Clip a now stands second in the track but is otherwise the same. Its place in the list is no
  // part of what a span compares, so its span goes on.
  const std::string s4 = save("2024-03-01T13:00:00", {b, a});
  const std::vector<std::string> names = {s1, "s1", s2, "s2", s3, "s3", s4, "s4", o1, "o1"};

  // One span of the main file answers for s1 to s4, with each snapshot's own time. The row of the
  // other file is placed among them and not appended after them.
  EXPECT_EQ(history_of(db_, "a", names),
            (std::vector<std::string>{
                "s1|V1|0|/m/a.mov|2024-03-01T10:00:00", "s2|V1|0|/m/a.mov|2024-03-01T11:00:00",
                "o1|V1|0|/m/a.mov|2024-03-01T11:30:00", "s3|V1|0|/m/a.mov|2024-03-01T12:00:00",
                "s4|V1|0|/m/a.mov|2024-03-01T13:00:00"}));
  // The gap at s3 stays a gap. The third span holds the same values as the first, but joining the
  // two would claim that b was there all the time.
  EXPECT_EQ(history_of(db_, "b", names),
            (std::vector<std::string>{"s1|V1|0|NULL|2024-03-01T10:00:00",
                                      "s2|V1|24|NULL|2024-03-01T11:00:00",
                                      "s4|V1|0|NULL|2024-03-01T13:00:00"}));
  EXPECT_TRUE(db_.get_clip_history("missing").empty());
  // a: one stretch per file; b: as saved, trimmed, back again.
  EXPECT_EQ(query(path_, "SELECT count(*) FROM clip_spans"), std::vector<std::string>{"5"});
  // Each text once.
  EXPECT_EQ(query(path_, "SELECT count(*) FROM history_texts WHERE text = 'a'"),
            std::vector<std::string>{"1"});
}

// Each connection keeps the open spans of the last save of each file; a save of the file
// through another connection in between makes it read them back.
TEST_F(DatabaseTest, ClipHistoryStaysRightWhenTwoConnectionsSaveOneFile) {
  // A second object on the same file has its own memory of the last save, just as another running
  // program would.
  Database other(path_);
  const auto save = [](Database& db, const char* time, int64_t source_in) {
    ProjectSnapshot snapshot = snapshot_at(time);
    snapshot.sequences = {Sequence{
        .name = "Reel 1", .video_tracks = {{0, "V1", "video", {clip("a", {}, source_in)}}}}};
    db.save_snapshot_meta(snapshot);
  };
  // The first connection remembers a span at 0. The other one ends it and opens a span at 5. When
  // the first saves 5 it must notice that its memory is out of date, read the span at 5 back and
  // carry it on. Its last save returns to 0 and opens the third span. Trusting the old memory
  // would compare 5 with 0 and open one more.
  save(db_, "2024-03-01T10:00:00", 0);
  save(other, "2024-03-01T11:00:00", 5);
  save(db_, "2024-03-01T12:00:00", 5);
  save(db_, "2024-03-01T13:00:00", 0);
  std::vector<int64_t> source_ins;
  for (const Row& row : other.get_clip_history("a")) {
    source_ins.push_back(row["source_in"].get<int64_t>());
  }
  EXPECT_EQ(source_ins, (std::vector<int64_t>{0, 5, 5, 0}));
  EXPECT_EQ(query(path_, "SELECT count(*) FROM clip_spans"), std::vector<std::string>{"3"});
}

// A save carries the spans of every track group (sequence and track names) whose clips did not
// change straight on; what it stores must be what a connection that reads the spans back stores.
TEST_F(DatabaseTest, SpansCarriedOnFromTheLastSaveAreTheSpansReadBack) {
  // The first two saves are the same, the third trims c, the fourth removes Reel 2 and swaps the
  // two tracks named V1, and the fifth adds e to the audio track. Each save therefore leaves some
  // track groups alone and changes others or none.
  const Clip a = clip("a", media("/m/a.mov"));
  const Clip b = clip("b");
  const Clip c = clip("c", media("/m/c.mov"));
  const Clip c_trimmed = clip("c", media("/m/c.mov"), 12);
  const auto snapshot = [](const char* time, std::vector<Sequence> sequences) {
    ProjectSnapshot s = snapshot_at(time);
    s.sequences = std::move(sequences);
    return s;
  };
  const auto reel = [](const char* name, std::vector<Track> video, std::vector<Track> audio) {
    return Sequence{
        .name = name, .video_tracks = std::move(video), .audio_tracks = std::move(audio)};
  };
  // Two video tracks of Reel 1 share the name V1: one group.
  const std::vector<ProjectSnapshot> saves = {
      snapshot("2024-03-01T10:00:00",
               {reel("Reel 1", {{0, "V1", "video", {a, b}}, {1, "V1", "video", {c}}},
                     {{0, "A1", "audio", {clip("d")}}}),
                reel("Reel 2", {{0, "V1", "video", {a}}}, {})}),
      snapshot("2024-03-01T11:00:00",
               {reel("Reel 1", {{0, "V1", "video", {a, b}}, {1, "V1", "video", {c}}},
                     {{0, "A1", "audio", {clip("d")}}}),
                reel("Reel 2", {{0, "V1", "video", {a}}}, {})}),
      snapshot("2024-03-01T12:00:00",
               {reel("Reel 1", {{0, "V1", "video", {a, b}}, {1, "V1", "video", {c_trimmed}}},
                     {{0, "A1", "audio", {clip("d")}}}),
                reel("Reel 2", {{0, "V1", "video", {a}}}, {})}),
      // Reel 2 goes; the tracks of V1 change places with the same clips.
      snapshot("2024-03-01T13:00:00",
               {reel("Reel 1", {{0, "V1", "video", {c_trimmed}}, {1, "V1", "video", {a, b}}},
                     {{0, "A1", "audio", {clip("d")}}})}),
      snapshot("2024-03-01T14:00:00",
               {reel("Reel 1", {{0, "V1", "video", {c_trimmed}}, {1, "V1", "video", {a, b}}},
                     {{0, "A1", "audio", {clip("d"), clip("e")}}})}),
  };
  const fs::path read_back = dir_.path() / "read-back.db";
  for (const ProjectSnapshot& s : saves) {
    db_.save_snapshot_meta(s);
    // The object lives for this one statement, so each save starts with nothing in memory and has
    // to read the open spans from the file. The fixture's database keeps them from one save to the
    // next.
    Database(read_back).save_snapshot_meta(s);
  }
  const std::string spans =
      "SELECT sp.id, c.text, q.text, k.text, sp.first_seq, sp.end_seq, sp.source_in, m.text "
      "FROM clip_spans sp JOIN history_texts c ON c.id = sp.clip_key "
      "JOIN history_texts q ON q.id = sp.sequence_key JOIN history_texts k ON k.id = sp.track_key "
      "LEFT JOIN history_texts m ON m.id = sp.media_key ORDER BY sp.id";
  // The end is the number of the first save that no longer holds the span. The span of c at 0 runs
  // from 1 to 3, so saves 1 and 2 have it, and the trimmed one starts at 3. The clip of Reel 2
  // ends at 4. The swap of tracks in save 4 leaves no mark, since both have the same name. Clip e
  // begins at 5.
  EXPECT_EQ(
      query(path_, spans),
      (std::vector<std::string>{"1|a|Reel 1|V1|1|NULL|0|/m/a.mov", "2|b|Reel 1|V1|1|NULL|0|NULL",
                                "3|c|Reel 1|V1|1|3|0|/m/c.mov", "4|d|Reel 1|A1|1|NULL|0|NULL",
                                "5|a|Reel 2|V1|1|4|0|/m/a.mov", "6|c|Reel 1|V1|3|NULL|12|/m/c.mov",
                                "7|e|Reel 1|A1|5|NULL|0|NULL"}));
  // The ids are compared too, so both ways of working must write the same spans in the same order,
  // not merely equal content.
  EXPECT_EQ(query(read_back, spans), query(path_, spans));
}

// The first release's schema, as its databases are found.
constexpr const char* kFirstReleaseSchema = R"sql(
CREATE TABLE snapshots (id TEXT PRIMARY KEY, project_name TEXT, file_path TEXT, file_hash TEXT,
    timestamp TEXT, sequence_count INTEGER DEFAULT 0, clip_count INTEGER DEFAULT 0);
CREATE INDEX idx_snapshots_file_path ON snapshots(file_path);
CREATE INDEX idx_snapshots_file_hash ON snapshots(file_hash);
CREATE INDEX idx_snapshots_timestamp ON snapshots(timestamp);
CREATE TABLE changes (id TEXT PRIMARY KEY, diff_id TEXT, snapshot_old TEXT, snapshot_new TEXT,
    change_type TEXT, severity TEXT, sequence_name TEXT, clip_name TEXT, description TEXT,
    media_path TEXT, source_in INTEGER DEFAULT 0, timestamp TEXT);
CREATE INDEX idx_changes_diff_id ON changes(diff_id);
CREATE INDEX idx_changes_severity ON changes(severity);
CREATE TABLE diffs (id TEXT PRIMARY KEY, old_snapshot_id TEXT, new_snapshot_id TEXT,
    project_name TEXT, timestamp TEXT, change_count INTEGER DEFAULT 0,
    sequences_added TEXT DEFAULT '[]', sequences_removed TEXT DEFAULT '[]');
CREATE INDEX idx_diffs_timestamp ON diffs(timestamp);
CREATE TABLE clip_history (id INTEGER PRIMARY KEY AUTOINCREMENT, clip_id TEXT, snapshot_id TEXT,
    sequence_name TEXT, track_name TEXT, timeline_in INTEGER, timeline_out INTEGER,
    source_in INTEGER, source_out INTEGER, media_path TEXT, speed_ratio REAL DEFAULT 1.0,
    timestamp TEXT);
CREATE INDEX idx_clip_history_clip_id ON clip_history(clip_id);
PRAGMA user_version = 1;
INSERT INTO snapshots VALUES
    ('s1', 'Show', '/show/a.prproj', 'h1', '2024-03-01T10:00:00', 1, 2),
    ('s2', 'Show', '/show/a.prproj', 'h2', '2024-03-01T11:00:00', 1, 2),
    ('o1', 'Other', '/show/o.prproj', 'h3', '2024-03-01T10:30:00', 1, 1),
    ('e1', 'Show', '/show/a.prproj', 'h4', '2024-03-01T12:00:00', 0, 0);
INSERT INTO clip_history (clip_id, snapshot_id, sequence_name, track_name, timeline_in,
    timeline_out, source_in, source_out, media_path, speed_ratio, timestamp) VALUES
    ('a', 's1', 'Reel 1', 'V1', 0, 10, 0, 10, '/m/a.mov', 1.0, '2024-03-01T10:00:00'),
    ('b', 's1', 'Reel 1', 'V1', 10, 20, 5, 15, NULL, 2.0, '2024-03-01T10:00:00'),
    ('a', 'o1', 'R', 'A1', 0, 10, 0, 10, '/m/a.mov', 1.0, '2024-03-01T10:30:00'),
    ('a', 's2', 'Reel 1', 'V1', 0, 10, 0, 10, '/m/a.mov', 1.0, '2024-03-01T11:00:00'),
    ('b', 's2', 'Reel 1', 'V2', 10, 20, 5, 15, NULL, 2.0, '2024-03-01T11:00:00'),
    ('a', 'gone', 'Reel 1', 'V1', 0, 10, 0, 10, NULL, 1.0, '2024-03-01T09:00:00');
)sql";

TEST(DatabaseMigrationTest, FirstReleaseHistoryAnswersAsBeforeAndGoesOnCompactly) {
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, kFirstReleaseSchema, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  // Reads the old table directly, in the order the old release answered. It can be used only
  // before the migration, which removes that table.
  const auto before = [&](const char* clip_id) {
    return query(path, std::string("SELECT clip_id, snapshot_id, sequence_name, track_name, "
                                   "timeline_in, timeline_out, source_in, source_out, "
                                   "media_path, speed_ratio, timestamp FROM clip_history "
                                   "WHERE clip_id = '") +
                           clip_id + "' ORDER BY timestamp, id");
  };
  const std::vector<std::string> a_before = before("a");
  const std::vector<std::string> b_before = before("b");
  // The four rows of a include one whose snapshot "gone" has no row of its own. This check makes
  // sure that the awkward row is among those that have to survive.
  ASSERT_EQ(a_before.size(), 4u);

  Database db(path);
  // Brings today's answer into the form of the old query. The generated id is left out, and the
  // other columns are joined in the order they come, so a changed column order fails as well.
  const auto after = [&](const char* clip_id) {
    std::vector<std::string> rows;
    for (const Row& row : db.get_clip_history(clip_id)) {
      std::string line;
      for (const auto& [column, value] : row.items()) {
        if (column == "id") continue;
        // Strings are taken without quotes and numbers as JSON text. A speed of 1.0 gives "1.0",
        // which is also how SQLite writes it as text, so the two sides can be compared directly.
        std::string text = value.is_null()     ? "NULL"
                           : value.is_string() ? value.get<std::string>()
                                               : value.dump();
        line += (line.empty() ? "" : "|") + text;
      }
      rows.push_back(line);
    }
    return rows;
  };
  // Migration has to work the spans out of separate rows: a does not change between s1 and s2,
  // while b moves from V1 to V2. Whatever it stores, the answers must be those of the old table.
  EXPECT_EQ(after("a"), a_before);
  EXPECT_EQ(after("b"), b_before);
  EXPECT_EQ(query(path, "SELECT count(*) FROM sqlite_master WHERE name = 'clip_history'"),
            std::vector<std::string>{"0"});

  // The next save of the file takes up the stretch of its latest snapshot: the empty e1, so a
  // comes back as a new span.
  ProjectSnapshot next = snapshot_at("2024-03-01T13:00:00");
  next.sequences = {Sequence{.name = "Reel 1", .video_tracks = {{0, "V1", "video", {clip("a")}}}}};
  db.save_snapshot_meta(next);
  // The same clips under a new id and an hour later. Nothing about a has changed, so this save
  // must not add a span.
  ProjectSnapshot again = next;
  again.snapshot_id = new_uuid();
  again.timestamp = at("2024-03-01T14:00:00");
  // The count is taken after the first new save, because that one does add a span, and before the
  // second, which must leave it alone.
  const std::string spans = query(path, "SELECT count(*) FROM clip_spans")[0];
  db.save_snapshot_meta(again);
  EXPECT_EQ(query(path, "SELECT count(*) FROM clip_spans")[0], spans);
  // Four migrated rows and the two new saves make six, although the last two share one span.
  EXPECT_EQ(db.get_clip_history("a").size(), 6u);
}

// Statements stay prepared on the connection between operations; one SQL text in use twice at
// once gets a statement of its own, and a statement taken again starts without parameters.
TEST(SqliteStatementTest, KeptStatementsRunOnTheirOwnAndStartClean) {
  TempDir dir;
  detail::SqliteConnection connection(dir.path() / "x.db");
  // A parameter that was never bound is NULL in SQLite. That makes this query show directly which
  // value, if any, a statement carries.
  const char* sql = "SELECT ? AS value";
  const auto value = [](detail::Statement& statement) {
    return statement.first_row().value()["value"];
  };
  {
    // Both statements are alive at once with the same text. Sharing one would let the second
    // binding overwrite the first, and both would then answer 2. They are also run in the opposite
    // order of their binding.
    detail::Statement first(connection, sql, "Cannot test");
    detail::Statement second(connection, sql, "Cannot test");
    first.bind(1, int64_t{1});
    second.bind(1, int64_t{2});
    EXPECT_EQ(value(second), 2);
    EXPECT_EQ(value(first), 1);
  }
  // The two above have been given back at the end of their scope, so a kept statement can be taken
  // again. A value left over from them would show up here as 1 or 2.
  detail::Statement again(connection, sql, "Cannot test");
  EXPECT_EQ(value(again), nullptr);
  // The broken SQL is refused while the statement is being built, before anything is bound or run.
  EXPECT_THROW(detail::Statement(connection, "SELECT FROM", "Cannot test"), DatabaseError);
}

TEST(DatabaseOpenTest, FailuresNameThePathAndTheReason) {
  TempDir dir;
  // A plain file stands where a folder would be needed, so creating the database's folder below it
  // cannot work.
  write_text(dir.path() / "file", "x");
  // SQLite opens a file without reading it, so these bytes pass the open and are found out by the
  // first statement of the setup. That is why the expected message speaks of initialising and not
  // of opening.
  write_text(dir.path() / "garbage.db", std::string(4096, 'g'));
  struct Case {
    fs::path path;
    std::string message;
  };
  // Each case fails at a different stage: creating the folder, setting up the tables, and the open
  // itself, where the path is a folder and not a file. The wording before the path tells the
  // stages apart.
  const Case kCases[] = {
      {dir.path() / "file" / "reelvane.db", "Cannot create the folder of database " +
                                                (dir.path() / "file/reelvane.db").string() +
                                                ": Not a directory"},
      {dir.path() / "garbage.db", "Cannot initialise database " +
                                      (dir.path() / "garbage.db").string() +
                                      ": file is not a database"},
      {dir.path(),
       "Cannot open database " + dir.path().string() + ": unable to open database file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    try {
      Database db(c.path);
      ADD_FAILURE() << "opened";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Start-up opens the database file of the data directory it settled; an empty path (which
// SQLite would open as a private temporary database) is refused.
TEST(DatabaseOpenTest, DatabaseFileIsInTheDataDir) {
  TempDir home;
  // The home folder is redirected for the length of this test, so the real data directory is not
  // touched.
  ScopedHome scoped(home.path());
  EXPECT_EQ(database_file(get_data_dir()), home.path() / ".reelvane" / "reelvane.db");
  Database db(database_file(get_data_dir()));
  EXPECT_EQ(db.path(), home.path() / ".reelvane" / "reelvane.db");
  EXPECT_TRUE(fs::exists(db.path()));
  try {
    // The braces are needed: with round brackets the line would declare a function and open
    // nothing.
    Database nowhere{fs::path()};
    ADD_FAILURE() << "opened";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "No database file given");
  }
}

TEST_F(DatabaseTest, EveryCallAfterCloseFails) {
  // The second close must do nothing and throw nothing, so that callers need not keep track of
  // whether the first one happened.
  db_.close();
  db_.close();
  // Reads are in the list beside writes because they have connections of their own, which closing
  // must shut off too. The calls are wrapped in functions so that each one can be tried and fail
  // by itself.
  const std::function<void()> kCalls[] = {
      [&] { db_.init_db(); },
      [&] { db_.save_snapshot_meta(snapshot_at("2024-01-01T00:00:00")); },
      [&] { db_.get_snapshot("x"); },
      [&] { db_.list_snapshots(); },
      [&] { db_.get_latest_snapshot("x"); },
      [&] { db_.hash_exists("x"); },
      [&] { db_.save_diff_report(report_at("2024-01-01T00:00:00")); },
      [&] { db_.get_report("x"); },
      [&] { db_.list_diffs(); },
      [&] { db_.get_clip_history("x"); },
  };
  for (const auto& call : kCalls) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const DatabaseError& e) {
      EXPECT_STREQ(e.what(), "Database is closed");
    }
  }
  // The path is kept in the object and needs no connection, so it can still be asked for, as when
  // a message has to name the file.
  EXPECT_EQ(db_.path(), path_);
}

// Three writers save and read without pause until the main thread closes the database under them.
// Closing must let a running save finish and turn away what comes later, with no save half stored
// or wrongly counted.
TEST_F(DatabaseTest, ThreadsShareOneDatabaseAndCloseWaitsForTheRunningSave) {
  // Each save is whole: a reader never sees a snapshot row without all of its clip rows.
  std::atomic<int> saved = 0;
  // Several threads touch both variables, so they are atomic. The flag is set in the writers and
  // checked after they have ended.
  std::atomic<bool> torn = false;
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&] {
      ProjectSnapshot snapshot = snapshot_at("2024-01-01T00:00:00");
      snapshot.sequences = {
          Sequence{.video_tracks = {{0, "V1", "video", std::vector<Clip>(200, clip("c"))}}}};
      try {
        // The loop has no end of its own. It is left by the exception that the first call after
        // closing throws, which may come from the save or from the listing.
        for (;;) {
          snapshot.snapshot_id = new_uuid();
          db_.save_snapshot_meta(snapshot);
          // Counted once the save has returned. A save that is refused throws before this line, so
          // the counter matches the number of committed saves.
          ++saved;
          for (const Row& row : db_.list_snapshots(std::nullopt, 3)) {
            if (row["clip_count"] != 200) torn = true;
          }
        }
      } catch (const DatabaseError& e) {
        EXPECT_STREQ(e.what(), "Database is closed");
      }
    });
  }
  while (saved < 30) std::this_thread::yield();
  // At least 30 saves have been counted by now and the writers are still busy, so the close meets
  // calls in progress.
  db_.close();
  // The writers use local variables of this test by reference and must have ended before those are
  // checked or go away.
  for (auto& writer : writers) writer.join();

  EXPECT_FALSE(torn);
  // Equal numbers rule out both a save that was stored but reported as failed and one that was
  // reported as stored but lost.
  EXPECT_EQ(query(path_, "SELECT count(*) FROM snapshots"),
            std::vector<std::string>{std::to_string(saved.load())});
  Database reopened(path_);
  // With 30 saves this would be 6000 rows. Reading through a newly opened database shows that the
  // data is in the file and not just in the memory of the closed object.
  EXPECT_EQ(reopened.get_clip_history("c").size(), static_cast<size_t>(saved.load() * 200));
}

// True once the thread is asleep in a timed wait of the system (SQLite's busy handler sleeps
// between tries for a write lock that another connection holds).
bool sleeping_in_a_timed_wait(pid_t thread) {
  // On Linux this file starts with the number of the system call the thread is blocked in. For a
  // running thread it holds the word "running", which does not parse as a number, so the stream
  // fails and the answer is false.
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  in >> number;
  // The C library may sleep through either call, so both numbers count. The stream is tested
  // first, which also covers a thread that has no such file yet or any longer.
  return in && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

// Reads go through read-only connections of their own: a save stuck on the writer's connection
// (here, behind another process's write lock) holds up no page, and the reads see the last
// commit until the save has committed.
TEST_F(DatabaseTest, ReadsDoNotWaitForASaveInProgress) {
  const ProjectSnapshot first = snapshot_at("2024-01-01T00:00:00");
  db_.save_snapshot_meta(first);
  // This connection stands for the other process. BEGIN IMMEDIATE takes the write lock at once
  // without changing anything, and in WAL mode readers can go on beside it.
  detail::SqliteConnection other_process(path_);
  other_process.exec("BEGIN IMMEDIATE", "Cannot hold the write lock of");

  // Zero means that the thread has not started yet, as no thread has that id. The failure text
  // needs no lock, since it is read only after the thread has been joined.
  std::atomic<pid_t> saver_id = 0;
  std::string save_failure;
  const ProjectSnapshot second = snapshot_at("2024-01-02T00:00:00");
  std::thread saver([&] {
    // The kernel's thread number is needed, because the folders below /proc/self/task are named by
    // it and not by the C++ thread id.
    saver_id = static_cast<pid_t>(::syscall(SYS_gettid));
    try {
      db_.save_snapshot_meta(second);
    } catch (const DatabaseError& e) {
      save_failure = e.what();
    }
  });
  while (saver_id == 0 || !sleeping_in_a_timed_wait(saver_id)) std::this_thread::yield();

  // The save holds the writer's lock now; had the reads queued behind it, they would wait until
  // its busy timeout gave up, and the save would fail.
  const std::vector<Row> listed = db_.list_snapshots();
  // The second save is under way but not committed, so the reads have to show the state before it,
  // without its row and without its hash.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], first.snapshot_id);
  EXPECT_TRUE(db_.get_snapshot(first.snapshot_id).has_value());
  EXPECT_FALSE(db_.hash_exists(second.file_hash));
  // The waiting save tries again when its sleep ends and then gets the lock. This has to happen
  // before the join, or the two would wait for each other until the save gave up.
  other_process.exec("COMMIT", "Cannot let go of the write lock of");
  saver.join();
  // An empty text proves that the save went through by waiting and not by failing and being tried
  // again.
  EXPECT_EQ(save_failure, "");
  EXPECT_TRUE(db_.hash_exists(second.file_hash));
  EXPECT_EQ(db_.list_snapshots().size(), 2u);
}

}  // namespace
}  // namespace reelvane

namespace reelvane {
namespace {

// A database today's code wrote, taken back to the version before reviews: its reports stay as
// they were and take reviews, which read back with their report's time; a second review of the
// same change replaces the first.
// A database as today's release writes it: its changes take the old clip's media columns in
// place; the rows stored before read back with the old source unknown, and new saves keep it.
TEST(DatabaseMigrationTest, ChangesStoredBeforeTheOldMediaColumnsReadWithTheOldSourceUnknown) {
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  // The two clips differ in both path and source start. Either value in the wrong column would
  // therefore be noticed.
  const ClipChange swap = change("source_swapped", "high", clip("o", media("/m/old.mov"), 5),
                                 clip("n", media("/m/new.mov"), 9), "A");
  DiffReport before = report_at("2024-03-01T10:02:00");
  before.changes = {swap};
  {
    Database earlier(path);
    earlier.save_diff_report(before);
  }
  // Version 10 has no columns for the old clip's media. Dropping them removes the values that
  // today's code has just written, which leaves the row as that version would have stored it.
  for (const char* sql :
       {"ALTER TABLE snapshots DROP COLUMN saved_by_user",
        "ALTER TABLE snapshots DROP COLUMN saved_by_host",
        "ALTER TABLE changes DROP COLUMN old_media_path",
        "ALTER TABLE changes DROP COLUMN old_source_in", "PRAGMA user_version = 10"}) {
    query(path, sql);
  }

  Database migrated(path);
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"13"});
  const StoredChange old_row = migrated.get_report(before.diff_id)->changes.at(0);
  // The shown clip's values have had columns from the start and are untouched by the migration.
  EXPECT_EQ(old_row.media_path, "/m/new.mov");
  EXPECT_EQ(old_row.source_in, 9);
  // The old path reads as absent and not as empty. An empty text would say that the old clip had
  // no media, which nobody can know for this row.
  EXPECT_EQ(old_row.old_media_path, std::nullopt);
  // The same swap is stored once more as a new report. The difference between the two rows then
  // comes only from when they were stored.
  DiffReport after = report_at("2024-03-01T10:05:00");
  after.changes = {swap};
  migrated.save_diff_report(after);
  EXPECT_EQ(migrated.get_report(after.diff_id)->changes.at(0).old_media_path, "/m/old.mov");
}

TEST(DatabaseMigrationTest, ReviewsJoinADatabaseOfTheVersionBefore) {
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  DiffReport report = report_at("2024-03-01T10:02:00");
  report.changes = {change("added", "medium", {}, {}, "A"), change("removed", "high", {}, {}, "B")};
  {
    Database before(path);
    before.save_diff_report(report);
  }
  // Dropping the review table takes its indexes with it, so they need no lines of their own. The
  // version goes down to 8 at the end, and the opening below has to build the table again.
  for (const char* sql : {"ALTER TABLE snapshots DROP COLUMN saved_by_user",
                          "ALTER TABLE snapshots DROP COLUMN saved_by_host",
                          "ALTER TABLE changes DROP COLUMN old_media_path",
                          "ALTER TABLE changes DROP COLUMN old_source_in", "DROP TABLE turnovers",
                          "DROP TABLE change_reviews", "PRAGMA user_version = 8"}) {
    query(path, sql);
  }

  Database migrated(path);
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"13"});
  const StoredReport stored = migrated.get_report(report.diff_id).value();
  EXPECT_EQ(stored.changes.size(), 2u);
  // The ids come in the order of the report's changes, so ids[1] belongs to the removed shot B.
  // The review below is written for that one.
  const std::vector<std::string> ids = migrated.list_change_ids(report.diff_id);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(migrated.report_of_change(ids[1]), report.diff_id);
  // An unknown change is answered with nothing and does not throw.
  EXPECT_EQ(migrated.report_of_change("no-such-change"), std::nullopt);

  // The shot key joins sequence and shot with the control character 1f. Its text is split in two
  // because B is also a hexadecimal digit: written in one piece, the escape would swallow it and
  // become a different character.
  ChangeReview review{.change_id = ids[1],
                      .diff_id = report.diff_id,
                      .project_name = "Show",
                      .shot_key =
                          "Reel 1\x1f"
                          "B",
                      .fingerprint = "removed:",
                      .status = ReviewStatus::kQuery,
                      .note = "asked the vendor",
                      .reviewer = "ed",
                      .reviewed_at = "2024-03-01T11:00:00"};
  migrated.save_review(review);
  // The second save has the same change id and differs in its status alone. The list below must
  // hold one review with the new status, not two.
  review.status = ReviewStatus::kSkip;
  migrated.save_review(review);
  // The field was left out when saving. On reading it is filled with the time of the report the
  // change belongs to, 10:02, which is not the 11:00 at which the review was made.
  review.save_time = "2024-03-01T10:02:00";
  EXPECT_EQ(migrated.list_reviews("Show"), std::vector<ChangeReview>{review});
  EXPECT_TRUE(migrated.list_reviews("Other").empty());

  // The status is kept as text, so a word that is none of the known ones can be put there by hand.
  // Reading must then fail and name the change and the file, not fall back to some status.
  query(path, "UPDATE change_reviews SET status = 'approved'");
  try {
    migrated.list_reviews("Show");
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Review of change " + ids[1] + " in " + path.string() +
                                         " has an unknown status 'approved'");
  }
}

// A database of the version before saves kept who stored them: its rows name nobody, and every
// save stored from then on names the bay and user of the Database that stored it.
TEST(DatabaseMigrationTest, SavesStoredBeforeWhoSavedNameNobodyAndLaterOnesTheirBay) {
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  const ProjectSnapshot earlier = snapshot_at("2024-03-01T10:00:00");
  {
    Database before(path);
    // Today's code does store a user and a host with this save. Dropping the two columns
    // afterwards is what turns it into a row from before they existed.
    before.save_snapshot_meta(earlier);
  }
  for (const char* sql :
       {"ALTER TABLE snapshots DROP COLUMN saved_by_user",
        "ALTER TABLE snapshots DROP COLUMN saved_by_host", "PRAGMA user_version = 11"}) {
    query(path, sql);
  }

  // User and host are given here instead of being taken from the machine, so the expected texts
  // are fixed and cannot be confused with what the first object stored.
  Database migrated(path, SavedBy{.user = "anna", .host = "bay2"});
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"13"});
  const ProjectSnapshot later = snapshot_at("2024-03-01T11:00:00");
  migrated.save_snapshot_with_report(later, nullptr);
  // The old row keeps NULL in both columns. Filling in the present user would name someone who may
  // not have stored it.
  EXPECT_EQ(query(path, "SELECT id, saved_by_host, saved_by_user FROM snapshots ORDER BY seq"),
            (std::vector<std::string>{earlier.snapshot_id + "|NULL|NULL",
                                      later.snapshot_id + "|bay2|anna"}));
  // The row handed to callers carries both names too, so they are not merely kept in the table.
  const Row row = migrated.get_latest_snapshot(later.file_path).value();
  EXPECT_EQ(row["saved_by_user"], "anna");
  EXPECT_EQ(row["saved_by_host"], "bay2");
}

}  // namespace
}  // namespace reelvane
