// The dashboard's HTTP server: cpp-httplib's request handling behind a front that keeps slow
// and idle clients from holding request threads. A connection waits, without a thread of its
// own, until its next request has fully arrived, head and body; only then does a worker answer
// it. A request that does not arrive within its time (a new connection's head, the next one on
// a kept-alive connection, a body after its head) ends the connection; bad framing and bodies
// larger than their route takes are refused before any route sees them. Made and owned by App.
// Thread-safe as httplib::Server; stop() from any thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "web/http_framing.h"

namespace reelvane {

struct ServerLimits {
  // Request threads: each answers one request that has arrived whole.
  size_t workers = 32;
  // From a connection's opening to the end of its first request head.
  std::chrono::milliseconds head_timeout{10000};
  // From the end of an answer to the end of the connection's next request head.
  std::chrono::milliseconds keep_alive_timeout{5000};
  // From the end of a request head to the end of its body.
  std::chrono::milliseconds body_timeout{10000};
  // Reading (should the request need more than the front received) and writing one answer.
  std::chrono::milliseconds request_timeout{10000};
  // Connections waiting for a request at once; a new one beyond them is closed at once.
  size_t max_waiting = 512;
  // Connections of one peer address held at once, waiting or being answered. A new one beyond
  // them ends that peer's connection that has waited longest (or itself, when none waits).
  size_t max_per_peer = 128;
  // Largest request head.
  size_t max_head_bytes = 16 * 1024;
  // Largest body of a request, by path.
  BodyLimit body_limit = [](std::string_view) { return size_t{64 * 1024}; };
};

class GuardedServer : public httplib::Server {
 public:
  // `answer_headers` go on every answer, the front's own refusals included.
  explicit GuardedServer(ServerLimits limits = {}, httplib::Headers answer_headers = {});
  // Closes the waiting connections and waits for the requests being answered.
  ~GuardedServer() override;

  // Stops accepting, closes every connection waiting for a request; requests being answered
  // are answered. Idempotent.
  void stop();

  // Connections now waiting for a request (for tests).
  size_t waiting_connections() const;

  class Front;  // the connections waiting for a request and the workers (http_server.cpp)

 private:
  // Called by httplib on one of its threads for each accepted connection: hands it to the
  // front and returns at once.
  bool process_and_close_socket(socket_t sock) override;
  // Answers the request at the start of `bytes` (received by the front) on a worker, counting
  // it in `served`; leaves in `bytes` what followed it. True when the connection stays open.
  bool serve_request(socket_t sock, std::string& bytes, size_t& served);

  const ServerLimits limits_;
  const std::unique_ptr<Front> front_;
};

}  // namespace reelvane
