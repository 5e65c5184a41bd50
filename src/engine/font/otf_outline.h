// OpenType / TrueType faces read in place: the table directory, header values, line metrics,
// advances, the character map, and TrueType, CFF and CFF2 outlines. Nothing here logs; every
// failure is a 0.
#pragma once

#include "engine/font/font.h"
#include "engine/font/otf_read.h"
#include "base/base.h"
#include "lib/memory.h"

#define OTF_CMAP_CACHE_SIZE 8u

enum OtfCmapParseResult : u32 {
  OTF_CMAP_STOP = 0,
  OTF_CMAP_SKIP = 1,
  OTF_CMAP_USABLE = 2,
};

// A lookup that the subtable does not cover.
#define OTF_CMAP_NOT_COVERED 0xFFFFFFFFu

struct OtfCmapSubtable {
  OtfTable table;  // from the subtable's first byte to the end of cmap
  OtfTable array1, array2, array3, array4;
  u32 extra;
  u32 first_code;
  u32 last_code;
  u16 format;
  u16 segment_count;
};


// ---- CFF and CFF2 -------------------------------------------------------------------------

// One INDEX in place. An empty INDEX has null pointers, zero lengths and offset size 1.
struct OtfCffIndex {
  const u8* data;         // the byte that offset 1 designates
  u64 data_length;        // last offset - 1
  const u8* offsets;      // the offset array
  u64 offsets_length;     // (count + 1) * offset size
  u32 offset_size;
};

enum OtfCffCharsetKind : u32 {
  OTF_CFF_CHARSET_ISO_ADOBE = 0,
  OTF_CFF_CHARSET_EXPERT = 1,
  OTF_CFF_CHARSET_EXPERT_SUBSET = 2,
  OTF_CFF_CHARSET_FORMAT0 = 3,
  OTF_CFF_CHARSET_FORMAT1 = 4,
  OTF_CFF_CHARSET_FORMAT2 = 5,
};

struct OtfCffFont {
  OtfTable table;
  OtfCffIndex global_subrs;
  OtfCffIndex charstrings;
  u32 charset_kind;
  OtfTable charset;  // after the format byte
  f32 font_matrix[6];
  u32 transform;
  u16 units_per_em;
  u16 glyph_count;
  u32 cid_keyed;
  OtfCffIndex local_subrs;
  OtfCffIndex fd_array;
  u8 fd_select_format;
  OtfTable fd_select;  // after the format byte
};

struct OtfCff2Font {
  OtfTable table;
  OtfCffIndex global_subrs;
  OtfCffIndex local_subrs;
  OtfCffIndex charstrings;
  OtfTable variation_store;
  OtfTable item_data_offsets;
  u16 region_axis_count;
  OtfTable regions;
};

enum OtfOutlineKind : u32 {
  OTF_OUTLINE_NONE = 0,
  OTF_OUTLINE_TRUETYPE = 1,
  OTF_OUTLINE_CFF = 2,
  OTF_OUTLINE_CFF2 = 3,
};

// One face of a font file. Zero-filled before it is opened; the bytes must outlive it.
struct OtfFace {
  const u8* data;
  u64 size;
  u16 units_per_em;
  u16 glyph_count;
  u32 cmap_present;
  OtfTable cmap;
  u16 cmap_record_count;
  u32 cmap_cached_count;
  OtfCmapSubtable cmap_cache[OTF_CMAP_CACHE_SIZE];
  u16 cmap_uncached_from;
  u32 hmtx_present;
  OtfTable hmtx_long_metrics;
  u16 hmtx_glyph_count;
  u32 outline_kind;
  OtfTable glyf;
  OtfTable loca;
  u32 loca_long;
  OtfCffFont cff;
  OtfCff2Font cff2;
  u8 axis_count;
};

struct OtfLineMetrics {
  i32 ascender;
  i32 descender;
  i32 line_gap;
};

// ---- face ---------------------------------------------------------------------------------

i32 otf_sfnt_locate(const u8* bytes, u64 size, u32 face_index, u32* out_offset);
i32 otf_face_open(OtfFace* face, const u8* bytes, u64 size, u32 face_index, Allocator* scratch);
OtfTable otf_find_table(const u8* bytes, u64 size, u32 directory_offset, u32 tag);
OtfLineMetrics otf_line_metrics(const u8* bytes, u64 size, u32 directory_offset);
u16 otf_advance_width(const OtfFace* face, i32 glyph);
i32 otf_glyph_outline(const OtfFace* face, i32 glyph, MsdfShape* shape, Allocator* allocator);

// ---- character map ------------------------------------------------------------------------

u32 otf_cmap_subtable_parse(const OtfFace* face, u32 record_index, OtfCmapSubtable* out);
void otf_cmap_subtable_range(OtfCmapSubtable* subtable);
// A glyph id, or OTF_CMAP_NOT_COVERED.
u32 otf_cmap_subtable_lookup(const OtfCmapSubtable* subtable, u32 codepoint);
void otf_cmap_build_cache(OtfFace* face);
u32 otf_glyph_index(const OtfFace* face, u32 codepoint);

typedef b32 (*OtfCodepointTest)(void* user, u32 codepoint);
// The chosen subtable's offset within cmap, or 0 when there is none.
u32 otf_cmap_pick_enumeration_subtable(OtfTable cmap, u32* out_format);
// Distinct code points in ascending order that the test accepts, each tested once. A format 12
// group offers only the code points whose glyph is below glyph_count (0: any glyph id). Scratch
// holds the subtable's ranges during the call.
u32 otf_enumerate_codepoints(OtfTable cmap, u32 glyph_count, OtfCodepointTest test, void* user, u32* out,
                             u32 capacity, Allocator* scratch);
// The same list for the face's own cmap with the test "otf_glyph_index is not 0", and each code
// point's glyph beside it, from one ascending walk: no code point is looked up twice.
u32 otf_enumerate_glyphs(const OtfFace* face, u32* out_codepoints, u32* out_glyphs, u32 capacity, Allocator* scratch);

// ---- TrueType outlines --------------------------------------------------------------------

#define OTF_GLYF_MAX_DEPTH 32
#define OTF_GLYF_BUDGET 100000u

struct OtfGlyfState {
  FontOutlineSink* sink;
  f32 m0, m1, m2, m3;
  f32 tx, ty;
  u32 identity;
  f32 x_min, y_min, x_max, y_max;
  u32 contour_open;
  u32 first_off_curve;
  u32 control_pending;
  f32 start_x, start_y;
  f32 first_off_x, first_off_y;
  f32 control_x, control_y;
};

i32 otf_glyf_glyph_data(const OtfFace* face, u32 glyph, OtfTable* out);
// box: x_min, y_min, x_max, y_max.
i32 otf_truetype_outline(const OtfFace* face, u32 glyph, FontOutlineSink* sink, i16 out_box[4]);
i32 otf_truetype_glyph(const OtfFace* face, OtfTable glyph, i32 depth, u32* budget, OtfGlyfState* state);

// A FontGlyphSource reading an opened face.
void otf_face_glyph_source(FontGlyphSource* source, const OtfFace* face);

// ---- CFF and CFF2 internals ---------------------------------------------------------------

#define OTF_BIG_LIMBS 64

struct OtfBigInt {
  u32 limbs[OTF_BIG_LIMBS];
  u32 n;
};

void otf_big_mul_add(OtfBigInt* a, u32 m, u32 c);
void otf_big_mul_pow10(OtfBigInt* a, u32 k);
void otf_big_shl(OtfBigInt* a, u32 k);
i32 otf_decimal_to_f64(const char* text, u32 length, u64* out_bits, Allocator* allocator);

// A cursor over CFF bytes.
struct OtfCffReader {
  const u8* data;
  u64 size;
  u64 position;
};

i32 otf_cff_real_operand(OtfCffReader* reader, f64* out, Allocator* allocator);

struct OtfCffDict {
  OtfCffReader r;
  u64 operands_start;
  f64* operands;
  u32 count;
  u32 capacity;
  Allocator* allocator;
};

i32 otf_cff_index_read(OtfCffReader* reader, b32 cff2, b32 skip, OtfCffIndex* out);
u32 otf_cff_index_count(const OtfCffIndex* index);
i32 otf_cff_index_get(const OtfCffIndex* index, u32 i, OtfTable* out);
// The next operator (12 x as 1200 + x), or -1.
i32 otf_cff_dict_next_operator(OtfCffDict* dict);
i32 otf_cff_dict_operands(OtfCffDict* dict);

struct OtfCffPen {
  FontOutlineSink* sink;
  f32 x_min, y_min, x_max, y_max;
  u32 transform;
  f32 matrix[6];
  f32 scale;
};

struct OtfCharstringStack {
  f32* operands;
  u32 count;
  u32 capacity;
  OtfCffPen* pen;
  f32 x, y;
  u32 moved;
  u32 no_open_contour;
};

#define OTF_CHARSTRING_MAX_DEPTH 10
#define OTF_CHARSTRING_MAX_CALLS 4096u
#define OTF_CFF2_MAX_SCALARS 64u

struct OtfCharstringRun {
  const OtfCffFont* font;
  const OtfCff2Font* font2;
  u32 width_seen;
  u32 endchar_seen;
  u32 seac_seen;
  u32 local_subrs_ready;
  u32 hint_count;
  u32 subr_calls;
  u16 glyph;
  OtfCffIndex local_subrs;
  u32 axis_count;
  f32* scalars;
  u32 scalar_count;
  u32 scalars_ready;
  u32 vsindex_seen, blend_seen;
  Allocator* allocator;
};

i32 otf_cff_run_charstring(OtfCharstringRun* run, OtfTable charstring, u32 depth, OtfCharstringStack* stack);
i32 otf_cff2_run_charstring(OtfCharstringRun* run, OtfTable charstring, u32 depth, OtfCharstringStack* stack);

i32 otf_cff_open(OtfCffFont* font, OtfTable table, u16 units_per_em, Allocator* allocator);
i32 otf_cff2_open(OtfCff2Font* font, OtfTable table, Allocator* allocator);
i32 otf_cff_glyph_outline(const OtfCffFont* font, u32 glyph, FontOutlineSink* sink, i16 out_box[4],
                          Allocator* allocator);
i32 otf_cff2_glyph_outline(const OtfCff2Font* font, u32 axis_count, u32 glyph, FontOutlineSink* sink, i16 out_box[4],
                           Allocator* allocator);
i32 otf_cff_local_subrs_for_glyph(const OtfCffFont* font, u32 glyph, OtfCffIndex* out, Allocator* allocator);
// A glyph id, or -1.
i32 otf_cff_seac_glyph(const OtfCffFont* font, f32 code);
i32 otf_cff2_region_scalars(OtfCharstringRun* run, u32 vsindex);
