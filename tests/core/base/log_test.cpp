// The process log keeps one message on one line, whatever the texts it is given hold.
#include "core/base/log.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "core/base/errors.h"

namespace reelvane {
namespace {

// Unescaped, the line feed in the first message would begin a second line that reads like an entry
// of its own.
TEST(LogTest, ControlCharactersInMessagesAndTracesAreEscapes) {
  ScopedLogCapture log;
  log_info("Processing change: /p/Cut\n12:00:00 Watching: /etc.prproj");
  try {
    // The nesting gives the caught exception a cause, so log_failure has a chain to write.
    try {
      throw FileUnreadable("cannot open /p/a\rb\x1b[2J.prproj: No such file or directory");
    } catch (...) {
      std::throw_with_nested(Error("reading\tfailed"));
    }
  } catch (const std::exception& e) {
    log_failure("Error processing /p/a\rb\x1b[2J.prproj", e);
  }
  // Two calls give four lines: the info message, then the failure's message, its error and the
  // indented cause, whose two literals join.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Processing change: /p/Cut\\n12:00:00 Watching: /etc.prproj",
                "Error processing /p/a\\rb\\x1b[2J.prproj", "Error: reading\\tfailed",
                "  caused by FileUnreadable: cannot open /p/a\\rb\\x1b[2J.prproj: No such file or "
                "directory"}));
}

}  // namespace
}  // namespace reelvane
