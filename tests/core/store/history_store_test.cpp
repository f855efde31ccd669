// The history store's behaviour through its interface, on both stores: saves stored whole and
// once, snapshots read back full and as deltas, reports typed with their rows, lists in storing
// order, clip history, reviews, and what a closed store says. The team store's own: its schema
// steps on an empty and on a populated database, and two bays on one database.
#include "core/store/history_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/store/history_store_test_support.h"
#include "core/store/pg_history_schema.h"

namespace reelvane {
namespace {

using testing::Backend;

// The time goes through the store's own parser, and value() leaves no fallback, so a mistyped
// literal cannot quietly become some default time.
Timestamp at(const char* text) { return parse_timestamp(text).value(); }

// The id doubles as the name and the rest stays at Clip's defaults, so two calls with the same
// arguments describe the same clip state. The clip history test relies on that when "b" returns to
// its first state.
Clip clip(const char* id, std::optional<MediaReference> media = std::nullopt,
          int64_t source_in = 0) {
  return Clip{.clip_id = id, .name = id, .source_in = source_in, .media_ref = std::move(media)};
}

MediaReference media(const char* path) { return MediaReference{"m", path, "f"}; }

// A save of `file` whose one sequence holds `clips` on V1.
ProjectSnapshot snapshot_at(const char* timestamp, std::vector<Clip> clips = {},
                            const char* project = "Show", const char* file = "/show/a.prproj") {
  // The hash is made from the time alone: "2024-03-01T10:00:00" gives "hash-2024-03-01T10:00:00".
  // Snapshots made for different times therefore count as different contents even with equal
  // clips, while a copy of a snapshot keeps its hash. Each call draws a new snapshot id, so the
  // same save read twice is made by copying and giving the copy another id.
  return ProjectSnapshot{
      .project_name = project,
      .file_path = file,
      .file_hash = std::string("hash-") + timestamp,
      .snapshot_id = new_uuid(),
      .timestamp = at(timestamp),
      .sequences = {Sequence{
          .name = "Reel 1", .fps = 25.0, .video_tracks = {{0, "V1", "video", std::move(clips)}}}}};
}

// "old" and "new" are fillers that name no snapshot stored by the tests using this helper. A test
// that stores the report together with its save sets new_snapshot_id itself.
DiffReport report_at(const char* timestamp, const char* project = "Show") {
  return DiffReport{.diff_id = new_uuid(),
                    .old_snapshot_id = "old",
                    .new_snapshot_id = "new",
                    .timestamp = at(timestamp),
                    .project_name = project};
}

// The sequence name matches the one snapshot_at gives, so a change can be tied to that sequence's
// clock. The description is constant; changes built with different types or severities still
// differ in value.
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

// Row order is kept, so comparing the result with a list checks the store's ordering as well as
// which rows it returned.
std::vector<std::string> ids_of(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row["id"]);
  return out;
}

class StoreTest : public testing::HistoryStoreTest {};

// The pipeline's path: each save a delta of the one before, read back whole from any link; the
// bytes come out as they went in, with their base.
TEST_P(StoreTest, SavesComeBackWholeFromFullSnapshotsAndDeltas) {
  // The loop keeps three things in step: the saves as expected values, the id of the previous
  // save, and that save's in-memory base for the next delta.
  std::vector<ProjectSnapshot> saves;
  std::optional<SnapshotBase> base;
  std::string previous;
  for (int n = 0; n < 4; ++n) {
    std::vector<Clip> clips;
    for (int c = 0; c < 40; ++c) clips.push_back(clip(("c" + std::to_string(c)).c_str()));
    // Only clip n is moved in save n, the others stand at 0. Save 1 thus differs from save 0 in
    // two clips: clip 0 goes from 100 back to 0 and clip 1 from 0 to 101. A delta applied to the
    // wrong base would leave one of them wrong.
    clips[static_cast<size_t>(n)].source_in = 100 + n;
    ProjectSnapshot snapshot =
        snapshot_at(("2024-03-01T1" + std::to_string(n) + ":00:00").c_str(), std::move(clips));
    // The first round passes an empty previous id and no base, which gives a full snapshot. Later
    // rounds pass both, and they must name the same save, since the delta is built against the
    // base.
    StoredSave stored = store().store_save(snapshot, nullptr, previous, base ? &*base : nullptr);
    ASSERT_TRUE(stored.stored);
    // In the first round both sides are empty, which marks a full snapshot; afterwards the base
    // must be the save just before.
    EXPECT_EQ(stored.base_id, previous);
    previous = snapshot.snapshot_id;
    base = std::move(stored.as_base);
    saves.push_back(std::move(snapshot));
  }
  for (const ProjectSnapshot& save : saves) {
    EXPECT_EQ(store().load_snapshot(save.snapshot_id), save);
    // One sequence alone, with only its first clips read: the rest are counted.
    std::optional<Sequence> sequence = store().load_snapshot_sequence(save.snapshot_id, 0, 3);
    // An assertion rather than an expectation, because the lines below dereference the optional.
    ASSERT_TRUE(sequence.has_value());
    // Three clips are read in full but the list still has 40 entries, so its size can serve as the
    // clip count. Both sides are then cut to three before they are compared.
    ASSERT_EQ(sequence->video_tracks.at(0).clips.size(), 40u);
    sequence->video_tracks[0].clips.resize(3);
    Sequence expected = save.sequences[0];
    expected.video_tracks[0].clips.resize(3);
    EXPECT_EQ(*sequence, expected);
    // Each save has one sequence, at index 0. An index past the end answers with nothing, while an
    // unknown snapshot id throws.
    EXPECT_FALSE(store().load_snapshot_sequence(save.snapshot_id, 1, 3).has_value());
  }
  EXPECT_THROW(store().load_snapshot_sequence("missing", 0, 1), SnapshotNotFound);
  const LoadedBase last = store().load_snapshot_base(saves[3].snapshot_id);
  // Depth counts the deltas between a save and its full snapshot: saves[0] is at 0, so saves[3] is
  // at 3. The text rebuilt from the store must equal the one store_save handed back, so that the
  // next delta can be built from either.
  EXPECT_EQ(last.base.depth, 3);
  EXPECT_EQ(last.base.text, base->text);
  const SnapshotContents contents = store().get_snapshot_contents(saves[2].snapshot_id).value();
  EXPECT_EQ(contents.base_id, saves[1].snapshot_id);
  EXPECT_TRUE(is_delta_bytes(contents.bytes));

  // Asking for contents under an unknown id is answered with false or nullopt; only loading treats
  // it as an error.
  EXPECT_FALSE(store().has_snapshot_contents("missing"));
  EXPECT_EQ(store().get_snapshot_contents("missing"), std::nullopt);
  try {
    store().load_snapshot("missing");
    ADD_FAILURE() << "loaded";
  } catch (const SnapshotNotFound& e) {
    EXPECT_STREQ(e.what(), "Snapshot not found: missing");
  }
  // Stored bytes put under another id read back as they are (the id inside them wins); an id
  // stored already is left as it is.
  ProjectSnapshot copy = saves[0];
  // saves[0] was stored in full, so its bytes need no other snapshot to be read under the new id.
  copy.snapshot_id = "copied";
  copy.file_path = "/show/copy.prproj";
  EXPECT_TRUE(
      store().put_snapshot(copy, *store().get_snapshot_contents(saves[0].snapshot_id), this_bay()));
  // The refusal must come before the contents are touched: the load below would fail on junk
  // bytes.
  EXPECT_FALSE(store().put_snapshot(copy, {"junk", ""}, this_bay()));
  EXPECT_EQ(store().load_snapshot("copied"), saves[0]);
}

// "The same save" is the same content of the same file on the same previous save: stored once.
// Going back to an earlier content is a save of its own.
TEST_P(StoreTest, TheSameSaveIsStoredOnceAndARevertIsASave) {
  // The two times give a and b different hashes, and the clip sits at source 0 in a and at 5 in b.
  ProjectSnapshot a = snapshot_at("2024-03-01T10:00:00", {clip("x")});
  ProjectSnapshot b = snapshot_at("2024-03-01T11:00:00", {clip("x", std::nullopt, 5)});
  ASSERT_TRUE(store().store_save(a, nullptr, "", nullptr).stored);
  ASSERT_TRUE(store().store_save(b, nullptr, a.snapshot_id, nullptr).stored);
  // Hash, file and previous save all match b, only the id is new. The id therefore has no part in
  // deciding whether a save is the same.
  ProjectSnapshot b_again = b;
  b_again.snapshot_id = new_uuid();
  EXPECT_FALSE(store().store_save(b_again, nullptr, a.snapshot_id, nullptr).stored);
  ProjectSnapshot back_to_a = a;
  back_to_a.snapshot_id = new_uuid();
  // The content is a's, but it follows b instead of nothing, which makes it a new save. Comparing
  // hashes alone would lose the revert.
  EXPECT_TRUE(store().store_save(back_to_a, nullptr, b.snapshot_id, nullptr).stored);
  EXPECT_EQ(ids_of(store().list_snapshots()),
            (std::vector<std::string>{back_to_a.snapshot_id, b.snapshot_id, a.snapshot_id}));
  // A refused save leaves no row behind under the id it brought.
  EXPECT_FALSE(store().get_snapshot(b_again.snapshot_id).has_value());
}

TEST_P(StoreTest, ReportChangesComeBackTypedInTheOrderTheyWereStored) {
  DiffReport report = report_at("2024-03-01T10:00:00");
  // Neither the types nor the severities are in a sorted order, so a store that sorted by either
  // one would fail the comparison below.
  report.changes = {change("moved", "medium"), change("removed", "high"),
                    change("enabled_changed", "low"), change("added", "high"),
                    change("trimmed", "medium")};
  store().save_diff_report(report);

  const StoredReport full = store().get_report(report.diff_id).value();
  EXPECT_EQ(full.change_count, 5);
  // A stored report carries its time as text, in the same form it was parsed from.
  EXPECT_EQ(full.timestamp, "2024-03-01T10:00:00");
  std::vector<std::pair<ChangeType, Severity>> order;
  for (const StoredChange& row : full.changes) order.emplace_back(row.type, row.severity);
  EXPECT_EQ(order, (std::vector<std::pair<ChangeType, Severity>>{
                       {ChangeType::kMoved, Severity::kMedium},
                       {ChangeType::kRemoved, Severity::kHigh},
                       {ChangeType::kEnabledChanged, Severity::kLow},
                       {ChangeType::kAdded, Severity::kHigh},
                       {ChangeType::kTrimmed, Severity::kMedium}}));
  const std::vector<std::string> change_ids = store().list_change_ids(report.diff_id);
  ASSERT_EQ(change_ids.size(), 5u);
  // The lookup also works backwards, from a change to its report; an unknown change gives nullopt
  // and no exception.
  EXPECT_EQ(store().report_of_change(change_ids[3]), report.diff_id);
  EXPECT_EQ(store().report_of_change("missing"), std::nullopt);

  // Stored again under its id, a change with the same values keeps its id (its review stays on
  // its card); a changed one is another change.
  report.changes[1].description = "now a different change";
  store().save_diff_report(report);
  const std::vector<std::string> again = store().list_change_ids(report.diff_id);
  // Still five and not ten: storing under the same diff_id replaces the earlier changes.
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[0], change_ids[0]);
  EXPECT_NE(again[1], change_ids[1]);
  // Changes 2 to 4 keep their ids although change 1 before them got a new one, so an id does not
  // depend on what the neighbouring changes contain.
  EXPECT_EQ(std::vector(again.begin() + 2, again.end()),
            std::vector(change_ids.begin() + 2, change_ids.end()));
  store().save_diff_report(report_at("2024-03-01T10:00:00"));  // another report: its own ids

  // A report put back as read replaces it and keeps its change ids (reviews name them).
  store().put_report(full, change_ids);
  EXPECT_EQ(store().list_change_ids(report.diff_id), change_ids);
  EXPECT_EQ(store().get_report(report.diff_id), full);
  // This id stopped being listed when change 1 was altered; after put_report it leads to the
  // report again.
  EXPECT_EQ(store().report_of_change(change_ids[1]), report.diff_id);
}

TEST_P(StoreTest, ChangeDetailRippleGroupsAndSequenceClocksComeBackWithTheReport) {
  DiffReport report = report_at("2024-03-01T10:00:00");
  Clip before = clip("a", media("/m/a.mov"), 3);
  Clip after = before;
  // Set after the copy was taken, so only the old clip runs at half speed. The track index and the
  // media fps below are set on the new clip alone, which lets the checks tell which side each
  // stored value came from.
  before.speed_ratio = 0.5;
  after.track_index = 1;
  after.media_ref->fps = 25.0;
  ClipChange shifted = change("moved", "medium", before, after, "a");
  shifted.track = "V2";
  shifted.old_place = ClipPlace{.record_in = "01:00:00:00", .record_in_ticks = 5};
  shifted.new_place = ClipPlace{.record_in = "01:00:01:00", .record_in_ticks = 7};
  shifted.shift_frames = -185;
  // An arrow outside ASCII, quotes and a backslash have to survive whatever escaping the store
  // does on the way in and out.
  shifted.detail = "moved \u2192 there \"quoted\" \\ back";
  shifted.ripple_group = "r1";
  report.changes = {shifted, change("removed", "high", clip("b"), {}, "b")};
  // One group id is the beginning of the other, so groups have to be matched by the whole id. The
  // second has no change pointing to it and must come back all the same, and its summary holds
  // braces, a comma and quotes, which mean something in JSON or array text.
  report.ripples = {RippleGroup{.id = "r1",
                                .track = "V2",
                                .shift_frames = -185,
                                .clips = 1,
                                .first_clip = "a",
                                .summary = "1 shot shifted"},
                    RippleGroup{.id = "r10", .track = "V1", .summary = "{odd, \"text\"}"}};
  report.sequences_added = {"Reel \"2\", new"};
  ProjectSnapshot snapshot = snapshot_at("2024-03-01T10:00:00");
  // A sequence's clock is its rate together with the drop-frame flag. It is stated on the
  // snapshot, not on the report, and comes back with the report below.
  snapshot.sequences[0].fps = 29.97;
  snapshot.sequences[0].drop_frame = true;
  report.new_snapshot_id = snapshot.snapshot_id;
  // The report goes in with its save in one call, so its new_snapshot_id has to be set beforehand.
  ASSERT_TRUE(store().store_save(snapshot, &report, "", nullptr).stored);

  const StoredReport full = store().get_report(report.diff_id).value();
  // This compares the stored report with the one worked out in memory from the same input. The
  // single values checked after it are written out by hand, so a mistake common to both sides
  // would still show.
  EXPECT_EQ(full, stored_report(report, &snapshot));
  const StoredChange& moved = full.changes[0];
  // The change itself names only V2. The old track is worked out from the old clip, whose track
  // index was left at its default while the new clip's is 1.
  EXPECT_EQ(moved.old_track, "V1");
  EXPECT_EQ(moved.kind, TrackKind::kVideo);
  EXPECT_EQ(moved.old_speed, 0.5);
  EXPECT_EQ(moved.source_clock, (TimecodeFormat{.fps = 25.0}));
  EXPECT_EQ(full.sequences_added, report.sequences_added);
  EXPECT_EQ(
      full.sequences,
      (std::vector<ReportSequence>{{"Reel 1", TimecodeFormat{.fps = 29.97, .drop_frame = true}}}));
  // The listed row keeps the headline counts.
  const std::vector<Row> listed = store().list_diffs();
  ASSERT_EQ(listed.size(), 1u);
  const std::optional<ReportCounts> counts = stored_counts(listed[0]);
  ASSERT_TRUE(counts.has_value());
  // One of the two changes is high, the removal; the move is medium.
  EXPECT_EQ(counts->high, 1);
}

// Two bays on one history: each save names the bay and user of the store that stored it.
TEST_P(StoreTest, EachSaveNamesTheBayAndUserThatStoredIt) {
  const SavedBy bay2{.user = "anna", .host = "bay2"};
  // The second store opens the same file or database the fixture's store already has open, and
  // differs from it only in the bay it is given.
  std::shared_ptr<HistoryStore> other =
      sqlite() ? std::shared_ptr<HistoryStore>(std::make_shared<SqliteHistoryStore>(
                     database_file(dir_.path()), dir_.path(), bay2))
               : std::make_shared<PgHistoryStore>(pg_->settings(), bay2);
  const ProjectSnapshot first = snapshot_at("2024-03-01T10:00:00");
  const ProjectSnapshot second = snapshot_at("2024-03-01T10:05:00");
  ASSERT_TRUE(other->store_save(first, nullptr, "", nullptr).stored);
  // The previous save was stored by the other bay, so the two bays build one chain.
  ASSERT_TRUE(store().store_save(second, nullptr, first.snapshot_id, nullptr).stored);
  other->close();

  const std::vector<Row> rows = store().list_snapshots();
  ASSERT_EQ(rows.size(), 2u);
  // Newest first, so index 1 is the other bay's save. Its names must still be there after that
  // store has closed.
  EXPECT_EQ(rows[1]["id"], first.snapshot_id);
  EXPECT_EQ(rows[1]["saved_by_user"], "anna");
  EXPECT_EQ(rows[1]["saved_by_host"], "bay2");
  EXPECT_EQ(rows[0]["saved_by_user"], this_bay().user);
  EXPECT_EQ(rows[0]["saved_by_host"], this_bay().host);
}

TEST_P(StoreTest, ListsFilterByProjectAndNewestIsTheRowStoredLast) {
  // Stored in this order; their time texts say otherwise (clocks went back an hour).
  const ProjectSnapshot a = snapshot_at("2024-10-27T02:50:00");
  const ProjectSnapshot b = snapshot_at("2024-10-27T02:30:00");
  const ProjectSnapshot c = snapshot_at("2024-10-26T12:00:00", {}, "Other", "/other/c.prproj");
  // Stored as a, b, c, while by their time texts the order would be c, b, a. Any list sorted by
  // time would come out reversed.
  for (const auto* s : {&a, &b, &c}) put(*s);

  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids_of(store().list_snapshots()), (Ids{c.snapshot_id, b.snapshot_id, a.snapshot_id}));
  // An empty project name filters nothing, the same as giving none.
  EXPECT_EQ(ids_of(store().list_snapshots("")), (Ids{c.snapshot_id, b.snapshot_id, a.snapshot_id}));
  // The limit counts after the filter: c is the newest row of all, but b is the newest of "Show".
  // The next line shows that project names match by exact case.
  EXPECT_EQ(ids_of(store().list_snapshots("Show", 1)), (Ids{b.snapshot_id}));
  EXPECT_EQ(ids_of(store().list_snapshots("show")), Ids{});
  const Row latest = store().get_latest_snapshot("/show/a.prproj").value();
  // The whole row is compared, so adding, renaming or dropping a column shows up here. b is the
  // latest for its file although a carries a later time.
  EXPECT_EQ(latest, (Row{{"id", b.snapshot_id},
                         {"project_name", "Show"},
                         {"file_path", "/show/a.prproj"},
                         {"file_hash", b.file_hash},
                         {"timestamp", "2024-10-27T02:30:00"},
                         {"sequence_count", 1},
                         {"clip_count", 0},
                         {"saved_by_user", this_bay().user},
                         {"saved_by_host", this_bay().host}}));
  // Paths match exactly; a trailing slash already makes another path.
  EXPECT_FALSE(store().get_latest_snapshot("/show/a.prproj/").has_value());
  EXPECT_TRUE(store().hash_exists(c.file_hash));
  // The beginning of a stored hash is not a match.
  EXPECT_FALSE(store().hash_exists("hash-"));
  const std::vector<Row> sequences = store().list_snapshot_sequences(a.snapshot_id);
  ASSERT_EQ(sequences.size(), 1u);
  EXPECT_EQ(sequences[0]["name"], "Reel 1");
  EXPECT_EQ(sequences[0]["fps"], 25.0);
  EXPECT_EQ(sequences[0]["video_track_count"], 1);

  const DiffReport r1 = report_at("2024-03-01T10:00:00", "Show");
  const DiffReport r2 = report_at("2024-03-02T10:00:00", "Other");
  const DiffReport r3 = report_at("2024-03-01T09:00:00", "Show");
  for (const auto* r : {&r1, &r2, &r3}) store().save_diff_report(*r);
  // r3 has the earliest time but was stored last, so it leads, as with snapshots.
  EXPECT_EQ(ids_of(store().list_diffs()), (Ids{r3.diff_id, r2.diff_id, r1.diff_id}));
  EXPECT_EQ(ids_of(store().list_diffs(std::nullopt, 1)), (Ids{r3.diff_id}));
  // In a listed row this field is JSON text, so an empty list reads as the string "[]". get_report
  // gives the typed list instead.
  EXPECT_EQ(store().list_diffs(std::nullopt, 1)[0]["sequences_added"], "[]");
  EXPECT_EQ(ids_of(store().list_diffs("Show")), (Ids{r3.diff_id, r1.diff_id}));

  EXPECT_FALSE(store().get_snapshot("missing").has_value());
  EXPECT_FALSE(store().get_report("missing").has_value());
}

// Turns each history row into one line, "snapshot|track|source_in|media|timestamp", so that a
// whole history can be compared at once. names holds pairs, a snapshot id followed by its label.
// On the way it checks that the rows are numbered 1, 2, 3 and so on.
std::vector<std::string> history_of(HistoryStore& store, const std::string& clip_id,
                                    const std::vector<std::string>& names) {
  std::vector<std::string> rows;
  int64_t number = 0;
  for (const Row& row : store.get_clip_history(clip_id)) {
    EXPECT_EQ(row["id"], ++number);
    std::string snapshot = row["snapshot_id"].get<std::string>();
    // Steps by two over the pairs, so names must have an even length. An id without a label stays
    // as it is and shows up in the failure text.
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

TEST_P(StoreTest, ClipHistoryKeepsOneSpanPerUnchangedStretchAndAnswersEverySnapshot) {
  // Returns the new snapshot's id, which the labels below need because ids are drawn afresh in
  // each run.
  const auto save = [&](const char* time, std::vector<Clip> clips,
                        const char* file = "/show/a.prproj") {
    ProjectSnapshot snapshot = snapshot_at(time, std::move(clips), "Show", file);
    put(snapshot);
    return snapshot.snapshot_id;
  };
  const Clip a = clip("a", media("/m/a.mov"));
  const Clip b = clip("b");
  const Clip b_trimmed = clip("b", std::nullopt, 24);
  const std::string s1 = save("2024-03-01T10:00:00", {a, b});
  const std::string s2 = save("2024-03-01T11:00:00", {a, b_trimmed});
  // Another project file holding a clip of the same id: its own stretch.
  const std::string o1 = save("2024-03-01T11:30:00", {a}, "/show/other.prproj");
  const std::string s3 = save("2024-03-01T12:00:00", {a});
  // b returns in its first state and now stands before a. Neither the gap nor the changed order in
  // the list may disturb the histories below.
  const std::string s4 = save("2024-03-01T13:00:00", {b, a});
  const std::vector<std::string> names = {s1, "s1", s2, "s2", s3, "s3", s4, "s4", o1, "o1"};

  // a never changes, yet it gets a row for each of the five snapshots holding it, each with that
  // snapshot's own time. The other file's o1 stands between s2 and s3, where it was stored.
  EXPECT_EQ(history_of(store(), "a", names),
            (std::vector<std::string>{
                "s1|V1|0|/m/a.mov|2024-03-01T10:00:00", "s2|V1|0|/m/a.mov|2024-03-01T11:00:00",
                "o1|V1|0|/m/a.mov|2024-03-01T11:30:00", "s3|V1|0|/m/a.mov|2024-03-01T12:00:00",
                "s4|V1|0|/m/a.mov|2024-03-01T13:00:00"}));
  // s3 has no row, since b was not in it. s4 is listed again with source 0, although that state
  // equals the one in s1.
  EXPECT_EQ(history_of(store(), "b", names),
            (std::vector<std::string>{"s1|V1|0|NULL|2024-03-01T10:00:00",
                                      "s2|V1|24|NULL|2024-03-01T11:00:00",
                                      "s4|V1|0|NULL|2024-03-01T13:00:00"}));
  EXPECT_TRUE(store().get_clip_history("missing").empty());
  EXPECT_TRUE(store().is_known_media("/m/a.mov"));
  // Media is known by its full path; a folder containing it does not count.
  EXPECT_FALSE(store().is_known_media("/m/"));
}

TEST_P(StoreTest, AReviewReplacesTheCardsEarlierOneAndListsNewestFirst) {
  DiffReport report = report_at("2024-03-01T10:00:00");
  report.changes = {change("moved", "medium"), change("removed", "high")};
  store().save_diff_report(report);
  const std::vector<std::string> ids = store().list_change_ids(report.diff_id);
  // The review time is the same in every call, so the order of the list cannot come from it.
  const auto review = [&](const std::string& change_id, ReviewStatus status, const char* note) {
    return ChangeReview{.change_id = change_id,
                        .diff_id = report.diff_id,
                        .project_name = "Show",
                        .shot_key = "Reel 1|" + change_id,
                        .fingerprint = "f",
                        .status = status,
                        .note = note,
                        .reviewer = "galina",
                        .reviewed_at = "2024-03-01T12:00:00"};
  };
  store().save_review(review(ids[0], ReviewStatus::kOk, "fine"));
  store().save_review(review(ids[1], ReviewStatus::kOk, ""));
  // The second review of the first card replaces "fine" and also moves the card to the front,
  // ahead of the one reviewed in between.
  store().save_review(review(ids[0], ReviewStatus::kQuery, "plate drifts"));

  const std::vector<ChangeReview> listed = store().list_reviews("Show");
  ASSERT_EQ(listed.size(), 2u);
  ChangeReview expected = review(ids[0], ReviewStatus::kQuery, "plate drifts");
  // The review was saved without this field; it comes back filled with the time of the report it
  // belongs to.
  expected.save_time = "2024-03-01T10:00:00";
  EXPECT_EQ(listed[0], expected);
  EXPECT_EQ(listed[1].change_id, ids[1]);
  EXPECT_TRUE(store().list_reviews("Other").empty());
}

// A first save sharing at least half of another file's latest sequences continues that file: of
// several, the one sharing the most; a file's older saves and the file itself never count.
TEST_P(StoreTest, AFirstSaveContinuesTheFileWhoseLatestSequencesItShares) {
  // Clears the helper's default sequence, so that a snapshot shares exactly the sequence ids
  // listed for it.
  const auto with_sequences = [](const char* timestamp, const char* file,
                                 std::vector<const char*> ids) {
    ProjectSnapshot s = snapshot_at(timestamp, {}, "Show", file);
    s.sequences.clear();
    for (const char* id : ids) s.sequences.push_back(Sequence{.sequence_id = id, .name = id});
    return s;
  };
  const ProjectSnapshot week1_old =
      with_sequences("2024-03-01T09:00:00", "/show/w1.prproj", {"s9"});
  const ProjectSnapshot week1 =
      with_sequences("2024-03-01T10:00:00", "/show/w1.prproj", {"s1", "s2", "s3"});
  const ProjectSnapshot other =
      with_sequences("2024-03-01T11:00:00", "/show/b.prproj", {"s1", "x1", "x2", "x3", "x4"});
  ASSERT_TRUE(store().store_save(week1_old, nullptr, "", nullptr).stored);
  ASSERT_TRUE(store().store_save(week1, nullptr, week1_old.snapshot_id, nullptr).stored);
  ASSERT_TRUE(store().store_save(other, nullptr, "", nullptr).stored);

  // Two sequences are shared with each file: s1 and s2 with w1, s1 and x1 with b. That is 2 of
  // w1's 3, which is over half, but only 2 of b's 5. s9 adds nothing, because it is only in w1's
  // older save; counting it would make shared_sequences 3.
  const ProjectSnapshot week2 =
      with_sequences("2024-03-08T10:00:00", "/show/w2.prproj", {"s1", "s2", "x1", "s9"});
  const std::optional<ProjectLink> link = store().find_save_as_origin(week2);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(*link, (ProjectLink{.file_path = "/show/w2.prproj",
                                .origin_file_path = "/show/w1.prproj",
                                .origin_snapshot_id = week1.snapshot_id,
                                .first_snapshot_id = week2.snapshot_id,
                                .shared_sequences = 2}));
  // s9 is missing from w1's latest save, so no file is left to continue.
  EXPECT_FALSE(
      store().find_save_as_origin(with_sequences("2024-03-08T10:00:00", "/show/c.prproj", {"s9"})));
  // Both ids are in w1's latest save, but that is the same file. b holds only s1 of them, 1 of 5.
  EXPECT_FALSE(store().find_save_as_origin(
      with_sequences("2024-03-08T10:00:00", "/show/w1.prproj", {"s1", "s2"})));

  store().save_project_link(*link);
  ProjectLink again = *link;
  again.shared_sequences = 3;
  // A file has one link: storing it again under the same file_path replaces the first, as the
  // changed count shows.
  store().save_project_link(again);
  EXPECT_EQ(store().get_project_link("/show/w2.prproj"), again);
  EXPECT_EQ(store().get_project_link("/show/w1.prproj"), std::nullopt);
  ProjectLink week3 = again;
  week3.file_path = "/show/w3.prproj";
  store().save_project_link(week3);
  // Both files name w1 as their origin, and the link stored later comes first.
  EXPECT_EQ(store().list_continuations("/show/w1.prproj"),
            (std::vector<ProjectLink>{week3, again}));
}

TEST_P(StoreTest, EveryCallAfterCloseFails) {
  store().close();
  // Closing twice must do no harm; the fixture's TearDown closes the store once more.
  store().close();
  // The ids name nothing stored, so the check for a closed store has to come before any lookup:
  // otherwise load_snapshot would report a missing snapshot instead.
  const std::function<void()> kCalls[] = {
      [&] { store().store_save(snapshot_at("2024-01-01T00:00:00"), nullptr, "", nullptr); },
      [&] { store().get_snapshot("x"); },
      [&] { store().list_snapshots(); },
      [&] { store().load_snapshot("x"); },
      [&] { store().save_diff_report(report_at("2024-01-01T00:00:00")); },
      [&] { store().get_report("x"); },
      [&] { store().list_diffs(); },
      [&] { store().get_clip_history("x"); },
      [&] { store().prune_snapshots("2024-01-01T00:00:00", true); },
  };
  for (const auto& call : kCalls) {
    try {
      call();
      // This failure does not end the test, so the remaining calls are still tried. An exception
      // of an unrelated type is not caught here and fails the test.
      ADD_FAILURE() << "no failure";
    } catch (const DatabaseError& e) {
      EXPECT_STREQ(e.what(), "Database is closed");
    }
  }
}

// Without this the TEST_P bodies above would have no parameter to run with; it gives each of them
// one run per backend.
REELVANE_FOR_BOTH_STORES(StoreTest);

// The team store alone: its schema steps and several bays on one database.
class TeamStoreTest : public ::testing::Test {
 protected:
  // The check stands in SetUp because a test skipped there never enters its body, which would need
  // the server.
  void SetUp() override { REELVANE_REQUIRE_PG(db_); }
  testing::PgTestDatabase db_;
};

TEST_F(TeamStoreTest, AnEmptyDatabaseTakesEveryStepAndAPopulatedOneKeepsItsRows) {
  // Taken from the list of steps itself, so adding a step needs no new number here.
  const int64_t latest = detail::pg_history_migrations().back().version;
  // A database of the step before the last, with rows in it, as an earlier version left it.
  {
    detail::PgConnection connection(db_.settings());
    std::vector<detail::PgMigration> earlier = detail::pg_history_migrations();
    earlier.pop_back();
    // Versions run without a gap at the end: leaving out the last step stops the schema exactly
    // one below the latest.
    EXPECT_EQ(detail::apply_migrations(connection, earlier), latest - 1);
    // Plain SQL is used because the store's own calls expect the latest schema. The sequence
    // numbers come from storing_order, the counter that the rows stored later must continue for
    // the newest-first lists to hold.
    connection.exec_script(
        "INSERT INTO snapshots (id, project_name, file_path, file_hash, timestamp, seq) "
        "VALUES ('old', 'Show', '/show/a.prproj', 'h', '2024-01-01T00:00:00', "
        "nextval('storing_order'));"
        "INSERT INTO diffs (id, project_name, timestamp, seq) "
        "VALUES ('r', 'Show', '2024-01-01T00:00:00', nextval('storing_order'))",
        "Filling an earlier database");
  }
  // Opening the store brings the schema up to date. The connection above has gone out of scope by
  // then.
  PgHistoryStore store(db_.settings());
  EXPECT_EQ(store.schema_version(), latest);
  EXPECT_EQ(ids_of(store.list_snapshots()), std::vector<std::string>{"old"});
  EXPECT_EQ(ids_of(store.list_diffs()), std::vector<std::string>{"r"});
  const ProjectSnapshot next = snapshot_at("2024-01-02T00:00:00", {clip("a")});
  // The new save follows the row written before the last step, and must then count as the file's
  // latest.
  EXPECT_TRUE(store.store_save(next, nullptr, "old", nullptr).stored);
  EXPECT_EQ(store.get_latest_snapshot("/show/a.prproj").value()["id"], next.snapshot_id);
  store.close();

  // A fresh database takes every step at once; opening again applies none.
  testing::PgTestDatabase empty;
  // Each store is a temporary that is gone at the end of its statement, so the second line really
  // opens the database again.
  EXPECT_EQ(PgHistoryStore(empty.settings()).schema_version(), latest);
  EXPECT_EQ(PgHistoryStore(empty.settings()).schema_version(), latest);
}

// Two bays watching one shared project read the same save at the same moment: whoever comes
// first stores it, the other learns it is stored and tells nothing.
TEST_F(TeamStoreTest, TwoBaysStoringTheSameSaveStoreItOnce) {
  PgHistoryStore bay1(db_.settings());
  PgHistoryStore bay2(db_.settings());
  const ProjectSnapshot first = snapshot_at("2024-03-01T10:00:00", {clip("a")});
  ASSERT_TRUE(bay1.store_save(first, nullptr, "", nullptr).stored);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // The round is the last digit of the seconds, giving 11:00:00 to 11:00:09 and a hash of its
    // own per round. More than ten rounds would make a text that is no valid time.
    ProjectSnapshot save =
        snapshot_at(("2024-03-01T11:00:0" + std::to_string(round)).c_str(), {clip("a")});
    // Never 0, the value in the first save, and different in each round, so every round adds a new
    // state to the clip's history.
    save.sequences[0].video_tracks[0].clips[0].source_in = round + 1;
    DiffReport report = report_at("2024-03-01T11:00:00");
    report.changes = {change("trimmed", "medium")};
    std::atomic<int> stored{0};
    // Read once before the threads start. Both bays must name the same previous save, or their
    // saves would not count as the same one.
    const std::string previous = bay1.get_latest_snapshot("/show/a.prproj").value()["id"];
    // The copies keep the hash and file of save and differ in their ids, as when two bays read one
    // file. The report must point to its own bay's snapshot id, so it is set after that id is
    // drawn.
    const auto store_as = [&](PgHistoryStore& bay) {
      ProjectSnapshot own = save;
      own.snapshot_id = new_uuid();  // each bay names its own read
      DiffReport own_report = report;
      own_report.diff_id = new_uuid();
      own_report.new_snapshot_id = own.snapshot_id;
      if (bay.store_save(own, &own_report, previous, nullptr).stored) ++stored;
    };
    std::thread one([&] { store_as(bay1); });
    std::thread two([&] { store_as(bay2); });
    one.join();
    two.join();
    // Exactly one: 2 would mean the save was stored twice, 0 that both bays were turned away.
    EXPECT_EQ(stored.load(), 1);
  }
  // The first save plus one per round makes 11. The first had no report, so 10 reports also show
  // that the refused bay's report was not stored.
  EXPECT_EQ(bay2.list_snapshots(std::nullopt, 100).size(), 11u);
  EXPECT_EQ(bay2.list_diffs(std::nullopt, 100).size(), 10u);
  // Each save's clip history has one span per state: the bays' saves never interleaved.
  EXPECT_EQ(bay2.get_clip_history("a").size(), 11u);
}

}  // namespace
}  // namespace reelvane
