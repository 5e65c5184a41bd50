// The world's fixed look: what the renderer is created with, the sky, fog, sun, ambient light,
// post-processing and every local light the game uses, worked out from the command line and
// the display settings of the controls record.
#pragma once

#include "dunmorvale/core/ks_game.h"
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
  vec3 position;
  f32 radius;
  vec3 color;
  f32 intensity;
  vec3 direction;
  f32 cone_outer;
  f32 cone_inner;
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
void world_look_plan(const KsGame* game, WorldLook* out);
// The game's changes to the renderer's post-processing, for a "Bloom" setting of 0..20.
void world_look_post(PostProcessingParams* post, i32 bloom_setting);
// Creates the renderer with the look's description and applies the look to it (lane 0, once,
// after the controls record is loaded). A renderer that cannot be made logs one ERROR and leaves
// the game's renderer empty.
void world_look_setup(KsGame* game);
