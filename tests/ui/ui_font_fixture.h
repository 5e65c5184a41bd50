// Small cooked font indexes written with the engine's own index writer, put into a UI's font
// slots as the asset system would hand them over.
#pragma once

#include <string.h>

#include <algorithm>
#include <vector>

#include "engine/font/font_blob.h"
#include "engine/ui/ui.h"

struct TestGlyph {
  u32 codepoint;
  f32 advance;
  u16 class1 = 0, class2 = 0;
  u32 page = 0;
};

struct TestIndexDesc {
  std::vector<TestGlyph> glyphs;  // any order
  std::vector<MsdfKernException> exceptions;
  std::vector<u32> row_offsets;  // kern_row_offset, class1 count = size - 1
  std::vector<MsdfKernMatrixEntry> matrix;
  f32 kern_scale = 0.001f;
  f32 ascender = 0.8f, descender = -0.2f, line_height = 1.2f;
  u32 raw_line_metrics = 0;
  std::vector<const char*> pages;
  f32 atlas_size = 1024;
};

// The index in an arena of its own (kept for the life of the test program).
inline UIFontBlobAsset* test_index(TestIndexDesc t) {
  std::vector<MsdfGlyph> rows;
  std::sort(t.glyphs.begin(), t.glyphs.end(), [](const TestGlyph& a, const TestGlyph& b) { return a.codepoint < b.codepoint; });
  for (const TestGlyph& g : t.glyphs) {
    MsdfGlyph r;
    memset(&r, 0, sizeof r);
    r.codepoint = g.codepoint;
    r.advance = g.advance;
    r.page = g.page;
    r.kern_class1 = g.class1;
    r.kern_class2 = g.class2;
    r.resident = 1;  // a cooked index holds every glyph on its pages
    rows.push_back(r);
  }
  FontIndexDesc d;
  memset(&d, 0, sizeof d);
  d.atlas = {4, 0, 32, t.atlas_size, t.atlas_size};
  d.metrics = {1, t.line_height, t.ascender, t.descender, 0, 0, t.raw_line_metrics};
  d.kern_scale = t.kern_scale;
  d.glyphs = rows.data();
  d.glyph_count = (u32)rows.size();
  d.kern_class1_count = t.row_offsets.empty() ? 0 : (u16)(t.row_offsets.size() - 1);
  d.kern_class2_count = 16;
  d.kern_row_offset = t.row_offsets.data();
  d.kern_row_offset_count = (u32)t.row_offsets.size();
  d.kern_matrix = t.matrix.data();
  d.kern_matrix_count = (u32)t.matrix.size();
  d.kern_exceptions = t.exceptions.data();
  d.kern_exception_count = (u32)t.exceptions.size();
  d.page_paths = t.pages.data();
  d.page_count = (u32)t.pages.size();
  Arena* arena = ARENA_CREATE(QN_MB(4), QN_KB(64));
  u64 size = 0;
  return font_index_write(&d, FONT_CACHE_LAYOUT_HASH, arena, &size);
}

// A cooked font slot holding the index, as a loaded cooked font; returns its handle.
inline u64 test_cooked_slot(UISystem* ui, UIFontBlobAsset* index) {
  if (!ui_font_slot_reserve(ui)) return 0;
  UIFontSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.index = index;
  slot.system = ui;
  return handle_array_add(&ui->fonts.slots, slot);
}
