// The server's gates: Host check, methods, unknown paths, static files, and failures that
// must end in a plain 500 without leaking their text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "core/base/log.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

// Sends `request` as written (no client-side normalisation of the path) and returns the
// status code of the answer, or -1.
int raw_status(int port, const std::string& request) {
  // The read loop below ends only when the peer closes or an error occurs, so the request must
  // make the server close the connection: it is either HTTP/1.0 or carries "Connection: close".
  // With keep-alive, the call would hang until the server gave up on the idle socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A partial send counts as a failure: the answer stays empty and the length check further down
  // turns that into -1.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  }
  ::close(fd);
  // "HTTP/1.1 200 OK"
  if (answer.size() < 12) return -1;
  // "HTTP/1.1 " is nine characters long, so the code sits at offsets 9 to 11 and the answer needs
  // at least 12 characters. For "HTTP/1.1 404 Not Found" this gives 404.
  return std::stoi(answer.substr(9, 3));
}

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
  // The capture must exist before the request is sent, or the lines logged while handling it would
  // be missed.
  ScopedLogCapture log;
  // The marker travels in as the time value, which is not a number, so it ends up in the error's
  // text and can be searched for in the answer and in the log.
  auto res = get("/thumbnail?time=secret-abc");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body.find("secret-abc"), std::string::npos) << res->body;
  // The headers are searched as well, because cpp-httplib's own exception handling can put the
  // error text into a header, where a look at the body would miss it.
  for (const auto& [name, value] : res->headers) {
    EXPECT_EQ(value.find("secret-abc"), std::string::npos) << name;
  }
  EXPECT_TRUE(log.has_line("Request failed: GET /thumbnail"));
  bool traced = false;
  for (const auto& line : log.lines()) {
    // A substring match is enough, so the message may have other text around it on its line.
    traced =
        traced || line.find("Thumbnail time is not a number: \"secret-abc\"") != std::string::npos;
  }
  EXPECT_TRUE(traced);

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
