// The capacity plan of renderer_init.cpp: the table sizes a renderer is made with, worked out from
// its init desc and the lane count before anything is allocated.
#pragma once

#include "base/base.h"

struct RendererInitDesc;

struct RendererPools {
  u32 S, V, T, P, MI, MM, L, SK, K, TR, Bs, B, H, N, NB;
  u32 Y, Z, W;
  u32 cpu_palette_end, full_palette_end;
  u64 instance_table_units;
};

// Capacity planning, a pure function of the desc (defaults applied) and the lane count.
RendererPools renderer_plan_pools(const RendererInitDesc* d, u32 lanes);
void renderer_apply_desc_defaults(RendererInitDesc* d);
