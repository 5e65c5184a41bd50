// DEFLATE and zlib decoding of whole buffers. Two decoding loops share one bit reader: a fast
// loop that runs while wide input and output margins remain (unaligned 8-byte refills, 32-byte
// copies that may write a little past a match), and a careful loop that checks every bound.
#include "codecs/inflate.h"

#include <immintrin.h>
#include <string.h>

#include "lib/bytes.h"
#include "lib/checksum.h"
#include "lib/memory.h"
#include "os/os_cpu.h"

namespace {

constexpr u32 LITLEN_PRIMARY_BITS = 11;
constexpr u32 DIST_PRIMARY_BITS = 8;
constexpr u32 PRECODE_PRIMARY_BITS = 7;
constexpr u32 MAX_CODE_LENGTH = 15;
constexpr u32 MAX_PRECODE_LENGTH = 7;

constexpr u32 ENTRY_LITERAL = 0x80000000u;
constexpr u32 ENTRY_SUBTABLE = 0x4000u;
constexpr u32 ENTRY_END_OF_BLOCK = 0x2000u;
constexpr u32 ENTRY_RARE = 0x8000u;  // set in subtable links and the end of block, clear in lengths

// Bytes after the header: literal/length table, distance table, counters, sorted symbols.
constexpr u64 STATE_HEADER_BYTES = (sizeof(InflateState) + 15) & ~(u64)15;
constexpr u64 LITLEN_BYTES = INFLATE_LITLEN_TABLE_ENTRIES * 4;
constexpr u64 DIST_BYTES = INFLATE_DIST_TABLE_ENTRIES * 4;
constexpr u64 COUNTER_BYTES = 32 * 4;
constexpr u64 SORTED_BYTES = 288 * 2;
static_assert(STATE_HEADER_BYTES + LITLEN_BYTES + DIST_BYTES + COUNTER_BYTES + SORTED_BYTES <= INFLATE_STATE_SIZE,
              "the inflate state block is too small for its tables");

constexpr u32 CODE_LENGTH_BYTES = 457;  // 288 + 32 lengths and room for an overlong repeat
constexpr u32 PRECODE_OFFSET = 460;     // byte offset of the precode table in the literal/length storage
static_assert(PRECODE_OFFSET >= CODE_LENGTH_BYTES && PRECODE_OFFSET + 128 * 4 <= LITLEN_BYTES, "precode placement");

constexpr u16 LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 DIST_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr u8 PRECODE_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct ResultWords {
  u32 litlen[288];
  u32 dist[32];
  u32 precode[19];
};

constexpr ResultWords make_result_words() {
  ResultWords w{};
  for (u32 s = 0; s < 256; s++) w.litlen[s] = ENTRY_LITERAL | (s << 16);
  w.litlen[256] = 0xA000u;
  for (u32 s = 257; s < 286; s++) w.litlen[s] = ((u32)LENGTH_BASE[s - 257] << 16) | LENGTH_EXTRA[s - 257];
  w.litlen[286] = w.litlen[287] = 258u << 16;
  for (u32 s = 0; s < 30; s++) w.dist[s] = ((u32)DIST_BASE[s] << 16) | DIST_EXTRA[s];
  w.dist[30] = w.dist[31] = w.dist[29];
  for (u32 s = 0; s < 19; s++) w.precode[s] = s << 16;
  return w;
}
constexpr ResultWords RESULT_WORDS = make_result_words();

// Each byte with its bits in reverse order.
struct ByteReversals {
  u8 r[256];
};
constexpr ByteReversals make_byte_reversals() {
  ByteReversals t{};
  for (u32 v = 0; v < 256; v++) {
    u32 r = 0;
    for (u32 i = 0; i < 8; i++) r |= ((v >> i) & 1) << (7 - i);
    t.r[v] = (u8)r;
  }
  return t;
}
constexpr ByteReversals BYTE_REVERSALS = make_byte_reversals();

// The low `length` bits of code (below 2^16) in reverse order (length 1 to 16), a byte at a time.
inline u32 reverse_bits(u32 code, u32 length) {
  const u32 r = (u32)BYTE_REVERSALS.r[code & 0xFF] << 8 | BYTE_REVERSALS.r[code >> 8];
  return r >> (16 - length);
}

u32 table_capacity(const InflateState* st, const u32* table) {
  if (table == st->litlen_table) return INFLATE_LITLEN_TABLE_ENTRIES;
  if (table == st->dist_table) return INFLATE_DIST_TABLE_ENTRIES;
  return INFLATE_PRECODE_TABLE_ENTRIES;
}

// Bit reader over the whole input; bits are taken least significant first.
struct BitReader {
  const u8* p;
  const u8* end;
  u64 buf;
  u32 n;        // valid bits in buf
  u32 overrun;  // zero bytes supplied past the end of the input
};

// Fills to at least 57 bits one byte at a time; past the input's end supplies zero bytes,
// at most 8 in the whole stream.
inline b32 refill_careful(BitReader* br) {
  while (br->n <= 56) {
    if (br->p < br->end) {
      br->buf |= (u64)*br->p++ << br->n;
    } else {
      if (br->overrun >= 8) return 0;
      br->overrun++;
    }
    br->n += 8;
  }
  return 1;
}

inline u64 peek(const BitReader* br, u32 count) { return br->buf & ((1ull << count) - 1); }
inline void consume(BitReader* br, u32 count) {
  br->buf >>= count;
  br->n -= count;
}

// Value of a length or distance entry: base plus the extra bits above the codeword.
inline u32 entry_value(u64 buf, u32 e) {
  u32 total = e & 31;
  u32 code_len = (e >> 8) & 15;
  return (e >> 16) + (u32)((buf & ((1ull << total) - 1)) >> code_len);
}

// The low bits of buf below bit n, n taken from its low byte (below 64). With BMI2 this is one
// bzhi, which reads only that byte, so an entry whose low byte is the bits it takes serves as n
// unmasked. (Written out: the compiler does not pick bzhi for it.)
template <bool BMI2>
__attribute__((always_inline)) inline u64 low_bits(u64 buf, u32 n) {
  if constexpr (BMI2) {
    u64 r;
    __asm__("bzhi %q2, %1, %0" : "=r"(r) : "rm"(buf), "r"(n));
    return r;
  } else {
    return buf & ((1ull << (u8)n) - 1);
  }
}

// entry_value with fewer masks: a 64-bit shift reads only the count's low six bits, and bits
// 12-13 of a length or distance entry are 0.
template <bool BMI2>
__attribute__((always_inline)) inline u32 entry_value_fast(u64 buf, u32 e) {
  return (e >> 16) + (u32)(low_bits<BMI2>(buf, e) >> ((e >> 8) & 63));
}

// Looks up the next symbol's entry, following a subtable link (consuming the primary bits).
inline u32 lookup(BitReader* br, const u32* table, u32 primary_mask) {
  u32 e = table[br->buf & primary_mask];
  if (e & ENTRY_SUBTABLE) {
    consume(br, e & 31);
    e = table[(e >> 16) + (br->buf & ((1u << ((e >> 8) & 15)) - 1))];
  }
  return e;
}

// Bytes a match copy may write past its end in the fast loop.
constexpr u32 MATCH_OVERRUN = 39;

// Shuffles that turn the 16 bytes at a match's source into the match's first 32 bytes. For a
// distance d below 16 both halves come from the one load at the source, byte i taken from
// i mod d; for 16 and more (row 16) the halves are the loads at the source and 16 after it,
// unchanged. step is the longest whole number of periods within 32 bytes.
struct MatchShuffles {
  u8 shuffle[17][32];
  u8 step[17];
};

constexpr MatchShuffles make_match_shuffles() {
  MatchShuffles t{};
  for (u32 d = 1; d <= 16; d++) {
    for (u32 i = 0; i < 16; i++) {
      t.shuffle[d][i] = (u8)(d < 16 ? i % d : i);
      t.shuffle[d][i + 16] = (u8)(d < 16 ? (i + 16) % d : i);
    }
    t.step[d] = (u8)(32 / d * d);
  }
  return t;
}
alignas(32) constexpr MatchShuffles MATCH_SHUFFLES = make_match_shuffles();

// The smallest multiple of each distance from 2 to 7 that is at least 8.
constexpr u8 MATCH_PERIOD[8] = {0, 0, 8, 9, 8, 10, 12, 14};

inline u64 load_u64(const u8* p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}
inline void store_u64(u8* p, u64 v) { memcpy(p, &v, 8); }
inline __m128i load_16(const u8* p) { return _mm_loadu_si128((const __m128i*)p); }
inline void store_16(u8* p, __m128i v) { _mm_storeu_si128((__m128i*)p, v); }

// Output room the fast loop needs for one turn: a literal, a longest match and its overrun.
constexpr i64 FAST_OUT_MARGIN = 1 + 258 + MATCH_OVERRUN;

// The block decoder once per processor level: every function in the file carries the level's
// target, so that the wide copies and the shifts and masks use the level's instructions.
namespace level_sse42 {
#define INFLATE_LEVEL_TARGET
#define INFLATE_LEVEL_AVX2 0
#include "codecs/inflate_block.inc"
#undef INFLATE_LEVEL_AVX2
#undef INFLATE_LEVEL_TARGET
}  // namespace level_sse42

namespace level_avx2 {
#define INFLATE_LEVEL_TARGET __attribute__((target("avx2,bmi,bmi2,lzcnt")))
#define INFLATE_LEVEL_AVX2 1
#include "codecs/inflate_block.inc"
#undef INFLATE_LEVEL_AVX2
#undef INFLATE_LEVEL_TARGET
}  // namespace level_avx2

typedef u32 DecodeBlockFn(InflateState*, BitReader*, u8*, u8**, u8*);

// The block decoder for this processor, chosen on first use.
DecodeBlockFn* decode_block_for_cpu() {
  static DecodeBlockFn* const chosen =
      os_cpu_level() >= OS_CPU_LEVEL_AVX2 ? level_avx2::decode_block : level_sse42::decode_block;
  return chosen;
}

u32 read_bits_careful(BitReader* br, u32 count, u32* value) {
  if (br->n < count && !refill_careful(br)) return 0;
  *value = (u32)peek(br, count);
  consume(br, count);
  return 1;
}

// Whether a block's distance code makes distances up to 16 (symbols 0 to 7) common: a code of
// length n stands for about 2^-n of the matches; the mark is 1/16 of them.
u32 short_distances_common(const u8* dist_lengths, u32 count) {
  u32 share = 0;  // in 2^-15
  for (u32 s = 0; s < 8 && s < count; s++)
    if (dist_lengths[s]) share += 1u << (MAX_CODE_LENGTH - dist_lengths[s]);
  return share >= (1u << MAX_CODE_LENGTH) / 16;
}

u32 load_fixed_codes(InflateState* st) {
  u8* lengths = st->code_lengths;
  u32 i = 0;
  for (; i < 144; i++) lengths[i] = 8;
  for (; i < 256; i++) lengths[i] = 9;
  for (; i < 280; i++) lengths[i] = 7;
  for (; i < 288; i++) lengths[i] = 8;
  for (; i < 320; i++) lengths[i] = 5;
  st->short_distances = short_distances_common(lengths + 288, 32);  // before the tables overwrite the lengths
  if (!huffman_build_table(st, st->dist_table, lengths + 288, 32, RESULT_WORDS.dist, DIST_PRIMARY_BITS,
                           MAX_CODE_LENGTH))
    return 0;
  if (!huffman_build_table(st, st->litlen_table, lengths, 288, RESULT_WORDS.litlen, LITLEN_PRIMARY_BITS,
                           MAX_CODE_LENGTH))
    return 0;
  st->static_codes_loaded = 1;
  return 1;
}

u32 read_dynamic_codes(InflateState* st, BitReader* br) {
  st->static_codes_loaded = 0;
  u32 hlit, hdist, hclen;
  if (!read_bits_careful(br, 5, &hlit) || !read_bits_careful(br, 5, &hdist) || !read_bits_careful(br, 4, &hclen))
    return INFLATE_BAD_DATA;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  if (hlit > 288) return INFLATE_BAD_DATA;  // 5 bits cannot exceed 288, kept for the table bounds

  u8 precode_lengths[19] = {};
  for (u32 i = 0; i < hclen; i++) {
    u32 v;
    if (!read_bits_careful(br, 3, &v)) return INFLATE_BAD_DATA;
    precode_lengths[PRECODE_ORDER[i]] = (u8)v;
  }
  u32* precode = st->precode_table;
  if (!huffman_build_table(st, precode, precode_lengths, 19, RESULT_WORDS.precode, PRECODE_PRIMARY_BITS,
                           MAX_PRECODE_LENGTH))
    return INFLATE_BAD_DATA;

  u8* lengths = st->code_lengths;
  const u32 total = hlit + hdist;
  // The bit reader in a local: the stores of the lengths might otherwise alias it and send
  // each symbol's bits through memory.
  BitReader bits = *br;
  u32 i = 0;
  while (i < total) {
    if (bits.n < 7 + 7 && !refill_careful(&bits)) return INFLATE_BAD_DATA;
    u32 e = precode[bits.buf & ((1u << PRECODE_PRIMARY_BITS) - 1)];
    consume(&bits, e & 31);
    u32 sym = e >> 16;
    if (sym < 16) {
      lengths[i++] = (u8)sym;
      continue;
    }
    u32 rep;
    u8 value = 0;
    if (sym == 16) {
      if (i == 0) return INFLATE_BAD_DATA;
      value = lengths[i - 1];
      rep = 3 + (u32)peek(&bits, 2);
      consume(&bits, 2);
    } else if (sym == 17) {
      rep = 3 + (u32)peek(&bits, 3);
      consume(&bits, 3);
    } else {
      rep = 11 + (u32)peek(&bits, 7);
      consume(&bits, 7);
    }
    if (rep > total - i) return INFLATE_BAD_DATA;
    memset(lengths + i, value, rep);
    i += rep;
  }
  *br = bits;
  st->short_distances = short_distances_common(lengths + hlit, hdist);  // before the tables overwrite the lengths
  if (!huffman_build_table(st, st->dist_table, lengths + hlit, hdist, RESULT_WORDS.dist, DIST_PRIMARY_BITS,
                           MAX_CODE_LENGTH))
    return INFLATE_BAD_DATA;
  if (!huffman_build_table(st, st->litlen_table, lengths, hlit, RESULT_WORDS.litlen, LITLEN_PRIMARY_BITS,
                           MAX_CODE_LENGTH))
    return INFLATE_BAD_DATA;
  return INFLATE_SUCCESS;
}

}  // namespace

InflateState* inflate_state_create(Allocator* allocator) {
  if (!allocator || !allocator->alloc) return nullptr;
  u8* block = (u8*)allocator->alloc(allocator->context, INFLATE_STATE_SIZE, 16, 1);
  if (!block) return nullptr;
  InflateState* st = (InflateState*)block;
  u8* area = block + STATE_HEADER_BYTES;
  st->litlen_table = (u32*)area;
  st->dist_table = (u32*)(area + LITLEN_BYTES);
  st->code_lengths = area;
  st->precode_table = (u32*)(area + PRECODE_OFFSET);
  st->counters = (u32*)(area + LITLEN_BYTES + DIST_BYTES);
  st->sorted_symbols = (u16*)(area + LITLEN_BYTES + DIST_BYTES + COUNTER_BYTES);
  st->static_codes_loaded = 0;
  st->short_distances = 0;
  st->litlen_table_bits = LITLEN_PRIMARY_BITS;
  return st;
}

b32 huffman_build_table(InflateState* st, u32* table, const u8* lengths, u32 symbol_count, const u32* result_words,
                        u32 primary_bits, u32 max_length) {
  u32* count = st->counters;           // codes per length
  u32* remaining = st->counters + 16;  // codes per length not placed yet
  u16* sorted = st->sorted_symbols;
  // The symbols in four quarters, counted side by side: each length's count is then four short
  // chains of increments through memory, not one long one. Each symbol's rank among the
  // symbols of its length in its quarter is kept and later turned into its place, so that
  // placing the symbols takes no increments.
  u32 quarter[4][16];
  u16 rank[288];
  memset(quarter, 0, sizeof quarter);
  const u32 q = symbol_count / 4;
  const u32 last = symbol_count - 3 * q;  // the last quarter takes the remainder
  const u8* const part0 = lengths;
  const u8* const part1 = lengths + q;
  const u8* const part2 = lengths + 2 * q;
  const u8* const part3 = lengths + 3 * q;
  for (u32 i = 0; i < q; i++) {
    rank[i] = (u16)quarter[0][part0[i]]++;
    rank[q + i] = (u16)quarter[1][part1[i]]++;
    rank[2 * q + i] = (u16)quarter[2][part2[i]]++;
    rank[3 * q + i] = (u16)quarter[3][part3[i]]++;
  }
  for (u32 i = q; i < last; i++) rank[3 * q + i] = (u16)quarter[3][part3[i]]++;
  for (u32 l = 0; l < 16; l++) count[l] = quarter[0][l] + quarter[1][l] + quarter[2][l] + quarter[3][l];

  u32 longest = 0;
  for (u32 l = 1; l <= max_length; l++)
    if (count[l]) longest = l;
  max_length = longest ? longest : 1;
  if (table == st->litlen_table) {
    primary_bits = max_length < primary_bits ? max_length : primary_bits;
    st->litlen_table_bits = primary_bits;
  }

  // Canonical order: by length, then by symbol. A symbol's place is its rank after the symbols
  // of its length in the quarters before its own. Unused symbols (length 0) go behind the used
  // ones, where nothing reads them, so that placing a symbol takes no branch.
  u32 used = 0;
  for (u32 l = 1; l <= max_length + 1; l++) {
    const u32 length = l <= max_length ? l : 0;
    u32 at = used;
    for (u32 k = 0; k < 4; k++) {
      const u32 n = quarter[k][length];
      quarter[k][length] = at;
      at += n;
    }
    if (length) used = at;
  }
  for (u32 i = 0; i < q; i++) {
    rank[i] = (u16)(rank[i] + quarter[0][part0[i]]);
    rank[q + i] = (u16)(rank[q + i] + quarter[1][part1[i]]);
    rank[2 * q + i] = (u16)(rank[2 * q + i] + quarter[2][part2[i]]);
    rank[3 * q + i] = (u16)(rank[3 * q + i] + quarter[3][part3[i]]);
  }
  for (u32 i = q; i < last; i++) rank[3 * q + i] = (u16)(rank[3 * q + i] + quarter[3][part3[i]]);
  for (u32 s = 0; s < symbol_count; s++) sorted[rank[s]] = (u16)s;

  u64 space = 0;
  for (u32 l = 1; l <= max_length; l++) space += (u64)count[l] << (max_length - l);
  const u64 full = 1ull << max_length;
  const u32 primary_size = 1u << primary_bits;
  if (space > full) return 0;
  if (space < full) {
    // Incomplete codes stand only for an unused code or one lone 1-bit code.
    if (used > 1 || (used == 1 && count[1] != 1)) return 0;
    u32 sym = used ? sorted[0] : 0;
    u32 e = result_words[sym] + 257u * 1;
    for (u32 i = 0; i < primary_size; i++) table[i] = e;
    return 1;
  }

  // Codes that fit the primary index: the codes of each length go into the first 2^length
  // entries, which are then doubled into the next 2^length, so that every entry holds the code
  // whose reversed codeword its low bits match. A complete code leaves no entry unset: each is
  // either one of these or, further down, a subtable link.
  u32 code = 0, idx = 0;
  for (u32 len = 1; len <= primary_bits; len++, code <<= 1) {
    const u32 n = count[len];  // read once, not again after every store into the table
    for (u32 k = 0; k < n; k++, code++) table[reverse_bits(code, len)] = result_words[sorted[idx + k]] + 257u * len;
    idx += n;
    if (len < primary_bits) memcpy(table + (1u << len), table, (sizeof *table) << len);
  }
  if (primary_bits >= max_length) return 1;

  for (u32 l = primary_bits + 1; l <= max_length; l++) remaining[l] = count[l];
  const u32 capacity = table_capacity(st, table);
  u32 next_free = primary_size;
  u32 sub_prefix = 0xFFFFFFFFu, sub_start = 0, sub_bits = 0;
  for (u32 len = primary_bits + 1; len <= max_length; len++, code <<= 1) {
    for (u32 k = 0; k < count[len]; k++, code++) {
      const u32 sym = sorted[idx++];
      const u32 rev = reverse_bits(code, len);
      const u32 prefix = rev & (primary_size - 1);
      if (prefix != sub_prefix) {
        // Smallest width whose subtable the codes under this prefix fill exactly.
        u32 bits = len - primary_bits;
        i64 left = 1ll << bits;
        while (bits + primary_bits < max_length) {
          left -= remaining[bits + primary_bits];
          if (left <= 0) break;
          bits++;
          left <<= 1;
        }
        if (next_free + (1u << bits) > capacity) return 0;
        sub_prefix = prefix;
        sub_start = next_free;
        sub_bits = bits;
        next_free += 1u << bits;
        table[prefix] = (sub_start << 16) | 0xC000u | (sub_bits << 8) | primary_bits;
      }
      const u32 sub_len = len - primary_bits;
      const u32 e = result_words[sym] + 257u * sub_len;
      for (u32 i = rev >> primary_bits; i < (1u << sub_bits); i += 1u << sub_len) table[sub_start + i] = e;
      remaining[len]--;
    }
  }
  return 1;
}

// Decodes a DEFLATE stream; with `adler` given, carries the Adler-32 over each block's output
// as soon as the block ends, while those bytes are still in the cache.
static u32 deflate_run(InflateState* st, const u8* in, u64 in_size, u8* out, u64 out_capacity, u64* in_used,
                       u64* out_size, u32* adler) {
  BitReader br = {in, in + in_size, 0, 0, 0};
  if (!in) br.p = br.end = nullptr;
  u8* op = out;
  u8* oend = out + out_capacity;
  u32 result = INFLATE_SUCCESS;
  u32 final_block = 0;
  DecodeBlockFn* const decode_block = decode_block_for_cpu();

  while (!final_block) {
    u8* const block_start = op;
    u32 header;
    if (!read_bits_careful(&br, 3, &header)) {
      result = INFLATE_BAD_DATA;
      break;
    }
    final_block = header & 1;
    const u32 type = header >> 1;
    if (type == 0) {
      consume(&br, br.n & 7);
      const u32 unread = br.n >> 3;
      if (br.overrun > unread) {
        result = INFLATE_BAD_DATA;
        break;
      }
      br.p -= unread - br.overrun;
      br.buf = 0;
      br.n = 0;
      br.overrun = 0;
      if (br.end - br.p < 4) {
        result = INFLATE_BAD_DATA;
        break;
      }
      const u32 len = read_le16(br.p);
      const u32 nlen = read_le16(br.p + 2);
      if ((len ^ 0xFFFFu) != nlen) {
        result = INFLATE_BAD_DATA;
        break;
      }
      br.p += 4;
      if (len > (u64)(oend - op)) {
        result = INFLATE_INSUFFICIENT_SPACE;
        break;
      }
      if (len > (u64)(br.end - br.p)) {
        result = INFLATE_BAD_DATA;
        break;
      }
      if (len) memcpy(op, br.p, len);
      op += len;
      br.p += len;
      if (adler) *adler = adler32_update(*adler, block_start, len);
      continue;
    }
    if (type == 1) {
      if (!st->static_codes_loaded && !load_fixed_codes(st)) {
        result = INFLATE_BAD_DATA;
        break;
      }
    } else if (type == 2) {
      result = read_dynamic_codes(st, &br);
      if (result != INFLATE_SUCCESS) break;
    } else {
      result = INFLATE_BAD_DATA;
      break;
    }
    result = decode_block(st, &br, out, &op, oend);
    if (result != INFLATE_SUCCESS) break;
    if (adler) *adler = adler32_update(*adler, block_start, (u64)(op - block_start));
  }

  if (result == INFLATE_SUCCESS) {
    const u32 unread = br.n >> 3;
    if (br.overrun > unread) result = INFLATE_BAD_DATA;
  }
  const u64 written = (u64)(op - out);
  if (out_size) *out_size = written;
  if (result != INFLATE_SUCCESS) return result;
  if (in_used) *in_used = (u64)(br.p - in) - ((br.n >> 3) - br.overrun);
  if (!out_size && written != out_capacity) return INFLATE_SHORT_OUTPUT;
  return INFLATE_SUCCESS;
}

u32 deflate_decompress(InflateState* st, const u8* in, u64 in_size, u8* out, u64 out_capacity, u64* in_used,
                       u64* out_size) {
  return deflate_run(st, in, in_size, out, out_capacity, in_used, out_size, nullptr);
}

u32 zlib_decompress(InflateState* st, const u8* in, u64 in_size, u8* out, u64 out_capacity, u64* in_used,
                    u64* out_size) {
  if (out_size) *out_size = 0;
  if (in_size < 6) return INFLATE_BAD_DATA;
  const u32 cmf = in[0], flg = in[1];
  if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20)) return INFLATE_BAD_DATA;
  u64 used = 0;
  // The checksum of the bytes written, carried block by block (1 for a null output).
  u32 adler = 1;
  const u32 r = deflate_run(st, in + 2, in_size - 6, out, out_capacity, &used, out_size, out ? &adler : nullptr);
  if (r != INFLATE_SUCCESS) return r;
  const u8* t = in + 2 + used;
  const u32 expected = read_be32(t);
  if (adler != expected) return INFLATE_CHECKSUM_MISMATCH;
  if (in_used) *in_used = used + 6;
  return INFLATE_SUCCESS;
}
