// The mutex-guarded wrapper of another allocator, for allocators shared between threads.
#include "lib/memory.h"
#include "lib/log.h"
#include "base/os_sync.h"

// Puts a second function table in front of an inner allocator and holds one mutex across alloc,
// realloc, free, reset and remaining, so these run one at a time. destroy, reserved and used reach
// the inner allocator without the mutex. The inner table must provide alloc, realloc and free; its
// other functions may be null and then count as 0.
static void* locked_alloc(void* ctx, u64 size, u64 alignment, i32 zero) {
  LockedAllocator* l = (LockedAllocator*)ctx;
  os_mutex_lock(l->mutex);
  void* p = l->inner.alloc(l->inner.context, size, alignment, zero);
  os_mutex_unlock(l->mutex);
  return p;
}
static void* locked_realloc(void* ctx, void* ptr, u64 new_size, i32 zero) {
  LockedAllocator* l = (LockedAllocator*)ctx;
  os_mutex_lock(l->mutex);
  void* p = l->inner.realloc(l->inner.context, ptr, new_size, zero);
  os_mutex_unlock(l->mutex);
  return p;
}
static i32 locked_reset(void* ctx) {
  LockedAllocator* l = (LockedAllocator*)ctx;
  i32 r = 0;
  os_mutex_lock(l->mutex);
  if (l->inner.reset) r = l->inner.reset(l->inner.context);
  os_mutex_unlock(l->mutex);
  return r;
}
static i32 locked_destroy(void* ctx) {
  LockedAllocator* l = (LockedAllocator*)ctx;
  // Takes no lock, so callers must have stopped using the allocator on other threads first.
  return l->inner.destroy ? l->inner.destroy(l->inner.context) : 0;
}
static void locked_free(void* ctx, void* ptr) {
  LockedAllocator* l = (LockedAllocator*)ctx;
  os_mutex_lock(l->mutex);
  l->inner.free(l->inner.context, ptr);
  os_mutex_unlock(l->mutex);
}
static u64 locked_reserved(void* ctx) {
  LockedAllocator* l = (LockedAllocator*)ctx;
  return l->inner.reserved ? l->inner.reserved(l->inner.context) : 0;
}
static u64 locked_used(void* ctx) {
  LockedAllocator* l = (LockedAllocator*)ctx;
  return l->inner.used ? l->inner.used(l->inner.context) : 0;
}
static u64 locked_remaining(void* ctx) {
  LockedAllocator* l = (LockedAllocator*)ctx;
  // Tested before locking, so the early return has no mutex to release.
  if (!l->inner.remaining) return 0;
  os_mutex_lock(l->mutex);
  u64 r = l->inner.remaining(l->inner.context);
  os_mutex_unlock(l->mutex);
  return r;
}

// The table keeps a pointer to locked, which must outlive it and have its mutex and inner
// allocator set before the first call.
Allocator* locked_allocator(Allocator* out, LockedAllocator* locked) {
  out->alloc = locked_alloc;
  out->realloc = locked_realloc;
  out->reset = locked_reset;
  out->destroy = locked_destroy;
  out->free = locked_free;
  out->reserved = locked_reserved;
  out->used = locked_used;
  out->remaining = locked_remaining;
  out->context = locked;
  return out;
}
