// reelvane-cli: look into project files and snapshot files from a terminal or a script.
//   reelvane-cli snapshot FILE                 the snapshot of a project file, as snapshot-file
//   text reelvane-cli diff [--format F] OLD NEW     the changes between two project or snapshot
//   files
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: reelvane-cli snapshot [--] FILE\n"
    "       reelvane-cli diff [--format text|json|csv|edl|xlsx|fcpxml|otio] [--sequence NAME] "
    "[-o FILE] OLD "
    "NEW\n"
    "       reelvane-cli history copy --from sqlite:DIR|postgresql://… --to …\n"
    "       reelvane-cli --help | --version\n"
    "OLD and NEW may each be a project file (.prproj) or a snapshot file (.json).\n"
    "diff exits 0 when nothing changed, 1 when something changed, 2 on trouble;\n"
    "'reelvane-cli diff --help' and 'reelvane-cli snapshot --help' tell more.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (command == "--version") {
    std::printf("reelvane-cli %s\n", REELVANE_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (command == "snapshot") return reelvane::cli::run_snapshot(args);
  if (command == "diff") return reelvane::cli::run_diff(args);
  if (command == "history") return reelvane::cli::run_history(args);
  std::fprintf(stderr, "reelvane-cli: unknown command %s\n%s", command.c_str(), kUsage);
  return 2;
}
