// Exports of small reports compared with the expected files in tests/fixtures/export: the CSV of
// the whole report and the EDL of its first sequence. With REELVANE_WRITE_EXPECTED set, the
// files are written from the output instead (read every changed line before committing them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/compare/differ.h"
#include "core/export/csv_export.h"
#include "core/export/edl_export.h"
#include "core/export/export_model.h"
#include "core/report/report_model.h"
#include "core/store/storage_test_support.h"
#include "export_test_support.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using testing::ClipSpec;
using testing::make_snapshot;

// Runs small hand-written pairs of cuts from diff to export and checks what comes out. Each
// builder makes an old and a new snapshot and hands them to exported(), which diffs them, builds
// the report model and turns it into an ExportReport. The first test takes its builders from
// kCases and compares the CSV and EDL byte for byte with files named after the case. The other two
// read fields of the ExportReport itself, for filters and for missing media.
const fs::path kExpected = fs::path(REELVANE_FIXTURES_DIR) / "export";

// Binary mode keeps line endings as they are on disk, so a switch from LF to CRLF counts as a
// difference. A file that can't be opened reads as an empty string, which then fails against
// non-empty output.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

ReportModel model_of(const ProjectSnapshot& old_snapshot, const ProjectSnapshot& new_snapshot) {
  // The new snapshot is also passed by address, so it must outlive this call; temporaries given to
  // exported() last until the end of their full expression.
  return build_report_model(
      stored_report(diff_snapshots(old_snapshot, new_snapshot), &new_snapshot));
}

ExportReport exported(const ProjectSnapshot& old_snapshot, const ProjectSnapshot& new_snapshot,
                      const CardFilter& filter = {}) {
  return build_export_report(model_of(old_snapshot, new_snapshot), filter,
                             timestamp_text(old_snapshot.timestamp),
                             timestamp_text(new_snapshot.timestamp));
}

// Trimmed, moved, swapped, retimed, added and removed shots on a 24 fps sequence.
ExportReport plain_report() {
  const auto old_snapshot =
      make_snapshot("Reel 1", 24.0,
                    {{"A", "A001_C003", 0, 48, 100, 148, "/media/A001_C003.mov"},
                     {"B", "B002_C001", 48, 96, 200, 248, "/media/B002_C001.mov"},
                     {"C", "C003_C007", 96, 120, 10, 34, "/media/C003_C007.mov"},
                     {"E", "E005", 120, 144, 0, 24, "/media/E005.mov"}});
  // A loses four frames at its head: source in goes from 100 to 104, source out stays at 148 and
  // the record length drops from 48 to 44. B and C therefore start four frames earlier. D plays 48
  // source frames in 24 record frames, hence the speed of 2.0.
  const auto new_snapshot =
      make_snapshot("Reel 1", 24.0,
                    {{"A", "A001_C003", 0, 44, 104, 148, "/media/A001_C003.mov"},
                     {"B", "B002_C001", 44, 92, 200, 248, "/media/B002_C001.mov"},
                     {"C", "C003_C007", 92, 116, 10, 34, "/media/C009_C001.mov"},
                     {"D", "D004_slowmo", 116, 140, 0, 48, "/media/D004_slowmo.mov", 2.0, 1}},
                    "2026-03-01T10:05:30.250000");
  return exported(old_snapshot, new_snapshot);
}

// An insert on V1 that ripples three shots on V1 and two on V2 by 12 frames, and a lone shot on
// A1 shifted as much: one ripple row, the insert its own.
ExportReport ripple_report() {
  std::vector<ClipSpec> before;
  // The insert covers 48 to 60, so its length of 12 frames is the shift that both loops and the
  // music must use.
  std::vector<ClipSpec> after = {{"I", "Insert", 48, 60, 0, 12, "/media/insert.mov"}};
  for (int i = 0; i < 3; ++i) {
    const int64_t in = 48 + i * 24;
    const std::string id = "S" + std::to_string(i + 1);
    const std::string media = "/media/shot" + std::to_string(i + 1) + ".mov";
    before.push_back({id, "Shot " + std::to_string(i + 1), in, in + 24, 0, 24, media});
    after.push_back({id, "Shot " + std::to_string(i + 1), in + 12, in + 36, 0, 24, media});
  }
  for (int i = 0; i < 2; ++i) {
    const int64_t in = 60 + i * 30;
    const std::string id = "G" + std::to_string(i + 1);
    before.push_back(
        {id, "Grade " + std::to_string(i + 1), in, in + 30, 0, 30, "/media/g.mov", 1.0, 1});
    after.push_back(
        {id, "Grade " + std::to_string(i + 1), in + 12, in + 42, 0, 30, "/media/g.mov", 1.0, 1});
  }
  before.push_back({"M", "Music", 50, 150, 0, 100, "/media/m.wav", 1.0, 0, "audio"});
  after.push_back({"M", "Music", 62, 162, 0, 100, "/media/m.wav", 1.0, 0, "audio"});
  return exported(make_snapshot("Reel 1", 24.0, before),
                  make_snapshot("Reel 1", 24.0, after, "2026-03-01T10:05:00"));
}

// 29.97 drop-frame with a one-hour start: the minute boundary skips frame numbers ;00 and ;01.
ExportReport drop_frame_report() {
  const double fps = 29.97;
  // Frame 1790 is 01:00:59;20. Frame 1799 is 01:00:59;29 and frame 1800 is already 01:01:00;02, so
  // the old out at 1810 reads 01:01:00;12 and the new one at 1812 reads 01:01:00;14.
  auto old_snapshot =
      make_snapshot("Reel DF", fps, {{"A", "Crossing", 1790, 1810, 0, 20, "/media/cross.mov"}});
  auto new_snapshot =
      make_snapshot("Reel DF", fps, {{"A", "Crossing", 1790, 1812, 0, 22, "/media/cross.mov"}},
                    "2026-03-01T11:00:00");
  // Both cuts get the same clock, so the two frames added at the tail stay the sole difference.
  for (ProjectSnapshot* snapshot : {&old_snapshot, &new_snapshot}) {
    snapshot->sequences[0].drop_frame = true;
    snapshot->sequences[0].start_ticks = 3600 * TICKS_PER_SECOND;
  }
  return exported(old_snapshot, new_snapshot);
}

// A 25 fps sequence starting at 10:00:00:00 cutting 23.976 camera media whose first frame is
// 14:22:10:05: record times on the sequence's clock, source times in the camera's timecode.
ExportReport camera_timecode_report() {
  auto old_snapshot =
      make_snapshot("Reel 2", 25.0, {{"A", "B017_C004", 50, 100, 0, 50, "/m/b.mov"}});
  auto new_snapshot = make_snapshot(
      "Reel 2", 25.0, {{"A", "B017_C004", 50, 100, 10, 60, "/m/b.mov"}}, "2026-03-01T14:00:00");
  for (ProjectSnapshot* snapshot : {&old_snapshot, &new_snapshot}) {
    snapshot->sequences[0].start_ticks = 10 * 3600 * TICKS_PER_SECOND;
    MediaReference& media = *snapshot->sequences[0].video_tracks[0].clips[0].media_ref;
    media.fps = 23.976;
    // Timecode at 23.976 counts 24 numbers to the second, so 14:22:10:05 is frame 51730 * 24 + 5 =
    // 1241525.
    const int64_t start_frame = ((14 * 60 + 22) * 60 + 10) * 24 + 5;
    // The division goes first to keep the product small, and loses nothing as long as
    // TICKS_PER_SECOND is a multiple of 24000.
    media.start_ticks = start_frame * 1001 * (TICKS_PER_SECOND / 24000);  // 24000/1001 exactly
  }
  return exported(old_snapshot, new_snapshot);
}

// Names that CSV quoting and spreadsheet formula rules must survive.
ExportReport awkward_names_report() {
  const auto old_snapshot = make_snapshot("Reel, \"final\"", 24.0, {});
  // The names try commas and quotes, the leading characters = + - @ that a spreadsheet may read as
  // a formula, and a line break inside a cell. The last four shots also have an empty media path.
  const auto new_snapshot =
      make_snapshot("Reel, \"final\"", 24.0,
                    {{"1", "Shot, \"A\"", 0, 24, 0, 24, "/media/with, comma.mov"},
                     {"2", "=HYPERLINK(\"http://x\")", 24, 48, 0, 24, "/media/f.mov"},
                     {"3", "+1", 48, 72, 0, 24, ""},
                     {"4", "-2", 72, 96, 0, 24, ""},
                     {"5", "@SUM(A1)", 96, 120, 0, 24, ""},
                     {"6", "two\nlines", 120, 144, 0, 24, ""}},
                    "2026-03-01T12:00:00");
  return exported(old_snapshot, new_snapshot);
}

ExportReport non_ascii_report() {
  const auto old_snapshot = make_snapshot("Séquence 1", 25.0, {});
  const auto new_snapshot =
      make_snapshot("Séquence 1", 25.0, {{"1", "Café ☕ 東京", 0, 50, 0, 50, "/média/été.mov"}},
                    "2026-03-01T13:00:00");
  return exported(old_snapshot, new_snapshot);
}

// The name is both the trace label and the stem of the two expected files, so renaming a case
// means renaming them. The report is a function, so it is built inside the test and not during
// static initialisation.
struct Case {
  const char* name;
  std::function<ExportReport()> report;
};

const Case kCases[] = {
    {"plain", plain_report},           {"ripple", ripple_report},
    {"drop_frame", drop_frame_report}, {"awkward_names", awkward_names_report},
    {"non_ascii", non_ascii_report},   {"camera_timecode", camera_timecode_report},
};

void check_against_file(const std::string& actual, const fs::path& file) {
  // The variable counts as set even with an empty value. In that mode nothing is compared, so a
  // pass says nothing about the output.
  if (std::getenv("REELVANE_WRITE_EXPECTED") != nullptr) {
    std::ofstream(file, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, slurp(file)) << "expected file: " << file;
}

TEST(ExportFilesTest, CsvAndEdlOfSmallReportsMatchTheExpectedFiles) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ExportReport report = c.report();
    // front() below needs at least one change. ASSERT leaves the test body, so an empty report
    // also skips the cases after it.
    ASSERT_FALSE(report.changes.empty());
    check_against_file(to_csv(report), kExpected / (std::string(c.name) + ".csv"));
    const std::vector<EdlList> lists = edl_lists(report.changes, false);
    // Changes that give no EDL list still get a file: the list falls back to V1 of the first
    // change's sequence.
    const EdlList list =
        lists.empty() ? EdlList{report.changes.front().sequence_name, "V1"} : lists.front();
    check_against_file(to_edl(report, report.changes, list),
                       kExpected / (std::string(c.name) + ".edl"));
  }
}

TEST(ExportFilesTest, FiltersKeepTheChosenCardsWithTheirEventNumbers) {
  const auto old_snapshot =
      make_snapshot("Reel 1", 24.0,
                    {{"A", "A", 0, 24, 0, 24, "/m/a.mov"}, {"B", "B", 24, 48, 0, 24, "/m/b.mov"}});
  const auto new_snapshot = make_snapshot(
      "Reel 1", 24.0,
      {{"A", "A", 0, 24, 2, 26, "/m/a.mov"}, {"B", "B", 30, 54, 0, 24, "/m/b.mov", 1.0, 1}});

  const ExportReport moved =
      exported(old_snapshot, new_snapshot, CardFilter{.types = {ChangeType::kMoved}});
  ASSERT_EQ(moved.changes.size(), 1u);
  EXPECT_EQ(moved.changes[0].clip_name, "B");
  // Filtering doesn't renumber: A holds event 1, so B stays 2 although it is the single card left.
  EXPECT_EQ(moved.changes[0].event, 2);
  EXPECT_EQ(moved.changes[0].badge, "Moved");  // moved and changed track: one card
  EXPECT_EQ(moved.headline, "1 medium");

  // B matches by its new track; its old one was V1.
  const ExportReport on_v2 = exported(old_snapshot, new_snapshot, CardFilter{.tracks = {"V2"}});
  ASSERT_EQ(on_v2.changes.size(), 1u);
  const ExportReport high =
      exported(old_snapshot, new_snapshot, CardFilter{.severities = {Severity::kHigh}});
  ASSERT_EQ(high.changes.size(), 1u);
  EXPECT_EQ(high.changes[0].change_type, ChangeType::kTrimmed);
  EXPECT_EQ(high.changes[0].event, 1);
  EXPECT_TRUE(
      exported(old_snapshot, new_snapshot, CardFilter{.sequences = {"Other"}}).changes.empty());
}

// A shot without a cached frame whose media file is gone is marked offline; one whose file is
// here is not (its frame is simply not cached yet), nor is sound.
TEST(ExportFilesTest, ShotsWhoseMediaFileIsMissingAreMarkedOffline) {
  testing::TempDir dir;
  const std::string here = (dir.path() / "here.mov").string();
  std::ofstream(here) << "x";
  const std::string gone = (dir.path() / "gone.mov").string();
  const auto old_snapshot = make_snapshot("Reel 1", 24.0,
                                          {{"A", "A", 0, 24, 0, 24, here},
                                           {"B", "B", 24, 48, 0, 24, gone},
                                           {"S", "S", 0, 24, 0, 24, gone, 1.0, 0, "audio"}});
  const auto new_snapshot = make_snapshot("Reel 1", 24.0,
                                          {{"A", "A", 0, 24, 2, 26, here},
                                           {"B", "B", 24, 48, 2, 26, gone},
                                           {"S", "S", 0, 24, 2, 26, gone, 1.0, 0, "audio"}});
  // The folder passed last holds nothing but here.mov, so no shot finds a cached frame there.
  const ExportReport report =
      build_export_report(model_of(old_snapshot, new_snapshot), {}, "", "", dir.path().string());
  ASSERT_EQ(report.changes.size(), 2u);
  EXPECT_EQ(report.changes[0].clip_name, "A");
  EXPECT_FALSE(report.changes[0].media_offline);
  EXPECT_EQ(report.changes[1].clip_name, "B");
  EXPECT_TRUE(report.changes[1].media_offline);
  // S points to the same missing file as B, so its unmarked state comes from the track type and
  // not from the file.
  ASSERT_EQ(report.sound_changes.size(), 1u);
  EXPECT_FALSE(report.sound_changes[0].media_offline);
}

}  // namespace
}  // namespace reelvane
