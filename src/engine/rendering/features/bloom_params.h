// Bloom's creation record.
#pragma once

#include "base/base.h"

// Bloom's creation record; zero fields take their defaults.
struct BloomDesc {
  u32 width, height;  // replaced by the resolve size
  u32 max_mips;       // 0 means 6, above 8 means 8
  u32 quarter_res;    // mip 0 at a quarter of the resolve size instead of half
  u32 layers;         // replaced by the stereo layer count
};
static_assert(sizeof(BloomDesc) == 20, "the bloom desc is five words");
