// The crash record writer. Runs inside signal handlers and on processes whose other threads
// may hold any lock: it touches only the static CrashState and raw system calls.
#include "crash/crash_record.h"
#include "crash/crash_report.h"
#include "crash/crash_store.h"
#include "crash/uploads.h"

#include <signal.h>
#include <stdlib.h>

#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Writes a crash record as text lines through a buffer in one static state, and holds the entry
// points that choose which thread and signal it describes. crash_capture_arm prepares the id and
// paths and then publishes `armed`. An entry point takes writer ownership, fills the signal fields
// and usually a captured context, and calls crash_record_write, which collects frames, writes a
// temporary file and moves it into place. Since buffers, context and paths are shared, these steps
// rely on that ownership. Of the entry points here, only the fatal one releases it, because the
// process goes on afterwards.
static CrashState g_crash_state;

CrashState* crash_state() { return &g_crash_state; }

// ---- output primitives --------------------------------------------------------------------

void crash_out_flush() {
  CrashState* s = &g_crash_state;
  // After a failed write the rest of the output is dropped, and crash_record_write later sees
  // write_error and leaves the final file alone.
  if (s->out_fill && !s->write_error) {
    u32 done = 0;
    while (done < s->out_fill) {
      // A write may accept fewer bytes than asked for, so the loop continues from where it
      // stopped.
      i64 n = os_crash_file_write(s->file, s->out_buffer + done, s->out_fill - done);
      if (n <= 0) {
        s->write_error = 1;
        break;
      }
      done += (u32)n;
    }
  }
  // Emptied even after an error: crash_out_bytes relies on this for room, and would otherwise loop
  // without progress on a full buffer.
  s->out_fill = 0;
}

void crash_out_bytes(const void* bytes, u32 count) {
  CrashState* s = &g_crash_state;
  const char* p = (const char*)bytes;
  while (count) {
    // At least 1 here, since the buffer is flushed as soon as it becomes full.
    u32 room = CRASH_OUT_CAPACITY - s->out_fill;
    u32 n = count < room ? count : room;
    for (u32 i = 0; i < n; i++) s->out_buffer[s->out_fill + i] = p[i];
    s->out_fill += n;
    p += n;
    count -= n;
    if (s->out_fill == CRASH_OUT_CAPACITY) crash_out_flush();
  }
}

static void out_cstr(const char* text) {
  u32 n = 0;
  while (text[n]) n++;
  crash_out_bytes(text, n);
}

static void out_char(char c) { crash_out_bytes(&c, 1); }

void crash_out_dec(u64 value) {
  CrashState* s = &g_crash_state;
  u32 n = 0;
  do {
    // Digits come out lowest first and are reversed below: 305 is stored as 5, 0, 3. The do loop
    // gives "0" for zero, and a u64 has at most 20 digits, within the 24 bytes of out.
    s->digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  char out[24];
  for (u32 i = 0; i < n; i++) out[i] = s->digits[n - 1 - i];
  crash_out_bytes(out, n);
}

void crash_out_hex(u64 value, u32 min_digits) {
  CrashState* s = &g_crash_state;
  // A u64 has at most 16 hex digits, so this limit keeps padding inside out. With min_digits 4,
  // 0x1f is written as "001f".
  if (min_digits > 16) min_digits = 16;
  u32 n = 0;
  do {
    s->digits[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value);
  while (n < min_digits) s->digits[n++] = '0';
  char out[24];
  for (u32 i = 0; i < n; i++) out[i] = s->digits[n - 1 - i];
  crash_out_bytes(out, n);
}

void crash_out_text(const char* text, u32 limit) {
  if (!text) return;
  for (u32 i = 0; i < limit && text[i]; i++) {
    char c = text[i];
    // A line feed inside a path or message would start a new record line, so control characters
    // become spaces. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text intact.
    if (((u8)c >= 0x01 && (u8)c <= 0x1F) || (u8)c == 0x7F) c = ' ';
    out_char(c);
  }
}

static void out_key(const char* key) {
  out_cstr(key);
  out_char(' ');
}

static void out_line_dec(const char* key, u64 value) {
  out_key(key);
  crash_out_dec(value);
  out_char('\n');
}

// A null text still writes the key, with an empty value.
static void out_line_text(const char* key, const char* text, u32 limit) {
  out_key(key);
  crash_out_text(text, limit);
  out_char('\n');
}

static void out_line_hex(const char* key, u64 value) {
  out_key(key);
  out_cstr("0x");
  crash_out_hex(value, 1);
  out_char('\n');
}

// ---- record parts -------------------------------------------------------------------------

static const char* cpu_level_name(i32 level) {
  switch (level) {
    case 0: return "sse42";
    case 1: return "avx";
    case 2: return "avx2";
    default: return "unknown";
  }
}

void crash_record_write_header(u64 thread_id, i32 lane) {
  CrashState* s = &g_crash_state;
  u64 now_ms = os_crash_unix_ms();
  i64 counter = os_qpc_now();
  // At a counter frequency of 10 MHz a tick is 100 ns, so 25,000,000 ticks since uptime_base come
  // to 2,500 ms.
  f64 ns_per_tick = 1e9 / (f64)os_qpc_frequency();
  f64 uptime = (f64)(counter - s->uptime_base) * ns_per_tick * 1e-6;
  // Must be the first line: crash_record_parse rejects a record whose first key is not "qncrash".
  out_line_dec("qncrash", 1);
  out_line_text("id", s->id, 32);
  out_line_dec("time_ms", now_ms);
  // A counter behind uptime_base gives 0, as converting a negative double to u64 is undefined.
  out_line_dec("uptime_ms", uptime > 0 ? (u64)uptime : 0);
  out_line_text("platform", "linux", 32);
  out_line_text("arch", "x86_64", 32);
  out_line_text("cpu_level", cpu_level_name(s->cpu_level), 16);
  out_line_dec("pid", os_crash_pid());
  out_line_text("exe", s->exe_path, 1024);
  out_line_text("log_file", s->log_file, 1024);
  // Context block: the slot named by the sequence at this moment, copied unchanged.
  u32 seq = __atomic_load_n(&s->context_sequence, __ATOMIC_ACQUIRE);
  // The low bit of the sequence selects one of the two slots, so sequence 7 reads slot 1.
  const CrashContextSlot* slot = &s->context_slots[seq & 1];
  // Limits the read to the slot even if the stored length is larger.
  u32 len = slot->length > CRASH_CONTEXT_CAPACITY ? CRASH_CONTEXT_CAPACITY : slot->length;
  if (len) {
    crash_out_bytes(slot->text, len);
    // Without a closing line feed the next key would become part of the last context value.
    if (slot->text[len - 1] != '\n') out_char('\n');
  }
  if (s->error_text[0]) out_line_text("error", s->error_text, 1024);
  out_line_hex("thread", thread_id);
  out_key("lane");
  // crash_out_dec takes unsigned values, so the sign is written by hand. Lane -1, a thread that is
  // no lane, becomes "-1"; widening before the negation keeps even the lowest i32 from
  // overflowing.
  if (lane < 0) {
    out_char('-');
    crash_out_dec((u64)(-(i64)lane));
  } else {
    crash_out_dec((u64)lane);
  }
  out_char('\n');
}

void crash_write_registers(const CrashCpuContext* c) {
  struct Reg {
    const char* name;
    u64 value;
  };
  // rflags is cut to its low 32 bits. The array size and the loop bound below must change
  // together.
  const Reg regs[18] = {{"rax", c->rax}, {"rbx", c->rbx}, {"rcx", c->rcx}, {"rdx", c->rdx}, {"rdi", c->rdi},
                        {"rsi", c->rsi}, {"rbp", c->rbp}, {"rsp", c->rsp}, {"r8", c->r8},   {"r9", c->r9},
                        {"r10", c->r10}, {"r11", c->r11}, {"r12", c->r12}, {"r13", c->r13}, {"r14", c->r14},
                        {"r15", c->r15}, {"rip", c->rip}, {"rflags", c->rflags & 0xFFFFFFFFu}};
  for (u32 i = 0; i < 18; i++) {
    out_cstr("reg ");
    out_cstr(regs[i].name);
    out_cstr(" 0x");
    crash_out_hex(regs[i].value, 1);
    out_char('\n');
  }
}

void crash_write_modules() {
  // The module list is scanned while the record is written, so it reflects what is loaded at that
  // moment.
  u32 count = os_crash_modules_scan();
  for (u32 i = 0; i < count; i++) {
    const CrashModule* m = os_crash_module(i);
    if (!m || !m->base) continue;
    out_cstr("module 0x");
    crash_out_hex(m->base, 1);
    out_cstr(" 0x");
    crash_out_hex(m->size, 1);
    out_char(' ');
    out_cstr(m->build_id);
    out_char(' ');
    // The path goes last because it may contain spaces and parse_module takes the rest of the line
    // as the path. It is cut at 3,072 bytes.
    crash_out_text(os_crash_module_path(m), m->path_length < 3072 ? m->path_length : 3072);
    out_char('\n');
  }
}

// On Linux the record carries the raising signal beside the code: "signal <code> <signo>
// <SIGNAME>"; records without a signal (fatal errors, stuck lanes) carry the code alone.
static void write_signal_line(u32 code) {
  CrashState* s = &g_crash_state;
  out_key("signal");
  crash_out_dec(code);
  if (s->os_signal > 0) {
    out_char(' ');
    crash_out_dec((u64)s->os_signal);
    if (s->os_signal_name) {
      out_char(' ');
      crash_out_text(s->os_signal_name, 16);
    }
  }
  out_char('\n');
}

// The caller must own the writer and have set os_signal and os_signal_name, which
// write_signal_line reads from the state.
void crash_record_write(u32 code, const char* name, u64 fault_address, const CrashCpuContext* context,
                        u64 thread_id, i32 lane, u32* frame_count) {
  CrashState* s = &g_crash_state;
  u32 frames = 0;
  if (context) {
    // A context captured from a thread may already carry its frames, which are copied up to
    // CRASH_MAX_FRAMES. Otherwise the stack is walked here from the registers.
    if (context->has_frames) {
      frames = context->frame_count < CRASH_MAX_FRAMES ? context->frame_count : CRASH_MAX_FRAMES;
      for (u32 i = 0; i < frames; i++) s->frames[i] = context->frames[i];
    } else {
      frames = crash_stack_walk(&s->unwind_context, context, s->frames, CRASH_MAX_FRAMES);
    }
  }
  // Reported before the armed check, so the caller learns the frame count even when no file is
  // written.
  if (frame_count) *frame_count = frames;
  if (!__atomic_load_n(&s->armed, __ATOMIC_ACQUIRE)) return;

  s->file = os_crash_file_create(s->tmp_path);
  if (s->file < 0) return;
  s->out_fill = 0;
  s->write_error = 0;

  crash_record_write_header(thread_id, lane);
  write_signal_line(code);
  out_line_text("signal_name", name ? name : "", 64);
  out_cstr("code 0\n");
  out_line_hex("fault_addr", fault_address);
  if (context) crash_write_registers(context);
  for (u32 i = 0; i < frames; i++) out_line_hex("frame", s->frames[i]);
  crash_write_modules();

  // Log tail: the logger's ring read once, oldest byte first, without its lock.
  u32 n = log_tail_read(s->log_tail, CRASH_LOG_TAIL_CAPACITY);
  // The count must equal the bytes written next, since the reader skips the tail by this number
  // and not by looking for a line end.
  out_line_dec("log_tail", n);
  crash_out_bytes(s->log_tail, n);
  // Separates a tail that does not end in a line feed from the "end" line.
  out_char('\n');
  // The reader sets end_seen from this line, which shows that the record was not cut short.
  out_cstr("end\n");

  crash_out_flush();
  os_crash_file_close(s->file, 1);
  s->file = -1;
  // The final name appears only after a write without errors; after a failed one the partial text
  // stays under the temporary name. last_path is relinked only once the replacement has succeeded.
  if (!s->write_error) {
    if (os_crash_file_replace(s->tmp_path, s->final_path)) os_crash_file_relink(s->final_path, s->last_path);
  }
}

// ---- capture ------------------------------------------------------------------------------

static u32 text_len(const char* s) {
  u32 n = 0;
  while (s[n]) n++;
  return n;
}

// Joins parts into out; false when the result and its terminator do not fit.
static b32 join3(char* out, u32 cap, const char* a, const char* b, const char* c) {
  const char* parts[3] = {a, b, c};
  u32 n = 0;
  for (u32 k = 0; k < 3; k++)
    for (const char* p = parts[k]; p && *p; p++) {
      // Keeps one byte for the terminator: with cap 4, "abc" fits and "abcd" returns 0. On failure
      // out is left without a terminator, so callers must not use it.
      if (n + 1 >= cap) return 0;
      out[n++] = *p;
    }
  out[n] = 0;
  return 1;
}

b32 crash_id_generate() {
  CrashState* s = &g_crash_state;
  u8 bytes[16];
  if (!os_random_bytes(bytes, sizeof bytes)) {
    s->id[0] = 0;
    return 0;
  }
  // Each byte gives two hex digits, high half first, so 0xa7 becomes "a7" and 16 bytes fill 32
  // characters.
  for (u32 i = 0; i < 16; i++) {
    s->id[i * 2] = "0123456789abcdef"[bytes[i] >> 4];
    s->id[i * 2 + 1] = "0123456789abcdef"[bytes[i] & 15];
  }
  s->id[32] = 0;
  return 1;
}

// The record, temporary and last paths for the current id.
static b32 form_paths() {
  CrashState* s = &g_crash_state;
  char name[64], tmp_name[64];
  if (!join3(name, sizeof name, s->id, ".qncrash", nullptr)) return 0;
  if (!join3(tmp_name, sizeof tmp_name, s->id, ".qncrash.tmp", nullptr)) return 0;
  // The paths are built in locals and copied once all three fit, so a failure leaves the state's
  // previous set whole.
  char final_path[CRASH_PATH_CAPACITY], tmp_path[CRASH_PATH_CAPACITY], last_path[CRASH_PATH_CAPACITY];
  if (!join3(final_path, sizeof final_path, s->pending_dir, "/", name)) return 0;
  if (!join3(tmp_path, sizeof tmp_path, s->pending_dir, "/", tmp_name)) return 0;
  // Resolves to the parent of the pending folder, so the last record sits beside that folder and
  // not among the pending ones.
  if (!join3(last_path, sizeof last_path, s->pending_dir, "/", "../last.qncrash")) return 0;
  cstr_copy_n(s->final_path, sizeof s->final_path, final_path, text_len(final_path));
  cstr_copy_n(s->tmp_path, sizeof s->tmp_path, tmp_path, text_len(tmp_path));
  cstr_copy_n(s->last_path, sizeof s->last_path, last_path, text_len(last_path));
  return 1;
}

b32 crash_capture_arm(const char* pending_folder) {
  CrashState* s = &g_crash_state;
  // A second call succeeds without looking at its argument: the folder of the first successful
  // call stays in use.
  if (__atomic_load_n(&s->armed, __ATOMIC_ACQUIRE)) return 1;
  if (!pending_folder || !os_directory_create(pending_folder)) return 0;
  u32 len = text_len(pending_folder);
  if (len == 0 || len > 1023) return 0;
  if (!crash_id_generate()) return 0;
  while (len > 1 && (pending_folder[len - 1] == '/' || pending_folder[len - 1] == '\\')) len--;
  cstr_copy_n(s->pending_dir, sizeof s->pending_dir, pending_folder, len);
  if (!form_paths()) return 0;
  // Records that earlier runs' writers never finished are settled before this run's can crash.
  crash_store_settle_temporaries(s->pending_dir, upload_now_ms());
  // A missing executable path does not stop arming; the record then has an empty exe value.
  if (!os_exe_path(s->exe_path, sizeof s->exe_path)) s->exe_path[0] = 0;
  s->cpu_level = (i32)os_cpu_detect_level();
  crash_handlers_install();
  // Set last: a handler that reads `armed` with acquire also sees the id and paths stored before
  // it. A handler that runs earlier returns from crash_record_write without creating a file.
  __atomic_exchange_n(&s->armed, 1u, __ATOMIC_ACQ_REL);
  return 1;
}

const char* crash_exception_name(u32 code) {
  switch (code) {
    case 0x80000002u: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003u: return "EXCEPTION_BREAKPOINT";
    case 0xC0000005u: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006u: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC000001Du: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC000008Cu: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC0000094u: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000096u: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FDu: return "EXCEPTION_STACK_OVERFLOW";
    case 0xC0000374u: return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409u: return "STATUS_STACK_BUFFER_OVERRUN";
    default: return "EXCEPTION";
  }
}

// Null for other signals makes write_signal_line print the number without a name.
const char* crash_signal_name(i32 signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    default: return nullptr;
  }
}

// Compares the native id of each lane slot in turn. Id 0 stands for no thread and gives -1 without
// a search.
i32 crash_lane_of_thread(u64 thread_id) {
  if (!thread_id) return -1;
  for (u32 slot = 0; slot < QN_MAX_LANES; slot++)
    if (lane_native_thread_id((u8)slot) == thread_id) return (i32)slot;
  return -1;
}

b32 crash_writer_take() {
  CrashState* s = &g_crash_state;
  u64 self = os_crash_thread_id();
  u64 expected = 0;
  // On failure the exchange puts the current owner into `expected`, which the next test uses.
  if (__atomic_compare_exchange_n(&s->writer_owner, &expected, self, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return 1;
  // The owner has come back in, for instance through a fault while writing its own record.
  // Returning 0 makes the entry point give up instead of starting a second record over the shared
  // buffers.
  if (expected == self) return 0;
  // Another thread is writing, so this one sleeps here and does not touch the shared state.
  os_crash_park_forever();
}

void crash_writer_release() { __atomic_exchange_n(&g_crash_state.writer_owner, 0ull, __ATOMIC_ACQ_REL); }

// The calling thread's own context. Read through its own capture signal so the walk starts at
// a real interrupted frame; without the signal, from this function's frame.
__attribute__((noinline)) static void capture_self(CrashCpuContext* out, u64* frames) {
  if (os_crash_capture_thread(0, os_crash_thread_id(), out, frames, CRASH_MAX_FRAMES, 100)) return;
  CrashCpuContext c = {};
  c.rip = (u64)__builtin_return_address(0);
  // On x86-64 the saved rbp and the return address lie at the frame address, 8 bytes each. Adding
  // 16 therefore gives the caller's stack pointer, matching the rip taken above.
  c.rsp = (u64)__builtin_frame_address(0) + 16;
  // Reads the caller's saved rbp through crash_safe_read, with 0 when that fails. has_frames stays
  // 0 in this fallback, so crash_record_write walks the stack itself.
  if (!crash_safe_read((u64)__builtin_frame_address(0), &c.rbp, 8)) c.rbp = 0;
  *out = c;
}

void crash_write_exception(const CrashFaultInfo* fault) {
  CrashState* s = &g_crash_state;
  if (!crash_writer_take()) return;
  u64 self = os_crash_thread_id();
  // Set after ownership is taken and before the record is written, as write_signal_line reads both
  // fields. Ownership is kept on return, so a further fault on this thread writes no second
  // record.
  s->os_signal = fault->signal_number;
  s->os_signal_name = crash_signal_name(fault->signal_number);
  u32 frames = 0;
  crash_record_write(fault->code, crash_exception_name(fault->code), fault->fault_address, fault->context, self,
                     crash_lane_of_thread(self), &frames);
}

void crash_write_abort(const CrashCpuContext* context) {
  CrashState* s = &g_crash_state;
  if (!crash_writer_take()) return;
  u64 self = os_crash_thread_id();
  // A signal's own context describes the interrupted code; without one the calling thread is
  // captured at this point.
  if (context) {
    s->captured_context = *context;
  } else {
    capture_self(&s->captured_context, s->captured_frames);
  }
  s->os_signal = SIGABRT;
  s->os_signal_name = "SIGABRT";
  u32 frames = 0;
  crash_record_write(CRASH_CODE_ABORT, "SIGABRT", 0, &s->captured_context, self, crash_lane_of_thread(self), &frames);
}

void crash_write_fatal_record(const char* name, const char* message) {
  CrashState* s = &g_crash_state;
  if (!crash_writer_take()) return;
  u32 n = 0;
  if (message)
    for (; n < CRASH_ERROR_CAPACITY - 1 && message[n]; n++) s->error_text[n] = (u8)message[n] < 0x20 ? ' ' : message[n];
  s->error_text[n] = 0;
  u64 self = os_crash_thread_id();
  capture_self(&s->captured_context, s->captured_frames);
  s->os_signal = 0;
  s->os_signal_name = nullptr;
  u32 frames = 0;
  crash_record_write(0, name, 0, &s->captured_context, self, crash_lane_of_thread(self), &frames);
  // The process goes on: a later record must neither carry this message nor replace this file.
  s->error_text[0] = 0;
  // An unarmed writer has no id or paths to renew.
  if (__atomic_load_n(&s->armed, __ATOMIC_ACQUIRE)) {
    char previous[33];
    cstr_copy_n(previous, sizeof previous, s->id, 32);
    if (!crash_id_generate() || !form_paths()) {
      // A failed crash_id_generate empties the id, so the previous one is put back and the paths
      // are formed again to match it.
      cstr_copy_n(s->id, sizeof s->id, previous, 32);
      form_paths();
      QN_LOG_WARN("crash", "crash_write_fatal: no new crash id; a later record replaces this one");
    }
  }
  crash_writer_release();
}

void crash_write_watchdog(u64 thread_id) {
  CrashState* s = &g_crash_state;
  if (!crash_writer_take()) return;
  u64 self = os_crash_thread_id();
  u64 described = self;
  // Id 0, the caller's own id or a failed suspension all lead to a record of the calling thread
  // instead. `described` follows that choice, so the thread, lane and stack in the record belong
  // together.
  if (thread_id && thread_id != self &&
      os_thread_suspend_context(thread_id, &s->captured_context, s->captured_frames, CRASH_MAX_FRAMES)) {
    described = thread_id;
  } else {
    capture_self(&s->captured_context, s->captured_frames);
  }
  s->os_signal = 0;
  s->os_signal_name = nullptr;
  u32 frames = 0;
  crash_record_write(CRASH_CODE_ABORT, "LANE_WATCHDOG", 0, &s->captured_context, described,
                     crash_lane_of_thread(described), &frames);
}

void crash_abort_stuck_lane(u64 thread_id) {
  if (thread_id) os_thread_log_state(thread_id);
  // The writer stays owned after this call. If abort leads this same thread into
  // crash_write_abort, crash_writer_take returns 0 there and the watchdog record is not replaced.
  crash_write_watchdog(thread_id);
  abort();
}
