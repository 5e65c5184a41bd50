// Crashing children: each kind of record, the single-writer rule, failed writes and the
// text report. The crashing functions keep their frames so addr2line can name them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "crash/crash_child.h"
#include "crash/crash_capture.h"
#include "crash/crash_report.h"
#include "lib/thread_context.h"
#include "os/os.h"

#if defined(__clang__)
// clang has no per-function optimize attribute; its frames come with the build's own flags.
#define CRASH_TEST_FN extern "C" __attribute__((noinline))
#else
// extern "C" keeps each name unmangled, so the plain strings the tests search for match what the
// report and addr2line print. noinline gives each function a frame and symbol of its own, and the
// optimize attribute keeps the frame pointer even in an optimized build.
#define CRASH_TEST_FN extern "C" __attribute__((noinline, optimize("no-omit-frame-pointer")))
#endif

// Both the pointer and its target are volatile: the compiler must load the pointer at run time and
// must carry out the store, so it cannot see the null and drop or replace the write. As a global
// without an initializer it starts as null, which gives the fault address 0x0.
volatile int* volatile g_crash_test_null;

CRASH_TEST_FN void crash_test_null_write() {
  *g_crash_test_null = 42;
  __asm__ volatile("");
}

CRASH_TEST_FN void crash_test_abort() { abort(); }

// The text of the condition ends up in the log as "assert triggered v == 1", which the assert case
// searches for. Rewording the expression means changing that case's log_marker too.
CRASH_TEST_FN void crash_test_assert(int v) { QN_ASSERT(v == 1); }

CRASH_TEST_FN void crash_test_fatal() {
  // The tab is deliberate test input: the error line of the record is expected to show a space in
  // its place.
  crash_write_fatal_record("GPU_DEVICE_LOST", "device removed\tstatus 7");
  __asm__ volatile("");  // keeps the call from becoming a jump, so this frame stays on the stack
}

// The divisor arrives as an argument and the dividend is volatile, so the division happens at run
// time and the processor raises SIGFPE.
CRASH_TEST_FN int crash_test_divide(int zero) {
  volatile int one = 1;
  int r = one / zero;
  __asm__ volatile("");
  return r;
}

// A start depth of n puts n + 1 frames of this function above the faulting one:
// crash_test_deep(80) gives 81 frames plus crash_test_null_write. The asm statement and the
// addition after the call leave work to do on return, so the recursion is not turned into a jump
// that reuses the frame.
CRASH_TEST_FN int crash_test_deep(int depth) {
  if (depth == 0) {
    crash_test_null_write();
    return 0;
  }
  int r = crash_test_deep(depth - 1);
  __asm__ volatile("");
  return r + 1;
}

// Each call takes more than 4096 bytes of stack, and pad is read again after the recursive call,
// so its frame has to stay alive. The depth limit gives the recursion a formal end that is out of
// reach: a billion such frames would need about 4 TB.
CRASH_TEST_FN int crash_test_overflow(int depth) {
  volatile char pad[4096];
  pad[0] = (char)depth;
  int r = depth > 1000000000 ? 0 : crash_test_overflow(depth + 1);
  __asm__ volatile("");
  return r + pad[0];
}

// Small frames touch the stack densely, so a thread's one-page guard is hit, not stepped over.
CRASH_TEST_FN int crash_test_overflow_small(int depth) {
  volatile char pad[200];
  pad[0] = (char)depth;
  int r = depth > 1000000000 ? 0 : crash_test_overflow_small(depth + 1);
  __asm__ volatile("");
  return r + pad[0];
}

namespace {

// Answers at run time, so a parameterized test can decide per case; CrashRecordKinds skips just
// the SIGSEGV and SIGFPE cases and still runs abort, assert and fatal.
bool sanitizer_build() {
#if defined(QN_SANITIZE) || defined(QN_TSAN)
  return true;
#else
  return false;
#endif
}

// The sanitizer runtime handles SIGSEGV first and ends the process itself (capture passes the
// signal on to it), so children that fault on memory cannot show how capture ends them there.
#define SKIP_SEGV_UNDER_SANITIZERS()                                                                \
  if (sanitizer_build()) GTEST_SKIP() << "the sanitizer runtime owns SIGSEGV in this build"

// A lane context bound on the calling thread at the given slot.
void bind_lane(u8 slot) {
  // Static because the thread stays bound to the context after this function returns. Each forked
  // child works on its own copy of it, so tests do not disturb one another.
  static ThreadContext ctx;
  tctx_create(&ctx, slot, 8, nullptr, nullptr, 1 << 20, 1 << 16);
  tctx_bind_lane(&ctx);
}

// One way to crash together with everything expected from it: how the child ends, what the record
// says and which function the stack must name.
struct KindCase {
  const char* label;
  void (*crash)();
  int term_signal;  // 0: the child exits normally
  // Written in decimal at the start of the "signal" line: 0xC0000005 with the suffix " 11 SIGSEGV"
  // is expected as "3221225477 11 SIGSEGV".
  u32 code;
  const char* name;
  const char* signal_suffix;  // what follows the code on the "signal" line
  const char* function;
  // Text the log tail must contain. Most cases use the line logged just before the crash, built
  // from the label; the assert case looks for the message of the assertion itself.
  const char* log_marker;
};
// GoogleTest finds this overload by argument type and prints the label; without it a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

// The case table holds plain void() pointers, so these wrappers supply the arguments that cause
// the crash, such as 0 for the assertion v == 1.
void do_null_write() { crash_test_null_write(); }
void do_abort() { crash_test_abort(); }
void do_assert() { crash_test_assert(0); }
void do_fatal() { crash_test_fatal(); }
void do_divide() { crash_test_divide(0); }

class CrashRecordKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(CrashRecordKinds, LeavesOneCompleteRecord) {
  FORK_TEST_START();
  const KindCase& k = GetParam();
  // The undefined-behaviour sanitizer stops a division by zero before it faults.
  if (k.term_signal == SIGSEGV || k.term_signal == SIGFPE) SKIP_SEGV_UNDER_SANITIZERS();
  // The lambda runs in the forked child, on a copy of this process's memory. Only the exit status
  // and the files in the temporary folder come back, so a failed step is reported through an exit
  // code, here 91, and not through a GoogleTest assertion.
  ChildRun run = run_child([&](const std::string&) {
    if (!arm_default_store()) _exit(91);
    // The slot number must come back as "lane 5" in the record.
    bind_lane(5);
    QN_LOG_ERROR("test", "before the crash: %", k.label);
    k.crash();
  });
  // Capturing must not swallow the signal: the child still has to die of the one that hit it. The
  // fatal case raises none, returns from the record call and leaves through the _exit(0) in
  // run_child.
  if (k.term_signal) {
    ASSERT_TRUE(WIFSIGNALED(run.status)) << k.label << " status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), k.term_signal);
  } else {
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
  }
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 1u) << k.label;
  // A leftover temporary ends in ".qncrash.tmp", which the ".qncrash" suffix above does not match,
  // so it needs a search of its own.
  EXPECT_TRUE(list_dir(run.pending(), ".tmp").empty());
  std::string text = read_whole_file(records[0]);
  ParsedRecord r = parse_record(text);
  ASSERT_TRUE(r.complete) << text.substr(0, 2000);
  std::string why;
  EXPECT_TRUE(record_order_ok(r, &why)) << why;
  EXPECT_EQ(r.value("qncrash"), "1");
  EXPECT_EQ(r.value("id").size(), 32u);
  // The file name is the record's id followed by the extension, which ties the name to the
  // content.
  EXPECT_NE(records[0].find(r.value("id") + ".qncrash"), std::string::npos);
  EXPECT_EQ(r.value("platform"), "linux");
  EXPECT_EQ(r.value("arch"), "x86_64");
  EXPECT_EQ(r.value("exe"), self_exe());
  EXPECT_EQ(r.value("lane"), "5");
  EXPECT_EQ(r.value("signal"), std::to_string(k.code) + k.signal_suffix);
  EXPECT_EQ(r.value("signal_name"), k.name);
  // parse_record joins the register name to the key, so a line starting "reg rip " is found under
  // "reg rip" with the address as its value.
  EXPECT_EQ(r.values("reg rip").size(), 1u);
  EXPECT_NE(r.log_tail.find(k.log_marker), std::string::npos) << r.log_tail;
  std::string functions = frames_to_functions(r);
  EXPECT_NE(functions.find(k.function), std::string::npos) << functions;
  // The newest record is also reachable under the fixed name, as the same file.
  struct stat a, b;
  // Equal inode numbers show that both paths lead to one file; a copy with the same bytes would
  // fail here.
  ASSERT_EQ(stat(records[0].c_str(), &a), 0);
  ASSERT_EQ(stat(run.last().c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashRecordKinds,
    ::testing::Values(
        KindCase{"null write", do_null_write, SIGSEGV, 0xC0000005u, "EXCEPTION_ACCESS_VIOLATION", " 11 SIGSEGV",
                 "crash_test_null_write", "before the crash: null write"},
        KindCase{"abort", do_abort, SIGABRT, 0x40000015u, "SIGABRT", " 6 SIGABRT", "crash_test_abort",
                 "before the crash: abort"},
        KindCase{"assert", do_assert, SIGTRAP, 0x80000003u, "EXCEPTION_BREAKPOINT", " 5 SIGTRAP",
                 "crash_test_assert", "assert triggered v == 1"},
        KindCase{"fatal", do_fatal, 0, 0u, "GPU_DEVICE_LOST", "", "crash_test_fatal", "before the crash: fatal"},
        KindCase{"divide", do_divide, SIGFPE, 0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO", " 8 SIGFPE",
                 "crash_test_divide", "before the crash: divide"}),
    [](const ::testing::TestParamInfo<KindCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a case name, so "null write"
      // becomes "null_write".
      std::string s = info.param.label;
      for (char& c : s)
        if (c == ' ') c = '_';
      return s;
    });

TEST(CrashCapture, NullWriteRecordsTheAddressAndTheReport) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  // This child binds no lane context, which is why the record is expected to show lane -1.
  ChildRun run = run_child([](const std::string&) {
    if (!arm_default_store()) _exit(91);
    crash_test_null_write();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 1u);
  ParsedRecord r = parse_record(read_whole_file(records[0]));
  EXPECT_EQ(r.value("fault_addr"), "0x0");
  EXPECT_EQ(r.value("lane"), "-1");  // no lane on this thread
  EXPECT_EQ(r.value("error"), "");
  // value() returns an empty string both for a missing key and for an empty value; has() proves
  // that the line is absent.
  EXPECT_FALSE(r.has("error"));
  // The text report beside the working folder and on standard error.
  auto reports = list_dir(run.dir + "/crashes", ".txt");
  ASSERT_EQ(reports.size(), 1u);
  std::string report = read_whole_file(reports[0]);
  // rfind with position 0 can match only at the very start, so this checks how the report begins.
  EXPECT_EQ(report.rfind("Crash dump generated at ", 0), 0u);
  EXPECT_NE(report.find("\n===== FATAL EXCEPTION =====\nException: ACCESS_VIOLATION (0xc0000005)\nAddress: 0x"),
            std::string::npos);
  EXPECT_NE(report.find("Access violation writing address: 0x0\n"), std::string::npos);
  EXPECT_NE(report.find("\n===== STACK TRACE =====\n  [0] "), std::string::npos);
  EXPECT_NE(report.find("!crash_test_null_write+0x"), std::string::npos) << report;
  EXPECT_NE(report.find("\nRegisters:\nRAX="), std::string::npos);
  EXPECT_NE(report.find("R14="), std::string::npos);
  // run_child sends the child's standard error to this file. The path printed there is relative
  // because the default report folder lies in the working folder.
  std::string err = read_whole_file(run.dir + "/stderr.txt");
  EXPECT_NE(err.find("Crash dump saved to: crashes/crash_"), std::string::npos) << err;
  EXPECT_NE(err.find("===========================\n"), std::string::npos);
}

// The process entry points the reports at the per-user state folder: they go there, made by the
// first report, and nothing appears in the working folder.
TEST(CrashCapture, ReportsGoToTheFolderTheyWereGiven) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  ChildRun run = run_child([](const std::string& dir) {
    if (!arm_default_store()) _exit(91);
    // Set before the crash, since the handler makes the report while the process is dying and the
    // child gets no later chance to choose a folder.
    crash_report_set_folder((dir + "/reports").c_str());
    crash_test_null_write();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(list_dir(run.dir + "/reports", ".txt").size(), 1u);
  // The child's working folder is run.dir, so a report that ignored the chosen folder would show
  // up here.
  EXPECT_FALSE(std::filesystem::exists(run.dir + "/crashes"));
  std::string err = read_whole_file(run.dir + "/stderr.txt");
  EXPECT_NE(err.find("Crash dump saved to: " + run.dir + "/reports/crash_"), std::string::npos) << err;
}

TEST(CrashCapture, ModuleBuildIdsMatchTheElfNotes) {
  FORK_TEST_START();
  ChildRun run = run_child([](const std::string&) {
    if (!arm_default_store()) _exit(91);
    // A fatal record lists modules as well and raises no signal, so this test also runs in
    // sanitizer builds.
    crash_test_fatal();
  });
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 1u);
  ParsedRecord r = parse_record(read_whole_file(records[0]));
  auto modules = record_modules(r);
  ASSERT_GE(modules.size(), 2u);
  u32 checked = 0;
  for (auto& m : modules) {
    // Only the test program and the C library are compared with readelf; other mapped modules are
    // passed over.
    if (m.path != self_exe() && m.path.find("libc.so") == std::string::npos) continue;
    std::string notes = run_command("readelf -n '" + m.path + "'");
    size_t at = notes.find("Build ID: ");
    ASSERT_NE(at, std::string::npos) << m.path;
    // "Build ID: " is 10 characters long, and the 40 after it are the hex digits of a 20-byte id.
    std::string id = notes.substr(at + 10, 40);
    EXPECT_EQ(m.build_id, id) << m.path;
    EXPECT_GT(m.size, 0u);
    checked++;
  }
  // One match for the program and one for the C library. Without this count the test would pass
  // even if the loop had skipped every module.
  EXPECT_EQ(checked, 2u);
}

TEST(CrashCapture, TwoThreadsFaultingLeaveOneRecord) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  ChildRun run = run_child([](const std::string& dir) {
    if (!arm_default_store()) _exit(91);
    std::atomic<int> go{0};
    std::atomic<int> ready{0};
    u64 tids[2] = {};
    // Each thread stores its id before raising ready, so the main thread sees both ids once ready
    // reads 2. The threads then spin instead of sleeping, so that they fault as close together as
    // possible.
    auto body = [&](int i) {
      tids[i] = (u64)syscall(SYS_gettid);
      ready++;
      while (!go.load()) {
      }
      crash_test_null_write();
    };
    std::thread a(body, 0), b(body, 1);
    while (ready.load() < 2) {
    }
    // The ids have to be on disk before go is set: the first fault ends the whole process, and
    // fclose is what flushes the line to the file.
    FILE* f = fopen((dir + "/tids").c_str(), "w");
    fprintf(f, "%llx %llx\n", (unsigned long long)tids[0], (unsigned long long)tids[1]);
    fclose(f);
    go = 1;
    a.join();
    b.join();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 1u);
  ParsedRecord r = parse_record(read_whole_file(records[0]));
  EXPECT_TRUE(r.complete);
  unsigned long long t0 = 0, t1 = 0;
  ASSERT_EQ(sscanf(read_whole_file(run.dir + "/tids").c_str(), "%llx %llx", &t0, &t1), 2);
  // The record writes the thread id in hex with an 0x prefix, which hex_value accepts, so it
  // compares directly with the ids read from the file.
  u64 thread = hex_value(r.value("thread"));
  EXPECT_TRUE(thread == t0 || thread == t1) << r.value("thread");
  // The single-writer rule covers the text report too: two faults, one report.
  EXPECT_EQ(list_dir(run.dir + "/crashes", ".txt").size(), 1u);
}

TEST(CrashCapture, FatalErrorThenCrashKeepsBothRecords) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  ChildRun run = run_child([](const std::string&) {
    if (!arm_default_store()) _exit(91);
    // The fatal record returns to its caller, so the same process can go on to crash and write a
    // second record.
    crash_test_fatal();
    crash_test_null_write();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 2u);
  std::vector<ParsedRecord> parsed;
  for (auto& p : records) parsed.push_back(parse_record(read_whole_file(p)));
  // list_dir returns names in whatever order the folder yields them, so the fatal record is found
  // by its signal name. The other one is then at 1 - fatal.
  int fatal = parsed[0].value("signal_name") == "GPU_DEVICE_LOST" ? 0 : 1;
  EXPECT_EQ(parsed[fatal].value("signal_name"), "GPU_DEVICE_LOST");
  // The tab from crash_test_fatal has become a space.
  EXPECT_EQ(parsed[fatal].value("error"), "device removed status 7");
  EXPECT_EQ(parsed[1 - fatal].value("signal_name"), "EXCEPTION_ACCESS_VIOLATION");
  EXPECT_FALSE(parsed[1 - fatal].has("error"));  // the fatal message belongs to its own record only
  EXPECT_NE(parsed[0].value("id"), parsed[1].value("id"));
  struct stat a, b;
  // The fixed name has moved on to the crash, the newer of the two records.
  ASSERT_EQ(stat(records[1 - fatal].c_str(), &a), 0);
  ASSERT_EQ(stat(run.last().c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

// The second record cannot be written whole: it keeps its temporary name, and the fixed name
// still shows the first record.
TEST(CrashCapture, FailedWriteLeavesTheTemporaryAndTheLastRecord) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  ChildRun run = run_child([](const std::string&) {
    if (!arm_default_store()) _exit(91);
    crash_test_fatal();
    // By default SIGXFSZ kills a process that exceeds its file size limit. Ignoring it makes the
    // write fail with an error instead, which is the situation under test.
    signal(SIGXFSZ, SIG_IGN);
    // The limit comes after the first record, which is therefore written whole; the second stops
    // at 1500 bytes at the latest.
    struct rlimit limit = {1500, 1500};
    setrlimit(RLIMIT_FSIZE, &limit);
    crash_test_null_write();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  auto records = list_dir(run.pending(), ".qncrash");
  auto temps = list_dir(run.pending(), ".qncrash.tmp");
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(temps.size(), 1u);
  ParsedRecord first = parse_record(read_whole_file(records[0]));
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.value("signal_name"), "GPU_DEVICE_LOST");
  std::string partial = read_whole_file(temps[0]);
  EXPECT_LE(partial.size(), 1500u);
  // What was written before the limit stays readable from the start: the partial file begins with
  // the normal first line and lacks only its end.
  EXPECT_EQ(partial.rfind("qncrash 1\n", 0), 0u);
  struct stat a, b;
  ASSERT_EQ(stat(records[0].c_str(), &a), 0);
  ASSERT_EQ(stat(run.last().c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST(CrashCapture, RefusedMoveKeepsTheTemporaryName) {
  FORK_TEST_START();
  ChildRun run = run_child([](const std::string&) {
    if (!arm_default_store()) _exit(91);
    // A folder in the record's place makes the move fail.
    std::string blocker = crash_state()->final_path;
    // Read after arming, final_path names the file the next record will be moved to. A file cannot
    // be renamed over a folder, so the move is refused.
    mkdir(blocker.c_str(), 0777);
    // The file inside keeps the folder from being empty, so it cannot be cleared away with a plain
    // rmdir either.
    FILE* f = fopen((blocker + "/keep").c_str(), "w");
    fclose(f);
    crash_test_abort();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  auto temps = list_dir(run.pending(), ".qncrash.tmp");
  ASSERT_EQ(temps.size(), 1u);
  // Only the move failed: the temporary holds the whole record, up to its end line.
  EXPECT_TRUE(parse_record(read_whole_file(temps[0])).complete);
  struct stat st;
  // With no record moved into place, the fixed name is not created.
  EXPECT_NE(stat(run.last().c_str(), &st), 0);
}

TEST(CrashCapture, NotArmedWritesNothing) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  ChildRun run = run_child([](const std::string&) {
    // Installs the handlers without giving them a store folder, which separates the text report
    // from the record.
    crash_handlers_install();
    crash_test_null_write();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  EXPECT_TRUE(list_dir(run.pending(), ".qncrash").empty());
  // The text report is still made.
  EXPECT_EQ(list_dir(run.dir + "/crashes", ".txt").size(), 1u);
}

// Record details written straight through the writer: no context, a thread that is no lane,
// a name with control bytes longer than its limit, a context without its final line feed.
TEST(CrashRecordWriter, FieldsWithoutContext) {
  FORK_TEST_START();
  ChildRun run = run_child([](const std::string&) {
    if (!arm_default_store()) _exit(91);
    const char context[] = "app_kind game_publish\nbuild_kind publish";
    // sizeof minus 1 leaves out the terminating zero. The block does not end in a line feed, and
    // the expected text below shows that "thread" must still start on a new line.
    crash_context_install(context, sizeof context - 1);
    // This name is 85 bytes long, 5 plus 80. The record is expected to keep 64 of them, "a b c"
    // and 59 times x, with the tab and the line feed turned into spaces so that the name stays on
    // one line.
    std::string name = "a\tb\nc" + std::string(80, 'x');
    // Starts at a value the call cannot produce here, so that the 0 checked afterwards must have
    // been stored by the writer: without a register context there are no frames to count.
    u32 frames = 99;
    crash_record_write(7, name.c_str(), 0x10, nullptr, 0x1234, -1, &frames);
    if (frames != 0) _exit(92);
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  ASSERT_EQ(WEXITSTATUS(run.status), 0);
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 1u);
  std::string text = read_whole_file(records[0]);
  ParsedRecord r = parse_record(text);
  ASSERT_TRUE(r.complete);
  std::string why;
  EXPECT_TRUE(record_order_ok(r, &why)) << why;
  EXPECT_NE(text.find("\napp_kind game_publish\nbuild_kind publish\nthread 0x1234\nlane -1\nsignal 7\n"),
            std::string::npos)
      << text.substr(0, 800);
  EXPECT_EQ(r.value("signal_name"), "a b c" + std::string(59, 'x'));
  EXPECT_EQ(r.value("fault_addr"), "0x10");
  // The code line is present even without a register context, while the register and frame lines
  // are left out.
  EXPECT_TRUE(r.has("code"));
  EXPECT_FALSE(r.has("reg rip"));
  EXPECT_FALSE(r.has("frame"));
  EXPECT_FALSE(r.has("error"));
}

TEST(CrashCapture, ArmKeepsTheFirstFolderAndTrimsSeparators) {
  FORK_TEST_START();
  ChildRun run = run_child([](const std::string& dir) {
    std::string folder = dir + "/one///";
    if (!crash_capture_arm(folder.c_str())) _exit(91);
    // Copied into a string, so that it can be compared after the second call to arm.
    std::string id = crash_state()->id;
    if (std::string(crash_state()->pending_dir) != dir + "/one") _exit(92);
    // Arming again with another folder succeeds but changes nothing: both the folder and the
    // record id stay as the first call set them.
    if (!crash_capture_arm((dir + "/two").c_str())) _exit(93);
    if (std::string(crash_state()->pending_dir) != dir + "/one" || id != crash_state()->id) _exit(94);
    // The fixed name lies one level above the pending folder. In the default store that makes
    // crashes/pending/../last.qncrash, the path ChildRun::last() gives.
    if (std::string(crash_state()->last_path) != dir + "/one/../last.qncrash") _exit(95);
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

TEST(CrashCapture, FolderNameOf1024BytesFailsToArm) {
  FORK_TEST_START();
  ChildRun run = run_child([](const std::string& dir) {
    // Components short enough for the file system, so that only the length decides.
    std::string folder = dir;
    while (folder.size() < 1024) folder += "/" + std::string(std::min<size_t>(100, 1024 - folder.size() - 1), 'a');
    // Each pass adds a slash and up to 100 letters, the last pass just what is missing. From 30
    // characters, nine passes of 101 reach 939, and a slash with 84 letters makes 1024.
    if (folder.size() != 1024) _exit(2);
    if (crash_capture_arm(folder.c_str())) _exit(1);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) _exit(3);  // made, then refused for its length
    // The cut may fall just behind a slash, so trailing slashes are removed before the shorter
    // name is used. It must arm, which shows that the refusal depends on the length and does not
    // block a later attempt.
    std::string shorter = folder.substr(0, 900);
    while (shorter.back() == '/') shorter.pop_back();
    _exit(crash_capture_arm(shorter.c_str()) ? 0 : 4);
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// The platform start-up installs the handlers and hands over the session log; the shell arms
// capture in the store under LOCALAPPDATA.
TEST(CrashCapture, StartUpArmAndSessionLog) {
  FORK_TEST_START();
  ChildRun run = run_child([](const std::string&) {
    // Start-up comes first so that the handlers and the session log are in place when the store is
    // armed; the record checked below needs both the log path and the pending folder.
    os_init();
    if (!crash_capture_init()) _exit(91);
    crash_write_fatal("GPU_DEVICE_LOST", "lost");
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  ASSERT_EQ(WEXITSTATUS(run.status), 0);
  struct stat st;
  ASSERT_EQ(stat(run.pending().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 1u);
  ParsedRecord r = parse_record(read_whole_file(records[0]));
  std::string log = r.value("log_file");
  ASSERT_FALSE(log.empty());
  // LOCALAPPDATA and the working folder both point at run.dir, so the session log must lie below
  // it.
  EXPECT_EQ(log.rfind(run.dir, 0), 0u) << log;
  EXPECT_EQ(stat(log.c_str(), &st), 0);
  // The child has only just started, so its uptime must be under a minute; a time of day in
  // milliseconds would be far larger.
  EXPECT_LT(std::stoull(r.value("uptime_ms")), 60000ull);
  EXPECT_EQ(r.value("error"), "lost");
}

TEST(CrashCapture, InstalledByStartUpButNotArmed) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  ChildRun run = run_child([](const std::string&) {
    // Start-up alone installs the handlers but opens no store, so a crash leaves the text report
    // and no record.
    os_init();
    crash_test_null_write();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  EXPECT_TRUE(list_dir(run.pending(), ".qncrash").empty());
  EXPECT_EQ(list_dir(run.dir + "/crashes", ".txt").size(), 1u);
}

TEST(CrashCapture, WithoutLocalAppDataTheDataHomeKeepsRecords) {
  FORK_TEST_START();
  ChildRun data_home = run_child([](const std::string& dir) {
    // run_child has already set LOCALAPPDATA, so it has to be removed before the fallback to
    // XDG_DATA_HOME can be seen.
    unsetenv("LOCALAPPDATA");
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    if (!crash_capture_init()) _exit(2);
    struct stat st;
    _exit(stat((dir + "/qn/crashes/pending").c_str(), &st) == 0 ? 0 : 3);
  });
  ASSERT_TRUE(WIFEXITED(data_home.status));
  EXPECT_EQ(WEXITSTATUS(data_home.status), 0);

  // With all three variables gone there is no place for a store, and crash_capture_init must
  // return false; the child turns that into exit code 0.
  ChildRun none = run_child([](const std::string&) {
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    _exit(crash_capture_init() ? 1 : 0);
  });
  ASSERT_TRUE(WIFEXITED(none.status));
  EXPECT_EQ(WEXITSTATUS(none.status), 0);
}

TEST(CrashCapture, ReportNamesDivisionAndKeepsFiftyFrames) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  ChildRun divide = run_child([](const std::string&) {
    // The text report does not need an armed store, so installing the handlers is enough here.
    crash_handlers_install();
    crash_test_divide(0);
  });
  ASSERT_TRUE(WIFSIGNALED(divide.status));
  auto reports = list_dir(divide.dir + "/crashes", ".txt");
  ASSERT_EQ(reports.size(), 1u);
  std::string text = read_whole_file(reports[0]);
  EXPECT_NE(text.find("Exception: INT_DIVIDE_BY_ZERO (0xc0000094)\n"), std::string::npos) << text;
  // The line describing a memory access belongs to access violations and must not appear for a
  // division.
  EXPECT_EQ(text.find("Access violation"), std::string::npos);

  ChildRun deep = run_child([](const std::string&) {
    crash_handlers_install();
    // The 82 frames of this chain exceed the limit of 50, so the report has to stop at index 49,
    // still inside the recursion.
    crash_test_deep(80);
  });
  ASSERT_TRUE(WIFSIGNALED(deep.status));
  reports = list_dir(deep.dir + "/crashes", ".txt");
  ASSERT_EQ(reports.size(), 1u);
  text = read_whole_file(reports[0]);
  EXPECT_NE(text.find("  [49] "), std::string::npos);
  EXPECT_EQ(text.find("  [50] "), std::string::npos);
  EXPECT_NE(text.find("  [0] qn_crash_tests!crash_test_null_write+0x"), std::string::npos) << text;
  EXPECT_NE(text.find("  [49] qn_crash_tests!crash_test_deep+0x"), std::string::npos) << text;
}

// The tail comes out oldest first: t bytes before the ring filled, the whole ring from index 0
// after exactly 65,536, and from index t mod 65,536 after more.
TEST(CrashRecordWriter, LogTailOldestFirst) {
  FORK_TEST_START();
  // total and wrapped are put into the ring as they are; count and first_index say how long the
  // tail must be and at which ring index it must begin.
  struct TailCase {
    u32 total;
    u32 wrapped;
    u32 count;
    u32 first_index;
  };
  // In the last case 70000 bytes went through a ring of 65,536, so the oldest byte left is at
  // 70000 - 65536 = 4464.
  const TailCase cases[] = {{100, 0, 100, 0}, {65536, 1, 65536, 0}, {70000, 1, 65536, 4464}};
  for (const TailCase& c : cases) {
    ChildRun run = run_child([&](const std::string&) {
      if (!arm_default_store()) _exit(91);
      LogTailRing* ring = log_tail_ring();
      // Within 26 bytes every letter differs, because 7 and 26 share no factor, and i / 26 shifts
      // each following group by one. A tail that starts at the wrong index therefore shows: index
      // 0 holds 'a', index 4464 holds 'l'.
      for (u32 i = 0; i < LOG_TAIL_RING_SIZE; i++) ring->data[i] = (char)('a' + (i * 7 + i / 26) % 26);
      ring->write_position = c.total;
      ring->wrapped = c.wrapped;
      u32 frames = 0;
      // Called directly, with no crash and no logging in between, so the ring still holds exactly
      // the pattern when it is written out.
      crash_record_write(0, "TAIL", 0, nullptr, 1, -1, &frames);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    auto records = list_dir(run.pending(), ".qncrash");
    ASSERT_EQ(records.size(), 1u);
    ParsedRecord r = parse_record(read_whole_file(records[0]));
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(r.log_tail.size(), c.count) << c.total;
    // Stepping by 997 samples 66 places of a full tail instead of comparing all 65,536.
    for (u32 k = 0; k < c.count; k += 997) {
      // Maps a place in the tail back to its ring index. In the last case k = 61814 gives 66278,
      // which wraps round to 742.
      u32 i = (c.first_index + k) % LOG_TAIL_RING_SIZE;
      ASSERT_EQ(r.log_tail[k], (char)('a' + (i * 7 + i / 26) % 26)) << c.total << " at " << k;
    }
  }
}

// The handler runs on the alternate stack, so a thread that ran out of stack still leaves a
// record, named as an overflow: on the main thread (stack from the maps and the limit), on a
// platform thread (stack found from its stack pointer) and on a thread that recorded its bounds.
void overflow_thread_body(void*) { crash_test_overflow_small(0); }

void overflow_on_main() { crash_test_overflow(0); }

void overflow_on_platform_thread() {
  OsThread* t = os_thread_create(overflow_thread_body, nullptr);
  if (!t) _exit(92);
  os_thread_join(t, 0);
}

void overflow_on_registered_thread() {
  std::thread t([] {
    // An alternate signal stack belongs to one thread, and std::thread sets none up. Without this
    // call the handler would have no stack left to run on after the overflow, and no record could
    // be written.
    os_crash_thread_alt_stack();
    crash_test_overflow_small(0);
  });
  t.join();
}

// The label doubles as the name of the generated test without any replacement, so it may hold only
// letters, digits and underscores.
struct OverflowCase {
  const char* label;
  void (*run)();
};
void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.label; }

class CrashStackOverflow : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(CrashStackOverflow, RecordAndReportNameTheOverflow) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  const OverflowCase& c = GetParam();
  ChildRun run = run_child([&](const std::string&) {
    if (!arm_default_store()) _exit(91);
    c.run();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status)) << c.label << " status " << run.status;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 1u);
  ParsedRecord r = parse_record(read_whole_file(records[0]));
  EXPECT_TRUE(r.complete);
  // 3221225725 is 0xC00000FD in decimal, the code the text report shows in hex. The signal is
  // still SIGSEGV; only the code and the name tell an overflow from a bad access.
  EXPECT_EQ(r.value("signal"), "3221225725 11 SIGSEGV");
  EXPECT_EQ(r.value("signal_name"), "EXCEPTION_STACK_OVERFLOW");
  // Not an access violation: the fault address is the faulting instruction.
  EXPECT_EQ(r.value("fault_addr"), r.value("reg rip"));
  // The recursion goes far deeper than the record's limit of 256 frames, so the list must be
  // exactly full. The text report stops earlier, at 50.
  EXPECT_EQ(r.values("frame").size(), 256u);
  auto reports = list_dir(run.dir + "/crashes", ".txt");
  ASSERT_EQ(reports.size(), 1u);
  std::string report = read_whole_file(reports[0]);
  // The address is followed at once by a blank line and the stack trace, which leaves no room for
  // a line about the memory access.
  EXPECT_NE(report.find("\n===== FATAL EXCEPTION =====\nException: STACK_OVERFLOW (0xc00000fd)\nAddress: 0x" +
                        r.value("fault_addr").substr(2) + "\n\n===== STACK TRACE =====\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Access violation"), std::string::npos);
  // The shorter name is also the start of crash_test_overflow_small, so this check fits both
  // recursive functions.
  EXPECT_NE(report.find("crash_test_overflow"), std::string::npos) << report.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(Threads, CrashStackOverflow,
                         ::testing::Values(OverflowCase{"main", overflow_on_main},
                                           OverflowCase{"platform_thread", overflow_on_platform_thread},
                                           OverflowCase{"registered_thread", overflow_on_registered_thread}),
                         [](const ::testing::TestParamInfo<OverflowCase>& info) { return std::string(info.param.label); });

// A write into an inaccessible page right below a writable mapping looks like a guard hit, but
// the stack pointer is elsewhere: still an access violation.
void guard_lookalike_body(void*) {
  // Three pages are reserved without access and the upper two are then opened, which leaves one
  // closed page directly below writable memory, the layout of a stack with its guard.
  u8* area = (u8*)mmap(nullptr, 3 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED || mprotect(area + 4096, 2 * 4096, PROT_READ | PROT_WRITE) != 0) _exit(93);
  // Offset 4000 is in the closed page, 96 bytes below the writable part. Since mmap returns
  // page-aligned memory, the low 12 bits of the fault address must be 4000.
  volatile u8* target = area + 4000;
  *target = 1;
}

TEST(CrashCapture, GuardLookalikeAwayFromTheStackIsAnAccessViolation) {
  FORK_TEST_START();
  SKIP_SEGV_UNDER_SANITIZERS();
  ChildRun run = run_child([](const std::string&) {
    if (!arm_default_store()) _exit(91);
    // Runs on a platform thread because that is where the stack is found from the stack pointer,
    // the lookup this layout could mislead.
    OsThread* t = os_thread_create(guard_lookalike_body, nullptr);
    if (!t) _exit(92);
    os_thread_join(t, 0);
  });
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 1u);
  ParsedRecord r = parse_record(read_whole_file(records[0]));
  EXPECT_EQ(r.value("signal_name"), "EXCEPTION_ACCESS_VIOLATION");
  EXPECT_EQ(hex_value(r.value("fault_addr")) & 0xFFF, 4000u);
  auto reports = list_dir(run.dir + "/crashes", ".txt");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(read_whole_file(reports[0]).find("Exception: ACCESS_VIOLATION (0xc0000005)"), std::string::npos);
}

}  // namespace

// Arming at start settles what earlier writers left half done: a temporary record a minute old
// or more becomes a pending record when it holds one (cut short or not) and goes when it does
// not; a younger one may still be written by another instance and stays.
TEST(CrashCapture, ArmSettlesTemporaryRecordsOfEarlierRuns) {
  FORK_TEST_START();
  ChildRun run = run_child([](const std::string& dir) {
    std::string pending = dir + "/qn/crashes/pending";
    // The folder and its files must exist before the call to arm, because settling happens during
    // that call.
    std::filesystem::create_directories(pending);
    u64 now = os_unix_ms();
    // The ages lie on both sides of the one-minute limit: 61000 ms is just old enough to be
    // settled, 30000 ms is not.
    struct {
      const char* name;
      const char* text;
      u64 age_ms;
    } files[] = {
        {"whole.qncrash.tmp", "qncrash 1\nid 0123\nend\n", 120000},
        {"cut.qncrash.tmp", "qncrash 1\nid 01", 61000},
        {"garbage.qncrash.tmp", "not a record", 120000},
        {"empty.qncrash.tmp", "", 120000},
        {"young.qncrash.tmp", "qncrash 1\nid 0123\nend\n", 30000},
        {"kept.qncrash", "qncrash 1\nid 0123\nend\n", 120000},
    };
    for (auto& f : files) {
      std::string path = pending + "/" + f.name;
      FILE* out = fopen(path.c_str(), "wb");
      if (!out) _exit(90);
      fputs(f.text, out);
      fclose(out);
      // Set after fclose, because flushing the text would bring the modification time back to the
      // present. The milliseconds are multiplied by 1000 for a time in microseconds.
      os_file_set_mtime(path.c_str(), (i64)(now - f.age_ms) * 1000);
    }
    _exit(crash_capture_arm(pending.c_str()) ? 0 : 91);
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  ASSERT_EQ(WEXITSTATUS(run.status), 0);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(run.pending())) names.push_back(e.path().filename());
  // The order of a directory iterator is unspecified, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  // The full list also proves the removals: garbage and empty are gone, whole and cut have lost
  // ".tmp", kept is untouched, and arming has added no file of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"cut.qncrash", "kept.qncrash", "whole.qncrash", "young.qncrash.tmp"}));
}
