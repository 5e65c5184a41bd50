/*
 * Sizes, allocates and grows the single block behind a handle array. Allocation, growth and the
 * header's handle_array_bind_block take their offsets from one layout function, so they must pass
 * it the same record size and capacity. Growth may move the block, so the caller must bind again
 * before using the array's pointers.
 */
#include "lib/handle.h"

static u64 round_up_8(u64 x) { return (x + 7) & ~(u64)7; }

HandleArrayLayout handle_array_layout(u64 record_size, u32 capacity) {
  HandleArrayLayout l;
  // Three 12-byte records end at 36, so the u32 table starts at 40, the slots at 56, and the size
  // is 80.
  l.dense_to_slot_offset = round_up_8(record_size * capacity);
  l.slots_offset = round_up_8(l.dense_to_slot_offset + (u64)sizeof(u32) * capacity);
  l.size = l.slots_offset + (u64)sizeof(HandleSlot) * capacity;
  return l;
}

void* handle_array_alloc_block(Allocator* allocator, u64 record_size, u32 capacity) {
  if (!allocator || capacity == 0) return nullptr;
  HandleArrayLayout l = handle_array_layout(record_size, capacity);
  void* block = allocator->alloc(allocator->context, l.size, 16, 1);
  QN_ASSERT(block != nullptr);
  return block;
}

b32 handle_array_log_full(u32 capacity) {
  QN_LOG_ERROR("lib", "handle array: all % records are in use, its most; no more can be added", capacity);
  return 0;
}

b32 handle_array_grow_block(Allocator* allocator, u64 record_size, void** block, u32* capacity, u32 max_capacity) {
  u32 old_cap = *capacity;
  // Doubling in 64 bits keeps 0x80000000 from wrapping to 0 before the clamps.
  u64 wanted = old_cap == 0 ? 8 : (u64)old_cap * 2;
  if (max_capacity && wanted > max_capacity) wanted = max_capacity;
  if (wanted > 0xFFFFFFFFull) wanted = 0xFFFFFFFFull;
  u32 new_cap = (u32)wanted;
  // With a limit of 12, capacity 8 grows to 12; the next call is clamped to 12 again and stops
  // here.
  if (new_cap <= old_cap) return handle_array_log_full(old_cap);

  HandleArrayLayout old_l = handle_array_layout(record_size, old_cap);
  HandleArrayLayout new_l = handle_array_layout(record_size, new_cap);
  u8* b = *block ? (u8*)allocator->realloc(allocator->context, *block, new_l.size, 1)
                 : (u8*)allocator->alloc(allocator->context, new_l.size, 16, 1);
  if (!b) {
    QN_LOG_ERROR("lib", "handle array: no memory to grow from % to % records (% bytes); no more can be added",
                 old_cap, new_cap, new_l.size);
    return 0;
  }
  if (old_cap) {
    // Both tables move outward: the farthest (slots) first so nothing is overwritten unread.
    memmove(b + new_l.slots_offset, b + old_l.slots_offset, sizeof(HandleSlot) * (u64)old_cap);
    memmove(b + new_l.dense_to_slot_offset, b + old_l.dense_to_slot_offset, sizeof(u32) * (u64)old_cap);
  }
  // New slots need generation 0, so that the first add makes it 1, which is odd and so live.
  memset(b + new_l.slots_offset + sizeof(HandleSlot) * (u64)old_cap, 0,
         sizeof(HandleSlot) * (u64)(new_cap - old_cap));
  *block = b;
  *capacity = new_cap;
  return 1;
}
