// JPEG decoding into 8-bit RGBA: Huffman-coded sequential and progressive frames with 8-bit
// samples and 1, 3 or 4 components. The decoding core exists in three CPU-level builds.
#pragma once

#include "base/base.h"
#include "codecs/image_decode.h"

struct Allocator;

enum JpegColorKind : u32 {
  JPEG_COLOR_GRAY = 0,
  JPEG_COLOR_YCBCR = 1,
  JPEG_COLOR_RGB = 2,
  JPEG_COLOR_CMYK = 3,
  JPEG_COLOR_YCCK = 4,
};

struct JpegFrameInfo {
  u32 width;
  u32 height;
  u32 components;
  u32 color_kind;  // JpegColorKind
  u32 progressive;
  u32 orientation;
};

// Pixels (release with image_free) or null with info->error set. info is required.
u8* jpeg_decode(const u8* data, u64 size, const ImageDecodeOptions* options, ImageDecodeInfo* info);

// The decoding core: writes width * height * 4 bytes into pixels, taking all working memory
// from the allocator. frame and error may be null. Runs the build the thread's CPU level picks.
b32 jpeg_decode_into(const u8* data, u64 size, u8* pixels, Allocator* allocator, JpegFrameInfo* frame,
                     const char** error);
