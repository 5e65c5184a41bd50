// Pieces the director's sound modules share, and the event-word answers that section 6 calls in
// its fixed order.
#pragma once

#include "dunmorvale/core/ks_math.h"

struct KsGame;

// x²(3 − 2x) of x limited to 0..1.
f32 smoothstep01(f32 x);
// The music's impact duck as a factor for the effects beds: 1 − smoothstep(timer × 20) × depth.
f32 impact_duck_factor(const KsGame* game);
// The camera's right axis from its orientation (zero when the quaternion's length is 0).
vec3 sound_camera_right(const KsGame* game);

// A hunter's call or snap at a position; a clip that is not loaded is replaced by the chirr.
u64 hunter_voice(KsGame* game, u64 sound, vec3 position, f32 gain, f32 pitch);

void prime_sound(KsGame* game);
void guard_sound(KsGame* game);
void fire_sound(KsGame* game);
void impact_sound(KsGame* game, u32 events);
void heavy_swing_sound(KsGame* game);
void launch_sound(KsGame* game);
void swing_sound(KsGame* game);
void landing_stride_sound(KsGame* game, u32 events);
void turn_sound(KsGame* game);
void hull_hit_sound(KsGame* game, u32 events);
void pickup_sounds(KsGame* game, u32 events);
