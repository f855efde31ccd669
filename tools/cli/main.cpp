// reelvane-cli: look into project files and snapshot files from a terminal or a script.
//   reelvane-cli snapshot FILE          the snapshot of a project file, as snapshot-file text
//   reelvane-cli diff [--json] OLD NEW  the changes between two project or snapshot files
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

int usage() {
  std::fputs(
      "usage: reelvane-cli snapshot FILE\n"
      "       reelvane-cli diff [--json] OLD NEW\n"
      "OLD and NEW may each be a project file (.prproj) or a snapshot file (.json).\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "snapshot") return reelvane::cli::run_snapshot(args);
  if (command == "diff") return reelvane::cli::run_diff(args);
  return usage();
}
