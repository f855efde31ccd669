// Request framing as HTTP/1.1 defines it (RFC 9112 §6), read strictly: the length of a body
// must be stated exactly once and one way, because a server and whatever sits in front of it
// that read one request as two different lengths can be handed a request nobody sent. So a
// header name with white space before its colon ("Transfer-Encoding : chunked"), obsolete line
// folding, two Content-Length headers (even equal ones) and Content-Length with
// Transfer-Encoding are refused rather than guessed at.
//
// A chunked body is walked chunk by chunk (size line, data, CRLF) up to the last chunk and its
// trailer section; its size counts against the route's limit as it arrives.
#include "web/http_framing.h"

#include <optional>

#include "core/base/text.h"

namespace reelvane {
namespace {

using State = RequestFraming::State;

// Longest chunk-size line (size and extensions) and trailer section taken, and the most bytes
// of chunk framing (size lines, line ends, trailers) a body may have on top of its data.
constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kMaxTrailer = 8 * 1024;
constexpr size_t kChunkFramingBytes = 64 * 1024;

RequestFraming refuse(int status, std::string reason) {
  RequestFraming framing;
  framing.state = State::refused;
  framing.status = status;
  framing.reason = std::move(reason);
  return framing;
}

RequestFraming complete(size_t request_bytes) {
  RequestFraming framing;
  framing.state = State::complete;
  framing.request_bytes = request_bytes;
  return framing;
}

RequestFraming body_pending(bool expects_continue) {
  RequestFraming framing;
  framing.head_received = true;
  framing.expects_continue = expects_continue;
  return framing;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// The end of the line starting at `from` (the position of its '\n'), or npos.
size_t line_end(std::string_view bytes, size_t from) { return bytes.find('\n', from); }

std::string_view line_at(std::string_view bytes, size_t from, size_t end) {
  std::string_view line = bytes.substr(from, end - from);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Where the head ends (just past its empty line), or npos while it has not arrived.
size_t head_end(std::string_view bytes) {
  for (size_t from = 0;;) {
    const size_t end = line_end(bytes, from);
    if (end == std::string_view::npos) return end;
    if (from > 0 && line_at(bytes, from, end).empty()) return end + 1;
    from = end + 1;
  }
}

std::optional<uint64_t> parse_number(std::string_view text, int base, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return value;
}

RequestFraming too_large(size_t limit) {
  return refuse(413, "Request body too large: at most " + std::to_string(limit) + " bytes");
}

// The chunked body starting at `from`.
RequestFraming examine_chunks(std::string_view bytes, size_t from, size_t limit,
                              bool expects_continue) {
  uint64_t total = 0;
  while (true) {
    const size_t end = line_end(bytes, from);
    if (end == std::string_view::npos) {
      if (bytes.size() - from > kMaxChunkLine) return refuse(400, "Chunk size line too long");
      return body_pending(expects_continue);
    }
    const std::string_view line = line_at(bytes, from, end);
    const auto size = parse_number(trim(line.substr(0, line.find(';'))), 16, 15);
    if (!size) return refuse(400, "Chunk size is not a hexadecimal number");
    total += *size;
    if (total > limit) return too_large(limit);
    from = end + 1;
    if (*size == 0) break;
    if (bytes.size() < from + *size + 2) return body_pending(expects_continue);
    from += *size;
    if (bytes.substr(from, 2) == "\r\n") {
      from += 2;
    } else if (bytes[from] == '\n') {
      from += 1;
    } else {
      return refuse(400, "Chunk data not followed by a line end");
    }
  }
  // The trailer section: header lines up to an empty one.
  const size_t trailer_start = from;
  while (true) {
    const size_t end = line_end(bytes, from);
    const size_t seen = (end == std::string_view::npos ? bytes.size() : end) - trailer_start;
    if (seen > kMaxTrailer) return refuse(431, "Trailer section too large");
    if (end == std::string_view::npos) return body_pending(expects_continue);
    const bool last = line_at(bytes, from, end).empty();
    from = end + 1;
    if (last) return complete(from);
  }
}

}  // namespace

RequestFraming examine_request(std::string_view bytes, size_t max_head_bytes,
                               const BodyLimit& body_limit) {
  const size_t head = head_end(bytes);
  if (head == std::string_view::npos) {
    if (bytes.size() > max_head_bytes) return refuse(431, "Request head too large");
    return RequestFraming{};
  }
  if (head > max_head_bytes) return refuse(431, "Request head too large");

  const size_t first_end = line_end(bytes, 0);
  const std::string_view request_line = line_at(bytes, 0, first_end);
  const size_t target_start = request_line.find(' ');
  std::string_view path;
  if (target_start != std::string_view::npos) {
    path = request_line.substr(target_start + 1);
    path = path.substr(0, path.find(' '));
    path = path.substr(0, path.find('?'));
  }

  int lengths = 0;
  int codings = 0;
  uint64_t length = 0;
  std::string coding;
  bool expects_continue = false;
  for (size_t from = first_end + 1; from < head;) {
    const size_t end = line_end(bytes, from);
    const std::string_view line = line_at(bytes, from, end);
    from = end + 1;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      return refuse(400, "Folded header lines are not accepted");
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return refuse(400, "Malformed header line");
    if (line[colon - 1] == ' ' || line[colon - 1] == '\t') {
      return refuse(400, "White space before a header's colon");
    }
    const std::string name = ascii_lower(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-length") {
      ++lengths;
      const auto parsed = parse_number(value, 10, 18);
      if (!parsed) return refuse(400, "Content-Length is not a number");
      length = *parsed;
    } else if (name == "transfer-encoding") {
      ++codings;
      coding = ascii_lower(value);
    } else if (name == "expect") {
      expects_continue = ascii_lower(value) == "100-continue";
    }
  }
  if (lengths > 1) return refuse(400, "Content-Length given more than once");
  if (codings > 1) return refuse(400, "Transfer-Encoding given more than once");
  if (lengths > 0 && codings > 0) {
    return refuse(400, "Content-Length and Transfer-Encoding given together");
  }
  if (codings > 0 && coding != "chunked") {
    return refuse(501, "Transfer coding not supported: " + coding);
  }

  const size_t limit = body_limit ? body_limit(path) : 0;
  if (codings > 0) {
    RequestFraming framing = examine_chunks(bytes, head, limit, expects_continue);
    if (framing.state == State::incomplete) {
      framing.most_bytes = head + limit + kChunkFramingBytes;
      if (bytes.size() > framing.most_bytes) return too_large(limit);
    }
    return framing;
  }
  if (length > limit) return too_large(limit);
  if (bytes.size() - head < length) {
    RequestFraming framing = body_pending(expects_continue);
    framing.request_bytes = head + static_cast<size_t>(length);
    framing.most_bytes = framing.request_bytes;
    return framing;
  }
  return complete(head + static_cast<size_t>(length));
}

}  // namespace reelvane
