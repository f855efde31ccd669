// The template filters on their own, and as the mustache lambdas pages use.
#include "web/filters.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/base/errors.h"
#include "core/store/storage_test_support.h"
#include "web/render.h"

namespace reelvane::testing {
namespace {

// A second has 254016000000 ticks, so a frame has 10584000000 at 24 frames a second and
// 10160640000 at 25. The "other rate" case is one second and one frame: 25 + 1 frames of
// 10160640000 make 264176640000.
TEST(TimecodeFilter, ReadsTicksLikeTheRoutesGiveThem) {
  struct Case {
    const char* name;
    Json ticks;
    double fps;
    const char* expected;
  } const kCases[] = {
      {"zero", 0, 24.0, "00:00:00:00"},
      {"null", nullptr, 24.0, "00:00:00:00"},
      {"empty text", "", 24.0, "00:00:00:00"},
      {"one second at the default rate", 254016000000, 24.0, "00:00:01:00"},
      {"text", "254016000000", 24.0, "00:00:01:00"},
      {"fraction truncated", 254016000000.9, 24.0, "00:00:01:00"},
      // Half a frame rounds to even (0); the fraction above it must not count.
      {"fractional text truncated", "5292000000.9", 24.0, "00:00:00:00"},
      {"other rate", 264176640000, 25.0, "00:00:01:01"},
      {"an hour", int64_t{914457600000000}, 24.0, "01:00:00:00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timecode_filter(c.ticks, c.fps), c.expected);
  }
  // Empty text counts as zero, but text that is no number is an error, and so is infinity, which
  // has no whole number of ticks.
  EXPECT_THROW(timecode_filter("abc"), ValueError);
  EXPECT_THROW(timecode_filter(std::numeric_limits<double>::infinity()), ValueError);
}

// Either side of the @ may be empty: no ticks mean zero and no rate means the default one. A rate
// that is there but is not a number throws.
TEST(TimecodeFilter, TextFormTakesAnOptionalRateAfterAnAt) {
  EXPECT_EQ(timecode_filter_text("254016000000"), "00:00:01:00");
  EXPECT_EQ(timecode_filter_text("264176640000@25.0"), "00:00:01:01");
  EXPECT_EQ(timecode_filter_text("@25.0"), "00:00:00:00");
  EXPECT_EQ(timecode_filter_text("254016000000@"), "00:00:01:00");
  EXPECT_THROW(timecode_filter_text("254016000000@fast"), ValueError);
}

// The frame's address names no file it checks: media gone from this machine still gets its
// address, which the thumbnail route answers with the offline tile.
TEST(FrameThumbnailUrl, EncodesThePathAndRoundsTheTimeToMilliseconds) {
  // 381024000000 ticks divided by 254016000000 per second give 1.500, and 127008 ticks are half a
  // millionth of a second, which rounds to 0.000. Three decimals are written even for whole
  // seconds. In the path the slashes stay as they are, while + & ? # and % are encoded because
  // they have a meaning of their own in a URL.
  struct Case {
    const char* name;
    std::string path;
    int64_t ticks;
    std::string expected;
  } const kCases[] = {
      {"space in the path, one and a half seconds", "/m/A 001.mov", 381024000000,
       "/thumbnail?path=/m/A%20001.mov&time=1.500"},
      {"rounded to three decimals", "/m/a.mov", 127008, "/thumbnail?path=/m/a.mov&time=0.000"},
      {"negative time is the first frame", "/m/a.mov", -254016000000,
       "/thumbnail?path=/m/a.mov&time=0.000"},
      {"bytes encoded", "/m/\u00e9+&?#%_.-~.mov", 254016000000,
       "/thumbnail?path=/m/%C3%A9%2B%26%3F%23%25_.-~.mov&time=1.000"},
      {"a file that is not there", "/nowhere/gone.mov", 254016000000,
       "/thumbnail?path=/nowhere/gone.mov&time=1.000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_thumbnail_url(c.path, c.ticks), c.expected);
  }
}

TEST(JsonNamesFilter, JoinsStoredListsAndLeavesOtherTextAlone) {
  EXPECT_EQ(json_names("[]"), "");
  EXPECT_EQ(json_names(R"(["A", "B \u00e9"])"), "A, B é");
  EXPECT_EQ(json_names("not a list"), "not a list");
  // Valid JSON, but not a list of strings, so it comes back unchanged like text that is no JSON.
  EXPECT_EQ(json_names("[1]"), "[1]");
}

// The lambdas through a real render: arguments arrive escaped and results leave escaped.
TEST(PageRenderer, FiltersAndVariablesAreEscaped) {
  TempDir tmp;
  write_text(tmp.path() / "header.html", "<h>{{page_title}}</h>");
  write_text(tmp.path() / "footer.html", "");
  write_text(
      tmp.path() / "page.html",
      "{{>header}}|{{name}}|{{{name}}}|{{#file_name}}{{path}}{{/file_name}}|"
      "{{#json_names}}{{list}}{{/json_names}}|{{#empty}}set{{/empty}}{{^empty}}unset{{/empty}}|"
      "{{count}}|{{#timecode}}{{ticks}}@{{fps}}{{/timecode}}");
  // The empty string counts as unset in a section, while the number 0 is still printed as 0.
  const Json vars = {{"page_title", "A & B"},
                     {"name", "<b>\"x\"</b>"},
                     {"path", "/p/it's <1>.prproj"},
                     {"list", R"(["<a>", "b&c"])"},
                     {"empty", ""},
                     {"count", 0},
                     {"ticks", 264176640000},
                     {"fps", 25.0}};
  // Each filtered value is escaped once: &lt; and not &amp;lt;. So the escaped argument is turned
  // back before the filter runs, without which the quotes of `list` would not parse as JSON.
  EXPECT_EQ(PageRenderer(tmp.path()).render("page.html", vars),
            "<h>A &amp; B</h>|&lt;b&gt;&quot;x&quot;&lt;/b&gt;|<b>\"x\"</b>|"
            "it&apos;s &lt;1&gt;.prproj|&lt;a&gt;, b&amp;c|unset|0|00:00:01:01");
}

// Templates are kept between renders; an edit of a page or a partial, or a broken page being
// mended, shows on the next render.
TEST(PageRenderer, EditedTemplatesShowOnTheNextRender) {
  TempDir tmp;
  // One renderer serves the whole test, since only an instance that lives on has templates to
  // keep.
  const PageRenderer renderer(tmp.path());
  const Json vars = {{"name", "x"}};
  write_text(tmp.path() / "header.html", "<h>");
  write_text(tmp.path() / "page.html", "{{>header}}{{name}}");
  EXPECT_EQ(renderer.render("page.html", vars), "<h>x");
  EXPECT_EQ(renderer.render("page.html", vars), "<h>x");
  write_text(tmp.path() / "page.html", "{{>header}}[{{name}}]");
  EXPECT_EQ(renderer.render("page.html", vars), "<h>[x]");
  // Only the partial changes here, so a kept page must also notice edits of what it includes.
  write_text(tmp.path() / "header.html", "<head>");
  EXPECT_EQ(renderer.render("page.html", vars), "<head>[x]");
  // The section is never closed, so the page cannot be compiled. The failure must not be kept
  // either: the mended page renders next.
  write_text(tmp.path() / "page.html", "{{#name}}open");
  EXPECT_THROW(renderer.render("page.html", vars), Error);
  write_text(tmp.path() / "page.html", "{{#name}}shut{{/name}}");
  EXPECT_EQ(renderer.render("page.html", vars), "shut");
  // A template that was rendered before is not served from memory once its file is gone.
  std::filesystem::remove(tmp.path() / "page.html");
  EXPECT_THROW(renderer.render("page.html", vars), Error);
}

TEST(PageRenderer, MissingTemplateFailsNamingIt) {
  TempDir tmp;
  try {
    PageRenderer(tmp.path()).render("nope.html", Json::object());
    FAIL() << "no failure";
  } catch (const Error& e) {
    // The message holds the name as it was asked for, without the folder.
    EXPECT_STREQ(e.what(), "Template nope.html cannot be read");
  }
}

}  // namespace
}  // namespace reelvane::testing
