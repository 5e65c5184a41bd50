// Crash capture over Linux: fault and abort signals on an alternate stack, register contexts
// from the ucontext, stack walks with the unwinder (frame pointers as a fallback), modules from
// /proc/self/maps with their GNU build ids, symbols from the ELF symbol tables, and captures of
// another thread's stack by signalling it. Everything a handler reaches is async-signal-safe.
// A SIGSEGV in the guard region below the faulting thread's stack is recorded as a stack overflow.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include "lib/string_builder.h"
#include "os/os.h"
#include "os/os_linux_internal.h"

// What crash capture asked to be called from the handlers below.
static OsCrashHooks g_hooks;

// ---- small helpers ------------------------------------------------------------------------

static void c_copy(char* dst, u32 cap, const char* src, u32 len) {
  if (!cap) return;
  if (len > cap - 1) len = cap - 1;
  for (u32 i = 0; i < len; i++) dst[i] = src[i];
  dst[len] = 0;
}

static void mem_zero(void* p, u64 n) {
  volatile u8* b = (volatile u8*)p;
  for (u64 i = 0; i < n; i++) b[i] = 0;
}

u64 os_crash_thread_id() { return (u64)syscall(SYS_gettid); }
u32 os_crash_pid() { return (u32)syscall(SYS_getpid); }

u64 os_crash_unix_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (u64)ts.tv_sec * 1000ull + (u64)ts.tv_nsec / 1000000ull;
}

void os_crash_stderr(const char* text, u32 length) {
  while (length) {
    ssize_t n = write(2, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= (u32)n;
  }
}

[[noreturn]] void os_crash_park_forever() {
  for (;;) {
    struct timespec ts = {3600, 0};
    nanosleep(&ts, nullptr);
  }
}

// ---- safe reads ---------------------------------------------------------------------------

static i32 g_pipe_fds[2] = {-1, -1};
static i32 g_vm_readv_broken;

b32 crash_safe_read(u64 address, void* destination, u64 size) {
  if (!size) return 1;
  if (!address) return 0;
  if (!__atomic_load_n(&g_vm_readv_broken, __ATOMIC_RELAXED)) {
    struct iovec local = {destination, size};
    struct iovec remote = {(void*)address, size};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == (ssize_t)size) return 1;
    if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return 0;
    __atomic_store_n(&g_vm_readv_broken, 1, __ATOMIC_RELAXED);
  }
  // Without process_vm_readv: the kernel checks the source of a pipe write and answers EFAULT.
  if (g_pipe_fds[0] < 0) return 0;
  u8* out = (u8*)destination;
  while (size) {
    u64 chunk = size > 4096 ? 4096 : size;
    ssize_t w = write(g_pipe_fds[1], (const void*)address, chunk);
    if (w <= 0) return 0;
    ssize_t r = read(g_pipe_fds[0], out, (size_t)w);
    if (r != w) return 0;
    address += (u64)w;
    out += w;
    size -= (u64)w;
  }
  return 1;
}

// ---- stack walk ---------------------------------------------------------------------------

struct UnwindWalk {
  u64 target_ip;
  u64* out;
  u32 max;
  u32 count;
  u32 found;
};

static _Unwind_Reason_Code unwind_step(struct _Unwind_Context* uc, void* arg) {
  UnwindWalk* w = (UnwindWalk*)arg;
  int before = 0;
  u64 ip = (u64)_Unwind_GetIPInfo(uc, &before);
  if (!w->found) {
    // The interrupted frame is the one after the signal frame: its ip is exact.
    if (before && ip == w->target_ip) w->found = 1;
    else return _URC_NO_REASON;
  }
  if (!ip || w->count >= w->max) return _URC_END_OF_STACK;
  w->out[w->count++] = ip;
  return _URC_NO_REASON;
}

// Frame pointer chain with the leaf rule: without a usable rbp the return address is at rsp.
static u32 frame_pointer_walk(CrashCpuContext* c, u64* out, u32 n) {
  u64 pc = c->rip, sp = c->rsp, fp = c->rbp;
  if (!pc) return 0;
  u32 count = 0;
  while (count < n) {
    out[count++] = pc;
    u64 next_pc = 0, next_sp = 0, next_fp = fp;
    u64 pair[2];
    if (fp >= sp && (fp & 7) == 0 && fp - sp < (64ull << 20) && crash_safe_read(fp, pair, sizeof pair)) {
      next_fp = pair[0];
      next_pc = pair[1];
      next_sp = fp + 16;
    } else {
      u64 ret;
      if (!crash_safe_read(sp, &ret, 8)) break;
      next_pc = ret;
      next_sp = sp + 8;
    }
    if (next_sp < sp || (next_sp == sp && next_pc == pc) || !next_pc) break;
    pc = next_pc;
    sp = next_sp;
    fp = next_fp;
    c->rip = pc;
    c->rsp = sp;
    c->rbp = fp;
  }
  return count;
}

u32 crash_stack_walk(CrashCpuContext* destination, const CrashCpuContext* source, u64* out, u32 n) {
  *destination = *source;
  if (!destination->rip || !n) return 0;
  UnwindWalk walk = {destination->rip, out, n, 0, 0};
  _Unwind_Backtrace(unwind_step, &walk);
  if (walk.found && walk.count) return walk.count;
  return frame_pointer_walk(destination, out, n);
}

// ---- modules ------------------------------------------------------------------------------

#define MAPS_BUFFER 65536u
#define MODULE_PATH_POOL (1u << 20)

static CrashModule g_modules[CRASH_MAX_MODULES];
static char g_module_paths[MODULE_PATH_POOL];
static char g_maps_buffer[MAPS_BUFFER];
static u8 g_elf_scratch[4096];
static u32 g_module_count;

static u64 parse_hex(const char** p, const char* end) {
  u64 v = 0;
  while (*p < end) {
    char c = **p;
    u32 d;
    if (c >= '0' && c <= '9') d = (u32)(c - '0');
    else if (c >= 'a' && c <= 'f') d = (u32)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = (u32)(c - 'A' + 10);
    else break;
    v = v * 16 + d;
    (*p)++;
  }
  return v;
}

static void skip_field(const char** p, const char* end) {
  while (*p < end && **p != ' ') (*p)++;
  while (*p < end && **p == ' ') (*p)++;
}

// Reads the ELF headers at the load address: validity, the load bias and the GNU build id.
static b32 module_inspect(CrashModule* m) {
  Elf64_Ehdr eh;
  if (!crash_safe_read(m->base, &eh, sizeof eh)) return 0;
  if (eh.e_ident[EI_MAG0] != ELFMAG0 || eh.e_ident[EI_MAG1] != ELFMAG1 || eh.e_ident[EI_MAG2] != ELFMAG2 ||
      eh.e_ident[EI_MAG3] != ELFMAG3 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return 0;
  if (eh.e_type != ET_EXEC && eh.e_type != ET_DYN) return 0;
  c_copy(m->build_id, sizeof m->build_id, "-", 1);
  m->bias = m->base;
  u32 phnum = eh.e_phnum < 64 ? eh.e_phnum : 64;
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || !phnum) return 1;
  Elf64_Phdr ph[64];
  if (!crash_safe_read(m->base + eh.e_phoff, ph, phnum * sizeof(Elf64_Phdr))) return 1;
  u64 low = ~0ull;
  for (u32 i = 0; i < phnum; i++)
    if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr < low) low = ph[i].p_vaddr;
  if (low != ~0ull) m->bias = m->base - (low & ~0xFFFull);
  for (u32 i = 0; i < phnum; i++) {
    if (ph[i].p_type != PT_NOTE) continue;
    u64 size = ph[i].p_memsz < sizeof g_elf_scratch ? ph[i].p_memsz : sizeof g_elf_scratch;
    if (!crash_safe_read(m->bias + ph[i].p_vaddr, g_elf_scratch, size)) continue;
    u64 at = 0;
    while (at + sizeof(Elf64_Nhdr) <= size) {
      Elf64_Nhdr nh;
      for (u32 b = 0; b < sizeof nh; b++) ((u8*)&nh)[b] = g_elf_scratch[at + b];
      u64 name_at = at + sizeof nh;
      u64 desc_at = name_at + ((nh.n_namesz + 3) & ~3u);
      u64 next = desc_at + ((nh.n_descsz + 3) & ~3u);
      if (next > size) break;
      const u8* name = g_elf_scratch + name_at;
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && name[0] == 'G' && name[1] == 'N' && name[2] == 'U' &&
          name[3] == 0 && nh.n_descsz == 20) {
        for (u32 b = 0; b < 20; b++) {
          u8 v = g_elf_scratch[desc_at + b];
          m->build_id[b * 2] = "0123456789abcdef"[v >> 4];
          m->build_id[b * 2 + 1] = "0123456789abcdef"[v & 15];
        }
        m->build_id[40] = 0;
        return 1;
      }
      at = next;
    }
  }
  return 1;
}

u32 os_crash_modules_scan() {
  g_module_count = 0;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  u32 head = 0, fill = 0, pool = 0;
  b32 eof = 0;
  CrashModule* open_module = nullptr;  // the module whose mappings are being joined
  while (!eof || head < fill) {
    u32 line_end = head;
    while (line_end < fill && g_maps_buffer[line_end] != '\n') line_end++;
    if (line_end == fill && !eof && (head > 0 || fill < MAPS_BUFFER)) {
      // No whole line left: keep the partial one at the front and read more.
      for (u32 i = head; i < fill; i++) g_maps_buffer[i - head] = g_maps_buffer[i];
      fill -= head;
      head = 0;
      ssize_t n = read(fd, g_maps_buffer + fill, MAPS_BUFFER - fill);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) eof = 1;
      else fill += (u32)n;
      continue;
    }
    const char* p = g_maps_buffer + head;
    const char* end = g_maps_buffer + line_end;
    u64 start = parse_hex(&p, end);
    if (p < end && *p == '-') p++;
    u64 stop = parse_hex(&p, end);
    skip_field(&p, end);  // to perms
    skip_field(&p, end);  // perms -> offset
    u64 offset = parse_hex(&p, end);
    skip_field(&p, end);  // -> dev
    skip_field(&p, end);  // dev -> inode
    skip_field(&p, end);  // inode -> path
    const char* path = p;
    u32 path_len = (u32)(end - p);
    if (path_len > CRASH_MODULE_PATH_MAX) path_len = CRASH_MODULE_PATH_MAX;

    // Later mappings of the same file (the listing keeps them together) extend the module.
    b32 same = open_module && path_len == open_module->path_length && start >= open_module->base;
    if (same) {
      const char* known = g_module_paths + open_module->path_offset;
      for (u32 i = 0; i < path_len; i++)
        if (known[i] != path[i]) {
          same = 0;
          break;
        }
    }
    if (same) {
      open_module->size = stop - open_module->base;
    } else {
      open_module = nullptr;
      if (path_len && path[0] == '/' && offset == 0 && g_module_count < CRASH_MAX_MODULES &&
          pool + path_len + 1 <= MODULE_PATH_POOL) {
        CrashModule* m = &g_modules[g_module_count];
        mem_zero(m, sizeof *m);
        m->base = start;
        m->size = stop - start;
        m->path_offset = pool;
        m->path_length = path_len;
        c_copy(g_module_paths + pool, path_len + 1, path, path_len);
        if (module_inspect(m)) {
          pool += path_len + 1;
          g_module_count++;
          open_module = m;
        }
      }
    }
    // Next line (a line longer than the buffer is dropped whole).
    head = line_end < fill ? line_end + 1 : fill;
  }
  close(fd);
  return g_module_count;
}

const CrashModule* os_crash_module(u32 index) { return index < g_module_count ? &g_modules[index] : nullptr; }
const char* os_crash_module_path(const CrashModule* m) { return g_module_paths + m->path_offset; }

// ---- symbols from the ELF symbol table on disk --------------------------------------------

static b32 pread_all(int fd, void* out, u64 size, u64 offset) {
  u8* p = (u8*)out;
  while (size) {
    ssize_t n = pread(fd, p, size, (off_t)offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    size -= (u64)n;
    offset += (u64)n;
  }
  return 1;
}

static Elf64_Sym g_sym_chunk[256];
static Elf64_Shdr g_section_chunk[64];

b32 os_crash_symbol(const CrashModule* module, u64 address, char* out, u32 capacity, u64* displacement) {
  if (!module || !capacity) return 0;
  out[0] = 0;
  char path[CRASH_MODULE_PATH_MAX + 1];
  c_copy(path, sizeof path, os_crash_module_path(module), module->path_length);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  u64 rel = address - module->bias;
  b32 found = 0;
  Elf64_Ehdr eh;
  if (pread_all(fd, &eh, sizeof eh, 0) && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum) {
    // Prefer the full symbol table; the dynamic one when it was stripped.
    for (u32 want = SHT_SYMTAB; !found && (want == SHT_SYMTAB || want == SHT_DYNSYM);
         want = (want == SHT_SYMTAB ? (u32)SHT_DYNSYM : 0u)) {
      Elf64_Shdr table = {}, strings = {};
      b32 have = 0;
      for (u32 base = 0; base < eh.e_shnum && !have; base += 64) {
        u32 n = eh.e_shnum - base < 64 ? eh.e_shnum - base : 64;
        if (!pread_all(fd, g_section_chunk, n * sizeof(Elf64_Shdr), eh.e_shoff + (u64)base * sizeof(Elf64_Shdr)))
          break;
        for (u32 i = 0; i < n; i++)
          if (g_section_chunk[i].sh_type == want) {
            table = g_section_chunk[i];
            have = 1;
            break;
          }
      }
      if (!have || table.sh_entsize != sizeof(Elf64_Sym) || table.sh_link >= eh.e_shnum) continue;
      if (!pread_all(fd, &strings, sizeof strings, eh.e_shoff + (u64)table.sh_link * sizeof(Elf64_Shdr))) continue;
      u64 total = table.sh_size / sizeof(Elf64_Sym);
      u64 best_value = 0;
      u32 best_name = 0;
      b32 best = 0;
      for (u64 at = 0; at < total; at += 256) {
        u64 n = total - at < 256 ? total - at : 256;
        if (!pread_all(fd, g_sym_chunk, n * sizeof(Elf64_Sym), table.sh_offset + at * sizeof(Elf64_Sym))) break;
        for (u64 i = 0; i < n; i++) {
          const Elf64_Sym* s = &g_sym_chunk[i];
          if (ELF64_ST_TYPE(s->st_info) != STT_FUNC || !s->st_value || s->st_shndx == SHN_UNDEF) continue;
          b32 inside = rel >= s->st_value && (rel < s->st_value + s->st_size || (!s->st_size && rel == s->st_value));
          if (inside && (!best || s->st_value > best_value)) {
            best = 1;
            best_value = s->st_value;
            best_name = s->st_name;
          }
        }
      }
      if (best && best_name < strings.sh_size) {
        u64 room = strings.sh_size - best_name;
        u32 want_bytes = capacity - 1 < room ? capacity - 1 : (u32)room;
        if (pread_all(fd, out, want_bytes, strings.sh_offset + best_name)) {
          out[want_bytes] = 0;
          *displacement = rel - best_value;
          found = out[0] != 0;
        }
      }
    }
  }
  close(fd);
  return found;
}

// ---- files --------------------------------------------------------------------------------

i64 os_crash_file_create(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? -1 : (i64)fd;
}

i64 os_crash_file_write(i64 file, const void* bytes, u32 count) {
  for (;;) {
    ssize_t n = write((int)file, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void os_crash_file_close(i64 file, b32 sync) {
  if (file < 0) return;
  if (sync) fsync((int)file);
  close((int)file);
}

b32 os_crash_file_replace(const char* from, const char* to) { return rename(from, to) == 0; }

void os_crash_file_relink(const char* target, const char* link_path) {
  unlink(link_path);
  (void)link(target, link_path);
}

// ---- local time ---------------------------------------------------------------------------

static i64 g_utc_offset_s;

static void civil_from_days(i64 z, u32* y, u32* m, u32* d) {
  z += 719468;
  i64 era = (z >= 0 ? z : z - 146096) / 146097;
  u64 doe = (u64)(z - era * 146097);
  u64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  i64 year = (i64)yoe + era * 400;
  u64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  u64 mp = (5 * doy + 2) / 153;
  *d = (u32)(doy - (153 * mp + 2) / 5 + 1);
  *m = (u32)(mp < 10 ? mp + 3 : mp - 9);
  *y = (u32)(year + (*m <= 2));
}

void os_crash_local_time(u32* year, u32* month, u32* day, u32* hour, u32* minute, u32* second) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  i64 t = (i64)ts.tv_sec + __atomic_load_n(&g_utc_offset_s, __ATOMIC_RELAXED);
  i64 days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  i64 rest = t - days * 86400;
  civil_from_days(days, year, month, day);
  *hour = (u32)(rest / 3600);
  *minute = (u32)(rest / 60 % 60);
  *second = (u32)(rest % 60);
}

// ---- capture of a thread's context by signal ----------------------------------------------

// IDLE -> CLAIMED (requester fills it) -> PENDING (target may answer) -> RUNNING -> DONE -> IDLE.
enum : u32 { CAPTURE_IDLE = 0, CAPTURE_PENDING = 1, CAPTURE_RUNNING = 2, CAPTURE_DONE = 3, CAPTURE_CLAIMED = 4 };

struct CaptureRequest {
  u32 state;  // atomic
  u64 thread_id;
  CrashCpuContext* out;
  u64* frames;
  u32 max;
  u32 count;
};

static CaptureRequest g_capture[2];
static i32 g_capture_signal;

static void context_from_ucontext(CrashCpuContext* c, const ucontext_t* uc) {
  const greg_t* g = uc->uc_mcontext.gregs;
  c->rax = (u64)g[REG_RAX];
  c->rbx = (u64)g[REG_RBX];
  c->rcx = (u64)g[REG_RCX];
  c->rdx = (u64)g[REG_RDX];
  c->rdi = (u64)g[REG_RDI];
  c->rsi = (u64)g[REG_RSI];
  c->rbp = (u64)g[REG_RBP];
  c->rsp = (u64)g[REG_RSP];
  c->r8 = (u64)g[REG_R8];
  c->r9 = (u64)g[REG_R9];
  c->r10 = (u64)g[REG_R10];
  c->r11 = (u64)g[REG_R11];
  c->r12 = (u64)g[REG_R12];
  c->r13 = (u64)g[REG_R13];
  c->r14 = (u64)g[REG_R14];
  c->r15 = (u64)g[REG_R15];
  c->rip = (u64)g[REG_RIP];
  c->rflags = (u64)g[REG_EFL];
  c->frames = nullptr;
  c->frame_count = 0;
  c->has_frames = 0;
}

static void capture_handler(int, siginfo_t*, void* raw) {
  int saved_errno = errno;
  u64 self = os_crash_thread_id();
  for (u32 i = 0; i < 2; i++) {
    CaptureRequest* r = &g_capture[i];
    if (__atomic_load_n(&r->state, __ATOMIC_ACQUIRE) != CAPTURE_PENDING || r->thread_id != self) continue;
    u32 expected = CAPTURE_PENDING;
    if (!__atomic_compare_exchange_n(&r->state, &expected, CAPTURE_RUNNING, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      continue;
    CrashCpuContext live;
    context_from_ucontext(&live, (const ucontext_t*)raw);
    *r->out = live;
    CrashCpuContext scratch;
    r->count = crash_stack_walk(&scratch, &live, r->frames, r->max);
    r->out->frames = r->frames;
    r->out->frame_count = r->count;
    r->out->has_frames = 1;
    __atomic_store_n(&r->state, CAPTURE_DONE, __ATOMIC_RELEASE);
  }
  errno = saved_errno;
}

b32 os_crash_capture_thread(u32 slot, u64 thread_id, CrashCpuContext* out, u64* frames, u32 max, u32 timeout_ms) {
  if (slot > 1 || !thread_id || !g_capture_signal) return 0;
  CaptureRequest* r = &g_capture[slot];
  u32 idle = CAPTURE_IDLE;
  if (!__atomic_compare_exchange_n(&r->state, &idle, CAPTURE_CLAIMED, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return 0;
  r->thread_id = thread_id;
  r->out = out;
  r->frames = frames;
  r->max = max;
  r->count = 0;
  __atomic_store_n(&r->state, CAPTURE_PENDING, __ATOMIC_RELEASE);
  if (syscall(SYS_tgkill, (long)getpid(), (long)thread_id, (long)g_capture_signal) != 0) {
    __atomic_store_n(&r->state, CAPTURE_IDLE, __ATOMIC_RELEASE);
    return 0;
  }
  u64 waited_us = 0;
  for (;;) {
    u32 s = __atomic_load_n(&r->state, __ATOMIC_ACQUIRE);
    if (s == CAPTURE_DONE) break;
    if (s == CAPTURE_PENDING && waited_us >= (u64)timeout_ms * 1000) {
      u32 expected = CAPTURE_PENDING;
      // A thread that never answered: withdraw the request so a late handler leaves it alone.
      if (__atomic_compare_exchange_n(&r->state, &expected, CAPTURE_IDLE, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return 0;
      continue;
    }
    struct timespec ts = {0, 200000};
    nanosleep(&ts, nullptr);
    waited_us += 200;
  }
  __atomic_store_n(&r->state, CAPTURE_IDLE, __ATOMIC_RELEASE);
  return 1;
}

// ---- fault and abort handlers -------------------------------------------------------------

static const int k_fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
#define FAULT_SIGNAL_COUNT 6u
static struct sigaction g_previous[FAULT_SIGNAL_COUNT];
static i32 g_installed;

// The status code the record tables expect for a signal and its si_code.
static u32 signal_code(int sig, int si_code) {
  switch (sig) {
    case SIGSEGV: return 0xC0000005u;  // EXCEPTION_ACCESS_VIOLATION
    case SIGBUS: return si_code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
    case SIGILL: return si_code == ILL_PRVOPC ? 0xC0000096u : 0xC000001Du;
    case SIGTRAP: return 0x80000003u;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;
      }
    default: return 0;
  }
}

// ---- stack overflow: a fault in the guard region below the faulting thread's stack ----------

#define STACK_OVERFLOW_CODE 0xC00000FDu
// The kernel keeps this gap free below a growing main-thread stack (its default guard gap).
#define MAIN_STACK_GUARD_GAP (1ull << 20)
// A frame larger than a thread's guard steps past it; its first touch lands below the guard.
#define STACK_FRAME_SLACK (64ull << 10)

// Stack bounds that a thread recorded for itself (pthread_getattr_np cannot run in a handler:
// it allocates). tid tells a stale copy (a forked child) from a current one.
struct ThreadStackBounds {
  u64 tid;
  u64 low;    // lowest usable address of the stack
  u64 guard;  // size of the guard region below it
};
static __thread ThreadStackBounds t_stack_bounds __attribute__((tls_model("initial-exec")));

static void thread_stack_bounds_record() {
  u64 tid = os_crash_thread_id();
  if (tid == os_crash_pid()) return;  // the main thread's stack grows: read at fault time
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0, guard = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && pthread_attr_getguardsize(&attr, &guard) == 0 && addr) {
    t_stack_bounds.low = (u64)addr;
    t_stack_bounds.guard = guard;
    t_stack_bounds.tid = tid;
  }
  pthread_attr_destroy(&attr);
}

struct MapsEntry {
  u64 start, end;
  b32 readable, writable;
  const char* name;  // the path or label column, not terminated
  u32 name_length;
};

// Walks /proc/self/maps in address order with a buffer on the caller's stack (two threads may
// fault at once); visit returns 0 to stop. Lines longer than the buffer are skipped.
static void maps_walk(b32 (*visit)(const MapsEntry*, void*), void* user) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  u32 head = 0, fill = 0;
  b32 eof = 0, skipping = 0;
  for (;;) {
    u32 lf = head;
    while (lf < fill && buf[lf] != '\n') lf++;
    if (lf == fill) {
      if (eof) break;
      if (head == 0 && fill == sizeof buf) {
        skipping = 1;  // an over-long line: drop what is held and read on to its end
        fill = 0;
      }
      for (u32 i = head; i < fill; i++) buf[i - head] = buf[i];
      fill -= head;
      head = 0;
      ssize_t n = read(fd, buf + fill, sizeof buf - fill);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) eof = 1;
      else fill += (u32)n;
      continue;
    }
    const char* p = buf + head;
    const char* end = buf + lf;
    head = lf + 1;
    if (skipping) {
      skipping = 0;
      continue;
    }
    MapsEntry e = {};
    e.start = parse_hex(&p, end);
    if (p < end && *p == '-') p++;
    e.end = parse_hex(&p, end);
    while (p < end && *p == ' ') p++;
    e.readable = p < end && *p == 'r';
    e.writable = p + 1 < end && p[1] == 'w';
    for (u32 field = 0; field < 4; field++) skip_field(&p, end);  // perms, offset, dev, inode
    e.name = p;
    e.name_length = (u32)(end - p);
    if (!visit(&e, user)) break;
  }
  close(fd);
}

struct MainStackFind {
  u64 low, high;
  b32 found;
};

static b32 find_main_stack(const MapsEntry* e, void* user) {
  MainStackFind* f = (MainStackFind*)user;
  static const char label[] = "[stack]";
  if (e->name_length != sizeof label - 1) return 1;
  for (u32 i = 0; i < e->name_length; i++)
    if (e->name[i] != label[i]) return 1;
  f->low = e->start;
  f->high = e->end;
  f->found = 1;
  return 0;
}

// A thread that recorded no bounds: its stack is the writable mapping holding (or, with rsp
// already in the guard, just above) the stack pointer; an inaccessible mapping right below it
// is its guard.
struct StackBySp {
  u64 sp;
  u64 prev_start, prev_end;
  b32 prev_inaccessible;
  u64 low, guard;
  b32 found;
};

static b32 find_stack_by_sp(const MapsEntry* e, void* user) {
  StackBySp* f = (StackBySp*)user;
  if (e->end > f->sp && e->readable && e->writable) {
    b32 guard_below = f->prev_inaccessible && f->prev_end == e->start;
    u64 guard = guard_below ? f->prev_end - f->prev_start : 0;
    // The stack pointer is inside it, inside its guard, or a frame's slack below that.
    if (f->sp + guard + STACK_FRAME_SLACK >= e->start) {
      f->low = e->start;
      f->guard = guard;
      f->found = 1;
    }
    return 0;
  }
  f->prev_start = e->start;
  f->prev_end = e->end;
  f->prev_inaccessible = !e->readable && !e->writable;
  return 1;
}

static b32 below_within(u64 address, u64 low, u64 span) {
  return address < low && low - address <= span;
}

// True when a SIGSEGV at fault_address with stack pointer sp hit the guard region below the
// faulting thread's stack. Runs in the fault handler: system calls and stack buffers only.
static b32 fault_is_stack_overflow(u64 fault_address, u64 sp) {
  u64 tid = os_crash_thread_id();
  if (tid == os_crash_pid()) {
    MainStackFind m = {};
    maps_walk(find_main_stack, &m);
    if (m.found) {
      // The stack may grow down to its limit; the guard gap lies below that.
      u64 floor = m.low;
      struct rlimit rl;
      if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < m.high &&
          m.high - rl.rlim_cur < floor)
        floor = m.high - rl.rlim_cur;
      return below_within(fault_address, m.low, (m.low - floor) + MAIN_STACK_GUARD_GAP);
    }
  } else if (t_stack_bounds.tid == tid) {
    return below_within(fault_address, t_stack_bounds.low, t_stack_bounds.guard + STACK_FRAME_SLACK);
  }
  StackBySp f = {};
  f.sp = sp;
  maps_walk(find_stack_by_sp, &f);
  return f.found && below_within(fault_address, f.low, f.guard + STACK_FRAME_SLACK);
}

static u32 signal_index(int sig) {
  for (u32 i = 0; i < FAULT_SIGNAL_COUNT; i++)
    if (k_fault_signals[i] == sig) return i;
  return 0;
}

// Gives the signal back to whoever had it before, or to the default action, and raises it
// again so that the process ends the way it would have without capture.
static void pass_on(int sig, siginfo_t* info, void* raw) {
  struct sigaction* prev = &g_previous[signal_index(sig)];
  b32 has_function = (prev->sa_flags & SA_SIGINFO) ? prev->sa_sigaction != nullptr
                                                   : (prev->sa_handler != SIG_DFL && prev->sa_handler != SIG_IGN);
  if (has_function) {
    sigaction(sig, prev, nullptr);
    if (prev->sa_flags & SA_SIGINFO) prev->sa_sigaction(sig, info, raw);
    else prev->sa_handler(sig);
  }
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  syscall(SYS_tgkill, (long)getpid(), (long)os_crash_thread_id(), (long)sig);
}

static void fault_handler(int sig, siginfo_t* info, void* raw) {
  int saved_errno = errno;
  CrashCpuContext ctx;
  context_from_ucontext(&ctx, (const ucontext_t*)raw);
  if (sig == SIGABRT) {
    if (g_hooks.abort) g_hooks.abort(&ctx);
    errno = saved_errno;
    return;  // abort() goes on and ends the process
  }
  u32 code = signal_code(sig, info->si_code);
  u64 fault = ctx.rip;
  if (sig == SIGSEGV) {
    fault = (u64)info->si_addr;
    // An overflow names the instruction, as every code but an access violation does.
    if (fault_is_stack_overflow(fault, ctx.rsp)) {
      code = STACK_OVERFLOW_CODE;
      fault = ctx.rip;
    }
  }
  // Page-fault error bits: 2 a write, 16 an instruction fetch.
  u64 err = (u64)((const ucontext_t*)raw)->uc_mcontext.gregs[REG_ERR];
  u32 access = (err & 16) ? 8u : (err & 2) ? 1u : 0u;
  if (g_hooks.exception) g_hooks.exception(sig, code, fault, ctx.rip, access, &ctx);
  pass_on(sig, info, raw);
  errno = saved_errno;
}

void os_crash_thread_alt_stack() {
  thread_stack_bounds_record();
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) return;
  u64 size = 64 * 1024;
  void* mem = os_alloc(size);
  if (!mem) return;
  stack_t ss = {};
  ss.ss_sp = mem;
  ss.ss_size = size;
  if (sigaltstack(&ss, nullptr) != 0) os_release(mem, size);
}

void os_crash_handlers_install(const OsCrashHooks* hooks) {
  if (__atomic_exchange_n(&g_installed, 1, __ATOMIC_ACQ_REL)) return;
  if (hooks) g_hooks = *hooks;
  if (pipe2(g_pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe_fds[0] = g_pipe_fds[1] = -1;
  struct tm local;
  time_t now = time(nullptr);
  if (localtime_r(&now, &local)) __atomic_store_n(&g_utc_offset_s, (i64)local.tm_gmtoff, __ATOMIC_RELAXED);
  // Resolve the unwinder once now, so the first walk inside a handler does not bind symbols.
  UnwindWalk warm = {1, nullptr, 0, 0, 0};
  _Unwind_Backtrace(unwind_step, &warm);
  os_crash_thread_alt_stack();

  g_capture_signal = SIGRTMIN + 6;
  struct sigaction cap = {};
  cap.sa_sigaction = capture_handler;
  cap.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&cap.sa_mask);
  sigaction(g_capture_signal, &cap, nullptr);

  for (u32 i = 0; i < FAULT_SIGNAL_COUNT; i++) {
    struct sigaction sa = {};
    sa.sa_sigaction = fault_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(k_fault_signals[i], &sa, &g_previous[i]);
  }
}

// ---- other threads: /proc state and captures ------------------------------------------------------------------------

const char* os_thread_state_name(u32 state) {
  static const char* const names[] = {"Initialized", "Ready",      "Running",       "Standby",
                                      "Terminated",  "Waiting",    "Transition",    "DeferredReady",
                                      "GateWaitObsolete", "WaitingForProcessInSwap"};
  return state < 10 ? names[state] : "unknown";
}

// Linux scheduler letters on the state table: R runs (or may), the rest wait or have ended.
static u32 state_from_letter(char c) {
  switch (c) {
    case 'R': return 2;
    case 'S': case 'D': case 'I': case 'T': case 't': case 'P': case 'W': case 'K': return 5;
    case 'Z': case 'X': case 'x': return 4;
    default: return 255;
  }
}

u32 os_thread_query_info(u64 thread_id, OsThreadInfo* out) {
  *out = {};
  out->wait_syscall = -1;
  if (!thread_id) return 1;
  char path[96], text[1024];
  qn_format(path, sizeof path, "/proc/self/task/%/stat", thread_id);
  if (os_read_small_file(path, text, sizeof text) < 0) return errno == ENOENT ? 1u : 3u;
  const char* p = nullptr;
  for (const char* q = text; *q; q++)
    if (*q == ')') p = q;
  if (!p || p[1] != ' ') return 3;
  p += 2;
  // Fields from the state (3rd) on; utime is the 14th, stime the 15th, priority the 18th.
  i64 fields[20] = {};
  out->state_letter = *p;
  u32 field = 3;
  while (*p && field < 19) {
    while (*p && *p != ' ') p++;
    while (*p == ' ') p++;
    field++;
    i64 sign = 1, v = 0;
    if (*p == '-') {
      sign = -1;
      p++;
    }
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    fields[field] = sign * v;
  }
  i64 ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) ticks = 100;
  out->state = state_from_letter(out->state_letter);
  out->user_ms = (u64)fields[14] * 1000 / (u64)ticks;
  out->kernel_ms = (u64)fields[15] * 1000 / (u64)ticks;
  out->priority = (i32)fields[18];
  qn_format(path, sizeof path, "/proc/self/task/%/syscall", thread_id);
  if (os_read_small_file(path, text, 64) > 0 && text[0] >= '0' && text[0] <= '9') {
    i64 v = 0;
    for (const char* q = text; *q >= '0' && *q <= '9'; q++) v = v * 10 + (*q - '0');
    out->wait_syscall = v;
  }
  qn_format(path, sizeof path, "/proc/self/task/%/wchan", thread_id);
  if (os_read_small_file(path, text, sizeof out->wait_channel) > 0 && !(text[0] == '0' && !text[1]))
    cstr_copy(out->wait_channel, text, sizeof out->wait_channel);
  return 0;
}

void os_thread_log_state(u64 thread_id) {
  OsThreadInfo info;
  u32 r = os_thread_query_info(thread_id, &info);
  if (r == 1) {
    QN_LOG_ERROR("os", "lane watchdog: thread % state: not in the process's thread list", thread_id);
  } else if (r != 0) {
    QN_LOG_ERROR("os", "lane watchdog: thread % state: /proc/self/task read failed (0x%)", thread_id, fa_hex(r, 1));
  } else {
    const char* wait_name = info.wait_channel[0] ? info.wait_channel : "unknown";
    QN_LOG_ERROR("os", "lane watchdog: thread % state % (%), wait reason % (%), priority %, cpu user % ms kernel % ms",
                 thread_id, os_thread_state_name(info.state), info.state, wait_name, info.wait_syscall, info.priority,
                 info.user_ms, info.kernel_ms);
  }
}

// A signalled thread answers within this time or counts as one that cannot be suspended.
#define CRASH_THREAD_ANSWER_MS 500u

b32 os_thread_suspend_context(u64 thread_id, CrashCpuContext* out, u64* frames, u32 max) {
  if (!thread_id || thread_id == os_crash_thread_id()) return 0;
  return os_crash_capture_thread(0, thread_id, out, frames, max, CRASH_THREAD_ANSWER_MS);
}

u32 os_thread_run_state_of(u64 thread_id) {
  OsThreadInfo info;
  if (os_thread_query_info(thread_id, &info) != 0) return 0;
  u32 st = info.state;
  return (st <= 3 || st == 6 || st == 7) ? 1u : 2u;
}

// The watchdog's captures (request slot 1) land here; one at a time.
static CrashCpuContext g_snapshot_context;
static u64 g_snapshot_frames[CRASH_MAX_FRAMES];

u32 os_thread_stack_snapshot_of(u64 thread_id, u64* out, u32 max) {
  if (!thread_id || thread_id == os_crash_thread_id() || !out || !max) return 0;
  if (max > CRASH_MAX_FRAMES) max = CRASH_MAX_FRAMES;
  if (!os_crash_capture_thread(1, thread_id, &g_snapshot_context, g_snapshot_frames, max, 100)) return 0;
  u32 n = g_snapshot_context.frame_count < max ? g_snapshot_context.frame_count : max;
  for (u32 i = 0; i < n; i++) out[i] = g_snapshot_frames[i];
  return n;
}
