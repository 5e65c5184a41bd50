/*
 * Cooks small in-memory meshes into a model blob and checks the routines that later read it. The
 * first test lists the blob's material dependencies, hands matching handles to the fixup and walks
 * meshes and submeshes to see where each handle landed. The second damages one link at a time and
 * expects validation to refuse the blob. Both go through the same cooker, and the dependency order
 * is the contract between listing and fixup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cook/model_writer.h"
#include "engine/assets/asset_blobs.h"
#include "lib/reflect.h"
#include "mesh_fixtures.h"
#include "support/qn_test_support.h"

namespace {

using cook::CookMesh;
using cook::CookSubmesh;

CookSubmesh small_submesh(const std::string& material) {
  return mesh_fixtures::flat_submesh(mesh_fixtures::grid(2, 2), 0, material);
}

struct ModelBlobRoutines : OneLaneTest {
  // Set up over temp arena 0 before each test; the dependency lists are collected through it.
  Allocator scratch;
  void SetUp() override {
    OneLaneTest::SetUp();
    arena_allocator(&scratch, ctx.temp_arenas[0]);
  }
};

// Meshes (A, none, B) and (A): the dependencies are A, B, A in that order; the fixup binds the three
// named submeshes and leaves the unnamed one at 0.
TEST_F(ModelBlobRoutines, DependenciesFollowNamedSubmeshesAndTheFixupBindsThem) {
  std::vector<CookMesh> meshes(2);
  meshes[0].submeshes = {small_submesh("/materials/a.qnm"), small_submesh(""), small_submesh("/materials/b.qnm")};
  meshes[1].submeshes = {small_submesh("/materials/a.qnm")};
  std::vector<u8> blob = cook::cook_model_blob(meshes);
  ASSERT_TRUE(blob_validate(blob.data(), blob.size(), &kModelBlobAssetType));

  AssetDependencyList list = {};
  model_blob_dependencies(&list, blob.data(), (u32)blob.size(), 0, &scratch);
  ASSERT_EQ(list.count, 3u);
  EXPECT_STREQ(list.items[0].path, "/materials/a.qnm");
  EXPECT_STREQ(list.items[1].path, "/materials/b.qnm");
  EXPECT_STREQ(list.items[2].path, "/materials/a.qnm");
  EXPECT_EQ(list.items[0].raw, 0u);
  EXPECT_EQ(list.items[0].type_hash, 0u);

  // One handle per listed dependency, in list order, so the repeated a.qnm has its own slot with
  // an equal value. If the unnamed submesh used up a slot, b.qnm would get handles[2],
  // 0x100000001, instead of 0x200000002.
  const AssetHandle handles[3] = {0x100000001ull, 0x200000002ull, 0x100000001ull};
  AssetFixupArgs args = {};
  args.bytes = blob.data();
  args.size = (u32)blob.size();
  args.dependencies = handles;
  args.dependency_count = 3;
  // The fixup patches the blob in place and returns the same pointer, so the handles are read back
  // from the cooked bytes below.
  EXPECT_EQ(model_blob_fixup(&args), blob.data());
  const ModelBlobAsset* model = (const ModelBlobAsset*)blob.data();
  u32 mesh_count;
  const MeshBlobAsset* ms = blob_array<MeshBlobAsset>(&model->meshes, "MeshBlobAsset", &mesh_count);
  std::vector<u64> bound;
  for (u32 m = 0; m < mesh_count; ++m) {
    u32 n;
    const SubMeshBlobAsset* subs = blob_array<SubMeshBlobAsset>(&ms[m].submeshes, "SubMeshBlobAsset", &n);
    for (u32 i = 0; i < n; ++i) {
      u64 h;
      memcpy(&h, subs[i].material.handle, 8);
      bound.push_back(h);
    }
  }
  EXPECT_EQ(bound, (std::vector<u64>{handles[0], 0, handles[1], handles[2]}));

  // No meshes: no dependencies, and the fixup changes nothing.
  std::vector<u8> empty = cook::cook_model_blob({});
  const std::vector<u8> before = empty;
  AssetDependencyList none = {};
  model_blob_dependencies(&none, empty.data(), (u32)empty.size(), 0, &scratch);
  EXPECT_EQ(none.count, 0u);
  args.bytes = empty.data();
  model_blob_fixup(&args);
  EXPECT_EQ(empty, before);
}

// The reflected layout bounds every array and text of the nested records.
TEST_F(ModelBlobRoutines, ValidationRefusesLinksOutsideTheBlob) {
  std::vector<CookMesh> meshes(1);
  meshes[0].name = "hull";
  meshes[0].submeshes = {small_submesh("/materials/a.qnm")};
  const std::vector<u8> good = cook::cook_model_blob(meshes);
  // The untouched blob must pass first, so that a refusal below can only come from the one
  // overwritten word.
  ASSERT_TRUE(blob_validate(good.data(), good.size(), &kModelBlobAssetType));
  const ModelBlobAsset* model = (const ModelBlobAsset*)good.data();
  // Link offsets count from the link field itself, not from the blob's start, so each step adds
  // the field's position to its stored offset.
  const u32 mesh_at = (u32)offsetof(ModelBlobAsset, meshes) + (u32)model->meshes.offset;
  const u32 sub_at = mesh_at + (u32)offsetof(MeshBlobAsset, submeshes) +
                     (u32)((const MeshBlobAsset*)(good.data() + mesh_at))->submeshes.offset;
  struct Case {
    const char* what;
    u32 field;  // byte offset of the field in the blob
    u32 word;   // 0: offset, 1: size
    u32 value;
  };
  // The negative offset resolves to offsetof(compressed_vertices) - 200, which lies before the
  // blob only while that member sits under 200 bytes into its record.
  const Case cases[] = {
      {"mesh name past the end", mesh_at + (u32)offsetof(MeshBlobAsset, name), 1, 1u << 20},
      {"submesh index stream past the end", sub_at + (u32)offsetof(SubMeshBlobAsset, compressed_indices), 1,
       (u32)good.size()},
      {"attribute array before the blob", sub_at + (u32)offsetof(SubMeshBlobAsset, compressed_vertices), 0,
       (u32)-(i32)(sub_at + 200)},
      {"material path past the end", sub_at + (u32)offsetof(SubMeshBlobAsset, material), 1, 1u << 16},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps the damage from adding up.
    std::vector<u8> bad = good;
    memcpy(bad.data() + c.field + 4 * c.word, &c.value, 4);
    std::string log = logged([&] { EXPECT_FALSE(blob_validate(bad.data(), bad.size(), &kModelBlobAssetType)) << c.what; });
    EXPECT_NE(log.find("refused"), std::string::npos) << c.what;
  }
}

}  // namespace
