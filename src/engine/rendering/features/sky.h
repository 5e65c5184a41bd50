// The "qn_sky" feature: the scene's environment lighting. It keeps one environment source (a cube
// from an environment asset, a cube the scene settings pass, or the sky the atmosphere captured),
// prefilters it into a mip-mapped radiance cube published as "qn_env", fills the
// `_QnAmbientInput` block the lit materials read every frame, and draws the skybox of an
// environment asset that is shown.
#pragma once

struct MaterialShaderBlobAsset;

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_feature.h"

#define SKY_NO_ENV 0xFFFFFFFFu

struct EnvPrefilterDesc {
  u32 size;          // 0: 256
  u32 mips;          // 0: 5
  u32 sample_count;  // 0: 64
};

// The radiance cube: level 0 a filtered copy of the source, level i the source prefiltered for
// the roughness `env_prefilter_roughness` (i, mips).
struct EnvPrefilter {
  GpuTexture ibl_cube;
  GpuComputePipeline downsample;
  GpuComputePipeline prefilter;
  u32 size, mips, sample_count;
  GpuTexture prefiltered_source;
  b32 prefiltered_valid;
  u32 runs;
};

struct EnvPrefilterSource {
  GpuTexture cube;
  b32 has_mips;
};

// The roughness whose reflection lobe level i of `mips` holds: the inverse of t = r (1.7 - 0.7 r)
// at t = i / (mips - 1).
f32 env_prefilter_roughness(u32 level, u32 mips);
void env_prefilter_init(EnvPrefilter* p, const EnvPrefilterDesc* desc);
void env_prefilter_destroy(EnvPrefilter* p);
// Records the prefilter of the source (outside a render pass); 1 when the cube holds it.
b32 env_prefilter_run(EnvPrefilter* p, const EnvPrefilterSource* source);

// `_QnAmbientInput` (32 bytes).
struct QnAmbientInputBlock {
  u32 env_index;
  f32 diffuse_intensity;
  f32 specular_intensity;
  u32 sun_scaled;
  f32 sun_illuminance[3];
  u32 zero;
};
static_assert(sizeof(QnAmbientInputBlock) == 32, "the ambient section is 32 bytes");

struct SkyFeature {
  EnvPrefilter prefilter;
  u32 feature_id;
  Allocator* allocator;
  u64 active_skybox;   // the skybox material drawn, 0 for none
  u64 builtin_skybox;  // the standard skybox material
  b32 draw_after_opaque;
  f32 diffuse_intensity, specular_intensity;
  GpuTexture pending_source;
  b32 pending_has_mips;
  u64 environment;    // the `HdrEnvironmentBlobAsset` in use, 0 when none
  b32 lighting_only;  // it lights the scene but is not shown
  GpuTexture owned_cube;  // the cube made from that asset
  u32 env_index;
  GpuTexture current_source;
  b32 current_has_mips;
  b32 sun_scaled;
  f32 sun_illuminance[3];
  GpuTexture captured;
  b32 captured_pending;
  f32 captured_intensity;
};

void sky_ambient_fill(const SkyFeature* s, f32 exposure, QnAmbientInputBlock* out);
void sky_set_environment_texture(RendererState* r, GpuTexture cube, f32 diffuse_intensity, f32 specular_intensity,
                                 f32 skybox_intensity);
void sky_set_captured_environment(RendererState* r, GpuTexture cube, f32 intensity, b32 new_capture);
void sky_release_environment_texture(RendererState* r, GpuTexture cube);
// The skybox material to draw (0: none); it must neither write depth nor cull, and test depth
// not at all or against the far plane only (it then fills what opaque geometry left).
u64 sky_set_skybox_material(RendererState* r, u64 material);
// The atmosphere's sun, which lit materials take instead of the ambient sun term when set.
void sky_set_sun(RendererState* r, b32 scaled, const f32 illuminance[3]);

// ---- the skies' materials ------------------------------------------------------------------------
// The three skies drawn as a full-screen triangle on the far plane, each with its embedded shader
// variants in the forward, G-buffer and TAAU forms, mono and multiview.
enum SkyProgram : u32 {
  SKY_PROGRAM_SKYBOX = 0,
  SKY_PROGRAM_ATMOSPHERE = 1,
  SKY_PROGRAM_STYLIZED = 2,
  SKY_PROGRAM_COUNT = 3,
};
// Entries of a variant set (bits of `sky_variant_set`): forward mono and multiview, and the
// G-buffer and TAAU forms of both layouts.
#define SKY_VARIANTS_FORWARD_MONO 0x01u
#define SKY_VARIANTS_FORWARD_MULTIVIEW 0x02u
#define SKY_VARIANTS_DEFERRED 0x3Cu
#define SKY_VARIANTS_ALL 0x3Fu
// Entry i of the set's order (forward mono, forward multiview, G-buffer multiview, TAAU
// multiview, G-buffer mono, TAAU mono); null past the end.
const ShaderVariantBlobAsset* sky_embedded_variant(u32 program, u32 entry);
PipelineShaderSet sky_variant_set(u32 program, u32 entries);

// Completes a material desc from the set's variant for the renderer's render mode and view count
// (LOD-fade and motion variants included when they apply); the desc's culling, depth test, depth
// write and depth compare stay. A set without that variant leaves the desc as it was (false).
b32 material_desc_apply_variant_set(RendererState* r, MaterialDesc* desc, const PipelineShaderSet* set,
                                    const char* name);

// A sky's material in its depth-tested and untested forms, made on first need, and the one a
// sample-count switch prepares.
struct SkyMaterialCache {
  u64 forms[2];  // [0] untested, [1] tested at the far plane
  u64 pending;
};
struct SkyMaterialDesc {
  const char* name;
  u32 program;  // SkyProgram
  const MaterialShaderBlobAsset* shader;  // the properties; null for none
  u32 depth_rule;  // SkyDepthRule
};
// When a sky tests depth at the far plane (and so shades only what opaque geometry left).
enum SkyDepthRule : u32 {
  // The atmosphere: against a pre-pass depth of the background pass's sample count.
  SKY_TEST_WITH_PREPASS_DEPTH = 0,
  // The stylized sky: that, and also without a pre-pass depth, when it is drawn after the
  // opaque geometry.
  SKY_TEST_UNLESS_SAMPLES_DIFFER = 1,
  // The standard skybox: only in a forward frame without a pre-pass depth (drawn after the
  // opaque geometry); otherwise under everything.
  SKY_TEST_WITHOUT_PREPASS_DEPTH = 2,
};
b32 sky_material_depth_tested(RendererState* r, u32 rule);
// The sky's material for the renderer's present configuration (cached per form): culling and
// depth writes off, depth tested (GREATER_EQUAL against the far plane) or not.
u64 sky_material(RendererState* r, SkyMaterialCache* cache, const SkyMaterialDesc* desc);
// A sky's part in a sample-count switch: the prepare stage makes the material of the new
// configuration, the commit makes it current, every other stage drops it.
void sky_material_sample_count(RendererState* r, u32 stage, SkyMaterialCache* cache, const SkyMaterialDesc* desc,
                               u64* current);
void sky_material_release(RendererState* r, SkyMaterialCache* cache);
// Records a sky material's full-screen triangle; false when it could not be applied.
b32 sky_draw_material(RendererState* r, u64 material);

struct AssetSystem;
// The asset system lets go of an environment: the sky forgets it when it is the one in use.
void renderer_on_environment_released(AssetSystem* system, u64 handle, void* user);
