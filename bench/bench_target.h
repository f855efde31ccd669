// A benchmark's target and its figure as one line that scripts/run-bench gathers into its summary
// table: "target: LABEL: FIGURE (<= LIMIT): met". Every target here is a ceiling, so a figure
// meets it when it is at most the limit. Header only; thread-compatible.
#pragma once

#include <cstdio>
#include <string>

namespace reelvane::bench {

// Prints the line and returns whether the target was met; `unit` follows both numbers.
inline bool print_target(const std::string& label, double figure, double limit,
                         const std::string& unit = "") {
  const bool met = figure <= limit;
  std::printf("target: %s: %.3f%s (<= %g%s): %s\n", label.c_str(), figure, unit.c_str(), limit,
              unit.c_str(), met ? "met" : "NOT met");
  std::fflush(stdout);
  return met;
}

}  // namespace reelvane::bench
