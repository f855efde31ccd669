/*
 * Checks the SVG tile drawn for a media file that is offline, through the one function
 * media_offline_svg. Each case renders a file name at 160 by 90, cuts the shown name back out of
 * the markup with name_line, and compares it with the expected text. The size in the opening tag
 * is checked too.
 */
#include "web/offline_tile.h"

#include <gtest/gtest.h>

#include <string>

namespace reelvane {
namespace {

// The file name line of the tile: what sits between the last text element's tags.
std::string name_line(const std::string& svg) {
  const std::string close = "</text></svg>";
  const size_t end = svg.rfind(close);
  // A '>' in a file name comes out as &gt;, so the nearest bare one before the end closes the
  // opening text tag.
  const size_t start = svg.rfind('>', end - 1) + 1;
  return svg.substr(start, end - start);
}

TEST(OfflineTileTest, NamesTheFileShortenedAroundAnEllipsisAndEscaped) {
  // Names longer than 24 code points keep 13 from the start and 10 from the end around the
  // ellipsis: ShowName_Reel, then Y_v003.mov.
  struct Case {
    const char* name;
    std::string file_name;
    std::string shown;
  } const kCases[] = {
      {"short", "A001_C002.mov", "A001_C002.mov"},
      {"exactly the length shown", "123456789012345678901234", "123456789012345678901234"},
      {"long keeps start and extension", "ShowName_Reel04_A001_C002_0415XY_v003.mov",
       "ShowName_Reel\u2026Y_v003.mov"},
      // Cut by code points, so no multi-byte character is split.
      {"long UTF-8",
       "\u00e9t\u00e9\u00e9t\u00e9\u00e9t\u00e9\u00e9t\u00e9\u00e9t\u00e9\u00e9t\u00e9\u00e9t\u00e9"
       "\u00e9t\u00e9\u00e9t\u00e9\u00e9t\u00e9\u00e9t\u00e9.mov",
       "\u00e9t\u00e9\u00e9t\u00e9\u00e9t\u00e9\u00e9t\u00e9\u00e9\u2026\u00e9t\u00e9\u00e9t\u00e9."
       "mov"},
      {"markup", "<a href='x'>&amp;.mov", "&lt;a href=&apos;x&apos;&gt;&amp;amp;.mov"},
      {"control and malformed bytes",
       "a\x01"
       "b\xff"
       "c.mov",
       "a\ufffdb\ufffdc.mov"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string svg = media_offline_svg(c.file_name, 160, 90);
    EXPECT_EQ(name_line(svg), c.shown);
    EXPECT_TRUE(
        svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" "
                        "height=\"90\" viewBox=\"0 0 160 90\""));
  }
}

}  // namespace
}  // namespace reelvane
