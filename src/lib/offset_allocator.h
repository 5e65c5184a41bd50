// Bookkeeping for ranges of an abstract space of units (GPU heap bytes, buffer elements,
// descriptor slots): constant-time allocate and free with a fixed node pool. Free ranges sit
// in 256 size bins shaped like a float with 3 mantissa bits; neighbours merge on free.
#pragma once

#include "lib/memory.h"

// node index << 32 | offset; all ones means failure.
typedef u64 OAAllocation;
#define OA_NO_SPACE (~(OAAllocation)0)
#define OA_NONE 0xFFFFFFFFu

#define OA_BIN_COUNT 256u
#define OA_TOP_BIN_COUNT 32u

struct OANode {
  u32 offset;
  u32 size;
  u32 bin_prev;  // bin list links, OA_NONE = none
  u32 bin_next;
  u32 neighbor_prev;  // space order, OA_NONE = none
  u32 neighbor_next;
  u32 used;
};
static_assert(sizeof(OANode) == 28, "a node is seven words");

struct OffsetAllocator {
  u32 size;
  u32 node_capacity;
  u32 free_storage;
  u32 used_bins_top;
  u8 used_bins[OA_TOP_BIN_COUNT];
  u32 bin_heads[OA_BIN_COUNT];
  OANode* nodes;
  u32* free_nodes;
  u32 free_node_count;  // index of the stack top
};

void oa_init(OffsetAllocator* oa, u32 size, u32 max_allocs, const Allocator* allocator);
// oa_init for an allocator that may have no room for the node pool: false (and nothing held) then.
bool oa_try_init(OffsetAllocator* oa, u32 size, u32 max_allocs, const Allocator* allocator);
bool oa_grow_nodes(OffsetAllocator* oa, u32 max_allocs, const Allocator* allocator);
OAAllocation oa_alloc(OffsetAllocator* oa, u32 size);
void oa_free(OffsetAllocator* oa, OAAllocation allocation);
u32 oa_allocation_size(const OffsetAllocator* oa, OAAllocation allocation);
u32 oa_round_size(u32 size);
// Free storage in the low 32 bits, the size of the largest used bin in the high 32 bits.
u64 oa_storage_report(const OffsetAllocator* oa);

