// TLS client against loopback TLS servers with certificates made for the test: a trusted
// "localhost" certificate, one for another name, a self-signed one, and a relay that hands the
// server's bytes over in small pieces so the handshake arrives split.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "test_net_support.h"
#include "support/test_files.h"

namespace {

using nettest::body_of;
using nettest::fetch;
using nettest::wait_for;

// Accepts one client at a time and forwards to the target, the server's bytes in 61-byte
// pieces with a pause between them.
struct SplitRelay {
  int listener = -1;
  u16 port = 0;
  int target = 0;
  std::atomic<int> client{-1}, upstream{-1};
  std::atomic<bool> stop{false};
  std::thread thread;

  void start(int target_port) {
    target = target_port;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, (sockaddr*)&a, sizeof a);
    listen(listener, 4);
    socklen_t len = sizeof a;
    getsockname(listener, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] { run(); });
  }
  void run() {
    client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    upstream = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((u16)target);
    if (connect(upstream, (sockaddr*)&a, sizeof a) != 0) {
      close(client);
      return;
    }
    std::thread up([&] {
      char buf[4096];
      ssize_t n;
      while ((n = recv(client, buf, sizeof buf, 0)) > 0) send(upstream, buf, n, MSG_NOSIGNAL);
      shutdown(upstream, SHUT_WR);
    });
    char buf[4096];
    ssize_t n;
    while ((n = recv(upstream, buf, sizeof buf, 0)) > 0) {
      for (ssize_t at = 0; at < n; at += 61) {
        send(client, buf + at, std::min<ssize_t>(61, n - at), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    shutdown(client, SHUT_RDWR);
    up.join();
  }
  void finish() {
    // The client parks its connection: end both sides so the forwarding loops return.
    if (client >= 0) shutdown(client, SHUT_RDWR);
    if (upstream >= 0) shutdown(upstream, SHUT_RDWR);
    shutdown(listener, SHUT_RDWR);
    close(listener);
    if (thread.joinable()) thread.join();
    if (client >= 0) close(client);
    if (upstream >= 0) close(upstream);
  }
};

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qn_tls_XXXXXX";
    dir = mkdtemp(pattern);
    std::string cmd = "/bin/sh " + nettest::fixture("make_test_certs.sh") + " " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_TRUE(trusted.start(dir + "/localhost.pem", dir + "/localhost.key"));
    ASSERT_TRUE(other_name.start(dir + "/other.example.pem", dir + "/other.example.key"));
    ASSERT_TRUE(self_signed.start(dir + "/self.pem", dir + "/self.key"));
    os_tls_set_ca_file((dir + "/ca.pem").c_str());
  }
  static void TearDownTestSuite() {
    os_tls_set_ca_file(nullptr);
    trusted.stop();
    other_name.stop();
    self_signed.stop();
    std::string cmd = "rm -rf " + dir;
    (void)system(cmd.c_str());
  }
  // A request that must fail: the handshake is refused, or the time-out ends it.
  static u32 get_state(const std::string& url) {
    OsHttpRequestDesc desc = {};
    desc.url = url.c_str();
    desc.connect_timeout_s = 3;
    OsHttpRequest* r = os_http_start(&desc);
    u32 state = wait_for(r);
    os_http_release(r);
    return state;
  }
  static std::string dir;
  static nettest::Server trusted, other_name, self_signed;
};
std::string Tls::dir;
nettest::Server Tls::trusted, Tls::other_name, Tls::self_signed;

TEST_F(Tls, TrustedLocalhostServes) {
  std::string body;
  EXPECT_EQ(fetch(trusted.url("https", "localhost", "/hello"), &body), 200);
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(fetch(trusted.url("https", "localhost", "/chunked"), &body), 200);
  EXPECT_EQ(body, "The quick brown fox jumps");

  // A request larger than one record goes out as several.
  std::string big(40000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)('a' + i % 26);
  std::string u = trusted.url("https", "localhost", "/echo");
  OsHttpRequestDesc desc = {};
  desc.method = OS_HTTP_POST;
  desc.url = u.c_str();
  desc.body = big.data();
  desc.body_size = (u32)big.size();
  OsHttpRequest* r = os_http_start(&desc);
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  ASSERT_TRUE(body_of(r, &body));
  ASSERT_GE(body.size(), big.size());
  EXPECT_EQ(body.substr(body.size() - big.size()), big);
}

TEST_F(Tls, KeepAliveReusesTheSession) {
  std::string body;
  ASSERT_EQ(fetch(trusted.url("https", "localhost", "/hello"), &body), 200);
  int before = nettest::stats(trusted).connections;
  ASSERT_EQ(fetch(trusted.url("https", "localhost", "/hello"), &body), 200);
  ASSERT_EQ(fetch(trusted.url("https", "localhost", "/hello"), &body), 200);
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(nettest::stats(trusted).connections, before);
}

TEST_F(Tls, WrongNameOrUntrustedCertificateFails) {
  EXPECT_EQ(get_state(other_name.url("https", "localhost", "/hello")), OS_REQUEST_FAILED);
  EXPECT_EQ(get_state(self_signed.url("https", "localhost", "/hello")), OS_REQUEST_FAILED);
  // The certificate is for "localhost": the address itself is another name.
  EXPECT_EQ(get_state(trusted.url("https", "127.0.0.1", "/hello")), OS_REQUEST_FAILED);
  // Back on the system store, the test CA is unknown (a relay gives a new origin, so no
  // parked connection answers).
  SplitRelay relay;
  relay.start(trusted.port);
  os_tls_set_ca_file(nullptr);
  EXPECT_EQ(get_state("https://localhost:" + std::to_string(relay.port) + "/empty"), OS_REQUEST_FAILED);
  os_tls_set_ca_file((dir + "/ca.pem").c_str());
  relay.finish();
}

TEST_F(Tls, DownloadOverTls) {
  char tmpl[] = "/tmp/qn_tls_dl_XXXXXX";
  std::string folder = mkdtemp(tmpl);
  std::string path = folder + "/pkg.bin";
  std::string url = trusted.url("https", "localhost", "/file/range?size=3000000");
  OsHttpDownloadDesc desc = {};
  desc.url = url.c_str();
  desc.path = path.c_str();
  OsHttpRequest* r = os_http_download(&desc);
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  EXPECT_EQ(os_http_progress(r).received, 3000000u);
  os_http_release(r);
  std::string got = read_whole_file(path);
  ASSERT_EQ(got.size(), 3000000u);
  size_t wrong = 0;
  for (size_t i = 0; i < got.size(); ++i) wrong += (u8)got[i] != i % 251;
  EXPECT_EQ(wrong, 0u);
  std::string cmd = "rm -rf " + folder;
  (void)system(cmd.c_str());
}

TEST_F(Tls, SplitHandshakeCompletes) {
  SplitRelay relay;
  relay.start(trusted.port);
  std::string url = "https://localhost:" + std::to_string(relay.port) + "/hello";
  std::string body;
  EXPECT_EQ(fetch(url, &body), 200);
  EXPECT_EQ(body, "hello");
  relay.finish();
}

}  // namespace
