// The real program, twice on one data folder, with no display: the second start is refused with
// the reason while the first runs, and is let in once the first has been killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/store/storage_test_support.h"

extern char** environ;

namespace reelvane {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

const fs::path kProgram = fs::path(REELVANE_BINARY_DIR) / "src" / "desktop" / "reelvane";

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program with HOME at `home`, no display and no browser to hand the URL to; its standard
// error goes to `log`.
pid_t start_program(const fs::path& home, const fs::path& log) {
  const std::vector<std::string> env = {"HOME=" + home.string(),
                                        "PATH=/usr/bin:/bin",
                                        "LANG=C.UTF-8",
                                        "XDG_DATA_HOME=" + (home / "share").string(),
                                        "XDG_DATA_DIRS=" + (home / "share").string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "GSETTINGS_BACKEND=memory"};
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(kProgram.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Waits (a generous bound: start-up on a loaded machine) until the log names the dashboard.
bool serving(const fs::path& log) {
  for (int i = 0; i < 600; ++i) {
    if (read_text(log).find("Serving dashboard at ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int exit_status(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ProgramTest, OneOwnerPerDataFolderAcrossProcesses) {
  ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
  TempDir home;
  const fs::path data_dir = home.path() / ".reelvane";
  const pid_t first = start_program(home.path(), home.path() / "first.log");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(serving(home.path() / "first.log")) << read_text(home.path() / "first.log");

  const pid_t second = start_program(home.path(), home.path() / "second.log");
  ASSERT_GT(second, 0);
  EXPECT_EQ(exit_status(second), 1);
  const std::string refused = read_text(home.path() / "second.log");
  EXPECT_NE(refused.find("DataDirInUse: The data folder " + data_dir.string() +
                         " is in use by another Reelvane (process " + std::to_string(first) +
                         "); only one may keep a history there at a time"),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("Serving dashboard at "), std::string::npos) << refused;

  // A kill leaves no stale owner: the kernel lets go of the lock.
  ::kill(first, SIGKILL);
  EXPECT_EQ(exit_status(first), 128 + SIGKILL);
  const pid_t third = start_program(home.path(), home.path() / "third.log");
  ASSERT_GT(third, 0);
  EXPECT_TRUE(serving(home.path() / "third.log")) << read_text(home.path() / "third.log");
  // SIGTERM once the shell handles it: it is installed when the shell starts, after the server.
  for (int i = 0; i < 600; ++i) {
    if (read_text(home.path() / "third.log").find("No window can be opened here") !=
        std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(third, SIGTERM);
  EXPECT_EQ(exit_status(third), 0) << read_text(home.path() / "third.log");
}

}  // namespace
}  // namespace reelvane
