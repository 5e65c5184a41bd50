// HTTP client against the scripted loopback server: the request bytes, bodies and framing,
// redirects, keep-alive reuse and its limits, the stale-connection retry, cancel and time-outs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/os_http_record.h"
#include "support/qn_test_support.h"
#include "test_net_support.h"

namespace {

using nettest::body_of;
using nettest::fetch;
using nettest::wait_for;

int count_lines(const std::string& log, const std::string& part) {
  int n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size())) n++;
  return n;
}

const char* TAIL = "User-Agent: qn-engine/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n";

std::string text_of(const OsHttpRequestDesc& desc, const char* path, const char* host, u16 port, u32 tls) {
  std::string out(os_http_request_text(&desc, path, host, port, tls, nullptr), '\0');
  os_http_request_text(&desc, path, host, port, tls, out.data());
  return out;
}

TEST(HttpRequestText, LineHostHeadersBodyAndTail) {
  OsHttpRequestDesc get = {};
  EXPECT_EQ(text_of(get, "/", "h", 8080, 0), std::string("GET / HTTP/1.1\r\nHost: h:8080\r\n") + TAIL);
  EXPECT_EQ(text_of(get, "/a?b=c", "h", 443, 1), std::string("GET /a?b=c HTTP/1.1\r\nHost: h\r\n") + TAIL);
  EXPECT_EQ(text_of(get, "/", "h", 80, 0), std::string("GET / HTTP/1.1\r\nHost: h\r\n") + TAIL);
  EXPECT_EQ(text_of(get, "/", "h", 80, 1), std::string("GET / HTTP/1.1\r\nHost: h:80\r\n") + TAIL);

  OsHttpRequestDesc unknown = {};
  unknown.method = 9;
  EXPECT_EQ(text_of(unknown, "/", "h", 80, 0).substr(0, 6), "GET / ");

  OsHttpHeader headers[2] = {{"Authorization", "Bearer t"}, {"X-Content-SHA512", "ab"}};
  OsHttpRequestDesc post = {};
  post.method = OS_HTTP_POST;
  post.headers = headers;
  post.header_count = 2;
  post.body = "hello";
  post.body_size = 5;
  EXPECT_EQ(text_of(post, "/up", "h", 80, 0),
            std::string("POST /up HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer t\r\nX-Content-SHA512: ab\r\n"
                        "Content-Length: 5\r\n") + TAIL + "hello");
  post.body_size = 0;
  EXPECT_EQ(text_of(post, "/up", "h", 80, 0).find("Content-Length"), std::string::npos);
}

class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(server.start()); }
  static void TearDownTestSuite() { server.stop(); }
  static std::string url(const std::string& path) { return server.url("http", "127.0.0.1", path); }
  static nettest::Server server;
};
nettest::Server HttpClient::server;

TEST_F(HttpClient, CapturedRequestBytes) {
  std::string body;
  ASSERT_EQ(fetch(url("/echo"), &body), 200);
  EXPECT_EQ(body, "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n" + TAIL);

  OsHttpRequestDesc desc = {};
  std::string u = url("/echo");
  desc.method = OS_HTTP_POST;
  desc.url = u.c_str();
  desc.body = "abcde";
  desc.body_size = 5;
  OsHttpRequest* r = os_http_start(&desc);
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  ASSERT_TRUE(body_of(r, &body));
  EXPECT_NE(body.find("POST /echo HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(body.find("Content-Length: 5\r\n" + std::string(TAIL) + "abcde"), std::string::npos);
}

TEST_F(HttpClient, BodiesAndFraming) {
  std::string body;
  EXPECT_EQ(fetch(url("/hello"), &body), 200);
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(fetch(url("/chunked"), &body), 200);  // size lines split between receives
  EXPECT_EQ(body, "The quick brown fox jumps");
  EXPECT_EQ(fetch(url("/missing"), &body), 404);

  OsHttpRequest* r = os_http_get(url("/empty").c_str());
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  Allocator a = {};
  a.alloc = nettest::test_alloc;
  OsFileData data = {};
  data.data = (u8*)&a;  // must come back null
  EXPECT_TRUE(os_http_take_body(r, &data, &a));
  EXPECT_TRUE(data.ok);
  EXPECT_EQ(data.size, 0u);
  EXPECT_EQ(data.data, nullptr);
}

// A caller's bound on the body holds for every framing: a length announced past it is refused
// at the head, a chunked or until-close body as soon as it grows past it; one line each, and the
// client serves the next request.
TEST_F(HttpClient, BodiesPastTheCallersBoundAreRefused) {
  const u64 bound = 100000;
  struct Case {
    const char* mode;
    u64 size;
    const char* line;  // null: the body arrives whole
  } cases[] = {
      {"range", bound, nullptr},
      {"range", bound + 1, "http: 127.0.0.1 announced a body of 100001 bytes for /file/range?size=100001, more than "
                           "the 100000 bytes allowed; the response is refused"},
      {"chunked", bound, nullptr},
      {"chunked", bound + 1, "http: the body of /file/chunked?size=100001 from 127.0.0.1 grew past the 100000 bytes "
                             "allowed; the response is refused"},
      {"close", bound, nullptr},
      {"close", 3 * bound, "http: the body of /file/close?size=300000 from 127.0.0.1 grew past the 100000 bytes "
                           "allowed; the response is refused"},
  };
  for (const Case& c : cases) {
    std::string u = url("/file/" + std::string(c.mode) + "?size=" + std::to_string(c.size));
    OsHttpRequestDesc desc = {};
    desc.url = u.c_str();
    desc.max_body_size = bound;
    OsHttpRequest* r = nullptr;
    u32 state = 0;
    std::string log = logged([&] {
      r = os_http_start(&desc);
      if (r) state = wait_for(r);
    });
    ASSERT_NE(r, nullptr) << u;
    if (!c.line) {
      ASSERT_EQ(state, OS_REQUEST_DONE) << u << log;
      std::string body;
      ASSERT_TRUE(body_of(r, &body));
      ASSERT_EQ(body.size(), c.size) << u;
      for (size_t i = 0; i < body.size(); i += 9973) ASSERT_EQ((u8)body[i], (u8)(i % 251)) << u;
      EXPECT_EQ(count_lines(log, "the response is refused"), 0) << log;
      continue;
    }
    EXPECT_EQ(state, OS_REQUEST_FAILED) << u;
    EXPECT_EQ(count_lines(log, c.line), 1) << log;
    EXPECT_EQ(count_lines(log, "the response is refused"), 1) << log;
    os_http_release(r);
    std::string body;
    EXPECT_EQ(fetch(url("/hello"), &body), 200);
    EXPECT_EQ(body, "hello");
  }
}

TEST_F(HttpClient, RefusedStarts) {
  EXPECT_EQ(os_http_get(nullptr), nullptr);
  EXPECT_EQ(os_http_get(""), nullptr);
  EXPECT_EQ(os_http_get("ftp://127.0.0.1/x"), nullptr);
  EXPECT_EQ(os_http_start(nullptr), nullptr);
  OsHttpHeader split = {"X-A", "1\r\nX-Injected: 2"};
  OsHttpRequestDesc desc = {};
  std::string u = url("/hello");
  desc.url = u.c_str();
  desc.headers = &split;
  desc.header_count = 1;
  EXPECT_EQ(os_http_start(&desc), nullptr);
  EXPECT_EQ(os_http_poll(nullptr), OS_REQUEST_FAILED);
  EXPECT_EQ(os_http_status(nullptr), -1);
  os_http_release(nullptr);
  os_http_cancel(nullptr);
}

TEST_F(HttpClient, RedirectsResendTheFirstSixteenHeadersAndStopAfterFive) {
  std::string body;
  EXPECT_EQ(fetch(url("/redirect/5"), &body), 200);
  EXPECT_EQ(body, "arrived");
  EXPECT_EQ(fetch(url("/redirect/6"), &body), -1);

  std::vector<std::string> names, values;
  for (int i = 0; i < 20; ++i) {
    names.push_back("X-H" + std::to_string(i));
    values.push_back("v" + std::to_string(i));
  }
  std::vector<OsHttpHeader> headers;
  for (int i = 0; i < 20; ++i) headers.push_back({names[i].c_str(), values[i].c_str()});
  struct Case {
    const char* path;
    const char* method_line;
    bool body_resent;
  } cases[] = {{"/redirect-post", "POST /echo HTTP/1.1", true}, {"/redirect-post?302", "GET /echo HTTP/1.1", false}};
  for (const Case& c : cases) {
    std::string u = url(c.path);
    OsHttpRequestDesc desc = {};
    desc.method = OS_HTTP_POST;
    desc.url = u.c_str();
    desc.headers = headers.data();
    desc.header_count = 20;
    desc.body = "12345";
    desc.body_size = 5;
    OsHttpRequest* r = os_http_start(&desc);
    ASSERT_EQ(wait_for(r), OS_REQUEST_DONE) << c.path;
    ASSERT_TRUE(body_of(r, &body));
    EXPECT_EQ(body.rfind(c.method_line, 0), 0u) << body;
    EXPECT_NE(body.find("X-H15: v15\r\n"), std::string::npos);
    EXPECT_EQ(body.find("X-H16"), std::string::npos);
    EXPECT_EQ(body.find("Content-Length: 5\r\n") != std::string::npos, c.body_resent) << c.path;
    EXPECT_EQ(body.size() >= 5 && body.substr(body.size() - 5) == "12345", c.body_resent) << c.path;
  }
}

TEST_F(HttpClient, KeepAliveSharesOneConnectionPerOrigin) {
  std::string body;
  ASSERT_EQ(fetch(url("/hello"), &body), 200);  // parks a connection
  int before = nettest::stats(server).connections;  // runs on the parked one
  for (int i = 0; i < 3; ++i) ASSERT_EQ(fetch(url("/hello"), &body), 200);
  EXPECT_EQ(nettest::stats(server).connections, before);

  // The same host and port over the other scheme never takes the plain connection.
  // (The plain server never answers the handshake: the connect time-out ends it.)
  std::string u = server.url("https", "127.0.0.1", "/hello");
  OsHttpRequestDesc desc = {};
  desc.url = u.c_str();
  desc.connect_timeout_s = 1;
  OsHttpRequest* r = os_http_start(&desc);
  EXPECT_EQ(wait_for(r), OS_REQUEST_FAILED);
  os_http_release(r);
  EXPECT_EQ(nettest::stats(server).connections, before + 1);
}

TEST_F(HttpClient, SixtyFifthParkClosesTheOldest) {
  // 64 connections of one origin fill the pool (pushing out whatever was parked before).
  std::vector<OsHttpRequest*> requests;
  for (int i = 0; i < 64; ++i) requests.push_back(os_http_get(url("/hello").c_str()));
  for (OsHttpRequest* r : requests) ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  for (OsHttpRequest* r : requests) os_http_release(r);
  nettest::Stats before = nettest::probe(server);

  // A 65th from another origin name parks too: exactly one parked connection is closed.
  std::string body;
  ASSERT_EQ(fetch(server.url("http", "localhost", "/hello"), &body), 200);
  nettest::Stats after = nettest::wait_stats(server, [&](const nettest::Stats& s) { return s.closed > before.closed; });
  EXPECT_EQ(after.closed, before.closed + 1);
  EXPECT_EQ(after.connections, before.connections + 1);
}

TEST_F(HttpClient, ServerClosedPooledConnectionRetriesGetButNotPost) {
  // Parks a connection and waits until the server has closed it.
  auto park_closed = [&]() {
    std::string bye;
    int closed = nettest::probe(server).closed;
    ASSERT_EQ(fetch(url("/close-after"), &bye), 200);
    ASSERT_GT(nettest::wait_stats(server, [&](const nettest::Stats& s) { return s.closed > closed; }).closed, closed);
  };
  std::string body;
  park_closed();
  EXPECT_EQ(fetch(url("/hello"), &body), 200);
  EXPECT_EQ(body, "hello");

  park_closed();
  int posts = nettest::probe(server).posts;
  OsHttpRequestDesc desc = {};
  std::string u = url("/echo");
  desc.method = OS_HTTP_POST;
  desc.url = u.c_str();
  desc.body = "once!";
  desc.body_size = 5;
  OsHttpRequest* r = os_http_start(&desc);
  EXPECT_EQ(wait_for(r), OS_REQUEST_FAILED);  // a resent POST would have been answered, and counted first
  os_http_release(r);
  EXPECT_EQ(nettest::probe(server).posts, posts);
}

TEST_F(HttpClient, CancelAndIdleTimeout) {
  int asked = nettest::probe(server).requests;
  OsHttpRequest* r = os_http_get(url("/stall").c_str());
  ASSERT_NE(r, nullptr);
  nettest::wait_stats(server, [&](const nettest::Stats& s) { return s.requests > asked; });
  EXPECT_EQ(os_http_poll(r), OS_REQUEST_PENDING);
  os_http_cancel(r);
  EXPECT_EQ(os_http_poll(r), OS_REQUEST_FAILED);
  EXPECT_EQ(os_http_status(r), -1);
  os_http_cancel(r);
  EXPECT_EQ(os_http_poll(r), OS_REQUEST_FAILED);
  OsFileData data = {};
  EXPECT_FALSE(os_http_take_body(r, &data, nullptr));
  os_http_release(r);
  auto freed_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (os_http_record(r) && std::chrono::steady_clock::now() < freed_by) std::this_thread::yield();
  EXPECT_EQ(os_http_record(r), nullptr) << "the record is freed";
  os_http_release(r);  // a second release is ignored
  EXPECT_EQ(os_http_poll(r), OS_REQUEST_FAILED);

  OsHttpRequestDesc desc = {};
  std::string u = url("/stall");
  desc.url = u.c_str();
  desc.idle_timeout_s = 1;
  auto t0 = std::chrono::steady_clock::now();  // before the start: the client's second begins there
  r = os_http_start(&desc);
  EXPECT_EQ(wait_for(r), OS_REQUEST_FAILED);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 1000.0);  // not before the second has passed
  os_http_release(r);

  // A head dripped a byte at a time keeps the idle timer alive but not the overall deadline:
  // the connect time-out plus the idle time-out.
  u = url("/drip");
  desc.url = u.c_str();
  desc.connect_timeout_s = 1;
  t0 = std::chrono::steady_clock::now();
  r = os_http_start(&desc);
  std::string log = logged([&] { EXPECT_EQ(wait_for(r), OS_REQUEST_FAILED); });
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 2000.0);
  EXPECT_NE(log.find("http: 127.0.0.1 sent no complete response within 2 s; the request failed"), std::string::npos)
      << log;
  os_http_release(r);

  // A cancel after completion changes nothing.
  r = os_http_get(url("/hello").c_str());
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  os_http_cancel(r);
  EXPECT_EQ(os_http_poll(r), OS_REQUEST_DONE);
  EXPECT_EQ(os_http_status(r), 200);
  os_http_release(r);
}

// Threads of this process with the given name.
int threads_named(const char* name) {
  int n = 0;
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  return n;
}

// The network threads stop before the process ends (the TLS library's exit handler frees what
// they use); a later request starts them again.
TEST_F(HttpClient, NetworkShutdownStopsTheThreads) {
  std::string body;
  ASSERT_EQ(fetch(url("/hello"), &body), 200);
  EXPECT_GT(threads_named("qn-net"), 0);
  os_net_shutdown();
  EXPECT_EQ(threads_named("qn-net"), 0);
  os_net_shutdown();  // a second time does nothing
  ASSERT_EQ(fetch(url("/hello"), &body), 200);
  EXPECT_EQ(body, "hello");
  EXPECT_GT(threads_named("qn-net"), 0);
}

}  // namespace
