// Decoding of PNG, JPEG and WebP bytes in memory into 8-bit RGBA, the shared orientation and
// flip steps, and the per-thread choice among the decoders' three CPU-level builds.
#pragma once

#include "base/base.h"

enum ImageFormat : u32 {
  IMAGE_FORMAT_UNKNOWN = 0,
  IMAGE_FORMAT_PNG = 1,
  IMAGE_FORMAT_JPEG = 2,
  IMAGE_FORMAT_WEBP = 3,
  IMAGE_FORMAT_HDR = 4,  // float pixels; never decoded here
};

struct ImageDecodeOptions {
  u32 apply_orientation;  // non-zero: turn the pixels upright by the EXIF orientation (PNG, JPEG)
  u32 flip_vertically;    // non-zero: reverse the row order of the result
};

struct ImageDecodeInfo {
  u32 format;  // ImageFormat
  u32 width;
  u32 height;
  u32 has_alpha;
  u32 animated;
  u32 orientation;    // as read from the file, 1 when there is none
  const char* error;  // static text on failure, null on success
  const char* note;   // PNG: static remark on something ignored, or null
};

// Pixels (width * height * 4 bytes from os_alloc, release with image_free) or null with info->error.
u8* image_decode_rgba8(const u8* data, u64 size, const ImageDecodeOptions* options, ImageDecodeInfo* info);
void image_free(u8* pixels, const ImageDecodeInfo* info);
ImageFormat image_sniff_format(const u8* data, u64 size);
u8* image_apply_orientation(u8* pixels, const ImageDecodeOptions* options, ImageDecodeInfo* info);
void image_orient_pixels(const u32* src, u32 width, u32 height, u32 orientation, u32* dst);
void image_flip_vertical(u8* pixels, u32 width, u32 height);
u32 exif_read_orientation(const u8* tiff, u64 size);

// The build the calling thread decodes with: 0 baseline (SSE4.2), 1 AVX, 2 AVX2. A thread
// without a ThreadContext always gets 0; otherwise the level is read once into its cache.
u32 image_cpu_dispatch_level();

// Tests only: force the calling thread's build (0, 1 or 2); -1 restores the normal rule.
void image_test_force_cpu_level(i32 level);
