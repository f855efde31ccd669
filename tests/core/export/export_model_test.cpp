#include "core/export/export_model.h"

#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/export/csv_export.h"
#include "export_test_support.h"

namespace reelvane {
namespace {

TEST(ExportTimecodeTest, CountsDropFrameAndStartTimecode) {
  const int64_t hour = 3600 * TICKS_PER_SECOND;
  struct Case {
    int64_t frames;
    double fps;
    bool drop;
    int64_t start;
    const char* text;
  };
  const Case cases[] = {
      {0, 24.0, false, 0, "00:00:00:00"},     {25, 24.0, false, 0, "00:00:01:01"},
      {1799, 29.97, true, 0, "00:00:59;29"},  {1800, 29.97, true, 0, "00:01:00;02"},
      {17981, 29.97, true, 0, "00:09:59;29"}, {17982, 29.97, true, 0, "00:10:00;00"},
      {3599, 59.94, true, 0, "00:00:59;59"},  {3600, 59.94, true, 0, "00:01:00;04"},
      {1800, 29.97, false, 0, "00:01:00:00"}, {0, 29.97, true, hour, "01:00:00;00"},
      {24, 25.0, true, 0, "00:00:00:24"},  // drop-frame only exists at 30 and 60
      {-24, 24.0, false, 0, "-00:00:01:00"},  {-1, 24.0, false, hour, "00:59:59:23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ExportSequence seq{.fps = c.fps, .drop_frame = c.drop, .start_ticks = c.start};
    EXPECT_EQ(export_timecode(frames_to_ticks(c.frames, c.fps), seq), c.text);
  }
  try {
    export_timecode(0, ExportSequence{.fps = 0.2});
    FAIL() << "no failure";
  } catch (const DivisionByZero& e) {
    EXPECT_STREQ(e.what(), "Frame rate rounds to zero: 0.2");
  }
}

TEST(CsvExportTest, QuotesWhatNeedsItAndNeutralisesFormulaStartsOfProjectText) {
  struct Case {
    const char* in;
    bool from_project;
    const char* out;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"a,b", true, "\"a,b\""},
      {"say \"hi\"", true, "\"say \"\"hi\"\"\""},
      {"two\nlines", true, "\"two\nlines\""},
      {"cr\r", true, "\"cr\r\""},
      {"=1+1", true, "'=1+1"},
      {"+1", true, "'+1"},
      {"-1", true, "'-1"},
      {"@A1", true, "'@A1"},
      {"\tx", true, "'\tx"},
      {"=a,b", true, "\"'=a,b\""},
      {"-4", false, "-4"},  // our own numbers stay numbers
      {"é ☕", true, "é ☕"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(detail::csv_field(c.in, c.from_project), c.out);
  }
}

}  // namespace
}  // namespace reelvane
