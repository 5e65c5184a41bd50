// How many mutated inputs the decoders' robustness tests try (QN_MESH_MUTATIONS overrides).
#pragma once

#include <stdlib.h>

#include "base/base.h"

inline u32 mutation_count() {
  const char* env = getenv("QN_MESH_MUTATIONS");
  return env ? (u32)strtoul(env, nullptr, 10) : 10000u;
}
