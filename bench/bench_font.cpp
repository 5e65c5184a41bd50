// Font parsing beside FreeType on DejaVu Sans: every glyph outline (unscaled), and a face's
// start-up work: open, list the mapped code points with their glyphs, and the kerning. Then
// PostScript outlines (FreeSans, Noto Sans CJK) beside FreeType's unscaled load, and distance-field
// glyph cells on 1, 4 and 8 lanes beside FreeType's SDF renderer at 32 pixels. Last, run-time faces:
// creation of DejaVu Sans and Noto Sans CJK (face 0) cold and from the font cache beside FreeType's
// open, character-map walk and advances (with the page faults of each start), and one 64-glyph
// batch on 1, 2 and 8 lanes.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/font/font.h"
#include "engine/font/font_runtime.h"
#include "engine/font/otf_outline.h"
#include "lib/log.h"
#include "os/os.h"
#include "os/os_font.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "support/test_files.h"

static const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

static std::vector<u8> load_font() { return read_whole_file<std::vector<u8>>(kFont); }

// The sorts run on a lane, as a run-time face does.
static void bind_lane() {
  static ThreadContext ctx;
  if (!tctx_lane()) {
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(64), 0);
    tctx_bind_lane(&ctx);
  }
}

// An open face over the font's bytes with an arena for what its outlines need; `ok` is false (and
// the benchmark skipped) when the font is missing or does not open.
struct BenchFace {
  std::vector<u8> bytes;  // the face points into them
  Arena* arena = ARENA_CREATE(QN_GB(1), QN_MB(4));
  Allocator alloc;
  OtfFace face;
  bool ok = false;
  BenchFace(benchmark::State& state, const std::vector<u8>& font) : bytes(font) {
    arena_allocator(&alloc, arena);
    ok = !bytes.empty() && otf_face_open(&face, bytes.data(), bytes.size(), 0, &alloc);
    if (!ok) state.SkipWithError("the font does not open");
  }
  ~BenchFace() { arena_destroy(arena); }
};

// Every glyph's outline built into a shape; the edges are counted.
static u64 bench_shape_every_glyph(BenchFace* b) {
  u64 edges = 0;
  for (u32 g = 0; g < b->face.glyph_count; ++g) {
    TempScope scope = temp_begin(b->arena);
    MsdfShape shape = {};
    if (otf_glyph_outline(&b->face, (i32)g, &shape, &b->alloc))
      for (u32 c = 0; c < shape.contour_count; ++c) edges += shape.contours[c].count;
    temp_end(scope);
  }
  return edges;
}

static void BM_outlines_ours(benchmark::State& state) {
  BenchFace b(state, load_font());
  if (!b.ok) return;
  u64 edges = 0;
  for (auto _ : state) edges += bench_shape_every_glyph(&b);
  benchmark::DoNotOptimize(edges);
  state.SetItemsProcessed((i64)state.iterations() * b.face.glyph_count);
}

// The same job as the peer's load and decompose: every glyph's TrueType outline walked into a
// sink that only sums its points, with no shape built.
static void outline_sum(void* user, f32 x, f32) { *(u64*)user += (u64)(i64)x; }
static void outline_sum_quad(void* user, f32, f32, f32 x, f32 y) { outline_sum(user, x, y); }
static void outline_sum_cubic(void* user, f32, f32, f32, f32, f32 x, f32 y) { outline_sum(user, x, y); }
static void outline_sum_close(void*) {}

static void BM_outline_walk_ours(benchmark::State& state) {
  BenchFace b(state, load_font());
  if (!b.ok) return;
  u64 sum = 0;
  FontOutlineSink sink = {};
  sink.move_to = outline_sum;
  sink.line_to = outline_sum;
  sink.quad_to = outline_sum_quad;
  sink.cubic_to = outline_sum_cubic;
  sink.close = outline_sum_close;
  sink.user = &sum;
  for (auto _ : state) {
    for (u32 g = 0; g < b.face.glyph_count; ++g) {
      i16 box[4];
      otf_truetype_outline(&b.face, g, &sink, box);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((i64)state.iterations() * b.face.glyph_count);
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

// What a run-time face makes of the font at its start: the open face, its directory and the glyph
// of every mapped code point, one row each (the kerning waits for its first lookup).
struct FaceRows {
  OtfFace face;
  u32 dir = 0;
  u32 count = 0;
  u32* glyphs = nullptr;
};

static bool face_rows_open(FaceRows* r, const std::vector<u8>& font, Allocator* alloc) {
  if (!otf_sfnt_locate(font.data(), font.size(), 0, &r->dir) ||
      !otf_face_open(&r->face, font.data(), font.size(), 0, alloc))
    return false;
  u32* cps = (u32*)alloc->alloc(alloc->context, 4 * 131072, 16, 0);
  r->glyphs = (u32*)alloc->alloc(alloc->context, 4 * 131072, 16, 0);
  r->count = otf_enumerate_glyphs(&r->face, cps, r->glyphs, 131072, alloc);
  return true;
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
    FaceRows rows;
    if (!face_rows_open(&rows, font, &alloc)) {
      state.SkipWithError("DejaVuSans.ttf does not open");
      break;
    }
    total += rows.count;
    temp_end(scope);
  }
  benchmark::DoNotOptimize(total);
  arena_destroy(arena);
}

// The kerning extraction alone (a run-time face runs it at its first kerning lookup), over the rows a run-time face makes of the font (every mapped code
// point); no Debian library builds class matrices and exception lists, so this row has no peer.
static void BM_kerning_extract_ours(benchmark::State& state) {
  bind_lane();
  std::vector<u8> font = load_font();
  Arena* arena = ARENA_CREATE(QN_GB(1), QN_MB(4));
  Allocator alloc;
  arena_allocator(&alloc, arena);
  FaceRows rows;
  if (!face_rows_open(&rows, font, &alloc)) {
    state.SkipWithError("DejaVuSans.ttf does not open");
    arena_destroy(arena);
    return;
  }
  u64 total = 0;
  for (auto _ : state) {
    TempScope scope = temp_begin(arena);
    OtfKerning kern;
    otf_kerning_extract(&kern, font.data(), font.size(), rows.dir, rows.glyphs, rows.count, &alloc);
    total += kern.matrix_count + kern.exception_count;
    temp_end(scope);
  }
  state.SetItemsProcessed((i64)state.iterations() * rows.count);
  benchmark::DoNotOptimize(total);
  arena_destroy(arena);
}

// Page faults of this process so far: the starts count theirs (an average per start).
static u64 minor_faults() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u64)u.ru_minflt;
}

// FreeType's start of a face: open, the whole character map and, when asked, every mapped
// glyph's unscaled advance (the face's end is not timed).
static void freetype_face_start(benchmark::State& state, const std::vector<u8>& font, bool advances) {
  FT_Library lib;
  if (font.empty() || FT_Init_FreeType(&lib)) {
    state.SkipWithError("FreeType does not start");
    return;
  }
  u64 total = 0, faults = 0, faults_before = minor_faults();
  for (auto _ : state) {
    FT_Face face;
    if (FT_New_Memory_Face(lib, font.data(), (FT_Long)font.size(), 0, &face)) {
      state.SkipWithError("FreeType cannot open the font");
      break;
    }
    FT_UInt glyph;
    for (FT_ULong cp = FT_Get_First_Char(face, &glyph); glyph; cp = FT_Get_Next_Char(face, cp, &glyph)) {
      total += glyph;
      FT_Fixed advance = 0;
      if (advances) FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance);
      total += (u64)advance;
    }
    state.PauseTiming();
    faults += minor_faults() - faults_before;
    FT_Done_Face(face);
    faults_before = minor_faults();
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter((double)faults, benchmark::Counter::kAvgIterations);
  benchmark::DoNotOptimize(total);
  FT_Done_FreeType(lib);
}

static void BM_face_start_freetype(benchmark::State& state) { freetype_face_start(state, load_font(), false); }

BENCHMARK(BM_outlines_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_outline_walk_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_outlines_freetype)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_face_start_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_face_start_freetype)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerning_extract_ours)->Unit(benchmark::kMillisecond);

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
  BenchFace b(state, font_bytes(path));
  if (!b.ok) return;
  u64 edges = 0;
  for (auto _ : state) edges += bench_shape_every_glyph(&b);
  benchmark::DoNotOptimize(edges);
  state.SetItemsProcessed((i64)state.iterations() * b.face.glyph_count);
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

// ---- run-time faces ----------------------------------------------------------------------------

// A platform font over the file's bytes, laid out as the platform makes one.
static OsFont* os_font_over(const std::vector<u8>& bytes) {
  u64 total = OS_FONT_HEADER_SIZE + bytes.size();
  OsFont* f = (OsFont*)os_reserve(total);
  os_commit(f, total);
  memset(f, 0, OS_FONT_HEADER_SIZE);
  f->source_kind = OS_FONT_SOURCE_BYTES;
  f->data = (const u8*)f + OS_FONT_HEADER_SIZE;
  memcpy((u8*)f->data, bytes.data(), bytes.size());
  f->size = (u32)bytes.size();
  f->reservation_size = total;
  return f;
}

// font_runtime_create of a face: cold (no cache) or cached (its index and one page on disk); the
// destruction is not timed.
static void BM_runtime_create(benchmark::State& state, const char* path, bool cached) {
  bind_lane();
  const std::vector<u8>& font = font_bytes(path);
  char dir[] = "/tmp/qn_bench_fontcache_XXXXXX";
  if (font.empty() || !mkdtemp(dir)) {
    state.SkipWithError("the font or a temporary folder is missing");
    return;
  }
  log_set_min_level(LOG_WARN);
  if (cached) {
    FontRuntime* f = font_runtime_create(os_font_over(font), nullptr, dir, 1);
    for (u32 r = 0; f && r < 64 && r < f->glyph_count; ++r) font_runtime_request_glyph(f, r);
    while (f && (f->queue_count || f->jobs_ready)) {
      font_runtime_generate(f);
      font_runtime_commit(f);
    }
    font_runtime_destroy(f);
  }
  u64 rows = 0, faults = 0;
  for (auto _ : state) {
    // The platform hands the face its bytes already in memory, as the peer gets them.
    state.PauseTiming();
    OsFont* bytes = os_font_over(font);
    const u64 faults_before = minor_faults();
    state.ResumeTiming();
    FontRuntime* f = font_runtime_create(bytes, nullptr, cached ? dir : nullptr, 1);
    if (!f) {
      state.SkipWithError("the face was refused");
      break;
    }
    rows += f->glyph_count;
    // The end of the face is not its start, and it releases the platform font's bytes as well,
    // which the peer never frees: both sides leave their teardown out of the time.
    state.PauseTiming();
    faults += minor_faults() - faults_before;
    f->index_dirty = 0;
    font_runtime_destroy(f);
    state.ResumeTiming();
  }
  log_set_min_level(LOG_INFO);
  state.counters["faults"] = benchmark::Counter((double)faults, benchmark::Counter::kAvgIterations);
  benchmark::DoNotOptimize(rows);
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) state.SkipWithError("the temporary folder stays");
}

// FreeType's start of the same face: open, the whole character map, every glyph's advance.
static void BM_runtime_create_freetype(benchmark::State& state, const char* path) {
  freetype_face_start(state, font_bytes(path), true);
}

// One batch of 64 glyphs (generate on every lane, then the commit) of DejaVu Sans.
static void BM_runtime_batch(benchmark::State& state) {
  const u32 lanes = (u32)state.range(0);
  const std::vector<u8>& font = font_bytes(kFont);
  std::vector<ThreadContext> ctx(lanes);
  alignas(64) static LaneBarrier barrier;
  memset(&barrier, 0, sizeof barrier);
  for (u32 i = 0; i < lanes; ++i) tctx_create(&ctx[i], (u8)i, (u8)lanes, &barrier, nullptr, QN_MB(256), QN_KB(64));
  ThreadContext* saved = tctx_lane();
  tctx_bind_lane(&ctx[0]);
  log_set_min_level(LOG_WARN);
  FontRuntime* f = font.empty() ? nullptr : font_runtime_create(os_font_over(font), nullptr, nullptr, 1);
  if (!f) {
    state.SkipWithError("DejaVuSans.ttf does not open");
    tctx_bind_lane(saved);
    return;
  }
  u32 committed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (u32 r = 0; r < 64; ++r) {
      f->glyph_state[0x21 + r] = FONT_GLYPH_ABSENT;
      font_runtime_request_glyph(f, 0x21 + r);
    }
    f->next_cell = 0;
    state.ResumeTiming();
    std::vector<std::thread> threads;
    for (u32 i = 1; i < lanes; ++i)
      threads.emplace_back([&, i] {
        tctx_bind_lane(&ctx[i]);
        font_runtime_generate(f);
        tctx_bind_lane(nullptr);
      });
    font_runtime_generate(f);
    for (auto& t : threads) t.join();
    committed += font_runtime_commit(f);
  }
  benchmark::DoNotOptimize(committed);
  state.SetItemsProcessed((i64)state.iterations() * 64);
  font_runtime_destroy(f);
  log_set_min_level(LOG_INFO);
  tctx_bind_lane(saved);
  for (auto& c : ctx) {
    arena_destroy(c.temp_arenas[0]);
    arena_destroy(c.temp_arenas[1]);
  }
}

BENCHMARK_CAPTURE(BM_runtime_create, DejaVuSansCold, kFont, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_runtime_create, DejaVuSansCached, kFont, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_runtime_create_freetype, DejaVuSans, kFont)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_runtime_create, NotoSansCJKCold, kNotoCjk, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_runtime_create, NotoSansCJKCached, kNotoCjk, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_runtime_create_freetype, NotoSansCJK, kNotoCjk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_runtime_batch)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
