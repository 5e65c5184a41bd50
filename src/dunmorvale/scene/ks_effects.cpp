// The game's particle bursts: handed to the particle system the effects set up.
#include "dunmorvale/core/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"

void particle_emitter_burst(KsGame* game, u64 emitter, const ParticleBurstDesc* desc) {
  if (!emitter || !desc || desc->count == 0) return;
  KsEffects* fx = &game->effects;
  if (fx->burst) fx->burst(fx->particles, emitter, desc);
}

void particle_burst(KsGame* game, u64 emitter, u32 count, vec3 origin, quat orientation, f32 spawn0, f32 spawn1) {
  ParticleBurstDesc d{};
  d.count = count;
  d.position = origin;
  d.rotation = orientation;
  d.multipliers[0] = spawn0;
  d.multipliers[1] = spawn1;
  particle_emitter_burst(game, emitter, &d);
}
