#include "core/base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "core/base/errors.h"

namespace fs = std::filesystem;

namespace reelvane {

namespace {

// weakly_canonical tests how far the path exists and then resolves that part; a file removed or
// renamed in between (a save's temporary file) makes the second step fail. Trying again sees the
// shorter existing part. A last component that keeps coming and going is given as written after
// its folder is resolved, which is what the path resolves to while it is gone.
fs::path weakly_canonical_settled(const fs::path& absolute) {
  constexpr int kAttempts = 4;
  std::error_code ec;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ec.clear();
    fs::path result = fs::weakly_canonical(absolute, ec);
    if (!ec) return result;
    if (ec.value() != ENOENT) break;
  }
  const fs::path name = absolute.filename();
  if (ec.value() == ENOENT && absolute.has_parent_path() && absolute.parent_path() != absolute &&
      !name.empty() && name != "." && name != "..") {
    return weakly_canonical_settled(absolute.parent_path()) / name;
  }
  throw fs::filesystem_error("cannot make canonical path", absolute, ec);
}

}  // namespace

fs::path resolve_path(const fs::path& path) {
  // The system calls below read a name only up to a NUL byte ("/a\0/b" would be "/a"), so
  // such a path cannot be resolved as written.
  if (path.native().find('\0') != std::string::npos) {
    throw FileSystemError("cannot resolve path " + path.string() + ": it holds a NUL byte");
  }
  try {
    fs::path result = weakly_canonical_settled(fs::absolute(path));
    // A trailing separator leaves an empty last component; the resolved form has none.
    std::string text = result.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
  } catch (const fs::filesystem_error&) {
    std::throw_with_nested(FileSystemError("cannot resolve path " + path.string()));
  }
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
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::ostringstream name;
  name << "." << target.filename().string() << ".tmp-" << std::hex << rng();
  const fs::path temp = dir / name.str();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw FileSystemError("cannot write " + target.string() + ": " + std::strerror(errno));
  }
  const auto fail = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw FileSystemError(std::string("cannot ") + what + " " + target.string() + ": " +
                          std::strerror(err));
  };
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail("flush");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw FileSystemError("cannot write " + target.string() + ": " + std::strerror(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw FileSystemError("cannot replace " + target.string() + ": " + std::strerror(err));
  }
}

std::string read_file(const fs::path& path) {
  // Plain reads to the end: a stream's size query on a folder gives a bogus size, and the
  // allocation then fails with no word of the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError("cannot open " + path.string() + ": " + std::strerror(errno));
  std::string data;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    data.reserve(static_cast<size_t>(info.st_size));
  }
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw FileSystemError("cannot read " + path.string() + ": " + std::strerror(err));
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace reelvane
