// The "qn_sky" feature: the scene's environment lighting. It keeps one environment source (a cube
// from an environment asset, a cube the scene settings pass, or the sky the atmosphere captured),
// prefilters it into a mip-mapped radiance cube published as "qn_env", fills the
// `_QnAmbientInput` block the lit materials read every frame, and draws the skybox of an
// environment asset that is shown.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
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

// A sky drawn as a full-screen triangle behind everything in the background pass: vertex program
// "sky_atmosphere.vert", `_SceneParams` in slot 0 and the sky's own block in slot 1, up to three
// sampled textures (by published name) and one clamped linear sampler, no culling or depth.
struct SkyBackgroundDesc {
  const char* name;
  const char* fragment;
  const char* block;
  u32 block_size;
  u32 texture_count;
  const char* textures[3];
};
// `samples` 0: the background pass's sample count; else the count a pending switch renders.
GpuPipeline sky_background_pipeline(RendererState* r, const SkyBackgroundDesc* desc, u32 samples);
// A background sky's part in a sample-count switch: the prepare step makes its pipeline at the new
// count and has the switch wait for it, the commit swaps it in (made then when the prepare made
// none), a cancel drops it. 1 when `current` changed.
b32 sky_background_sample_count(RendererState* r, u32 stage, u32 samples, const SkyBackgroundDesc* desc,
                                GpuPipeline* current, GpuPipeline* pending);

struct AssetSystem;
// The asset system lets go of an environment: the sky forgets it when it is the one in use.
void renderer_on_environment_released(AssetSystem* system, u64 handle, void* user);
