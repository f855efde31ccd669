// reelvane-cli snapshot [--] FILE: the snapshot of a project file as snapshot-file text, written
// straight from the records as they are turned into text (no JSON tree, no whole-text string).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "core/base/errors.h"
#include "core/base/models.h"
#include "core/read/parser.h"
#include "core/store/snapshot_text.h"

namespace reelvane::cli {

const char* const kSnapshotUsage =
    "usage: reelvane-cli snapshot [--] FILE\n"
    "Reads the project file FILE (.prproj) and prints what Reelvane keeps of it, as the JSON\n"
    "text of a snapshot file. \"--\" ends the options, for a FILE whose name starts with \"-\".\n"
    "Exit status: 0 when FILE was read, 1 when it cannot be read, 2 on a usage error.\n";

int run_snapshot(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  bool options_end = false;
  for (const std::string& arg : args) {
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      files.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kSnapshotUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    } else {
      std::fprintf(stderr, "reelvane-cli snapshot: unknown option %s\n%s", arg.c_str(),
                   kSnapshotUsage);
      return 2;
    }
  }
  if (files.size() != 1) {
    std::fputs(kSnapshotUsage, stderr);
    return 2;
  }
  try {
    const ProjectSnapshot snapshot = parse_project(files[0]);
    // Standard output is written in the writer's own pieces, without stdio's buffer in between.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    detail::write_snapshot_text(snapshot, [](std::string_view piece) {
      if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) {
        throw ExportError(std::string("Cannot write to standard output: ") + std::strerror(errno));
      }
    });
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", failure_kind(e).c_str(), e.what());
    return 1;
  }
}

}  // namespace reelvane::cli
