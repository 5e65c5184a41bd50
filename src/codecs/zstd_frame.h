// Whole-frame zstd decoding with every allocation of the decoder made through an Allocator.
#pragma once

#include "base/base.h"

struct Allocator;

// The content size a frame declares; 0 when absent, unreadable, or 2^32 or more.
u32 zstd_content_size(const u8* src, u32 src_size);
// 1 when the frame decompressed without error to exactly dst_size bytes.
b32 zstd_decode(u8* dst, u32 dst_size, const u8* src, u32 src_size, Allocator* allocator);
