// Alignment, the arena variant of the Allocator interface and the memory statistics registry.
#include <string.h>

#include "lib/memory.h"
#include "lib/log.h"

// Rounds sizes up to a power of two, presents an Arena through the Allocator function table, and
// keeps memory statistics for the process. The statistics registry is a fixed table behind a spin
// lock: registering yields a slot index, which the caller hands back to update or unregister, and
// a snapshot runs the getters of the occupied slots. The live totals are separate atomic counters
// that do not take that lock.
u64 align_up_checked(u64 x, u64 align, const char* file, i32 line) {
  if (QN_UNLIKELY(!is_power_of_two(align))) {
    qn_assert_impl(file, line, "assert triggered %", "is_power_of_two(align)");
    QN_TRAP();
  }
  // With x = 13 and align = 8: 13 + 7 = 20, and clearing the low three bits gives 16.
  return (x + align - 1) & ~(align - 1);
}

// ---- arena allocator ----------------------------------------------------------------------

static void* arena_alloc_slot(void* ctx, u64 size, u64 alignment, i32 zero) {
  return arena_push((Arena*)ctx, size, alignment, zero);
}
static void* arena_realloc_slot(void* ctx, void* ptr, u64 new_size, i32 zero) {
  return arena_realloc((Arena*)ctx, ptr, new_size, zero);
}
static i32 arena_reset_slot(void* ctx) {
  arena_reset((Arena*)ctx);
  return 0;
}
static i32 arena_destroy_slot(void* ctx) {
  arena_destroy((Arena*)ctx);
  return 0;
}
// Single blocks are not given back; reset and destroy act on the arena as a whole.
static void arena_free_slot(void*, void*) {}
static u64 arena_reserved_slot(void* ctx) { return arena_reserved((Arena*)ctx); }
static u64 arena_used_slot(void* ctx) { return arena_used((Arena*)ctx); }
static u64 arena_remaining_slot(void* ctx) { return arena_remaining((Arena*)ctx); }

Allocator* arena_allocator(Allocator* out, Arena* arena) {
  out->alloc = arena_alloc_slot;
  out->realloc = arena_realloc_slot;
  out->reset = arena_reset_slot;
  out->destroy = arena_destroy_slot;
  out->free = arena_free_slot;
  out->reserved = arena_reserved_slot;
  out->used = arena_used_slot;
  out->remaining = arena_remaining_slot;
  out->context = arena;
  return out;
}

static void* arena_try_alloc_slot(void* ctx, u64 size, u64 alignment, i32 zero) {
  return arena_try_push((Arena*)ctx, size, alignment, zero);
}

// Differs from arena_allocator in the alloc slot alone; realloc still goes through arena_realloc.
Allocator* arena_refusing_allocator(Allocator* out, Arena* arena) {
  arena_allocator(out, arena);
  out->alloc = arena_try_alloc_slot;
  return out;
}

// Recognises an arena by its alloc function, so a new arena variant must be added to this test. A
// locked wrapper around an arena yields null.
Arena* allocator_get_arena(const Allocator* allocator) {
  if (!allocator || (allocator->alloc != arena_alloc_slot && allocator->alloc != arena_try_alloc_slot)) return nullptr;
  return (Arena*)allocator->context;
}

// ---- statistics registry ------------------------------------------------------------------

static MemStatsEntry g_stats_entries[MEM_STATS_MAX_ENTRIES];
// High-water mark of used slots; it never shrinks, and freed slots below it are reused.
static u32 g_stats_count;
static i32 g_stats_lock;
static MemStatsSnapshot g_stats_snapshot;

static void stats_lock() {
  i32 expected = 0;
  while (!__atomic_compare_exchange_n(&g_stats_lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    // A failed exchange stores the value it saw in expected. Without this reset the next try would
    // compare against 1 and "take" a lock that is still held.
    expected = 0;
    __builtin_ia32_pause();
  }
}
static void stats_unlock() { __atomic_exchange_n(&g_stats_lock, 0, __ATOMIC_RELEASE); }

// Returns the slot, or -1 when the table is full. A null reserved getter marks a slot as free, so
// entry must have one. After slots 0 to 2 are taken and 1 is unregistered, the next entry gets 1.
i32 mem_stats_register(const MemStatsEntry* entry) {
  stats_lock();
  i32 slot = -1;
  for (u32 i = 0; i < g_stats_count; i++) {
    if (!g_stats_entries[i].reserved) {
      slot = (i32)i;
      break;
    }
  }
  if (slot < 0 && g_stats_count < MEM_STATS_MAX_ENTRIES) slot = (i32)g_stats_count++;
  if (slot >= 0) g_stats_entries[slot] = *entry;
  stats_unlock();
  return slot;
}

i32 mem_stats_register_object(const char* file, const char* name, u32 line, const char* kind,
                              MemStatsGetter reserved, MemStatsGetter committed, MemStatsGetter used,
                              const void* object) {
  MemStatsEntry e;
  e.file = file;
  e.name = name;
  e.line = line;
  e.kind = kind;
  e.reserved = reserved;
  e.committed = committed;
  e.used = used;
  e.object = object;
  return mem_stats_register(&e);
}

void mem_stats_unregister(i32 slot) {
  stats_lock();
  // Zeroing clears reserved, which frees the slot without moving the others. A slot of -1 from a
  // failed registration is ignored.
  if (slot >= 0 && (u32)slot < g_stats_count) memset(&g_stats_entries[slot], 0, sizeof(MemStatsEntry));
  stats_unlock();
}

void mem_stats_update(i32 slot, const void* object, const char* name) {
  stats_lock();
  if (slot >= 0 && (u32)slot < g_stats_count) {
    g_stats_entries[slot].object = object;
    g_stats_entries[slot].name = name;
  }
  stats_unlock();
}

// The result is one shared static, overwritten by the next call. Getters run with the lock held,
// so one that called back into the registry would spin forever.
const MemStatsSnapshot* mem_stats_snapshot() {
  stats_lock();
  u32 n = 0;
  for (u32 i = 0; i < g_stats_count; i++) {
    const MemStatsEntry* e = &g_stats_entries[i];
    if (!e->reserved) continue;
    MemStatsRow* r = &g_stats_snapshot.rows[n++];
    r->file = e->file;
    r->name = e->name;
    r->line = e->line;
    r->kind = e->kind;
    r->reserved = e->reserved(e->object);
    r->committed = e->committed ? e->committed(e->object) : 0;
    r->used = e->used ? e->used(e->object) : 0;
  }
  g_stats_snapshot.count = n;
  stats_unlock();
  return &g_stats_snapshot;
}

// ---- live reservations --------------------------------------------------------------------

static u64 g_live[4];  // arenas, their bytes, heaps, their bytes

// which selects a pair: the count, then its bytes. Only the sign of count matters, and a removal
// must pass the same reserved as its addition for the bytes to return to 0.
static void live_note(u32 which, i64 count, u64 reserved) {
  if (count > 0) {
    __atomic_add_fetch(&g_live[which], 1, __ATOMIC_RELAXED);
    __atomic_add_fetch(&g_live[which + 1], reserved, __ATOMIC_RELAXED);
  } else if (count < 0) {
    __atomic_sub_fetch(&g_live[which], 1, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&g_live[which + 1], reserved, __ATOMIC_RELAXED);
  }
}

void mem_live_arena(i64 count, u64 reserved) { live_note(0, count, reserved); }
void mem_live_heap(i64 count, u64 reserved) { live_note(2, count, reserved); }

// Each load is atomic by itself, but the four together may straddle a concurrent change.
MemLiveTotals mem_live_totals() {
  MemLiveTotals t;
  t.arenas = __atomic_load_n(&g_live[0], __ATOMIC_RELAXED);
  t.arena_reserved = __atomic_load_n(&g_live[1], __ATOMIC_RELAXED);
  t.heaps = __atomic_load_n(&g_live[2], __ATOMIC_RELAXED);
  t.heap_reserved = __atomic_load_n(&g_live[3], __ATOMIC_RELAXED);
  return t;
}
