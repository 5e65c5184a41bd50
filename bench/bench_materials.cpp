// Materials: settling and merging 1,024 identical materials, a property write that reruns the
// material's uniform program, hashing a keyword set and making a built-in material. No Debian library does these jobs; the
// rows are their own baseline.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench_lavapipe.h"
#include "engine/rendering/embedded_programs_internal.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/material_internal.h"
#include "lib/thread_context.h"

namespace {

ThreadContext g_main{};

bool device() { return bench_lavapipe_device(&g_main, 64, 64, false); }

MaterialDesc surface_desc() {
  MaterialDesc d = {};
  d.pipeline.name = "bench: surface";
  d.material_data_size = 12;
  const char* names[3] = {"tint", "strength", "glow"};
  const u32 types[3] = {MAT_PROP_COLOR4, MAT_PROP_FLOAT, MAT_PROP_VEC3};
  const u16 offsets[3] = {0, 4, 8};
  d.properties.count = 3;
  for (u32 i = 0; i < 3; i++) {
    d.properties.items[i].name = names[i];
    d.properties.items[i].type = types[i];
    d.properties.items[i].offset = offsets[i];
  }
  return d;
}

// A renderer whose creation compiles have finished (and handed back their code copies), so that
// no background compile runs beside the timed loop.
RendererState* renderer(u32 max_materials) {
  RendererInitDesc d = {};
  d.max_submesh_instances = 64;
  d.max_materials = max_materials;
  RendererState* r = renderer_init(&d);
  for (u32 i = 0; i < 20000 && gpu_poll_pending_pipelines() > 0; i++) usleep(500);
  return r;
}

// 1,024 materials made from one desc: the settle that merges them into one record.
void BM_SettleAndMerge(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  const u32 n = 1024;
  RendererState* r = renderer(n + 64);
  MaterialDesc d = surface_desc();
  u64* h = new u64[n];
  for (auto _ : state) {
    state.PauseTiming();
    for (u32 i = 0; i < n; i++) h[i] = renderer_create_material(r, &d);
    renderer_settle_materials(r);  // the creation frame: still hot
    state.ResumeTiming();
    renderer_settle_materials(r);
    state.PauseTiming();
    benchmark::DoNotOptimize(material_record_of(r, h[n - 1])->share_count);
    for (u32 i = 0; i < n; i++) renderer_release_material(r, h[i]);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * n);
  delete[] h;
  renderer_shutdown(r);
}
BENCHMARK(BM_SettleAndMerge)->Unit(benchmark::kMicrosecond);

// glow = tint.rgb × strength, rerun by every strength write.
const u32 kGlowProgram[] = {0x32475053, 2, 3, 0x3, 0x4, 0x00000301, 0, 0x00010101, 1,
                            0x00000305, 48, 0x00240000, 0x00000001, 0x00000303, 2, 0x00240000};

void BM_PropertyWriteWithProgram(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  RendererState* r = renderer(256);
  MaterialDesc d = surface_desc();
  d.uniform_program = kGlowProgram;
  d.uniform_program_len = 16;
  u64 m = renderer_create_material(r, &d);
  f32 v = 0.0f;
  for (auto _ : state) {
    v += 1.0f;
    material_set_float(r, m, "strength", v);
  }
  state.SetItemsProcessed((int64_t)state.iterations());
  renderer_shutdown(r);
}
BENCHMARK(BM_PropertyWriteWithProgram);

void BM_KeywordHash(benchmark::State& state) {
  const char* list[6] = {};
  u32 n = 0;
  n = shader_keywords_add(list, n, "DETAIL_HIGH");
  n = shader_keywords_add(list, n, "FOG_ON");
  n = shader_keywords_add_mode(list, n, 1, 1, 0);
  n = shader_keywords_add_multiview(list, n, 1);
  for (auto _ : state) benchmark::DoNotOptimize(shader_keywords_hash(list, n));
  state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_KeywordHash);

// A built-in material from an embedded variant and material shader (the final pass's), made and
// released: the description from the blob, the pipeline record found again, the material record.
void BM_BuiltinMaterialCreate(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  RendererState* r = renderer(256);
  const ShaderVariantBlobAsset* v = renderer_final_variant(0);
  const MaterialShaderBlobAsset* s = renderer_final_material_shader();
  renderer_release_material(r, renderer_create_builtin_material(r, "bench: final", v, s, nullptr));
  for (auto _ : state) {
    u64 m = renderer_create_builtin_material(r, "bench: final", v, s, nullptr);
    benchmark::DoNotOptimize(m);
    renderer_release_material(r, m);
  }
  state.SetItemsProcessed((int64_t)state.iterations());
  renderer_shutdown(r);
}
BENCHMARK(BM_BuiltinMaterialCreate);

}  // namespace

BENCHMARK_MAIN();
