// Turnovers in the history database: stored and listed, kept by retention, added in place to a
// database written before they existed; and the clip states after a save, from the clip spans.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/base/clock_ids.h"
#include "core/store/db.h"
#include "core/store/history_store_test_support.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

using testing::TempDir;

void exec(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_free(error);
  sqlite3_close(db);
}

// A save of `file` with one sequence whose V1 holds `clips`.
ProjectSnapshot save(const std::string& id, const char* when, std::vector<Clip> clips,
                     const std::string& file = "/show/Cut.prproj") {
  Track track{.index = 0, .name = "V1", .clips = std::move(clips)};
  Sequence sequence{.sequence_id = "q", .name = "Reel 1", .video_tracks = {track}};
  return ProjectSnapshot{.project_name = "Cut",
                         .file_path = file,
                         .file_hash = "hash-" + id,
                         .snapshot_id = id,
                         .timestamp = parse_timestamp(when).value(),
                         .sequences = {sequence}};
}

Clip plate(const char* id, int64_t source_in, int64_t source_out) {
  return Clip{.clip_id = id,
              .name = id,
              .track_name = "V1",
              .timeline_in = 0,
              .timeline_out = source_out - source_in,
              .source_in = source_in,
              .source_out = source_out,
              .media_ref = MediaReference{.uid = "m", .file_path = "/plates/a.exr"}};
}

Turnover turnover(const std::string& snapshot_id, const char* name,
                  std::optional<std::vector<std::string>> shots = std::nullopt) {
  return Turnover{.snapshot_id = snapshot_id,
                  .file_path = "/show/Cut.prproj",
                  .name = name,
                  .vendor = "Pixel Yard",
                  .note = "plates with 8+8",
                  .who = "galina",
                  .when = "2027-01-02T10:05:00",
                  .shots = std::move(shots)};
}

// Turnovers and clip states through the store interface, on both stores.
class TurnoverStoreTest : public testing::HistoryStoreTest {};

TEST_P(TurnoverStoreTest, AreStoredListedNewestFirstAndReadBackWhole) {
  HistoryStore& db = store();
  const Turnover all = turnover("s1", "TO-01");
  const Turnover some =
      turnover("s2", "TO-02", std::vector<std::string>{"GZ_010_0040", "GZ_010_0050"});
  const int64_t first = db.save_turnover(all);
  const int64_t second = db.save_turnover(some);
  EXPECT_LT(first, second);
  Turnover elsewhere = turnover("s9", "TO-01");
  elsewhere.file_path = "/show/Other.prproj";
  db.save_turnover(elsewhere);

  const auto listed = db.list_turnovers("/show/Cut.prproj");
  ASSERT_EQ(listed.size(), 2u);
  Turnover expected = some;
  expected.turnover_id = second;
  EXPECT_EQ(listed[0], expected);
  expected = all;
  expected.turnover_id = first;
  EXPECT_EQ(db.get_turnover(first), expected);
  EXPECT_EQ(db.list_turnovers("").size(), 3u);
  EXPECT_EQ(db.get_turnover(second + 5), std::nullopt);
}

TEST_P(TurnoverStoreTest, ClipStatesAfterASaveAreTheChangesOfLaterSavesOnly) {
  HistoryStore& db = store();
  put(save("s1", "2027-01-02T09:00:00", {plate("c1", 100, 148), plate("c2", 0, 24)}));
  put(save("s2", "2027-01-02T10:02:00", {plate("c1", 95, 148), plate("c2", 0, 24)}));
  put(save("x1", "2027-01-02T10:30:00", {plate("c1", 0, 10)}, "/show/Other.prproj"));
  put(save("s3", "2027-01-02T11:40:00", {plate("c1", 90, 148), plate("c2", 0, 24)}));

  const auto after_first = db.get_clip_states_after("/show/Cut.prproj", "s1");
  ASSERT_EQ(after_first.size(), 2u);
  EXPECT_EQ(after_first[0], (ClipState{.clip_id = "c1",
                                       .snapshot_id = "s2",
                                       .timestamp = "2027-01-02T10:02:00",
                                       .sequence_name = "Reel 1",
                                       .track_name = "V1",
                                       .timeline_in = 0,
                                       .timeline_out = 53,
                                       .source_in = 95,
                                       .source_out = 148,
                                       .media_path = "/plates/a.exr",
                                       .speed_ratio = 1.0}));
  EXPECT_EQ(after_first[1].snapshot_id, "s3");
  EXPECT_EQ(after_first[1].source_in, 90);
  EXPECT_EQ(db.get_clip_states_after("/show/Cut.prproj", "s3"), std::vector<ClipState>{});
  EXPECT_EQ(db.get_clip_states_after("/show/Cut.prproj", "missing"), std::vector<ClipState>{});
  // From the first save, one clip: where it first stood, then each change.
  const auto whole = db.get_clip_states_after("/show/Cut.prproj", "", "c1");
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[0].snapshot_id, "s1");
  EXPECT_EQ(whole[2].snapshot_id, "s3");

  // Retention keeps a turned-over save though nothing else refers to it, and a state whose
  // first save was pruned is dated by the next save that still shows it.
  db.save_turnover(turnover("s1", "TO-01"));
  const auto pruned = db.prune_snapshots("2027-01-03T00:00:00", /*keep_daily=*/false);
  EXPECT_EQ(pruned.ids, (std::vector<std::string>{"s2"}));
  const auto after_pruning = db.get_clip_states_after("/show/Cut.prproj", "s1");
  ASSERT_EQ(after_pruning.size(), 1u);
  EXPECT_EQ(after_pruning[0].snapshot_id, "s3");
}

REELVANE_FOR_BOTH_STORES(TurnoverStoreTest);

// A database as today's release writes it (every table, rows in them) takes the turnovers
// table in place and keeps its rows.
TEST(DatabaseTurnovers, DatabaseWrittenBeforeTurnoversIsMigratedInPlace) {
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  {
    Database before(path);
    before.save_snapshot_meta(save("s1", "2027-01-02T09:00:00", {plate("c1", 100, 148)}));
  }
  exec(path,
       "ALTER TABLE changes DROP COLUMN old_media_path; ALTER TABLE changes DROP COLUMN "
       "old_source_in; DROP TABLE turnovers; PRAGMA user_version = 9;");
  Database migrated(path);
  EXPECT_TRUE(migrated.get_snapshot("s1").has_value());
  const int64_t id = migrated.save_turnover(turnover("s1", "TO-01"));
  EXPECT_EQ(migrated.get_turnover(id).value().name, "TO-01");
  migrated.save_snapshot_meta(save("s2", "2027-01-02T10:00:00", {plate("c1", 90, 148)}));
  EXPECT_EQ(migrated.get_clip_states_after("/show/Cut.prproj", "s1").size(), 1u);
}

}  // namespace
}  // namespace reelvane
