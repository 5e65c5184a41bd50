// The final pass and the colour grade: the two GPU blocks byte for byte, the effect bits and
// what DIRECT output cannot draw, the variant chosen per frame, the grade bake's change test and
// its table, and one graded frame read back from the output.
#include <stdlib.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/core/perf_stats.h"
#include "engine/gpu/gpu_timer.h"
#include "engine/rendering/embedded_programs_internal.h"
#include "engine/rendering/final_internal.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/renderer_embedded.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;

template <typename T>
f32 f32_at(const T& block, u32 offset) {
  f32 v;
  memcpy(&v, (const u8*)&block + offset, 4);
  return v;
}
template <typename T>
u32 u32_at(const T& block, u32 offset) {
  u32 v;
  memcpy(&v, (const u8*)&block + offset, 4);
  return v;
}

f32 half_to_f32(u16 h) {
  u32 e = (h >> 10) & 31, m = h & 1023;
  f32 v = e == 0 ? ldexpf((f32)m, -24) : ldexpf((f32)(m | 1024), (i32)e - 25);
  return (h & 0x8000) ? -v : v;
}

TEST(GradeParams, WhiteBalanceGains) {
  struct Case {
    f32 temperature, tint, r, g, b;
  } cases[] = {
      {0, 0, 1.0f, 1.0f, 1.0f},
      {50, -20, 1.0562393f, 1.0399517f, 0.6522154f},  // warm side uses the 0.05 slope
      {-65, 65, 0.9007950f, 0.9844423f, 3.3873497f},  // cool side uses 0.1
  };
  for (const Case& c : cases) {
    f32 g[3];
    renderer_white_balance_gains(c.temperature, c.tint, g);
    EXPECT_NEAR(g[0], c.r, 2e-4f) << c.temperature;
    EXPECT_NEAR(g[1], c.g, 2e-4f) << c.temperature;
    EXPECT_NEAR(g[2], c.b, 2e-4f) << c.temperature;
  }
}

TEST(GradeParams, LutBlockBytes) {
  PostProcessingParams p = renderer_default_post_processing();
  p.exposure = 2.0f;
  p.tonemap_mode = TONEMAP_ACES;
  p.contrast = 0.25f;
  p.saturation = -0.5f;
  p.hue_shift = 0.125f;
  p.color_filter[0] = 0.5f;
  p.split_shadows[2] = 0.25f;
  p.split_balance = 0.75f;
  p.split_highlights[0] = -0.25f;
  p.mixer_green[0] = 0.5f;
  p.display_saturation = 0.5f;
  p.display_s_curve = 0.5f;
  p.display_shadow_tint[1] = 0.5f;
  p.display_shadow_range = 0.3f;
  p.display_highlight_tint[2] = -0.5f;
  p.display_highlight_start = 0.6f;
  p.display_gain[0] = 0.5f;
  p.display_lift[1] = 0.125f;
  p.display_midtone_tint[2] = 0.25f;
  GradeParams g;
  grade_params_from_post(&p, &g);
  GradeLutParams b;
  grade_lut_params_build(&g, &b);
  struct Field {
    u32 offset;
    f32 value;
  } fields[] = {
      {12, 1.25f},  {16, 0.5f},   {20, 1.0f},   {28, 0.5f},    {32, 0.125f}, {36, 2.0f},  {48, 0.5f},
      {56, 0.75f},  {60, 0.75f},  {64, 0.25f},  {72, 0.5f},    {80, 1.0f},   {84, 0.0f},  {96, 0.5f},
      {100, 1.0f},  {108, 1.5f},  {112, 0.0f},  {120, 1.0f},   {124, 0.5f},  {132, 1.5f}, {140, 0.3f},
      {152, 0.5f},  {156, 0.6f},  {176, 1.5f},  {180, 1.0f},   {196, 0.125f}, {216, 1.25f},
  };
  for (const Field& f : fields) EXPECT_FLOAT_EQ(f32_at(b, f.offset), f.value) << "offset " << f.offset;
  EXPECT_EQ(u32_at(b, 40), (u32)TONEMAP_ACES);
  EXPECT_EQ(u32_at(b, 44), 1u);   // aces
  EXPECT_EQ(u32_at(b, 76), 1u);   // split toning on
  EXPECT_EQ(u32_at(b, 92), 1u);   // mixer on
  EXPECT_EQ(u32_at(b, 160), 1u);  // display grade on
  for (u32 zero : {164u, 168u, 172u, 188u, 204u, 220u}) EXPECT_EQ(u32_at(b, zero), 0u) << zero;
  EXPECT_NEAR(f32_at(b, 0), 1.0f, 1e-5f);  // neutral white balance

  // Defaults switch every section off; the display range alone changes the block (so the table
  // is baked again) without switching the display grade on.
  PostProcessingParams d = renderer_default_post_processing();
  grade_params_from_post(&d, &g);
  GradeLutParams neutral;
  grade_lut_params_build(&g, &neutral);
  EXPECT_EQ(u32_at(neutral, 76) | u32_at(neutral, 92) | u32_at(neutral, 160), 0u);
  d.display_shadow_range = 0.5f;
  grade_params_from_post(&d, &g);
  GradeLutParams ranged;
  grade_lut_params_build(&g, &ranged);
  EXPECT_NE(memcmp(&neutral, &ranged, sizeof ranged), 0);
  EXPECT_EQ(u32_at(ranged, 160), 0u);
}

TEST(FinalEffects, BitsAndTheDirectBlocker) {
  GpuTexture canvas = {1, 1};
  struct Case {
    const char* name;
    void (*set)(PostProcessingParams*, GpuTexture);
    u32 bits;
    const char* blocker;
  } cases[] = {
      {"defaults", [](PostProcessingParams*, GpuTexture) {}, 0, nullptr},
      {"grain", [](PostProcessingParams* p, GpuTexture) { p->grain = 0.1f; }, 4, "a source, display or noise effect"},
      {"dither", [](PostProcessingParams* p, GpuTexture) { p->dither = 1; }, 4, "a source, display or noise effect"},
      {"aberration", [](PostProcessingParams* p, GpuTexture) { p->chromatic_aberration = 0.5f; }, 1, "a source, display or noise effect"},
      {"speed blur", [](PostProcessingParams* p, GpuTexture) { p->speed_blur = 0.5f; }, 1, "a source, display or noise effect"},
      {"pulse only", [](PostProcessingParams* p, GpuTexture) { p->edge_tint_pulse = -0.5f; }, 2, "a source, display or noise effect"},
      {"negative flash", [](PostProcessingParams* p, GpuTexture) { p->flash = -0.2f; }, 2, "a source, display or noise effect"},
      {"canvas", [](PostProcessingParams* p, GpuTexture t) { p->canvas_texture = t, p->canvas_strength = 1, p->canvas_tile_px = 64; }, 2, "a source, display or noise effect"},
      {"canvas without tile", [](PostProcessingParams* p, GpuTexture t) { p->canvas_texture = t, p->canvas_strength = 1; }, 0, nullptr},
      {"debug nan", [](PostProcessingParams* p, GpuTexture) { p->debug_nan = 1; }, 7, "a source, display or noise effect"},
      {"bloom", [](PostProcessingParams* p, GpuTexture) { p->bloom_intensity = 0.2f; }, 0, "bloom"},
      {"vignette", [](PostProcessingParams* p, GpuTexture) { p->vignette_intensity = 0.2f; }, 0, "the vignette"},
      {"post exposure", [](PostProcessingParams* p, GpuTexture) { p->post_exposure = -1; }, 0, "tonemapping or post exposure"},
      {"filter", [](PostProcessingParams* p, GpuTexture) { p->color_filter[1] = 0.9f; }, 0, "a colour grade"},
      {"lift", [](PostProcessingParams* p, GpuTexture) { p->display_lift[2] = 0.1f; }, 0, "a colour grade"},
      {"balance alone", [](PostProcessingParams* p, GpuTexture) { p->split_balance = 0.5f; }, 0, nullptr},
      {"range alone", [](PostProcessingParams* p, GpuTexture) { p->display_highlight_start = 0.5f; }, 0, nullptr},
  };
  for (const Case& c : cases) {
    PostProcessingParams p = renderer_default_post_processing();
    c.set(&p, canvas);
    EXPECT_EQ(renderer_final_effects(&p), c.bits) << c.name;
    const char* b = renderer_final_blocker(&p);
    if (c.blocker)
      EXPECT_STREQ(b, c.blocker) << c.name;
    else
      EXPECT_EQ(b, nullptr) << c.name;
  }
}

// An RGBA16F texture of RGBA f32 texels.
GpuTexture final_half_texture(const std::vector<f32>& px, u32 w, u32 h) {
  GpuTextureDesc td = {};
  td.data = px.data();
  td.data_size = (u32)(px.size() * sizeof(f32));
  td.data_type = 2;
  td.width = w;
  td.height = h;
  return gpu_make_texture(&td);
}

struct FinalPass : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  GpuRenderTarget output(u32 w, u32 h, u32 format = GPU_TEXTURE_FORMAT_RGBA8, b32 depth = 0) {
    GpuRenderTargetDesc d = {};
    d.name = "test output";
    d.width = w;
    d.height = h;
    d.color_count = 1;
    d.color_formats[0] = format;
    d.needs_depth = depth;
    return gpu_make_render_target(&d);
  }
  RendererState* make(RendererInitDesc d = {}) {
    if (!d.max_submesh_instances) d.max_submesh_instances = 256;
    if (!d.max_model_instances) d.max_model_instances = 64;
    return renderer_init(&d);
  }
  // A renderer drawing into an output of its own (at a render scale below 1 when given), its
  // colour grade baked.
  RendererState* make_graded(u32 w, u32 h, GpuRenderTarget* out, u32 format = GPU_TEXTURE_FORMAT_RGBA8,
                             f32 render_scale = 0) {
    RendererInitDesc d = {};
    *out = own_output(&d, w, h, 1, format);
    d.render_scale = render_scale;
    RendererState* r = make(d);
    wait_ready(renderer_final_state(r)->grade.bake);
    return r;
  }
  // One frame of the final pass alone from `in` into `out`, read back as `T` texels (u8 for an
  // RGBA8 output, u16 halves for RGBA16F).
  template <typename T>
  static std::vector<T> draw_final(RendererState* r, GpuRenderTarget out, const RendererFinalInputs& in, u32 w, u32 h) {
    gpu_begin_frame();
    renderer_final_inputs(r, &in);
    GpuPassDesc pd = {};
    pd.render_target = out;
    gpu_begin_pass(&pd);
    renderer_draw_final_blit(r);
    gpu_end_pass();
    gpu_end_frame();
    std::vector<T> px(w * h * 4);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(out, 0), 0, 0, px.data(), px.size() * sizeof(T)));
    return px;
  }
  // One frame graded at the render size and enlarged into `out` by upscaler `kind`: the graded
  // image (sw x sh) and the output (ow x oh) read back.
  static void upscaled_frame(RendererState* r, GpuRenderTarget out, GpuTexture scene, u32 kind, u32 sw, u32 sh,
                             u32 ow, u32 oh, std::vector<u8>* graded, std::vector<u8>* shown) {
    RendererFinalState* fs = renderer_final_state(r);
    ASSERT_TRUE(renderer_set_spatial_upscaler(r, kind));
    wait_ready(renderer_final_split_pipeline(r, (u32)fs->split_rows[0]));
    wait_ready(renderer_spatial_upscale_pipeline(r, kind));
    ASSERT_EQ(gpu_pipeline_status(renderer_spatial_upscale_pipeline(r, kind)), 1u);
    gpu_begin_frame();
    RendererFinalInputs in = {};
    in.scene_color = scene;
    renderer_final_inputs(r, &in);
    ASSERT_NE(fs->split_result.gen, 0u);
    GpuPassDesc pd = {};
    pd.render_target = out;
    gpu_begin_pass(&pd);
    renderer_final_record(r, nullptr, nullptr);
    gpu_end_pass();
    gpu_end_frame();
    gpu_wait_idle();
    graded->resize(sw * sh * 4);
    shown->resize(ow * oh * 4);
    ASSERT_TRUE(gpu_debug_read_back_texture(fs->split_result, 0, 0, graded->data(), graded->size()));
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(out, 0), 0, 0, shown->data(), shown->size()));
  }
  // Channel c of texel (x, y) of a w x h RGBA8 image, the edges repeated outside it.
  static f64 clamped_texel(const std::vector<u8>& img, u32 w, u32 h, i32 x, i32 y, u32 c) {
    x = x < 0 ? 0 : x >= (i32)w ? (i32)w - 1 : x;
    y = y < 0 ? 0 : y >= (i32)h ? (i32)h - 1 : y;
    return img[(y * w + x) * 4 + c];
  }
  // One frame of the final pass from `scene` into `out` (w x h): the output's pixels.
  static std::vector<u8> final_draw(RendererState* r, GpuRenderTarget out, GpuTexture scene, u32 w, u32 h) {
    RendererFinalInputs in = {};
    in.scene_color = scene;
    return draw_final<u8>(r, out, in, w, h);
  }
  // A 16 x 8 scene colour cleared to one HDR colour and drawn through the final pass into `out`.
  std::vector<u8> flat_frame(RendererState* r, GpuRenderTarget out, u32 scene_format, const f32 rgb[3]) {
    if (!scene.gen) {
      GpuRenderTargetDesc sd = {};
      sd.name = "test scene";
      sd.width = 16;
      sd.height = 8;
      sd.color_count = 1;
      sd.color_formats[0] = scene_format;
      scene = gpu_make_render_target(&sd);
    }
    gpu_begin_frame();
    GpuPassDesc clear = {};
    clear.render_target = scene;
    for (u32 c = 0; c < 3; c++) clear.clear_color[c] = rgb[c];
    clear.clear_color[3] = 1;
    gpu_begin_pass(&clear);
    gpu_end_pass();
    gpu_end_frame();
    return final_draw(r, out, gpu_get_render_target_texture(scene, 0), 16, 8);
  }
  GpuRenderTarget scene{};
  static void wait_ready(GpuPipeline p) { gpu_test_wait_pipeline(p); }
  static void wait_ready(GpuComputePipeline p) { gpu_test_wait_pipeline(p); }
  // The row's pipeline for the output configuration, compiled.
  static void ready(RendererState* r, i32 row) {
    if (row >= 0) wait_ready(renderer_final_row_pipeline(r, (u32)row));
  }
  static std::string row_name(RendererState* r, i32 row) {
    return row >= 0 ? std::string(renderer_final_state(r)->rows[row].name) : std::string("(none)");
  }
};

TEST_F(FinalPass, CreationMakesTheVariantTable) {
  RendererState* r = make();
  RendererFinalState* fs = renderer_final_state(r);
  ASSERT_TRUE(fs);
  EXPECT_NE(renderer_find_feature(r, "qn_final"), 0u);
  EXPECT_EQ(fs->current, fs->standard_final);
  for (u32 k = 0; k < 3; k++) EXPECT_EQ(fs->variant_rows[0][k], -1);
  // Forms without source sampling share one row across the sharpening columns.
  for (u32 bits : {2u, 4u, 6u}) {
    EXPECT_GE(fs->variant_rows[bits][0], 0);
    EXPECT_EQ(fs->variant_rows[bits][1], fs->variant_rows[bits][0]);
    EXPECT_EQ(fs->variant_rows[bits][2], fs->variant_rows[bits][0]);
  }
  for (u32 bits : {1u, 3u, 5u, 7u}) {
    EXPECT_NE(fs->variant_rows[bits][1], fs->variant_rows[bits][0]);
    EXPECT_NE(fs->variant_rows[bits][2], fs->variant_rows[bits][1]);
  }
  EXPECT_EQ(row_name(r, fs->variant_rows[7][2]), "standard_final_fx_source_display_noise_rcas");
  EXPECT_EQ(row_name(r, fs->split_rows[3]), "standard_final_split_source_display");
  // 2 material rows, 7 rows x 3 columns less the 6 shared cells, 4 split rows.
  EXPECT_EQ(fs->row_count, 2u + 15u + 4u);

  GpuRenderTarget eyes;
  RendererState* s = stereo_renderer(&eyes);
  ASSERT_EQ(renderer_view_count(s), 2u);
  for (u32 b = 0; b < 8; b++)
    for (u32 k = 0; k < 3; k++) EXPECT_EQ(renderer_final_state(s)->variant_rows[b][k], -1);
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(renderer_final_state(s)->split_rows[i], -1);
  renderer_post_state(s)->grain = 0.1f;
  ready(s, renderer_final_state(s)->material_row[1]);
  RendererFinalChoice c = renderer_final_choose(s);
  EXPECT_EQ(c.material, renderer_final_state(s)->standard_final_fx);
  EXPECT_EQ(c.row, renderer_final_state(s)->material_row[1]);

  GpuRenderTargetDesc od = {};
  od.name = "test direct output";
  od.width = od.height = 8;
  od.color_count = 1;
  od.needs_depth = 1;
  GpuRenderTarget direct_out = gpu_make_render_target(&od);
  RendererInitDesc direct = {};
  direct.output_mode = RENDERER_OUTPUT_DIRECT;
  direct.output_target = (u64)direct_out.gen << 32 | direct_out.idx;
  direct.output_width = direct.output_height = 8;
  RendererState* d = make(direct);
  ASSERT_TRUE(renderer_direct_output(d));
  EXPECT_EQ(renderer_find_feature(d, "qn_final"), 0u);
}

// The folder README's figures for the final rows are the ones creation makes.
TEST_F(FinalPass, ReadmeGivesTheVariantAndSplitRows) {
  RendererState* r = make();
  const RendererFinalState* fs = renderer_final_state(r);
  ASSERT_TRUE(fs);
  std::set<i32> rows;
  for (u32 b = 1; b < 8; b++)
    for (u32 k = 0; k < 3; k++)
      if (fs->variant_rows[b][k] >= 0) rows.insert(fs->variant_rows[b][k]);
  u32 split = 0;
  for (u32 i = 0; i < 4; i++) split += fs->split_rows[i] >= 0;
  EXPECT_EQ((u32)rows.size(), readme_figure("src/engine/rendering/README.md", " variant rows"));
  EXPECT_EQ(split, readme_figure("src/engine/rendering/README.md", " split rows"));
}

TEST_F(FinalPass, TheFrameChoosesItsVariant) {
  RendererState* r = make();
  RendererFinalState* fs = renderer_final_state(r);
  RendererFinalChoice c = renderer_final_choose(r);
  EXPECT_EQ(c.material, fs->standard_final);
  EXPECT_EQ(row_name(r, c.row), "standard_final");
  EXPECT_EQ(renderer_final_blocker(renderer_post_state(r)), nullptr);

  renderer_post_state(r)->grain = 0.1f;
  ready(r, fs->variant_rows[4][0]);
  for (u32 mode : {0u, 1u, 2u}) {
    fs->inputs.sharpening_mode = mode;
    c = renderer_final_choose(r);
    EXPECT_EQ(c.material, fs->standard_final_fx);
    EXPECT_EQ(row_name(r, c.row), "standard_final_fx_noise") << mode;
  }
  renderer_post_state(r)->chromatic_aberration = 0.3f;
  fs->inputs.sharpening_mode = 2;
  ready(r, fs->variant_rows[5][2]);
  EXPECT_EQ(row_name(r, renderer_final_choose(r).row), "standard_final_fx_source_noise_rcas");
  renderer_post_state(r)->debug_nan = 1;
  ready(r, fs->material_row[1]);
  EXPECT_EQ(renderer_final_choose(r).row, fs->material_row[1]);
  *renderer_post_state(r) = renderer_default_post_processing();

  // A custom final material whose row is still compiling: the frame draws the default final.
  u64 custom = renderer_create_builtin_material(r, "custom_final", renderer_final_variant(0),
                                                renderer_final_material_shader(), nullptr);
  ASSERT_NE(custom, 0u);
  ASSERT_TRUE(renderer_set_final_material(r, custom));
  i32 row = -1;
  for (u32 i = 0; i < fs->row_count; i++)
    if (fs->rows[i].source_pipeline >= 0) row = (i32)i;
  ASSERT_GE(row, 0);
  u32 rows = fs->row_count;
  GpuPipeline p = renderer_final_row_pipeline(r, (u32)row);
  if (gpu_pipeline_status(p) == 0) {
    c = renderer_final_choose(r);
    EXPECT_EQ(c.material, fs->standard_final);
  }
  wait_ready(p);
  c = renderer_final_choose(r);
  EXPECT_EQ(c.material, custom);
  EXPECT_EQ(c.row, row);
  // The same configuration gives the same pipeline and row, made once.
  EXPECT_EQ(renderer_final_row_pipeline(r, (u32)row).idx, p.idx);
  EXPECT_EQ(fs->rows[row].count, 1u);
  EXPECT_EQ(fs->row_count, rows);
  // A zero handle restores the standard final material; a dead one changes nothing.
  EXPECT_TRUE(renderer_set_final_material(r, 0));
  EXPECT_EQ(fs->current, fs->standard_final);
  renderer_release_material(r, custom);
  EXPECT_FALSE(renderer_set_final_material(r, custom));
  EXPECT_EQ(fs->current, fs->standard_final);
}

// The standard final materials are built-in materials made from the embedded final program, once
// per slot: switching the slot back and forth reuses them and adds no row.
TEST_F(FinalPass, FinalMaterialsComeFromTheEmbeddedBlobOncePerSlot) {
  RendererState* r = make();
  RendererFinalState* fs = renderer_final_state(r);
  const RendererMaterial* m = material_record_of(r, fs->standard_final);
  ASSERT_NE(m, nullptr);
  ASSERT_GE(m->pipeline_index, 0);
  const RendererPipelineRecord* rec = renderer_pipeline_record(r, m->pipeline_index);
  EXPECT_STREQ(rec->name, "standard_final");
  u32 n = 0;
  ASSERT_NE(rec->base, nullptr);
  EXPECT_EQ((const void*)rec->base->fs_code, (const void*)blob_array<u8>(&renderer_final_variant(0)->fs_bytecode, "u8", &n));
  // The row's description is the cooked program's: seven textures (the velocity last) and two
  // blocks, in binding order.
  const GpuPipelineDesc* d = &fs->rows[fs->material_row[0]].desc;
  ASSERT_EQ(d->texture_bindings.count, 7u);
  const u32 bindings[7] = {0, 1, 4, 5, 6, 7, 8};
  for (u32 i = 0; i < 7; i++) EXPECT_EQ(d->texture_bindings.items[i].texture_binding, bindings[i]);
  ASSERT_EQ(d->uniform_blocks.count, 2u);
  EXPECT_EQ(d->uniform_blocks.items[0].name_hash, fnv1a32("FinalParams"));
  EXPECT_EQ(d->uniform_blocks.items[0].size, (u32)sizeof(FinalParams));

  u64 single = fs->standard_final;
  i32 single_row = fs->material_row[0];
  u32 rows = fs->row_count, materials = renderer_material_handles(r)->count;
  renderer_ensure_final_pipelines(r, 1);
  u64 multi = fs->standard_final;
  EXPECT_NE(multi, single);
  EXPECT_EQ(fs->current, multi);
  EXPECT_EQ(row_name(r, fs->material_row[0]), "standard_final_ms");
  EXPECT_EQ(fs->row_count, rows + 1);
  for (u32 i = 0; i < 3; i++) {
    renderer_ensure_final_pipelines(r, 0);
    EXPECT_EQ(fs->standard_final, single);
    EXPECT_EQ(fs->material_row[0], single_row);
    renderer_ensure_final_pipelines(r, 1);
    EXPECT_EQ(fs->standard_final, multi);
  }
  EXPECT_EQ(fs->row_count, rows + 1);
  EXPECT_EQ(renderer_material_handles(r)->count, materials + 1);
  // A custom final material stays current across a switch.
  u64 custom = renderer_create_builtin_material(r, "custom_final", renderer_final_variant(0),
                                                renderer_final_material_shader(), nullptr);
  ASSERT_TRUE(renderer_set_final_material(r, custom));
  renderer_ensure_final_pipelines(r, 0);
  EXPECT_EQ(fs->current, custom);
}

// DIRECT output draws no final pass, so every final material is refused; TILE output refuses a
// custom final whose shader does not read the in-tile surface and keeps the current one.
TEST_F(FinalPass, SettingTheFinalMaterialChecksTheOutput) {
  GpuRenderTarget out = output(8, 8, GPU_TEXTURE_FORMAT_RGBA8, 1);
  for (u32 mode : {(u32)RENDERER_OUTPUT_DIRECT, (u32)RENDERER_OUTPUT_TILE}) {
    RendererInitDesc d = {};
    d.output_mode = mode;
    d.output_target = (u64)out.gen << 32 | out.idx;
    d.output_width = d.output_height = 8;
    RendererState* r = make(d);
    u64 custom = renderer_create_builtin_material(r, "custom_final", renderer_final_variant(0),
                                                  renderer_final_material_shader(), nullptr);
    ASSERT_NE(custom, 0u);
    if (mode == RENDERER_OUTPUT_DIRECT) {
      std::string log = logged([&] { EXPECT_FALSE(renderer_set_final_material(r, custom)); });
      EXPECT_NE(log.find("renderer_set_final_material: DIRECT output draws no final pass; refused"), std::string::npos);
      EXPECT_FALSE(renderer_set_final_material(r, 0));  // the standard one too
      continue;
    }
    ASSERT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_TILE);
    RendererFinalState* fs = renderer_final_state(r);
    std::string log = logged([&] { EXPECT_FALSE(renderer_set_final_material(r, custom)); });
    EXPECT_NE(log.find("TILE output needs a final shader that reads the in-tile surface (@tile_input, or its "
                       "QN_TILE_INPUT variant); kept the current one"),
              std::string::npos)
        << log;
    EXPECT_EQ(fs->current, fs->standard_final);
    // The same program marked as reading the tile surface is accepted.
    RendererMaterial* m = material_record_of(r, custom);
    renderer_pipeline_record(r, m->pipeline_index)->base->tile_input = 1;
    EXPECT_TRUE(renderer_set_final_material(r, custom));
    EXPECT_EQ(fs->current, custom);
  }
}

TEST_F(FinalPass, FinalBlockBytes) {
  RendererInitDesc d = {};
  own_output(&d, 8, 4);
  RendererState* r = make(d);
  PostProcessingParams& p = *renderer_post_state(r);
  p.post_exposure = 0.5f;
  p.brightness = 0.1f;
  p.vignette_color[1] = 0.25f;
  p.vignette_intensity = 0.2f;
  p.vignette_mode = VIGNETTE_PRE_TONEMAP;
  p.vignette_center[0] = 0.4f;
  p.vignette_rounded = 1;
  p.vignette_smoothness = 0.3f;
  p.gamma = 0.2f;
  p.chromatic_aberration = 0.7f;
  p.flash = 0.5f;
  p.edge_tint_outer = 0.9f;
  p.desaturate = 0.35f;
  p.vignette_outer = 0.8f;
  p.canvas_texture = renderer_default_texture(r, 0, TEXTURE_DEFAULT_ORM);
  p.canvas_strength = 0.5f;
  p.canvas_tile_px = 0;  // no tile size: no canvas
  p.fade = 0.25f;
  p.grain = 0.05f;
  p.edge_tint2_color[2] = 0.75f;
  p.edge_tint2_outer = 0.6f;
  p.dither = 0.5f;
  p.speed_blur = 0.15f;
  p.debug_nan = 1;
  renderer_scene_block(r)->time = 12.5f;
  RendererMaterial m = {};
  m.buffer_view.first = 77;
  FinalParams b;
  final_params_fill(r, &m, 0.4f, 3, 1, &b);
  EXPECT_EQ(u32_at(b, 16), 77u);
  EXPECT_EQ(u32_at(b, 20), 3u);
  EXPECT_FLOAT_EQ(f32_at(b, 24), 0.4f);
  EXPECT_FLOAT_EQ(f32_at(b, 28), 0.5f);
  EXPECT_EQ(u32_at(b, 32), 8u);
  EXPECT_EQ(u32_at(b, 36), 4u);
  EXPECT_EQ(u32_at(b, 40), 1u);
  EXPECT_FLOAT_EQ(f32_at(b, 44), 0.1f);
  EXPECT_FLOAT_EQ(f32_at(b, 52), 0.25f);
  EXPECT_FLOAT_EQ(f32_at(b, 60), 0.6f);  // PRE_TONEMAP triples
  EXPECT_FLOAT_EQ(f32_at(b, 64), 0.4f);
  EXPECT_FLOAT_EQ(f32_at(b, 72), 2.0f);  // rounded: width / height
  EXPECT_FLOAT_EQ(f32_at(b, 76), 1.5f);
  EXPECT_FLOAT_EQ(f32_at(b, 80), 0.2f);
  EXPECT_FLOAT_EQ(f32_at(b, 84), 0.7f);
  EXPECT_EQ(u32_at(b, 88), 0u);
  EXPECT_EQ(u32_at(b, 92), gpu_get_texture_srv_index(renderer_default_texture(r, 0, TEXTURE_DEFAULT_WHITE)));
  EXPECT_FLOAT_EQ(f32_at(b, 108), 0.5f);
  EXPECT_FLOAT_EQ(f32_at(b, 140), 0.35f);
  EXPECT_FLOAT_EQ(f32_at(b, 156), 0.9f);
  EXPECT_FLOAT_EQ(f32_at(b, 164), 0.8f);
  EXPECT_FLOAT_EQ(f32_at(b, 168), 0.0f);
  EXPECT_FLOAT_EQ(f32_at(b, 172), 0.0f);
  EXPECT_FLOAT_EQ(f32_at(b, 176), 0.25f);
  EXPECT_FLOAT_EQ(f32_at(b, 180), 0.05f);
  EXPECT_FLOAT_EQ(f32_at(b, 184), 12.5f);
  EXPECT_EQ(u32_at(b, 188), 0u);
  EXPECT_FLOAT_EQ(f32_at(b, 200), 0.75f);
  EXPECT_FLOAT_EQ(f32_at(b, 220), 0.6f);
  EXPECT_FLOAT_EQ(f32_at(b, 224), 0.5f);
  EXPECT_FLOAT_EQ(f32_at(b, 228), 0.15f);
  EXPECT_EQ(u32_at(b, 232), 1u);
  EXPECT_EQ(u32_at(b, 236), 0u);

  // POST_TONEMAP keeps the intensity; a canvas with a tile size samples it.
  p.vignette_mode = VIGNETTE_POST_TONEMAP;
  p.vignette_rounded = 0;
  p.canvas_tile_px = 64;
  final_params_fill(r, &m, 0, 0, 0, &b);
  EXPECT_FLOAT_EQ(f32_at(b, 60), 0.2f);
  EXPECT_FLOAT_EQ(f32_at(b, 72), 1.0f);
  EXPECT_EQ(u32_at(b, 92), gpu_get_texture_srv_index(renderer_default_texture(r, 0, TEXTURE_DEFAULT_ORM)));
  EXPECT_FLOAT_EQ(f32_at(b, 168), 0.5f);
  EXPECT_FLOAT_EQ(f32_at(b, 172), 1.0f / 64.0f);
}

TEST_F(FinalPass, TileOutputZeroesThePerPixelModes) {
  GpuRenderTarget out = output(8, 8, GPU_TEXTURE_FORMAT_RGBA8, 1);
  RendererInitDesc d = {};
  d.output_mode = RENDERER_OUTPUT_TILE;
  d.output_target = (u64)out.gen << 32 | out.idx;
  d.output_width = d.output_height = 8;
  RendererState* r = make(d);
  ASSERT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_TILE);
  renderer_post_state(r)->chromatic_aberration = 0.5f;
  renderer_post_state(r)->speed_blur = 0.5f;
  FinalParams b;
  final_params_fill(r, nullptr, 0.3f, 5, 1, &b);
  EXPECT_EQ(u32_at(b, 20), 0u);
  EXPECT_EQ(u32_at(b, 40), 0u);
  EXPECT_FLOAT_EQ(f32_at(b, 84), 0.0f);
  EXPECT_FLOAT_EQ(f32_at(b, 228), 0.0f);
  EXPECT_EQ(u32_at(b, 188), renderer_active_sample_count(r));
}

TEST_F(FinalPass, GradeBakesOnlyWhenTheBlockChanges) {
  RendererState* r = make();
  GradeLut* lut = &renderer_final_state(r)->grade;
  wait_ready(lut->bake);
  ASSERT_EQ(gpu_compute_pipeline_status(lut->bake), 1u);
  GradeParams g;
  PostProcessingParams p = renderer_default_post_processing();
  grade_params_from_post(&p, &g);
  gpu_begin_frame();
  EXPECT_EQ(grade_lut_bake(lut, &g), 1u);
  EXPECT_EQ(grade_lut_bake(lut, &g), 0u);
  gpu_end_frame();
  // The neutral table maps each grey step back to its scene light: 2^(20 k / 31 - 12).
  std::vector<u16> texels(1024 * 32 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(lut->texture, 0, 0, texels.data(), texels.size() * 2));
  for (u32 k : {0u, 9u, 18u, 24u, 31u}) {
    u32 at = (k * 32 + k) * 4 + k * 1024 * 4;  // x = red + 32 blue, y = green
    f32 want = exp2f(20.0f * (f32)k / 31.0f - 12.0f);
    for (u32 c = 0; c < 3; c++) EXPECT_NEAR(half_to_f32(texels[at + c]), want, want * 0.02f + 1e-4f) << k;
  }
  gpu_begin_frame();
  g.display_shadow_range = 0.25f;
  EXPECT_EQ(grade_lut_bake(lut, &g), 1u);
  gpu_end_frame();
  EXPECT_EQ(lut->bakes, 2u);
}

// One frame through the final pass: a flat HDR colour graded with the neutral grade comes out
// sRGB-encoded in the output.
TEST_F(FinalPass, GradedFrameReadsBack) {
  GpuRenderTarget out;
  RendererState* r = make_graded(16, 8, &out);
  RendererFinalState* fs = renderer_final_state(r);
  GpuPipeline p = renderer_final_row_pipeline(r, (u32)fs->material_row[0]);
  wait_ready(p);
  ASSERT_EQ(gpu_pipeline_status(p), 1u);
  const f32 grey[3] = {0.2140f, 0.2140f, 0.2140f};  // sRGB 0.5
  std::vector<u8> px = flat_frame(r, out, GPU_TEXTURE_FORMAT_RGBA16F, grey);
  EXPECT_EQ(fs->draws, 1u);
  EXPECT_EQ(fs->drawn_material, fs->standard_final);
  EXPECT_EQ(fs->grade.bakes, 1u);
  if (getenv("QN_TEST_SAVE_PNG")) save_png("final_graded.png", 16, 8, px.data());
  for (u32 i = 0; i < 16 * 8; i++) {
    for (u32 c = 0; c < 3; c++) ASSERT_NEAR(px[i * 4 + c], 128, 3) << "pixel " << i;
    ASSERT_EQ(px[i * 4 + 3], 255);
  }
}

// The filmic curve the game's tone mapping mode asks for, channel by channel, then the sRGB encode
// of the output: the reference the graded pixels are held to.
f32 filmic_srgb(f32 x) {
  f32 y = x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f);
  y = fminf(fmaxf(y, 0.0f), 1.0f);
  return y <= 0.0031308f ? 12.92f * y : 1.055f * powf(y, 1.0f / 2.4f) - 0.055f;
}

// A saturated amber far above white keeps its hue through the filmic grade: each channel follows
// the curve on its own, so red stays the largest and the colour runs to white, never to green.
TEST_F(FinalPass, BrightSaturatedColourKeepsItsHueThroughTheFilmicGrade) {
  GpuRenderTarget out;
  RendererState* r = make_graded(16, 8, &out);
  RendererFinalState* fs = renderer_final_state(r);
  renderer_post_state(r)->tonemap_mode = TONEMAP_ACES;
  GpuPipeline p = renderer_final_row_pipeline(r, (u32)fs->material_row[0]);
  wait_ready(p);
  ASSERT_EQ(gpu_pipeline_status(p), 1u);
  const f32 amber[3] = {1.0f, 0.45f, 0.08f};
  for (f32 scale : {0.5f, 2.0f, 3.5f, 8.0f, 50.0f}) {
    const f32 hdr[3] = {amber[0] * scale, amber[1] * scale, amber[2] * scale};
    std::vector<u8> px = flat_frame(r, out, GPU_TEXTURE_FORMAT_R11G11B10F, hdr);
    // The table is looked up between its log-spaced entries: a few steps of slack.
    for (u32 c = 0; c < 3; c++) EXPECT_NEAR(px[c], 255.0f * filmic_srgb(amber[c] * scale), 4.0f) << scale << " " << c;
    EXPECT_GE(px[0], px[1]) << scale;
    EXPECT_GE(px[1], px[2]) << scale;
  }
}

// Grain on a flat scene: every pixel moves by at most half the grain around the flat value, the
// pixels spread over the whole band with about as many above as below, and the pattern follows
// the frame's time.
TEST_F(FinalPass, GrainSpreadsEvenlyAroundTheFlatColourAndChangesWithTheTime) {
  const u32 W = 32, H = 16;
  GpuRenderTarget out;
  RendererState* r = make_graded(W, H, &out);
  RendererFinalState* fs = renderer_final_state(r);
  renderer_post_state(r)->grain = 0.2f;
  ASSERT_EQ(renderer_final_effects(renderer_post_state(r)), (u32)RENDERER_FX_NOISE);
  GpuPipeline noise = renderer_final_row_pipeline(r, (u32)fs->variant_rows[RENDERER_FX_NOISE][0]);
  wait_ready(noise);
  ASSERT_EQ(gpu_pipeline_status(noise), 1u);
  std::vector<f32> flat(W * H * 4, 0.2140f);  // sRGB 0.5 through the neutral grade
  GpuTexture scene = final_half_texture(flat, W, H);
  ASSERT_NE(scene.gen, 0u);
  auto draw = [&](f32 time) {
    renderer_scene_block(r)->time = time;
    std::vector<u8> px = final_draw(r, out, scene, W, H);
    EXPECT_EQ(fs->drawn_material, fs->standard_final_fx);
    return px;
  };
  // The band: the flat value's display level 0.5 moved by +-0.1, then encoded.
  auto encode = [](f32 v) { return 255.0f * (v <= 0.0031308f ? v * 12.92f : 1.055f * powf(v, 1 / 2.4f) - 0.055f); };
  const f32 lo = encode(0.2140f - 0.1f), hi = encode(0.2140f + 0.1f), mid = encode(0.2140f);
  std::vector<u8> a = draw(1.0f), b = draw(2.5f);
  u32 above = 0, below = 0, low_quarter = 0, high_quarter = 0, moved = 0;
  for (u32 i = 0; i < W * H; i++) {
    f32 v = a[i * 4 + 1];
    ASSERT_GE(v, lo - 2) << "pixel " << i;
    ASSERT_LE(v, hi + 2) << "pixel " << i;
    above += v > mid + 1, below += v < mid - 1;
    low_quarter += v < lo + (mid - lo) * 0.5f, high_quarter += v > mid + (hi - mid) * 0.5f;
    moved += abs((int)a[i * 4 + 1] - (int)b[i * 4 + 1]) > 2;
  }
  EXPECT_GT(above, W * H / 3);
  EXPECT_GT(below, W * H / 3);
  EXPECT_GT(low_quarter, W * H / 8);
  EXPECT_GT(high_quarter, W * H / 8);
  EXPECT_GT(moved, W * H / 2);
  gpu_destroy_texture(scene);
}

// The two sharpenings on the CPU, from their definitions: a negative lobe w on the four edge
// neighbours, out = (w (b + d + f + h) + e) / (1 + 4 w), worked on x / (1 + x) of the HDR colour.
// CAS weighs each channel by its five texels' spare range, RCAS takes the largest lobe that keeps
// every channel inside [0, 1], limited to -3/16.
f32 sharp_squash(f32 x) { return x / (1.0f + fmaxf(x, 0.0f)); }
f32 sharp_unsquash(f32 y) { return y / fmaxf(1.0f - y, 1.0f / 65504.0f); }
f32 sharp_clamp01(f32 v) { return fminf(fmaxf(v, 0.0f), 1.0f); }
// e: the pixel's rgb; n: its four neighbours' rgb.
void sharpen_oracle(u32 mode, const f32 e_in[3], const f32 n_in[4][3], f32 amount, f32 out[3]) {
  f32 e[3], n[4][3], sum[3], mn[3], mx[3];
  for (u32 c = 0; c < 3; c++) {
    e[c] = sharp_squash(e_in[c]);
    for (u32 k = 0; k < 4; k++) n[k][c] = sharp_squash(n_in[k][c]);
    sum[c] = n[0][c] + n[1][c] + n[2][c] + n[3][c];
    mn[c] = fminf(fminf(n[0][c], n[1][c]), fminf(n[2][c], n[3][c]));
    mx[c] = fmaxf(fmaxf(n[0][c], n[1][c]), fmaxf(n[2][c], n[3][c]));
  }
  if (mode == 1) {
    for (u32 c = 0; c < 3; c++) {
      f32 lo = fminf(mn[c], e[c]), hi = fmaxf(mx[c], e[c]);
      f32 amp = sqrtf(sharp_clamp01(fminf(lo, 1.0f - hi) / fmaxf(hi, 1e-6f)));
      f32 w = -amp / (8.0f + (5.0f - 8.0f) * sharp_clamp01(amount));
      out[c] = sharp_unsquash(sharp_clamp01((w * sum[c] + e[c]) / (1.0f + 4.0f * w)));
    }
    return;
  }
  f32 lobe = -1e30f;
  for (u32 c = 0; c < 3; c++) {
    f32 hit_min = fminf(mn[c], e[c]) / fmaxf(4.0f * mx[c], 1e-6f);
    f32 hit_max = (1.0f - fmaxf(mx[c], e[c])) / fminf(4.0f * mn[c] - 4.0f, -1e-6f);
    lobe = fmaxf(lobe, fmaxf(-hit_min, hit_max));
  }
  lobe = fmaxf(-0.1875f, fminf(lobe, 0.0f)) * sharp_clamp01(amount);
  for (u32 c = 0; c < 3; c++) out[c] = sharp_unsquash(sharp_clamp01((lobe * sum[c] + e[c]) / (4.0f * lobe + 1.0f)));
}

// An RGBA f32 image whose texels are clamped to the edge when read out of it.
struct FinalImage {
  u32 w, h;
  std::vector<f32> px;
  FinalImage(u32 w_, u32 h_) : w(w_), h(h_), px(w_ * h_ * 4, 1.0f) {}
  f32* at(i32 x, i32 y) {
    x = x < 0 ? 0 : x >= (i32)w ? (i32)w - 1 : x;
    y = y < 0 ? 0 : y >= (i32)h ? (i32)h - 1 : y;
    return &px[((u32)y * w + (u32)x) * 4];
  }
  // The image sharpened on the CPU, each texel from its clamped cross.
  FinalImage sharpened(u32 mode, f32 amount) {
    FinalImage o(w, h);
    for (i32 y = 0; y < (i32)h; y++)
      for (i32 x = 0; x < (i32)w; x++) {
        f32 n[4][3];
        const i32 dx[4] = {0, -1, 1, 0}, dy[4] = {-1, 0, 0, 1};
        for (u32 k = 0; k < 4; k++) memcpy(n[k], at(x + dx[k], y + dy[k]), 12);
        sharpen_oracle(mode, at(x, y), n, amount, o.at(x, y));
      }
    return o;
  }
};

// The inline CAS and RCAS of the final pass, each pixel against the CPU formula drawn through the
// unsharpened final (so the grade is the same on both sides) within one level: for a scene of the
// output's size (the texel form, its neighbours clamped at the edges) and for a half-size scene
// read through the filter (the formula on the filtered reads at the neighbouring pixels' centres).
// The RCAS pre-pass, which runs under chromatic aberration, makes the same texels from the same
// formula.
TEST_F(FinalPass, CasAndRcasFollowTheirFormula) {
  const u32 W = 16, H = 8;
  GpuRenderTarget out;
  RendererState* r = make_graded(W, H, &out);
  RendererFinalState* fs = renderer_final_state(r);
  GpuPipeline p = renderer_final_row_pipeline(r, (u32)fs->material_row[0]);
  GpuPipeline texel = renderer_final_row_texel_pipeline(r, (u32)fs->material_row[0]);
  wait_ready(p);
  wait_ready(texel);
  wait_ready(fs->rcas);
  ASSERT_EQ(gpu_pipeline_status(p), 1u);
  ASSERT_EQ(gpu_pipeline_status(texel), 1u);
  ASSERT_NE(texel.idx, p.idx);

  // Steps in every direction, with values a half float holds exactly; some above 1 (HDR).
  FinalImage scene(W, H);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      for (u32 c = 0; c < 3; c++) scene.at(x, y)[c] = (f32)(2 + (x * 7 + y * 3 + c * 5) % 9 * 6) / 64.0f;
  scene.at(3, 3)[0] = 3.0f;
  const u32 w = W / 2, h = H / 2;
  FinalImage half(w, h);
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++)
      for (u32 c = 0; c < 3; c++) half.at(x, y)[c] = (f32)(3 + (x * 5 + y * 3 + c) % 4 * 13) / 64.0f;
  // The half-size scene as the final reads it: bilinear at each output pixel's centre.
  FinalImage filtered(W, H);
  for (i32 y = 0; y < (i32)H; y++)
    for (i32 x = 0; x < (i32)W; x++) {
      f32 sx = ((f32)x + 0.5f) * 0.5f - 0.5f, sy = ((f32)y + 0.5f) * 0.5f - 0.5f;
      i32 x0 = (i32)floorf(sx), y0 = (i32)floorf(sy);
      f32 fx = sx - (f32)x0, fy = sy - (f32)y0;
      for (u32 c = 0; c < 3; c++) {
        f32 top = half.at(x0, y0)[c] * (1 - fx) + half.at(x0 + 1, y0)[c] * fx;
        f32 bottom = half.at(x0, y0 + 1)[c] * (1 - fx) + half.at(x0 + 1, y0 + 1)[c] * fx;
        filtered.at(x, y)[c] = top * (1 - fy) + bottom * fy;
      }
    }

  auto draw = [&](GpuTexture t, f32 amount, u32 mode) {
    RendererFinalInputs in = {};
    in.scene_color = t;
    in.sharpening = amount;
    in.sharpening_mode = mode;
    return draw_final<u8>(r, out, in, W, H);
  };
  auto draw_image = [&](FinalImage& im) {
    GpuTexture t = final_half_texture(im.px, im.w, im.h);
    std::vector<u8> px = draw(t, 0.0f, 0);
    gpu_destroy_texture(t);
    return px;
  };

  struct Mode {
    const char* name;
    u32 mode;
    f32 amount;
  };
  const Mode modes[] = {{"CAS", 1, 0.4f}, {"CAS full", 1, 1.0f}, {"RCAS", 2, 0.5f}, {"RCAS full", 2, 1.0f}};
  GpuTexture pattern = final_half_texture(scene.px, W, H), small = final_half_texture(half.px, w, h);
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    struct Source {
      const char* name;
      GpuTexture texture;
      FinalImage* reads;
      GpuPipeline drawn;
    };
    const Source sources[] = {{"output-size scene", pattern, &scene, texel}, {"half-size scene", small, &filtered, p}};
    for (const Source& s : sources) {
      SCOPED_TRACE(s.name);
      FinalImage want = s.reads->sharpened(m.mode, m.amount);
      std::vector<u8> sharpened = draw(s.texture, m.amount, m.mode);
      EXPECT_EQ(fs->drawn_pipeline.idx, s.drawn.idx);
      std::vector<u8> reference = draw_image(want), plain = draw_image(*s.reads);
      u32 differs = 0;
      for (u32 i = 0; i < W * H; i++)
        for (u32 c = 0; c < 3; c++) {
          EXPECT_NEAR(sharpened[i * 4 + c], reference[i * 4 + c], 1) << "pixel " << i % W << "," << i / W << " channel " << c;
          differs += abs((int)sharpened[i * 4 + c] - (int)plain[i * 4 + c]) > 3;
        }
      EXPECT_GT(differs, W * H / 2);  // the sharpening shows
    }
  }

  // The RCAS pre-pass: its RGBA16F result is the formula's, texel by texel.
  renderer_post_state(r)->chromatic_aberration = 0.5f;
  gpu_begin_frame();
  RendererFinalInputs in = {};
  in.scene_color = pattern;
  in.sharpening = 0.75f;
  in.sharpening_mode = 2;
  renderer_final_inputs(r, &in);
  gpu_end_frame();
  ASSERT_NE(fs->inputs.scene_color.idx, pattern.idx);
  std::vector<u16> texels(W * H * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(fs->inputs.scene_color, 0, 0, texels.data(), texels.size() * 2));
  FinalImage want = scene.sharpened(2, 0.75f);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      for (u32 c = 0; c < 3; c++) {
        f32 v = want.at(x, y)[c];
        EXPECT_NEAR(half_to_f32(texels[(y * W + x) * 4 + c]), v, v * 2e-3f + 1e-4f) << x << "," << y << " channel " << c;
      }
  renderer_post_state(r)->chromatic_aberration = 0;

  for (GpuTexture t : {pattern, small}) gpu_destroy_texture(t);
}

// The adaptation, drawn into a half-float output: rows 0-3 hold a soft step (0.25 to 0.3125),
// rows 4-7 a hard one (0.25 to 4), both between columns 7 and 8. Each form lowers the dark side
// of the soft step by a larger share of the step (both on x / (1 + x), where the forms work) than
// that of the hard one. The dark side's sharpened level is read back to the scene's through a ramp
// of known levels drawn through the same grade.
TEST_F(FinalPass, SharpeningAdaptsToTheEdgesContrast) {
  const u32 W = 16, H = 8;
  GpuRenderTarget out;
  RendererState* r = make_graded(W, H, &out, GPU_TEXTURE_FORMAT_RGBA16F);
  RendererFinalState* fs = renderer_final_state(r);
  ready(r, fs->material_row[0]);
  wait_ready(renderer_final_row_texel_pipeline(r, (u32)fs->material_row[0]));
  auto draw = [&](FinalImage& im, f32 amount, u32 mode) {
    GpuTexture t = final_half_texture(im.px, W, H);
    RendererFinalInputs in = {};
    in.scene_color = t;
    in.sharpening = amount;
    in.sharpening_mode = mode;
    std::vector<u16> px = draw_final<u16>(r, out, in, W, H);
    gpu_destroy_texture(t);
    std::vector<f32> green(W * H);
    for (u32 i = 0; i < W * H; i++) green[i] = half_to_f32(px[i * 4 + 1]);
    return green;
  };
  const f32 dark = 0.25f, soft = 0.3125f, hard = 4.0f;
  // The ramp: 128 levels from 0.0625 to the dark side, in order.
  FinalImage ramp(W, H);
  for (u32 i = 0; i < W * H; i++)
    for (u32 c = 0; c < 3; c++) ramp.px[i * 4 + c] = 0.0625f + (dark - 0.0625f) * (f32)i / (f32)(W * H - 1);
  std::vector<f32> ramp_out = draw(ramp, 0.0f, 0);
  for (u32 i = 1; i < W * H; i++) ASSERT_GE(ramp_out[i], ramp_out[i - 1]);
  auto scene_level = [&](f32 shown) {
    for (u32 i = 1; i < W * H; i++)
      if (shown <= ramp_out[i]) {
        f32 t = ramp_out[i] > ramp_out[i - 1] ? (shown - ramp_out[i - 1]) / (ramp_out[i] - ramp_out[i - 1]) : 0.0f;
        return ramp.px[(i - 1) * 4] + (ramp.px[i * 4] - ramp.px[(i - 1) * 4]) * fmaxf(t, 0.0f);
      }
    return dark;
  };
  FinalImage edges(W, H);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      for (u32 c = 0; c < 3; c++) edges.at(x, y)[c] = x < 8 ? dark : y < 4 ? soft : hard;
  struct Mode {
    const char* name;
    u32 mode;
    f32 amount;
  };
  const Mode modes[] = {{"CAS", 1, 0.4f}, {"CAS full", 1, 1.0f}, {"RCAS", 2, 0.5f}, {"RCAS full", 2, 1.0f}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    std::vector<f32> sharp = draw(edges, m.amount, m.mode);
    auto share = [&](u32 y, f32 bright) {
      f32 lowered = sharp_squash(dark) - sharp_squash(scene_level(sharp[y * W + 7]));
      return lowered / (sharp_squash(bright) - sharp_squash(dark));
    };
    // What the formula gives, as a check of the measure.
    f32 e[3] = {dark, dark, dark}, n[4][3], want[3];
    for (u32 k = 0; k < 4; k++)
      for (u32 c = 0; c < 3; c++) n[k][c] = k == 2 ? soft : dark;
    sharpen_oracle(m.mode, e, n, m.amount, want);
    f32 soft_share = share(1, soft), hard_share = share(5, hard);
    EXPECT_NEAR(soft_share, (sharp_squash(dark) - sharp_squash(want[1])) / (sharp_squash(soft) - sharp_squash(dark)), 0.05f);
    EXPECT_GT(soft_share, 0.1f);
    EXPECT_GT(hard_share, 0.0f);
    EXPECT_GT(soft_share, 2.0f * hard_share) << "soft " << soft_share << ", hard " << hard_share;
  }
}


// Speed blur follows the velocity target: the box in the top half moves right by half the
// output's width this frame, so at speed_blur 1 each of its rows is averaged over 8 taps 2 pixels
// apart across 16 pixels centred on each pixel; the same box in the bottom half is at rest and
// comes out as drawn. Every pixel matches that average drawn through the plain final within one
// level. Without a velocity target (a frame at rest) the blurred frame is the plain one exactly.
TEST_F(FinalPass, SpeedBlurStretchesTheMovingBoxAlongItsMotion) {
  const u32 W = 32, H = 16;
  GpuRenderTarget out;
  RendererState* r = make_graded(W, H, &out);
  RendererFinalState* fs = renderer_final_state(r);
  renderer_post_state(r)->speed_blur = 1.0f;
  ASSERT_EQ(renderer_final_effects(renderer_post_state(r)), (u32)RENDERER_FX_SOURCE);
  const i32 row = fs->variant_rows[RENDERER_FX_SOURCE][0];
  wait_ready(renderer_final_row_pipeline(r, (u32)row));
  wait_ready(renderer_final_row_texel_pipeline(r, (u32)row));
  ready(r, fs->material_row[0]);
  wait_ready(renderer_final_row_texel_pipeline(r, (u32)fs->material_row[0]));
  ASSERT_EQ(gpu_pipeline_status(renderer_final_row_pipeline(r, (u32)row)), 1u);

  FinalImage scene(W, H), velocity(W, H), want(W, H);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      b32 box = (y >= 2 && y < 6) || (y >= 10 && y < 14) ? x >= 12 && x < 20 : 0;
      for (u32 c = 0; c < 3; c++) scene.at(x, y)[c] = box ? 0.75f + 0.125f * (f32)c : 0.0625f;
      f32* v = velocity.at(x, y);
      v[0] = y < H / 2 ? 0.5f : 0.0f;  // UV units: 16 pixels to the right
      v[1] = v[2] = 0;
    }
  for (i32 y = 0; y < (i32)H; y++)
    for (i32 x = 0; x < (i32)W; x++)
      for (u32 c = 0; c < 3; c++) {
        if (y >= (i32)H / 2) {
          want.at(x, y)[c] = scene.at(x, y)[c];
          continue;
        }
        f32 sum = 0;
        for (i32 k = -7; k <= 7; k += 2) sum += scene.at(x + k, y)[c];
        want.at(x, y)[c] = sum / 8.0f;
      }
  GpuTexture source = final_half_texture(scene.px, W, H), motion = final_half_texture(velocity.px, W, H),
             expected = final_half_texture(want.px, W, H);
  auto draw = [&](GpuTexture t, GpuTexture vel, f32 speed_blur) {
    renderer_post_state(r)->speed_blur = speed_blur;
    RendererFinalInputs in = {};
    in.scene_color = t;
    in.velocity = vel;
    return draw_final<u8>(r, out, in, W, H);
  };
  std::vector<u8> blurred = draw(source, motion, 1.0f);
  EXPECT_EQ(fs->drawn_material, fs->standard_final_fx);
  EXPECT_EQ(fs->drawn_row, row);
  if (getenv("QN_TEST_SAVE_PNG")) save_png("final_speed_blur.png", W, H, blurred.data());
  std::vector<u8> reference = draw(expected, GpuTexture{}, 0.0f), plain = draw(source, GpuTexture{}, 0.0f);
  u32 moved = 0;
  for (u32 i = 0; i < W * H; i++)
    for (u32 c = 0; c < 3; c++) {
      ASSERT_NEAR(blurred[i * 4 + c], reference[i * 4 + c], 1) << "pixel " << i % W << "," << i / W << " channel " << c;
      if (i / W >= H / 2) {
        ASSERT_EQ(blurred[i * 4 + c], plain[i * 4 + c]) << "pixel at rest " << i % W << "," << i / W;
      }
      moved += blurred[i * 4 + c] != plain[i * 4 + c];
    }
  EXPECT_GT(moved, 4u * 16u * 3u);  // the moving box's four rows are smeared over 16+ columns
  // At rest: no velocity target, the default black one.
  EXPECT_EQ(draw(source, GpuTexture{}, 1.0f), plain);
  EXPECT_EQ(fs->drawn_row, row);
  for (GpuTexture t : {source, motion, expected}) gpu_destroy_texture(t);
}

// Without an output target the frame ends in the device's back buffer, whose views are sRGB: the
// final pass draws there with the program that leaves the encoding to the view, so a flat clear
// colour comes out encoded once, and the validation layer (checked by the fixture) stays silent.
TEST_F(FinalPass, WholeFrameIntoTheHeadlessBackBuffer) {
  RendererInitDesc d = {};
  d.clear_color = ColorF32{0.5f, 0.5f, 0.5f, 1.0f};
  RendererState* r = make(d);
  ASSERT_TRUE(r);
  ASSERT_FALSE(renderer_output_target_set(r));
  renderer_set_exposure_ev100(r, 0.0f);
  CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  draw_until_compiled(r, &f);
  GpuTexture copy = gpu_make_target_copy_texture(GpuRenderTarget{}, 16, 16);
  ASSERT_NE(copy.gen, 0u);
  u32 draws = renderer_final_state(r)->draws;
  gpu_begin_frame();
  renderer_draw_frame(r, &f);
  ASSERT_TRUE(gpu_copy_texture_region(copy, GpuRenderTarget{}, 0, 0, 16, 16));
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_EQ(renderer_final_state(r)->draws, draws + 1);

  std::vector<u8> px(16 * 16 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(copy, 0, 0, px.data(), px.size()));
  if (getenv("QN_TEST_SAVE_PNG")) save_png("final_back_buffer.png", 16, 16, px.data());
  for (u32 i = 0; i < 16 * 16; i++) {
    for (u32 c = 0; c < 3; c++) ASSERT_NEAR(px[i * 4 + c], 128, 3) << "pixel " << i << " channel " << c;
    ASSERT_EQ(px[i * 4 + 3], 255);
  }
}

// The pre-passes: RCAS only when an aberrated source would blur the inline sharpening, and the
// split final only when a spatial upscaler has a smaller scene to enlarge.
TEST_F(FinalPass, SharpeningAndSplitPrePasses) {
  RendererInitDesc d = {};
  own_output(&d, 16, 8);
  RendererState* r = make(d);
  RendererFinalState* fs = renderer_final_state(r);
  wait_ready(fs->rcas);
  wait_ready(fs->grade.bake);
  GpuRenderTargetDesc sd = {};
  sd.name = "test small scene";
  sd.width = 8;
  sd.height = 4;
  sd.color_count = 1;
  sd.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  GpuRenderTarget scene = gpu_make_render_target(&sd);
  GpuTexture colour = gpu_get_render_target_texture(scene, 0);
  auto frame = [&](u32 mode) {
    gpu_begin_frame();
    GpuPassDesc clear = {};
    clear.render_target = scene;
    clear.clear_color[0] = 0.5f;
    gpu_begin_pass(&clear);
    gpu_end_pass();
    RendererFinalInputs in = {};
    in.scene_color = colour;
    in.sharpening = 0.5f;
    in.sharpening_mode = mode;
    renderer_final_inputs(r, &in);
    gpu_end_frame();
  };
  frame(2);  // RCAS asked for, but no aberration: sharpening stays inline
  EXPECT_EQ(fs->inputs.scene_color.idx, colour.idx);
  EXPECT_EQ(fs->inputs.sharpening_mode, 2u);
  renderer_post_state(r)->chromatic_aberration = 0.5f;
  frame(1);  // CAS: never a pre-pass
  EXPECT_EQ(fs->inputs.scene_color.idx, colour.idx);
  frame(2);
  EXPECT_NE(fs->inputs.scene_color.idx, colour.idx);
  EXPECT_EQ(fs->inputs.sharpening_mode, 0u);
  EXPECT_FLOAT_EQ(fs->inputs.sharpening, 0.0f);
  EXPECT_NE(fs->rcas_target.gen, 0u);
  renderer_post_state(r)->chromatic_aberration = 0;

  // No spatial upscaler: no split. With one, the 8x4 scene is graded at its size first.
  frame(0);
  EXPECT_EQ(fs->split_result.gen, 0u);
  ASSERT_TRUE(renderer_set_spatial_upscaler(r, 1));
  EXPECT_FALSE(renderer_set_spatial_upscaler(r, 3));
  wait_ready(renderer_final_split_pipeline(r, (u32)fs->split_rows[0]));
  wait_ready(renderer_spatial_upscale_pipeline(r, 1));
  frame(0);
  EXPECT_NE(fs->split_result.gen, 0u);
  f32 w = 0, h = 0;
  gpu_get_render_target_size(fs->split_target, 0, &w, &h);
  EXPECT_EQ(w, 8.0f);
  EXPECT_EQ(h, 4.0f);
  // A custom final material draws everything itself: no split.
  std::string log = logged([&] {
    EXPECT_TRUE(renderer_set_final_material(r, renderer_create_builtin_material(r, "custom_final", renderer_final_variant(0),
                                                                                renderer_final_material_shader(), nullptr)));
  });
  EXPECT_NE(log.find("a custom final grades at output res; the spatial upscaler draws only the default final"),
            std::string::npos);
  frame(0);
  EXPECT_EQ(fs->split_result.gen, 0u);
}

// Each refusal of the spatial upscaler with its text, the current kind kept; 0 is taken by every
// output, and a custom final material is told it is not upscaled.
TEST_F(FinalPass, SpatialUpscalerRefusals) {
  struct Case {
    const char* name;
    u32 output_mode, views;
    b32 taau;
    u32 kind;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"kind 3", RENDERER_OUTPUT_FULL, 1, 0, 3, "renderer_set_spatial_upscaler: 3 is not a RendererSpatialUpscaler; kept 0"},
      {"direct", RENDERER_OUTPUT_DIRECT, 1, 0, 1, "renderer_set_spatial_upscaler: refused, TILE output grades in tile memory; kept 0"},
      {"tile", RENDERER_OUTPUT_TILE, 1, 0, 2, "renderer_set_spatial_upscaler: refused, TILE output grades in tile memory; kept 0"},
      {"stereo", RENDERER_OUTPUT_FULL, 2, 0, 1,
       "renderer_set_spatial_upscaler: refused, stereo FULL output grades every view in the output pass; kept 0"},
      {"taau", RENDERER_OUTPUT_FULL, 1, 1, 1, "renderer_set_spatial_upscaler: refused, TAAU already resolves at output res; kept 0"},
      {"bilinear", RENDERER_OUTPUT_FULL, 1, 0, 1, nullptr},
      {"edge", RENDERER_OUTPUT_FULL, 1, 0, 2, nullptr},
  };
  for (const Case& c : cases) {
    RendererInitDesc d = {};
    GpuRenderTarget out = own_output(&d, 16, 16, c.views);
    if (c.output_mode != RENDERER_OUTPUT_FULL) {  // TILE and DIRECT draw into a target with depth
      gpu_destroy_render_target(out);
      out = output(16, 16, GPU_TEXTURE_FORMAT_RGBA8, 1);
      d.output_target = (u64)out.gen << 32 | out.idx;
    }
    d.output_mode = c.output_mode;
    if (c.taau) d.gbuffer_enabled = 1, d.upscale = 1;
    RendererState* r = make(d);
    ASSERT_TRUE(r) << c.name;
    ASSERT_EQ(renderer_is_taau(r), (bool)c.taau) << c.name;
    ASSERT_EQ(renderer_output_mode(r), c.output_mode) << c.name;
    std::string log = logged([&] { EXPECT_EQ(renderer_set_spatial_upscaler(r, c.kind), !c.refusal) << c.name; });
    if (c.refusal) {
      EXPECT_NE(log.find(c.refusal), std::string::npos) << c.name << ": " << log;
      if (renderer_final_state(r)) {
        EXPECT_EQ(renderer_final_state(r)->spatial_upscaler, 0u) << c.name;
      }
    } else {
      EXPECT_EQ(log, "") << c.name;
      EXPECT_EQ(renderer_final_state(r)->spatial_upscaler, c.kind) << c.name;
      u64 custom = renderer_create_builtin_material(r, "custom_final", renderer_final_variant(0),
                                                    renderer_final_material_shader(), nullptr);
      ASSERT_TRUE(renderer_set_final_material(r, custom));
      renderer_set_spatial_upscaler(r, 0);
      log = logged([&] { EXPECT_TRUE(renderer_set_spatial_upscaler(r, c.kind)); });
      EXPECT_NE(log.find("renderer_set_spatial_upscaler: the custom final material grades at output res; only the "
                         "default final is upscaled"),
                std::string::npos)
          << c.name << ": " << log;
    }
    EXPECT_TRUE(renderer_set_spatial_upscaler(r, 0)) << c.name;
    renderer_shutdown(r);
    gpu_destroy_render_target(out);
  }
}

// The upscaler pipelines are made once per output configuration and kind, not from a frame, and
// destroyed with the renderer.
TEST_F(FinalPass, SpatialUpscalerPipelinesAreCachedByKind) {
  RendererInitDesc d = {};
  GpuRenderTarget out = own_output(&d, 16, 16);
  RendererState* r = make(d);
  RendererFinalState* fs = renderer_final_state(r);
  ASSERT_TRUE(renderer_set_spatial_upscaler(r, 1));
  ASSERT_TRUE(renderer_set_spatial_upscaler(r, 1));
  EXPECT_EQ(fs->upscaler_count, 1u);
  const GpuPipeline bilinear = renderer_spatial_upscale_pipeline(r, 1);
  ASSERT_TRUE(renderer_set_spatial_upscaler(r, 2));
  ASSERT_TRUE(renderer_set_spatial_upscaler(r, 1));
  EXPECT_EQ(fs->upscaler_count, 2u);
  const GpuPipeline again = renderer_spatial_upscale_pipeline(r, 1);
  EXPECT_TRUE(again.idx == bilinear.idx && again.gen == bilinear.gen);
  EXPECT_NE(renderer_spatial_upscale_pipeline(r, 2).idx, bilinear.idx);
  renderer_set_in_frame(r, 1);
  EXPECT_DEATH(renderer_set_spatial_upscaler(r, 2), "renderer_set_spatial_upscaler: outside draw_frame");
  renderer_set_in_frame(r, 0);
  const GpuPipeline edge = renderer_spatial_upscale_pipeline(r, 2);
  renderer_shutdown(r);
  // The renderer's end hands back every upscaler it made.
  EXPECT_EQ(gpu_pipeline_status(bilinear), 2u);
  EXPECT_EQ(gpu_pipeline_status(edge), 2u);
  gpu_destroy_render_target(out);
}

// The sum of squared neighbour differences of one channel of an RGBA8 image.
f64 upscale_gradient_energy(const std::vector<u8>& px, u32 w, u32 h, u32 channel) {
  f64 e = 0;
  for (u32 y = 0; y + 1 < h; y++)
    for (u32 x = 0; x + 1 < w; x++) {
      f64 v = px[(y * w + x) * 4 + channel];
      f64 dx = v - px[(y * w + x + 1) * 4 + channel], dy = v - px[((y + 1) * w + x) * 4 + channel];
      e += dx * dx + dy * dy;
    }
  return e;
}

// At render scale 0.5 the graded half-size frame is enlarged into the output: the bilinear
// upscaler gives the bilinear filtering of the graded image, and the edge-adaptive one keeps a
// slanted edge steeper (more gradient energy) without leaving the range of the texels around it.
TEST_F(FinalPass, UpscalersEnlargeTheGradedHalfSizeFrame) {
  constexpr u32 OW = 64, OH = 32, SW = OW / 2, SH = OH / 2;
  GpuRenderTarget out;
  RendererState* r = make_graded(OW, OH, &out, GPU_TEXTURE_FORMAT_RGBA8, 0.5f);
  u32 render_width = 0, render_height = 0;
  renderer_get_render_size(r, &render_width, &render_height);
  ASSERT_EQ(render_width, SW);
  ASSERT_EQ(render_height, SH);
  std::vector<f32> texels(SW * SH * 4, 1.0f);
  for (u32 y = 0; y < SH; y++)
    for (u32 x = 0; x < SW; x++)
      for (u32 c = 0; c < 3; c++) texels[(y * SW + x) * 4 + c] = (f32)x * 0.6f + (f32)y < 14.0f ? 0.02f : 0.6f;
  GpuTexture scene = gpu_make_texture_rgba_float(SW, SH, texels.data(), 0);
  ASSERT_NE(scene.gen, 0u);

  std::vector<u8> graded, shown[3];
  for (u32 kind : {1u, 2u}) {
    ASSERT_NO_FATAL_FAILURE(upscaled_frame(r, out, scene, kind, SW, SH, OW, OH, &graded, &shown[kind]));
    if (getenv("QN_SAVE_FRAMES")) save_png(kind == 1 ? "upscale_bilinear.png" : "upscale_edge.png", OW, OH, shown[kind].data());
  }
  auto texel = [&](i32 x, i32 y, u32 c) { return clamped_texel(graded, SW, SH, x, y, c); };
  ASSERT_GT(texel(SW - 1, SH - 1, 1) - texel(0, 0, 1), 100.0);  // the edge survives the grade
  for (u32 y = 0; y < OH; y++)
    for (u32 x = 0; x < OW; x++) {
      f64 u = ((f64)x + 0.5) * SW / OW - 0.5, v = ((f64)y + 0.5) * SH / OH - 0.5;
      i32 x0 = (i32)floor(u), y0 = (i32)floor(v);
      f64 fx = u - x0, fy = v - y0;
      for (u32 c = 0; c < 3; c++) {
        f64 want = (texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx) * (1 - fy) +
                   (texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx) * fy;
        ASSERT_NEAR(shown[1][(y * OW + x) * 4 + c], want, 2.0) << x << "," << y << " channel " << c;
        f64 lo = 255, hi = 0;
        for (i32 j = 0; j < 2; j++)
          for (i32 i = 0; i < 2; i++) lo = fmin(lo, texel(x0 + i, y0 + j, c)), hi = fmax(hi, texel(x0 + i, y0 + j, c));
        const f64 e = shown[2][(y * OW + x) * 4 + c];
        ASSERT_TRUE(e >= lo - 1 && e <= hi + 1) << x << "," << y << ": " << e << " outside " << lo << ".." << hi;
      }
    }
  const f64 bilinear = upscale_gradient_energy(shown[1], OW, OH, 1), edge = upscale_gradient_energy(shown[2], OW, OH, 1);
  EXPECT_GT(edge, bilinear) << edge << " " << bilinear;
  gpu_destroy_texture(scene);
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

// The split final grades the whole scene colour into the render-size target: each of its texels
// is graded from the scene texel under it, so a scene dark but for its last quarter column and
// row comes out of the split with the same quarter lit and the rest dark.
TEST_F(FinalPass, TheSplitFinalGradesTheWholeScene) {
  constexpr u32 OW = 64, OH = 32, SW = OW / 2, SH = OH / 2;
  GpuRenderTarget out;
  RendererState* r = make_graded(OW, OH, &out, GPU_TEXTURE_FORMAT_RGBA8, 0.5f);
  std::vector<f32> texels(SW * SH * 4, 1.0f);
  for (u32 y = 0; y < SH; y++)
    for (u32 x = 0; x < SW; x++)
      for (u32 c = 0; c < 3; c++) texels[(y * SW + x) * 4 + c] = x >= SW * 3 / 4 || y >= SH * 3 / 4 ? 0.6f : 0.02f;
  GpuTexture scene = gpu_make_texture_rgba_float(SW, SH, texels.data(), 0);
  ASSERT_NE(scene.gen, 0u);
  std::vector<u8> graded, shown;
  ASSERT_NO_FATAL_FAILURE(upscaled_frame(r, out, scene, 1, SW, SH, OW, OH, &graded, &shown));
  const u8 dark = graded[1], lit = graded[((SH - 1) * SW + SW - 1) * 4 + 1];
  ASSERT_GT(lit - dark, 100);
  for (u32 y = 0; y < SH; y++)
    for (u32 x = 0; x < SW; x++) {
      const bool bright = x >= SW * 3 / 4 || y >= SH * 3 / 4;
      ASSERT_EQ(graded[(y * SW + x) * 4 + 1], bright ? lit : dark) << x << "," << y;
    }
  gpu_destroy_texture(scene);
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

// The profiler's scopes timed by the GPU layer's timers, as the shell binds them.
GpuTimer scope_timer(u64 h) { return GpuTimer{(u32)h, (u32)(h >> 32)}; }
const PerfGpuTimerFns k_scope_timers = {
    [](const char* name) {
      GpuTimer t = gpu_make_timer(name);
      return (u64)t.gen << 32 | t.idx;
    },
    [](u64 h) { gpu_destroy_timer(scope_timer(h)); }, [](u64 h) { gpu_timer_begin(scope_timer(h)); },
    [](u64 h) { gpu_timer_end(scope_timer(h)); },
    [](u64 h) {
      GpuTimerResult t = gpu_timer_result(scope_timer(h));
      return PerfGpuTimerResult{t.start_ms, t.second_ms, t.end_ms, t.valid};
    }};

// While the GPU is profiled the split final is timed in its own scope "g.final_split"; opened
// inside another step's scope it leaves that scope open, for its owner to close.
TEST_F(FinalPass, TheSplitFinalIsTimedInItsOwnScope) {
  perf_gpu_timers_bind(&k_scope_timers);
  constexpr u32 OW = 32, OH = 16, SW = OW / 2, SH = OH / 2;
  GpuRenderTarget out;
  RendererState* r = make_graded(OW, OH, &out, GPU_TEXTURE_FORMAT_RGBA8, 0.5f);
  std::vector<f32> texels(SW * SH * 4, 0.5f);
  GpuTexture scene = gpu_make_texture_rgba_float(SW, SH, texels.data(), 0);
  ASSERT_NE(scene.gen, 0u);
  auto has_scope = [](const char* name) {
    for (u32 i = 0; i < perf_gpu_scope_count(); i++)
      if (!strcmp(perf_gpu_scope_name(i), name)) return true;
    return false;
  };
  std::vector<u8> graded, shown;
  perf_gpu_profile_set(1);  // a change of level starts the scope table afresh
  ASSERT_FALSE(has_scope("g.final_split"));
  ASSERT_NO_FATAL_FAILURE(upscaled_frame(r, out, scene, 1, SW, SH, OW, OH, &graded, &shown));
  EXPECT_TRUE(has_scope("g.final_split"));
  EXPECT_FALSE(perf_gpu_scope_is_open());

  perf_gpu_profile_set(0);
  perf_gpu_profile_set(1);
  gpu_begin_frame();
  perf_gpu_scope_begin("test.enclosing");
  RendererFinalInputs in = {};
  in.scene_color = scene;
  renderer_final_inputs(r, &in);
  EXPECT_NE(renderer_final_state(r)->split_result.gen, 0u);
  EXPECT_TRUE(perf_gpu_scope_is_open());
  perf_gpu_scope_end();
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_TRUE(has_scope("test.enclosing"));
  EXPECT_FALSE(has_scope("g.final_split"));
  perf_gpu_profile_set(0);
  perf_gpu_timers_bind(nullptr);
  gpu_destroy_texture(scene);
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

// Into an sRGB output the bilinear upscaler decodes the graded codes it filters and the output
// encodes them again: where the filter reads one flat block the output shows that block's code
// exactly (from the sRGB curve's linear toe to near white), and elsewhere the nearest code of the
// filtered value.
TEST_F(FinalPass, TheBilinearUpscaleIntoAnSrgbOutputKeepsTheGradedCodes) {
  constexpr u32 OW = 128, OH = 64, SW = OW / 2, SH = OH / 2, B = 4;
  GpuRenderTarget out;
  RendererState* r = make_graded(OW, OH, &out, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 0.5f);
  renderer_post_state(r)->post_exposure = 1.5f;  // the brightest blocks reach white
  // Flat B x B blocks whose levels climb from near black to well past white, a channel apart.
  std::vector<f32> texels(SW * SH * 4, 1.0f);
  for (u32 y = 0; y < SH; y++)
    for (u32 x = 0; x < SW; x++)
      for (u32 c = 0; c < 3; c++) {
        const u32 block = (y / B) * (SW / B) + x / B;
        texels[(y * SW + x) * 4 + c] = 0.0004f * powf(1.085f, (f32)block + 9.0f * (f32)c);
      }
  GpuTexture scene = gpu_make_texture_rgba_float(SW, SH, texels.data(), 0);
  ASSERT_NE(scene.gen, 0u);
  std::vector<u8> graded, shown;
  ASSERT_NO_FATAL_FAILURE(upscaled_frame(r, out, scene, 1, SW, SH, OW, OH, &graded, &shown));
  auto texel = [&](i32 x, i32 y, u32 c) { return clamped_texel(graded, SW, SH, x, y, c); };
  u32 lowest = 255, highest = 0;
  for (u32 y = 0; y < OH; y++)
    for (u32 x = 0; x < OW; x++) {
      f64 u = ((f64)x + 0.5) * SW / OW - 0.5, v = ((f64)y + 0.5) * SH / OH - 0.5;
      i32 x0 = (i32)floor(u), y0 = (i32)floor(v);
      f64 fx = u - x0, fy = v - y0;
      for (u32 c = 0; c < 3; c++) {
        const f64 a = texel(x0, y0, c), b = texel(x0 + 1, y0, c), e = texel(x0, y0 + 1, c), g = texel(x0 + 1, y0 + 1, c);
        const u8 got = shown[(y * OW + x) * 4 + c];
        if (a == b && a == e && a == g) {
          ASSERT_EQ(got, (u8)a) << x << "," << y << " channel " << c;
          lowest = a < lowest ? (u32)a : lowest;
          highest = a > highest ? (u32)a : highest;
        } else {
          const f64 want = (a * (1 - fx) + b * fx) * (1 - fy) + (e * (1 - fx) + g * fx) * fy;
          ASSERT_NEAR(got, want, 1.0) << x << "," << y << " channel " << c;
        }
      }
    }
  // The flat blocks reach into the curve's linear toe (codes up to 10) and close to white.
  EXPECT_LE(lowest, 10u);
  EXPECT_GE(highest, 220u);
  gpu_destroy_texture(scene);
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

// The cooked effect forms of the final program: each embedded blob is a whole shader variant blob
// (magic, version, its own length, its type, on a 16-byte boundary), the effect table's display,
// noise and display-noise rows draw with it, and the display form draws its effect: a half fade
// of the flat grey comes out as the encoded half level.
TEST_F(FinalPass, EffectFormsAreEmbeddedBlobsTheRowsDrawWith) {
  struct Form {
    const unsigned char* (*bytes)();
    unsigned long long (*size)();
    u32 bits;
  };
  const Form forms[] = {{embed_standard_final_fx_display, embed_standard_final_fx_display_size, RENDERER_FX_DISPLAY},
                        {embed_standard_final_fx_noise, embed_standard_final_fx_noise_size, RENDERER_FX_NOISE},
                        {embed_standard_final_fx_display_noise, embed_standard_final_fx_display_noise_size,
                         RENDERER_FX_DISPLAY | RENDERER_FX_NOISE}};
  static const u8 k_magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
  GpuRenderTarget out;
  RendererState* r = make_graded(16, 8, &out);
  RendererFinalState* fs = renderer_final_state(r);
  for (const Form& f : forms) {
    const BlobAssetHeader* h = (const BlobAssetHeader*)f.bytes();
    EXPECT_EQ(memcmp(h, k_magic, 8), 0) << f.bits;
    EXPECT_EQ(h->version, 23u) << f.bits;
    EXPECT_EQ(h->asset_size, f.size()) << f.bits;
    EXPECT_EQ(h->asset_type_hash, fnv1a32("ShaderVariantBlobAsset")) << f.bits;
    EXPECT_EQ((uintptr_t)h % 16, 0u) << f.bits;
    const ShaderVariantBlobAsset* v = renderer_final_fx_variant(f.bits);
    ASSERT_EQ((const void*)v, (const void*)h) << f.bits;
    u32 n = 0;
    const u8* code = blob_array<u8>(&v->fs_bytecode, "u8", &n);
    ASSERT_GT(n, 0u);
    i32 row = fs->variant_rows[f.bits][0];
    ASSERT_GE(row, 0);
    EXPECT_TRUE(fs->rows[row].effect_form);
    EXPECT_EQ((const void*)fs->rows[row].desc.fs_code, (const void*)code) << f.bits;
    u32 full_n = 0;
    EXPECT_NE((const void*)code, (const void*)blob_array<u8>(&renderer_final_variant(0)->fs_bytecode, "u8", &full_n));
    GpuPipeline p = renderer_final_row_pipeline(r, (u32)row);
    wait_ready(p);
    EXPECT_EQ(gpu_pipeline_status(p), 1u) << f.bits;
  }
  for (u32 bits : {0u, 1u, 3u, 5u, 7u}) EXPECT_EQ(renderer_final_fx_variant(bits), nullptr) << bits;

  renderer_post_state(r)->fade = 0.5f;
  ASSERT_EQ(renderer_final_effects(renderer_post_state(r)), (u32)RENDERER_FX_DISPLAY);
  const f32 grey[3] = {0.2140f, 0.2140f, 0.2140f};  // sRGB 0.5 through the neutral grade
  std::vector<u8> px = flat_frame(r, out, GPU_TEXTURE_FORMAT_RGBA16F, grey);
  EXPECT_EQ(fs->drawn_material, fs->standard_final_fx);
  EXPECT_EQ(fs->drawn_row, fs->variant_rows[RENDERER_FX_DISPLAY][0]);
  const f32 half = 0.107f, level = 255.0f * (1.055f * powf(half, 1 / 2.4f) - 0.055f);
  for (u32 i = 0; i < 16 * 8; i++)
    for (u32 c = 0; c < 3; c++) ASSERT_NEAR(px[i * 4 + c], level, 3) << "pixel " << i;
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

}  // namespace
