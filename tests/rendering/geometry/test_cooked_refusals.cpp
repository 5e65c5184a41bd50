// Cooked models, materials and shader variants that pass their layouts but would lead a reader
// astray are refused with one line; seeded damage to each kind never takes a reader outside
// its blob (the sanitizer pass runs these).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cook/model_writer.h"
#include "engine/assets/asset_blobs.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/mesh_blob.h"
#include "engine/rendering/mesh_codec.h"
#include "engine/rendering/renderer_feature.h"
#include "engine/rendering/renderer_types.h"
#include "lib/reflect.h"
#include "material/material_writer.h"
#include "mesh_fixtures.h"
#include "mesh_mutations.h"
#include "support/qn_test_support.h"

namespace {

using cook::CookMesh;

// Blob bytes at a 16-byte aligned address, as the loaders hand them over.
struct AlignedBlob {
  std::vector<u8> storage;
  u32 size = 0;
  explicit AlignedBlob(const std::vector<u8>& b) : storage(b.size() + 16), size((u32)b.size()) {
    memcpy(data(), b.data(), b.size());
  }
  u8* data() { return storage.data() + ((16 - ((uintptr_t)storage.data() & 15)) & 15); }
};

// The layouts are found by name, as the asset system finds them: the engine's and the renderer's
// tables are registered once, before any test looks a type up.
struct LayoutTables : ::testing::Environment {
  void SetUp() override {
    engine_register_types();
    renderer_register_types();
    type_table_finalize();
  }
};
const ::testing::Environment* const g_layout_tables = ::testing::AddGlobalTestEnvironment(new LayoutTables);

struct CookedRefusals : OneLaneTest {
  Allocator scratch;
  void SetUp() override {
    OneLaneTest::SetUp();
    arena_allocator(&scratch, ctx.temp_arenas[0]);
  }
};

const TypeDesc* layout(const char* name) { return type_table_get_by_typehash(fnv1a32(name)); }

std::vector<SubMeshBlobAsset*> submeshes_of(u8* blob, u32 mesh) {
  const ModelBlobAsset* model = (const ModelBlobAsset*)blob;
  u32 n = 0;
  const MeshBlobAsset* meshes = blob_array<MeshBlobAsset>(&model->meshes, "MeshBlobAsset", &n);
  const SubMeshBlobAsset* subs = blob_array<SubMeshBlobAsset>(&meshes[mesh].submeshes, "SubMeshBlobAsset", &n);
  std::vector<SubMeshBlobAsset*> out;
  for (u32 i = 0; i < n; ++i) out.push_back((SubMeshBlobAsset*)&subs[i]);
  return out;
}

MeshBlobAsset* mesh_of(u8* blob, u32 mesh) {
  const ModelBlobAsset* model = (const ModelBlobAsset*)blob;
  u32 n = 0;
  return (MeshBlobAsset*)&blob_array<MeshBlobAsset>(&model->meshes, "MeshBlobAsset", &n)[mesh];
}

// Runs a blob's fixup the way the ready step does: null means refused.
void* fixup(void* (*fn)(const AssetFixupArgs*), u8* bytes, u32 size, const AssetHandle* deps, u32 count,
            Allocator* a) {
  AssetFixupArgs args = {};
  args.bytes = bytes;
  args.size = size;
  args.path = "cooked/fixture.qna";
  args.dependencies = deps;
  args.dependency_count = count;
  args.allocator = a;
  return fn(&args);
}

// One mesh of two submeshes with a material each, plus a second mesh of one; two joints.
std::vector<u8> model_fixture() {
  std::vector<CookMesh> meshes(2);
  const auto sub = [] { return mesh_fixtures::flat_submesh(mesh_fixtures::grid(3, 3), 0, "/materials/a.qnm"); };
  meshes[0].submeshes = {sub(), sub()};
  meshes[1].submeshes = {sub()};
  return cook::cook_model_blob(meshes, 2);
}

TEST_F(CookedRefusals, ModelsTheUploadCannotDrawAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void(u8*)> damage;
    const char* why;  // null: accepted
  };
  const Case cases[] = {
      {"as cooked", [](u8*) {}, nullptr},
      {"skinned mesh with a skeleton", [](u8* b) { for (auto* s : submeshes_of(b, 0)) s->flags |= SUBMESH_FLAG_SKINNED; },
       nullptr},
      {"skinned without a skeleton",
       [](u8* b) {
         for (auto* s : submeshes_of(b, 0)) s->flags |= SUBMESH_FLAG_SKINNED;
         ((ModelBlobAsset*)b)->joints.size = 0;
       },
       "skinned but the model has no skeleton"},
      {"mixed skinned and static", [](u8* b) { submeshes_of(b, 0)[1]->flags |= SUBMESH_FLAG_SKINNED; },
       "mixes skinned and static"},
      {"attached to the last joint", [](u8* b) { mesh_of(b, 1)->attach_joint_plus_one = 2; }, nullptr},
      {"attached past the last joint", [](u8* b) { mesh_of(b, 1)->attach_joint_plus_one = 3; },
       "attach joint is out of range"},
      {"skinned and attached",
       [](u8* b) {
         submeshes_of(b, 1)[0]->flags |= SUBMESH_FLAG_SKINNED;
         mesh_of(b, 1)->attach_joint_plus_one = 1;
       },
       "both skinned and joint-attached"},
      {"material reference of another type",
       [](u8* b) { submeshes_of(b, 1)[0]->material.typehash = fnv1a32("TextureBlobAsset"); },
       "not of type MaterialBlobAsset"},
      {"partial triangle", [](u8* b) { submeshes_of(b, 0)[1]->index_count += 1; }, "not a multiple of 3"},
      {"vertices past 16-bit indices", [](u8* b) { submeshes_of(b, 1)[0]->vertex_count = 65537; },
       "more vertices than 16-bit indices reach"},
      {"all of 16-bit indices", [](u8* b) { submeshes_of(b, 1)[0]->vertex_count = 65536; }, nullptr},
      {"indices past their stream", [](u8* b) { submeshes_of(b, 1)[0]->index_count = 3u << 20; },
       "exceeds its index stream"},
  };
  const std::vector<u8> good = model_fixture();
  for (const Case& c : cases) {
    AlignedBlob b(good);
    c.damage(b.data());
    ASSERT_TRUE(blob_validate(b.data(), b.size, layout("ModelBlobAsset"))) << c.name;
    const AssetHandle deps[3] = {0x100000001ull, 0x100000001ull, 0x100000001ull};
    void* out = nullptr;
    const std::string log = logged([&] { out = fixup(model_blob_fixup, b.data(), b.size, deps, 3, &scratch); });
    if (!c.why) {
      EXPECT_EQ(out, b.data()) << c.name << ": " << log;
      EXPECT_EQ(log, "") << c.name;
      continue;
    }
    EXPECT_EQ(out, nullptr) << c.name;
    EXPECT_EQ(count_of(log, "invalid asset: cooked/fixture.qna."), 1u) << c.name << ": " << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << c.name << ": " << log;
    // A refused model gets no handle written.
    for (u32 m = 0; m < 2; ++m)
      for (auto* s : submeshes_of(b.data(), m)) EXPECT_EQ(s->material.handle[0] | s->material.handle[1], 0u) << c.name;
  }
}

// A partial last triangle's indices name no corner: the walk from such a vertex stays in the table.
TEST_F(CookedRefusals, ThePartialTriangleOfAnIndexListHasNoCorners) {
  const u16 indices[] = {0, 1, 2, 2, 1, 3, 3};
  CornerTable t;
  ASSERT_TRUE(corner_table_build(&t, indices, 7, 4, &scratch));
  EXPECT_EQ(t.vertex_corner[3], 5u);  // its corner in the second triangle, not the stray seventh index
  u32 order[4], corner_of[4];
  EXPECT_EQ(mesh_traversal_order(&t, 4, order, corner_of, &scratch), 4u);
  for (u32 v = 0; v < 4; ++v) EXPECT_LT(order[v], 4u);
  for (u32 k = 0; k < 4; ++k) EXPECT_LT(corner_of[k], 6u);
}

// A material with one texture, its property record and reference.
struct MaterialFixture {
  AlignedBlob blob;
  MaterialFixture() : blob(cook()) {}
  static std::vector<u8> cook() {
    cook::CookMaterial m;
    m.shader_source = "/shaders/surface.qnt";
    cook::CookMaterialProperty tex;
    tex.name = "albedo";
    tex.type = MAT_PROP_TEXTURE;
    tex.texture = "/textures/a.qnt";
    cook::CookMaterialProperty tint;
    tint.name = "tint";
    tint.type = MAT_PROP_VEC4;
    m.properties = {tint, tex};
    return cook::cook_material_blob(m);
  }
  MaterialPropertyBlob* texture() {
    const MaterialBlobAsset* m = (const MaterialBlobAsset*)blob.data();
    u32 n = 0;
    return (MaterialPropertyBlob*)&blob_array<MaterialPropertyBlob>(&m->properties, "MaterialPropertyBlob", &n)[1];
  }
  void set_ref_u32(u32 at, u32 v) { memcpy((u8*)&texture()->value + at, &v, 4); }
};

TEST_F(CookedRefusals, MaterialTexturePathsAreBoundedAndTyped) {
  struct Case {
    const char* name;
    std::function<void(MaterialFixture&)> damage;
    const char* why;
  };
  const Case cases[] = {
      {"as cooked", [](MaterialFixture&) {}, nullptr},
      {"path far past the end", [](MaterialFixture& f) { f.set_ref_u32(0, 0x7fff0000u); },
       "path lies outside the blob"},
      {"path before the start", [](MaterialFixture& f) { f.set_ref_u32(0, (u32)-100000); },
       "path lies outside the blob"},
      {"path longer than the blob", [](MaterialFixture& f) { f.set_ref_u32(4, 0xfffffff0u); },
       "path lies outside the blob"},
      {"reference of another type", [](MaterialFixture& f) { f.set_ref_u32(12, fnv1a32("ModelBlobAsset")); },
       "does not reference a TextureBlobAsset"},
  };
  for (const Case& c : cases) {
    MaterialFixture f;
    c.damage(f);
    // The layout bounds the value only as 24 bytes: these pass it.
    ASSERT_TRUE(blob_validate(f.blob.data(), f.blob.size, layout("MaterialBlobAsset"))) << c.name;
    AssetDependencyList list = {};
    material_blob_dependencies(&list, f.blob.data(), f.blob.size, 1, &scratch);
    std::vector<AssetHandle> handles(list.count, 0x200000002ull);
    void* out = nullptr;
    const std::string log = logged(
        [&] { out = fixup(material_blob_fixup, f.blob.data(), f.blob.size, handles.data(), list.count, &scratch); });
    if (!c.why) {
      ASSERT_EQ(list.count, 4u) << c.name;  // shader, variant, source, texture
      EXPECT_STREQ(list.items[3].path, "/textures/a.qnt");
      EXPECT_EQ(out, f.blob.data()) << log;
      u64 h;
      memcpy(&h, (u8*)&f.texture()->value + 16, 8);
      EXPECT_EQ(h, 0x200000002ull);
      continue;
    }
    EXPECT_EQ(list.count, 0u) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
    EXPECT_EQ(count_of(log, "invalid asset: cooked/fixture.qna."), 1u) << c.name << ": " << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << c.name << ": " << log;
  }
}

// The standard variant, copied: the loaded form of a cooked shader variant.
std::vector<u8> variant_fixture() {
  const u8* v = (const u8*)renderer_standard_variant(0);
  return std::vector<u8>(v, v + renderer_standard_variant_size(0));
}

// The renderer's layout accepts the cooked variants, so the registry's check passes real content.
TEST_F(CookedRefusals, ACookedShaderVariantPassesItsLayout) {
  AlignedBlob good(variant_fixture());
  ASSERT_TRUE(blob_validate(good.data(), good.size, layout("ShaderVariantBlobAsset")));
  GpuPipelineDesc d;
  EXPECT_TRUE(renderer_pipeline_desc_from_variant((const ShaderVariantBlobAsset*)good.data(), "fixture", nullptr, &d));
}

// ---- seeded damage -----------------------------------------------------------------------------

void mutate(std::vector<u8>& b, std::mt19937& rng) {
  const u32 edits = 1 + rng() % 4;
  for (u32 e = 0; e < edits; e++) {
    const u32 at = rng() % (u32)b.size();
    switch (rng() % 4) {
      case 0: b[at] ^= (u8)(1u << (rng() % 8)); break;
      case 1: b[at] = (u8)rng(); break;
      case 2:
        if (at + 4 <= b.size()) {
          const i32 v = (i32)(rng() % 4096) - 2048;  // an offset, size or count nearby
          memcpy(&b[at & ~3u], &v, 4);
        }
        break;
      default: {
        const u32 v = rng() % 2 ? (u32)rng() : 1u << (rng() % 32);  // counts and flags
        if (at + 4 <= b.size()) memcpy(&b[at & ~3u], &v, 4);
      }
    }
  }
}

// Mutates a seed blob `rounds` times; every mutant that its layout accepts goes through `use`.
// Returns how many were accepted, so that a run that reaches no reader is noticed.
u32 fuzz(const std::vector<u8>& seed, const char* type, u32 rounds, u32 rng_seed, const std::function<void(u8*, u32)>& use) {
  std::mt19937 rng(rng_seed);
  const TypeDesc* root = layout(type);
  u32 accepted = 0;
  for (u32 r = 0; r < rounds; ++r) {
    std::vector<u8> b = seed;
    mutate(b, rng);
    AlignedBlob a(b);
    bool ok = false;
    logged([&] { ok = blob_validate(a.data(), a.size, root); });
    if (!ok) continue;
    accepted++;
    logged([&] { use(a.data(), a.size); });
  }
  return accepted;
}

u32 rounds() { return mutation_count() / 5; }

TEST_F(CookedRefusals, DamagedModelsAndTheirMeshesStayInsideTheirBlobs) {
  const u32 accepted = fuzz(model_fixture(), "ModelBlobAsset", rounds(), 8301, [&](u8* b, u32 size) {
    TempScope scope = temp_begin(ctx.temp_arenas[0]);
    AssetDependencyList list = {};
    model_blob_dependencies(&list, b, size, 1, &scratch);
    std::vector<AssetHandle> handles(list.count, 0x100000001ull);
    // The asset system checks the layout again after a fixup; only a model both accept is uploaded.
    if (fixup(model_blob_fixup, b, size, handles.data(), list.count, &scratch) &&
        blob_validate(b, size, layout("ModelBlobAsset"))) {
      const ModelBlobAsset* model = (const ModelBlobAsset*)b;
      u32 nm = 0;
      const MeshBlobAsset* meshes = blob_array<MeshBlobAsset>(&model->meshes, "MeshBlobAsset", &nm);
      for (u32 m = 0; m < nm; ++m) {
        u32 ns = 0;
        const SubMeshBlobAsset* subs = blob_array<SubMeshBlobAsset>(&meshes[m].submeshes, "SubMeshBlobAsset", &ns);
        for (u32 i = 0; i < ns; ++i) {
          // Counts raised towards the limits decode correctly but slowly; the rounds stay short.
          if (subs[i].vertex_count > 4096 || subs[i].index_count > 3 * 4096) continue;
          const PackedSubmesh p = submesh_blob_pack(&subs[i], nullptr, &scratch);
          EXPECT_EQ(p.layout.index_count, subs[i].index_count);
          temp_end(scope);
        }
      }
    }
    temp_end(scope);
  });
  EXPECT_GT(accepted, 0u);
}

TEST_F(CookedRefusals, DamagedMaterialsStayInsideTheirBlobs) {
  const std::vector<u8> seed = MaterialFixture::cook();
  const u32 accepted = fuzz(seed, "MaterialBlobAsset", rounds(), 8302, [&](u8* b, u32 size) {
    const TempScope scope = temp_begin(ctx.temp_arenas[0]);
    AssetDependencyList list = {};
    material_blob_dependencies(&list, b, size, 1, &scratch);
    for (u32 i = 0; i < list.count; ++i) EXPECT_LT(strlen(list.items[i].path), size);  // every path is read
    std::vector<AssetHandle> handles(list.count, 0x200000002ull);
    fixup(material_blob_fixup, b, size, handles.data(), list.count, &scratch);
    temp_end(scope);
  });
  EXPECT_GT(accepted, 0u);
}

TEST_F(CookedRefusals, DamagedShaderVariantsStayInsideTheirBlobs) {
  const u32 accepted = fuzz(variant_fixture(), "ShaderVariantBlobAsset", rounds(), 8303, [&](u8* b, u32) {
    GpuPipelineDesc d;
    renderer_pipeline_desc_from_variant((const ShaderVariantBlobAsset*)b, "fuzzed", nullptr, &d);
  });
  EXPECT_GT(accepted, 0u);
}

}  // namespace
