// Pieces the director's sound modules share, and the event-word answers that section 6 calls in
// its fixed order.
#pragma once

#include "dunmorvale/core/ks_math.h"

struct KsGame;

f32 smoothstep01(f32 x);
// The camera's right axis from its orientation (zero when the quaternion's length is 0).
vec3 sound_camera_right(const KsGame* game);

void prime_sound(KsGame* game);
void guard_sound(KsGame* game);
void fire_sound(KsGame* game);
void impact_sound(KsGame* game, u32 events);
void heavy_swing_sound(KsGame* game);
