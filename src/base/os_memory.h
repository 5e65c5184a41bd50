// Virtual memory: reserve, commit, decommit and release address ranges; the page size.
#pragma once

#include "base/base.h"

// Runs once before main (and again harmlessly): page size and the clock's zero.
void os_static_init();

// The sanitizer build marks memory that is mapped but not handed out (an arena's unused tail,
// the red zones between its pushes, the rest of an allocation's last page) so that any access
// to it is reported; other builds compile these to nothing. g++ says it builds with
// AddressSanitizer through __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QN_ASAN 1
#endif
#endif

#if defined(QN_ASAN)
extern "C" void __asan_poison_memory_region(void const volatile* address, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* address, size_t size);
extern "C" void* __asan_region_is_poisoned(void* address, size_t size);
#define QN_POISON(address, size) __asan_poison_memory_region((address), (size_t)(size))
#define QN_UNPOISON(address, size) __asan_unpoison_memory_region((address), (size_t)(size))
#define QN_POISONING 1
// The bytes from address on that may be read, up to size: those before the first poisoned one.
static inline u64 os_readable_prefix(const void* address, u64 size) {
  void* poisoned = __asan_region_is_poisoned((void*)address, (size_t)size);
  return poisoned ? (u64)((const u8*)poisoned - (const u8*)address) : size;
}
#else
#define QN_POISON(address, size) ((void)0)
#define QN_UNPOISON(address, size) ((void)0)
#define QN_POISONING 0
static inline u64 os_readable_prefix(const void*, u64 size) { return size; }
#endif

// Pages for size bytes; in the sanitizer build the bytes past size on the last page are
// poisoned until os_release (which must be given the same size).
void* os_alloc(u64 size);
void* os_reserve(u64 size);
b32 os_commit(void* address, u64 size);
void os_decommit(void* address, u64 size);
void os_release(void* address, u64 size);
u32 os_page_size();
b32 os_commit_grow(u8* base, u64 reservation, u64* committed, u64 needed);
// Brings in the pages of committed memory about to be written, in one call rather than one fault
// per page; the whole 2 MiB blocks inside the range may come as huge pages. Only speed changes:
// where the system cannot, the pages fault in on first touch as before.
void os_prefault(void* address, u64 size);
// Lets the C heap keep up to `bytes` of freed memory at its top instead of handing it back to
// the system (and faulting it in again at the next use). Only speed and resident size change.
void os_heap_keep_free(u64 bytes);
void os_buffer_compact(u8* data, u64* length, u64* consumed);
