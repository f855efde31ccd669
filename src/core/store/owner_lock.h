// One owner process per data directory. Two processes writing one history would each take the
// other's fresh snapshot files for leftovers of a kill and remove them, and store the same save
// twice; so every writer (the application, the dashboard tool) holds the owner lock, an flock on
// "reelvane.lock" in the data directory, for as long as it writes there. The kernel releases the
// lock when the holder dies, so a kill never leaves a stale owner. The file records the owner's
// process id and, at an orderly end, the moment it ended: the next owner removes leftovers only
// from before then. Thread-compatible; one lock per process and data directory.
#pragma once

#include <filesystem>

#include "core/base/errors.h"
#include "core/base/files.h"

namespace reelvane {

// Another process holds the owner lock of the data directory.
class DataDirInUse : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "DataDirInUse"; }
};

class OwnerLock {
 public:
  // Takes the lock of `data_dir` (which must exist) without waiting. Throws DataDirInUse naming
  // the folder and the owner's process id, FileSystemError when the lock file cannot be opened.
  explicit OwnerLock(const std::filesystem::path& data_dir);
  // Records the end and releases the lock.
  ~OwnerLock();
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

  // Files of the data directory last written before this moment come from earlier owners: the
  // end the previous owner recorded, or the moment this lock was taken when it recorded none
  // (it was killed) or one later than that (the clock was set back).
  std::filesystem::file_time_type previous_owner_end() const { return previous_owner_end_; }

 private:
  FileDescriptor fd_;
  std::filesystem::file_time_type previous_owner_end_;
};

// "reelvane.lock" in the data directory.
std::filesystem::path owner_lock_file(const std::filesystem::path& data_dir);

}  // namespace reelvane
