// Glyph paths and shapes, the distance-field glyph generator, and the kerning records of a font
// index.
//
// Outline parsers emit a glyph through a FontOutlineSink, which records the calls as path
// commands; msdf_shape_build turns the commands into closed contours of edges, and
// msdf_generate_glyph turns a glyph into a multi-channel signed distance cell. Kerning is
// computed per index row ("slot") as class matrices plus exceptions.
#pragma once

#include "base/base.h"
#include "lib/memory.h"

// ---- path recording -----------------------------------------------------------------------

enum MsdfPathCommandKind : u32 {
  MSDF_PATH_MOVE = 0,
  MSDF_PATH_LINE = 1,
  MSDF_PATH_QUAD = 2,
  MSDF_PATH_CUBIC = 3,
};

struct MsdfPathCommand {
  u32 kind;
  f64 c1x, c1y;
  f64 c2x, c2y;
  f64 x, y;
};

// A glyph needing more commands than this has no outline: a crafted composite could otherwise
// record billions of them.
#define FONT_OUTLINE_MAX_COMMANDS 65536u

struct FontOutlineSink {
  MsdfPathCommand* commands;
  u32 count;
  u32 capacity;
  Allocator* allocator;
  void (*move_to)(void* user, f32 x, f32 y);
  void (*line_to)(void* user, f32 x, f32 y);
  void (*quad_to)(void* user, f32 cx, f32 cy, f32 x, f32 y);
  void (*cubic_to)(void* user, f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y);
  void (*close)(void* user);
  void* user;
  u32 overflowed;  // 1 once a command was refused for want of room
};

// An empty sink with the four recording operations and the no-op close, user = the sink.
void font_outline_sink_init(FontOutlineSink* sink, Allocator* allocator);
// Makes room for one more command: 0 (and overflowed set) when the sink is at its limit.
b32 font_outline_sink_grow(FontOutlineSink* sink);
inline void font_outline_sink_push(FontOutlineSink* sink, const MsdfPathCommand* command) {
  if (QN_UNLIKELY(sink->count == sink->capacity) && !font_outline_sink_grow(sink)) return;
  sink->commands[sink->count++] = *command;
}
// What the recording operations do, for a parser that calls it directly once it has seen that
// the sink records (its operation is the recording one).
inline void font_outline_sink_record(void* user, u32 kind, f64 c1x, f64 c1y, f64 c2x, f64 c2y, f64 x, f64 y) {
  const MsdfPathCommand c = {kind, c1x, c1y, c2x, c2y, x, y};
  font_outline_sink_push((FontOutlineSink*)user, &c);
}
void font_outline_sink_move_to(void* user, f32 x, f32 y);
void font_outline_sink_line_to(void* user, f32 x, f32 y);
void font_outline_sink_quad_to(void* user, f32 cx, f32 cy, f32 x, f32 y);
void font_outline_sink_cubic_to(void* user, f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y);
void font_outline_sink_close(void* user);

// ---- shapes -------------------------------------------------------------------------------

typedef u32 MsdfEdgeColor;
#define MSDF_EDGE_BLACK 0u
#define MSDF_EDGE_RED 1u
#define MSDF_EDGE_GREEN 2u
#define MSDF_EDGE_YELLOW 3u
#define MSDF_EDGE_BLUE 4u
#define MSDF_EDGE_MAGENTA 5u
#define MSDF_EDGE_CYAN 6u
#define MSDF_EDGE_WHITE 7u

struct MsdfVec2 {
  f64 x, y;
};

enum MsdfEdgeKind : i32 {
  MSDF_EDGE_LINEAR = 1,
  MSDF_EDGE_QUADRATIC = 2,
  MSDF_EDGE_CUBIC = 3,
};

struct MsdfEdge {
  i32 kind;
  MsdfEdgeColor color;
  MsdfVec2 p0, p1, p2, p3;
};

struct MsdfContour {
  MsdfEdge* edges;
  u32 count;
  u32 cap;
};

struct MsdfShape {
  MsdfContour* contours;
  u32 contour_count;
  u32 contour_cap;
};

// 1 when the shape got at least one contour.
i32 msdf_shape_build(MsdfShape* shape, const MsdfPathCommand* commands, u32 command_count, Allocator* allocator);
// The hollow box drawn for a glyph the font has no outline for.
i32 msdf_shape_missing_glyph_box(MsdfShape* shape, i32 advance_width, f64 font_scale, Allocator* allocator);

// ---- kerning records ----------------------------------------------------------------------

struct MsdfKernMatrixEntry {
  u16 class2;
  i16 value;
};
static_assert(sizeof(MsdfKernMatrixEntry) == 4, "kern matrix entries are 4 bytes");

struct MsdfKernException {
  u32 left;
  u32 right;
  i16 value;
  u16 reserved;
};
static_assert(sizeof(MsdfKernException) == 12, "kern exceptions are 12 bytes");

// Kerning of a set of slots (index rows): classes per slot, the class matrix and the exceptions.
struct OtfKerning {
  u16* left_class;
  u16* right_class;
  u16 row_count;
  u16 column_count;
  u32* row_offset;
  MsdfKernMatrixEntry* matrix;
  u32 matrix_count;
  MsdfKernException* exceptions;
  u32 exception_count;
};

// Slot keys are left * 2^21 + right.
#define OTF_KERN_MAX_SLOTS 0x200000u

// 1 with the kerning; 0 when the font's pair tables were refused (an allocation failed or they
// need more work than any real font): one line says why, and out holds no kerning at all (every
// class 0 when the class arrays could be allocated, else null, and no matrix or exceptions).
b32 otf_kerning_extract(OtfKerning* out, const u8* bytes, u64 size, u32 directory_offset, const u32* slot_glyphs,
                        u32 slot_count, Allocator* allocator);

// ---- distance-field generation ------------------------------------------------------------

// A signed distance to an edge (positive on the right of its direction, y up) and, for points
// past an end, how closely the point lies along the end tangent.
struct MsdfSignedDistance {
  f64 distance;
  f64 dot;
};

// How the generator reaches a font face; all three operations only read.
struct FontGlyphSource {
  i32 (*outline)(void* user, i32 glyph, MsdfShape* shape, Allocator* allocator);
  u32 (*glyph_index)(void* user, u32 code_point);
  i32 (*advance)(void* user, i32 glyph);
  void* user;
};

// The code point that stands for the missing glyph.
#define MSDF_MISSING_GLYPH 0x110000u

struct MsdfGlyphGeometry {
  u32 code_point;
  f64 advance;
  MsdfShape shape;
  f64 left, bottom, right, top;
  f64 font_scale;
  i32 width, height;
  f64 pixel_scale;
  f64 translate_x, translate_y;
  f64 range_lower, range_upper;
  f64 border;
  i32 valid;
};

// The glyph's advance, framing and, when it draws something, a cell of width x height RGBA8
// pixels (rows bottom first) in the allocator. 0 when it does not fit the 64-pixel cell.
i32 msdf_generate_glyph(const FontGlyphSource* source, u32 code_point, f64 font_scale, MsdfGlyphGeometry* geometry,
                        u8** bitmap, Allocator* allocator);
