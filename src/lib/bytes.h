// Unaligned reads of little- and big-endian integers from byte streams (file headers, chunk
// fields, wire formats). Each compiles to one load, plus a byte swap where the order differs
// from the host's.
#pragma once

#include <string.h>

#include "base/base.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define QN_HOST_BIG_ENDIAN 1
#else
#define QN_HOST_BIG_ENDIAN 0
#endif

template <typename T>
static inline T bytes_load(const u8* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
static inline u16 bytes_swap(u16 v) { return __builtin_bswap16(v); }
static inline u32 bytes_swap(u32 v) { return __builtin_bswap32(v); }
static inline u64 bytes_swap(u64 v) { return __builtin_bswap64(v); }
template <typename T>
static inline T bytes_load_le(const u8* p) {
  return QN_HOST_BIG_ENDIAN ? bytes_swap(bytes_load<T>(p)) : bytes_load<T>(p);
}
template <typename T>
static inline T bytes_load_be(const u8* p) {
  return QN_HOST_BIG_ENDIAN ? bytes_load<T>(p) : bytes_swap(bytes_load<T>(p));
}

static inline u16 read_le16(const u8* p) { return bytes_load_le<u16>(p); }
static inline u32 read_le32(const u8* p) { return bytes_load_le<u32>(p); }
static inline u64 read_le64(const u8* p) { return bytes_load_le<u64>(p); }
static inline u16 read_be16(const u8* p) { return bytes_load_be<u16>(p); }
static inline u32 read_be24(const u8* p) { return (u32)p[0] << 16 | (u32)p[1] << 8 | p[2]; }
static inline u32 read_be32(const u8* p) { return bytes_load_be<u32>(p); }
static inline u64 read_be64(const u8* p) { return bytes_load_be<u64>(p); }

// Byte order chosen at run time (TIFF, KTX headers that state their own order).
static inline u16 read_u16_order(const u8* p, b32 big) { return big ? read_be16(p) : read_le16(p); }
static inline u32 read_u32_order(const u8* p, b32 big) { return big ? read_be32(p) : read_le32(p); }
