// Network runtime: the address order of a lookup, the thread count, and the connect race
// against loopback listeners (one that never answers, one that refuses, one that serves).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "os/os_net.h"
#include "test_net_support.h"

namespace {

// A resolver result list over the given addresses, in order.
struct Fixture {
  std::vector<sockaddr_storage> addresses;
  std::vector<addrinfo> nodes;

  void add_v4(u32 last_octet, u16 port) {
    sockaddr_storage s = {};
    auto* a = (sockaddr_in*)&s;
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(0x7f000000u | last_octet);
    addresses.push_back(s);
  }
  void add_v6(u32 last, u16 port) {
    sockaddr_storage s = {};
    auto* a = (sockaddr_in6*)&s;
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr.s6_addr[15] = (u8)last;
    addresses.push_back(s);
  }
  addrinfo* list() {
    nodes.assign(addresses.size(), addrinfo{});
    for (size_t i = 0; i < addresses.size(); ++i) {
      nodes[i].ai_family = addresses[i].ss_family;
      nodes[i].ai_socktype = SOCK_STREAM;
      nodes[i].ai_protocol = IPPROTO_TCP;
      nodes[i].ai_addr = (sockaddr*)&addresses[i];
      nodes[i].ai_addrlen = addresses[i].ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      nodes[i].ai_next = i + 1 < addresses.size() ? &nodes[i + 1] : nullptr;
    }
    return nodes.empty() ? nullptr : nodes.data();
  }
};

// Names an ordered address by family and the last byte of the address ("A1" v6, "B3" v4).
std::string label(const u8* address) {
  const sockaddr* s = (const sockaddr*)address;
  if (s->sa_family == AF_INET6) return "A" + std::to_string(((const sockaddr_in6*)s)->sin6_addr.s6_addr[15]);
  return "B" + std::to_string(ntohl(((const sockaddr_in*)s)->sin_addr.s_addr) & 0xff);
}

std::string order(Fixture& f) {
  u8 out[OS_NET_MAX_ADDRESSES][OS_NET_ADDRESS_BYTES];
  u32 lengths[OS_NET_MAX_ADDRESSES];
  u32 n = os_net_order_addresses(f.list(), out, lengths);
  std::string text;
  for (u32 i = 0; i < n; ++i) text += (i ? "," : "") + label(out[i]);
  return text;
}

TEST(NetAddressOrder, FamiliesAlternateFromTheFirstAndStopAtEight) {
  Fixture mixed;  // A1, A2 (IPv6) and B1, B2, B3 (IPv4), A1 first
  mixed.add_v6(1, 80);
  mixed.add_v6(2, 80);
  mixed.add_v4(1, 80);
  mixed.add_v4(2, 80);
  mixed.add_v4(3, 80);
  EXPECT_EQ(order(mixed), "A1,B1,A2,B2,B3");

  Fixture v4_first;
  v4_first.add_v4(1, 80);
  v4_first.add_v6(1, 80);
  v4_first.add_v6(2, 80);
  v4_first.add_v6(3, 80);
  EXPECT_EQ(order(v4_first), "B1,A1,A2,A3");

  Fixture twelve;
  for (u32 i = 1; i <= 12; ++i) twelve.add_v4(i, 80);
  EXPECT_EQ(order(twelve), "B1,B2,B3,B4,B5,B6,B7,B8");

  Fixture none;
  EXPECT_EQ(order(none), "");
}

TEST(NetRuntime, ThreadCountIsTheProcessorsUpToFour) {
  struct Case {
    u32 processors, threads;
  } cases[] = {{16, 4}, {4, 4}, {2, 2}, {1, 1}, {0, 1}};
  for (const Case& c : cases) EXPECT_EQ(os_net_thread_count(c.processors), c.threads) << c.processors;
}

// ---- the connect race, through a fixture resolver -----------------------------------------

Fixture g_fixture;

i32 fixture_resolve(const char*, const char*, addrinfo** out) {
  *out = g_fixture.list();
  return *out ? 0 : EAI_NONAME;
}
void fixture_free(addrinfo*) {}

// A loopback listener whose accept queue is full: further connects get no answer.
struct SilentListener {
  int listener = -1;
  std::vector<int> fillers;
  u16 port = 0;
  SilentListener() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, (sockaddr*)&a, sizeof a);
    listen(listener, 0);
    socklen_t len = sizeof a;
    getsockname(listener, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 3; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, (sockaddr*)&a, sizeof a);
      fillers.push_back(c);
    }
    // A backlog of 0 holds one connection: once one is queued the queue is full.
    pollfd queued = {listener, POLLIN, 0};
    EXPECT_EQ(poll(&queued, 1, 5000), 1) << "no filler connection reached the accept queue";
  }
  ~SilentListener() {
    for (int c : fillers) close(c);
    close(listener);
  }
};

// A loopback port nobody listens on: connects are refused at once.
u16 refusing_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, (sockaddr*)&a, sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, (sockaddr*)&a, &len);
  close(s);
  return ntohs(a.sin_port);
}

class NetRace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(server.start()); }
  static void TearDownTestSuite() { server.stop(); }
  void SetUp() override {
    g_fixture = Fixture();
    os_net_set_resolver(fixture_resolve, fixture_free);
  }
  void TearDown() override {
    os_net_set_resolver(nullptr, nullptr);
    os_net_set_stagger_ms(0);
  }

  // Milliseconds from start to done of a GET to a name the fixture resolves; -1 when it failed
  // (the connect time-out, 30 s, ends a race that never gets going).
  double timed_get() {
    auto t0 = std::chrono::steady_clock::now();
    // A fresh name per call keeps the keep-alive pool out of the way.
    std::string url = "http://race-" + std::to_string(++counter) + ".test:1/hello";
    OsHttpRequest* r = os_http_get(url.c_str());
    EXPECT_NE(r, nullptr);
    u32 state = nettest::wait_for(r);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    i32 status = os_http_status(r);
    os_http_release(r);
    if (state != OS_REQUEST_DONE || status != 200) return -1;
    return ms;
  }

  static nettest::Server server;
  static int counter;
};
nettest::Server NetRace::server;
int NetRace::counter;

TEST_F(NetRace, SilentFirstAddressLetsTheSecondConnectAfterTheStagger) {
  SilentListener silent;
  g_fixture.add_v4(1, silent.port);
  g_fixture.add_v4(1, (u16)server.port);
  // Done (not failed by the connect time-out), and not before the stagger let the second
  // address start: a slower machine only adds to that.
  double ms = timed_get();
  EXPECT_GE(ms, 240.0);
}

TEST_F(NetRace, RefusingFirstAddressMovesOnAtOnce) {
  // With a stagger longer than the connect time-out, a race that waited for it would fail: a
  // done request moved on when the refusal came.
  os_net_set_stagger_ms(10u * 60u * 1000u);
  g_fixture.add_v4(1, refusing_port());
  g_fixture.add_v4(1, (u16)server.port);
  EXPECT_GE(timed_get(), 0.0);
}

TEST_F(NetRace, EveryAddressRefusedFailsTheRequest) {
  g_fixture.add_v4(1, refusing_port());
  EXPECT_EQ(timed_get(), -1);
  g_fixture = Fixture();
  g_fixture.add_v4(1, refusing_port());
  g_fixture.add_v4(1, refusing_port());
  g_fixture.add_v4(1, refusing_port());
  EXPECT_EQ(timed_get(), -1);
}

TEST_F(NetRace, UnresolvableNameFails) {
  EXPECT_EQ(timed_get(), -1);  // the fixture is empty
}

}  // namespace
