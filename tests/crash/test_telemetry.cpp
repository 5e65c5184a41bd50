// The telemetry client: opt-outs, agent detection, batches, the spool with its back-off and
// tidying, the crash event, and the engine's own run with and without DO_NOT_TRACK.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "crash/crash_store.h"
#include "crash/telemetry.h"
#include "crash/uploads.h"
#include "upload_support.h"

namespace {

using namespace uptest;

// Sets or removes one environment variable for a scope. The destructor restores the old value or
// the unset state, so tests do not affect one another through the environment.
struct Env {
  std::string name, old;
  bool had;
  Env(const char* n, const char* value) : name(n) {
    const char* o = getenv(n);
    had = o != nullptr;
    if (o) old = o;
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~Env() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

// Runs upload_batch.py over files; one JSON line each.
std::vector<std::string> read_batches(const std::vector<std::string>& files) {
  std::string cmd = "/usr/bin/python3 " + here("upload_batch.py");
  // The quotes keep a path with spaces as one argument.
  for (auto& f : files) cmd += " '" + f + "'";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  // On failure the list stays empty, and the size checks in the tests report it.
  if (!p) return out;
  char line[1 << 16];
  std::string acc;
  // A large batch can give a line of more than 65,535 characters, which fgets hands over in
  // pieces. acc joins them until the line feed comes.
  while (fgets(line, sizeof line, p)) {
    acc += line;
    if (!acc.empty() && acc.back() == '\n') {
      out.push_back(acc);
      acc.clear();
    }
  }
  pclose(p);
  return out;
}

std::vector<std::string> tlm_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& n : names_in(folder))
    if (n.size() > 4 && n.substr(n.size() - 4) == ".tlm") out.push_back((folder / n).string());
  return out;
}

// telemetry_opted_out gives 2 for DO_NOT_TRACK, 1 for the marker file and 0 for neither. The
// values 0 and false count as not set. telemetry_allowed(0) follows the opt-out, while
// telemetry_allowed(1) is true in spite of it.
TEST(TelemetryOptOut, EnvironmentAndMarker) {
  UploadTempDir dir;
  // The store root moves into the temp folder, so a marker on the real machine cannot change the
  // result.
  Env local("LOCALAPPDATA", dir.str().c_str());
  struct Case {
    const char* dnt;
    u32 result;
  } cases[] = {{"1", 2}, {"true", 2}, {"yes", 2}, {"0", 0}, {"false", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    Env dnt("DO_NOT_TRACK", c.dnt);
    EXPECT_EQ(telemetry_opted_out(), c.result) << (c.dnt ? c.dnt : "(unset)");
    EXPECT_EQ(telemetry_allowed(0) != 0, c.result == 0);
    EXPECT_TRUE(telemetry_allowed(1));
  }
  // With the variable removed, the 1 below must come from the marker. The file is empty: that it
  // exists is enough.
  Env dnt("DO_NOT_TRACK", nullptr);
  write_text(dir.path / "qn/telemetry_off", "");
  EXPECT_EQ(telemetry_opted_out(), 1u);
  EXPECT_FALSE(telemetry_allowed(0));
  EXPECT_TRUE(telemetry_allowed(1));
}

// Static, because read_fake is a plain function and has no other way to reach the variables of the
// current case.
std::map<std::string, std::string>& fake_env() {
  static std::map<std::string, std::string> env;
  return env;
}
// Takes the place of the real environment. Returns the length without the terminator, or 0 when
// the variable is missing, empty, or too long for cap with its terminator; out is then left as it
// was.
u32 read_fake(const char* name, char* out, u32 cap) {
  auto it = fake_env().find(name);
  if (it == fake_env().end() || it->second.empty() || it->second.size() + 1 > cap) return 0;
  memcpy(out, it->second.c_str(), it->second.size() + 1);
  return (u32)it->second.size();
}

// AI_AGENT holds name_version. Dashes in the version become dots and a second underscore ends it,
// so myagent_1-2_extra gives 1.2. A dedicated variable decides the name before AI_AGENT does, and
// AI_AGENT then supplies the version if its name agrees. A version is taken from the path when its
// folder is called versions, not builds.
TEST(TelemetryAgent, Detection) {
  struct Case {
    std::map<std::string, std::string> env;
    bool found;
    const char* name;
    const char* version;
  } cases[] = {
      {{{"AI_AGENT", "myagent_1-2-3"}}, true, "myagent", "1.2.3"},
      {{{"AI_AGENT", "myagent_1-2_extra"}}, true, "myagent", "1.2"},
      {{{"CLAUDECODE", "1"}, {"AI_AGENT", "other_2"}}, true, "claude-code", ""},
      {{{"CLAUDECODE", "1"}, {"AI_AGENT", "claude-code_3-1"}}, true, "claude-code", "3.1"},
      {{{"CLAUDECODE", "1"}, {"CLAUDE_CODE_EXECPATH", "/opt/claude/versions/2.0.1"}}, true, "claude-code", "2.0.1"},
      {{{"CLAUDECODE", "1"}, {"CLAUDE_CODE_EXECPATH", "/opt/claude/builds/2.0.1"}}, true, "claude-code", ""},
      {{{"CODEX_CI", "1"}, {"CODEX_VERSION", "0.9"}}, true, "codex", "0.9"},
      {{{"GEMINI_CLI", ""}}, false, "", ""},
      {{{"HOME", "/home/x"}}, false, "", ""},
  };
  for (const Case& c : cases) {
    fake_env() = c.env;
    char scratch[256], out[64];
    EXPECT_EQ(telemetry_detect_agent(read_fake, scratch, sizeof scratch, out) != 0, c.found);
    EXPECT_STREQ(out, c.name);
    // out is split in two: the name in the first 32 bytes, the version from byte 32.
    EXPECT_STREQ(out + 32, c.version);
  }
}

// One server runs for the whole suite, while each test gets its own store folder, a reset server
// script and a clock that stands still until advance() moves it. Waits of minutes are thus tested
// without waiting.
struct TelemetryTest : ::testing::Test {
  static Server* server;
  static void SetUpTestSuite() {
    server = new Server();
    ASSERT_TRUE(server->start());
  }
  static void TearDownTestSuite() {
    server->stop();
    delete server;
  }
  UploadTempDir store;
  u64 now = 1800000000000ull;
  std::string url;
  fs::path spool() const { return store.path / "telemetry/spool"; }
  fs::path sent() const { return store.path / "telemetry/sent"; }
  void SetUp() override {
    upload_clock_set(now);
    url = server->base_url();
    // An empty script brings back the default answers and also clears the list of requests, which
    // the request counts in the tests build on.
    server->script({});
  }
  // The clock setting outlives the fixture, so the fixed time has to be cleared for the next test.
  void TearDown() override { upload_clock_set(0); }
  TelemetryClient* create(u64 engine_sha = 0x1122334455667788ull, const char* token = kToken) {
    // The options hold pointers, so root has to be a named string that lives through the create
    // call; a temporary from store.str() would be gone by then.
    std::string root = store.str();
    TelemetryOptions o = {};
    o.build_kind = 2;
    o.engine_sha = engine_sha;
    o.token = token;
    o.enabled = 1;
    // Makes the batches carry machine 0, which the tests check.
    o.no_machine_id = 1;
    o.base_url = url.c_str();
    o.store_root = root.c_str();
    return telemetry_create_with(&o);
  }
  void advance(u64 ms) {
    now += ms;
    upload_clock_set(now);
  }
  // Pumps until no request is in flight (one upload attempt done).
  void settle(TelemetryClient* c) {
    telemetry_pump(c);
    // Pumps before it asks, so a request that has ended is also dealt with. If nothing is due,
    // busy is 0 at once and no request is made, which the tests use to show that a wait holds.
    pump_until([&] { telemetry_pump(c); return (u32)telemetry_upload_busy(c); }, [](u32 busy) { return busy == 0; });
  }
};
Server* TelemetryTest::server = nullptr;

TEST_F(TelemetryTest, BatchesCloseAtTheirLimits) {
  TelemetryClient* c = create();
  ASSERT_TRUE(telemetry_is_enabled(c));
  // One event more than a batch can hold, which gives batches of 4096 and 1.
  for (int i = 0; i < 4097; i++) telemetry_record(c, 1, nullptr, 0);
  telemetry_flush(c);
  std::vector<u8> big(4096, 7);
  // An event takes 8 bytes besides its payload, 4104 here. Fifteen come to 61,560 bytes; a
  // sixteenth would make 65,664 and goes into a new batch instead.
  for (int i = 0; i < 16; i++) {
    telemetry_record(c, 8, big.data(), 4096);
    if (i == 0) advance(40);
  }
  telemetry_record(c, 8, big.data(), 4097);  // too long: ignored
  telemetry_flush(c);
  telemetry_destroy(c);
  auto lines = read_batches(tlm_files(spool()));
  ASSERT_EQ(lines.size(), 4u);
  // Two batches split by count, then two split by size. The event of 4097 bytes is in none of
  // them.
  const char* counts[] = {"4096", "1", "15", "1"};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(json_raw(lines[i], "ok"), "true") << lines[i].substr(0, 200);
    EXPECT_EQ(json_raw(lines[i], "count"), counts[i]);
    EXPECT_EQ(json_raw(lines[i], "machine"), "0");
  }
  // The second event of the third batch came 40 ms after the first.
  EXPECT_NE(lines[2].find("{\"kind\": 8, \"ms\": 0,"), std::string::npos);
  EXPECT_NE(lines[2].find("{\"kind\": 8, \"ms\": 40,"), std::string::npos);
}

TEST_F(TelemetryTest, UploadOutcomesAndBackOff) {
  TelemetryClient* c = create();
  telemetry_record(c, 4, "12345678", 8);
  telemetry_flush(c);
  ASSERT_EQ(tlm_files(spool()).size(), 1u);
  // Kept to check that a failed batch returns under its own name, with no claim suffix left.
  std::string name = fs::path(tlm_files(spool())[0]).filename();

  // Both attempts in this part fail: the first sets a wait of 30,000 ms, the second doubles it.
  server->script({{"POST", "/v1/events", "500", 2}});
  settle(c);
  EXPECT_EQ(telemetry_last_status(c), 500);
  EXPECT_EQ(telemetry_upload_wait_ms(c), 30000u);
  EXPECT_EQ(names_in(spool()), std::vector<std::string>{name});
  // One millisecond short of the wait, so nothing goes out; one more and the batch is due.
  advance(29999);
  settle(c);
  EXPECT_EQ(server->requests().size(), 1u) << "the wait is not over";
  advance(1);
  settle(c);
  EXPECT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(telemetry_upload_wait_ms(c), 60000u);

  auto reqs = server->requests();
  EXPECT_EQ(reqs[0].path, "/v1/events");
  EXPECT_TRUE(reqs[0].auth_ok);
  EXPECT_EQ(reqs[0].digest, "") << "batches carry no digest";
  EXPECT_EQ(reqs[0].content_type, "application/octet-stream");

  // Retried statuses keep the batch; refused ones delete it.
  struct Case {
    const char* status;
    bool kept;
  } cases[] = {{"408", true}, {"429", true}, {"400", false}};
  for (const Case& k : cases) {
    server->script({{"POST", "/v1/events", k.status}});
    // Longer than the waits can have grown: even if the seven failures of this test each doubled
    // it, the last would leave 30,000 x 64 = 1,920,000 ms.
    advance(2000000);
    settle(c);
    EXPECT_EQ(tlm_files(spool()).size(), k.kept ? 1u : 0u) << k.status;
  }
  for (const char* status : {"401", "413"}) {
    // The refused batch is gone from the spool, so each status needs a new one.
    telemetry_record(c, 4, "12345678", 8);
    telemetry_flush(c);
    server->script({{"POST", "/v1/events", status}});
    advance(2000000);
    settle(c);
    EXPECT_TRUE(tlm_files(spool()).empty()) << status;
  }
  // 200: into the sent folder, and the next batch goes at once, without waiting.
  for (int i = 0; i < 2; i++) {
    telemetry_record(c, 4, "12345678", 8);
    telemetry_flush(c);
    advance(1);
  }
  server->script({});
  advance(2000000);
  settle(c);
  // No time passes between the two calls: after a success the second batch is due at once.
  settle(c);
  EXPECT_TRUE(tlm_files(spool()).empty());
  EXPECT_EQ(tlm_files(sent()).size(), 2u);
  // Counted since the script was last set, so the failed attempts above are not included.
  EXPECT_EQ(server->requests().size(), 2u);
  telemetry_destroy(c);
}

TEST_F(TelemetryTest, SpoolLimitAndTidying) {
  TelemetryClient* probe = create();
  telemetry_destroy(probe);
  // The default engine sha of create() in hex, which marks the planted files as batches of the
  // same revision.
  const std::string tag = "-1122334455667788-";
  auto batch_name = [&](u64 t, int seq) {
    char n[128];
    // The time comes first and is zero-padded, so names sort by age; the sequence number orders
    // batches of the same millisecond.
    snprintf(n, sizeof n, "%013llu%s0000000000000001-%06d.tlm", (unsigned long long)t, tag.c_str(), seq);
    return std::string(n);
  };
  // Leftovers of crashed sessions.
  std::string old_batch = batch_name(now - 31ull * 86400000, 0);
  // A claim carries the time it was taken. After 11 minutes it counts as abandoned and the file
  // loses the suffix; after 9 it is left alone, as its upload may still be running.
  std::string young_claim = batch_name(now - 1000, 1) + ".claim-" + std::to_string(now - 9 * 60000);
  std::string old_claim = batch_name(now - 1000, 2) + ".claim-" + std::to_string(now - 11 * 60000);
  // A temporary file has its time at the front. The one of 11 minutes is deleted, the one of 9
  // stays.
  std::string old_tmp = std::to_string(now - 11 * 60000) + "-x.tlm.1-2.qntmp";
  std::string young_tmp = std::to_string(now - 9 * 60000) + "-x.tlm.1-2.qntmp";
  for (auto& n : {old_batch, young_claim, old_claim, old_tmp, young_tmp}) write_text(spool() / n, "x");
  TelemetryClient* c = create();
  // Three of the five names are left: the batch of 31 days and the old temporary file are gone,
  // and the old claim is a plain batch again.
  EXPECT_EQ(names_in(spool()), (std::vector<std::string>{young_tmp, young_claim, batch_name(now - 1000, 2)}));
  telemetry_destroy(c);

  // 500 older batches: the next one written leaves 500.
  fs::remove_all(spool());
  // The times rise by 1 ms per file, so sequence 0 is the oldest and the one to go when the new
  // batch makes 501.
  for (int i = 0; i < 500; i++) write_text(spool() / batch_name(now - 100000 + i, i), "x");
  c = create();
  telemetry_record(c, 4, nullptr, 0);
  telemetry_flush(c);
  auto files = names_in(spool());
  EXPECT_EQ(files.size(), 500u);
  EXPECT_EQ(std::count(files.begin(), files.end(), batch_name(now - 100000, 0)), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), batch_name(now - 100000 + 1, 1)), 1);
  telemetry_destroy(c);
}

TEST_F(TelemetryTest, AnotherRevisionsBatchIsNeverClaimed) {
  // The engine sha is part of the batch's file name, so the second client can tell that this one
  // is not of its own revision.
  TelemetryClient* other = create(0xaaaaaaaaaaaaaaaaull);
  telemetry_record(other, 4, nullptr, 0);
  telemetry_flush(other);
  telemetry_destroy(other);
  auto before = names_in(spool());
  ASSERT_EQ(before.size(), 1u);
  TelemetryClient* c = create();
  settle(c);
  // A minute later nothing has changed: the batch is passed over, not put off by a wait.
  advance(60000);
  settle(c);
  telemetry_destroy(c);
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(names_in(spool()), before);
}

TEST_F(TelemetryTest, InactiveClientsLeaveNoTrace) {
  // kToken has 64 characters; one less or one more leaves the client disabled.
  std::string t63(kToken, 63), t65 = std::string(kToken) + "x";
  for (const std::string& t : {t63, t65}) {
    TelemetryClient* c = create(1, t.c_str());
    // A disabled client is still an object and not null, so a caller can go on to record, flush,
    // pump and destroy without a check.
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(telemetry_is_enabled(c));
    telemetry_record(c, 4, nullptr, 0);
    telemetry_flush(c);
    telemetry_pump(c);
    telemetry_destroy(c);
  }
  // Reaches the same port by the name localhost, a base url with which the client stays disabled.
  url = "http://localhost:" + std::to_string(server->port);
  TelemetryClient* c = create();
  EXPECT_FALSE(telemetry_is_enabled(c));
  telemetry_destroy(c);
  EXPECT_FALSE(fs::exists(store.path / "telemetry"));
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(TelemetryTest, StoredCrashRecordsACrashEvent) {
  UploadTempDir home;
  Env local("LOCALAPPDATA", home.str().c_str());
  upload_clock_set(0);
  TelemetryClient* c = create();
  std::string id = "00000000000000000000000000c0ffee";
  // Some values change on the way into the event. The uptime of 5,000,000,000 ms does not fit in
  // 32 bits and is capped at 4,294,967,295, and project_hash ab is hex for 171. Frame 0x10234 in a
  // module at 0x10000 becomes dunmorvale+0x234.
  write_text(store.path / "crashes/pending" / (id + ".qncrash"),
             "qncrash 1\nid " + id + "\napp_kind game_publish\napp_version 2.5\nsignal 11\nfault_addr 0x10\n"
             "uptime_ms 5000000000\nproject_hash ab\nmodule 0x10000 0x10000 - /opt/game/dunmorvale\n"
             "frame 0x10234\nend\n");
  // The third member links the uploader to the telemetry client, which gets a crash event once the
  // record is stored.
  CrashUploadDesc d = {url.c_str(), kToken, c};
  std::string root = store.str();
  CrashUploader* u = crash_upload_create_in(&d, root.c_str());
  ASSERT_NE(u, nullptr);
  // The pump returns 0 while it works. It ends with 1 here, and with 2 in
  // TheTokenIsWrittenNowhere, where the server answers 503.
  EXPECT_EQ(pump_until([&] { return crash_upload_pump(); }, [](u32 r) { return r != 0; }), 1u);
  // The uploader was given a pointer to the client, so it is destroyed first.
  crash_upload_destroy(u);
  telemetry_flush(c);
  telemetry_destroy(c);
  auto lines = read_batches(tlm_files(spool()));
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  EXPECT_NE(l.find("\"kind\": 8"), std::string::npos);
  EXPECT_EQ(json_string(l, "id"), id);
  EXPECT_EQ(json_string(l, "top_frame"), "dunmorvale+0x234");
  EXPECT_EQ(json_string(l, "app_version"), "2.5");
  EXPECT_EQ(json_raw(l, "app_kind"), "3");
  EXPECT_EQ(json_raw(l, "uptime_ms"), "4294967295");
  EXPECT_EQ(json_raw(l, "project_hash"), "171");
  EXPECT_EQ(json_raw(l, "exact"), "true");
}

TEST_F(TelemetryTest, SessionStartAndEnd) {
  Env agent("AI_AGENT", "myagent_1-2-3");
  // This variable would win over AI_AGENT if the tests themselves run where it is set.
  Env claude("CLAUDECODE", nullptr);
  TelemetryClient* c = create();
  CrashAppInfo app = {};
  app.app_kind = 3;
  app.engine_version = "0.9";
  app.gpu_name = "Test GPU";
  app.display_width = 1280;
  app.display_height = 720;
  app.display_scale = 150;
  app.game_title = "Dunmorvale";
  telemetry_begin_session(c, &app);
  advance(1234);
  telemetry_end_session(c, 7);
  telemetry_flush(c);
  telemetry_destroy(c);
  auto lines = read_batches(tlm_files(spool()));
  ASSERT_EQ(lines.size(), 2u) << "the session start is flushed at once";
  const std::string& start = lines[0];
  EXPECT_EQ(json_raw(start, "ok"), "true");
  EXPECT_EQ(json_raw(start, "machine"), "0");
  EXPECT_EQ(json_raw(start, "build_kind"), "2");
  EXPECT_EQ(json_string(start, "agent"), "myagent");
  EXPECT_EQ(json_string(start, "agent_version"), "1.2.3");
  EXPECT_EQ(json_string(start, "engine_version"), "0.9");
  EXPECT_EQ(json_string(start, "gpu_name"), "Test GPU");
  EXPECT_EQ(json_string(start, "game_title"), "Dunmorvale");
  EXPECT_EQ(json_raw(start, "app_kind"), "3");
  EXPECT_EQ(json_raw(start, "scale"), "150");
  EXPECT_EQ(json_raw(start, "exact"), "true");
  EXPECT_NE(lines[1].find("\"kind\": 4"), std::string::npos);
  // The end event opens the second batch, and event times count from the first event of their
  // batch, hence 0. The length of the session, 1234 ms, is in the payload beside the exit code.
  EXPECT_EQ(json_raw(lines[1], "ms"), "0");
  EXPECT_NE(lines[1].find("{\"ms\": 1234, \"exit\": 7"), std::string::npos);
}

TEST_F(TelemetryTest, MemoryRingKeepsTheNewestFour) {
  std::string root = store.str();
  TelemetryOptions o = {};
  o.token = kToken;
  o.enabled = 1;
  // Closed batches stay in a ring of four in memory, and the store folder is not created.
  o.memory_only = 1;
  o.base_url = url.c_str();
  o.store_root = root.c_str();
  TelemetryClient* c = telemetry_create_with(&o);
  // Five batches of one event each, with its number as payload. The fifth pushes out number 0.
  for (u8 i = 0; i < 5; i++) {
    telemetry_record(c, 1, &i, 1);
    telemetry_flush(c);
  }
  server->script({{"POST", "/v1/events", "503"}});
  settle(c);
  EXPECT_EQ(telemetry_upload_wait_ms(c), 30000u);
  // Also clears the failed request, so the four counted below are the successful ones.
  server->script({});
  advance(30000);
  for (int i = 0; i < 4; i++) settle(c);
  telemetry_destroy(c);
  EXPECT_FALSE(fs::exists(store.path / "telemetry"));
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The first batch was dropped; the one that failed went back to the front.
  for (int i = 0; i < 4; i++) {
    std::string body = server->body(reqs[i]);
    // 52 bytes of header and one event of 9, of which 8 come before the payload. The payload is
    // thus at byte 60 and reads 1, 2, 3, 4 over the four requests.
    ASSERT_EQ(body.size(), 52u + 9u);
    EXPECT_EQ((int)(u8)body[60], i + 1);
  }
}

TEST_F(TelemetryTest, TheTokenIsWrittenNowhere) {
  // The capture begins before the clients are made, so messages from their creation are searched
  // as well.
  LogCapture log;
  UploadTempDir home;
  Env local("LOCALAPPDATA", home.str().c_str());
  upload_clock_set(0);
  TelemetryClient* c = create();
  std::string id = "000000000000000000000000000000aa";
  write_text(store.path / "crashes/pending" / (id + ".qncrash"), "qncrash 1\nid " + id + "\nend\n");
  write_text(store.path / "reports/pending/r.qnreport", "report");
  // Failed uploads take the error paths, where details of a request could end up in a log message.
  server->script({{"PUT", "/v1/crashes/", "503"}, {"POST", "/v1/reports", "500"}});
  CrashUploadDesc d = {url.c_str(), kToken, c};
  std::string root = store.str();
  CrashUploader* u = crash_upload_create_in(&d, root.c_str());
  EXPECT_EQ(pump_until([&] { return crash_upload_pump(u); }, [](u32 r) { return r != 0; }), 2u);
  crash_upload_destroy(u);
  ReportUploader* r = report_upload_create(url.c_str(), kToken, root.c_str());
  // The two pumps signal their end in opposite ways: this one returns 0 when finished, the crash
  // pump a value other than 0.
  pump_until([&] { return report_upload_pump(); }, [](u32 v) { return v == 0; });
  report_upload_destroy(r);
  telemetry_record(c, 1, nullptr, 0);
  telemetry_flush(c);
  telemetry_destroy(c);
  // One request for the crash and one for the report. The telemetry client is not pumped here, so
  // its batch stays in the spool and is searched with the other files.
  EXPECT_EQ(server->requests().size(), 2u);
  for (auto& e : fs::recursive_directory_iterator(store.path)) {
    if (e.is_regular_file()) {
      EXPECT_EQ(read_whole_file(e.path()).find(kToken), std::string::npos) << e.path();
    }
  }
  EXPECT_FALSE(log.any_contains(kToken));
}

// The engine shell's calls, in its order, through the creation record it passes: start-up,
// frames, shutdown. With DO_NOT_TRACK the run connects nowhere and spools nothing.
TEST_F(TelemetryTest, ShellSequenceHonoursDoNotTrack) {
  upload_clock_set(0);
  // The cast is needed because the elements of the list must have one type; with a bare nullptr
  // the compiler could not deduce it.
  for (const char* dnt : {"1", (const char*)nullptr}) {
    SCOPED_TRACE(dnt ? "DO_NOT_TRACK=1" : "no DO_NOT_TRACK");
    UploadTempDir home;
    Env local("LOCALAPPDATA", home.str().c_str());
    Env track("DO_NOT_TRACK", dnt);
    write_text(home.path / "qn/crashes/pending" / "00000000000000000000000000000001.qncrash",
               "qncrash 1\nid 00000000000000000000000000000001\nend\n");
    write_text(home.path / "qn/reports/pending/a.qnreport", "report");
    server->script({});

    TelemetryDesc desc = {};
    desc.version = TELEMETRY_DESC_VERSION;
    desc.token = kToken;
    // The opt-out or the build can turn this off. The client is created either way, and the calls
    // below stay the same.
    desc.enabled = telemetry_allowed(0) && !build_telemetry_disabled();
    desc.game_kind = 1;
    desc.base_url = url.c_str();
    TelemetryClient* t = telemetry_create(&desc);
    CrashAppInfo app = {};
    app.app_kind = 3;
    app.app_version = "";
    app.engine_version = build_engine_version();
    app.game_title = "Dunmorvale";
    app.bundle_id = build_bundle_id();
    telemetry_begin_session(t, &app);
    // A disabled client is not handed on. The uploader then gets null and sends the crash without
    // recording an event.
    CrashUploadDesc cd = {url.c_str(), kToken, telemetry_is_enabled(t) ? t : nullptr};
    CrashUploader* crash = crash_upload_create(&cd);
    ReportUploader* report = report_upload_create(url.c_str(), kToken);
    ASSERT_NE(crash, nullptr);
    ASSERT_NE(report, nullptr);
    // Pumps the three side by side, as a frame loop would. An uploader is destroyed and set to
    // null as soon as it is done, so it is not pumped again, and the wait ends when both are null.
    wait_until([&] {
      telemetry_pump();
      if (crash && crash_upload_pump()) {
        crash_upload_destroy(crash);
        crash = nullptr;
      }
      if (report && report_upload_pump() == 0) {
        report_upload_destroy(report);
        report = nullptr;
      }
      return !crash && !report;
    }, kHangGuardMs, 500);
    // Still set if the wait ran out before the upload was done.
    EXPECT_EQ(crash, nullptr);
    EXPECT_EQ(report, nullptr);
    telemetry_end_session(t, 0);
    telemetry_flush(t);
    telemetry_destroy(t);

    // The crash record and the report go either way: DO_NOT_TRACK is about telemetry.
    std::vector<std::string> paths;
    for (auto& r : server->requests()) paths.push_back(r.path);
    bool events = std::count(paths.begin(), paths.end(), "/v1/events") > 0;
    EXPECT_EQ(events, dnt == nullptr);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/v1/reports"), 1);
    auto spooled = tlm_files(home.path / "qn/telemetry/spool");
    auto sent_files = tlm_files(home.path / "qn/telemetry/sent");
    // Sent batches are older than those still in the spool, so they go in front and the session
    // start becomes the first line.
    spooled.insert(spooled.begin(), sent_files.begin(), sent_files.end());
    if (dnt) {
      EXPECT_FALSE(telemetry_is_enabled(nullptr));
      EXPECT_TRUE(spooled.empty());
    } else {
      auto lines = read_batches(spooled);
      ASSERT_EQ(lines.size(), 2u);  // the session start, then the crash event and the session end
      EXPECT_NE(lines[0].find("\"kind\": 3"), std::string::npos);
      EXPECT_EQ(json_raw(lines[0], "machine"), "0");
      EXPECT_NE(lines[0].find("\"app_kind\": 3"), std::string::npos);
      EXPECT_NE(lines[1].find("\"kind\": 8"), std::string::npos);
      EXPECT_NE(lines[1].find("\"kind\": 4"), std::string::npos);
    }
  }
}

// ---- the engine's run -----------------------------------------------------------------------

std::string engine_binary() {
  // The test program sits in <build>/tests; the game in <build>/src/dunmorvale. SIGTERM from
  // timeout ends its run the way a console interrupt does, through the normal shutdown.
  char self[4096];
  // readlink adds no terminator, so one byte of the buffer is kept for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  fs::path build = fs::path(self).parent_path().parent_path();
  // The first of these places that exists is used; an empty result makes the engine test skip.
  for (auto p : {build / "src/dunmorvale/dunmorvale", build / "dunmorvale", build / "bin/dunmorvale"})
    if (fs::exists(p)) return p.string();
  return "";
}

// The engine links these uploads only once the shell's stand-ins are replaced; a binary
// without this message of the spool is still running the stand-ins.
bool links_the_real_uploads(const std::string& binary) {
  // This is a format string of the spool. If that message is reworded, this copy has to follow, or
  // the engine test is skipped.
  std::string bytes = read_whole_file(binary);
  return bytes.find("telemetry: could not spool a batch into %") != std::string::npos;
}

TEST_F(TelemetryTest, EngineRunHonoursDoNotTrack) {
  std::string binary = engine_binary();
  if (binary.empty()) GTEST_SKIP() << "the dunmorvale program is not built";
  if (!links_the_real_uploads(binary))
    GTEST_SKIP() << "dunmorvale still links the upload stand-ins of the engine shell";
  upload_clock_set(0);
  for (const char* dnt : {"1", (const char*)nullptr}) {
    SCOPED_TRACE(dnt ? "DO_NOT_TRACK=1" : "no DO_NOT_TRACK");
    UploadTempDir home;
    server->script({});
    // SIGINT ends the run through its normal shutdown, which flushes the session's batch.
    std::string cmd = "cd '" + home.str() + "' && env " + (dnt ? "DO_NOT_TRACK=1 " : "-u DO_NOT_TRACK ") +
                      "LOCALAPPDATA='" + home.str() + "' QN_UPLOAD_URL='" + url + "' QN_UPLOAD_TOKEN='" + kToken +
                      "' timeout -s INT -k 20 3 '" + binary + "' --no-gpu --lanes 1 >/dev/null 2>&1";
    // timeout sends SIGINT after 3 seconds and kills a program that is still there 20 seconds
    // later. The exit status reflects that too, so the checks go by files and requests instead.
    int rc = system(cmd.c_str());
    (void)rc;
    fs::path spool_dir = home.path / "qn/telemetry/spool";
    auto files = tlm_files(spool_dir);
    auto sent_files = tlm_files(home.path / "qn/telemetry/sent");
    if (dnt) {
      EXPECT_TRUE(files.empty());
      EXPECT_TRUE(sent_files.empty());
      EXPECT_TRUE(server->requests().empty());
    } else {
      // A batch may have been sent during the run or still be spooled, so both folders are read.
      // Their order does not matter, as the loop looks for the session start in every line.
      files.insert(files.end(), sent_files.begin(), sent_files.end());
      auto lines = read_batches(files);
      bool start = false;
      for (auto& l : lines)
        if (l.find("\"kind\": 3") != std::string::npos) {
          start = true;
          EXPECT_EQ(json_raw(l, "machine"), "0");
          EXPECT_NE(l.find("\"app_kind\": 3"), std::string::npos);
        }
      EXPECT_TRUE(start) << "no session-start batch was spooled";
    }
  }
}

}  // namespace
