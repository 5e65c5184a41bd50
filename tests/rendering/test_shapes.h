// What the whole-frame tests of cooked models share: a lavapipe device with an asset system for
// the cooked blobs, and the submeshes they draw (the unit cube and a square floor).
#pragma once

#include <string>
#include <vector>

#include "cook/model_writer.h"
#include "engine/assets/asset_blobs.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "material/material_writer.h"
#include "renderer_test_util.h"

namespace rtest {

struct CookedFrameTest : GpuTest {
  AssetSystem* assets = nullptr;
  RendererState* r = nullptr;
  GpuRenderTarget output = {};
  std::vector<std::vector<u8>> blobs;
  alignas(64) LaneBarrier barrier{};

  // The device at w x h and the asset system; call from SetUp after GpuTest::SetUp.
  void start(u32 w, u32 h) {
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(w, h)) << error_text;
    assets = test_asset_system();
    blobs.reserve(16);
  }
  // start, then a renderer drawing into an output of its own cleared to black, with room for 64
  // submesh and 16 model instances.
  void start_renderer(u32 w, u32 h) {
    start(w, h);
    if (HasFatalFailure()) return;
    RendererInitDesc d = {};
    output = own_output(&d, w, h);
    d.clear_color = ColorF32{0, 0, 0, 1};
    d.max_submesh_instances = 64;
    d.max_model_instances = 16;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    GpuTest::TearDown();
  }
  u64 entry(const std::string& path, const char* type, std::vector<u8> blob) {
    return ready_entry(assets, ctx.temp_arenas[0], path.c_str(), type, &blobs, std::move(blob));
  }
  // The standard material with "color" set, its variant and material shader copies of the
  // embedded blobs at their cooked paths.
  u64 standard_material(ColorF32 color) {
    cook::CookMaterial m;
    m.shader_source = "/shaders/standard_static.glsl";
    cook::CookMaterialProperty p;
    p.name = "color";
    p.type = MAT_PROP_COLOR4;
    p.values[0] = color.r, p.values[1] = color.g, p.values[2] = color.b, p.values[3] = color.a;
    m.properties.push_back(p);
    return cooked_material(m);
  }
  // A material cooked from `m` on the standard static program, as the material loads make it.
  u64 cooked_material(const cook::CookMaterial& m) {
    Allocator a;
    arena_allocator(&a, ctx.temp_arenas[0]);
    const u8* v = (const u8*)renderer_standard_variant(0);
    u32 shader_size = 0;
    const u8* s = (const u8*)renderer_standard_material_shader(&shader_size);
    u64 variant = entry(renderer_shader_variant_path("standard_static", 0, &a), "ShaderVariantBlobAsset",
                        std::vector<u8>(v, v + renderer_standard_variant_size(0)));
    u64 shader = entry("cooked/shaders/standard_material.qna", "MaterialShaderBlobAsset",
                       std::vector<u8>(s, s + shader_size));
    blobs.push_back(cook::cook_material_blob(m));
    MaterialBlobAsset* b = (MaterialBlobAsset*)blobs.back().data();
    b->variant_handle = variant;
    b->material_shader_handle = shader;
    return renderer_create_material_from_asset(r, assets, b);
  }
  // One submesh cooked into a model and placed once with the default static material.
  u64 instance(cook::CookSubmesh sub, const char* name, InstanceTransform t, b32 casts = 0, b32 static_shadow = 0) {
    cook::CookMesh mesh;
    mesh.name = name;
    mesh.submeshes.push_back(std::move(sub));
    u64 asset = rtest::ready_entry(assets, ctx.temp_arenas[0], (std::string(name) + ".glb").c_str(),
                                   "ModelBlobAsset", &blobs, cook::cook_model_blob({mesh}));
    u64 model = renderer_upload_model(r, assets, asset);
    EXPECT_NE(model, 0u);
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform = t;
    md.casts_shadow = casts;
    md.static_shadow = static_shadow;
    u64 i = model_instantiate(r, &md);
    EXPECT_NE(i, 0u);
    model_instance_set_material(r, i, renderer_default_material(r, 0));
    return i;
  }
};

// The unit cube (half size 0.5) with per-face normals: 24 vertices, 36 indices, each face
// counter-clockwise seen from outside.
inline cook::CookSubmesh cube_submesh() {
  cook::CookSubmesh s;
  s.name = "cube";
  for (int axis = 0; axis < 3; axis++) {
    for (int sign = -1; sign <= 1; sign += 2) {
      int u = (axis + 1) % 3, w = (axis + 2) % 3;
      const f32 corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
      u16 base = (u16)s.vertex_count;
      for (const auto& k : corners) {
        f32 p[3], n[3] = {0, 0, 0};
        p[axis] = 0.5f * sign;
        p[u] = k[0];
        p[w] = k[1];
        n[axis] = (f32)sign;
        s.positions.insert(s.positions.end(), p, p + 3);
        s.normals.insert(s.normals.end(), n, n + 3);
        s.uvs.insert(s.uvs.end(), {k[0] + 0.5f, k[1] + 0.5f});
        s.vertex_count++;
      }
      const u16 pos[6] = {0, 1, 2, 0, 2, 3}, neg[6] = {0, 2, 1, 0, 3, 2};
      for (u16 i : sign > 0 ? pos : neg) s.indices.push_back((u16)(base + i));
    }
  }
  return s;
}

// Every vertex of the submesh on joint 0 with weight 1.
inline void skin_to_one_joint(cook::CookSubmesh* sub) {
  sub->flags |= SUBMESH_FLAG_SKINNED;
  for (u32 i = 0; i < sub->vertex_count; i++) {
    sub->joints.insert(sub->joints.end(), {0, 0, 0, 0});
    sub->weights.insert(sub->weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
  }
}

// A mesh of the one submesh with one morph target, which moves by `delta` every vertex whose
// position `moves` picks.
template <typename Pick>
cook::CookMesh one_target_mesh(const char* name, cook::CookSubmesh sub, const f32 delta[3], Pick moves) {
  cook::CookTargetSubmesh target;
  for (u32 i = 0; i < sub.vertex_count; i++) {
    if (!moves(&sub.positions[i * 3])) continue;
    target.vertices.push_back((u16)i);
    target.deltas.insert(target.deltas.end(), delta, delta + 3);
  }
  cook::CookMesh mesh;
  mesh.name = name;
  mesh.submeshes.push_back(std::move(sub));
  mesh.targets.push_back({"target", {target}});
  return mesh;
}

// A square of side `size` in the plane y = 0 centred at the origin, facing +y.
inline cook::CookSubmesh floor_submesh(f32 size) {
  cook::CookSubmesh s;
  s.name = "floor";
  const f32 h = size * 0.5f;
  const f32 corners[4][2] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
  for (const auto& c : corners) {
    s.positions.insert(s.positions.end(), {c[0], 0.0f, c[1]});
    s.normals.insert(s.normals.end(), {0.0f, 1.0f, 0.0f});
    s.uvs.insert(s.uvs.end(), {c[0] / size + 0.5f, c[1] / size + 0.5f});
    s.vertex_count++;
  }
  s.indices = {0, 1, 2, 0, 2, 3};
  return s;
}

}  // namespace rtest
