// reelvane-cli snapshot FILE: the snapshot of a project file as snapshot-file text, written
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

int run_snapshot(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: reelvane-cli snapshot FILE\n", stderr);
    return 2;
  }
  try {
    const ProjectSnapshot snapshot = parse_project(args[0]);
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
