// The process log: one process-wide log on standard error at INFO and above, each line the local
// time "HH:MM:SS", a space and the message. A logged failure is followed by its trace (kind,
// message, nested causes, one per line). Control characters in what is logged (a file name with
// a newline) are written as escapes ("\n", "\x1b"), so one message is one line. Thread-safe.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace reelvane {

// Sets up the log; safe to call more than once.
void init_log();

void log_info(std::string_view message);
void log_error(std::string_view message);
// The message at error level, then the failure's trace.
void log_failure(std::string_view message, const std::exception& failure);

// For tests: while alive, every logged message (without the time prefix; each trace line as a
// line of its own) is also kept in memory.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some line equals `line` exactly.
  bool has_line(std::string_view line) const;
  // Waits up to `timeout_ms` for a line equal to `line`.
  bool wait_for_line(std::string_view line, int timeout_ms) const;

 public:
  struct State;  // shared with the sink that feeds it

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<void> sink_;
};

}  // namespace reelvane
