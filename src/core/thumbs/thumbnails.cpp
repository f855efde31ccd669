// Thumbnail cache. The order of the tests matters: the media path is tested first (a missing one
// creates nothing, not even the cache directory), then the cache directory is created, then the
// cache file is tested. A cached file is returned as it stands, without opening the media or
// asking whether frames can be grabbed. A grab writes to a temporary name in the cache directory
// and is renamed into place, so a concurrent request never reads half a JPEG.
#include "core/thumbs/thumbnails.h"

#include <exception>
#include <system_error>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/hashing.h"
#include "core/base/number_text.h"
#include "core/base/paths.h"
#include "core/base/timecode.h"
#include "core/store/config.h"
#include "core/thumbs/frame_grab.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

constexpr std::pair<int, int> kDefaultSize{160, 90};

// Accepts a directory that already exists (another request may have made it a moment ago).
void ensure_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && fs::is_directory(dir, ec)) return;
  try {
    throw std::system_error(ec ? ec : std::make_error_code(std::errc::not_a_directory),
                            dir.string());
  } catch (...) {
    std::throw_with_nested(
        FileSystemError("cannot create the thumbnail cache directory " + dir.string()));
  }
}

// Grabs into a temporary file beside `output` and renames it into place. Leaves no temporary
// file behind, whatever the outcome.
bool grab_into(const std::string& media_path, double time_seconds, std::pair<int, int> size,
               const fs::path& output) {
  const fs::path temp =
      output.parent_path() / ("." + output.filename().string() + ".tmp-" + new_uuid());
  std::error_code ec;
  if (grab_frame_jpeg(media_path, time_seconds, size.first, size.second, temp)) {
    fs::rename(temp, output, ec);
  }
  fs::remove(temp, ec);
  return fs::exists(output, ec);
}

}  // namespace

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

std::optional<fs::path> extract_thumbnail(const std::string& media_path, double time_seconds,
                                          std::pair<int, int> size,
                                          const std::optional<fs::path>& cache_dir) {
  const std::string path = detail::normalize_media_path(media_path);
  if (!path_exists(path)) return std::nullopt;

  fs::path dir;
  if (cache_dir) {
    dir = *cache_dir;
    ensure_directory(dir);
  } else {
    dir = get_default_cache_dir();
  }

  const fs::path output =
      dir / (detail::cache_key(path, time_seconds, size.first, size.second) + ".jpg");
  if (path_exists(output)) return output;

  if (is_thumbnail_available() && grab_into(path, time_seconds, size, output)) return output;
  return std::nullopt;
}

std::optional<fs::path> get_clip_thumbnail(const Clip& clip,
                                           const std::optional<fs::path>& cache_dir) {
  if (!clip.media_ref || !clip.media_ref->file_path || clip.media_ref->file_path->empty()) {
    return std::nullopt;
  }
  return extract_thumbnail(*clip.media_ref->file_path, ticks_to_seconds(clip.source_in),
                           kDefaultSize, cache_dir);
}

bool is_thumbnail_available() { return frame_grab_available(); }

fs::path get_default_cache_dir() {
  const fs::path dir = get_data_dir() / "thumbnails";
  ensure_directory(dir);
  return dir;
}

}  // namespace reelvane
