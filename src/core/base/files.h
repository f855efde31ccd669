// File handles of the storage code: an owned descriptor with its read loop, and the atomic
// writer every file the system keeps is written through (a temporary file beside the target,
// flushed, then renamed into place, so that no reader ever sees a half-written file).
// Thread-compatible: one object per thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace reelvane {

// Owns one open file descriptor and closes it when destroyed; -1 holds nothing.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // Opens `path` read-only (close-on-exec); check valid() for the outcome, errno for its cause.
  static FileDescriptor open_for_reading(const std::filesystem::path& path);
  // Opens `path` read-only when it is a regular file (links followed), never waiting on the way:
  // a FIFO or a device there neither blocks nor feeds the caller. When invalid, `*problem` says
  // why: "cannot open {path}: {reason}", or "cannot read {path}: Is a directory" / "…: not a
  // regular file".
  static FileDescriptor open_regular(const std::filesystem::path& path, std::string* problem);

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Gives up ownership without closing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false (errno set) when close fails, which for a written file can mean lost data.
  bool close();

  // Reads up to `size` bytes, retrying after a signal: the count read, 0 at end of file, -1 on
  // failure (errno set).
  long read_some(char* buffer, size_t size) const;

 private:
  int fd_;
};

// Writes `target` piece by piece through a temporary file beside it; commit() puts it in place.
// Destroyed uncommitted (a failure midway), it removes the temporary file and leaves `target`
// as it was. Every failure throws FileSystemError naming `target`.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::filesystem::path& target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view piece);
  // Flushes the text to the disk and renames it into place.
  void commit();

 private:
  [[noreturn]] void fail(const char* what, int error_number) const;

  const std::filesystem::path target_;
  const std::filesystem::path temp_;
  FileDescriptor fd_;
  bool committed_ = false;
};

}  // namespace reelvane
