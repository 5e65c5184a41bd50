#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/test_net_support.h"
#include "support/qn_test_support.h"

namespace {

// Runs the parser with room for a given number of headers and passes its result through: a
// positive head length, or one of the HTTP_PARSE codes. The fields in out point into text rather
// than owning copies, so a caller that reads them must pass a string that outlives the call.
i32 parse_head(const std::string& text, i32* status = nullptr, u32* count = nullptr,
               std::vector<HttpHeaderField>* out = nullptr, u32 room = 64) {
  // The vector holds one entry more than the parser is told about, so data() points at real
  // storage even for a room of 0.
  std::vector<HttpHeaderField> headers(room + 1);
  i32 minor = -1, st = -1;
  // The count goes in as the capacity and comes back as the number of headers found.
  u32 n = room;
  i32 r = http_parse_response(text.data(), (u32)text.size(), &minor, &st, headers.data(), &n);
  if (status) *status = st;
  if (count) *count = n;
  // After a failed parse the list is left empty, because the entries are used here only when a
  // full head was accepted.
  if (out) *out = std::vector<HttpHeaderField>(headers.begin(), headers.begin() + (r > 0 ? n : 0));
  return r;
}

// Feeds the pieces one by one as separate receives; returns the decoder result.
i32 decode_pieces(const std::vector<std::string>& pieces, std::string* body) {
  // A zeroed decoder is the starting state. It lives outside the loop because it carries a
  // half-read size line or chunk from one piece to the next.
  HttpChunkedDecoder d = {};
  body->clear();
  i32 r = 0;
  // The loop takes a copy of each piece since the decoder writes the decoded bytes over its input.
  for (std::string piece : pieces) {
    u64 n = piece.size();
    // On entry n is the number of wire bytes, on return the number of body bytes now at the front
    // of the buffer. The result is -1 for an error, 0 for more wanted and 1 for the end.
    r = http_decode_chunked(&d, piece.data(), &n);
    if (r < 0) return r;
    body->append(piece.data(), n);
    // Pieces after the end of the body are not fed, so a result of 1 may leave part of the input
    // unread.
    if (r == 1) break;
  }
  return r;
}

}  // namespace

TEST(HttpParse, ReadsStatusAndHeaders) {
  // Covers a value with blanks on both sides, an empty value, and a tab inside a value. The four
  // bytes of "body" lie past the head and must not be counted in the result.
  std::string text = "HTTP/1.1 404 Not Found\r\nContent-Length:  12 \r\nX-A:\r\nx-b: v\tw\r\n\r\nbody";
  i32 status;
  u32 count;
  std::vector<HttpHeaderField> h;
  ASSERT_EQ(parse_head(text, &status, &count, &h), (i32)text.size() - 4);
  EXPECT_EQ(status, 404);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::string(h[0].name, h[0].name_len), "Content-Length");
  // Blanks around a value are trimmed by moving the pointer and shortening the length, so "  12 "
  // is seen as two bytes.
  EXPECT_EQ(std::string(h[0].value, h[0].value_len), "12");
  EXPECT_EQ(h[1].value_len, 0u);
  EXPECT_EQ(std::string(h[2].value, h[2].value_len), "v\tw");
  // Bare LF line ends and a missing reason phrase are accepted.
  EXPECT_EQ(parse_head("HTTP/1.0 200\nA: b\n\n", &status), 19);
  // The 19 is 12 bytes of status line, 4 of header and three LF bytes.
  EXPECT_EQ(status, 200);
}

TEST(HttpParse, EveryPrefixIsIncomplete) {
  std::string text = "HTTP/1.1 200 OK\r\nA: b\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Starts at the empty string and stops one byte short of the full head. A cut can fall in the
  // version, the status, a name or between CR and LF, and none of these may be taken for
  // malformed, or a slow connection would fail a good response.
  for (size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(parse_head(text.substr(0, i)), HTTP_PARSE_INCOMPLETE) << i;
  EXPECT_EQ(parse_head(text), (i32)text.size());
}

TEST(HttpParse, RefusesMalformedHeads) {
  // The entries break one rule at a time: version 1.digit, a status of exactly three digits, a
  // single space before it, no blank ahead of the colon, a name that is not empty, a colon in the
  // line, no folded continuation line, no lone CR, and no control byte in a value or reason
  // phrase.
  const char* bad[] = {
      "HTTP/2.0 200 OK\r\n\r\n",       "HTTP/1.1 20 OK\r\n\r\n",       "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1  200 OK\r\n\r\n",      "HTTP/1.x 200 OK\r\n\r\n",      "ICY 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA : b\r\n\r\n", "HTTP/1.1 200 OK\r\n: b\r\n\r\n", "HTTP/1.1 200 OK\r\nA b\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", "HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: b\x01\r\n\r\n", "HTTP/1.1 200 O\x01K\r\n\r\n",
  };
  for (const char* b : bad) {
    EXPECT_EQ(parse_head(b), HTTP_PARSE_MALFORMED) << b;
  }
  // The length is given because the text holds a zero byte, where the plain constructor would
  // stop. It adds up to 17 for the status line, 6 for the header and 4 for the two line ends.
  std::string nul("HTTP/1.1 200 OK\r\nA: x\0b\r\n\r\n", 27);
  EXPECT_EQ(parse_head(nul), HTTP_PARSE_MALFORMED);
  // A wrong start is refused at once, before any line end.
  EXPECT_EQ(parse_head("HTTX"), HTTP_PARSE_MALFORMED);
}

TEST(HttpParse, HeaderRoomIsALimit) {
  std::string text = "HTTP/1.1 200 OK\r\n";
  // Builds H0 to H63, which exactly fills the default room of 64.
  for (int i = 0; i < 64; ++i) {
    text += "H";
    text += std::to_string(i);
    text += ": v\r\n";
  }
  u32 count;
  EXPECT_GT(parse_head(text + "\r\n", nullptr, &count), 0);
  EXPECT_EQ(count, 64u);
  // A 65th header makes the whole head malformed. It is neither dropped silently nor reported as
  // incomplete, which would leave a client waiting for bytes that cannot help.
  EXPECT_EQ(parse_head(text + "Extra: v\r\n\r\n"), HTTP_PARSE_MALFORMED);
}

TEST(HttpParse, DecimalValues) {
  // Leading blanks are skipped and reading stops at the first byte that is no digit, so "12abc"
  // gives 12. No digit at all, a sign or a value above INT64_MAX gives -1. The Content-Length rows
  // further down are stricter: "5 5" is refused there.
  struct Case {
    const char* text;
    i64 want;
  } cases[] = {{"0", 0},
               {" \t42", 42},
               {"12abc", 12},
               {"", -1},
               {"  ", -1},
               {"-5", -1},
               {"x1", -1},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", -1},
               {"99999999999999999999999", -1}};
  for (const Case& c : cases) EXPECT_EQ(http_parse_decimal(c.text, (u32)strlen(c.text)), c.want) << c.text;
}

TEST(HttpChunked, DecodesAcrossEverySplit) {
  // Has a chunk extension, an upper-case hex size (1A is 26) and a trailer field. None of these
  // may show up in the 31 bytes of body.
  const std::string wire = "5;ext=1\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: t\r\n\r\n";
  const std::string want = "helloabcdefghijklmnopqrstuvwxyz";
  std::string body;
  // Cuts the wire text into three pieces at a and b. Equal cuts and cuts at the ends give empty
  // pieces, which must leave the decoder's state as it was.
  for (size_t a = 0; a <= wire.size(); ++a) {
    for (size_t b = a; b <= wire.size(); b += 3) {
      ASSERT_EQ(decode_pieces({wire.substr(0, a), wire.substr(a, b - a), wire.substr(b)}, &body), 1)
          << a << "," << b;
      ASSERT_EQ(body, want) << a << "," << b;
    }
  }
  // One byte per receive puts a boundary at every point, including inside "1A" and between CR and
  // LF.
  std::vector<std::string> bytes;
  for (char c : wire) bytes.push_back(std::string(1, c));
  ASSERT_EQ(decode_pieces(bytes, &body), 1);
  EXPECT_EQ(body, want);
  // Bare LF line ends; the end is reported only after the final empty line.
  EXPECT_EQ(decode_pieces({"3\nabc\n0\n"}, &body), 0);
  // The "abc" was already decoded by the shorter input above; what changes the result from 0 to 1
  // is the empty line that closes the trailer section.
  EXPECT_EQ(decode_pieces({"3\nabc\n0\n\n"}, &body), 1);
  EXPECT_EQ(body, "abc");
}

TEST(HttpChunked, RefusesMalformedInput) {
  // In order: a size that is not hex, an empty size line, data longer than its size, a CR without
  // LF after the data, a size that is too large, and a lone CR in the trailer section. The large
  // size is 2 to the power 60, which would fit in 64 bits, so it is refused by a limit and not
  // because it overflows.
  const char* bad[] = {"x\r\n", "\r\n", "5\r\nhelloX\r\n", "5\r\nhello\rX", "1000000000000000\r\n",
                       "3\r\nabc\r\n0\r\n\rX"};
  std::string body;
  for (const char* b : bad) EXPECT_EQ(decode_pieces({b}, &body), -1) << b;
}

TEST(HttpParse, SeededMutationFuzz) {
  const std::string seeds[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
      "HTTP/1.1 302 Found\r\nLocation: /next\r\nSet-Cookie: a=b\r\n\r\n",
      "HTTP/1.0 103 Early\r\nLink: </s>\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
  };
  const std::string chunked = "4\r\nWiki\r\n5;x\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: 1\r\n\r\n";
  // The seed is fixed and the standard defines the output of mt19937, so a failing iteration comes
  // back on the next run. Adding or removing a call to rng() changes every later input.
  std::mt19937 rng(20240611);
  std::vector<HttpHeaderField> headers(8);
  for (int iter = 0; iter < 30000; ++iter) {
    // Every fourth input goes to the chunked decoder, the other three to the head parser.
    std::string s = (iter % 4 == 3) ? chunked : seeds[iter % 3];
    int edits = 1 + (int)(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // Earlier edits can empty the string, and a modulo by zero would follow without the check.
      u32 op = rng() % 4, pos = s.empty() ? 0 : (u32)(rng() % s.size());
      static const char interesting[] = {'\r', '\n', ':', ' ', '\t', '0', 'f', ';', '\0', '\x7f', '\xff'};
      char c = (rng() % 2) ? interesting[rng() % sizeof(interesting)] : (char)(rng() & 0xFF);
      // Four edits: overwrite, insert, erase and cut off. On an empty string overwrite and erase
      // fall through to the cut, which then changes nothing.
      if (op == 0 && !s.empty()) s[pos] = c;
      else if (op == 1) s.insert(s.begin() + pos, c);
      else if (op == 2 && !s.empty()) s.erase(pos, 1);
      else s = s.substr(0, pos);
    }
    // Exactly-sized heap copies so the sanitizer build sees any read past the end.
    std::unique_ptr<char[]> buf(new char[s.size() + 1]);
    memcpy(buf.get(), s.data(), s.size());
    if (iter % 4 == 3) {
      HttpChunkedDecoder d = {};
      u64 n = s.size();
      i32 r = http_decode_chunked(&d, buf.get(), &n);
      ASSERT_GE(r, -1);
      ASSERT_LE(r, 1);
      // Decoding in place removes framing and adds nothing, so the body can never be longer than
      // the wire bytes. After an error n is not looked at.
      if (r >= 0) {
        ASSERT_LE(n, s.size());
      }
      continue;
    }
    i32 minor, status;
    // Set again for each input, because the parser replaces the capacity with the count it found.
    u32 count = (u32)headers.size();
    i32 r = http_parse_response(buf.get(), (u32)s.size(), &minor, &status, headers.data(), &count);
    ASSERT_TRUE(r == HTTP_PARSE_MALFORMED || r == HTTP_PARSE_INCOMPLETE || (r > 0 && (size_t)r <= s.size()));
    if (r > 0) {
      ASSERT_LE(count, headers.size());
      ASSERT_TRUE(status >= 0 && status <= 999);
      for (u32 i = 0; i < count; ++i) {
        // Names and values must be views into the accepted head: nothing starts before the buffer
        // and nothing ends after the r bytes reported as consumed.
        ASSERT_GE(headers[i].name, buf.get());
        ASSERT_LE(headers[i].value + headers[i].value_len, buf.get() + r);
        ASSERT_GT(headers[i].name_len, 0u);
      }
    }
  }
}

// ---- responses over a request record --------------------------------------------------------

namespace {

// Holds one request record in the state it has while waiting for an answer, plus the bytes
// received so far. Tests that try several inputs call TearDown and then SetUp themselves between
// them, so both must work any number of times in that order.
struct HttpResponseTest : ::testing::Test {
  OsHttpRequest* req = nullptr;
  // The published body can point into this string, so its storage must not move while a request is
  // alive.
  std::string rx;  // the receive buffer: every receive appends
  // Static because the restart callback is a plain function that gets the request and nothing
  // else. SetUp resets both values, so one test cannot see another's count.
  static int restarts;
  static bool restart_ok;

  // Stands in for opening the next connection: it counts the call and reports the success or
  // failure the test chose.
  static b32 restart(OsHttpRequest*) {
    ++restarts;
    return restart_ok ? 1 : 0;
  }

  void SetUp() override {
    restarts = 0;
    restart_ok = true;
    // Zeroed memory matters here: null pointers tell TearDown there is nothing to release, and a
    // max_body of 0 means no bound.
    req = (OsHttpRequest*)calloc(1, sizeof(OsHttpRequest));
    req->state = 1;
    // A status of -1 means no final response yet; interim responses and followed redirects must
    // leave it there.
    req->status = -1;
    req->content_length = -1;
    req->restart = &HttpResponseTest::restart;
    start("http", "h.test", 80, "/x/y", 0, "");
    rx.clear();
    // Growth within these 65536 bytes does not move the data. The longest response built here,
    // with 30340 bytes of chunk data, stays well below that.
    rx.reserve(1 << 16);
  }
  void TearDown() override {
    // The response side is freed first, while the record is still whole. The request text and the
    // body copy follow, each released with its size, and the record itself goes last.
    os_http_response_free(req);
    if (req->request_text) os_release(req->request_text, req->request_length);
    if (req->body_copy) os_release(req->body_copy, req->body_copy_size);
    free(req);
  }
  // Fills in the request fields directly. The first argument, the scheme, is ignored, so a test
  // that wants https must also set tls and conn_tls. Give a body at most once per SetUp, since
  // body_copy is simply assigned.
  void start(const char*, const char* host, u16 port, const char* path, u32 method, const std::string& body) {
    strcpy(req->host, host);
    strcpy(req->conn_host, host);
    strcpy(req->path, path);
    req->port = port;
    req->method = method;
    if (!body.empty()) {
      req->body_copy = (u8*)os_alloc(body.size());
      memcpy(req->body_copy, body.data(), body.size());
      req->body_copy_size = (u32)body.size();
    }
  }
  // Fills the next free slot. The order of the calls is the order in which the headers appear in a
  // rewritten request.
  void add_header(const char* name, const char* value) {
    strcpy(req->stored_header_names[req->stored_header_count], name);
    strcpy(req->stored_header_values[req->stored_header_count], value);
    ++req->stored_header_count;
  }
  // Appends the bytes and hands over the whole buffer again, old bytes included, so the client has
  // to remember how far it got. The eos flag says that the peer closed the connection.
  void receive(const std::string& bytes, bool eos = false) {
    rx += bytes;
    os_http_on_response(req, (u8*)rx.data(), (u32)rx.size(), eos ? 1 : 0);
  }
  // What the client does once a redirect took over: a new connection, an empty buffer.
  void new_connection() { rx.clear(); }
  // A failure outranks the state field. The result is 1 for pending, 2 for done and 3 for failed.
  u32 state() const { return req->failed ? 3u : req->state; }
  std::string body() const { return std::string((const char*)req->body, req->body_size); }
  std::string text() const { return std::string(req->request_text, req->request_length); }
  void mutate_through(const std::vector<std::string>& seeds, int iterations, u32 rng_seed);
};
int HttpResponseTest::restarts = 0;
bool HttpResponseTest::restart_ok = true;

}  // namespace

TEST_F(HttpResponseTest, ContentLengthResponses) {
  // Three of five bytes have arrived, so the request stays pending. The next receive brings the
  // missing two and five more, which must not reach the body.
  receive("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhel");
  EXPECT_EQ(state(), 1u);
  receive("loEXTRA");
  EXPECT_EQ(state(), 2u);
  EXPECT_EQ(req->status, 200);
  EXPECT_EQ(body(), "hello");
  EXPECT_EQ(req->keep_alive, 0u);
}

TEST_F(HttpResponseTest, KeepAliveAndFramingRules) {
  // The body ends by the first rule that fits. A 204, a 304 or an answer to method 5 has none,
  // whatever its headers say; then chunked, then Content-Length, and otherwise it runs until the
  // connection closes. Repeated lengths pass when they agree, as in "2, 2", and fail when they
  // differ.
  struct Case {
    u32 method;
    const char* head;
    bool eos;
    // The numbers are those of state(): a row expecting 1 shows that the client still waits, as
    // with a body that has no length and no close.
    u32 state;
    u32 keep_alive;
    const char* body;
  } cases[] = {
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 2, 1, "ok"},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: Keep-Alive, Close\r\n\r\nok", false, 2, 0, "ok"},
      {0, "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", false, 2, 1, ""},
      {0, "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", false, 2, 1, ""},
      {5, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", false, 2, 1, ""},
      {0, "HTTP/1.1 200 OK\r\n\r\nuntil close", false, 1, 0, ""},
      {0, "HTTP/1.1 200 OK\r\n\r\nuntil close", true, 2, 0, "until close"},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", true, 3, 1, ""},
      // Malformed framing: a negative length, two different lengths (in two fields or one).
      {0, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nab", true, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nabcde", false, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 2, 5\r\n\r\nabcde", false, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", false, 2, 1, "ab"},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nab", false, 2, 1, "ab"},
      // Content-Length is decimal digits and nothing else.
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\nhello", true, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", true, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 5 5\r\n\r\nhello", true, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nab", true, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nab", true, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nab", true, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nContent-Len", true, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nBad Header\r\n\r\n", false, 3, 0, ""},
      // Chunked is the one transfer coding decoded; a body in any other is refused, not passed on.
      {0, "HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 2, 1, "abc"},
      {0, "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", false, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nab", true, 3, 0, ""},
      {0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,chunked,\r\n\r\n0\r\n\r\n", false, 2, 1, ""},
      {0, "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: gzip\r\n\r\n", false, 2, 1, ""},
      {5, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false, 2, 1, ""},
      // Interim responses are skipped; the final one follows.
      {0, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
          "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, 2, 1, "abc"},
      {0, "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", false, 1, 0, ""},
      {0, "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", true, 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // Releases the request of the previous row before a new one is made; the framework's own
    // TearDown then frees the last.
    TearDown();
    SetUp();
    // Comes after SetUp, which sets the method to 0.
    req->method = c.method;
    receive(c.head, c.eos);
    EXPECT_EQ(state(), c.state);
    // For a pending or failed request the keep_alive and body columns are not compared, so their
    // values in those rows mean nothing.
    if (c.state == 2) {
      EXPECT_EQ(req->keep_alive, c.keep_alive);
      EXPECT_EQ(body(), c.body);
    }
  }
}

TEST_F(HttpResponseTest, MalformedContentLengthIsNamed) {
  // The two names differ in case and still count as the same field. The message quotes 9, the
  // value that disagrees with the one before it.
  std::string log = logged([&] { receive("HTTP/1.1 200 OK\r\nContent-Length: 7\r\ncontent-length: 9\r\n\r\n"); });
  EXPECT_EQ(state(), 3u);
  EXPECT_NE(log.find("http: " + std::string(req->host) + " answered with a malformed Content-Length '9'; the response is refused"),
            std::string::npos)
      << log;
}

TEST_F(HttpResponseTest, InterimResponseArrivingAloneThenFinal) {
  receive("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n");
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(req->status, -1);
  // The buffer now holds the 103 head followed by the 201, and the client must land on the second.
  receive("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(state(), 2u);
  EXPECT_EQ(req->status, 201);
  EXPECT_EQ(req->body_size, 0u);
}

TEST_F(HttpResponseTest, ChunkedBodyAcrossManyReceives) {
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string want;
  for (int i = 1; i <= 40; ++i) {
    // Chunks grow from 37 to 1480 bytes, so their size lines have two or three hex digits. The
    // letter changes with each chunk, which makes lost or swapped data visible in the comparison.
    std::string data(i * 37, (char)('a' + i % 26));
    char size[16];
    snprintf(size, sizeof(size), "%x", (unsigned)data.size());
    wire += std::string(size) + "\r\n" + data + "\r\n";
    want += data;
  }
  wire += "0\r\n\r\n";
  // Receives of 7 bytes split size lines, data and line ends in every way.
  for (size_t at = 0; at < wire.size(); at += 7) {
    // Checked before each receive, so a body reported complete too early fails at the offset where
    // it happened.
    ASSERT_EQ(state(), 1u) << at;
    receive(wire.substr(at, 7));
  }
  EXPECT_EQ(state(), 2u);
  EXPECT_EQ(body(), want);
  EXPECT_EQ(req->keep_alive, 1u);
}

TEST_F(HttpResponseTest, ChunkedSizeLineSplitBetweenReceives) {
  // The size line is cut after its first digit: 1 followed by 0 is hex 10, or 16 bytes. A decoder
  // that took the end of the buffer for the end of the number would read a chunk of one byte.
  receive("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1");
  receive("0\r\n0123456789abcdef\r\n0\r");
  EXPECT_EQ(state(), 1u);
  receive("\n\r\n");
  EXPECT_EQ(state(), 2u);
  EXPECT_EQ(body(), "0123456789abcdef");
}

TEST_F(HttpResponseTest, ChunkedErrorsFail) {
  receive("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  EXPECT_EQ(state(), 3u);
  TearDown();
  SetUp();
  // The size promises five bytes and the connection closes after two. A short chunked body is a
  // failure, not a shorter result.
  receive("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true);
  EXPECT_EQ(state(), 3u);
}

TEST_F(HttpResponseTest, RedirectAfterPostBecomesBodilessGet) {
  start("http", "h.test", 80, "/x/y", 1, "hello");
  // The Location is relative, so it replaces what follows the last slash of /x/y and gives /x/b/c.
  // The three bytes of redirect body are dropped.
  receive("HTTP/1.1 302 Found\r\nLocation: b/c\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(text(), "GET /x/b/c HTTP/1.1\r\nHost: h.test\r\nUser-Agent: qn-engine/1.0\r\nAccept: */*\r\n"
                    "Connection: keep-alive\r\n\r\n");
  // Status and header flag are back at their starting values; otherwise the next head would be
  // taken for more of the old response.
  EXPECT_EQ(req->status, -1);
  EXPECT_EQ(req->headers_parsed, 0u);
  EXPECT_STREQ(req->path, "/x/b/c");
  // Without this the old 302 would still stand at the front of the buffer and be read as the new
  // connection's answer.
  new_connection();
  receive("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(state(), 2u);
  EXPECT_EQ(body(), "ok");
}

TEST_F(HttpResponseTest, TemporaryRedirectResendsPost) {
  start("http", "h.test", 8080, "/up", 1, "hello");
  add_header("Content-Type", "application/octet-stream");
  // Unlike the 302 above, a 307 keeps the method and the body, so the five bytes and their
  // Content-Length are sent again. Port 8080 is not the default for http and therefore appears in
  // Host.
  receive("HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\n\r\n");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(text(), "POST /again HTTP/1.1\r\nHost: h.test:8080\r\nContent-Type: application/octet-stream\r\n"
                    "Content-Length: 5\r\nUser-Agent: qn-engine/1.0\r\nAccept: */*\r\n"
                    "Connection: keep-alive\r\n\r\nhello");
  EXPECT_STREQ(req->lookup_port, "8080");
}

TEST_F(HttpResponseTest, CrossOriginRedirectDropsCredentials) {
  add_header("Authorization", "Bearer t");
  add_header("COOKIE", "a=b");
  add_header("Proxy-Authorization", "p");
  add_header("X-Keep", "1");
  // Scheme and host both change here. The three credential headers are left out whatever their
  // case, while X-Keep goes along. The URL names no port, so 443 follows from https.
  receive("HTTP/1.1 301 Moved\r\nLocation: https://other.test/p\r\n\r\n");
  EXPECT_EQ(text(), "GET /p HTTP/1.1\r\nHost: other.test\r\nX-Keep: 1\r\nUser-Agent: qn-engine/1.0\r\n"
                    "Accept: */*\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(req->tls, 1u);
  EXPECT_EQ(req->conn_tls, 1u);
  EXPECT_EQ(req->port, 443);
  EXPECT_STREQ(req->conn_host, "other.test");
  EXPECT_STREQ(req->lookup_host, "other.test");
  // Same scheme, host and port keeps them.
  new_connection();
  receive("HTTP/1.1 308 Permanent\r\nLocation: https://other.test:443/q\r\n\r\n");
  EXPECT_NE(text().find("Authorization: Bearer t\r\nCOOKIE: a=b\r\nProxy-Authorization: p\r\n"), std::string::npos);
  // Another port is another origin.
  new_connection();
  // Scheme and host are unchanged; 8443 in place of 443 is enough to drop the credentials.
  receive("HTTP/1.1 302 Found\r\nLocation: https://other.test:8443/q\r\n\r\n");
  EXPECT_EQ(text().find("Authorization"), std::string::npos);
  EXPECT_EQ(text().find("COOKIE"), std::string::npos);
}

TEST_F(HttpResponseTest, FiveRedirectsAreFollowedTheSixthFails) {
  for (int i = 0; i < 5; ++i) {
    new_connection();
    receive("HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i) + "\r\n\r\n");
    ASSERT_EQ(state(), 1u) << i;
  }
  EXPECT_EQ(restarts, 5);
  new_connection();
  receive("HTTP/1.1 302 Found\r\nLocation: /r5\r\n\r\n");
  EXPECT_EQ(state(), 3u);
  // The sixth redirect fails before the restart callback is reached, so the count stays at five.
  EXPECT_EQ(restarts, 5);
}

TEST_F(HttpResponseTest, UnfollowedRedirectIsTheFinalResponse) {
  // A scheme other than http or https, a blank in the target, an empty or absent Location, status
  // 300 and an overlong host name all leave nothing to follow. The caller then gets the redirect
  // response itself, body included, rather than an error.
  const char* heads[] = {
      "HTTP/1.1 301 Moved\r\nLocation: ftp://h/x\r\nContent-Length: 2\r\n\r\nno",
      "HTTP/1.1 302 Found\r\nLocation: /a b\r\nContent-Length: 2\r\n\r\nno",
      "HTTP/1.1 302 Found\r\nLocation:\r\nContent-Length: 2\r\n\r\nno",
      "HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\nno",
      "HTTP/1.1 300 Choices\r\nLocation: /a\r\nContent-Length: 2\r\n\r\nno",
      "HTTP/1.1 301 Moved\r\nLocation: http://" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/\r\n"
      "Content-Length: 2\r\n\r\nno",
  };
  for (const char* head : heads) {
    SCOPED_TRACE(head);
    TearDown();
    SetUp();
    receive(head);
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(state(), 2u);
    EXPECT_EQ(body(), "no");
  }
}

TEST_F(HttpResponseTest, RedirectThatCannotStartFails) {
  restart_ok = false;
  receive("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n");
  // The restart was tried once and refused. There is no second attempt, and the request ends
  // instead of waiting for a connection that never comes.
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(state(), 3u);
}

TEST_F(HttpResponseTest, RedirectFromHttpsToHttpIsRefused) {
  start("https", "h.test", 443, "/a", 0, "");
  req->tls = req->conn_tls = 1;
  std::string log = logged([&] { receive("HTTP/1.1 301 Moved\r\nLocation: http://h.test/a\r\n\r\n"); });
  EXPECT_EQ(state(), 3u);
  // Going from https down to http ends in failure before any new connection. It is not passed on
  // as a final response, as an unfollowable target would be.
  EXPECT_EQ(restarts, 0);
  EXPECT_NE(log.find("http: h.test redirected from https to http (http://h.test/a); the redirect is refused"),
            std::string::npos)
      << log;
  // A relative Location stays on https and is followed.
  TearDown();
  SetUp();
  start("https", "h.test", 443, "/a", 0, "");
  req->tls = req->conn_tls = 1;
  receive("HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(req->tls, 1u);
}

TEST_F(HttpResponseTest, UnknownTransferCodingIsNamed) {
  // The body would run until close, and the connection does close here, yet the unknown coding
  // still makes the request fail.
  std::string log = logged([&] { receive("HTTP/1.1 200 OK\r\nTransfer-Encoding: br\r\n\r\nxyz", true); });
  EXPECT_EQ(state(), 3u);
  EXPECT_NE(log.find("http: h.test answered with the transfer coding 'br', which this client does not decode; the "
                     "response is refused"),
            std::string::npos)
      << log;
}

// Whole responses, mutated, through the head, the framing rules, the body bound and the redirect
// path, in two receives: whatever comes, the request ends pending, done or failed, and a
// published body lies inside the bytes received or the chunked body buffer.
void HttpResponseTest::mutate_through(const std::vector<std::string>& seeds, int iterations, u32 rng_seed) {
  // The seeds must not be empty, because the position of an edit is taken modulo the length.
  std::mt19937 rng(rng_seed);
  static const char interesting[] = {'\r', '\n', ':', ',', ' ', '\t', '0', '9', 'x', '-', '+', ';'};
  for (int iter = 0; iter < iterations; ++iter) {
    std::string s = seeds[iter % seeds.size()];
    for (int e = 1 + (int)(rng() % 4); e > 0; --e) {
      u32 pos = (u32)(rng() % s.size());
      char c = (rng() % 2) ? interesting[rng() % sizeof(interesting)] : (char)(rng() & 0xFF);
      u32 op = rng() % 3;
      if (op == 0) s[pos] = c;
      else if (op == 1) s.insert(s.begin() + pos, c);
      else if (s.size() > 1) s.erase(pos, 1);
    }
    TearDown();
    SetUp();
    // Odd iterations run as https, so a redirect to an http address reaches the refusal, while
    // even ones follow it.
    if (iter % 2) {
      start("https", "h.test", 443, "/a", 0, "");
      req->tls = req->conn_tls = 1;
    }
    // A third of the runs get a body bound of 1 to 4096 bytes. It must be set after SetUp, which
    // starts from a zeroed record.
    if (iter % 3 == 0) req->max_body = 1 + rng() % 4096;
    // The cut may fall at either end, so one of the two receives can be empty.
    size_t cut = rng() % (s.size() + 1);
    logged([&] {
      receive(s.substr(0, cut));
      // The second part is sent only while the request is pending, and about half of these
      // receives also report the close.
      if (state() == 1) receive(s.substr(cut), rng() % 2 == 0);
    });
    u32 st = state();
    ASSERT_TRUE(st >= 1 && st <= 3) << s;
    if (st == 2) {
      const u8* in_rx = (const u8*)rx.data();
      // An identity body must lie wholly within the receive buffer. A chunked one must start at
      // its own buffer and be no longer than what was decoded into it.
      bool inside = (req->body >= in_rx && req->body + req->body_size <= in_rx + rx.size()) ||
                    (req->chunked_buffer && req->body == req->chunked_buffer && req->body_size <= req->decoded_length);
      ASSERT_TRUE(inside) << s;
      if (req->max_body) {
        ASSERT_LE(req->body_size, req->max_body) << s;
      }
    }
  }
}

TEST_F(HttpResponseTest, SeededMutationsThroughTheFraming) {
  // The seeds sit close to the line between accepted and refused framing, so that a single edit
  // can move a response across it. Each of the five is used 800 times.
  mutate_through({
                     "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,chunked\r\n\r\n4;x\r\nWiki\r\n0\r\nT: 1\r\n\r\n",
                     "HTTP/1.1 302 Found\r\nLocation: http://h.test:81/n?q\r\nContent-Length: 0\r\n\r\n",
                     "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nuntil the end",
                 },
                 4000, 20250307);
}

// The same run over responses the loopback test server sent, byte for byte: sized, empty,
// chunked in pieces, partial, refused, redirected, missing and until close.
TEST_F(HttpResponseTest, RecordedResponsesMutatedThroughTheFraming) {
  nettest::Server server;
  ASSERT_TRUE(server.start());
  const char* asks[] = {
      "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /empty HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /chunked HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /file/chunked?size=3000 HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /file/range?size=2000 HTTP/1.1\r\nHost: h\r\nRange: bytes=1500-\r\n\r\n",
      "GET /file/refuse?size=10 HTTP/1.1\r\nHost: h\r\nRange: bytes=4-\r\n\r\n",
      "GET /redirect/2 HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /nothing-here HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /file/close?size=700 HTTP/1.1\r\nHost: h\r\n\r\n",
  };
  std::vector<std::string> seeds;
  for (const char* ask : asks) {
    seeds.push_back(nettest::exchange(server, ask));
    // Makes sure the server really answered. An empty recording would also break the rule that
    // seeds hold at least one byte.
    ASSERT_EQ(seeds.back().compare(0, 9, "HTTP/1.1 "), 0) << ask << ": " << seeds.back();
  }
  // The server is needed for the recording alone; the mutated copies go straight into the request
  // record.
  server.stop();
  mutate_through(seeds, 3000, 2126);
}
