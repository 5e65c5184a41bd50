// Arena bodies: one reserved address range with its header at the start, bump allocation,
// commit on demand in whole growth steps.
#include <string.h>

#include "lib/memory.h"
#include "lib/log.h"
#include "base/os_memory.h"

static u64 arena_get_reserved(const void* a) { return arena_reserved((const Arena*)a); }
static u64 arena_get_committed(const void* a) { return arena_committed((const Arena*)a); }
static u64 arena_get_used(const void* a) { return arena_used((const Arena*)a); }

// Lazily enters arenas with a creation site into the memory statistics.
static inline void arena_register_step(Arena* a) {
  if (QN_LIKELY(a->registered || !a->file)) return;
  a->stats_slot = mem_stats_register_object(a->file, a->name, a->line, "arena", arena_get_reserved,
                                            arena_get_committed, arena_get_used, a);
  a->registered = 1;
}

// In the sanitizer build an arena that owns its memory keeps [position, committed) poisoned:
// every push unpoisons what it hands out, every pop poisons what it takes back. So does one that
// guards a caller's buffer, whose destroy hands the buffer back. Other arenas over a caller's
// buffer are left alone: the buffer may live on a stack the arena never hears of again, or be
// mapped memory that the device's driver reads on its own.
static inline bool arena_poisons(const Arena* a) { return QN_POISONING && (a->owns_reservation || a->guards_buffer); }
static inline void arena_hand_out(Arena* a, u64 from, u64 to) {
  if (arena_poisons(a) && to > from) QN_UNPOISON(a->base + from, to - from);
}
static inline void arena_take_back(Arena* a, u64 from, u64 to) {
  if (arena_poisons(a) && to > from) QN_POISON(a->base + from, to - from);
}

// There every push but the first also starts at least this far past the one before, on an
// 8-byte boundary (the sanitizer's granule), and the gap stays poisoned: a run past the end of
// one push is reported instead of landing in the next.
#define ARENA_RED_ZONE 16u

void arena_sanitize_pop(Arena* a, u64 old_position) { arena_take_back(a, a->position, old_position); }

Arena* arena_create(u64 reserve, u64 commit) {
  u64 page = os_page_size();
  u64 h = align_up((u64)ARENA_HEADER_SIZE, page);
  u64 total = h + reserve;
  u8* start = (u8*)os_reserve(total);
  QN_ASSERT_MSG(start != nullptr, "arena create failed to reserve % (commit %)", fa_bytes(total), fa_bytes(commit));

  u64 step = commit ? commit : 65536;
  if (step < page) step = page;
  step = align_up(step, page);

  u64 first = align_up(step + h, page);
  if (first > total) first = total;
  if (!os_commit(start, first)) {
    QN_LOG_ERROR("lib", "arena create failed to commit initial memory. commit size % reserve size %", step, reserve);
    os_release(start, total);
    return nullptr;
  }
  Arena* a = (Arena*)start;
  memset(a, 0, sizeof(*a));
  a->base = start + h;
  a->reserved = reserve;
  a->committed = first - h;
  a->growth_step = step;
  a->owns_reservation = 1;
  a->stats_slot = -1;
  mem_live_arena(1, total);
  arena_take_back(a, 0, a->committed);
  // The header page's rest lies just before the first push.
  if (arena_poisons(a)) QN_POISON(start + ARENA_HEADER_SIZE, h - ARENA_HEADER_SIZE);
  return a;
}

Arena* arena_create_at(u64 reserve, u64 commit, const char* file, u32 line) {
  Arena* a = arena_create(reserve, commit);
  if (a) {
    a->file = file;
    a->line = line;
  }
  return a;
}

Arena* arena_from_buffer(void* buffer, u64 size, const char* file, u32 line) {
  if (size <= ARENA_HEADER_SIZE) return nullptr;
  Arena* a = (Arena*)buffer;
  memset(a, 0, sizeof(*a));
  a->base = (u8*)buffer + ARENA_HEADER_SIZE;
  a->reserved = a->committed = size - ARENA_HEADER_SIZE;
  a->file = file;
  a->line = line;
  a->stats_slot = -1;
  return a;
}

Arena* arena_guard_buffer(void* buffer, u64 size, const char* file, u32 line) {
  Arena* a = arena_from_buffer(buffer, size, file, line);
  if (!a) return nullptr;
  a->guards_buffer = 1;
  arena_take_back(a, 0, a->committed);
  return a;
}

[[gnu::cold, gnu::noinline]] static void arena_out_of_memory(Arena* a, u64 size) {
  QN_FAIL("arena '%' (created at %:%) out of memory. request %, remaining %, reserved %", a->name ? a->name : "?",
          a->file ? a->file : "?", a->line, fa_bytes(size), fa_bytes(a->reserved - a->position),
          fa_bytes(a->reserved));
}

// Commits up to min(reserved, end rounded up to the growth step); false when the arena
// cannot grow that far or the commit fails.
static bool arena_grow(Arena* a, u64 end) {
  if (end > a->reserved || a->growth_step == 0) return false;
  u64 target = align_up(end, a->growth_step);
  if (target > a->reserved) target = a->reserved;
  if (!os_commit(a->base + a->committed, target - a->committed)) return false;
  arena_take_back(a, a->committed, target);
  a->committed = target;
  return true;
}

// refuse: a push that does not fit gives null instead of the out-of-memory assert.
static void* arena_push_or(Arena* a, u64 size, u64 align, i32 zero, bool refuse) {
  arena_register_step(a);
  QN_ASSERT(a->base);
  QN_ASSERT(a->reserved);
  QN_ASSERT(is_power_of_two(align));
  u64 from = a->position;
  if (arena_poisons(a) && from > 0) {
    from += ARENA_RED_ZONE;
    if (align < 8) align = 8;
  }
  uintptr_t cur = (uintptr_t)(a->base + from);
  uintptr_t start = (cur + align - 1) & ~(uintptr_t)(align - 1);
  u64 offset = (u64)(start - (uintptr_t)a->base);
  u64 end = offset + size;
  if (QN_UNLIKELY(end < offset || (end > a->committed && !arena_grow(a, end)))) {
    if (!refuse) arena_out_of_memory(a, size);
    return nullptr;
  }
  // The alignment gap is handed out (and zeroed) with the push, but for a red zone.
  u64 handed = arena_poisons(a) ? offset : a->position;
  arena_hand_out(a, handed, end);
  if (zero) memset(a->base + handed, 0, end - handed);
  a->last = offset;
  a->position = end;
  return (void*)start;
}

void* arena_push(Arena* a, u64 size, u64 align, i32 zero) { return arena_push_or(a, size, align, zero, false); }
void* arena_try_push(Arena* a, u64 size, u64 align, i32 zero) { return arena_push_or(a, size, align, zero, true); }

void* arena_realloc(Arena* a, void* ptr, u64 new_size, i32 zero) {
  if (!ptr) return arena_push(a, new_size, 16, zero);
  u8* p = (u8*)ptr;
  if (p < a->base) return nullptr;
  u64 offset = (u64)(p - a->base);
  if (offset >= a->position) return nullptr;
  u64 old_position = a->position;
  if (offset == a->last) {
    u64 new_end = a->last + new_size;
    if (new_end <= a->committed) {
      arena_hand_out(a, a->position, new_end);
      arena_take_back(a, new_end, a->position);
      if (zero && new_end > a->position) memset(a->base + a->position, 0, new_end - a->position);
      a->position = new_end;
      return ptr;
    }
    if (arena_grow(a, new_end)) {
      arena_hand_out(a, a->position, new_end);
      if (zero) memset(a->base + old_position, 0, new_end - old_position);
      a->position = new_end;
      return ptr;
    }
  }
  void* fresh = arena_push(a, new_size, 16, zero);
  // The old block's size is not kept: everything up to the old position is copied, which in
  // the sanitizer build ends at the red zone after the block.
  u64 keep = old_position - offset;
  if (arena_poisons(a)) keep = os_readable_prefix(ptr, keep);
  memcpy(fresh, ptr, new_size < keep ? new_size : keep);
  return fresh;
}

b32 arena_prefault(Arena* a, u64 size) {
  const u64 end = a->position + size;
  if (end < a->position || end > a->reserved) return 0;
  if (end > a->committed && !arena_grow(a, end)) return 0;
  os_prefault(a->base + a->position, size);
  return 1;
}

void arena_trim(Arena* a) {
  if (!a->base || a->growth_step == 0) return;
  u64 need = a->position > a->growth_step ? a->position : a->growth_step;
  u64 keep = align_up(need, a->growth_step);
  if (keep > a->reserved) keep = a->reserved;
  if (keep < a->committed) {
    arena_hand_out(a, keep, a->committed);  // no longer the arena's: the pages go back
    os_decommit(a->base + keep, a->committed - keep);
    a->committed = keep;
  }
}

void arena_reset(Arena* a) {
  arena_register_step(a);
  arena_take_back(a, 0, a->position);
  a->position = 0;
  a->last = 0;
}

void arena_destroy(Arena* a) {
  if (!a) return;
  if (a->registered) mem_stats_unregister(a->stats_slot);
  if (a->owns_reservation) {
    arena_hand_out(a, 0, a->committed);
    u8* start = (u8*)a;
    if (arena_poisons(a)) QN_UNPOISON(start + ARENA_HEADER_SIZE, (u64)(a->base - start) - ARENA_HEADER_SIZE);
    u64 total = (u64)(a->base - start) + a->reserved;
    mem_live_arena(-1, total);
    os_release(start, total);
  } else if (a->guards_buffer) {
    arena_hand_out(a, 0, a->committed);
    a->guards_buffer = 0;
  }
}

void arena_set_name(Arena* a, const char* name) {
  a->name = name;
  if (a->registered) mem_stats_update(a->stats_slot, a, name);
}

u64 arena_reserved(const Arena* a) { return a->reserved; }
u64 arena_committed(const Arena* a) { return a->committed; }
u64 arena_used(const Arena* a) { return a->position; }
u64 arena_remaining(const Arena* a) { return a->reserved - a->position; }
