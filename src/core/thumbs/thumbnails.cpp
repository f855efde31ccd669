// Thumbnail cache. The order of the tests matters: the media path is tested first (a missing one
// creates nothing, not even the cache directory), then the cache directory is created, then the
// cache file is tested. A cached file is returned as it stands, without opening the media or
// asking whether frames can be grabbed. A grab writes to a temporary name in the cache directory
// and is renamed into place, so a concurrent request never reads half a JPEG.
//
// Only regular files count as cached: a link (or anything else) standing under a key's name is
// never followed or handed out; a link is removed and the frame grabbed again.
//
// Size cap: each use of a cached file sets its modification time to now, so the oldest
// modification time marks the least recently used file. The process keeps a running total per
// cache directory (one scan on first use, then the size of each file added); when a new file
// takes it past the cap, the directory is scanned and the least recently used files are removed
// until it is at nine tenths of the cap, so that the next few grabs do not scan again.
#include "core/thumbs/thumbnails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/paths.h"
#include "core/base/thread_annotations.h"
#include "core/base/timecode.h"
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

enum class CacheEntry { absent, regular, other };

CacheEntry cache_entry(const fs::path& output) {
  struct stat info {};
  if (::lstat(output.c_str(), &info) != 0) {
    if (errno == ENOENT) return CacheEntry::absent;
    try {
      throw std::system_error(errno, std::generic_category(), output.string());
    } catch (...) {
      std::throw_with_nested(FileSystemError("cannot test the thumbnail " + output.string()));
    }
  }
  if (S_ISREG(info.st_mode)) return CacheEntry::regular;
  // A link planted under a key's name goes; anything else is left alone and never served.
  if (S_ISLNK(info.st_mode) && ::unlink(output.c_str()) == 0) return CacheEntry::absent;
  return CacheEntry::other;
}

void mark_used(const fs::path& file) {
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct CachedFile {
  fs::path path;
  uint64_t bytes = 0;
  timespec used{};
};

// The regular "*.jpg" files directly inside `dir`.
std::vector<CachedFile> cached_files(const fs::path& dir) {
  std::vector<CachedFile> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != ".jpg") continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back({path, static_cast<uint64_t>(info.st_size), info.st_mtim});
  }
  return files;
}

uint64_t total_bytes(const std::vector<CachedFile>& files) {
  uint64_t total = 0;
  for (const auto& f : files) total += f.bytes;
  return total;
}

// Removes least recently used files until at most `target` bytes are left; returns what is left.
uint64_t evict_to(const fs::path& dir, uint64_t target) {
  std::vector<CachedFile> files = cached_files(dir);
  uint64_t total = total_bytes(files);
  std::sort(files.begin(), files.end(), [](const CachedFile& a, const CachedFile& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                          : a.used.tv_nsec < b.used.tv_nsec;
  });
  for (const auto& f : files) {
    if (total <= target) break;
    if (::unlink(f.path.c_str()) == 0) total -= f.bytes;
  }
  return total;
}

// Running totals per cache directory. Never destroyed: request threads may use it at exit.
struct CacheTotals {
  std::mutex lock;
  std::map<fs::path, uint64_t> bytes GUARDED_BY(lock);
};

CacheTotals& cache_totals() {
  static auto* totals = new CacheTotals;
  return *totals;
}

void note_added(const fs::path& dir, const fs::path& file, uint64_t limit_bytes) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  CacheTotals& totals = cache_totals();
  std::lock_guard hold(totals.lock);
  auto [it, first] = totals.bytes.try_emplace(dir, 0);
  it->second = first ? total_bytes(cached_files(dir)) : it->second + (ec ? 0 : size);
  if (it->second > limit_bytes) it->second = evict_to(dir, limit_bytes / 10 * 9);
}

}  // namespace

std::optional<fs::path> extract_thumbnail(const std::string& media_path, double time_seconds,
                                          std::pair<int, int> size, const fs::path& cache_dir,
                                          uint64_t cache_limit_bytes) {
  const std::string path = detail::normalize_media_path(media_path);
  if (!path_exists(path)) return std::nullopt;

  const fs::path& dir = cache_dir;
  ensure_directory(dir);

  const fs::path output =
      dir / (detail::cache_key(path, time_seconds, size.first, size.second) + ".jpg");
  switch (cache_entry(output)) {
    case CacheEntry::regular:
      mark_used(output);
      return output;
    case CacheEntry::other:
      return std::nullopt;
    case CacheEntry::absent:
      break;
  }

  if (!is_thumbnail_available() || !grab_into(path, time_seconds, size, output)) {
    return std::nullopt;
  }
  note_added(dir, output, cache_limit_bytes);
  // Evicted at once under a cap smaller than one image: nothing to hand out.
  if (cache_entry(output) != CacheEntry::regular) return std::nullopt;
  return output;
}

std::optional<fs::path> get_clip_thumbnail(const Clip& clip, const fs::path& cache_dir) {
  if (!clip.media_ref || !clip.media_ref->file_path || clip.media_ref->file_path->empty()) {
    return std::nullopt;
  }
  return extract_thumbnail(*clip.media_ref->file_path, ticks_to_seconds(clip.source_in),
                           kDefaultSize, cache_dir);
}

std::optional<std::string> read_cached_thumbnail(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> data;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    data.emplace();
    char buffer[1 << 16];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) data->append(buffer, static_cast<size_t>(n));
    }
    if (n < 0) data.reset();
  }
  ::close(fd);
  return data;
}

uint64_t thumbnail_cache_bytes(const fs::path& cache_dir) {
  return total_bytes(cached_files(cache_dir));
}

void trim_thumbnail_cache(const fs::path& cache_dir, uint64_t limit_bytes) {
  CacheTotals& totals = cache_totals();
  std::lock_guard hold(totals.lock);
  totals.bytes[cache_dir] = evict_to(cache_dir, limit_bytes);
}

bool is_thumbnail_available() { return frame_grab_available(); }

fs::path thumbnail_cache_dir(const fs::path& data_dir) {
  const fs::path dir = data_dir / "thumbnails";
  ensure_directory(dir);
  return dir;
}

}  // namespace reelvane
