// Typed blobs: one position-independent image of a reflected record and everything it
// points to, linked by 32-bit offsets relative to the field that holds them. The builder
// lays a blob out in 64-byte-aligned blocks on an arena and resolves the links at the end.
#pragma once

#include <cstring>

#include "base/base.h"
#include "lib/memory.h"
#include "lib/reflect.h"
#include "lib/log.h"

#define BLOB_ASSET_VERSION 23u
#define BLOB_BLOCK_ALIGN 64u
#define BLOB_BUILDER_INLINE_BLOCKS 8u

// Zero byte, "QASSET", zero byte.
inline constexpr u8 BLOB_ASSET_MAGIC[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};

struct BlobPtr {
  i32 offset;  // from this record to the first element; 0 when empty
  u32 size;    // bytes of all elements
  u32 type_size;
  u32 typehash;
};

struct StringBlob {
  i32 offset;  // from this record to the first character
  u32 len;     // characters without the NUL
};

struct BlobAssetRef {
  StringBlob path;
  u32 type_size;
  u32 typehash;
  u64 handle;  // 0 in files
};

struct BlobAssetHeader {
  u8 magic[8];
  u64 asset_size;
  u64 asset_type_hash;
  u32 version;
  u32 flags;
  u32 layout_hash;
  u32 _pad0;
  BlobPtr dependencies;
};

static_assert(sizeof(BlobPtr) == 16, "BlobPtr is 16 bytes");
static_assert(sizeof(StringBlob) == 8, "StringBlob is 8 bytes");
static_assert(sizeof(BlobAssetRef) == 24, "BlobAssetRef is 24 bytes");
static_assert(sizeof(BlobAssetHeader) == 56, "BlobAssetHeader is 56 bytes");

struct BlobBlock {
  u8* data;
  u32 start;  // logical start, a multiple of 64
  u32 used;
  u32 capacity;
};

struct BlobBuilder {
  Arena* arena;
  u64 arena_position;
  u64 arena_last;
  u32 logical_size;
  u32 first_block_size;
  u64* relocs;  // low 32 bits: link field; high 32 bits: target (both logical)
  u32 reloc_count;
  u32 reloc_capacity;
  u32 finished;
  BlobBlock* blocks;  // null: the inline entries
  u32 block_capacity;
  u32 block_count;
  BlobBlock inline_blocks[BLOB_BUILDER_INLINE_BLOCKS];
};

// ---- builder ------------------------------------------------------------------------------

void blob_builder_begin(BlobBuilder* b, Arena* arena, u32 first_block_size);
u32 blob_builder_add_block(BlobBuilder* b, u32 minimum);
void* blob_builder_alloc(BlobBuilder* b, u32 size, u32 alignment, u32* out_offset);
void blob_builder_string(BlobBuilder* b, StringBlob* field, const char* text, u32 len);
void blob_builder_link(BlobBuilder* b, void* field, u32 target);
void blob_builder_finish(BlobBuilder* b);
void blob_builder_copy(const BlobBuilder* b, void* destination);
// Arena bytes that an allocation of size bytes may take at most, counting a new block that
// must be as large as the blob so far; lets callers refuse input before the arena runs out.
u64 blob_builder_worst_case(const BlobBuilder* b, u64 size);
// Stamps magic, version, type hash and size at the start of a blob or nested blob.
void blob_header_stamp(void* header, const TypeDesc* type, u64 asset_size);

// ---- readers ------------------------------------------------------------------------------

static inline const void* blob_ptr_get(const BlobPtr* p, const char* expected_name, u32 expected_size,
                                       u32* out_count) {
  if (p->size == 0) {
    *out_count = 0;
    return (const u8*)p + p->offset;
  }
  u32 remainder = p->type_size ? p->size % p->type_size : p->size;
  QN_ASSERT_MSG(p->type_size != 0 && remainder == 0,
                "BlobPtr size not aligned to type_size. Total %, Type Size %, Remained %", p->size, p->type_size,
                remainder);
  u32 expected_hash = fnv1a32(expected_name);
  if (p->typehash != expected_hash) {
    const TypeDesc* got = type_table_get_by_typehash(p->typehash);
    QN_FAIL("BlobPtr type mismatch. Expected '%' (hash=%, size=%), Got '%' (hash=%, size=%)", expected_name,
            expected_hash, expected_size, got ? got->name : "<unknown>", p->typehash, p->type_size);
  }
  QN_ASSERT_MSG(p->type_size == expected_size, "BlobPtr type_size mismatch for '%'. Expected %, Got %",
                expected_name, expected_size, p->type_size);
  *out_count = p->size / p->type_size;
  return (const u8*)p + p->offset;
}

template <typename T>
static inline const T* blob_array(const BlobPtr* p, const char* expected_name, u32* out_count) {
  return (const T*)blob_ptr_get(p, expected_name, (u32)sizeof(T), out_count);
}

static inline const char* blob_string_get(const StringBlob* s, u32* out_len) {
  if (out_len) *out_len = s->len;
  return (const char*)s + s->offset;
}

// Checks a blob that came from outside (a file, a download) before anything reads it: the
// header, and every offset and size reachable from the root type against the blob's
// bounds. Logs one ERROR line and returns 0 for a blob that must be refused.
b32 blob_validate(const void* data, u64 size, const TypeDesc* root);
// The same, with the blob's name (a file's path) at the start of the refusal line.
b32 blob_validate_named(const void* data, u64 size, const TypeDesc* root, const char* source);
// The same with a note after the name ("path (note): ..."), joined only when a line is logged.
b32 blob_validate_noted(const void* data, u64 size, const TypeDesc* root, const char* source, const char* note);
// A blob as read from a file, before anything binds it: the same checks, and every reference's
// handle word must still be 0 (a running asset system writes handles; a file holds paths).
b32 blob_validate_file(const void* data, u64 size, const TypeDesc* root, const char* source);
