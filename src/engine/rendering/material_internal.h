// The material system's own records inside the renderer: the content map, the settle list and
// the calls the material files share with the rest of the renderer.
#pragma once

#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer.h"
#include "lib/handle.h"

struct AssetSystem;
struct ShaderVariantBlobAsset;

// What a material handle points at: its shared record, the asset it came from and its place in
// the instance and settle lists.
struct RendererMaterialRecord {
  u64 shared;  // handle of the RendererMaterial
  u64 source_asset;
  char name[32];
  i32 first_instance;  // head of the list of submesh instance slots using it, -1 none
  u32 dirty_index;     // position in the settle list, ~0u when not listed
  u32 write_epoch;     // material epoch of the last write
  b32 is_clone;
};

// One content-map entry; index ~0u is empty.
struct MaterialMapEntry {
  u32 hash;
  u32 index;  // dense index of a RendererMaterial
};

struct MaterialSystem {
  MaterialMapEntry* map;
  u32 map_capacity;  // a power of two
  u32 map_count;
  u64* settle;  // material handles written since their last settle
  u32 settle_count;
  u32 settle_capacity;
  u32 epoch;
  b32 motion_warned;  // the missing-motion-variant warning was logged
};

void material_system_init(RendererState* r);
MaterialSystem* material_system(RendererState* r);
// The renderer's material tables: the handles, the shared records they point at, and the material
// buffer the records' properties live in.
HandleArray<RendererMaterialRecord>* renderer_material_handles(RendererState* r);
HandleArray<RendererMaterial>* renderer_material_records(RendererState* r);
GpuStagedBuffer* renderer_material_buffer(RendererState* r);

// ---- records (material_records.cpp) ----
// The record a material handle draws with; null for an invalid handle.
RendererMaterial* material_record_of(RendererState* r, u64 material);
u32 material_record_dense_index(RendererState* r, u64 record);
void material_record_release(RendererState* r, u64 record);
u64 material_binding_id(const RendererMaterial* m);
u64 material_ext_binding_id(const RendererMaterial* m);
void material_rebind(RendererState* r, u64 material);
// Recomputes binding_id and ext_binding_id (and the batching key of a material with properties).
void material_refresh_bindings(RendererMaterial* m);
// Refreshes the draw templates and instance words of every draw slot of the handle.
void material_update_draw_slots(RendererState* r, u64 material);

// ---- properties (material_properties.cpp) ----
// Whether a cooked asset's value of that type may be written to the property: equal types, or a
// vector and a colour of one width (the property takes the asset's type); any other pair logs an
// ERROR and is refused.
b32 material_accept_asset_type(RendererState* r, u64 material, const char* name, u32 type);
b32 material_find_property(RendererState* r, u64 material, const char* name, RendererMaterial** out_record,
                           u32* out_index);
void material_write_data(RendererState* r, RendererMaterial* m, u32 property, u32 element, const void* bytes,
                         u32 byte_count);
void material_write_texture(RendererState* r, RendererMaterial* m, u32 property, u32 element, GpuTexture texture,
                            b32 store);
u32 material_texture_word(const RendererMaterial* m, const MaterialProperty* p, GpuTexture texture);
void material_map_texture_slots(RendererState* r, RendererMaterial* m);
void material_bind_published_textures(RendererState* r, RendererMaterial* m);
// Runs the record's uniform program over its slice and mirrors the derived values.
void renderer_run_uniform_program(RendererState* r, RendererMaterial* m);
b32 material_program_valid(const RendererMaterial* m);
b32 material_program_reads(const RendererMaterial* m, u32 property);
u32* material_slice(RendererState* r, const RendererMaterial* m);

// ---- variants (material_variant.cpp) ----
// A motion-vector pipeline from a variant: one RGBA16F target over D32 depth, one sample, the
// renderer's views; -1 when the variant is unreadable.
i32 material_build_motion_pipeline(RendererState* r, const ShaderVariantBlobAsset* v, const char* name, u64 key,
                                   const RendererPipelineState3* state, u32 depth_compare, b32 from_asset);

// ---- materials from blobs (material_asset.cpp) ----
void renderer_set_mode_pipeline(RendererState* r, i32 base, i32 mode_pipeline, u32 mode);
// The main and LOD-fade pipelines of a desc, after the other render modes' have been recorded.
void material_build_mode_pipelines(RendererState* r, const MaterialDesc* d, i32* main, i32* fade);
// The draw order of a transparent material's main pass (0) and extra passes (1 to 4).
void material_transparent_sequence(const i32* extra_order, u32 extra_count, u8 seq[5], u32* count);

// ---- hot reload (material_reload.cpp) ----
// 0 rebuilt, 1 not ready yet (retry next frame), 2 cannot be rebuilt (made in code, or its blob,
// material shader or main variant failed: logged, the old record kept).
u32 material_rebuild_from_asset(RendererState* r, struct AssetSystem* a, u64 material);
// Carries a clone's values from its old record to the fresh one where name, type and size agree.
void material_copy_properties(RendererState* r, const RendererMaterial* old_record, RendererMaterial* new_record);
// Whether the record draws with pipeline record p, directly or through one of its render-mode forms.
b32 material_uses_pipeline(const RendererState* r, const RendererMaterial* m, u32 p);

// ---- merging (material_merge.cpp) ----
RendererMaterial* renderer_material_for_write(RendererState* r, u64 material);
void material_settle(RendererState* r, u64 material);
u32 material_content_hash(RendererState* r, const RendererMaterial* m);
b32 material_records_equal(RendererState* r, const RendererMaterial* a, const RendererMaterial* b);
void material_map_insert(RendererState* r, u32 index, RendererMaterial* m, u32 hash);
void material_map_remove(RendererState* r, u32 index, RendererMaterial* m);
u64 material_record_clone(RendererState* r, u64 record);
void material_settle_list_add(RendererState* r, u64 material);
void material_settle_list_remove(RendererState* r, u64 material);
// A record's dense index changed from `from` to `to` (the last record filled a hole).
void material_map_moved(RendererState* r, const RendererMaterial* m, u32 from, u32 to);
