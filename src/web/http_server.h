// The dashboard's HTTP server: cpp-httplib's request handling behind a front that keeps slow
// and idle clients from holding request threads. A connection waits, without a thread of its
// own, until the head of its next request has fully arrived; only then does a worker read and
// answer that request. A head that does not arrive within its time (a new connection's, or the
// next one on a kept-alive connection) ends the connection. Made and owned by App.
// Thread-safe as httplib::Server; stop() from any thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace reelvane {

struct ServerLimits {
  // Request threads: each answers one request whose head has arrived.
  size_t workers = 32;
  // From a connection's opening to the end of its first request head.
  std::chrono::milliseconds head_timeout{10000};
  // From the end of an answer to the end of the connection's next request head.
  std::chrono::milliseconds keep_alive_timeout{5000};
  // Reading one request (head and body) once a worker has it.
  std::chrono::milliseconds request_timeout{10000};
  // Connections waiting for a head at once; a new one beyond them is closed at once.
  size_t max_waiting = 512;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ServerLimits limits = {});
  // Closes the waiting connections and waits for the requests being answered.
  ~GuardedServer() override;

  // Stops accepting, closes every connection waiting for a head; requests being answered are
  // answered. Idempotent.
  void stop();

  // Connections now waiting for a request head (for tests).
  size_t waiting_connections() const;

  class Front;  // the connections waiting for a head and the workers (http_server.cpp)

 private:
  // Called by httplib on one of its threads for each accepted connection: hands it to the
  // front and returns at once.
  bool process_and_close_socket(socket_t sock) override;
  // Reads and answers the request whose head has arrived (and any sent right behind it) on a
  // worker, counting them in `served`; true when the connection stays open for another.
  bool serve_requests(socket_t sock, size_t& served);

  const ServerLimits limits_;
  const std::unique_ptr<Front> front_;
};

}  // namespace reelvane
