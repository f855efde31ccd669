#include "desktop/hand_over.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/base/log.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

constexpr size_t kMaxRequest = 64 * 1024;
constexpr int kRequestWaitMs = 2000;
constexpr int kAnswerWaitMs = 5000;
constexpr std::string_view kShown = "shown\n";
constexpr std::string_view kNoWindow = "no window\n";

// The address of the socket file. A path too long for sockaddr_un is reached through a
// descriptor of its folder ("/proc/self/fd/{n}/…"), which `folder` then holds.
sockaddr_un address_of(const fs::path& file, FileDescriptor& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = file.string();
  if (text.size() >= sizeof address.sun_path) {
    folder = FileDescriptor(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
      throw Error("Cannot open " + file.parent_path().string() + ": " + std::strerror(errno));
    }
    text = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + file.filename().string();
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits up to `ms` for `fd` to be readable (or writable); false on timeout or failure.
bool wait_for(int fd, short events, int ms) {
  pollfd ready{fd, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads until the peer ends its stream, `limit` bytes or `ms` pass; nullopt for the last two.
std::optional<std::string> read_all(int fd, size_t limit, int ms) {
  std::string text;
  char buffer[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN, ms)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > limit) return std::nullopt;
  }
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

fs::path hand_over_socket(const fs::path& data_dir) { return data_dir / "reelvane.sock"; }

HandOverListener::HandOverListener(const fs::path& data_dir, Handler handler)
    : socket_file_(hand_over_socket(data_dir)), handler_(std::move(handler)) {
  socket_ = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  wake_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!socket_.valid() || !wake_.valid()) {
    throw Error(std::string("Cannot make a socket: ") + std::strerror(errno));
  }
  FileDescriptor folder;
  const sockaddr_un address = address_of(socket_file_, folder);
  std::error_code ignored;
  fs::remove(socket_file_, ignored);
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_.get(), 8) != 0) {
    throw Error("Cannot listen on " + socket_file_.string() + ": " + std::strerror(errno));
  }
  thread_ = std::thread([this] { run(); });
}

HandOverListener::~HandOverListener() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  std::error_code ignored;
  fs::remove(socket_file_, ignored);
}

void HandOverListener::run() {
  pollfd ready[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_error(std::string("Hand-over listener stopped: ") + std::strerror(errno));
      return;
    }
    if (ready[1].revents != 0) return;
    const int connection = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    FileDescriptor owned(connection);
    try {
      answer(connection);
    } catch (const std::exception& e) {
      log_failure("Cannot answer a second start", e);
    }
  }
}

void HandOverListener::answer(int connection) {
  const std::optional<std::string> request = read_all(connection, kMaxRequest, kRequestWaitMs);
  if (!request) return;
  std::vector<std::string> args;
  for (size_t start = 0; start < request->size();) {
    const size_t end = request->find('\0', start);
    if (end == std::string::npos) return;  // not a request of ours
    args.push_back(request->substr(start, end - start));
    start = end + 1;
  }
  send_all(connection, handler_(args) ? kShown : kNoWindow);
}

HandOverOutcome hand_over_to_owner(const fs::path& data_dir, const std::vector<std::string>& args) {
  FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.valid()) return HandOverOutcome::kNoOwner;
  FileDescriptor folder;
  sockaddr_un address;
  try {
    address = address_of(hand_over_socket(data_dir), folder);
  } catch (const Error&) {
    return HandOverOutcome::kNoOwner;
  }
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return HandOverOutcome::kNoOwner;
  }
  std::string request;
  for (const std::string& arg : args) {
    request += arg;
    request += '\0';
  }
  if (!send_all(connection.get(), request) || ::shutdown(connection.get(), SHUT_WR) != 0) {
    return HandOverOutcome::kNoOwner;
  }
  const std::optional<std::string> answer =
      read_all(connection.get(), kShown.size() + kNoWindow.size(), kAnswerWaitMs);
  if (!answer) return HandOverOutcome::kNoOwner;
  return *answer == kShown ? HandOverOutcome::kShown : HandOverOutcome::kNoWindow;
}

}  // namespace reelvane
