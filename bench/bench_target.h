// A benchmark's target and its figure as one line that scripts/run-bench gathers into its summary
// table: "target: LABEL: FIGURE (<= LIMIT): met". Every target here is a ceiling, so a figure
// meets it when it is at most the limit. Also the best of several timed rounds. Header only;
// thread-compatible.
#pragma once

#include <algorithm>
#include <chrono>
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

// The fastest of `rounds` runs of `run`, in milliseconds.
template <typename F>
double best_ms(int rounds, F&& run) {
  double best = 1e100;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  return best;
}

}  // namespace reelvane::bench
