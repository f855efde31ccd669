// "Save As" copies in the history database: which file a new file's first save continues, the
// links stored and read both ways, and the links table added in place to a database that today's
// release wrote.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/base/clock_ids.h"
#include "core/store/db.h"
#include "core/store/storage_test_support.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

using testing::TempDir;

// A save of `file` holding sequences with these ids.
ProjectSnapshot linked_save(const std::string& id, const std::string& file,
                            const std::vector<std::string>& sequence_ids) {
  // Every save made here carries the same timestamp, so a question about the newest one can be
  // answered only by the order of storing. The hash comes from the id, as in "hash-a1".
  ProjectSnapshot s{.project_name = "Cut",
                    .file_path = file,
                    .file_hash = "hash-" + id,
                    .snapshot_id = id,
                    .timestamp = parse_timestamp("2027-01-02T09:00:00").value()};
  for (const std::string& sequence : sequence_ids) {
    s.sequences.push_back(Sequence{.sequence_id = sequence, .name = "Reel " + sequence});
  }
  return s;
}

// The candidates are the latest saves of other files: a2 with r1 and r2, b1 with r1 and r2, t1
// with t1, t2, t3 and r1. For c1 both a2 and b1 share two sequences, and b1 wins as the one stored
// later. For d1 the trailer shares three sequences and the two cuts one each. The r3 and r4 of e1
// were last held by a1, which a2 has superseded.
TEST(DatabaseLinks, FirstSaveContinuesTheFileWhoseLatestSaveSharesItsSequences) {
  TempDir dir;
  Database db(dir.path() / "reelvane.db");
  db.save_snapshot_meta(linked_save("a1", "/show/Cut_wk1.prproj", {"r1", "r2", "r3", "r4"}));
  db.save_snapshot_meta(linked_save("a2", "/show/Cut_wk1.prproj", {"r1", "r2"}));  // its latest
  db.save_snapshot_meta(linked_save("b1", "/show/Cut_wk2.prproj", {"r1", "r2"}));
  db.save_snapshot_meta(linked_save("t1", "/show/Trailer.prproj", {"t1", "t2", "t3", "r1"}));

  struct Case {
    const char* name;
    ProjectSnapshot first;
    std::optional<ProjectLink> link;
  };
  const Case kCases[] = {
      {"the newest of two equal candidates, with a sequence added before the first save",
       linked_save("c1", "/show/Cut_wk3.prproj", {"r1", "r2", "r9"}),
       ProjectLink{.file_path = "/show/Cut_wk3.prproj",
                   .origin_file_path = "/show/Cut_wk2.prproj",
                   .origin_snapshot_id = "b1",
                   .first_snapshot_id = "c1",
                   .shared_sequences = 2}},
      {"the one sharing most: one sequence of the trailer's four is not enough",
       linked_save("d1", "/show/Promo.prproj", {"t1", "t2", "r1"}),
       ProjectLink{.file_path = "/show/Promo.prproj",
                   .origin_file_path = "/show/Trailer.prproj",
                   .origin_snapshot_id = "t1",
                   .first_snapshot_id = "d1",
                   .shared_sequences = 3}},
      {"an older linked_save of a file does not count",
       linked_save("e1", "/show/Old.prproj", {"r3", "r4"}), std::nullopt},
      {"a project of its own", linked_save("f1", "/show/New.prproj", {"n1"}), std::nullopt},
      {"no sequences", linked_save("g1", "/show/Empty.prproj", {}), std::nullopt},
  };
  // The first saves are looked up without being stored, so no case adds a candidate for the next.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db.find_save_as_origin(c.first), c.link);
  }
  // A file's own saves are never its origin.
  EXPECT_EQ(db.find_save_as_origin(linked_save("b2", "/show/Cut_wk2.prproj", {"r1", "r2"}))
                .value()
                .origin_file_path,
            "/show/Cut_wk1.prproj");
}

TEST(DatabaseLinks, LinksAreReadBothWaysAndJoinTodaysDatabaseInPlace) {
  TempDir dir;
  const fs::path path = dir.path() / "reelvane.db";
  {
    // The scope closes this database before the raw connection changes the tables under it.
    Database today(path);
    today.save_snapshot_meta(linked_save("a1", "/show/Cut_wk1.prproj", {"r1"}));
    today.save_turnover(Turnover{.snapshot_id = "a1",
                                 .file_path = "/show/Cut_wk1.prproj",
                                 .name = "TO-01",
                                 .who = "galina",
                                 .when = "2027-01-02T09:05:00"});
  }
  // The database as the release before links wrote it.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // Setting the version back to 12 is what makes the next opening add the table and the index
  // again. Dropping them alone would leave a file that claims to have them.
  ASSERT_EQ(sqlite3_exec(raw,
                         "DROP TABLE project_links; DROP INDEX idx_snapshot_sequences_sequence; "
                         "PRAGMA user_version = 12;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  Database db(path);
  EXPECT_TRUE(db.get_snapshot("a1").has_value());
  EXPECT_EQ(db.list_turnovers("/show/Cut_wk1.prproj").size(), 1u);
  const ProjectSnapshot copy = linked_save("b1", "/show/Cut_wk2.prproj", {"r1"});
  // The origin is looked up before the copy is stored here, and after storing for the third file
  // below. Both orders work because a file's own saves are not candidates.
  const ProjectLink link = db.find_save_as_origin(copy).value();
  db.save_snapshot_meta(copy);
  db.save_project_link(link);
  const ProjectSnapshot again = linked_save("c1", "/show/Cut_wk3.prproj", {"r1"});
  db.save_snapshot_meta(again);
  // Both stored files share r1 with this one and b1 is the later, so the chain runs from wk1 to
  // wk2 to wk3.
  db.save_project_link(db.find_save_as_origin(again).value());

  EXPECT_EQ(db.get_project_link("/show/Cut_wk2.prproj"), link);
  EXPECT_EQ(db.get_project_link("/show/Cut_wk1.prproj"), std::nullopt);
  // Continuations go one step: wk3 continues wk2, so it is not listed under wk1.
  const auto copies = db.list_continuations("/show/Cut_wk1.prproj");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].file_path, "/show/Cut_wk2.prproj");
  EXPECT_EQ(db.list_continuations("/show/Cut_wk2.prproj").at(0).file_path, "/show/Cut_wk3.prproj");
}

}  // namespace
}  // namespace reelvane
