// Whole-frame zstd decoding with every allocation of the decoder made through an Allocator.
#pragma once

#include "base/base.h"

struct Allocator;

// The content size a frame declares; 0 when absent, unreadable, or 2^32 or more.
u32 zstd_content_size(const u8* src, u32 src_size);
// 1 when the frame decompressed without error to exactly dst_size bytes.
b32 zstd_decode(u8* dst, u32 dst_size, const u8* src, u32 src_size, Allocator* allocator);

// A decompression context kept across frames, so that a run of frames pays for its setup once.
// Its memory comes from the allocator, which must outlive it; one thread uses it at a time.
struct ZstdDecoder;
ZstdDecoder* zstd_decoder_create(Allocator* allocator);
void zstd_decoder_destroy(ZstdDecoder* decoder);
// zstd_decode through a kept context; a failed frame leaves the context usable for the next.
b32 zstd_decoder_decode(ZstdDecoder* decoder, u8* dst, u32 dst_size, const u8* src, u32 src_size);
