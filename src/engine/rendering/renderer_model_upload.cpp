// Cooked models reach the GPU: each submesh is decoded and packed into the geometry buffers, gets
// its material and a submesh record, and the model record collects them; destroying a model gives
// its geometry back three GPU frames later, when no frame in flight can still read it.
#include <float.h>

#include "engine/assets/asset.h"
#include "engine/rendering/material_blob.h"
#include "lib/reflect.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"

// ---- submeshes -----------------------------------------------------------------------------------

// The material a submesh's reference names, made once per material asset and shared by every
// submesh that names it; 0 (the built-in default) without one or when it cannot be made.
static u64 submesh_material(RendererState* r, AssetSystem* system, const PackedAssetRef* ref) {
  if (!system || !ref->path.len) return 0;
  u64 asset;
  // The handle's raw bits serve as the cache key, so every submesh whose reference carries the
  // same handle finds the same entry.
  memcpy(&asset, &ref->handle, sizeof asset);
  // A cached material of 0 is returned as well. An asset that gave no material is therefore not
  // tried or logged again by later submeshes, which go straight to the default.
  for (u32 i = 0; i < r->material_cache_count; i++)
    if (r->material_cache[i].asset == asset) return r->material_cache[i].material;
  // This checks the type that the reference itself declares; the blob's own header is checked
  // separately once its data has been fetched.
  if (ref->typehash != fnv1a32("MaterialBlobAsset")) {
    const TypeDesc* found = type_table_get_by_typehash(ref->typehash);
    QN_FAIL("BlobAssetRef type mismatch. Expected %, Got %", "MaterialBlobAsset", found ? found->name : "unknown type");
  }
  const MaterialBlobAsset* blob = (const MaterialBlobAsset*)(asset ? asset_get_data(system, asset) : nullptr);
  // The path may hold a blob of another type (checked against that type's layout, not this one):
  // such a submesh draws with the default.
  if (blob && blob->header.asset_type_hash != fnv1a32("MaterialBlobAsset")) {
    QN_LOG_ERROR(RLOG, "renderer: material '%' of a model is not a MaterialBlobAsset; its submeshes draw with the default",
                 blob_string_get(&ref->path, nullptr));
    // Clearing the pointer sends this case down the same path as a blob that is not there: the
    // material becomes 0 and that result is cached.
    blob = nullptr;
  }
  u64 material = blob ? renderer_create_material_from_asset(r, system, blob) : 0;
  RendererMaterialRecord* rec = material ? handle_array_get(&r->materials, material) : nullptr;
  // The record remembers which asset it came from, which links the material handle back to its
  // source.
  if (rec) rec->source_asset = asset;
  if (r->material_cache_count == r->material_cache_capacity) {
    // Capacity goes 0, 8, 16, 32 and so on. The entries are copied into a new arena array and the
    // old array is left behind in the arena, so a pointer to an entry must not be kept across a
    // call.
    u32 cap = r->material_cache_capacity ? r->material_cache_capacity * 2 : 8;
    RendererMaterialCacheEntry* grown = arena_push_array<RendererMaterialCacheEntry>(r->arena, cap);
    if (r->material_cache_count) memcpy(grown, r->material_cache, sizeof *grown * r->material_cache_count);
    r->material_cache = grown;
    r->material_cache_capacity = cap;
  }
  r->material_cache[r->material_cache_count++] = RendererMaterialCacheEntry{asset, material};
  return material;
}

// Counts only the cache entries that really hold a material; entries recording a failed attempt
// have material 0 and add nothing.
u32 renderer_material_asset_count(const RendererState* r) {
  u32 n = 0;
  for (u32 i = 0; i < r->material_cache_count; i++) n += r->material_cache[i].material != 0;
  return n;
}

// Adds the blob's geometry to the pool first, then copies the resulting ranges, bounds and layout
// into a submesh record, and returns the handle of that record. The `deferred` flag is passed on
// to the geometry pool unchanged.
u64 renderer_upload_submesh_asset(RendererState* r, const SubMeshBlobAsset* blob, AssetSystem* system, b32 deferred) {
  renderer_assert_not_recording(r, "renderer_upload_submesh_asset");
  const GeometrySubmesh g = geometry_pool_add_blob(r->geometry, blob, deferred);
  RendererSubmesh s = {};
  s.vertex_base = g.vertex_first;
  s.first_index = g.index_first;
  // Tokens are stored plus one so that 0 in a zeroed record means no allocation. Token 7 is stored
  // as 8, and renderer_destroy_submesh subtracts the one again before it frees.
  s.vertex_token = g.vertex_token == GEOMETRY_NO_TOKEN ? 0 : g.vertex_token + 1;
  s.index_token = g.index_token == GEOMETRY_NO_TOKEN ? 0 : g.index_token + 1;
  s.index_count = g.index_count;
  s.vertex_count = g.vertex_count;
  s.vertex_stride = g.vertex_stride;
  s.skinned = g.joint_index_bits != 0;
  // The box is six floats, the minimum corner in 0 to 2 and the maximum in 3 to 5, which is the
  // layout instance_world_box expects.
  memcpy(s.box, g.bounds_min, 12);
  memcpy(s.box + 3, g.bounds_max, 12);
  memcpy(s.uv_min, g.uv_min, 8);
  memcpy(s.uv_extent, g.uv_extent, 8);
  s.layout_flags = geometry_layout_flags(&g);
  // All bits set means no morph table, because 0 is a valid table index. upload_model_asset
  // overwrites it for meshes with blendshape targets.
  s.morph_base = 0xFFFFFFFFu;
  s.material = submesh_material(r, system, &blob->material);
  // A submesh record always gets some material here: default 1 for skinned geometry, default 0 for
  // the rest. build_lod later recognises these two handles as meaning that the submesh has no
  // material of its own.
  if (!s.material) s.material = r->default_materials[(blob->flags & SUBMESH_FLAG_SKINNED) ? 1 : 0];
  QN_ASSERT_MSG(r->submeshes.count < r->desc.max_submeshes, "renderer: submesh count exceeds max_submeshes (%)",
                r->desc.max_submeshes);
  return renderer_add_submesh(r, &s);
}

// Rebuilds just enough of the pool's description to free the geometry, then drops the record. The
// material is left alone, since the cache may have given the same one to other submeshes. A stale
// handle is ignored.
void renderer_destroy_submesh(RendererState* r, u64 submesh) {
  RendererSubmesh* s = handle_array_get(&r->submeshes, submesh);
  if (!s) return;
  if (s->vertex_token || s->index_token) {
    GeometrySubmesh g = {};
    g.vertex_first = s->vertex_base;
    g.vertex_token = s->vertex_token ? s->vertex_token - 1 : GEOMETRY_NO_TOKEN;
    g.index_first = s->first_index;
    g.index_token = s->index_token ? s->index_token - 1 : GEOMETRY_NO_TOKEN;
    g.index_count = s->index_count;
    geometry_pool_free(r->geometry, &g);
  }
  handle_array_remove(&r->submeshes, submesh);
}

// ---- models --------------------------------------------------------------------------------------

static ModelUploadCacheEntry* cache_entry(RendererState* r, u64 asset, b32 grow) {
  // The low half of the asset handle is the slot and indexes the cache directly. The high half,
  // the generation, is not checked here; the caller has to compare it.
  const u32 slot = (u32)asset;
  if (slot >= r->model_cache_capacity) {
    if (!grow) return nullptr;
    // Capacity doubles until the slot fits: for slot 20 it goes 8, 16, 32. Growing moves the
    // array, so an entry pointer obtained earlier must not be used after a call with `grow` set.
    u32 cap = r->model_cache_capacity ? r->model_cache_capacity : 8;
    while (cap <= slot) cap *= 2;
    ModelUploadCacheEntry* e = arena_push_array<ModelUploadCacheEntry>(r->arena, cap);
    if (r->model_cache_capacity) memcpy(e, r->model_cache, sizeof *e * r->model_cache_capacity);
    r->model_cache = e;
    r->model_cache_capacity = cap;
  }
  return &r->model_cache[slot];
}

// Returns the model already made for this asset, or builds one: every submesh is uploaded, the
// meshes are described in arena arrays, and the finished model is registered and cached. The
// asset's data must be resident; renderer_upload_model checks that first for callers that cannot
// promise it.
u64 upload_model_asset(RendererState* r, AssetSystem* system, u64 asset, b32 deferred) {
  ModelUploadCacheEntry* hit = cache_entry(r, asset, 0);
  // Slot and generation must both match, so an asset that has taken over the slot of an earlier
  // one does not get the earlier one's model.
  if (hit && hit->model && hit->asset_slot == (u32)asset && hit->asset_generation == (u32)(asset >> 32))
    return hit->model;
  const ModelBlobAsset* blob = (const ModelBlobAsset*)asset_get_data(system, asset);
  if (!blob) {
    const char* path = asset_get_path(system, asset);
    QN_FAIL("renderer: upload_model_asset '%' is not loaded — a model asset must be resident before it is uploaded",
            path ? path : "<unknown model asset>");
  }
  u32 mesh_count, joint_count, bind_count;
  const MeshBlobAsset* meshes = blob_array<MeshBlobAsset>(&blob->meshes, "MeshBlobAsset", &mesh_count);
  // Only the counts of joints and skin binds are needed here, so the returned arrays are not kept.
  blob_array<JointBlobAsset>(&blob->joints, "JointBlobAsset", &joint_count);
  blob_array<SkinBindBlobAsset>(&blob->skin_binds, "SkinBindBlobAsset", &bind_count);

  RendererModel model = {};
  RendererMesh* out = arena_push_array<RendererMesh>(r->arena, mesh_count ? mesh_count : 1);
  // The box starts inside out so that the first submesh replaces both ends: a minimum of 1 gives
  // fminf(FLT_MAX, 1) = 1. A model without submeshes keeps the inverted box.
  for (u32 c = 0; c < 3; ++c) {
    model.box[c] = FLT_MAX;
    model.box[3 + c] = -FLT_MAX;
  }
  for (u32 m = 0; m < mesh_count; ++m) {
    const MeshBlobAsset* mesh = &meshes[m];
    u32 sub_count;
    const SubMeshBlobAsset* subs = blob_array<SubMeshBlobAsset>(&mesh->submeshes, "SubMeshBlobAsset", &sub_count);
    RendererMesh* rm = &out[m];
    // One element more than needed keeps the request above zero for a mesh without submeshes.
    rm->submeshes = arena_push_array<u64>(r->arena, sub_count + 1);
    rm->node_index = -1;
    for (u32 i = 0; i < sub_count; ++i) {
      rm->submeshes[rm->submesh_count++] = renderer_upload_submesh_asset(r, &subs[i], system, deferred);
      for (u32 c = 0; c < 3; ++c) {
        model.box[c] = fminf(model.box[c], subs[i].aabb_min[c]);
        model.box[3 + c] = fmaxf(model.box[3 + c], subs[i].aabb_max[c]);
      }
      // Every submesh is compared with the first one, which is what lets a single `skinned` flag
      // below stand for the whole mesh.
      QN_ASSERT_MSG((subs[i].flags & SUBMESH_FLAG_SKINNED) == (subs[0].flags & SUBMESH_FLAG_SKINNED),
                    "mesh % mixes skinned and static submeshes", m);
    }
    rm->skinned = sub_count && (subs[0].flags & SUBMESH_FLAG_SKINNED);
    QN_ASSERT_MSG(!rm->skinned || joint_count, "mesh % is skinned but the model has no skeleton", m);
    // The blob stores the joint plus one, so 0 means not attached and 3 means joint 2. An
    // unattached mesh keeps node_index -1, and build_lod then lets its submeshes share the
    // instance's transform record.
    if (mesh->attach_joint_plus_one) {
      const u32 joint = mesh->attach_joint_plus_one - 1;
      QN_ASSERT_MSG(joint < joint_count, "mesh % attach joint % out of range (% joints)", m, joint, joint_count);
      QN_ASSERT_MSG(!rm->skinned, "mesh % is both skinned and joint-attached", m);
      rm->node_index = (i32)joint;
    }
    u32 target_count;
    blob_array<BlendshapeTarget>(&mesh->blendshape_targets, "BlendshapeTarget", &target_count);
    rm->morph_target_count = target_count;
    if (target_count && r->blendshapes) {
      // blendshapes_upload_mesh fills one table index per submesh, in submesh order, and the loop
      // below writes each into the matching submesh record.
      u32* tables = arena_push_array<u32>(r->arena, sub_count + 1);
      rm->morph_set = blendshapes_upload_mesh(r->blendshapes, mesh, asset, tables);
      for (u32 i = 0; i < rm->submesh_count; ++i) {
        RendererSubmesh* sm = handle_array_get(&r->submeshes, rm->submeshes[i]);
        if (sm) sm->morph_base = tables[i];
      }
    }
    rm->empty = sub_count == 0;
  }
  model.mesh_count = mesh_count;
  model.meshes = out;
  model.has_skeleton = joint_count != 0;
  // Palettes hold the joints followed by room for the skin binds: 50 joints and 20 binds make a
  // palette of 70 bones.
  model.bone_count = joint_count + bind_count;
  QN_ASSERT_MSG(r->models.count < r->desc.max_models, "renderer: model count exceeds max_models (%)",
                r->desc.max_models);
  const u64 handle = renderer_add_model(r, &model);
  // The entry is looked up again with growth allowed, because the first lookup may have returned
  // null for a slot beyond the cache.
  ModelUploadCacheEntry* e = cache_entry(r, asset, 1);
  *e = {(u32)asset, (u32)(asset >> 32), handle};
  renderer_model_asset_link(r, asset, handle);
  return handle;
}

u64 renderer_upload_model(RendererState* r, AssetSystem* system, u64 asset) {
  // upload_model_asset treats missing data as a failure, so it is tested here first and turned
  // into a warning and a 0 handle.
  if (!asset_get_data(system, asset)) {
    const char* path = asset_get_path(system, asset);
    QN_LOG_WARN("rendering", "renderer: model '%' is not loaded (state %); nothing is uploaded",
                path ? path : "<unknown model asset>", (u32)asset_get_state(system, asset));
    return 0;
  }
  return upload_model_asset(r, system, asset, 0);
}

// Gives back each submesh and each mesh's morph set before the model record goes, because the
// lists of both are reached through that record. A stale handle does nothing.
void renderer_destroy_model(RendererState* r, u64 model) {
  RendererModel* m = handle_array_get(&r->models, model);
  if (!m) return;
  for (u32 i = 0; i < m->mesh_count; ++i) {
    for (u32 k = 0; k < m->meshes[i].submesh_count; ++k) renderer_destroy_submesh(r, m->meshes[i].submeshes[k]);
    if (r->blendshapes) blendshapes_release_mesh(r->blendshapes, m->meshes[i].morph_set);
  }
  // The cache is keyed by asset, not by model, so the whole of it is searched. Clearing the entry
  // makes the next upload of the asset build a new model instead of returning the dead handle.
  for (u32 i = 0; i < r->model_cache_capacity; ++i)
    if (r->model_cache[i].model == model) r->model_cache[i] = {};
  handle_array_remove(&r->models, model);
}
