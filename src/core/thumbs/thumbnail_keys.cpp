// The names of cached thumbnails: normalised media paths and their cache keys. Apart from the
// cache itself, so that a tool naming cached files (the export rows) links no frame grab.
#include <string>
#include <string_view>

#include "core/base/hashing.h"
#include "core/base/number_text.h"
#include "core/thumbs/thumbnails.h"

namespace reelvane {

namespace detail {

std::string normalize_media_path(const std::string& path) {
  if (path.empty()) return ".";
  size_t leading = 0;
  while (leading < path.size() && path[leading] == '/') ++leading;
  // Two leading slashes may mean something else to the system; one or three or more do not.
  std::string out = leading == 0 ? "" : leading == 2 ? "//" : "/";
  const size_t prefix_size = out.size();
  size_t pos = leading;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + pos, end - pos);
    if (!part.empty() && part != ".") {
      if (out.size() > prefix_size) out += '/';
      out += part;
    }
    pos = end + 1;
  }
  return out.empty() ? "." : out;
}

std::string cache_key(const std::string& normalized_path, double time_seconds, int width,
                      int height) {
  const std::string text = normalized_path + ":" + fixed_text(time_seconds, 3) + ":" +
                           std::to_string(width) + "x" + std::to_string(height);
  return sha256_hex(text);
}

}  // namespace detail

}  // namespace reelvane
