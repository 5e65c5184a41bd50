// The general-purpose heap: two-level segregated fit over one reservation that is
// committed in steps as it grows. Used through the Allocator interface (tlsf_allocator).
#pragma once

#include "lib/memory.h"

struct TlsfControl;
struct TlsfBlock;

// Sits alone on the first page of its own reservation; the control block follows.
struct TlsfHeap {
  TlsfControl* control;
  u64 reserved;      // bytes reserved for control and pool
  u64 committed;     // bytes committed from the control block on
  u64 growth_step;   // commit granularity when the heap grows
  TlsfBlock* last_block;  // the end sentinel of the pool
  u64 used;          // bytes in allocated blocks (block sizes)
  u32 fatal;         // 1: running out of memory asserts; 0: allocation returns null
  const char* file;
  const char* name;
  u32 line;
  u32 registered;
  i32 stats_slot;
};

TlsfHeap* tlsf_create(u64 reserve, u64 commit);
TlsfHeap* tlsf_create_at(u64 reserve, u64 commit, const char* file, u32 line);
void tlsf_destroy(TlsfHeap* heap);
// A conservative size that one allocation can still get.
u64 tlsf_max_alloc(const TlsfHeap* heap);

Allocator* tlsf_allocator(Allocator* out, TlsfHeap* heap);
