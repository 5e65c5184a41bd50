// The cooked material formats: a material (render state, keywords, passes, quality drops and
// property values), a material shader (the property layout and its uniform program) and their
// records. Little-endian, inside typed blobs; the run-time handles are 0 in files and filled by
// the asset system when it resolves the blob's dependencies.
#pragma once

#include <stddef.h>

#include "base/base.h"
#include "engine/gpu/gpu_pipeline.h"
#include "lib/blob_asset.h"

// A keyword: the name alone when the value is empty, else "name_value".
struct MaterialKeywordBlob {
  StringBlob name;
  StringBlob value;
};
static_assert(sizeof(MaterialKeywordBlob) == 16, "a keyword record is 16 bytes");

// A property value set by the material: read by the property's type (a texture path for
// textures, four floats for colours and for matrices, a u32 for uints). The value sits at byte
// 12, so its texture reference is read by copying it out.
#pragma pack(push, 4)
struct MaterialPropertyBlob {
  StringBlob name;
  u32 type;  // MaterialPropertyType
  union {
    f32 floats[6];
    BlobAssetRef texture;
    u32 uint_value;
  } value;
};
#pragma pack(pop)
static_assert(sizeof(MaterialPropertyBlob) == 36, "a property record is 36 bytes");
static_assert(offsetof(MaterialPropertyBlob, value) == 12, "property value at 12");

// Which of a pass's own render-state fields replace the material's.
enum MaterialPassStateBits : u32 {
  MAT_PASS_CULL = 1u << 0,
  MAT_PASS_DEPTH_COMPARE = 1u << 1,
  MAT_PASS_DEPTH_WRITE = 1u << 2,
  MAT_PASS_DEPTH_BIAS = 1u << 3,
  MAT_PASS_BLEND = 1u << 4,
};

#pragma pack(push, 4)
struct MaterialPassBlob {
  StringBlob source;  // an empty source: the pass is ignored
  u32 phase;          // RendererPhase; SHADOW makes it the shadow pass
  i32 order;          // draw order among a transparent material's passes (main pass 0)
  u32 state_mask;     // MaterialPassStateBits
  u32 cull_mode;
  u32 depth_compare;
  b32 depth_write;
  f32 depth_bias;
  f32 slope_scaled_depth_bias;
  GpuBlendState blend;
  u64 material_shader_handle;
  u64 variant_handle;
  BlobPtr keywords;  // MaterialKeywordBlob
};
#pragma pack(pop)
static_assert(sizeof(MaterialPassBlob) == 100, "a pass record is 100 bytes");
static_assert(offsetof(MaterialPassBlob, material_shader_handle) == 68, "pass shader handle at 68");
static_assert(offsetof(MaterialPassBlob, keywords) == 84, "pass keywords at 84");

// The keyword is dropped at quality levels below `below`.
struct MaterialQualityDropBlob {
  StringBlob keyword;
  u32 below;  // RendererQuality
};
static_assert(sizeof(MaterialQualityDropBlob) == 12, "a quality drop is 12 bytes");

// What a material's dependency list held when it was made: the other render modes (bits 0-2)
// and the motion variant, so that its fixup binds the handles the list was made for.
enum MaterialListedBits : u32 {
  MATERIAL_LISTED_MOTION = 1u << 3,
  MATERIAL_LISTED_CAPTURED = 1u << 31,
};

#pragma pack(push, 4)
struct MaterialBlobAsset {
  BlobAssetHeader header;
  BlobAssetRef shader_source;  // its path names the shader graph
  u64 material_shader_handle;
  u64 variant_handle;
  u64 motion_variant_handle;
  u64 lod_fade_variant_handle;
  b32 depth_test;
  b32 depth_write;
  u32 depth_compare;  // 0 (GREATER) leaves the variant's compare
  u32 cull_mode;
  b32 is_transparent;
  b32 alpha_cutoff;
  b32 alpha_to_coverage;
  b32 lod_fade;
  GpuBlendState blend;
  f32 depth_bias;
  f32 slope_scaled_depth_bias;
  BlobPtr properties;     // MaterialPropertyBlob
  BlobPtr keywords;       // MaterialKeywordBlob
  BlobPtr passes;         // MaterialPassBlob
  BlobPtr quality_drops;  // MaterialQualityDropBlob
  b32 alpha_authoritative;
  u32 sampler;  // MaterialSampler
  u32 listed;   // 0 in files; what the loader listed (MaterialListedBits)
};
#pragma pack(pop)
static_assert(sizeof(MaterialBlobAsset) == 256, "a material blob is 256 bytes");
static_assert(offsetof(MaterialBlobAsset, shader_source) == 56, "shader source at 56");
static_assert(offsetof(MaterialBlobAsset, depth_test) == 112, "render state at 112");
static_assert(offsetof(MaterialBlobAsset, blend) == 144, "blend at 144");
static_assert(offsetof(MaterialBlobAsset, properties) == 180, "properties at 180");
static_assert(offsetof(MaterialBlobAsset, quality_drops) == 228, "quality drops at 228");
static_assert(offsetof(MaterialBlobAsset, sampler) == 248, "sampler at 248");

struct MaterialShaderPropertyBlob {
  StringBlob name;
  u8 type;  // MaterialPropertyType
  u8 _gap0;
  u16 offset;  // words
  u8 default_texture;
  u8 _gap1;
  u16 array_count;
  u8 texture_kind;
  u8 alpha_is_data;
  u8 _gap2[2];
};
static_assert(sizeof(MaterialShaderPropertyBlob) == 20, "a shader property is 20 bytes");

#pragma pack(push, 4)
struct MaterialShaderBlobAsset {
  BlobAssetHeader header;
  u32 material_data_size;  // words
  BlobPtr properties;      // MaterialShaderPropertyBlob
  BlobPtr uniform_program; // u32
  u32 _pad;
};
#pragma pack(pop)
static_assert(sizeof(MaterialShaderBlobAsset) == 96, "a material shader blob is 96 bytes");
static_assert(offsetof(MaterialShaderBlobAsset, uniform_program) == 76, "uniform program at 76");
