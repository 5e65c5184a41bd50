// The WebP decoder's private records: the row batch, the lossless bit reader, prefix code
// tables and groups, transforms and the lossless decoder record; and the three builds of
// the decode step.
#pragma once

#include "base/base.h"
#include "codecs/webp_decode.h"

// A batch of decoded rows on its way to the output. The crop is always the whole picture.
struct WebpRowBatch {
  i32 width;
  i32 height;
  i32 first_row;
  i32 batch_width;
  i32 rows;
  const u8* y;
  const u8* u;
  const u8* v;
  const u8* alpha;
  i32 y_stride;
  i32 uv_stride;
  i32 crop_left;
  i32 crop_right;
  i32 crop_top;
  i32 crop_bottom;
};

struct WebpLosslessBitReader {
  u64 window;
  const u8* data;
  u64 length;
  u64 read_pos;
  i32 bit_pos;
  i32 eos;
};

struct PrefixCodeEntry {
  u8 bits;
  u16 value;
};

struct GroupFastEntry {
  i32 bits;  // literal: the bits of the four codes; 256 + green bits for a green symbol >= 256
  u32 value;
};

enum : i32 {
  LOSSLESS_GREEN = 0,
  LOSSLESS_RED = 1,
  LOSSLESS_BLUE = 2,
  LOSSLESS_ALPHA = 3,
  LOSSLESS_DISTANCE = 4,
};

struct PrefixCodeGroup {
  PrefixCodeEntry* tables[5];
  i32 trivial_literal;
  u32 literal;
  i32 trivial_code;
  GroupFastEntry* fast;
};

struct CodeTableSegment {
  PrefixCodeEntry* start;
  PrefixCodeEntry* next_free;
  CodeTableSegment* next;
  i32 size;
};

enum : u32 {
  LOSSLESS_PREDICTOR = 0,
  LOSSLESS_CROSS_COLOR = 1,
  LOSSLESS_SUBTRACT_GREEN = 2,
  LOSSLESS_COLOR_INDEXING = 3,
};

struct LosslessTransform {
  u32 type;
  i32 bits;
  i32 width;
  i32 height;
  u32* data;
};

struct WebpLosslessMetadata {
  i32 color_cache_size;
  u32* color_cache;
  i32 hash_shift;
  i32 color_cache_bits;
  i32 group_mask;
  i32 entropy_bits;
  i32 entropy_width;
  u32* entropy_image;
  i32 group_count;
  PrefixCodeGroup* groups;
  CodeTableSegment first_segment;
  CodeTableSegment* segment;
};

enum : i32 {
  LOSSLESS_CODE_LENGTHS_MAX = 2336,
  LOSSLESS_NUM_LENGTH_CODES = 19,
};

struct WebpAlphaDecoder;

struct WebpLosslessDecoder {
  WebpDecodeArena** arena;  // the owner's current block
  i32 failed;
  WebpRowBatch* batch;
  WebpOutputBuffer* output;
  WebpAlphaDecoder* alpha;
  u32* window;
  u32* row_cache;
  WebpLosslessBitReader br;
  i32 width;
  i32 height;
  i32 last_processed_row;
  i32 last_pixel;
  i32 last_output_row;
  i32 window_rows;
  i32 first_window_row;
  WebpLosslessMetadata meta;
  i32 transform_count;
  LosslessTransform transforms[4];
  u32 transforms_seen;
  i32* code_lengths;
  u16* sorted_symbols;
  PrefixCodeEntry* length_code_table;
  i32 histogram[16];
  i32 offsets[16];
  i32 length_code_lengths[LOSSLESS_NUM_LENGTH_CODES];
};

// The alpha plane of a lossy image: raw or lossless rows, unfiltered into a window.
struct WebpAlphaDecoder {
  i32 width;
  i32 height;
  i32 method;
  i32 filter;
  i32 pre_processing;
  WebpLosslessDecoder* lossless;
  WebpRowBatch batch;
  i32 use_8b;
  u8* window;
  u8* prev_line;
  i32 window_rows;
  i32 first_row;
  i32 keep_row;
  const u8* data;
  u64 size;
};

void webp_lossless_reader_init(WebpLosslessBitReader* br, const u8* data, u64 length);
b32 webp_lossless_read_header(WebpLosslessBitReader* br, i32* width, i32* height, i32* alpha);

// The three builds of the decode step, each in its own namespace so that no code compiled
// for a higher level can stand in for the baseline's.
#define QN_WEBP_CORE_DECLARE(ns)                                                                                       \
  namespace ns {                                                                                                       \
  b32 webp_decode_rgba(const u8* data, u64 size, u8* pixels, const char** error);                                      \
  b32 webp_decode_into(const u8* data, u64 size, WebpOutputBuffer* output, const char** error);                        \
  i32 webp_lossless_build_table(WebpLosslessDecoder* d, CodeTableSegment** storage, i32 root_bits, const i32* lengths, \
                                i32 count, PrefixCodeEntry** table);                                                   \
  u32 webp_lossless_predict(u32 mode, u32 left, u32 top, u32 top_left, u32 top_right);                                 \
  /* out[-1] is the left pixel of in[0]; above[-1] to above[count] the row above */                                 \
  void webp_test_predict_add(u32 mode, const u32* in, const u32* above, i32 count, u32* out);                          \
  void webp_test_copy_back(u32* dst, i32 dist, i32 length);                                                            \
  void webp_test_cross_color(u32 multipliers, const u32* in, i32 count, u32* out);                                     \
  void webp_test_yuv_to_rgba(i32 y, i32 u, i32 v, u8* rgba);                                                           \
  void webp_test_simple_filter(u8* q0, i32 limit);                                                                     \
  }
QN_WEBP_CORE_DECLARE(webp_core_sse42)
QN_WEBP_CORE_DECLARE(webp_core_avx)
QN_WEBP_CORE_DECLARE(webp_core_avx2)
#undef QN_WEBP_CORE_DECLARE
