// Cooked particle materials: the shader blob (data size, property layout and texture table of a
// particle material's programs) and the material blob (its programs, render state and property
// values), and the particle material made from them.
#pragma once

#include "engine/gpu/gpu_pipeline.h"
#include "lib/blob_asset.h"

struct ParticleSystem;
struct ShaderVariantBlobAsset;
struct AssetSystem;
struct AssetDependencyList;
struct AssetFixupArgs;
struct Allocator;

#pragma pack(push, 4)
// One texture of a particle material's programs.
struct MaterialShaderTextureBlob {
  StringBlob name;
  u32 index;
  b32 nearest_filter;
  u32 semantic;  // MaterialTextureSemantic
};

struct ParticleMaterialShaderBlobAsset {
  BlobAssetHeader header;
  u32 material_data_size;  // words
  BlobPtr properties;      // MaterialShaderPropertyBlob
  BlobPtr textures;        // MaterialShaderTextureBlob
  u32 _pad;
};

// The handles are 0 in files and written when the referenced blobs are loaded; a zero program
// handle stands for the built-in program of that role ("default_cs", "default", "default_fog",
// "default_fog_clouds").
struct ParticleMaterialBlobAsset {
  BlobAssetHeader header;
  BlobAssetRef source;                 // ShaderVariantBlobAsset: names the material's programs
  u32 material_shader_handle[2];       // ParticleMaterialShaderBlobAsset, low half first
  u32 sim_variant_handle[2];           // ShaderVariantBlobAsset: the simulation program
  u32 render_variant_handle[2];        // the plain render program
  u32 fog_variant_handle[2];
  u32 fog_clouds_variant_handle[2];
  b32 depth_test;
  b32 depth_write;
  u32 depth_compare;  // GpuCompareFunc
  u32 cull_mode;      // GpuCullMode
  b32 is_transparent;
  b32 alpha_cutoff;
  b32 fog;  // draw the fog variants under fog
  GpuBlendState blend;
  BlobPtr properties;  // MaterialPropertyBlob
};
#pragma pack(pop)
static_assert(sizeof(MaterialShaderTextureBlob) == 20, "a shader texture record is 20 bytes");
static_assert(sizeof(ParticleMaterialShaderBlobAsset) == 96, "a particle material shader blob is 96 bytes");
static_assert(sizeof(ParticleMaterialBlobAsset) == 192, "a particle material blob is 192 bytes");
static_assert(offsetof(ParticleMaterialBlobAsset, material_shader_handle) == 80, "shader handle at 80");
static_assert(offsetof(ParticleMaterialBlobAsset, depth_test) == 120, "render state at 120");
static_assert(offsetof(ParticleMaterialBlobAsset, blend) == 148, "blend at 148");
static_assert(offsetof(ParticleMaterialBlobAsset, properties) == 176, "properties at 176");

// 1 when every array and text the loader reads lies inside the `size` bytes of the blob; 0 (with
// one ERROR naming the field) otherwise.
b32 particle_material_shader_blob_check(const ParticleMaterialShaderBlobAsset* blob, u64 size);
b32 particle_material_blob_check(const ParticleMaterialBlobAsset* blob, u64 size);
// The same test without a message.
b32 particle_material_blob_bounded(const ParticleMaterialBlobAsset* blob, u64 size);

// The loaded blobs of one particle material: the shader blob (null: the built-in material's
// layout), the material blob and the program variants its handles name (null for a built-in
// program).
struct ParticleMaterialBlobs {
  const ParticleMaterialShaderBlobAsset* shader;
  u64 shader_size;
  const ParticleMaterialBlobAsset* material;
  u64 material_size;
  const ShaderVariantBlobAsset* sim;
  const ShaderVariantBlobAsset* render;
  const ShaderVariantBlobAsset* fog;
  const ShaderVariantBlobAsset* fog_clouds;
};

// A particle material from its cooked blobs: the programs with the blob's render state, the
// shader blob's layout, then the blob's property values (textures, which need the asset system,
// keep −1 until set). 0 when a blob fails its check.
u64 particle_material_create_from_blobs(ParticleSystem* s, const ParticleMaterialBlobs* blobs);

// ---- through the asset system ----

// What a cooked particle material needs loaded: with a source, its material shader, the
// simulation variant, the render variant (multiview on a stereo renderer) and the source, then
// with fog the two fog variants; then its textures. The fixup writes their handles into the blob.
AssetDependencyList* particle_material_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                         u32 no_local_files, Allocator* scratch);
void* particle_material_blob_fixup(const AssetFixupArgs* args);
// A particle material from a ready ParticleMaterialBlobAsset entry: the blobs its handles name,
// and its texture properties set to the textures of their assets (through the system's renderer).
// The system remembers which asset made the material, for the unloader. 0 when the asset is not
// ready or a blob is refused.
u64 particle_material_create_from_asset(ParticleSystem* s, AssetSystem* assets, u64 asset);
// The unloader of ParticleMaterialBlobAsset (registered with the material routines, user data
// unused): in every live particle system, a material made from the released asset is no longer
// simulated or drawn and lets go of its textures.
void particle_material_asset_released(AssetSystem* assets, u64 asset, void* user);
// Registers the type routines and the unloader with an asset system.
void particle_material_assets_register(AssetSystem* assets);
// Called by particle_system_destroy: the system leaves the unloader's list.
void particle_material_assets_forget(ParticleSystem* s);
