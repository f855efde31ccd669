// Thumbnails: one frame of a media file at a given time, scaled to fit a box, cached as a JPEG
// file named by the SHA-256 of "{path}:{time}:{w}x{h}". A cached file is returned without opening
// the media. The cache is held under a size cap, least recently used files going first. The cache
// directory is the caller's (the dashboard's is thumbnail_cache_dir of its data directory). Called
// by the dashboard's /thumbnail route and Settings on their request threads.
// Thread-safe: concurrent misses of one key each grab and rename into place; the running size
// of each cache directory is kept under a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/base/models.h"
#include "core/store/config.h"

namespace reelvane {

// Path of the cached JPEG for the media at `time_seconds` fitted into `size` (width, height), or
// absent when the media path does not exist, no frame can be grabbed (nothing is logged) or
// something other than a regular file stands under the key's name. A grab that takes the cache
// past `cache_limit_bytes` evicts least recently used files. Throws FileSystemError when the
// existence tests fail for another reason than absence, or when the cache directory cannot be
// created.
std::optional<std::filesystem::path> extract_thumbnail(
    const std::string& media_path, double time_seconds, std::pair<int, int> size,
    const std::filesystem::path& cache_dir,
    uint64_t cache_limit_bytes = DEFAULT_THUMBNAIL_CACHE_MB * 1000000);

// The bytes of a cached thumbnail, read without following a link; absent unless `file` is a
// regular file that can be read.
std::optional<std::string> read_cached_thumbnail(const std::filesystem::path& file);

// The bytes held by the cache's files, and the removal of least recently used ones until at most
// `limit_bytes` are held.
uint64_t thumbnail_cache_bytes(const std::filesystem::path& cache_dir);
void trim_thumbnail_cache(const std::filesystem::path& cache_dir, uint64_t limit_bytes);

// The thumbnail of the clip's media at its source in point; absent without touching the file
// system when the clip names no media file.
std::optional<std::filesystem::path> get_clip_thumbnail(const Clip& clip,
                                                        const std::filesystem::path& cache_dir);

// True when frames can be grabbed on this build.
bool is_thumbnail_available();

// The cache directory of a data directory: its "thumbnails" folder, created (with parents) when
// missing.
std::filesystem::path thumbnail_cache_dir(const std::filesystem::path& data_dir);

namespace detail {

// Lexical normalisation without the file system: runs of "/" collapse (a leading exactly-two
// "//" stays), "." components and a trailing "/" go, ".." stays, "" becomes ".".
std::string normalize_media_path(const std::string& path);

// 64 lower-case hex digits of SHA-256 over "{media_path}:{time to 3 decimals}:{width}x{height}".
std::string cache_key(const std::string& normalized_path, double time_seconds, int width,
                      int height);

}  // namespace detail
}  // namespace reelvane
