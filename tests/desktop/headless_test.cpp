/*
 * Runs the shell that stands in for a window where none can be opened, and checks what it logs,
 * which URL it opens and that a signal ends it.
 */
#include "desktop/headless.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/base/log.h"

namespace reelvane {
namespace {

TEST(HeadlessShellTest, ShowsTheUrlAndRunsUntilAStopSignal) {
  struct Case {
    int signal_number;
    bool browser_opens;
  };
  // A browser that fails to open only adds a log line; run() still waits for its signal.
  const Case kCases[] = {{SIGTERM, true}, {SIGINT, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.signal_number);
    ScopedLogCapture log;
    std::vector<std::string> opened;
    // The shell must exist before the raise, or the signal's default action would end the test
    // process.
    HeadlessShell shell("http://127.0.0.1:8123/settings", [&](const std::string& url) {
      opened.push_back(url);
      return c.browser_opens;
    });
    // The signal arrives before the loop waits: it must not be lost.
    std::raise(c.signal_number);
    shell.run();
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:8123/settings"});
    EXPECT_TRUE(log.has_line(
        "No window can be opened here; the dashboard is at http://127.0.0.1:8123/settings "
        "(stop with Ctrl-C)"));
    EXPECT_EQ(log.has_line("Could not open a web browser; open http://127.0.0.1:8123/settings "
                           "yourself"),
              !c.browser_opens);
  }
}

}  // namespace
}  // namespace reelvane
