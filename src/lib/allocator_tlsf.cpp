// Two-level segregated fit heap. Free blocks sit in 25 x 32 size-class lists indexed by two
// bitmap levels, so allocate and free are a pair of bit scans plus list operations, and
// neighbours are merged immediately on free.
#include "lib/allocator_tlsf.h"

#include <string.h>

#include "lib/log.h"
#include "base/os_memory.h"

// ---- parameters ---------------------------------------------------------------------------

enum : u32 {
  TLSF_SL_LOG2 = 5,
  TLSF_SL_COUNT = 1u << TLSF_SL_LOG2,  // 32 second-level lists per first level
  TLSF_ALIGN_LOG2 = 3,
  TLSF_FL_SHIFT = TLSF_SL_LOG2 + TLSF_ALIGN_LOG2,  // below 256 everything is first level 0
  TLSF_FL_MAX = 32,                                 // blocks stay below 4 GiB
  TLSF_FL_COUNT = TLSF_FL_MAX - TLSF_FL_SHIFT + 1,  // 25
};

static const u64 TLSF_ALIGN = 8;
static const u64 TLSF_SMALL_BLOCK = 1ull << TLSF_FL_SHIFT;  // 256
static const u64 TLSF_BLOCK_MAX = 1ull << TLSF_FL_MAX;      // 4 GiB, exclusive
static const u64 TLSF_FLAG_FREE = 1;
static const u64 TLSF_FLAG_PREV_FREE = 2;

// A block header. Only size is owned by the block; prev_phys lives in the last 8 bytes of the
// previous block (valid only while that block is free), and the free-list links live in the
// user area of a free block.
struct TlsfBlock {
  TlsfBlock* prev_phys;
  u64 size;  // user bytes | flags
  TlsfBlock* next_free;
  TlsfBlock* prev_free;
};

static const u64 TLSF_OVERHEAD = sizeof(u64);                              // the size word
static const u64 TLSF_USER_OFFSET = offsetof(TlsfBlock, size) + sizeof(u64);  // 16
static const u64 TLSF_BLOCK_MIN = sizeof(TlsfBlock) - sizeof(TlsfBlock*);      // 24
static const u64 TLSF_SPLIT_MIN = sizeof(TlsfBlock);                            // 32

struct TlsfControl {
  TlsfBlock null_block;  // empty lists point here, so unlinking needs no null checks
  u32 fl_bitmap;
  u32 sl_bitmap[TLSF_FL_COUNT];
  TlsfBlock* blocks[TLSF_FL_COUNT][TLSF_SL_COUNT];
};
static_assert(sizeof(TlsfControl) % 8 == 0, "the pool after the control block must stay 8-aligned");

// ---- block helpers ------------------------------------------------------------------------

static inline u64 block_size(const TlsfBlock* b) { return b->size & ~(TLSF_FLAG_FREE | TLSF_FLAG_PREV_FREE); }
static inline void block_set_size(TlsfBlock* b, u64 size) {
  b->size = size | (b->size & (TLSF_FLAG_FREE | TLSF_FLAG_PREV_FREE));
}
static inline bool block_is_free(const TlsfBlock* b) { return (b->size & TLSF_FLAG_FREE) != 0; }
static inline bool block_is_prev_free(const TlsfBlock* b) { return (b->size & TLSF_FLAG_PREV_FREE) != 0; }
static inline void block_set_free(TlsfBlock* b) { b->size |= TLSF_FLAG_FREE; }
static inline void block_set_used(TlsfBlock* b) { b->size &= ~TLSF_FLAG_FREE; }
static inline void block_set_prev_free(TlsfBlock* b) { b->size |= TLSF_FLAG_PREV_FREE; }
static inline void block_set_prev_used(TlsfBlock* b) { b->size &= ~TLSF_FLAG_PREV_FREE; }

static inline void* block_to_ptr(const TlsfBlock* b) { return (u8*)b + TLSF_USER_OFFSET; }
static inline TlsfBlock* block_from_ptr(const void* p) { return (TlsfBlock*)((u8*)p - TLSF_USER_OFFSET); }
static inline TlsfBlock* block_offset(const void* p, i64 bytes) { return (TlsfBlock*)((u8*)p + bytes); }

static inline TlsfBlock* block_next(const TlsfBlock* b) {
  return block_offset(block_to_ptr(b), (i64)(block_size(b) - TLSF_OVERHEAD));
}
static inline TlsfBlock* block_link_next(TlsfBlock* b) {
  TlsfBlock* next = block_next(b);
  next->prev_phys = b;
  return next;
}
static inline void block_mark_free(TlsfBlock* b) {
  TlsfBlock* next = block_link_next(b);
  block_set_prev_free(next);
  block_set_free(b);
}
static inline void block_mark_used(TlsfBlock* b) {
  TlsfBlock* next = block_next(b);
  block_set_prev_used(next);
  block_set_used(b);
}

static inline u64 round_up_to(u64 x, u64 a) { return (x + a - 1) & ~(a - 1); }
static inline u64 round_down_to(u64 x, u64 a) { return x & ~(a - 1); }

// Rounded to the granularity with the minimum block size; 0 when no block can hold it.
static u64 adjust_request_size(u64 size, u64 align) {
  if (size == 0 || size >= TLSF_BLOCK_MAX) return 0;
  u64 aligned = round_up_to(size, align);
  if (aligned >= TLSF_BLOCK_MAX) return 0;
  return aligned < TLSF_BLOCK_MIN ? TLSF_BLOCK_MIN : aligned;
}

// ---- size classes -------------------------------------------------------------------------

static inline u32 high_bit(u64 x) { return 63u - (u32)__builtin_clzll(x); }
static inline u32 low_bit(u32 x) { return (u32)__builtin_ctz(x); }

static void mapping_insert(u64 size, u32* fl, u32* sl) {
  if (size < TLSF_SMALL_BLOCK) {
    *fl = 0;
    *sl = (u32)(size / TLSF_ALIGN);
  } else {
    u32 f = high_bit(size);
    *sl = (u32)(size >> (f - TLSF_SL_LOG2)) - TLSF_SL_COUNT;
    *fl = f - (TLSF_FL_SHIFT - 1);
  }
}

// The first size of the list a search for size starts at: every block there is large enough.
static u64 mapping_search_size(u64 size) {
  if (size < TLSF_SMALL_BLOCK) return size;
  size += (1ull << (high_bit(size) - TLSF_SL_LOG2)) - 1;
  return round_down_to(size, 1ull << (high_bit(size) - TLSF_SL_LOG2));
}

// ---- the core over a control block --------------------------------------------------------

static void control_init(TlsfControl* c) {
  c->null_block.next_free = &c->null_block;
  c->null_block.prev_free = &c->null_block;
  c->fl_bitmap = 0;
  for (u32 i = 0; i < TLSF_FL_COUNT; i++) {
    c->sl_bitmap[i] = 0;
    for (u32 j = 0; j < TLSF_SL_COUNT; j++) c->blocks[i][j] = &c->null_block;
  }
}

static void remove_free_block(TlsfControl* c, TlsfBlock* b, u32 fl, u32 sl) {
  TlsfBlock* prev = b->prev_free;
  TlsfBlock* next = b->next_free;
  next->prev_free = prev;
  prev->next_free = next;
  if (c->blocks[fl][sl] == b) {
    c->blocks[fl][sl] = next;
    if (next == &c->null_block) {
      c->sl_bitmap[fl] &= ~(1u << sl);
      if (!c->sl_bitmap[fl]) c->fl_bitmap &= ~(1u << fl);
    }
  }
}

static void insert_free_block(TlsfControl* c, TlsfBlock* b, u32 fl, u32 sl) {
  TlsfBlock* head = c->blocks[fl][sl];
  b->next_free = head;
  b->prev_free = &c->null_block;
  head->prev_free = b;
  c->blocks[fl][sl] = b;
  c->fl_bitmap |= 1u << fl;
  c->sl_bitmap[fl] |= 1u << sl;
}

static void block_remove(TlsfControl* c, TlsfBlock* b) {
  u32 fl, sl;
  mapping_insert(block_size(b), &fl, &sl);
  remove_free_block(c, b, fl, sl);
}
static void block_insert(TlsfControl* c, TlsfBlock* b) {
  u32 fl, sl;
  mapping_insert(block_size(b), &fl, &sl);
  insert_free_block(c, b, fl, sl);
}

static inline bool block_can_split(const TlsfBlock* b, u64 size) { return block_size(b) >= TLSF_SPLIT_MIN + size; }

// Cuts b to size and returns the rest as a free block after it.
static TlsfBlock* block_split(TlsfBlock* b, u64 size) {
  TlsfBlock* rest = block_offset(block_to_ptr(b), (i64)(size - TLSF_OVERHEAD));
  u64 rest_size = block_size(b) - (size + TLSF_OVERHEAD);
  rest->size = rest_size;  // flags are set below
  block_set_size(b, size);
  block_mark_free(rest);
  return rest;
}

// Absorbs b into prev; both are physically adjacent.
static TlsfBlock* block_absorb(TlsfBlock* prev, TlsfBlock* b) {
  prev->size += block_size(b) + TLSF_OVERHEAD;
  block_link_next(prev);
  return prev;
}

static TlsfBlock* block_merge_prev(TlsfControl* c, TlsfBlock* b) {
  if (block_is_prev_free(b)) {
    TlsfBlock* prev = b->prev_phys;
    block_remove(c, prev);
    b = block_absorb(prev, b);
  }
  return b;
}

static TlsfBlock* block_merge_next(TlsfControl* c, TlsfBlock* b) {
  TlsfBlock* next = block_next(b);
  if (block_is_free(next)) {
    block_remove(c, next);
    b = block_absorb(b, next);
  }
  return b;
}

// Leaves a free block at size, filing the rest back in the lists.
static void block_trim_free(TlsfControl* c, TlsfBlock* b, u64 size) {
  if (block_can_split(b, size)) {
    TlsfBlock* rest = block_split(b, size);
    block_link_next(b);
    block_set_prev_free(rest);
    block_insert(c, rest);
  }
}

// Shrinks a used block; the tail becomes free and merges with a free block after it.
static void block_trim_used(TlsfControl* c, TlsfBlock* b, u64 size) {
  if (block_can_split(b, size)) {
    TlsfBlock* rest = block_split(b, size);
    block_set_prev_used(rest);
    rest = block_merge_next(c, rest);
    block_insert(c, rest);
  }
}

// Splits off the leading gap as its own free block; returns the block after the gap.
static TlsfBlock* block_trim_free_leading(TlsfControl* c, TlsfBlock* b, u64 gap) {
  TlsfBlock* rest = b;
  if (block_can_split(b, gap)) {
    rest = block_split(b, gap - TLSF_OVERHEAD);
    block_set_prev_free(rest);
    block_link_next(b);
    block_insert(c, b);
  }
  return rest;
}

static TlsfBlock* block_locate_free(TlsfControl* c, u64 size) {
  if (!size) return nullptr;
  u64 search = mapping_search_size(size);
  if (search >= TLSF_BLOCK_MAX) return nullptr;
  u32 fl, sl;
  mapping_insert(search, &fl, &sl);
  u32 sl_map = c->sl_bitmap[fl] & (~0u << sl);
  if (!sl_map) {
    u32 fl_map = c->fl_bitmap & (~0u << (fl + 1));
    if (!fl_map) return nullptr;
    fl = low_bit(fl_map);
    sl_map = c->sl_bitmap[fl];
  }
  sl = low_bit(sl_map);
  TlsfBlock* b = c->blocks[fl][sl];
  remove_free_block(c, b, fl, sl);
  return b;
}

static void* block_prepare_used(TlsfControl* c, TlsfBlock* b, u64 size) {
  if (!b) return nullptr;
  block_trim_free(c, b, size);
  block_mark_used(b);
  return block_to_ptr(b);
}

static void* core_malloc(TlsfControl* c, u64 size) {
  u64 adjust = adjust_request_size(size, TLSF_ALIGN);
  return block_prepare_used(c, block_locate_free(c, adjust), adjust);
}

// The block size memalign searches for: room for the request, the alignment and a gap block.
static u64 memalign_search_size(u64 size, u64 align) {
  u64 adjust = adjust_request_size(size, TLSF_ALIGN);
  if (!adjust) return 0;
  return adjust_request_size(adjust + align + TLSF_SPLIT_MIN, align);
}

static void* core_memalign(TlsfControl* c, u64 align, u64 size) {
  u64 adjust = adjust_request_size(size, TLSF_ALIGN);
  u64 with_gap = memalign_search_size(size, align);
  TlsfBlock* b = block_locate_free(c, with_gap);
  if (!b) return nullptr;
  uintptr_t ptr = (uintptr_t)block_to_ptr(b);
  uintptr_t aligned = (uintptr_t)align_up((u64)ptr, align);
  u64 gap = aligned - ptr;
  // A gap too small to be a block of its own moves the pointer to a later aligned address.
  if (gap && gap < TLSF_SPLIT_MIN) {
    u64 remain = TLSF_SPLIT_MIN - gap;
    u64 step = remain > align ? remain : align;
    aligned = (uintptr_t)align_up((u64)(aligned + step), align);
    gap = aligned - ptr;
  }
  if (gap) b = block_trim_free_leading(c, b, gap);
  return block_prepare_used(c, b, adjust);
}

// 16 bytes, the alignment most callers ask for: a block whose user area is already aligned serves
// as it is, with no search for room to cut a gap. Sizes are kept at 8 past a multiple of 16, so
// the rest split off such a block is aligned as well and a run of these requests keeps finding
// aligned blocks. A misaligned block goes back to its list and the general path takes over.
static void* core_malloc16(TlsfControl* c, u64 size) {
  u64 adjust = adjust_request_size(size, TLSF_ALIGN);
  if (!adjust) return nullptr;
  u64 even = round_up_to(adjust + 8, 16) - 8;
  if (even >= TLSF_BLOCK_MAX) return nullptr;
  TlsfBlock* b = block_locate_free(c, even);
  if (!b) return nullptr;
  if (((uintptr_t)block_to_ptr(b) & 15) == 0) return block_prepare_used(c, b, even);
  block_insert(c, b);
  return core_memalign(c, 16, size);
}

static void core_free(TlsfControl* c, void* p) {
  TlsfBlock* b = block_from_ptr(p);
  block_mark_free(b);
  b = block_merge_prev(c, b);
  b = block_merge_next(c, b);
  block_insert(c, b);
}

static void* core_realloc(TlsfControl* c, void* p, u64 size) {
  if (p && size == 0) {
    core_free(c, p);
    return nullptr;
  }
  if (!p) return core_malloc(c, size);
  TlsfBlock* b = block_from_ptr(p);
  TlsfBlock* next = block_next(b);
  u64 cur = block_size(b);
  u64 combined = cur + block_size(next) + TLSF_OVERHEAD;
  u64 adjust = adjust_request_size(size, TLSF_ALIGN);
  if (!adjust) return nullptr;
  if (adjust > cur && (!block_is_free(next) || adjust > combined)) {
    void* fresh = core_malloc(c, size);
    if (fresh) {
      memcpy(fresh, p, cur < size ? cur : size);
      core_free(c, p);
    }
    return fresh;
  }
  if (adjust > cur) {
    block_merge_next(c, b);
    block_mark_used(b);
  }
  block_trim_used(c, b, adjust);
  return p;
}

// ---- the heap -----------------------------------------------------------------------------

static u64 tlsf_get_reserved(const void* h) {
  const TlsfHeap* heap = (const TlsfHeap*)h;
  return heap->reserved ? heap->reserved : heap->committed;
}
static u64 tlsf_get_committed(const void* h) { return ((const TlsfHeap*)h)->committed; }
static u64 tlsf_get_used(const void* h) { return ((const TlsfHeap*)h)->used; }

static void tlsf_register(TlsfHeap* heap) {
  if (QN_LIKELY(heap->registered || !heap->file)) return;
  heap->stats_slot = mem_stats_register_object(heap->file, heap->name, heap->line, "tlsf", tlsf_get_reserved,
                                               tlsf_get_committed, tlsf_get_used, heap);
  heap->registered = 1;
}

// mprotect needs page-aligned ranges while heap steps need not be page multiples: commit
// every page the byte range touches.
static b32 tlsf_commit_bytes(u8* at, u64 bytes) {
  u64 page = os_page_size();
  uintptr_t start = (uintptr_t)at & ~(uintptr_t)(page - 1);
  uintptr_t end = (uintptr_t)align_up((u64)((uintptr_t)at + bytes), page);
  return os_commit((void*)start, end - start);
}

static u64 tlsf_header_area() { return align_up((u64)sizeof(TlsfHeap), (u64)os_page_size()); }

TlsfHeap* tlsf_create(u64 reserve, u64 commit) {
  u64 page = os_page_size();
  u64 header = tlsf_header_area();
  u8* start = (u8*)os_reserve(header + reserve);
  QN_ASSERT_MSG(start != nullptr, "tlsf: failed to reserve memory");

  // The first commit must at least hold the control block and one minimal block.
  u64 need = sizeof(TlsfControl) + 2 * TLSF_OVERHEAD + TLSF_BLOCK_MIN;
  u64 first = align_up(commit > need ? commit : need, page);
  if (first > reserve) first = reserve;
  if (first < need || !tlsf_commit_bytes(start, header + first)) {
    os_release(start, header + reserve);
    QN_FAIL("tlsf: failed to commit initial memory");
    return nullptr;
  }

  TlsfHeap* heap = (TlsfHeap*)start;
  memset(heap, 0, sizeof(*heap));
  heap->control = (TlsfControl*)(start + header);
  heap->reserved = reserve;
  heap->committed = first;
  // A zero step could never grow the heap.
  heap->growth_step = commit ? commit : page;
  heap->stats_slot = -1;
  mem_live_heap(1, header + reserve);
  control_init(heap->control);

  // The first block's prev_phys word overlaps the control block's last 8 bytes (never read).
  u64 pool_bytes = round_down_to(first, TLSF_ALIGN) - sizeof(TlsfControl);
  TlsfBlock* b = block_offset(heap->control, (i64)sizeof(TlsfControl) - (i64)TLSF_OVERHEAD);
  b->size = pool_bytes - 2 * TLSF_OVERHEAD;
  block_set_free(b);
  block_set_prev_used(b);
  block_insert(heap->control, b);

  TlsfBlock* sentinel = block_link_next(b);
  sentinel->size = 0;
  block_set_used(sentinel);
  block_set_prev_free(sentinel);
  heap->last_block = sentinel;
  return heap;
}

TlsfHeap* tlsf_create_at(u64 reserve, u64 commit, const char* file, u32 line) {
  TlsfHeap* heap = tlsf_create(reserve, commit);
  heap->file = file;
  heap->line = line;
  return heap;
}

void tlsf_destroy(TlsfHeap* heap) {
  if (!heap) return;
  if (heap->registered) mem_stats_unregister(heap->stats_slot);
  mem_live_heap(-1, tlsf_header_area() + heap->reserved);
  os_release(heap, tlsf_header_area() + heap->reserved);
}

// Commits enough new pool for a block of need bytes and files it as a free block.
static bool tlsf_grow(TlsfHeap* heap, u64 need) {
  need = mapping_search_size(need);
  if (need == 0 || need >= TLSF_BLOCK_MAX) return false;
  if (heap->committed >= heap->reserved) return false;
  u64 left = heap->reserved - heap->committed;
  u64 want = need + TLSF_OVERHEAD;
  u64 bytes = (want + heap->growth_step - 1) / heap->growth_step * heap->growth_step;
  if (bytes > left) bytes = left;
  if (bytes < want) return false;
  if (!tlsf_commit_bytes((u8*)heap->control + heap->committed, bytes)) return false;

  // The old sentinel turns into the new block and keeps its previous-free flag.
  TlsfBlock* b = heap->last_block;
  block_set_size(b, round_down_to(bytes - TLSF_OVERHEAD, TLSF_ALIGN));
  block_set_free(b);
  TlsfBlock* sentinel = block_link_next(b);
  sentinel->size = 0;
  block_set_used(sentinel);
  block_set_prev_free(sentinel);
  heap->last_block = sentinel;
  heap->committed += bytes;

  b = block_merge_prev(heap->control, b);
  block_insert(heap->control, b);
  return true;
}

static void* tlsf_alloc_slot(void* ctx, u64 size, u64 align, i32 zero) {
  TlsfHeap* heap = (TlsfHeap*)ctx;
  tlsf_register(heap);
  bool aligned = align > TLSF_ALIGN;
  auto take = [&]() {
    if (!aligned) return core_malloc(heap->control, size);
    return align == 16 ? core_malloc16(heap->control, size) : core_memalign(heap->control, align, size);
  };
  void* p = take();
  if (!p) {
    u64 need = aligned ? memalign_search_size(size, align) : adjust_request_size(size, TLSF_ALIGN);
    if (tlsf_grow(heap, need)) p = take();
  }
  if (!p) {
    QN_ASSERT_MSG(!heap->fatal, "tlsf: out of memory: request %, reserved %, committed %, used %", size,
                  heap->reserved, heap->committed, heap->used);
    return nullptr;
  }
  heap->used += block_size(block_from_ptr(p));
  if (zero) memset(p, 0, size);
  return p;
}

static void* tlsf_realloc_slot(void* ctx, void* ptr, u64 size, i32 zero) {
  TlsfHeap* heap = (TlsfHeap*)ctx;
  u64 old_size = ptr ? block_size(block_from_ptr(ptr)) : 0;
  if (ptr && size == 0) {
    heap->used -= old_size;
    core_free(heap->control, ptr);
    return nullptr;
  }
  void* p = core_realloc(heap->control, ptr, size);
  if (!p && tlsf_grow(heap, adjust_request_size(size, TLSF_ALIGN))) p = core_realloc(heap->control, ptr, size);
  if (!p) return nullptr;
  u64 new_size = block_size(block_from_ptr(p));
  heap->used = heap->used - old_size + new_size;
  if (zero && size > old_size) memset((u8*)p + old_size, 0, size - old_size);
  return p;
}

static i32 tlsf_reset_slot(void*) { return 0; }

static i32 tlsf_destroy_slot(void* ctx) {
  tlsf_destroy((TlsfHeap*)ctx);
  return 0;
}

static void tlsf_free_slot(void* ctx, void* ptr) {
  if (!ptr) return;
  TlsfHeap* heap = (TlsfHeap*)ctx;
  heap->used -= block_size(block_from_ptr(ptr));
  core_free(heap->control, ptr);
}

static u64 tlsf_reserved_slot(void* ctx) { return tlsf_get_reserved(ctx); }
static u64 tlsf_used_slot(void* ctx) { return ((TlsfHeap*)ctx)->committed; }
static u64 tlsf_remaining_slot(void* ctx) {
  TlsfHeap* heap = (TlsfHeap*)ctx;
  if (!heap->reserved) return ~0ull;
  return heap->committed < heap->reserved ? heap->reserved - heap->committed : 0;
}

Allocator* tlsf_allocator(Allocator* out, TlsfHeap* heap) {
  out->alloc = tlsf_alloc_slot;
  out->realloc = tlsf_realloc_slot;
  out->reset = tlsf_reset_slot;
  out->destroy = tlsf_destroy_slot;
  out->free = tlsf_free_slot;
  out->reserved = tlsf_reserved_slot;
  out->used = tlsf_used_slot;
  out->remaining = tlsf_remaining_slot;
  out->context = heap;
  return out;
}

u64 tlsf_max_alloc(const TlsfHeap* heap) {
  const TlsfControl* c = heap->control;
  u64 from_lists = 0;
  if (c->fl_bitmap) {
    u32 fl = high_bit(c->fl_bitmap);
    u32 sl = high_bit(c->sl_bitmap[fl]);
    u64 smallest = fl == 0 ? (u64)sl * TLSF_ALIGN : (u64)(sl + TLSF_SL_COUNT) << (fl + 2);
    u64 margin = smallest / 32 + 256;
    from_lists = smallest > margin ? smallest - margin : 0;
  }
  u64 from_reserve = 0;
  if (heap->reserved > heap->committed) {
    u64 r = heap->reserved - heap->committed;
    u64 margin = r / 16 + 4096;
    from_reserve = r > margin ? r - margin : 0;
  }
  return from_lists > from_reserve ? from_lists : from_reserve;
}
