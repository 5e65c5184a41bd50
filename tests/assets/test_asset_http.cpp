// The HTTP road of a load: URL forming, the local copy, status handling, compressed bodies and
// requests that span frames, through an in-process client that records what it is asked.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <map>

#include "asset_test_support.h"
#include "engine/assets/asset_internal.h"
#include "os/test_net_support.h"
#include "support/test_files.h"

namespace {

struct FakeRequest {
  std::string url;
  u32 state = OS_REQUEST_PENDING;
  i32 status = -1;
  std::vector<u8> body;
  bool released = false;
};

struct FakeServer {
  std::mutex m;
  std::map<std::string, std::pair<i32, std::vector<u8>>> files;  // url -> status, body
  std::vector<std::string> asked;
  std::vector<std::unique_ptr<FakeRequest>> requests;
  bool hold = false;  // answers stay pending until released
};
FakeServer* g_server;

AssetHttpRequest* fake_get(void*, const char* url) {
  std::lock_guard<std::mutex> lock(g_server->m);
  g_server->asked.push_back(url);
  auto r = std::make_unique<FakeRequest>();
  r->url = url;
  if (!g_server->hold) {
    auto it = g_server->files.find(url);
    r->state = OS_REQUEST_DONE;
    r->status = it == g_server->files.end() ? 404 : it->second.first;
    if (it != g_server->files.end()) r->body = it->second.second;
  }
  g_server->requests.push_back(std::move(r));
  return (AssetHttpRequest*)g_server->requests.back().get();
}
u32 fake_poll(void*, AssetHttpRequest* r) { return ((FakeRequest*)r)->state; }
i32 fake_status(void*, AssetHttpRequest* r) { return ((FakeRequest*)r)->status; }
b32 fake_take(void*, AssetHttpRequest* req, OsFileData* out, Allocator* a) {
  FakeRequest* r = (FakeRequest*)req;
  // As the platform's client: an allocator that refuses leaves the data null.
  u8* copy = (u8*)a->alloc(a->context, r->body.size() + 1, 16, 0);
  if (copy) memcpy(copy, r->body.data(), r->body.size());
  *out = OsFileData{(u32)r->body.size(), copy, 1};
  r->released = true;
  return 1;
}
void fake_release(void*, AssetHttpRequest* r) { ((FakeRequest*)r)->released = true; }

struct AssetHttpTest : AssetFixture {
  FakeServer server;
  void SetUp() override {
    AssetFixture::SetUp();
    g_server = &server;
    AssetHttpClient c{fake_get, fake_poll, fake_status, fake_take, fake_release, nullptr};
    asset_set_http_client(&c);
  }
  AssetSystem* http_system(u32 http_only, u32 bare = 1) {
    AssetSystemCreateDesc d = small_desc();
    d.bare = bare;
    d.http_base = "http://127.0.0.1:8000/game/";
    d.http_only = http_only;
    return create(2, d);
  }
};

TEST_F(AssetHttpTest, TheUrlIsBasePlusCookedPathAndALocalCopyIsKept) {
  AssetSystem* s = http_system(0);
  std::vector<u8> blob = plain_blob("SomeBlob", 24);
  server.files["http://127.0.0.1:8000/game/cooked/m/a.qna"] = {200, blob};
  AssetHandle h = request(s, "m/a.qna");
  step(s);
  while (asset_pending_work(s)) step(s);
  ASSERT_TRUE(asset_is_ready(s, h));
  EXPECT_EQ(server.asked, std::vector<std::string>{"http://127.0.0.1:8000/game/cooked/m/a.qna"});
  EXPECT_EQ(asset_get_entry(s, h)->owner, 0u);  // an uncompressed body moves into the system heap
  EXPECT_EQ(memcmp(asset_get_data(s, h), blob.data(), blob.size()), 0);
  EXPECT_EQ(read_whole_file<std::vector<u8>>("cooked/m/a.qna"), blob);
  // The next system finds the local copy and asks nothing.
  AssetSystem* again = http_system(0);
  AssetHandle h2 = request(again, "m/a.qna");
  settle(again);
  EXPECT_TRUE(asset_is_ready(again, h2));
  EXPECT_EQ(server.asked.size(), 1u);
}

TEST_F(AssetHttpTest, HttpOnlyFetchesEvenWithALocalFileAndWritesNothing) {
  AssetSystem* s = http_system(1, 0);  // with the type registry: prefabs are stored compressed
  std::vector<u8> blob = plain_blob("PrefabBlobAsset", 40);
  server.files["http://127.0.0.1:8000/game/cooked/p.qna.zst"] = {200, zstd_compress(blob)};
  write_file("cooked/other.qna", plain_blob("SomeBlob"));
  server.files["http://127.0.0.1:8000/game/cooked/other.qna"] = {200, plain_blob("SomeBlob", 16)};
  AssetHandle p = request(s, "p.qna", "PrefabBlobAsset");
  AssetHandle o = request(s, "other.qna");
  settle(s);
  ASSERT_TRUE(asset_is_ready(s, p));
  ASSERT_TRUE(asset_is_ready(s, o));
  EXPECT_EQ(asset_get_entry(s, o)->size, 72u);  // the fetched one, not the local one
  EXPECT_NE(asset_get_entry(s, p)->owner, 0u);  // decompressed into a lane's file heap
  EXPECT_EQ(memcmp(asset_get_data(s, p), blob.data(), blob.size()), 0);
  EXPECT_FALSE(std::filesystem::exists("cooked/p.qna.zst"));
}

TEST_F(AssetHttpTest, ANotFoundAnswerWarnsAndFails) {
  AssetSystem* s = http_system(1);
  AssetHandle h = request(s, "gone.qna");
  std::string log = logged([&] { settle(s); });
  EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_FAILED);
  EXPECT_EQ(count_lines(log, "WARN"), 1) << log;
  EXPECT_EQ(count_lines(log, "http load failed for asset: cooked/gone.qna (this lane's file heap can still give "), 1)
      << log;
  EXPECT_TRUE(server.requests[0]->released);
}

// A body larger than the lane's scratch memory is refused with one line; the next load works.
TEST_F(AssetHttpTest, ABodyPastTheScratchMemoryIsRefused) {
  AssetSystem* s = http_system(1);
  server.files["http://127.0.0.1:8000/game/cooked/huge.qna"] = {200, std::vector<u8>(QN_MB(64) + 1, 7)};
  server.files["http://127.0.0.1:8000/game/cooked/small.qna"] = {200, plain_blob("SomeBlob", 24)};
  AssetHandle huge = request(s, "huge.qna");
  std::string log = logged([&] { settle(s); });
  EXPECT_EQ(asset_get_state(s, huge), ASSET_STATE_FAILED);
  EXPECT_EQ(count_lines(log, "WARN"), 1) << log;
  EXPECT_EQ(count_lines(log, "http load failed for asset: cooked/huge.qna (its 64 MB body does not fit the "), 1)
      << log;
  EXPECT_TRUE(server.requests[0]->released);
  AssetHandle small = request(s, "small.qna");
  settle(s);
  EXPECT_TRUE(asset_is_ready(s, small));
}

TEST_F(AssetHttpTest, ATraversingPathSendsNothing) {
  AssetSystem* s = http_system(1);
  AssetHandle h = request(s, "../../etc/passwd");
  std::string log = logged([&] { settle(s); });
  EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_FAILED);
  EXPECT_TRUE(server.asked.empty());
  EXPECT_EQ(count_lines(log, "ERROR"), 1) << log;
}

TEST_F(AssetHttpTest, WithoutAClientTheLoadFailsWithOneError) {
  asset_set_http_client(nullptr);
  AssetSystem* s = http_system(1);
  AssetHandle h = request(s, "a.qna");
  std::string log = logged([&] { settle(s); });
  EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_FAILED);
  EXPECT_EQ(count_lines(log, "failed to start loading asset: cooked/a.qna"), 1) << log;
  EXPECT_EQ(count_lines(log, "ERROR"), 1) << log;
}

TEST_F(AssetHttpTest, PendingFetchesSpanFramesAndAReleaseCancelsThem) {
  AssetSystem* s = http_system(1);
  server.hold = true;
  AssetHandle keep = request(s, "keep.qna");
  AssetHandle drop = request(s, "drop.qna");
  step(s);
  EXPECT_EQ(asset_get_state(s, keep), ASSET_STATE_LOADING);
  EXPECT_EQ(s->http_in_flight, 2);
  EXPECT_EQ(s->loads_in_flight, 0);
  EXPECT_EQ(asset_pending_work(s), 1u);
  asset_release(s, drop);
  step(s);
  EXPECT_EQ(s->loads_cancelled, 1u);
  EXPECT_EQ(s->http_in_flight, 1);
  FakeRequest* dropped = nullptr;
  for (auto& r : server.requests)
    if (r->url.find("drop.qna") != std::string::npos) dropped = r.get();
  ASSERT_NE(dropped, nullptr);
  EXPECT_TRUE(dropped->released);
  // The held answer arrives.
  {
    std::lock_guard<std::mutex> lock(server.m);
    for (auto& r : server.requests)
      if (r->url.find("keep.qna") != std::string::npos) {
        r->body = plain_blob("SomeBlob", 8);
        r->status = 200;
        r->state = OS_REQUEST_DONE;
      }
  }
  settle(s);
  EXPECT_TRUE(asset_is_ready(s, keep));
  EXPECT_EQ(asset_pending_work(s), 0u);
}

// A real fetch: a Python file server on 127.0.0.1 serves the cooked blob the test wrote into
// another folder, and the platform's HTTP client brings it in.
struct AssetHttpLoopback : AssetFixture {
  pid_t server = -1;
  int server_output = -1;  // kept open: the server logs each request there
  int port = 0;
  void TearDown() override {
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    if (server_output >= 0) close(server_output);
    AssetFixture::TearDown();
  }
  // Starts the server over root; false when it does not say its port within 10 s.
  bool serve(const std::string& root) {
    int out[2];
    if (pipe(out) != 0) return false;
    server = fork();
    if (server == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
            root.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string said;
    char buf[256];
    u64 start = os_now_ns();
    // A loaded machine can take long to start the interpreter: only the hang guard stops the wait.
    while (os_elapsed_ns(os_now_ns(), start) < kHangGuardMs * 1000000ull && said.find(" port ") == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, (size_t)n);
    }
    server_output = out[0];
    size_t at = said.find(" port ");
    if (at == std::string::npos) return false;
    port = atoi(said.c_str() + at + 6);
    return port > 0;
  }
};

TEST_F(AssetHttpLoopback, FetchesFromAPythonServerOnLoopback) {
  TempDir site{"qn_assets_site"};
  std::vector<u8> blob = plain_blob("SomeBlob", 24);
  ASSERT_EQ(mkdir((site.path + "/cooked").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((site.path + "/cooked/m").c_str(), 0755), 0);
  {
    std::ofstream f(site.path + "/cooked/m/a.qna", std::ios::binary);
    f.write((const char*)blob.data(), (std::streamsize)blob.size());
  }
  ASSERT_TRUE(serve(site.path)) << "the file server did not start";
  asset_use_platform_http();
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  d.http_base = base.c_str();
  d.http_only = 1;
  AssetSystem* s = create(1, d);
  AssetHandle found = request(s, "m/a.qna");
  AssetHandle missing = request(s, "m/none.qna");
  wait_until([&] {
    if (!asset_pending_work(s)) return true;
    step(s);
    return false;
  }, kHangGuardMs, 1000);
  ASSERT_EQ(asset_pending_work(s), 0u) << "the fetches did not finish within the hang guard";
  ASSERT_TRUE(asset_is_ready(s, found));
  EXPECT_EQ(memcmp(asset_get_data(s, found), blob.data(), blob.size()), 0);
  EXPECT_FALSE(asset_is_ready(s, missing));
}

}  // namespace

// The platform's client bounds what an asset fetch takes: an answer announcing more than
// ASSET_HTTP_MAX_BODY is refused as its headers arrive, with one line, and is never read; a
// fetch within the bound still works.
TEST(AssetPlatformHttp, AnAnswerPastTheBoundIsRefusedAndTheNextFetchWorks) {
  nettest::Server server;
  ASSERT_TRUE(server.start());
  asset_use_platform_http();
  const AssetHttpClient* client = asset_http_client();
  ASSERT_NE(client, nullptr);
  auto settle_one = [&](AssetHttpRequest* r) {
    u32 state = OS_REQUEST_PENDING;
    wait_until([&] { return (state = client->poll(client->context, r)) != OS_REQUEST_PENDING; }, kHangGuardMs, 2000);
    return state;
  };
  const std::string big = server.url("http", "127.0.0.1", "/file/range?size=" + std::to_string(ASSET_HTTP_MAX_BODY + 1));
  // The capture starts before the request: its worker can refuse the answer before get returns.
  AssetHttpRequest* r = nullptr;
  u32 state = 0;
  std::string log = logged([&] {
    r = client->get(client->context, big.c_str());
    if (r) state = settle_one(r);
  });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(state, (u32)OS_REQUEST_FAILED);
  EXPECT_EQ(count_lines(log, "the response is refused"), 1) << log;
  client->release(client->context, r);

  const std::string small = server.url("http", "127.0.0.1", "/file/range?size=1000");
  r = client->get(client->context, small.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(settle_one(r), (u32)OS_REQUEST_DONE);
  EXPECT_EQ(client->status(client->context, r), 200);
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_MB(1));
  Allocator into;
  arena_allocator(&into, arena);
  OsFileData body = {};
  EXPECT_TRUE(client->take_body(client->context, r, &body, &into));
  EXPECT_EQ(body.size, 1000u);
  arena_destroy(arena);
  asset_set_http_client(nullptr);
  server.stop();
}
