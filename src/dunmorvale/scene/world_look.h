// The world's fixed look: what the renderer is created with, the sky, fog, sun, ambient light,
// post-processing and every local light the game uses, worked out from the command line and
// the display settings of the controls record.
#pragma once

#include "dunmorvale/scene/ks_scene.h"
#include "engine/rendering/renderer.h"

// Light groups, in creation order.
enum WorldLightGroup : u32 {
  WORLD_LIGHT_PROP = 0,
  WORLD_LIGHT_SCENE,
  WORLD_LIGHT_WORLD,
  WORLD_LIGHT_AFTERIMAGE,
  WORLD_LIGHT_TELL,
  WORLD_LIGHT_HUNTER,
  WORLD_LIGHT_EXTRA,
  WORLD_LIGHT_SEARCH,
  WORLD_LIGHT_LAMP,  // street lamps: created once, handles not kept
};

// One local light as the game describes it (kind 0, every other field zero).
struct WorldLight {
  SceneLight light;
  u32 group;
  u32 enabled;
};

#define WORLD_LIGHT_COUNT 128u

struct WorldLook {
  // Renderer description.
  u32 sample_count;
  u32 max_lights;
  u32 shadows_enabled;
  u32 shadow_map_size;
  f32 cascade_splits[4];
  u32 bloom_enabled;
  u32 dof_enabled;
  u32 god_rays_enabled;
  f32 god_rays_intensity, god_rays_density, god_rays_decay, god_rays_falloff_radius, god_rays_sky_distance,
      god_rays_luma_min, god_rays_luma_max, god_rays_clamp_max;
  u32 god_rays_samples;
  u32 ssr_enabled;
  u32 gbuffer_enabled;
  u32 gtao_enabled;
  u32 prepass_normals;
  f32 render_scale;
  i32 quality_level;  // -1: the renderer keeps its own level
  // After creation.
  u32 cached_cascades;
  f32 gtao_direct_strength;
  vec3 sun_toward;
  u32 full_sky;
  f32 sun_angular_diameter;
  f32 cloud_height_scale, cloud_density_scale, cloud_detail_scale;
  f32 cloud_coverage, cloud_tile_size;
  f32 cloud_wind[2];
  u32 cloud_quality;
  f32 fog_density, fog_base_height, fog_falloff;
  f32 fog_albedo[4];
  f32 fog_anisotropy, fog_start, fog_max_distance, fog_volume_distance;
  f32 exposure_ev100;
  RendererDirectionalLight sun;
  f32 ambient[4];
  f32 ambient_intensity;
  u32 light_count;
  WorldLight lights[WORLD_LIGHT_COUNT];
};

// Works the look out from the command line and the controls record's display settings.
void world_look_plan(const ControlsRecord* controls, WorldLook* out);
// The clouds' mode at a video quality: always marched (the unmarched mode draws the horizon in
// blocks), with the finest preset at ULTRA and lighter ones below, whose Beer shadow maps cost a
// fraction of the finest one's.
u32 world_look_cloud_mode(u32 quality);
// The game's changes to the renderer's post-processing, for a "Bloom" setting of 0..20.
void world_look_post(PostProcessingParams* post, i32 bloom_setting);
// Creates the renderer with the look's description and applies the look to it (lane 0, once,
// after the controls record is loaded). A renderer that cannot be made logs one ERROR and leaves
// the game's renderer empty.
void world_look_setup(RendererState** renderer, KsLightHandles* lights, KsTellLights* tell_lights, Allocator* game_arena,
                      AssetSystem* assets, const ControlsRecord& controls);
// One kept light's state for this frame: the renderer's handle, the scene's light, and whether
// its group burns now.
struct WorldLightUpdate {
  u64 handle;
  const SceneLight* light;
  u32 on;
};
#define WORLD_LIGHT_UPDATES 96u
// The scene's lights of this frame for every kept light the look made, in creation order: the
// breach light on the prop light, the scene, boss, wreck (afterimage), hunter, convoy or bay
// (extra) and night search lights; the extra lights are the bay's while the campaign's reward
// bay is up. Returns the count.
u32 world_lights_plan(const KsScene& scene, const KsLightHandles& lights, u32 reward_bay, WorldLightUpdate* out);
// Hands the planned lights to the renderer; a light without reach or strength is switched off.
void world_lights_apply(RendererState* renderer, const KsScene& scene, const KsLightHandles& lights, u32 reward_bay);

// One environment preset: the stylized sky record, the height fog, the sun and the clouds'
// coverage of a key 0..6 (stage 0..3, plus 4 at night).
struct WorldEnv {
  f32 sky[59];
  f32 fog_density, fog_base_height, fog_falloff;
  f32 fog_albedo[4];
  f32 fog_anisotropy, fog_start, fog_max_opacity, fog_max_distance, fog_volume_distance, fog_slice_uniformity;
  vec3 sun_direction;
  vec3 sun_color;
  f32 sun_intensity;
  f32 cloud_coverage;
};

// The base stylized sky record and fog every preset starts from.
void world_base_sky(f32 sky[59]);
void world_base_env(WorldEnv* out, u32 full_sky);
// What the environment key is chosen by: the run's mode, boss kind and screen, whether the
// result screen is the homecoming's, and the pilot's directives.
struct WorldEnvReads {
  u32 mode;
  u32 boss_kind;
  u32 screen;
  u32 homecoming_result;
  u32 directive_set;
};
// The stage of the run (0..3) and whether the night preset applies; returns the key.
u32 world_env_key(const WorldEnvReads& run, u32* night);
// Writes the night values for a boss kind into a preset.
void night_environment_preset(u32 boss_kind, WorldEnv* env);
// The preset of a key for a boss kind and sky mode.
void world_env_preset(u32 key, u32 boss_kind, u32 full_sky, WorldEnv* out);
// Every frame before the world is placed: street scenery, the environment preset on a change of
// key, the storm's clouds, the night and boss lights.
void world_render_setup(SceneBuild* game);
