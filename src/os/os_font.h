// Fonts installed on the system, delivered as the bytes of their font file (the whole
// collection with a face index for a face inside a collection), and the system's fallback
// for a code point the chosen fonts lack.
#pragma once

#include "base/base.h"

struct Allocator;

struct OsFontDesc {
  const char* family;  // UTF-8; null: the UI font ("monospace" with monospace set)
  u16 weight;          // 100..900; 0: 700 with bold, else 400
  b32 italic;
  u8 stretch;  // 1..9, 0 means 5 (normal); fallback only
  b32 bold;
  b32 monospace;
};

enum OsFontSourceKind : u32 {
  OS_FONT_SOURCE_BYTES = 0,  // the font file's bytes are available (always on this platform)
};

#define OS_FONT_HEADER_SIZE 64u

// One reservation of 64 + size bytes: this header, then the font file's bytes.
struct OsFont {
  u32 source_kind;  // OsFontSourceKind
  const u8* data;   // the bytes, right after the header
  u32 size;         // bytes of the font file, more than 16
  u32 face_index;   // the member of a collection; 0 for a single font
  u64 hash;         // wyhash of the bytes seeded with the face index
  u64 reservation_size;
};
static_assert(sizeof(OsFont) <= OS_FONT_HEADER_SIZE, "font header");

// Null when no installed face carries the family asked for (no log line) or on failure.
OsFont* os_font_open_system(const OsFontDesc* desc);
// A face that maps the code point, opened by its family; null when none does. The scratch
// allocator is not used for the result.
OsFont* os_font_fallback(const OsFontDesc* desc, u32 codepoint, Allocator* scratch);
void os_font_release(OsFont* font);
const u8* os_font_bytes(const OsFont* font, u32* out_size, u32* out_face_index);
u64 os_font_hash(const OsFont* font);
u32 os_font_source_kind(const OsFont* font);

// Outline access for fonts that come without bytes. Every font here has bytes, so each of
// these stops the process.
void os_font_metrics(const OsFont* font, void* out);
u32 os_font_glyph_index(const OsFont* font, u32 codepoint);
f32 os_font_glyph_advance(const OsFont* font, u32 glyph);
u32 os_font_glyph_outline(const OsFont* font, u32 glyph, void* out);
const u8* os_font_cmap_table(const OsFont* font, u32* out_length);
u32 os_font_kern_tables(const OsFont* font, void* out);
