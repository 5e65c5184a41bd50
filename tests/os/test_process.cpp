// Child processes and pipes: argument splitting without a shell, environment changes, the
// progress pipe, captured and redirected standard I/O, inherited descriptors, jobs, failures
// and the small pipe helpers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "os/os.h"
#include "support/fork_guard.h"
#include "support/qn_test_support.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

// Everything a descriptor yields until its writer has gone.
std::string drain(OsHandle fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read((int)fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  return out;
}

// Waits for the child behind the process descriptor and returns its wait status.
int wait_exit(OsHandle process) {
  siginfo_t info = {};
  EXPECT_EQ(waitid((idtype_t)P_PIDFD, (id_t)process, &info, WEXITED), 0);
  return info.si_code == CLD_EXITED ? info.si_status : 1000 + info.si_status;
}

pid_t pid_of(OsHandle process) {
  std::string path = "/proc/self/fdinfo/" + std::to_string(process);
  FILE* f = fopen(path.c_str(), "r");
  char line[256];
  pid_t pid = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "Pid:", 4) == 0) pid = atoi(line + 4);
  if (f) fclose(f);
  return pid;
}

std::set<int> fds_of(const std::string& proc_dir) {
  std::set<int> out;
  DIR* d = opendir(proc_dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') out.insert(atoi(e->d_name));
  closedir(d);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Runs a command with captured output and returns standard output after the child ended.
std::string run_captured(OsProcessDesc desc, int* status = nullptr) {
  desc.capture_stdio = 1;
  OsProcess p = os_process_start_ex(desc);
  EXPECT_GT(p.process, 0) << desc.command;
  if (p.process <= 0) return "<start failed>";
  os_handle_close(&p.stdin_write);
  std::string out = drain(p.stdout_read);
  int s = wait_exit(p.process);
  if (status) *status = s;
  os_process_close(&p);
  return out;
}

class Process : public ::testing::Test {
 protected:
  TempDir tmp{"qn_proc"};
  std::string dir = tmp.path;
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_FALSE(dir.empty());
  }
};

TEST_F(Process, CommandLineIsSplitIntoArgumentsWithoutAShell) {
  // A program in a folder whose name holds a space, quoted, with slashes kept as they are.
  std::string folder = dir + "/my tools";
  ASSERT_TRUE(os_directory_create(folder.c_str()));
  std::string program = folder + "/print_args";
  ASSERT_EQ(symlink("/usr/bin/printf", program.c_str()), 0);
  struct Case {
    std::string args;
    std::vector<std::string> expect;
  } cases[] = {
      {"--out=a/b", {"--out=a/b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},           // 3 backslashes + quote: one backslash, a quote
      {"\"a\\\\\" b", {"a\\", "b"}},         // 2 backslashes + quote: one backslash, the quote closes
      {"a\\b\\\\c", {"a\\b\\\\c"}},          // backslashes without a quote are literal
      {"\"x\"\"y\" \"\"", {"x\"y", ""}},     // "" inside quotes is a quote; an empty quoted argument
      {"$HOME;echo `id` | cat > f", {"$HOME;echo", "`id`", "|", "cat", ">", "f"}},
  };
  for (const Case& c : cases) {
    std::string command = "\"" + program + "\" \"[%s]\\n\" " + c.args;
    OsProcessDesc desc = {};
    desc.command = command.c_str();
    int status = -1;
    std::string out = run_captured(desc, &status);
    std::string expect;
    for (const std::string& a : c.expect) expect += "[" + a + "]\n";
    EXPECT_EQ(out, expect) << command;
    EXPECT_EQ(status, 0);
  }
  EXPECT_FALSE(os_file_exists((dir + "/f").c_str()));
  // Without quotes the program name ends at the first blank; a bare name is found on PATH.
  OsProcessDesc desc = {};
  desc.command = "printf %s-%s a/b c/d";
  EXPECT_EQ(run_captured(desc), "a/b-c/d");
}

TEST_F(Process, EnvironmentChanges) {
  EnvGuard keep("QN_TEST_KEEP", "kept");
  EnvGuard drop("QN_TEST_DROP", "dropped");
  OsEnvPair pairs[] = {
      {"PATH", nullptr},          // removed
      {"QN_TEST_DROP", nullptr},  // removed
      {"path", "lower"},          // another variable: names are case-sensitive here
      {"QN_TEST_NEW", "a=b c"},
  };
  OsProcessDesc desc = {};
  desc.command = "/usr/bin/env";
  desc.env = pairs;
  desc.env_count = 4;
  std::vector<std::string> env = lines(run_captured(desc));
  std::set<std::string> names;
  for (const std::string& e : env) names.insert(e.substr(0, e.find('=')));
  EXPECT_FALSE(names.count("PATH"));
  EXPECT_FALSE(names.count("QN_TEST_DROP"));
  EXPECT_EQ(std::count(env.begin(), env.end(), "QN_TEST_KEEP=kept"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "path=lower"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "QN_TEST_NEW=a=b c"), 1);
  // Pairs come after every inherited variable, in their order.
  ASSERT_GE(env.size(), 2u);
  EXPECT_EQ(env[env.size() - 2], "path=lower");
  EXPECT_EQ(env.back(), "QN_TEST_NEW=a=b c");
}

TEST_F(Process, ProgressPipeIsAnnouncedAndOnlyListedDescriptorsPass) {
  // A descriptor left inheritable by someone else must not reach the child.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  OsProcessDesc desc = {};
  desc.command = "/bin/cat";
  desc.progress_env_name = "QN_TEST_PROGRESS";
  desc.capture_stdio = 1;
  OsProcess p = os_process_start_ex(desc);
  ASSERT_GT(p.process, 0);
  ASSERT_GT(p.progress_read, 2);
  pid_t pid = pid_of(p.process);
  // Once cat echoed a line it has finished starting and waits on its input: look at what it holds.
  ASSERT_TRUE(os_handle_write(p.stdin_write, "x\n", 2));
  char echo[2];
  ASSERT_EQ(read((int)p.stdout_read, echo, 2), 2);
  std::set<int> child_fds = fds_of("/proc/" + std::to_string(pid) + "/fd");
  char environ_path[64];
  snprintf(environ_path, sizeof environ_path, "/proc/%d/environ", pid);
  FILE* f = fopen(environ_path, "r");
  ASSERT_TRUE(f);
  std::string env;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) env.append(buf, n);
  fclose(f);
  size_t at = env.find(std::string("\0QN_TEST_PROGRESS=", 18));
  ASSERT_NE(at, std::string::npos);
  int number = atoi(env.c_str() + at + 18);
  EXPECT_EQ(os_handle_from_value((u64)number), (OsHandle)number);
  EXPECT_EQ(child_fds, (std::set<int>{0, 1, 2, number}));
  // The whole caller environment came along too.
  EXPECT_NE(env.find("PATH="), std::string::npos);
  // The announced number is the pipe whose read end the caller holds.
  std::string writer = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(number);
  int w = open(writer.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ASSERT_EQ(write(w, "prog", 4), 4);
  close(w);
  char got[8] = {};
  EXPECT_EQ(read((int)p.progress_read, got, sizeof got), 4);
  EXPECT_STREQ(got, "prog");
  os_handle_close(&p.stdin_write);
  EXPECT_EQ(wait_exit(p.process), 0);
  os_process_close(&p);
  EXPECT_EQ(p.process, 0);
  close(stray);
}

TEST_F(Process, StandardStreams) {
  const char* script = "/bin/sh -c \"read line; echo out:$line; echo err:$line >&2\"";
  struct Case {
    b32 to_null, separate;
    const char* out;
    const char* err;
  } cases[] = {
      {0, 0, "out:hi\nerr:hi\n", nullptr},
      {0, 1, "out:hi\n", "err:hi\n"},
      {1, 0, "err:hi\n", nullptr},  // output discarded, errors still reach the output pipe
  };
  for (const Case& c : cases) {
    OsProcessDesc desc = {};
    desc.command = script;
    desc.capture_stdio = 1;
    desc.stdout_to_null = c.to_null;
    desc.separate_stderr = c.separate;
    OsProcess p = os_process_start_ex(desc);
    ASSERT_GT(p.process, 0);
    ASSERT_GT(p.stdout_read, 2);
    ASSERT_GT(p.stdin_write, 2);
    EXPECT_EQ(p.stderr_read > 0, c.separate != 0);
    EXPECT_TRUE(os_handle_write(p.stdin_write, "hi\n", 3));
    os_handle_close(&p.stdin_write);
    EXPECT_EQ(p.stdin_write, 0);
    EXPECT_EQ(drain(p.stdout_read), c.out);
    if (c.err) {
      EXPECT_EQ(drain(p.stderr_read), c.err);
    }
    EXPECT_EQ(wait_exit(p.process), 0);
    os_process_close(&p);
  }
}

TEST_F(Process, LogFileAndFolder) {
  std::string log = dir + "/child.log";
  ASSERT_TRUE(os_write_file(log.c_str(), "old text that must go", 21));
  OsProcessDesc desc = {};
  desc.command = "/bin/sh -c \"pwd; echo err >&2; cat\"";  // cat sees the null device: at once EOF
  desc.cwd = dir.c_str();
  desc.log_path = log.c_str();
  OsProcess p = os_process_start_ex(desc);
  ASSERT_GT(p.process, 0);
  EXPECT_EQ(p.stdout_read, 0);
  EXPECT_EQ(wait_exit(p.process), 0);
  os_process_close(&p);
  FILE* f = fopen(log.c_str(), "r");
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), dir + "\nerr\n");
}

TEST_F(Process, FailuresLogOneLineAndLeaveNothingOpen) {
  std::set<int> before = fds_of("/proc/self/fd");
  std::string bad_log = dir + "/no/such/folder/log.txt";
  OsEnvPair bad_pair[] = {{"QN_BAD", "\xff\xfe"}};
  struct Case {
    OsProcessDesc desc;
    std::vector<std::string> expect;
  } cases[4]{};
  cases[0].desc.command = "/nonexistent/program --flag";
  cases[0].expect = {"os_process_start_ex: CreateProcessW failed for '/nonexistent/program --flag' (error 2)"};
  cases[1].desc.command = "bad \xc3(";
  cases[1].expect = {"os_process_start_ex: command or cwd is not valid UTF-8: 'bad \xc3('"};
  cases[2].desc.command = "/bin/true";
  cases[2].desc.env = bad_pair;
  cases[2].desc.env_count = 1;
  cases[2].desc.capture_stdio = 1;
  cases[2].desc.kill_on_close = 1;
  cases[2].expect = {"os_process_start_ex: env pair 'QN_BAD' is not valid UTF-8",
                     "os_process_start_ex: environment block failed for '/bin/true'"};
  cases[3].desc.command = "/bin/true";
  cases[3].desc.log_path = bad_log.c_str();
  cases[3].desc.progress_env_name = "QN_TEST_PROGRESS";
  cases[3].expect = {"os_process_start_ex: null device or log '" + bad_log + "' did not open for '/bin/true' (error 2)"};
  std::string missing_dir = dir + "/gone";
  for (Case& c : cases) {
    LogMark mark;
    OsProcess p = os_process_start_ex(c.desc);
    OsProcess zero = {};
    EXPECT_EQ(memcmp(&p, &zero, sizeof p), 0);
    std::vector<std::string> got = lines(mark.since());
    ASSERT_EQ(got.size(), c.expect.size()) << mark.since();
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_NE(got[i].find("ERROR"), std::string::npos);
      EXPECT_NE(got[i].find(c.expect[i]), std::string::npos) << got[i];
    }
  }
  // A folder that does not exist fails the creation.
  OsProcessDesc desc = {};
  desc.command = "/bin/true";
  desc.cwd = missing_dir.c_str();
  LogMark mark;
  OsProcess p = os_process_start_ex(desc);
  EXPECT_EQ(p.process, 0);
  EXPECT_NE(mark.since().find("CreateProcessW failed for '/bin/true' (error 2)"), std::string::npos);
  EXPECT_EQ(fds_of("/proc/self/fd"), before);
}

TEST_F(Process, JobEndsTheChildWhenClosedOnlyWithKillOnClose) {
  for (b32 kill_on_close : {1, 0}) {
    OsProcessDesc desc = {};
    desc.command = "/bin/sleep 30";
    desc.kill_on_close = kill_on_close;
    desc.keep_in_job = 1;
    OsProcess p = os_process_start_ex(desc);
    ASSERT_GT(p.process, 0);
    ASSERT_GT(p.job, 0);
    EXPECT_EQ(p.keep_in_job, 1);
    pid_t pid = pid_of(p.process);
    EXPECT_EQ(getpgid(pid), pid);  // the job is the child's own group
    int watch = (int)syscall(SYS_pidfd_open, pid, 0);
    ASSERT_GE(watch, 0);
    os_process_close(&p);
    pollfd pfd = {watch, POLLIN, 0};
    int ended = poll(&pfd, 1, kill_on_close ? 10000 : 300);
    EXPECT_EQ(ended, kill_on_close ? 1 : 0);
    if (!kill_on_close) kill(pid, SIGKILL);
    // A sleep of 30 s that ended within the poll was killed. The platform reaps children whose
    // records were closed, so the status can only be read while it has not done so yet.
    siginfo_t info = {};
    if (waitid((idtype_t)P_PIDFD, (id_t)watch, &info, WEXITED | WNOWAIT) == 0) {
      EXPECT_EQ(info.si_status, SIGKILL);
    } else {
      EXPECT_EQ(errno, ECHILD);
    }
    close(watch);
  }
}

TEST_F(Process, KillOnCloseEndsTheChildWithItsOwner) {
  FORK_TEST_START();
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t owner = fork();
  if (owner == 0) {
    OsProcessDesc desc = {};
    desc.command = "/bin/sleep 30";
    desc.kill_on_close = 1;
    OsProcess p = os_process_start_ex(desc);
    pid_t child = pid_of(p.process);
    ssize_t ignored = write(report[1], &child, sizeof child);
    (void)ignored;
    _exit(0);  // ends without closing anything
  }
  close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(read(report[0], &child, sizeof child), (ssize_t)sizeof child);
  close(report[0]);
  ASSERT_GT(child, 0);
  int status;
  waitpid(owner, &status, 0);
  // The child was reparented and killed; its pid disappears once it is reaped.
  bool gone = wait_until([&] {
    FILE* f = fopen(("/proc/" + std::to_string(child) + "/stat").c_str(), "r");
    if (!f) return true;
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    const char* paren = strrchr(buf, ')');
    return n && paren && (paren[2] == 'Z' || paren[2] == 'X');
  }, kHangGuardMs, 10000);
  EXPECT_TRUE(gone);
}

TEST_F(Process, DetachedChildGetsItsOwnSession) {
  OsProcessDesc desc = {};
  desc.command = "/bin/sleep 30";
  desc.detached = 1;
  OsProcess p = os_process_start_ex(desc);
  ASSERT_GT(p.process, 0);
  EXPECT_EQ(p.job, 0);
  pid_t pid = pid_of(p.process);
  EXPECT_EQ(getsid(pid), pid);
  std::string in = "/proc/" + std::to_string(pid) + "/fd/0";
  char target[64] = {};
  ASSERT_GT(readlink(in.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/dev/null");
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_exit(p.process), 1000 + SIGKILL);
  os_process_close(&p);
}

TEST(ProcessPipes, WriteMessageOnAFullPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  u32 written = 99;
  EXPECT_TRUE(os_pipe_write_message(fds[1], "x", 0, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(os_pipe_write_message(0, "x", 1, &written));
  std::string block(4096, 'b');
  u64 total = 0;
  for (int i = 0; i < 1000; i++) {
    ASSERT_TRUE(os_pipe_write_message(fds[1], block.data(), (u32)block.size(), &written));
    if (written == 0) break;
    total += written;
  }
  EXPECT_EQ(written, 0u);  // full: accepted nothing, and that is no failure
  EXPECT_GT(total, 0u);
  EXPECT_TRUE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(os_handle_write(0, "x", 1));
  EXPECT_EQ(os_process_id(), (u32)getpid());
}

TEST(ProcessPipes, StdinReadNeverBlocks) {
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  char buf[16];
  b32 closed = 7;
  // A pipe: nothing waiting returns 0; data arrives; a gone writer closes.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  dup2(fds[0], 0);
  close(fds[0]);
  EXPECT_EQ(os_stdin_read(buf, sizeof buf, &closed), 0u);
  EXPECT_EQ(closed, 0);
  ASSERT_EQ(write(fds[1], "hello", 5), 5);
  EXPECT_EQ(os_stdin_read(buf, 3, &closed), 3u);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(os_stdin_read(buf, sizeof buf, &closed), 2u);
  close(fds[1]);
  EXPECT_EQ(os_stdin_read(buf, sizeof buf, &closed), 0u);
  EXPECT_EQ(closed, 1);
  // A device such as a terminal or the null device: 0, not closed.
  int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, 0);
  close(null_fd);
  EXPECT_EQ(os_stdin_read(buf, sizeof buf, &closed), 0u);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(os_stdin_read(nullptr, 4, &closed), 0u);
  // A file is read directly; its end closes.
  char path[] = "/tmp/qn_stdin_XXXXXX";
  int file = mkstemp(path);
  ASSERT_EQ(write(file, "abc", 3), 3);
  lseek(file, 0, SEEK_SET);
  dup2(file, 0);
  close(file);
  unlink(path);
  EXPECT_EQ(os_stdin_read(buf, sizeof buf, &closed), 3u);
  EXPECT_EQ(os_stdin_read(buf, sizeof buf, &closed), 0u);
  EXPECT_EQ(closed, 1);
  dup2(saved, 0);
  close(saved);
}

}  // namespace
