/*
 * Scans all the arguments before printing anything, then either answers with an exit code or
 * leaves the start to the caller.
 */
#include "desktop/command_line.h"

#include <string_view>

#include "desktop/version.h"

namespace reelvane {
namespace {

constexpr std::string_view kUsage =
    "usage: reelvane [--help | --version]\n"
    "Watches Premiere Pro project files and keeps every save, compares each save with the one\n"
    "before and shows the changed shots in a window. Projects to watch are chosen in the\n"
    "window's Settings; history and settings are kept in ~/.reelvane. Started again while it\n"
    "runs, it brings its window forward.\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n"
    "reelvane-cli reads and compares project files from a terminal.\n";

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv, std::ostream& out) {
  bool help = false;
  bool version_asked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The flags only accumulate, so order does not matter and help wins: "--version --help" prints
    // the usage.
    help = help || arg == "--help" || arg == "-h";
    version_asked = version_asked || arg == "--version";
  }
  if (help) {
    out << kUsage;
  } else if (version_asked) {
    out << "reelvane " << version << '\n';
  } else {
    return std::nullopt;
  }
  // A stream keeps its failed state, so this one test after flushing also catches an earlier write
  // that failed.
  return out.flush() ? 0 : 2;
}

}  // namespace reelvane
