// The update flow over loopback: the signed catalog (engine store) over https with a throw-away
// Ed25519 key, and the self-updater's download, size check, hash and verification record.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "engine/core/engine_store.h"
#include "engine/core/self_update.h"
#include "lib/blob_asset.h"
#include "lib/memory.h"
#include "lib/reflect.h"
#include "os/test_net_support.h"
#include "support/qn_test_support.h"

namespace {

// The stream is flushed and closed when f goes out of scope, so a signing script, a hash or a
// request that follows the call reads the whole content.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), (std::streamsize)bytes.size());
}
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The catalog root the game reads.
struct UpdateCatalog {
  // Its asset_size gives the extent of the parsed catalog; the damage test uses it as the bound
  // that every non-empty text has to stay within.
  BlobAssetHeader header;
  StringBlob label;
  u32 build;
  StringBlob url;
  StringBlob sha512;
  u64 size_bytes;
};
// Ties the field names in the catalog text to members of UpdateCatalog. A member added to the
// struct needs a row here as well, and a StringBlob row is wrapped in field_blob_string.
constexpr FieldDesc kCatalogFields[] = {
    QN_FIELD(UpdateCatalog, header, FIELD_BLOB_HEADER),
    field_blob_string(QN_FIELD(UpdateCatalog, label, FIELD_STRING)),
    QN_FIELD(UpdateCatalog, build, FIELD_U32),
    field_blob_string(QN_FIELD(UpdateCatalog, url, FIELD_STRING)),
    field_blob_string(QN_FIELD(UpdateCatalog, sha512, FIELD_STRING)),
    QN_FIELD(UpdateCatalog, size_bytes, FIELD_U64),
};
constexpr TypeDesc kCatalogType = QN_TYPE(UpdateCatalog, kCatalogFields);

// Keep size_bytes as the last line with a one-digit value: CatalogFailures changes the character
// just before the final line break and relies on it being that digit.
const char* kCatalogText =
    "type UpdateCatalog\nversion 1\n---\n"
    "label \"1.2.3\"\nbuild 42\nurl \"https://localhost/linux-42.zip\"\nsha512 \"ab\"\nsize_bytes 7\n";

// Time in nanoseconds, moved only by the tests. It is a global because the clock is passed as a
// plain function, which cannot capture anything.
u64 g_fake_now;
u64 fake_clock() { return g_fake_now; }

// One https server over a folder of files, a CA the client trusts, and a signing key.
class Update : public OneLaneTest {
 protected:
  // Runs once for the whole suite, so the server, the certificates and the served folder are
  // shared. Files left by one test are still there for the next, which is why each test first
  // writes what it needs.
  static void SetUpTestSuite() {
    certs = new TempDir("qn_upd_certs");
    files = new TempDir("qn_upd_files");
    std::string cmd = "/bin/sh " + nettest::fixture("make_test_certs.sh") + " " + certs->path;
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_TRUE(https.start(*certs / "localhost.pem", *certs / "localhost.key", files->path));
    os_tls_set_ca_file((*certs / "ca.pem").c_str());
  }
  static void TearDownTestSuite() {
    // The CA setting is cleared and the server stopped before the folders they refer to are
    // deleted.
    os_tls_set_ca_file(nullptr);
    https.stop();
    delete files;
    delete certs;
  }
  // Publishes catalog text with a valid signature (the files stay as they are when null).
  static std::string publish(const char* text) {
    // The text has to be on disk before the script runs, because the script is given only the
    // folder. The returned string holds the raw key bytes, not a text form.
    write_file(*files / "update.qnt", text);
    std::string cmd = "/bin/sh " + nettest::fixture("sign_catalog.sh") + " " + files->path;
    EXPECT_EQ(system(cmd.c_str()), 0);
    return read_whole_file(*files / "public.key");
  }
  static std::string url(const std::string& name) { return https.url("https", "localhost", "/files/" + name); }
  // Requests the server has answered or is answering (its /stats page does not count itself).
  static int requests_taken() {
    std::string text;
    int n = -1;
    // A failed fetch or a page in another format leaves n at -1, which callers can tell from a
    // real count. The first number is read and dropped by %*d: \"connections=3 requests=7\" gives
    // 7.
    if (nettest::fetch(https.url("https", "localhost", "/stats"), &text) == 200)
      sscanf(text.c_str(), "connections=%*d requests=%d", &n);
    return n;
  }

  static u32 run(EngineStore* store) {
    u32 state = ENGINE_STORE_PENDING;
    // The lambda stores each polled state, so the one that ended the wait is returned. If the wait
    // gives up first, the result is still ENGINE_STORE_PENDING and the caller's comparison fails.
    wait_until([&] { return (state = engine_store_poll(store)) != ENGINE_STORE_PENDING; });
    return state;
  }

  // Static because gtest makes a new fixture object for each test, while these have to last from
  // the suite's setup to its teardown.
  static TempDir* certs;
  static TempDir* files;
  static nettest::Server https;
};
TempDir* Update::certs;
TempDir* Update::files;
nettest::Server Update::https;

TEST_F(Update, SignedCatalogVerifiesAndParses) {
  std::string key = publish(kCatalogText);
  // The store receives the key as a bare pointer without a length, so its size is checked before
  // the pointer is handed over.
  ASSERT_EQ(key.size(), 32u);
  EngineStore* store = engine_store_create(url("update.qnt").c_str(), url("update.qnt.sig").c_str(),
                                           (const u8*)key.data(), "");
  ASSERT_NE(store, nullptr);
  Arena* arena = arena_create(QN_MB(4), 0);
  Allocator alloc;
  arena_allocator(&alloc, arena);
  EXPECT_EQ(engine_store_parse_catalog(store, &kCatalogType, &alloc), nullptr);  // not verified yet
  ASSERT_EQ(run(store), ENGINE_STORE_VERIFIED);
  auto* catalog = (UpdateCatalog*)engine_store_parse_catalog(store, &kCatalogType, &alloc);
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog->build, 42u);
  EXPECT_EQ(catalog->size_bytes, 7u);
  u32 len = 0;
  // The std::string is built up to the first NUL and len is not used, so this also requires the
  // stored label to be terminated.
  EXPECT_EQ(std::string(blob_string_get(&catalog->label, &len)), "1.2.3");
  engine_store_destroy(store);
  arena_destroy(arena);
}

TEST_F(Update, CatalogFailures) {
  std::string key = publish(kCatalogText);
  struct Case {
    const char* catalog;
    const char* signature;
    const char* line;  // null: nothing logged
    // Tells a server with no release from a broken one. A catalog that answers 200 with a
    // signature that answers 404 is a logged failure; when both are absent the store still fails,
    // but silently and with this flag set.
    bool nothing_published;
  } cases[] = {
      {"update.qnt", "absent.sig", "engine_store: manifest fetch non-2xx (manifest 200 sig 404)", false},
      {"absent.qnt", "absent.sig", nullptr, true},
  };
  for (const Case& c : cases) {
    EngineStore* store = nullptr;
    u32 state = 0;
    std::string log = logged([&] {
      // Created inside the capture, so that a line logged during creation counts too, not just
      // those from polling.
      store = engine_store_create(url(c.catalog).c_str(), url(c.signature).c_str(), (const u8*)key.data(), nullptr);
      state = run(store);
    });
    EXPECT_EQ(state, ENGINE_STORE_FAILED) << c.catalog;
    EXPECT_EQ(engine_store_nothing_published(store), (b32)c.nothing_published) << c.catalog;
    EXPECT_FALSE(engine_store_signature_failed(store)) << c.catalog;
    EXPECT_FALSE(engine_store_body_too_large(store)) << c.catalog;
    if (c.line) EXPECT_NE(log.find(c.line), std::string::npos) << log;
    else EXPECT_EQ(log.find("engine_store"), std::string::npos) << log;
    engine_store_destroy(store);
  }

  // One byte changed after signing.
  std::string changed = kCatalogText;
  // The last character is the line break, so size() - 2 is the digit of \"size_bytes 7\", which
  // becomes 8. The text stays well formed, leaving the signature as the only reason to refuse it.
  changed[changed.size() - 2] = '8';
  // Written directly rather than through publish, so update.qnt.sig still belongs to the unchanged
  // text.
  write_file(*files / "update.qnt", changed);
  EngineStore* store = nullptr;
  std::string log = logged([&] {
    store = engine_store_create(url("update.qnt").c_str(), url("update.qnt.sig").c_str(), (const u8*)key.data(), "");
    EXPECT_EQ(run(store), ENGINE_STORE_FAILED);
  });
  EXPECT_NE(log.find("engine_store: manifest signature verification failed"), std::string::npos) << log;
  EXPECT_TRUE(engine_store_signature_failed(store));
  EXPECT_FALSE(engine_store_nothing_published(store));
  engine_store_destroy(store);
}

TEST_F(Update, CatalogTimesOutAfterThirtySecondsEvenWithAnswers) {
  std::string key = publish(kCatalogText);
  const int before = requests_taken();
  ASSERT_GE(before, 0);
  g_fake_now = 1000000000ull;
  // Installed before the store is created, so that the store's whole life runs on the fake clock.
  engine_store_set_clock(fake_clock);
  EngineStore* store =
      engine_store_create(url("update.qnt").c_str(), url("update.qnt.sig").c_str(), (const u8*)key.data(), nullptr);
  // Both answers are on their way: the server has taken the catalog and the signature requests.
  EXPECT_TRUE(wait_until([&] { return requests_taken() >= before + 2; }));
  // 31 s is just past the limit of thirty. The store has not been polled since its creation, so
  // this first poll meets both the answers and the expired time, and the time has to win.
  g_fake_now += 31ull * 1000000000ull;
  std::string log = logged([&] { EXPECT_EQ(engine_store_poll(store), ENGINE_STORE_FAILED); });
  EXPECT_NE(log.find("engine_store: manifest fetch timed out"), std::string::npos) << log;
  engine_store_destroy(store);
  // Back to the default clock; otherwise stores in later tests would run on a time that stands
  // still.
  engine_store_set_clock(nullptr);
}

// A catalog or a signature far past the store's cap (a few MiB) is refused as it arrives, with
// its length announced or chunked: one line names it, the store fails, and the next check of a
// well-formed catalog verifies.
TEST_F(Update, OversizedCatalogOrSignatureIsRefused) {
  std::string key = publish(kCatalogText);
  // 67108864 bytes are 64 MiB, sixteen times the cap of 4194304 bytes (4 MiB). Each case replaces
  // just one of the two files and keeps the other valid, so the logged line has to name the right
  // one.
  const std::string announced = https.url("https", "localhost", "/file/range?size=67108864");
  const std::string chunked = https.url("https", "localhost", "/file/chunked?size=67108864");
  struct Case {
    std::string catalog, signature;
    const char* line;
  } cases[] = {
      {announced, url("update.qnt.sig"), "engine_store: the manifest is larger than the 4194304 bytes a catalog may have"},
      {url("update.qnt"), chunked, "engine_store: the signature is larger than the 4194304 bytes a catalog may have"},
  };
  for (const Case& c : cases) {
    EngineStore* store = nullptr;
    u32 state = 0;
    std::string log = logged([&] {
      store = engine_store_create(c.catalog.c_str(), c.signature.c_str(), (const u8*)key.data(), nullptr);
      state = run(store);
    });
    EXPECT_EQ(state, ENGINE_STORE_FAILED) << c.catalog << " " << c.signature;
    size_t refused = 0;
    // Counts the occurrences by searching again from one past the last hit. Exactly one is
    // expected: the oversized file is refused once and the valid one not at all.
    for (size_t at = log.find("the response is refused"); at != std::string::npos;
         at = log.find("the response is refused", at + 1))
      refused++;
    EXPECT_EQ(refused, 1u) << log;
    EXPECT_NE(log.find("4194304 bytes allowed; the response is refused"), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // Cutting the transfer short must not also be reported as a network failure.
    EXPECT_EQ(log.find("transport error"), std::string::npos) << log;
    EXPECT_TRUE(engine_store_body_too_large(store));
    EXPECT_FALSE(engine_store_signature_failed(store));
    engine_store_destroy(store);
  }
  // The key and the files from the start of the test are still in place, so this shows that the
  // refusals above leave nothing behind that affects a new store.
  EngineStore* store =
      engine_store_create(url("update.qnt").c_str(), url("update.qnt.sig").c_str(), (const u8*)key.data(), nullptr);
  EXPECT_EQ(run(store), ENGINE_STORE_VERIFIED);
  engine_store_destroy(store);
}

// Damaged catalogs and signatures from the server, seeded and bounded: a catalog changed after
// signing or a damaged signature never verifies, and a damaged catalog signed again verifies and
// then parses to null or to a catalog whose texts lie inside it.
TEST_F(Update, DamagedCatalogsAndSignaturesThroughTheStore) {
  const std::string seeds[] = {
      kCatalogText,
      "type UpdateCatalog\nversion 1\n---\nlabel \"2.0.1-rc_4\"\nbuild 4100\n"
      "url \"https://localhost/files/linux-4100.zip\"\nsha512 \"" + std::string(128, 'e') + "\"\n"
      "size_bytes 2080374784\n",
  };
  // A char array, not a string, so sizeof counts exactly the 14 listed characters and the NUL at
  // the end is one of the choices.
  static const char interesting[] = {'\n', '"', '\\', ' ', '-', '0', '9', '=', '{', '}', '[', ']', '#', '\0'};
  // The fixed seed gives the same sequence of numbers on each run, so the choices behind a
  // reported round can be repeated.
  std::mt19937 rng(3144);
  auto damage = [&](std::string t) {
    // One to three edits on a copy of the text. The loop stops once the text is empty, because the
    // modulo by t.size() would then divide by zero.
    for (int e = 1 + (int)(rng() % 3); e > 0 && !t.empty(); --e) {
      u32 at = (u32)(rng() % t.size());
      char c = (rng() % 2) ? interesting[rng() % sizeof interesting] : (char)(rng() & 0xFF);
      switch (rng() % 4) {
        case 0: t[at] = c; break;
        case 1: t.insert(t.begin() + at, c); break;
        // Removes one to eight characters; erase and substr both stop at the end of the text, so a
        // count that runs past it is fine.
        case 2: t.erase(at, 1 + rng() % 8); break;
        default: t.insert(at, t.substr(rng() % t.size(), 1 + rng() % 24)); break;
      }
    }
    return t;
  };
  u32 parsed = 0, refused = 0;
  for (int round = 0; round < 90; round++) {
    const std::string& seed = seeds[round % 2];
    // Publishing anew each round restores the catalog and the signature that the round before may
    // have damaged.
    std::string key = publish(seed.c_str());
    const std::string signature = read_whole_file(*files / "update.qnt.sig");
    const u32 mode = (u32)(rng() % 3);
    std::string catalog = seed;
    if (mode == 0) {  // damaged, then signed: the parser meets it
      catalog = damage(seed);
      // publish takes a C string, so a damaged text that contains a NUL is served and signed only
      // up to it. The write_file call in the next branch keeps all the bytes.
      key = publish(catalog.c_str());
    } else if (mode == 1) {  // changed after signing
      catalog = damage(seed);
      write_file(*files / "update.qnt", catalog);
    } else {
      write_file(*files / "update.qnt.sig", damage(signature));
    }
    EngineStore* store = engine_store_create(url("update.qnt").c_str(), url("update.qnt.sig").c_str(),
                                             (const u8*)key.data(), nullptr);
    ASSERT_NE(store, nullptr);
    engine_store_quiet(store);
    const u32 state = run(store);
    // Blanks and line ends after a signature do not count.
    auto trimmed = [](std::string t) { return t.erase(t.find_last_not_of(" \t\r\n") + 1); };
    // Edits can cancel out or put back the same byte. Such a round leaves valid input, so it must
    // not be expected to fail; for mode 0 the value is not used.
    const bool same = mode == 1 ? catalog == seed : trimmed(read_whole_file(*files / "update.qnt.sig")) == trimmed(signature);
    if (mode != 0 && !same) {
      EXPECT_EQ(state, ENGINE_STORE_FAILED) << round;
      EXPECT_TRUE(engine_store_signature_failed(store)) << round;
    }
    if (mode == 0) {
      // The signature covers the damaged text, so the store has to verify it whatever the parser
      // makes of it later.
      ASSERT_EQ(state, ENGINE_STORE_VERIFIED) << round;
      Arena* arena = arena_create(QN_MB(1), 0);
      Allocator alloc;
      arena_allocator(&alloc, arena);
      UpdateCatalog* c = nullptr;
      logged([&] { c = (UpdateCatalog*)engine_store_parse_catalog(store, &kCatalogType, &alloc); });
      if (c) {
        parsed++;
        const u8* end = (const u8*)c + c->header.asset_size;
        for (const StringBlob* text : {&c->label, &c->url, &c->sha512}) {
          u32 len = 0;
          const char* p = blob_string_get(text, &len);
          // The range check applies to non-empty texts only; where the pointer of an empty one
          // lies is left open.
          if (len) {
            EXPECT_TRUE((const u8*)p >= (const u8*)c && (const u8*)p + len <= end) << round;
          }
        }
      } else {
        refused++;
      }
      arena_destroy(arena);
    }
    engine_store_destroy(store);
  }
  // Both outcomes have to occur, or the rounds would pass without having tested the bounds check
  // or the parser's refusal.
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(refused, 0u);
  printf("damaged catalogs signed again: %u parsed, %u refused by the parser\n", parsed, refused);
}

// ---- self-update ----------------------------------------------------------------------------

std::string sha512sum(const std::string& path) {
  std::string cmd = "sha512sum " + path;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  // sha512sum prints the 128 hex digits first and the path after them, so a path cut off by the
  // buffer does not matter.
  return std::string(buf, n).substr(0, 128);
}

u32 run_update(SelfUpdate* u) {
  u32 r = 0;
  // A poll gives 0 while the update is under way, 1 when the package is ready and 2 when it
  // failed. A result of 0 here means that the wait ran out.
  wait_until([&] { return (r = self_update_poll(u)) != 0; });
  return r;
}

TEST_F(Update, PackageIsDownloadedHashedAndRecorded) {
  std::string package(3u << 20, '\0');
  // The pattern repeats every 253 bytes, which does not divide a power-of-two block size, so
  // blocks of such a size that are swapped or repeated change the content.
  for (size_t i = 0; i < package.size(); ++i) package[i] = (char)(i * 7 % 253);
  write_file(*files / "linux-42.zip", package);
  std::string digest = sha512sum(*files / "linux-42.zip");
  TempDir staging("qn_upd_stage");
  // The test does not create this subfolder, yet the payload is later read from it, so the updater
  // has to make it.
  std::string folder = staging / "staging";
  std::string u = url("linux-42.zip");
  // The desc holds bare pointers, so the strings behind it are kept in locals that outlive the
  // update.
  SelfUpdateDesc desc = {u.c_str(), folder.c_str(), "linux-42.zip", digest.c_str(), package.size()};
  SelfUpdate* up = self_update_create(&desc);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(run_update(up), 1u);
  u64 done = 0, total = 0;
  self_update_progress(up, &done, &total);
  EXPECT_EQ(done, package.size());
  EXPECT_EQ(total, package.size());
  Arena* arena = arena_create(QN_MB(1), 0);
  Allocator alloc;
  arena_allocator(&alloc, arena);
  char* payload = self_update_payload_path(up, &alloc);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(read_whole_file(payload), package);
  std::string record = read_whole_file(folder + "/linux-42.zip.sha512");
  EXPECT_EQ(record, digest);  // 128 lowercase hex, no line break
  self_update_destroy(up);

  // A later start with the record in upper case: ready after re-hashing, without the network.
  std::string upper = digest;
  // Only the expected digest in the desc becomes upper case. The record on disk keeps the lower
  // case of the first run, so the comparison has to ignore case.
  for (char& c : upper) c = (char)toupper(c);
  // No server of this test listens at the URL, so a result of 1 can come only from the file that
  // is already staged.
  SelfUpdateDesc offline = {"http://127.0.0.1:1/none", folder.c_str(), "linux-42.zip", upper.c_str(),
                            package.size()};
  up = self_update_create(&offline);
  EXPECT_EQ(run_update(up), 1u);
  self_update_destroy(up);

  // The same record over a payload that changed since: the hash says so, the file goes.
  std::string altered = package;
  // Flips one bit and keeps the length, so the size check cannot notice the change and only the
  // hash can.
  altered[12345] ^= 1;
  write_file(folder + "/linux-42.zip", altered);
  up = self_update_create(&offline);
  std::string log = logged([&] { EXPECT_EQ(run_update(up), 2u); });
  EXPECT_NE(log.find("self-update: sha512 mismatch — expected " + upper + " got "), std::string::npos) << log;
  EXPECT_FALSE(exists(folder + "/linux-42.zip"));
  EXPECT_FALSE(exists(folder + "/linux-42.zip.sha512")) << "nor does its record stay";
  self_update_destroy(up);
  arena_destroy(arena);
}

TEST_F(Update, PackageFailures) {
  write_file(*files / "short.zip", std::string(999, 'x'));
  std::string digest = sha512sum(*files / "short.zip");
  TempDir staging("qn_upd_stage");
  std::string u = url("short.zip");
  // The digest is the right one for the 999 bytes served; the size of 1000 is the only thing
  // wrong, so the failure must come from the size check.
  SelfUpdateDesc desc = {u.c_str(), staging.c_str(), "short.zip", digest.c_str(), 1000};
  SelfUpdate* up = self_update_create(&desc);
  std::string log = logged([&] { EXPECT_EQ(run_update(up), 2u); });
  EXPECT_NE(log.find("self-update: downloaded 999 bytes, the catalog says 1000"), std::string::npos) << log;
  EXPECT_FALSE(exists(staging / "short.zip"));
  self_update_destroy(up);

  // The size is now right and the first 127 digits match, which shows that a digest counts only at
  // its full length and not as a prefix.
  std::string digest127 = digest.substr(0, 127);
  SelfUpdateDesc wrong = {u.c_str(), staging.c_str(), "short.zip", digest127.c_str(), 999};
  up = self_update_create(&wrong);
  log = logged([&] { EXPECT_EQ(run_update(up), 2u); });
  EXPECT_NE(log.find("self-update: sha512 mismatch — expected " + digest127 + " got " + digest), std::string::npos);
  self_update_destroy(up);

  // A body larger than the catalog's size is stopped before it is written.
  write_file(*files / "large.zip", std::string(3u << 20, 'L'));
  std::string large = url("large.zip");
  // The digest belongs to short.zip, but that plays no part: 3 MiB against 237 bytes fails on size
  // first. Neither the final name nor the .part file may remain.
  SelfUpdateDesc bounded = {large.c_str(), staging.c_str(), "large.zip", digest.c_str(), 237};
  up = self_update_create(&bounded);
  log = logged([&] { EXPECT_EQ(run_update(up), 2u); });
  EXPECT_NE(log.find("self-update: the download exceeds the catalog's 237 bytes"), std::string::npos) << log;
  EXPECT_FALSE(exists(staging / "large.zip"));
  EXPECT_FALSE(exists(staging / "large.zip.part"));
  self_update_destroy(up);

  std::string missing = url("missing.zip");
  SelfUpdateDesc absent = {missing.c_str(), staging.c_str(), "m.zip", digest.c_str(), 10};
  up = self_update_create(&absent);
  log = logged([&] { EXPECT_EQ(run_update(up), 2u); });
  EXPECT_NE(log.find("self-update: download failed (status 404)"), std::string::npos) << log;
  self_update_destroy(up);
}

TEST_F(Update, StalledDownloadFailsAfterSixtySeconds) {
  g_fake_now = 5000000000ull;
  self_update_set_clock(fake_clock);
  TempDir staging("qn_upd_stage");
  std::string u = https.url("https", "localhost", "/stall");
  std::string digest(128, 'a');
  SelfUpdateDesc desc = {u.c_str(), staging.c_str(), "p.zip", digest.c_str(), 100};
  SelfUpdate* up = self_update_create(&desc);
  EXPECT_EQ(self_update_poll(up), 0u);
  // The clock starts at 5 s. This poll sees 64 s, which is 59 s without data and still pending;
  // the next step makes it 61 s, past the limit of sixty.
  g_fake_now += 59ull * 1000000000ull;
  EXPECT_EQ(self_update_poll(up), 0u);
  g_fake_now += 2ull * 1000000000ull;
  // A single poll must report the stall. The digest of 128 letters has a valid form but is never
  // compared, as no complete body arrives.
  std::string log = logged([&] { EXPECT_EQ(self_update_poll(up), 2u); });
  EXPECT_NE(log.find("self-update: download stalled"), std::string::npos) << log;
  self_update_destroy(up);
  self_update_set_clock(nullptr);
}

TEST(SelfUpdateName, Table) {
  struct Case {
    std::string text;
    // The accepted rows cover letters, digits, dot, dash and underscore at lengths from 1 to 64.
    // The refused ones are the empty name, 65 characters, a space, a slash and a non-ASCII letter.
    bool ok;
  } cases[] = {{"1.2.3-beta_A", true}, {"a", true}, {std::string(64, 'x'), true}, {"", false},
               {std::string(65, 'x'), false}, {"a b", false}, {"a/b", false}, {"ü", false}};
  for (const Case& c : cases) EXPECT_EQ(self_update_name_is_valid(c.text.c_str()), (b32)c.ok) << c.text;
  // A null name is refused like an empty one, so callers need no check of their own before asking.
  EXPECT_FALSE(self_update_name_is_valid(nullptr));
}

}  // namespace
