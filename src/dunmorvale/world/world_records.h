// The world's records: the city layout KsCity that every area above the world reads, and the
// run group the world owns, which the driver composes into the run record and every other area
// reads only as the driver hands it over.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "engine/physics/physics_query.h"

// City collision and yard gates: the pilot's knockback velocity (m/s, written by the damage
// code, decayed by the city move), the last gate hit and the centre of the last breached gate.
struct KsYardContact {
  vec3 pilot_knockback;
  u32 gate_hit_tick;
  vec3 gate_hit_point;
  vec3 gate_breach_point;
};

// KsCity: the city layout.

struct CityWaypoint {
  f32 x, y, z;
  f32 cost;
  u32 done;
  u32 link_count;
  u8 links[256];
};

struct YardGate {
  u32 hits;
  u32 breached_tick;
  vec3 push_dir;
};

struct KsCity {
  u32 waypoint_count;
  CityWaypoint waypoints[256];
  u32 route_gate_mask;
  u32 route_tick;
  vec3 route_goal;
  vec3 route_goal_free;
  // Blocks are engine colliders (always boxes here), so the engine's ray query tests them.
  u32 block_count;
  Collider blocks[64];
  u32 overhead_count;
  Collider overhead[24];
  u32 gate_first;
  u32 gate_count;
  YardGate gates[6];
};
