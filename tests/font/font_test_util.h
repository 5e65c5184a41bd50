// Helpers of the font tests: arenas, files, fixture fonts and a small sfnt writer for crafted
// fonts.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "engine/font/otf_outline.h"
#include "lib/memory.h"
#include "support/qn_test_support.h"

#define DEJAVU_SANS "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define DEJAVU_SERIF "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"

// An arena and its Allocator, dropped with the object.
struct TestArena {
  Arena* arena;
  Allocator alloc;
  explicit TestArena(u64 reserve = QN_GB(4)) {
    arena = ARENA_CREATE(reserve, QN_MB(1));
    arena_allocator(&alloc, arena);
  }
  ~TestArena() { arena_destroy(arena); }
  Allocator* a() { return &alloc; }
};

// An Allocator of plain heap blocks that refuses once the given number of bytes is handed out.
struct CappedAllocator {
  u64 cap, used = 0;
  std::vector<void*> blocks;
  Allocator alloc = {};
  explicit CappedAllocator(u64 cap_bytes) : cap(cap_bytes) {
    alloc.alloc = &CappedAllocator::take;
    alloc.context = this;
  }
  ~CappedAllocator() {
    for (void* p : blocks) free(p);
  }
  CappedAllocator(const CappedAllocator&) = delete;
  CappedAllocator& operator=(const CappedAllocator&) = delete;
  static void* take(void* context, u64 size, u64 alignment, i32 zero) {
    CappedAllocator* c = (CappedAllocator*)context;
    if (size > c->cap - c->used) return nullptr;
    u64 rounded = (size + 63) & ~(u64)63;
    void* p = aligned_alloc(alignment > 64 ? alignment : 64, rounded);
    if (!p) return nullptr;
    if (zero) memset(p, 0, size);
    c->used += size;
    c->blocks.push_back(p);
    return p;
  }
  Allocator* a() { return &alloc; }
};

// Output of a shell command.
inline std::string run_command(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = st;
  return out;
}

// The fixture fonts, written once per test program by the checked-in fontTools script.
inline const std::string& fixture_dir() {
  static TempDir dir("qn_font_fixtures");
  static bool made = false;
  if (!made) {
    int status = -1;
    std::string log = run_command("/usr/bin/python3 " QN_FONT_FIXTURES "/make_fixtures.py " + dir.path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << log;
    made = true;
  }
  return dir.path;
}
inline std::vector<u8> fixture_font(const std::string& name) {
  return read_whole_file<std::vector<u8>>(fixture_dir() + "/" + name);
}

// ---- big-endian writing -------------------------------------------------------------------

struct Bytes {
  std::vector<u8> b;
  Bytes& w8(u32 v) {
    b.push_back((u8)v);
    return *this;
  }
  Bytes& w16(u32 v) {
    b.push_back((u8)(v >> 8));
    b.push_back((u8)v);
    return *this;
  }
  Bytes& s16(i32 v) { return w16((u32)(u16)(i16)v); }
  Bytes& w32(u32 v) { return w16(v >> 16).w16(v & 0xFFFF); }
  Bytes& tag(const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back((u8)t[i]);
    return *this;
  }
  Bytes& raw(const std::vector<u8>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  void put16(size_t at, u32 v) {
    b[at] = (u8)(v >> 8);
    b[at + 1] = (u8)v;
  }
  size_t size() const { return b.size(); }
};

inline u32 rd16(const std::vector<u8>& b, size_t at) { return (u32)b[at] << 8 | b[at + 1]; }
inline u32 rd32(const std::vector<u8>& b, size_t at) { return rd16(b, at) << 16 | rd16(b, at + 2); }
inline void wr16(std::vector<u8>& b, size_t at, u32 v) {
  b[at] = (u8)(v >> 8);
  b[at + 1] = (u8)v;
}
inline void wr32(std::vector<u8>& b, size_t at, u32 v) {
  wr16(b, at, v >> 16);
  wr16(b, at + 2, v & 0xFFFF);
}

// Offset of a table in a single-face font, or 0.
inline size_t table_offset(const std::vector<u8>& font, const char* tag) {
  u32 n = rd16(font, 4);
  for (u32 i = 0; i < n; ++i) {
    size_t rec = 12 + 16 * i;
    if (memcmp(&font[rec], tag, 4) == 0) return rd32(font, rec + 8);
  }
  return 0;
}

// ---- crafted fonts ------------------------------------------------------------------------

// An sfnt with the given tables, in the given order, each 4-byte aligned.
inline std::vector<u8> sfnt(const std::vector<std::pair<std::string, std::vector<u8>>>& tables,
                            u32 version = 0x00010000) {
  Bytes out;
  out.w32(version).w16((u32)tables.size()).w16(0).w16(0).w16(0);
  size_t data_at = 12 + 16 * tables.size();
  std::vector<size_t> offsets;
  for (auto& t : tables) {
    offsets.push_back(data_at);
    data_at += (t.second.size() + 3) & ~(size_t)3;
  }
  for (size_t i = 0; i < tables.size(); ++i)
    out.tag(tables[i].first.c_str()).w32(0).w32((u32)offsets[i]).w32((u32)tables[i].second.size());
  for (auto& t : tables) {
    out.raw(t.second);
    while (out.size() % 4) out.w8(0);
  }
  return out.b;
}

inline std::vector<u8> head_table(u32 upem = 1000, u32 loc_format = 0) {
  Bytes h;
  h.w32(0x00010000).w32(0).w32(0).w32(0x5F0F3CF5).w16(0).w16(upem).zeros(16).zeros(8).w16(0).w16(0).w16(2).w16(loc_format).w16(0);
  return h.b;  // 54 bytes
}
inline std::vector<u8> hhea_table(u32 long_metrics, i32 asc = 800, i32 desc = -200, i32 gap = 0) {
  Bytes h;
  h.w32(0x00010000).s16(asc).s16(desc).s16(gap).zeros(24).w16(long_metrics);
  return h.b;  // 36 bytes
}
inline std::vector<u8> maxp_table(u32 glyphs, u32 version = 0x00005000) {
  Bytes m;
  m.w32(version).w16(glyphs);
  return m.b;
}
inline std::vector<u8> hmtx_table(const std::vector<u32>& advances) {
  Bytes h;
  for (u32 a : advances) h.w16(a).s16(0);
  return h.b;
}

// A cmap with one format-4 subtable (platform 3, encoding 1) holding segments of delta mapping.
struct CmapSegment {
  u32 start, end;
  i32 delta;
};
inline std::vector<u8> cmap_format4(std::vector<CmapSegment> segs) {
  segs.push_back({0xFFFF, 0xFFFF, 1});
  u32 n = (u32)segs.size();
  Bytes s;
  s.w16(4).w16(16 + 8 * n).w16(0).w16(2 * n).w16(0).w16(0).w16(0);
  for (auto& g : segs) s.w16(g.end);
  s.w16(0);
  for (auto& g : segs) s.w16(g.start);
  for (auto& g : segs) s.w16((u32)g.delta & 0xFFFF);
  for (size_t i = 0; i < n; ++i) s.w16(0);
  return s.b;
}
// A cmap table of the given (platform, encoding, subtable) records; equal subtables given by
// index share their bytes.
struct CmapRecord {
  u32 platform, encoding;
  int subtable;
};
inline std::vector<u8> cmap_table(const std::vector<CmapRecord>& records, const std::vector<std::vector<u8>>& subtables) {
  Bytes c;
  c.w16(0).w16((u32)records.size());
  size_t at = 4 + 8 * records.size();
  std::vector<size_t> offs;
  for (auto& s : subtables) {
    offs.push_back(at);
    at += s.size();
  }
  for (auto& r : records) c.w16(r.platform).w16(r.encoding).w32((u32)offs[r.subtable]);
  for (auto& s : subtables) c.raw(s);
  return c.b;
}

// The crafted kerning class: a kern feature of `lookups` lookups that all name one lookup of
// `subtables` entries that all name one class-pair subtable. It covers every glyph, puts every
// glyph in class 0, which kerns, and claims 65,534 second classes (or the given count) whose
// rows run past the font's end.
inline std::vector<u8> crafted_kern_gpos(u32 lookups, u32 subtables, u32 second_classes = 65534) {
  Bytes features;
  features.w16(1).tag("kern").w16(8).w16(0).w16(lookups);
  for (u32 l = 0; l < lookups; ++l) features.w16(l);
  Bytes list;
  list.w16(lookups);
  for (u32 l = 0; l < lookups; ++l) list.w16(2 + 2 * lookups);
  list.w16(2).w16(0).w16(subtables);
  for (u32 s = 0; s < subtables; ++s) list.w16(6 + 2 * subtables);
  list.w16(2).w16(16).w16(4).w16(0).w16(26).w16(26).w16(1).w16(second_classes);
  list.w16(2).w16(1).w16(0).w16(0xFFFF).w16(0);  // coverage: one range of every glyph
  list.w16(2).w16(0);                            // class definitions: none, so class 0
  Bytes g;
  g.w32(0x00010000).w16(10).w16(12).w16((u32)(12 + features.size())).w16(0).raw(features.b).raw(list.b);
  return g.b;
}

// glyf and loca (long offsets) from glyph records.
inline std::pair<std::vector<u8>, std::vector<u8>> glyf_loca(const std::vector<std::vector<u8>>& glyphs) {
  Bytes glyf, loca;
  for (auto& g : glyphs) {
    loca.w32((u32)glyf.size());
    glyf.raw(g);
    while (glyf.size() % 4) glyf.w8(0);
  }
  loca.w32((u32)glyf.size());
  return {glyf.b, loca.b};
}

// A TrueType font of the given glyph records, with a format-4 cmap and long loca.
inline std::vector<u8> truetype_font(const std::vector<std::vector<u8>>& glyphs,
                                     std::vector<std::pair<std::string, std::vector<u8>>> extra = {}) {
  auto gl = glyf_loca(glyphs);
  std::vector<u32> adv(glyphs.size(), 500);
  std::vector<std::pair<std::string, std::vector<u8>>> tables = {
      {"cmap", cmap_table({{3, 1, 0}}, {cmap_format4({{0x41, 0x41 + (u32)glyphs.size() - 2, -0x40}})})},
      {"glyf", gl.first},
      {"head", head_table(1000, 1)},
      {"hhea", hhea_table((u32)glyphs.size())},
      {"hmtx", hmtx_table(adv)},
      {"loca", gl.second},
      {"maxp", maxp_table((u32)glyphs.size())},
  };
  for (auto& e : extra) tables.push_back(e);
  return sfnt(tables);
}

// A simple glyph: contours of (x, y, on-curve) points, coordinates stored as words.
struct GlyfPoint {
  i32 x, y;
  bool on;
};
inline std::vector<u8> simple_glyph(const std::vector<std::vector<GlyfPoint>>& contours) {
  Bytes g;
  g.s16((i32)contours.size()).s16(0).s16(0).s16(0).s16(0);
  u32 end = 0;
  for (auto& c : contours) {
    end += (u32)c.size();
    g.w16(end - 1);
  }
  g.w16(0);
  std::vector<GlyfPoint> pts;
  for (auto& c : contours) pts.insert(pts.end(), c.begin(), c.end());
  for (auto& p : pts) g.w8(p.on ? 1 : 0);
  i32 px = 0, py = 0;
  for (auto& p : pts) {
    g.s16(p.x - px);
    px = p.x;
  }
  for (auto& p : pts) {
    g.s16(p.y - py);
    py = p.y;
  }
  return g.b;
}

// A composite glyph record.
struct Component {
  u32 glyph;
  u32 flags;  // argument and transform flags; MORE_COMPONENTS is added as needed
  std::vector<i32> args;
  std::vector<i32> transform;  // F2Dot14 words
};
inline std::vector<u8> composite_glyph(const std::vector<Component>& comps) {
  Bytes g;
  g.s16(-1).s16(0).s16(0).s16(0).s16(0);
  for (size_t i = 0; i < comps.size(); ++i) {
    auto& c = comps[i];
    g.w16(c.flags | (i + 1 < comps.size() ? 0x20 : 0)).w16(c.glyph);
    for (i32 a : c.args) {
      if (c.flags & 1)
        g.s16(a);
      else
        g.w8((u32)(u8)(i8)a);
    }
    for (i32 t : c.transform) g.s16(t);
  }
  return g.b;
}
