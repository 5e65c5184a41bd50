// The font index and glyph page formats shared by cooked fonts, run-time faces and the font
// cache, with the rules every reader applies (array checks, glyph lookup, kerning lookup) and
// the writers of both formats.
#pragma once

#include "base/base.h"
#include "engine/font/font.h"
#include "lib/blob_asset.h"

#define FONT_INDEX_VERSION 23u
#define FONT_CACHE_LAYOUT_HASH 4u
#define FONT_PAGE_SIZE 1024u
#define FONT_PAGE_PIXEL_BYTES (FONT_PAGE_SIZE * FONT_PAGE_SIZE * 4u)

struct UIFontAtlas {
  f32 distance_range;
  f32 reserved;
  f32 em_size;
  f32 width;
  f32 height;
};

struct UIFontMetrics {
  f32 em_size;
  f32 line_height;
  f32 ascender;
  f32 descender;
  f32 reserved0;
  f32 reserved1;
  u32 raw_line_metrics;
};

struct MsdfGlyph {
  u32 codepoint;
  f32 advance;
  u32 resident;
  u32 page;
  f32 plane_left, plane_bottom, plane_right, plane_top;
  f32 atlas_left, atlas_bottom, atlas_right, atlas_top;
  u16 kern_class1;
  u16 kern_class2;
};

struct UIFontBlobAsset {
  BlobAssetHeader header;
  UIFontAtlas atlas;
  UIFontMetrics metrics;
  BlobPtr glyphs;  // MsdfGlyph
  f32 kern_scale;
  u16 kern_class1_count;
  u16 kern_class2_count;
  BlobPtr kern_row_offset;  // u32
  BlobPtr kern_matrix;      // MsdfKernMatrixEntry
  BlobPtr kern_exceptions;  // MsdfKernException
  BlobPtr page_paths;       // StringBlob
};

struct UIFontPageBlobAsset {
  BlobAssetHeader header;
  u32 page_index;
  u32 width;
  u32 height;
  u32 glyph_count;
  BlobPtr pixels;  // u8
};

static_assert(sizeof(MsdfGlyph) == 52, "glyph rows are 52 bytes");
static_assert(offsetof(MsdfGlyph, resident) == 8 && offsetof(MsdfGlyph, atlas_left) == 32 &&
                  offsetof(MsdfGlyph, kern_class1) == 48 && offsetof(MsdfGlyph, kern_class2) == 50,
              "glyph row layout");
static_assert(sizeof(UIFontBlobAsset) == 192, "the font index root is 192 bytes");
static_assert(offsetof(UIFontBlobAsset, atlas) == 56 && offsetof(UIFontBlobAsset, metrics) == 76 &&
                  offsetof(UIFontBlobAsset, glyphs) == 104 && offsetof(UIFontBlobAsset, kern_scale) == 120 &&
                  offsetof(UIFontBlobAsset, kern_class1_count) == 124 &&
                  offsetof(UIFontBlobAsset, kern_class2_count) == 126 &&
                  offsetof(UIFontBlobAsset, kern_row_offset) == 128 && offsetof(UIFontBlobAsset, kern_matrix) == 144 &&
                  offsetof(UIFontBlobAsset, kern_exceptions) == 160 && offsetof(UIFontBlobAsset, page_paths) == 176,
              "font index root layout");
static_assert(offsetof(UIFontBlobAsset, metrics) + offsetof(UIFontMetrics, raw_line_metrics) == 100,
              "raw line metrics at 100");
static_assert(sizeof(UIFontPageBlobAsset) == 88, "the glyph page root is 88 bytes");
static_assert(offsetof(UIFontPageBlobAsset, page_index) == 56 && offsetof(UIFontPageBlobAsset, glyph_count) == 68 &&
                  offsetof(UIFontPageBlobAsset, pixels) == 72,
              "glyph page root layout");

// ---- reader rules -------------------------------------------------------------------------

// Rule 1: the elements of an array, or null with *count 0 when it is empty. Null with *count
// UINT32_MAX when its element type or byte size is wrong.
const void* font_blob_elements(const BlobPtr* p, u32 type_size, const char* type_name, u32* count);
// Rule 2: the row of a code point, or -1.
i32 font_index_find_glyph(const UIFontBlobAsset* index, u32 codepoint);
// Rule 4: kerning between two rows, in em.
// A run-time face builds its index without kerning and puts it in on the first lookup: this
// does that for the face that built the index, and nothing for any other index.
void font_index_resolve_kerning(const UIFontBlobAsset* index);
f32 font_index_kerning(const UIFontBlobAsset* index, u32 left, u32 right);

// Checks an index that came from outside before any reader touches it: the header (layout hash
// given), every array's element type and bounds within size bytes, and the kerning arrays (row
// offsets that never decrease and end within the matrix, row classes below their counts,
// exception rows below the row count). Returns 0 when it holds, else the reason word: "index
// header", "index array bounds" or "kerning rows".
const char* font_index_check(const void* data, u64 size, u32 layout_hash);

// ---- writers ------------------------------------------------------------------------------

struct FontIndexDesc {
  UIFontAtlas atlas;
  UIFontMetrics metrics;
  f32 kern_scale;
  u16 kern_class1_count;
  u16 kern_class2_count;
  const MsdfGlyph* glyphs;
  u32 glyph_count;
  const u32* kern_row_offset;
  u32 kern_row_offset_count;
  const MsdfKernMatrixEntry* kern_matrix;
  u32 kern_matrix_count;
  const MsdfKernException* kern_exceptions;
  u32 kern_exception_count;
  const char* const* page_paths;  // page_count names; null or empty entries have no file
  u32 page_count;
};

// Bytes the finished index takes.
u64 font_index_size(const FontIndexDesc* desc);
// Writes the index with the given layout hash into one contiguous, zero-padded block taken
// from the arena (16-byte aligned); *out_size gets its size. An array given as null with a
// count is left zero, for the caller to fill in place.
UIFontBlobAsset* font_index_write(const FontIndexDesc* desc, u32 layout_hash, Arena* arena, u64* out_size);
// Writes a 1024 x 1024 page: the 88-byte root, then the pixels directly behind it.
void font_page_write(void* out, u32 page_index, const u8* pixels);

// ---- reflected types ----------------------------------------------------------------------

struct TypeDesc;
// UIFontBlobAsset, UIFontPageBlobAsset and their element records, sorted by name;
// font_register_types registers them, once, at start-up.
const TypeDesc* const* font_type_table(u32* count);
void font_register_types();
