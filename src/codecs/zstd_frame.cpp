// One decompression context per call, taken from the caller's allocator so that decoding
// needs no heap.
#define ZSTD_STATIC_LINKING_ONLY  // custom memory functions
#include "codecs/zstd_frame.h"

#include <zstd.h>

#include "lib/memory.h"

static void* zstd_alloc(void* opaque, size_t size) {
  Allocator* a = (Allocator*)opaque;
  // An arena that cannot hold the block would end in its out-of-memory assert; saying no
  // lets the library fail the call instead.
  if (a->remaining && a->remaining(a->context) < (u64)size + 16) return nullptr;
  return a->alloc(a->context, size, 16, 0);
}

static void zstd_free(void* opaque, void* address) {
  Allocator* a = (Allocator*)opaque;
  if (address && a->free) a->free(a->context, address);
}

u32 zstd_content_size(const u8* src, u32 src_size) {
  if (!src) return 0;
  unsigned long long n = ZSTD_getFrameContentSize(src, src_size);
  if (n == ZSTD_CONTENTSIZE_UNKNOWN || n == ZSTD_CONTENTSIZE_ERROR || n > 0xFFFFFFFFull) return 0;
  return (u32)n;
}

static b32 decode_with(ZSTD_DCtx* ctx, u8* dst, u32 dst_size, const u8* src, u32 src_size) {
  size_t r = ZSTD_decompressDCtx(ctx, dst, dst_size, src, src_size);
  return !ZSTD_isError(r) && r == dst_size;
}

b32 zstd_decode(u8* dst, u32 dst_size, const u8* src, u32 src_size, Allocator* allocator) {
  ZSTD_customMem mem = {zstd_alloc, zstd_free, allocator};
  ZSTD_DCtx* ctx = ZSTD_createDCtx_advanced(mem);
  if (!ctx) return 0;
  b32 ok = decode_with(ctx, dst, dst_size, src, src_size);
  ZSTD_freeDCtx(ctx);
  return ok;
}

ZstdDecoder* zstd_decoder_create(Allocator* allocator) {
  if (!allocator) return nullptr;
  ZSTD_customMem mem = {zstd_alloc, zstd_free, allocator};
  return (ZstdDecoder*)ZSTD_createDCtx_advanced(mem);
}

void zstd_decoder_destroy(ZstdDecoder* decoder) {
  if (decoder) ZSTD_freeDCtx((ZSTD_DCtx*)decoder);
}

b32 zstd_decoder_decode(ZstdDecoder* decoder, u8* dst, u32 dst_size, const u8* src, u32 src_size) {
  if (!decoder) return 0;
  return decode_with((ZSTD_DCtx*)decoder, dst, dst_size, src, src_size);
}
