// KTX version 1 texture containers: the header and a table of mip levels pointing into the
// file bytes. Formats are not interpreted; the GPU layer maps the GL words itself.
#pragma once

#include "base/base.h"

struct Allocator;

struct KtxMipLevel {
  const u8* data;  // first byte after the level's imageSize word
  u32 byte_size;   // faces x imageSize padded to 4
  u32 width;
  u32 height;
  u32 faces;       // 1 when stored as 0
  u32 image_size;  // as stored
};

struct KtxInfo {
  u32 gl_type;
  u32 gl_type_size;
  u32 gl_format;
  u32 gl_internal_format;
  u32 gl_base_internal_format;
  u32 width;
  u32 height;
  u32 depth;
  u32 array_elements;
  u32 faces;     // as stored, 0 possible
  u32 mip_count; // 1 when stored as 0
  u32 kv_bytes;
  KtxMipLevel* mips;
  u32 mip_table_count;
};

// 1 on success. The level table comes from the allocator before the levels are checked and
// is not given back on failure (pass a temp scope's arena).
b32 ktx_parse(const u8* data, u32 size, KtxInfo* info, Allocator* allocator);
