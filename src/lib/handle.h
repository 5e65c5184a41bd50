// Handle arrays: records stored densely for per-frame loops, addressed through 64-bit
// generational handles that stay safe to hold after the record is gone.
//   handle = (generation << 32) | slot; generation 0 never names a live record, so every
//   value below 2^32 is the null handle.
// One block holds the dense records, then (at a multiple of 8) a u32 per dense index naming
// its slot, then (at a multiple of 8) a slot pair per slot. No lock: the owner serialises.
#pragma once

#include <cstring>

#include "lib/memory.h"
#include "lib/log.h"

#define HANDLE_ARRAY_NO_FREE_SLOT 0xFFFFFFFFu

struct HandleSlot {
  u32 index;       // dense index while live; the next free slot while free
  u32 generation;  // odd while live
};

template <typename T>
struct HandleArray {
  T* dense;
  u32* dense_to_slot;
  HandleSlot* slots;
  void* block;
  u32 capacity;
  u32 max_capacity;  // 0 = no limit
  u32 count;
  u32 high_water;    // slots at or above it were never handed out
  u32 free_head;     // HANDLE_ARRAY_NO_FREE_SLOT when none
  Allocator* allocator;  // null: a fixed array that never grows
};

struct HandleArrayLayout {
  u64 dense_to_slot_offset;
  u64 slots_offset;
  u64 size;
};

HandleArrayLayout handle_array_layout(u64 record_size, u32 capacity);
// Allocates a zero-filled block for the capacity (null for capacity 0).
void* handle_array_alloc_block(Allocator* allocator, u64 record_size, u32 capacity);
// Grows the block to the next capacity (8, then doubling, limited to max_capacity), moving the
// index tables to their new offsets and zeroing the new slots. When the limit leaves no room or
// the allocator has none, logs one line and returns 0 with the block as it was.
b32 handle_array_grow_block(Allocator* allocator, u64 record_size, void** block, u32* capacity,
                            u32 max_capacity);
// The line of an array whose capacity is its most and all in use; returns 0.
b32 handle_array_log_full(u32 capacity);

template <typename T>
inline void handle_array_bind_block(HandleArray<T>* a) {
  HandleArrayLayout l = handle_array_layout(sizeof(T), a->capacity);
  u8* b = (u8*)a->block;
  a->dense = (T*)b;
  a->dense_to_slot = b ? (u32*)(b + l.dense_to_slot_offset) : nullptr;
  a->slots = b ? (HandleSlot*)(b + l.slots_offset) : nullptr;
}

template <typename T>
inline void handle_array_init(HandleArray<T>* a, Allocator* allocator, u32 initial_capacity, u32 max_capacity) {
  static_assert(alignof(T) <= 16, "handle array records are aligned to at most 16 bytes");
  a->count = 0;
  a->high_water = 0;
  a->free_head = HANDLE_ARRAY_NO_FREE_SLOT;
  a->allocator = allocator;
  a->max_capacity = max_capacity;
  a->capacity = initial_capacity;
  a->block = handle_array_alloc_block(allocator, sizeof(T), initial_capacity);
  if (!a->block) a->capacity = 0;
  handle_array_bind_block(a);
}

// The new record's handle; 0 (the null handle, with one line logged) when the array is full
// and cannot grow. The caller says what it could not add.
template <typename T>
inline u64 handle_array_add(HandleArray<T>* a, const T& record) {
  if (a->free_head == HANDLE_ARRAY_NO_FREE_SLOT && a->high_water >= a->capacity) {
    if (!a->allocator) return handle_array_log_full(a->capacity);
    if (!handle_array_grow_block(a->allocator, sizeof(T), &a->block, &a->capacity, a->max_capacity)) return 0;
    handle_array_bind_block(a);
  }
  u32 slot;
  if (a->free_head != HANDLE_ARRAY_NO_FREE_SLOT) {
    slot = a->free_head;
    a->free_head = a->slots[slot].index;
  } else {
    slot = a->high_water++;
  }
  u32 d = a->count++;
  HandleSlot* s = &a->slots[slot];
  s->generation += 1;
  s->index = d;
  memcpy((void*)&a->dense[d], (const void*)&record, sizeof(T));
  a->dense_to_slot[d] = slot;
  return ((u64)s->generation << 32) | slot;
}

// The slot of a handle that names a live record, else HANDLE_ARRAY_NO_FREE_SLOT. The slot is
// compared unsigned so that no handle can index outside the slot table.
template <typename T>
inline u32 handle_array_live_slot(const HandleArray<T>* a, u64 handle) {
  if (handle < (1ull << 32)) return HANDLE_ARRAY_NO_FREE_SLOT;
  u32 slot = (u32)handle;
  if (slot >= a->capacity) return HANDLE_ARRAY_NO_FREE_SLOT;
  if (a->slots[slot].generation != (u32)(handle >> 32)) return HANDLE_ARRAY_NO_FREE_SLOT;
  return slot;
}

template <typename T>
inline T* handle_array_get(HandleArray<T>* a, u64 handle) {
  u32 slot = handle_array_live_slot(a, handle);
  if (slot == HANDLE_ARRAY_NO_FREE_SLOT) return nullptr;
  return &a->dense[a->slots[slot].index];
}

template <typename T>
inline void handle_array_remove(HandleArray<T>* a, u64 handle) {
  u32 slot = handle_array_live_slot(a, handle);
  if (slot == HANDLE_ARRAY_NO_FREE_SLOT) return;
  HandleSlot* s = &a->slots[slot];
  u32 d = s->index;
  u32 last = a->count - 1;
  if (d != last) {
    // Keep the dense array packed: the last record fills the hole.
    memcpy((void*)&a->dense[d], (const void*)&a->dense[last], sizeof(T));
    u32 moved_slot = a->dense_to_slot[last];
    a->dense_to_slot[d] = moved_slot;
    a->slots[moved_slot].index = d;
  }
  a->count = last;
  s->generation += 1;
  s->index = a->free_head;
  a->free_head = slot;
}

// Handle of the record at dense index i (0 <= i < count), for dense iteration.
template <typename T>
inline u64 handle_array_handle_at(const HandleArray<T>* a, u32 i) {
  u32 slot = a->dense_to_slot[i];
  return ((u64)a->slots[slot].generation << 32) | slot;
}
