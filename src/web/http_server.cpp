// The front of the dashboard's server.
//
// httplib alone gives every accepted connection a pool thread for its whole life, and its
// timeout is per read: a client that sends one byte every few seconds, of its head or of its
// body, holds a thread for as long as it likes, and a few dozen such clients hold them all.
// Here httplib's accept loop hands each connection to the front instead. One thread keeps the
// connections in an epoll set and reads what arrives into each one's buffer until a whole
// request is there: its head, then the body its framing states (http_framing.h), never more
// than the route takes. A worker then answers that one request from the buffer, through a
// stream whose reads and writes end by a deadline, and gives the connection back, with any
// bytes sent behind the request, to wait for its next one. The front answers bad framing and
// oversized requests itself (and reads on a little, so that the client sees the answer rather
// than a reset), closes a connection whose request does not arrive in time, closes a new
// connection while too many wait, and keeps one peer address to a number of connections.
//
// Only the front's thread touches the waiting connections; the httplib threads and the workers
// hand connections to it through `incoming_`. A buffer is examined again only when what arrived
// can have completed something (a line end, or the stated length reached), so a client that
// trickles bytes costs no rescans.
//
// A request without Content-Length or Transfer-Encoding has no body (HTTP/1.1 message framing);
// httplib would instead read such a POST until the connection closes, so the length is stated
// before the request is routed. A "100 Continue" the client asks for comes from the front.
#include "web/http_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/base/thread_annotations.h"

namespace reelvane {
namespace {

using Clock = std::chrono::steady_clock;
using State = RequestFraming::State;

constexpr size_t kReadBytes = 16 * 1024;
// How long a refused connection is read on before it is closed.
constexpr std::chrono::milliseconds kDrainTime{1000};
// An answer at least this large leaves the memory it took to the system afterwards.
constexpr size_t kTrimAfterBytes = 8 << 20;

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
}

void close_connection(int sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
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

std::string peer_address(int sock) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return address_text(address).first;
}

const char* refusal_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Error";
  }
}

// Sends what fits without waiting; the front's answers are small.
void send_now(int sock, std::string_view bytes) {
  ssize_t n;
  do {
    n = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
}

// One request's reads and writes on a connection: first the bytes the front received, then
// the socket, every read ending by one deadline whatever pace the client keeps.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, std::string received, std::chrono::milliseconds request_timeout,
                 std::chrono::milliseconds write_timeout)
      : sock_(sock),
        buffer_(std::move(received)),
        deadline_(Clock::now() + request_timeout),
        write_timeout_(write_timeout) {}

  // The bytes received and not read yet.
  std::string take_buffered() {
    buffer_.erase(0, begin_);
    begin_ = 0;
    return std::move(buffer_);
  }
  size_t bytes_written() const { return written_; }

  bool is_readable() const override { return begin_ < buffer_.size() || wait(POLLIN, deadline_); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == buffer_.size()) {
      if (!wait(POLLIN, deadline_)) return -1;
      buffer_.resize(kReadBytes);
      begin_ = 0;
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      buffer_.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, buffer_.size() - begin_);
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
    if (n > 0) written_ += static_cast<size_t>(n);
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
  std::string buffer_;
  size_t begin_ = 0;
  const Clock::time_point deadline_;
  const std::chrono::milliseconds write_timeout_;
  size_t written_ = 0;
};

}  // namespace

class GuardedServer::Front {
 public:
  Front(GuardedServer& server, const ServerLimits& limits, httplib::Headers answer_headers)
      : server_(server), limits_(limits), workers_(limits.workers) {
    for (const auto& [name, value] : answer_headers)
      answer_headers_ += name + ": " + value + "\r\n";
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

  // A new connection: it waits for its first request.
  void admit(int sock) { hand_over(Held{.sock = sock, .peer = peer_address(sock)}, true); }

  void shutdown() {
    {
      std::lock_guard hold(lock_);
      if (stopping_) return;
      stopping_ = true;
      wake();
    }
    thread_.join();
    for (const auto& [sock, held] : waiting_) {
      release(held);
      close_connection(sock);
    }
    waiting_.clear();
    std::deque<Incoming> incoming;
    {
      std::lock_guard hold(lock_);
      incoming.swap(incoming_);
    }
    for (const Incoming& entry : incoming) {
      if (!entry.is_new) release(entry.held);
      close_connection(entry.held.sock);
    }
    waiting_count_ = 0;
    // Requests being answered finish; their connections are then closed (stopping_ is set).
    workers_.shutdown();
  }

  size_t waiting() const { return waiting_count_; }

 private:
  // A connection the front holds. Owned by the front's thread while it waits, by a worker
  // while its request is answered.
  struct Held {
    int sock = -1;
    std::string peer;
    // Requests answered on the connection so far.
    size_t served = 0;
    // Received and not yet answered.
    std::string bytes;
    Clock::time_point deadline;
    // When it began to wait: the longest-waiting of a peer goes first.
    Clock::time_point since;
    bool head_received = false;
    bool continued = false;
    // Its request's length once stated (0 before).
    size_t request_bytes = 0;
    // More than this many bytes is more than the request may have.
    size_t most_bytes = 0;
    // Refused and answered: read on until the client closes or kDrainTime has passed.
    bool draining = false;
  };
  struct Incoming {
    Held held;
    bool is_new = false;
  };

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  // From the httplib threads and the workers to the front's thread.
  void hand_over(Held held, bool is_new) {
    {
      std::lock_guard hold(lock_);
      if (!stopping_) {
        incoming_.push_back({std::move(held), is_new});
        wake();
        return;
      }
    }
    if (!is_new) release(held);
    close_connection(held.sock);
  }

  // The connection is no longer held: its peer has one connection less.
  void release(const Held& held) {
    std::lock_guard hold(lock_);
    const auto it = peers_.find(held.peer);
    if (it != peers_.end() && --it->second == 0) peers_.erase(it);
  }

  void end(int sock) {
    const auto it = waiting_.find(sock);
    if (it == waiting_.end()) return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, sock, nullptr);
    release(it->second);
    waiting_.erase(it);
    // Counted out before its peer can see the end of it.
    waiting_count_ = waiting_.size();
    close_connection(sock);
  }

  // Front thread: takes a connection handed over, new ones counted against their peer.
  void take_in(Incoming entry) {
    Held& held = entry.held;
    if (entry.is_new) {
      if (waiting_.size() >= limits_.max_waiting || !count_peer(held.peer)) {
        return close_connection(held.sock);
      }
      held.served = 0;
    }
    const auto now = Clock::now();
    held.since = now;
    held.deadline = now + (held.served == 0 ? limits_.head_timeout : limits_.keep_alive_timeout);
    held.head_received = false;
    held.continued = false;
    held.request_bytes = 0;
    held.most_bytes = limits_.max_head_bytes;
    const int sock = held.sock;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = sock;
    waiting_[sock] = std::move(held);
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, sock, &event) != 0) return end(sock);
    // Bytes sent behind the last request may already hold the next one.
    if (!waiting_[sock].bytes.empty()) advance(waiting_[sock]);
  }

  // Counts a new connection of `peer`; at the peer's limit its longest-waiting connection ends
  // first. False when the peer has no waiting connection to give up.
  bool count_peer(const std::string& peer) {
    {
      std::lock_guard hold(lock_);
      size_t& count = peers_[peer];
      if (count < limits_.max_per_peer) {
        ++count;
        return true;
      }
    }
    int oldest = -1;
    Clock::time_point since = Clock::time_point::max();
    for (const auto& [sock, held] : waiting_) {
      if (held.peer == peer && held.since < since) {
        oldest = sock;
        since = held.since;
      }
    }
    if (oldest < 0) return false;
    end(oldest);
    std::lock_guard hold(lock_);
    ++peers_[peer];
    return true;
  }

  // What follows from the bytes received so far: waiting on (or draining after a refusal), or
  // a worker; `held` is gone once it is served.
  enum class Next { wait, served };
  Next advance(Held& held) {
    const RequestFraming framing =
        examine_request(held.bytes, limits_.max_head_bytes, limits_.body_limit);
    if (framing.state == State::complete) {
      serve(held.sock);
      return Next::served;
    }
    if (framing.state == State::refused) {
      refuse(held, framing.status, framing.reason);
      return Next::wait;
    }
    if (framing.head_received && !held.head_received) {
      held.head_received = true;
      held.deadline = Clock::now() + limits_.body_timeout;
      held.request_bytes = framing.request_bytes;
      held.most_bytes = framing.most_bytes;
    }
    if (framing.expects_continue && !held.continued) {
      held.continued = true;
      send_now(held.sock, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    return Next::wait;
  }

  void refuse(Held& held, int status, const std::string& reason) {
    const std::string body = reason + "\n";
    send_now(held.sock, "HTTP/1.1 " + std::to_string(status) + " " + refusal_phrase(status) +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                            answer_headers_ + "\r\n" + body);
    ::shutdown(held.sock, SHUT_WR);
    held.bytes.clear();
    held.bytes.shrink_to_fit();
    held.draining = true;
    held.deadline = Clock::now() + kDrainTime;
  }

  // Hands the connection, its request whole, to a worker.
  void serve(int sock) {
    const auto it = waiting_.find(sock);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, sock, nullptr);
    auto held = std::make_shared<Held>(std::move(it->second));
    waiting_.erase(it);
    workers_.enqueue([this, held] {
      bool open = false;
      {
        std::lock_guard hold(lock_);
        open = !stopping_;
      }
      if (open) open = server_.serve_request(held->sock, held->bytes, held->served);
      if (open) return hand_over(std::move(*held), false);
      release(*held);
      close_connection(held->sock);
    });
  }

  // Front thread: reads what has arrived on a waiting connection.
  void on_readable(int sock) {
    const auto it = waiting_.find(sock);
    if (it == waiting_.end()) return;
    Held& held = it->second;
    while (true) {
      if (held.draining) {
        char discard[4096];
        const ssize_t n = ::recv(sock, discard, sizeof discard, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return end(sock);
      }
      const size_t had = held.bytes.size();
      const size_t room =
          std::min(kReadBytes, held.most_bytes + 1 - std::min(had, held.most_bytes));
      held.bytes.resize(had + room);
      ssize_t n;
      do {
        n = ::recv(sock, held.bytes.data() + had, room, MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      held.bytes.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        // Closed by the client (or failed): a request that arrived whole is still answered.
        if (n == 0 && !held.bytes.empty() &&
            examine_request(held.bytes, limits_.max_head_bytes, limits_.body_limit).state ==
                State::complete) {
          return serve(sock);
        }
        return end(sock);
      }
      const std::string_view piece(held.bytes.data() + had, static_cast<size_t>(n));
      const bool may_complete =
          piece.find('\n') != std::string_view::npos ||
          (held.request_bytes > 0 && held.bytes.size() >= held.request_bytes) ||
          held.bytes.size() > held.most_bytes;
      if (may_complete && advance(held) == Next::served) return;
    }
  }

  void close_expired() {
    const auto now = Clock::now();
    std::vector<int> expired;
    for (const auto& [sock, held] : waiting_) {
      if (held.deadline <= now) expired.push_back(sock);
    }
    for (const int sock : expired) end(sock);
  }

  int next_timeout() const {
    Clock::time_point nearest = Clock::now() + std::chrono::seconds(1);
    for (const auto& [sock, held] : waiting_) nearest = std::min(nearest, held.deadline);
    return millis_until(nearest);
  }

  void run() {
    std::array<epoll_event, 64> events{};
    while (true) {
      std::deque<Incoming> incoming;
      {
        std::lock_guard hold(lock_);
        if (stopping_) return;
        incoming.swap(incoming_);
      }
      for (Incoming& entry : incoming) take_in(std::move(entry));
      waiting_count_ = waiting_.size();
      const int n = ::epoll_wait(epoll_fd_, events.data(), events.size(), next_timeout());
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_fd_) {
          uint64_t count;
          [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
        } else {
          on_readable(events[i].data.fd);
        }
      }
      close_expired();
      waiting_count_ = waiting_.size();
    }
  }

  GuardedServer& server_;
  const ServerLimits limits_;
  // Constant after construction: the answer headers as head lines.
  std::string answer_headers_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  // Front thread only (and shutdown() once it has ended): the waiting connections by socket.
  std::map<int, Held> waiting_;
  std::atomic<size_t> waiting_count_{0};
  std::mutex lock_;
  std::deque<Incoming> incoming_ GUARDED_BY(lock_);
  std::map<std::string, size_t> peers_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  httplib::ThreadPool workers_;
  std::thread thread_;
};

GuardedServer::GuardedServer(ServerLimits limits, httplib::Headers answer_headers)
    : limits_(std::move(limits)), front_(std::make_unique<Front>(*this, limits_, answer_headers)) {
  // httplib's own threads only hand connections over.
  new_task_queue = [] { return new httplib::ThreadPool(2); };
  keep_alive_timeout_sec_ = std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limits_.keep_alive_timeout).count());
  set_default_headers(std::move(answer_headers));
}

GuardedServer::~GuardedServer() { front_->shutdown(); }

void GuardedServer::stop() {
  httplib::Server::stop();
  front_->shutdown();
}

size_t GuardedServer::waiting_connections() const { return front_->waiting(); }

bool GuardedServer::process_and_close_socket(socket_t sock) {
  front_->admit(sock);
  return true;
}

bool GuardedServer::serve_request(socket_t sock, std::string& bytes, size_t& served) {
  const auto write_timeout =
      std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
  DeadlineStream stream(sock, std::move(bytes), limits_.request_timeout,
                        std::chrono::duration_cast<std::chrono::milliseconds>(write_timeout));
  const auto set_up = [](httplib::Request& req) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      req.set_header("Content-Length", "0");
    }
    req.headers.erase("Expect");  // the front has sent its "100 Continue"
    // Answers go uncompressed: on the loopback the bytes cost nothing, and brotli at its default
    // quality took 3.4 s for a 2 000-change report page that is sent whole in 0.1 s.
    req.headers.erase("Accept-Encoding");
  };
  const bool last = ++served >= keep_alive_max_count_;
  bool closed = false;
  const bool answered = process_request(stream, last, closed, set_up);
  bytes = stream.take_buffered();
  // The answer's memory is free now; a large one is given back rather than kept in the arena.
  if (stream.bytes_written() >= kTrimAfterBytes) malloc_trim(0);
  return answered && !closed && !last;
}

}  // namespace reelvane
