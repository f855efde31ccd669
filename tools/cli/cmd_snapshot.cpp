// reelvane-cli snapshot FILE: the snapshot of a project file as snapshot-file text.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/models.h"
#include "core/read/parser.h"

namespace reelvane::cli {

// Reads the one project file named, turns its snapshot into text and writes that to standard
// output, with failures reported on standard error.
int run_snapshot(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: reelvane-cli snapshot FILE\n", stderr);
    return 2;
  }
  try {
    // The whole text is built before the first byte goes out, so a parse that throws leaves
    // standard output empty.
    const std::string text = to_snapshot_text(to_json(parse_project(args[0])));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", failure_kind(e).c_str(), e.what());
    return 1;
  }
}

}  // namespace reelvane::cli
