// Fatal exception report. Runs inside the fault handler after the crash record: static
// buffers and raw writes only.
#include "crash/crash_report.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crash/crash_record.h"
#include "os/os.h"

// Turns a fault into readable text on standard error and, when the report file opens, in that file
// too. Text is built through TextOut in fixed buffers and sent with raw writes. The signal hooks
// at the end pass a fault to crash_fault_filter, which writes the crash record first, then takes
// the report lock and emits header, stack trace and registers in turn. The static report buffers
// are shared, so the filter fills them while it holds that lock. An abort gets a record but no
// report.
#define REPORT_TRACE_CAPACITY 65536u
#define REPORT_SMALL_CAPACITY 1024u
#define REPORT_MAX_FRAMES 50u

// Bounded cursor over a caller's buffer. length leaves out the closing NUL and stays below
// capacity, so 1024 bytes hold at most 1023 characters.
struct TextOut {
  char* buffer;
  u32 capacity;
  u32 length;
};

static void put(TextOut* t, const char* s, u32 n) {
  // Text that does not fit is cut without notice; the + 1 keeps room for the NUL. With capacity 8
  // and length 5, two more bytes are taken and the NUL lands at index 7.
  for (u32 i = 0; i < n && t->length + 1 < t->capacity; i++) t->buffer[t->length++] = s[i];
  if (t->capacity) t->buffer[t->length] = 0;
}

static void put_cstr(TextOut* t, const char* s) {
  u32 n = 0;
  while (s[n]) n++;
  put(t, s, n);
}

// Digits come out lowest first and are then reversed. The do loop runs once even for 0, which
// prints "0"; 16 digits hold the largest u64.
static void put_hex(TextOut* t, u64 v) {
  char d[16];
  u32 n = 0;
  do {
    d[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  char o[16];
  for (u32 i = 0; i < n; i++) o[i] = d[n - 1 - i];
  put(t, o, n);
}

// Pads with leading zeros: month 3 with min_digits 2 gives "03", and longer numbers keep all their
// digits. min_digits must not exceed 24, the size of d.
static void put_dec(TextOut* t, u64 v, u32 min_digits) {
  char d[24];
  u32 n = 0;
  do {
    d[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n < min_digits) d[n++] = '0';
  char o[24];
  for (u32 i = 0; i < n; i++) o[i] = d[n - 1 - i];
  put(t, o, n);
}

const char* crash_report_exception_name(u32 code) {
  switch (code) {
    case 0x80000002u: return "DATATYPE_MISALIGNMENT";
    case 0x80000003u: return "BREAKPOINT";
    case 0x80000004u: return "SINGLE_STEP";
    case 0xC0000005u: return "ACCESS_VIOLATION";
    case 0xC0000006u: return "IN_PAGE_ERROR";
    case 0xC000001Du: return "ILLEGAL_INSTRUCTION";
    case 0xC0000025u: return "NONCONTINUABLE_EXCEPTION";
    case 0xC0000026u: return "INVALID_DISPOSITION";
    case 0xC000008Cu: return "ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008Du: return "FLT_DENORMAL_OPERAND";
    case 0xC000008Eu: return "FLT_DIVIDE_BY_ZERO";
    case 0xC000008Fu: return "FLT_INEXACT_RESULT";
    case 0xC0000090u: return "FLT_INVALID_OPERATION";
    case 0xC0000091u: return "FLT_OVERFLOW";
    case 0xC0000092u: return "FLT_STACK_CHECK";
    case 0xC0000093u: return "FLT_UNDERFLOW";
    case 0xC0000094u: return "INT_DIVIDE_BY_ZERO";
    case 0xC0000095u: return "INT_OVERFLOW";
    case 0xC0000096u: return "PRIV_INSTRUCTION";
    case 0xC00000FDu: return "STACK_OVERFLOW";
    default: return "UNKNOWN_EXCEPTION";
  }
}

// Holds one symbol name at a time; each lookup overwrites it, so the text is copied out before the
// next frame.
static char g_symbol[513];

// Each address gives one line: module!symbol+0xoffset when a symbol is found, module+0xoffset from
// the module's base when not, and the bare address when no module with a path contains it. With
// first_index 2 the first line is numbered [2].
u32 crash_format_stack_trace(char* out, u32 capacity, const u64* addresses, u32 count, u32 first_index) {
  TextOut t = {out, capacity, 0};
  if (capacity) out[0] = 0;
  put_cstr(&t, "\n===== STACK TRACE =====\n");
  u32 modules = os_crash_modules_scan();
  for (u32 i = 0; i < count; i++) {
    u64 a = addresses[i];
    put_cstr(&t, "  [");
    put_dec(&t, first_index + i, 1);
    put_cstr(&t, "] ");
    const CrashModule* m = nullptr;
    for (u32 k = 0; k < modules; k++) {
      const CrashModule* c = os_crash_module(k);
      // The first test keeps the subtraction from wrapping; comparing the offset with size avoids
      // a base + size that could overflow.
      if (a >= c->base && a - c->base < c->size) {
        m = c;
        break;
      }
    }
    if (!m || !m->path_length) {
      put_cstr(&t, "0x");
      put_hex(&t, a);
    } else {
      const char* path = os_crash_module_path(m);
      u32 name_at = 0;
      // Finds the part after the last '/': "/usr/lib/libc.so" gives name_at 9 and prints
      // "libc.so".
      for (u32 k = 0; k < m->path_length; k++)
        if (path[k] == '/') name_at = k + 1;
      put(&t, path + name_at, m->path_length - name_at);
      u64 displacement = 0;
      if (os_crash_symbol(m, a, g_symbol, sizeof g_symbol, &displacement)) {
        put_cstr(&t, "!");
        put_cstr(&t, g_symbol);
        put_cstr(&t, "+0x");
        put_hex(&t, displacement);
      } else {
        put_cstr(&t, "+0x");
        put_hex(&t, a - m->base);
      }
    }
    put_cstr(&t, "\n");
  }
  put_cstr(&t, "=======================\n");
  return t.length;
}

// The report lock: a recursive owner word, since only the crash writer's owner (and its own
// re-entries) reach the report.
static u64 g_report_owner;
// Nesting count, changed only by the thread that holds g_report_owner, so it needs no atomics.
static u32 g_report_depth;

static void report_lock() {
  u64 self = os_crash_thread_id();
  // Only this thread stores its own id, so equality proves ownership. Without this test a second
  // fault during the report would wait for itself.
  if (__atomic_load_n(&g_report_owner, __ATOMIC_ACQUIRE) == self) {
    g_report_depth++;
    return;
  }
  u64 expected = 0;
  // A failed exchange writes the present owner into expected, so it must be set back to 0 before
  // another try.
  while (!__atomic_compare_exchange_n(&g_report_owner, &expected, self, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    expected = 0;
    os_crash_park_forever();
  }
  g_report_depth = 1;
}

static void report_unlock() {
  if (--g_report_depth == 0) __atomic_store_n(&g_report_owner, 0ull, __ATOMIC_RELEASE);
}

static char g_trace[REPORT_TRACE_CAPACITY];
static char g_header[REPORT_SMALL_CAPACITY];
static char g_registers[REPORT_SMALL_CAPACITY];
static char g_line[REPORT_SMALL_CAPACITY];
static u64 g_report_frames[REPORT_MAX_FRAMES];
static CrashCpuContext g_report_unwind;

// Continues after short writes. An error or a zero result gives up the rest of this block.
static void write_fd(int fd, const char* text, u32 n) {
  while (n) {
    ssize_t w = write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= (u32)w;
  }
}

static void put_reg(TextOut* t, const char* label, u64 value, const char* tail) {
  put_cstr(t, label);
  put_hex(t, value);
  put_cstr(t, tail);
}

static char g_report_folder[4000] = "crashes";

void crash_report_set_folder(const char* folder) {
  u32 n = 0;
  while (folder && folder[n]) n++;
  // The longest folder taken has 3999 characters, as the NUL must fit too. Null or empty text
  // changes nothing.
  if (!n || n >= sizeof g_report_folder) return;
  memcpy(g_report_folder, folder, n + 1);
}

// Each part is sent out as soon as it is built, so a fault further on still leaves the earlier
// parts. Without a file, standard error gets all but the registers.
i32 crash_fault_filter(const CrashFaultInfo* fault) {
  crash_write_exception(fault);  // a thread that does not own the writer stops there for good
  report_lock();
  // The result is ignored because the folder may exist already. Only the last folder of the path
  // is made; if that fails, open fails too and fd stays negative.
  mkdir(g_report_folder, 0777);
  u32 year, month, day, hour, minute, second;
  os_crash_local_time(&year, &month, &day, &hour, &minute, &second);
  // The suffix is "/crash_", eight date digits, "_", six time digits and ".txt", 26 characters, so
  // 64 extra bytes leave ample room.
  char path[sizeof g_report_folder + 64];
  TextOut p = {path, sizeof path, 0};
  put_cstr(&p, g_report_folder);
  put_cstr(&p, "/crash_");
  put_dec(&p, year, 4), put_dec(&p, month, 2), put_dec(&p, day, 2), put_cstr(&p, "_");
  put_dec(&p, hour, 2), put_dec(&p, minute, 2), put_dec(&p, second, 2), put_cstr(&p, ".txt");
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  TextOut h = {g_header, sizeof g_header, 0};
  put_cstr(&h, "\n===== FATAL EXCEPTION =====\nException: ");
  put_cstr(&h, crash_report_exception_name(fault->code));
  put_cstr(&h, " (0x");
  put_hex(&h, fault->code);
  put_cstr(&h, ")\nAddress: 0x");
  put_hex(&h, fault->exception_address);
  put_cstr(&h, "\n");
  if (fault->code == CRASH_CODE_ACCESS_VIOLATION) {
    put_cstr(&h, "Access violation ");
    put_cstr(&h, fault->access_kind == 0 ? "reading" : fault->access_kind == 1 ? "writing" : "executing");
    put_cstr(&h, " address: 0x");
    put_hex(&h, fault->fault_address);
    put_cstr(&h, "\n");
  }
  os_crash_stderr(g_header, h.length);
  if (fd >= 0) {
    TextOut l = {g_line, sizeof g_line, 0};
    put_cstr(&l, "Crash dump generated at ");
    put_dec(&l, year, 4), put_cstr(&l, "-"), put_dec(&l, month, 2), put_cstr(&l, "-"), put_dec(&l, day, 2);
    put_cstr(&l, " ");
    put_dec(&l, hour, 2), put_cstr(&l, ":"), put_dec(&l, minute, 2), put_cstr(&l, ":"), put_dec(&l, second, 2);
    put_cstr(&l, "\n");
    write_fd(fd, g_line, l.length);
    write_fd(fd, g_header, h.length);
  }

  u32 frames = 0;
  if (fault->context) {
    frames = crash_stack_walk(&g_report_unwind, fault->context, g_report_frames, REPORT_MAX_FRAMES);
    // A zero address ends the trace, and the frames after it are dropped.
    for (u32 i = 0; i < frames; i++)
      if (!g_report_frames[i]) {
        frames = i;
        break;
      }
  }
  u32 trace = crash_format_stack_trace(g_trace, sizeof g_trace, g_report_frames, frames, 0);
  os_crash_stderr(g_trace, trace);
  if (fd >= 0) {
    write_fd(fd, g_trace, trace);
    TextOut r = {g_registers, sizeof g_registers, 0};
    const CrashCpuContext* c = fault->context;
    // Stands in for a null context, so the register block keeps its shape and shows zeros.
    CrashCpuContext zero = {};
    if (!c) c = &zero;
    put_cstr(&r, "\nRegisters:\n");
    put_reg(&r, "RAX=", c->rax, " "), put_reg(&r, "RBX=", c->rbx, " "), put_reg(&r, "RCX=", c->rcx, "\n");
    put_reg(&r, "RDX=", c->rdx, " "), put_reg(&r, "RSI=", c->rsi, " "), put_reg(&r, "RDI=", c->rdi, "\n");
    put_reg(&r, "RIP=", c->rip, " "), put_reg(&r, "RSP=", c->rsp, " "), put_reg(&r, "RBP=", c->rbp, "\n");
    put_reg(&r, "R8 =", c->r8, " "), put_reg(&r, "R9 =", c->r9, " "), put_reg(&r, "R10=", c->r10, "\n");
    put_reg(&r, "R11=", c->r11, " "), put_reg(&r, "R12=", c->r12, " "), put_reg(&r, "R13=", c->r13, "\n");
    put_reg(&r, "R14=", c->r14, " "), put_reg(&r, "R15=", c->r15, "\n");
    write_fd(fd, g_registers, r.length);
    close(fd);
    // g_line has already gone to the file as its first line and can be used again. A long path is
    // cut to its 1024 bytes.
    TextOut s = {g_line, sizeof g_line, 0};
    put_cstr(&s, "\nCrash dump saved to: ");
    put_cstr(&s, path);
    put_cstr(&s, "\n");
    os_crash_stderr(g_line, s.length);
  }
  os_crash_stderr("===========================\n", 28);
  report_unlock();
  return 1;
}

// ---- hooks of the platform layer's signal handlers ----------------------------------------

static void crash_signal_exception(i32 signal_number, u32 code, u64 fault_address, u64 exception_address, u32 access_kind,
                            const CrashCpuContext* context) {
  CrashFaultInfo info = {signal_number, code, fault_address, exception_address, access_kind, context};
  crash_fault_filter(&info);
}

static void crash_signal_abort(const CrashCpuContext* context) { crash_write_abort(context); }

void crash_handlers_install() {
  // Static, so the pointer handed over stays valid after this function returns.
  static const OsCrashHooks hooks = {crash_signal_exception, crash_signal_abort};
  os_crash_handlers_install(&hooks);
}
