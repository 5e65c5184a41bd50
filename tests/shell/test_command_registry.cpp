// Debug command registry: registration, execution, the built-in `log`, undo groups and the queue.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/core/input.h"
#include "engine/core/qn_command_registry.h"
#include "support/qn_test_support.h"

namespace {

// Zero-filled as a namespace-scope object. Requests and frames point at it because both
// qn_command_execute and qn_command_drain assert that events is not null.
QnInputSnapshot g_events;

struct Calls {
  std::vector<std::string> seen;  // "<tag>:<user>:<args>"
};
// Shared by record_a and record_b for the whole process and emptied only where a test clears it,
// so a test that counts calls has to clear it first.
Calls g_calls;

// The tag tells which handler ran and the number which user value it was given: "b:2:x" means
// record_b, user 2, args "x".
void record_a(QnCommandContext* ctx, u64 user) { g_calls.seen.push_back("a:" + std::to_string(user) + ":" + ctx->args); }
void record_b(QnCommandContext* ctx, u64 user) { g_calls.seen.push_back("b:" + std::to_string(user) + ":" + ctx->args); }
// Setting a result text is what makes a command fail: the handler returns nothing, yet the caller
// sees ok = 0. 200 characters are more than a result can hold.
void fail_long(QnCommandContext* ctx, u64) { qn_command_set_result(ctx, std::string(200, 'x').c_str()); }

// Keeps the caller's pointers, so name and args must outlive the request. The fields not set here
// stay zero.
QnCommandRequest request(const char* name, const char* args) {
  QnCommandRequest r{};
  r.name = name;
  r.args = args;
  r.events = &g_events;
  return r;
}

// No test removes the commands it registers, so each test uses names of its own.
struct CommandRegistryTest : OneLaneTest {
  QnCommandResult run(const char* name, const char* args) {
    QnCommandRequest r = request(name, args);
    // Left uninitialised on purpose of the check: what the tests read from it has to be written by
    // qn_command_execute, for unknown names too.
    QnCommandResult out;
    EXPECT_EQ(qn_command_execute(&r, &out), &out);
    return out;
  }
};

TEST_F(CommandRegistryTest, ReRegisteringReplacesInPlaceAndGrowthKeepsEarlierCommands) {
  g_calls.seen.clear();
  qn_command_register("reg_first", record_a, 1);
  static std::vector<std::string> names;
  for (int i = 0; i < 80; i++) names.push_back("reg_many_" + std::to_string(i));
  // Runs only after all names are built. A growing vector moves its strings, and the c_str() of a
  // short string can point into the string object itself, so a pointer taken during the first loop
  // could dangle. Being static, the names also outlast the test.
  for (int i = 0; i < 80; i++) qn_command_register(names[i].c_str(), record_a, (u64)i + 100);
  // Flags of 0 leave the echo on, whereas qn_command_register makes a command that does not echo.
  QnCommandDesc again{"reg_first", record_b, 2, 0, nullptr};
  qn_command_register_desc(&again);

  std::string log = logged([&] {
    QnCommandResult r = run("reg_first", "x");
    EXPECT_EQ(r.found, 1u);
    EXPECT_EQ(r.ok, 1u);
  });
  // The second descriptor's handler, user value and flags (echo now on) are in force.
  EXPECT_NE(log.find("> reg_first x"), std::string::npos) << log;
  // The first name, the last one and the two on either side of index 64. The user value is the
  // index plus 100, so 63 must answer with 163; an entry lost or mixed up while the registry grew
  // would show here.
  for (int i : {0, 63, 64, 79}) run(names[i].c_str(), "");
  ASSERT_EQ(g_calls.seen.size(), 5u);
  EXPECT_EQ(g_calls.seen[0], "b:2:x");
  EXPECT_EQ(g_calls.seen[1], "a:100:");
  EXPECT_EQ(g_calls.seen[2], "a:163:");
  EXPECT_EQ(g_calls.seen[3], "a:164:");
  EXPECT_EQ(g_calls.seen[4], "a:179:");
}

TEST_F(CommandRegistryTest, ResultTextEchoAndUnknownNames) {
  QnCommandDesc echo{"echo_cmd", record_a, 0, 0, nullptr};
  qn_command_register_desc(&echo);
  qn_command_register("quiet_cmd", record_a, 0);
  // "echo_cmd " takes 9 characters, so with 300 more the text would be 309 long. The result keeps
  // 127 of them, which leaves 118 of the y's.
  std::string long_args(300, 'y');
  struct Case {
    const char* name;
    const char* args;
    std::string text;
    u32 found;
    const char* logged;  // null: nothing may be logged
  } cases[] = {
      {"echo_cmd", nullptr, "echo_cmd", 1, "> echo_cmd\n"},
      {"echo_cmd", "", "echo_cmd", 1, "> echo_cmd\n"},
      {"echo_cmd", "a b", "echo_cmd a b", 1, "> echo_cmd a b\n"},
      {"quiet_cmd", "a b", "quiet_cmd a b", 1, nullptr},
      {"echo_cmd", long_args.c_str(), ("echo_cmd " + long_args).substr(0, 127), 1,
       nullptr},
      {"nope", "z", "unknown command 'nope'", 0, nullptr},
      {"echo", "", "unknown command 'echo'", 0, nullptr},
  };
  // The name "echo" is only a prefix of the registered echo_cmd and must stay unknown, so the
  // lookup has to compare whole names.
  for (const Case& c : cases) {
    QnCommandResult r{};
    std::string log = logged([&] { r = run(c.name, c.args); });
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(r.text), c.text);
    EXPECT_EQ(r.text_len, c.text.size());
    EXPECT_EQ(r.found, c.found);
    // record_a never sets a result text, so here a command that was found also succeeded.
    EXPECT_EQ(r.ok, c.found);
    // A null entry demands an empty log just for unknown names and quiet_cmd. The long echo_cmd
    // row is null as well but passes unchecked, since its echo is examined after the loop.
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else if (c.found == 0 || std::string(c.name) == "quiet_cmd") {
      EXPECT_EQ(log, "");
    }
  }
  // The long echo is logged whole, not cut like the result text.
  std::string log = logged([&] { run("echo_cmd", long_args.c_str()); });
  EXPECT_NE(log.find("> echo_cmd " + long_args + "\n"), std::string::npos);
}

TEST_F(CommandRegistryTest, HandlerFailureIsCutAndLogged) {
  qn_command_register("fails_long", fail_long, 0);
  QnCommandResult r{};
  std::string log = logged([&] { r = run("fails_long", ""); });
  EXPECT_EQ(r.found, 1u);
  EXPECT_EQ(r.ok, 0u);
  EXPECT_EQ(r.text_len, 127u);
  EXPECT_EQ(std::string(r.text), std::string(127, 'x'));
  EXPECT_NE(log.find("WARN"), std::string::npos);
  // The newline right after 127 characters shows that the warning carries the cut text, not the
  // 200 characters the handler passed.
  EXPECT_NE(log.find("fails_long failed: " + std::string(127, 'x') + "\n"), std::string::npos) << log;
}

TEST_F(CommandRegistryTest, LogCommand) {
  qn_command_register("log_setup", record_a, 0);  // makes sure the registry (and `log`) exist
  const char* needs = "log needs a level: info, warn or error";
  // The level must be the very first word, in lower case and complete: " info x", "INFO x", "inf x
  // y" and "warning x y" all fail. The second word is taken off, spaces before it and before the
  // message are skipped, and the message itself is kept as typed, with its double and trailing
  // spaces. A level alone logs an empty message.
  struct Case {
    const char* args;
    u32 ok;
    const char* expect;  // text that must appear in the log
  } cases[] = {
      {"info cat hello  world ", 1, "INFO"},
      {"info cat hello  world ", 1, "script:0: hello  world \n"},
      {"warn   gfx   spaced out", 1, "script:0: spaced out\n"},
      {"error c boom", 1, "ERROR"},
      {"info", 1, "script:0: \n"},
      {"INFO x", 0, "log failed: log needs a level: info, warn or error\n"},
      {" info x", 0, "log failed: log needs a level: info, warn or error\n"},
      {"", 0, "log failed: log needs a level: info, warn or error\n"},
      {"warning x y", 0, "WARN"},
      {"inf x y", 0, "log failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    QnCommandResult r{};
    std::string log = logged([&] { r = run("log", c.args); });
    EXPECT_EQ(r.found, 1u);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_NE(log.find(c.expect), std::string::npos) << log;
    if (c.ok) {
      EXPECT_EQ(log.find("log failed"), std::string::npos);
      // `log` does not echo its own command line.
      EXPECT_EQ(log.find("> log"), std::string::npos);
    } else {
      EXPECT_EQ(std::string(r.text), needs);
      // A refused line must not also produce a script entry.
      EXPECT_EQ(log.find("script:0:"), std::string::npos);
    }
  }
}

// A fixed-size undo ring; the handler records entries of the current group.
QnUndoEntry g_undo_entries[4];
// The leading 4 is the capacity and has to equal the array's length, because add_undo_entry takes
// its slots modulo that number.
QnUndoHistory g_undo{4, g_undo_entries, 0, 0, 0, 0, 0};

void add_undo_entry(QnCommandContext*, u64 count) {
  for (u64 i = 0; i < count; i++) {
    // With start 0 and count 2 the next slot is 2. Once count is 4 the slot equals start, so the
    // oldest entry is overwritten and start moves on by one.
    u32 slot = (g_undo.start + g_undo.count) % g_undo.capacity;
    g_undo_entries[slot].group = g_undo.current_group;
    if (g_undo.count < g_undo.capacity)
      g_undo.count++;
    else
      g_undo.start = (g_undo.start + 1) % g_undo.capacity;
  }
}

TEST_F(CommandRegistryTest, UndoableCommandsReportTheirGroup) {
  QnCommandDesc adds{"undo_adds", add_undo_entry, 2, QN_CMD_UNDOABLE | QN_CMD_NO_ECHO, &g_undo};
  QnCommandDesc adds_none{"undo_none", add_undo_entry, 0, QN_CMD_UNDOABLE | QN_CMD_NO_ECHO, &g_undo};
  qn_command_register_desc(&adds);
  qn_command_register_desc(&adds_none);

  QnCommandResult r = run("undo_adds", "");
  EXPECT_EQ(r.undoable, QN_CMD_UNDOABLE);
  EXPECT_EQ(r.undo, &g_undo);
  // Expects the very first group, so nothing may have used g_undo before this test.
  EXPECT_EQ(r.undo_group, 1u);
  EXPECT_EQ(g_undo.depth, 0u);
  r = run("undo_none", "");
  // The command recorded no entry, so it reports group 0. Its run still used up id 2, which is why
  // the next one reports 3.
  EXPECT_EQ(r.undo_group, 0u);
  EXPECT_EQ(r.undo, &g_undo);
  r = run("undo_adds", "");  // the ring wraps here; the newest entry decides
  EXPECT_EQ(r.undo_group, 3u);
  EXPECT_EQ(undo_latest_group(&g_undo), 3u);

  // Nested groups share the outer id.
  undo_group_begin(&g_undo);
  u32 outer = g_undo.current_group;
  undo_group_begin(&g_undo);
  EXPECT_EQ(g_undo.current_group, outer);
  undo_group_end(&g_undo);
  undo_group_end(&g_undo);
  undo_group_end(&g_undo);  // extra ends stay at depth 0
  EXPECT_EQ(g_undo.depth, 0u);
  // Has no capacity and a null entries pointer, so the count must be looked at before any entry is
  // read.
  QnUndoHistory empty{};
  EXPECT_EQ(undo_latest_group(&empty), 0u);
}

// Changes the registry while qn_command_drain is in the middle of running a command from it.
void registers_inside(QnCommandContext*, u64) { qn_command_register("registered_by_handler", record_a, 7); }

struct PayloadSeen {
  std::vector<std::string> items;
} g_payload_seen;
void record_payload(QnCommandContext* ctx, u64) {
  // Reads exactly 3 bytes and expects no terminator, so a post to this command must carry at least
  // 3 bytes or none.
  std::string p = ctx->payload ? std::string((const char*)ctx->payload, 3) : "null";
  g_payload_seen.items.push_back(std::string(ctx->args) + "|" + p + "|" + std::to_string(ctx->width));
}

TEST_F(CommandRegistryTest, DrainRunsQueuedRequestsInOrderAndFillsTheRing) {
  qn_command_register("payload_cmd", record_payload, 0);
  qn_command_register("reg_inside", registers_inside, 0);
  QnCommandFrameInfo frame{&g_events, 1.5f, 640, 480, 1.0f};
  qn_command_drain(&frame);  // whatever earlier tests left
  g_payload_seen.items.clear();

  // Null args reach the handler as an empty string; building a std::string from a null pointer
  // would be undefined. Hence the expected "|abc|640", where 640 is the frame's width.
  u32 first = qn_command_post("payload_cmd", nullptr, "abc", 3);
  u32 second = qn_command_post("payload_cmd", "k v", nullptr, 0);
  u32 inside = qn_command_post("reg_inside", nullptr, nullptr, 0);
  u32 unknown = qn_command_post("no_such_cmd", "q", nullptr, 0);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(second, first + 1);
  qn_command_drain(&frame);
  ASSERT_EQ(g_payload_seen.items.size(), 2u);
  EXPECT_EQ(g_payload_seen.items[0], "|abc|640");
  EXPECT_EQ(g_payload_seen.items[1], "k v|null|640");

  QnCommandResult r{};
  ASSERT_TRUE(qn_command_result_read(second, &r));
  EXPECT_EQ(std::string(r.text), "payload_cmd k v");
  ASSERT_TRUE(qn_command_result_read(inside, &r));
  EXPECT_EQ(r.ok, 1u);
  ASSERT_TRUE(qn_command_result_read(unknown, &r));
  EXPECT_EQ(r.found, 0u);
  EXPECT_EQ(std::string(r.text), "unknown command 'no_such_cmd'");
  // The handler's registration took effect.
  EXPECT_EQ(run("registered_by_handler", "").found, 1u);

  // A drained queue is empty.
  qn_command_drain(&frame);
  EXPECT_EQ(g_payload_seen.items.size(), 2u);

  // Ids 256 apart share a ring entry; the later result wins.
  u32 base = qn_command_post("payload_cmd", "old", "old", 3);
  // One post before these 255 and one after make 257 requests waiting at once, so the queue has to
  // hold more than the 256 results that are kept.
  for (int i = 0; i < 255; i++) qn_command_post("no_such_cmd", nullptr, nullptr, 0);
  u32 later = qn_command_post("payload_cmd", "new", "new", 3);
  ASSERT_EQ(later, base + 256);
  qn_command_drain(&frame);
  // The entry now belongs to the later id, so reading the older one has to fail instead of
  // returning another request's result.
  EXPECT_FALSE(qn_command_result_read(base, &r));
  ASSERT_TRUE(qn_command_result_read(later, &r));
  EXPECT_EQ(std::string(r.text), "payload_cmd new");
}

TEST_F(CommandRegistryTest, PostsFromOtherThreadsAllRun) {
  // Static so that the handler can reach it without a capture; only a lambda that captures nothing
  // converts to a plain function pointer.
  static std::atomic<int> runs{0};
  qn_command_register("count_cmd", [](QnCommandContext*, u64) { runs++; }, 0);
  QnCommandFrameInfo frame{&g_events, 0, 1, 1, 1};
  qn_command_drain(&frame);
  runs = 0;
  std::atomic<bool> done{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; t++)
    posters.emplace_back([] {
      for (int i = 0; i < 500; i++) EXPECT_NE(qn_command_post("count_cmd", "x", "pp", 2), 0u);
    });
  // The joins happen on a thread of their own because the main thread must go on draining, and no
  // other thread is allowed to.
  std::thread stopper([&] {
    for (auto& p : posters) p.join();
    done = true;
  });
  while (!done) qn_command_drain(&frame);
  stopper.join();
  // Picks up requests posted after the last drain in the loop had finished but before done was
  // seen. 4 threads with 500 posts each give 2000.
  qn_command_drain(&frame);
  EXPECT_EQ(runs.load(), 2000);
}

using CommandRegistryDeathTest = CommandRegistryTest;

TEST_F(CommandRegistryDeathTest, BrokenRulesStopTheProcess) {
  // In this style each death statement runs in a freshly executed test binary instead of a bare
  // fork, which matters in a process that has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QnCommandDesc bad{"undo_without_history", record_a, 0, QN_CMD_UNDOABLE, nullptr};
  EXPECT_EXIT(qn_command_register_desc(&bad), testing::KilledBySignal(SIGTRAP),
              "assert triggered: qn_command_register_desc: QN_CMD_UNDOABLE needs desc->undo");
  QnCommandFrameInfo no_events{nullptr, 0, 0, 0, 0};
  EXPECT_EXIT(qn_command_drain(&no_events), testing::KilledBySignal(SIGTRAP),
              "assert triggered: qn_command_drain: events is never NULL");
  // A valid command line, so that the null events pointer is the only rule broken.
  QnCommandRequest r = request("log", "info a b");
  r.events = nullptr;
  QnCommandResult out;
  EXPECT_EXIT(qn_command_execute(&r, &out), testing::KilledBySignal(SIGTRAP),
              "assert triggered: qn_command_execute: events is never NULL");
  // The frame itself is valid here; what must stop the process is draining from a thread other
  // than the main one.
  QnCommandFrameInfo frame{&g_events, 0, 0, 0, 0};
  EXPECT_EXIT(
      {
        std::thread t([&] { qn_command_drain(&frame); });
        t.join();
      },
      testing::KilledBySignal(SIGTRAP), "is_main_thread");
}

}  // namespace
