// A small app for the shell tests: its hooks write one line per call, so a test that starts it
// as a process can check what the engine called, on which lane and in which order.
//
// QN_TEST_APP_LOG          file the lines are appended to (standard output when unset)
// QN_TEST_APP_QUIT_IN_FRAME  frame index during whose app_frame lane 0 requests quit
// QN_TEST_SPLASH           1 shows the engine's splash over the first frames (the game keeps it off)
// QN_TEST_APP_FATAL        1 writes one fatal crash record during frame 0 (and runs on)
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "shell/qn_engine.h"
#include "crash/crash_capture.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "base/os_clock.h"

static QnAppConfig test_app_config() {
  QnAppConfig c = {};
  const char* splash = getenv("QN_TEST_SPLASH");
  if (splash && strcmp(splash, "1") == 0) c.splash_stamp = 2;
  return c;
}

const QnAppConfig qn_app_config = test_app_config();

static int g_fd = -1;
static int g_inits;  // lanes whose app_init finished (atomic)
static long g_quit_frame = -1;

static void emit(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void emit(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  // One write per line: lines of different lanes never interleave.
  ssize_t written = write(g_fd, line, (size_t)n);
  (void)written;
}

void app_register_types() {
  const char* path = getenv("QN_TEST_APP_LOG");
  g_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : 1;
  if (g_fd < 0) g_fd = 1;
  const char* quit = getenv("QN_TEST_APP_QUIT_IN_FRAME");
  if (quit) g_quit_frame = strtol(quit, nullptr, 10);
  emit("app: registered its reflected types");
}

const QnHostSchemaEntry* app_host_schema(u32* count) {
  *count = 0;
  return nullptr;
}

u64 app_state_size() { return 5000; }

void app_init(QnContext* ctx) {
  ThreadContext* lane = tctx_lane();
  // What the lane left in its temp arena must be gone by its first frame.
  arena_push(lane->temp_arenas[0], 1000, 8, 0);
  const u8* state = (const u8*)ctx->app_state;
  int zero = state && ctx->app_state_size == 5000 && state[0] == 0 && state[4999] == 0;
  emit("init slot=%u lanes=%u main=%d state_zero=%d", lane->slot, lane->lanes, is_main_thread() ? 1 : 0, zero);
  __atomic_add_fetch(&g_inits, 1, __ATOMIC_SEQ_CST);
}

void app_frame(QnContext* ctx) {
  ThreadContext* lane = tctx_lane();
  u64 used = arena_used(lane->temp_arenas[0]);
  arena_push(lane->temp_arenas[0], 4096, 8, 0);
  // wall: the process's monotonic clock, which --fixed-dt does not step.
  emit("frame slot=%u index=%u used=%llu inits=%d dt=%.6f time=%.6f wall=%.6f", lane->slot, ctx->frame_index,
       (unsigned long long)used, __atomic_load_n(&g_inits, __ATOMIC_SEQ_CST), (double)ctx->dt, (double)ctx->time,
       (double)os_now_ns() / 1e9);
  if (is_main_thread() && (long)ctx->frame_index == g_quit_frame) qn_request_quit();
  const char* fatal = getenv("QN_TEST_APP_FATAL");
  if (is_main_thread() && ctx->frame_index == 0 && fatal && strcmp(fatal, "1") == 0)
    crash_write_fatal("TEST_APP_FATAL", "the test app asked for a crash record");
}

void app_shutdown(QnContext* ctx) {
  emit("shutdown main=%d frames=%u running=%u", is_main_thread() ? 1 : 0, ctx->frame_index, qn_running());
}
