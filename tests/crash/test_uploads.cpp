// The crash, symbol-map and report uploaders against the HTTPS stand-in of the upload service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "lib/checksum.h"
#include "crash/uploads.h"
#include "upload_support.h"

namespace {

using namespace uptest;

// Runs the crash, symbol-map and report uploaders against a local server and checks the requests
// it recorded, the files left in pending and sent, and the logged warnings. A test writes files
// under a temporary store root, scripts the server's answers, creates an uploader, pumps it to its
// end and destroys it. The server is one static object per test suite, while the store, the home
// folder and the LOCALAPPDATA override belong to a single test. Calling script() also starts a new
// request list, so request counts cover only what came after the latest call.
struct EnvSet {
  std::string name, old;
  bool had;
  EnvSet(const char* n, const char* value) : name(n) {
    const char* o = getenv(n);
    // An unset variable and an empty one are different states, so this flag decides whether the
    // destructor sets the variable again or unsets it.
    had = o != nullptr;
    if (o) old = o;
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~EnvSet() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

// Gives a valid record id of 32 lowercase hex digits; i = 1 ends in abc001 after 26 zeros. The
// fixed width makes ids sort by name in the order of i, which the expected folder listings rely
// on. The 33rd byte holds the terminator.
std::string crash_id(int i) {
  char id[33];
  snprintf(id, sizeof id, "%032x", 0xabc000 + i);
  return id;
}

struct UploadTest : ::testing::Test {
  // SymbolTest inherits this same pointer. Its suite runs the setup and teardown again, so each
  // suite has its own server in the one variable.
  static Server* server;
  static void SetUpTestSuite() {
    server = new Server();
    ASSERT_TRUE(server->start());
  }
  static void TearDownTestSuite() {
    server->stop();
    delete server;
  }

  UploadTempDir store;   // the store root
  UploadTempDir home;    // the session-log data home (LOCALAPPDATA of the runs)
  // Declared after home, so it is destroyed first and the variable gets its old value back before
  // the folder it pointed to goes away. The null value unsets it until SetUp points it at home.
  EnvSet local{"LOCALAPPDATA", nullptr};
  // Taken once per test, so all file times and claim names in a test are offsets from the same
  // instant.
  u64 now = os_unix_ms();

  void SetUp() override {
    setenv("LOCALAPPDATA", home.str().c_str(), 1);
    // Clock and script outlive a single test, so both are reset here in case an earlier test left
    // them changed.
    upload_clock_set(0);
    server->script({});
  }
  fs::path pending() const { return store.path / "crashes/pending"; }
  fs::path sent() const { return store.path / "crashes/sent"; }
  fs::path symbols() const { return store.path / "crashes/symbols"; }

  // Builds the text of a crash record. Empty arguments leave their line out, so the default record
  // names no log and no module and leads to a single request. The 5 after log_tail is the byte
  // count of "hello". Modules must be passed as whole lines with their newline.
  static std::string record(const std::string& id, const std::string& app_kind = "game_publish",
                            const std::string& log_file = "", const std::string& service = "",
                            const std::string& modules = "") {
    std::string r = "qncrash 1\nid " + id + "\nplatform linux\n";
    if (!service.empty()) r += "service " + service + "\n";
    r += "app_kind " + app_kind + "\napp_version 1.0\nsignal 11\nfault_addr 0x10\nuptime_ms 5000\n";
    if (!log_file.empty()) r += "log_file " + log_file + "\n";
    r += modules;
    r += "frame 0x10234\nlog_tail 5\nhello\nend\n";
    return r;
  }
  // The file name is independent of the id inside the text, which lets tests use claim suffixes
  // and odd names. The time is set after the write because writing would renew it.
  void put_record(const std::string& name, const std::string& text, u64 mtime) {
    write_text(pending() / name, text);
    set_mtime_ms(pending() / name, mtime);
  }
  // The url and root strings end with this call, so the uploader must not hold on to the pointers
  // in the descriptor. The caller owns the result, which is null when the descriptor is refused.
  CrashUploader* create(const char* token = kToken) {
    std::string url = server->base_url();
    std::string root = store.str();
    CrashUploadDesc d = {url.c_str(), token, nullptr};
    return crash_upload_create_in(&d, root.c_str());
  }
  // Pumps until the uploader reports an end: 1 when the run is finished, 2 when a service failure
  // stopped it. Zero means there is still work.
  static u32 run(CrashUploader* u) {
    return pump_until([&] { return crash_upload_pump(u); }, [](u32 r) { return r != 0; });
  }
  // The session log of a run: "<home>/dunmorvale/logs/session_<name>.log".
  std::string session_log(const std::string& text, const std::string& name = "2026-01-01_00-00-00_1") {
    fs::path p = home.path / "dunmorvale/logs" / ("session_" + name + ".log");
    write_text(p, text);
    return p.string();
  }
};
Server* UploadTest::server = nullptr;

TEST_F(UploadTest, TenPendingTheOldestEightGoWithTheConventions) {
  // The time grows with i, so record 0 is the oldest, at 100 seconds, and record 9 the newest, at
  // 91 seconds.
  for (int i = 0; i < 10; i++) put_record(crash_id(i) + ".qncrash", record(crash_id(i)), now - 100000 + i * 1000);
  CrashUploader* u = create();
  ASSERT_NE(u, nullptr);
  // A run counts as finished at its limit of eight records, even though two are still pending.
  EXPECT_EQ(run(u), 1u);
  CrashUploadCounts c = crash_upload_counts(u);
  crash_upload_destroy(u);
  EXPECT_EQ(c.sent, 8u);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 8u);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(reqs[i].method, "PUT");
    EXPECT_EQ(reqs[i].path, "/v1/crashes/" + crash_id(i));
    EXPECT_EQ(reqs[i].auth, std::string("Bearer ") + kToken);
    EXPECT_TRUE(reqs[i].digest_ok);
    EXPECT_EQ(reqs[i].content_type, "text/plain; charset=utf-8");
  }
  EXPECT_EQ(names_in(pending()), (std::vector<std::string>{crash_id(8) + ".qncrash", crash_id(9) + ".qncrash"}));
  EXPECT_EQ(names_in(sent()).size(), 8u);
}

TEST_F(UploadTest, ClaimsAndUnfinishedWritesAtStart) {
  std::string a = crash_id(1), b = crash_id(2), t1 = crash_id(3), t2 = crash_id(4);
  // The number after "claim-" is the time of the claim in milliseconds. Both claimed files get the
  // same file time, so only the name can tell the 9 minute claim, which is left alone, from the 11
  // minute one, which is freed and sent.
  std::string young = a + ".qncrash.claim-" + std::to_string(now - 9 * 60000);
  std::string old = b + ".qncrash.claim-" + std::to_string(now - 11 * 60000);
  put_record(young, record(a), now - 5000);
  put_record(old, record(b), now - 5000);
  // A .tmp file may still be being written. At 30 seconds it is left alone; at 120 seconds it is
  // taken as a record and sent.
  put_record(t1 + ".qncrash.tmp", record(t1), now - 30000);
  put_record(t2 + ".qncrash.tmp", record(t2), now - 120000);
  std::string aged = crash_id(5);
  // A record 31 days old leaves pending without being sent. The ull suffix is needed because 31 *
  // 86400000 = 2678400000 does not fit a 32-bit int.
  put_record(aged + ".qncrash", record(aged), now - 31ull * 86400000);
  CrashUploader* u = create();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(run(u), 1u);
  crash_upload_destroy(u);
  std::vector<std::string> paths;
  for (auto& r : server->requests()) paths.push_back(r.path);
  // The two records have different ages, so they are compared as a set rather than in sending
  // order.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/v1/crashes/" + b, "/v1/crashes/" + t2}));
  EXPECT_EQ(names_in(pending()), (std::vector<std::string>{young, t1 + ".qncrash.tmp"}));
}

TEST_F(UploadTest, OversizedAndForgedRecordsAreRefusedUnsent) {
  LogCapture log;
  std::string big = crash_id(1);
  std::string text = record(big);
  // The text still starts as a valid record, so the size alone is the reason for the refusal.
  text.resize(5000000, 'x');
  put_record(big + ".qncrash", text, now - 9000);
  // Ids that would steer the URL, and a build id that would steer the map path.
  put_record("slash.qncrash", record("0123456789abcdef/123456789abcdef"), now - 8000);
  // Like the slash id, this one has 16 + 1 + 15 = 32 characters, so a length check alone would
  // accept it. The uppercase id below shows that only lowercase hex digits pass.
  put_record("query.qncrash", record("0123456789abcdef?123456789abcdef"), now - 7000);
  put_record("upper.qncrash", record("0123456789ABCDEF0123456789ABCDEF"), now - 6000);
  // This is the file that a build id of "../x" would reach from crashes/symbols. It exists so that
  // a missing map request cannot be explained by a missing file.
  write_text(store.path / "crashes/x.map", "secret");
  std::string dots = crash_id(5);
  put_record(dots + ".qncrash", record(dots, "cli", "", "", "module 0x10000 0x10000 ../x /opt/game\n"), now - 5000);
  CrashUploader* u = create();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(run(u), 1u);
  crash_upload_destroy(u);
  auto reqs = server->requests();
  // Only the last record goes out: its own id is valid, and the bad build id costs it the map, not
  // the upload.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/crashes/" + dots);
  EXPECT_TRUE(log.has("WARN lib crash: " + (pending() / (big + ".qncrash")).string() + " is 5000000 bytes; not sent"));
  EXPECT_TRUE(log.has("WARN lib crash: " + (pending() / "slash.qncrash").string() + " is not a crash record; not sent"));
  // Refused files are moved to sent with .rejected in place of .qncrash, so they are not tried
  // again on the next run.
  EXPECT_EQ(names_in(sent()), (std::vector<std::string>{big + ".rejected", dots + ".qncrash", "query.rejected",
                                                        "slash.rejected", "upper.rejected"}));
  EXPECT_TRUE(names_in(pending()).empty());
}

TEST_F(UploadTest, AlreadyStoredSendsNoLogButItsMaps) {
  std::string id = crash_id(7);
  std::string build = "aabbccddeeff00112233445566778899aabbccdd";
  // The log exists and would be accepted, so its absence from the requests comes from the 409
  // answer.
  std::string log_path = session_log("line one\nline two\n");
  write_text(symbols() / (build + ".map"), "map text");
  // Two modules share one build id, and the map must still be asked for and sent only once.
  std::string modules = "module 0x10000 0x10000 " + build + " /opt/game/dunmorvale\n"
                        "module 0x30000 0x1000 " + build + " /opt/game/again\n";
  put_record(id + ".qncrash", record(id, "game_publish", log_path, "", modules), now - 1000);
  server->script({{"PUT", "/v1/crashes/", "409"}});
  CrashUploader* u = create();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(run(u), 1u);
  crash_upload_destroy(u);
  auto reqs = server->requests();
  // One PUT for the record, then a HEAD and a PUT for the map. The local file is named after the
  // build id, but the store knows it as engine.map.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/v1/crashes/" + id);
  EXPECT_EQ(reqs[1].method, "HEAD");
  EXPECT_EQ(reqs[1].path, "/v1/symbols/" + build + "/engine.map");
  EXPECT_EQ(reqs[2].method, "PUT");
  EXPECT_EQ(reqs[2].path, "/v1/symbols/" + build + "/engine.map");
  EXPECT_TRUE(reqs[2].digest_ok);
  EXPECT_EQ(reqs[2].symbol_kind, "map");
  // A 409 means the store already has the record, so it is filed like a sent one, without
  // .rejected.
  EXPECT_EQ(names_in(sent()), (std::vector<std::string>{id + ".qncrash"}));
}

TEST_F(UploadTest, ServiceFailurePausesUploads) {
  for (const char* answer : {"503", "close"}) {
    SCOPED_TRACE(answer);
    UploadTempDir root;
    std::string id = crash_id(3);
    // These strings must outlive all three uploaders made in this pass, because the descriptor d
    // only points into them.
    std::string url = server->base_url(), r = root.str();
    write_text(root.path / "crashes/pending" / (id + ".qncrash"), record(id));
    server->script({{"PUT", "/v1/crashes/", answer}});
    CrashUploadDesc d = {url.c_str(), kToken, nullptr};
    CrashUploader* u = crash_upload_create_in(&d, r.c_str());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(run(u), 2u);
    crash_upload_destroy(u);
    // The record is back under its plain name, with no claim suffix, so the next run can pick it
    // up at once.
    EXPECT_EQ(names_in(root.path / "crashes/pending"), (std::vector<std::string>{id + ".qncrash"}));
    EXPECT_TRUE(fs::exists(root.path / "crashes/send_backoff_marker"));
    // Within 15 minutes a new uploader starts finished; after them it sends and clears the marker.
    server->script({});
    u = crash_upload_create_in(&d, r.c_str());
    // One pump is enough: with the marker still fresh, the uploader has nothing to do and sends no
    // request.
    EXPECT_EQ(crash_upload_pump(u), 1u);
    crash_upload_destroy(u);
    EXPECT_TRUE(server->requests().empty());
    // The clock is moved before the uploader is created, so the marker is already 16 minutes old
    // when it is first looked at.
    upload_clock_set(os_unix_ms() + 16 * 60000);
    u = crash_upload_create_in(&d, r.c_str());
    EXPECT_EQ(run(u), 1u);
    crash_upload_destroy(u);
    // The second pass needs the real clock again, or its new marker would be judged against the
    // shifted time.
    upload_clock_set(0);
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_FALSE(fs::exists(root.path / "crashes/send_backoff_marker"));
  }
}

TEST_F(UploadTest, RefusedRecordIsKeptInSent) {
  LogCapture log;
  std::string id = crash_id(4);
  put_record(id + ".qncrash", record(id), now - 1000);
  server->script({{"PUT", "/v1/crashes/", "400"}});
  CrashUploader* u = create();
  // A 400 concerns this record and not the service, so the run finishes with 1 instead of pausing
  // with 2, and the record is not kept for another try.
  EXPECT_EQ(run(u), 1u);
  crash_upload_destroy(u);
  EXPECT_TRUE(log.has("WARN lib crash: the store refused " + id + " (HTTP 400); kept in crashes/sent"));
  EXPECT_EQ(names_in(sent()), (std::vector<std::string>{id + ".rejected"}));
}

TEST_F(UploadTest, SessionLogTails) {
  std::string mib;
  // A line has at most 30 bytes, so the loop stops at least 34 bytes short of 1 MiB and the
  // subtraction for the padding below cannot wrap.
  for (int i = 0; mib.size() < (1u << 20) - 64; i++) mib += "log line " + std::to_string(i) + " at /home/ann/x\n";
  mib += std::string((1u << 20) - mib.size() - 1, 'z') + "\n";
  ASSERT_EQ(mib.size(), 1u << 20);
  struct Case {
    const char* app_kind;
    std::string log;
  } cases[] = {{"game_publish", mib}, {"cli", mib.substr(0, 300000)}};
  // A game_publish log is cut to its last 256 KiB, while a cli log is sent whole; its 300000 bytes
  // exceed 262144, so a wrongly applied cut would show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_kind);
    server->script({});
    std::string id = crash_id(6);
    std::string log_path = session_log(c.log);
    put_record(id + ".qncrash", record(id, c.app_kind, log_path), now - 1000);
    CrashUploader* u = create();
    EXPECT_EQ(run(u), 1u);
    crash_upload_destroy(u);
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].path, "/v1/crashes/" + id + "/log");
    EXPECT_TRUE(reqs[1].digest_ok);
    std::string want = c.log;
    if (want.size() > 262144 && std::string(c.app_kind) == "game_publish") {
      want = want.substr(want.size() - 262144);
      // The cut may land inside a line, so everything up to and including the first newline is
      // dropped.
      want = want.substr(want.find('\n') + 1);
    }
    // The home path is shortened after the cut, so the limit counts bytes of the original log.
    // Each replacement turns 9 bytes into 1, and the loop ends because "~" cannot form a new
    // match.
    for (size_t at; (at = want.find("/home/ann")) != std::string::npos;) want.replace(at, 9, "~");
    std::string got = server->body(reqs[1]);
    EXPECT_EQ(got.size(), want.size());
    // Compared as a bool so that a failure does not print two logs of several hundred kilobytes.
    EXPECT_TRUE(got == want);
    // Both cases use the same id, so the filed record of the first is removed before the second
    // starts.
    fs::remove_all(sent());
  }
}

TEST_F(UploadTest, OnlyTheRunsSessionLogsAreRead) {
  LogCapture log;
  std::string secret = (home.path / "dunmorvale/secret.log").string();
  write_text(secret, "secret\n");
  std::string real = session_log("real\n", "a");
  fs::create_symlink(secret, home.path / "dunmorvale/logs/session_link.log");
  write_text(store.path / "elsewhere/logs/session_b.log", "x\n");
  // The first three are a file outside the logs folder, a link to it with a fitting name, and a
  // fitting name under another root. The next two do lead to the real log but are spelled with
  // ".." or ".", and are refused for that. The plain path is the one accepted.
  const std::string logs[] = {
      secret,
      (home.path / "dunmorvale/logs/session_link.log").string(),
      (store.path / "elsewhere/logs/session_b.log").string(),
      (home.path / "dunmorvale/logs/../logs/session_a.log").string(),
      (home.path / "dunmorvale/logs/./session_a.log").string(),
      real,
  };
  int i = 0;
  for (const std::string& l : logs) {
    std::string id = crash_id(20 + i);
    // The real log belongs to the newest record, id 25, so its upload comes last. This is the only
    // use of i in the statement, which keeps the increment well defined.
    put_record(id + ".qncrash", record(id, "game_publish", l), now - 10000 + 1000 * i++);
  }
  CrashUploader* u = create();
  EXPECT_EQ(run(u), 1u);
  EXPECT_EQ(crash_upload_counts(u).sent, 6u);
  crash_upload_destroy(u);
  auto reqs = server->requests();
  // Six records and one log. A refused log path does not hold back its record.
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_EQ(reqs[6].path, "/v1/crashes/" + crash_id(25) + "/log");
  EXPECT_EQ(server->body(reqs[6]), "real\n");
  EXPECT_TRUE(log.any_contains("is not a session log; sent without it"));
}

TEST_F(UploadTest, OptOutMarkerDeletesOnlyThisBuildsRecords) {
  // The marker is empty; its presence alone turns reports off.
  write_text(store.path / "crash_reports_off", "");
  std::string mine = crash_id(1), other = crash_id(2);
  put_record(mine + ".qncrash", record(mine), now);
  // The service line marks this record as belonging to another program sharing the store, so it
  // must survive. A record without that line counts as this build's own.
  put_record(other + ".qncrash", record(other, "studio", "", "another-service"), now);
  put_record("garbage.qncrash", "not a record", now);
  put_record("writing.qncrash.tmp", "half a rec", now);
  put_record("live.qncrash.claim-" + std::to_string(now), "", now);
  CrashUploader* u = create();
  ASSERT_NE(u, nullptr);
  // Opting out leaves nothing to send, so the first pump already reports the end.
  EXPECT_EQ(crash_upload_pump(u), 1u);
  crash_upload_destroy(u);
  EXPECT_TRUE(server->requests().empty());
  // The unreadable .qncrash file is deleted too, but a fresh claim and an unfinished write stay,
  // since another process may still be using them.
  EXPECT_EQ(names_in(pending()), (std::vector<std::string>{other + ".qncrash", "live.qncrash.claim-" + std::to_string(now),
                                                           "writing.qncrash.tmp"}));
}

TEST_F(UploadTest, SentFolderKeepsTheNewestTwenty) {
  for (int i = 0; i < 25; i++) {
    // These names do not sort by age, since "old10" comes before "old2", so the trimming has to go
    // by file time.
    write_text(sent() / ("old" + std::to_string(i)), "x");
    set_mtime_ms(sent() / ("old" + std::to_string(i)), now - 100000 + i);
  }
  std::string id = crash_id(9);
  put_record(id + ".qncrash", record(id), now - 1000);
  CrashUploader* u = create();
  EXPECT_EQ(run(u), 1u);
  crash_upload_destroy(u);
  auto names = names_in(sent());
  // The sent record makes 26 files, so the six oldest, old0 to old5, are removed and old6 is the
  // oldest one kept.
  EXPECT_EQ(names.size(), 20u);
  EXPECT_TRUE(std::count(names.begin(), names.end(), id + ".qncrash"));
  EXPECT_FALSE(std::count(names.begin(), names.end(), "old5"));
  EXPECT_TRUE(std::count(names.begin(), names.end(), "old6"));
}

TEST_F(UploadTest, TokensAndUrlsThatCreateNothing) {
  std::string id = crash_id(1);
  put_record(id + ".qncrash", record(id), now - 1000);
  // One character too few and one too many: the token length must match exactly.
  std::string t63(kToken, 63), t65 = std::string(kToken) + "x";
  std::string url = server->base_url(), root = store.str();
  std::string plain = "http://localhost:" + std::to_string(server->port);
  struct Case {
    const char* url;
    const char* token;
  } cases[] = {{url.c_str(), t63.c_str()}, {url.c_str(), t65.c_str()}, {plain.c_str(), kToken}, {nullptr, kToken}};
  // All three uploaders must apply the same checks. The symbol entry names a file that does not
  // exist, which does not matter because creation already fails on the url or token.
  for (const Case& c : cases) {
    CrashUploadDesc d = {c.url, c.token, nullptr};
    EXPECT_EQ(crash_upload_create_in(&d, root.c_str()), nullptr);
    EXPECT_EQ(report_upload_create(c.url, c.token, root.c_str()), nullptr);
    SymbolUploadEntry e = {"/nonexistent", "aabbccddeeff00112233445566778899aabbccdd", "engine.map", "map"};
    SymbolUploadDesc sd = {c.url, c.token, &e, 1, 0};
    EXPECT_EQ(symbol_upload_create(&sd), nullptr);
  }
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(names_in(pending()), (std::vector<std::string>{id + ".qncrash"}));
  // A refused create must leave no trace, not even the reports folder.
  EXPECT_FALSE(fs::exists(store.path / "reports"));
}

// ---- symbol maps ----------------------------------------------------------------------------

struct SymbolTest : UploadTest {
  const std::string build = "00112233445566778899aabbccddeeff00112233";
  // Uploads one file and returns 1 when the store has it, 2 when it failed. With keep set, the
  // uploader passes to the caller, who must destroy it. The strings its entry points to are gone
  // by then, so it may only be asked for its counts.
  u32 send(const std::string& path, const std::string& name, SymbolUploader** keep = nullptr) {
    std::string url = server->base_url();
    SymbolUploadEntry e = {path.c_str(), build.c_str(), name.c_str(), "map"};
    SymbolUploadDesc d = {url.c_str(), kToken, &e, 1, 0};
    SymbolUploader* s = symbol_upload_create(&d);
    EXPECT_NE(s, nullptr);
    u32 r = pump_until([&] { return symbol_upload_pump(s); }, [](u32 v) { return v != 0; }, 60000);
    if (keep) *keep = s;
    else symbol_upload_destroy(s);
    return r;
  }
};

TEST_F(SymbolTest, AskFirstThenStore) {
  std::string map = (store.path / "m.map").string();
  write_text(map, "symbols\n");
  // A 200 to the HEAD means the map is already there, so it counts as present and no PUT follows.
  server->script({{"HEAD", "/v1/symbols/", "200"}});
  SymbolUploader* s = nullptr;
  EXPECT_EQ(send(map, "engine.map", &s), 1u);
  EXPECT_EQ(symbol_upload_present(s), 1u);
  symbol_upload_destroy(s);
  EXPECT_EQ(server->requests().size(), 1u);

  server->script({});
  EXPECT_EQ(send(map, "a b.map", &s), 1u);
  EXPECT_EQ(symbol_upload_stored(s), 1u);
  symbol_upload_destroy(s);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "HEAD");
  // The space in the name is escaped as %20, and both requests must use the same escaped path.
  EXPECT_EQ(reqs[0].path, "/v1/symbols/" + build + "/a%20b.map");
  EXPECT_TRUE(reqs[0].auth_ok);
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].path, "/v1/symbols/" + build + "/a%20b.map");
  EXPECT_TRUE(reqs[1].digest_ok);
  EXPECT_EQ(reqs[1].content_type, "application/octet-stream");
  EXPECT_EQ(server->body(reqs[1]), "symbols\n");
}

TEST_F(SymbolTest, FailuresAreLoggedPerEntry) {
  LogCapture log;
  std::string map = (store.path / "m.map").string();
  write_text(map, "symbols\n");
  // A failing HEAD ends the entry before any PUT, and the warning says "the store answered". A
  // failing PUT is worded differently, so the log shows which step failed.
  server->script({{"HEAD", "/v1/symbols/", "403"}});
  EXPECT_EQ(send(map, "engine.map"), 2u);
  EXPECT_TRUE(log.has("WARN lib symbols: engine.map (" + build + ") not stored: the store answered 403"));
  server->script({{"PUT", "/v1/symbols/", "500"}});
  EXPECT_EQ(send(map, "engine.map"), 2u);
  EXPECT_TRUE(log.has("WARN lib symbols: engine.map (" + build + ") not stored: the upload answered 500"));
  EXPECT_EQ(send((store.path / "missing.map").string(), "engine.map"), 2u);
  EXPECT_TRUE(log.has("WARN lib symbols: engine.map (" + build + ") not stored: the file is missing"));
}

TEST_F(SymbolTest, SizeLimit) {
  LogCapture log;
  std::string map = (store.path / "big.map").string();
  {
    std::ofstream f(map, std::ios::binary);
  }
  // One byte over the limit is refused before any request, not even a HEAD. The limit itself, 95 *
  // 1024 * 1024 = 99614720 bytes, is still accepted below.
  fs::resize_file(map, SYMBOL_MAP_LIMIT + 1);
  server->script({});
  EXPECT_EQ(send(map, "engine.map"), 2u);
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(log.has("WARN lib symbols: engine.map (" + build + ") not stored: 99614721 bytes is over the 99614720 byte limit"));
  fs::resize_file(map, SYMBOL_MAP_LIMIT);
  EXPECT_EQ(send(map, "engine.map"), 1u);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].length, (u64)SYMBOL_MAP_LIMIT);
  EXPECT_TRUE(reqs[1].digest_ok);
}

// ---- user reports ---------------------------------------------------------------------------

TEST_F(UploadTest, ReportsAreFiledByTheAnswer) {
  fs::path rp = store.path / "reports/pending", rs = store.path / "reports/sent";
  write_text(rp / "a.qnreport", "report a\nattach /etc/passwd\n");
  write_text(rp / "notes.txt", "not a report");
  server->script({{"POST", "/v1/reports", "409"}});
  std::string url = server->base_url(), root = store.str();
  ReportUploader* r = report_upload_create(url.c_str(), kToken, root.c_str());
  ASSERT_NE(r, nullptr);
  // Unlike the crash pump, this one returns 0 at the end and nonzero while it has work.
  EXPECT_EQ(pump_until([&] { return report_upload_pump(r); }, [](u32 v) { return v == 0; }), 0u);
  report_upload_destroy(r);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/reports");
  EXPECT_TRUE(reqs[0].auth_ok);
  EXPECT_TRUE(reqs[0].digest_ok);
  EXPECT_EQ(reqs[0].content_type, "application/octet-stream");
  // The file is sent byte for byte. The attach line is plain report text and does not make the
  // uploader read another file.
  EXPECT_EQ(server->body(reqs[0]), "report a\nattach /etc/passwd\n");
  // For reports a 409 is filed as .rejected, added after the full name, whereas a crash record
  // with the same answer keeps its name. Files without the .qnreport ending are left where they
  // are.
  EXPECT_EQ(names_in(rs), (std::vector<std::string>{"a.qnreport.rejected"}));
  EXPECT_EQ(names_in(rp), (std::vector<std::string>{"notes.txt"}));

  // 500: the report stays pending and the run ends; the pump reports 0 on its next call.
  write_text(rp / "b.qnreport", "report b");
  write_text(rp / "c.qnreport", "report c");
  server->script({{"POST", "/v1/reports", "500", 5}});
  r = report_upload_create(url.c_str(), kToken, root.c_str());
  u32 calls = 0;
  u32 last = pump_until([&] { calls++; return report_upload_pump(r); }, [](u32 v) { return v == 0; });
  EXPECT_EQ(last, 0u);
  report_upload_destroy(r);
  // The failure on the first report ends the run, so the second is not tried, and both keep their
  // names for a later one.
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(names_in(rp), (std::vector<std::string>{"b.qnreport", "c.qnreport", "notes.txt"}));
}

TEST_F(UploadTest, StaleReportClaimsAreFreed) {
  fs::path rp = store.path / "reports/pending";
  write_text(rp / "x.qnreport.claim-1", "x");
  // The age of a report claim comes from the file time, not from the number in its name as with
  // crash claims: 11 minutes is freed, 9 is left alone.
  set_mtime_ms(rp / "x.qnreport.claim-1", now - 11 * 60000);
  write_text(rp / "y.qnreport.claim-2", "y");
  set_mtime_ms(rp / "y.qnreport.claim-2", now - 9 * 60000);
  write_text(rp / "empty.qnreport", "");
  std::string url = server->base_url(), root = store.str();
  ReportUploader* r = report_upload_create(url.c_str(), kToken, root.c_str());
  pump_until([&] { return report_upload_pump(r); }, [](u32 v) { return v == 0; });
  // Only the freed claim is sent, and it is filed without its claim suffix. The empty report is
  // skipped and stays pending.
  EXPECT_EQ(report_upload_sent(r), 1u);
  report_upload_destroy(r);
  EXPECT_EQ(names_in(rp), (std::vector<std::string>{"empty.qnreport", "y.qnreport.claim-2"}));
  EXPECT_EQ(names_in(store.path / "reports/sent"), (std::vector<std::string>{"x.qnreport"}));
  EXPECT_EQ(server->requests().size(), 1u);
}

}  // namespace
