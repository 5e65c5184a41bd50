// The blendshape system on lavapipe: delta tables laid out from cooked targets, one record per
// mesh blob and asset, weight sets in both copies, and the limits it reports.
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "cook/model_writer.h"
#include "engine/rendering/blendshape.h"
#include "geometry_test_util.h"
#include "gpu/gpu_test_util.h"
#include "lib/blob_asset.h"
#include "rendering/geometry/mesh_fixtures.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using cook::CookMesh;
using cook::CookTarget;
using cook::CookTargetSubmesh;

// Builds a blendshape system on a real GPU device, feeds it meshes cooked in memory and reads the
// resulting words and weights back through CPU pointers. A test calls make() for the system and
// mesh() for a blob, uploads the blob to get a handle and one table offset per submesh, then
// compares memory with words(), word_f32() and weights(). TearDown frees only the placeholder and
// the arena, so a system made by a test is the test's own to destroy, before the arena it was
// allocated from goes.
struct Blendshapes : GpuTest {
  Arena* arena = nullptr;
  Allocator allocator;
  // Owns the bytes that the pointers from mesh() point into. When the outer vector grows, the
  // inner vectors are moved and their heap storage stays put, so pointers handed out earlier
  // remain valid until the fixture dies.
  std::vector<std::vector<u8>> blobs;
  GpuBuffer placeholder = {};
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init()) << error_text;
    arena = ARENA_CREATE(QN_MB(64), QN_KB(64));
    arena_allocator(&allocator, arena);
    placeholder = gtest_geometry::storage_placeholder();
  }
  void TearDown() override {
    gpu_destroy_buffer(placeholder);
    arena_destroy(arena);
    GpuTest::TearDown();
  }
  BlendshapeSystem* make(u32 gpu_weights = 0, BlendshapeDesc d = {}) {
    // A zero size becomes 4096, so a test fills in only the fields it is about.
    if (!d.initial_vertex_entries) d.initial_vertex_entries = 4096;
    if (!d.initial_delta_records) d.initial_delta_records = 4096;
    return blendshapes_create(&allocator, &d, gpu_weights, placeholder);
  }
  // The first mesh of a cooked model with the given targets over submeshes of 4 and 6 vertices.
  const MeshBlobAsset* mesh(std::vector<CookTarget> targets) {
    std::vector<CookMesh> meshes(1);
    meshes[0].name = "face";
    meshes[0].submeshes = {mesh_fixtures::flat_submesh(mesh_fixtures::grid(2, 2)),
                           mesh_fixtures::flat_submesh(mesh_fixtures::grid(2, 3))};
    meshes[0].targets = std::move(targets);
    blobs.push_back(cook::cook_model_blob(meshes));
    // Points into the stored blob, not into a copy, which is why the blob is pushed into the
    // fixture before the cast.
    const ModelBlobAsset* model = (const ModelBlobAsset*)blobs.back().data();
    u32 n;
    return blob_array<MeshBlobAsset>(&model->meshes, "MeshBlobAsset", &n);
  }
  // The deltas are three floats per listed vertex, in the order of the vertices: {3, 1} with {0.5,
  // 0, 0, -0.25, 1, 0} moves vertex 3 by (0.5, 0, 0) and vertex 1 by (-0.25, 1, 0).
  static CookTargetSubmesh moves(u32 submesh, std::vector<u16> vertices, std::vector<f32> deltas) {
    CookTargetSubmesh t;
    t.submesh_index = submesh;
    t.vertices = std::move(vertices);
    t.deltas = std::move(deltas);
    return t;
  }
  // Table offsets and the entries inside a table are both indices into this array of 32-bit words,
  // counted from the start of the buffer.
  static const u32* words(BlendshapeSystem* bs) { return (const u32*)gpu_staged_buffer_ptr(&bs->data); }
  static f32 word_f32(BlendshapeSystem* bs, u32 at) {
    f32 f;
    memcpy(&f, words(bs) + at, 4);
    return f;
  }
  // The two weight copies lie back to back: slot i of the second copy is at weights_total + i.
  static const f32* weights(BlendshapeSystem* bs) { return (const f32*)gpu_stream_buffer_ptr(&bs->weights); }
};

TEST_F(Blendshapes, AMeshWithoutTargetsMakesNoBuffers) {
  BlendshapeSystem* bs = make();
  u32 tables[2] = {7, 7};
  EXPECT_EQ(blendshapes_upload_mesh(bs, mesh({}), 1, tables), 0u);
  EXPECT_FALSE(bs->buffers_created);
  EXPECT_EQ(blendshapes_data_buffer(bs).gen, placeholder.gen);
  EXPECT_EQ(blendshapes_weights_buffer(bs).gen, placeholder.gen);
  // The handle 0 of a mesh without targets is accepted here and gives the weight set handle 0 in
  // turn.
  EXPECT_EQ(blendshapes_create_weights(bs, 0, 0), 0u);
  blendshapes_destroy(bs);
}

// Target 0 moves vertices 3 and 1 of submesh 0, target 1 moves vertex 1 and a vertex past the
// count; a record for a submesh past the count is skipped and submesh 1 stays unmoved.
TEST_F(Blendshapes, DeltasAreLaidOutPerVertexInTargetOrder) {
  BlendshapeSystem* bs = make();
  std::vector<CookTarget> targets(2);
  targets[0].name = "smile";
  // Vertex 3 is listed before vertex 1, so the upload has to regroup the records by vertex. The
  // mesh has only submeshes 0 and 1, so the entry for submesh 5 must leave no trace.
  targets[0].submeshes = {moves(0, {3, 1}, {0.5f, 0, 0, -0.25f, 1.0f, 0}), moves(5, {0}, {9, 9, 9})};
  targets[1].name = "blink";
  targets[1].submeshes = {moves(0, {1, 200}, {0, 0, 2.0f, 7, 7, 7})};
  const MeshBlobAsset* m = mesh(targets);
  u32 tables[2];
  const u64 h = blendshapes_upload_mesh(bs, m, 1, tables);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(bs->buffers_created);
  EXPECT_EQ(tables[1], BLENDSHAPE_NO_TABLE);
  const u32 t = tables[0];
  const u32 records = t + 5;  // 4 vertices + the end entry
  // Vertex 1 has two records (targets 0 and 1), vertex 3 one.
  const std::vector<u32> table(words(bs) + t, words(bs) + t + 5);
  // Entries v and v + 1 bound the records of vertex v, each four words long. Vertex 1 runs from
  // records to records + 8, two records; vertices 0 and 2 have equal bounds and so none. The end
  // entry closes vertex 3.
  EXPECT_EQ(table, (std::vector<u32>{records, records, records + 8, records + 8, records + 12}));
  struct Record {
    u32 at, target;
    f32 d[3];
  };
  const Record expect[3] = {{records, 0, {-0.25f, 1.0f, 0}}, {records + 4, 1, {0, 0, 2.0f}}, {records + 8, 0, {0.5f, 0, 0}}};
  // The tolerance uses 7 because the deltas given for target 1 reach from 0 to 7, the widest range
  // here: one step is 7 / 4095, about 0.0017.
  for (const Record& r : expect) {
    EXPECT_EQ(words(bs)[r.at], r.target) << r.at;
    // 12 bits over the record's box: within one step of its extent.
    for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(word_f32(bs, r.at + 1 + c), r.d[c], 7.0f / 4095.0f) << r.at << " " << c;
  }
  const BlendshapeMesh* rec = blendshapes_mesh(bs, h);
  EXPECT_EQ(rec->target_count, 2u);
  EXPECT_EQ(rec->submesh_count, 2u);

  // The same blob of the same asset gives the record back; another asset at that address does not.
  u32 again[2] = {};
  // Uploading again does not count as a second owner: the single release further down is enough to
  // end the record.
  EXPECT_EQ(blendshapes_upload_mesh(bs, m, 1, again), h);
  EXPECT_EQ(again[0], tables[0]);
  EXPECT_EQ(again[1], tables[1]);
  const u32 live = bs->data.live_ranges;
  const u64 other = blendshapes_upload_mesh(bs, m, 2, again);
  EXPECT_NE(other, h);
  EXPECT_NE(again[0], tables[0]);
  EXPECT_EQ(bs->data.live_ranges, live + 1);

  // A released record gives its range back GEOMETRY_RELEASE_FRAMES GPU frames later.
  const u64 frame = gpu_frame_index();
  // The handle stops resolving at once, while the words stay reserved for frames that may still
  // read them: the range is still live at frame + 2 and gone at frame + 3.
  blendshapes_release_mesh(bs, h);
  EXPECT_EQ(blendshapes_mesh(bs, h), nullptr);
  blendshapes_frame_begin(bs, frame + 2);
  EXPECT_EQ(bs->data.live_ranges, live + 1);
  blendshapes_frame_begin(bs, frame + 3);
  EXPECT_EQ(bs->data.live_ranges, live);
  blendshapes_destroy(bs);
}

TEST_F(Blendshapes, AVertexPastTheShaderLimitIsLoggedAndKeptWhole) {
  BlendshapeSystem* bs = make();
  std::vector<CookTarget> targets(1025);
  // Target 0 gets a delta of zero and still takes a record, as the check of every target index
  // below shows.
  for (u32 i = 0; i < 1025; ++i) targets[i].submeshes = {moves(0, {2}, {0.001f * (f32)i, 0, 0})};
  const MeshBlobAsset* m = mesh(targets);
  u32 tables[2];
  u64 h = 0;
  const std::string log = logged([&] { h = blendshapes_upload_mesh(bs, m, 1, tables); });
  const std::string line = "blendshapes: submesh 0 has a vertex moved by 1025 targets; the shader applies the first 1024";
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  // The expected line itself starts with "blendshapes:", so searching from one character later
  // proves that no second line was logged.
  EXPECT_EQ(log.find("blendshapes:", at + 1), std::string::npos) << log;
  ASSERT_NE(h, 0u);
  const u32* table = words(bs) + tables[0];
  // All 1025 records of vertex 2 are stored, 4100 words; the limit of 1024 belongs to the shader,
  // not to the table.
  EXPECT_EQ(table[3] - table[2], 4u * 1025);
  for (u32 i = 0; i < 1025; ++i) ASSERT_EQ(words(bs)[table[2] + 4 * i], i);
  blendshapes_destroy(bs);
}

TEST_F(Blendshapes, WeightSetsStartAtZeroInBothCopies) {
  BlendshapeSystem* bs = make(0, BlendshapeDesc{0, 0, 16, 0, 0, 0});
  std::vector<CookTarget> targets(3);
  for (auto& t : targets) t.submeshes = {moves(0, {0}, {1, 1, 1})};
  u32 tables[2];
  const u64 h = blendshapes_upload_mesh(bs, mesh(targets), 1, tables);
  ASSERT_EQ(bs->weights_total, 16u);
  // Leftovers of an earlier set in both copies.
  std::vector<f32> junk(32, 3.0f);
  // Fills 32 floats, which is both copies of 16, so a set that cleared only one copy would be
  // caught.
  gpu_stream_buffer_write(&bs->weights, 0, junk.data(), 32);
  const u64 set = blendshapes_create_weights(bs, h, 0);
  ASSERT_NE(set, 0u);
  const BlendshapeWeightSet* w = blendshapes_weight_set(bs, set);
  EXPECT_EQ(w->target_count, 3u);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(weights(bs)[w->weight_index + i], 0.0f);
    EXPECT_EQ(weights(bs)[16 + w->weight_index + i], 0.0f);
  }
  EXPECT_EQ(weights(bs)[w->weight_index + 3], 3.0f) << "only the set's own slots are cleared";
  // The parity picks the copy draws read.
  EXPECT_EQ(blendshapes_current_base(bs), 0u);
  EXPECT_EQ(blendshapes_previous_base(bs), 16u);
  // An odd value makes the second copy, at base 16, the current one and the first copy the
  // previous one.
  blendshapes_set_parity(bs, 3);
  EXPECT_EQ(blendshapes_current_base(bs), 16u);
  EXPECT_EQ(blendshapes_previous_base(bs), 0u);
  // Released slots go back; a stale handle is ignored.
  blendshapes_release_weights(bs, set);
  EXPECT_EQ(blendshapes_weight_set(bs, set), nullptr);
  blendshapes_release_weights(bs, set);
  // The slots can be taken again at once, with no frame begun in between, unlike the word range of
  // a released mesh.
  const u64 next = blendshapes_create_weights(bs, h, 0);
  EXPECT_EQ(blendshapes_weight_set(bs, next)->weight_index, 0u);
  blendshapes_destroy(bs);
}

TEST_F(Blendshapes, GpuWrittenWeightsNeedTheirOwnRegion) {
  std::vector<CookTarget> targets(2);
  for (auto& t : targets) t.submeshes = {moves(0, {0}, {1, 1, 1})};
  const MeshBlobAsset* m = mesh(targets);
  u32 tables[2];
  BlendshapeSystem* none = make();
  // A system made with no GPU weights refuses a GPU-written set even though its mesh uploaded.
  EXPECT_EQ(blendshapes_create_weights(none, blendshapes_upload_mesh(none, m, 1, tables), 1), 0u);
  blendshapes_destroy(none);

  BlendshapeSystem* bs = make(3, BlendshapeDesc{0, 0, 100, 0, 0, 0});
  // With GPU weights asked for, the 100 CPU weights are padded to 4096 slots and the 3 GPU weights
  // bring the total to 8192. Without them the total stays as requested, 16 in the test above.
  EXPECT_EQ(bs->gpu_weights_base, 4096u);
  EXPECT_EQ(bs->weights_total, 8192u);
  const u64 h = blendshapes_upload_mesh(bs, m, 1, tables);
  const u64 first = blendshapes_create_weights(bs, h, 1);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(blendshapes_weight_set(bs, first)->weight_index, 4096u);
  // The limit is the 3 slots requested, not the padded region: a second set of 2 would need 4.
  EXPECT_EQ(blendshapes_create_weights(bs, h, 1), 0u) << "3 GPU slots hold one set of 2";
  blendshapes_destroy(bs);
}

// A full weights pool refuses the set (handle 0) with one line until it has room again.
TEST_F(Blendshapes, CpuWeightOverflowRefusesTheSet) {
  std::vector<CookTarget> targets(3);
  for (auto& t : targets) t.submeshes = {moves(0, {0}, {1, 1, 1})};
  const MeshBlobAsset* m = mesh(targets);
  // A pool of 4 holds one set of 3 and leaves a single slot, so the second set cannot fit.
  BlendshapeSystem* bs = make(0, BlendshapeDesc{0, 0, 4, 0, 0, 0});
  u32 tables[2];
  const u64 h = blendshapes_upload_mesh(bs, m, 1, tables);
  u64 first = 0;
  const std::string full = logged([&] {
    first = blendshapes_create_weights(bs, h, 0);
    EXPECT_EQ(blendshapes_create_weights(bs, h, 0), 0u);
    EXPECT_EQ(blendshapes_create_weights(bs, h, 0), 0u);
  });
  ASSERT_NE(first, 0u);
  // Two refusals give one line. Its 3 is the size of the refused set, not the shortfall, which is
  // 2 with one slot free.
  EXPECT_EQ(rtest::count_in(full, "blendshapes: weights pool full, 3 more needed; weights refused"), 1u) << full;
  blendshapes_release_weights(bs, first);
  // The release makes room, so this set is made and nothing is logged.
  const std::string again = logged([&] { EXPECT_NE(blendshapes_create_weights(bs, h, 0), 0u); });
  EXPECT_EQ(again.find("blendshapes:"), std::string::npos) << again;
}

}  // namespace
