// The front of the dashboard's server.
//
// httplib alone gives every accepted connection a pool thread for its whole life, and its
// timeout is per read: a client that sends one byte of its head every few seconds holds a thread
// for as long as it likes, and a few dozen such clients hold them all. Here httplib's accept loop
// hands each connection to the front instead, which keeps it in an epoll set, without a thread,
// until the head of a request has arrived whole (peeked, not read, so httplib reads it as
// usual). A worker then reads and answers that one request through a stream whose reads all end
// by one deadline, and gives the connection back to the front to wait for its next head. A
// connection whose head does not complete in time is closed unanswered; so is a new connection
// while too many are waiting. A head larger than the peek buffer is passed on as it is, and
// httplib refuses it.
//
// A request without Content-Length or Transfer-Encoding has no body (HTTP/1.1 message framing);
// httplib would instead read such a POST until the connection closes, so the length is stated
// before the request is routed.
#include "web/http_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/errors.h"

namespace reelvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPeekBytes = 16 * 1024;

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
}

void close_connection(int sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

bool head_complete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos ||
         bytes.find("\n\n") != std::string_view::npos;
}

std::pair<std::string, int> address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return {text, ntohs(in.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return {text, ntohs(in6.sin6_port)};
  }
  return {"", 0};
}

// One request's reads and writes on a connection. Every read ends by one deadline, whatever
// pace the client keeps; bytes read ahead are kept for the next request on the connection.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, std::chrono::milliseconds request_timeout,
                 std::chrono::milliseconds write_timeout)
      : sock_(sock), request_timeout_(request_timeout), write_timeout_(write_timeout) {
    restart();
  }

  // A new request: its reads get a new deadline.
  void restart() { deadline_ = Clock::now() + request_timeout_; }
  bool has_buffered() const { return begin_ < end_; }

  bool is_readable() const override { return has_buffered() || wait(POLLIN, deadline_); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!has_buffered()) {
      if (!wait(POLLIN, deadline_)) return -1;
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      std::tie(ip, port) = address_text(address);
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      std::tie(ip, port) = address_text(address);
    }
  }
  socket_t socket() const override { return sock_; }

 private:
  bool wait(short events, Clock::time_point deadline) const {
    pollfd fd{sock_, events, 0};
    while (true) {
      const int ready = ::poll(&fd, 1, millis_until(deadline));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

  const int sock_;
  const std::chrono::milliseconds request_timeout_;
  const std::chrono::milliseconds write_timeout_;
  Clock::time_point deadline_;
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

class GuardedServer::Front {
 public:
  Front(GuardedServer& server, const ServerLimits& limits)
      : server_(server), limits_(limits), workers_(limits.workers) {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ < 0 || wake_fd_ < 0) {
      const std::string reason = std::strerror(errno);
      if (epoll_fd_ >= 0) ::close(epoll_fd_);
      if (wake_fd_ >= 0) ::close(wake_fd_);
      throw Error("Cannot set up the dashboard's connections: " + reason);
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wake_fd_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake);
    thread_ = std::thread([this] { run(); });
  }

  ~Front() {
    shutdown();
    ::close(epoll_fd_);
    ::close(wake_fd_);
  }

  // Waits for the head of the connection's next request (served requests so far: `served`).
  void wait_for_head(int sock, size_t served, std::chrono::milliseconds timeout) {
    {
      std::lock_guard hold(lock_);
      if (!stopping_ && waiting_.size() < limits_.max_waiting) {
        waiting_[sock] = {Clock::now() + timeout, served};
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = sock;
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, sock, &event) == 0) {
          wake();  // the nearest deadline may have changed
          return;
        }
        waiting_.erase(sock);
      }
    }
    close_connection(sock);
  }

  void shutdown() {
    {
      std::lock_guard hold(lock_);
      if (stopping_) return;
      stopping_ = true;
      wake();
    }
    thread_.join();
    {
      std::lock_guard hold(lock_);
      for (const auto& [sock, entry] : waiting_) close_connection(sock);
      waiting_.clear();
    }
    // Requests being answered finish; their connections are then closed (stopping_ is set).
    workers_.shutdown();
  }

  bool stopping() const {
    std::lock_guard hold(lock_);
    return stopping_;
  }

  size_t waiting() const {
    std::lock_guard hold(lock_);
    return waiting_.size();
  }

 private:
  struct Waiting {
    Clock::time_point deadline;
    size_t served = 0;
  };

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  // Takes the connection out of the waiting set; false when it is no longer there.
  bool take(int sock, Waiting* entry) {
    std::lock_guard hold(lock_);
    const auto it = waiting_.find(sock);
    if (it == waiting_.end()) return false;
    if (entry) *entry = it->second;
    waiting_.erase(it);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, sock, nullptr);
    return true;
  }

  void check(int sock) {
    ssize_t n;
    do {
      n = ::recv(sock, peek_.data(), peek_.size(), MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Waiting entry;
    if (n <= 0) {  // closed by the client, or failed
      if (take(sock, nullptr)) close_connection(sock);
      return;
    }
    const std::string_view bytes(peek_.data(), static_cast<size_t>(n));
    if (!head_complete(bytes) && bytes.size() < peek_.size()) return;
    if (!take(sock, &entry)) return;
    workers_.enqueue([this, sock, served = entry.served] {
      size_t count = served;
      if (!stopping() && server_.serve_requests(sock, count)) {
        wait_for_head(sock, count, limits_.keep_alive_timeout);
      } else {
        close_connection(sock);
      }
    });
  }

  void close_expired() {
    std::vector<int> expired;
    {
      std::lock_guard hold(lock_);
      const auto now = Clock::now();
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.deadline > now) {
          ++it;
          continue;
        }
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->first, nullptr);
        expired.push_back(it->first);
        it = waiting_.erase(it);
      }
    }
    for (const int sock : expired) close_connection(sock);
  }

  int next_timeout() const {
    std::lock_guard hold(lock_);
    Clock::time_point nearest = Clock::now() + std::chrono::seconds(1);
    for (const auto& [sock, entry] : waiting_) nearest = std::min(nearest, entry.deadline);
    return millis_until(nearest);
  }

  void run() {
    std::array<epoll_event, 64> events{};
    while (!stopping()) {
      const int n = ::epoll_wait(epoll_fd_, events.data(), events.size(), next_timeout());
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_fd_) {
          uint64_t count;
          [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
        } else {
          check(events[i].data.fd);
        }
      }
      close_expired();
    }
  }

  GuardedServer& server_;
  const ServerLimits limits_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  // Epoll thread only.
  std::array<char, kPeekBytes> peek_{};
  mutable std::mutex lock_;
  // Guarded by lock_: the connections waiting for a head, by socket.
  std::map<int, Waiting> waiting_;
  bool stopping_ = false;
  httplib::ThreadPool workers_;
  std::thread thread_;
};

GuardedServer::GuardedServer(ServerLimits limits)
    : limits_(limits), front_(std::make_unique<Front>(*this, limits_)) {
  // httplib's own threads only hand connections over.
  new_task_queue = [] { return new httplib::ThreadPool(2); };
  keep_alive_timeout_sec_ = std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limits_.keep_alive_timeout).count());
}

GuardedServer::~GuardedServer() { front_->shutdown(); }

void GuardedServer::stop() {
  httplib::Server::stop();
  front_->shutdown();
}

size_t GuardedServer::waiting_connections() const { return front_->waiting(); }

bool GuardedServer::process_and_close_socket(socket_t sock) {
  front_->wait_for_head(sock, 0, limits_.head_timeout);
  return true;
}

bool GuardedServer::serve_requests(socket_t sock, size_t& served) {
  const auto write_timeout =
      std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
  DeadlineStream stream(sock, limits_.request_timeout,
                        std::chrono::duration_cast<std::chrono::milliseconds>(write_timeout));
  const auto no_body_without_length = [](httplib::Request& req) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      req.set_header("Content-Length", "0");
    }
  };
  while (true) {
    const bool last = ++served >= keep_alive_max_count_;
    bool closed = false;
    if (!process_request(stream, last, closed, no_body_without_length) || closed || last) {
      return false;
    }
    // Requests sent ahead on the connection are answered in order before it waits again.
    if (!stream.has_buffered()) return true;
    stream.restart();
  }
}

}  // namespace reelvane
