// Shared fixtures of the UI tests: a log capture, a fixed-width text-measure hook and a layout
// context of chosen capacities in a block of exactly the engine's minimum size.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ui/layout/trellis.h"
#include "engine/ui/ui.h"
#include "lib/checksum.h"
#include "lib/format.h"
#include "lib/log.h"

struct CapturedLine {
  i32 level;
  std::string category;
  std::string text;
};

inline std::vector<CapturedLine>& captured_lines() {
  static std::vector<CapturedLine> lines;
  return lines;
}

inline void capture_sink(i32 level, const char* category, const char* fmt, FormatArgs args, const char*, i32) {
  char buffer[2048];
  format_buffer(buffer, sizeof buffer, fmt, &args);
  captured_lines().push_back({level, category ? category : "", buffer});
}

// Starts a fresh capture; every line logged from here on is kept.
inline void capture_logs() {
  log_set_sink(capture_sink);
  captured_lines().clear();
}

inline size_t count_lines_containing(const std::string& part) {
  size_t n = 0;
  for (auto& l : captured_lines())
    if (l.text.find(part) != std::string::npos) n++;
  return n;
}

// ---- measuring -------------------------------------------------------------------------------

// Width per code point: 10 by default, 5 for the ellipsis; with a seed, a fixed pseudo-random width
// per code point. Height 20, baseline 15; padding widens as the UI's hook does.
struct TestMeasure {
  u32 seed = 0;
  u32 calls = 0;
};
inline TestMeasure& test_measure() {
  static TestMeasure m;
  return m;
}

inline f32 test_code_point_width(u32 cp) {
  if (cp == 0x2026) return 5;
  u32 seed = test_measure().seed;
  if (!seed) return 10;
  u32 h = (cp ^ seed) * 2654435761u;
  return (f32)(1 + (h >> 27));  // 1..32
}

inline TrellisDimensions test_measure_hook(TrellisStringSlice slice, TrellisTextConfig* config, void*) {
  test_measure().calls++;
  f32 w = 0;
  const u8* b = (const u8*)slice.chars;
  for (i32 i = 0; i < slice.length;) {
    u32 cp = b[i];
    i32 len = 1;
    if (cp >= 0xC0) {
      // A sequence cut short (by the slice or a non-continuation byte) counts as its lead byte,
      // so that a longer slice never measures its common part differently.
      i32 want = cp >= 0xF0 ? 4 : (cp >= 0xE0 ? 3 : 2);
      while (len < want && i + len < slice.length && (b[i + len] & 0xC0) == 0x80) len++;
      if (len == want) {
        cp &= 0x3F >> (len - 1);
        for (i32 k = 1; k < len; k++) cp = (cp << 6) | (b[i + k] & 0x3F);
      }
    }
    w += test_code_point_width(cp);
    i += len;
  }
  f32 pad = config ? 2.0f * config->padding : 0;
  return TrellisDimensions{w + pad, 20 + pad, 15};
}

// ---- a layout context -----------------------------------------------------------------------------

struct ErrorLog {
  std::vector<TrellisErrorData> reports;
  size_t count(i32 type) const {
    size_t n = 0;
    for (auto& r : reports)
      if (r.error_type == type) n++;
    return n;
  }
};

inline void record_error(TrellisErrorData* data) { ((ErrorLog*)data->user_data)->reports.push_back(*data); }

struct TestContext {
  void* block = nullptr;
  u32 size = 0;
  TrellisContext* context = nullptr;
  ErrorLog errors;

  // shrink: bytes taken off the minimum size (to provoke arena reports)
  TestContext(i32 elements, i32 words, f32 width = 1000, f32 height = 1000, u32 shrink = 0, bool hook = true) {
    trellis_set_current_context(nullptr);
    Trellis_SetMaxElementCount(elements);
    Trellis_SetMaxMeasureTextCacheWordCount(words);
    size = trellis_min_memory_size() - shrink;
    block = aligned_alloc(64, (size + 63) / 64 * 64);
    memset(block, 0, size);
    TrellisErrorHandler handler = {record_error, &errors};
    context = Trellis_Initialize(trellis_arena_init(size, block), TrellisDimensions{width, height, 0}, handler);
    Trellis_SetMeasureTextFunction(hook ? test_measure_hook : nullptr, nullptr);
    test_measure().seed = 0;
  }
  ~TestContext() {
    trellis_set_current_context(nullptr);
    free(block);
  }
};

// ---- declaring -----------------------------------------------------------------------------------

inline TrellisElementDeclaration decl() {
  TrellisElementDeclaration d;
  memset(&d, 0, sizeof d);
  return d;
}

inline TrellisElementDeclaration fixed(f32 w, f32 h) {
  TrellisElementDeclaration d = decl();
  d.width = {w, w, TRELLIS_SIZING_FIXED};
  d.height = {h, h, TRELLIS_SIZING_FIXED};
  return d;
}

inline TrellisElementId named(const char* name) { return trellis_hash_id(trellis_string(name), 0, 0); }

// Opens, configures and returns the element's index; the caller closes it.
inline i32 open(const TrellisElementDeclaration& d) {
  TrellisContext* c = trellis_get_current_context();
  i32 index = c->elements.length;
  trellis_element_open();
  trellis_element_configure(d);
  return index;
}

inline i32 leaf(const TrellisElementDeclaration& d) {
  i32 i = open(d);
  trellis_element_close();
  return i;
}

inline TrellisLayoutElement* element(i32 index) {
  return &((TrellisLayoutElement*)trellis_get_current_context()->elements.records)[index];
}

inline TrellisTextConfig text_config(i32 wrap_mode = 0) {
  TrellisTextConfig t;
  memset(&t, 0, sizeof t);
  t.font_size = 16;
  t.wrap_mode = wrap_mode;
  return t;
}

// A text element in the open element; returns its element index.
inline i32 text(const char* s, TrellisTextConfig config, i32 length = -1, bool is_static = false) {
  TrellisContext* c = trellis_get_current_context();
  i32 index = c->elements.length;
  TrellisString str;
  str.is_static = is_static;
  str.length = length < 0 ? (i32)strlen(s) : length;
  str.chars = s;
  trellis_text_element_open(str, trellis_store_text_config(config));
  return index;
}

inline std::string line_text(const TrellisWrappedLine& l) { return std::string(l.line.chars, (size_t)l.line.length); }

// The UI system shared by the tests that need one (it has no teardown).
inline UISystem* shared_ui() {
  static UISystem* ui = nullptr;
  if (!ui) {
    setenv("LOCALAPPDATA", "/tmp", 0);
    UIInitDesc d;
    memset(&d, 0, sizeof d);
    d.font_cache_dir = "";
    ui = ui_create(&d, nullptr);
  }
  return ui;
}

// ---- clip paths ---------------------------------------------------------------------------------

// A clip-path node from its points (x, y pairs, layout units); radius > 0 makes it a rounded
// rectangle of those four corners.
inline TrellisClipPathNode test_clip_node(std::initializer_list<f32> xy, f32 radius = 0,
                                          TrellisTransform t = TrellisTransform{1, 0, 0, 1, 0, 0, 0, 0, 0}) {
  TrellisClipPathNode n = {};
  u32 k = 0;
  for (auto it = xy.begin(); it != xy.end() && k < 8; it += 2, k++) n.points[k][0] = it[0], n.points[k][1] = it[1];
  n.point_count = k;
  n.rounded = radius > 0;
  for (f32& r : n.radii) r = radius;
  n.transform = t;
  return n;
}

// ---- stroke icons ---------------------------------------------------------------------------------

// An icon strokes blob built in memory: the header, then the strokes and points arrays.
struct TestIconSet {
  std::vector<u8> bytes;
  template <typename S, typename P>
  TestIconSet(f32 view_w, f32 view_h, const std::vector<S>& strokes, const std::vector<P>& points) {
    size_t head = 96, sb = strokes.size() * 16, pb = points.size() * 16;
    bytes.assign(head + sb + pb, 0);
    f32 view[2] = {view_w, view_h};
    memcpy(bytes.data() + 56, view, 8);
    u32 stroke_ptr[4] = {(u32)(head - 64), (u32)sb, 16, fnv1a32("UIIconStroke")};
    u32 point_ptr[4] = {(u32)(head + sb - 80), (u32)pb, 16, fnv1a32("UIIconStrokePoint")};
    memcpy(bytes.data() + 64, stroke_ptr, 16);
    memcpy(bytes.data() + 80, point_ptr, 16);
    if (sb) memcpy(bytes.data() + head, strokes.data(), sb);
    if (pb) memcpy(bytes.data() + head + sb, points.data(), pb);
  }
  const void* data() const { return bytes.data(); }
};
