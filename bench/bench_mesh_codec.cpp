// Cooked submesh decode and pack on one lane for grids of 10k and 100k triangles: bytes of cooked
// streams read and of vertex words written per second. No Debian library reads this format, so
// the rows have no peer; they are the baseline for later changes.
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "cook/model_writer.h"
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

}  // namespace

BENCHMARK_MAIN();
