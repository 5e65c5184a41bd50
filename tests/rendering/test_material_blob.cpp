// Materials made from cooked material blobs: passes and their draw order, quality levels,
// property values from the blob, pass layouts, the reload hash and the blob readers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/assets/asset.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "engine/rendering/renderer_internal.h"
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
  m.properties.resize(6);
  m.properties[0] = {"tint", 7, {1.0f, 0.5f, 0.0f, 0.25f}};  // the shader says VEC4: it becomes a colour
  m.properties[1] = {"strength", 0, {2.5f}};
  m.properties[2] = {"albedo", 5, {}, 0, "textures/bark.ktx2"};  // not loaded: the default stays
  m.properties[3] = {"strength", 4, {}};                         // a matrix for a float: refused
  m.properties[4] = {"tint", 2, {9.0f, 9.0f, 9.0f}};             // a narrower vector: refused
  m.properties[5] = {"albedo", 9, {}, 7};                        // a number for a texture: refused
  std::string log;
  u64 h = 0;
  log = logged([&] { h = renderer_create_material_from_asset(r, assets, material(m)); });
  ASSERT_NE(h, 0u);
  EXPECT_EQ(rec(h)->mat.properties.items[0].type, (u32)MAT_PROP_COLOR4);
  EXPECT_FLOAT_EQ(wf(words(h)[0]), 1.0f);
  EXPECT_NEAR(wf(words(h)[1]), 0.21404f, 1e-5f);
  EXPECT_FLOAT_EQ(wf(words(h)[3]), 0.25f);
  EXPECT_EQ(wf(words(h)[4]), 2.5f);
  EXPECT_EQ(words(h)[5], gpu_get_texture_srv_index(renderer_default_texture(r, 0, TEXTURE_DEFAULT_WHITE)));
  const char* refused[3][3] = {{"strength", "MAT_PROP_FLOAT", "MAT_PROP_MAT4"},
                               {"tint", "MAT_PROP_COLOR4", "MAT_PROP_VEC3"},
                               {"albedo", "MAT_PROP_TEXTURE", "MAT_PROP_UINT"}};
  for (const auto& c : refused) {
    const std::string line = std::string("material '/shaders/surface.glsl': property '") + c[0] + "' declared " +
                             c[1] + " by the shader but the material asset sets it as " + c[2] + " — value ignored";
    EXPECT_EQ(count_in(log, line.c_str()), 1u) << log;
  }
  EXPECT_FLOAT_EQ(wf(words(h)[0]), 1.0f);  // the refused values left the words alone
  EXPECT_TRUE(rec(h)->mat.pipeline.gen == 0);  // the test variant has no code: a record, no GPU pipeline
  EXPECT_GE(rec(h)->pipeline_index, 0);
}

// Only a cutout cuts by alpha: an "alpha_cutoff_offset" the blob leaves out starts at 0 for a
// cutout and at -1 (below every alpha) for any other material; one the blob sets is kept.
TEST_F(MaterialBlobs, OnlyACutoutStartsCuttingByAlpha) {
  CookMaterialShader cut = base_shader();
  cut.properties = {{"tint", 3, 0}, {"alpha_cutoff_offset", 0, 4}};
  const u64 cut_shader = entry("/shaders/cut_material.qnt", "MaterialShaderBlobAsset",
                               cook::cook_material_shader_blob(cut));
  struct Case {
    bool cutout, set;
    f32 value, expected;
  } cases[] = {{false, false, 0.0f, -1.0f}, {true, false, 0.0f, 0.0f}, {true, true, 0.25f, 0.25f},
               {false, true, 0.1f, 0.1f}};
  for (const Case& c : cases) {
    CookMaterial m = surface();
    m.alpha_cutoff = c.cutout;
    if (c.set) m.properties = {{"alpha_cutoff_offset", 0, {c.value}}};
    MaterialBlobAsset* b = material(m);
    b->material_shader_handle = cut_shader;
    u64 h = renderer_create_material_from_asset(r, assets, b);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(wf(words(h)[4]), c.expected) << "cutout " << c.cutout << " set " << c.set;
  }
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

// Reloads as the frame start sees them: a changed blend rebuilds a material and its clone in place
// (the clone keeps the game's colour), a reload whose new main variant is still loading waits and
// so do the pipelines its old variant retired, and a blob that cannot load keeps the old material.
TEST_F(MaterialBlobs, ReloadRebuildsInPlace) {
  const ShaderVariantBlobAsset* fv = renderer_final_variant(0);
  const u8* code = (const u8*)fv;
  std::vector<u8> variant_bytes(code, code + fv->header.asset_size);
  u64 coded = entry("cooked/shaders/coded_vulkan.qna", "ShaderVariantBlobAsset", variant_bytes);
  auto cooked = [&](const CookMaterial& c, u64 main) {
    std::vector<u8> bytes = cook::cook_material_blob(c);
    MaterialBlobAsset* b = (MaterialBlobAsset*)bytes.data();
    b->variant_handle = main;
    b->material_shader_handle = shader;
    return bytes;
  };
  CookMaterial m = surface();
  m.properties = {{"tint", 3, {0.5f, 0.5f, 0.5f, 1.0f}}};
  u64 asset = entry("/materials/door.qnt", "MaterialBlobAsset", cooked(m, coded));
  AssetEntry* e = asset_get_entry(assets, asset);
  u64 h = renderer_create_material_from_asset(r, assets, (const MaterialBlobAsset*)e->data);
  ASSERT_NE(h, 0u);
  handle_array_get(renderer_material_handles(r), h)->source_asset = asset;
  u64 clone = renderer_clone_material(r, h);
  const f32 game[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  material_set_vec4(r, clone, "tint", game);
  renderer_settle_materials(r);
  r->desc.asset_system = assets;
  const u32 handles = renderer_material_handles(r)->count;
  // The asset system swaps the new bytes in between the listener's two calls.
  auto reload = [&](std::vector<u8> next) {
    renderer_material_changed(r, asset, 0, e->data, e->size);
    blobs.push_back(std::move(next));
    e->data = e->bytes = blobs.back().data();
    e->size = (u32)blobs.back().size();
    renderer_material_changed(r, asset, 1, e->data, e->size);
  };
  auto tint = [&](u64 material, u32 i) { return wf(words(material)[i]); };

  CookMaterial blended = m;
  blended.blend.enabled = 1;
  reload(cooked(blended, coded));
  ASSERT_TRUE(rec(h)->rebuild);
  const i32 first = rec(h)->pipeline_index;
  renderer_process_material_reloads(r);
  EXPECT_FALSE(r->reload->materials_dirty);
  ASSERT_FALSE(rec(h)->rebuild);
  ASSERT_FALSE(rec(clone)->rebuild);
  EXPECT_NE(rec(h)->pipeline_index, first);
  EXPECT_EQ(renderer_pipeline_record(r, rec(h)->pipeline_index)->base->blend.enabled, 1u);
  EXPECT_EQ(rec(clone)->pipeline_index, rec(h)->pipeline_index);
  EXPECT_EQ(renderer_material_handles(r)->count, handles);
  for (u32 i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(tint(clone, i), game[i]) << i;
    EXPECT_FLOAT_EQ(tint(h, i), i < 3 ? 0.5f : 1.0f) << i;
  }

  // The variant is replaced (its pipelines retire) and the blob names one still loading: nothing
  // moves until it arrives, and the retired pipeline stays while the material draws with it.
  u64 later = ready_entry(assets, ctx.temp_arenas[0], "cooked/shaders/later_vulkan.qna", "ShaderVariantBlobAsset",
                          &blobs, variant_bytes, ASSET_STATE_LOADING);
  u8* later_bytes = blobs.back().data();
  const i32 retired = rec(h)->pipeline_index;
  const GpuPipeline retired_gpu = renderer_pipeline_record(r, retired)->pipeline;
  renderer_shader_variant_changed(r, 0, asset_get_data(assets, coded), (u32)variant_bytes.size());
  ASSERT_GE(r->reload->pipelines_pending, 1u);
  CookMaterial unculled = blended;
  unculled.cull_mode = GPU_CULL_NONE;
  reload(cooked(unculled, later));
  for (int frame = 0; frame < 2; frame++) {
    renderer_process_material_reloads(r);
    EXPECT_EQ(rec(h)->pipeline_index, retired);
    EXPECT_TRUE(r->reload->materials_dirty);
    EXPECT_FALSE(r->reload->rebuilt[retired]);
    EXPECT_EQ(renderer_pipeline_record(r, retired)->pipeline.idx, retired_gpu.idx);
  }
  AssetEntry* le = asset_get_entry(assets, later);
  le->state = ASSET_STATE_READY;
  le->data = le->bytes = later_bytes;
  renderer_process_material_reloads(r);
  EXPECT_FALSE(r->reload->materials_dirty);
  EXPECT_NE(rec(h)->pipeline_index, retired);
  EXPECT_EQ(renderer_pipeline_record(r, rec(h)->pipeline_index)->base->cull_mode, (u32)GPU_CULL_NONE);
  EXPECT_TRUE(r->reload->rebuilt[retired]);
  EXPECT_EQ(renderer_pipeline_record(r, retired)->pipeline.gen, 0u);
  EXPECT_EQ(r->reload->pipelines_pending, 0u);
  for (u32 i = 0; i < 4; i++) EXPECT_FLOAT_EQ(tint(clone, i), game[i]) << i;

  // A blob whose main variant is missing keeps the material as it is, once, with an ERROR.
  const i32 kept = rec(h)->pipeline_index;
  CookMaterial shallow = unculled;
  shallow.depth_write = 0;
  reload(cooked(shallow, 0));
  std::string log = logged([&] { renderer_process_material_reloads(r); });
  EXPECT_EQ(count_in(log, "did not load; it keeps drawing as before"), 2u) << log;  // the material and its clone
  EXPECT_EQ(rec(h)->pipeline_index, kept);
  EXPECT_FALSE(rec(h)->rebuild);
  EXPECT_FALSE(r->reload->materials_dirty);

  // A material made in code cannot follow its shader: WARN, and it keeps drawing.
  u64 in_code = renderer_create_builtin_material(r, "in_code", fv, renderer_final_material_shader(), nullptr);
  rec(in_code)->rebuild = 1;
  r->reload->materials_dirty = 1;
  log = logged([&] { renderer_process_material_reloads(r); });
  EXPECT_EQ(count_in(log, "renderer: a material made in code draws with a replaced shader"), 1u) << log;
  EXPECT_FALSE(rec(in_code)->rebuild);
}

// The material unloader releases the handle the model upload's cache holds for the asset and
// drops the entry; an asset that made no material changes nothing.
TEST_F(MaterialBlobs, UnloadingAMaterialAssetReleasesItsCachedHandle) {
  u64 first = renderer_create_material_from_asset(r, assets, material(surface()));
  u64 second = renderer_create_material_from_asset(r, assets, material(surface()));
  ASSERT_TRUE(first && second);
  r->material_cache = arena_push_array<RendererMaterialCacheEntry>(r->arena, 2);
  r->material_cache[0] = {501, first};
  r->material_cache[1] = {502, second};
  r->material_cache_count = r->material_cache_capacity = 2;
  const u32 handles = renderer_material_handles(r)->count;
  renderer_unload_material_asset(r, 777);
  EXPECT_EQ(r->material_cache_count, 2u);
  EXPECT_EQ(renderer_material_handles(r)->count, handles);
  renderer_unload_material_asset(r, 501);
  EXPECT_EQ(handle_array_get(renderer_material_handles(r), first), nullptr);
  EXPECT_NE(handle_array_get(renderer_material_handles(r), second), nullptr);
  ASSERT_EQ(r->material_cache_count, 1u);
  EXPECT_EQ(r->material_cache[0].asset, 502u);
  EXPECT_EQ(r->material_cache[0].material, second);
}

}  // namespace

// ---- what a material blob needs loaded ----

namespace {

struct Listed {
  std::vector<std::string> paths;
};

// The dependency list of a cooked material, as the asset system's lane would get it.
Listed list_dependencies(std::vector<u8>& blob, Arena* arena, u32 no_local_files = 0) {
  Allocator a;
  arena_allocator(&a, arena);
  AssetDependencyList out = {};
  material_blob_dependencies(&out, blob.data(), (u32)blob.size(), no_local_files, &a);
  Listed l;
  for (u32 i = 0; i < out.count; i++) {
    EXPECT_EQ(out.items[i].raw, 0u);
    EXPECT_EQ(out.items[i].type_hash, 0u);
    l.paths.push_back(out.items[i].path);
  }
  return l;
}

void fix_up(std::vector<u8>& blob, const std::vector<AssetHandle>& handles) {
  AssetFixupArgs args = {};
  args.bytes = blob.data();
  args.size = (u32)blob.size();
  args.dependencies = handles.data();
  args.dependency_count = (u32)handles.size();
  EXPECT_EQ(material_blob_fixup(&args), blob.data());
}

std::vector<AssetHandle> handles_from(u64 first, size_t count) {
  std::vector<AssetHandle> h(count);
  for (size_t i = 0; i < count; i++) h[i] = first + i;
  return h;
}

u64 texture_handle(const MaterialBlobAsset* b, u32 property) {
  u32 n = 0;
  const MaterialPropertyBlob* p = blob_array<MaterialPropertyBlob>(&b->properties, "MaterialPropertyBlob", &n);
  BlobAssetRef ref;
  memcpy(&ref, &p[property].value.texture, sizeof ref);
  return ref.handle;
}

CookMaterial textured_surface() {
  CookMaterial m;
  m.shader_source = "shaders/surface.glsl";
  cook::CookMaterialProperty tint;
  tint.name = "tint";
  tint.type = MAT_PROP_VEC4;
  cook::CookMaterialProperty albedo;
  albedo.name = "albedo";
  albedo.type = MAT_PROP_TEXTURE;
  albedo.texture = "/textures/brick.png";
  m.properties = {tint, albedo};
  return m;
}

}  // namespace

// Without a renderer every switch is off: one triple per pass, then the textures.
TEST(MaterialDependencies, MainPassAndOneTexture) {
  Arena* arena = arena_create(QN_MB(1), QN_KB(64));
  std::vector<u8> blob = cook::cook_material_blob(textured_surface());
  const Listed l = list_dependencies(blob, arena);
  const std::vector<std::string> expected = {"/shaders/surface_material.qnt", "cooked/shaders/surface_vulkan.qna",
                                             "shaders/surface.glsl", "/textures/brick.png"};
  EXPECT_EQ(l.paths, expected);
  fix_up(blob, handles_from(11, 4));
  const MaterialBlobAsset* b = (const MaterialBlobAsset*)blob.data();
  EXPECT_EQ(b->material_shader_handle, 11u);
  EXPECT_EQ(b->variant_handle, 12u);
  EXPECT_EQ(texture_handle(b, 1), 14u);
  EXPECT_EQ(texture_handle(b, 0), 0u);  // not a texture
  EXPECT_EQ(b->lod_fade_variant_handle, 0u);
  EXPECT_EQ(b->motion_variant_handle, 0u);
  // Fewer handles than listed: the texture keeps the file's 0.
  std::vector<u8> short_blob = cook::cook_material_blob(textured_surface());
  list_dependencies(short_blob, arena);
  fix_up(short_blob, handles_from(11, 3));
  EXPECT_EQ(texture_handle((const MaterialBlobAsset*)short_blob.data(), 1), 0u);
  arena_destroy(arena);
}

TEST(MaterialDependencies, KeywordsLodFadeAndQualityLevels) {
  Arena* arena = arena_create(QN_MB(1), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  auto variant_path = [&](std::vector<const char*> keywords) {
    shader_keywords_sort(keywords.data(), (u32)keywords.size());
    return std::string(renderer_shader_variant_path("surface", shader_keywords_hash(keywords.data(), (u32)keywords.size()), &a));
  };
  struct Case {
    const char* what;
    b32 lod_fade, transparent;
    std::vector<std::string> variants;  // the second entry of every triple
  } cases[] = {
      {"keywords only", 0, 0, {variant_path({"FOO_2", "BAR"})}},
      {"LOD fade", 1, 0, {variant_path({"FOO_2", "BAR"}), variant_path({"FOO_2", "BAR", "QN_RENDERER_LOD_FADE"})}},
      {"LOD fade on a transparent material", 1, 1, {variant_path({"FOO_2", "BAR"})}},
  };
  for (const Case& c : cases) {
    CookMaterial m;
    m.shader_source = "shaders/surface.glsl";
    m.keywords = {{"FOO", "2"}, {"BAR", ""}, {"", "ignored"}};
    m.lod_fade = c.lod_fade;
    m.is_transparent = c.transparent;
    std::vector<u8> blob = cook::cook_material_blob(m);
    const Listed l = list_dependencies(blob, arena);
    ASSERT_EQ(l.paths.size(), 3 * c.variants.size()) << c.what;
    for (size_t t = 0; t < c.variants.size(); t++) EXPECT_EQ(l.paths[3 * t + 1], c.variants[t]) << c.what;
    fix_up(blob, handles_from(100, l.paths.size()));
    const MaterialBlobAsset* b = (const MaterialBlobAsset*)blob.data();
    EXPECT_EQ(b->variant_handle, 101u) << c.what;
    EXPECT_EQ(b->lod_fade_variant_handle, c.variants.size() > 1 ? 104u : 0u) << c.what;
  }
  // A quality drop of "BAR" below MEDIUM adds the LOW level's variant without it; the fixup
  // skips it and the texture after it still gets its handle.
  CookMaterial q = textured_surface();
  q.keywords = {{"BAR", ""}};
  q.quality_drops = {{"BAR", 1}};
  std::vector<u8> blob = cook::cook_material_blob(q);
  const Listed l = list_dependencies(blob, arena);
  ASSERT_EQ(l.paths.size(), 7u);
  EXPECT_EQ(l.paths[1], variant_path({"BAR"}));
  EXPECT_EQ(l.paths[4], "cooked/shaders/surface_vulkan.qna");
  fix_up(blob, handles_from(1, 7));
  EXPECT_EQ(texture_handle((const MaterialBlobAsset*)blob.data(), 1), 7u);
  arena_destroy(arena);
}

TEST(MaterialDependencies, EightPassesListTheMainPassAndSeven) {
  Arena* arena = arena_create(QN_MB(1), QN_KB(64));
  CookMaterial m;
  m.shader_source = "shaders/surface.glsl";
  m.passes.resize(8);
  for (u32 i = 0; i < 8; i++) m.passes[i].source = "shaders/pass" + std::to_string(i) + ".glsl";
  std::vector<u8> blob = cook::cook_material_blob(m);
  const Listed l = list_dependencies(blob, arena);
  ASSERT_EQ(l.paths.size(), 24u);
  EXPECT_EQ(l.paths[21], "/shaders/pass6_material.qnt");
  fix_up(blob, handles_from(1, 24));
  const MaterialBlobAsset* b = (const MaterialBlobAsset*)blob.data();
  u32 n = 0;
  const MaterialPassBlob* passes = blob_array<MaterialPassBlob>(&b->passes, "MaterialPassBlob", &n);
  EXPECT_EQ(passes[6].material_shader_handle, 22u);
  EXPECT_EQ(passes[6].variant_handle, 23u);
  EXPECT_EQ(passes[7].material_shader_handle, 0u);
  EXPECT_EQ(passes[7].variant_handle, 0u);
  arena_destroy(arena);
}

// With motion vectors on, the main pass keeps its own variant and the motion variant is listed
// beside it (files not probed, so it is listed whether cooked or not).
TEST_F(MaterialBlobs, MotionVectorsAddTheMotionVariantBesideTheMainOne) {
  material_blobs_use_renderer(r);
  const u32 was = renderer_motion_state(r)->enabled;
  renderer_motion_state(r)->enabled = 1;
  std::vector<u8> blob = cook::cook_material_blob(textured_surface());
  const Listed l = list_dependencies(blob, ctx.temp_arenas[0], 1);
  Allocator a;
  arena_allocator(&a, ctx.temp_arenas[0]);
  const char* motion[4] = {};
  const u32 n = shader_keywords_motion(motion, 0, 0);
  const std::string motion_path = renderer_shader_variant_path("surface", shader_keywords_hash(motion, n), &a);
  ASSERT_GE(l.paths.size(), 7u);
  EXPECT_EQ(l.paths[1], "cooked/shaders/surface_vulkan.qna");
  EXPECT_EQ(std::count(l.paths.begin(), l.paths.end(), motion_path), 1) << motion_path;
  renderer_motion_state(r)->enabled = was;
  material_blobs_forget_renderer(r);
}

// A material's own motion variant (here the standard motion program, as the content cooker writes
// it for the standard materials) is drawn by the motion pass with the standard bindings: its
// record knows which of its buffers and blocks are the instance streams and the scene block.
TEST_F(MaterialBlobs, AMotionVariantKnowsTheStandardBindings) {
  const u32 was = renderer_motion_state(r)->enabled;
  renderer_motion_state(r)->enabled = 1;
  const ShaderVariantBlobAsset* mv = renderer_standard_motion_variant(0);
  const u8* bytes = (const u8*)mv;
  u64 motion = entry("cooked/shaders/surface_motion_vulkan.qna", "ShaderVariantBlobAsset",
                     std::vector<u8>(bytes, bytes + ((const BlobAssetHeader*)bytes)->asset_size));
  MaterialBlobAsset* b = material(surface());
  b->motion_variant_handle = motion;
  u64 h = renderer_create_material_from_asset(r, assets, b);
  ASSERT_NE(h, 0u);
  const i32 index = rec(h)->motion_pipeline_index;
  ASSERT_GE(index, 0);
  const RendererPipelineRecord& p = *renderer_pipeline_record(r, index);
  std::map<u32, u32> storage, uniform;
  for (u32 i = 0; i < p.storage_count; i++) storage[p.storage_hashes[i]] = p.storage_semantics[i];
  for (u32 i = 0; i < p.uniform_count; i++) uniform[p.uniform_hashes[i]] = p.uniform_semantics[i];
  EXPECT_EQ(storage[fnv1a32("_DrawData")], 2u);
  EXPECT_EQ(storage[fnv1a32("_InstanceIndices")], 3u);
  EXPECT_EQ(storage[fnv1a32("_Transforms")], 5u);
  EXPECT_EQ(uniform[fnv1a32("_SceneParams")], 1u);
  renderer_motion_state(r)->enabled = was;
}

// The renderer draws with FORWARD and GBUFFER pipelines: the G-buffer variants follow. The mask
// is captured with the list, so a mode registered before the fixup does not shift the texture.
TEST_F(MaterialBlobs, OtherRenderModesAreListedAndCapturedForTheFixup) {
  material_blobs_use_renderer(r);
  const u32 modes = r->render_modes;
  r->render_modes = (1u << RENDERER_MODE_FORWARD) | (1u << RENDERER_MODE_GBUFFER);
  std::vector<u8> blob = cook::cook_material_blob(textured_surface());
  const Listed l = list_dependencies(blob, ctx.temp_arenas[0]);
  Allocator a;
  arena_allocator(&a, ctx.temp_arenas[0]);
  const char* gbuffer[1] = {QN_KW_GBUFFER};
  ASSERT_EQ(l.paths.size(), 7u);
  EXPECT_EQ(l.paths[1], "cooked/shaders/surface_vulkan.qna");
  EXPECT_EQ(l.paths[4], std::string(renderer_shader_variant_path("surface", shader_keywords_hash(gbuffer, 1), &a)));
  r->render_modes |= 1u << RENDERER_MODE_TAAU;
  fix_up(blob, handles_from(1, 7));
  EXPECT_EQ(texture_handle((const MaterialBlobAsset*)blob.data(), 1), 7u);
  // A material whose first view is a shadow pass gets no other-mode variants.
  CookMaterial shadow;
  shadow.passes.resize(1);
  shadow.passes[0].source = "shaders/caster.glsl";
  shadow.passes[0].phase = RENDERER_PHASE_SHADOW;
  std::vector<u8> caster = cook::cook_material_blob(shadow);
  EXPECT_EQ(list_dependencies(caster, ctx.temp_arenas[0]).paths.size(), 3u);
  r->render_modes = modes;
  material_blobs_forget_renderer(r);
}
