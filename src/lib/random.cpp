/*
 * Advances two independent streams kept in caller-owned state: an additive counter mixed into each
 * output, and a xorshift word whose top 23 bits become a float.
 */
#include "lib/random.h"

#include <cstring>

void rng_seed(u32* state, u32 seed) { *state = seed; }

u32 rng_next_u32(u32* state) {
  *state += 0x6D2B79F5u;
  u32 z = *state;
  z = (z ^ (z >> 15)) * (z | 1u);
  z ^= z + (z ^ (z >> 7)) * (z | 61u);
  return z ^ (z >> 14);
}

Rng* rng_init(Rng* rng, u32 seed) {
  rng->kind = RNG_KIND_XORSHIFT32;
  rng->state = seed ? seed : 1u;
  rng->reserved = 0;
  return rng;
}

f32 rng_range_f32(Rng* rng, f32 lo, f32 hi) {
  u32 x = (u32)rng->state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  rng->state = x;
  u32 bits = (x >> 9) | 0x3F800000u;  // mantissa over 1.0: a value in [1, 2)
  f32 one_to_two;
  memcpy(&one_to_two, &bits, sizeof bits);
  // Mantissa bits of zero give exactly lo.
  return lo + (hi - lo) * (one_to_two - 1.0f);
}
