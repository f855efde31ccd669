// The server's gates: Host check, methods, unknown paths, static files, and failures that
// must end in a plain 500 without leaking their text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "core/base/log.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

// Sends `request` as written (no client-side normalisation of the path) and returns the whole
// answer, or "" when none came.
std::string raw_answer(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

// The status code of the answer to `request`, or -1.
int raw_status(int port, const std::string& request) {
  const std::string answer = raw_answer(port, request);
  // "HTTP/1.1 200 OK"
  if (answer.size() < 12) return -1;
  return std::stoi(answer.substr(9, 3));
}

// The value of header `name` in a raw answer's head ("" when absent).
std::string header_of(const std::string& answer, const std::string& name) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

using ServerTest = WebServerTest;

TEST_F(ServerTest, RefusesHostsOtherThanLoopbackAtOurPort) {
  // The port is picked anew for each start, so the expected hosts have to be built at run time.
  const std::string port = std::to_string(port_);
  // The name is compared without regard to case, but the port must be there and must match. The
  // last entry would pass a check that only looked at how the host begins.
  struct Case {
    std::string host;
    int status;
  } const kCases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"evil.example:" + port, 403},
      {"127.0.0.1:1", 403},
      {"127.0.0.1", 403},
      {"localhost.evil.example:" + port, 403},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    // An API route, a static file and a page: the gate has to hold for each kind of route, not
    // just for one handler.
    for (const char* path : {"/api/latest", "/static/hello.txt", "/"}) {
      SCOPED_TRACE(path);
      // An explicit Host header replaces the one the client would otherwise fill in from its own
      // address.
      auto res = client_->Get(path, httplib::Headers{{"Host", c.host}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
    }
  }
  // A request without any Host header is refused too.
  EXPECT_EQ(raw_status(port_, "GET /api/latest HTTP/1.0\r\n\r\n"), 403);
}

// No answer may be framed, sniffed or run another site's code: pages, files, JSON, errors and
// refusals, the server's own and the front's, all carry the same three headers.
TEST_F(ServerTest, EveryAnswerCarriesTheSecurityHeaders) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string close = "Connection: close\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } const kCases[] = {
      {"page", "GET / HTTP/1.1\r\n" + host + close + "\r\n", 200},
      {"static file", "GET /static/hello.txt HTTP/1.1\r\n" + host + close + "\r\n", 200},
      {"JSON", "GET /api/status HTTP/1.1\r\n" + host + close + "\r\n", 200},
      {"bad time", "GET /thumbnail?time=x HTTP/1.1\r\n" + host + close + "\r\n", 400},
      {"unknown path", "GET /nowhere HTTP/1.1\r\n" + host + close + "\r\n", 404},
      {"wrong method", "DELETE / HTTP/1.1\r\n" + host + close + "\r\n", 405},
      {"other host", "GET / HTTP/1.1\r\nHost: evil.example\r\n" + close + "\r\n", 403},
      {"bad framing",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 400},
      {"body too large", "POST / HTTP/1.1\r\n" + host + "Content-Length: 99999\r\n\r\n", 413},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string answer = raw_answer(port_, c.request);
    ASSERT_GE(answer.size(), 12u);
    EXPECT_EQ(std::stoi(answer.substr(9, 3)), c.status);
    EXPECT_EQ(header_of(answer, "Content-Security-Policy"), kPolicy);
    EXPECT_EQ(header_of(answer, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header_of(answer, "X-Content-Type-Options"), "nosniff");
  }
}

// Pages and files go uncompressed whatever the browser accepts: on the loopback compressing a
// large page cost seconds and saved nothing.
TEST_F(ServerTest, AnswersAreSentUncompressed) {
  const std::string request =
      "GET /static/hello.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
      "\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"
      "Connection: close\r\n\r\n";
  const std::string answer = raw_answer(port_, request);
  ASSERT_GE(answer.size(), 12u);
  EXPECT_EQ(std::stoi(answer.substr(9, 3)), 200);
  EXPECT_EQ(header_of(answer, "Content-Encoding"), "");
}

// A fetch that a page of another site (or of another port of this machine) starts is refused
// on every route, reads and actions alike; the window's own pages and typed addresses pass.
TEST_F(ServerTest, RefusesFetchesOtherSitesStart) {
  struct Case {
    const char* site;
    bool refused;
  } const kCases[] = {{"cross-site", true},   {"Cross-Site", true}, {"same-site", true},
                      {"same-origin", false}, {"none", false},      {nullptr, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.site ? c.site : "(no header)");
    httplib::Headers headers;
    if (c.site) headers.emplace("Sec-Fetch-Site", c.site);
    for (const char* path :
         {"/", "/settings", "/api/status", "/static/hello.txt", "/thumbnail?path=/etc/passwd"}) {
      SCOPED_TRACE(path);
      auto res = client_->Get(path, headers);
      ASSERT_TRUE(res);
      if (c.refused) {
        EXPECT_EQ(res->status, 403);
        EXPECT_EQ(res->body, "Cross-site request refused");
      } else {
        EXPECT_NE(res->status, 403);
      }
    }
    auto action = client_->Post("/api/settings/restart", headers, "", "application/json");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->status, c.refused ? 403 : 200);
  }
}

// Framing that two readers could take for different requests is refused before anything is
// routed; a chunked body, and one stated once, reach the route whole.
TEST_F(ServerTest, RefusesAmbiguousFramingAndTakesBodiesAsStated) {
  const std::string head =
      "POST /api/settings/retention HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
      "\r\nContent-Type: application/json\r\nConnection: close\r\n";
  struct Case {
    const char* name;
    std::string rest;  // the head's last lines, the empty line and the body
    int status;
    const char* text;  // in the answer's body
  } const kCases[] = {
      {"length once", "Content-Length: 2\r\n\r\n{}", 200, "\"ok\":true"},
      {"chunked", "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n1;x=y\r\n}\r\n0\r\n\r\n", 200,
       "\"ok\":true"},
      {"length twice", "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400,
       "Content-Length given more than once"},
      {"length list", "Content-Length: 2, 2\r\n\r\n{}", 400, "Content-Length is not a number"},
      {"negative length", "Content-Length: -2\r\n\r\n{}", 400, "Content-Length is not a number"},
      {"space before colon", "Transfer-Encoding : chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
       "White space before a header's colon"},
      {"length and chunked", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 400,
       "Content-Length and Transfer-Encoding given together"},
      {"chunked twice",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
       "Transfer-Encoding given more than once"},
      {"other coding", "Transfer-Encoding: gzip, chunked\r\n\r\n", 501,
       "Transfer coding not supported: gzip, chunked"},
      {"folded line", "X-Note: a\r\n b\r\nContent-Length: 2\r\n\r\n{}", 400,
       "Folded header lines are not accepted"},
      {"bad chunk size", "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400,
       "Chunk size is not a hexadecimal number"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string answer = raw_answer(port_, head + c.rest);
    ASSERT_GE(answer.size(), 12u) << answer;
    EXPECT_EQ(std::stoi(answer.substr(9, 3)), c.status) << answer;
    EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
  }
}

// A body larger than its route takes is refused as soon as its length is known, without
// waiting for it; one within the limit is read whole.
TEST_F(ServerTest, RefusesBodiesLargerThanTheirRouteTakes) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string padded = "{\"keep_older\":\"all\"" + std::string(60000, ' ') + "}";
  std::string big_chunks;
  for (int i = 0; i < 20; ++i) big_chunks += "1000\r\n" + std::string(0x1000, ' ') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } const kCases[] = {
      {"settings, 1 MB stated",
       "POST /api/settings/add HTTP/1.1\r\n" + host + json + "Content-Length: 1000000\r\n\r\n{",
       413},
      {"settings, 60 KB sent",
       "POST /api/settings/retention HTTP/1.1\r\n" + host + json +
           "Content-Length: " + std::to_string(padded.size()) + "\r\n\r\n" + padded,
       200},
      {"settings, 80 KB chunked",
       "POST /api/settings/retention HTTP/1.1\r\n" + host + json +
           "Transfer-Encoding: chunked\r\n\r\n" + big_chunks,
       413},
      {"page, 5 KB stated", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n", 413},
      {"page, 1 KB sent",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'x'), 405},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw_status(port_, c.request), c.status);
  }
}

// Two hundred clients that state a body and send it a byte at a time hold no request thread:
// the dashboard's status is answered while they are connected.
TEST_F(ServerTest, AnswersWhileManyClientsTrickleTheirBodies) {
  const std::string head =
      "POST /api/settings/add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
      "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{";
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  }
  client_->set_read_timeout(5, 0);
  for (int probe = 0; probe < 5; ++probe) {
    SCOPED_TRACE(probe);
    for (const int fd : slow) ::send(fd, " ", 1, MSG_NOSIGNAL);  // ended ones refuse it
    auto res = get("/api/status");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  for (const int fd : slow) ::close(fd);
}

TEST_F(ServerTest, WrongMethodOnKnownPathIs405AndUnknownPathIs404) {
  // The 404 rows pin down how paths match: "/diff/" needs a non-empty id, "/diff/a/b" has one
  // segment too many, and "/staticx" merely shares its first letters with "/static/".
  struct Case {
    const char* method;
    const char* path;
    int status;
  } const kCases[] = {
      {"POST", "/", 405},
      {"DELETE", "/diff/abc", 405},
      {"PUT", "/snapshots", 405},
      {"POST", "/snapshot/abc", 405},
      {"POST", "/diff-snapshots/a/b", 405},
      {"POST", "/settings", 405},
      {"POST", "/thumbnail", 405},
      {"PUT", "/static/hello.txt", 405},
      {"POST", "/api/diffs", 405},
      {"DELETE", "/api/latest", 405},
      {"GET", "/api/settings/add", 405},
      {"GET", "/api/settings/remove", 405},
      {"GET", "/api/settings/restart", 405},
      {"OPTIONS", "/api/settings/add", 405},
      {"GET", "/nowhere", 404},
      {"POST", "/nowhere", 404},
      {"GET", "/diff/a/b", 404},
      {"GET", "/diff/", 404},
      {"GET", "/staticx", 404},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The request is built by hand so that one loop can send whatever method the table names.
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto res = client_->send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // The standard error page, never an empty answer.
    EXPECT_NE(res->body.find(std::to_string(c.status)), std::string::npos) << res->body;
  }
}

TEST_F(ServerTest, ServesStaticFilesOnlyFromInsideTheStaticDirectory) {
  auto css = get("/static/css/site.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->body, "body { color: black; }\n");
  // The comparison is exact, so a charset suffix on the type would fail here.
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css");

  auto missing = get("/static/missing.txt");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // outside.txt lies right beside static/; no spelling of ".." may reach it.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // The spellings cover a plain "..", encoded dots (%2e%2e), an encoded slash (..%2F), a climb out
  // of a subdirectory and a doubled slash. They go through raw_status because a client might tidy
  // the path before sending it.
  for (const char* path :
       {"/static/../outside.txt", "/static/%2e%2e/outside.txt", "/static/css/../../outside.txt",
        "/static/..%2Foutside.txt", "/static//../outside.txt"}) {
    SCOPED_TRACE(path);
    const std::string request =
        std::string("GET ") + path + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    // An escape attempt gets the same status as a missing file.
    EXPECT_EQ(raw_status(port_, request), 404);
  }
  // The control case: the same hand-written form of request succeeds for a file inside the
  // directory, so the 404s above are due to the paths and not to a malformed request.
  EXPECT_EQ(
      raw_status(port_, "GET /static/hello.txt HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"),
      200);
}

TEST_F(ServerTest, FailureAnswers500WithoutItsTextAndLogsTheTrace) {
  ScopedLogCapture log;
  // A snapshot file that does not read fails the route.
  write_text(data_dir_ / "snapshots" / "secret-abc.json", "not json");
  auto res = get("/snapshot/secret-abc/sequences/0");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body.find("secret-abc"), std::string::npos) << res->body;
  for (const auto& [name, value] : res->headers) {
    EXPECT_EQ(value.find("secret-abc"), std::string::npos) << name;
  }
  EXPECT_TRUE(log.has_line("Request failed: GET /snapshot/secret-abc/sequences/0"));
  bool traced = false;
  for (const auto& line : log.lines()) {
    traced = traced || line.find("secret-abc.json is not valid JSON") != std::string::npos;
  }
  EXPECT_TRUE(traced);
  EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");

  // The server goes on.
  auto next = get("/api/latest");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(ServerTest, TemplateThatDoesNotRenderAnswers500) {
  // SetUp has already started a server with the fixture templates. It must be stopped first, since
  // assigning to a std::thread that is still joinable terminates the process.
  stop();
  const auto web = tmp_.path() / "broken-web";
  std::filesystem::create_directories(web / "templates");
  // The section is opened but never closed, so the template cannot be parsed.
  write_text(web / "templates" / "index.html", "{{#diffs}}unclosed");
  start(web);
  ScopedLogCapture log;
  auto res = get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_TRUE(log.has_line("Request failed: GET /"));
}

// A POST with neither Content-Length nor Transfer-Encoding has an empty body: answered at once
// as one with an empty body, not after waiting for more and then refused.
TEST_F(ServerTest, PostWithoutContentLengthIsAnsweredAsAnEmptyBody) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // The first two paths are refused for their method alone. Restart accepts an empty body, while
  // add answers 415 because the request names no content type.
  const struct {
    const char* path;
    int status;
  } kCases[] = {
      {"/", 405}, {"/settings", 405}, {"/api/settings/restart", 200}, {"/api/settings/add", 415}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // The steady clock keeps the measured time right even if the system clock is changed during
    // the test.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_status(port_, std::string("POST ") + c.path + " HTTP/1.1\r\n" + host +
                                    "Connection: close\r\n\r\n"),
              c.status);
    // Well inside the server's read timeouts: nothing was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace reelvane::testing
