// Pieces of the kerning extraction and of the distance-field generator that tests reach
// directly.
#pragma once

#include "engine/font/font.h"
#include "engine/font/otf_read.h"

// One collected glyph pair: first glyph in the high 16 bits of the key, second in the low 16.
struct OtfKernPair {
  u32 key;
  i32 value;
};

struct OtfKernPairs {
  u32 capacity, count;
  OtfKernPair* pairs;
  i32* glyph_first_slot;
  i32* slot_next;
  u32 glyph_count;
  u32 class_subtable;
};

// The intermediate record lists, kept as parallel key and value arrays for the radix sort.
struct OtfKernRecords {
  u64* keys;
  i32* values;
  u32 count;
  u32 capacity;
};

// The record lists stop growing here; so does the class expansion and the slot expansion.
#define OTF_KERN_MAX_RECORDS 0x200000u
// Pair subtables of the kern lookups visited at most; a font with more keeps the first ones.
#define OTF_KERN_MAX_SUBTABLES 1024u
// Work of one extraction at most, in table entries and pair values read and records written:
// a font that needs more is refused. Real fonts stay far below (FreeSerif with every code point
// it maps: about 180,000).
#define OTF_KERN_MAX_STEPS (1ull << 25)

// One extraction: its allocator, its work so far and why it was refused. Every allocation is
// checked; after a refusal every step returns at once.
struct OtfKernJob {
  Allocator* allocator;
  u64 steps;
  const char* refused;  // null while the extraction goes on
  u32 subtables;        // pair subtables visited
  i32* class_first;     // scratch of the class-pair subtables, shared by all of them: 65,536
  i32* class_next;      // entries and one per used glyph
};

void otf_kern_pairs_collect(OtfKernPairs* out, OtfTable font, u32 directory_offset, const u32* slot_glyphs,
                            u32 slot_count, OtfKernJob* job);
void otf_gpos_pair_subtable_collect(OtfTable font, u64 subtable, u32 lookup_ordinal, u32 subtable_ordinal,
                                    const i32* glyph_first_slot, u32 glyph_count, const u16* used_glyphs,
                                    u32 used_count, OtfKernJob* job, OtfKernRecords* records);
i32 otf_coverage_index(OtfTable font, u64 coverage, u32 glyph);
u32 otf_classdef_class(OtfTable font, u64 classdef, u32 glyph);
u32 otf_table_offset(OtfTable font, u32 directory_offset, u32 tag);
u64 otf_pairpos2_nonzero_count(OtfTable font, u64 subtable);
// Sorts by the low 48 bits of the keys, stable; the sorted records end up back in the list.
void otf_radix_sort_48(OtfKernRecords* records, OtfKernJob* job);

// ---- distance-field generator pieces ------------------------------------------------------

#define MSDF_EMPTY_DISTANCE (-1e240)

// Edge geometry. t runs from 0 at p0 to 1 at the last point.
MsdfVec2 msdf_edge_point(const MsdfEdge* edge, f64 t);
MsdfVec2 msdf_edge_direction(const MsdfEdge* edge, f64 t);
void msdf_edge_bounds(const MsdfEdge* edge, f64* left, f64* bottom, f64* right, f64* top);
void msdf_edge_split_thirds(const MsdfEdge* edge, MsdfEdge out[3]);
MsdfSignedDistance msdf_edge_signed_distance(const MsdfEdge* edge, MsdfVec2 point, f64* out_t);
// Up to three crossings; directions +1 upward, -1 downward.
i32 msdf_edge_scanline_intersections(const MsdfEdge* edge, f64 y, f64 x[3], i32 dy[3]);
// -1 means every t is a root.
i32 msdf_solve_quadratic(f64 x[2], f64 a, f64 b, f64 c);
i32 msdf_solve_monic_cubic(f64 x[3], f64 a, f64 b, f64 c);
i32 msdf_solve_cubic(f64 x[3], f64 a, f64 b, f64 c, f64 d);
i32 msdf_contour_winding(const MsdfContour* contour);
// cos, sin, acos and cbrt that give the same bits on every CPU.
f64 msdf_cos(f64 x);
f64 msdf_sin(f64 x);
f64 msdf_acos(f64 x);
f64 msdf_cbrt(f64 x);
b32 msdf_distance_nearer(MsdfSignedDistance a, MsdfSignedDistance b);

// Shape preparation and framing.
i32 msdf_glyph_load_shape(MsdfGlyphGeometry* geometry, const FontGlyphSource* source, u32 code_point, f64 font_scale,
                          Allocator* allocator);
void msdf_shape_normalize(MsdfShape* shape, Allocator* allocator);
// points[a] is the corner, a points before it and b after it.
i32 msdf_cusp_curve_order(const MsdfVec2* points, i32 a, i32 b);
void msdf_curve_reduce_order(MsdfVec2* points, i32* order);
void msdf_glyph_frame(MsdfGlyphGeometry* geometry, f64 em_size, f64 range, f64 miter_limit, f64 border);
void msdf_shape_miter_box(const MsdfShape* shape, f64* left, f64* bottom, f64* right, f64* top, f64 border,
                          f64 miter_limit, i32 polarity);
void msdf_shape_reverse(MsdfShape* shape);

// Edge colouring.
void msdf_color_edges(MsdfShape* shape, f64 angle_threshold, u64 seed, Allocator* allocator);

// Pixel distance selection.
struct MsdfChannelState {
  MsdfSignedDistance nearest;
  f64 perp_below;
  f64 perp_above;
  const MsdfEdge* nearest_edge;
  f64 nearest_t;
};

struct MsdfContourSelector {
  MsdfVec2 point;
  MsdfChannelState channel[3];
};

struct MsdfEdgeCache {
  MsdfVec2 point;
  f64 abs_distance;
  f64 start_side, end_side;
  f64 start_perpendicular, end_perpendicular;
};

struct MsdfDistances {
  f64 r, g, b, a;
};

void msdf_selector_init(MsdfContourSelector* selector);
void msdf_selector_reset(MsdfContourSelector* selector, MsdfVec2 point);
void msdf_selector_add_edge(MsdfContourSelector* selector, MsdfEdgeCache* cache, const MsdfEdge* previous,
                            const MsdfEdge* edge, const MsdfEdge* next);
void msdf_selector_merge(MsdfContourSelector* into, const MsdfContourSelector* from);
MsdfDistances msdf_selector_distance(const MsdfContourSelector* selector);
f64 msdf_channel_distance(const MsdfChannelState* channel, MsdfVec2 point);
b32 msdf_edge_can_improve(const MsdfChannelState* channel, const MsdfEdgeCache* cache, MsdfVec2 point);
MsdfDistances msdf_combine_contours(const MsdfContourSelector* selectors, const i32* windings, u32 contour_count,
                                    MsdfVec2 point);

// Bitmaps, projection and scanlines.
struct MsdfBitmap {
  f32* pixels;
  i32 width;
  i32 height;
  i32 channels;
};

struct MsdfProjection {
  f64 scale_x, scale_y;
  f64 translate_x, translate_y;
};

struct MsdfScanlineCrossing {
  f64 x;
  i32 winding;
};

struct MsdfScanline {
  MsdfScanlineCrossing* crossings;
  u32 count;
  u32 cap;
};

f32 msdf_median(f32 a, f32 b, f32 c);
f64 msdf_median64(f64 a, f64 b, f64 c);
void msdf_correct_artifacts(MsdfBitmap* bitmap, const MsdfShape* shape, const MsdfProjection* projection,
                            f64 mapping_scale, f64 mapping_offset, Allocator* allocator);
void msdf_fill_distance_field(MsdfBitmap* bitmap, const MsdfShape* shape, const MsdfProjection* projection,
                              f64 range_lower, f64 range_upper, Allocator* allocator);
// Flips the pixels whose median disagrees with the nonzero fill of the shape; pixels exactly on
// the outline follow the vote of their four neighbours.
void msdf_correct_signs(MsdfBitmap* bitmap, const MsdfShape* shape, const MsdfProjection* projection, f64 lower,
                        f64 upper, u32 edge_count, Allocator* allocator);
void msdf_scanline_build(MsdfScanline* scanline, const MsdfShape* shape, const MsdfProjection* projection, i32 y);
u8 msdf_quantize(f32 v);
