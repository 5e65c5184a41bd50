// Crash capture entry points over the record writer, the store and the report.
#include "crash/crash_capture.h"

#include "crash/crash_report.h"
#include "lib/multicore_runtime.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"

static CrashCaptureState g_session;

CrashCaptureState* crash_capture_state() { return &g_session; }

void crash_capture_set_session(const char* log_path, i64 start_counter) {
  CrashState* s = crash_state();
  u32 n = 0;
  if (log_path)
    while (log_path[n] && n < CRASH_LOG_PATH_CAPACITY - 1) n++;
  cstr_copy_n(g_session.log_path, sizeof g_session.log_path, log_path ? log_path : "", n);
  cstr_copy_n(s->log_file, sizeof s->log_file, log_path ? log_path : "", n);
  g_session.start_counter = start_counter;
  s->uptime_base = start_counter;
  // os_init calls this first thing: the handlers are in place from then on, armed or not, and
  // the lane watchdog reads threads and ends the process through crash capture.
  crash_handlers_install();
  crash_watchdog_probes_install();
}

void crash_watchdog_probes_install() {
  static const LaneWatchdogProbes probes = {os_thread_run_state, os_thread_cpu_times, os_thread_stack_snapshot,
                                            crash_abort_stuck_thread, nullptr, nullptr};
  lane_watchdog_set_probes(&probes);
}

// Crash capture hears of the session from the platform's start-up.
__attribute__((constructor)) static void crash_capture_listen_for_session() {
  os_set_session_listener(crash_capture_set_session);
}

void crash_on_abort(int) { crash_write_abort(nullptr); }

i32 crash_exception_filter(void* fault_info) {
  if (!fault_info) return 1;
  return crash_fault_filter((const CrashFaultInfo*)fault_info);
}

b32 crash_capture_init() {
  crash_watchdog_probes_install();
  char root[CRASH_PATH_CAPACITY];
  if (!crash_store_root(root, sizeof root)) return 0;
  Arena* scratch = tctx_scratch(nullptr);
  TempScope scope = temp_begin(scratch);
  b32 ok = 0;
  // The folder text grows from 290 bytes until it fits.
  for (u64 cap = 290; cap <= (1u << 16); cap *= 2) {
    char* folder = (char*)arena_push(scratch, cap, 1, 0);
    if (!folder) break;
    auto pack = fmt_pack((const char*)root);
    FormatArgs args = pack.args();
    i32 cut = 0;
    format_buffer_ex(folder, cap, "%/crashes/pending", &args, &cut);
    if (!cut) {
      ok = crash_capture_arm(folder);
      break;
    }
  }
  temp_end(scope);
  return ok;
}

void crash_set_context(const CrashBuildInfo* build, const CrashAppInfo* app) {
  if (!build || !app) return;
  Arena* scratch = tctx_scratch(nullptr);
  TempScope scope = temp_begin(scratch);
  Allocator allocator;
  arena_allocator(&allocator, scratch);
  String text = crash_context_render(build, app, &allocator);
  crash_context_install(text.value, text.len);
  temp_end(scope);
}

void crash_write_fatal(const char* name, const char* message) { crash_write_fatal_record(name, message); }

void crash_abort_stuck_thread(u64 thread_id) { crash_abort_stuck_lane(thread_id); }

u32 os_thread_stack_snapshot(u64 thread_id, u64* out, u32 max) {
  return os_thread_stack_snapshot_of(thread_id, out, max);
}

u32 os_thread_run_state(u64 thread_id) { return os_thread_run_state_of(thread_id); }
