// The parts of the hunter record that an area other than the hunters' computes, each written only by
// the area named beside it (and by the frame driver); KsEnemy holds them in place.
#pragma once

#include "dunmorvale/data/ks_math.h"

// The way a walker takes around the blocks, kept by the city's steering (world/): the waypoint it
// heads for (one-based, 0 while the straight way is clear) and the tick it chooses again.
struct HunterRoute {
  u32 waypoint;
  u32 replan_tick;
};
