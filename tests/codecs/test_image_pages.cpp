// The decoders' kept pages: reuse by size, zeroing on request, and the bound on what is kept.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <vector>

#include "codecs/image_pages_internal.h"

namespace {

const u64 MIB = 1ull << 20;

TEST(ImagePages, ReuseFollowsTheSizeRule) {
  image_pages_drop_all();
  u64 cap = 0;
  u8* a = (u8*)image_pages_take(3 * MIB + 5, 1, 0, &cap);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cap, image_pages_round(3 * MIB + 5));
  memset(a, 0xAB, 3 * MIB + 5);
  image_pages_give(a, cap);

  // An exact request of another page count does not get it; a loose smaller one does.
  u64 other_cap = 0;
  u8* b = (u8*)image_pages_take(2 * MIB, 1, 0, &other_cap);
  EXPECT_NE(b, a);
  u64 loose_cap = 0;
  u8* c = (u8*)image_pages_take(MIB, 0, 1, &loose_cap);
  EXPECT_EQ(c, a);
  EXPECT_EQ(loose_cap, cap);
  // Zeroing covers what was asked for, though the block was written before.
  std::vector<u8> zeros(MIB, 0);
  EXPECT_EQ(memcmp(c, zeros.data(), MIB), 0);
  image_pages_give(b, other_cap);
  image_pages_give(c, loose_cap);

  // The same page count exactly: handed out again.
  u64 again_cap = 0;
  u8* d = (u8*)image_pages_take(3 * MIB + 1, 1, 0, &again_cap);
  EXPECT_EQ(d, a);
  image_pages_give(d, again_cap);
  image_pages_drop_all();
}

// A kept block still holds what was written into it; fresh pages are zero. (Addresses say
// nothing: the system maps a released range again at once.)
TEST(ImagePages, KeepsNoMoreThanItsBound) {
  image_pages_drop_all();
  const u32 n = IMAGE_PAGES_KEPT_BLOCKS + 4;
  std::vector<u8*> blocks;
  for (u32 i = 0; i < n; i++) {
    u64 cap = 0;
    blocks.push_back((u8*)image_pages_take(MIB, 1, 0, &cap));
    ASSERT_NE(blocks.back(), nullptr);
    blocks.back()[0] = 0x5A;
  }
  for (u8* p : blocks) image_pages_give(p, MIB);
  u32 kept = 0;
  for (u32 i = 0; i < n; i++) {
    u64 cap = 0;
    blocks[i] = (u8*)image_pages_take(MIB, 1, 0, &cap);
    kept += blocks[i][0] == 0x5A ? 1 : 0;
  }
  EXPECT_EQ(kept, IMAGE_PAGES_KEPT_BLOCKS);
  for (u8* p : blocks) image_pages_give(p, MIB);
  image_pages_drop_all();

  // A block larger than the byte bound is never kept.
  u64 cap = 0;
  u8* big = (u8*)image_pages_take(IMAGE_PAGES_KEPT_BYTES + MIB, 1, 0, &cap);
  ASSERT_NE(big, nullptr);
  big[0] = 0x5A;
  image_pages_give(big, cap);
  u64 cap2 = 0;
  u8* next = (u8*)image_pages_take(MIB, 0, 0, &cap2);
  EXPECT_EQ(next[0], 0);
  EXPECT_EQ(cap2, MIB);
  image_pages_give(next, cap2);
  image_pages_drop_all();
}

}  // namespace
