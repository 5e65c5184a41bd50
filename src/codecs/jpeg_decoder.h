// The JPEG decoder's records and the parts shared by its three CPU-level builds: the marker
// loop with the frame, scan, table and application segment readers, the Huffman table
// builder, the restart marker reader and the colour kind rule.
#pragma once

#include "base/base.h"
#include "codecs/jpeg_decode.h"

// Bits of lookahead in the Huffman tables' direct lookups.
enum : u32 { JPEG_FAST_BITS = 11 };

struct JpegHuffmanTable {
  u16 fast[1 << JPEG_FAST_BITS];    // (length << 8) | symbol for codes of up to JPEG_FAST_BITS bits
  // AC tables: (value << 16) | (run << 8) | (code length + magnitude bits); the length sits in the
  // low six bits so that the entry itself can be the shift count of the bit buffer.
  i32 fast_ac[1 << JPEG_FAST_BITS];
  i32 max_code[18]; // by length 1..16, -1 when none; [17] ends the search
  i32 value_offset[17];
  u8 symbols[256];
  u32 defined;
};

struct JpegBitReader {
  const u8* cursor;
  const u8* end;
  u64 buffer;  // next bits at the most significant end
  i32 count;   // valid bits in the buffer
  i32 fill;    // zero bits appended past the data or a marker
  u32 marker;  // a marker or the end of the data stopped the reader
};

struct JpegComponent {
  u8 id;
  u8 h;
  u8 v;
  u8 tq;
  u32 blocks_per_line;
  u32 block_rows;
  u32 width;   // in samples
  u32 height;  // in samples
  u32 stride;
  // The component's samples: the whole plane, or for a frame decoded in bands the rows of the
  // last two bands, row r of the component at row r % plane_rows.
  u8* plane;
  u32 plane_rows;
  u32 band_blocks;  // block rows per band
  i16* coefficients;  // progressive frames only
  i32 dc_pred;
  u8 td;
  u8 ta;
  u32 has_scan_data;
  i32 coef_state[64];  // by zigzag position: -1 never coded, else the Al of the last scan
};

struct JpegDecoder;
typedef b32 (*JpegScanDecodeFn)(JpegDecoder* d);

struct alignas(16) JpegDecoder {
  const u8* data;
  u64 size;
  u64 position;
  Allocator* allocator;
  const char* error;
  JpegScanDecodeFn decode_scan;  // the build's scan decoder (full pass only)

  u16 quant[4][64];  // natural order
  u32 quant_defined[4];
  JpegHuffmanTable dc_tables[4];
  JpegHuffmanTable ac_tables[4];
  JpegComponent components[4];

  u32 component_count;
  u32 width;
  u32 height;
  u32 hmax;
  u32 vmax;
  u32 mcus_across;
  u32 mcus_down;
  u32 frame_seen;
  u32 progressive;

  u32 jfif;
  u32 adobe;
  u32 adobe_transform;
  u32 restart_interval;
  u32 orientation;

  // Output: rows go out as soon as every component's samples for them are there (in bands
  // while a frame's single interleaved sequential scan decodes, else once all are final).
  u8* pixels;
  u32 banded;     // the planes hold two bands of block rows each
  u32 rows_out;   // output rows written
  i32* color_tables;
  u32 up_modes[4];
  u8* up_rows[4];
  u16* up_sums[4];

  u32 scan_count;
  u32 scan_components;
  u8 scan_index[4];
  u32 ss, se, ah, al;
  u32 eob_run;

  JpegBitReader bits;
  alignas(16) i16 block[64];

  u8 huff_lengths[257];
  u16 huff_codes[257];
};

extern const u8 jpeg_zigzag[64];  // zigzag position -> natural index

// Records the first failure only; returns 0 for use in return statements.
b32 jpeg_fail(JpegDecoder* d, const char* message);
b32 jpeg_read_markers(JpegDecoder* d, b32 header_only);
b32 jpeg_read_dht(JpegDecoder* d);
b32 jpeg_build_huffman(JpegDecoder* d, JpegHuffmanTable* table, const u8* counts, b32 dc);
// Builds the undefined ones of DC tables 0, 1 and AC tables 0, 1 from the standard's defaults.
b32 jpeg_default_tables(JpegDecoder* d);
b32 jpeg_read_restart(JpegDecoder* d, u32* expected);
JpegColorKind jpeg_color_kind(const JpegDecoder* d);

// The three builds of the core, each in its own namespace so that no code compiled for a
// higher level can stand in for the baseline's.
#define QN_JPEG_CORE_DECLARE(ns)                                                                        \
  namespace ns {                                                                                        \
  b32 jpeg_decode_into(const u8* data, u64 size, u8* pixels, Allocator* allocator, JpegFrameInfo* frame, \
                       const char** error);                                                             \
  void jpeg_idct_block(const i16* coefficients, const u16* quant, u8* out, u32 stride);                 \
  }
QN_JPEG_CORE_DECLARE(jpeg_core_sse42)
QN_JPEG_CORE_DECLARE(jpeg_core_avx)
QN_JPEG_CORE_DECLARE(jpeg_core_avx2)
#undef QN_JPEG_CORE_DECLARE
