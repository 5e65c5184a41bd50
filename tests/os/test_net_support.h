// Shared by the network tests: the scripted loopback server run as a child process, polling
// with a hard deadline, and small helpers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/qn_test_support.h"

#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "lib/memory.h"
#include "os/os.h"
#include "support/script_server.h"

extern char** environ;

namespace nettest {

// Fixtures sit beside this header.
inline std::string fixture(const char* name) {
  return std::string(QN_TESTS_DIR "/os/fixtures/") + name;
}

// The Python server of fixtures/http_test_server.py; it ends when its stdin closes.
struct Server : ScriptServer {
  bool start(const std::string& cert = "", const std::string& key = "", const std::string& root = "") {
    std::vector<std::string> args = {"/usr/bin/python3", fixture("http_test_server.py")};
    if (!cert.empty()) args.insert(args.end(), {"--tls", cert, key});
    if (!root.empty()) args.insert(args.end(), {"--root", root});
    return spawn(args);
  }

  std::string url(const char* scheme, const char* host, const std::string& path) const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
  }
};

// Polls until the request leaves pending or the deadline passes (then the test fails).
inline u32 wait_for(OsHttpRequest* request, u64 limit_ms = kHangGuardMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  u32 state = os_http_poll(request);
  while (state == OS_REQUEST_PENDING && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state = os_http_poll(request);
  }
  return state;
}

// The body as text through a plain malloc-backed allocator.
inline void* test_alloc(void*, u64 size, u64, i32) { return calloc(1, size); }

inline bool body_of(OsHttpRequest* request, std::string* out) {
  Allocator a = {};
  a.alloc = test_alloc;
  OsFileData data = {};
  if (!os_http_take_body(request, &data, &a) || !data.ok) return false;
  out->assign((const char*)data.data, data.size);
  free(data.data);
  return true;
}

// GET to completion; the status, the body through out.
inline i32 fetch(const std::string& url, std::string* out, u64 limit_ms = kHangGuardMs) {
  OsHttpRequest* r = os_http_get(url.c_str());
  if (!r) return -2;
  u32 state = wait_for(r, limit_ms);
  if (state != OS_REQUEST_DONE) {
    os_http_cancel(r);
    os_http_release(r);
    return -1;
  }
  i32 status = os_http_status(r);
  if (!body_of(r, out)) return -3;
  return status;
}

// "connections=C requests=R posts=P closed=D" from the server, parsed.
struct Stats {
  int connections = -1, requests = -1, posts = -1, closed = -1;
};
inline Stats stats(const Server& s) {
  std::string text;
  Stats st;
  if (fetch(s.url("http", "127.0.0.1", "/stats"), &text) == 200)
    sscanf(text.c_str(), "connections=%d requests=%d posts=%d closed=%d", &st.connections, &st.requests, &st.posts,
           &st.closed);
  return st;
}

// One request over a socket of the test's own, its write side shut after it: every byte the
// server sends until it closes (it closes once it reads the end of the requests).
inline std::string exchange(const Server& s, const std::string& ask) {
  std::string text;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return text;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(s.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (sockaddr*)&a, sizeof a) == 0 && send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == (ssize_t)ask.size()) {
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, (size_t)n);
  }
  close(fd);
  return text;
}

// The same numbers over a socket of the test's own that the server counts nowhere: reading
// them neither takes a pooled connection of the client nor moves the counts.
inline Stats probe(const Server& s) {
  Stats st;
  std::string text = exchange(s, "GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  size_t body = text.find("\r\n\r\n");
  if (body != std::string::npos)
    sscanf(text.c_str() + body + 4, "connections=%d requests=%d posts=%d closed=%d", &st.connections, &st.requests,
           &st.posts, &st.closed);
  return st;
}

// Probes until the numbers satisfy the condition or the limit passes; the last numbers read.
template <class Condition>
inline Stats wait_stats(const Server& s, Condition condition, u64 limit_ms = kHangGuardMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  Stats st = probe(s);
  while (!condition(st) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    st = probe(s);
  }
  return st;
}

inline std::string log_tail() {
  std::string out(LOG_TAIL_RING_SIZE, '\0');
  out.resize(log_tail_read(out.data(), (u32)out.size()));
  return out;
}

}  // namespace nettest
