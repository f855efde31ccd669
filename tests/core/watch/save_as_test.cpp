// A "Save As" copy through the whole way a save goes: the copy's first save is read, compared
// with the latest save of the file it was saved from, stored with that report and linked to it;
// a project of its own is a first save.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/base/log.h"
#include "core/read/parser_test_support.h"
#include "core/store/sqlite_history_store.h"
#include "core/store/storage_test_support.h"
#include "core/watch/save_queue.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

TEST(SaveAsCopy, FirstSaveIsComparedWithTheOriginalsLatestAndLinked) {
  testing::TempDir dir;
  SqliteHistoryStore db(dir.path());
  std::vector<DiffReport> reports;
  const auto on_change = [&reports](const DiffReport& report) { reports.push_back(report); };
  ScopedLogCapture log;

  gen::GeneratorOptions options;
  options.sequences = 2;
  options.audio_tracks = 0;
  const gen::GenProject week1 = gen::generate_project(options);
  gen::GenProject week2 = week1;  // saved as, with one shot moved before the first save
  gen::move_clip(week2, {.sequence = 0, .audio = false, .track = 0, .clip = 1},
                 24 * week2.sequences[0].ticks_per_frame);
  options.seed = 7;
  const gen::GenProject other = gen::generate_project(options);

  const auto first_save = [&](const gen::GenProject& project, const char* name) {
    const fs::path file = dir.path() / name;
    testing::write_text(file, gen::render_project_xml(project, options));
    EXPECT_EQ(process_save(db, file.string(), SaveKind::settled, on_change).outcome,
              SaveOutcome::done);
    return file.string();
  };
  const std::string original = first_save(week1, "Cut_wk1.prproj");
  const std::string original_id = db.get_latest_snapshot(original).value().value("id", "");
  EXPECT_TRUE(reports.empty());

  const std::string copy = first_save(week2, "Cut_wk2.prproj");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].old_snapshot_id, original_id);
  EXPECT_EQ(reports[0].new_snapshot_id, db.get_latest_snapshot(copy).value().value("id", ""));
  ASSERT_FALSE(reports[0].changes.empty());
  EXPECT_EQ(reports[0].changes[0].change_type, "moved");
  const ProjectLink link = db.get_project_link(copy).value();
  EXPECT_EQ(link.origin_file_path, original);
  EXPECT_EQ(link.origin_snapshot_id, original_id);
  EXPECT_EQ(link.shared_sequences, 2);

  first_save(other, "Trailer.prproj");
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(db.get_project_link((dir.path() / "Trailer.prproj").string()), std::nullopt);
}

}  // namespace
}  // namespace reelvane
