#include "core/base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "core/base/errors.h"
#include "core/base/files.h"

namespace fs = std::filesystem;

namespace reelvane {

namespace {

// Links followed in one resolution before it counts as a loop (the system's own limit).
constexpr int kMaxLinks = 40;

std::vector<std::string> components_of(const std::string& text) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) parts.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

[[noreturn]] void resolution_failed(const fs::path& path, const std::string& at, int err) {
  std::string message = "cannot resolve path " + path.string() + ": " + std::strerror(err);
  if (at != path.string()) message += " at " + at;
  throw FileSystemError(message);
}

// Resolution one component at a time, the way `realpath -m` does it: a component that exists is
// taken with its links resolved; one that does not is kept as written; ".." goes up from what
// has been resolved so far, so a link after a missing component and a ".." is still resolved.
// Each component is looked at once, so a file that comes and goes while it is resolved reads as
// present or as missing, never as a failure.
fs::path resolve_components(const fs::path& path, const std::string& absolute) {
  std::vector<std::string> pending = components_of(absolute);
  std::reverse(pending.begin(), pending.end());  // the next component is at the back
  std::string result;                            // "" stands for "/"
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      result.erase(result.empty() ? 0 : result.rfind('/'));
      continue;
    }
    const std::string candidate = result + "/" + part;
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) {
      const int err = errno;
      if (err != ENOENT && err != ENOTDIR) resolution_failed(path, candidate, err);
      result = candidate;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      result = candidate;
      continue;
    }
    if (++links > kMaxLinks) resolution_failed(path, candidate, ELOOP);
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
    if (n < 0 && errno != ENOENT && errno != EINVAL) resolution_failed(path, candidate, errno);
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
      // Gone, replaced or grown since lstat: look at the component again.
      pending.push_back(part);
      continue;
    }
    target.resize(static_cast<size_t>(n));
    if (target.front() == '/') result.clear();
    const std::vector<std::string> link_parts = components_of(target);
    pending.insert(pending.end(), link_parts.rbegin(), link_parts.rend());
  }
  return fs::path(result.empty() ? "/" : result);
}

}  // namespace

fs::path resolve_path(const fs::path& path) {
  // The system calls below read a name only up to a NUL byte ("/a\0/b" would be "/a"), so
  // such a path cannot be resolved as written.
  if (path.native().find('\0') != std::string::npos) {
    throw FileSystemError("cannot resolve path " + path.string() + ": it holds a NUL byte");
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) {
    try {
      throw fs::filesystem_error("cannot make the path absolute", path, ec);
    } catch (const fs::filesystem_error&) {
      std::throw_with_nested(FileSystemError("cannot resolve path " + path.string()));
    }
  }
  return resolve_components(path, absolute.string());
}

bool path_exists(const fs::path& path) {
  // A name holding a NUL byte names nothing; testing it would test its first part.
  if (path.native().find('\0') != std::string::npos) return false;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) {
    const int e = ec.value();
    if (e == ENOENT || e == ENOTDIR || e == ELOOP || e == ENAMETOOLONG) return false;
    throw FileSystemError("cannot test " + path.string() + ": " + ec.message());
  }
  return fs::exists(st);
}

fs::path home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir);
  }
  throw FileSystemError("cannot find the home directory (HOME unset, no password entry)");
}

void write_file_atomically(const fs::path& target, std::string_view content) {
  AtomicFileWriter writer(target);
  writer.write(content);
  writer.commit();
}

std::string read_file(const fs::path& path, size_t max_bytes) {
  // Plain reads to the end: a stream's size query on a folder gives a bogus size, and the
  // allocation then fails with no word of the file.
  std::string problem;
  const FileDescriptor fd = FileDescriptor::open_regular(path, &problem);
  if (!fd.valid()) throw FileSystemError(problem);
  std::string data;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    data.reserve(std::min(static_cast<size_t>(info.st_size), max_bytes));
  }
  char buffer[1 << 16];
  while (true) {
    const long n = fd.read_some(buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) throw FileSystemError("cannot read " + path.string() + ": " + std::strerror(errno));
    if (static_cast<size_t>(n) > max_bytes - data.size()) {
      throw FileSystemError("cannot read " + path.string() + ": larger than " +
                            std::to_string(max_bytes) + " bytes");
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace reelvane
