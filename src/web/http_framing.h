// How far the bytes received on a connection make up its next request: where the head ends,
// how the body is framed, how long it is and whether the route takes a body that size. The
// server's front (http_server.cpp) asks this after every read so that a worker takes a request
// only once it has arrived whole, and refuses bad framing before anything is routed. Pure
// functions; thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace reelvane {

// The largest body a request to `path` (without its query) may send.
using BodyLimit = std::function<size_t(std::string_view path)>;

struct RequestFraming {
  enum class State { incomplete, complete, refused };
  State state = State::incomplete;
  // Incomplete: the head has arrived, the body has not yet.
  bool head_received = false;
  // The head asks for "100 Continue" before it sends its body.
  bool expects_continue = false;
  // Complete, or incomplete with its length stated: the request's length in bytes, head and
  // body (0 while not known).
  size_t request_bytes = 0;
  // Incomplete with its head received: the most bytes the request may still come to (head,
  // body, chunk framing).
  size_t most_bytes = 0;
  // Refused: the answer's status and text.
  int status = 0;
  std::string reason;
};

// Examines the start of `bytes` (a request head, then its body; later requests may follow).
// A head larger than `max_head_bytes` is refused with 431; a header name followed by white
// space, a folded header line, a repeated Content-Length or Transfer-Encoding, both together or a
// length that is not a number with 400; a transfer coding other than chunked with 501; a body
// larger than body_limit(path) with 413 as soon as its length is known. A request without either
// header has no body.
RequestFraming examine_request(std::string_view bytes, size_t max_head_bytes,
                               const BodyLimit& body_limit);

}  // namespace reelvane
