// KTX 1 container parsing. Every position is compared in 64 bits so that no stored field can
// wrap an offset back into the buffer.
#include "codecs/ktx.h"

#include <string.h>

#include "lib/bytes.h"
#include "lib/memory.h"
#include "os/os.h"

static const u8 k_ktx_identifier[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

b32 ktx_parse(const u8* data, u32 size, KtxInfo* info, Allocator* allocator) {
  if (!data) size = 0;
  if (size <= 63) {
    QN_LOG_ERROR("lib", "KTX buffer too small: % bytes", size);
    return 0;
  }
  for (u32 i = 0; i < 12; i++) {
    if (data[i] != k_ktx_identifier[i]) {
      QN_LOG_ERROR("lib", "Invalid KTX identifier at byte %", i);
      return 0;
    }
  }
  u32 marker = read_le32(data + 12);
  b32 swap;
  if (marker == 0x04030201u) {
    swap = 0;
  } else if (marker == 0x01020304u) {
    swap = 1;
  } else {
    QN_LOG_ERROR("lib", "Invalid KTX endianness marker: %", marker);
    return 0;
  }

  u32 f[12];
  for (u32 i = 0; i < 12; i++) f[i] = read_u32_order(data + 16 + 4 * i, swap);
  const u32 levels = f[10] ? f[10] : 1;
  const u32 faces = f[9] ? f[9] : 1;

  u64 p = 64 + (u64)f[11];
  if (p > size) {
    QN_LOG_ERROR("lib", "KTX key-value data extends beyond buffer");
    return 0;
  }

  // Every level needs at least its 4-byte size word, so a level count beyond that fails in
  // the walk below anyway; capping the table keeps a forged count from asking for gigabytes.
  u64 table_levels = (size - p) / 4;
  if (table_levels > levels) table_levels = levels;
  if (table_levels == 0) table_levels = 1;
  KtxMipLevel* mips = (KtxMipLevel*)allocator->alloc(allocator->context, table_levels * sizeof(KtxMipLevel), 16, 1);
  if (!mips) return 0;

  u32 w = f[5], h = f[6];
  for (u32 i = 0; i < levels; i++) {
    if (p + 4 > size) {
      QN_LOG_ERROR("lib", "KTX mipmap % size extends beyond buffer", i);
      return 0;
    }
    const u32 image_size = read_u32_order(data + p, swap);
    // Padding in 64 bits: 0xFFFFFFFD..0xFFFFFFFF must not round to 0.
    const u64 bytes = (u64)faces * (((u64)image_size + 3) & ~(u64)3);
    if (p + 4 + bytes > size) {
      QN_LOG_ERROR("lib", "KTX mipmap % data extends beyond buffer", i);
      return 0;
    }
    KtxMipLevel* m = &mips[i];
    m->data = data + p + 4;
    m->byte_size = (u32)bytes;  // fits: it lies inside a buffer of u32 size
    m->width = w;
    m->height = h;
    m->faces = faces;
    m->image_size = image_size;
    p += 4 + bytes;
    w = w / 2 ? w / 2 : 1;
    h = h / 2 ? h / 2 : 1;
  }

  info->gl_type = f[0];
  info->gl_type_size = f[1];
  info->gl_format = f[2];
  info->gl_internal_format = f[3];
  info->gl_base_internal_format = f[4];
  info->width = f[5];
  info->height = f[6];
  info->depth = f[7];
  info->array_elements = f[8];
  info->faces = f[9];
  info->mip_count = levels;
  info->kv_bytes = f[11];
  info->mips = mips;
  info->mip_table_count = levels;
  return 1;
}
