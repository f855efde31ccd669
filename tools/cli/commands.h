// The subcommands of reelvane-cli. Each takes the arguments after its name and returns the
// process exit status: 0 on success, 1 when an input cannot be read, 2 on a usage error.
#pragma once

#include <string>
#include <vector>

namespace reelvane::cli {

int run_snapshot(const std::vector<std::string>& args);
int run_diff(const std::vector<std::string>& args);

}  // namespace reelvane::cli
