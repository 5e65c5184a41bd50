// Materials made from cooked material blobs: passes and their draw order, quality levels,
// property values from the blob, pass layouts, the reload hash and the blob readers.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/assets/asset.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_internal.h"
#include "material/material_writer.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;
using cook::CookMaterial;
using cook::CookMaterialShader;

// A material shader: tint (VEC4 at 0), strength (FLOAT at 4), albedo (2D texture at 5), 8 words.
CookMaterialShader base_shader() {
  CookMaterialShader s;
  s.material_data_size = 8;
  s.properties = {{"tint", 3, 0}, {"strength", 0, 4}, {"albedo", 5, 5}};
  return s;
}

struct MaterialBlobs : GpuTest {
  RendererPipelineDesc pipe = host_pipeline();
  AssetSystem* assets = nullptr;
  RendererState* r = nullptr;
  std::vector<std::vector<u8>> blobs;
  alignas(64) LaneBarrier barrier{};
  u64 variant = 0, shader = 0;
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(8, 8)) << error_text;
    AssetSystemCreateDesc d = {};
    d.reserve_size = QN_MB(16);
    d.lane_reserve_size = QN_MB(16);
    d.commit_size = QN_KB(256);
    assets = asset_system_create(&d);
    RendererInitDesc rd = {};
    rd.main_pipeline = &pipe;
    rd.max_submesh_instances = 64;
    rd.max_passes_per_instance = 5;
    r = renderer_init(&rd);
    blobs.reserve(64);
    variant = entry("cooked/shaders/surface_vulkan.qna", "ShaderVariantBlobAsset", std::vector<u8>(280));
    shader = entry("/shaders/surface_material.qnt", "MaterialShaderBlobAsset", cook::cook_material_shader_blob(base_shader()));
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    GpuTest::TearDown();
  }
  u64 entry(const std::string& path, const char* type, std::vector<u8> blob) {
    return ready_entry(assets, ctx.temp_arenas[0], path.c_str(), type, &blobs, std::move(blob));
  }
  // A cooked material whose main pass and extra passes point at the fixture's variant and shader.
  MaterialBlobAsset* material(const CookMaterial& m) {
    blobs.push_back(cook::cook_material_blob(m));
    MaterialBlobAsset* b = (MaterialBlobAsset*)blobs.back().data();
    b->variant_handle = variant;
    b->material_shader_handle = shader;
    u32 n = 0;
    MaterialPassBlob* passes = (MaterialPassBlob*)blob_array<MaterialPassBlob>(&b->passes, "MaterialPassBlob", &n);
    for (u32 i = 0; i < n; i++) passes[i].variant_handle = variant, passes[i].material_shader_handle = shader;
    return b;
  }
  static CookMaterial surface() {
    CookMaterial m;
    m.shader_source = "/shaders/surface.glsl";
    return m;
  }
  RendererMaterial* rec(u64 h) { return material_record_of(r, h); }
  const u32* words(u64 h) { return material_slice(r, rec(h)); }
};

TEST(MaterialPassOrder, TransparentSequenceIsStableByKey) {
  struct Case {
    std::vector<i32> orders;
    std::vector<u8> want;
  };
  const Case cases[] = {
      {{-1, 2}, {1, 0, 2}},
      {{0, 0}, {0, 1, 2}},  // equal keys keep declaration order, the main pass first
      {{3, -2, 3, -2}, {2, 4, 0, 1, 3}},
      {{}, {0}},
  };
  for (const Case& c : cases) {
    u8 seq[5] = {};
    u32 n = 0;
    material_transparent_sequence(c.orders.data(), (u32)c.orders.size(), seq, &n);
    ASSERT_EQ(n, c.want.size());
    for (u32 i = 0; i < n; i++) EXPECT_EQ(seq[i], c.want[i]) << i;
  }
}

TEST_F(MaterialBlobs, TransparentPassesDrawAroundTheMainPass) {
  CookMaterial m = surface();
  m.is_transparent = 1;
  m.passes.resize(2);
  m.passes[0].source = "/shaders/surface_back.glsl";
  m.passes[0].order = -1;
  m.passes[1].source = "/shaders/surface_glow.glsl";
  m.passes[1].order = 2;
  u64 h = renderer_create_material_from_asset(r, assets, material(m));
  ASSERT_NE(h, 0u);
  EXPECT_EQ(rec(h)->extra_pass_count, 2u);
  ASSERT_EQ(rec(h)->pass_slot_count, 3u);
  EXPECT_EQ(rec(h)->pass_slot[0], 1);
  EXPECT_EQ(rec(h)->pass_slot[1], 0);
  EXPECT_EQ(rec(h)->pass_slot[2], 2);
  EXPECT_EQ(rec(h)->extra_order[0], -1);
  EXPECT_TRUE(rec(h)->transparent);
}

TEST_F(MaterialBlobs, FiveExtraPassesKeepFour) {
  CookMaterial m = surface();
  m.passes.resize(5);
  for (u32 i = 0; i < 5; i++) {
    m.passes[i].source = "/shaders/surface_pass" + std::to_string(i) + ".glsl";
    m.passes[i].order = (i32)i;
  }
  std::string log;
  u64 h = 0;
  log = logged([&] { h = renderer_create_material_from_asset(r, assets, material(m)); });
  ASSERT_NE(h, 0u);
  EXPECT_EQ(rec(h)->extra_pass_count, 4u);
  // Each extra pass has its own pipeline record (named by its source).
  EXPECT_NE(rec(h)->extra_pipeline[0], rec(h)->extra_pipeline[3]);
  EXPECT_EQ(count_in(log, "max_passes_per_instance=5"), 0u) << log;  // 4 < 5: nothing to say
}

TEST_F(MaterialBlobs, APassShaderWithAnotherLayoutStops) {
  CookMaterialShader other = base_shader();
  other.properties[1].offset = 6;
  u64 moved = entry("/shaders/moved_material.qnt", "MaterialShaderBlobAsset", cook::cook_material_shader_blob(other));
  CookMaterialShader extra = base_shader();
  extra.properties.push_back({"rim", 0, 7});
  u64 wider = entry("/shaders/wider_material.qnt", "MaterialShaderBlobAsset", cook::cook_material_shader_blob(extra));
  CookMaterial m = surface();
  m.passes.resize(1);
  m.passes[0].source = "/shaders/surface_rim.glsl";
  MaterialBlobAsset* b = material(m);
  u32 n = 0;
  MaterialPassBlob* pass = (MaterialPassBlob*)blob_array<MaterialPassBlob>(&b->passes, "MaterialPassBlob", &n);
  pass->material_shader_handle = moved;
  EXPECT_DEATH(renderer_create_material_from_asset(r, assets, b),
               "assert triggered: material '/shaders/surface.glsl': pass shader '/shaders/surface_rim.glsl' @material "
               "property 'strength' is at u32 offset 6 \\(1 u32s\\) but the base shader has it at 4 \\(1 u32s\\)");
  pass->material_shader_handle = wider;
  EXPECT_DEATH(renderer_create_material_from_asset(r, assets, b),
               "assert triggered: material '/shaders/surface.glsl': pass shader '/shaders/surface_rim.glsl' declares "
               "@material property 'rim' the base shader does not have");
}

TEST_F(MaterialBlobs, BlobValuesReachTheProperties) {
  CookMaterial m = surface();
  m.properties.resize(4);
  m.properties[0] = {"tint", 7, {1.0f, 0.5f, 0.0f, 0.25f}};  // the shader says VEC4: it becomes a colour
  m.properties[1] = {"strength", 0, {2.5f}};
  m.properties[2] = {"albedo", 5, {}, 0, "textures/bark.ktx2"};  // not loaded: the default stays
  m.properties[3] = {"strength", 4, {}};                         // a matrix cannot be carried
  std::string log;
  u64 h = 0;
  log = logged([&] { h = renderer_create_material_from_asset(r, assets, material(m)); });
  ASSERT_NE(h, 0u);
  EXPECT_EQ(rec(h)->mat.properties.items[0].type, (u32)MAT_PROP_COLOR4);
  EXPECT_FLOAT_EQ(wf(words(h)[0]), 1.0f);
  EXPECT_NEAR(wf(words(h)[1]), 0.21404f, 1e-5f);
  EXPECT_FLOAT_EQ(wf(words(h)[3]), 0.25f);
  EXPECT_EQ(wf(words(h)[4]), 2.5f);
  EXPECT_EQ(words(h)[5], gpu_get_texture_srv_index(r->default_textures[TEXTURE_DEFAULT_WHITE]));
  EXPECT_EQ(count_in(log, "material '/shaders/surface.glsl': property 'strength' has type 4 which cannot be applied "
                          "from an asset — value dropped"),
            1u)
      << log;
  EXPECT_TRUE(rec(h)->mat.pipeline.gen == 0);  // the test variant has no code: a record, no GPU pipeline
  EXPECT_GE(rec(h)->pipeline_index, 0);
}

TEST_F(MaterialBlobs, QualityDropsAndTheirLevels) {
  CookMaterial m = surface();
  m.keywords = {{"DETAIL", ""}, {"FOG", "ON"}};
  m.quality_drops = {{"DETAIL", RENDERER_QUALITY_HIGH}};
  MaterialBlobAsset* b = material(m);
  EXPECT_EQ(material_blob_quality_variant(b, RENDERER_QUALITY_LOW), 1u);
  EXPECT_EQ(material_blob_quality_variant(b, RENDERER_QUALITY_MEDIUM), 1u);
  EXPECT_EQ(material_blob_quality_variant(b, RENDERER_QUALITY_HIGH), 0u);
  EXPECT_EQ(material_blob_quality_variant(b, RENDERER_QUALITY_ULTRA), 0u);
  EXPECT_EQ(material_blob_quality_drop_mask(b), 1u);  // MEDIUM repeats LOW's set

  // Without the dropped variant loaded: one ERROR, every level on the main pipeline.
  Allocator a;
  arena_allocator(&a, ctx.temp_arenas[0]);
  const char* fog[1] = {"FOG_ON"};
  char* path = renderer_shader_variant_path("surface", shader_keywords_hash(fog, 1), &a);
  std::string log;
  u64 h = 0;
  log = logged([&] { h = renderer_create_material_from_asset(r, assets, b); });
  EXPECT_EQ(count_in(log, (std::string("material '/shaders/surface.glsl': its quality level 0 variant is not loaded (") +
                           path + "); that level draws the full shader")
                              .c_str()),
            1u)
      << log;
  for (u32 q = 0; q < 4; q++) EXPECT_EQ(rec(h)->quality_pipeline[q], rec(h)->pipeline_index) << q;

  // With it loaded: LOW and MEDIUM share the dropped pipeline, HIGH and ULTRA draw the full one.
  std::vector<u8> dropped(280);
  entry(path, "ShaderVariantBlobAsset", dropped);
  u64 g = renderer_create_material_from_asset(r, assets, b);
  RendererMaterial* w = rec(g);
  EXPECT_NE(w->quality_pipeline[0], w->quality_pipeline[2]);
  EXPECT_EQ(w->quality_pipeline[0], w->quality_pipeline[1]);
  EXPECT_EQ(w->quality_pipeline[2], w->quality_pipeline[3]);
  const char* full[2] = {"DETAIL", "FOG_ON"};
  EXPECT_EQ(r->pipeline_records[w->quality_pipeline[0]].source, shader_keywords_hash(fog, 1));
  EXPECT_EQ(r->pipeline_records[w->quality_pipeline[2]].source, shader_keywords_hash(full, 2));
}

TEST_F(MaterialBlobs, ShaderBlobPropertiesAreCappedAt64) {
  CookMaterialShader s;
  s.material_data_size = 65;
  for (u32 i = 0; i < 65; i++) s.properties.push_back({"p" + std::to_string(i), 0, (u16)i});
  s.uniform_program = {0x32475053, 1, 0};
  std::vector<u8> bytes = cook::cook_material_shader_blob(s);
  MaterialDesc d = {};
  std::string log = logged([&] { material_desc_from_shader_blob(&d, (const MaterialShaderBlobAsset*)bytes.data()); });
  EXPECT_EQ(count_in(log, "renderer: material shader has 65 properties; a material holds at most 64, the rest are dropped"),
            1u)
      << log;
  EXPECT_EQ(d.properties.count, 64u);
  EXPECT_STREQ(d.properties.items[63].name, "p63");
  EXPECT_EQ(d.properties.items[63].offset, 63u);
  EXPECT_EQ(d.uniform_program_len, 3u);
  EXPECT_EQ(d.material_data_size, 65u);
}

TEST_F(MaterialBlobs, PassViewsAndKeywordDrops) {
  CookMaterial m = surface();
  m.keywords = {{"A", ""}, {"B", "2"}, {"", "X"}};
  m.quality_drops = {{"B", 1}};
  m.passes.resize(9);
  for (u32 i = 0; i < 9; i++) m.passes[i].source = i == 3 ? "" : "/shaders/p" + std::to_string(i) + ".glsl";
  MaterialBlobAsset* b = material(m);
  MaterialPassView views[8];
  u32 n = material_blob_get_pass(b, views, 8);
  ASSERT_EQ(n, 8u);  // the main pass, then seven passes with a source
  EXPECT_EQ(views[0].index, -1);
  EXPECT_EQ(views[3].index, 2);
  EXPECT_EQ(views[4].index, 4);  // the empty source is skipped
  Allocator a;
  arena_allocator(&a, ctx.temp_arenas[0]);
  const char* list[8] = {};
  ASSERT_EQ(material_blob_keywords(b, 0, list, &a), 2u);
  EXPECT_STREQ(list[1], "B_2");
  ASSERT_EQ(material_blob_keywords(b, 1, list, &a), 1u);  // "B" dropped by name
  EXPECT_STREQ(list[0], "A");
}

TEST_F(MaterialBlobs, ReloadHashSeesStateButNotValues) {
  CookMaterial m = surface();
  m.properties = {{"strength", 0, {1.0f}}};
  m.passes.resize(1);
  m.passes[0].source = "/shaders/p.glsl";
  u64 base = material_blob_hash(material(m));
  m.properties[0].values[0] = 2.0f;
  m.sampler = 2;
  EXPECT_EQ(material_blob_hash(material(m)), base);
  CookMaterial blend = m;
  blend.blend.enabled = 1;
  EXPECT_NE(material_blob_hash(material(blend)), base);
  CookMaterial pass = m;
  pass.passes[0].order = 1;
  EXPECT_NE(material_blob_hash(material(pass)), base);
  CookMaterial drop = m;
  drop.quality_drops = {{"X", 2}};
  CookMaterial drop3 = m;
  drop3.quality_drops = {{"X", 3}};
  EXPECT_NE(material_blob_hash(material(drop)), material_blob_hash(material(drop3)));
}

TEST_F(MaterialBlobs, MissingMainVariantMakesNoMaterial) {
  MaterialBlobAsset* b = material(surface());
  b->variant_handle = 0;
  std::string log;
  log = logged([&] { EXPECT_EQ(renderer_create_material_from_asset(r, assets, b), 0u); });
  EXPECT_EQ(count_in(log, "renderer: material '/shaders/surface.glsl' has no loaded main variant or material shader"), 1u)
      << log;
}

}  // namespace
