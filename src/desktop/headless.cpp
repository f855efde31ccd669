/*
 * Turns SIGINT and SIGTERM into the end of run() through a pipe. The constructor opens the pipe
 * and then installs the handler, the handler writes a byte, and run() polls the read end without
 * reading it, so a byte written earlier ends the wait at once.
 */
#include "desktop/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "core/base/errors.h"
#include "core/base/log.h"

namespace reelvane {
namespace {

// The self-pipe: the signal handler may only write(); run() waits on the read end. One shell
// exists at a time, so the ends are process-wide.
int g_wake_pipe[2] = {-1, -1};
struct sigaction g_previous_int;
struct sigaction g_previous_term;

void on_stop_signal(int) {
  // write() may change errno under the interrupted code, so it is put back.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(g_wake_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

HeadlessShell::HeadlessShell(std::string url, BrowserOpener open_browser)
    : url_(std::move(url)), open_browser_(std::move(open_browser)) {
  // Non-blocking, so that a full pipe cannot stall the handler.
  if (::pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw Error(std::string("Cannot make a pipe: ") + std::strerror(errno));
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &g_previous_int);
  sigaction(SIGTERM, &action, &g_previous_term);
}

HeadlessShell::~HeadlessShell() {
  // The handlers go before the pipe they write to.
  sigaction(SIGINT, &g_previous_int, nullptr);
  sigaction(SIGTERM, &g_previous_term, nullptr);
  for (int& end : g_wake_pipe) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

void HeadlessShell::run() {
  log_info("No window can be opened here; the dashboard is at " + url_ + " (stop with Ctrl-C)");
  if (open_browser_ && !open_browser_(url_)) {
    log_info("Could not open a web browser; open " + url_ + " yourself");
  }
  pollfd wake{g_wake_pipe[0], POLLIN, 0};
  // SA_RESTART does not cover poll(): a signal interrupts it with EINTR, and the next call finds
  // the byte.
  while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
  }
  log_info("Stopping");
}

}  // namespace reelvane
