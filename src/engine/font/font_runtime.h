// Run-time font faces: a font index built from installed font bytes (every code point with its
// advance at once, its kerning when a kerning lookup first asks for it), glyphs generated on demand on every lane, packed into 1024 x 1024
// glyph pages and kept in a disk cache between runs.
#pragma once

#include "base/base.h"
#include "engine/font/font_blob.h"
#include "engine/font/otf_outline.h"
#include "engine/gpu/gpu.h"
#include "lib/memory.h"
#include "lib/string_builder.h"

struct OsFont;

#define FONT_RUNTIME_ARENA_RESERVE (64ull << 20)
#define FONT_RUNTIME_QUEUE 4096u
#define FONT_RUNTIME_BATCH 64u
#define FONT_RUNTIME_MAX_ROWS 131072u
#define FONT_CELL 64u
#define FONT_CELLS_PER_PAGE 256u
#define FONT_CACHE_IDLE_COMMITS 60u

enum FontGlyphState : u8 {
  FONT_GLYPH_ABSENT = 0,
  FONT_GLYPH_QUEUED = 1,
  FONT_GLYPH_RESIDENT = 2,
};

struct FontRuntime;
typedef void (*FontKerningFn)(FontRuntime* face, const u32* glyph_ids, u32 row_count, Allocator* allocator,
                              OtfKerning* out);

struct FontGlyphJob {
  u32 row;
  b32 has_bitmap;
  MsdfGlyphGeometry geometry;
  u8 bitmap[FONT_CELL * FONT_CELL * 4];
};

struct FontRuntime {
  Arena* arena;
  Allocator allocator;
  const u8* font_data;
  u32 font_size;
  u32 face_offset;
  OtfFace face;
  OsFont* os_font;
  FontGlyphSource source;
  f64 em_scale;
  UIFontBlobAsset* index;
  MsdfGlyph* glyphs;
  u32 glyph_count;
  u8* glyph_state;  // FontGlyphState per row
  u32* queue;
  u32 queue_count;
  FontGlyphJob* jobs;
  u32 job_count;
  u32 batch_count;
  b32 jobs_ready;
  // pages
  GpuTexture* page_textures;
  u32 page_count;
  u32 next_cell;
  // cache
  b32 cache_enabled;
  char* cache_dir;
  String64Bytes cache_name;
  u8** page_copies;
  b32* page_dirty;
  String64Bytes* page_files;
  String64Bytes* indexed_page_files;
  b32 index_dirty;
  u32 idle_commits;
  // kerning, extracted when first looked up
  FontKerningFn kerning;
  u32* kern_glyph_ids;  // glyph id per row, kept until the kerning is in the index
  i32 kerning_pending;  // 1 until the kerning is in the index
};

// The arena of one face: 64 MiB reserved, 64 KiB first commit, named "font: runtime".
Arena* font_runtime_arena();
// A face from an installed font; on failure both the font and the arena are released. A null
// arena makes one; a null or empty cache folder means no disk cache.
FontRuntime* font_runtime_create(OsFont* font, Arena* arena, const char* cache_dir, u64 key);
void font_runtime_destroy(FontRuntime* face);
UIFontBlobAsset* font_runtime_index(FontRuntime* face);
void font_runtime_request_glyph(FontRuntime* face, u32 row);
GpuTexture font_runtime_page_texture(FontRuntime* face, u32 page);
// Every lane of the calling group enters: one batch of queued glyphs, split over the lanes.
void font_runtime_generate(FontRuntime* face);
// Every lane of the calling group meets at its barrier; a single lane goes straight on.
void font_lanes_meet();
// Main thread: packs the finished batch into pages; the number of glyphs that got a cell.
u32 font_runtime_commit(FontRuntime* face);
void font_runtime_flush(FontRuntime* face);

// Puts the face's kerning into its index when it is not there yet; every kerning lookup of an
// index (font_index_kerning) does it first, and so does the cache before it writes the index.
void font_runtime_resolve_kerning(FontRuntime* face);

// The pieces of creation, for faces driven by other sources.
// The face's code points, ascending, each with its glyph id; the count.
typedef u32 (*FontCodepointsFn)(FontRuntime* face, u32* out, u32* glyph_ids, u32 capacity, Allocator* scratch);
typedef b32 (*FontMetricsFn)(FontRuntime* face, i32* units_per_em, OtfLineMetrics* metrics);
FontRuntime* font_runtime_build_index(FontRuntime* face, const FontGlyphSource* source, FontCodepointsFn codepoints,
                                      FontMetricsFn metrics, FontKerningFn kerning, const char* cache_dir, u64 key);

// An index description's atlas (12-pixel range, 32-pixel em, one page size), metrics and kerning
// from a face's units per em, line metrics and kerning; glyphs and pages are the caller's.
void font_index_desc_fill(FontIndexDesc* d, i32 units_per_em, const OtfLineMetrics* lm, const OtfKerning* kern);
// Bytes of the face's arena an index of index_bytes with its rows and pages takes in all.
u64 font_runtime_bytes_needed(u64 index_bytes, u32 rows, u32 pages);
// Brings in the pages the index of index_bytes and the per-face arrays about to be pushed take
// (the glyph states and the queue; the job records stay untouched).
void font_runtime_prefault(FontRuntime* face, u64 index_bytes, u32 rows, u32 pages);
// Glyph states, queue, jobs and page arrays, once the index is in place.
void font_runtime_setup_arrays(FontRuntime* face, u32 pages);

// Cells: top-left pixel of global cell n within its page.
void font_cell_origin(u32 cell, u32* x, u32* y);
// A glyph row's plane and atlas rectangles for a generated glyph placed at cell pixel (x, y).
void font_glyph_bounds(MsdfGlyph* row, const MsdfGlyphGeometry* g, u32 x, u32 y);

// The disk cache.
b32 font_cache_load(FontRuntime* face);
b32 font_cache_write_page(FontRuntime* face, u32 page);
b32 font_cache_write_index(FontRuntime* face);
// The page's CPU copy, made when its first glyph is packed: blank for a new page, the file's
// pixels for the page a cache load left partly filled. Null without a cache, or when that file
// no longer holds what was loaded: then the face's files are discarded and the cache is off.
u8* font_cache_page_copy(FontRuntime* face, u32 page);
void font_cache_discard(FontRuntime* face, const String64Bytes* old_names, u32 count);
// A fresh 4 MiB page copy straight from the platform; stops the program when there is no memory.
u8* font_page_copy_make();
void font_page_copy_release(u8* copy);
