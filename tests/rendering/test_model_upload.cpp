// Cooked models through renderer_upload_model on lavapipe: geometry in the shared buffers, one
// handle per asset, the model's rules, failed entries, and releases three GPU frames later.
#include <float.h>

#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "cook/model_writer.h"
#include "engine/assets/asset.h"
#include "engine/rendering/renderer_internal.h"
#include "rendering/geometry/mesh_fixtures.h"
#include "renderer_test_util.h"

namespace {

using namespace rtest;
using cook::CookMesh;
using cook::CookSubmesh;

// n counts vertices along each side, so the default 4 gives 16 vertices and 5 gives 25; the word
// counts compared in the tests below rely on this.
CookSubmesh grid_submesh(u32 flags, u32 n = 4) { return mesh_fixtures::flat_submesh(mesh_fixtures::grid(n, n), flags); }

// Counts occurrences of part rather than lines: two matches on one line count as 2. The search
// resumes one character past each match, so overlapping matches count as well.
int count_lines(const std::string& log, const std::string& part) {
  int n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) n++;
  return n;
}

// Each test builds its own renderer with make() and shuts it down itself, while the asset system
// and its entries belong to the fixture. One asset can therefore be uploaded to several renderers
// in turn.
struct ModelUpload : GpuTest {
  // A member rather than a local of make(), because the init desc carries its address.
  RendererPipelineDesc pipe = host_pipeline();
  AssetSystem* assets = nullptr;
  std::vector<std::vector<u8>> blobs;  // kept alive while the entries point at them
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;  // the prepare runs as a lane scope, even on one lane
    ASSERT_TRUE(init(8, 8)) << error_text;
    AssetSystemCreateDesc d = {};
    d.reserve_size = QN_MB(16);
    d.lane_reserve_size = QN_MB(16);
    d.commit_size = QN_KB(256);
    assets = asset_system_create(&d);
  }
  // Room for 64 submesh instances and 16 model instances; GPU bones and GPU morph weights stay at
  // zero, so a test that needs those limits fills its own desc.
  RendererState* make() {
    RendererInitDesc d = {};
    d.main_pipeline = &pipe;
    d.max_submesh_instances = 64;
    d.max_model_instances = 16;
    return renderer_init(&d);
  }
  // An entry in the given state, holding the blob when there is one.
  u64 entry(const char* path, std::vector<u8> blob, AssetState state = ASSET_STATE_READY) {
    return ready_entry(assets, ctx.temp_arenas[0], path, "ModelBlobAsset", &blobs, std::move(blob), state);
  }
  // Cooks the meshes and registers them as a ready entry. The path is numbered by blobs.size(), so
  // it differs between models as long as blobs grows with each entry.
  u64 model_of(std::vector<CookMesh> meshes, u32 joints = 0) {
    return entry(("m" + std::to_string(blobs.size()) + ".glb").c_str(), cook::cook_model_blob(meshes, joints));
  }
};

TEST_F(ModelUpload, SubmeshesBecomeGeometryAndOneAssetGivesOneHandle) {
  RendererState* r = make();
  std::vector<CookMesh> meshes(2);
  meshes[0].submeshes = {grid_submesh(0), grid_submesh(SUBMESH_FLAG_UV1, 5)};
  meshes[1].submeshes = {grid_submesh(0, 3)};
  const u64 asset = model_of(meshes);
  // Taken before the upload so that the check below measures only what this asset adds, whatever
  // the renderer already holds.
  const u32 submeshes_before = r->submeshes.count;
  const u64 model = renderer_upload_model(r, assets, asset);
  ASSERT_NE(model, 0u);
  // The second upload of the same asset must add nothing: the count below rises by 2 + 1 = 3
  // submeshes, not by 6.
  EXPECT_EQ(renderer_upload_model(r, assets, asset), model);
  EXPECT_EQ(r->submeshes.count, submeshes_before + 3);

  RendererModel* m = renderer_get_model(r, model);
  ASSERT_EQ(m->mesh_count, 2u);
  EXPECT_EQ(m->meshes[0].submesh_count, 2u);
  // The box holds the three minimums first and the three maximums after them, so [0] and [3] are
  // the extent along x.
  EXPECT_EQ(m->box[0], 0.0f);
  EXPECT_EQ(m->box[3], 1.0f);
  // The second submesh's words in the vertex buffer equal the packer's, and its indices follow.
  const ModelBlobAsset* blob = (const ModelBlobAsset*)asset_get_data(assets, asset);
  u32 n;
  const MeshBlobAsset* mb = blob_array<MeshBlobAsset>(&blob->meshes, "MeshBlobAsset", &n);
  // Element 1 of the first mesh is the 5 x 5 grid with a second UV set. n is only an output slot
  // here, overwritten by each call.
  const SubMeshBlobAsset* sb = blob_array<SubMeshBlobAsset>(&mb[0].submeshes, "SubMeshBlobAsset", &n);
  Allocator a;
  arena_allocator(&a, ctx.temp_arenas[0]);
  // Packs the same blob a second time into the temp arena, as the reference for what the upload
  // wrote.
  PackedSubmesh p = submesh_blob_pack(&sb[1], nullptr, &a);
  RendererSubmesh* s = handle_array_get(&r->submeshes, m->meshes[0].submeshes[1]);
  ASSERT_EQ(s->vertex_stride, 5u);
  EXPECT_EQ(s->layout_flags, GEOMETRY_LAYOUT_UV1);
  EXPECT_EQ(s->material, r->default_materials[0]);
  // vertex_base is added after the cast to u32*, so it counts 32-bit words, not vertices or bytes.
  // The compared span is 25 vertices of 5 words, 125 words.
  const u32* words = (const u32*)gpu_staged_buffer_ptr(&r->geometry->vertices) + s->vertex_base;
  EXPECT_EQ(std::vector<u32>(words, words + 25 * 5), std::vector<u32>(p.words, p.words + 25 * 5));
  const u16* idx = (const u16*)gpu_staged_buffer_ptr(&r->geometry->indices) + s->first_index;
  // The stored indices equal the packer's own, so they stay relative to the submesh's first vertex
  // and do not include vertex_base.
  for (u32 i = 0; i < s->index_count; ++i) ASSERT_EQ(idx[i], p.indices[i]);
  draw_one_frame(r);
  renderer_shutdown(r);
}

TEST_F(ModelUpload, EmptyMeshesFailedEntriesAndAttachments) {
  RendererState* r = make();
  // One mesh without submeshes, not a model without meshes.
  std::vector<CookMesh> empty(1);
  RendererModel* m = renderer_get_model(r, renderer_upload_model(r, assets, model_of(empty)));
  ASSERT_NE(m, nullptr);
  // With no vertices the box stays inverted, minimum above maximum. Merging it by min and max
  // changes nothing: min(FLT_MAX, x) is x.
  EXPECT_EQ(m->box[0], FLT_MAX);
  EXPECT_EQ(m->box[5], -FLT_MAX);

  const u64 failed = entry("dunmorvale/missing.glb", {}, ASSET_STATE_FAILED);
  std::string log = logged([&] { EXPECT_EQ(renderer_upload_model(r, assets, failed), 0u); });
  EXPECT_EQ(count_lines(log, "dunmorvale/missing"), 1) << log;
  EXPECT_NE(log.find("WARN"), std::string::npos) << log;

  // An attach joint of exactly the joint count names the last joint.
  std::vector<CookMesh> attached(1);
  attached[0].submeshes = {grid_submesh(0)};
  attached[0].attach_joint_plus_one = 3;
  RendererModel* am = renderer_get_model(r, renderer_upload_model(r, assets, model_of(attached, 3)));
  // The cooked field is one higher than the joint it names, and the loaded index is zero-based: 3
  // - 1 = 2, the last of joints 0 to 2.
  EXPECT_EQ(am->meshes[0].node_index, 2);
  EXPECT_TRUE(am->has_skeleton);
  renderer_shutdown(r);
}

TEST_F(ModelUpload, ModelRulesStopTheProgram) {
  struct Case {
    // EXPECT_DEATH matches this as a regular expression against the child's stderr, hence the
    // escaped parentheses in the range case.
    const char* text;
    std::vector<CookMesh> meshes;
    u32 joints;
  };
  std::vector<Case> cases(4);
  // Two joints give the model a skeleton, so the missing-skeleton rule cannot be what stops this
  // case.
  cases[0] = {"mixes skinned and static", std::vector<CookMesh>(1), 2};
  cases[0].meshes[0].submeshes = {grid_submesh(SUBMESH_FLAG_SKINNED), grid_submesh(0)};
  cases[1] = {"is skinned but the model has no skeleton", std::vector<CookMesh>(1), 0};
  cases[1].meshes[0].submeshes = {grid_submesh(SUBMESH_FLAG_SKINNED)};
  cases[2] = {"attach joint 3 out of range \\(3 joints\\)", std::vector<CookMesh>(1), 3};
  cases[2].meshes[0].submeshes = {grid_submesh(0)};
  // 4 names joint 3, the first one past the valid 0 to 2.
  cases[2].meshes[0].attach_joint_plus_one = 4;
  cases[3] = {"is both skinned and joint-attached", std::vector<CookMesh>(1), 3};
  cases[3].meshes[0].submeshes = {grid_submesh(SUBMESH_FLAG_SKINNED)};
  // 1 names joint 0, which is in range, so only the combination with skinning breaks a rule.
  cases[3].meshes[0].attach_joint_plus_one = 1;
  for (const Case& c : cases) {
    const u64 asset = model_of(c.meshes, c.joints);
    // The statement runs in a child process that is expected to die, so this process never holds
    // the renderer and has none to shut down. The asset is registered beforehand, outside the
    // statement.
    EXPECT_DEATH(
        {
          RendererState* r = make();
          renderer_upload_model(r, assets, asset);
        },
        c.text);
  }
}

TEST_F(ModelUpload, DestroyedGeometryIsFreedThreeGpuFramesLater) {
  RendererState* r = make();
  std::vector<CookMesh> meshes(1);
  meshes[0].submeshes = {grid_submesh(0), grid_submesh(0)};
  const u64 asset = model_of(meshes);
  const u64 model = renderer_upload_model(r, assets, asset);
  draw_one_frame(r);
  const u32 vertex_ranges = r->geometry->vertices.live_ranges;
  const u32 index_ranges = r->geometry->indices.live_ranges;
  renderer_destroy_model(r, model);
  // The handle goes stale at once, while the buffer ranges behind it stay live for the frames
  // counted below.
  EXPECT_EQ(renderer_get_model(r, model), nullptr);
  // Asked for between frames F - 1 and F: frames F, F + 1 and F + 2 still keep the ranges, and
  // the begin of frame F + 3 releases them.
  for (u32 frame = 0; frame < 4; ++frame) {
    // Checked before each draw, so it holds after 0, 1, 2 and 3 frames; the fourth draw is frame F
    // + 3, whose begin drops the count.
    EXPECT_EQ(r->geometry->vertices.live_ranges, vertex_ranges) << "frame " << frame;
    draw_one_frame(r);
  }
  // Two submeshes with identical content still own a range each, so both buffers lose 2.
  EXPECT_EQ(r->geometry->vertices.live_ranges, vertex_ranges - 2);
  EXPECT_EQ(r->geometry->indices.live_ranges, index_ranges - 2);
  // The asset uploads afresh.
  EXPECT_NE(renderer_upload_model(r, assets, asset), 0u);
  renderer_shutdown(r);
}

// A mirrored instance made a reversed copy of the indices: destroying the model frees it too.
TEST_F(ModelUpload, ADestroyedModelFreesItsIndexCopies) {
  RendererState* r = make();
  std::vector<CookMesh> meshes(1);
  meshes[0].submeshes = {grid_submesh(0)};
  const u64 model = renderer_upload_model(r, assets, model_of(meshes));
  ModelInstanceDesc d = {};
  d.model = model;
  d.transform = at(0, 0, 0);
  // A negative scale on one axis flips the triangles' winding, which is what calls for the
  // reversed indices.
  d.transform.scale[0] = -1.0f;
  const u64 inst = model_instantiate(r, &d);
  const RendererSubmesh* s = handle_array_get(&r->submeshes, renderer_get_model(r, model)->meshes[0].submeshes[0]);
  // Copied out because the submesh goes away with its model, and the lookups after the destroy
  // still need this key.
  const u32 first = s->first_index;
  draw_one_frame(r);
  ASSERT_NE(geometry_pool_find_reversed(r->geometry, first), GEOMETRY_NOT_REVERSED);
  // The drawn range also has its position-only copy (the grid has no joints or morph targets).
  ASSERT_NE(geometry_pool_find_position_indices(r->geometry, first), GEOMETRY_NOT_REVERSED);
  // Read after the frame has made both copies, so the count includes all three ranges that must
  // go.
  const u32 index_ranges = r->geometry->indices.live_ranges;
  model_instance_destroy(r, inst);
  renderer_destroy_model(r, model);
  // The lookups forget the copies immediately; the ranges themselves are given back only after the
  // frames drawn below.
  EXPECT_EQ(geometry_pool_find_reversed(r->geometry, first), GEOMETRY_NOT_REVERSED);
  EXPECT_EQ(geometry_pool_find_position_indices(r->geometry, first), GEOMETRY_NOT_REVERSED);
  for (u32 frame = 0; frame < 4; ++frame) draw_one_frame(r);
  EXPECT_EQ(r->geometry->indices.live_ranges, index_ranges - 3)
      << "the submesh's range, its reversed copy and its position-only copy";
  renderer_shutdown(r);
}

// A released asset whose model is still drawn waits for the last instance.
TEST_F(ModelUpload, AReleasedAssetWaitsForItsLastInstance) {
  RendererState* r = make();
  std::vector<CookMesh> meshes(1);
  meshes[0].submeshes = {grid_submesh(0)};
  const u64 asset = model_of(meshes);
  const u64 model = renderer_upload_model(r, assets, asset);
  ModelInstanceDesc d = {};
  d.model = model;
  d.transform = at(0, 0, 0);
  const u64 inst = model_instantiate(r, &d);
  // Takes the asset's handle, not the model's. With an instance alive the model must stay
  // resolvable.
  renderer_model_released(r, asset);
  EXPECT_NE(renderer_get_model(r, model), nullptr);
  model_instance_destroy(r, inst);
  // No frame is drawn in this test, so the pending release is run by hand once the last instance
  // is gone.
  renderer_release_pending_models(r);
  EXPECT_EQ(renderer_get_model(r, model), nullptr);
  // The single submesh leaves one queued free: the model's handle is already dead while its
  // geometry still waits.
  EXPECT_EQ(geometry_pool_deferred_free_count(r->geometry), 1u);
  renderer_shutdown(r);
}

}  // namespace

namespace {

// Builds a mesh of two submeshes whose targets move only the second. Target t shifts vertex t
// alone, and that 3 x 3 grid has 9 vertices, so targets must not exceed 9.
std::vector<CookMesh> morphing_mesh(u32 targets) {
  std::vector<CookMesh> meshes(1);
  meshes[0].submeshes = {grid_submesh(0), grid_submesh(0, 3)};
  meshes[0].targets.resize(targets);
  for (u32 t = 0; t < targets; ++t) {
    cook::CookTargetSubmesh s;
    s.submesh_index = 1;
    s.vertices = {(u16)t};
    s.deltas = {0.1f, 0.2f, 0.3f};
    meshes[0].targets[t].submeshes = {s};
  }
  return meshes;
}

TEST_F(ModelUpload, MorphTargetsGiveInstancesTheirWeightsAndLeaveWithTheModel) {
  RendererState* r = make();
  const u64 asset = model_of(morphing_mesh(2));
  const u64 model = renderer_upload_model(r, assets, asset);
  RendererMesh* mesh = &renderer_get_model(r, model)->meshes[0];
  // The upper half of the handle is nonzero for a real morph set, so this fails if the upload made
  // none.
  ASSERT_NE(mesh->morph_set >> 32, 0u);
  EXPECT_EQ(mesh->morph_target_count, 2u);
  const BlendshapeMesh* rec = blendshapes_mesh(r->blendshapes, mesh->morph_set);
  ASSERT_NE(rec, nullptr);
  // Only the second submesh moves.
  EXPECT_EQ(handle_array_get(&r->submeshes, mesh->submeshes[0])->morph_base, BLENDSHAPE_NO_TABLE);
  EXPECT_EQ(handle_array_get(&r->submeshes, mesh->submeshes[1])->morph_base, rec->submesh_tables[1]);

  ModelInstanceDesc d = {};
  d.model = model;
  d.transform = at(0, 0, 0);
  const u64 a = model_instantiate(r, &d), b = model_instantiate(r, &d);
  const InstanceMeshTable* ta = &renderer_get_model_instance(r, a)->lods[0].meshes[0];
  const InstanceMeshTable* tb = &renderer_get_model_instance(r, b)->lods[0].meshes[0];
  EXPECT_EQ(ta->morph_target_count, 2u);
  EXPECT_NE(ta->weights_offset, tb->weights_offset) << "each instance has weights of its own";
  // The low 32 bits of a draw handle are its index; entry 1 is the submesh that the targets move.
  const DrawData* dd = renderer_draw_data(r, (u32)ta->handles[1]);
  EXPECT_EQ(dd->morph_base, rec->submesh_tables[1]);
  EXPECT_EQ(dd->morph_weights, ta->weights_offset);
  EXPECT_EQ(r->blendshapes->weight_sets.count, 2u);
  model_instance_destroy(r, b);
  EXPECT_EQ(r->blendshapes->weight_sets.count, 1u);

  // The draws' weight copy follows the frame counter: the frame just drawn read the copy that is
  // now the previous one.
  draw_one_frame(r);
  EXPECT_EQ(r->blendshapes->parity, (u32)(r->frame_counter & 1));
  EXPECT_EQ(r->scene.bs_weights_cur_base, blendshapes_previous_base(r->blendshapes));
  EXPECT_EQ(r->scene.bs_weights_prev_base, blendshapes_current_base(r->blendshapes));
  // A second frame flips the counter's low bit, so the parity check covers both values.
  draw_one_frame(r);
  EXPECT_EQ(r->blendshapes->parity, (u32)(r->frame_counter & 1));

  model_instance_destroy(r, a);
  // Copied before the destroy, since mesh points into the model that is about to go.
  const u64 set = mesh->morph_set;
  renderer_destroy_model(r, model);
  EXPECT_EQ(blendshapes_mesh(r->blendshapes, set), nullptr);
  // The asset uploads afresh, with a record of its own.
  const u64 again = renderer_upload_model(r, assets, asset);
  EXPECT_NE(renderer_get_model(r, again)->meshes[0].morph_set, set);
  renderer_shutdown(r);
}

// A deferred upload reserves the ranges; the next frame's drain fills them.
TEST_F(ModelUpload, DeferredUploadsAreDecodedByTheNextFrame) {
  RendererState* r = make();
  std::vector<CookMesh> meshes(1);
  meshes[0].submeshes = {grid_submesh(SUBMESH_FLAG_UV1, 6)};
  const u64 asset = model_of(meshes);
  // The last argument defers the decode: the handle and the submesh's offsets exist at once, but
  // one range is still pending until a frame is drawn.
  const u64 model = upload_model_asset(r, assets, asset, 1);
  EXPECT_EQ(geometry_pool_pending_count(r->geometry), 1u);
  const RendererSubmesh* s = handle_array_get(&r->submeshes, renderer_get_model(r, model)->meshes[0].submeshes[0]);
  draw_one_frame(r);
  EXPECT_EQ(geometry_pool_pending_count(r->geometry), 0u);
  const ModelBlobAsset* blob = (const ModelBlobAsset*)asset_get_data(assets, asset);
  u32 n;
  const MeshBlobAsset* mb = blob_array<MeshBlobAsset>(&blob->meshes, "MeshBlobAsset", &n);
  Allocator a;
  arena_allocator(&a, ctx.temp_arenas[0]);
  const PackedSubmesh p = submesh_blob_pack(blob_array<SubMeshBlobAsset>(&mb[0].submeshes, "SubMeshBlobAsset", &n), nullptr, &a);
  const u32* words = (const u32*)gpu_staged_buffer_ptr(&r->geometry->vertices) + s->vertex_base;
  // 6 x 6 vertices of 5 words each, 180 words, must match the packer's output just as an immediate
  // upload's do.
  EXPECT_EQ(std::vector<u32>(words, words + 36 * 5), std::vector<u32>(p.words, p.words + 36 * 5));
  const u16* idx = (const u16*)gpu_staged_buffer_ptr(&r->geometry->indices) + s->first_index;
  EXPECT_EQ(std::vector<u16>(idx, idx + s->index_count), std::vector<u16>(p.indices, p.indices + s->index_count));
  renderer_shutdown(r);
}

TEST_F(ModelUpload, GpuAnimatedMorphingModelsNeedGpuWeights) {
  struct Case {
    u32 max_gpu_morph_weights;
    const char* line;
  };
  // The model has two targets and so needs two weights. A limit of 0 gets the message about the
  // missing setting, a limit of 1 the message about running out.
  const Case cases[] = {
      {0, "renderer: a gpu_animated model with morph targets needs RendererInitDesc.max_gpu_morph_weights"},
      {1, "renderer: GPU morph weights full, 2 needed (raise RendererInitDesc.max_gpu_morph_weights)"},
  };
  for (const Case& c : cases) {
    RendererInitDesc desc = {};
    desc.main_pipeline = &pipe;
    desc.max_submesh_instances = 64;
    desc.max_model_instances = 16;
    // Bones get ample room for the model's two joints, so the morph weights are the only limit
    // that can refuse the instance.
    desc.max_gpu_bones = 64;
    desc.max_gpu_morph_weights = c.max_gpu_morph_weights;
    RendererState* r = renderer_init(&desc);
    const u64 model = renderer_upload_model(r, assets, entry(("gpu" + std::to_string(blobs.size()) + ".glb").c_str(),
                                                             cook::cook_model_blob(morphing_mesh(2), 2)));
    ModelInstanceDesc d = {};
    d.model = model;
    d.gpu_animated = 1;
    const u32 instances = r->model_instances.count;
    // Starts nonzero so that the 0 expected below can only come from the call.
    u64 h = 1;
    const std::string log = logged([&] { h = model_instantiate(r, &d); });
    EXPECT_EQ(h, 0u) << c.line;
    EXPECT_EQ(count_lines(log, c.line), 1) << log;
    // A refused instance must leave nothing behind: neither a model instance slot nor a weight set
    // stays taken.
    EXPECT_EQ(r->model_instances.count, instances);
    EXPECT_EQ(r->blendshapes->weight_sets.count, 0u);
    renderer_shutdown(r);
  }
}

}  // namespace
