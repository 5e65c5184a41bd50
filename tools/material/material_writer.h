// Lays out cooked material blobs from plain records: the MaterialBlobAsset (render state,
// keywords, passes, quality drops, property values), the MaterialShaderBlobAsset (property
// layout and uniform program) and the two particle material blobs, every array and text linked
// and the header stamped.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "engine/gpu/gpu_pipeline.h"

namespace cook {

struct CookKeyword {
  std::string name, value;
};

struct CookMaterialProperty {
  std::string name;
  u32 type = 0;               // MaterialPropertyType
  f32 values[4] = {0, 0, 0, 0};  // floats and colours
  u32 uint_value = 0;
  std::string texture;  // path of a TextureBlobAsset, for texture properties
};

struct CookMaterialPass {
  std::string source;
  u32 phase = 1;  // RendererPhase
  i32 order = 0;
  u32 state_mask = 0;
  u32 cull_mode = 0, depth_compare = 0;
  b32 depth_write = 0;
  f32 depth_bias = 0, slope_scaled_depth_bias = 0;
  GpuBlendState blend = {};
  std::vector<CookKeyword> keywords;
};

struct CookQualityDrop {
  std::string keyword;
  u32 below = 0;  // RendererQuality
};

struct CookMaterial {
  std::string shader_source;
  b32 depth_test = 1, depth_write = 1;
  u32 depth_compare = 0, cull_mode = 1;  // GPU_CULL_BACK
  b32 is_transparent = 0, alpha_cutoff = 0, alpha_to_coverage = 0, lod_fade = 0;
  GpuBlendState blend = {};
  f32 depth_bias = 0, slope_scaled_depth_bias = 0;
  std::vector<CookMaterialProperty> properties;
  std::vector<CookKeyword> keywords;
  std::vector<CookMaterialPass> passes;
  std::vector<CookQualityDrop> quality_drops;
  b32 alpha_authoritative = 0;
  u32 sampler = 0;
};

struct CookShaderProperty {
  std::string name;
  u8 type = 0;
  u16 offset = 0;  // words
  u8 default_texture = 0;
  u16 array_count = 0;
  u8 texture_kind = 0;
  u8 alpha_is_data = 0;
};

struct CookMaterialShader {
  u32 material_data_size = 0;  // words
  std::vector<CookShaderProperty> properties;
  std::vector<u32> uniform_program;
};

std::vector<u8> cook_material_blob(const CookMaterial& m);
std::vector<u8> cook_material_shader_blob(const CookMaterialShader& s);

// Cooked particle materials: the ParticleMaterialShaderBlobAsset (data size, property layout,
// texture table) and the ParticleMaterialBlobAsset (programs' source, render state, values).
struct CookShaderTexture {
  std::string name;
  u32 index = 0;
  b32 nearest_filter = 0;
  u32 semantic = 0;
};

struct CookParticleMaterialShader {
  u32 material_data_size = 0;  // words
  std::vector<CookShaderProperty> properties;
  std::vector<CookShaderTexture> textures;
};

struct CookParticleMaterial {
  std::string source;  // the ShaderVariantBlobAsset naming the programs
  b32 depth_test = 1, depth_write = 0;
  u32 depth_compare = 0, cull_mode = 0;  // GPU_CULL_NONE
  b32 is_transparent = 1, alpha_cutoff = 0, fog = 1;
  GpuBlendState blend = {1, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                         GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};  // premultiplied
  std::vector<CookMaterialProperty> properties;
};

std::vector<u8> cook_particle_material_shader_blob(const CookParticleMaterialShader& s);
std::vector<u8> cook_particle_material_blob(const CookParticleMaterial& m);

}  // namespace cook
