/*
 * Checks parse_json_text against nlohmann's own parser instead of against fixed results. Valid
 * texts must give the same value down to number types and member order; invalid ones must throw an
 * exception with the same message. Each text goes through both parsers, so the expectations follow
 * the nlohmann version in use.
 */
#include "core/base/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace reelvane {
namespace {

using OJson = nlohmann::ordered_json;

// Equal values are not enough: 5 read as unsigned equals 5 read as signed.
void expect_same_value(const OJson& actual, const OJson& expected) {
  // A failed ASSERT leaves just this call, not the test. It also protects the steps below, which
  // index and iterate on the assumption that type and size agree.
  ASSERT_EQ(actual.type(), expected.type()) << expected.dump();
  if (expected.is_structured()) {
    ASSERT_EQ(actual.size(), expected.size()) << expected.dump();
    if (expected.is_object()) {
      // Walks both objects in step, so order counts as well: {"a":1,"b":2,"a":3} has to give a = 3
      // first and then b = 2.
      auto a = actual.items().begin();
      for (const auto& [key, value] : expected.items()) {
        EXPECT_EQ(a.key(), key);
        expect_same_value(a.value(), value);
        ++a;
      }
    } else {
      for (size_t i = 0; i < expected.size(); ++i) expect_same_value(actual[i], expected[i]);
    }
  } else {
    EXPECT_EQ(actual, expected);
  }
}

TEST(JsonReadTest, GivesWhatNlohmannGivesForValidText) {
  // 300 arrays inside one another, the innermost empty.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"stored change detail",
       R"({"track":"V1","old":{"record_in":"01:00:00:00","record_in_ticks":914457600000000},)"
       R"("new":null,"head_frames":-4,"detail":"Head trimmed 4 fr \u2192 2","ripple_group":null})"},
      {"every escape", R"("a\"b\\c\/d\b\f\n\r\t\u0000\u00e9\u2212\ud83c\udfac")"},
      {"integers keep nlohmann's sign split",
       "[0, -0, 7, -7, 18446744073709551615, -9223372036854775808]"},
      {"integers beyond 64 bits become decimals", "[18446744073709551616, -9223372036854775809]"},
      {"decimals", "[1.5, -2.5e-3, 1E2, 0.1, 1e-320]"},
      {"a repeated key keeps its first place", R"({"a":1,"b":2,"a":3})"},
      {"white space everywhere", " \n{ \"a\" :\t[ 1 , { } , [ ] ] }\r\n"},
      {"literals", "[true,false,null]"},
      {"text beyond ASCII", "\"caf\xC3\xA9\""},
      {"nesting deeper than the fast path goes", deep},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_same_value(parse_json_text(c.text), OJson::parse(c.text));
  }
}

TEST(JsonReadTest, FailsAsNlohmannFailsForInvalidText) {
  const std::string kCases[] = {
      "",         "{\"a\":1,}",  "[1 2]",       "01",        "1.",
      "-",        "\"\\ud800\"", "\"\\udc00\"", "\"a\x01\"", "\"\\x\"",
      "tru",      "{\"a\" 1}",   "1E400",       "[1] x",     "\"\xFF\"",
      "{\"a\":1", "\"open",
  };
  for (const std::string& text : kCases) {
    SCOPED_TRACE(text);
    std::string expected;
    try {
      const OJson accepted = OJson::parse(text);
      // Guards the table itself: a text nlohmann accepts does not belong here, and FAIL ends the
      // test.
      FAIL() << "nlohmann accepted it as " << accepted.dump();
    } catch (const nlohmann::json::exception& e) {
      // The base exception type is caught because the failures differ in kind: "1E400" is well
      // formed but out of range, while most others are syntax errors.
      expected = e.what();
    }
    try {
      const OJson accepted = parse_json_text(text);
      // Unlike FAIL this lets the loop go on, so one run reports every text that was wrongly
      // accepted.
      ADD_FAILURE() << "accepted as " << accepted.dump();
    } catch (const nlohmann::json::exception& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

}  // namespace
}  // namespace reelvane
