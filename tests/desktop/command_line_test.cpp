// The application's command line, run as a real process: --help and --version answer and end
// without starting anything (no window, no data folder in HOME).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace reelvane {
namespace {

namespace fs = std::filesystem;

const fs::path kApp = fs::path(REELVANE_BINARY_DIR) / "src" / "desktop" / "reelvane";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(CommandLineTest, HelpAndVersionAnswerWithoutStarting) {
  const fs::path dir =
      fs::temp_directory_path() / ("reelvane-command-line-" + std::to_string(::getpid()));
  const fs::path home = dir / "home";
  fs::remove_all(dir);
  fs::create_directories(home);
  const std::string usage_head = "usage: reelvane [--help | --version]\n";
  struct Case {
    const char* name;
    const char* env;  // before the command
    const char* args;
    int status;
    std::string out_start;
    std::string err_start;
  } const kCases[] = {
      {"help", "HOME='%HOME%'", "--help", 0, usage_head, ""},
      {"help without HOME", "env -u HOME", "--help", 0, usage_head, ""},
      {"short help", "env -u HOME", "-h", 0, usage_head, ""},
      {"version", "env -u HOME DISPLAY=", "--version", 0, "reelvane 0.1.8\n", ""},
      {"help among other arguments", "env -u HOME", "--open two --help", 0, usage_head, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string env = c.env;
    if (const auto at = env.find("%HOME%"); at != std::string::npos) env.replace(at, 6, home);
    // Bounded: an application that started after all would otherwise run until killed.
    const std::string command = "cd '" + dir.string() + "' && " + env + " timeout 30 '" +
                                kApp.string() + "' " + c.args + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status);
    const std::string out = read_all(dir / "out.txt");
    const std::string err = read_all(dir / "err.txt");
    EXPECT_TRUE(out.starts_with(c.out_start)) << out;
    EXPECT_EQ(out.empty(), c.out_start.empty()) << out;
    EXPECT_TRUE(err.starts_with(c.err_start)) << err;
    EXPECT_EQ(err.empty(), c.err_start.empty()) << err;
  }
  // Nothing was started: no data folder, no log, in the HOME it was given.
  EXPECT_TRUE(fs::is_empty(home));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace reelvane
