// The decoders' kept pages: a small list under a spin lock, searched by size.
#include "codecs/image_pages_internal.h"

#include <string.h>

#include "base/os_memory.h"

namespace {

struct KeptBlock {
  void* block;
  u64 capacity;
};

// Entries 0 to count - 1 are the kept blocks, in no order, and bytes is the sum of their
// capacities; both change only with lock held (1 held, 0 free).
struct KeptPages {
  i32 lock;
  u32 count;
  u64 bytes;
  KeptBlock blocks[IMAGE_PAGES_KEPT_BLOCKS];
};

KeptPages g_kept;

void kept_lock() {
  // The inner loop only reads while waiting, so waiters do not keep pulling the cache line away
  // from the holder with writes.
  while (__atomic_exchange_n(&g_kept.lock, 1, __ATOMIC_ACQUIRE)) {
    while (__atomic_load_n(&g_kept.lock, __ATOMIC_RELAXED)) __builtin_ia32_pause();
  }
}

void kept_unlock() { __atomic_store_n(&g_kept.lock, 0, __ATOMIC_RELEASE); }

}  // namespace

u64 image_pages_round(u64 bytes) {
  const u64 page = os_page_size();
  // With 4096-byte pages, 1 gives 4096, 4096 stays and 4097 gives 8192.
  return (bytes + page - 1) / page * page;
}

void* image_pages_take(u64 bytes, b32 exact, b32 zero, u64* capacity) {
  // A request for 0 bytes still gets a whole page.
  const u64 want = image_pages_round(bytes ? bytes : 1);
  void* found = nullptr;
  u64 found_capacity = 0;
  kept_lock();
  i32 best = -1;
  for (u32 i = 0; i < g_kept.count; i++) {
    const u64 c = g_kept.blocks[i].capacity;
    if (exact ? c != want : c < want) continue;
    // Best fit: the smallest block that serves wins, the earliest among equals.
    if (best < 0 || c < g_kept.blocks[best].capacity) best = (i32)i;
  }
  if (best >= 0) {
    found = g_kept.blocks[best].block;
    found_capacity = g_kept.blocks[best].capacity;
    g_kept.bytes -= found_capacity;
    // The last entry fills the hole, which keeps the list dense without shifting.
    g_kept.blocks[best] = g_kept.blocks[--g_kept.count];
  }
  kept_unlock();
  if (!found) {
    *capacity = want;
    return os_alloc(want);
  }
  QN_UNPOISON(found, bytes);
  // The tail stays marked, so a sanitizer can report use past the requested bytes although the
  // pages are mapped.
  if (bytes < found_capacity) QN_POISON((u8*)found + bytes, found_capacity - bytes);
  if (zero) memset(found, 0, bytes);
  *capacity = found_capacity;
  return found;
}

void image_pages_give(void* block, u64 capacity) {
  if (!block) return;
  if (capacity == 0) {
    os_release(block, capacity);
    return;
  }
  kept_lock();
  // A single block above the byte bound fails this test even when the list is empty.
  const b32 keep = g_kept.count < IMAGE_PAGES_KEPT_BLOCKS && g_kept.bytes + capacity <= IMAGE_PAGES_KEPT_BYTES;
  if (keep) {
    g_kept.blocks[g_kept.count++] = {block, capacity};
    g_kept.bytes += capacity;
  }
  kept_unlock();
  if (keep) {
    QN_POISON(block, capacity);
  } else {
    // The block may carry marks past the bytes its last user asked for; a later mapping at this
    // address must start clean.
    QN_UNPOISON(block, capacity);
    os_release(block, capacity);
  }
}

void image_pages_drop_all() {
  for (;;) {
    kept_lock();
    if (g_kept.count == 0) {
      kept_unlock();
      return;
    }
    // One block leaves the list per turn, so the release itself runs without the lock.
    const KeptBlock b = g_kept.blocks[--g_kept.count];
    g_kept.bytes -= b.capacity;
    kept_unlock();
    QN_UNPOISON(b.block, b.capacity);
    os_release(b.block, b.capacity);
  }
}
