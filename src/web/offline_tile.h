// The tile the thumbnail route answers with for media the history names but this machine cannot
// show (the file missing or no frame coming out of it): an SVG image that says "media offline"
// and names the file, so that cards, the frame viewer and the shot page never show a silent grey
// box, and the pages still look at no file. Thread-safe (no state).
#pragma once

#include <string>
#include <string_view>

namespace reelvane {

// The SVG text of the tile, `width` by `height` pixels, naming `file_name` (a long name keeps its
// start and its extension around an ellipsis; malformed UTF-8 and control characters show as
// U+FFFD; the text is escaped for XML).
std::string media_offline_svg(std::string_view file_name, int width, int height);

}  // namespace reelvane
