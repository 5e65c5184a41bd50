// Platform start-up and the process environment.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "crash/crash_capture.h"
#include "os/os.h"
#include "support/qn_test_support.h"

namespace {

// A copy of this program started with QN_TEST_PRINT_EXE_NAME set prints its exe name and ends
// before any test runs (ExeNameDropsLastExtension reads it).
__attribute__((constructor)) void print_exe_name_when_asked() {
  // Runs before main because of the constructor attribute. Without the variable it returns at once
  // and the test program starts as usual.
  if (!getenv("QN_TEST_PRINT_EXE_NAME")) return;
  char name[128];
  u32 n = os_exe_name(name, sizeof name);
  printf("exe-name=[%s] %u\n", name, n);
  // _exit skips the usual flush of stdio buffers, so without this call a pipe would receive
  // nothing.
  fflush(stdout);
  _exit(0);
}

// True when text is prefix, then shape, then suffix; in shape '#' is any one digit and any
// other character stands for itself.
bool has_shape(const std::string& text, const std::string& prefix, const char* shape, const std::string& suffix) {
  size_t n = strlen(shape);
  // The length check comes first, so the comparisons and the loop below stay inside the text. With
  // prefix "a_", shape "##" and suffix ".log", "a_12.log" matches and "a_1.log" fails here.
  if (text.size() != prefix.size() + n + suffix.size()) return false;
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  if (text.compare(prefix.size() + n, suffix.size(), suffix) != 0) return false;
  for (size_t i = 0; i < n; i++) {
    char c = text[prefix.size() + i];
    if (shape[i] == '#' ? !isdigit((unsigned char)c) : c != shape[i]) return false;
  }
  return true;
}


std::string exe_name() {
  char buf[512];
  // readlink writes no terminating zero, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  std::string name = strrchr(buf, '/') + 1;
  // Works out the expected name without help from os_exe_name: the last extension goes and earlier
  // dots stay.
  return name.substr(0, name.rfind('.') == std::string::npos ? name.size() : name.rfind('.'));
}

TEST(OsEnv, GetAndSet) {
  ASSERT_TRUE(os_env_set("QN_TEST_ENV", "abcd"));
  char out[8];
  EXPECT_EQ(os_env_get("QN_TEST_ENV", out, 5), 4u);  // cap - 1 bytes fit
  EXPECT_STREQ(out, "abcd");
  EXPECT_EQ(os_env_get("QN_TEST_ENV", out, 4), 0u);  // exactly cap bytes do not
  EXPECT_STREQ(out, "");
  ASSERT_TRUE(os_env_set("QN_TEST_ENV", ""));
  // An empty variable returns 0 just like a buffer that is too small, so a caller cannot tell the
  // two apart from the result.
  EXPECT_EQ(os_env_get("QN_TEST_ENV", out, 8), 0u);
  // A null value removes the variable, whereas the empty string above keeps it set.
  ASSERT_TRUE(os_env_set("QN_TEST_ENV", nullptr));
  EXPECT_EQ(getenv("QN_TEST_ENV"), nullptr);
  EXPECT_FALSE(os_env_set("BAD=NAME", "x"));
}

TEST(OsEnv, CopyTrimmed) {
  struct Case {
    const char* text;
    // count is the number of source bytes to look at and cap the size of the output including its
    // terminator, so "abcdef" with a cap of 4 gives "abc".
    u32 count, cap;
    const char* want;
  } cases[] = {
      {"  24H2\r\n", 9, 16, "24H2"},  // the count covers the terminating zero too
      {"\t x y \t", 7, 16, "x y"},
      {"abcdef", 6, 4, "abc"},
      {"   ", 3, 4, ""},
  };
  for (const Case& c : cases) {
    char out[16];
    EXPECT_EQ(os_copy_trimmed(out, c.cap, c.text, c.count), strlen(c.want)) << c.text;
    EXPECT_STREQ(out, c.want);
  }
}

TEST(OsEnv, ArgvUtf8) {
  const char* args[] = {"game", "--name=\xc3\xa9t\xc3\xa9", ""};
  char** out = os_argv_utf8(3, args);
  ASSERT_TRUE(out);
  EXPECT_STREQ(out[1], args[1]);
  EXPECT_STREQ(out[2], "");
  // The array ends with a null pointer, as argv does, so it can be walked without the count.
  EXPECT_EQ(out[3], nullptr);
  // A byte that never occurs in UTF-8, an overlong form, a surrogate and a sequence cut short. One
  // bad argument makes the call refuse the whole array.
  for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82"}) {
    const char* one[] = {"game", bad};
    EXPECT_EQ(os_argv_utf8(2, one), nullptr) << (int)(u8)bad[0];
  }
}

TEST(OsEnv, KnownFoldersAndUserDir) {
  TempDir dir{"qn_init"};
  const std::string& tmp = dir.path;
  // The environment belongs to the whole process, so HOME is put back for the tests that follow.
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  char out[512];
  setenv("LOCALAPPDATA", tmp.c_str(), 1);
  EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_DATA_HOME, out, sizeof out), tmp.size());
  EXPECT_EQ(out, tmp);

  // From here each step removes the variable that won before, which shows the order: LOCALAPPDATA,
  // then XDG_DATA_HOME, then .local/share under HOME.
  unsetenv("LOCALAPPDATA");
  setenv("XDG_DATA_HOME", (tmp + "/xdg").c_str(), 1);
  os_known_dir(OS_KNOWN_DIR_DATA_HOME, out, sizeof out);
  EXPECT_EQ(out, tmp + "/xdg");
  os_known_dir(OS_KNOWN_DIR_PROGRAMS, out, sizeof out);
  EXPECT_EQ(out, tmp + "/xdg/applications");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", tmp.c_str(), 1);
  os_known_dir(OS_KNOWN_DIR_DATA_HOME, out, sizeof out);
  EXPECT_EQ(out, tmp + "/.local/share");
  unsetenv("XDG_DESKTOP_DIR");
  os_known_dir(OS_KNOWN_DIR_DESKTOP, out, sizeof out);
  EXPECT_EQ(out, tmp + "/Desktop");
  // A path that does not fit gives 0 and not a shortened path.
  EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_DESKTOP, out, 4), 0u);
  setenv("HOME", saved_home.c_str(), 1);

  // The user folder: <data home>/<exe name>/<sub>, every level created.
  setenv("LOCALAPPDATA", (tmp + "/app data").c_str(), 1);
  std::string want = tmp + "/app data/" + exe_name() + "/logs";
  // The capacity equals the length of the path and leaves no room for the terminator.
  EXPECT_EQ(os_user_dir("logs", out, (u32)want.size()), 0u);  // one byte short
  struct stat st;
  // Even the top folder is absent, so the length must be checked before anything is created.
  EXPECT_NE(stat((tmp + "/app data").c_str(), &st), 0);  // nothing created
  EXPECT_EQ(os_user_dir("logs", out, (u32)want.size() + 1), want.size());
  EXPECT_EQ(out, want);
  EXPECT_TRUE(os_is_directory(want.c_str()));
  // Without a subfolder the result is the program's own folder, shorter by the five bytes of
  // "/logs".
  EXPECT_EQ(os_user_dir(nullptr, out, sizeof out), want.size() - 5);
  unsetenv("LOCALAPPDATA");
}

// Logs and traces go to the state home, saves to the data home; LOCALAPPDATA stands in for both,
// but only as an absolute path: a relative one would follow the current folder, which the
// process entry moves, so it is ignored with one WARN line.
TEST(OsEnv, StateHomeAndTheLocalAppDataOverride) {
  TempDir dir{"qn_init"};
  const std::string& tmp = dir.path;
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  char out[512];
  unsetenv("LOCALAPPDATA");
  setenv("XDG_STATE_HOME", (tmp + "/state").c_str(), 1);
  // The 6 is the length of "/state".
  EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_STATE_HOME, out, sizeof out), tmp.size() + 6);
  EXPECT_EQ(out, tmp + "/state");
  std::string want = tmp + "/state/" + exe_name() + "/traces";
  EXPECT_EQ(os_state_dir("traces", out, sizeof out), want.size());
  EXPECT_EQ(out, want);
  EXPECT_TRUE(os_is_directory(want.c_str()));
  // A relative XDG value is not a base folder: HOME's default takes its place.
  setenv("XDG_STATE_HOME", "state", 1);
  setenv("HOME", tmp.c_str(), 1);
  os_known_dir(OS_KNOWN_DIR_STATE_HOME, out, sizeof out);
  EXPECT_EQ(out, tmp + "/.local/state");
  unsetenv("XDG_STATE_HOME");

  struct Case {
    const char* value;
    std::string data, state;  // the two homes it leads to
    bool warns;
  };
  // The order of the rows matters. The warning appears once per process, so the third row stays
  // quiet only because the second has already caused it. An empty value counts as unset and draws
  // no warning.
  const Case cases[] = {
      {"", tmp + "/.local/share", tmp + "/.local/state", false},
      {"relative/appdata", tmp + "/.local/share", tmp + "/.local/state", true},
      {"./appdata", tmp + "/.local/share", tmp + "/.local/state", false},  // said once per process
      {nullptr, tmp + "/abs", tmp + "/abs", false},
  };
  unsetenv("XDG_DATA_HOME");
  for (const Case& c : cases) {
    // A null value stands for the absolute path under the temporary folder, which cannot be
    // written into the table as a literal.
    std::string value = c.value ? c.value : tmp + "/abs";
    setenv("LOCALAPPDATA", value.c_str(), 1);
    // Both streams are captured, so the check does not depend on which of them the log writes to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    os_known_dir(OS_KNOWN_DIR_DATA_HOME, out, sizeof out);
    // Copied at once, since the next call reuses the same buffer.
    std::string data = out;
    os_known_dir(OS_KNOWN_DIR_STATE_HOME, out, sizeof out);
    std::string state = out;
    std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(data, c.data) << value;
    EXPECT_EQ(state, c.state) << value;
    EXPECT_EQ(said.find("LOCALAPPDATA must be an absolute path; ignoring 'relative/appdata'") != std::string::npos,
              c.warns)
        << value << ": " << said;
  }
  unsetenv("LOCALAPPDATA");
  setenv("HOME", saved_home.c_str(), 1);
}

TEST(OsEnv, ExeNameDropsLastExtension) {
  char self[512];
  ASSERT_GT(os_exe_path(self, sizeof self), 0u);
  EXPECT_EQ(self[0], '/');
  EXPECT_TRUE(os_file_exists(self));
  TempDir dir{"qn_init"};
  const std::string& tmp = dir.path;
  // The name depends on the file being run, so the program is copied under two names and each copy
  // is started. The first shows that only ".exe" is removed from "game.tar.exe".
  for (auto [file, want] : {std::pair{"game.tar.exe", "game.tar"}, std::pair{"gamebin", "gamebin"}}) {
    std::string copy = tmp + "/" + file;
    ASSERT_EQ(system(("cp '" + std::string(self) + "' '" + copy + "'").c_str()), 0);
    // The variable is set for the child alone. It makes the copy print its name and exit before it
    // would run these tests again.
    std::string cmd = "QN_TEST_PRINT_EXE_NAME=1 '" + copy + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) output += buf;
    pclose(pipe);
    // Checks the name and the returned length together, for example "exe-name=[game.tar] 8".
    EXPECT_NE(output.find("exe-name=[" + std::string(want) + "] " + std::to_string(strlen(want))),
              std::string::npos)
        << output;
  }
}

TEST(OsEnv, DynamicLibraries) {
  void* libm = os_dynlib_load("libm.so.6");
  ASSERT_TRUE(libm);
  auto cos_fn = (double (*)(double))os_dynlib_symbol(libm, "cos");
  ASSERT_TRUE(cos_fn);
  EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
  // A null handle gives a null symbol, so a failed load can be passed on without a check;
  // unloading null is accepted too.
  EXPECT_EQ(os_dynlib_symbol(nullptr, "cos"), nullptr);
  Dl_info info;
  // Finds the file that cos came from, so that it can be copied below. This has to happen while
  // the library is still loaded.
  ASSERT_TRUE(dladdr((void*)cos_fn, &info));
  std::string libm_path = info.dli_fname;
  os_dynlib_unload(libm);
  os_dynlib_unload(nullptr);

  // "@executable_path/" loads from a folder beside the program; failures name the path as given.
  char self[512];
  os_exe_path(self, sizeof self);
  std::string plugins = std::string(self).substr(0, std::string(self).rfind('/')) + "/qn_test_plugins";
  ASSERT_TRUE(os_directory_create(plugins.c_str()));
  ASSERT_EQ(system(("cp '" + libm_path + "' '" + plugins + "/x.so'").c_str()), 0);
  void* x = os_dynlib_load("@executable_path/qn_test_plugins/x.so");
  ASSERT_TRUE(x);
  EXPECT_TRUE(os_dynlib_symbol(x, "sin"));
  os_dynlib_unload(x);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(os_dynlib_load("@executable_path/qn_test_plugins/none.so"), nullptr);
  // Capture must end before the check, or a failure message would be swallowed along with the log.
  std::string text = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("os_dynlib_load @executable_path/qn_test_plugins/none.so: error "), std::string::npos) << text;
  os_directory_remove_all(plugins.c_str());
}

TEST(OsEnv, MachineRandomAndSystemFacts) {
  char guid[64];
  // The id file ends with a newline that the function is expected to strip. On a machine where it
  // is missing or empty the comparison is skipped.
  std::string id = read_whole_file("/etc/machine-id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  if (!id.empty()) {
    EXPECT_EQ(os_machine_guid(guid, sizeof guid), id.size());
    EXPECT_EQ(guid, id);
    // A buffer of exactly the id's length has no room for the terminator.
    EXPECT_EQ(os_machine_guid(guid, (u32)id.size()), 0u);
  }

  u8 a[32] = {}, b[32] = {};
  EXPECT_TRUE(os_random_bytes(a, sizeof a));
  EXPECT_TRUE(os_random_bytes(b, sizeof b));
  // Two equal runs of 32 random bytes are too unlikely to matter, so equality means the buffer was
  // not filled.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_FALSE(os_random_bytes(nullptr, 4));
  EXPECT_FALSE(os_random_bytes(a, 0));
  EXPECT_EQ(os_window_refresh_rate(nullptr), 0.0f);
}

// os_init runs once per process, so each case runs in a child.
TEST(OsInitDeathTest, SessionLogAndSystemInfo) {
  // The child reports which check failed through its exit code: 1 for the log path, 2 for its
  // content, 3 for SIGPIPE, 4 for the start counter, 5 for the version, 6 for the system name and
  // 7 for the memory size. Exit 0 alone is not enough; "init ok" must also appear on stderr.
  TempDir dir{"qn_init"};
  const std::string& tmp = dir.path;
  EXPECT_EXIT(
      {
        setenv("LOCALAPPDATA", tmp.c_str(), 1);
        os_init();
        os_init();  // later calls return at once
        QN_LOG_INFO("test", "session line %", 42);
        const char* path = crash_capture_state()->log_path;
        if (!has_shape(path, tmp + "/" + exe_name() + "/logs/session_", "####-##-##_##-##-##_",
                       std::to_string(getpid()) + ".log")) {
          fprintf(stderr, "bad path %s\n", path);
          exit(1);
        }
        if (read_whole_file(path).find("session line 42\n") == std::string::npos) exit(2);
        struct sigaction sa;
        sigaction(SIGPIPE, nullptr, &sa);
        if (sa.sa_handler != SIG_IGN) exit(3);
        if (crash_capture_state()->start_counter <= 0) exit(4);

        const OsSystemInfo* info = os_system_info();
        std::string release = read_whole_file("/etc/os-release");
        size_t pretty = release.find("PRETTY_NAME=\"");
        size_t pretty_end = pretty == std::string::npos ? pretty : release.find('"', pretty + 13);
        if (pretty_end != std::string::npos &&
            std::string(info->version).rfind(release.substr(pretty + 13, pretty_end - pretty - 13), 0) != 0) {
          // The version has to begin with PRETTY_NAME and may go on after it. The offset 13 skips
          // the key, the equals sign and the opening quote.
          fprintf(stderr, "version %s\n", info->version);
          exit(5);
        }
        if (strcmp(info->name, "Linux") != 0) exit(6);
        std::string meminfo = read_whole_file("/proc/meminfo");
        unsigned long long kb = 0;
        sscanf(meminfo.c_str(), "MemTotal: %llu kB", &kb);
        if (info->total_physical_memory / 1024 != kb) exit(7);
        fprintf(stderr, "init ok\n");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "init ok");
}

TEST(OsInitDeathTest, UnwritableLogFolderStillStarts) {
  TempDir dir{"qn_init"};
  const std::string& tmp = dir.path;
  // An ordinary empty file takes the place of a folder, so creating anything below it fails
  // whatever rights the user has.
  ASSERT_TRUE(os_write_file((tmp + "/blocker").c_str(), "", 0));
  EXPECT_EXIT(
      {
        // The state folder cannot be made under a file; no "logs" folder appears in the current
        // one instead.
        setenv("LOCALAPPDATA", (tmp + "/blocker/x").c_str(), 1);
        if (chdir(tmp.c_str()) != 0) exit(1);
        os_init();
        if (log_session_file() != OS_INVALID_HANDLE) exit(2);
        if (std::filesystem::exists(tmp + "/logs")) exit(4);
        QN_LOG_WARN("test", "still logging");
        char tail[256];
        u32 n = log_tail_read(tail, sizeof tail);
        if (std::string(tail, n).find("still logging") == std::string::npos) exit(3);
        fprintf(stderr, "started without a session log\n");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "started without a session log");
}

// Atomic because the count is changed from a signal callback and read by ordinary code.
std::atomic<int> g_quit_requests;
void request_quit() { g_quit_requests.fetch_add(1); }

TEST(OsInitDeathTest, QuitSignalsBecomeQuitRequests) {
  // The child must die from SIGINT itself. If a null handler did not bring back the default
  // action, it would survive the last raise, reach exit(0) and fail the test.
  EXPECT_EXIT(
      {
        os_set_quit_signal_handler(request_quit);
        raise(SIGINT);
        raise(SIGTERM);
        raise(SIGHUP);
        if (g_quit_requests.load() != 3) exit(1);
        os_set_quit_signal_handler(nullptr);
        raise(SIGINT);  // the default action again
        exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(CrashCaptureDeathTest, StuckThreadLogsAndAborts) {
  // A thread blocked in a read waits; the calling thread runs.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Zero means that the thread has not stored its id yet.
  std::atomic<u32> tid{0};
  std::thread sleeper([&] {
    // The id is stored before the read starts, so a set id does not yet prove that the thread is
    // blocked.
    tid = os_thread_id();
    char c;
    (void)!read(fds[0], &c, 1);
  });
  ASSERT_TRUE(wait_until([&] { return tid != 0; }));
  u32 state = 0;
  // Polls until the thread has entered the read and shows state 2. The last value stays in state,
  // so a timeout is reported below with what was actually seen.
  wait_until([&] { return (state = os_thread_run_state(tid)) == 2; }, kHangGuardMs, 1000);
  EXPECT_EQ(state, 2u);
  EXPECT_EQ(os_thread_run_state(os_thread_id()), 1u);
  // Id 0 names no thread and gives 0, the same answer as for a thread that has ended.
  EXPECT_EQ(os_thread_run_state(0), 0u);
  EXPECT_EQ(os_thread_stack_snapshot(tid, nullptr, 0), 0u);
  // Closing the write end makes the blocked read return. It has to come before the join, which
  // would otherwise wait forever.
  close(fds[1]);
  sleeper.join();
  close(fds[0]);
  // The kernel drops the thread's entry a moment after the join returns.
  EXPECT_TRUE(wait_until([&] { return os_thread_run_state(tid) == 0; }));  // gone
  EXPECT_EXIT(crash_abort_stuck_thread(os_thread_id()), ::testing::KilledBySignal(SIGABRT),
              "lane watchdog: thread [0-9]+ state Running \\(2\\)");
  // Even an id that matches no thread leads to the abort; the process must not carry on because
  // the lookup failed.
  EXPECT_EXIT(crash_abort_stuck_thread(0), ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
