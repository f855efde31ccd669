// The server's front: connections wait for their requests, heads and bodies, without a worker
// each, a request that does not arrive in time ends its connection, one peer holds a bounded
// number of connections, and requests are answered as usual.
#include "web/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace reelvane {
namespace {

using namespace std::chrono_literals;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

class GuardedServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    server_ = std::make_unique<GuardedServer>(limits);
    server_->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("body:" + req.body, "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    if (!server_) return;
    server_->stop();
    thread_.join();
  }

  std::unique_ptr<GuardedServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// Forty clients that send their heads a byte at a time hold no worker: with two workers only,
// a request of another client is answered while they trickle on. Each then gets its answer.
TEST_F(GuardedServerTest, SlowClientsHoldNoWorker) {
  start({.workers = 2, .head_timeout = 20s});
  const std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) slow.push_back(connect_to(port_));
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(3, 0);
  // All but the last byte, a little at a time, with requests of another client in between.
  for (size_t sent = 0; sent + 1 < head.size(); sent += 8) {
    for (const int fd : slow) {
      const std::string piece = head.substr(sent, std::min<size_t>(8, head.size() - 1 - sent));
      ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), ssize_t(piece.size()));
    }
    auto res = client.Get("/hello");
    ASSERT_TRUE(res) << "after " << sent << " bytes";
    EXPECT_EQ(res->body, "hello");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(server_->waiting_connections(), 40u);
  for (const int fd : slow) {
    ASSERT_EQ(::send(fd, "\n", 1, MSG_NOSIGNAL), 1);
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_WAITALL);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, 15), "HTTP/1.1 200 OK");
    ::close(fd);
  }
}

// A head that does not complete in time ends the connection unanswered; a connection with
// nothing to say after its answer ends after the keep-alive time.
TEST_F(GuardedServerTest, HeadsThatDoNotArriveInTimeEndTheirConnection) {
  start({.head_timeout = 300ms, .keep_alive_timeout = 300ms});
  const int stalled = connect_to(port_);
  ASSERT_EQ(::send(stalled, "GET /hel", 8, MSG_NOSIGNAL), 8);
  const int idle = connect_to(port_);
  const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(idle, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));

  char buffer[512];
  EXPECT_EQ(::recv(stalled, buffer, sizeof buffer, 0), 0);
  const ssize_t answered = ::recv(idle, buffer, sizeof buffer, 0);
  ASSERT_GT(answered, 0);
  EXPECT_NE(std::string(buffer, answered).find("hello"), std::string::npos);
  EXPECT_EQ(::recv(idle, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(server_->waiting_connections(), 0u);
  ::close(stalled);
  ::close(idle);
}

// Clients that send a head and then their body a byte at a time hold no worker either; a body
// that does not complete in time ends its connection.
TEST_F(GuardedServerTest, SlowBodiesHoldNoWorkerAndEndWhenLate) {
  start({.workers = 2, .body_timeout = 20s});
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n";
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(connect_to(port_));
    const std::string start = head + "a";
    ASSERT_EQ(::send(slow.back(), start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
  }
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(3, 0);
  for (const char* piece : {"b", "c"}) {
    for (const int fd : slow) ASSERT_EQ(::send(fd, piece, 1, MSG_NOSIGNAL), 1);
    auto res = client.Get("/hello");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "hello");
  }
  for (const int fd : slow) {
    ASSERT_EQ(::send(fd, "d", 1, MSG_NOSIGNAL), 1);
    std::string answer;
    char buffer[512];
    ssize_t n;
    while (answer.find("body:abcd") == std::string::npos &&
           (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, n);
    }
    EXPECT_NE(answer.find("body:abcd"), std::string::npos) << answer;
    ::close(fd);
  }
  server_->stop();
  thread_.join();

  start({.body_timeout = 300ms});
  const int late = connect_to(port_);
  const std::string partial = head + "ab";
  ASSERT_EQ(::send(late, partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));
  char buffer[64];
  EXPECT_EQ(::recv(late, buffer, sizeof buffer, 0), 0);
  ::close(late);
}

// A client that asks for "100 Continue" gets it once its head is accepted, then its answer.
TEST_F(GuardedServerTest, AnswersContinueBeforeTheBody) {
  start({});
  const int fd = connect_to(port_);
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n"
      "Connection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  char buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, n), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::send(fd, "ok", 2, MSG_NOSIGNAL), 2);
  std::string answer;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  ::close(fd);
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
  EXPECT_NE(answer.find("body:ok"), std::string::npos) << answer;
}

// One peer holds at most its number of connections: a new one ends the connection that has
// waited longest, and is answered.
TEST_F(GuardedServerTest, ANewConnectionBeyondThePeersLimitEndsItsLongestWaiting) {
  start({.max_per_peer = 3});
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(connect_to(port_));
    while (server_->waiting_connections() < idle.size()) std::this_thread::sleep_for(1ms);
  }
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/hello");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello");
  char buffer[64];
  EXPECT_EQ(::recv(idle[0], buffer, sizeof buffer, 0), 0);  // ended, unanswered
  const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (size_t i = 1; i < idle.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(::send(idle[i], request.data(), request.size(), MSG_NOSIGNAL),
              ssize_t(request.size()));
    const ssize_t n = ::recv(idle[i], buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, 15), "HTTP/1.1 200 OK");
  }
  for (const int fd : idle) ::close(fd);
}

// Stopping the server ends the connections that wait for a request.
TEST_F(GuardedServerTest, StopEndsWaitingConnections) {
  start({});
  const int fd = connect_to(port_);
  ASSERT_EQ(::send(fd, "GET /he", 7, MSG_NOSIGNAL), 7);
  while (server_->waiting_connections() == 0) std::this_thread::sleep_for(1ms);
  server_->stop();
  char buffer[64];
  EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 0);
  ::close(fd);
}

// Requests sent back to back on one connection are all answered, in order; a POST without a
// length has an empty body.
TEST_F(GuardedServerTest, RequestsSentAheadAreAnsweredInOrder) {
  start({});
  const int fd = connect_to(port_);
  const std::string requests =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "POST /echo HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
  std::string answers;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answers.append(buffer, n);
  ::close(fd);
  const size_t first = answers.find("body:abc");
  const size_t second = answers.find("body:", first + 1);
  const size_t third = answers.find("hello");
  ASSERT_NE(first, std::string::npos) << answers;
  ASSERT_NE(second, std::string::npos) << answers;
  ASSERT_NE(third, std::string::npos) << answers;
  EXPECT_LT(second, third);
  EXPECT_EQ(answers.substr(second, 13), "body:HTTP/1.1") << answers;
}

}  // namespace
}  // namespace reelvane
