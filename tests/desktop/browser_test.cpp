/*
 * Checks the version constants, the feedback link built from them, and the rule that decides
 * whether a URL lies inside the application's own origin.
 */
#include "desktop/browser.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "desktop/version.h"

namespace reelvane {
namespace {

TEST(VersionTest, RecordComesFromTheProjectVersion) {
  EXPECT_EQ(version, "0.1.8");
  EXPECT_EQ(version_tuple, (std::array<int, 3>{0, 1, 8}));
  EXPECT_FALSE(commit_id.has_value());
}

TEST(BrowserTest, FeedbackUrlCarriesHostAndVersion) {
  EXPECT_EQ(feedback_url("reelvane.app", "0.1.8"), "https://reelvane.app/feedback.html?v=0.1.8");
  // The expected text spells out 0.1.8, so a version change has to be made here too.
  EXPECT_EQ(feedback_url(), "https://" + std::string(FEEDBACK_HOST) + "/feedback.html?v=0.1.8");
}

TEST(BrowserTest, SameOriginMeansTheOriginOrBelowIt) {
  struct Case {
    const char* url;
    bool expected;
  };
  // The origin must be followed by the end of the URL or by /, ? or #. In 81234 the prefix matches
  // but a 4 follows, so it is refused.
  const Case kCases[] = {
      {"http://127.0.0.1:8123", true},
      {"http://127.0.0.1:8123/settings", true},
      {"http://127.0.0.1:8123?x=1", true},
      {"http://127.0.0.1:8123#top", true},
      {"http://127.0.0.1:81234/settings", false},  // another port that starts alike
      {"http://127.0.0.1:8123.example.com/", false},
      {"https://127.0.0.1:8123/", false},
      {"https://reelvane.app/feedback.html", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(has_origin(c.url, "http://127.0.0.1:8123"), c.expected);
  }
  EXPECT_FALSE(has_origin("http://127.0.0.1:8123", ""));
}

}  // namespace
}  // namespace reelvane
