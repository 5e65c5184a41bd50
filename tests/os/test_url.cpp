/*
 * Checks how a URL string is split into scheme flag, host, port and path, how a redirect location
 * is resolved against the current request, and how the Host header value is built. The parse tests
 * call the parser straight into fixed-size buffers; the other tests use a fixture whose scratch
 * allocator sits on an arena. Expected results come from tables, and a fresh output struct per row
 * keeps one row's result from satisfying the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/memory.h"
#include "os/os.h"

namespace {

// The flag starts at -1, which is neither plain (0) nor TLS (1), so a parse that leaves it unset
// shows up in the comparison.
struct UrlOut {
  i32 tls = -1;
  char host[256] = {};
  u16 port = 0;
  char path[4096] = {};
};

b32 parse(const std::string& url, UrlOut* out) {
  return os_url_parse(url.c_str(), &out->tls, out->host, sizeof(out->host), &out->port, out->path,
                      sizeof(out->path));
}

struct UrlScratch : ::testing::Test {
  Arena* arena = nullptr;
  Allocator scratch = {};
  void SetUp() override {
    arena = arena_create(1 << 20, 1 << 16);
    arena_allocator(&scratch, arena);
  }
  void TearDown() override { arena_destroy(arena); }
  // The first tls, host, port and path describe the current request; the resolved target goes to
  // out.
  b32 resolve(const char* location, i32 tls, const char* host, u16 port, const char* path, UrlOut* out) {
    return os_url_resolve(location, tls, host, port, path, &scratch, &out->tls, out->host,
                          sizeof(out->host), &out->port, out->path, sizeof(out->path));
  }
};

}  // namespace

TEST(Url, ParsesSchemesHostsPortsAndPaths) {
  // The host runs up to the first ':' or '/', so "u@h?q" stays whole. Port digits stop at the
  // first other character, and the rest becomes the path even without a slash: "h:80abc" gives
  // port 80 and path "abc". An empty port gives 0, not the default. A fragment stays in the path
  // here, whereas resolving a location drops it.
  struct Case {
    const char* url;
    i32 tls;
    const char* host;
    u16 port;
    const char* path;
  } cases[] = {
      {"https://h:8443/a?b=c", 1, "h", 8443, "/a?b=c"},
      {"http://example.org", 0, "example.org", 80, "/"},
      {"https://example.org", 1, "example.org", 443, "/"},
      {"wss://s/x", 1, "s", 443, "/x"},
      {"ws://s:9/x", 0, "s", 9, "/x"},
      {"http://h:/p", 0, "h", 0, "/p"},
      {"http://h:65535", 0, "h", 65535, "/"},
      {"http://h:80abc", 0, "h", 80, "abc"},
      {"http://u@h?q/p#frag", 0, "u@h?q", 80, "/p#frag"},
  };
  for (const Case& c : cases) {
    UrlOut out;
    ASSERT_TRUE(parse(c.url, &out)) << c.url;
    EXPECT_EQ(out.tls, c.tls) << c.url;
    EXPECT_STREQ(out.host, c.host) << c.url;
    EXPECT_EQ(out.port, c.port) << c.url;
    EXPECT_STREQ(out.path, c.path) << c.url;
  }
}

TEST(Url, RefusesWhatWouldReachAnotherTargetOrSplitTheRequest) {
  // Schemes match in lower case only, and 65536 is one past what a u16 port can hold. Spaces,
  // tabs, line breaks and 0x7f are refused wherever they stand, since a line break in the path
  // could start a new request header.
  const char* refused[] = {
      "http://",            "HTTP://h/",          "Https://h/", "ftp://h/", "h/path", "http:///p",
      "http://h:65536/",    "http://h:99999999/", "http://h/a b", "http://h/a\r\nX: y",
      "http://h/\x7f",      "http://h\tx/",
  };
  for (const char* url : refused) {
    UrlOut out;
    EXPECT_FALSE(parse(url, &out)) << url;
  }
  // A host that does not fit is refused rather than cut to another name.
  UrlOut out;
  // 255 characters plus the terminator fill the 256-byte host buffer exactly; one more character
  // no longer fits.
  EXPECT_TRUE(parse("http://" + std::string(255, 'a') + "/", &out));
  EXPECT_EQ(strlen(out.host), 255u);
  EXPECT_FALSE(parse("http://" + std::string(256, 'a') + "/", &out));
  EXPECT_FALSE(parse("http://" + std::string(300, 'a') + "/", &out));
  EXPECT_FALSE(os_url_parse(nullptr, &out.tls, out.host, 256, &out.port, out.path, 4096));
}

TEST(Url, SmallPathBufferKeepsWhatFits) {
  i32 tls;
  u16 port;
  char host[16], path[4];
  // Unlike the host, a path that is too long is cut and the parse still succeeds: 4 bytes hold
  // "/ab" and the terminator.
  ASSERT_TRUE(os_url_parse("http://h/abcdef", &tls, host, sizeof(host), &port, path, sizeof(path)));
  EXPECT_STREQ(path, "/ab");
  // One byte has room for the terminator alone, so even the default "/" is lost.
  char one[1];
  ASSERT_TRUE(os_url_parse("http://h", &tls, host, sizeof(host), &port, one, sizeof(one)));
  EXPECT_STREQ(one, "");
}

TEST_F(UrlScratch, ResolvesLocations) {
  struct Case {
    const char* location;
    const char* base_path;
    i32 tls;
    const char* host;
    u16 port;
    const char* path;
  } cases[] = {
      {"b/c", "/x/y", 0, "cur", 8080, "/x/b/c"},
      {"b/c", "/x/", 0, "cur", 8080, "/x/b/c"},
      {"b/c", "noslash", 0, "cur", 8080, "b/c"},
      {"/q", "/x/y", 0, "cur", 8080, "/q"},
      {"/q#frag", "/x/y", 0, "cur", 8080, "/q"},
      {"../z", "/x/y?a=/b", 0, "cur", 8080, "/x/y?a=/../z"},
      {"https://other:444/p", "/x", 1, "other", 444, "/p"},
      {"http://other", "/x", 0, "other", 80, "/"},
      {"//other:81/p", "/x", 0, "other", 81, "/p"},
  };
  for (const Case& c : cases) {
    UrlOut out;
    ASSERT_TRUE(resolve(c.location, 0, "cur", 8080, c.base_path, &out)) << c.location;
    EXPECT_EQ(out.tls, c.tls) << c.location;
    EXPECT_STREQ(out.host, c.host) << c.location;
    EXPECT_EQ(out.port, c.port) << c.location;
    EXPECT_STREQ(out.path, c.path) << c.location;
  }
  // Scheme-relative keeps the current scheme.
  UrlOut out;
  ASSERT_TRUE(resolve("//other/p", 1, "cur", 443, "/", &out));
  EXPECT_EQ(out.tls, 1);
  EXPECT_EQ(out.port, 443);
  EXPECT_STREQ(out.host, "other");
}

TEST_F(UrlScratch, RefusesLocationsNotToFollow) {
  const char* refused[] = {"", "#only", "ftp://h/x", "mailto:a@b", "javascript:x", "ws://h/",
                           "HTTP://h/", "/a b", "a\r\nSet-Cookie: x", "//h:70000/"};
  for (const char* loc : refused) {
    UrlOut out;
    EXPECT_FALSE(resolve(loc, 0, "cur", 80, "/x/y", &out)) << loc;
  }
  UrlOut out;
  EXPECT_FALSE(resolve(nullptr, 0, "cur", 80, "/", &out));
}

TEST_F(UrlScratch, RelativePathIsKeptTo4095Bytes) {
  std::string base = "/" + std::string(4000, 'd') + "/";
  std::string loc(200, 'e');
  UrlOut out;
  // The base is 4002 bytes, so 93 of the 200 'e' characters fit before the 4095-byte end, and the
  // call still succeeds.
  ASSERT_TRUE(resolve(loc.c_str(), 0, "cur", 80, base.c_str(), &out));
  EXPECT_EQ(strlen(out.path), 4095u);
  EXPECT_EQ(std::string(out.path), (base + loc).substr(0, 4095));
}

TEST_F(UrlScratch, HostHeaderAddsOnlyNonDefaultPorts) {
  // A port is default only together with its scheme: 443 is left out with TLS and written without
  // it. Port 0 is written too.
  struct Case {
    u16 port;
    i32 tls;
    const char* want;
  } cases[] = {{80, 0, "h"}, {443, 1, "h"}, {8080, 0, "h:8080"}, {443, 0, "h:443"}, {80, 1, "h:80"},
               {0, 0, "h:0"}, {65535, 1, "h:65535"}};
  for (const Case& c : cases) {
    String s = os_url_host_header(&scratch, "h", c.port, c.tls);
    // Built from pointer and length, so the check does not depend on a terminator.
    EXPECT_EQ(std::string(s.value, s.len), c.want);
  }
}
