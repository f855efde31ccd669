/*
 * Wraps POSIX descriptors and replaces files by way of a temporary one. An AtomicFileWriter is
 * constructed, given its text through write() and finished with one commit(); until the rename in
 * there the target is not touched. It holds the temporary file through a FileDescriptor, which
 * closes it when an exception ends the work early. The writer's system call failures are thrown by
 * fail(), which is handed the error number.
 */
#include "core/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "core/base/errors.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

// ".{name}.tmp-{random}" beside the target: hidden, and never the name of a kept file.
fs::path temp_beside(const fs::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // rename cannot cross file systems, so the temporary file goes in the target's own directory. A
  // bare file name has an empty parent, which stands for ".".
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::ostringstream name;
  name << "." << target.filename().string() << ".tmp-" << std::hex << rng();
  return dir / name.str();
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor FileDescriptor::open_for_reading(const fs::path& path) {
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

FileDescriptor FileDescriptor::open_regular(const fs::path& path, std::string* problem) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    *problem = "cannot open " + path.string() + ": " + std::strerror(errno);
    return fd;
  }
  // Asks about the open descriptor, not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    *problem = "cannot read " + path.string() + ": " + std::strerror(errno);
    return FileDescriptor();
  }
  if (!S_ISREG(info.st_mode)) {
    *problem = "cannot read " + path.string() + ": " +
               (S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    return FileDescriptor();
  }
  // Non-blocking mode was needed for the open alone; the other flags are kept.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *problem = "cannot read " + path.string() + ": " + std::strerror(errno);
    return FileDescriptor();
  }
  return fd;
}

// release() runs before the close, so the destructor cannot close the same number again, even
// after a failure. Holding nothing counts as success.
bool FileDescriptor::close() { return fd_ < 0 || ::close(release()) == 0; }

long FileDescriptor::read_some(char* buffer, size_t size) const {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

AtomicFileWriter::AtomicFileWriter(const fs::path& target)
    : target_(target), temp_(temp_beside(target)) {
  // O_EXCL makes the open fail on a name that exists, instead of writing into another writer's
  // file.
  fd_ = FileDescriptor(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd_.valid()) fail("write", errno);
  // The new file keeps the permission bits of the one it replaces.
  struct stat previous {};
  if (::stat(target_.c_str(), &previous) == 0 && S_ISREG(previous.st_mode) &&
      ::fchmod(fd_.get(), previous.st_mode & 07777) != 0) {
    // Saved first, because the close and unlink below may overwrite errno.
    const int error_number = errno;
    fd_.close();
    ::unlink(temp_.c_str());  // the destructor of a half-made writer does not run
    fail("keep the permissions of", error_number);
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  fd_.close();
  if (!committed_) ::unlink(temp_.c_str());
}

void AtomicFileWriter::write(std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t n = ::write(fd_.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    // One call may take only part of the piece: if 4 of 10 bytes are written, the loop goes on
    // with the other 6.
    piece.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicFileWriter::commit() {
  // The order matters: the data is flushed before the target's name can point to it, and close may
  // still report a failed write. committed_ is set last, so a failure at any step leaves the
  // temporary file for the destructor to remove.
  if (::fsync(fd_.get()) != 0) fail("flush", errno);
  if (!fd_.close()) fail("write", errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail("replace", errno);
  committed_ = true;
}

void AtomicFileWriter::fail(const char* what, int error_number) const {
  throw FileSystemError(std::string("cannot ") + what + " " + target_.string() + ": " +
                        std::strerror(error_number));
}

}  // namespace reelvane
