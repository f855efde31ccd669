/*
 * Exercises path resolving, existence checks, atomic writing and file hashing against a real
 * directory. The fixture gives each test a fresh directory, already in resolved form, and removes
 * it afterwards. The resolving tests build links and gaps in it and compare whole paths, so an
 * unresolved link above that directory would spoil the expected values.
 */
#include "core/base/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/base/errors.h"
#include "core/base/hashing.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/reelvane-paths-XXXXXX";
    dir_ = fs::path(mkdtemp(tmpl));
    // /tmp may itself be a link, as on macOS. Without this step, expected paths built from dir_
    // would differ from what resolve_path returns.
    dir_ = fs::canonical(dir_);
  }
  // remove_all deletes links without following them, so the link loop made by one test does no
  // harm here.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PathsTest, ResolvesDotsLinksAndTrailingSlashesKeepingMissingParts) {
  fs::create_directories(dir_ / "real/sub");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  EXPECT_EQ(resolve_path(dir_ / "link/sub/"), dir_ / "real/sub");
  EXPECT_EQ(resolve_path(dir_ / "real/./sub/../sub"), dir_ / "real/sub");
  EXPECT_EQ(resolve_path(dir_ / "link/missing/x.prproj"), dir_ / "real/missing/x.prproj");
  // The working directory belongs to the whole process. It is put back before the test ends so
  // that later tests do not run inside a directory that has been removed.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(resolve_path("real"), dir_ / "real");
  // A leading ~ is an ordinary name here and is not expanded to a home directory.
  EXPECT_EQ(resolve_path("~/x"), dir_ / "~/x");
  fs::current_path(cwd);
}

// A save writes a temporary file and renames it away; the file's events arrive after it is
// gone, or while it goes. Resolving such a path must give its written form, never fail.
TEST_F(PathsTest, FileVanishingWhileResolvedStillResolves) {
  const fs::path file = dir_ / "Reel1.prproj.tmp";
  // Atomic because the main thread sets it while the other thread reads it.
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      std::ofstream(file) << "x";
      fs::remove(file);
    }
  });
  // Failures are counted, not asserted, inside the loop: leaving the test early would destroy a
  // thread that has not been joined, which ends the program.
  int failures = 0;
  for (int i = 0; i < 20000; ++i) {
    try {
      if (resolve_path(file) != file) ++failures;
    } catch (const FileSystemError&) {
      ++failures;
    }
  }
  // Must come before the join, or the other thread would loop on and the join would not return.
  done = true;
  churn.join();
  EXPECT_EQ(failures, 0);
}

// As `realpath -m`: a ".." after a missing component goes back up, and what follows is resolved
// again, links included.
TEST_F(PathsTest, LinksAfterAMissingComponentAndDotDotAreResolved) {
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  // The target is relative to the link's own directory and leads to a second link: relative goes
  // to link, and link goes to real.
  fs::create_symlink("real/../link", dir_ / "relative");
  EXPECT_EQ(resolve_path(dir_ / "missing/../link"), dir_ / "real");
  EXPECT_EQ(resolve_path(dir_ / "missing/more/../../link/x"), dir_ / "real/x");
  EXPECT_EQ(resolve_path(dir_ / "relative/missing"), dir_ / "real/missing");
  // Climbs above the test directory and comes back in by its name, so the steps up must be applied
  // to the resolved path.
  EXPECT_EQ(resolve_path(dir_ / "real/../../" / dir_.filename() / "link"), dir_ / "real");
  EXPECT_EQ(resolve_path("/.."), fs::path("/"));
}

TEST_F(PathsTest, SymlinkLoopFails) {
  fs::create_symlink(dir_ / "b", dir_ / "a");
  fs::create_symlink(dir_ / "a", dir_ / "b");
  // A loop has no resolved form, so resolving throws, while the existence check answers false for
  // the same link.
  EXPECT_THROW(resolve_path(dir_ / "a/x"), FileSystemError);
  EXPECT_FALSE(path_exists(dir_ / "a"));
}

// The system would read "/dir\0/x" as "/dir": such a path names nothing and resolves to nothing.
TEST_F(PathsTest, PathHoldingANulByteNamesNothing) {
  // The length is given because a string built from the literal alone would stop at the NUL and be
  // empty.
  const fs::path with_nul = dir_.string() + std::string("\0/x", 3);
  EXPECT_THROW(resolve_path(with_nul), FileSystemError);
  EXPECT_FALSE(path_exists(with_nul));
  EXPECT_TRUE(path_exists(dir_));
}

TEST_F(PathsTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "config.json";
  write_file_atomically(target, "first");
  write_file_atomically(target, "second");
  EXPECT_EQ(read_file(target), "second");
  int entries = 0;
  // Counts everything left in the directory: a temporary file from either write would make it more
  // than one.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
  // The parent directory is not created on demand; its absence is an error.
  EXPECT_THROW(write_file_atomically(dir_ / "missing/x", "y"), FileSystemError);
}

TEST_F(PathsTest, HashesFilesAndBytes) {
  // A well-known SHA-256 result ties the hash to the standard. The next check could pass with a
  // wrong algorithm, since it compares two results of the same code.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string big(20000, 'x');
  write_file_atomically(dir_ / "f", big);
  EXPECT_EQ(sha256_file(dir_ / "f"), sha256_hex(big));
  try {
    sha256_file(dir_ / "nope");
    FAIL();
  } catch (const FileUnreadable& e) {
    // The message holds the path and the system's reason.
    EXPECT_EQ(std::string(e.what()),
              "cannot open " + (dir_ / "nope").string() + ": No such file or directory");
  }
}

}  // namespace
}  // namespace reelvane
