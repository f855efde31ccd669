// The template filters on their own, and as the mustache lambdas pages use.
#include "web/filters.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/base/errors.h"
#include "core/store/storage_test_support.h"
#include "web/render.h"

namespace reelvane::testing {
namespace {

// A second is 254016000000 ticks, so a frame is 10584000000 ticks at 24 frames per second and
// 10160640000 at 25. The value 264176640000 is therefore one second and one frame at 25. The half
// frame case is 5292000000 ticks: if its .9 were kept, it would lie above the half and round up to
// frame 1.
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
  // Text that is no number is an error and is not shown as zero; infinity is refused because it
  // cannot become a whole tick count.
  EXPECT_THROW(timecode_filter("abc"), ValueError);
  EXPECT_THROW(timecode_filter(std::numeric_limits<double>::infinity()), ValueError);
}

TEST(TimecodeFilter, TextFormTakesAnOptionalRateAfterAnAt) {
  EXPECT_EQ(timecode_filter_text("254016000000"), "00:00:01:00");
  EXPECT_EQ(timecode_filter_text("264176640000@25.0"), "00:00:01:01");
  EXPECT_EQ(timecode_filter_text("@25.0"), "00:00:00:00");
  // An @ with nothing after it counts as no rate given, whereas text that is not a number throws.
  EXPECT_EQ(timecode_filter_text("254016000000@"), "00:00:01:00");
  EXPECT_THROW(timecode_filter_text("254016000000@fast"), ValueError);
}

TEST(ThumbnailUrlFilter, BuildsTheUrlOnlyForMediaThatExists) {
  TempDir tmp;
  const std::string media = (tmp.path() / "A 001.mov").string();
  // The filter looks for the file on disk, so the media has to exist for a URL to come out.
  write_text(media, "x");
  // The é takes two bytes in UTF-8 and so becomes two escapes, %C3%A9. The characters _ . - ~ stay
  // as they are.
  const std::string odd = (tmp.path() / "é+&?#%_.-~.mov").string();
  write_text(odd, "x");
  // The folder goes in unencoded because slashes are kept; this holds only while the temporary
  // path has no characters that need escaping.
  const std::string base = "/thumbnail?path=" + tmp.path().string();
  struct Case {
    const char* name;
    Json row;
    std::string expected;
  } const kCases[] = {
      {"space in the path, one and a half seconds",
       {{"media_path", media}, {"source_in", 381024000000}},
       base + "/A%20001.mov&time=1.500"},
      {"no source_in", {{"media_path", media}}, base + "/A%20001.mov&time=0.000"},
      {"null source_in",
       {{"media_path", media}, {"source_in", nullptr}},
       base + "/A%20001.mov&time=0.000"},
      {"rounded to three decimals",
       {{"media_path", media}, {"source_in", 127008}},
       base + "/A%20001.mov&time=0.000"},
      {"bytes encoded",
       {{"media_path", odd}, {"source_in", 254016000000}},
       base + "/%C3%A9%2B%26%3F%23%25_.-~.mov&time=1.000"},
      {"empty path", {{"media_path", ""}, {"source_in", 254016000000}}, ""},
      {"null path", {{"media_path", nullptr}}, ""},
      {"no path", {{"source_in", 1}}, ""},
      {"deleted file", {{"media_path", (tmp.path() / "gone.mov").string()}}, ""},
  };
  // Times are ticks divided by 254016000000: 381024000000 gives 1.500, while 127008 is half a
  // microsecond and vanishes in three decimals.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thumbnail_url_filter(c.row), c.expected);
  }
}

TEST(JsonNamesFilter, JoinsStoredListsAndLeavesOtherTextAlone) {
  EXPECT_EQ(json_names("[]"), "");
  EXPECT_EQ(json_names(R"(["A", "B \u00e9"])"), "A, B é");
  EXPECT_EQ(json_names("not a list"), "not a list");
  // A valid list whose entries are not strings is also returned unchanged.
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
  // A filter has to undo the escaping of its argument before working on it. The quotes in list
  // arrive as &quot; and would not parse as JSON, and the < in path would leave as &amp;lt; if it
  // were escaped twice.
  const Json vars = {{"page_title", "A & B"},
                     {"name", "<b>\"x\"</b>"},
                     {"path", "/p/it's <1>.prproj"},
                     {"list", R"(["<a>", "b&c"])"},
                     {"empty", ""},
                     {"count", 0},
                     {"ticks", 264176640000},
                     {"fps", 25.0}};
  EXPECT_EQ(PageRenderer(tmp.path()).render("page.html", vars),
            "<h>A &amp; B</h>|&lt;b&gt;&quot;x&quot;&lt;/b&gt;|<b>\"x\"</b>|"
            "it&apos;s &lt;1&gt;.prproj|&lt;a&gt;, b&amp;c|unset|0|00:00:01:01");
}

// Templates are kept between renders; an edit of a page or a partial, or a broken page being
// mended, shows on the next render.
TEST(PageRenderer, EditedTemplatesShowOnTheNextRender) {
  TempDir tmp;
  // One renderer serves the whole test, since a new one would have no kept templates that could be
  // out of date.
  const PageRenderer renderer(tmp.path());
  const Json vars = {{"name", "x"}};
  write_text(tmp.path() / "header.html", "<h>");
  write_text(tmp.path() / "page.html", "{{>header}}{{name}}");
  EXPECT_EQ(renderer.render("page.html", vars), "<h>x");
  EXPECT_EQ(renderer.render("page.html", vars), "<h>x");
  write_text(tmp.path() / "page.html", "{{>header}}[{{name}}]");
  EXPECT_EQ(renderer.render("page.html", vars), "<h>[x]");
  // Only the partial changes here, so checking page.html alone for edits would show the old
  // header.
  write_text(tmp.path() / "header.html", "<head>");
  EXPECT_EQ(renderer.render("page.html", vars), "<head>[x]");
  // The section is never closed, so the page cannot be parsed. The failure must not stick: the
  // mended page below has to render.
  write_text(tmp.path() / "page.html", "{{#name}}open");
  EXPECT_THROW(renderer.render("page.html", vars), Error);
  write_text(tmp.path() / "page.html", "{{#name}}shut{{/name}}");
  EXPECT_EQ(renderer.render("page.html", vars), "shut");
  // A deleted page must fail too, although a copy from the last render could still be held.
  std::filesystem::remove(tmp.path() / "page.html");
  EXPECT_THROW(renderer.render("page.html", vars), Error);
}

TEST(PageRenderer, MissingTemplateFailsNamingIt) {
  TempDir tmp;
  try {
    PageRenderer(tmp.path()).render("nope.html", Json::object());
    // Without this the test would pass when render() does not throw.
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Template nope.html cannot be read");
  }
}

}  // namespace
}  // namespace reelvane::testing
