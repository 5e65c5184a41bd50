// The game's particle bursts: handed to the particle system the effects set up.
#include "dunmorvale/scene/ks_scene.h"

// Passes bursts and trail points on through the optional calls of KsParticleApi: a zero emitter or
// trail handle, a zero count or an absent call makes the request do nothing, so callers need no
// checks of their own.
void particle_emitter_burst(KsEffects* fx, u64 emitter, const ParticleBurstDesc* desc) {
  if (!emitter || !desc || desc->count == 0) return;
  if (fx->api.burst) fx->api.burst(fx->particles, emitter, desc);
}

void particle_burst(KsEffects* fx, u64 emitter, u32 count, vec3 origin, quat orientation, f32 spawn0, f32 spawn1) {
  ParticleBurstDesc d{};
  d.count = count;
  burst_set_position(&d, origin);
  burst_set_rotation(&d, orientation);
  d.multipliers[0] = spawn0;
  d.multipliers[1] = spawn1;
  particle_emitter_burst(fx, emitter, &d);
}

void fx_trail_point(KsEffects* fx, u64 trail, vec3 position, const vec3* normal, f32 width, const f32 color[4]) {
  if (!trail || !fx->api.trail_point) return;
  const f32 p[3] = {position.x, position.y, position.z};
  // A null normal is passed on as null, not as these zeros, since null is what tells the trail
  // system to face the ribbon to the camera.
  const f32 n[3] = {normal ? normal->x : 0.0f, normal ? normal->y : 0.0f, normal ? normal->z : 0.0f};
  fx->api.trail_point(fx->trails, trail, p, normal ? n : nullptr, width, color);
}

void fx_trail_cut(KsEffects* fx, u64 trail) {
  if (trail && fx->api.trail_cut) fx->api.trail_cut(fx->trails, trail);
}

void fx_trail_clear(KsEffects* fx, u64 trail) {
  if (trail && fx->api.trail_clear) fx->api.trail_clear(fx->trails, trail);
}

void fx_trail_scroll(KsEffects* fx, f32 dt) {
  if (fx->trails && fx->api.trail_scroll) fx->api.trail_scroll(fx->trails, dt);
}
