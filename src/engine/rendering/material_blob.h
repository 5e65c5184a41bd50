// Materials made from cooked material blobs, and the blob readers the asset system and hot
// reload share with them.
#pragma once

#include "engine/rendering/material.h"
#include "engine/rendering/material_blobs.h"

struct AssetSystem;
struct AssetDependency;
struct AssetDependencyList;
struct AssetFixupArgs;

// The standard material cooked into the program: the three programs' forward variants (static,
// skinned, blendshape), in the order of the renderer's default materials, and the material shader.
// The content cooker writes the same bytes as files for the cooked materials that draw with it.
#define RENDERER_STANDARD_PROGRAM_COUNT 3u
const ShaderVariantBlobAsset* renderer_standard_variant(u32 program);
// The same program's multiview form (QN_MULTIVIEW): stereo passes, one scene record per view.
const ShaderVariantBlobAsset* renderer_standard_multiview_variant(u32 program);
const ShaderVariantBlobAsset* renderer_standard_skybox_multiview_variant();
u32 renderer_standard_variant_size(u32 program);
const MaterialShaderBlobAsset* renderer_standard_material_shader(u32* size);
// The standard skybox cooked into the program: its full-screen variant and its material shader.
const ShaderVariantBlobAsset* renderer_standard_skybox_variant();
// An embedded blob checked against its size and type name; a mismatch stops the program.
const void* renderer_embedded_blob(const unsigned char* bytes, unsigned long long size, const char* type);
const MaterialShaderBlobAsset* renderer_standard_skybox_material_shader();
// The sky atmosphere's material shader: it declares the feature's outputs "qn_sky_view_lut" and
// "qn_sky_transmittance_lut".
const MaterialShaderBlobAsset* renderer_sky_atmosphere_material_shader();
// The standard motion program (the renderer's fallback and the motion variant the cooker writes
// for the standard materials); its multiview twin reads each view's matrices.
const ShaderVariantBlobAsset* renderer_standard_motion_variant(b32 multiview);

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

// ---- what a material blob needs loaded ----

// The renderer settings that choose a material's variants; all off without a renderer.
struct MaterialBlobSwitches {
  b32 gbuffer, taau, view_modes;
  u32 coverage;  // alpha-to-coverage method, 0 none
  b32 stereo, motion, lod;
};

// The renderer whose settings the material loads read (the last one registered with an asset
// system); forgetting it only clears it when it is still that renderer.
void material_blobs_use_renderer(RendererState* r);
void material_blobs_forget_renderer(RendererState* r);
// The view count of that renderer (1 without one): the asset system's view count source.
u32 material_blobs_view_count();
MaterialBlobSwitches material_blob_switches(const MaterialBlobAsset* blob);
// The render modes (bit per mode) a material gets variants for besides the current one: none
// without views or when its first view is a shadow pass.
u32 material_other_render_modes(const MaterialPassView* views, u32 view_count, u32 renderer_modes);
// Writes out[index..index+2]: the material shader, the variant for the keywords and switches,
// and the source; with a material, its keywords less the quality drops in drop_bits. Returns 3.
u32 material_variant_dependencies(AssetDependency* out, u32 index, const StringBlob* source, const BlobPtr* keywords,
                                  const MaterialBlobSwitches* switches, const MaterialBlobAsset* material,
                                  u32 drop_bits, Allocator* a);
AssetDependencyList* material_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                u32 no_local_files, Allocator* scratch);
void* material_blob_fixup(const AssetFixupArgs* args);
// Why a material blob that passed its layout is still refused (a texture property's path outside
// the blob, or a texture reference of another type), or null.
const char* material_blob_damage(const void* bytes, u64 size);
