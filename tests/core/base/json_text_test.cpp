/*
 * Pins down the exact text of three JSON writers. The settings style keeps UTF-8 as it is, ends
 * with a newline and refuses malformed bytes; the snapshot style and the one-line array escape
 * everything outside printable ASCII, and the array test shows malformed bytes becoming U+FFFD.
 */
#include "core/base/json_text.h"

#include <gtest/gtest.h>

#include "core/base/errors.h"

namespace reelvane {
namespace {

using OJson = nlohmann::ordered_json;

TEST(JsonTextTest, SettingsStyleKeepsNonAsciiAndEndsWithNewline) {
  OJson j = OJson::object();
  // The literal is split after \xA9 because a hex escape would otherwise take in the "d" of "dia".
  j["watch_paths"] =
      OJson::array({"/Volumes/M\xC3\xA9"
                    "dia/S\xC3\xA9quence",
                    "/a\"b"});
  j["auto_open_browser"] = false;
  EXPECT_EQ(to_settings_text(j),
            "{\n  \"watch_paths\": [\n    \"/Volumes/M\xC3\xA9"
            "dia/S\xC3\xA9quence\",\n"
            "    \"/a\\\"b\"\n  ],\n  \"auto_open_browser\": false\n}\n");
  j["watch_paths"] = OJson::array();
  EXPECT_EQ(to_settings_text(j), "{\n  \"watch_paths\": [],\n  \"auto_open_browser\": false\n}\n");
}

TEST(JsonTextTest, SnapshotStyleEscapesEverythingOutsidePrintableAscii) {
  OJson j = OJson::object();
  // Nine bytes: three single ones, two for U+00E9 and four for U+1F600, which has to come out as a
  // surrogate pair.
  j["s"] = std::string("\x01\x7f\t\xC3\xA9\xF0\x9F\x98\x80", 9);
  j["e"] = OJson::object();
  j["n"] = 1e16;
  EXPECT_EQ(to_snapshot_text(j),
            "{\n  \"s\": \"\\u0001\\u007f\\t\\u00e9\\ud83d\\ude00\",\n  \"e\": {},\n"
            "  \"n\": 1e+16\n}");
}

TEST(JsonTextTest, MalformedUtf8IsReplacedInSnapshotStyleAndRefusedInSettingsStyle) {
  struct Case {
    const char* name;
    std::string text;
    const char* escaped;
  } kCases[] = {
      {"stray bytes", "a\xff\x80", "a\\ufffd\\ufffd"},
      {"cut short", "\xe2\x82", "\\ufffd\\ufffd"},
      {"overlong slash", "\xc0\xaf", "\\ufffd\\ufffd"},
      {"overlong in three bytes", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
      {"surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string line = to_array_line_text({c.text});
    EXPECT_EQ(line, std::string("[\"") + c.escaped + "\"]");
    EXPECT_NO_THROW(OJson::parse(line));  // readable again
    EXPECT_THROW(to_settings_text(OJson::array({c.text})), ValueError);
  }
}

TEST(JsonTextTest, ArrayLine) {
  EXPECT_EQ(to_array_line_text({}), "[]");
  EXPECT_EQ(to_array_line_text({"A", "B"}), "[\"A\", \"B\"]");
  EXPECT_EQ(to_array_line_text({"S\xC3\xA9q"}), "[\"S\\u00e9q\"]");
}

}  // namespace
}  // namespace reelvane
