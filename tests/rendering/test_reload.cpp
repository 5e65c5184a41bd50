// Asset reloads and releases as the renderer sees them: which materials and pipelines get
// flagged, what is left alone, released models, and the small accessors.
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/assets/asset.h"
#include "engine/rendering/renderer_internal.h"
#include "material/material_writer.h"
#include "renderer_test_util.h"

namespace {

using namespace rtest;

// Fixture for calling the renderer's change notifications directly, with no asset being loaded:
// plain byte vectors play the old and new blobs, and the pipelines are records that hold nothing
// but addresses. A test makes a renderer, creates materials, sends a notification and then reads
// the flags and counters in r->reload and on the shared materials.
struct Reload : GpuTest {
  // A member because ctx.barrier keeps its address for the whole test.
  alignas(64) LaneBarrier barrier{};
  // The renderer's table points into records, and each record's base into descs, so neither vector
  // may be resized while the renderer uses them.
  std::vector<RendererPipelineRecord> records;
  std::vector<GpuPipelineDesc> descs;
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  RendererState* make() {
    RendererInitDesc d = {};
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    return renderer_init(&d);
  }
  // A zeroed index would name pipeline 0, so each secondary pipeline is set to -1, meaning none.
  // Otherwise marking pipeline 0 would also catch materials that never draw with it.
  static RendererMaterial material(i32 pipeline) {
    RendererMaterial m = {};
    m.pipeline_index = pipeline;
    m.shadow_pipeline = m.lod_fade_pipeline = m.motion_pipeline_index = -1;
    for (u32 k = 0; k < 4; k++) m.quality_pipeline[k] = m.quality_fade_pipeline[k] = -1;
    return m;
  }
  // Pipeline records whose vertex code points at the given bytes (null: none).
  void pipelines(RendererState* r, std::initializer_list<const u8*> code) {
    // Both vectors get their full size before the loop takes addresses; growing them inside it
    // could move the elements and leave base dangling.
    descs.assign(code.size(), GpuPipelineDesc{});
    records.assign(code.size(), RendererPipelineRecord{});
    u32 i = 0;
    for (const u8* c : code) {
      descs[i].vs_code = c;
      records[i].base = &descs[i];
      for (u32 m = 0; m < 3; m++) records[i].mode_records[m] = -1;
      // Mode 0 is the record itself and the other modes have none, so marking one record can't
      // reach another through its modes.
      records[i].mode_records[0] = (i32)i;
      i++;
    }
    r->pipeline_records = records.data();
    r->pipeline_record_count = (u32)records.size();
  }
  // Goes from the material's handle to its entry, then through that entry's shared handle to the
  // record that carries the rebuild flag. The handle must be live: neither lookup is checked.
  static RendererMaterial* shared(RendererState* r, u64 material) {
    return handle_array_get(&r->materials_shared, handle_array_get(&r->materials, material)->shared);
  }
};

// Phase 0 hands over the old blob and phase 1 the new one, so each reload is a pair of calls and
// the result is read after the second.
TEST_F(Reload, MaterialReloadRebuildsOnlyWhatChanged) {
  RendererState* r = make();
  RendererMaterial m = material(0);
  u64 a = renderer_create_material(r, "from_asset", &m);
  u64 b = renderer_create_material(r, "other", &m);
  // The notification finds its materials by this id. Both come from the same description, so only
  // the id can keep the second one out of a reload of 77.
  handle_array_get(&r->materials, a)->source_asset = 77;
  handle_array_get(&r->materials, b)->source_asset = 78;
  // A new property value alone leaves the material as it is; a blend change rebuilds it.
  cook::CookMaterial cooked;
  cooked.shader_source = "/shaders/surface.glsl";
  cooked.properties = {{"strength", 0, {1.0f}}};
  std::vector<u8> old_blob = cook::cook_material_blob(cooked);
  cooked.properties[0].values[0] = 3.0f;
  std::vector<u8> same = cook::cook_material_blob(cooked);
  cooked.blend.enabled = 1;
  std::vector<u8> changed = cook::cook_material_blob(cooked);
  renderer_material_changed(r, 77, 0, old_blob.data(), (u32)old_blob.size());
  renderer_material_changed(r, 77, 1, same.data(), (u32)same.size());
  EXPECT_FALSE(shared(r, a)->rebuild);
  EXPECT_FALSE(r->reload->materials_dirty);
  // Starts again from the first blob. The pair now differs in the property value and in blending,
  // and the value alone has just been shown to flag nothing.
  renderer_material_changed(r, 77, 0, old_blob.data(), (u32)old_blob.size());
  renderer_material_changed(r, 77, 1, changed.data(), (u32)changed.size());
  EXPECT_TRUE(shared(r, a)->rebuild);
  EXPECT_FALSE(shared(r, b)->rebuild);
  EXPECT_TRUE(r->reload->materials_dirty);
}

TEST_F(Reload, ShaderVariantReloadMarksItsPipelinesAndTheirMaterials) {
  RendererState* r = make();
  std::vector<u8> blob(256), elsewhere(64);
  // Only record 1 has code inside the 256 bytes of blob, at offset 100. Record 0 points into
  // another allocation and record 2 has no code, which must not count as a match.
  pipelines(r, {elsewhere.data(), blob.data() + 100, nullptr});
  RendererMaterial on_1 = material(1), on_2 = material(2), shadow_1 = material(2);
  // Draws with pipeline 2 and uses pipeline 1 for shadows alone, so it is flagged only if the scan
  // looks past the main pipeline index.
  shadow_1.shadow_pipeline = 1;
  u64 m1 = renderer_create_material(r, "on_1", &on_1);
  u64 m2 = renderer_create_material(r, "on_2", &on_2);
  u64 m3 = renderer_create_material(r, "shadow_1", &shadow_1);
  // The reload state may not exist before the first notification, which then counts as zero scans.
  u32 scans_before = r->reload ? r->reload->material_scans : 0;

  // Bytes nobody's code points into: nothing is marked and no material is looked at.
  std::vector<u8> unrelated(256);
  renderer_shader_variant_changed(r, 0, unrelated.data(), 256);
  EXPECT_EQ(r->reload->pipelines_pending, 0u);
  EXPECT_EQ(r->reload->material_scans, scans_before);

  // Phase 1 does nothing; phase 0 marks pipeline 1 and what draws with it.
  renderer_shader_variant_changed(r, 1, blob.data(), 256);
  EXPECT_EQ(r->reload->pipelines_pending, 0u);
  renderer_shader_variant_changed(r, 0, blob.data(), 256);
  EXPECT_EQ(r->reload->pipelines_pending, 1u);
  EXPECT_TRUE(r->reload->needs_rebuild[1]);
  EXPECT_FALSE(r->reload->needs_rebuild[0]);
  EXPECT_EQ(records[1].base, nullptr);  // no pointer into the old bytes is kept
  EXPECT_TRUE(shared(r, m1)->rebuild);
  EXPECT_FALSE(shared(r, m2)->rebuild);
  EXPECT_TRUE(shared(r, m3)->rebuild);
  EXPECT_TRUE(r->reload->materials_dirty);
  // Already flagged materials are not scanned again; a marked pipeline is not marked twice.
  u32 scans = r->reload->material_scans, flagged = 0;
  // Counted over the whole shared array, which may hold more than this test's materials; the next
  // scan must visit exactly the rest.
  for (u32 i = 0; i < r->materials_shared.count; i++) flagged += r->materials_shared.dense[i].rebuild != 0;
  EXPECT_GE(flagged, 2u);
  renderer_mark_materials_for_pipelines(r, 0);
  EXPECT_EQ(r->reload->material_scans, scans + (r->materials_shared.count - flagged));
  renderer_shader_variant_changed(r, 0, blob.data(), 256);
  EXPECT_EQ(r->reload->pipelines_pending, 1u);
}

TEST_F(Reload, MaterialShaderReloadDropsPointersIntoTheOldBlob) {
  RendererState* r = make();
  std::vector<u8> blob(128);
  RendererMaterial with = material(0), without = material(0);
  // Two pointers into the 128-byte blob, at offsets 64 and 8, beside a literal outside it: only
  // those inside may be dropped.
  with.uniform_program = (const u32*)(blob.data() + 64);
  with.uniform_program_len = 4;
  with.mat.properties.items[0].name = (const char*)blob.data() + 8;
  with.mat.properties.items[1].name = "kept";
  with.mat.properties.count = 2;
  u64 a = renderer_create_material(r, "with", &with);
  u64 b = renderer_create_material(r, "without", &without);
  renderer_material_shader_changed(r, 1, blob.data(), 128);
  EXPECT_FALSE(shared(r, a)->rebuild);
  renderer_material_shader_changed(r, 0, blob.data(), 128);
  RendererMaterial* m = shared(r, a);
  EXPECT_TRUE(m->rebuild);
  EXPECT_EQ(m->uniform_program, nullptr);
  EXPECT_EQ(m->uniform_program_len, 0u);
  // The dropped name becomes an empty string, not null, so code that reads names as C strings
  // still can.
  EXPECT_STREQ(m->mat.properties.items[0].name, "");
  EXPECT_STREQ(m->mat.properties.items[1].name, "kept");
  EXPECT_FALSE(shared(r, b)->rebuild);
}

TEST_F(Reload, ReleasedModelWaitsForItsLastInstance) {
  RendererState* r = make();
  u64 mat = opaque_material(r, "box", 0);
  u64 model = box_model(r, 0, mat);
  u64 other = box_model(r, 36, mat);
  // The low 32 bits are the slot and the high ones the generation: 0x500000003 is slot 3,
  // generation 5, and 0x600000003 the same slot in generation 6.
  renderer_model_asset_link(r, 0x500000003ull, model);
  renderer_model_asset_link(r, 0x500000004ull, other);
  ModelInstanceDesc d = {};
  d.model = model;
  d.transform = at(0, 0, 0);
  u64 inst = model_instantiate(r, &d);
  ASSERT_NE(inst, 0u);
  renderer_model_released(r, 0x600000003ull);  // another generation of the slot: not ours
  EXPECT_FALSE(r->reload->links[0].release_pending);
  renderer_model_released(r, 0x500000003ull);
  EXPECT_NE(renderer_get_model(r, model), nullptr);  // still drawn
  renderer_model_released(r, 0x500000004ull);
  EXPECT_EQ(renderer_get_model(r, other), nullptr);  // nobody drew it: gone at once
  model_instance_destroy(r, inst);
  // No frame is drawn here, so the test itself runs the pass that frees models whose last instance
  // is gone.
  renderer_release_pending_models(r);
  EXPECT_EQ(renderer_get_model(r, model), nullptr);
  EXPECT_EQ(r->reload->link_count, 0u);
}

TEST_F(Reload, Accessors) {
  RendererState* r = make();
  r->post.grain = 0.25f;
  EXPECT_FLOAT_EQ(renderer_get_post_processing(r).grain, 0.25f);
  EXPECT_FALSE(renderer_has_gbuffer(r));
  EXPECT_EQ(renderer_get_stats(r), &r->stats);
  EXPECT_FLOAT_EQ(renderer_get_exposure(r), r->exposure);
  // Both pointers null still apply the pending resize.
  r->render_scale_requested = 0.5f;
  r->pending_resize = 1;
  renderer_get_resolve_size(r, nullptr, nullptr);
  EXPECT_FALSE(r->pending_resize);
  u32 w = 0;
  renderer_get_resolve_size(r, &w, nullptr);
  EXPECT_EQ(w, r->render_width);
  static u32 cuts;
  RendererFeatureDesc fd = {};
  fd.name = "cut_probe";
  // Adds 1 plus the reason, so a total of 1 proves a single call with reason 0; a second call or a
  // reason of 1 would give 2. The counter is static because a lambda passed as a plain function
  // pointer can't capture a local.
  fd.camera_cut = [](RendererState*, u32 reason, void*) { cuts += 1 + reason; };
  renderer_add_feature(r, &fd);
  r->history_valid = 1;
  renderer_camera_cut(r);
  EXPECT_EQ(cuts, 1u);
  EXPECT_FALSE(r->history_valid);
}

TEST_F(Reload, GuardsStop) {
  RendererState* r = make();
  r->in_frame = 1;
  // The death check runs its statement in a child process, so this one carries on with in_frame
  // still set and must clear it by hand.
  EXPECT_DEATH(renderer_camera_cut(r), "renderer_camera_cut: must not be called during draw_frame");
  r->in_frame = 0;
  RendererFeatureDesc fd = {};
  fd.name = "recorder";
  u32 id = renderer_add_feature(r, &fd);
  // The id's low 16 bits hold the feature's index plus one, so 1 there gives index 0; -1 means
  // that no feature is recording.
  r->recording_feature = (i32)((id & 0xFFFF) - 1);
  EXPECT_DEATH(renderer_assert_not_recording(r, "geometry_upload"),
               "geometry_upload: geometry uploads run outside pass recording; feature 'recorder' is recording");
  r->recording_feature = -1;
  renderer_assert_not_recording(r, "geometry_upload");
}

// The renderer follows one asset system: the same one again registers nothing more, another one
// stops the process.
TEST_F(Reload, TheRendererFollowsOneAssetSystem) {
  RendererState* r = make();
  AssetSystemCreateDesc d = {};
  d.reserve_size = QN_MB(4);
  d.lane_reserve_size = QN_MB(4);
  d.commit_size = QN_KB(256);
  AssetSystem* first = asset_system_create(&d);
  AssetSystem* second = asset_system_create(&d);
  renderer_register_asset_unloaders(r, first);
  // Taken after the first registration, so that the second one can be shown to add nothing.
  const u32 unloaders = first->unloaders.count;
  EXPECT_GE(unloaders, 4u);
  renderer_register_asset_unloaders(r, first);
  EXPECT_EQ(first->unloaders.count, unloaders);
  EXPECT_DEATH(renderer_register_asset_unloaders(r, second),
               "renderer_register_asset_unloaders: this renderer already follows another asset system");
  // The setter takes neither a renderer nor an asset system, so what it holds would outlast this
  // test.
  asset_set_view_count_source(nullptr);
}

}  // namespace
