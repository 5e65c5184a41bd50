// Seeded random streams: a one-word stream for the game's randomness and the Rng record the
// particle system seeds. Not thread-safe; each owner keeps its own state.
#pragma once

#include "base/base.h"

enum RngKind : u32 {
  RNG_KIND_XORSHIFT32 = 0,
};

struct Rng {
  u32 kind;     // RNG_KIND_XORSHIFT32, the only kind created
  u64 state;    // xorshift32 uses the low 32 bits
  u64 reserved; // stays 0
};

// One-word stream (mulberry32).
void rng_seed(u32* state, u32 seed);
u32 rng_next_u32(u32* state);

// xorshift32 stream; a seed of 0 becomes 1 since xorshift32 never leaves 0.
Rng* rng_init(Rng* rng, u32 seed);
// lo <= result < hi for lo < hi.
f32 rng_range_f32(Rng* rng, f32 lo, f32 hi);
