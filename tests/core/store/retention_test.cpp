#include "core/store/retention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/store/history_store_test_support.h"
#include "core/store/snapshots.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

using testing::Backend;
using testing::TempDir;
using testing::write_text;

// Retention on both stores; the files of the embedded one are looked at where it has them.
class RetentionTest : public testing::HistoryStoreTest {
 protected:
  // A save of `file` at that time, with one clip whose source in-point is `version`.
  std::string save(const std::string& name, const std::string& file, const char* when,
                   int64_t version = 0) {
    ProjectSnapshot snapshot{.project_name = "Show",
                             .file_path = file,
                             .file_hash = name,
                             .snapshot_id = name,
                             .timestamp = parse_timestamp(when).value()};
    snapshot.sequences = {Sequence{
        .name = "Reel",
        .video_tracks = {{0, "V1", "video", {Clip{.clip_id = "c", .source_in = version}}}}}};
    put(snapshot);
    return name;
  }
  // The same as a save queue stores it: a delta of `base` when one is given; returns the saved
  // snapshot as the base for the next save.
  SnapshotBase save_delta(const std::string& name, const char* when, const SnapshotBase* base) {
    ProjectSnapshot snapshot{.project_name = "Show",
                             .file_path = "/show/a.prproj",
                             .file_hash = name,
                             .snapshot_id = name,
                             .timestamp = parse_timestamp(when).value()};
    snapshot.sequences = {
        Sequence{.name = "Reel", .video_tracks = {{0, "V1", "video", {Clip{.clip_id = "c"}}}}}};
    StoredSave saved = store().store_save(snapshot, nullptr, base ? base->snapshot_id : "", base);
    EXPECT_TRUE(saved.stored);
    EXPECT_EQ(saved.base_id, base ? base->snapshot_id : "");
    return std::move(saved.as_base);
  }
  std::vector<std::string> stored() {
    std::vector<std::string> ids;
    for (const Row& row : store().list_snapshots(std::nullopt, 100)) {
      ids.push_back(row["id"].get<std::string>());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The snapshot files of the embedded store.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const fs::path& file : list_snapshot_files(dir_.path())) {
      names.push_back(file.filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Which of `ids` the store holds contents for.
  std::vector<std::string> with_contents(const std::vector<std::string>& ids) {
    std::vector<std::string> held;
    for (const std::string& id : ids) {
      if (store().has_snapshot_contents(id)) held.push_back(id);
    }
    return held;
  }

  const Timestamp now_ = parse_timestamp("2024-12-31T12:00:00").value();
};

TEST_P(RetentionTest, KeepsRecentSavesOnePerDayReportedOnesAndEachFilesLatest) {
  const std::string a = "/show/a.prproj";
  save("a1", a, "2024-06-01T10:00:00", 1);  // a report refers to it
  save("a2", a, "2024-06-01T11:00:00", 2);  // neither: goes
  save("a3", a, "2024-06-01T12:00:00", 2);  // the day's last
  save("a4", a, "2024-08-01T09:00:00", 3);  // goes
  save("a5", a, "2024-08-01T18:00:00", 3);  // the day's last
  save("a6", a, "2024-12-30T08:00:00", 4);  // within 90 days
  save("a7", a, "2024-12-30T09:00:00", 4);
  save("b1", "/show/b.prproj", "2023-01-01T00:00:00");  // b's latest
  store().save_diff_report(DiffReport{.diff_id = "r1",
                                      .old_snapshot_id = "x",
                                      .new_snapshot_id = "a1",
                                      .timestamp = now_,
                                      .project_name = "Show"});

  const PruneOutcome outcome = prune_history(store(), Config{}, now_);
  EXPECT_EQ(outcome, (PruneOutcome{.snapshots = 2, .files = 2, .orphan_files = 0}));
  const std::vector<std::string> kept = {"a1", "a3", "a5", "a6", "a7", "b1"};
  EXPECT_EQ(stored(), kept);
  EXPECT_EQ(with_contents({"a1", "a2", "a3", "a4", "a5", "a6", "a7", "b1"}), kept);
  if (sqlite()) {
    std::vector<std::string> kept_files;
    for (const std::string& id : kept) kept_files.push_back(id + ".json.zst");
    EXPECT_EQ(files(), kept_files);
  }

  // The clip's history answers for the kept snapshots only, and goes on from the latest.
  std::vector<std::string> history;
  for (const Row& row : store().get_clip_history("c")) {
    history.push_back(row["snapshot_id"].get<std::string>() + "@" +
                      std::to_string(row["source_in"].get<int64_t>()));
  }
  EXPECT_EQ(history, (std::vector<std::string>{"b1@0", "a1@1", "a3@2", "a5@3", "a6@4", "a7@4"}));
  save("a8", a, "2024-12-31T10:00:00", 4);
  EXPECT_EQ(store().get_clip_history("c").size(), 7u);
  EXPECT_TRUE(store().list_snapshot_sequences("a2").empty());

  // Nothing more to do on a second run; keeping everything prunes nothing.
  EXPECT_EQ(prune_history(store(), Config{}, now_), PruneOutcome{});
  EXPECT_EQ(prune_history(store(), Config{.keep_all_days = 0, .keep_older = "all"}, now_),
            PruneOutcome{});
  EXPECT_EQ(stored().size(), 7u);
}

// The days to keep reach from none to beyond the year 1; no count overflows the time arithmetic
// (the sanitizer builds run this too) or removes a save of the last days kept.
TEST_P(RetentionTest, DaysToKeepAtAndBeyondTheirEndsNeverRemoveRecentSaves) {
  struct Case {
    const char* name;
    int64_t keep_all_days;
    std::vector<std::string> kept;
  };
  const Case kCases[] = {
      {"none: the same day's earlier save goes", 0, {"late", "old"}},
      {"a negative count counts as none", -5, {"late", "old"}},
      {"the most the settings allow", MAX_KEEP_ALL_DAYS, {"early", "late", "old"}},
      {"back to the year 1", 739250, {"early", "late", "old"}},
      {"beyond the year 1", 739251, {"early", "late", "old"}},
      {"the largest count there is", INT64_MAX, {"early", "late", "old"}},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each round saves projects of its own; earlier rounds' saves are out of its view.
    const std::string prefix = std::to_string(++round) + "-";
    save(prefix + "old", "/p/" + prefix + "Old.prproj", "1990-06-01T09:00:00");
    save(prefix + "early", "/p/" + prefix + "Show.prproj", "2024-12-31T10:00:00");
    save(prefix + "late", "/p/" + prefix + "Show.prproj", "2024-12-31T11:00:00");
    prune_history(store(), Config{.keep_all_days = c.keep_all_days}, now_);
    std::vector<std::string> kept;
    for (const std::string& id : stored()) {
      if (id.starts_with(prefix)) kept.push_back(id.substr(prefix.size()));
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// A kill between the database's commit and the removal of the files leaves files that no row
// names: the next run removes them once they are older than a save in progress can be.
// Only the embedded store keeps contents apart from rows (the team store has no such files).
class EmbeddedRetentionTest : public RetentionTest {};

TEST_P(EmbeddedRetentionTest, RemovesOldFilesThatNoRowNames) {
  save("a1", "/show/a.prproj", "2024-12-30T08:00:00");
  const fs::path old_orphan = dir_.path() / "snapshots" / "gone.json.zst";
  const fs::path plain_orphan = dir_.path() / "snapshots" / "gone-too.json";
  const fs::path young_orphan = dir_.path() / "snapshots" / "saving.json.zst";
  for (const fs::path& file : {old_orphan, plain_orphan, young_orphan}) write_text(file, "x");
  const auto hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(old_orphan, hours_ago);
  fs::last_write_time(plain_orphan, hours_ago);
  fs::last_write_time(dir_.path() / "snapshots" / "a1.json.zst", hours_ago);

  EXPECT_EQ(prune_history(store(), Config{}, now_),
            (PruneOutcome{.snapshots = 0, .files = 0, .orphan_files = 2}));
  EXPECT_EQ(files(), (std::vector<std::string>{"a1.json.zst", "saving.json.zst"}));
}

// A kept snapshot keeps the chain its file is a delta of, down to the full one; a chain that no
// kept snapshot needs goes whole. The orphan sweep leaves a file that a row names as its base.
TEST_P(RetentionTest, KeepsTheBasesOfEveryKeptSnapshot) {
  // Two chains on one day: a1 <- a2 <- a3 and a4 <- a5 <- a6; a report refers to a2, a6 is the
  // latest (and the day's last).
  SnapshotBase base = save_delta("a1", "2024-06-01T10:00:00", nullptr);
  base = save_delta("a2", "2024-06-01T11:00:00", &base);
  base = save_delta("a3", "2024-06-01T12:00:00", &base);
  base = save_delta("a4", "2024-06-01T13:00:00", nullptr);
  base = save_delta("a5", "2024-06-01T14:00:00", &base);
  save_delta("a6", "2024-06-01T15:00:00", &base);
  store().save_diff_report(DiffReport{.diff_id = "r1",
                                      .old_snapshot_id = "x",
                                      .new_snapshot_id = "a2",
                                      .timestamp = now_,
                                      .project_name = "Show"});
  if (sqlite()) {
    // A file that no row has but one names as its base.
    ProjectSnapshot unnamed{.file_path = "/show/b.prproj", .snapshot_id = "b1"};
    const SavedSnapshot b1 = save_snapshot(unnamed, dir_.path(), nullptr);
    unnamed.snapshot_id = "b2";
    unnamed.project_name = "B";
    auto& sqlite_store = static_cast<SqliteHistoryStore&>(store());
    sqlite_store.database().save_snapshot_with_report(
        unnamed, nullptr, save_snapshot(unnamed, dir_.path(), &b1.as_base).base_id);
    for (const char* name : {"a1", "a2", "a3", "a4", "a5", "a6", "b1", "b2"}) {
      fs::last_write_time(dir_.path() / "snapshots" / (std::string(name) + ".json.zst"),
                          fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
  }
  const std::vector<std::string> others =
      sqlite() ? std::vector<std::string>{"b2"} : std::vector<std::string>{};

  EXPECT_EQ(prune_history(store(), Config{}, now_),
            (PruneOutcome{.snapshots = 1, .files = 1, .orphan_files = 0}));
  std::vector<std::string> kept = {"a1", "a2", "a4", "a5", "a6"};
  kept.insert(kept.end(), others.begin(), others.end());
  EXPECT_EQ(stored(), kept);
  EXPECT_EQ(with_contents({"a1", "a2", "a3", "a4", "a5", "a6"}),
            (std::vector<std::string>{"a1", "a2", "a4", "a5", "a6"}));
  if (sqlite()) {
    EXPECT_EQ(files(),
              (std::vector<std::string>{"a1.json.zst", "a2.json.zst", "a4.json.zst", "a5.json.zst",
                                        "a6.json.zst", "b1.json.zst", "b2.json.zst"}));
  }
  for (const std::string& id : kept) EXPECT_NO_THROW(store().load_snapshot(id)) << id;

  // A new full save at the end of the day: the second chain is needed no longer.
  save_delta("a7", "2024-06-01T16:00:00", nullptr);
  EXPECT_EQ(prune_history(store(), Config{}, now_),
            (PruneOutcome{.snapshots = 3, .files = 3, .orphan_files = 0}));
  kept = {"a1", "a2", "a7"};
  kept.insert(kept.end(), others.begin(), others.end());
  EXPECT_EQ(stored(), kept);
}

REELVANE_FOR_BOTH_STORES(RetentionTest);
INSTANTIATE_TEST_SUITE_P(Embedded, EmbeddedRetentionTest, ::testing::Values(Backend::sqlite),
                         testing::backend_name);

TEST(FolderBytesTest, CountsRegularFilesBelowTheFolder) {
  TempDir dir;
  write_text(dir.path() / "a", std::string(10, 'a'));
  write_text(dir.path() / "sub" / "b", std::string(5, 'b'));
  fs::create_symlink(dir.path() / "a", dir.path() / "link");
  EXPECT_EQ(folder_bytes(dir.path()), 15u);
  EXPECT_EQ(folder_bytes(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace reelvane
