// Materials: the records a draw binds besides its geometry, their named properties in the shared
// material buffer, shader keyword sets and their hash, and the shader-graph uniform programs that
// derive some properties from others. Handles are 64-bit (generation high, slot low); a write
// through one handle never changes what another handle draws.
#pragma once

#include "base/base.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/rendering/renderer_settings.h"

struct RendererState;
struct Allocator;

enum MaterialPropertyType : u32 {
  MAT_PROP_FLOAT = 0,
  MAT_PROP_VEC2 = 1,
  MAT_PROP_VEC3 = 2,
  MAT_PROP_VEC4 = 3,
  MAT_PROP_MAT4 = 4,
  MAT_PROP_TEXTURE = 5,
  MAT_PROP_COLOR3 = 6,
  MAT_PROP_COLOR4 = 7,
  MAT_PROP_RENDER_TARGET = 8,
  MAT_PROP_UINT = 9,
};

enum MaterialPropertySemantic : u32 {
  MAT_SEMANTIC_NONE = 0,
  MAT_SEMANTIC_ALBEDO = 1,
  MAT_SEMANTIC_NORMAL = 2,
  MAT_SEMANTIC_MODEL_MATRIX = 3,
  MAT_SEMANTIC_VIEW_MATRIX = 4,
  MAT_SEMANTIC_PROJ_MATRIX = 5,
  MAT_SEMANTIC_VIEW_PROJ = 6,
  MAT_SEMANTIC_CAMERA_POS = 7,
  MAT_SEMANTIC_TIME = 8,
  MAT_SEMANTIC_PREV_MODEL = 9,
  MAT_SEMANTIC_PREV_VIEW_PROJ = 10,
  MAT_SEMANTIC_LIGHTS = 11,
  MAT_SEMANTIC_SHADOWS = 12,
  MAT_SEMANTIC_CLUSTER_PARAMS = 13,
  MAT_SEMANTIC_SHADOW_MAP = 14,
};

enum MaterialSrvSemantic : u32 {
  MAT_SRV_NONE = 0,
  MAT_SRV_VERTEX_DATA = 1,
  MAT_SRV_DRAW_DATA = 2,
  MAT_SRV_INSTANCE_INDICES = 3,
  MAT_SRV_INSTANCE_MODELS = 4,
  MAT_SRV_TRANSFORMS = 5,
  MAT_SRV_BONE_DATA = 6,
  MAT_SRV_BONE_OFFSET_DATA = 7,
  MAT_SRV_BS_DATA = 8,
  MAT_SRV_BS_WEIGHTS = 9,
  MAT_SRV_CLUSTER_CELLS = 10,
  MAT_SRV_LIGHT_INDICES = 11,
  MAT_SRV_MATERIAL_DATA = 12,
  MAT_SRV_SHADOW_MAP = 13,
  MAT_SRV_EXTERNAL = 14,
  MAT_SRV_SHADOW_INDICES = 15,
  MAT_SRV_INSTANCE_MODELS_PACKED = 16,
  MAT_SRV_INSTANCE_MODELS_PREV = 17,
  MAT_SRV_INSTANCE_MODELS_PACKED_PREV = 18,
  MAT_SRV_BONE_DATA_PREV = 19,
  MAT_SRV_BS_WEIGHTS_PREV = 20,
};

enum MaterialSampler : u32 {
  MATERIAL_SAMPLER_LINEAR_REPEAT = 0,
  MATERIAL_SAMPLER_LINEAR_CLAMP = 1,
  MATERIAL_SAMPLER_NEAREST_REPEAT = 2,
  MATERIAL_SAMPLER_NEAREST_CLAMP = 3,
};

enum MaterialTextureSemantic : u32 {
  MAT_TEX_NONE = 0,
  MAT_TEX_SCENE_COLOR = 1,
  MAT_TEX_SCENE_DEPTH = 2,
  MAT_TEX_FINAL_COLOR = 3,
  MAT_TEX_FINAL_GRADE_LUT = 4,
  MAT_TEX_FINAL_DEPTH = 5,
  MAT_TEX_FINAL_VELOCITY = 6,
  MAT_TEX_FINAL_CANVAS = 7,
};

// What a texture property holds: the GPU texture and the TextureBlobAsset it came from (0 none).
struct MaterialTextureRef {
  GpuTexture texture;
  u64 asset;
};

struct MaterialProperty {
  const char* name;  // borrowed from the desc or the cooked shader blob
  u32 name_hash;     // FNV-1a 32 of the name
  u8 binding;
  u16 offset;  // first word inside the material's slice
  u32 semantic;
  b32 per_pass;
  u8 default_texture;
  u8 texture_kind;  // 0 2D, 1 cube, 2 2D array, 3 3D
  u32 array_count;  // 0 or 1 for a single value
  u32 type;         // MaterialPropertyType
  alignas(8) u8 value[64];  // the last value set (colours as the caller passed them)
};

#define MATERIAL_MAX_PROPERTIES 64u

struct MaterialProperties {
  u32 count;
  MaterialProperty items[MATERIAL_MAX_PROPERTIES];
};

struct Material {
  GpuPipeline pipeline;
  MaterialProperties properties;
  u32 srv_slots[16];  // MaterialSrvSemantic per storage-buffer slot
  u32 srv_slot_count;
  u32 sampler;  // MaterialSampler
};

struct MaterialPropertyDesc {
  const char* name;
  u32 type;
  u32 semantic;
  u8 binding;
  u16 offset;
  b32 per_pass;
  u8 default_texture;
  u32 array_count;
  u8 texture_kind;
};

struct MaterialTextureDesc {
  const char* name;
  u32 index;
  b32 nearest_filter;
  u32 semantic;  // MaterialTextureSemantic
};

struct ShaderVariantBlobAsset;

// What renderer_create_material consumes. The pipeline's name is the material's name.
struct MaterialDesc {
  GpuPipelineDesc pipeline;
  u64 variant_hash;
  b32 is_transparent;
  b32 is_cutout;
  b32 alpha_to_coverage;
  b32 skips_depth_prepass;
  b32 transparent_depth_write;
  b32 is_gbuffer;
  b32 is_taau;
  const ShaderVariantBlobAsset* motion_variant;
  const ShaderVariantBlobAsset* lod_fade_variant;
  const ShaderVariantBlobAsset* mode_variants[3];
  const ShaderVariantBlobAsset* mode_fade_variants[3];
  u32 srv_semantics[16];
  u32 ub_semantics[12];
  u32 material_data_size;  // words
  const u32* uniform_program;
  u32 uniform_program_len;
  struct {
    u32 count;
    MaterialPropertyDesc items[MATERIAL_MAX_PROPERTIES];
  } properties;
  struct {
    u32 count;
    MaterialTextureDesc items[MATERIAL_MAX_PROPERTIES];
  } textures;
  u32 sampler;
  b32 from_asset;  // made from a loaded material: content faults drop its draws instead of stopping
};

// An external storage buffer bound to a material by block name.
struct MaterialExtBuffer {
  u32 name_hash;  // FNV-1a 32 of the block name
  GpuBuffer buffer;
};

// A material's slice of the material buffer.
struct MaterialBufferView {
  u32 first;  // first word
  u32 count;  // words
  u32 token;  // allocation token + 1; 0 for no range
};

// ---- creation and handles ----
u64 renderer_create_material(RendererState* r, const MaterialDesc* desc);
// The shader variants of a built-in pipeline: [0] one view FORWARD, [1] several views FORWARD,
// [2] several views GBUFFER, [3] several views TAAU, [4] one view GBUFFER, [5] one view TAAU,
// [6..8] reserved, [9] motion one view, [10] motion several views; any may be null.
struct PipelineShaderSet {
  const ShaderVariantBlobAsset* shaders[11];
};
// Fills the desc's pipeline (keeping its name, cull mode, depth test, depth write and compare)
// from the entry fitting the renderer's render mode and view count, its motion variant when
// motion vectors are drawn, its mode flags and the mode variants of its view layout. False, the
// pipeline untouched, when that entry is null or unreadable.
b32 renderer_pick_pipeline_shaders(RendererState* r, MaterialDesc* desc, const PipelineShaderSet* set);
// What a material's main pipeline was made with; all zero for an invalid handle.
struct MaterialPipelineInfo {
  b32 valid;
  b32 depth_test;
  b32 depth_write;
  u32 depth_compare;  // GpuCompareFunc
  u32 cull_mode;      // GpuCullMode
  u32 status;         // 0 compiling, 1 ready, 2 failed
};
MaterialPipelineInfo renderer_material_pipeline_info(RendererState* r, u64 material);
u64 renderer_clone_material(RendererState* r, u64 material);
void renderer_release_material(RendererState* r, u64 material);

// ---- properties ----
void material_set_float(RendererState* r, u64 material, const char* name, f32 value);
void material_set_uint(RendererState* r, u64 material, const char* name, u32 value);
void material_set_vec2(RendererState* r, u64 material, const char* name, const f32 value[2]);
void material_set_vec3(RendererState* r, u64 material, const char* name, const f32 value[3]);
void material_set_vec4(RendererState* r, u64 material, const char* name, const f32 value[4]);
void material_set_color3(RendererState* r, u64 material, const char* name, ColorF32 value);
void material_set_color4(RendererState* r, u64 material, const char* name, ColorF32 value);
void material_set_texture(RendererState* r, u64 material, const char* name, GpuTexture texture);
void material_set_buffer(RendererState* r, u64 material, const char* block, GpuBuffer buffer);
// Binds a texture to every material property of that name hash and texture kind (all records,
// without copy-on-write); an invalid texture binds each property's default.
void renderer_bind_global_texture(RendererState* r, u32 name_hash, u32 texture_kind, GpuTexture texture);

// Words a property of this type and array count occupies.
u32 material_property_words(u32 type, u32 array_count);
// sRGB to linear for one colour channel.
f32 material_srgb_to_linear(f32 c);

// ---- merging ----
// Once per frame, before reloads: materials left unwritten for a whole frame merge with an
// identical record or become the representative of their contents.
void renderer_settle_materials(RendererState* r);

// ---- keywords ----
#define QN_KW_GBUFFER "QN_RENDERER_GBUFFER"
#define QN_KW_TAAU "QN_RENDERER_TAAU"
#define QN_KW_VIEW_MODES "QN_RENDERER_VIEW_MODES"
#define QN_KW_MOTION "QN_RENDERER_MOTION"
#define QN_KW_LOD_FADE "QN_RENDERER_LOD_FADE"
#define QN_KW_MULTIVIEW "QN_MULTIVIEW"
#define QN_KW_ALPHA_COVERAGE_HW "QN_RENDERER_ALPHA_COVERAGE_HW"
#define QN_KW_ALPHA_COVERAGE_MASK "QN_RENDERER_ALPHA_COVERAGE_MASK"

struct MaterialKeywordBlob;
// Keyword lists are arrays of NUL-terminated strings kept in ascending byte order; the functions
// that add return the new count. The list needs room for what they may add.
b32 shader_keywords_contains(const char* const* list, u32 count, const char* keyword);
void shader_keywords_sort(const char** list, u32 count);
u32 shader_keywords_add(const char** list, u32 count, const char* keyword);
u32 shader_keywords_from_blob(const MaterialKeywordBlob* keywords, u32 count, const char** out, Allocator* a);
u32 shader_keywords_add_mode(const char** list, u32 count, b32 gbuffer, b32 taau, b32 view_modes);
u32 shader_keywords_add_alpha_coverage(const char** list, u32 count, b32 skip, u32 method);
u32 shader_keywords_add_lod_fade(const char** list, u32 count, b32 flag);
u32 shader_keywords_add_multiview(const char** list, u32 count, b32 flag);
u32 shader_keywords_motion(const char** list, u32 count, b32 stereo);
// FNV-1a 64 over the keywords in list order with one '|' between neighbours; 0 for none.
u64 shader_keywords_hash(const char* const* list, u32 count);

// ---- uniform programs ----
#define SPG_MAGIC 0x32475053u
// Runs a shader-graph uniform program over a material's slice; false for a malformed program
// (words stored before the bad instruction stay).
b32 spg_run(const u32* program, u32 word_count, u32* slice, u32 slice_words, const u16* offsets, u32 property_count);
