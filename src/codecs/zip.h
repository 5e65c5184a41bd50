// ZIP archives held whole in memory: single disk, no zip64, no encryption; entries stored,
// deflated or zstd-compressed. Entries point into the archive bytes, which are never copied.
#pragma once

#include "base/base.h"

struct Allocator;

#define ZIP_METHOD_STORED 0u
#define ZIP_METHOD_DEFLATE 8u
#define ZIP_METHOD_ZSTD 93u

struct ZipEntry {
  char* name;  // NUL-terminated copy with every '\' turned into '/'
  u32 method;
  u32 compressed_size;
  u32 size;          // uncompressed
  u32 local_offset;  // offset of the local header
  u32 mode;          // high 16 bits of the external attributes (Unix mode)
  u32 is_directory;  // the name ends with '/'
};

struct ZipArchive {
  const u8* data;  // must outlive the archive
  u32 size;
  u32 entry_count;
  ZipEntry* entries;
};

static_assert(sizeof(ZipEntry) == 32, "entry table rows are 32 bytes");
static_assert(sizeof(ZipArchive) == 24, "archive record is 24 bytes");

// 1 on success. The entry table and names come from the allocator and are not given back on
// failure (use an arena).
b32 zip_open(const u8* data, u32 size, ZipArchive* archive, Allocator* allocator);
// Copies or decompresses one entry into destination (at least entry->size bytes). 1 or 0.
b32 zip_extract(const ZipArchive* archive, const ZipEntry* entry, u8* destination);
