// Moving a history between the two stores, both ways: every snapshot with its exact bytes (deltas
// among them), reports with their change ids, reviews and turnovers; a run cut short goes on
// without copying anything twice; and the command line's names of a history.
#include "core/store/history_copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/store/history_store_test_support.h"

namespace reelvane {
namespace {

using testing::Backend;

ProjectSnapshot save_of(int n, const std::vector<std::string>& clips) {
  std::vector<Clip> track;
  for (const std::string& id : clips) track.push_back(Clip{.clip_id = id, .name = id});
  return ProjectSnapshot{
      .project_name = "Show",
      .file_path = "/show/a.prproj",
      .file_hash = "hash-" + std::to_string(n),
      .snapshot_id = new_uuid(),
      .timestamp = parse_timestamp("2024-03-01T10:0" + std::to_string(n) + ":00").value(),
      .sequences = {Sequence{
          .name = "Reel 1", .fps = 25.0, .video_tracks = {{0, "V1", "video", std::move(track)}}}}};
}

const SavedBy kCopier{.user = "copier", .host = "bay-9"};

// The parameter is the source's backend; the copy goes into the other one.
class HistoryCopyTest : public testing::HistoryStoreTest {
 protected:
  void SetUp() override {
    // Both stores are needed whichever way the copy goes.
    pg_ = std::make_unique<testing::PgTestDatabase>();
    REELVANE_REQUIRE_PG(*pg_);
    testing::HistoryStoreTest::SetUp();
    // The copying bay is not the one that saved: copied rows must keep their saver.
    other_ = sqlite() ? std::shared_ptr<HistoryStore>(
                            std::make_shared<PgHistoryStore>(pg_->settings(), kCopier))
                      : std::make_shared<SqliteHistoryStore>(database_file(other_dir_.path()),
                                                             other_dir_.path(), kCopier);
  }
  void TearDown() override {
    if (other_) other_->close();
    testing::HistoryStoreTest::TearDown();
  }

  // Three saves of one file, each a delta of the one before; a report of the last with two
  // changes, a review of one of them and a turnover of the second save.
  void fill_source() {
    std::optional<SnapshotBase> base;
    std::string previous;
    std::vector<std::string> clips;
    for (int n = 1; n <= 3; ++n) {
      for (int c = 0; c < 30; ++c)
        clips.push_back("c" + std::to_string(n) + "-" + std::to_string(c));
      saves_.push_back(save_of(n, clips));
      DiffReport report{.diff_id = new_uuid(),
                        .old_snapshot_id = previous,
                        .new_snapshot_id = saves_.back().snapshot_id,
                        .timestamp = saves_.back().timestamp,
                        .project_name = "Show",
                        .changes = {ClipChange{.change_type = "added",
                                               .severity = "medium",
                                               .sequence_name = "Reel 1",
                                               .clip_name = "A",
                                               .description = "d"},
                                    ClipChange{.change_type = "removed",
                                               .severity = "high",
                                               .sequence_name = "Reel 1",
                                               .clip_name = "B",
                                               .description = "d"}}};
      StoredSave stored = store().store_save(saves_.back(), n == 3 ? &report : nullptr, previous,
                                             base ? &*base : nullptr);
      ASSERT_TRUE(stored.stored);
      base = stored.as_base;
      previous = saves_.back().snapshot_id;
      if (n == 3) report_id_ = report.diff_id;
    }
    const std::vector<std::string> ids = store().list_change_ids(report_id_);
    store().save_review(ChangeReview{.change_id = ids.at(1),
                                     .diff_id = report_id_,
                                     .project_name = "Show",
                                     .shot_key = "Reel 1|B",
                                     .fingerprint = "f",
                                     .status = ReviewStatus::kQuery,
                                     .note = "asked the vendor",
                                     .reviewer = "galina",
                                     .reviewed_at = "2024-03-01T12:00:00"});
    store().save_turnover(Turnover{.snapshot_id = saves_[1].snapshot_id,
                                   .file_path = "/show/a.prproj",
                                   .name = "TO-01",
                                   .vendor = "Vendor",
                                   .who = "galina",
                                   .when = "2024-03-01T11:00:00"});
  }

  testing::TempDir other_dir_;
  std::shared_ptr<HistoryStore> other_;
  std::vector<ProjectSnapshot> saves_;
  std::string report_id_;
};

TEST_P(HistoryCopyTest, CopiesEverythingWithItsBytesAndARunCutShortGoesOnWithoutCopyingTwice) {
  fill_source();
  ASSERT_TRUE(store().get_snapshot_contents(saves_[2].snapshot_id)->base_id ==
              saves_[1].snapshot_id);  // the copy meets a delta
  // A first run killed after its first snapshot.
  ASSERT_TRUE(other_->put_snapshot(store().load_snapshot(saves_[0].snapshot_id),
                                   *store().get_snapshot_contents(saves_[0].snapshot_id),
                                   this_bay()));

  const CopyCounts whole{.snapshots = 3, .reports = 1, .changes = 2, .turnovers = 1, .reviews = 1};
  const CopyOutcome resumed = copy_history(store(), *other_);
  EXPECT_EQ(resumed.source, whole);
  EXPECT_EQ(resumed.copied,
            (CopyCounts{.snapshots = 2, .reports = 1, .changes = 2, .turnovers = 1, .reviews = 1}));
  const CopyOutcome again = copy_history(store(), *other_);
  EXPECT_EQ(again, (CopyOutcome{.source = whole, .copied = {}}));
  EXPECT_EQ(counts_text(whole), "3 snapshots, 1 report, 2 changes, 1 turnover, 1 review");

  for (const ProjectSnapshot& save : saves_) {
    EXPECT_EQ(other_->get_snapshot_contents(save.snapshot_id),
              store().get_snapshot_contents(save.snapshot_id));
    EXPECT_EQ(other_->load_snapshot(save.snapshot_id), save);
    const Row theirs = other_->get_snapshot(save.snapshot_id).value();
    const Row ours = store().get_snapshot(save.snapshot_id).value();
    EXPECT_NE(ours["saved_by_host"], kCopier.host);
    EXPECT_EQ(theirs["saved_by_user"], ours["saved_by_user"]);
    EXPECT_EQ(theirs["saved_by_host"], ours["saved_by_host"]);
  }
  EXPECT_EQ(other_->list_change_ids(report_id_), store().list_change_ids(report_id_));
  EXPECT_EQ(other_->list_reviews("Show"), store().list_reviews("Show"));
  ASSERT_EQ(other_->list_turnovers("").size(), 1u);
  EXPECT_EQ(other_->list_turnovers("")[0].name, "TO-01");
  EXPECT_EQ(other_->list_snapshots().size(), 3u);
}

REELVANE_FOR_BOTH_STORES(HistoryCopyTest);

TEST(HistoryLocationTest, NamesOfAHistoryReadAsTheirStoreAndMistakesSayWhy) {
  const struct {
    const char* text;
    HistorySettings settings;
    const char* data_dir;
  } kCases[] = {
      {"sqlite:/home/ed/.reelvane", {.backend = "sqlite"}, "/home/ed/.reelvane"},
      {"postgresql://editor@nas.local:5433/show?sslmode=require",
       {.backend = "postgresql",
        .host = "nas.local",
        .port = 5433,
        .database = "show",
        .user = "editor",
        .sslmode = "require"},
       ""},
      {"postgres://nas/show", {.backend = "postgresql", .host = "nas", .database = "show"}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const HistoryLocation where = parse_history_location(c.text);
    EXPECT_EQ(where.settings, c.settings);
    EXPECT_EQ(where.data_dir, c.data_dir);
  }
  const struct {
    const char* text;
    const char* error;
  } kMistakes[] = {
      {"/home/ed/.reelvane",
       "Not a history: give sqlite:DIR or postgresql://user@host:port/database"},
      {"sqlite:", "sqlite: needs the data directory: sqlite:DIR"},
      {"postgresql://editor:s3cret@nas/show",
       "A password does not go in the URL, where others can see it: put it in ~/.pgpass (or "
       "PGPASSWORD) and give postgresql://editor@nas/show"},
      {"postgresql://nas:54x/show", "Not a port: 54x"},
      {"postgresql://nas/show?password=x", "Only sslmode may follow the URL's ?, not password"},
  };
  for (const auto& m : kMistakes) {
    SCOPED_TRACE(m.text);
    try {
      parse_history_location(m.text);
      ADD_FAILURE() << "no error";
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), m.error);
    }
  }
}

}  // namespace
}  // namespace reelvane
