// What the game draws through: the scene's model slots with their render interpolation, segment
// models, the occlusion fade of a slot, the particle bursts of the effects and the per-kind enemy
// draws. The simulation never calls these; the frame side does, on lane 0.
#pragma once

#include "dunmorvale/core/ks_math.h"
#include "dunmorvale/core/pose_types.h"

struct KsGame;
struct KsEnemy;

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
};

// One particle burst: count, world origin, orientation taking the emitter's +z onto the burst
// direction (all zero: the emitter's own), delay in seconds (0: this frame) and four spawn
// factors (each multiplies an emitter parameter; 0 means 1).
struct ParticleBurstDesc {
  u32 count;
  vec3 origin;
  quat orientation;
  f32 delay;
  f32 spawn[4];
};

// The particle system and the emitters the game's effects burst on (0: not made). The burst
// function queues a burst on the particle system; until one is installed a burst goes nowhere.
struct KsEffects {
  void* particles;
  u64 spatter_emitter[2];
  u64 ground_emitter;
  u64 event_emitter;
  u64 strike_emitter;
  u64 side_emitter;
  u64 parry_side_emitter;
  u64 impact_emitter;
  u64 nova_emitter;
  void (*burst)(void* particles, u64 emitter, const ParticleBurstDesc* desc);
  // The fading wreck copies on screen, oldest first (each keeps its kill tick).
  u32 wreck_copy_count;
  WreckSnapshot wreck_copies[48];
};

// Shows a model kind in a slot this frame: makes, moves or replaces the slot's instance and
// interpolates the interpolating kinds between ticks.
void model_slot_submit(KsGame* game, u32 slot, u32 kind, vec3 position, quat rotation, vec3 scale);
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
void segment_draw(KsGame* game, u32 slot, u32 kind, vec3 a, vec3 b, f32 thickness);
// A model starting at from, its +z toward to, scaled (thickness, thickness, length).
void beam_between(KsGame* game, u32 slot, u32 kind, vec3 from, vec3 to, f32 thickness);
// Sets a slot's fade level round(12·fade); level 0 restores the model's own materials.
void occlusion_fade_apply(KsGame* game, ModelSlot* slot, f32 fade);
// End of the frame's scene: hides the slots nobody submitted this frame (their instances
// stay) and clears every slot's seen flag.
void occlusion_fade_update(KsGame* game);
// Queues one burst on an emitter of the game's particle system; a zero emitter or count does
// nothing.
void particle_emitter_burst(KsGame* game, u64 emitter, const ParticleBurstDesc* desc);
// A burst of count at origin with an orientation and the first two spawn factors, no delay.
void particle_burst(KsGame* game, u64 emitter, u32 count, vec3 origin, quat orientation, f32 spawn0, f32 spawn1);

// The per-kind enemy draws of the scene: a hunter record drawn with the slots of a hunter index.
void hunter_draw(KsGame* game, const KsEnemy* hunter, u32 index);
void mire_draw(KsGame* game, const KsEnemy* hunter, u32 index);
void shrieker_draw(KsGame* game, const KsEnemy* hunter, u32 index);
void guard_draw(KsGame* game, const KsEnemy* hunter, u32 index);
