// Cooked submesh decode and pack on one lane for grids of 10k and 100k triangles: bytes of cooked
// streams read and of vertex words written per second; and the geometry pool's drain of 64
// deferred submeshes on 1, 2 and 8 lanes (lavapipe holds the buffers). No Debian library reads
// this format, so the rows have no peer; they are the baseline for later changes.
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "bench_lane_workers.h"
#include "bench_lavapipe.h"
#include "cook/model_writer.h"
#include "engine/rendering/geometry_pool.h"
#include "engine/rendering/mesh_blob.h"
#include "lib/thread_context.h"

namespace {

// A w x h grid with a wavy surface, normals, tangents and one UV set.
std::vector<u8> grid_blob(u32 w, u32 h) {
  cook::CookSubmesh s;
  s.name = "bench grid";
  s.vertex_count = w * h;
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      const f32 fx = (f32)x / (f32)(w - 1), fy = (f32)y / (f32)(h - 1);
      s.positions.insert(s.positions.end(), {fx, fy, 0.05f * sinf(fx * 20.0f) * cosf(fy * 17.0f)});
      s.normals.insert(s.normals.end(), {0.1f * cosf(fx * 20.0f), 0.1f * sinf(fy * 17.0f), 0.99f});
      s.tangents.insert(s.tangents.end(), {1, 0, 0, 1});
      s.uvs.insert(s.uvs.end(), {fx * 4.0f, fy * 4.0f});
    }
  for (u32 y = 0; y + 1 < h; ++y)
    for (u32 x = 0; x + 1 < w; ++x) {
      const u16 a = (u16)(y * w + x), b = (u16)(a + 1), c = (u16)(a + w), d = (u16)(c + 1);
      s.indices.insert(s.indices.end(), {a, b, d, a, d, c});
    }
  return cook::cook_submesh_blob(s);
}

void BM_SubmeshDecodePack(benchmark::State& state) {
  // 10k triangles: 72 x 71 vertices; 100k: 225 x 224.
  const u32 w = state.range(0) == 10000 ? 72 : 225;
  const std::vector<u8> bytes = grid_blob(w, w - 1);
  const SubMeshBlobAsset* blob = (const SubMeshBlobAsset*)bytes.data();
  ThreadContext ctx{};
  tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(256), 0);
  tctx_bind_lane(&ctx);
  Allocator a;
  arena_allocator(&a, ctx.temp_arenas[0]);
  const u64 cooked = blob->compressed_indices.size + blob->compressed_vertices.size;
  const u64 packed = (u64)geometry_layout_from_blob(blob).vertex_stride * 4 * blob->vertex_count + 2ull * blob->index_count;
  for (auto _ : state) {
    TempScope scope = temp_begin(ctx.temp_arenas[0]);
    PackedSubmesh p = submesh_blob_pack(blob, nullptr, &a);
    benchmark::DoNotOptimize(p.words);
    temp_end(scope);
  }
  state.counters["triangles"] = (double)(blob->index_count / 3);
  state.counters["in_MB/s"] = benchmark::Counter((double)cooked * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.counters["out_MB/s"] = benchmark::Counter((double)packed * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  tctx_bind_lane(nullptr);
  arena_destroy(ctx.temp_arenas[0]);
  arena_destroy(ctx.temp_arenas[1]);
}
BENCHMARK(BM_SubmeshDecodePack)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void drain_step(void* pool) { geometry_pool_drain_lane((GeometryPool*)pool); }

void BM_GeometryDrain(benchmark::State& state) {
  static ThreadContext main_ctx;
  if (!bench_lavapipe_device(&main_ctx, 64, 64, false)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  const u32 lanes = (u32)state.range(0);
  // 64 grids of about 1,000 triangles each.
  const std::vector<u8> bytes = grid_blob(24, 23);
  const SubMeshBlobAsset* blob = (const SubMeshBlobAsset*)bytes.data();
  Arena* arena = ARENA_CREATE(QN_MB(64), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  GeometryPoolDesc d = {};
  GeometryPool* pool = geometry_pool_create(&d, &a);
  GeometrySubmesh subs[64];
  u64 written = 0;
  {
    LaneWorkers workers(lanes, QN_MB(64), drain_step, pool, &main_ctx);
    for (auto _ : state) {
      state.PauseTiming();
      for (GeometrySubmesh& s : subs) s = geometry_pool_add_blob(pool, blob, 1);
      state.ResumeTiming();
      workers.run_frame();
      geometry_pool_drain_end(pool);
      state.PauseTiming();
      for (const GeometrySubmesh& s : subs) {
        written += 4ull * s.vertex_word_count + 2ull * s.index_count;
        geometry_pool_free(pool, &s);
      }
      geometry_pool_release_deferred(pool, gpu_frame_index() + GEOMETRY_RELEASE_FRAMES);
      state.ResumeTiming();
    }
  }
  state.counters["submeshes"] = 64;
  state.counters["out_MB/s"] = benchmark::Counter((double)written / 1e6, benchmark::Counter::kIsRate);
  geometry_pool_destroy(pool);
  arena_destroy(arena);
}
BENCHMARK(BM_GeometryDrain)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
