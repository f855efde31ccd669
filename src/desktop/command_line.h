// What `reelvane` answers on its command line before anything starts: --help and --version
// print and end the program, so that they never open a window, read HOME or touch the data
// folder. Any other argument is the start's own (a second start hands its arguments to the
// running window). Called by main before run_main. Thread-compatible.
#pragma once

#include <optional>
#include <ostream>

namespace reelvane {

// 0 (or 2 when `out` cannot be written) after printing the usage for "--help" or "-h", or the
// version for "--version", written to `out`; nullopt when neither is among the arguments and
// the application should start.
std::optional<int> answer_command_line(int argc, const char* const* argv, std::ostream& out);

}  // namespace reelvane
