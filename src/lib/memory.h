// Arenas, temp scopes, the eight-slot Allocator interface and the memory statistics
// registry. Every allocation in the engine goes through one of these.
#pragma once

#include "base/base.h"
#include "base/os_memory.h"

struct OsMutex;

// The header sits at the very start of the memory it manages (96 bytes).
struct Arena {
  u8* base;
  u64 reserved;
  u64 committed;
  u64 last;
  u64 position;
  u64 growth_step;
  i32 owns_reservation;
  const char* file;
  const char* name;
  u32 line;
  i32 registered;
  i32 stats_slot;
  i32 guards_buffer;  // over a caller's buffer, poisoned as an owned reservation is
};
static_assert(sizeof(Arena) <= 96, "the arena header must fit its 96 bytes");
#define ARENA_HEADER_SIZE 96u

typedef void* (*AllocatorAllocFn)(void* ctx, u64 size, u64 alignment, i32 zero);
typedef void* (*AllocatorReallocFn)(void* ctx, void* ptr, u64 new_size, i32 zero);
typedef i32 (*AllocatorResetFn)(void* ctx);
typedef i32 (*AllocatorDestroyFn)(void* ctx);
typedef void (*AllocatorFreeFn)(void* ctx, void* ptr);
typedef u64 (*AllocatorSizeFn)(void* ctx);

struct Allocator {
  AllocatorAllocFn alloc;
  AllocatorReallocFn realloc;
  AllocatorResetFn reset;
  AllocatorDestroyFn destroy;
  AllocatorFreeFn free;
  AllocatorSizeFn reserved;
  AllocatorSizeFn used;
  AllocatorSizeFn remaining;
  void* context;
};

struct LockedAllocator {
  Allocator inner;
  OsMutex* mutex;
};

struct TempScope {
  Arena* arena;
  u64 position;
  u64 last;
};

typedef u64 (*MemStatsGetter)(const void* object);

struct MemStatsEntry {
  const char* file;
  const char* name;
  u32 line;
  const char* kind;
  MemStatsGetter reserved;
  MemStatsGetter committed;
  MemStatsGetter used;
  const void* object;
};

struct MemStatsRow {
  const char* file;
  const char* name;
  u32 line;
  const char* kind;
  u64 reserved;
  u64 committed;
  u64 used;
};

#define MEM_STATS_MAX_ENTRIES 4096u

struct MemStatsSnapshot {
  u32 count;
  MemStatsRow rows[MEM_STATS_MAX_ENTRIES];
};

// ---- alignment ----------------------------------------------------------------------------

u64 align_up_checked(u64 x, u64 align, const char* file, i32 line);
#define align_up(x, a) align_up_checked((x), (a), __FILE__, __LINE__)

// ---- arenas -------------------------------------------------------------------------------

Arena* arena_create(u64 reserve, u64 commit);
Arena* arena_create_at(u64 reserve, u64 commit, const char* file, u32 line);
Arena* arena_from_buffer(void* buffer, u64 size, const char* file, u32 line);
// arena_from_buffer with the red zones of an arena that owns its memory: in the sanitizer build
// what it has not handed out is poisoned and every push but the first keeps a poisoned gap before
// it. arena_destroy gives the buffer back unpoisoned; it must come before the buffer is freed or
// used for anything else.
Arena* arena_guard_buffer(void* buffer, u64 size, const char* file, u32 line);
void* arena_push(Arena* arena, u64 size, u64 alignment, i32 zero);
// arena_push for sizes that come from outside the program (a body off the network): a push
// the arena cannot hold gives null where arena_push asserts.
void* arena_try_push(Arena* arena, u64 size, u64 alignment, i32 zero);
void* arena_realloc(Arena* arena, void* ptr, u64 new_size, i32 zero);
void arena_trim(Arena* arena);
void arena_reset(Arena* arena);
void arena_destroy(Arena* arena);
void arena_set_name(Arena* arena, const char* name);
u64 arena_reserved(const Arena* arena);
u64 arena_committed(const Arena* arena);
u64 arena_used(const Arena* arena);
u64 arena_remaining(const Arena* arena);
// Commits the next size bytes past the arena's position and brings their pages in at once, for
// a caller about to fill them; false when the arena cannot grow that far.
b32 arena_prefault(Arena* arena, u64 size);

#define ARENA_CREATE(reserve, commit) arena_create_at((reserve), (commit), __FILE__, __LINE__)

template <typename T>
inline T* arena_push_array(Arena* arena, u64 count) {
  return (T*)arena_push(arena, sizeof(T) * count, alignof(T) < 8 ? 8 : alignof(T), 1);
}

// ---- allocator variants -------------------------------------------------------------------

struct TlsfHeap;

Allocator* arena_allocator(Allocator* out, Arena* arena);
// The arena allocator whose alloc is arena_try_push: what does not fit is refused (null).
Allocator* arena_refusing_allocator(Allocator* out, Arena* arena);
Allocator* locked_allocator(Allocator* out, LockedAllocator* locked);
Arena* allocator_get_arena(const Allocator* allocator);

// ---- temp scopes --------------------------------------------------------------------------

static inline TempScope temp_begin(Arena* arena) {
  TempScope s;
  s.arena = arena;
  s.position = arena->position;
  s.last = arena->last;
  return s;
}
// The sanitizer build's mark of the bytes a pop takes back (the arena's position already moved
// down from old_position).
void arena_sanitize_pop(Arena* arena, u64 old_position);

static inline void temp_end(TempScope scope) {
#if QN_POISONING
  u64 old_position = scope.arena->position;
  scope.arena->position = scope.position;
  arena_sanitize_pop(scope.arena, old_position);
#else
  scope.arena->position = scope.position;
#endif
  scope.arena->last = scope.last;
}

// ---- memory statistics --------------------------------------------------------------------

i32 mem_stats_register(const MemStatsEntry* entry);
// The registration step of allocators with a creation site: enters {file, name, line, kind, the
// three getters, object} and returns the slot (-1 when the registry is full).
i32 mem_stats_register_object(const char* file, const char* name, u32 line, const char* kind,
                              MemStatsGetter reserved, MemStatsGetter committed, MemStatsGetter used,
                              const void* object);
void mem_stats_unregister(i32 slot);
void mem_stats_update(i32 slot, const void* object, const char* name);
const MemStatsSnapshot* mem_stats_snapshot();

// Every arena and TLSF heap that owns a reservation, counted from its creation to its destroy
// whether or not it has a creation site (the registry lists only those that have one): what a
// check that a start and its shutdown give back every reservation compares. Reserved bytes are
// the whole reservations, header areas included.
struct MemLiveTotals {
  u64 arenas;
  u64 arena_reserved;
  u64 heaps;
  u64 heap_reserved;
};
MemLiveTotals mem_live_totals();
// The allocators' side: a reservation made (count 1) or released (count -1) of so many bytes.
void mem_live_arena(i64 count, u64 reserved);
void mem_live_heap(i64 count, u64 reserved);
