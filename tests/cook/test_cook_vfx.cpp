// Cooked effects and effect graphs: what their routines list and bind, the graph's variant paths on
// a mono and a stereo renderer, the layouts that refuse links outside the blob, and loads through
// the asset system with every dependency ready and bound.
#include "assets/asset_test_support.h"
#include "cook/model_writer.h"
#include "cook/vfx_writer.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/material.h"
#include "lib/memory.h"
#include "lib/reflect.h"

namespace cook_vfx_tests {

using cook::CookVfxElement;
using cook::CookVfxSystem;

// Calls the dependency and fixup routines directly on blob bytes, so most tests here need no asset
// system.
struct VfxBlobs : ScratchAssetFixture {
  // The view count source is global and would outlive the test that set it. Clearing it here,
  // which also happens after a failed assertion, lets the next test start without a renderer.
  void TearDown() override {
    asset_set_view_count_source(nullptr);
    ScratchAssetFixture::TearDown();
  }
  // Returns the listed paths in the order the routine added them. That order matters, because the
  // fixup receives its handles in the same one.
  std::vector<std::string> list(AssetDependenciesFn fn, const std::vector<u8>& blob) {
    AssetDependencyList l{};
    fn(&l, blob.data(), (u32)blob.size(), 0, &a);
    std::vector<std::string> paths;
    for (u32 i = 0; i < l.count; i++) {
      EXPECT_EQ(l.items[i].raw, 0u);
      EXPECT_EQ(l.items[i].type_hash, 0u);
      paths.push_back(l.items[i].path);
    }
    return paths;
  }
  // Runs a fixup on the blob in place and requires it to return the blob's own address. Pointers
  // taken into the vector before the call therefore stay valid after it.
  void fix(AssetFixupFn fn, std::vector<u8>& blob, const std::vector<AssetHandle>& hs) {
    AssetFixupArgs args{blob.data(), (u32)blob.size(), blob.data(), "fx", 0, 0, hs.data(), (u32)hs.size(), nullptr, &a};
    EXPECT_EQ(fn(&args), blob.data());
  }
};

// A 1 in the high word and i in the low word: H(3) is 0x100000003. It is nonzero for every i, so
// it cannot be mistaken for an unbound handle, and losing either half in a copy would show.
AssetHandle H(u32 i) { return ((u64)1 << 32) | i; }

// Copies the bytes instead of reading through a cast pointer, since handle fields such as those of
// VfxGraphSystem are u32 arrays, which promise only 4-byte alignment.
AssetHandle handle_at(const void* at) {
  AssetHandle h;
  memcpy(&h, at, 8);
  return h;
}

// The pointer leads into the vector's storage, so it holds only while the vector lives and is not
// resized.
const VfxElemBlob* elements_of(const std::vector<u8>& blob, u32* n) {
  return blob_array<VfxElemBlob>(&((const VfxBlobAsset*)blob.data())->elements, "VfxElemBlob", n);
}

const VfxGraphSystem* systems_of(const std::vector<u8>& blob, u32* n) {
  return blob_array<VfxGraphSystem>(&((const VfxGraphAsset*)blob.data())->systems, "VfxGraphSystem", n);
}

// The source is a plain function pointer and cannot capture anything, so the count sits in a
// global. Changing it takes effect without registering the function again.
u32 g_views = 1;
u32 fake_view_count() { return g_views; }

// The four elements cover both references, material only, texture only and neither, which makes 2
// + 1 + 1 + 0 = 4 dependencies.
TEST_F(VfxBlobs, EffectListsEachElementsTextureThenMaterialAndBindsThemInOrder) {
  std::vector<u8> blob = cook::cook_vfx_blob({{"fx/a.png", "fx/m1.qnt", {1, 2, 3}},
                                              {"", "fx/m2.qnt", {}},
                                              {"fx/b.png", "", {}},
                                              {"", "", {}}});
  ASSERT_TRUE(blob_validate(blob.data(), blob.size(), &kVfxBlobAssetType));
  EXPECT_EQ(list(vfx_blob_dependencies, blob),
            (std::vector<std::string>{"fx/a.png", "fx/m1.qnt", "fx/m2.qnt", "fx/b.png"}));
  u32 n = 0;
  EXPECT_EQ(elements_of(blob, &n)[0].parameters[2], 3);
  // Two handles for four references: the first two are bound, the rest keep 0.
  fix(vfx_blob_fixup, blob, {H(1), H(2)});
  const VfxElemBlob* e = elements_of(blob, &n);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(handle_at(e[0].texture.handle), H(1));
  EXPECT_EQ(handle_at(e[0].material.handle), H(2));
  EXPECT_EQ(handle_at(e[1].material.handle), 0u);
  EXPECT_EQ(handle_at(e[2].texture.handle), 0u);
  // Only named references use up a handle: the first element takes 1 and 2, the second's material
  // takes 3 and the third's texture takes 4. The empty texture path of the second element is
  // skipped, not counted.
  fix(vfx_blob_fixup, blob, {H(1), H(2), H(3), H(4)});
  EXPECT_EQ(handle_at(e[1].texture.handle), 0u);
  EXPECT_EQ(handle_at(e[1].material.handle), H(3));
  EXPECT_EQ(handle_at(e[2].texture.handle), H(4));
  EXPECT_EQ(handle_at(e[3].texture.handle), 0u);
  EXPECT_EQ(handle_at(e[3].material.handle), 0u);

  // A material without a texture is one dependency, bound to the material.
  std::vector<u8> one = cook::cook_vfx_blob({{"", "fx/smoke.qnt", {}}});
  EXPECT_EQ(list(vfx_blob_dependencies, one), (std::vector<std::string>{"fx/smoke.qnt"}));
  // If the empty texture path used up a handle, 9 would end in the texture and the material would
  // stay 0.
  fix(vfx_blob_fixup, one, {H(9)});
  e = elements_of(one, &n);
  EXPECT_EQ(handle_at(e[0].material.handle), H(9));
  EXPECT_EQ(handle_at(e[0].texture.handle), 0u);
  // Nothing named, or no elements: an empty list.
  EXPECT_TRUE(list(vfx_blob_dependencies, cook::cook_vfx_blob({{"", "", {}}})).empty());
  EXPECT_TRUE(list(vfx_blob_dependencies, cook::cook_vfx_blob({})).empty());
}

// The first system has no mesh and yields three dependencies; the second has a mesh and yields
// four, seven in all. The 7 among its parameters lets a test see that a fixup leaves them alone.
std::vector<u8> two_system_graph() {
  return cook::cook_vfx_graph_blob({{"sparks", "", {}}, {"debris", "fx/rock.glb", {7}}});
}

TEST_F(VfxBlobs, GraphVariantsCarryTheMultiviewHashOnlyOnTheRenderVariantOfAStereoRenderer) {
  std::vector<u8> blob = two_system_graph();
  ASSERT_TRUE(blob_validate(blob.data(), blob.size(), &kVfxGraphAssetType));
  // Each system lists its material shader, simulation variant and render variant, then its mesh if
  // it names one. The fixup hands out handles in this order.
  const std::vector<std::string> mono = {"/shaders/sparks_material.qnt",
                                         "cooked/shaders/sparks_cs_" QN_SHADER_BACKEND ".qna",
                                         "cooked/shaders/sparks_" QN_SHADER_BACKEND ".qna",
                                         "/shaders/debris_material.qnt",
                                         "cooked/shaders/debris_cs_" QN_SHADER_BACKEND ".qna",
                                         "cooked/shaders/debris_" QN_SHADER_BACKEND ".qna",
                                         "fx/rock.glb"};
  // No renderer, and a renderer of one view: the same seven.
  EXPECT_EQ(list(vfx_graph_blob_dependencies, blob), mono);
  // Set explicitly because the global keeps its value from test to test, and this one leaves it at
  // 2.
  g_views = 1;
  asset_set_view_count_source(fake_view_count);
  EXPECT_EQ(list(vfx_graph_blob_dependencies, blob), mono);

  g_views = 2;
  const char* kw[] = {"QN_MULTIVIEW"};
  char hex[32];
  // The hash is written in lower-case hex without prefix or leading zeros. A 64-bit value takes at
  // most 16 digits, so the buffer has room to spare.
  snprintf(hex, sizeof hex, "%llx", (unsigned long long)shader_keywords_hash(kw, 1));
  std::vector<std::string> stereo = mono;
  // Entries 2 and 5 are the render variants. The simulation variants at 1 and 4 keep their mono
  // names.
  stereo[2] = std::string("cooked/shaders/sparks_") + hex + "_" QN_SHADER_BACKEND ".qna";
  stereo[5] = std::string("cooked/shaders/debris_") + hex + "_" QN_SHADER_BACKEND ".qna";
  EXPECT_EQ(list(vfx_graph_blob_dependencies, blob), stereo);
  EXPECT_EQ(list(vfx_graph_blob_dependencies, cook::cook_vfx_graph_blob({})).size(), 0u);
}

// Unlike the effect's fixup, which binds references until the handles run out, the graph's fixup
// binds a system completely or not at all.
TEST_F(VfxBlobs, GraphFixupStopsAtTheFirstSystemWhoseHandlesDoNotAllFit) {
  std::vector<u8> blob = two_system_graph();
  // Six handles: the first system takes three, the second needs four and stays unbound.
  fix(vfx_graph_blob_fixup, blob, {H(1), H(2), H(3), H(4), H(5), H(6)});
  u32 n = 0;
  const VfxGraphSystem* s = systems_of(blob, &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(handle_at(s[0].material_shader_handle), H(1));
  EXPECT_EQ(handle_at(s[0].sim_variant_handle), H(2));
  EXPECT_EQ(handle_at(s[0].render_variant_handle), H(3));
  // Handles 4 to 6 were there for these three fields, but the mesh would have had none, so not
  // even these may be set.
  for (const u32* h : {s[1].material_shader_handle, s[1].sim_variant_handle, s[1].render_variant_handle})
    EXPECT_EQ(handle_at(h), 0u);
  EXPECT_EQ(handle_at(s[1].mesh.handle), 0u);
  EXPECT_EQ(s[1].parameters[0], 7);
  // With seven handles both systems fit, 3 + 4. The pointer s is still good because the fixup
  // works in place.
  fix(vfx_graph_blob_fixup, blob, {H(1), H(2), H(3), H(4), H(5), H(6), H(7)});
  EXPECT_EQ(handle_at(s[1].material_shader_handle), H(4));
  EXPECT_EQ(handle_at(s[1].render_variant_handle), H(6));
  EXPECT_EQ(handle_at(s[1].mesh.handle), H(7));
}

TEST_F(VfxBlobs, LayoutsRefuseArraysTextsAndPathsOutsideTheBlob) {
  const std::vector<u8> vfx = cook::cook_vfx_blob({{"fx/a.png", "fx/m.qnt", {}}, {"", "fx/n.qnt", {}}});
  const std::vector<u8> graph = two_system_graph();
  // A stored offset counts from the field that holds it, so the array's position in the blob is
  // the field's position plus that offset.
  const u32 elems = (u32)offsetof(VfxBlobAsset, elements) + (u32)((const VfxBlobAsset*)vfx.data())->elements.offset;
  const u32 systems =
      (u32)offsetof(VfxGraphAsset, systems) + (u32)((const VfxGraphAsset*)graph.data())->systems.offset;
  struct Case {
    const char* what;
    bool graph;
    u32 field;  // byte offset of the field in the blob
    u32 word;   // 0: offset, 1: size or length
    u32 value;
  };
  // Sizes of arrays are in bytes: 3 * 392 claims three elements where two were written, and 4 *
  // 160 claims four systems where there are two. Negative offsets are stored as wrapped u32
  // values. In the last case the field lies at systems + 160 + its offset in the record, so
  // subtracting systems + 400 leaves that offset minus 240, which is below zero because a record
  // has only 160 bytes.
  const Case cases[] = {
      {"element array past the end", false, (u32)offsetof(VfxBlobAsset, elements), 1, 3 * 392},
      {"element array before the blob", false, (u32)offsetof(VfxBlobAsset, elements), 0, (u32)-200},
      {"texture path past the end", false, elems + (u32)offsetof(VfxElemBlob, texture), 1, 1u << 16},
      {"second material path past the end", false, elems + 392 + (u32)offsetof(VfxElemBlob, material), 0, 1u << 20},
      {"system array past the end", true, (u32)offsetof(VfxGraphAsset, systems), 1, 4 * 160},
      {"stem past the end", true, systems + (u32)offsetof(VfxGraphSystem, stem), 1, 1u << 16},
      {"mesh path before the blob", true, systems + 160 + (u32)offsetof(VfxGraphSystem, mesh), 0,
       (u32)-(i32)(systems + 400)},
  };
  for (const Case& c : cases) {
    std::vector<u8> bad = c.graph ? graph : vfx;
    const TypeDesc* type = c.graph ? &kVfxGraphAssetType : &kVfxBlobAssetType;
    // The untouched blob has to pass first, so that the refusal below can only come from the one
    // word changed.
    ASSERT_TRUE(blob_validate((c.graph ? graph : vfx).data(), bad.size(), type)) << c.what;
    memcpy(bad.data() + c.field + 4 * c.word, &c.value, 4);
    std::string log = logged([&] { EXPECT_FALSE(blob_validate(bad.data(), bad.size(), type)) << c.what; });
    EXPECT_NE(log.find("refused"), std::string::npos) << c.what;
  }
}

// Fills in just the image reference and the format, which is enough for the loader to find the
// image file.
std::vector<u8> texture_blob(const char* image) {
  BlobWriter w(sizeof(TextureBlobAsset));
  w.ref(offsetof(TextureBlobAsset, image), image);
  w.at<TextureBlobAsset>(0)->format = TEX_FORMAT_RGBA8;
  return w.finish("TextureBlobAsset");
}

TEST_F(VfxBlobs, EffectsAndGraphsLoadWithTheirDependenciesBound) {
  AssetSystem* s = create(2);
  ASSERT_NE(s, nullptr);
  write_file("cooked/fx/spark.qna", texture_blob("fx/spark"));
  // These bytes are no real KTX image; the test needs the file to load, and nothing here parses
  // it.
  write_file("cooked/fx/spark_rgba8.ktx.zst", zstd_compress(std::vector<u8>(64, 1)));
  write_file("cooked/fx/spark_mat.qna", plain_blob("ParticleMaterialBlobAsset", 64));
  // Both elements name the same material, so two references have to end bound to one file.
  write_file("cooked/fx/burst.qna",
             cook::cook_vfx_blob({{"fx/spark.png", "fx/spark_mat.qnt", {}}, {"", "fx/spark_mat.qnt", {}}}));
  // Writes the three files each system depends on. The variant names carry no hash, because no
  // view count source is set in this test.
  for (const char* stem : {"sparks", "debris"}) {
    write_file(std::string("cooked/shaders/") + stem + "_material.qna", plain_blob("ParticleMaterialShaderBlobAsset"));
    write_file(std::string("cooked/shaders/") + stem + "_cs_" QN_SHADER_BACKEND ".qna", plain_blob("ShaderVariantBlobAsset"));
    write_file(std::string("cooked/shaders/") + stem + "_" QN_SHADER_BACKEND ".qna", plain_blob("ShaderVariantBlobAsset"));
  }
  // A model is looked up in a folder of its own name, so "fx/rock.glb" becomes
  // "cooked/fx/rock/rock.qna".
  write_file("cooked/fx/rock/rock.qna", cook::cook_model_blob({}));
  write_file("cooked/fx/storm.qna", two_system_graph());
  // A graph whose system array runs past its end is refused before any routine reads it.
  std::vector<u8> bad = two_system_graph();
  ((VfxGraphAsset*)bad.data())->systems.size = 3 * 160;
  write_file("cooked/fx/bad.qna", bad);

  const AssetHandle burst = request(s, "fx/burst.qnt", "VfxBlobAsset");
  const AssetHandle storm = request(s, "fx/storm.qnt", "VfxGraphAsset");
  AssetHandle refused = 0;
  // Settling inside the capture puts the loads of all three requests in the log. The single ERROR
  // line expected below therefore also shows that the two good ones logged none.
  std::string log = logged([&] {
    refused = request(s, "fx/bad.qnt", "VfxGraphAsset");
    settle(s);
  });
  EXPECT_EQ(asset_get_state(s, refused), ASSET_STATE_FAILED);
  EXPECT_EQ(count_lines(log, "ERROR"), 1) << log;
  ASSERT_EQ(asset_get_state(s, burst), ASSET_STATE_READY);
  ASSERT_EQ(asset_get_state(s, storm), ASSET_STATE_READY);

  // Every handle a routine bound is a ready entry of the path it named.
  auto bound_to = [&](const void* at, const char* path) {
    // A bound handle must lead to a ready asset and to the right one, so a pair of swapped handles
    // fails on the path.
    const AssetHandle h = handle_at(at);
    EXPECT_TRUE(asset_is_ready(s, h)) << path;
    EXPECT_STREQ(asset_get_path(s, h), path);
  };
  const VfxBlobAsset* vfx = (const VfxBlobAsset*)asset_get_data(s, burst);
  u32 n = 0;
  const VfxElemBlob* e = blob_array<VfxElemBlob>(&vfx->elements, "VfxElemBlob", &n);
  ASSERT_EQ(n, 2u);
  bound_to(e[0].texture.handle, "cooked/fx/spark.qna");
  bound_to(e[0].material.handle, "cooked/fx/spark_mat.qna");
  bound_to(e[1].material.handle, "cooked/fx/spark_mat.qna");
  EXPECT_EQ(handle_at(e[1].texture.handle), 0u);
  const VfxGraphAsset* graph = (const VfxGraphAsset*)asset_get_data(s, storm);
  const VfxGraphSystem* sys = blob_array<VfxGraphSystem>(&graph->systems, "VfxGraphSystem", &n);
  ASSERT_EQ(n, 2u);
  // The graph names "/shaders/sparks_material.qnt"; the entry's path has lost the leading slash
  // and gained the cooked folder and ending.
  bound_to(sys[0].material_shader_handle, "cooked/shaders/sparks_material.qna");
  bound_to(sys[0].sim_variant_handle, "cooked/shaders/sparks_cs_" QN_SHADER_BACKEND ".qna");
  bound_to(sys[1].render_variant_handle, "cooked/shaders/debris_" QN_SHADER_BACKEND ".qna");
  bound_to(sys[1].mesh.handle, "cooked/fx/rock/rock.qna");
}

}  // namespace cook_vfx_tests
