// The city: its fixed blocks and yard gates, the geometry queries every system asks of it,
// the hunters' route field and the pilot frame's collision. All of it works on KsCity.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/world/world_records.h"

inline PhysicsVec3 to_physics(vec3 v) { return PhysicsVec3{v.x, v.y, v.z}; }
inline vec3 from_physics(PhysicsVec3 v) { return vec3{v.x, v.y, v.z}; }

// Layout.
void city_build(KsCity* city);
void city_nav_build(KsCity* city);

// Yard gates. A hit raises the hit (and, on a breach, the glass burst) bit in the run's event
// word and notes where and when in the yard contact; a breach without a sideways push falls the
// way the pilot faces.
void yard_gates_reset(KsCity* city);
void yard_gate_hit(KsCity* city, KsYardContact* yard, u32* run_events, u32 tick, vec3 pilot_forward, vec3 hit_point,
                   vec3 source_point, u32 hits);
void yard_gate_damage(KsCity* city, KsYardContact* yard, u32* run_events, u32 tick, vec3 pilot_forward, u32 gate, vec3 push,
                      u32 hits, vec3 hit_point);

// Queries. Rays are an origin and a displacement; fractions are of the displacement.
u32 block_segment_test(const KsCity* city, vec3 a, vec3 b, f32 radius);
// Bit g for every gate still standing, plus 0x80 for the solid blocks.
u32 city_standing_gate_mask(const KsCity* city);
f32 city_line_of_fire(const KsCity* city, vec3 origin, vec3 delta);
f32 city_ray_fraction(const KsCity* city, vec3 origin, vec3 delta);
f32 city_ray_fraction_wide(const KsCity* city, vec3 origin, vec3 delta, vec3 side);
f32 span_segment_fraction(vec3 origin, vec3 delta);
vec3 span_ceiling_clamp(vec3 base, vec3* offset);
vec3 city_clip_segment(const KsCity* city, vec3 from, vec3 to);
u32 city_segment_clear(const KsCity* city, vec3 a, vec3 b);
u32 city_space_free(const KsCity* city, vec3 a, vec3 b);

// Routes and collision.
void city_route_update(KsCity* city, vec3 goal, u32 now);
vec3 city_push_out(const KsCity* city, vec3 p);
// The point a walker at `position` heads for on its way to `goal`; `variant` picks its side of the
// direct line and `slot` staggers its re-plan tick.
vec3 city_steer_around(HunterRoute* route, vec3 position, u32 variant, u32 slot, const KsCity* city, vec3 goal,
                       u32 now);
// What the pilot frame's move through the city reads of the pilot's state.
struct PilotMoveReads {
  u32 tick;
  u32 hit_tick;      // the last hull hit's, whose knockback lasts 15 ticks
  f32 dash_timer;    // a dash above 0.52 s smashes a gate and drops the knockback
  vec3 dash_dir;
  vec3 pilot_forward;
};
// A hull hit's knockback, which the frame's city move carries and decays.
void yard_knockback_push(KsYardContact* yard, vec3 knockback);
// Moves the frame by its velocity and knockback for one tick, stopped by the blocks and the span
// deck; 1 when it stands on something. A dash through a standing gate damages it.
u32 pilot_city_move(KsCity* city, KsYardContact* yard, u32* run_events, vec3* pilot_position, vec3* pilot_velocity,
                    const PilotMoveReads& in);

