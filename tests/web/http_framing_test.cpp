// Request framing as the front reads it while bytes arrive: a request is complete exactly when
// its last byte is there, whatever is cut where, and what follows it is left for the next one.
#include "web/http_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace reelvane {
namespace {

using State = RequestFraming::State;

// One limit for every request. The size cases below go just one byte over it: 1001, and 3e9, which
// is 1001 in hexadecimal.
size_t limit_of(std::string_view) { return 1000; }

TEST(RequestFramingTest, EveryRequestIsCompleteAtItsLastByteAndNotBefore) {
  struct Case {
    const char* name;
    std::string request;
  } const kCases[] = {
      {"no body", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"bare line ends", "GET /a HTTP/1.1\nHost: x\n\n"},
      {"stated length", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
      {"chunked",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3;ext=1\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nTrailer: t\r\n\r\n"},
  };
  // Appended to each request to show that request_bytes stops at the boundary. The "stated length"
  // case has 39 bytes of head and 5 of body, so it gives 44 with or without this.
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts at 0, so no bytes at all is also incomplete. In the chunked case the size 10 is
    // hexadecimal for 16 bytes, and the request ends only with the blank line after the trailer.
    for (size_t cut = 0; cut < c.request.size(); ++cut) {
      const RequestFraming framing = examine_request(c.request.substr(0, cut), 16384, limit_of);
      ASSERT_EQ(framing.state, State::incomplete) << "cut at " << cut;
    }
    for (const std::string& bytes : {c.request, c.request + next}) {
      const RequestFraming framing = examine_request(bytes, 16384, limit_of);
      ASSERT_EQ(framing.state, State::complete);
      EXPECT_EQ(framing.request_bytes, c.request.size());
    }
  }
}

// Refusals come as early as the bytes allow: the long head has no line end yet, and the bodies
// that are too large are refused on their stated size, before any of their data.
TEST(RequestFramingTest, RefusesWhatItCannotReadAsOneRequest) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* reason;
  } const kCases[] = {
      {"head too large", "GET /" + std::string(20000, 'a'), 431, "Request head too large"},
      {"stated body too large", "POST /a HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413,
       "Request body too large: at most 1000 bytes"},
      {"chunks too large", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n", 413,
       "Request body too large: at most 1000 bytes"},
      {"chunk without line end",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", 400,
       "Chunk data not followed by a line end"},
      {"header without colon", "GET /a HTTP/1.1\r\nHost x\r\n\r\n", 400, "Malformed header line"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RequestFraming framing = examine_request(c.bytes, 16384, limit_of);
    ASSERT_EQ(framing.state, State::refused);
    EXPECT_EQ(framing.status, c.status);
    EXPECT_EQ(framing.reason, c.reason);
  }
}

}  // namespace
}  // namespace reelvane
