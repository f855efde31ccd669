/*
 * Checks that a data folder has one owner at a time and that a new owner learns when the previous
 * one ended. The lock is held for the lifetime of an OwnerLock object, so the tests start and end
 * ownership through scopes and reset(). The end time is read back from the lock file, which one
 * test also writes by hand.
 */
#include "core/store/owner_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/store/storage_test_support.h"

namespace reelvane {
namespace {

using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

TEST(OwnerLockTest, ASecondOwnerIsRefusedUntilTheFirstLetsGo) {
  TempDir data;
  // Held by pointer so that it can be released in the middle of the test.
  auto first = std::make_unique<OwnerLock>(data.path());
  // flock conflicts between two opens of the file, in one process as across two.
  try {
    OwnerLock second(data.path());
    FAIL() << "a second owner was let in";
  } catch (const DataDirInUse& e) {
    // Both owners live in this process, so the holder named in the message is this process's own
    // id.
    EXPECT_EQ(std::string(e.what()), "The data folder " + data.path().string() +
                                         " is in use by another Reelvane (process " +
                                         std::to_string(::getpid()) +
                                         "); only one may keep a history there at a time");
  }
  first.reset();
  EXPECT_NO_THROW(OwnerLock again(data.path()));
}

TEST(OwnerLockTest, PreviousOwnersEndIsTheRecordedOneOrElseTheMomentOfTaking) {
  TempDir data;
  const auto before_first_end = fs::file_time_type::clock::now();
  { OwnerLock first(data.path()); }
  const auto after_first_end = fs::file_time_type::clock::now();
  // Some time passes between the end and the next start.
  ::usleep(20'000);
  {
    OwnerLock next(data.path());
    // The end must lie between the two readings around the first owner's scope. The moment of
    // taking comes at least 20 ms after the later one and would break the upper bound.
    EXPECT_GE(next.previous_owner_end(), before_first_end);
    EXPECT_LE(next.previous_owner_end(), after_first_end);
  }

  struct Case {
    const char* name;
    std::string text;  // what the previous owner left in the lock file
  };
  const Case kCases[] = {
      {"killed: no end recorded", "pid 4242\n"},
      {"an end after the present (the clock was set back)",
       "pid 4242\nended " +
           std::to_string((fs::file_time_type::clock::now() + std::chrono::hours(24))
                              .time_since_epoch()
                              .count()) +
           "\n"},
      {"an end that does not read", "pid 4242\nended soon\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole file, including the end recorded by the lock of the round before.
    write_text(owner_lock_file(data.path()), c.text);
    const auto before = fs::file_time_type::clock::now();
    OwnerLock next(data.path());
    // None of these texts gives a usable end, so the moment of taking stands in, and it must fall
    // between the two clock readings.
    EXPECT_GE(next.previous_owner_end(), before);
    EXPECT_LE(next.previous_owner_end(), fs::file_time_type::clock::now());
  }
}

TEST(OwnerLockTest, ALockFileThatCannotBeOpenedIsAFileSystemError) {
  TempDir data;
  const fs::path missing = data.path() / "missing";
  try {
    OwnerLock lock(missing);
    FAIL() << "locked a folder that is not there";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open " + (missing / "reelvane.lock").string() +
                                         ": No such file or directory");
  }
}

}  // namespace
}  // namespace reelvane
