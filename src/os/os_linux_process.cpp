// Child processes and pipes over fork/exec, process groups, PR_SET_PDEATHSIG, pidfds and
// pipe2. The command line is split into arguments here and executed directly: no shell sees it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/memory.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "os/os_linux_internal.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1u << 2)
#endif

#define OS_PIPE_BUFFER QN_KB(64)
#define OS_JOB_MAX 256u
#define OS_REAP_MAX 256u
#define OS_NULL_DEVICE "/dev/null"

// ---- small helpers ------------------------------------------------------------------------

// Moves a new descriptor above the standard streams, so that 0 can mean "no handle".
static int lift_fd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

static void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A pipe of 64 KiB whose ends are not inherited unless listed for a child; 0 or the error.
static int make_pipe(int fds[2]) {
  fds[0] = fds[1] = -1;
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) != 0) return errno;
  fds[0] = lift_fd(raw[0]);
  fds[1] = lift_fd(raw[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    int e = errno;
    close_fd(&fds[0]);
    close_fd(&fds[1]);
    return e ? e : EMFILE;
  }
  fcntl(fds[1], F_SETPIPE_SZ, (int)OS_PIPE_BUFFER);
  return 0;
}

static int open_fd(const char* path, int flags, int* error) {
  int fd = lift_fd(open(path, flags | O_CLOEXEC, 0666));
  if (fd < 0) *error = errno ? errno : EBADF;
  return fd;
}

static int pidfd_open_fd(pid_t pid) { return lift_fd((int)syscall(SYS_pidfd_open, pid, 0)); }

// The pid a process descriptor names; -1 once the process was reaped or for other descriptors.
static pid_t pidfd_pid(int fd) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  if (!small_file(path, text, sizeof text)) return -1;
  const char* p = strstr(text, "\nPid:");
  if (!p) return -1;
  return (pid_t)strtol(p + 5, nullptr, 10);
}

// ---- jobs: a process group, killed when its handle closes if asked ---------------------------

struct JobEntry {
  i32 used;
  i32 fd;    // the job handle: a process descriptor of the group's leader
  i32 pgid;  // the leader's pid
  i32 kill;
};

static pthread_mutex_t g_job_lock = PTHREAD_MUTEX_INITIALIZER;
static JobEntry g_jobs[OS_JOB_MAX];

static i32 job_reserve() {
  pthread_mutex_lock(&g_job_lock);
  i32 slot = -1;
  for (u32 i = 0; i < OS_JOB_MAX && slot < 0; i++) {
    if (!g_jobs[i].used) {
      g_jobs[i] = {1, -1, 0, 0};
      slot = (i32)i;
    }
  }
  pthread_mutex_unlock(&g_job_lock);
  return slot;
}

static void job_fill(i32 slot, int fd, pid_t pgid, b32 kill) {
  pthread_mutex_lock(&g_job_lock);
  g_jobs[slot].fd = fd;
  g_jobs[slot].pgid = pgid;
  g_jobs[slot].kill = kill ? 1 : 0;
  pthread_mutex_unlock(&g_job_lock);
}

static void job_drop(i32 slot) {
  pthread_mutex_lock(&g_job_lock);
  g_jobs[slot].used = 0;
  pthread_mutex_unlock(&g_job_lock);
}

// Called before a handle closes: a kill-on-close job ends every process of its group.
static void job_closing(int fd) {
  pthread_mutex_lock(&g_job_lock);
  for (u32 i = 0; i < OS_JOB_MAX; i++) {
    JobEntry* j = &g_jobs[i];
    if (!j->used || j->fd != fd) continue;
    // The descriptor must still name the leader: a stale number never signals a stranger.
    if (j->kill && pidfd_pid(fd) == j->pgid) kill(-j->pgid, SIGKILL);
    j->used = 0;
    break;
  }
  pthread_mutex_unlock(&g_job_lock);
}

// ---- children closed before they ended: reaped later, so that none stays a zombie ----------

static pthread_mutex_t g_reap_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_reap[OS_REAP_MAX];
static u32 g_reap_count;

// 1 when the child behind the descriptor was reaped now or cannot be waited for.
static b32 reap_now(int fd) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid((idtype_t)P_PIDFD, (id_t)fd, &info, WEXITED | WNOHANG) != 0) return errno != EINTR;
  return info.si_pid != 0;
}

static void reap_sweep() {
  pthread_mutex_lock(&g_reap_lock);
  for (u32 i = 0; i < g_reap_count;) {
    if (reap_now(g_reap[i])) {
      close(g_reap[i]);
      g_reap[i] = g_reap[--g_reap_count];
    } else {
      i++;
    }
  }
  pthread_mutex_unlock(&g_reap_lock);
}

static void reap_later(int fd) {
  pthread_mutex_lock(&g_reap_lock);
  if (g_reap_count < OS_REAP_MAX) g_reap[g_reap_count++] = fd;
  else close(fd);  // the list is full: this child stays a zombie until the process ends
  pthread_mutex_unlock(&g_reap_lock);
}

// ---- the command line ---------------------------------------------------------------------

// Splits a command line by the usual rules of the platform it came from: the program name
// ends at the closing quote or at the first blank; in the arguments, quotes group blanks,
// 2n backslashes before a quote give n and the quote toggles, 2n+1 give n and a literal
// quote, "" inside quotes gives a quote, and other backslashes are literal.
static char** split_command(Arena* arena, const char* cmd, u32* count_out) {
  u64 len = strlen(cmd);
  char** argv = arena_push_array<char*>(arena, len / 2 + 3);
  char* text = (char*)arena_push(arena, len * 2 + 2, 1, 0);
  u32 count = 0;
  const char* p = cmd;
  while (*p == ' ' || *p == '\t') p++;
  argv[count++] = text;
  if (*p == '"') {
    p++;
    while (*p && *p != '"') *text++ = *p++;
    if (*p == '"') p++;
  } else {
    while (*p && *p != ' ' && *p != '\t') *text++ = *p++;
  }
  *text++ = 0;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    argv[count++] = text;
    b32 quoted = 0;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        u32 n = 0;
        while (p[n] == '\\') n++;
        if (p[n] == '"') {
          for (u32 i = 0; i < n / 2; i++) *text++ = '\\';
          p += n;
          if (n & 1) *text++ = *p++;
        } else {
          for (u32 i = 0; i < n; i++) *text++ = '\\';
          p += n;
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {
          *text++ = '"';
          p += 2;
        } else {
          quoted = !quoted;
          p++;
        }
      } else {
        *text++ = *p++;
      }
    }
    *text++ = 0;
  }
  argv[count] = nullptr;
  *count_out = count;
  return argv;
}

static b32 is_executable_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The file to execute: a name with a '/' is taken relative to the caller's folder, a bare
// name is searched in the caller's PATH. 0 or the error.
static int resolve_program(Arena* arena, const char* name, char** out) {
  if (!*name) return ENOENT;
  u64 name_len = strlen(name);
  if (strchr(name, '/')) {
    if (name[0] == '/') {
      *out = (char*)name;
      return 0;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return errno;
    u64 cwd_len = strlen(cwd);
    char* full = (char*)arena_push(arena, cwd_len + name_len + 2, 1, 0);
    memcpy(full, cwd, cwd_len);
    full[cwd_len] = '/';
    memcpy(full + cwd_len + 1, name, name_len + 1);
    *out = full;
    return 0;
  }
  const char* path = getenv("PATH");
  if (!path) return ENOENT;
  char* candidate = (char*)arena_push(arena, strlen(path) + name_len + 3, 1, 0);
  for (const char* dir = path;;) {
    const char* end = strchr(dir, ':');
    u64 dir_len = end ? (u64)(end - dir) : strlen(dir);
    u64 n = 0;
    if (dir_len == 0) candidate[n++] = '.';
    memcpy(candidate + n, dir, dir_len);
    n += dir_len;
    candidate[n++] = '/';
    memcpy(candidate + n, name, name_len + 1);
    if (is_executable_file(candidate)) {
      *out = candidate;
      return 0;
    }
    if (!end) break;
    dir = end + 1;
  }
  return ENOENT;
}

// ---- the environment ----------------------------------------------------------------------

static char* join_pair(Arena* arena, const char* name, const char* value) {
  u64 a = strlen(name), b = strlen(value);
  char* s = (char*)arena_push(arena, a + b + 2, 1, 0);
  memcpy(s, name, a);
  s[a] = '=';
  memcpy(s + a + 1, value, b + 1);
  return s;
}

static b32 text_ok(const char* s) { return !s || utf8_is_valid((const u8*)s, (u32)strlen(s)); }

// The caller's variables in order, less those a pair names, then every pair with a value.
static char** build_env(Arena* arena, const OsProcessDesc& desc, const char* progress_value, b32* ok) {
  u32 pair_count = desc.env_count + (progress_value ? 1u : 0u);
  OsEnvPair* pairs = arena_push_array<OsEnvPair>(arena, pair_count + 1);
  for (u32 i = 0; i < desc.env_count; i++) pairs[i] = desc.env[i];
  if (progress_value) pairs[desc.env_count] = {desc.progress_env_name, progress_value};
  *ok = 1;
  for (u32 i = 0; i < pair_count; i++) {
    if (!pairs[i].name || !text_ok(pairs[i].name) || !text_ok(pairs[i].value)) {
      QN_LOG_ERROR("os", "os_process_start_ex: env pair '%' is not valid UTF-8", pairs[i].name ? pairs[i].name : "");
      *ok = 0;
      return nullptr;
    }
  }
  u32 inherited = 0;
  while (environ && environ[inherited]) inherited++;
  char** envp = arena_push_array<char*>(arena, inherited + pair_count + 1);
  u32 n = 0;
  for (u32 i = 0; i < inherited; i++) {
    const char* entry = environ[i];
    b32 replaced = 0;
    for (u32 k = 0; k < pair_count && !replaced; k++) {
      u64 len = strlen(pairs[k].name);
      replaced = strncmp(entry, pairs[k].name, len) == 0 && entry[len] == '=';
    }
    if (!replaced) envp[n++] = (char*)entry;
  }
  for (u32 k = 0; k < pair_count; k++) {
    if (pairs[k].value) envp[n++] = join_pair(arena, pairs[k].name, pairs[k].value);
  }
  envp[n] = nullptr;
  return envp;
}

// ---- starting -----------------------------------------------------------------------------

struct ChildPlan {
  const char* program;
  char** argv;
  char** envp;  // null: the caller's environment
  const char* cwd;
  int in, out, err;  // -1: the caller's own stream
  int progress_write;
  int report;  // write end of the pipe that carries an exec failure back
  b32 detached, new_group, job, kill_on_close;
  pid_t parent;
  int fd_limit;
};

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] static void child_exec(const ChildPlan& plan) {
  int error = 0;
  if (plan.detached) setsid();
  else if (plan.new_group || plan.job) setpgid(0, 0);
  if (plan.kill_on_close) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.parent) _exit(127);  // the owner ended before the request took hold
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &sa, nullptr);
  if ((plan.in >= 0 && dup2(plan.in, 0) < 0) || (plan.out >= 0 && dup2(plan.out, 1) < 0) ||
      (plan.err >= 0 && dup2(plan.err, 2) < 0)) {
    error = errno;
  }
  if (!error) {
    // Only the standard streams and the progress pipe pass to the child.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < plan.fd_limit; fd++) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (plan.progress_write >= 0) fcntl(plan.progress_write, F_SETFD, 0);
    if (plan.cwd && chdir(plan.cwd) != 0) error = errno;
  }
  if (!error) {
    execve(plan.program, plan.argv, plan.envp ? plan.envp : environ);
    error = errno;
  }
  ssize_t ignored = write(plan.report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Where the child's standard streams come from, and the parent's ends of the pipes to it.
struct ChildStdio {
  b32 capture;
  int child_in, child_out, child_err;  // -1: the caller's own stream
  int null_fd, io_fd_in, io_fd_out;
  int out_pipe[2], in_pipe[2], err_pipe[2];
  int io_error;  // opening the null device or the log failed
};

static void close_pipe(int fds[2]) {
  close_fd(&fds[0]);
  close_fd(&fds[1]);
}

// Captured streams go through pipes (stdout to the null device when asked); a pipe failure
// drops the capture. Without capture a detached or logged child reads the null device and
// writes to the log or the null device.
static void stdio_open(ChildStdio* io, const OsProcessDesc& desc, const char* command) {
  *io = {};
  io->child_in = io->child_out = io->child_err = -1;
  io->null_fd = io->io_fd_in = io->io_fd_out = -1;
  io->out_pipe[0] = io->out_pipe[1] = io->in_pipe[0] = io->in_pipe[1] = io->err_pipe[0] = io->err_pipe[1] = -1;
  io->capture = desc.capture_stdio;
  if (io->capture) {
    int e = 0;
    if (desc.stdout_to_null) io->null_fd = open_fd(OS_NULL_DEVICE, O_WRONLY, &e);
    if (!e) e = make_pipe(io->out_pipe);
    if (!e) e = make_pipe(io->in_pipe);
    if (!e && desc.separate_stderr) e = make_pipe(io->err_pipe);
    if (e) {
      QN_LOG_ERROR("os", "os_process_start_ex: stdio CreatePipe failed for '%' (error %)", command, e);
      close_fd(&io->null_fd);
      close_pipe(io->out_pipe);
      close_pipe(io->in_pipe);
      close_pipe(io->err_pipe);
      io->capture = 0;
    } else {
      io->child_in = io->in_pipe[0];
      io->child_out = desc.stdout_to_null ? io->null_fd : io->out_pipe[1];
      io->child_err = desc.separate_stderr ? io->err_pipe[1] : io->out_pipe[1];
    }
  }
  if (!io->capture && (desc.detached || desc.log_path)) {
    io->io_fd_in = open_fd(OS_NULL_DEVICE, O_RDONLY, &io->io_error);
    io->io_fd_out = desc.log_path ? open_fd(desc.log_path, O_WRONLY | O_CREAT | O_TRUNC, &io->io_error)
                                  : open_fd(OS_NULL_DEVICE, O_WRONLY, &io->io_error);
    io->child_in = io->io_fd_in;
    io->child_out = io->child_err = io->io_fd_out;
  }
}

// The child holds its own copies of its ends; the parent keeps its ends only for a started child.
static void stdio_close(ChildStdio* io, b32 started) {
  if (!started) {
    close_fd(&io->out_pipe[0]);
    close_fd(&io->in_pipe[1]);
    close_fd(&io->err_pipe[0]);
  }
  close_fd(&io->out_pipe[1]);
  close_fd(&io->in_pipe[0]);
  close_fd(&io->err_pipe[1]);
  close_fd(&io->null_fd);
  close_fd(&io->io_fd_in);
  close_fd(&io->io_fd_out);
}

// One line for the first thing that stops the start before any process exists.
static b32 start_preconditions_hold(const OsProcessDesc& desc, const char* command, b32 env_ok, int io_error,
                                    int job_error) {
  if (!env_ok) {
    QN_LOG_ERROR("os", "os_process_start_ex: environment block failed for '%'", command);
    return 0;
  }
  if (io_error) {
    QN_LOG_ERROR("os", "os_process_start_ex: null device or log '%' did not open for '%' (error %)",
                 desc.log_path ? desc.log_path : OS_NULL_DEVICE, command, io_error);
    return 0;
  }
  if (job_error) {
    QN_LOG_ERROR("os", "os_process_start_ex: process group failed for '%' (error %)", command, job_error);
    return 0;
  }
  return 1;
}

static void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

// Forks and runs the plan; a failed exec sends its errno back over a close-on-exec pipe, so
// an empty read means the program runs. 0 with the child's pid and pidfd, or the error (the
// failed child reaped).
static int spawn_child(ChildPlan plan, pid_t* pid_out, int* process_fd) {
  int report[2] = {-1, -1};
  int error = make_pipe(report);
  if (error) return error;
  struct rlimit rl;
  plan.report = report[1];
  plan.parent = getpid();
  plan.fd_limit = 1024;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < (1u << 20))
    plan.fd_limit = (int)rl.rlim_cur;
  pid_t pid = fork();
  if (pid == 0) child_exec(plan);
  if (pid < 0) error = errno;
  close_fd(&report[1]);
  if (pid > 0) {
    int child_error = 0;
    ssize_t n;
    do n = read(report[0], &child_error, sizeof child_error);
    while (n < 0 && errno == EINTR);
    if (n == (ssize_t)sizeof child_error) {
      error = child_error ? child_error : ECHILD;
      reap(pid);
      pid = -1;
    } else {
      *process_fd = pidfd_open_fd(pid);
      if (*process_fd < 0) {
        error = errno;
        kill(pid, SIGKILL);
        reap(pid);
        pid = -1;
      }
    }
  }
  close_fd(&report[0]);
  *pid_out = pid;
  return error;
}

// The job's handle is its own descriptor of the group's leader; without one the group is ended.
static b32 job_attach(i32* job_slot, int* process_fd, int* job_fd, pid_t pid, const OsProcessDesc& desc,
                      const char* command) {
  *job_fd = lift_fd(fcntl(*process_fd, F_DUPFD_CLOEXEC, 3));
  if (*job_fd < 0) {
    QN_LOG_ERROR("os", "os_process_start_ex: AssignProcessToJobObject failed for '%' (error %)", command, errno);
    kill(-pid, SIGKILL);
    reap(pid);
    close_fd(process_fd);
    return 0;
  }
  job_fill(*job_slot, *job_fd, pid, desc.kill_on_close);
  *job_slot = -1;
  return 1;
}

OsProcess os_process_start_ex(OsProcessDesc desc) {
  OsProcess result = {};
  const char* command = desc.command ? desc.command : "";
  reap_sweep();
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(scratch);

  if (!text_ok(command) || !text_ok(desc.cwd)) {
    QN_LOG_ERROR("os", "os_process_start_ex: command or cwd is not valid UTF-8: '%'", command);
    temp_end(scope);
    return result;
  }
  u32 argc = 0;
  char** argv = split_command(scratch, command, &argc);

  int progress[2] = {-1, -1};
  if (desc.progress_env_name) {
    int e = make_pipe(progress);
    if (e) QN_LOG_ERROR("os", "os_pipe_create: CreatePipe failed (error %)", e);
  }

  ChildStdio io;
  stdio_open(&io, desc, command);

  b32 env_ok = 1;
  char** envp = nullptr;
  if (progress[1] >= 0 || desc.env_count > 0) {
    char number[24];
    snprintf(number, sizeof number, "%d", progress[1]);
    envp = build_env(scratch, desc, progress[1] >= 0 ? number : nullptr, &env_ok);
  }

  // A job: the child leads its own process group, ended when the job handle closes.
  b32 want_job = desc.kill_on_close || desc.keep_in_job;
  i32 job_slot = want_job ? job_reserve() : -1;
  int job_error = want_job && job_slot < 0 ? EMFILE : 0;

  // There are no console windows to hide here.
  b32 ok = start_preconditions_hold(desc, command, env_ok, io.io_error, job_error);
  int process_fd = -1, job_fd = -1;
  if (ok) {
    char* program = nullptr;
    int error = resolve_program(scratch, argv[0], &program);
    pid_t pid = -1;
    if (!error) {
      ChildPlan plan = {program, argv, envp, desc.cwd, io.child_in, io.child_out, io.child_err, progress[1], -1,
                        desc.detached, desc.new_group, want_job, desc.kill_on_close, 0, 0};
      error = spawn_child(plan, &pid, &process_fd);
    }
    if (error) {
      QN_LOG_ERROR("os", "os_process_start_ex: CreateProcessW failed for '%' (error %)", command, error);
      ok = 0;
    }
    if (ok && want_job) ok = job_attach(&job_slot, &process_fd, &job_fd, pid, desc, command);
  }

  if (ok) {
    result.process = process_fd;
    result.thread = 0;
    result.progress_read = progress[0] >= 0 ? progress[0] : 0;
    result.keep_in_job = desc.keep_in_job;
    if (io.capture) {
      result.stdout_read = io.out_pipe[0];
      result.stdin_write = io.in_pipe[1];
      result.stderr_read = io.err_pipe[0] >= 0 ? io.err_pipe[0] : 0;
    }
    result.job = job_fd >= 0 ? job_fd : 0;
  } else {
    close_fd(&progress[0]);
  }
  if (job_slot >= 0) job_drop(job_slot);
  stdio_close(&io, ok);
  close_fd(&progress[1]);
  temp_end(scope);
  (void)argc;
  return result;
}

void os_process_close(OsProcess* process) {
  if (!process) return;
  os_handle_close(&process->job);  // first: a kill-on-close job ends the child
  if (process->process > 0) {
    int fd = (int)process->process;
    process->process = 0;
    // Closing does not wait: a child still running is reaped once it has ended.
    if (reap_now(fd)) close(fd);
    else reap_later(fd);
  }
  os_handle_close(&process->thread);
  os_handle_close(&process->progress_read);
  os_handle_close(&process->stdout_read);
  os_handle_close(&process->stdin_write);
  os_handle_close(&process->stderr_read);
  *process = {};
  reap_sweep();
}

u32 os_process_id() { return (u32)getpid(); }

// ---- handles and pipes --------------------------------------------------------------------

b32 os_handle_write(OsHandle handle, const void* data, u32 size) {
  if (handle <= 0) return 0;
  ssize_t n;
  do n = write((int)handle, data, size);
  while (n < 0 && errno == EINTR);
  return n >= 0 && (u64)n == size;
}

b32 os_pipe_write_message(OsHandle pipe, const void* data, u32 size, u32* written) {
  if (written) *written = 0;
  if (pipe <= 0) return 0;
  if (size == 0) return 1;
  int fd = (int)pipe;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
  ssize_t n;
  do n = write(fd, data, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN ? 1 : 0;  // a full pipe accepts nothing, which is no failure
  if (written) *written = (u32)n;
  return 1;
}

void os_handle_close(OsHandle* handle) {
  if (!handle || *handle <= 0) return;
  job_closing((int)*handle);
  close((int)*handle);
  *handle = 0;
}

OsHandle os_handle_from_value(u64 value) { return (OsHandle)value; }

// Every descriptor this process opens closes on exec, so one without that flag came with the
// process (or a library opened it carelessly); only those may be named from outside.
const char* os_descriptor_refusal(u64 value, u32 kinds) {
  if (value > (u64)INT_MAX) return "not a descriptor number";
  int fd = (int)value;
  if (fd <= 2) return "a standard stream";
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return "not an open descriptor";
  if (flags & FD_CLOEXEC) return "one the game opened itself";
  struct stat st;
  if (fstat(fd, &st) != 0) return "not an open descriptor";
  u32 kind = 0;
  if (S_ISFIFO(st.st_mode)) kind = OS_DESCRIPTOR_PIPE;
  else if (S_ISSOCK(st.st_mode)) kind = OS_DESCRIPTOR_SOCKET;
  else if (S_ISREG(st.st_mode)) return "a regular file";
  else if (S_ISDIR(st.st_mode)) return "a folder";
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  else {
    char link[40], target[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) {
      target[n] = 0;
      if (strcmp(target, "anon_inode:[eventfd]") == 0) kind = OS_DESCRIPTOR_EVENT;
    }
  }
  if (kind & kinds) return nullptr;
  switch (kind) {
    case OS_DESCRIPTOR_PIPE: return "a pipe";
    case OS_DESCRIPTOR_SOCKET: return "a socket";
    case OS_DESCRIPTOR_EVENT: return "an event";
    default: return "another kind of descriptor";
  }
}

u32 os_stdin_read(void* buffer, u32 size, b32* closed) {
  if (closed) *closed = 0;
  if (!buffer || size == 0) return 0;
  struct stat st;
  if (fstat(0, &st) != 0) {
    if (closed) *closed = 1;
    return 0;
  }
  u32 want = size;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    int waiting = 0;
    if (ioctl(0, FIONREAD, &waiting) != 0) {
      if (closed) *closed = 1;
      return 0;
    }
    if (waiting <= 0) {
      // Nothing waiting: the writer has gone when the pipe reports a hang-up.
      struct pollfd pfd = {0, POLLIN, 0};
      if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & POLLIN)) {
        if (closed) *closed = 1;
      }
      return 0;
    }
    if ((u32)waiting < want) want = (u32)waiting;
  } else if (!S_ISREG(st.st_mode)) {
    return 0;  // a terminal or another device: never block on it
  }
  ssize_t n;
  do n = read(0, buffer, want);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (closed) *closed = 1;
    return 0;
  }
  return (u32)n;
}
