// WebP decoding into 8-bit RGBA: the RIFF container, still lossy images (with or without an
// alpha plane), lossless images, and bare lossy or lossless bitstreams. Animation is refused.
// The decode step exists in three CPU-level builds.
#pragma once

#include "base/base.h"
#include "codecs/image_decode.h"

// Header parse statuses.
enum WebpStatus : i32 {
  WEBP_STATUS_OK = 0,
  WEBP_STATUS_NOT_ENOUGH_DATA = 1,
  WEBP_STATUS_BAD = 2,
};

struct WebpHeaders {
  const u8* data;
  u64 data_size;
  i32 have_all_data;  // input: the data is the whole file, so a declared size past it is truncation
  u64 payload_offset;
  u64 riff_size;
  u64 compressed_size;
  const u8* alpha_data;
  u64 alpha_size;
  i32 is_lossless;
};

struct WebpFeatures {
  i32 width;
  i32 height;
  i32 has_alpha;
  i32 has_animation;
  i32 format;  // 0 lossy, 1 lossless
};

struct WebpOutputBuffer {
  u8* rgba;
  i64 stride;
  // The lossy path's upsampler state (saved luma, U and V rows and scratch).
  u8* saved_y;
  u8* saved_u;
  u8* saved_v;
  u8* scratch;
};

// Memory of one decode: a chain of page blocks with 64-byte aligned bump allocation.
struct WebpDecodeArena {
  WebpDecodeArena* next;
  u64 capacity;
  u64 used;
};

// Pixels (release with image_free) or null with info->error set.
u8* webp_decode(const u8* data, u64 size, ImageDecodeInfo* info);
// The same in the shape of the image entry's decoder table (WebP takes no options).
u8* webp_decode_image(const u8* data, u64 size, const ImageDecodeOptions* options, ImageDecodeInfo* info);
b32 webp_get_features(const u8* data, u64 size, WebpFeatures* features, const char** error);
WebpStatus webp_parse_headers(const u8* data, u64 size, i32* width, i32* height, i32* has_alpha, i32* has_animation,
                              WebpHeaders* headers);
// The decode step: width * height * 4 bytes into pixels, in the build the thread's CPU level picks.
b32 webp_decode_rgba(const u8* data, u64 size, u8* pixels, const char** error);

// Arena: the first block holds a zeroed record of record_size bytes at offset 64.
WebpDecodeArena* webp_arena_open(u64 record_size, void** record);
void* webp_arena_alloc(WebpDecodeArena** arena, u64 size);
void webp_arena_release(WebpDecodeArena* arena);
