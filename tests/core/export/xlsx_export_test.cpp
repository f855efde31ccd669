// The workbook opened again: unzipped with the system's unzip and its sheet XML read.
#include "core/export/xlsx_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/base/errors.h"
#include "core/store/storage_test_support.h"
#include "export_test_support.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

// One member of the zip archive, or "" when it is missing.
std::string unzip_member(const fs::path& archive, const std::string& member) {
  // The -p option sends the member's bytes to standard output, and error messages are thrown away.
  // The tests use the empty result both ways: to show that a part exists and that it does not.
  const std::string command = "unzip -p '" + archive.string() + "' '" + member + "' 2>/dev/null";
  // Closing through pclose also waits for the unzip process, which a plain fclose would not do.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// The text times and the tick values of the new place must describe the same moment: 24 frames are
// one second at 24 fps. There is no old place, and the audio flag also picks the track name.
ExportChange change(const std::string& clip, Severity severity, bool audio = false) {
  return ExportChange{.event = 1,
                      .sequence_name = "Reel 1",
                      .track = audio ? "A1" : "V1",
                      .audio = audio,
                      .change_type = ChangeType::kTrackChanged,
                      .severity = severity,
                      .badge = "Track changed",
                      .clip_name = clip,
                      .new_place = ClipPlace{.record_in = "00:00:01:00",
                                             .record_out = "00:00:02:00",
                                             .record_in_ticks = testing::frames(24),
                                             .record_out_ticks = testing::frames(48)},
                      .description = "V2 → V1 at 00:00:01:00"};
}

TEST(XlsxExportTest, WorkbookHoldsHeadlineChangesAndSoundSetUpToPrintWithFillsAndThumbnail) {
  testing::TempDir dir;
  // A clip name that starts like a formula; it has to reach the workbook as text, which the search
  // for a formula element checks further down.
  ExportChange with_thumb = change("=cmd|' /C calc'!A0", Severity::kHigh);
  with_thumb.thumbnail_path = (fs::path(REELVANE_FIXTURES_DIR) / "export" / "thumb.jpg").string();
  with_thumb.count = 3;
  ExportChange missing_thumb = change("Café ☕", Severity::kLow);
  // Nothing is written at this path, so the exporter is handed a thumbnail it cannot open.
  missing_thumb.thumbnail_path = (dir.path() / "gone.jpg").string();
  ExportChange offline = change("Offline plate", Severity::kLow);
  offline.media_offline = true;
  // The headlines are passed in ready made and expected back word for word. The counts are set
  // separately and do not tally with the three changes below, two of which are low.
  const ExportReport report{.project_name = "Harbour Lights",
                            .old_time = "2026-03-01T10:00:00",
                            .new_time = "2026-03-01T10:05:00",
                            .headline = "1 high · 1 low · 1 sound",
                            .review_headline = "1 ok · 1 open",
                            .counts = {.high = 1, .low = 1, .sound = 1},
                            .sequences_added = {"Reel 2"},
                            .sequences = {{.name = "Reel 1"}},
                            .changes = {with_thumb, missing_thumb, offline},
                            .sound_changes = {change("Music", Severity::kMedium, true)}};
  const fs::path file = dir.path() / "report.xlsx";
  write_xlsx(report, file);

  const std::string workbook = unzip_member(file, "xl/workbook.xml");
  EXPECT_NE(workbook.find(R"(name="Summary")"), std::string::npos);
  EXPECT_NE(workbook.find(R"(name="Changes")"), std::string::npos);
  EXPECT_NE(workbook.find(R"(name="Sound")"), std::string::npos);

  const std::string strings = unzip_member(file, "xl/sharedStrings.xml");
  // "Reel 2" appears in the added sequences alone and "Music" in the sound changes alone, so
  // finding them shows that those lists were written too.
  for (const char* text :
       {"Harbour Lights", "Reel 2", "Old record in", "Café ☕", "Music", "=cmd|' /C calc'!A0",
        "1 high · 1 low · 1 sound", "Track changed", "1 ok · 1 open"}) {
    EXPECT_NE(strings.find(text), std::string::npos) << text;
  }
  // The second sheet is the one with the changes: a heading row and three clips, which is why its
  // filter ends at row 4.
  const std::string changes = unzip_member(file, "xl/worksheets/sheet2.xml");
  // Freezes the heading row, so that scrolling starts at A2.
  EXPECT_NE(
      changes.find(R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"),
      std::string::npos)
      << changes;
  EXPECT_EQ(changes.find("<f>"), std::string::npos) << "a cell became a formula";
  // The sheet should show the badge, "Track changed", and not the internal word for the change
  // type.
  EXPECT_EQ(strings.find("track_changed"), std::string::npos);
  // The filter covers every column, the thumbnail's (AI) too; printed landscape, one page wide,
  // the heading row on every page.
  EXPECT_NE(changes.find(R"(<autoFilter ref="A1:AI4"/>)"), std::string::npos) << changes;
  // The page settings depend on each other: the fit to width and height takes effect when
  // fitToPage is on, and a height of 0 lets the sheet run over as many pages as it needs.
  EXPECT_NE(changes.find(R"(<pageSetUpPr fitToPage="1"/>)"), std::string::npos);
  EXPECT_NE(changes.find(R"(orientation="landscape")"), std::string::npos);
  EXPECT_NE(changes.find(R"(fitToHeight="0")"), std::string::npos);
  // Repeated heading rows are stored as a defined name of the workbook and not in the sheet, so
  // this looks in another member.
  EXPECT_NE(unzip_member(file, "xl/workbook.xml").find("_xlnm.Print_Titles"), std::string::npos);
  EXPECT_NE(unzip_member(file, "xl/styles.xml").find(R"(rgb="FFF8D0CC")"), std::string::npos);
  // The cached thumbnail is in the workbook; the missing one is left out without failing; the
  // shot whose media is missing says so in the thumbnail's column.
  EXPECT_FALSE(unzip_member(file, "xl/media/image1.jpeg").empty());
  // One picture in total: a second would mean that the missing file or the offline shot had been
  // given one.
  EXPECT_TRUE(unzip_member(file, "xl/media/image2.jpeg").empty());
  EXPECT_NE(strings.find("<t>media offline</t>"), std::string::npos) << strings;
  EXPECT_FALSE(fs::exists(file.string() + ".part"));
}

TEST(XlsxExportTest, AFolderThatCannotHoldTheFileFailsWithItsNameAndLeavesNothing) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "missing" / "report.xlsx";
  // Caught by hand because the message is checked as well as the type. Another kind of exception
  // is not caught here and fails the test.
  try {
    // An empty report will do, since the failure comes from creating the file and not from its
    // content.
    write_xlsx(ExportReport{}, file);
    FAIL() << "no failure";
  } catch (const ExportError& e) {
    // The message names the path the caller asked for, not a temporary name beside it.
    EXPECT_EQ(std::string(e.what()),
              "Cannot write spreadsheet " + file.string() +
                  ": Error creating output xlsx file. Usually a permissions error.");
  }
  // Holds for the missing folder as well as for a partly written file.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace reelvane
