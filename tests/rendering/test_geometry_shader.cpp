// The GLSL vertex fetch on lavapipe: a probe program unpacks a submesh from the geometry pool
// into an RGBA32F target (positions, normals, UVs, and positions moved by two morph targets at
// weights 0.5 and 0.25), compared with the same words unpacked on the CPU. Set QN_SAVE_FRAMES=1
// to write geometry_probe.png for a person to look at.
#include <math.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "cook/model_writer.h"
#include "engine/rendering/blendshape.h"
#include "engine/rendering/geometry_pool.h"
#include "geometry_test_util.h"
#include "gpu/gpu_test_util.h"
#include "lib/blob_asset.h"
#include "rendering/geometry/mesh_fixtures.h"

namespace {

// Each vertex gets one column and each checked attribute one row: position, normal, morphed
// position, then both UV sets. A mesh with more than 64 vertices would not fit; the 6 x 6 grid
// uses columns 0 to 35.
constexpr u32 kW = 64, kH = 4;

// The mask drops the upper half, so callers pass a whole word for its low field and the word
// shifted right by 16 for its high one.
f32 unorm16(u32 v) { return (f32)(v & 0xFFFF) * (1.0f / 65535.0f); }
// The cast through u16 to i16 restores the sign: 0x8001 becomes -32767 and so -1. There is no
// clamp, so 0x8000 gives slightly less than -1.
f32 snorm16(u32 v) { return (f32)(i16)(u16)v * (1.0f / 32767.0f); }
f32 unit10(u32 v) { return ((f32)(v & 0x3FF) - 512.0f) * (1.0f / 511.5f); }

// A negative z means the point lies in the folded lower hemisphere, and x and y are mirrored back
// from the original ox and oy. For example (0.75, 0.75) gives z = -0.5 and unfolds to (0.25, 0.25,
// -0.5) before normalising. A zero coordinate counts as positive.
void octahedral_decode(f32 ox, f32 oy, f32 n[3]) {
  n[0] = ox, n[1] = oy, n[2] = 1.0f - fabsf(ox) - fabsf(oy);
  if (n[2] < 0.0f) {
    n[0] = (1.0f - fabsf(oy)) * (ox >= 0.0f ? 1.0f : -1.0f);
    n[1] = (1.0f - fabsf(ox)) * (oy >= 0.0f ? 1.0f : -1.0f);
  }
  const f32 len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (u32 c = 0; c < 3; ++c) n[c] /= len;
}

struct GeometryShader : GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    // A fatal failure here makes gtest skip the test body, so the test never runs without a
    // device.
    ASSERT_TRUE(init(kW, kH)) << error_text;
  }
};

// A wavy 6 x 6 grid with tilted normals (some folded into the lower hemisphere) and two UV sets;
// target "up" moves vertices 2 and 7 and target "side" moves 7 and 30.
TEST_F(GeometryShader, TheIncludeUnpacksWhatTheCpuPacked) {
  cook::CookSubmesh s = mesh_fixtures::flat_submesh(mesh_fixtures::grid(6, 6), SUBMESH_FLAG_UV1);
  for (u32 v = 0; v < s.vertex_count; ++v) {
    const f32 a = 0.37f * (f32)v;
    // Every third vertex points below the horizon, which exercises the fold in octahedral_decode.
    f32 n[3] = {0.6f * cosf(a), 0.6f * sinf(a), v % 3 == 0 ? -0.5f : 0.8f};
    memcpy(&s.normals[3 * v], n, 12);
    s.uvs[2 * v] = 0.1f * (f32)(v % 6);
    // V runs from 2.0 down to 0.5, outside 0..1, so the first UV set only unpacks correctly if its
    // minimum and extent are applied.
    s.uvs[2 * v + 1] = 2.0f - 0.3f * (f32)(v / 6);
    s.uvs1.insert(s.uvs1.end(), {(f32)(v % 5) * 0.2f, 1.0f - (f32)(v % 7) / 7.0f});
  }
  std::vector<cook::CookMesh> meshes(1);
  meshes[0].submeshes = {s};
  meshes[0].targets.resize(2);
  // Vertex 7 is in both targets, so its deltas must add up: 0.5 * (0.25, 0.5, 0.75) + 0.25 * (1,
  // 0, 0) = (0.375, 0.25, 0.375).
  meshes[0].targets[0].submeshes = {{0, {2, 7}, {0.0f, 0.0f, 1.0f, 0.25f, 0.5f, 0.75f}}};
  meshes[0].targets[1].submeshes = {{0, {7, 30}, {1.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.125f}}};
  const std::vector<u8> bytes = cook::cook_model_blob(meshes);
  u32 n;
  const MeshBlobAsset* mesh =
      blob_array<MeshBlobAsset>(&((const ModelBlobAsset*)bytes.data())->meshes, "MeshBlobAsset", &n);
  const SubMeshBlobAsset* sub = blob_array<SubMeshBlobAsset>(&mesh->submeshes, "SubMeshBlobAsset", &n);

  Arena* arena = ARENA_CREATE(QN_MB(64), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  GeometryPoolDesc pd = {};
  pd.vertex_initial_bytes = QN_KB(64);
  pd.index_initial_bytes = QN_KB(64);
  GeometryPool* pool = geometry_pool_create(&pd, &a);
  geometry_pool_add_blob(pool, sub, 0);  // the probe reads the second one, away from word 0
  const GeometrySubmesh g = geometry_pool_add_blob(pool, sub, 0);
  GpuBuffer placeholder = gtest_geometry::storage_placeholder();
  BlendshapeDesc bd = {0, 0, 64, 1024, 1024, 0};
  BlendshapeSystem* bs = blendshapes_create(&a, &bd, 0, placeholder);
  u32 table;
  const u64 bs_mesh = blendshapes_upload_mesh(bs, mesh, 1, &table);
  ASSERT_NE(bs_mesh, 0u);
  blendshapes_create_weights(bs, bs_mesh, 0);  // the probe's set is the second one
  const u64 set = blendshapes_create_weights(bs, bs_mesh, 0);
  const u32 first_weight = blendshapes_weight_set(bs, set)->weight_index;
  // The expected sums in moved repeat these two weights as literals, so change them together.
  const f32 weights[2] = {0.5f, 0.25f};
  gpu_stream_buffer_write(&bs->weights, first_weight, weights, 2);

  std::ifstream file(std::string(QN_TEST_PROBE_DIR) + "/geometry_probe.frag.spv", std::ios::binary);
  const std::vector<u8> spv((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty vector, and the test stops here before building
  // a pipeline from it.
  ASSERT_FALSE(spv.empty());
  GpuPipelineDesc d = {};
  d.name = "test: geometry probe";
  d.vs_code = gpu_shader_blob("fullscreen.vert")->code;
  d.vs_code_len = gpu_shader_blob("fullscreen.vert")->size;
  d.fs_code = spv.data();
  d.fs_code_len = (u32)spv.size();
  d.srv_buffers.count = 3;
  const char* names[3] = {"_VertexData", "_BSData", "_BSWeights"};
  // The slot order has to match the order in which storage_buffers is filled before the draw.
  for (u32 i = 0; i < 3; ++i) d.srv_buffers.items[i] = {GPU_STAGE_FRAGMENT, i, 1, 4, fnv1a32(names[i])};
  // This is the size of the push struct below: five rows of 16 bytes.
  d.push_constants_size = 80;
  d.color_attachment_count = 1;
  // Float channels keep negative and above-one values, so the pixels can be compared directly with
  // the CPU results.
  d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA32F;
  d.no_depth = 1;
  d.cull_mode = GPU_CULL_NONE;
  GpuPipeline pipeline = gpu_make_pipeline(&d);
  ASSERT_NE(pipeline.gen, 0u);
  GpuRenderTargetDesc td = {};
  td.name = "test: geometry probe target";
  td.width = kW;
  td.height = kH;
  td.sample_count = 1;
  td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA32F;
  GpuRenderTarget target = gpu_make_render_target(&td);
  ASSERT_NE(target.gen, 0u);

  struct {
    u32 layout[4];
    f32 pos_min[4], pos_extent[4], uv[4];
    u32 morph[4];
  } push = {};
  push.layout[0] = g.vertex_first;
  push.layout[1] = g.vertex_stride;
  push.layout[2] = geometry_layout_flags(&g);
  for (u32 c = 0; c < 3; ++c) {
    push.pos_min[c] = g.bounds_min[c];
    // The floor keeps the extent above zero on an axis where the mesh is flat. The CPU unpack
    // reads the same pushed value, so both sides scale alike.
    push.pos_extent[c] = fmaxf(g.bounds_max[c] - g.bounds_min[c], 0.000001f);
  }
  memcpy(push.uv, g.uv_min, 8);
  memcpy(push.uv + 2, g.uv_extent, 8);
  push.morph[0] = table;
  push.morph[1] = blendshapes_current_base(bs) + first_weight;
  push.morph[2] = g.vertex_count;

  gpu_begin_frame();
  // The pool's staged words have to be handed over before the pass whose draw reads them.
  geometry_pool_flush(pool);
  blendshapes_frame_begin(bs, gpu_frame_index());
  GpuPassDesc pass = {};
  pass.render_target = target;
  gpu_begin_pass(&pass);
  gpu_apply_pipeline(pipeline);
  GpuBindings b = {};
  b.storage_buffer_count = 3;
  b.storage_buffers[0] = pool->vertices.gpu;
  b.storage_buffers[1] = blendshapes_data_buffer(bs);
  b.storage_buffers[2] = blendshapes_weights_buffer(bs);
  ASSERT_TRUE(gpu_apply_bindings(&b));
  gpu_apply_push_constants(&push, sizeof push);
  gpu_draw(3, 1);
  gpu_end_pass();
  gpu_end_frame();
  std::vector<f32> px((size_t)kW * kH * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(target, 0), 0, 0, px.data(), px.size() * 4));
  if (getenv("QN_SAVE_FRAMES")) {
    std::vector<u8> rgba(px.size());
    // Only the saved picture is remapped, -1..1 to 0..255 with clamping; px keeps the raw values
    // for the checks.
    for (size_t i = 0; i < px.size(); ++i) rgba[i] = (u8)(fminf(fmaxf(px[i] * 0.5f + 0.5f, 0.0f), 1.0f) * 255.0f);
    save_png("geometry_probe.png", kW, kH, rgba.data());
  }

  // The CPU unpack of the same words, and the delta sums from the cooked targets.
  const u32* words = (const u32*)gpu_staged_buffer_ptr(&pool->vertices) + g.vertex_first;
  // Sized for the grid's 36 vertices and indexed by vertex number, so a larger grid needs a larger
  // array. Vertices in no target stay at zero.
  f32 moved[36][3] = {};
  for (const auto& target_sub : {std::make_pair(0.5f, &meshes[0].targets[0].submeshes[0]),
                                 std::make_pair(0.25f, &meshes[0].targets[1].submeshes[0])})
    for (size_t k = 0; k < target_sub.second->vertices.size(); ++k)
      for (u32 c = 0; c < 3; ++c) moved[target_sub.second->vertices[k]][c] += target_sub.first * target_sub.second->deltas[3 * k + c];
  for (u32 v = 0; v < g.vertex_count; ++v) {
    const u32* w = words + v * g.vertex_stride;
    const f32 p[3] = {push.pos_min[0] + unorm16(w[0]) * push.pos_extent[0],
                      push.pos_min[1] + unorm16(w[0] >> 16) * push.pos_extent[1],
                      push.pos_min[2] + unorm16(w[1]) * push.pos_extent[2]};
    f32 nrm[3];
    octahedral_decode(snorm16(w[1] >> 16), unit10(w[2]), nrm);
    // The first UV set is scaled by the submesh's range, while the second is stored directly as
    // 0..1.
    const f32 uv[4] = {g.uv_min[0] + unorm16(w[3]) * g.uv_extent[0], g.uv_min[1] + unorm16(w[3] >> 16) * g.uv_extent[1],
                       unorm16(w[4]), unorm16(w[4] >> 16)};
    // Row r of vertex v starts at float 4 * (r * kW + v); for vertex 7 the morphed position is at
    // 4 * (128 + 7) = 540.
    const f32* row[4] = {&px[4 * v], &px[4 * (kW + v)], &px[4 * (2 * kW + v)], &px[4 * (3 * kW + v)]};
    for (u32 c = 0; c < 3; ++c) {
      EXPECT_NEAR(row[0][c], p[c], 1e-5f) << "position of vertex " << v << ", component " << c;
      EXPECT_NEAR(row[1][c], nrm[c], 1e-5f) << "normal of vertex " << v << ", component " << c;
      // The deltas went through 12 bits over each record's box (extents up to 1.5).
      EXPECT_NEAR(row[2][c] - row[0][c], moved[v][c], 1e-3f) << "morph of vertex " << v << ", component " << c;
    }
    // The exact sum of the stored records, walked the way the include walks them.
    const u32* data = (const u32*)gpu_staged_buffer_ptr(&bs->data);
    f32 exact[3] = {0, 0, 0};
    // Neighbouring table entries bound a vertex's records, and equal entries mean it has none. A
    // record is four words: the target's index into weights, then three float deltas.
    for (u32 r = data[table + v]; r < data[table + v + 1]; r += 4) {
      f32 delta[3];
      memcpy(delta, data + r + 1, 12);
      for (u32 c = 0; c < 3; ++c) exact[c] += weights[data[r]] * delta[c];
    }
    // These deltas are the stored ones, already quantised, so the tolerance can be a hundred times
    // tighter than against the cooked deltas.
    for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(row[2][c], p[c] + exact[c], 1e-5f) << "morph sum of vertex " << v;
    for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(row[3][c], uv[c], 1e-5f) << "uv of vertex " << v << ", component " << c;
    // And the unpacked values sit where the cooked ones were, within the quantisation.
    for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(row[0][c], s.positions[3 * v + c], 0.5f / 2047.0f + 1.0f / 65535.0f);
  }
  // This is the red channel of column 36 in the position row, the first one without a vertex.
  EXPECT_EQ(px[4 * g.vertex_count], 0.0f) << "pixels past the vertices stay clear";

  gpu_destroy_pipeline(pipeline);
  gpu_destroy_render_target(target);
  blendshapes_destroy(bs);
  geometry_pool_destroy(pool);
  gpu_destroy_buffer(placeholder);
  // The arena goes last because the pool and the blendshape system were created from its
  // allocator.
  arena_destroy(arena);
}

}  // namespace
