// Resumable downloads against the scripted server: resume accepted, restarted, refused and
// mismatched, the ".part" file's fate on cancel, chunked bodies, TLS, and a large body in flat
// memory; the Content-Range parser by table and by random input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>

#include "support/qn_test_support.h"
#include "test_net_support.h"
#include "support/test_files.h"

namespace {

using nettest::wait_for;

// Each byte depends on its absolute offset, so pattern(1000, 2000) equals that slice of a longer
// pattern. 251 does not divide the usual block sizes: data displaced by 4096 bytes is off by 80
// and shows up in a comparison.
std::string pattern(size_t start, size_t end) {
  std::string s(end - start, '\0');
  for (size_t i = start; i < end; ++i) s[i - start] = (char)(i % 251);
  return s;
}


// Replaces the whole file, and the stream closes on return, so the bytes are in place before a
// download starts.
void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), (std::streamsize)bytes.size());
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(HttpContentRange, Table) {
  // Both ends are inclusive and end must lie below total: 0-9/10 passes, 0-9/9 does not. A total
  // of "*" is reported as -1. Numbers may have 18 digits, which fit an i64 whatever their value.
  struct Case {
    const char* text;
    bool ok;
    i64 start, end, total;
  } cases[] = {
      {"bytes 1000-4999/5000", true, 1000, 4999, 5000},
      {"BYTES 0-0/1", true, 0, 0, 1},
      {"ByTeS 5-9/*", true, 5, 9, -1},
      {"  bytes 1-2/3 \t", true, 1, 2, 3},
      {"bytes 999999999999999999-999999999999999999/*", true, 999999999999999999, 999999999999999999, -1},
      {"bytes\t1-2/3", false, 0, 0, 0},
      {"bytes  1-2/3", false, 0, 0, 0},
      {"bytes 1000000000000000000-1000000000000000001/*", false, 0, 0, 0},  // 19 digits
      {"bytes 5-4/10", false, 0, 0, 0},
      {"bytes 0-9/9", false, 0, 0, 0},
      {"bytes 0-9/10", true, 0, 9, 10},
      {"bytes 0-9/10x", false, 0, 0, 0},
      {"bytes 0-/10", false, 0, 0, 0},
      {"bytes -5/10", false, 0, 0, 0},
      {"bytes 0-5", false, 0, 0, 0},
      {"bytes */10", false, 0, 0, 0},
      {"bytes", false, 0, 0, 0},
      {"items 0-1/2", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // -7 matches no expected value, not even the -1 of an unknown total, so a field the parser
    // forgets to write is noticed.
    HttpContentRange r = {-7, -7, -7};
    EXPECT_EQ(http_parse_content_range(c.text, (u32)strlen(c.text), &r), (b32)c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.start, c.start) << c.text;
      EXPECT_EQ(r.end, c.end) << c.text;
      EXPECT_EQ(r.total, c.total) << c.text;
    }
  }
  // Only the given length is read.
  HttpContentRange r;
  // The first 11 characters are exactly "bytes 1-2/3"; reading one more would meet the "g" and
  // refuse the text.
  EXPECT_TRUE(http_parse_content_range("bytes 1-2/3garbage", 11, &r));
}

TEST(HttpContentRange, RandomInputNeverReadsPastTheLength) {
  // The fixed seed repeats the same 20000 inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const char alphabet[] = "bytesBYTES0123456789-/* \t*x";
  for (int i = 0; i < 20000; ++i) {
    size_t n = rng() % 40;
    std::vector<char> text(n);  // exact size: a read past it shows under the sanitizers
    // The - 1 keeps the terminating NUL of the literal out of the choice.
    for (char& ch : text) ch = alphabet[rng() % (sizeof alphabet - 1)];
    HttpContentRange r;
    if (http_parse_content_range(text.data(), (u32)n, &r)) {
      EXPECT_LE(r.start, r.end);
      EXPECT_TRUE(r.total == -1 || r.total > r.end);
    }
  }
}

// One server serves the whole suite while each test gets its own directory. The server's request
// count therefore runs on between tests, and a test that waits for a request compares with a count
// taken just before.
class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(server.start()); }
  static void TearDownTestSuite() { server.stop(); }
  void SetUp() override {
    // mkdtemp writes the final name into its argument, which must therefore be a writable array.
    char tmpl[] = "/tmp/qn_dl_XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/file.bin";
    part = path + ".part";
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir;
    (void)system(cmd.c_str());
  }
  // A negative bound leaves the download unbounded.
  OsHttpRequest* start(const std::string& route, bool resume, i64 bound = -1) {
    // url lives only until start returns, so the pointer in desc holds for the call to
    // os_http_download and no longer.
    std::string url = server.url("http", "127.0.0.1", route);
    OsHttpDownloadDesc desc = {};
    desc.url = url.c_str();
    desc.path = path.c_str();
    desc.resume = resume;
    // A flag of its own, because max_size 0 is also a bound: 0 allows no bytes, -1 sets no bound,
    // and both store 0 in max_size.
    desc.bounded = bound >= 0;
    desc.max_size = bound >= 0 ? (u64)bound : 0;
    return os_http_download(&desc);
  }
  static nettest::Server server;
  std::string dir, path, part;
};
nettest::Server Download::server;

TEST_F(Download, ResumeAnsweredAtTheOffsetAppends) {
  write_all(part, pattern(0, 1000));
  OsHttpRequest* r = start("/file/range?size=5000", true);
  ASSERT_NE(r, nullptr);
  // Read at once, the total is either still unknown (-1, before the headers) or the whole file's:
  // which one depends on how fast the answer comes, so both are right.
  OsHttpProgress p = os_http_progress(r);
  EXPECT_TRUE(p.total == -1 || p.total == 5000) << p.total;
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  EXPECT_EQ(os_http_status(r), 206);
  p = os_http_progress(r);
  EXPECT_EQ(p.resumed_from, 1000u);
  // Counts the part on disk as well: 1000 bytes kept plus 4000 received.
  EXPECT_EQ(p.received, 5000u);
  EXPECT_EQ(p.total, 5000);
  OsFileData none = {};
  EXPECT_FALSE(os_http_take_body(r, &none, nullptr));  // downloads have no body in memory
  os_http_release(r);
  // Comparing the joined file catches a byte lost or doubled at offset 1000.
  EXPECT_EQ(read_whole_file(path), pattern(0, 5000));
  EXPECT_FALSE(exists(part));
}

TEST_F(Download, ResumeAnswered200StartsOver) {
  // Bytes foreign to the pattern, so any left over from the old part would spoil the comparison at
  // the end.
  write_all(part, std::string(700, 'z'));
  OsHttpRequest* r = start("/file/ignore?size=3000", true);
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  EXPECT_EQ(os_http_status(r), 200);
  EXPECT_EQ(os_http_progress(r).resumed_from, 0u);
  EXPECT_EQ(os_http_progress(r).received, 3000u);
  os_http_release(r);
  EXPECT_EQ(read_whole_file(path), pattern(0, 3000));
}

TEST_F(Download, ResumeRefusedWith416IsDoneAndDropsThePart) {
  write_all(part, pattern(0, 100));
  OsHttpRequest* r = start("/file/refuse?size=3000", true);
  // DONE means the exchange finished, whatever the status; callers have to look at os_http_status
  // to tell a 416 or 404 from a success.
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  EXPECT_EQ(os_http_status(r), 416);
  os_http_release(r);
  // A part kept here would be offered again by the next resume.
  EXPECT_FALSE(exists(part));
  EXPECT_FALSE(exists(path));
}

TEST_F(Download, ResumeAnsweredWithAnotherRangeFails) {
  write_all(part, pattern(0, 1000));
  // The answer begins at 999, one byte before the offset asked for. Appending its 4001 bytes to
  // the 1000 on disk would give 5001 bytes with one doubled.
  OsHttpRequest* r = start("/file/elsewhere?size=5000", true);
  EXPECT_EQ(wait_for(r), OS_REQUEST_FAILED);
  os_http_release(r);
  EXPECT_FALSE(exists(part));
  EXPECT_FALSE(exists(path));
  std::string line = "http: " + path + " answered a resume from 1000 with another range (bytes 999-4999/5000)";
  EXPECT_NE(nettest::log_tail().find(line), std::string::npos);
}

TEST_F(Download, PartThatChangedBeforeTheAnswerIsDropped) {
  write_all(part, pattern(0, 1000));
  int asked = nettest::probe(server).requests;
  OsHttpRequest* r = start("/file/slow?size=5000", true);
  // Once the count passes asked, the request with offset 1000 has reached the server, so the
  // rewrite below falls between request and answer.
  nettest::wait_stats(server, [&](const nettest::Stats& s) { return s.requests > asked; });
  // The 4000 bytes still to come belong at 1000; appended after 1010 they would all be displaced
  // by ten.
  write_all(part, pattern(0, 1010));  // grown while the request was out
  EXPECT_EQ(wait_for(r), OS_REQUEST_FAILED);
  os_http_release(r);
  EXPECT_FALSE(exists(part));
  EXPECT_NE(nettest::log_tail().find("http: " + part + " changed while its resume was asked for"), std::string::npos);
}

TEST_F(Download, WithoutResumeAnOldPartIsDeletedAndNonTwoHundredsWriteNothing) {
  write_all(part, std::string(50, 'q'));
  OsHttpRequest* r = start("/file/range?size=2000", false);
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  EXPECT_EQ(os_http_progress(r).resumed_from, 0u);
  os_http_release(r);
  EXPECT_EQ(read_whole_file(path), pattern(0, 2000));

  // The finished file of the first download is still at path, so this also shows that the body of
  // an error answer does not replace it.
  r = start("/missing", false);
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  EXPECT_EQ(os_http_status(r), 404);
  os_http_release(r);
  EXPECT_EQ(read_whole_file(path), pattern(0, 2000));  // untouched
  EXPECT_FALSE(exists(part));
}

TEST_F(Download, CancelKeepsThePartOnlyWhenResuming) {
  write_all(part, pattern(0, 10));
  int asked = nettest::probe(server).requests;
  OsHttpRequest* r = start("/stall", true);
  // Waits for the server to see the request, so the cancel meets a transfer under way and not one
  // still to be sent.
  nettest::wait_stats(server, [&](const nettest::Stats& s) { return s.requests > asked; });
  os_http_cancel(r);
  // Polled without waiting: the cancelled state must be visible as soon as os_http_cancel returns.
  EXPECT_EQ(os_http_poll(r), OS_REQUEST_FAILED);
  os_http_release(r);
  EXPECT_EQ(read_whole_file(part), pattern(0, 10));

  // The part kept by the first half is still there, and the check right after start requires it to
  // be gone by the time the call returns.
  r = start("/stall", false);
  EXPECT_FALSE(exists(part));  // deleted at start
  os_http_cancel(r);
  os_http_release(r);
  EXPECT_FALSE(exists(part));
}

TEST_F(Download, ChunkedBodyAndPathLimit) {
  OsHttpRequest* r = start("/file/chunked?size=200000", false);
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  // A chunked body announces no length, so the total stays unknown even after the download is
  // done; received is the only size.
  EXPECT_EQ(os_http_progress(r).total, -1);
  EXPECT_EQ(os_http_progress(r).received, 200000u);
  os_http_release(r);
  EXPECT_EQ(read_whole_file(path), pattern(0, 200000));

  std::string url = server.url("http", "127.0.0.1", "/file/range?size=10");
  // Slash and filler bring the path to 1019 characters; ".part" makes it 1024, or 1025 with the
  // terminator, and the call must refuse it with a null handle.
  std::string long_path = dir + "/" + std::string(1019 - dir.size() - 1, 'p');
  ASSERT_EQ(long_path.size(), 1019u);
  OsHttpDownloadDesc desc = {};
  desc.url = url.c_str();
  desc.path = long_path.c_str();
  EXPECT_EQ(os_http_download(&desc), nullptr);
  desc.path = nullptr;
  EXPECT_EQ(os_http_download(&desc), nullptr);
  EXPECT_EQ(os_http_download(nullptr), nullptr);
  OsHttpProgress none = os_http_progress(nullptr);
  EXPECT_EQ(none.received, 0u);
  EXPECT_EQ(none.total, -1);
}

TEST_F(Download, BoundStopsABodyLargerThanAllowed) {
  // An announced length past the bound is refused before a byte is written.
  OsHttpRequest* r = nullptr;
  std::string log = logged([&] {
    r = start("/file/plain?size=3000000", false, 237);
    EXPECT_EQ(wait_for(r), OS_REQUEST_FAILED);
  });
  EXPECT_NE(log.find("http: the body for " + path + " exceeds the 237 bytes allowed; the download is stopped"),
            std::string::npos)
      << log;
  // The announced length is reported even though the body was refused, so a caller can tell how
  // large it would have been.
  EXPECT_EQ(os_http_progress(r).total, 3000000);
  EXPECT_EQ(os_http_progress(r).received, 0u);
  os_http_release(r);
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(part));

  // A chunked body stops at the receive that crosses the bound, long before its end.
  r = start("/file/chunked?size=3000000", false, 100000);
  ASSERT_EQ(wait_for(r), OS_REQUEST_FAILED);
  // received includes the receive that crossed the bound, so it ends above 100000; the upper limit
  // shows that the rest of the 3000000 bytes was not fetched.
  EXPECT_GT(os_http_progress(r).received, 100000u);
  EXPECT_LT(os_http_progress(r).received, 1000000u);
  os_http_release(r);
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(part));

  // A body of exactly the bound is whole, announced or not.
  for (const char* route : {"/file/plain?size=5000", "/file/chunked?size=5000"}) {
    r = start(route, false, 5000);
    ASSERT_EQ(wait_for(r), OS_REQUEST_DONE) << route;
    os_http_release(r);
    EXPECT_EQ(read_whole_file(path), pattern(0, 5000)) << route;
  }

  // The bound counts the whole file, the resumed part with it; a resume past it drops the part.
  write_all(part, pattern(0, 1000));
  // Only 4000 bytes would arrive, fewer than the 4999 allowed; the download fails because the 1000
  // on disk are added first. Unlike a cancel, this drops the part even when resuming.
  r = start("/file/range?size=5000", true, 4999);
  ASSERT_EQ(wait_for(r), OS_REQUEST_FAILED);
  os_http_release(r);
  EXPECT_FALSE(exists(part));
}

u64 peak_rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

TEST_F(Download, LargeBodyInFlatMemory) {
  const u64 size = 300ull << 20;
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // restart the peak
  // Read after the block above has closed its stream and so flushed the "5"; an older, higher peak
  // would otherwise hide the growth.
  u64 before = peak_rss_kib();
  OsHttpRequest* r = start("/file/range?size=" + std::to_string(size), false);
  ASSERT_EQ(wait_for(r), OS_REQUEST_DONE);
  EXPECT_EQ(os_http_progress(r).received, size);
  os_http_release(r);
  u64 growth_mib = (peak_rss_kib() - before) / 1024;
  // A body held in memory would add about 300 MiB, so 64 leaves room for buffers and still catches
  // it.
  EXPECT_LT(growth_mib, 64u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ((u64)st.st_size, size);
  // Spot checks of the content.
  for (u64 at : {(u64)0, (u64)12345678, size - 1000}) {
    std::ifstream f(path, std::ios::binary);
    f.seekg((std::streamoff)at);
    std::string got(1000, '\0');
    f.read(got.data(), 1000);
    EXPECT_EQ(got, pattern(at, at + 1000)) << at;
  }
}

}  // namespace
