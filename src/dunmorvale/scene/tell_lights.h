// The hunters' tell lights: one small warm light per hunter slot (and one for the boss) that
// deepens and moves over the body during an attack's wind-up and flares towards the camera
// after a hit. Lights are reached through the renderer's local-light calls; a renderer without
// local lights leaves the calls empty and the step changes nothing.
#pragma once

#include "dunmorvale/data/ks_math.h"
#include "base/base.h"
#include "engine/rendering/renderer.h"

struct Camera;
struct ControlsRecord;
struct RendererState;
struct KsEnemy;
struct EcsWorld;
typedef u64 EcsEntity;

#define KS_TELL_LIGHTS 33u
#define KS_TELL_BOSS_LIGHT 32u
#define KS_SETTING_COMBAT_FLASHES 8u

// The tell lights the world look made and the renderer's local-light calls (null: the renderer
// has no local-light feature).
struct KsTellLights {
  u32 count;
  u64 lights[KS_TELL_LIGHTS];
  void (*set_enabled)(void* renderer, u64 light, u32 on);
  void (*update)(void* renderer, u64 light, const RendererLocalLightDesc* desc);
};

// The other kept local lights the world look made, by group (a zero handle: the renderer has
// no local-light feature).
struct KsLightHandles {
  u64 prop;
  u64 scene[9];
  u32 world_count, afterimage_count, hunter_count, extra_count, search_count;
  u64 world[3];
  u64 afterimage[4];
  u64 hunter[32];
  u64 extra[4];
  u64 search[10];
};

// The tell of a hunter's wind-up, 0..1, by kind.
f32 tell_light_tell(const KsEnemy* hunter);
// The light's size by hunter kind.
f32 tell_light_size(u32 kind);

// Moves every tell light for this frame from the hunters of the game's hunter pool. A hunter
// study's subject (null: no study) takes light 0 in place of the pool's first hunter.
// What the tell lights read of the frame: the renderer that holds them, the camera, the settings
// (combat flashes), the run's screen, mode, tick and boss (kind, phase, hull, position, the storm
// craft's first part and the hit flinch weight of its pose).
struct TellLightReads {
  RendererState* renderer;
  const Camera& camera;
  const ControlsRecord& controls;
  u32 screen;
  u32 mode;
  u32 tick;
  u32 boss_kind;
  u32 boss_phase;
  f32 boss_hull;
  vec3 boss_position;
  vec3 storm_part;
  f32 boss_flinch;
};
void tell_lights_step(const KsTellLights& lights, EcsWorld* world, const EcsEntity* hunter_entities, u32 hunter_count,
                      const TellLightReads& reads, const KsEnemy* study_subject);
// The same over a given hunter list (slot i of the list is light i); null entries have no hunter.
void tell_lights_step_hunters(const KsTellLights& lights, const TellLightReads& reads, const KsEnemy* const* hunters,
                              u32 hunter_count, const KsEnemy* study_subject);

