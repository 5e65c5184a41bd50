// Materials made from cooked material blobs, and the blob readers the asset system and hot
// reload share with them.
#pragma once

#include "engine/rendering/material.h"
#include "engine/rendering/material_blobs.h"

struct AssetSystem;

// One pass of a material blob as the loaders see it: the main pass first (index -1), then each
// extra pass with a source.
struct MaterialPassView {
  const StringBlob* source;
  const BlobPtr* keywords;  // MaterialKeywordBlob
  u32 phase;                // RendererPhase
  i32 index;
  const u64* material_shader_handle;
  const u64* variant_handle;
};

// Where a pass shader's property layout departs from the base shader's.
struct MaterialLayoutReport {
  const char* name;
  b32 missing;
  u32 base_offset, pass_offset, base_words, pass_words;
};

u64 renderer_create_material_from_asset(RendererState* r, AssetSystem* assets, const MaterialBlobAsset* blob);
void material_desc_from_shader_blob(MaterialDesc* d, const MaterialShaderBlobAsset* shader);
u32 material_blob_get_pass(const MaterialBlobAsset* blob, MaterialPassView* out, u32 capacity);
// The quality drops active at a level: bit i for drop i (first 32) whose `below` is above it.
u32 material_blob_quality_variant(const MaterialBlobAsset* blob, u32 level);
// Bit q (q < 3) when level q's active drops are not empty and differ from the level below's.
u32 material_blob_quality_drop_mask(const MaterialBlobAsset* blob);
u32 material_blob_keywords(const MaterialBlobAsset* blob, u32 drop_set, const char** out, Allocator* a);
b32 material_shader_layouts_match(const MaterialShaderBlobAsset* base, const MaterialShaderBlobAsset* pass,
                                  MaterialLayoutReport* report);
void material_apply_blob_properties(RendererState* r, u64 material, AssetSystem* assets, const MaterialBlobAsset* blob);
// The hash a reload compares: render state, sources, keywords, passes and quality drops; property
// values, the sampler and the handles are left out.
u64 material_blob_hash(const MaterialBlobAsset* blob);
