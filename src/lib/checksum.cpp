#include "lib/checksum.h"

#include <cpuid.h>
// GCC 12's AVX-512 headers start masked operations from a self-initialised vector, which its
// own -Wuninitialized then reports inside every caller.
#pragma GCC diagnostic ignored "-Wuninitialized"
// GCC 12's AVX-512 shift intrinsics start from a self-initialised "undefined" register, which
// its uninitialised-use check flags at low optimisation (the sanitizer build) though no value is
// read: the check is silenced for the header only.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <sodium.h>

#include <cstring>

#include "base/os_env.h"
#include "lib/bytes.h"

// ---- wyhash -------------------------------------------------------------------------------

static const u64 WY_SECRET[4] = {0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull, 0x8EBC6AF09C88C6E3ull,
                                 0x589965CC75374CC3ull};

static inline void wy_mum(u64* a, u64* b) {
  unsigned __int128 r = (unsigned __int128)*a * *b;
  *a = (u64)r;
  *b = (u64)(r >> 64);
}
static inline u64 wy_mix(u64 a, u64 b) {
  wy_mum(&a, &b);
  return a ^ b;
}
static inline u64 wy_r3(const u8* p, u64 k) { return ((u64)p[0] << 16) | ((u64)p[k >> 1] << 8) | p[k - 1]; }

u64 wyhash64(const void* data, u64 len, u64 seed) {
  const u8* p = (const u8*)data;
  seed ^= wy_mix(seed ^ WY_SECRET[0], WY_SECRET[1]);
  u64 a, b;
  if (len <= 16) {
    if (len >= 4) {
      a = ((u64)read_le32(p) << 32) | (u64)read_le32(p + ((len >> 3) << 2));
      b = ((u64)read_le32(p + len - 4) << 32) | (u64)read_le32(p + len - 4 - ((len >> 3) << 2));
    } else if (len > 0) {
      a = wy_r3(p, len);
      b = 0;
    } else {
      a = b = 0;
    }
  } else {
    u64 i = len;
    if (i > 48) {
      u64 see1 = seed, see2 = seed;
      do {
        seed = wy_mix(read_le64(p) ^ WY_SECRET[1], read_le64(p + 8) ^ seed);
        see1 = wy_mix(read_le64(p + 16) ^ WY_SECRET[2], read_le64(p + 24) ^ see1);
        see2 = wy_mix(read_le64(p + 32) ^ WY_SECRET[3], read_le64(p + 40) ^ see2);
        p += 48;
        i -= 48;
      } while (i > 48);
      seed ^= see1 ^ see2;
    }
    while (i > 16) {
      seed = wy_mix(read_le64(p) ^ WY_SECRET[1], read_le64(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    a = read_le64(p + i - 16);
    b = read_le64(p + i - 8);
  }
  a ^= WY_SECRET[1];
  b ^= seed;
  wy_mum(&a, &b);
  return wy_mix(a ^ WY_SECRET[0] ^ len, b ^ WY_SECRET[1]);
}

// ---- CRC-32 -------------------------------------------------------------------------------

// The polynomial with its x^32 term, in normal bit order (bit e = coefficient of x^e), and
// its bit-reflected 32-bit form used by the byte tables.
#define CRC32_POLY_NORMAL 0x104C11DB7ull
#define CRC32_POLY_REFLECTED 0xEDB88320u

struct Crc32Tables {
  u32 t[8][256];
};

static constexpr Crc32Tables crc32_make_tables() {
  Crc32Tables tables{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ CRC32_POLY_REFLECTED : c >> 1;
    tables.t[0][i] = c;
  }
  for (u32 i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) tables.t[s][i] = (tables.t[s - 1][i] >> 8) ^ tables.t[0][tables.t[s - 1][i] & 0xFF];
  return tables;
}
static constexpr Crc32Tables CRC32_TABLES = crc32_make_tables();

// Works on the CRC register itself (no inversion).
static u32 crc32_table_register(u32 c, const u8* p, u64 len) {
  const auto& T = CRC32_TABLES.t;
  while (len && ((uintptr_t)p & 7)) {
    c = (c >> 8) ^ T[0][(c ^ *p++) & 0xFF];
    --len;
  }
  while (len >= 8) {
    const u32 lo = read_le32(p) ^ c;
    const u32 hi = read_le32(p + 4);
    c = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^
        T[3][hi & 0xFF] ^ T[2][(hi >> 8) & 0xFF] ^ T[1][(hi >> 16) & 0xFF] ^ T[0][hi >> 24];
    p += 8;
    len -= 8;
  }
  while (len--) c = (c >> 8) ^ T[0][(c ^ *p++) & 0xFF];
  return c;
}

u32 crc32_update_table(u32 crc, const void* data, u64 len) {
  if (!data) return 0;
  return ~crc32_table_register(~crc, (const u8*)data, len);
}

// Folding constants. A 64-bit lane loaded from memory holds a polynomial with the coefficient
// of x^e at bit 63 - e (the first message bit is the highest power). A carry-less product of
// two such lanes is the product times x when read the same way across 128 bits, so each
// constant is x^(n-1) mod P to multiply by x^n. A remainder r (degree < 32) sits in the upper
// half of its lane: bit 63 - e for x^e.
static constexpr u64 crc32_xpow_mod(u32 n) {
  u64 r = 1;
  for (u32 i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= CRC32_POLY_NORMAL;
  }
  return r;
}
static constexpr u64 crc32_lane_constant(u32 n) {
  u64 r = crc32_xpow_mod(n - 1);
  u64 lane = 0;
  for (u32 e = 0; e < 32; ++e)
    if (r & (1ull << e)) lane |= 1ull << (63 - e);
  return lane;
}
// floor(x^96 / P) in normal order without its x^64 term, for the Barrett step.
static constexpr u64 crc32_barrett_mu96_low() {
  // Long division of x^96 by P: a 65-bit quotient whose top bit is x^64.
  unsigned __int128 rem = (unsigned __int128)1 << 96;
  u64 q = 0;
  for (int bit = 96; bit >= 32; --bit) {
    if (rem & ((unsigned __int128)1 << bit)) {
      if (bit < 96) q |= 1ull << (bit - 32);
      rem ^= (unsigned __int128)CRC32_POLY_NORMAL << (bit - 32);
    }
  }
  return q;
}

static constexpr u64 crc32_reverse_bits(u64 v, u32 n) {
  u64 r = 0;
  for (u32 i = 0; i < n; ++i)
    if ((v >> i) & 1) r |= 1ull << (n - 1 - i);
  return r;
}

static constexpr u64 K_X96 = crc32_lane_constant(96);
// The Barrett step runs in the lanes' reflected order: the low 64 bits of floor(x^96 / P) and
// P (33 bits), each reversed.
static constexpr u64 K_MU96_REFLECTED = crc32_reverse_bits(crc32_barrett_mu96_low(), 64);
static constexpr u64 K_POLY_REFLECTED = crc32_reverse_bits(CRC32_POLY_NORMAL, 33);
static_assert(K_POLY_REFLECTED == (((u64)CRC32_POLY_REFLECTED << 1) | 1), "reflected polynomial");

#define QN_CLMUL_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

// The pair that carries a 16-byte lane `Bits` bits ahead: its first 8 bytes (the higher powers)
// by Bits + 64, its second 8 by Bits.
template <u32 Bits>
struct Crc32Fold {
  static constexpr u64 hi = crc32_lane_constant(Bits + 64);
  static constexpr u64 lo = crc32_lane_constant(Bits);
};
template <u32 Bits>
QN_CLMUL_TARGET static inline __m128i crc32_k() {
  return _mm_set_epi64x((i64)Crc32Fold<Bits>::lo, (i64)Crc32Fold<Bits>::hi);
}

// a * x^distance folded onto the block that lies distance bits later.
QN_CLMUL_TARGET static inline __m128i crc32_fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

// The register for v, a value of degree < 96 laid out as a lane product: its 64 highest
// coefficients T in bits 32..95, the lowest 32 in the top of the high lane. Barrett on 96 bits:
// the quotient is the top half of T * mu plus T (mu's x^64 term), and the remainder the low 32
// coefficients of v - q * P. A lane product reads one place high, hence the shift on the
// quotient; P carried as 33 bits puts the product's low coefficients in the low half of its
// high lane.
QN_CLMUL_TARGET static inline u32 crc32_barrett96(__m128i v) {
  const __m128i t = _mm_srli_si128(v, 4);
  __m128i q = _mm_clmulepi64_si128(t, _mm_cvtsi64_si128((i64)K_MU96_REFLECTED), 0x00);
  q = _mm_xor_si128(_mm_slli_epi64(q, 1), t);
  const __m128i qp = _mm_clmulepi64_si128(q, _mm_cvtsi64_si128((i64)K_POLY_REFLECTED), 0x00);
  return (u32)((u64)_mm_extract_epi64(v, 1) >> 32) ^ (u32)(u64)_mm_extract_epi64(qp, 1);
}

// The register for a 128-bit remainder x: x * x^32 mod P.
QN_CLMUL_TARGET static inline u32 crc32_reduce128(__m128i x) {
  // H*x^96 + L*x^32 (degree < 96), with L*x^32 a 4-byte shift.
  return crc32_barrett96(_mm_xor_si128(_mm_clmulepi64_si128(x, _mm_set_epi64x(0, (i64)K_X96), 0x00),
                                       _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), x), 4)));
}

// Byte shuffles for the last partial block: 16 + r selects bytes r.., r selects the first r
// bytes moved to the top.
alignas(16) static const u8 CRC32_SHIFT_TABLE[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// x carried through the whole 16-byte blocks left, then the last len % 16 bytes, then reduced.
// At least 16 message bytes lie before p.
QN_CLMUL_TARGET static u32 crc32_fold_tail(__m128i x, const u8* p, u64 len) {
  const __m128i k128 = crc32_k<128>();
  while (len >= 16) {
    x = _mm_xor_si128(crc32_fold(x, k128), _mm_loadu_si128((const __m128i*)p));
    p += 16;
    len -= 16;
  }
  if (len) {
    // x and the r bytes after it are the 16 + r bytes A B, with A the first r bytes of x: A
    // folds 128 bits onto B, the last 16 bytes of the message.
    const u32 r = (u32)len;
    const __m128i to_top = _mm_loadu_si128((const __m128i*)(CRC32_SHIFT_TABLE + r));
    const __m128i to_bottom = _mm_loadu_si128((const __m128i*)(CRC32_SHIFT_TABLE + 16 + r));
    __m128i a = _mm_shuffle_epi8(x, to_top);
    __m128i b = _mm_blendv_epi8(_mm_loadu_si128((const __m128i*)(p + r - 16)), _mm_shuffle_epi8(x, to_bottom), to_top);
    x = _mm_xor_si128(crc32_fold(a, k128), b);
  }
  return crc32_reduce128(x);
}

// Register after len bytes (16 <= len < 128): one lane folded 16 bytes at a time.
QN_CLMUL_TARGET static u32 crc32_fold_register_short(u32 c, const u8* p, u64 len) {
  __m128i x = _mm_xor_si128(_mm_loadu_si128((const __m128i*)p), _mm_cvtsi32_si128((int)c));
  return crc32_fold_tail(x, p + 16, len - 16);
}

// Register after len bytes (len >= 128): eight 16-byte accumulators, 128 bytes per step.
QN_CLMUL_TARGET static u32 crc32_fold_register(u32 c, const u8* p, u64 len) {
  const __m128i k1024 = crc32_k<1024>();

  __m128i acc[8];
  for (int i = 0; i < 8; ++i) acc[i] = _mm_loadu_si128((const __m128i*)(p + 16 * i));
  // The running register joins the first four message bytes.
  acc[0] = _mm_xor_si128(acc[0], _mm_cvtsi32_si128((int)c));
  p += 128;
  len -= 128;
  while (len >= 128) {
    for (int i = 0; i < 8; ++i)
      acc[i] = _mm_xor_si128(crc32_fold(acc[i], k1024), _mm_loadu_si128((const __m128i*)(p + 16 * i)));
    p += 128;
    len -= 128;
  }
  // Each accumulator carried to the last one's place at once.
  __m128i x = _mm_xor_si128(_mm_xor_si128(crc32_fold(acc[0], crc32_k<896>()), crc32_fold(acc[1], crc32_k<768>())),
                            _mm_xor_si128(crc32_fold(acc[2], crc32_k<640>()), crc32_fold(acc[3], crc32_k<512>())));
  x = _mm_xor_si128(x, _mm_xor_si128(_mm_xor_si128(crc32_fold(acc[4], crc32_k<384>()), crc32_fold(acc[5], crc32_k<256>())),
                                     _mm_xor_si128(crc32_fold(acc[6], crc32_k<128>()), acc[7])));
  return crc32_fold_tail(x, p, len);
}

// The same folding on 64-byte registers (four 16-byte lanes each, every lane folded by its
// own pair of constants): four registers, 256 bytes per step (len >= 256).
#define QN_WIDE_CLMUL_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,ssse3,sse4.1")))

template <u32 Bits>
QN_WIDE_CLMUL_TARGET static inline __m512i crc32_k_wide() {
  const i64 hi = (i64)Crc32Fold<Bits>::hi, lo = (i64)Crc32Fold<Bits>::lo;
  return _mm512_set_epi64(lo, hi, lo, hi, lo, hi, lo, hi);
}

QN_WIDE_CLMUL_TARGET static inline __m512i crc32_fold_wide(__m512i a, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11));
}

QN_WIDE_CLMUL_TARGET static u32 crc32_fold_register_wide(u32 c, const u8* p, u64 len) {
  const __m512i k2048 = crc32_k_wide<2048>();
  const __m512i k512 = crc32_k_wide<512>();

  __m512i a0 = _mm512_loadu_si512(p), a1 = _mm512_loadu_si512(p + 64);
  __m512i a2 = _mm512_loadu_si512(p + 128), a3 = _mm512_loadu_si512(p + 192);
  a0 = _mm512_xor_si512(a0, _mm512_zextsi128_si512(_mm_cvtsi32_si128((int)c)));
  p += 256;
  len -= 256;
  while (len >= 256) {
    a0 = _mm512_xor_si512(crc32_fold_wide(a0, k2048), _mm512_loadu_si512(p));
    a1 = _mm512_xor_si512(crc32_fold_wide(a1, k2048), _mm512_loadu_si512(p + 64));
    a2 = _mm512_xor_si512(crc32_fold_wide(a2, k2048), _mm512_loadu_si512(p + 128));
    a3 = _mm512_xor_si512(crc32_fold_wide(a3, k2048), _mm512_loadu_si512(p + 192));
    p += 256;
    len -= 256;
  }
  __m512i x = _mm512_xor_si512(_mm512_xor_si512(crc32_fold_wide(a0, crc32_k_wide<1536>()),
                                                crc32_fold_wide(a1, crc32_k_wide<1024>())),
                               _mm512_xor_si512(crc32_fold_wide(a2, k512), a3));
  while (len >= 64) {
    x = _mm512_xor_si512(crc32_fold_wide(x, k512), _mm512_loadu_si512(p));
    p += 64;
    len -= 64;
  }
  // The four lanes carried to the last one's place at once (the last lane's pair is zero).
  const __m512i k_lanes = _mm512_set_epi64(0, 0, (i64)Crc32Fold<128>::lo, (i64)Crc32Fold<128>::hi,
                                           (i64)Crc32Fold<256>::lo, (i64)Crc32Fold<256>::hi,
                                           (i64)Crc32Fold<384>::lo, (i64)Crc32Fold<384>::hi);
  const __m512i folded = crc32_fold_wide(x, k_lanes);
  __m512i y = _mm512_mask_xor_epi64(folded, 0xC0, folded, x);
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, y);
  __m128i y1 = _mm_xor_si128(_mm_xor_si128(lanes[0], lanes[1]), _mm_xor_si128(lanes[2], lanes[3]));
  return crc32_fold_tail(y1, p, len);
}

// The same folding on 32-byte registers (two 16-byte lanes each, folded by the same pair):
// four registers, 128 bytes per step (len >= 128), for processors with VPCLMULQDQ and AVX2.
#define QN_CLMUL256_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,ssse3,sse4.1")))

template <u32 Bits>
QN_CLMUL256_TARGET static inline __m256i crc32_k256() {
  const i64 hi = (i64)Crc32Fold<Bits>::hi, lo = (i64)Crc32Fold<Bits>::lo;
  return _mm256_set_epi64x(lo, hi, lo, hi);
}

QN_CLMUL256_TARGET static inline __m256i crc32_fold256(__m256i a, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00), _mm256_clmulepi64_epi128(a, k, 0x11));
}

// x carried through the whole 32-byte blocks left, then folded to 16 bytes for the tail.
QN_CLMUL256_TARGET static inline u32 crc32_fold_tail_256(__m256i x, const u8* p, u64 len) {
  const __m256i k256 = crc32_k256<256>();
  while (len >= 32) {
    x = _mm256_xor_si256(crc32_fold256(x, k256), _mm256_loadu_si256((const __m256i*)p));
    p += 32;
    len -= 32;
  }
  // The low lane lies 128 bits before the high one.
  __m128i y = _mm_xor_si128(crc32_fold(_mm256_castsi256_si128(x), crc32_k<128>()), _mm256_extracti128_si256(x, 1));
  // The tail is SSE code: clearing the upper halves first spares the switch between encodings.
  _mm256_zeroupper();
  return crc32_fold_tail(y, p, len);
}

QN_CLMUL256_TARGET static u32 crc32_fold_register_256(u32 c, const u8* p, u64 len) {
  const __m256i k1024 = crc32_k256<1024>();
  const __m256i k256 = crc32_k256<256>();
  __m256i a0 = _mm256_loadu_si256((const __m256i*)p), a1 = _mm256_loadu_si256((const __m256i*)(p + 32));
  __m256i a2 = _mm256_loadu_si256((const __m256i*)(p + 64)), a3 = _mm256_loadu_si256((const __m256i*)(p + 96));
  a0 = _mm256_xor_si256(a0, _mm256_set_m128i(_mm_setzero_si128(), _mm_cvtsi32_si128((int)c)));
  p += 128;
  len -= 128;
  while (len >= 128) {
    a0 = _mm256_xor_si256(crc32_fold256(a0, k1024), _mm256_loadu_si256((const __m256i*)p));
    a1 = _mm256_xor_si256(crc32_fold256(a1, k1024), _mm256_loadu_si256((const __m256i*)(p + 32)));
    a2 = _mm256_xor_si256(crc32_fold256(a2, k1024), _mm256_loadu_si256((const __m256i*)(p + 64)));
    a3 = _mm256_xor_si256(crc32_fold256(a3, k1024), _mm256_loadu_si256((const __m256i*)(p + 96)));
    p += 128;
    len -= 128;
  }
  __m256i x = _mm256_xor_si256(_mm256_xor_si256(crc32_fold256(a0, crc32_k256<768>()), crc32_fold256(a1, crc32_k256<512>())),
                               _mm256_xor_si256(crc32_fold256(a2, k256), a3));
  return crc32_fold_tail_256(x, p, len);
}

// The constants that carry each 8-byte half of the 16-byte lanes a register holds straight to
// the 96-bit value the Barrett step takes, for registers ending Bits before the last byte: a
// half times x^n mod P (degree < 32) has degree < 96, so every half of the last 64 bytes is
// multiplied at once and no fold waits on another.
template <u32 Bits>
QN_CLMUL256_TARGET static inline __m256i crc32_k256_to96() {
  return _mm256_set_epi64x((i64)crc32_lane_constant(Bits + 32), (i64)crc32_lane_constant(Bits + 96),
                           (i64)crc32_lane_constant(Bits + 160), (i64)crc32_lane_constant(Bits + 224));
}

QN_CLMUL256_TARGET static inline u32 crc32_barrett96_256(__m256i v) {
  const __m128i x = _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm256_zeroupper();
  return crc32_barrett96(x);
}

// Register after len bytes (64 <= len < 128): two 32-byte accumulators, the first folded onto
// the second, so a short input takes half the carry-less products of the 16-byte lane. Exactly
// 64 bytes take all eight halves straight to the Barrett step.
QN_CLMUL256_TARGET static u32 crc32_fold_register_256_short(u32 c, const u8* p, u64 len) {
  __m256i a0 = _mm256_loadu_si256((const __m256i*)p);
  a0 = _mm256_xor_si256(a0, _mm256_set_m128i(_mm_setzero_si128(), _mm_cvtsi32_si128((int)c)));
  const __m256i a1 = _mm256_loadu_si256((const __m256i*)(p + 32));
  if (len == 64)
    return crc32_barrett96_256(
        _mm256_xor_si256(crc32_fold256(a0, crc32_k256_to96<256>()), crc32_fold256(a1, crc32_k256_to96<0>())));
  const __m256i x = _mm256_xor_si256(crc32_fold256(a0, crc32_k256<256>()), a1);
  return crc32_fold_tail_256(x, p + 64, len - 64);
}

u32 cpu_feature_probe() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  const unsigned int need = (1u << 1) | (1u << 9) | (1u << 19) | (1u << 25);
  return (ecx & need) == need ? 0x3u : 0u;
}

// What the checksum paths may use, probed once: CPUID traps to the hypervisor in a virtual
// machine and costs microseconds, as much as the table path takes for a few kilobytes.
#define CHECKSUM_WIDE 0x100u  // 64-byte registers with carry-less multiply (AVX-512 BW/VL, VPCLMULQDQ)
#define CHECKSUM_AVX2 0x200u
#define CHECKSUM_AVX512_VNNI 0x400u  // 64-byte registers with byte dot products (AVX-512 BW, VNNI)
#define CHECKSUM_CLMUL256 0x800u      // 32-byte registers with carry-less multiply (AVX2, VPCLMULQDQ)

#define CHECKSUM_PROBED 0x80000000u  // set once the features are known, so 0 means not yet

static u32 g_checksum_features;

b32 cpu_avx512_allowed() {
  static const b32 allowed = [] {
    __builtin_cpu_init();
    char value[16];
    const b32 off = os_env_get("QN_AVX512", value, sizeof value) != 0 && strcmp(value, "off") == 0;
    return (b32)(!off && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vl"));
  }();
  return allowed;
}

__attribute__((noinline, cold)) static u32 checksum_probe() {
  u32 f = cpu_feature_probe() | CHECKSUM_PROBED;
  __builtin_cpu_init();
  const b32 avx512 = cpu_avx512_allowed();
  if ((f & CPU_FEATURE_CLMUL_CRC) && avx512 && __builtin_cpu_supports("vpclmulqdq")) f |= CHECKSUM_WIDE;
  if (__builtin_cpu_supports("avx2")) f |= CHECKSUM_AVX2;
  if ((f & CPU_FEATURE_CLMUL_CRC) && (f & CHECKSUM_AVX2) && __builtin_cpu_supports("vpclmulqdq")) f |= CHECKSUM_CLMUL256;
  if (avx512 && __builtin_cpu_supports("avx512vnni")) f |= CHECKSUM_AVX512_VNNI;
  // Every thread that races here computes the same value.
  __atomic_store_n(&g_checksum_features, f, __ATOMIC_RELAXED);
  return f;
}

static inline u32 checksum_features() {
  const u32 f = __atomic_load_n(&g_checksum_features, __ATOMIC_RELAXED);
  return f ? f : checksum_probe();
}

// Below this the byte tables are as fast as setting up a fold.
#define CRC32_FOLD_MIN 32u

u32 crc32_update(u32 crc, const void* data, u64 len) {
  if (!data) return 0;
  const u8* p = (const u8*)data;
  u32 c = ~crc;
  if (len >= CRC32_FOLD_MIN) {
    const u32 features = checksum_features();
    if (features & CPU_FEATURE_CLMUL_CRC) {
      if (len > 65536 && ((uintptr_t)p & 15)) {
        u64 head = 16 - ((uintptr_t)p & 15);
        c = crc32_table_register(c, p, head);
        p += head;
        len -= head;
      }
      if ((features & CHECKSUM_WIDE) && len >= 256) return ~crc32_fold_register_wide(c, p, len);
      if ((features & CHECKSUM_CLMUL256) && len >= 128) return ~crc32_fold_register_256(c, p, len);
      if ((features & CHECKSUM_CLMUL256) && len >= 64) return ~crc32_fold_register_256_short(c, p, len);
      if (len >= 128) return ~crc32_fold_register(c, p, len);
      return ~crc32_fold_register_short(c, p, len);
    }
  }
  return ~crc32_table_register(c, p, len);
}

u32 crc32_update_fold16(u32 crc, const void* data, u64 len) {
  if (!data) return 0;
  if (len < 16 || !(checksum_features() & CPU_FEATURE_CLMUL_CRC)) return crc32_update_table(crc, data, len);
  if (len < 128) return ~crc32_fold_register_short(~crc, (const u8*)data, len);
  return ~crc32_fold_register(~crc, (const u8*)data, len);
}

// ---- Adler-32 -----------------------------------------------------------------------------

#define ADLER_MOD 65521u
#define ADLER_BLOCK 4096u  // sums stay in range for this many bytes between reductions

// Adds n bytes (n <= ADLER_BLOCK) to s1 and s2 without reducing.
static inline void adler_bytes(u64* s1, u64* s2, const u8* p, u64 n) {
  u64 a = *s1, b = *s2;
  for (u64 i = 0; i < n; ++i) {
    a += p[i];
    b += a;
  }
  *s1 = a;
  *s2 = b;
}

// 32 bytes per step: s1 gains the byte sum, s2 gains 32 x (s1 before the step) plus the bytes
// weighted 32..1.
static void adler_block_simd(u64* s1, u64* s2, const u8* p, u64 n) {
  const __m128i weights_a = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i weights_b = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m128i ones16 = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128();
  __m128i v_s1 = zero, v_prefix = zero, v_weighted = zero;
  u64 steps = n / 32;
  for (u64 i = 0; i < steps; ++i) {
    __m128i a = _mm_loadu_si128((const __m128i*)p);
    __m128i b = _mm_loadu_si128((const __m128i*)(p + 16));
    v_prefix = _mm_add_epi32(v_prefix, v_s1);
    v_s1 = _mm_add_epi32(v_s1, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
    __m128i wa = _mm_madd_epi16(_mm_maddubs_epi16(a, weights_a), ones16);
    __m128i wb = _mm_madd_epi16(_mm_maddubs_epi16(b, weights_b), ones16);
    v_weighted = _mm_add_epi32(v_weighted, _mm_add_epi32(wa, wb));
    p += 32;
  }
  u32 lanes[4];
  _mm_storeu_si128((__m128i*)lanes, v_s1);
  u64 sum = (u64)lanes[0] + lanes[1] + lanes[2] + lanes[3];
  _mm_storeu_si128((__m128i*)lanes, v_prefix);
  u64 prefix = (u64)lanes[0] + lanes[1] + lanes[2] + lanes[3];
  _mm_storeu_si128((__m128i*)lanes, v_weighted);
  u64 weighted = (u64)lanes[0] + lanes[1] + lanes[2] + lanes[3];
  *s2 += *s1 * (steps * 32) + prefix * 32 + weighted;
  *s1 += sum;
  adler_bytes(s1, s2, p, n - steps * 32);
}

// The same on 32-byte registers, 64 bytes per step. Both halves are weighted 32..1 by byte
// products whose pairs, summed as 16-bit lanes, stay below 2^15, so one widening multiply serves
// the step; the first half's missing 32 per byte comes from its byte sums. The lanes stay in
// range for ADLER_BLOCK_AVX2 bytes.
#define ADLER_BLOCK_AVX2 32768u

// What 64-byte steps add: the byte sum, and s2's gain besides 64 x steps x (s1 before them).
struct AdlerSteps {
  u64 sum;
  u64 weighted;
};

__attribute__((target("avx2"), always_inline)) static inline AdlerSteps adler_steps_avx2(const u8* p, u64 steps) {
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                           13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones16 = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  // Byte sums (in 64-bit lanes), the sums before each step, the first halves' byte sums and
  // the weighted sums (32-bit lanes).
  __m256i v_s1 = zero, v_prefix = zero, v_first = zero, v_weighted = zero;
#pragma GCC unroll 4
  for (u64 i = 0; i < steps; ++i) {
    const __m256i a = _mm256_loadu_si256((const __m256i*)p);
    const __m256i b = _mm256_loadu_si256((const __m256i*)(p + 32));
    v_prefix = _mm256_add_epi64(v_prefix, v_s1);
    const __m256i sa = _mm256_sad_epu8(a, zero);
    v_first = _mm256_add_epi64(v_first, sa);
    v_s1 = _mm256_add_epi64(v_s1, _mm256_add_epi64(sa, _mm256_sad_epu8(b, zero)));
    const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights));
    v_weighted = _mm256_add_epi32(v_weighted, _mm256_madd_epi16(pairs, ones16));
    p += 64;
  }
  // s2's part in 64-bit lanes, then both totals from one pair of horizontal sums.
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFFll);
  const __m256i w64 = _mm256_add_epi64(_mm256_and_si256(v_weighted, low32), _mm256_srli_epi64(v_weighted, 32));
  const __m256i v_s2 =
      _mm256_add_epi64(_mm256_add_epi64(_mm256_slli_epi64(v_prefix, 6), _mm256_slli_epi64(v_first, 5)), w64);
  const __m128i h1 = _mm_add_epi64(_mm256_castsi256_si128(v_s1), _mm256_extracti128_si256(v_s1, 1));
  const __m128i h2 = _mm_add_epi64(_mm256_castsi256_si128(v_s2), _mm256_extracti128_si256(v_s2, 1));
  const __m128i both = _mm_add_epi64(_mm_unpacklo_epi64(h1, h2), _mm_unpackhi_epi64(h1, h2));
  return AdlerSteps{(u64)_mm_cvtsi128_si64(both), (u64)_mm_extract_epi64(both, 1)};
}

__attribute__((target("avx2"))) static void adler_block_avx2(u64* s1, u64* s2, const u8* p, u64 n) {
  const u64 steps = n / 64;
  const AdlerSteps r = adler_steps_avx2(p, steps);
  *s2 += *s1 * (steps * 64) + r.weighted;
  *s1 += r.sum;
  const u64 rest = n - steps * 64;
  if (!rest) return;
  _mm256_zeroupper();  // the rest is SSE code (see the CRC's tail)
  adler_block_simd(s1, s2, p + steps * 64, rest);
}

// One block of 64 to ADLER_BLOCK_AVX2 bytes whole, its sums in registers and one reduction at the
// end: at a few kilobytes the set-up and reductions of the block loop cost as much as the bytes.
__attribute__((target("avx2"))) static u32 adler_one_block_avx2(u32 adler, const u8* p, u64 n) {
  const u64 steps = n / 64;
  const AdlerSteps r = adler_steps_avx2(p, steps);
  u64 s1 = adler & 0xFFFF, s2 = adler >> 16;
  s2 += s1 * (steps * 64) + r.weighted;
  s1 += r.sum;
  const u64 rest = n - steps * 64;
  if (rest) {
    _mm256_zeroupper();
    adler_block_simd(&s1, &s2, p + steps * 64, rest);
  }
  return (u32)((s2 % ADLER_MOD) << 16 | (s1 % ADLER_MOD));
}

// Weights 64..1 for one 64-byte step.
alignas(64) static const u8 ADLER_WEIGHTS[64] = {
    64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43,
    42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21,
    20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};

// 64-byte registers with byte dot products: four 64-byte steps per round, each with its own
// weighted sum, and the remainder under 64 bytes as one masked step.
#define QN_ADLER_VNNI_TARGET __attribute__((target("avx512f,avx512bw,avx512vnni")))

QN_ADLER_VNNI_TARGET static void adler_block_avx512(u64* s1, u64* s2, const u8* p, u64 n) {
  const __m512i weights = _mm512_load_si512(ADLER_WEIGHTS);
  const __m512i zero = _mm512_setzero_si512();
  // Byte sums so far (s1 of this block), the sums before each round, the sums inside each
  // round before each of its steps, and the weighted sums.
  __m512i v_s1 = zero, v_rounds = zero, v_inside = zero;
  __m512i w0 = zero, w1 = zero, w2 = zero, w3 = zero;
  const u64 steps = n / 64;
  u64 i = 0;
  for (; i + 4 <= steps; i += 4) {
    const __m512i c0 = _mm512_loadu_si512(p), c1 = _mm512_loadu_si512(p + 64);
    const __m512i c2 = _mm512_loadu_si512(p + 128), c3 = _mm512_loadu_si512(p + 192);
    v_rounds = _mm512_add_epi32(v_rounds, v_s1);
    __m512i a = _mm512_sad_epu8(c0, zero);
    v_inside = _mm512_add_epi32(v_inside, a);
    a = _mm512_add_epi32(a, _mm512_sad_epu8(c1, zero));
    v_inside = _mm512_add_epi32(v_inside, a);
    a = _mm512_add_epi32(a, _mm512_sad_epu8(c2, zero));
    v_inside = _mm512_add_epi32(v_inside, a);
    a = _mm512_add_epi32(a, _mm512_sad_epu8(c3, zero));
    v_s1 = _mm512_add_epi32(v_s1, a);
    w0 = _mm512_dpbusd_epi32(w0, c0, weights);
    w1 = _mm512_dpbusd_epi32(w1, c1, weights);
    w2 = _mm512_dpbusd_epi32(w2, c2, weights);
    w3 = _mm512_dpbusd_epi32(w3, c3, weights);
    p += 256;
  }
  // Sums before each 64-byte step so far.
  __m512i v_prefix = _mm512_add_epi32(_mm512_slli_epi32(v_rounds, 2), v_inside);
  for (; i < steps; ++i) {
    const __m512i c = _mm512_loadu_si512(p);
    v_prefix = _mm512_add_epi32(v_prefix, v_s1);
    v_s1 = _mm512_add_epi32(v_s1, _mm512_sad_epu8(c, zero));
    w0 = _mm512_dpbusd_epi32(w0, c, weights);
    p += 64;
  }
  // The r bytes left run as one more step padded with zeros; each zero added s1 to s2, which
  // comes off at the end.
  const u64 r = n - steps * 64;
  if (r) {
    const __m512i c = _mm512_maskz_loadu_epi8((__mmask64)((1ull << r) - 1), p);
    v_prefix = _mm512_add_epi32(v_prefix, v_s1);
    v_s1 = _mm512_add_epi32(v_s1, _mm512_sad_epu8(c, zero));
    w0 = _mm512_dpbusd_epi32(w0, c, weights);
  }
  __m512i v_s2 = _mm512_add_epi32(_mm512_add_epi32(w0, w1), _mm512_add_epi32(w2, w3));
  v_s2 = _mm512_add_epi32(v_s2, _mm512_slli_epi32(v_prefix, 6));
  // Every lane and both totals stay below 2^32 for a block of at most 4,096 bytes: s2's lanes
  // go in pairs into the upper halves of s1's 64-bit lanes and one sum gives both.
  v_s2 = _mm512_add_epi32(v_s2, _mm512_srli_epi64(v_s2, 32));
  const u64 both = (u64)_mm512_reduce_add_epi64(_mm512_or_si512(v_s1, _mm512_slli_epi64(v_s2, 32)));
  const u64 padded = r ? n - r + 64 : n;
  *s2 += *s1 * padded + (both >> 32);
  *s1 += (u32)both;
  *s2 -= (padded - n) * *s1;
}

// At most 256 bytes as up to four 64-byte steps aligned to the input's end, so every step
// weighs its bytes 64..1 plus 64 for each step after it. The first step starts up to 63 bytes
// before the input; those bytes are masked off and never read.
#define ADLER_SMALL_MAX 256u

QN_ADLER_VNNI_TARGET static u32 adler_small_avx512(u32 s1, u32 s2, const u8* p, u32 n) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i weights = _mm512_load_si512(ADLER_WEIGHTS);
  const u32 steps = (n + 63) >> 6;
  const u32 pad = (steps << 6) - n;
  const u8* q = (const u8*)((uintptr_t)p - pad);
  __m512i c = _mm512_maskz_loadu_epi8((__mmask64)(~0ull << pad), q);
  // sums: byte sums so far; later: the sums before each later step, which each count 64 more.
  __m512i sums = _mm512_sad_epu8(c, zero), later = zero;
  __m512i dots = _mm512_dpbusd_epi32(zero, c, weights), dots_odd = zero;
  for (u32 j = 1; j < steps; ++j) {
    c = _mm512_loadu_si512(q + 64 * j);
    later = _mm512_add_epi64(later, sums);
    sums = _mm512_add_epi64(sums, _mm512_sad_epu8(c, zero));
    if (j & 1)
      dots_odd = _mm512_dpbusd_epi32(dots_odd, c, weights);
    else
      dots = _mm512_dpbusd_epi32(dots, c, weights);
  }
  // s2's part of each 64-bit lane (below 2^23 in total for 256 bytes) goes into the upper half
  // of s1's, and one sum gives both.
  dots = _mm512_add_epi32(dots, dots_odd);
  dots = _mm512_add_epi32(dots, _mm512_srli_epi64(dots, 32));
  dots = _mm512_add_epi64(dots, _mm512_slli_epi64(later, 6));
  const u64 both = (u64)_mm512_reduce_add_epi64(_mm512_or_si512(sums, _mm512_slli_epi64(dots, 32)));
  s2 += s1 * n + (u32)(both >> 32);
  s1 += (u32)both;
  return ((s2 % ADLER_MOD) << 16) | (s1 % ADLER_MOD);
}

// Inputs past the small path: 4,096-byte blocks on the widest registers the CPU has.
__attribute__((noinline)) static u32 adler_blocks(u32 adler, const u8* p, u64 len, u32 features) {
  u64 s1 = adler & 0xFFFF, s2 = adler >> 16;
  const bool vnni = features & CHECKSUM_AVX512_VNNI;
  const bool wide = len >= 64 && (features & CHECKSUM_AVX2);
  if (len > 65536 && ((uintptr_t)p & 15)) {
    u64 head = 16 - ((uintptr_t)p & 15);
    adler_bytes(&s1, &s2, p, head);
    p += head;
    len -= head;
  }
  const u64 block = !vnni && wide ? ADLER_BLOCK_AVX2 : ADLER_BLOCK;
  while (len) {
    u64 n = len < block ? len : block;
    if (vnni)
      adler_block_avx512(&s1, &s2, p, n);
    else if (wide)
      adler_block_avx2(&s1, &s2, p, n);
    else
      adler_block_simd(&s1, &s2, p, n);
    s1 %= ADLER_MOD;
    s2 %= ADLER_MOD;
    p += n;
    len -= n;
  }
  return (u32)((s2 << 16) | s1);
}

u32 adler32_update(u32 adler, const void* data, u64 len) {
  if (len == 0 || !data) return adler;
  const u32 features = checksum_features();
  if ((features & CHECKSUM_AVX512_VNNI) && len <= ADLER_SMALL_MAX)
    return adler_small_avx512(adler & 0xFFFF, adler >> 16, (const u8*)data, (u32)len);
  if (!(features & CHECKSUM_AVX512_VNNI) && (features & CHECKSUM_AVX2) && len >= 64 && len <= ADLER_BLOCK_AVX2)
    return adler_one_block_avx2(adler, (const u8*)data, len);
  return adler_blocks(adler, (const u8*)data, len, features);
}

// ---- base64 -------------------------------------------------------------------------------

static inline i32 base64_value(u8 c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

u32 base64_decode(const char* src, u32 src_len, u8* dst, u32 dst_cap) {
  if (!src) return 0;
  u32 bits = 0, nbits = 0, written = 0;
  for (u32 i = 0; i < src_len; ++i) {
    u8 c = (u8)src[i];
    if (c == '=') break;
    i32 v = base64_value(c);
    if (v < 0) return 0;
    bits = ((bits << 6) | (u32)v) & 0xFFFFFF;
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      if (written >= dst_cap || !dst) return 0;
      dst[written++] = (u8)(bits >> nbits);
    }
  }
  return written;
}

// ---- signatures ---------------------------------------------------------------------------

bool ed25519_verify_base64(const u8* message, u32 message_len, const char* signature_text, u32 text_len,
                           const u8 public_key[32]) {
  if (!signature_text || !public_key || (!message && message_len)) return false;
  while (text_len) {
    char c = signature_text[text_len - 1];
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
    --text_len;
  }
  if (text_len == 0) return false;
  u8 signature[64];
  if (base64_decode(signature_text, text_len, signature, sizeof signature) != sizeof signature) return false;
  if (sodium_init() < 0) return false;
  static const u8 empty = 0;
  return crypto_sign_verify_detached(signature, message ? message : &empty, message_len, public_key) == 0;
}

// ---- SHA-512 ------------------------------------------------------------------------------

static_assert(sizeof(crypto_hash_sha512_state) <= sizeof(Sha512Context), "Sha512Context too small");
static_assert(alignof(crypto_hash_sha512_state) <= 16, "Sha512Context under-aligned");

void sha512_init(Sha512Context* ctx) { crypto_hash_sha512_init((crypto_hash_sha512_state*)ctx->opaque); }

void sha512_update(Sha512Context* ctx, const void* data, u64 len) {
  if (!len) return;
  crypto_hash_sha512_update((crypto_hash_sha512_state*)ctx->opaque, (const u8*)data, len);
}

void sha512_final(Sha512Context* ctx, u8 digest[SHA512_DIGEST_SIZE]) {
  crypto_hash_sha512_final((crypto_hash_sha512_state*)ctx->opaque, digest);
}

void sha512(const void* data, u64 len, u8 digest[SHA512_DIGEST_SIZE]) {
  Sha512Context ctx;
  sha512_init(&ctx);
  sha512_update(&ctx, data, len);
  sha512_final(&ctx, digest);
}
