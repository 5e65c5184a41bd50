// Download throughput over loopback: the engine's HTTP client writing a 64 MiB body to a file,
// plain and over TLS, side by side with curl fetching the same URL in the same run. The
// server is a thread of this program (OpenSSL on its side for TLS); certificates come from the
// tests' certificate script.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "os/os.h"

namespace {

// 64u << 20 is 67,108,864 bytes. The server sends exactly this much, the engine's row compares its
// received count against it, and both rows derive their throughput from it.
const size_t kBody = 64u << 20;

// Both accept_loop and serve run on detached threads that keep `this`, so the object must stay at
// one address and outlive them. The body is filled before the first thread starts and only read
// afterwards, which is why no lock guards it.
struct LoopbackServer {
  int listener = -1;
  int port = 0;
  SSL_CTX* tls = nullptr;
  std::vector<char> body;

  bool start(const std::string& cert, const std::string& key) {
    body.resize(kBody);
    for (size_t i = 0; i < body.size(); ++i) body[i] = (char)(i % 251);
    // An empty cert path leaves tls null, and serve takes that as the sign to use plain recv and
    // send.
    if (!cert.empty()) {
      tls = SSL_CTX_new(TLS_server_method());
      if (!tls || SSL_CTX_use_certificate_file(tls, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_use_PrivateKey_file(tls, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return false;
    }
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it back
    // for the URLs.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (sockaddr*)&a, sizeof a) != 0 || listen(listener, 16) != 0) return false;
    socklen_t len = sizeof a;
    getsockname(listener, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
    std::thread([this] { accept_loop(); }).detach();
    return true;
  }

  void accept_loop() {
    for (;;) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      std::thread([this, c] { serve(c); }).detach();
    }
  }

  // Keep-alive: one response per request head.
  void serve(int c) {
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        close(c);
        return;
      }
    }
    auto rd = [&](char* b, int n) { return ssl ? SSL_read(ssl, b, n) : (int)recv(c, b, n, 0); };
    // One call may take only part of the data, so the loop advances by what was accepted. Over TLS
    // the 64 MiB body goes out in pieces of at most 1 MiB. MSG_NOSIGNAL makes a send to a closed
    // peer return an error instead of raising SIGPIPE.
    auto wr = [&](const char* b, size_t n) {
      while (n > 0) {
        int k = ssl ? SSL_write(ssl, b, (int)std::min<size_t>(n, 1 << 20)) : (int)send(c, b, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        b += k;
        n -= (size_t)k;
      }
      return true;
    };
    std::string head;
    char buf[4096];
    for (;;) {
      size_t end;
      while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        int n = rd(buf, sizeof buf);
        if (n <= 0) goto done;
        head.append(buf, (size_t)n);
      }
      // Only the head and its blank line are dropped; bytes of a following request that arrived in
      // the same read stay for the next turn.
      head.erase(0, end + 4);
      char line[128];
      int n = snprintf(line, sizeof line, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n", body.size());
      if (!wr(line, (size_t)n) || !wr(body.data(), body.size())) break;
    }
  done:
    // SSL_set_fd leaves the socket owned by the caller, so SSL_free does not close it and close is
    // still needed.
    if (ssl) SSL_free(ssl);
    close(c);
  }
};

struct Setup {
  std::string dir, ca;
  LoopbackServer plain, secure;
  bool ok = false;
  Setup() {
    char tmpl[] = "/tmp/qn_bench_http_XXXXXX";
    dir = mkdtemp(tmpl);
    std::string here = __FILE__;
    std::string script = here.substr(0, here.rfind('/')) + "/../tests/os/fixtures/make_test_certs.sh";
    std::string cmd = "/bin/sh " + script + " " + dir;
    ca = dir + "/ca.pem";
    // The order matters: the script has to finish before the secure server loads the certificate
    // and key it wrote.
    ok = system(cmd.c_str()) == 0 && plain.start("", "") && secure.start(dir + "/localhost.pem", dir + "/localhost.key");
    os_tls_set_ca_file(ca.c_str());
  }
  ~Setup() {
    std::string cmd = "rm -rf " + dir;
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::string url(bool tls) const {
    return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") +
           std::to_string(tls ? secure.port : plain.port) + "/payload";
  }
};

// Built on the first call and shared by every row, so certificates and servers are made once,
// before any timed loop.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_qn_download(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("loopback server not available");
    return;
  }
  std::string url = s.url(state.range(0) != 0);
  std::string path = s.dir + "/qn.bin";
  for (auto _ : state) {
    OsHttpDownloadDesc desc = {};
    desc.url = url.c_str();
    desc.path = path.c_str();
    OsHttpRequest* r = os_http_download(&desc);
    // The 200 microsecond sleep between polls can add about that much to a measured download.
    u32 st = OS_REQUEST_PENDING;
    while ((st = os_http_poll(r)) == OS_REQUEST_PENDING) usleep(200);
    if (st != OS_REQUEST_DONE || os_http_progress(r).received != kBody) state.SkipWithError("download failed");
    os_http_release(r);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kBody));
  state.SetLabel(state.range(0) ? "https" : "http");
}
// The server's work runs on other threads, so wall time is the measure; this thread's CPU time
// would leave it out.
BENCHMARK(BM_qn_download)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// curl on the same URL, writing the same file (a process start per download included).
void BM_curl_download(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok || system("command -v curl >/dev/null 2>&1") != 0) {
    state.SkipWithError("curl or the loopback server not available");
    return;
  }
  // With -f an HTTP error status gives a nonzero exit, which the loop reports as a failure.
  std::string cmd = "curl -s -f --cacert " + s.ca + " -o " + s.dir + "/curl.bin " + s.url(state.range(0) != 0);
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed((int64_t)(state.iterations() * kBody));
  state.SetLabel(state.range(0) ? "https" : "http");
}
BENCHMARK(BM_curl_download)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
