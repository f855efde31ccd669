/*
 * Runs csv_field over a table of inputs: commas, quotes and line breaks cause quoting, and project
 * text that begins like a formula gets a leading apostrophe.
 */
#include "core/export/export_model.h"

#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/export/csv_export.h"
#include "export_test_support.h"

namespace reelvane {
namespace {

TEST(CsvExportTest, QuotesWhatNeedsItAndNeutralisesFormulaStartsOfProjectText) {
  struct Case {
    const char* in;
    bool from_project;
    const char* out;
  };
  // The apostrophe goes inside the quotes, as the =a,b row shows. With from_project false, -4 is
  // left alone.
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
