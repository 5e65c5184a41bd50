// The final pass and the colour grade: the two GPU blocks byte for byte, the effect bits and
// what DIRECT output cannot draw, the variant chosen per frame, the grade bake's change test and
// its table, and one graded frame read back from the output.
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/rendering/material_internal.h"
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
  // A renderer drawing into an output of its own, its colour grade baked.
  RendererState* make_graded(u32 w, u32 h, GpuRenderTarget* out) {
    RendererInitDesc d = {};
    *out = own_output(&d, w, h);
    RendererState* r = make(d);
    wait_ready(r->final_state->grade.bake);
    return r;
  }
  static void wait_ready(GpuPipeline p) { gpu_test_wait_pipeline(p); }
  static void wait_ready(GpuComputePipeline p) { gpu_test_wait_pipeline(p); }
  // The row's pipeline for the output configuration, compiled.
  static void ready(RendererState* r, i32 row) {
    if (row >= 0) wait_ready(renderer_final_row_pipeline(r, (u32)row));
  }
  static std::string row_name(RendererState* r, i32 row) {
    return row >= 0 ? std::string(r->final_state->rows[row].name) : std::string("(none)");
  }
};

TEST_F(FinalPass, CreationMakesTheVariantTable) {
  RendererState* r = make();
  RendererFinalState* fs = r->final_state;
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
  ASSERT_EQ(s->view_count, 2u);
  for (u32 b = 0; b < 8; b++)
    for (u32 k = 0; k < 3; k++) EXPECT_EQ(s->final_state->variant_rows[b][k], -1);
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(s->final_state->split_rows[i], -1);
  s->post.grain = 0.1f;
  ready(s, s->final_state->material_row[1]);
  RendererFinalChoice c = renderer_final_choose(s);
  EXPECT_EQ(c.material, s->final_state->standard_final_fx);
  EXPECT_EQ(c.row, s->final_state->material_row[1]);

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
  ASSERT_TRUE(d->direct_output);
  EXPECT_EQ(renderer_find_feature(d, "qn_final"), 0u);
}

TEST_F(FinalPass, TheFrameChoosesItsVariant) {
  RendererState* r = make();
  RendererFinalState* fs = r->final_state;
  RendererFinalChoice c = renderer_final_choose(r);
  EXPECT_EQ(c.material, fs->standard_final);
  EXPECT_EQ(row_name(r, c.row), "standard_final");
  EXPECT_EQ(renderer_final_blocker(&r->post), nullptr);

  r->post.grain = 0.1f;
  ready(r, fs->variant_rows[4][0]);
  for (u32 mode : {0u, 1u, 2u}) {
    fs->inputs.sharpening_mode = mode;
    c = renderer_final_choose(r);
    EXPECT_EQ(c.material, fs->standard_final_fx);
    EXPECT_EQ(row_name(r, c.row), "standard_final_fx_noise") << mode;
  }
  r->post.chromatic_aberration = 0.3f;
  fs->inputs.sharpening_mode = 2;
  ready(r, fs->variant_rows[5][2]);
  EXPECT_EQ(row_name(r, renderer_final_choose(r).row), "standard_final_fx_source_noise_rcas");
  r->post.debug_nan = 1;
  ready(r, fs->material_row[1]);
  EXPECT_EQ(renderer_final_choose(r).row, fs->material_row[1]);
  r->post = renderer_default_post_processing();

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
  RendererFinalState* fs = r->final_state;
  const RendererMaterial* m = material_record_of(r, fs->standard_final);
  ASSERT_NE(m, nullptr);
  ASSERT_GE(m->pipeline_index, 0);
  const RendererPipelineRecord* rec = &r->pipeline_records[m->pipeline_index];
  EXPECT_STREQ(rec->name, "standard_final");
  u32 n = 0;
  ASSERT_NE(rec->base, nullptr);
  EXPECT_EQ((const void*)rec->base->fs_code, (const void*)blob_array<u8>(&renderer_final_variant(0)->fs_bytecode, "u8", &n));
  // The row's description is the cooked program's: six textures and two blocks, in binding order.
  const GpuPipelineDesc* d = &fs->rows[fs->material_row[0]].desc;
  ASSERT_EQ(d->texture_bindings.count, 6u);
  const u32 bindings[6] = {0, 1, 4, 5, 6, 7};
  for (u32 i = 0; i < 6; i++) EXPECT_EQ(d->texture_bindings.items[i].texture_binding, bindings[i]);
  ASSERT_EQ(d->uniform_blocks.count, 2u);
  EXPECT_EQ(d->uniform_blocks.items[0].name_hash, fnv1a32("FinalParams"));
  EXPECT_EQ(d->uniform_blocks.items[0].size, (u32)sizeof(FinalParams));

  u64 single = fs->standard_final;
  i32 single_row = fs->material_row[0];
  u32 rows = fs->row_count, materials = r->materials.count;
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
  EXPECT_EQ(r->materials.count, materials + 1);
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
    ASSERT_EQ(r->output_mode, (u32)RENDERER_OUTPUT_TILE);
    RendererFinalState* fs = r->final_state;
    std::string log = logged([&] { EXPECT_FALSE(renderer_set_final_material(r, custom)); });
    EXPECT_NE(log.find("TILE output needs a final shader that reads the in-tile surface (@tile_input, or its "
                       "QN_TILE_INPUT variant); kept the current one"),
              std::string::npos)
        << log;
    EXPECT_EQ(fs->current, fs->standard_final);
    // The same program marked as reading the tile surface is accepted.
    RendererMaterial* m = material_record_of(r, custom);
    r->pipeline_records[m->pipeline_index].base->tile_input = 1;
    EXPECT_TRUE(renderer_set_final_material(r, custom));
    EXPECT_EQ(fs->current, custom);
  }
}

TEST_F(FinalPass, FinalBlockBytes) {
  RendererInitDesc d = {};
  own_output(&d, 8, 4);
  RendererState* r = make(d);
  PostProcessingParams& p = r->post;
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
  p.canvas_texture = r->default_textures[TEXTURE_DEFAULT_ORM];
  p.canvas_strength = 0.5f;
  p.canvas_tile_px = 0;  // no tile size: no canvas
  p.fade = 0.25f;
  p.grain = 0.05f;
  p.edge_tint2_color[2] = 0.75f;
  p.edge_tint2_outer = 0.6f;
  p.dither = 0.5f;
  p.speed_blur = 0.15f;
  p.debug_nan = 1;
  r->scene.time = 12.5f;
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
  EXPECT_EQ(u32_at(b, 92), gpu_get_texture_srv_index(r->default_textures[TEXTURE_DEFAULT_WHITE]));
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
  EXPECT_EQ(u32_at(b, 92), gpu_get_texture_srv_index(r->default_textures[TEXTURE_DEFAULT_ORM]));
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
  ASSERT_EQ(r->output_mode, (u32)RENDERER_OUTPUT_TILE);
  r->post.chromatic_aberration = 0.5f;
  r->post.speed_blur = 0.5f;
  FinalParams b;
  final_params_fill(r, nullptr, 0.3f, 5, 1, &b);
  EXPECT_EQ(u32_at(b, 20), 0u);
  EXPECT_EQ(u32_at(b, 40), 0u);
  EXPECT_FLOAT_EQ(f32_at(b, 84), 0.0f);
  EXPECT_FLOAT_EQ(f32_at(b, 228), 0.0f);
  EXPECT_EQ(u32_at(b, 188), r->sample_count);
}

TEST_F(FinalPass, GradeBakesOnlyWhenTheBlockChanges) {
  RendererState* r = make();
  GradeLut* lut = &r->final_state->grade;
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
  RendererFinalState* fs = r->final_state;
  GpuRenderTargetDesc sd = {};
  sd.name = "test scene";
  sd.width = 16;
  sd.height = 8;
  sd.color_count = 1;
  sd.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  GpuRenderTarget scene = gpu_make_render_target(&sd);
  GpuPipeline p = renderer_final_row_pipeline(r, (u32)fs->material_row[0]);
  wait_ready(p);
  ASSERT_EQ(gpu_pipeline_status(p), 1u);

  gpu_begin_frame();
  GpuPassDesc clear = {};
  clear.render_target = scene;
  clear.clear_color[0] = clear.clear_color[1] = clear.clear_color[2] = 0.2140f;  // sRGB 0.5
  clear.clear_color[3] = 1;
  gpu_begin_pass(&clear);
  gpu_end_pass();
  RendererFinalInputs in = {};
  in.scene_color = gpu_get_render_target_texture(scene, 0);
  renderer_final_inputs(r, &in);
  GpuPassDesc pd = {};
  pd.render_target = out;
  gpu_begin_pass(&pd);
  renderer_draw_final_blit(r);
  gpu_end_pass();
  gpu_end_frame();
  EXPECT_EQ(fs->draws, 1u);
  EXPECT_EQ(fs->drawn_material, fs->standard_final);
  EXPECT_EQ(fs->grade.bakes, 1u);

  std::vector<u8> px(16 * 8 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(out, 0), 0, 0, px.data(), px.size()));
  if (getenv("QN_TEST_SAVE_PNG")) save_png("final_graded.png", 16, 8, px.data());
  for (u32 i = 0; i < 16 * 8; i++) {
    for (u32 c = 0; c < 3; c++) ASSERT_NEAR(px[i * 4 + c], 128, 3) << "pixel " << i;
    ASSERT_EQ(px[i * 4 + 3], 255);
  }
}

// Grain on a flat scene: every pixel moves by at most half the grain around the flat value, the
// pixels spread over the whole band with about as many above as below, and the pattern follows
// the frame's time.
TEST_F(FinalPass, GrainSpreadsEvenlyAroundTheFlatColourAndChangesWithTheTime) {
  const u32 W = 32, H = 16;
  GpuRenderTarget out;
  RendererState* r = make_graded(W, H, &out);
  RendererFinalState* fs = r->final_state;
  r->post.grain = 0.2f;
  ASSERT_EQ(renderer_final_effects(&r->post), (u32)RENDERER_FX_NOISE);
  GpuPipeline noise = renderer_final_row_pipeline(r, (u32)fs->variant_rows[RENDERER_FX_NOISE][0]);
  wait_ready(noise);
  ASSERT_EQ(gpu_pipeline_status(noise), 1u);
  std::vector<f32> flat(W * H * 4, 0.2140f);  // sRGB 0.5 through the neutral grade
  GpuTextureDesc td = {};
  td.data = flat.data();
  td.data_size = (u32)(flat.size() * sizeof(f32));
  td.data_type = 2;
  td.width = W;
  td.height = H;
  GpuTexture scene = gpu_make_texture(&td);
  ASSERT_NE(scene.gen, 0u);
  auto draw = [&](f32 time) {
    r->scene.time = time;
    gpu_begin_frame();
    RendererFinalInputs in = {};
    in.scene_color = scene;
    renderer_final_inputs(r, &in);
    GpuPassDesc pd = {};
    pd.render_target = out;
    gpu_begin_pass(&pd);
    renderer_draw_final_blit(r);
    gpu_end_pass();
    gpu_end_frame();
    EXPECT_EQ(fs->drawn_material, fs->standard_final_fx);
    std::vector<u8> px(W * H * 4);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(out, 0), 0, 0, px.data(), px.size()));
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

// The inline sharpening of a scene the size of the output: each pixel's neighbours, clamped at
// the edges, against the same formula worked on the CPU and drawn through the unsharpened final,
// so the grade is the same on both sides. A half-size scene is sharpened the same way from its
// filtered reads.
TEST_F(FinalPass, SharpeningReadsTheNeighboursOfEachPixel) {
  const u32 W = 16, H = 8;
  GpuRenderTarget out;
  RendererState* r = make_graded(W, H, &out);
  RendererFinalState* fs = r->final_state;
  GpuPipeline p = renderer_final_row_pipeline(r, (u32)fs->material_row[0]);
  wait_ready(p);
  ASSERT_EQ(gpu_pipeline_status(p), 1u);
  // The scene has the output's size: the standard program's texel form draws.
  GpuPipeline texel = renderer_final_row_texel_pipeline(r, (u32)fs->material_row[0]);
  wait_ready(texel);
  ASSERT_EQ(gpu_pipeline_status(texel), 1u);
  ASSERT_NE(texel.idx, p.idx);

  // A pattern of steps in every direction, and what a sharpening of 0.5 makes of it.
  const f32 amount = 0.5f;
  std::vector<f32> scene(W * H * 4), sharp(W * H * 4);
  auto at = [&](i32 x, i32 y, u32 c) {
    x = x < 0 ? 0 : x >= (i32)W ? (i32)W - 1 : x;
    y = y < 0 ? 0 : y >= (i32)H ? (i32)H - 1 : y;
    return scene[((u32)y * W + (u32)x) * 4 + c];
  };
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      for (u32 c = 0; c < 4; c++)
        scene[(y * W + x) * 4 + c] = c == 3 ? 1.0f : 0.05f + 0.04f * (f32)((x * 7 + y * 3 + c * 5) % 9);
  for (i32 y = 0; y < (i32)H; y++)
    for (i32 x = 0; x < (i32)W; x++)
      for (u32 c = 0; c < 4; c++) {
        f32 v = at(x, y, c);
        f32 n = at(x + 1, y, c) + at(x - 1, y, c) + at(x, y + 1, c) + at(x, y - 1, c);
        sharp[((u32)y * W + (u32)x) * 4 + c] = c == 3 ? 1.0f : fmaxf(v + (v - n * 0.25f) * amount, 0.0f);
      }
  auto texture = [](const std::vector<f32>& px, u32 w, u32 h) {
    GpuTextureDesc td = {};
    td.data = px.data();
    td.data_size = (u32)(px.size() * sizeof(f32));
    td.data_type = 2;  // RGBA16F
    td.width = w;
    td.height = h;
    return gpu_make_texture(&td);
  };
  GpuTexture pattern = texture(scene, W, H), expected = texture(sharp, W, H);
  ASSERT_NE(pattern.gen, 0u);
  ASSERT_NE(expected.gen, 0u);

  auto draw = [&](GpuTexture t, f32 sharpening, GpuPipeline drawn) {
    gpu_begin_frame();
    RendererFinalInputs in = {};
    in.scene_color = t;
    in.sharpening = sharpening;
    renderer_final_inputs(r, &in);
    FinalParams b;
    final_params_fill(r, nullptr, sharpening, 0, 0, &b);
    EXPECT_EQ(b.scene_texel, drawn.idx == texel.idx ? 1u : 0u);
    GpuPassDesc pd = {};
    pd.render_target = out;
    gpu_begin_pass(&pd);
    renderer_draw_final_blit(r);
    gpu_end_pass();
    gpu_end_frame();
    EXPECT_EQ(fs->drawn_pipeline.idx, drawn.idx);
    std::vector<u8> px(W * H * 4);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(out, 0), 0, 0, px.data(), px.size()));
    return px;
  };
  auto compare = [&](const std::vector<u8>& sharpened, const std::vector<u8>& reference, const std::vector<u8>& plain) {
    u32 differs = 0;
    for (u32 i = 0; i < W * H; i++)
      for (u32 c = 0; c < 3; c++) {
        EXPECT_NEAR(sharpened[i * 4 + c], reference[i * 4 + c], 2) << "pixel " << i % W << "," << i / W << " channel " << c;
        differs += abs((int)sharpened[i * 4 + c] - (int)plain[i * 4 + c]) > 4;
      }
    // The sharpening shows: the pattern's steps come out steeper than unsharpened.
    EXPECT_GT(differs, W * H);
  };
  std::vector<u8> sharpened = draw(pattern, amount, texel), reference = draw(expected, 0.0f, texel),
                  plain = draw(pattern, 0.0f, texel);
  if (getenv("QN_TEST_SAVE_PNG")) save_png("final_sharpened.png", W, H, sharpened.data());
  compare(sharpened, reference, plain);

  // A half-size scene is read through the filter, the neighbours' reads too: each is the filtered
  // read at the neighbouring pixel's centre, clamped to the edge texels as the sampler clamps.
  const u32 w = W / 2, h = H / 2;
  std::vector<f32> half(w * h * 4);
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++)
      for (u32 c = 0; c < 4; c++) half[(y * w + x) * 4 + c] = c == 3 ? 1.0f : 0.05f + 0.2f * (f32)((x * 5 + y * 3 + c) % 4);
  auto texel_at = [&](i32 x, i32 y, u32 c) {
    x = x < 0 ? 0 : x >= (i32)w ? (i32)w - 1 : x;
    y = y < 0 ? 0 : y >= (i32)h ? (i32)h - 1 : y;
    return half[((u32)y * w + (u32)x) * 4 + c];
  };
  auto filtered = [&](i32 px, i32 py, u32 c) {  // the read at output pixel (px, py)'s centre
    f32 sx = ((f32)px + 0.5f) / (f32)W * (f32)w - 0.5f, sy = ((f32)py + 0.5f) / (f32)H * (f32)h - 0.5f;
    i32 x0 = (i32)floorf(sx), y0 = (i32)floorf(sy);
    f32 fx = sx - (f32)x0, fy = sy - (f32)y0;
    f32 top = texel_at(x0, y0, c) * (1 - fx) + texel_at(x0 + 1, y0, c) * fx;
    f32 bottom = texel_at(x0, y0 + 1, c) * (1 - fx) + texel_at(x0 + 1, y0 + 1, c) * fx;
    return top * (1 - fy) + bottom * fy;
  };
  for (i32 y = 0; y < (i32)H; y++)
    for (i32 x = 0; x < (i32)W; x++)
      for (u32 c = 0; c < 4; c++) {
        f32 v = filtered(x, y, c);
        f32 n = filtered(x + 1, y, c) + filtered(x - 1, y, c) + filtered(x, y + 1, c) + filtered(x, y - 1, c);
        sharp[((u32)y * W + (u32)x) * 4 + c] = c == 3 ? 1.0f : fmaxf(v + (v - n * 0.25f) * amount, 0.0f);
        scene[((u32)y * W + (u32)x) * 4 + c] = v;
      }
  GpuTexture small = texture(half, w, h), small_expected = texture(sharp, W, H), small_plain = texture(scene, W, H);
  compare(draw(small, amount, p), draw(small_expected, 0.0f, texel), draw(small_plain, 0.0f, texel));
  for (GpuTexture t : {pattern, expected, small, small_expected, small_plain}) gpu_destroy_texture(t);
}

// Without an output target the frame ends in the device's back buffer, whose views are sRGB: the
// final pass draws there with the program that leaves the encoding to the view, so a flat clear
// colour comes out encoded once, and the validation layer (checked by the fixture) stays silent.
TEST_F(FinalPass, WholeFrameIntoTheHeadlessBackBuffer) {
  RendererInitDesc d = {};
  d.clear_color = ColorF32{0.5f, 0.5f, 0.5f, 1.0f};
  RendererState* r = make(d);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->output_target_set);
  renderer_set_exposure_ev100(r, 0.0f);
  CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  draw_until_compiled(r, &f);
  GpuTexture copy = gpu_make_target_copy_texture(GpuRenderTarget{}, 16, 16);
  ASSERT_NE(copy.gen, 0u);
  u32 draws = r->final_state->draws;
  gpu_begin_frame();
  renderer_draw_frame(r, &f);
  ASSERT_TRUE(gpu_copy_texture_region(copy, GpuRenderTarget{}, 0, 0, 16, 16));
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_EQ(r->final_state->draws, draws + 1);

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
  RendererFinalState* fs = r->final_state;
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
  r->post.chromatic_aberration = 0.5f;
  frame(1);  // CAS: never a pre-pass
  EXPECT_EQ(fs->inputs.scene_color.idx, colour.idx);
  frame(2);
  EXPECT_NE(fs->inputs.scene_color.idx, colour.idx);
  EXPECT_EQ(fs->inputs.sharpening_mode, 0u);
  EXPECT_FLOAT_EQ(fs->inputs.sharpening, 0.0f);
  EXPECT_NE(fs->rcas_target.gen, 0u);
  r->post.chromatic_aberration = 0;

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
    ASSERT_EQ(r->render_mode == RENDERER_MODE_TAAU, (bool)c.taau) << c.name;
    ASSERT_EQ(r->direct_output ? (u32)RENDERER_OUTPUT_DIRECT : r->output_mode, c.output_mode) << c.name;
    std::string log = logged([&] { EXPECT_EQ(renderer_set_spatial_upscaler(r, c.kind), !c.refusal) << c.name; });
    if (c.refusal) {
      EXPECT_NE(log.find(c.refusal), std::string::npos) << c.name << ": " << log;
      if (r->final_state) {
        EXPECT_EQ(r->final_state->spatial_upscaler, 0u) << c.name;
      }
    } else {
      EXPECT_EQ(log, "") << c.name;
      EXPECT_EQ(r->final_state->spatial_upscaler, c.kind) << c.name;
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

// The upscaler pipelines are made once per output configuration and kind; not from a frame.
TEST_F(FinalPass, SpatialUpscalerPipelinesAreCachedByKind) {
  RendererInitDesc d = {};
  GpuRenderTarget out = own_output(&d, 16, 16);
  RendererState* r = make(d);
  RendererFinalState* fs = r->final_state;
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
  r->in_frame = 1;
  EXPECT_DEATH(renderer_set_spatial_upscaler(r, 2), "renderer_set_spatial_upscaler: outside draw_frame");
  r->in_frame = 0;
  renderer_shutdown(r);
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
  RendererInitDesc d = {};
  GpuRenderTarget out = own_output(&d, OW, OH);
  d.render_scale = 0.5f;
  RendererState* r = make(d);
  ASSERT_EQ(r->render_width, SW);
  ASSERT_EQ(r->render_height, SH);
  RendererFinalState* fs = r->final_state;
  wait_ready(fs->grade.bake);
  std::vector<f32> texels(SW * SH * 4, 1.0f);
  for (u32 y = 0; y < SH; y++)
    for (u32 x = 0; x < SW; x++)
      for (u32 c = 0; c < 3; c++) texels[(y * SW + x) * 4 + c] = (f32)x * 0.6f + (f32)y < 14.0f ? 0.02f : 0.6f;
  GpuTexture scene = gpu_make_texture_rgba_float(SW, SH, texels.data(), 0);
  ASSERT_NE(scene.gen, 0u);

  std::vector<u8> graded(SW * SH * 4), shown[3];
  for (u32 kind : {1u, 2u}) {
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
    ASSERT_TRUE(gpu_debug_read_back_texture(fs->split_result, 0, 0, graded.data(), graded.size()));
    shown[kind].resize(OW * OH * 4);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(out, 0), 0, 0, shown[kind].data(),
                                            shown[kind].size()));
    if (getenv("QN_SAVE_FRAMES")) save_png(kind == 1 ? "upscale_bilinear.png" : "upscale_edge.png", OW, OH, shown[kind].data());
  }
  auto texel = [&](i32 x, i32 y, u32 c) -> f64 {
    x = x < 0 ? 0 : x >= (i32)SW ? (i32)SW - 1 : x;
    y = y < 0 ? 0 : y >= (i32)SH ? (i32)SH - 1 : y;
    return graded[(y * SW + x) * 4 + c];
  };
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

}  // namespace
