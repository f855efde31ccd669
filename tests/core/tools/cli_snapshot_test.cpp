// reelvane-cli snapshot, run as a real process on a generated project file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/json_text.h"
#include "core/base/models.h"
#include "core/read/parser.h"
#include "core/store/snapshots.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

// Runs reelvane-cli snapshot on generated project files and checks the exit status and both output
// streams. One test loads the printed snapshot back and compares the text with what the library
// produces for the same project; the others cover failures, help and argument handling. Output and
// messages pass through files in a temporary directory that belongs to the running test. Status 1
// marks a read or write failure, 2 a usage error.
const fs::path kCli = fs::path(REELVANE_BINARY_DIR) / "tools" / "reelvane-cli";

// Yields an empty string for a file that cannot be opened, so the checks for an empty err.txt rely
// on the shell having created it.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class CliSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("reelvane-cli-snapshot-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The exit status of `reelvane-cli snapshot FILE >OUT 2>err.txt`.
  int run(const fs::path& file, const std::string& out) {
    // The output target goes into the command as given, so a caller must quote a path that needs
    // it. The file name is passed as a full path, which is how it appears in error messages.
    const std::string command = "'" + kCli.string() + "' snapshot '" + file.string() + "' >" + out +
                                " 2>'" + (dir_ / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  fs::path dir_;
};

TEST_F(CliSnapshotTest, PrintsTheSnapshotFileTextOfTheRecordsByteForByte) {
  gen::GeneratorOptions options;
  options.clips_per_track = 40;
  options.sequences = 2;
  gen::GenProject project = gen::generate_project(options);
  // Texts that need escaping: quotes, a backslash, a tab, non-ASCII and beyond U+FFFF.
  gen::rename_sequence(project, 0, "Reel \"1\" \\ \t caf\u00e9 \U0001F3AC");
  gen::write_project(project, options, dir_ / "p.prproj");

  ASSERT_EQ(run(dir_ / "p.prproj", "'" + (dir_ / "out.json").string() + "'"), 0)
      << read_all(dir_ / "err.txt");
  const std::string out = read_all(dir_ / "out.json");

  // Each read makes its own snapshot id and time; everything else is the file's.
  ProjectSnapshot expected = parse_project(dir_ / "p.prproj");
  // Loaded back only to borrow the id and time of that run; with these two copied over, the
  // comparison below can demand identical bytes.
  const ProjectSnapshot printed = load_snapshot_file(dir_ / "out.json");
  expected.snapshot_id = printed.snapshot_id;
  expected.timestamp = printed.timestamp;
  EXPECT_EQ(out, to_snapshot_text(to_json(expected)));
  EXPECT_EQ(read_all(dir_ / "err.txt"), "");
}

TEST_F(CliSnapshotTest, FailsWithTheReasonWhenTheTextCannotBeWrittenOrTheFileRead) {
  gen::GeneratorOptions options;
  options.clips_per_track = 3;
  gen::write_project(gen::generate_project(options), options, dir_ / "p.prproj");
  // On Linux /dev/full opens normally and fails every write with "No space left on device", so the
  // tool has to notice the failed write itself to exit with 1.
  EXPECT_EQ(run(dir_ / "p.prproj", "/dev/full"), 1);
  EXPECT_EQ(read_all(dir_ / "err.txt"),
            "ExportError: Cannot write to standard output: No space left on device\n");

  EXPECT_EQ(run(dir_ / "missing.prproj", "/dev/null"), 1);
  EXPECT_EQ(read_all(dir_ / "err.txt"), "FileUnreadable: cannot open " +
                                            (dir_ / "missing.prproj").string() +
                                            ": No such file or directory\n");
}

// The help, the options, and a file whose name looks like one.
TEST_F(CliSnapshotTest, AnswersHelpAndReadsOnlyWhatIsAFile) {
  const fs::path& dir = dir_;
  gen::GeneratorOptions options;
  options.clips_per_track = 2;
  // A project whose file name is an option's: only "--" makes it a file.
  gen::write_project(gen::generate_project(options), options, dir / "--help");

  const std::string usage_head = "usage: reelvane-cli snapshot [--] FILE\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out_start;
    // An empty start means that the stream must be empty, not that its content does not matter.
    std::string err_start;
  } const kCases[] = {
      {"help", {"--help"}, 0, usage_head, ""},
      {"short help", {"-h"}, 0, usage_head, ""},
      {"help among files", {"a.prproj", "--help"}, 0, usage_head, ""},
      {"file named --help", {"--", "--help"}, 0, "{", ""},
      {"unknown option",
       {"--fast", "a.prproj"},
       2,
       "",
       "reelvane-cli snapshot: unknown option --fast\n" + usage_head},
      {"no file", {}, 2, "", usage_head},
      {"two files", {"a", "b"}, 2, "", usage_head},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Does not use run(), whose full path could never look like an option. After the cd, the bare
    // name --help can mean either the flag or the file, and the case with "--" must print JSON,
    // starting with a brace.
    std::string command = "cd '" + dir.string() + "' && '" + kCli.string() + "' snapshot";
    for (const std::string& arg : c.args) command += " '" + arg + "'";
    command += " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status);
    const std::string out = read_all(dir / "out.txt");
    const std::string err = read_all(dir / "err.txt");
    EXPECT_TRUE(out.starts_with(c.out_start)) << out.substr(0, 200);
    // Needed because starts_with("") is true for any text; comparing emptiness on both sides
    // catches unexpected output.
    EXPECT_EQ(out.empty(), c.out_start.empty()) << out.substr(0, 200);
    EXPECT_TRUE(err.starts_with(c.err_start)) << err;
    EXPECT_EQ(err.empty(), c.err_start.empty()) << err;
  }
}

}  // namespace
}  // namespace reelvane
