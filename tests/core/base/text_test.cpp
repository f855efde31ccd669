#include "core/base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace reelvane {
namespace {

TEST(Text, AsciiLowerChangesOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lower("TRUE False 1"), "true false 1");
  // UTF-8 bytes (É is C3 89) and other bytes stay as they are.
  EXPECT_EQ(ascii_lower("\xC3\x89t\xC3\xA9 [Z]@"), "\xC3\x89t\xC3\xA9 [z]@");
}

// The validator the XML reader uses and the decoder the JSON writers use agree on every case.
TEST(Text, Utf8IsValidExactlyWhenEverySequenceDecodes) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // two, three and four bytes
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xC0\xAF", false},                             // overlong
      {"\xE0\x80\xAF", false},                         // overlong in three bytes
      {"\xED\xA0\x80", false},                         // surrogate
      {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},                 // five-byte form
      {"ok\xE2\x82", false},                           // cut short
      {"\x80", false},                                 // stray continuation byte
      {"\xC3(", false},                                // missing continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    bool all_decoded = true;
    for (size_t i = 0; i < c.text.size();) {
      char32_t cp = 0;
      if (!decode_utf8(c.text, i, cp)) {
        all_decoded = false;
        EXPECT_EQ(cp, U'\xFFFD');
      }
    }
    EXPECT_EQ(all_decoded, c.valid);
  }
}

}  // namespace
}  // namespace reelvane
