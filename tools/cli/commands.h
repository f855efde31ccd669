// The subcommands of reelvane-cli. Each takes the arguments after its name and returns the
// process exit status. snapshot: 0 on success, 1 when the input cannot be read, 2 on a usage
// error. diff: 0 when nothing changed, 1 when something changed, 2 on trouble (as diff(1)).
#pragma once

#include <string>
#include <vector>

namespace reelvane::cli {

int run_snapshot(const std::vector<std::string>& args);
int run_diff(const std::vector<std::string>& args);
// history copy: 0 when the copy is whole, 1 when it failed, 2 on a usage error.
int run_history(const std::vector<std::string>& args);

// The help texts of diff and snapshot, printed by `--help` and after a usage error.
extern const char* const kDiffUsage;
extern const char* const kSnapshotUsage;
extern const char* const kHistoryUsage;

}  // namespace reelvane::cli
