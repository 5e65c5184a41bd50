// Bounded big-endian reads for font tables. A field that would reach past the end of its
// table (or of the file) reads as 0, so a damaged font never reads outside its bytes.
#pragma once

#include "base/base.h"
#include "lib/bytes.h"

// A table in place: its first byte and its length. An absent table is {null, 0}.
struct OtfTable {
  const u8* data;
  u64 size;
};

static inline b32 otf_fits(u64 size, u64 offset, u64 length) { return offset <= size && size - offset >= length; }
static inline u32 otf_u8(const u8* p, u64 size, u64 offset) { return offset < size ? p[offset] : 0u; }
static inline u32 otf_u16(const u8* p, u64 size, u64 offset) {
  return otf_fits(size, offset, 2) ? read_be16(p + offset) : 0u;
}
static inline i32 otf_i16(const u8* p, u64 size, u64 offset) { return (i16)(u16)otf_u16(p, size, offset); }
static inline u32 otf_u32(const u8* p, u64 size, u64 offset) {
  return otf_fits(size, offset, 4) ? read_be32(p + offset) : 0u;
}
static inline u32 otf_tu16(OtfTable t, u64 offset) { return otf_u16(t.data, t.size, offset); }
static inline i32 otf_ti16(OtfTable t, u64 offset) { return otf_i16(t.data, t.size, offset); }
static inline u32 otf_tu32(OtfTable t, u64 offset) { return otf_u32(t.data, t.size, offset); }
static inline u32 otf_tag(const char* s) {
  return (u32)(u8)s[0] << 24 | (u32)(u8)s[1] << 16 | (u32)(u8)s[2] << 8 | (u32)(u8)s[3];
}
