// The logger's line layout, its outputs and the tail ring; assertions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "lib/thread_context.h"
#include "os/os.h"
#include "support/qn_test_support.h"

namespace {

// Log lines go in through qn_log_impl, and the tests compare what comes out of the session file,
// the console streams and the tail ring. The fixture gives the logger an unlinked temporary file,
// and ConsoleCapture puts similar files behind fd 1 and 2; read_fd_all reads both kinds back.
// Logger settings and the ring outlive a single test, so SetUp puts the settings in a known state
// and ring checks compare only the newest bytes. Tests that need a fresh process or end in a
// signal run in a child through EXPECT_EXIT.
std::string read_fd_all(int fd) {
  std::string out;
  // The offset is shared with every duplicate of the descriptor. Reading to the end leaves it at
  // the end again, where later writes through it continue.
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  return out;
}

int temp_file() {
  char name[] = "/tmp/qn_log_test_XXXXXX";
  int fd = mkstemp(name);
  // The file lives on without a name until its last descriptor closes, so nothing stays in /tmp
  // even when a test dies.
  unlink(name);
  return fd;
}

// Sends fd 1 and 2 to files while alive so the console output can be read back.
struct ConsoleCapture {
  int saved_out, saved_err, out, err;
  ConsoleCapture() {
    // Text still buffered by stdio must reach the real streams first, or it would land in the
    // capture files.
    fflush(stdout);
    fflush(stderr);
    out = temp_file();
    err = temp_file();
    // The originals are duplicated before dup2 closes fd 1 and 2; otherwise there would be nothing
    // to restore.
    saved_out = dup(1);
    saved_err = dup(2);
    dup2(out, 1);
    dup2(err, 2);
  }
  void restore() {
    // saved_out doubles as the "already restored" mark: tests call restore() early so that failure
    // messages reach the real console, and the destructor calls it again.
    if (saved_out < 0) return;
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    saved_out = -1;
  }
  // The capture file stays open until destruction, so its text can be read after restore().
  std::string stdout_text() { return read_fd_all(out); }
  std::string stderr_text() { return read_fd_all(err); }
  ~ConsoleCapture() {
    restore();
    close(out);
    close(err);
  }
};

struct LogFixture : ::testing::Test {
  int file = -1;
  void SetUp() override {
    file = temp_file();
    log_set_session_file(file);
    log_set_min_level(LOG_VERBOSE);
    log_set_console_level(LOG_VERBOSE);
    log_set_info_to_stderr(0);
  }
  void TearDown() override {
    // The logger lets go of the file before the descriptor is closed, since the number could be
    // reused for something else.
    log_set_session_file(OS_INVALID_HANDLE);
    close(file);
    log_set_min_level(LOG_VERBOSE);
    log_set_console_level(LOG_VERBOSE);
  }
  std::string file_text() { return read_fd_all(file); }
};

TEST_F(LogFixture, LineLayoutInFileRingAndConsole) {
  ConsoleCapture cap;
  // Each % takes the next argument in turn, whatever its type, and the path is cut to its last
  // part.
  qn_log_impl(LOG_WARN, "os", "src/os/os_linux.cpp", 778, "msg % and %", 42, "text");
  cap.restore();
  std::string line = file_text();
  // "[T0: WARN <seconds>.<tenths>s] ..." with at least one digit of seconds and one of tenths.
  const std::string head = "[T0: WARN ", rest = "s] os_linux.cpp:778: msg 42 and text\n";
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  size_t rest_at = line.find(rest);
  ASSERT_NE(rest_at, std::string::npos) << line;
  ASSERT_EQ(rest_at + rest.size(), line.size()) << line;
  std::string time = line.substr(head.size(), rest_at - head.size());
  size_t dot = time.find('.');
  // For "0.3" the dot is at 1 and the size is 3, so dot + 2 == size demands exactly one digit
  // after the dot.
  ASSERT_TRUE(dot != std::string::npos && dot > 0 && dot + 2 == time.size()) << line;
  for (size_t i = 0; i < time.size(); i++) ASSERT_TRUE(i == dot || isdigit((unsigned char)time[i])) << line;
  // The ring ends with the very same bytes.
  char tail[4096];
  u32 n = log_tail_read(tail, sizeof tail);
  ASSERT_GE(n, line.size());
  EXPECT_EQ(std::string(tail + n - line.size(), line.size()), line);
  // The console pads the time to eight columns; a file has no colour.
  std::string padded = "[T0: WARN " + std::string(8 - time.size(), ' ') + time + "s] os_linux.cpp:778: msg 42 and text\n";
  // A time of "0.3" gets five spaces in front. A warning goes to stderr and leaves stdout empty.
  EXPECT_EQ(cap.stderr_text(), padded);
  EXPECT_EQ(cap.stdout_text(), "");
}

TEST_F(LogFixture, LevelsStreamsAndFilters) {
  ConsoleCapture cap;
  qn_log_impl(LOG_INFO, "os", "a.cpp", 1, "info line");
  // A level outside the known ones is still logged, under the name UNKNOWN and to stderr.
  qn_log_impl(7, "os", "a.cpp", 2, "odd level");
  log_set_info_to_stderr(1);
  qn_log_impl(LOG_VERBOSE, "os", "a.cpp", 3, "verbose to stderr");
  // The console level silences the console only: "quiet warn" must still reach the file.
  log_set_console_level(LOG_ERROR);
  qn_log_impl(LOG_WARN, "os", "a.cpp", 4, "quiet warn");
  log_set_min_level(LOG_ERROR);
  // The minimum level drops a line ahead of every output, so even the ring's write position must
  // not move.
  u32 before = log_tail_ring()->write_position;
  qn_log_impl(LOG_WARN, "os", "a.cpp", 5, "dropped");
  EXPECT_EQ(log_tail_ring()->write_position, before);
  cap.restore();
  std::string out = cap.stdout_text(), err = cap.stderr_text(), file = file_text();
  EXPECT_NE(out.find("INFO "), std::string::npos);
  EXPECT_NE(out.find("info line"), std::string::npos);
  EXPECT_NE(err.find("UNKNOWN"), std::string::npos);
  EXPECT_NE(err.find("odd level"), std::string::npos);
  EXPECT_NE(err.find("verbose to stderr"), std::string::npos);
  EXPECT_EQ(out.find("verbose to stderr"), std::string::npos);
  EXPECT_EQ(err.find("quiet warn"), std::string::npos);
  EXPECT_NE(file.find("quiet warn"), std::string::npos);
  EXPECT_EQ(file.find("dropped"), std::string::npos);
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

// The cases fit one rule: cut after the last backslash if there is one, otherwise after the last
// slash. That is why "src\os/os_win32" keeps its "os/".
TEST_F(LogFixture, ShortFileNames) {
  struct Case {
    const char* file;
    const char* shown;
  } cases[] = {
      {"src\\os/os_win32", "os/os_win32"},
      {"src/os/os_win32", "os_win32"},
      {"a/b\\c", "c"},
      {"plain.cpp", "plain.cpp"},
  };
  for (const Case& c : cases) {
    // Emptying the file ensures a match comes from this case; without the seek the next write
    // would start at the old offset, behind a hole of zero bytes.
    ftruncate(file, 0);
    lseek(file, 0, SEEK_SET);
    qn_log_impl(LOG_ERROR, "os", c.file, 9, "x");
    EXPECT_NE(file_text().find(std::string("s] ") + c.shown + ":9: x\n"), std::string::npos) << c.file;
  }
}

TEST(LogTime, TenthsRoundHalfUp) {
  // 5040000000 ns is 50.4 tenths and gives 50; 5060000000 ns is 50.6 and gives 51, where
  // truncation would give 50.
  EXPECT_EQ(log_time_tenths(5040000000ull), 50u);
  EXPECT_EQ(log_time_tenths(5060000000ull), 51u);
  EXPECT_EQ(log_time_tenths(0), 0u);
  EXPECT_EQ(log_time_tenths(12300000000ull), 123u);
}

TEST_F(LogFixture, LaneSlotOfTheCallingThread) {
  ThreadContext ctx{};
  ctx.slot = 5;
  tctx_bind_lane(&ctx);
  qn_log_impl(LOG_ERROR, "os", "a.cpp", 1, "from a lane");
  // Unbinding returns the thread to the T0 that other tests expect in their lines.
  tctx_bind_lane(nullptr);
  EXPECT_EQ(file_text().rfind("[T5: ERROR ", 0), 0u);
}

TEST_F(LogFixture, RingKeepsExactlyTheLastBytes) {
  // One above the highest level used here keeps the flood of lines off the console.
  log_set_console_level(LOG_ERROR + 1);
  std::string payload(200, 'p');
  int i = 0;
  // Three ring sizes guarantee a wrap. Lines go in by the hundred because each check rereads the
  // whole file.
  while (file_text().size() < 3 * LOG_TAIL_RING_SIZE) {
    for (int k = 0; k < 100; k++) qn_log_impl(LOG_INFO, "lib", "ring.cpp", i++, "% %", i, payload.c_str());
  }
  std::string all = file_text();
  static char tail[LOG_TAIL_RING_SIZE];
  u32 n = log_tail_read(tail, LOG_TAIL_RING_SIZE);
  ASSERT_EQ(n, LOG_TAIL_RING_SIZE);
  EXPECT_EQ(log_tail_ring()->wrapped, 1u);
  // The oldest byte kept may fall in the middle of a line, so bytes are compared, not lines.
  EXPECT_EQ(std::string(tail, n), all.substr(all.size() - LOG_TAIL_RING_SIZE));
  // A smaller reader gets the newest bytes.
  char small[100];
  EXPECT_EQ(log_tail_read(small, sizeof small), 100u);
  EXPECT_EQ(std::string(small, 100), all.substr(all.size() - 100));
}

TEST(LogRingFresh, BeforeWrappingTheReaderGetsEverything) {
  // A fresh process (re-executed, so it inherits no ring): it holds all bytes logged so far.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports its comparison through the exit code, 0 for equal.
  EXPECT_EXIT(
      {
        int fd = temp_file();
        log_set_session_file(fd);
        qn_log_impl(LOG_INFO, "lib", "x.cpp", 1, "first");
        qn_log_impl(LOG_INFO, "lib", "x.cpp", 2, "second");
        static char tail[LOG_TAIL_RING_SIZE];
        u32 n = log_tail_read(tail, sizeof tail);
        std::string all = read_fd_all(fd);
        _exit(log_tail_ring()->wrapped == 0 && std::string(tail, n) == all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LogConsole, TerminalGetsColourAndWholeCharacters) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // A 300-byte UTF-8 text whose 256th byte falls inside a character still arrives whole.
  std::string text(255, 'a');
  text += "\xc3\xa9";  // é across the 256-byte boundary
  text += std::string(43, 'b');
  os_console_write(slave, text.data(), (u32)text.size());
  std::string got;
  char buf[1024];
  // A terminal may deliver the text in several pieces. It holds no newline, so the byte count
  // stays the same on the way.
  while (got.size() < text.size()) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  EXPECT_EQ(got, text);

  int saved = dup(2);
  dup2(slave, 2);
  qn_log_impl(LOG_ERROR, "os", "a.cpp", 3, "red");
  dup2(saved, 2);
  close(saved);
  got.clear();
  // The terminal may turn "\n" into "\r\n", so either ending finishes the wait.
  while (got.find("\x1b[0m\r\n") == std::string::npos && got.find("\x1b[0m\n") == std::string::npos) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  EXPECT_EQ(got.rfind("\x1b[31m[T0: ERROR ", 0), 0u) << got;
  EXPECT_NE(got.find("a.cpp:3: red\x1b[0m"), std::string::npos) << got;
  close(master);
  close(slave);
}

TEST(Assertions, LogTheMessageAndTrap) {
  // The pattern is a regular expression, hence the escaped plus sign.
  EXPECT_EXIT(QN_ASSERT(1 + 1 == 3), ::testing::KilledBySignal(SIGTRAP), "assert triggered 1 \\+ 1 == 3");
  EXPECT_EXIT(QN_ASSERT_MSG(false, "os entity released twice"), ::testing::KilledBySignal(SIGTRAP),
              "\\[T0: ERROR +[0-9.]+s\\] test_log.cpp:[0-9]+: assert triggered: os entity released twice");
}

// With no display at all the box cannot show: the message is logged, then the display
// library's reason for the missing box (in a child, so no display state stays behind).
TEST(FatalMessageDeathTest, WithoutADisplayTheReasonIsLogged) {
  // Exit code 1 means a line is missing or the reason came before the message, and 2 means the
  // reason was empty.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        LogMark mark;
        os_fatal_message("QN test box", "the text");
        std::string text = mark.since();
        const std::string reason = ": the message box could not be shown: ";
        size_t message_at = text.find(": QN test box: the text\n");
        size_t reason_at = text.find(reason);
        if (message_at == std::string::npos || reason_at == std::string::npos || reason_at < message_at) exit(1);
        if (text[reason_at + reason.size()] == '\n') exit(2);  // no reason given
        fprintf(stderr, "reason logged\n");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "reason logged");
}

}  // namespace
