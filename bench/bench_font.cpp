// Font parsing beside FreeType on DejaVu Sans: every glyph outline (unscaled), and a face's
// start-up work: open, list the mapped code points with their glyphs, and the kerning. Then
// PostScript outlines (FreeSans, Noto Sans CJK) beside FreeType's unscaled load, and distance-field
// glyph cells on 1, 4 and 8 lanes beside FreeType's SDF renderer at 32 pixels.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <stdio.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/font/font.h"
#include "engine/font/otf_outline.h"
#include "lib/memory.h"
#include "lib/thread_context.h"

static const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

static std::vector<u8> load_font() {
  std::vector<u8> out;
  FILE* f = fopen(kFont, "rb");
  if (!f) return out;
  u8 buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// The sorts run on a lane, as a run-time face does.
static void bind_lane() {
  static ThreadContext ctx;
  if (!tctx_lane()) {
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(64), 0);
    tctx_bind_lane(&ctx);
  }
}

static void BM_outlines_ours(benchmark::State& state) {
  std::vector<u8> font = load_font();
  Arena* arena = ARENA_CREATE(QN_GB(1), QN_MB(4));
  Allocator alloc;
  arena_allocator(&alloc, arena);
  OtfFace face;
  if (font.empty() || !otf_face_open(&face, font.data(), font.size(), 0, &alloc)) {
    state.SkipWithError("DejaVuSans.ttf does not open");
    return;
  }
  u64 edges = 0;
  for (auto _ : state) {
    for (u32 g = 0; g < face.glyph_count; ++g) {
      TempScope scope = temp_begin(arena);
      MsdfShape shape = {};
      if (otf_glyph_outline(&face, (i32)g, &shape, &alloc))
        for (u32 c = 0; c < shape.contour_count; ++c) edges += shape.contours[c].count;
      temp_end(scope);
    }
  }
  benchmark::DoNotOptimize(edges);
  state.SetItemsProcessed((i64)state.iterations() * face.glyph_count);
  arena_destroy(arena);
}

static int ft_point(const FT_Vector* to, void* user) {
  *(u64*)user += (u64)to->x;
  return 0;
}
static int ft_conic(const FT_Vector*, const FT_Vector* to, void* user) { return ft_point(to, user); }
static int ft_cubic(const FT_Vector*, const FT_Vector*, const FT_Vector* to, void* user) { return ft_point(to, user); }

static void BM_outlines_freetype(benchmark::State& state) {
  std::vector<u8> font = load_font();
  FT_Library lib;
  FT_Face face;
  if (font.empty() || FT_Init_FreeType(&lib) || FT_New_Memory_Face(lib, font.data(), (FT_Long)font.size(), 0, &face)) {
    state.SkipWithError("FreeType cannot open DejaVuSans.ttf");
    return;
  }
  FT_Outline_Funcs funcs = {ft_point, ft_point, ft_conic, ft_cubic, 0, 0};
  u64 sum = 0;
  for (auto _ : state)
    for (FT_Long g = 0; g < face->num_glyphs; ++g)
      if (!FT_Load_Glyph(face, (FT_UInt)g, FT_LOAD_NO_SCALE)) FT_Outline_Decompose(&face->glyph->outline, &funcs, &sum);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((i64)state.iterations() * face->num_glyphs);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

static void BM_face_start_ours(benchmark::State& state) {
  bind_lane();
  std::vector<u8> font = load_font();
  Arena* arena = ARENA_CREATE(QN_GB(1), QN_MB(4));
  Allocator alloc;
  arena_allocator(&alloc, arena);
  u64 total = 0;
  for (auto _ : state) {
    TempScope scope = temp_begin(arena);
    OtfFace face;
    u32 dir = 0;
    if (!otf_sfnt_locate(font.data(), font.size(), 0, &dir) || !otf_face_open(&face, font.data(), font.size(), 0, &alloc)) {
      state.SkipWithError("DejaVuSans.ttf does not open");
      break;
    }
    u32* cps = (u32*)alloc.alloc(alloc.context, 4 * 131072, 16, 0);
    OtfTable cmap = otf_find_table(font.data(), font.size(), dir, otf_tag("cmap"));
    u32 n = otf_enumerate_codepoints(
        cmap, [](void* u, u32 c) -> b32 { return otf_glyph_index((OtfFace*)u, c) != 0; }, &face, cps, 131072, &alloc);
    u32* glyphs = (u32*)alloc.alloc(alloc.context, 4 * (u64)n + 4, 16, 0);
    for (u32 i = 0; i < n; ++i) glyphs[i] = otf_glyph_index(&face, cps[i]);
    OtfKerning kern;
    otf_kerning_extract(&kern, font.data(), font.size(), dir, glyphs, n, &alloc);
    total += n + kern.exception_count;
    temp_end(scope);
  }
  benchmark::DoNotOptimize(total);
  arena_destroy(arena);
}

static void BM_face_start_freetype(benchmark::State& state) {
  std::vector<u8> font = load_font();
  FT_Library lib;
  if (font.empty() || FT_Init_FreeType(&lib)) {
    state.SkipWithError("FreeType does not start");
    return;
  }
  u64 total = 0;
  for (auto _ : state) {
    FT_Face face;
    if (FT_New_Memory_Face(lib, font.data(), (FT_Long)font.size(), 0, &face)) {
      state.SkipWithError("FreeType cannot open DejaVuSans.ttf");
      break;
    }
    FT_UInt glyph;
    for (FT_ULong cp = FT_Get_First_Char(face, &glyph); glyph; cp = FT_Get_Next_Char(face, cp, &glyph)) total += glyph;
    FT_Done_Face(face);
  }
  benchmark::DoNotOptimize(total);
  FT_Done_FreeType(lib);
}

BENCHMARK(BM_outlines_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_outlines_freetype)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_face_start_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_face_start_freetype)->Unit(benchmark::kMillisecond);

// ---- PostScript outlines ------------------------------------------------------------------

static const char* kFreeSans = "/usr/share/fonts/opentype/freefont/FreeSans.otf";
static const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

static const std::vector<u8>& font_bytes(const char* path) {
  static std::map<std::string, std::vector<u8>> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  std::vector<u8>& out = cache[path];
  FILE* f = fopen(path, "rb");
  if (!f) return out;
  static u8 buf[1 << 20];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

static void BM_cff_outlines_ours(benchmark::State& state, const char* path) {
  const std::vector<u8>& font = font_bytes(path);
  Arena* arena = ARENA_CREATE(QN_GB(1), QN_MB(4));
  Allocator alloc;
  arena_allocator(&alloc, arena);
  OtfFace face;
  if (font.empty() || !otf_face_open(&face, font.data(), font.size(), 0, &alloc)) {
    state.SkipWithError("the font does not open");
    arena_destroy(arena);
    return;
  }
  u64 edges = 0;
  for (auto _ : state)
    for (u32 g = 0; g < face.glyph_count; ++g) {
      TempScope scope = temp_begin(arena);
      MsdfShape shape = {};
      if (otf_glyph_outline(&face, (i32)g, &shape, &alloc))
        for (u32 c = 0; c < shape.contour_count; ++c) edges += shape.contours[c].count;
      temp_end(scope);
    }
  benchmark::DoNotOptimize(edges);
  state.SetItemsProcessed((i64)state.iterations() * face.glyph_count);
  arena_destroy(arena);
}

static void BM_cff_outlines_freetype(benchmark::State& state, const char* path) {
  const std::vector<u8>& font = font_bytes(path);
  FT_Library lib;
  FT_Face face;
  if (font.empty() || FT_Init_FreeType(&lib) || FT_New_Memory_Face(lib, font.data(), (FT_Long)font.size(), 0, &face)) {
    state.SkipWithError("FreeType cannot open the font");
    return;
  }
  FT_Outline_Funcs funcs = {ft_point, ft_point, ft_conic, ft_cubic, 0, 0};
  u64 sum = 0;
  for (auto _ : state)
    for (FT_Long g = 0; g < face->num_glyphs; ++g)
      if (!FT_Load_Glyph(face, (FT_UInt)g, FT_LOAD_NO_SCALE)) FT_Outline_Decompose(&face->glyph->outline, &funcs, &sum);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((i64)state.iterations() * face->num_glyphs);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// ---- distance-field cells -----------------------------------------------------------------

static std::vector<u32> latin1() {
  std::vector<u32> cps;
  for (u32 c = 0x21; c <= 0x7E; ++c) cps.push_back(c);
  for (u32 c = 0xA1; c <= 0xFF; ++c) cps.push_back(c);
  return cps;
}

static std::vector<u32> cjk_sample() {
  std::vector<u32> cps;
  for (u32 c = 0x4E00; c < 0x9FA0; c += 97) cps.push_back(c);
  return cps;
}

// Runs fn(lane) on the given number of threads, lane 0 on the caller's.
template <class F>
static void on_lanes(u32 lanes, F fn) {
  std::vector<std::thread> threads;
  for (u32 i = 1; i < lanes; ++i) threads.emplace_back([&fn, i] { fn(i); });
  fn(0);
  for (auto& t : threads) t.join();
}

static void BM_msdf_ours(benchmark::State& state, const char* path, std::vector<u32> (*set)()) {
  const std::vector<u8>& font = font_bytes(path);
  const u32 lanes = (u32)state.range(0);
  std::vector<u32> cps = set();
  Arena* open_arena = ARENA_CREATE(QN_GB(1), QN_MB(1));
  Allocator open_alloc;
  arena_allocator(&open_alloc, open_arena);
  OtfFace face;
  if (font.empty() || !otf_face_open(&face, font.data(), font.size(), 0, &open_alloc)) {
    state.SkipWithError("the font does not open");
    arena_destroy(open_arena);
    return;
  }
  FontGlyphSource source;
  otf_face_glyph_source(&source, &face);
  std::vector<Arena*> arenas(lanes);
  for (auto& a : arenas) a = ARENA_CREATE(QN_GB(1), QN_MB(4));
  u64 bytes = 0;
  for (auto _ : state) {
    std::vector<u64> lane_bytes(lanes, 0);
    on_lanes(lanes, [&](u32 lane) {
      Allocator alloc;
      arena_allocator(&alloc, arenas[lane]);
      for (size_t i = lane; i < cps.size(); i += lanes) {
        TempScope scope = temp_begin(arenas[lane]);
        MsdfGlyphGeometry g = {};
        u8* cell = nullptr;
        msdf_generate_glyph(&source, cps[i], 1.0 / face.units_per_em, &g, &cell, &alloc);
        if (cell) lane_bytes[lane] += cell[0] + (u64)g.width * g.height;
        temp_end(scope);
      }
    });
    for (u64 b : lane_bytes) bytes += b;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed((i64)state.iterations() * (i64)cps.size());
  for (auto& a : arenas) arena_destroy(a);
  arena_destroy(open_arena);
}

static void BM_msdf_freetype_sdf(benchmark::State& state, const char* path, std::vector<u32> (*set)()) {
  const std::vector<u8>& font = font_bytes(path);
  const u32 lanes = (u32)state.range(0);
  std::vector<u32> cps = set();
  // One library and face per lane: FreeType faces are not shared between threads.
  std::vector<FT_Library> libs(lanes);
  std::vector<FT_Face> faces(lanes);
  for (u32 i = 0; i < lanes; ++i)
    if (font.empty() || FT_Init_FreeType(&libs[i]) ||
        FT_New_Memory_Face(libs[i], font.data(), (FT_Long)font.size(), 0, &faces[i]) ||
        FT_Set_Pixel_Sizes(faces[i], 0, 32)) {
      state.SkipWithError("FreeType cannot open the font");
      return;
    }
  u64 bytes = 0;
  for (auto _ : state) {
    std::vector<u64> lane_bytes(lanes, 0);
    on_lanes(lanes, [&](u32 lane) {
      FT_Face f = faces[lane];
      for (size_t i = lane; i < cps.size(); i += lanes) {
        FT_UInt g = FT_Get_Char_Index(f, cps[i]);
        if (FT_Load_Glyph(f, g, FT_LOAD_DEFAULT) || FT_Render_Glyph(f->glyph, FT_RENDER_MODE_SDF)) continue;
        lane_bytes[lane] += (u64)f->glyph->bitmap.width * f->glyph->bitmap.rows;
      }
    });
    for (u64 b : lane_bytes) bytes += b;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed((i64)state.iterations() * (i64)cps.size());
  for (u32 i = 0; i < lanes; ++i) {
    FT_Done_Face(faces[i]);
    FT_Done_FreeType(libs[i]);
  }
}

BENCHMARK_CAPTURE(BM_cff_outlines_ours, FreeSans, kFreeSans)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_cff_outlines_freetype, FreeSans, kFreeSans)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_cff_outlines_ours, NotoSansCJK, kNotoCjk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_cff_outlines_freetype, NotoSansCJK, kNotoCjk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_msdf_ours, DejaVuSansLatin1, kFont, latin1)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_msdf_freetype_sdf, DejaVuSansLatin1, kFont, latin1)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_msdf_ours, NotoSansCJKSample, kNotoCjk, cjk_sample)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_msdf_freetype_sdf, NotoSansCJKSample, kNotoCjk, cjk_sample)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
