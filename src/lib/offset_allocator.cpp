// Offset allocator: bins of free ranges indexed by a 32-bit top bitmap and one byte of leaf
// bits per top bin; nodes come from a fixed pool through a stack.
#include "lib/offset_allocator.h"

#include <string.h>

#include "lib/log.h"

// Hands out and takes back ranges by keeping one free list per size bin and one list of all ranges
// in space order, both threaded through a single node array by index. oa_alloc takes the head of a
// bin whose ranges all fit and files the unused tail as a new free range; oa_free joins a range
// with its free neighbours before filing it again. The two bitmaps mirror which bin heads are set,
// so list changes and bit changes must go together. Nothing here locks, so calls on one allocator
// must not overlap.
static inline u32 oa_high_bit(u32 x) { return 31u - (u32)__builtin_clz(x); }
static inline u32 oa_low_bit(u32 x) { return (u32)__builtin_ctz(x); }

// Sizes are filed as small floats: 3 mantissa bits with an exponent, exact below 16.
static u32 bin_round_down(u32 size) {
  // Below 8 the bin is the size itself, which also keeps 0 away from clz, where it is undefined.
  // For 20 the high bit is 4, so e is 2, m is (20 >> 1) & 7 = 2 and the bin is 18; 21 lands in the
  // same bin.
  if (size < 8) return size;
  u32 h = oa_high_bit(size);
  u32 e = h - 2;
  u32 m = (size >> (h - 3)) & 7;
  return e * 8 + m;
}

// The smallest bin whose lower bound is at least size: 21 loses a bit in the shift and moves from
// bin 18 to 19, which starts at 22; 31 moves from 23 to 24, which starts at 32.
static u32 bin_round_up(u32 size) {
  if (size < 8) return size;
  u32 h = oa_high_bit(size);
  u32 bin = bin_round_down(size);
  if (size & ((1u << (h - 3)) - 1)) bin++;  // a carry moves to the next exponent on its own
  return bin;
}

// Lower bound of a bin: 18 has mantissa 2, the implied leading 8 makes it 10, and the shift by 18
// / 8 - 1 = 1 gives 20.
static u32 bin_size(u32 bin) {
  if (bin < 8) return bin;
  return ((bin & 7) | 8) << (bin / 8 - 1);
}

static void node_clear(OANode* n) {
  n->offset = 0;
  n->size = 0;
  n->bin_prev = OA_NONE;
  n->bin_next = OA_NONE;
  n->neighbor_prev = OA_NONE;
  n->neighbor_next = OA_NONE;
  n->used = 0;
}

// Files [offset, offset + size) under its rounded-down bin; returns the node used.
static u32 insert_free_range(OffsetAllocator* oa, u32 size, u32 offset) {
  u32 bin = bin_round_down(size);
  u32 top = bin / 8;
  u32 leaf = bin & 7;
  if (oa->bin_heads[bin] == OA_NONE) {
    oa->used_bins[top] |= (u8)(1u << leaf);
    oa->used_bins_top |= 1u << top;
  }
  // Pops without a check, so callers must know a node is there: oa_alloc tests the count first,
  // oa_free pushes one just before.
  u32 index = oa->free_nodes[oa->free_node_count--];
  OANode* n = &oa->nodes[index];
  // This clears the neighbour links too; the caller sets them afterwards.
  node_clear(n);
  n->offset = offset;
  n->size = size;
  u32 head = oa->bin_heads[bin];
  n->bin_next = head;
  if (head != OA_NONE) oa->nodes[head].bin_prev = index;
  oa->bin_heads[bin] = index;
  oa->free_storage += size;
  return index;
}

static void unlink_from_bin(OffsetAllocator* oa, u32 index) {
  OANode* n = &oa->nodes[index];
  if (n->bin_prev != OA_NONE) {
    oa->nodes[n->bin_prev].bin_next = n->bin_next;
    if (n->bin_next != OA_NONE) oa->nodes[n->bin_next].bin_prev = n->bin_prev;
  } else {
    // The bin is recomputed from the size, so a node's size must not change while it is filed.
    u32 bin = bin_round_down(n->size);
    u32 top = bin / 8;
    u32 leaf = bin & 7;
    oa->bin_heads[bin] = n->bin_next;
    if (n->bin_next != OA_NONE) {
      oa->nodes[n->bin_next].bin_prev = OA_NONE;
    } else {
      // oa_alloc follows set bits without testing for an empty list, so the last node out must
      // clear its leaf bit, and the top bit with the last leaf.
      oa->used_bins[top] &= (u8) ~(1u << leaf);
      if (!oa->used_bins[top]) oa->used_bins_top &= ~(1u << top);
    }
  }
  n->bin_prev = OA_NONE;
  n->bin_next = OA_NONE;
}

static void remove_free_node(OffsetAllocator* oa, u32 index) {
  unlink_from_bin(oa, index);
  oa->free_nodes[++oa->free_node_count] = index;
  oa->free_storage -= oa->nodes[index].size;
}

bool oa_try_init(OffsetAllocator* oa, u32 size, u32 max_allocs, const Allocator* allocator) {
  memset(oa, 0, sizeof(*oa));
  oa->size = size;
  oa->node_capacity = max_allocs + 2;
  oa->nodes = (OANode*)allocator->alloc(allocator->context, (u64)sizeof(OANode) * oa->node_capacity, 16, 1);
  oa->free_nodes = (u32*)allocator->alloc(allocator->context, (u64)sizeof(u32) * oa->node_capacity, 16, 1);
  if (!oa->nodes || !oa->free_nodes) {
    if (oa->nodes) allocator->free(allocator->context, oa->nodes);
    if (oa->free_nodes) allocator->free(allocator->context, oa->free_nodes);
    memset(oa, 0, sizeof(*oa));
    return false;
  }
  for (u32 i = 0; i < oa->node_capacity; i++) {
    node_clear(&oa->nodes[i]);
    oa->free_nodes[i] = oa->node_capacity - i - 1;  // node 0 on top
  }
  // The count is the index of the top, so slot 0 is never popped. One of the two extra nodes stays
  // there and the other holds the initial range, which leaves max_allocs nodes for splits.
  oa->free_node_count = oa->node_capacity - 1;
  // The zeros from memset will not do here, since 0 is a valid node index.
  for (u32 i = 0; i < OA_BIN_COUNT; i++) oa->bin_heads[i] = OA_NONE;
  insert_free_range(oa, size, 0);
  return true;
}

void oa_init(OffsetAllocator* oa, u32 size, u32 max_allocs, const Allocator* allocator) {
  bool made = oa_try_init(oa, size, max_allocs, allocator);
  QN_ASSERT(made);
}

// Allocations survive growth because they hold an index and an offset; an OANode pointer kept
// across the call does not.
bool oa_grow_nodes(OffsetAllocator* oa, u32 max_allocs, const Allocator* allocator) {
  u32 capacity = max_allocs + 2;
  if (oa->node_capacity >= capacity) return true;
  OANode* nodes = (OANode*)allocator->realloc(allocator->context, oa->nodes, (u64)sizeof(OANode) * capacity, 0);
  if (!nodes) return false;
  oa->nodes = nodes;  // the old array is gone once realloc succeeded
  u32* stack = (u32*)allocator->realloc(allocator->context, oa->free_nodes, (u64)sizeof(u32) * capacity, 0);
  // The larger node array stays in use under the old capacity, so the allocator still works and
  // the call can be repeated.
  if (!stack) return false;
  oa->free_nodes = stack;
  // Highest index pushed first so that the lowest new one is taken first.
  for (u32 i = capacity; i-- > oa->node_capacity;) {
    node_clear(&oa->nodes[i]);
    oa->free_nodes[++oa->free_node_count] = i;
  }
  oa->node_capacity = capacity;
  return true;
}

OAAllocation oa_alloc(OffsetAllocator* oa, u32 size) {
  // The last node stays in reserve: a split may need it.
  if (oa->free_node_count == 0) return OA_NO_SPACE;

  // Rounding up lets the head of the found bin fit without a list walk. The price is that a free
  // range of exactly 21 units, filed in bin 18, is passed over by a request for 21, which starts
  // at bin 19.
  u32 bin = bin_round_up(size);
  u32 top = bin / 8;
  u32 leaf = bin & 7;
  u32 found = OA_NONE;
  if (oa->used_bins_top & (1u << top)) {
    u32 leaves = oa->used_bins[top] & (0xFFu << leaf);
    if (leaves) found = top * 8 + oa_low_bit(leaves);
  }
  if (found == OA_NONE) {
    // Any leaf of a higher top bin is large enough. The guard avoids a shift by 32, which is
    // undefined.
    u32 tops = top + 1 < 32 ? oa->used_bins_top & (~0u << (top + 1)) : 0;
    if (!tops) return OA_NO_SPACE;
    u32 t = oa_low_bit(tops);
    found = t * 8 + oa_low_bit(oa->used_bins[t]);
  }

  u32 index = oa->bin_heads[found];
  OANode* n = &oa->nodes[index];
  u32 range = n->size;
  unlink_from_bin(oa, index);
  oa->free_storage -= range;
  n->used = 1;
  n->size = size;

  // The tail goes between this node and its old next neighbour. That neighbour cannot be free, as
  // oa_free merges adjacent free ranges, so there is nothing to merge. An exact fit takes no extra
  // node.
  if (range > size) {
    u32 rest = insert_free_range(oa, range - size, n->offset + size);
    n = &oa->nodes[index];
    OANode* r = &oa->nodes[rest];
    r->neighbor_prev = index;
    r->neighbor_next = n->neighbor_next;
    if (n->neighbor_next != OA_NONE) oa->nodes[n->neighbor_next].neighbor_prev = rest;
    n->neighbor_next = rest;
  }
  return ((OAAllocation)index << 32) | n->offset;
}

void oa_free(OffsetAllocator* oa, OAAllocation allocation) {
  u32 index = (u32)(allocation >> 32);
  QN_ASSERT_MSG(index != OA_NONE && index < oa->node_capacity, "oa_free: invalid allocation");
  OANode* n = &oa->nodes[index];
  QN_ASSERT_MSG(n->used, "oa_free: double free");

  u32 offset = n->offset;
  u32 size = n->size;
  u32 prev = n->neighbor_prev;
  u32 next = n->neighbor_next;
  // A free neighbour leaves its bin before the merged range is filed, and the link beyond it is
  // kept. Freeing 10 units at 20 with 20 free units before and 5 after files 35 units at offset 0.
  if (prev != OA_NONE && !oa->nodes[prev].used) {
    OANode* p = &oa->nodes[prev];
    offset = p->offset;
    size += p->size;
    u32 before = p->neighbor_prev;
    remove_free_node(oa, prev);
    prev = before;
  }
  if (next != OA_NONE && !oa->nodes[next].used) {
    OANode* q = &oa->nodes[next];
    size += q->size;
    u32 after = q->neighbor_next;
    remove_free_node(oa, next);
    next = after;
  }

  n->used = 0;
  oa->free_nodes[++oa->free_node_count] = index;
  u32 merged = insert_free_range(oa, size, offset);
  OANode* m = &oa->nodes[merged];
  m->neighbor_prev = prev;
  m->neighbor_next = next;
  if (prev != OA_NONE) oa->nodes[prev].neighbor_next = merged;
  if (next != OA_NONE) oa->nodes[next].neighbor_prev = merged;
}

u32 oa_allocation_size(const OffsetAllocator* oa, OAAllocation allocation) {
  if (allocation == OA_NO_SPACE) return 0;
  return oa->nodes[allocation >> 32].size;
}

u32 oa_round_size(u32 size) { return bin_size(bin_round_up(size)); }

u64 oa_storage_report(const OffsetAllocator* oa) {
  if (oa->free_node_count == 0) return 0;
  u64 largest = 0;
  if (oa->used_bins_top) {
    u32 top = oa_high_bit(oa->used_bins_top);
    u32 leaf = oa_high_bit(oa->used_bins[top]);
    // The bin's lower bound, so a largest range of 21 units is reported as 20, a size that
    // oa_alloc can serve.
    largest = bin_size(top * 8 + leaf);
  }
  return (largest << 32) | oa->free_storage;
}
