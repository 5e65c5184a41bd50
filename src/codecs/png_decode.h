// PNG decoding into 8-bit RGBA. The chunk walk, header checks and sizes are shared; the pixel
// core (unfiltering and conversion) exists in three CPU-level builds of the same source.
#pragma once

#include "base/base.h"
#include "codecs/image_decode.h"

struct Allocator;

struct PngInfo {
  u32 width;
  u32 height;
  u8 bit_depth;
  u8 colour_type;
  u8 interlace;  // 0 none, 1 Adam7
  u32 has_alpha;
  u32 animated;
  u32 orientation;
  u32 srgb;
  u32 gama;
  u32 chrm;
  u32 iccp;
  u32 cicp;
  u32 gamma;  // gamma * 100,000
  u8 cicp_primaries;
  u8 cicp_transfer;
  u8 cicp_matrix;
  u8 cicp_full_range;
  u32 idat_bytes;
  u32 palette_count;
  const char* note;  // first remark recorded, or null
  const u8* palette;
  const u8* trns;
  u32 trns_size;
  u64 first_idat;
  u32 idat_count;
};

struct PngChunk {
  u32 length;
  u32 type;  // the four type bytes, big-endian
  const u8* data;
  u32 crc_ok;
};

// How png_convert_row turns one unfiltered row into RGBA.
struct PngRowFormat {
  u8 colour_type;
  u8 bit_depth;
  u8 has_key;
  u16 key[3];           // tRNS key masked to the bit depth (grey uses key[0])
  const u8* palette;    // 256 RGBA entries for palette images
};

u8* png_decode(const u8* data, u64 size, const ImageDecodeOptions* options, ImageDecodeInfo* info);
b32 png_read_header(const u8* data, u64 size, PngInfo* info, const char** error);
// Inflate room for a stream that runs past the image data, and room past a pixel row for the row
// converters' widest store.
#define PNG_INFLATE_ROOM 65809ull
#define PNG_IN_PLACE_STORE_ROOM 64ull

// pixels holds pixels_capacity bytes; from png_in_place_capacity on, a non-interlaced image is
// inflated into the buffer's tail and its rows turned into pixels in place, so the decode needs
// no second image-sized buffer; the chunks of a split stream are gathered at the buffer's start.
b32 png_decode_pixels(const u8* data, u64 size, PngInfo* header, u8* pixels, u64 pixels_capacity,
                      Allocator* working_set, const char** error);
// The pixel buffer an in-place decode of this image needs (0 for an interlaced image, whose
// passes cannot be turned into rows in place).
u64 png_in_place_capacity(const PngInfo* info);
b32 png_read_chunk(const u8* data, u64 size, u64* position, PngChunk* chunk);
u64 png_raw_size(const PngInfo* info);

// The three builds of the core. Each lives in its own namespace so no code compiled for a
// higher level can stand in for the baseline's.
#define QN_PNG_CORE_DECLARE(ns)                                                                              \
  namespace ns {                                                                                           \
  b32 png_decode_pixels(const u8* data, u64 size, PngInfo* header, u8* pixels, u64 pixels_capacity,       \
                        Allocator* working_set, const char** error);                                       \
  /* filter 0-4; bytes before the row start count as 0 */                                                 \
  void png_unfilter_row(u32 filter, u8* row, const u8* prior, u64 row_bytes, u32 bpp);                     \
  void png_convert_row(const PngRowFormat* format, const u8* row, u32 width, u8* rgba);                    \
  }
QN_PNG_CORE_DECLARE(png_core_sse42)
QN_PNG_CORE_DECLARE(png_core_avx)
QN_PNG_CORE_DECLARE(png_core_avx2)
#undef QN_PNG_CORE_DECLARE
