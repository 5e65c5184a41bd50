// Static start-up and virtual memory over Linux.
#include <errno.h>
#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/os_clock.h"
#include "base/os_memory.h"
#include "base/os_report.h"

static u32 g_page_size;
static i32 g_static_init_done;


void os_static_init() {
  if (__atomic_exchange_n(&g_static_init_done, 1, __ATOMIC_ACQ_REL)) return;
  long page = sysconf(_SC_PAGESIZE);
  g_page_size = page > 0 ? (u32)page : 4096u;
  os_clock_start();
}

// Runs before any other constructor of the program so that clocks and the page size are
// ready for static objects that log or allocate.
__attribute__((constructor(101))) static void os_static_init_at_load() { os_static_init(); }

// ---- virtual memory -----------------------------------------------------------------------

void* os_alloc(u64 size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    os_report(OS_REPORT_ERROR, "mmap failed. Size: %llu, Error: %d", (unsigned long long)size, errno);
    return nullptr;
  }
  // Large one-shot buffers (decoded images, whole files) fault in far faster as huge pages;
  // the advice changes nothing else about the memory.
  if (size >= (2ull << 20)) madvise(p, size, MADV_HUGEPAGE);
  u64 slack = (os_page_size() - size % os_page_size()) % os_page_size();
  if (slack) QN_POISON((u8*)p + size, slack);
  return p;
}

void* os_reserve(u64 size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    os_report(OS_REPORT_ERROR, "mmap (reserve) failed. Size: %llu, Error: %d", (unsigned long long)size, errno);
    return nullptr;
  }
  return p;
}

b32 os_commit(void* address, u64 size) {
  if (mprotect(address, size, PROT_READ | PROT_WRITE) != 0) {
    os_report(OS_REPORT_ERROR, "mprotect (commit) failed. Size: %llu, Error: %d", (unsigned long long)size, errno);
    return 0;
  }
  return 1;
}

void os_decommit(void* address, u64 size) {
  if (size == 0) return;
  // The pages go back to the system and are no longer accessible until committed again.
  madvise(address, size, MADV_DONTNEED);
  mprotect(address, size, PROT_NONE);
}

void os_release(void* address, u64 size) {
  if (!address) return;
  // Unmapped memory keeps its marks: a later mapping at the same address starts clean.
  u64 slack = (os_page_size() - size % os_page_size()) % os_page_size();
  if (slack) QN_UNPOISON((u8*)address + size, slack);
  if (munmap(address, size) != 0) os_report(OS_REPORT_ERROR, "munmap failed. Error: %d", errno);
}

// Older kernels lack the populate advice and answer EINVAL; the memory then faults in as usual.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void os_prefault(void* address, u64 size) {
  const uintptr_t page = os_page_size(), huge = 2u << 20;
  uintptr_t from = (uintptr_t)address & ~(page - 1);
  uintptr_t to = ((uintptr_t)address + size + page - 1) & ~(page - 1);
  if (to <= from) return;
  uintptr_t huge_from = (from + huge - 1) & ~(huge - 1), huge_to = to & ~(huge - 1);
  if (huge_to > huge_from) madvise((void*)huge_from, huge_to - huge_from, MADV_HUGEPAGE);
  madvise((void*)from, to - from, MADV_POPULATE_WRITE);
}

void os_heap_keep_free(u64 bytes) {
  const u64 most = 1u << 30;
  mallopt(M_TRIM_THRESHOLD, (int)(bytes < most ? bytes : most));
}

u32 os_page_size() {
  if (QN_UNLIKELY(!g_page_size)) os_static_init();
  return g_page_size;
}

b32 os_commit_grow(u8* base, u64 reservation, u64* committed, u64 needed) {
  while (*committed < needed) {
    u64 left = reservation - *committed;
    u64 step = left < 1048576 ? left : 1048576;
    if (step == 0) return 0;
    if (mprotect(base + *committed, step, PROT_READ | PROT_WRITE) != 0) {
      os_report(OS_REPORT_ERROR, "mprotect (commit) failed. Size: %llu, Error: %d", (unsigned long long)step, errno);
      return 0;
    }
    *committed += step;
  }
  return 1;
}

void os_buffer_compact(u8* data, u64* length, u64* consumed) {
  u64 rest = *length - *consumed;
  if (*consumed < rest) return;
  memmove(data, data + *consumed, rest);
  *length = rest;
  *consumed = 0;
}
