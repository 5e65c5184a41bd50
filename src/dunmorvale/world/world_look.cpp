// The world's fixed look, worked out once at start-up: renderer description, sky and fog, the
// sun and ambient light, post-processing, and the 128 local lights in creation order.
#include "dunmorvale/world/world_look.h"

#include <string.h>

#include <initializer_list>

#include "lib/log.h"
#include "shell/qn_engine.h"

namespace {

// Unit vector from the scene towards the sun; world_look_plan negates it to get the direction the
// light travels.
constexpr vec3 kSunToward = {-0.0409674f, 0.216542f, 0.975413f};

// Appends at light_count, so call order fixes each light's index. Once WORLD_LIGHT_COUNT lights
// exist, further ones are dropped without a message. Lights given no direction or cone keep zeros
// there.
void add_light(WorldLook* look, u32 group, vec3 position, f32 radius, vec3 color, f32 intensity,
               vec3 direction = {0.0f, 0.0f, 0.0f}, f32 cone_outer = 0.0f, f32 cone_inner = 0.0f) {
  if (look->light_count >= WORLD_LIGHT_COUNT) return;
  WorldLight& l = look->lights[look->light_count++];
  l.position = position;
  l.radius = radius;
  l.color = color;
  l.intensity = intensity;
  l.direction = direction;
  l.cone_outer = cone_outer;
  l.cone_inner = cone_inner;
  l.group = group;
  // Search lights start disabled. The other groups start enabled, even those whose intensity is
  // still 0.
  l.enabled = group != WORLD_LIGHT_SEARCH;
}

// The first eight groups add 1 + 9 + 3 + 4 + 33 + 32 + 4 + 10 = 96 lights, and the lamps add 2 x
// (10 + 4 + 2) = 32, which fills the 128 places exactly. Raising any count here without raising
// WORLD_LIGHT_COUNT drops lamps from the end, and reordering the loops shifts the index of every
// later group: the hunter lights, for example, sit at 50 to 81 and the lamps from 96.
void add_lights(WorldLook* look) {
  const vec3 zero{0.0f, 0.0f, 0.0f};
  const vec3 warm{1.0f, 0.71f, 0.32f};
  const vec3 violet{0.79f, 0.45f, 1.0f};
  add_light(look, WORLD_LIGHT_PROP, zero, 18.0f, zero, 0.0f);
  for (u32 i = 0; i < 9; i++) add_light(look, WORLD_LIGHT_SCENE, zero, 18.0f, warm, 320000.0f);
  for (u32 i = 0; i < 3; i++) add_light(look, WORLD_LIGHT_WORLD, zero, 18.0f, warm, 320000.0f);
  for (u32 i = 0; i < 4; i++) add_light(look, WORLD_LIGHT_AFTERIMAGE, zero, 18.0f, warm, 320000.0f);
  for (u32 i = 0; i < 33; i++) add_light(look, WORLD_LIGHT_TELL, zero, 7.0f, violet, 0.0f);
  for (u32 i = 0; i < 32; i++) add_light(look, WORLD_LIGHT_HUNTER, zero, 7.0f, violet, 0.0f);
  for (u32 i = 0; i < 4; i++) add_light(look, WORLD_LIGHT_EXTRA, zero, 18.0f, warm, 320000.0f);
  for (u32 i = 0; i < 10; i++) add_light(look, WORLD_LIGHT_SEARCH, zero, 1.0f, zero, 0.0f);
  // Street lamps, left side then right.
  static const f32 kRowZ[10] = {-235.0f, -205.0f, -175.0f, -145.0f, -115.0f, 125.0f, 155.0f, 185.0f, 215.0f, 245.0f};
  static const f32 kPostZ[4] = {-214.0f, -166.0f, 145.0f, 201.0f};
  // The sign s mirrors both the x position and the x aim, so lamps on either side point down and
  // inwards to the middle. One side is finished, indices 96 to 111, before the other starts at
  // 112.
  for (f32 s : {-1.0f, 1.0f}) {
    for (f32 z : kRowZ)
      add_light(look, WORLD_LIGHT_LAMP, vec3{19.5f * s, 6.48f, z}, 22.0f, vec3{1.0f, 0.7f, 0.38f}, 1290000.0f,
                normalize_or_zero(vec3{-0.97f * s, -1.0f, 0.39f}), 0.95f, 0.44f);
    for (f32 z : kPostZ)
      add_light(look, WORLD_LIGHT_LAMP, vec3{34.71f * s, 5.56f, z}, 21.0f, vec3{0.22f, 0.78f, 1.0f}, 720000.0f,
                normalize_or_zero(vec3{-s, -0.68f, 0.0f}), 1.31f, 0.47f);
    // A pair around z -115, at -124.25 and -105.75. The z aim takes the opposite sign of k, so the
    // two lean towards each other.
    for (f32 k : {-1.0f, 1.0f})
      add_light(look, WORLD_LIGHT_LAMP, vec3{26.0f * s, 12.32f, 9.25f * k - 115.0f}, 19.0f, vec3{1.0f, 0.52f, 0.18f},
                1240000.0f, normalize_or_zero(vec3{-0.26f * s, -1.0f, -0.26f * k}), 1.11f, 0.33f);
  }
}

}  // namespace

void world_look_plan(const KsGame* g, WorldLook* look) {
  // Must come first: add_light counts up from a zero light_count, and the cloud and sun-disc
  // fields stay 0 when the full sky is off.
  memset(look, 0, sizeof *look);
  const i32* settings = g->controls.settings;
  const i32 quality = settings[13];
  // This flag switches several things together: four samples instead of one, no god rays,
  // screen-space reflections, G-buffer or full sky, a render scale of 1, and no quality level
  // handed to the renderer.
  const bool msaa = qn_has_flag("--ks-msaa");
  look->sample_count = msaa ? 4 : 1;
  look->max_lights = 129;
  look->shadows_enabled = 1;
  // Quality 0 or below gives 768, 1 gives 1024, and 2 or more gives 2048.
  look->shadow_map_size = quality <= 0 ? 768u : quality == 1 ? 1024u : 2048u;
  const f32 splits[4] = {19.0f, 52.0f, 132.0f, 310.0f};
  memcpy(look->cascade_splits, splits, sizeof splits);
  look->bloom_enabled = 1;
  look->dof_enabled = 1;
  look->god_rays_enabled = !msaa;
  look->god_rays_intensity = 0.235f;
  look->god_rays_density = 0.82f;
  look->god_rays_decay = 0.95f;
  look->god_rays_samples = 20;
  look->god_rays_falloff_radius = 0.58f;
  look->god_rays_sky_distance = 0.0f;
  look->god_rays_luma_min = 0.58f;
  look->god_rays_luma_max = 2.28f;
  look->god_rays_clamp_max = 5.0f;
  look->ssr_enabled = look->gbuffer_enabled = !msaa;
  look->gtao_enabled = look->prepass_normals = 1;
  // The setting is stored as percent minus 50: 0 means half resolution and 50 means full. It is
  // not clamped here, so the stored value must already be in range.
  look->render_scale = msaa ? 1.0f : (f32)(settings[14] + 50) * 0.01f;
  // The -1 makes init_desc leave quality_set at 0.
  look->quality_level = msaa ? -1 : quality;

  look->cached_cascades = 15;
  look->gtao_direct_strength = 0.36f;
  look->sun_toward = kSunToward;
  look->full_sky = !msaa && !qn_has_flag("--ks-clear");
  if (look->full_sky) {
    look->sun_angular_diameter = 0.016f;
    look->cloud_height_scale = 0.62f;
    look->cloud_density_scale = 0.45f;
    look->cloud_detail_scale = 0.65f;
    look->cloud_coverage = 0.335f;
    look->cloud_tile_size = 53000.0f;
    look->cloud_wind[0] = 18.0f;
    look->cloud_wind[1] = 6.0f;
    look->cloud_quality = 5;
  }
  look->fog_density = 0.00385f;
  look->fog_base_height = 5.0f;
  look->fog_falloff = 0.046f;
  const f32 albedo[4] = {0.59f, 0.74f, 0.91f, 1.0f};
  memcpy(look->fog_albedo, albedo, sizeof albedo);
  look->fog_anisotropy = 0.29f;
  look->fog_start = 24.0f;
  look->fog_max_distance = 620.0f;
  look->fog_volume_distance = 250.0f;
  look->exposure_ev100 = 13.9f;

  RendererDirectionalLight& sun = look->sun;
  // The light record wants the direction of travel, away from the sun, so y turns negative and the
  // light falls downwards.
  sun.direction[0] = -kSunToward.x;
  sun.direction[1] = -kSunToward.y;
  sun.direction[2] = -kSunToward.z;
  const f32 bright[3] = {1.0f, 0.765f, 0.52f}, low[3] = {1.0f, 0.67f, 0.38f};
  // Both arrays hold three floats, so one size serves either choice. Without the full sky the sun
  // is dimmer and its colour warmer.
  memcpy(sun.color, look->full_sky ? bright : low, sizeof bright);
  sun.intensity = look->full_sky ? 143000.0f : 105000.0f;
  sun.cast_shadows = 1;
  const f32 ambient[4] = {0.74f, 0.85f, 1.0f, 1.0f};
  memcpy(look->ambient, ambient, sizeof ambient);
  look->ambient_intensity = 5400.0f;
  add_lights(look);
}

// Overwrites only the fields named here and leaves the rest as passed in, so p must already hold
// valid parameters, such as the renderer's current ones.
void world_look_post(PostProcessingParams* p, i32 bloom_setting) {
  p->tonemap_mode = 4;
  // Linear and unclamped: a setting of 0 gives no bloom intensity, 10 gives 0.06 and 20 gives
  // 0.12.
  p->bloom_intensity = (f32)bloom_setting * 0.006f;
  p->bloom_threshold = 0.92f;
  p->bloom_scatter = 0.69f;
  p->bloom_tint[0] = p->bloom_tint[1] = p->bloom_tint[2] = 1.0f;
  p->vignette_center[0] = p->vignette_center[1] = 0.5f;
  p->vignette_intensity = 0.25f;
  p->vignette_mode = 1;
  p->vignette_inner = 0.28f;
  p->vignette_outer = 0.79f;
  p->display_saturation = -0.14f;
  // The signs oppose each other: shadows lose red and gain green and blue, while highlights gain
  // red and lose blue.
  const f32 shadow_tint[3] = {-0.21f, 0.12f, 0.19f}, highlight_tint[3] = {0.065f, 0.018f, -0.045f};
  memcpy(p->display_shadow_tint, shadow_tint, sizeof shadow_tint);
  p->display_shadow_range = 0.32f;
  memcpy(p->display_highlight_tint, highlight_tint, sizeof highlight_tint);
  p->display_highlight_start = 0.58f;
  p->display_s_curve = 0.165f;
  p->grain = 0.004f;
  p->dither = 1.0f;
}

// The renderer's description from the look. The shadow, god-ray and ambient-occlusion settings
// travel in records the renderer does not lay out yet, so they keep the renderer's defaults.
static void init_desc(const WorldLook* look, RendererInitDesc* d) {
  // Fields not assigned below reach the renderer as zero.
  memset(d, 0, sizeof *d);
  d->sample_count = look->sample_count;
  d->max_lights = look->max_lights;
  d->shadows_enabled = look->shadows_enabled;
  d->bloom_enabled = look->bloom_enabled;
  d->dof_enabled = look->dof_enabled;
  d->god_rays_enabled = look->god_rays_enabled;
  d->ssr_enabled = look->ssr_enabled;
  d->gbuffer_enabled = look->gbuffer_enabled;
  d->gtao_enabled = look->gtao_enabled;
  d->prepass_normals = look->prepass_normals;
  d->render_scale = look->render_scale;
  // A negative level must not reach the cast, where -1 would become 4294967295. Leaving
  // quality_set at 0 tells the renderer to keep its own level.
  if (look->quality_level >= 0) {
    d->quality_set = 1;
    d->quality = (u32)look->quality_level;
  }
}

void world_look_setup(KsGame* g) {
  WorldLook look;
  world_look_plan(g, &look);
  RendererInitDesc desc;
  init_desc(&look, &desc);
  // Logged before creation, so the requested settings are on record even if renderer_init fails.
  QN_LOG_INFO("dunmorvale",
              "KS renderer_init: % sample(s), % lights, shadows % (% texels), bloom %, depth of field %, god rays %, "
              "screen-space reflections %, G-buffer %, ambient occlusion %, render scale %, quality %",
              desc.sample_count, desc.max_lights, desc.shadows_enabled, look.shadow_map_size, desc.bloom_enabled,
              desc.dof_enabled, desc.god_rays_enabled, desc.ssr_enabled, desc.gbuffer_enabled, desc.gtao_enabled,
              desc.render_scale, look.quality_level);
  RendererState* r = renderer_init(&desc);
  // Stored before the null check, so a failed start leaves g->renderer null instead of an old
  // pointer. Everything below needs a live renderer.
  g->renderer = r;
  if (!r) {
    QN_LOG_ERROR("dunmorvale", "KS start-up: the renderer could not be created; running without it");
    return;
  }
  // The sky and fog records do not name the game's values yet: the features get their defaults.
  Allocator* arena = g->game_arena.alloc ? &g->game_arena : nullptr;
  // Atmosphere and clouds go together with the full sky; the height fog below is added either way.
  if (look.full_sky) {
    renderer_atmosphere_add(r, arena, nullptr);
    renderer_clouds_add(r, arena, nullptr);
  }
  renderer_height_fog_add(r, arena, nullptr);
  renderer_set_exposure_ev100(r, look.exposure_ev100);
  renderer_set_directional_lights(r, &look.sun, 1);
  RendererSceneSettings scene;
  // Clears the scene fields that are not set here, since the record is a local with indeterminate
  // contents.
  memset(&scene, 0, sizeof scene);
  scene.ambient = ColorF32{look.ambient[0], look.ambient[1], look.ambient[2], look.ambient[3]};
  scene.ambient_intensity = look.ambient_intensity;
  renderer_set_scene_settings(r, &scene);
  // Read, change, write back: world_look_post sets only some fields, and starting from the
  // renderer's current values preserves the others.
  PostProcessingParams post = renderer_get_post_processing(r);
  world_look_post(&post, g->controls.settings[9]);
  renderer_set_post_processing(r, &post);
}
