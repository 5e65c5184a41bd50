// The world's fixed look, worked out once at start-up: renderer description, sky and fog, the
// sun and ambient light, post-processing, and the 128 local lights in creation order.
#include "dunmorvale/scene/world_look.h"

#include <string.h>

#include <initializer_list>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/modes/directives.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/render_capacity.h"
#include "dunmorvale/scene/tell_lights.h"
#include "engine/rendering/features/clouds.h"
#include "engine/rendering/features/clustered_lights_params.h"
#include "engine/rendering/features/height_fog.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/features/sky_atmosphere.h"
#include "engine/rendering/features/stylized_sky_params.h"
#include "lib/log.h"
#include "shell/qn_engine.h"
#include "dunmorvale/combat/combat.h"

namespace {

// Unit vector towards the sun, about 12.5 degrees above the horizon. Light directions use its
// negative. The first three floats of world_base_sky repeat these numbers, so a change here has to
// be made there too.
constexpr vec3 kSunToward = {-0.0409674f, 0.216542f, 0.975413f};
// The sun disk's angular diameter under the physical sky (radians); the stylized and clear skies
// give the sun none.
constexpr f32 kSunAngularDiameter = 0.016f;

// The sun's source angle for the shadows (degrees, its soft-shadow size): the disk the sky draws.
f32 sun_source_angle_deg(u32 full_sky) { return full_sky ? kSunAngularDiameter * (180.0f / 3.14159265f) : 0.0f; }

// Appends one light to the look. A full table drops the light silently, so WORLD_LIGHT_COUNT must
// cover what add_lights plans. Without cone angles the entry describes a point light.
void add_light(WorldLook* look, u32 group, vec3 position, f32 radius, vec3 color, f32 intensity,
               vec3 direction = {0.0f, 0.0f, 0.0f}, f32 cone_outer = 0.0f, f32 cone_inner = 0.0f) {
  if (look->light_count >= WORLD_LIGHT_COUNT) return;
  WorldLight& w = look->lights[look->light_count++];
  w.light = SceneLight{position, radius, color, intensity, direction, cone_outer, cone_inner};
  w.group = group;
  // The search lights start switched off, because they burn at night and the first environment may
  // be a day.
  w.enabled = group != WORLD_LIGHT_SEARCH;
}

// Plans 96 movable lights (1 + 9 + 3 + 4 + 33 + 32 + 4 + 10) and 32 street lamps, 128 in all.
// Order within a group matters: create_lights hands out the handles in the order met, and the
// scene's light i later drives handle i.
void add_lights(WorldLook* look) {
  const vec3 zero{0.0f, 0.0f, 0.0f};
  const vec3 warm{1.0f, 0.71f, 0.32f};
  const vec3 violet{0.79f, 0.45f, 1.0f};
  // The movable lights are placeholders at the origin. Their position, colour and strength come
  // later, from the scene's lights or the tell light step.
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
  // s mirrors the whole row about x = 0. The directions use -s in x, so lamps on both sides lean
  // in over the street.
  for (f32 s : {-1.0f, 1.0f}) {
    for (f32 z : kRowZ)
      add_light(look, WORLD_LIGHT_LAMP, vec3{19.5f * s, 6.48f, z}, 22.0f, vec3{1.0f, 0.7f, 0.38f}, 1290000.0f,
                normalize_or_zero(vec3{-0.97f * s, -1.0f, 0.39f}), 0.95f, 0.44f);
    for (f32 z : kPostZ)
      add_light(look, WORLD_LIGHT_LAMP, vec3{34.71f * s, 5.56f, z}, 21.0f, vec3{0.22f, 0.78f, 1.0f}, 720000.0f,
                normalize_or_zero(vec3{-s, -0.68f, 0.0f}), 1.31f, 0.47f);
    // Two more lamps per side, at z = -124.25 and -105.75, each tilted towards the point midway
    // between them.
    for (f32 k : {-1.0f, 1.0f})
      add_light(look, WORLD_LIGHT_LAMP, vec3{26.0f * s, 12.32f, 9.25f * k - 115.0f}, 19.0f, vec3{1.0f, 0.52f, 0.18f},
                1240000.0f, normalize_or_zero(vec3{-0.26f * s, -1.0f, -0.26f * k}), 1.11f, 0.33f);
  }
}

}  // namespace

// Maps quality 0, 1, 2 and 3 to modes 2, 3, 4 and 5; anything higher stays at 5.
u32 world_look_cloud_mode(u32 quality) { return 2u + (quality < 3 ? quality : 3u); }

// Works out the whole look from the settings and command-line flags without touching a renderer.
// world_look_setup then turns the result into renderer calls.
void world_look_plan(const ControlsRecord* controls, WorldLook* look) {
  // Clearing first matters: without the full sky the cloud and sun disk fields are never written,
  // and they must read as zero.
  memset(look, 0, sizeof *look);
  const i32* settings = controls->settings;
  const i32 quality = settings[13];
  // This flag selects a plainer look as a whole: 4 samples, no god rays, reflections or G-buffer,
  // the stylized sky, full render scale and no quality level.
  const bool msaa = qn_has_flag("--ks-msaa");
  look->sample_count = msaa ? 4 : 1;
  // One more than the 128 local lights planned by add_lights. The same number later goes into the
  // capacity plan.
  look->max_lights = 129;
  look->shadows_enabled = 1;
  // Quality 0 and below share the smallest map, and 2 and above the largest.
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
  // The setting counts percent above 50: 0 renders at half scale, 50 at full scale.
  look->render_scale = msaa ? 1.0f : (f32)(settings[14] + 50) * 0.01f;
  // -1 means that no quality is passed on; init_desc tests for it before it fills the description.
  look->quality_level = msaa ? -1 : quality;

  look->cached_cascades = 15;
  look->gtao_direct_strength = 0.36f;
  look->sun_toward = kSunToward;
  // world_render_setup repeats this test at run time. The two must agree, because setup adds
  // either the physical sky with clouds or the stylized sky, and the per-frame code updates the
  // one it believes is there.
  look->full_sky = !msaa && !qn_has_flag("--ks-clear");
  if (look->full_sky) {
    look->sun_angular_diameter = kSunAngularDiameter;
    look->cloud_height_scale = 0.62f;
    look->cloud_density_scale = 0.45f;
    look->cloud_detail_scale = 0.65f;
    look->cloud_coverage = 0.335f;
    look->cloud_tile_size = 53000.0f;
    look->cloud_wind[0] = 18.0f;
    look->cloud_wind[1] = 6.0f;
    // A negative quality is raised to 0 before the cast, since as an unsigned number it would be
    // huge and select the top mode.
    look->cloud_quality = world_look_cloud_mode(quality > 0 ? (u32)quality : 0u);
  }
  // These fog values, like the sun and ambient light below, are also the starting values of
  // world_base_env or the day branch of world_render_setup. Keep them equal, or the picture will
  // jump at the first environment change.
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
  // The renderer wants the direction the light travels, which is the opposite of the direction
  // towards the sun.
  sun.direction[0] = -kSunToward.x;
  sun.direction[1] = -kSunToward.y;
  sun.direction[2] = -kSunToward.z;
  const f32 bright[3] = {1.0f, 0.765f, 0.52f}, low[3] = {1.0f, 0.67f, 0.38f};
  memcpy(sun.color, look->full_sky ? bright : low, sizeof bright);
  sun.intensity = look->full_sky ? 143000.0f : 105000.0f;
  sun.cast_shadows = 1;
  sun.source_angle_deg = sun_source_angle_deg(look->full_sky);
  const f32 ambient[4] = {0.74f, 0.85f, 1.0f, 1.0f};
  memcpy(look->ambient, ambient, sizeof ambient);
  look->ambient_intensity = 5400.0f;
  add_lights(look);
}

// Sets the fields of the grade and leaves the rest of the record alone, so the caller passes in
// the renderer's current parameters. The bloom setting is scaled by 0.006: 50 gives an intensity
// of 0.3.
void world_look_post(PostProcessingParams* p, i32 bloom_setting) {
  p->tonemap_mode = 4;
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
  const f32 shadow_tint[3] = {-0.21f, 0.12f, 0.19f}, highlight_tint[3] = {0.065f, 0.018f, -0.045f};
  memcpy(p->display_shadow_tint, shadow_tint, sizeof shadow_tint);
  p->display_shadow_range = 0.32f;
  memcpy(p->display_highlight_tint, highlight_tint, sizeof highlight_tint);
  p->display_highlight_start = 0.58f;
  p->display_s_curve = 0.165f;
  p->grain = 0.004f;
  p->dither = 1.0f;
}

// The renderer's description of a scene light (a point light without cones).
static RendererLocalLightDesc local_light_desc(const SceneLight& l) {
  RendererLocalLightDesc d;
  // Clears the whole record, so fields that a scene light knows nothing about reach the renderer
  // as zero and not as stack garbage.
  memset(&d, 0, sizeof d);
  d.position[0] = l.position.x, d.position[1] = l.position.y, d.position[2] = l.position.z;
  d.radius = l.radius;
  d.color[0] = l.color.x, d.color[1] = l.color.y, d.color[2] = l.color.z;
  d.intensity = l.intensity;
  d.direction[0] = l.direction.x, d.direction[1] = l.direction.y, d.direction[2] = l.direction.z;
  d.cone_outer = l.cone_outer;
  d.cone_inner = l.cone_inner;
  return d;
}

// Creates every local light of the look in its order and keeps the handles of all but the
// street lamps; the tell lights' hooks reach the renderer's light calls.
static void tell_light_enable(void* r, u64 light, u32 on) { renderer_set_local_light_enabled((RendererState*)r, light, on); }
// The hook takes a void pointer so that the tell light header needs no renderer calls. The pointer
// passed in must be the RendererState itself.
static void tell_light_update(void* r, u64 light, const RendererLocalLightDesc* d) {
  renderer_update_local_light((RendererState*)r, light, d);
}

// Creates the lights in plan order and sorts the handles by group. It must run once the renderer
// exists, and it resets both handle records before filling them.
static void create_lights(KsLightHandles* h, KsTellLights* tl, RendererState* r, const WorldLook* look) {
  memset(h, 0, sizeof *h);
  tl->count = 0;
  u32 scene = 0, lamps = 0, made = 0;
  for (u32 i = 0; i < look->light_count; i++) {
    const WorldLight& l = look->lights[i];
    const RendererLocalLightDesc d = local_light_desc(l.light);
    const u64 light = renderer_create_local_light(r, &d);
    // A zero handle is a light that could not be made. It is left out of this count but still
    // stored, so the later handles of its group keep their index.
    made += light != 0;
    switch (l.group) {
      case WORLD_LIGHT_PROP: h->prop = light; break;
      // The bound on each group protects the fixed arrays; a surplus light would still exist in
      // the renderer, but its handle would not be kept.
      case WORLD_LIGHT_SCENE: if (scene < 9) h->scene[scene++] = light; break;
      case WORLD_LIGHT_WORLD: if (h->world_count < 3) h->world[h->world_count++] = light; break;
      case WORLD_LIGHT_AFTERIMAGE: if (h->afterimage_count < 4) h->afterimage[h->afterimage_count++] = light; break;
      case WORLD_LIGHT_TELL: if (tl->count < KS_TELL_LIGHTS) tl->lights[tl->count++] = light; break;
      case WORLD_LIGHT_HUNTER: if (h->hunter_count < 32) h->hunter[h->hunter_count++] = light; break;
      case WORLD_LIGHT_EXTRA: if (h->extra_count < 4) h->extra[h->extra_count++] = light; break;
      case WORLD_LIGHT_SEARCH:
        if (h->search_count < 10) h->search[h->search_count++] = light;
        // The plan's enabled flag is not part of the light's description, so the search lights are
        // switched off here. world_lights_apply turns them on at night.
        renderer_set_local_light_enabled(r, light, 0);
        break;
      // Street lamps never change after creation, so they are counted for the log line and their
      // handles are let go.
      default: lamps++; break;
    }
  }
  tl->set_enabled = tell_light_enable;
  tl->update = tell_light_update;
  QN_LOG_INFO("dunmorvale", "KS world look: % local lights made of % (% street lamps)", made, look->light_count, lamps);
}

// The renderer's description from the look. The god-ray settings travel in records the renderer
// does not lay out yet, so they keep the renderer's defaults; the ambient occlusion's direct
// strength is set once the renderer exists.
static void init_desc(const WorldLook* look, RendererInitDesc* d) {
  // The description starts at zero, so an option this function does not name is off or unset.
  memset(d, 0, sizeof *d);
  d->sample_count = look->sample_count;
  d->max_lights = look->max_lights;
  d->shadows_enabled = look->shadows_enabled;
  // The sun's cascades: the look's tile size and split distances, the last one the shadows' reach.
  RendererShadowSettings shadows = {};
  shadows.tile_size = look->shadow_map_size;
  memcpy(shadows.split_distances, look->cascade_splits, sizeof shadows.split_distances);
  // The reach of the shadows is the last split, 310 units; the two must match, or the last cascade
  // would end elsewhere than the shadows do.
  shadows.max_distance = look->cascade_splits[3];
  memcpy(d->shadow_settings, &shadows, sizeof shadows);
  d->bloom_enabled = look->bloom_enabled;
  d->dof_enabled = look->dof_enabled;
  d->god_rays_enabled = look->god_rays_enabled;
  d->ssr_enabled = look->ssr_enabled;
  d->gbuffer_enabled = look->gbuffer_enabled;
  // The temporal resolve of the G-buffer look reprojects its history along the renderer's motion
  // vectors (camera and object motion, drawn into the renderer's own target).
  d->motion_vectors_enabled = look->gbuffer_enabled;
  d->gtao_enabled = look->gtao_enabled;
  d->prepass_normals = look->prepass_normals;
  d->render_scale = look->render_scale;
  // Room for every scene slot live at once, with the street items, the city and the far models,
  // each with as many submeshes as the cooker makes at most.
  KsSceneModels models;
  // The cooked models must be looked up first, because the capacity plan counts from them.
  // Applying the plan writes the resulting limits into the description.
  ks_scene_models_cooked(&models);
  KsRenderCapacities capacities;
  ks_render_capacities_plan(&models, look->max_lights, &capacities);
  ks_render_capacities_apply(&capacities, d);
  // The flag and the level go together: without the flag the level stays zero, which would
  // otherwise look like a choice of the lowest quality.
  if (look->quality_level >= 0) {
    d->quality_set = 1;
    d->quality = (u32)look->quality_level;
  }
}

// The height fog of a look or an environment (the renderer's defaults for what they do not set).
template <class T>
static HeightFogParams world_fog(const T& src) {
  // A template, because the look and an environment name these fields alike. Maximum opacity and
  // slice uniformity exist just in the environment, so its caller adds them afterwards.
  HeightFogParams fog;
  height_fog_params_default(&fog);
  fog.density = src.fog_density;
  fog.base_height = src.fog_base_height;
  fog.height_falloff = src.fog_falloff;
  fog.albedo = ColorF32{src.fog_albedo[0], src.fog_albedo[1], src.fog_albedo[2], src.fog_albedo[3]};
  fog.anisotropy = src.fog_anisotropy;
  fog.start_distance = src.fog_start;
  fog.max_distance = src.fog_max_distance;
  fog.volume_distance = src.fog_volume_distance;
  return fog;
}

// The stylized sky's record (59 floats in the renderer's field order) to the renderer: added the
// first time with `arena`, its parameters replaced afterwards.
static void world_push_sky(RendererState* r, const f32 sky[59], Allocator* arena) {
  StylizedSkyParams p;
  // The copy below is by raw bytes and relies on this size. Reordering the fields would still
  // compile, so a change in their order must be carried into the float tables by hand.
  static_assert(sizeof p == 59 * sizeof(f32), "the sky record is 59 floats");
  memcpy(&p, sky, sizeof p);
  // With the feature present, the new values replace the old ones and the arena is not touched.
  // That is why the per-frame caller can pass a null arena once setup has added the sky.
  if (renderer_find_feature(r, "qn_stylized_sky")) {
    renderer_stylized_sky_set_params(r, &p);
    return;
  }
  u32 id = renderer_stylized_sky_add(r, arena, &p);
  QN_LOG_INFO("dunmorvale", "KS world look: stylized sky % (intensity %, environment %, low clouds % at % m)",
              id ? "added" : "could not be added", p.intensity, p.environment_intensity, p.cloud_coverage,
              p.cloud_altitude);
}

// Runs once at start-up, in a fixed order: plan, description, renderer, sky, fog, sun, ambient,
// post-processing and, last, the local lights. Everything after renderer_init needs the renderer
// it returns.
void world_look_setup(RendererState** renderer, KsLightHandles* lights, KsTellLights* tell_lights, Allocator* game_arena,
                      AssetSystem* assets, const ControlsRecord& controls) {
  WorldLook look;
  world_look_plan(&controls, &look);
  RendererInitDesc desc;
  init_desc(&look, &desc);
  QN_LOG_INFO("dunmorvale",
              "KS renderer_init: % sample(s), % lights, shadows % (% texels), bloom %, depth of field %, god rays %, "
              "screen-space reflections %, G-buffer %, ambient occlusion %, render scale %, quality %, motion vectors %",
              desc.sample_count, desc.max_lights, desc.shadows_enabled, look.shadow_map_size, desc.bloom_enabled,
              desc.dof_enabled, desc.god_rays_enabled, desc.ssr_enabled, desc.gbuffer_enabled, desc.gtao_enabled,
              desc.render_scale, look.quality_level, desc.motion_vectors_enabled);
  RendererState* r = renderer_init(&desc);
  *renderer = r;
  // On failure the caller's renderer pointer is already null and the light records are left
  // untouched, since create_lights is never reached. The caller must have initialised them before
  // the call.
  if (!r) {
    QN_LOG_ERROR("dunmorvale", "KS start-up: the renderer could not be created; running without it");
    return;
  }
  // Materials, models and textures the asset system releases or reloads reach the renderer, and
  // cooked materials load with the variants it draws them with.
  if (assets) renderer_register_asset_unloaders(r, assets);
  // An arena that has no allocation function set is passed on as null.
  Allocator* arena = game_arena->alloc ? game_arena : nullptr;
  if (look.full_sky) {
    SkyAtmosphereParams atmosphere;
    sky_atmosphere_default_params(&atmosphere);
    atmosphere.sun_angular_diameter = look.sun_angular_diameter;
    renderer_atmosphere_add(r, arena, &atmosphere);
    CloudsParams clouds;
    clouds_default_params(&clouds);
    // The layers are scaled from the renderer's defaults, not replaced, so the differences between
    // them survive. The cloud layers cast no shadow.
    for (CloudLayerParams& layer : clouds.layers) {
      layer.height *= look.cloud_height_scale;
      layer.density_scale *= look.cloud_density_scale;
      layer.shape_detail_amount *= look.cloud_detail_scale;
      layer.shadow = 0;
    }
    clouds.coverage = look.cloud_coverage;
    clouds.weather_tile_size = look.cloud_tile_size;
    clouds.wind[0] = look.cloud_wind[0];
    clouds.wind[1] = look.cloud_wind[1];
    renderer_clouds_add(r, arena, &clouds);
    // The mode is set after the clouds have been added, because it applies to the feature just
    // created.
    renderer_clouds_set_mode(r, look.cloud_quality);
  } else {
    // The clear-sky configurations draw the art-directed sky instead, starting from the first
    // environment's record; each environment change pushes its own.
    WorldEnv env;
    // Key 0 is the first day environment. The last zero asks for the variant without the physical
    // sky, which is the branch taken here.
    world_env_preset(0, 0, 0, &env);
    world_push_sky(r, env.sky, arena);
  }
  HeightFogParams fog = world_fog(look);
  renderer_height_fog_add(r, arena, &fog);
  renderer_set_exposure_ev100(r, look.exposure_ev100);
  renderer_set_directional_lights(r, &look.sun, 1);
  RendererSceneSettings scene;
  memset(&scene, 0, sizeof scene);
  scene.ambient = ColorF32{look.ambient[0], look.ambient[1], look.ambient[2], look.ambient[3]};
  scene.ambient_intensity = look.ambient_intensity;
  renderer_set_scene_settings(r, &scene);
  // Reads the current parameters, changes some and writes them back, so what world_look_post
  // leaves out keeps the renderer's value.
  PostProcessingParams post = renderer_get_post_processing(r);
  world_look_post(&post, controls.settings[9]);
  renderer_set_post_processing(r, &post);
  renderer_shadows_set_cached_cascades(r, look.cached_cascades);
  // Ambient occlusion darkens the sun's light too, by the look's strength.
  RendererGtaoParams ao = renderer_get_gtao_params(r);
  // A resolution of zero means there is no ambient occlusion to adjust; it would also make no
  // sense as the rate in the log line.
  if (ao.resolution) {
    ao.direct_strength = look.gtao_direct_strength;
    renderer_set_gtao_params(r, &ao);
    QN_LOG_INFO("dunmorvale", "KS world look: ambient occlusion at 1/% rate, direct strength %", ao.resolution,
                ao.direct_strength);
  }
  create_lights(lights, tell_lights, r, &look);
}

// Pairs the kept handles with this frame's scene lights and returns the number written. out needs
// room for WORLD_LIGHT_UPDATES entries. They point into the scene, so the scene must stay alive
// and unchanged until they are used.
u32 world_lights_plan(const KsScene& scene, const KsLightHandles& lights, u32 reward_bay, WorldLightUpdate* out) {
  const KsScene* sc = &scene;
  const KsLightHandles* h = &lights;
  u32 n = 0;
  auto put = [&](u64 light, const SceneLight& l, u32 on) {
    // A zero handle is skipped, so a light that was never created costs nothing, and a full list
    // drops the rest without writing past the end.
    if (light && n < WORLD_LIGHT_UPDATES) out[n++] = WorldLightUpdate{light, &l, on};
  };
  put(h->prop, sc->breach_light, 1);
  // This group has no count of its own. Handles that were not filled are zero from the clearing in
  // create_lights, and put skips them.
  for (u32 i = 0; i < 9; i++) put(h->scene[i], sc->lights[i], 1);
  for (u32 i = 0; i < h->world_count; i++) put(h->world[i], sc->boss_lights[i], 1);
  // The afterimage lights glow over the fading copies of the newest wrecks.
  for (u32 i = 0; i < h->afterimage_count; i++) put(h->afterimage[i], sc->wreck_lights[i], 1);
  for (u32 i = 0; i < h->hunter_count; i++) put(h->hunter[i], sc->enemy_lights[i], 1);
  // The extra lights are the convoy craft's in the world and the bay's own in the reward bay.
  for (u32 i = 0; i < h->extra_count; i++) put(h->extra[i], reward_bay ? sc->bay_lights[i] : sc->convoy_lights[i], 1);
  // The search-light rigs burn at night only (environment keys 4 and up).
  const u32 night = sc->env_key >= 4;
  // By day the search lights are still listed, with on = 0. Leaving them out would let last
  // night's lights go on burning.
  for (u32 i = 0; i < h->search_count; i++) put(h->search[i], sc->night_lights[i], night);
  return n;
}

// Sends the planned lights to the renderer for this frame. The tell lights are not among them;
// they are moved through their own hooks.
void world_lights_apply(RendererState* r, const KsScene& scene, const KsLightHandles& lights, u32 reward_bay) {
  if (!r) return;
  WorldLightUpdate updates[WORLD_LIGHT_UPDATES];
  const u32 n = world_lights_plan(scene, lights, reward_bay, updates);
  for (u32 i = 0; i < n; i++) {
    // A light the scene leaves without reach or strength is switched off rather than described.
    const SceneLight& l = *updates[i].light;
    // The plan's flag and the light's own values must agree before it goes on. Setting the
    // intensity to zero is therefore enough for the scene code to turn a light off, as the boss
    // lights do.
    const u32 on = updates[i].on && l.radius > 0.0f && l.intensity > 0.0f;
    renderer_set_local_light_enabled(r, updates[i].handle, on);
    if (!on) continue;
    const RendererLocalLightDesc d = local_light_desc(l);
    renderer_update_local_light(r, updates[i].handle, &d);
  }
}

// ---- environment presets --------------------------------------------------------------------

namespace {

// Writes the values one after another from index first. There is no bounds check, so first plus
// the number of values must not exceed 59.
void sky_set(f32* sky, u32 first, std::initializer_list<f32> values) {
  u32 i = first;
  for (f32 v : values) sky[i++] = v;
}

// The fourth component is always 1, so callers give just the colour.
void albedo_set(WorldEnv* e, f32 r, f32 g, f32 b) {
  e->fog_albedo[0] = r, e->fog_albedo[1] = g, e->fog_albedo[2] = b, e->fog_albedo[3] = 1.0f;
}

}  // namespace

// The record every stylized sky starts from, in the field order of StylizedSkyParams. The presets
// overwrite ranges of it by index, so an inserted value would shift what all of them write.
void world_base_sky(f32 sky[59]) {
  static const f32 kBase[59] = {-0.0409674f, 0.216542f, 0.975413f, 3, 2.8f, 2.4f, 14, 0.99935f, 0.99915f, 1.8f, 0.037f,
                                0.089f, 0.25f, 0.46f, 0.25f, 0.32f, 2.33f, 0.76f, 0.18f, 0.35f, 0.4f, 0.45f, 1, 0.55f,
                                0.25f, 0.45f, 0.3f, 0.7f, 0, 0, 0, 0, 0, 1.22f, 0.48f, 0.22f, 0.083f, 0.068f, 0.14f, 0.56f,
                                0.0004f, 1800, 0.12f, 0.9f, 0.45f, 7000, 0.00018f, 0.4f, 1, 0, 6, 2.33f, 0.76f, 0.18f, 0,
                                9400, 0.68f, 0.5f, 0.02f};
  memcpy(sky, kBase, sizeof kBase);
}

// Fills the whole environment afresh, so nothing remains of what was in it. The presets below
// layer their changes on top.
void world_base_env(WorldEnv* e, u32 full_sky) {
  memset(e, 0, sizeof *e);
  world_base_sky(e->sky);
  e->fog_density = 0.00385f;
  e->fog_base_height = 5.0f;
  e->fog_falloff = 0.046f;
  albedo_set(e, 0.59f, 0.74f, 0.91f);
  e->fog_anisotropy = 0.29f;
  e->fog_start = 24.0f;
  e->fog_max_opacity = 1.0f;
  e->fog_max_distance = 620.0f;
  e->fog_volume_distance = 250.0f;
  e->fog_slice_uniformity = 0.75f;
  // Taken from the sky record just written, so the light and the painted sun agree on where the
  // sun stands.
  e->sun_direction = vec3{-e->sky[0], -e->sky[1], -e->sky[2]};
  e->sun_color = full_sky ? vec3{1.0f, 0.765f, 0.52f} : vec3{1.0f, 0.67f, 0.38f};
  e->sun_intensity = full_sky ? 143000.0f : 105000.0f;
  e->cloud_coverage = 0.335f;
}

// Packs the environment into one number: a base of 0 to 3, plus 4 at night. A Behemoth fight by
// night is 4, a BOSS_STORM fight by night 5. Since base 3 is never night, the highest key is 6.
u32 world_env_key(const WorldEnvReads& run, u32* night) {
  const bool campaign = run.mode == RUN_CAMPAIGN;
  // The range test relies on the order of the boss enum: kinds up to BOSS_STORM other than the
  // Behemoth share base 1, and later ones get base 2.
  u32 b = run.boss_kind == BOSS_BEHEMOTH ? 0u : run.boss_kind <= BOSS_STORM ? 1u : 2u;
  // The homecoming result overrides the boss's base, and through the test below it also rules out
  // night.
  if (campaign && run.screen == SCREEN_RESULT && run.homecoming_result) b = 3;
  const u32 s = run.screen;
  // Night needs a campaign run with the nightfall directive. Three screens, compared by number,
  // stay in daylight even then.
  const u32 n = b != 3 && campaign && (run.directive_set & KS_DIRECTIVE_NIGHTFALL) && s != 3 && s != 5 && s != 6;
  // The output is optional; callers that want the key alone may pass null.
  if (night) *night = n;
  return b + 4 * n;
}

// Writes the night over an environment that is already filled. Here k is the boss kind, not the
// environment key: 1 and 2 take the storm values, 3 and above the hive ones, and 0 neither.
void night_environment_preset(u32 k, WorldEnv* e) {
  f32* sky = e->sky;
  const bool hive = k >= 3, storm = k == 1 || k == 2;
  // The first three floats point towards the night's light, and sun_direction further down is
  // their negative. Change them together.
  sky_set(sky, 0, {0.0077824f, 0.2315258f, 0.9727976f, 0.67f, 0.82f, 1, 24, 0.999902f, 0.999872f, 0.47f});
  sky_set(sky, 10, {0.004f, 0.008f, 0.043f, 0.024f, 0.063f, 0.24f});
  if (hive)
    sky_set(sky, 16, {0.48f, 0.11f, 0.34f});
  else
    sky_set(sky, 16, {0.12f, 0.27f, 0.56f});
  sky_set(sky, 19, {0.012f, 0.017f, 0.049f, 0.1f, 0.23f, 0.48f});
  sky[28] = 1.0f;
  sky_set(sky, 33, {0.18f, 0.32f, 0.6f, 0.019f, 0.042f, 0.13f, storm ? 0.63f : 0.33f});
  sky[42] = 0.11f;
  // Repeats the three values written at 16 to 18 above, so it has to come after them.
  sky_set(sky, 51, {sky[16], sky[17], sky[18]});
  sky[55] = 4230.0f;
  sky[56] = 0.67f;
  e->sun_direction = vec3{-0.0077824f, -0.2315258f, -0.9727976f};
  e->sun_color = hive ? vec3{0.81f, 0.59f, 0.93f} : vec3{0.51f, 0.69f, 1.0f};
  e->sun_intensity = storm ? 36200.0f : 31000.0f;
  e->fog_density = storm ? 0.0058f : 0.0045f;
  e->fog_falloff = 0.039f;
  if (hive)
    albedo_set(e, 0.76f, 0.51f, 0.81f);
  else
    albedo_set(e, 0.69f, 0.82f, 0.96f);
  e->fog_anisotropy = 0.27f;
  e->fog_start = 20.0f;
}

// Builds an environment in layers, and later layers win: the base, the changes shared by bases 1
// and 2, those of base 2 or 3, then the night, then the corrections for the physical sky. Moving a
// layer would change which values survive.
void world_env_preset(u32 key, u32 boss_kind, u32 full_sky, WorldEnv* e) {
  world_base_env(e, full_sky);
  // Undoes the packing of world_env_key: key 6 is night with base 2. The mask keeps b within 0 to
  // 3, which the table lookup at the end depends on.
  const u32 night = key >= 4, b = key & 3u;
  f32* sky = e->sky;
  if (b >= 1) {
    sky_set(sky, 10, {0.018f, 0.032f, 0.105f, 0.14f, 0.24f, 0.44f, 1.14f, 0.49f, 0.29f});
    sky_set(sky, 22, {1, 0.45f, 0.26f});
    sky_set(sky, 33, {0.31f, 0.49f, 0.81f, 0.037f, 0.048f, 0.13f, 0.72f});
    sky[42] = 0.15f;
    sky[50] = 21.0f;
    sky_set(sky, 51, {0.28f, 0.35f, 0.54f});
    sky[55] = 7100.0f;
    sky[56] = 0.94f;
    e->fog_density = 0.0043f;
    e->fog_falloff = 0.022f;
    albedo_set(e, 0.36f, 0.56f, 0.91f);
    e->fog_start = 32.0f;
    // Red is left as the base set it; green and blue alone are lowered to warm the light.
    e->sun_color.y = 0.52f, e->sun_color.z = 0.26f;
    e->sun_intensity = 68500.0f;
  }
  if (b == 2) {
    // This sits on top of the layer above, so values not named here, such as the fog falloff of
    // 0.022, carry over from it.
    sky_set(sky, 13, {0.135f, 0.113f, 0.24f, 1.54f, 0.47f, 0.34f});
    sky_set(sky, 23, {0.36f, 0.15f});
    sky_set(sky, 33, {1.31f, 0.29f, 0.36f, 0.075f, 0.031f, 0.11f, 0.58f});
    sky_set(sky, 51, {0.53f, 0.29f, 0.31f});
    e->fog_density = 0.0032f;
    albedo_set(e, 0.39f, 0.47f, 0.71f);
    e->fog_start = 54.0f;
    e->sun_color.y = 0.58f, e->sun_color.z = 0.3f;
    e->sun_intensity = 153000.0f;
  } else if (b == 3) {
    const vec3 color = e->sun_color;
    // Starts over from the base, which throws away the shared layer above. The saved sun colour is
    // put back afterwards, then its green and blue are replaced, so its red is the part that
    // carries through.
    world_base_env(e, full_sky);
    e->sun_color = color;
    e->fog_density = 0.0037f;
    e->fog_start = 34.0f;
    e->sun_direction = vec3{0.246592f, -0.199171f, -0.948432f};
    e->sun_color.y = 0.76f, e->sun_color.z = 0.48f;
    e->sun_intensity = 172000.0f;
  }
  if (night) night_environment_preset(boss_kind, e);
  if (full_sky) {
    if (night) {
      // At night the physical sky changes the light's colour and the cloud coverage; direction,
      // strength and fog stay as the night preset left them.
      e->sun_color = b == 2 ? vec3{0.86f, 0.58f, 1.0f} : vec3{0.56f, 0.72f, 1.0f};
    } else if (b == 3) {
      albedo_set(e, 0.81f, 0.62f, 0.52f);
    } else if (b == 2) {
      albedo_set(e, 0.55f, 0.37f, 0.56f);
      e->fog_density = 0.0043f;
      e->fog_start = 40.0f;
      e->sun_color = vec3{1.0f, 0.57f, 0.43f};
      e->sun_direction = vec3{0.178361f, -0.220554f, -0.958928f};
      e->sun_intensity = 193000.0f;
    } else if (b == 1) {
      albedo_set(e, 0.55f, 0.59f, 0.72f);
      e->fog_density = 0.00315f;
      e->sun_color = vec3{0.85f, 0.85f, 0.92f};
      e->sun_direction = vec3{-0.223442f, -0.288613f, -0.931008f};
      e->sun_intensity = 98700.0f;
    }
    static const f32 kDay[4] = {0.335f, 0.47f, 0.26f, 0.22f};
    // By day the coverage is picked by base, by night base 1 is the overcast one: key 1 gives
    // 0.47, key 5 gives 0.51, key 4 gives 0.24. The stylized sky never gets here and keeps 0.335.
    e->cloud_coverage = night ? (b == 1 ? 0.51f : 0.24f) : kDay[b];
  }
}

// ---- per-frame environment ------------------------------------------------------------------

namespace {

// Overwrites every field, so a slot that held a cone last frame becomes a point light again when
// no direction and angles are given.
void light_put(SceneLight* l, vec3 p, f32 radius, vec3 color, f32 intensity, vec3 dir = vec3{}, f32 outer = 0.0f,
               f32 inner = 0.0f) {
  l->position = p;
  l->radius = radius;
  l->color = color;
  l->intensity = intensity;
  l->direction = dir;
  l->cone_outer = outer;
  l->cone_inner = inner;
}

// Fills the ten night lights: four for each side of the street at 4 * s, then two that follow the
// pilot. It is called at night alone; by day the old values stay, and world_lights_plan switches
// the lights off.
void night_lights_update(SceneBuild* g) {
  const SceneReads* in = &g->reads;
  SceneLight* L = g->scene.night_lights;
  const f32 t = in->mission_time;
  for (u32 s = 0; s < 2; s++) {
    const f32 c = s == 0 ? -1.0f : 1.0f, fs = (f32)s;
    // The two sides get different rates, so their beams and flicker drift apart instead of moving
    // in step.
    const f32 k = s == 0 ? 0.2881f : 0.3819f, l = s == 0 ? 0.43f : 0.57f, h = s == 0 ? 0.989f : 1.311f;
    const vec3 at{32.0f * c, 38.0f, -116.0f - 3.8f * c};
    // The point on the ground that the beam follows. It swings 17 units either way in x, while z
    // runs between -144 and -212 for the second rig and between -20 and -88 for the first, so the
    // two sweep separate stretches.
    const vec3 aim{17.0f * sinf(l * t + 2.25f * fs), 0.0f, -116.0f - (62.0f + 34.0f * cosf(k * t + 1.5075f * fs)) * c};
    light_put(&L[4 * s], at, 138.0f, vec3{0.41f, 0.72f, 1.0f}, 79800000.0f,
              normalize_or_zero(vec3{aim.x - at.x, -38.0f, aim.z - at.z}), 0.292f, 0.102f);
    light_put(&L[4 * s + 1], vec3{32.0f * c, 32.0f, -122.0f}, 16.0f, vec3{1.0f, 0.37f, 0.07f}, 630000.0f);
    for (u32 i = 0; i < 2; i++) {
      const f32 z = (i == 0 ? -166.0f : 145.0f) + 4.0f * c - 3.0f;
      // The swing is about a tenth of the base strength, so the light pulses without ever coming
      // near zero, where it would be switched off.
      light_put(&L[4 * s + 2 + i], vec3{31.0f * c, 15.0f, z}, 25.0f, vec3{0.046f, 0.59f, 1.0f},
                1930000.0f + 192000.0f * sinf((f32)i + h * t + 5.175f * fs));
    }
  }
  const vec3 P = in->pilot_position, F = in->motion.pilot_forward, R = in->motion.pilot_right;
  // A soft point light behind, to the left of and above the pilot, followed by a cone that starts
  // in front and tips slightly downwards.
  light_put(&L[8], P - R * 5.0f - F * 4.0f + vec3{0.0f, 12.0f, 0.0f}, 15.0f, vec3{0.56f, 0.76f, 1.0f}, 820000.0f);
  light_put(&L[9], P + F * 3.0f + vec3{0.0f, 9.0f, 0.0f}, 57.0f, vec3{0.71f, 0.89f, 1.0f}, 12700000.0f,
            normalize_or_zero(F - vec3{0.0f, 0.29f, 0.0f}), 0.56f, 0.22f);
}

// The boss lights: the Brood Empress's weak points by stage; the Vazer Ovovezaru's lane lights
// while a shot recoils (only the middle lane in its phase 4), else glows under its weak points;
// else dark below the pilot.
void boss_lights_update(SceneBuild* g) {
  const SceneReads* in = &g->reads;
  SceneLight* L = g->scene.boss_lights;
  const u32 stage = in->boss_phase;
  // All three lights are written every frame, whichever branch applies, so nothing is left over
  // when the boss changes or dies.
  for (u32 i = 0; i < 3; i++) {
    if (in->boss_kind == BOSS_EMPRESS && stage != 0) {
      const f32 yaw = in->boss_yaw;
      const BossBody boss_body = in->boss_body;
      const vec3 p = boss_hardpoint(boss_body, i) + vec3{-9.0f * sinf(yaw), 3.0f, -9.0f * cosf(yaw)};
      const f32 hp = in->attack.node_hp[i];
      const bool stunned = in->boss_stagger > 0.0f;
      bool lit = hp > 0.0f && !stunned;
      // Lights one weak point at a time from stage 3, moving on every 3.6 units of the clock: at
      // 8.0 the quotient is 2.2 and light 2 is lit, at 12.0 it is 3.3 and light 0 is lit again.
      // Stage 2 lights the first two and stage 1 none.
      if (stage >= 3)
        lit = lit && i == (u32)floorf(g->reads.chambers.chamber_clock / 3.6f) % 3u;
      else if (stage == 2)
        lit = lit && i < 2;
      else
        lit = false;
      // Strength and colour are decided apart: a living weak point that is not lit still glows in
      // the second colour, and a destroyed one, or a dead boss, goes dark.
      const f32 on = hp > 0.0f && in->shared.boss_hull > 0.0f;
      light_put(&L[i], p, 22.0f, lit ? vec3{1.0f, 0.26f, 0.034f} : vec3{0.83f, 0.055f, 0.42f},
                on ? 1420000.0f + 270000.0f * sinf(6.0f * in->mission_time + (f32)i) : 0.0f);
    } else if (in->boss_kind == BOSS_STORM && in->shared.boss_hull > 0.0f) {
      const u32 phase = in->attack.attack_kind;
      // During a dive the middle light alone takes the lane; the outer two fall through to the
      // weak point glow even while the recoil lasts.
      if (in->boss_recoil > 0.0f && (i == 1 || phase != BOSS_ATTACK_DIVE)) {
        // Centres the three lanes on the aim point: light 1 has offset 0, and the others stand 35
        // or 39 units to either side along attack_end.
        const f32 w = (phase == BOSS_ATTACK_STRIKES ? 35.0f : 39.0f) * ((f32)i - 1.0f);
        const f32 flashes = (f32)g->reads.controls.settings[KS_SETTING_COMBAT_FLASHES];
        // The flash fades with the recoil, at full strength down to 0.48 and then smoothly to
        // zero. It is multiplied by the flash setting, so a setting of 0 keeps the lanes dark.
        light_put(&L[i], in->attack.attack_aim + vec3{0.0f, 9.0f, 0.0f} + in->attack.attack_end * w, 41.0f,
                  vec3{0.46f, 0.39f, 1.0f}, smoothstep(0.0f, 1.0f, in->boss_recoil / 0.48f) * flashes * 510000.0f);
      } else {
        const f32 hp = in->attack.node_hp[i];
        const BossBody boss_body = in->boss_body;
        light_put(&L[i], boss_hardpoint(boss_body, i) - vec3{0.0f, 1.0f, 0.0f}, 14.0f, vec3{1.0f, 0.23f, 0.044f},
                  hp > 0.0f ? 630000.0f + 130000.0f * sinf(7.0f * in->mission_time + (f32)i) : 0.0f);
      }
    } else {
      // Zero strength is what turns the light off in world_lights_apply; the position below the
      // pilot merely keeps the values defined.
      light_put(&L[i], in->pilot_position - vec3{0.0f, 1.0f, 0.0f}, 14.0f, vec3{1.0f, 0.23f, 0.044f}, 0.0f);
    }
  }
}

}  // namespace

// Called per frame. Sky, sun and fog are sent again only when the environment key changes, while
// the night and boss lights are rewritten each time because they move. The renderer may be null:
// the scene's own state is then still kept up to date.
void world_render_setup(SceneBuild* g) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  street_scenery(&g->scene, &g->effects, g->renderer, g->wreck_model, g->span_model, g->world_reads,
                 !(in->screen == SCREEN_HANGAR || (in->mode == RUN_CAMPAIGN && in->screen == SCREEN_BOSS_DOWN)));
  u32 night = 0;
  const u32 key = world_env_key(WorldEnvReads{.mode = in->mode,
                                               .boss_kind = in->boss_kind,
                                               .screen = in->screen,
                                               .homecoming_result = in->modes.homecoming_result,
                                               .directive_set = in->profile.directive_set},
                                 &night);
  const u32 full_sky = !qn_has_flag("--ks-msaa") && !qn_has_flag("--ks-clear");
  RendererState* r = g->renderer;
  // The storm's own clouds replace the sky's for the Vazer Ovovezaru fight.
  if (full_sky && (in->boss_kind == BOSS_STORM) != (sc->storm_clouds_off != 0)) {
    sc->storm_clouds_off = in->boss_kind == BOSS_STORM;
    if (r) renderer_clouds_set_enabled(r, in->boss_kind != BOSS_STORM);
  }
  if (key != sc->env_key) {
    // Must be read before the key is overwritten on the next line, or a change between day and
    // night would never be noticed.
    const u32 was_night = sc->env_key >= 4;
    sc->env_key = key;
    // Stars and ambient light depend on day or night alone, so a change between two day keys skips
    // this block. The cut tells the renderer not to blend the new light with the frames before it.
    if (was_night != night) {
      sc->camera_cuts++;
      if (r) {
        renderer_camera_cut(r);
        // The physical sky's night light comes on with the night and goes with the day.
        if (full_sky) {
          const f32 unrotated[4] = {0.0f, 0.0f, 0.0f, 1.0f};
          renderer_atmosphere_set_stars(r, night ? 15300.0f : 0.0f, unrotated);
        }
        RendererSceneSettings scene;
        memset(&scene, 0, sizeof scene);
        scene.ambient = night ? ColorF32{0.76f, 0.83f, 1.0f, 1.0f} : ColorF32{0.74f, 0.85f, 1.0f, 1.0f};
        // The day values equal those of world_look_plan, so returning from a night restores the
        // start-up light.
        scene.ambient_intensity = night ? 2400.0f : 5400.0f;
        renderer_set_scene_settings(r, &scene);
      }
    }
    WorldEnv env;
    world_env_preset(key, in->boss_kind, full_sky, &env);
    if (r) {
      RendererDirectionalLight sun;
      memset(&sun, 0, sizeof sun);
      sun.direction[0] = env.sun_direction.x, sun.direction[1] = env.sun_direction.y, sun.direction[2] = env.sun_direction.z;
      sun.color[0] = env.sun_color.x, sun.color[1] = env.sun_color.y, sun.color[2] = env.sun_color.z;
      sun.intensity = env.sun_intensity;
      sun.cast_shadows = 1;
      sun.source_angle_deg = sun_source_angle_deg(full_sky);
      renderer_set_directional_lights(r, &sun, 1);
    }
    if (r) {
      if (full_sky) {
        // The clouds keep their record; only the preset's coverage changes.
        CloudsParams clouds;
        // Reads the current record first, because setting the parameters replaces all of them and
        // the scales applied at start-up would be lost.
        renderer_clouds_get_params(&clouds, r);
        clouds.coverage = env.cloud_coverage;
        renderer_clouds_set_params(r, &clouds);
      } else {
        // No arena is needed: setup added this sky under the same flags, so the call takes the
        // path that replaces parameters.
        world_push_sky(r, env.sky, nullptr);
      }
      HeightFogParams fog = world_fog(env);
      // These two fields are absent from the start-up look, so world_fog leaves them at the
      // renderer's defaults and they are filled in here.
      fog.max_opacity = env.fog_max_opacity;
      fog.slice_uniformity = env.fog_slice_uniformity;
      renderer_set_height_fog_params(r, &fog);
    }
    QN_LOG_INFO("dunmorvale", "KS environment key %: sun % at (%, %, %); % sky and its fog (density %) passed on", key,
                env.sun_intensity, env.sun_direction.x, env.sun_direction.y, env.sun_direction.z,
                full_sky ? "physical" : "stylized", env.fog_density);
  }
  // Uses the night flag of this frame's key and stands outside the change test, since the beams
  // sweep with the mission time.
  if (night) night_lights_update(g);
  boss_lights_update(g);
}
