// One-shot DEFLATE (RFC 1951) and zlib (RFC 1950) decoding of whole buffers in memory.
// Table driven: each Huffman code becomes a lookup table indexed by the next input bits.
#pragma once

#include "base/base.h"

struct Allocator;

enum : u32 {
  INFLATE_SUCCESS = 0,             // the stream ended with a final block
  INFLATE_BAD_DATA = 1,            // malformed input
  INFLATE_SHORT_OUTPUT = 2,        // ended before filling the capacity, and no out_size was asked for
  INFLATE_INSUFFICIENT_SPACE = 3,  // the output would exceed the capacity
  INFLATE_CHECKSUM_MISMATCH = 4,   // zlib only: the Adler-32 trailer does not match
};

enum : u32 {
  INFLATE_LITLEN_TABLE_ENTRIES = 2342,
  INFLATE_DIST_TABLE_ENTRIES = 402,
  INFLATE_PRECODE_TABLE_ENTRIES = 128,
  INFLATE_STATE_SIZE = 11752,
};

// One block from the caller's allocator: this header, then the tables in a 16-byte aligned
// area behind it. The code lengths and the precode table of a dynamic block header share the
// literal/length table's storage while that header is read.
struct InflateState {
  u32* litlen_table;     // 2,342 entries
  u32* dist_table;       // 402 entries, right after the literal/length table
  u8* code_lengths;      // 457 bytes, aliases the literal/length table
  u32* precode_table;    // 128 entries, at byte 460 of the literal/length table
  u32* counters;         // 32 counters used while building a table
  u16* sorted_symbols;   // 288 symbols in canonical order
  u32 static_codes_loaded;  // 1 while the tables hold the fixed codes
  u32 litlen_table_bits;    // primary index width of the current literal/length table
  u32 short_distances;      // 1 while the distance code makes distances up to 16 common
};

// Null when the allocation failed. There is no destroy: the memory belongs to the allocator.
InflateState* inflate_state_create(Allocator* allocator);

// out_size (may be null) receives the bytes written on every outcome; in_used (may be null)
// is written on success only: the input bytes the stream occupied.
u32 deflate_decompress(InflateState* state, const u8* in, u64 in_size, u8* out, u64 out_capacity,
                       u64* in_used, u64* out_size);

// The same for a zlib stream; in_used then includes the 2 header and 4 trailer bytes.
u32 zlib_decompress(InflateState* state, const u8* in, u64 in_size, u8* out, u64 out_capacity,
                    u64* in_used, u64* out_size);

// Builds one lookup table from code lengths; 1 on success, 0 for an over-subscribed or
// unusable incomplete code. Used by deflate_decompress.
b32 huffman_build_table(InflateState* state, u32* table, const u8* lengths, u32 symbol_count,
                        const u32* result_words, u32 primary_bits, u32 max_length);
