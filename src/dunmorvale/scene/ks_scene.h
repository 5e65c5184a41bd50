// What the game draws through: the scene's model slots with their render interpolation, segment
// models, the occlusion fade of a slot, the particle bursts of the effects and the per-kind enemy
// draws. The simulation never calls these; the frame side does, on lane 0.
#pragma once

#include <stddef.h>

#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/data/pose_types.h"
#include "dunmorvale/data/controls.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/model_table.h"
#include "dunmorvale/scene/scene_records.h"
#include "dunmorvale/scene/tell_lights.h"
#include "dunmorvale/sound/sound_director.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/features/particles.h"
#include "lib/memory.h"
#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/pilot/pilot_records.h"
#include "dunmorvale/poses/poses_records.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/combat/combat_records.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/hunters/hunters_records.h"

struct KsEnemy;
struct EcsWorld;
struct AssetSystem;
struct RendererState;
typedef u64 EcsEntity;

// The scene's model slots the game keeps.
#define KS_SCENE_SLOTS 1765u

// A model's place at one tick: position, rotation (x, y, z, w) and scale. Also the layout the
// renderer takes for an instance transform.
struct SlotTransform {
  vec3 position;
  quat rotation;
  vec3 scale;
};

// The previous tick's transform, then the current tick's.
struct SlotInterpState {
  SlotTransform prev;
  SlotTransform cur;
};

// One scene slot: the renderer instance it keeps (0: empty), the model kind of that instance,
// the occlusion fade level cached for it (0..12), the fade a drawing asks for this frame, and
// the visible, live and seen flags.
struct ModelSlot {
  u64 instance;
  u32 kind;
  u32 fade_level;
  f32 forced_fade;
  u32 visible;
  u32 live;
  u32 seen;
  SlotInterpState interp;
  // The renderer refused the slot's instance (a full table): the slot draws nothing and asks
  // again only when its kind changes or it is cleared.
  u32 refused;
};

// Slot 0's frame pacing while the frame trace runs: the counts the trace reports (moving frames,
// repeated eye, repeated hip, no tick, several ticks), the last camera eye and slot-0 position
// stored by a submit, and whether that submit's frame counted.
struct SlotPacing {
  u32 counts[5];
  vec3 eye;
  vec3 hip;
  u32 counted;
};

// The scene's model slots as a frame places models in them, with what placing one needs: the
// renderer (null: none) with the uploaded models and the occlusion fade materials, the frame's
// render alpha and steps, whether this frame snaps every slot, the count of slots in use, the
// scene's count of slots made, and the frame pacing that the pilot's slot feeds (samples null: no trace)
// with the camera eye and the pilot's speed and screen it counts by.
struct SceneSlots {
  ModelSlot (&model_slots)[KS_SCENE_SLOTS];
  u32& slots_made;
  RendererState* const& renderer;
  const ModelEntry (&models)[KS_MODEL_COUNT];
  const u32& occlusion_count;
  const u64 (&occlusion_materials)[12];
  const u32& slot_snap;
  const u32& slot_count;
  const f32& step_alpha;
  const u32& frame_steps;
  const void* trace_samples;
  SlotPacing& pacing;
  const Camera& camera;
  const vec3& pilot_velocity;
  const u32& screen;
};

// What the occlusion fade pass reads besides the slots and the camera: whether a study runs, the
// stress flag, the screen and the entrance's time left (fades only in the run's own screens,
// after the entrance), and the pilot's position, whose frame the camera must see.
struct OcclusionReads {
  u32 study_kind;
  u32 stress;
  u32 screen;
  f32 entrance_time;
  vec3 pilot_position;
};

// What the frame's effect passes read of the frame besides their own groups: the settings (the
// combat flashes among them), the frame's steps, the screen and tick, and where the pilot frame
// stands and faces.
struct FxFrameReads {
  const ControlsRecord& controls;
  u32 frame_steps;
  u32 screen;
  u32 tick;
  vec3 pilot_position;
  vec3 pilot_forward;
  vec3 pilot_right;
};

// The burst record is the particle system's own (engine ParticleBurstDesc): count, position,
// rotation taking the emitter's +z onto the burst direction (all zero: the emitter's own),
// scale of the four multipliers (0: 1), colour (all zero: the emitter's), delay in seconds (0:
// this frame), four values handed to the simulation unchanged, and four spawn multipliers:
// speed, size, life, brightness (each 0 means 1). These set and read its fields in the game's
// vector types.
inline void burst_set_position(ParticleBurstDesc* d, vec3 p) {
  d->position[0] = p.x, d->position[1] = p.y, d->position[2] = p.z;
}
inline void burst_set_rotation(ParticleBurstDesc* d, quat q) {
  d->rotation[0] = q.x, d->rotation[1] = q.y, d->rotation[2] = q.z, d->rotation[3] = q.w;
}
inline vec3 burst_position(const ParticleBurstDesc& d) { return vec3{d.position[0], d.position[1], d.position[2]}; }
inline quat burst_rotation(const ParticleBurstDesc& d) {
  return quat{d.rotation[0], d.rotation[1], d.rotation[2], d.rotation[3]};
}

// One emitter the effects make: the handle field it fills in KsEffects, its name and its look.
// Sizes in metres, times in seconds; texture is a layer of the effect textures (-1: none);
// keys are colour-over-life keys (r, g, b in sRGB, a, time).
struct KsEmitterLook {
  size_t field;
  const char* name;
  u32 max_particles;
  f32 life, life_random;
  f32 size_start, size_start_max, size_end, size_end_max;
  vec3 velocity, velocity_random, gravity;
  f32 drag;
  i32 shape;
  f32 shape_radius, shape_param;
  vec3 shape_size;
  f32 speed, speed_random;
  i32 texture;
  f32 emissive, velocity_stretch, soft_fade;
  u32 collide;
  f32 restitution, friction;
  u32 key_count;
  f32 keys[8][5];
};

// One trail: its handle field, name, texture layer, blend (0 additive, 1 multiply), minimum
// spacing (0: the trail system's own), life, subdivisions between samples, orientation (0 faces
// the camera, 2 lies in the plane given with each point) and shaping factor (0: 1).
struct KsTrailLook {
  size_t field;
  const char* name;
  u32 texture;
  u32 blend;
  f32 min_spacing;
  f32 life;
  u32 subdivisions;
  u32 orientation;
  f32 shaping;
};

// What the effects need of a particle and trail system: each call answers 0 (or null) when it
// makes nothing. The engine's systems plug in here; tests plug in a recorder.
struct KsParticleApi {
  void* context;
  void* (*system_create)(void* context, u32 pool_capacity);
  u64 (*emitter_create)(void* context, void* system, const KsEmitterLook* look, u64 albedo);
  void* (*trail_system_create)(void* context, u32 max_trails, u32 total_samples);
  u64 (*trail_create)(void* context, void* trails, const KsTrailLook* look, u64 texture);
  u64 (*texture_make)(void* context, u32 width, u32 height, const void* rgba8);
  void (*burst)(void* system, u64 emitter, const ParticleBurstDesc* desc);
  f32 (*quality_scale)(void* system);
  // Advances the particles by dt seconds for the camera.
  void (*update)(void* system, f32 dt, const Camera* camera);
  // Adds a point to a trail (normal null: the ribbon faces the camera), and starts a new run.
  void (*trail_point)(void* trails, u64 trail, const f32 position[3], const f32* normal, f32 width, const f32 color[4]);
  void (*trail_cut)(void* trails, u64 trail);
  // Drops every point of a trail.
  void (*trail_clear)(void* trails, u64 trail);
  // Ages every trail's points by dt seconds (0 while the game is paused).
  void (*trail_scroll)(void* trails, f32 dt);
};

// The particle system and the emitters the game's effects burst on (0: not made). Bursts go to
// the interface's burst call; without one they go nowhere.
struct KsEffects {
  void* particles;
  // The effects' emitters, one per kind of burst.
  u64 fx_flash_small, fx_blue_sparks, fx_flash_large, fx_smoke_puff, fx_hot_sparks, fx_shock_ring, fx_fireball,
      fx_blast_smoke, fx_debris, fx_jet_flame, fx_rain, fx_splash, fx_dust_puff, fx_flame, fx_embers, fx_burn_smoke,
      fx_ichor_drops, fx_ichor_spray, fx_ichor_mist, fx_smoke_column, fx_dust_ring, fx_sparks, fx_cyan_streaks;
  u64 spatter_emitter[2];
  u64 ground_emitter;
  u64 event_emitter;
  u64 strike_emitter;
  u64 side_emitter;
  u64 parry_side_emitter;
  u64 impact_emitter;
  u64 nova_emitter;
  // The trail system and its trails, the effect textures (count, then the layers) and the
  // shot view's audit lines (on with --offscreen and --ks-shot-audit).
  void* trails;
  u64 trail_streak, trail_flame, trail_scorch;
  u32 texture_count;
  u64 textures[9];
  u32 shot_audit;
  KsParticleApi api;
  // The fading wreck copies on screen, oldest first (each keeps its kill tick).
  u32 wreck_copy_count;
  WreckSnapshot wreck_copies[48];
};

// One local light as the scene sets it each frame: a point light (cone 0) or a spot light.
struct SceneLight {
  vec3 position;
  f32 radius;
  vec3 color;
  f32 intensity;
  vec3 direction;
  f32 cone_outer;
  f32 cone_inner;
};

// The depth-of-field preset the scene asks the post-processing for: 0 off, 2 a range.
struct SceneDof {
  u32 mode;
  f32 range_start;
  f32 range_end;
  f32 max_radius;
};

// Run values the scene reads that no simulation step keeps: each reads as the zero it is (the
// list with their readers is in the game's README).
constexpr f32 KS_SLASH_CAM = 0.0f;      // the slash camera weight of the action camera
constexpr f32 KS_AIM_ZOOM = 0.0f;       // the aim zoom of the live camera
constexpr u32 KS_WIDE_SLASH = 0;        // a slash started in the air, skating or as the heavy slash
constexpr u32 KS_PILOT_HIT_HEAVY = 0;   // the last hit the frame took was heavy (damage light)
constexpr u32 KS_DASH_HIT_TICK = 0;     // the tick the last dash struck a hunter
constexpr u32 KS_DASH_SECOND_TICK = 0;  // the tick of that dash's second strike
constexpr u32 KS_DASH_EVENTS = 0;       // the dash events of the steps (0x4: the dash struck)
constexpr vec3 KS_DASH_POINT{};         // where the last dash struck

// The tick the last dash started: the kick slash's start, whose cut launches 16 ticks later.
inline u32 scene_dash_tick(const KsKickSlash& kick_slash) { return kick_slash.kick_slash_tick; }

// Whether the recovery cache's beacon is up: a cache dropped and not yet taken.
inline bool cache_beacon_up(const KsCampaign& campaign) {
  return campaign.cache.cache_tick != 0 && !campaign.cache.picked_up;
}

// One street item: a burnt-out wreck and a utility span, made once outside the scene slots.
struct StreetItem {
  u64 wreck;
  u64 span;
  vec3 wreck_pos;
  f32 wreck_turn;
  vec3 span_pos;
  vec3 fire_point;
  u32 wreck_fade;
  u32 span_fade;
};

// A detailed hunter's pose of one frame, made ahead of the scene build on every lane: its body
// after the hit reaction, its rig and the two bones of each limb as their slots take them.
struct HunterFramePose {
  const KsEnemy* enemy;  // the record it was made from
  u32 stamp;             // the frame it was made for (frames after the first ready frame + 1), 0: none
  HunterBodyPose body;
  HunterRig rig;
  SlotTransform bones[8];
};

// What the scene build keeps from frame to frame.
struct KsScene {
  u32 prev_screen;
  u32 prev_scene_live;
  u32 city_hidden;
  u32 gauntlet_result;
  u32 arrival_shot;
  f32 boom_pull;
  u32 frame_hidden;
  u32 boss_fall_shot;
  SlotInterpState camera_interp;
  SlotInterpState blade_interp[2];
  u32 trail_active;
  // Each detailed enemy's light, and the feet of each that were swinging in the last frame
  // with a step (bit n: foot n).
  SceneLight enemy_lights[32];
  u32 foot_swing_mask[32];
  // The detailed hunters' poses of this frame (hunter_poses_make), which their draws take.
  HunterFramePose hunter_poses[32];
  // The wrecks on screen (12) and the ichor pools (36): copies of the kill snapshots, each with
  // the count written since the last reset (the next goes to count mod the ring's size), and
  // the flash lights of the four newest wrecks. A wreck's landed bits say which of its halves
  // has thudded down, so that each thuds once.
  WreckSnapshot wreck_ring[12];
  u32 wreck_landed[12];
  u32 wreck_ring_count;
  WreckSnapshot pool_ring[36];
  u32 pool_ring_count;
  SceneLight wreck_lights[4];
  // Lights 0..8 of the frame, the night, boss, convoy and breach lights.
  SceneLight lights[9];
  SceneLight night_lights[10];
  SceneLight boss_lights[3];
  SceneLight convoy_lights[4];
  SceneLight breach_light;
  SceneLight bay_lights[4];
  SceneDof dof;
  u32 camera_cuts;
  // The city's model instance (0: none), made on the first ready frame.
  u64 city_instance;
  // Environment key last applied and the clouds switched off for the storm boss.
  u32 env_key;
  u32 storm_clouds_off;
  // Street items (count 0 until built) and the last visibility pass.
  u32 street_item_count;
  StreetItem street_items[24];
  u32 street_shown;
  u32 street_quality;
  u32 street_flag;
  u32 street_passes;
  // Slots that became live (each makes an instance when a renderer is there), for the
  // steady-frame measure.
  u32 slots_made;
};

// What the street items, the city fires and the hive props read of the frame besides their own
// groups: the settings (graphics quality, combat flashes), whether the game runs offscreen, the
// frame's steps, the run's tick, screen, mode, boss, directives, homecoming result, open rifts
// and mission time, the camera's eye, the gun's aim and the pilot's position.
struct SceneWorldReads {
  const ControlsRecord& controls;
  u32 offscreen;
  u32 frame_steps;
  u32 tick;
  u32 screen;
  u32 mode;
  u32 boss_kind;
  u32 directive_set;
  u32 homecoming_result;
  u32 rift_count;
  f32 mission_time;
  vec3 eye;
  vec3 aim;
  vec3 pilot_position;
};

// What the scene's frame steps read of the run and the frame, filled by the driver from the
// owners' fields each time it calls them: the groups they read, the run's values, the pilot's
// pose reads and the boss's body; then the settings, the city and the frame's steps, render
// alpha and count of frames after the first ready one.
struct SceneReads {
  const KsControls& input;
  const ProfileRecord& profile;
  const KsBossAttack& attack;
  const KsPilotMotion& motion;
  const KsKickSlash& kick_slash;
  const KsSword& sword;
  const KsGunAim& gun;
  const KsPilotHit& pilot_hit;
  const KsImpacts& impacts;
  const KsLocomotion& loco;
  const KsPilotCamera& camera;
  const KsPilotShared& shared;
  vec3 strike_end_point;  // the encounter's last strike end point and its front repair
  u32 front_repair_used;
  const KsBile& bile;
  const KsDamage& damage;
  const KsHive& hive;
  const KsWeaponsStep& weapons;
  const KsOverdrive& overdrive;
  const KsChambers& chambers;
  const KsShots& shots;
  const KsModeFlow& modes;
  const KsProgress& progress;
  const KsBladeSpecials& blade_specials;
  const KsSunbreakBeam& sunbreak;
  const KsSupport& support;
  const KsFronts& fronts;
  const KsDuel& duel;
  const KsStillwater& stillwater;
  const KsCampaign& campaign;
  const u32 (&module_levels)[MODULE_COUNT];
  u32 screen;
  u32 mode;
  u32 tick;
  u32 kit;
  u32 frame_class;
  u32 storm_core;
  u32 boss_kind;
  u32 boss_phase;
  u32 stage_tick;
  u32 down_ticks;
  u32 stress;
  u32 run_started;
  u32 run_events;
  u32 hit_serial;
  u32 hit_level;
  f32 hull;
  f32 max_hull;
  f32 mission_time;
  f32 camera_dist;
  f32 camera_side;
  f32 camera_fov;
  f32 pilot_yaw;
  f32 pilot_pitch;
  f32 boss_yaw;
  f32 boss_recoil;
  f32 boss_stagger;
  f32 entrance_time;
  vec3 pilot_position;
  vec3 pilot_velocity;
  vec3 boss_position;
  PilotPoseReads pose;
  BossBody boss_body;
  const ControlsRecord& controls;
  const KsCity& city;
  f32 step_alpha;
  u32 frame_steps;
  u32 frames_after_ready;
};

// What a frame's scene build writes, with what it reads besides the run: the camera it places,
// the snap flag of the slots, the scene's own state, the effects and the fight effects; the
// renderer (null: none) with the light handles and the street models; the hunters' records
// (the world and their entities), the lens, the slot counts and which study runs; the slots as
// the draws place models in them, the fade pass's and the street's reads, and the run's reads.
struct SceneBuild {
  Camera& camera;
  u32& slot_snap;
  KsScene& scene;
  KsEffects& effects;
  KsFightFx& fight;
  RendererState* renderer;
  const KsLightHandles& local_lights;
  const u64 (&wreck_model)[2];
  const u64 (&span_model)[2];
  EcsWorld* world;
  const EcsEntity* hunter_entities;
  u32 hunter_count;
  u32 lens_base;
  u32 scene_slot_count;
  u32 study_kind;
  SceneSlots slots;
  OcclusionReads occlusion;
  SceneWorldReads world_reads;
  SceneReads reads;
  // What the enemy, boss and wreck draws read, and the director whose words they keep.
  KsDirector& director;
  FxFrameReads fx_reads;
  EnemyDrawReads enemy_reads;
  WreckPassReads wreck_reads;
  BossDrawReads boss_reads;
};

// What the model table's start-up requests and uploads use of the game.
struct SceneAssets {
  AssetSystem* assets;
  RendererState* renderer;
  ModelEntry (&models)[KS_MODEL_COUNT];
  u64& city_model;
  u64 (&wreck_model)[2];
  u64 (&span_model)[2];
  TextureSlot (&texture_slots)[4];
  const u64& ui_font_asset;
  u64& occlusion_asset;
  // How the requests reach the asset system (null: the asset system itself).
  KsAssetRequestFn asset_request;
  void* asset_request_context;
};

// The frame's world picture: camera, lights, every slot of the frame and the world, then the
// occlusion pass. Runs with or without a renderer.
void scene_build(SceneBuild* game);
// The camera shot of the run screen: eye, field of view and look-at on the game's camera.
void camera_shot(SceneBuild* game);
// The campaign's boss-down screen: the Argos bay with the chosen salvage turning on its pad.
void reward_bay_scene(SceneBuild* game);
// The homecoming arrival shots and the flyover.
void camera_update(SceneBuild* game);
// Sets the scene's depth-of-field preset and hands it to the renderer's post-processing.
void dof_set(KsScene* scene, RendererState* renderer, u32 mode, f32 start, f32 end, f32 radius);
// Pulls the finished camera toward the pilot when something stands between them.
void camera_boom(SceneBuild* game);
void homecoming_flyover_draw(SceneSlots* slots, u32 homecoming_ticks);
// The live follow camera's side swing for slashes, kicks and stomps, and its raised view;
// each returns the weight it applied and moves eye and target.
f32 camera_action_offset(const SceneReads& reads, vec3* eye, vec3* target, f32 a);
f32 camera_overhead_offset(const SceneReads& reads, vec3* eye, vec3* target, f32 w);
// How strongly an axis-aligned box blocks the segment from eye to target (0..1).
f32 segment_box_occlusion(vec3 eye, vec3 target, vec3 centre, vec3 half);
// The fade pass of one submitted slot and of the street items.
void slot_occlusion_fade(SceneSlots* slots, const OcclusionReads& reads, ModelSlot* slot);
void street_item_occlusion_fade(SceneSlots* slots, KsScene* scene, const OcclusionReads& reads);
// Sets an instance's fade level from a fade in 0..1 on the level kept beside it.
void occlusion_level_apply(SceneSlots* slots, u64 instance, u32* level, f32 fade);
// The four convoy craft with their beacons and lights.
void convoy_draw(SceneSlots* slots, KsScene* scene, const SceneReads& reads);
// Flash and tracer models of the gun and Sunbreak shots and the slam rings.
void shot_flash_models(SceneSlots* slots, const SceneReads& reads, u32 base, f32 flash, const MechGunPose* gun);
// Street items: built once, thinned by quality, burning; the budget line.
void street_scenery(KsScene* scene, KsEffects* fx, RendererState* renderer, const u64 (&wreck_model)[2],
                    const u64 (&span_model)[2], const SceneWorldReads& reads, u32 active);
void street_items_build(KsScene* scene, RendererState* renderer, const u64 (&wreck_model)[2], const u64 (&span_model)[2]);
// The eight city fires of one frame: flames, smoke and, with combat flashes on, their flashes.
void city_fires_update(KsEffects* fx, const SceneWorldReads& reads);
// Whether street item i's wreck (span 0) or span (span 1) is shown by the last visibility pass.
u32 street_item_visible(const KsScene& scene, u32 i, u32 span);
// The first ready frame's part of the scene: the street models and the city instance.
void scene_first_ready(const SceneAssets& assets, KsScene* scene, u32 slot_count);
// The hive's spires, roots and breach in the hive stages.
void hive_props_draw(SceneSlots* slots, KsScene* scene, const KsFronts& fronts, const SceneWorldReads& reads);

// Shows a model kind in a slot this frame: makes, moves or replaces the slot's instance and
// interpolates the interpolating kinds between ticks.
void model_slot_submit(SceneSlots* slots, u32 slot, u32 kind, vec3 position, quat rotation, vec3 scale);
// Interpolates a slot's transform toward the submitted one by alpha; stepped: a simulation step
// ran this frame; reset (or a jump over 10 m) snaps. Returns out.
SlotTransform* slot_interpolate(SlotTransform* out, SlotInterpState* state, const SlotTransform* submitted, f32 alpha,
                                u32 stepped, u32 reset);
// Interpolates the drawn sword pose in place through two chains: the right grip and grip
// rotation (state a), the left grip and blade rotation (state b).
void blade_pose_interpolate(BladePose* pose, SlotInterpState* a, SlotInterpState* b, f32 alpha, u32 stepped,
                            u32 reset);
// A segment model centred between a and b, scaled (thickness, thickness, length); nothing under
// about 3 cm.
void segment_draw(SceneSlots* slots, u32 slot, u32 kind, vec3 a, vec3 b, f32 thickness);
// A model starting at from, its +z toward to, scaled (thickness, thickness, length).
void beam_between(SceneSlots* slots, u32 slot, u32 kind, vec3 from, vec3 to, f32 thickness);
// Sets a slot's fade level round(12·fade); level 0 restores the model's own materials.
void occlusion_fade_apply(SceneSlots* slots, ModelSlot* slot, f32 fade);
// End of the frame's scene: hides the slots nobody submitted this frame (their instances
// stay) and clears every slot's seen flag.
void occlusion_fade_update(SceneSlots* slots, KsScene* scene, const OcclusionReads& reads);
// Queues one burst on an emitter of the game's particle system; a zero emitter or count does
// nothing.
void particle_emitter_burst(KsEffects* fx, u64 emitter, const ParticleBurstDesc* desc);
// A burst of count at origin with an orientation and the first two spawn factors, no delay.
void particle_burst(KsEffects* fx, u64 emitter, u32 count, vec3 origin, quat orientation, f32 spawn0, f32 spawn1);
// One burst: count at a point with the fields that are set (zeros are the emitter's own): the
// orientation, colour, the spawn multipliers a, b and d (c stays 1), the scale and the delay.
struct FxBurst {
  ParticleBurstDesc d{};
  FxBurst(u32 count, vec3 at) {
    d.count = count;
    burst_set_position(&d, at);
  }
  FxBurst& rot(quat q) { return burst_set_rotation(&d, q), *this; }
  FxBurst& color(f32 r, f32 g, f32 b, f32 a) { return d.color = ColorF32{r, g, b, a}, *this; }
  FxBurst& mul(f32 a, f32 b, f32 dd = 0.0f) { return d.multipliers[0] = a, d.multipliers[1] = b, d.multipliers[3] = dd, *this; }
  FxBurst& scale(f32 s) { return d.scale = s, *this; }
  FxBurst& later(f32 s) { return d.delay = s, *this; }
  void on(KsEffects* fx, u64 emitter) { particle_emitter_burst(fx, emitter, &d); }
};
// A point on one of the effects' trails (normal null: the ribbon faces the camera; else it lies
// in the plane of that normal) with its width and colour r, g, b, a; and a cut, after which the
// next point starts a new ribbon. A zero trail does nothing.
void fx_trail_point(KsEffects* fx, u64 trail, vec3 position, const vec3* normal, f32 width, const f32 color[4]);
void fx_trail_cut(KsEffects* fx, u64 trail);
// Drops a trail's points; ages every trail by dt seconds.
void fx_trail_clear(KsEffects* fx, u64 trail);
void fx_trail_scroll(KsEffects* fx, f32 dt);

// The per-kind enemy draws of the scene: a hunter record drawn with the slots of a hunter index
// (body 128 + index, parts from hunter_count + 128 + 15 index, tell 60 + index).
void hunter_draw(EnemyDraws out, const EnemyDrawReads& reads, const KsEnemy* hunter, u32 index);
void mire_draw(EnemyDraws out, const EnemyDrawReads& reads, const KsEnemy* hunter, u32 index);
void shrieker_draw(EnemyDraws out, const EnemyDrawReads& reads, const KsEnemy* hunter, u32 index);
void guard_draw(EnemyDraws out, const EnemyDrawReads& reads, const KsEnemy* hunter, u32 index);
// A hunter limb's two bones from slot on: the upper bone, then the scythe (limbs 0, 1) or the
// shank (limbs 2, 3).
void hunter_limb_draw(SceneSlots* slots, u32 slot, const HunterLimb* limb, f32 width, u32 index);
// The flier's wings and sails in four slots from slot on; with a wreck snapshot they fly off
// on their arcs for age seconds. pose.body is the body rotation.
void flier_wings_draw(SceneSlots* slots, u32 slot, const ShriekerPose* pose, vec3 position, f32 age,
                      const WreckSnapshot* snapshot);
// The strike burst of a front claw landing at point; the strongest strike of the frame is kept
// for the sound director.
void claw_strike_fx(KsEffects* fx, KsClawStrike* loudest_claw, const KsEnemy* hunter, u32 limb, vec3 point, f32 scale);
// The detailed hunters the scene build draws with hunter_draw this frame whose poses
// hunter_poses_make may make ahead (0 in the review and the studies, which draw their own).
u32 hunter_poses_count(u32 hunter_count, u32 review_index, u32 study_kind);
// Makes the poses of detailed hunters [first, end) for this frame's draws. The poses are those
// hunter_draw would make itself: lanes may make contiguous shares of them at once (each writes
// its own entries) between the simulation and the scene build.
void hunter_poses_make(KsScene* scene, const EnemyDrawReads& reads, u32 first, u32 end);
// The pass over every enemy slot: draws, spawn breaches, tells, far bodies, the Regent's
// wardens and the frame's hits.
void enemy_pass(EnemyDraws out, const EnemyDrawReads& reads, const FxFrameReads& fx_reads);
// The wrecks of this and the last frames: thrown bodies, ichor jets and pools, splinters.
void wreck_pass(EnemyDraws out, const WreckPassReads& reads);
// The boss of the run with its attack telegraphs, the storm front's strike, the Mires' bile
// shots and the yard gate.
void boss_draw(SceneSlots* slots, KsEffects* fx, const BossDrawReads& reads, const FxFrameReads& fx_reads);
void storm_strike_draw(SceneSlots* slots, KsFightFx* fx, const FrontStrike& strike, const KsCity& city, u32 slash_tick,
                       const SceneWorldReads& reads);
void bile_draw(SceneSlots* slots, const KsBile& bile, const KsBladeSpecials& blade_specials, u32 tick);
void yard_gate_draw(SceneSlots* slots, const KsCity& city, u32 tick);
// The Brood Empress and the Vazer Ovovezaru, drawn from the boss block from the first boss slot.
void empress_draw(SceneSlots* slots, const BossDrawReads& reads);
void vazer_draw(SceneSlots* slots, const BossDrawReads& reads);
// The effects' start-up: the particle system, the textures, the trails and every emitter, made
// through the effects' api (nothing without one).
void particles_setup(KsEffects* fx);
void fx_setup(KsEffects* fx);
// The nine effect texture layers, then a texture of each through the api.
void effects_textures_build(KsEffects* fx);
// The seconds the effects advance this frame: the frame's steps, 0 on screens 1 and 2.
f32 fx_frame_dt(u32 screen, u32 frame_steps);
// The engine's particle and trail systems behind the effects' api (the game with a renderer).
void effects_engine_install(KsEffects* fx, RendererState* renderer);
// Every lane, after the frame's trail points: lane 0 ages the trails by dt, then the lanes build
// the ribbons for the game's camera. Nothing without the engine's trail system.
void effects_trails_frame(const KsEffects& fx, const Camera& camera, f32 dt);
// At shutdown, before the renderer goes: the trail and particle systems and the effect textures.
void effects_engine_release(KsEffects* fx, RendererState* renderer);
// The nine 96 × 96 RGBA8 layers, one after the other, row-major (331,776 bytes).
void effect_texture_pixels(u8* out);
// 2D value noise in [0, 1): hashed lattice values blended by smoothstep.
f32 value_noise2(f32 x, f32 y);
u32 shot_audit_wanted();
// The particle spawn scale of the game's particle system, asked each time: it follows the
// renderer's quality as it changes (1 until the system is set up).
f32 fx_quality(const KsEffects& fx);

