// Cooked shapes the renderer benchmarks draw through the renderer's own lists.
#pragma once

#include <vector>

#include "cook/model_writer.h"
#include "engine/assets/asset.h"
#include "engine/rendering/renderer_internal.h"

// One mesh of a flat-shaded box (per-face normals) or a square floor facing +y.
inline cook::CookSubmesh bench_shape(bool box, f32 size) {
  cook::CookSubmesh s;
  s.name = box ? "box" : "floor";
  const f32 corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  for (int axis = box ? 0 : 1; axis < (box ? 3 : 2); axis++)
    for (int sign = box ? -1 : 1; sign <= 1; sign += 2) {
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      const u16 base = (u16)s.vertex_count;
      for (const auto& k : corners) {
        f32 p[3], n[3] = {0, 0, 0};
        p[axis] = 0.5f * (f32)sign * (box ? size : 0.0f);
        p[u] = k[0] * size;
        p[w] = k[1] * size;
        n[axis] = (f32)sign;
        s.positions.insert(s.positions.end(), p, p + 3);
        s.normals.insert(s.normals.end(), n, n + 3);
        s.uvs.insert(s.uvs.end(), {k[0] + 0.5f, k[1] + 0.5f});
        s.vertex_count++;
      }
      const u16 pos[6] = {0, 1, 2, 0, 2, 3}, neg[6] = {0, 2, 1, 0, 3, 2};
      for (u16 i : sign > 0 ? pos : neg) s.indices.push_back((u16)(base + i));
    }
  return s;
}

// One asset system for the program (it has no destroy) with the cooked blobs it serves.
struct BenchAssets {
  AssetSystem* assets;
  Arena* temp;
  std::vector<std::vector<u8>> blobs;
};

inline BenchAssets& bench_assets() {
  static BenchAssets a = [] {
    AssetSystemCreateDesc ad = {};
    ad.reserve_size = QN_MB(16);
    ad.lane_reserve_size = QN_MB(16);
    ad.commit_size = QN_KB(256);
    BenchAssets b;
    b.assets = asset_system_create(&ad);
    b.temp = arena_create(QN_MB(1), QN_KB(64));
    b.blobs.reserve(4);
    return b;
  }();
  return a;
}

// A model made from one cooked shape, ready in the asset system (the blob kept for the
// program's life); a skinned box has one joint that every vertex follows.
inline u64 bench_upload_shape(RendererState* r, BenchAssets* b, bool box, bool skinned = false) {
  AssetSystem* assets = b->assets;
  Arena* temp = b->temp;
  std::vector<std::vector<u8>>* store = &b->blobs;
  Allocator a;
  arena_allocator(&a, temp);
  asset_system_lock(assets);
  const char* path = !box ? "bench_floor.glb" : skinned ? "bench_skinned_box.glb" : "bench_box.glb";
  AssetLoadKey key = asset_make_load_key(assets, path, "ModelBlobAsset", 0, 0, 0, 0, &a);
  u32 created = 0, queued = 0;
  u64 h = asset_add_entry(assets, &key, nullptr, nullptr, 0, &created, &queued);
  if (created) {  // later rows find the entry made by the first
    cook::CookMesh mesh;
    mesh.name = box ? "box" : "floor";
    mesh.submeshes.push_back(bench_shape(box, box ? 1.0f : 40.0f));
    cook::CookSubmesh& sub = mesh.submeshes.back();
    if (skinned) {
      sub.flags |= SUBMESH_FLAG_SKINNED;
      for (u32 i = 0; i < sub.vertex_count; i++) {
        sub.joints.insert(sub.joints.end(), {0, 0, 0, 0});
        sub.weights.insert(sub.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
      }
    }
    store->push_back(cook::cook_model_blob({mesh}, skinned ? 1 : 0));
    AssetEntry* e = asset_get_entry(assets, h);
    e->state = ASSET_STATE_READY;
    e->data = e->bytes = store->back().data();
    e->size = (u32)store->back().size();
  }
  asset_system_unlock(assets);
  return renderer_upload_model(r, assets, h);
}
