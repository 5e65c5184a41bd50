// The run groups the hunters own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// One bile glob of the run's bile list (at most 6).
struct BileShot {
  vec3 from;
  vec3 target;
  vec3 start;
  u32 start_tick;
  u32 flight_ticks;
  u32 variant;
  u32 flag;
};

// A storm-front lightning strike: where it lands, its warning and impact ticks and the front's
// strike schedule. event_bits: 1 placed, 2 warning, 4 impact, 8 turned back (cleared by sound).
struct FrontStrike {
  vec3 point;
  u32 start_tick;
  u32 warn_tick;
  u32 impact_tick;
  u32 next_tick;
  u32 event_bits;
  u32 strike_count;
  u32 redirect_count;
  u32 pending;
  u32 redirected;
};

// Strike announcement, dive and wing-flap cues.
struct KsStrikeCues {
  vec3 strike_position;
  u32 strike_flags;
  u32 strike_tick;
  u32 strike_side;
  u32 dive_strike_tick;
  vec3 dive_strike_target;
  vec3 dive_strike_from;
  u32 flier_cue_flags;
  vec3 dive_begin_point;
  vec3 dive_warn_point;
  vec3 flap_point;
  u32 flap_tick;
};

// Bile in flight and its cues.
struct KsBile {
  u32 glob_count;
  BileShot bile_shots[6];
  u32 glob_events;
  vec3 spit_point;
  f32 glob_warning;
  vec3 spit_warning_point;
  u32 bolt_hits;
};

// Hive director.
struct KsHive {
  u32 spawn_serial;
  u32 escorts_spawned;
  f32 queen_timer;
  u32 queen_spawns;
  vec3 call_point;
  u32 champion_arrive_tick;
  u32 champion_break_tick;
  vec3 champion_point;
  u32 backlash_wave_tick;
  u32 rift_count;
};

// Ecology pressure: the tick of the next check.
struct KsEcology {
  u32 ecology_tick;
};

// The fronts: storm-front lightning, the hive front's rifts and breaches (the bosses' flight and
// glow on them are the bosses' KsBossFronts).
struct KsFronts {
  FrontStrike front_strike;
  vec3 rifts[6];
  vec3 breach_a;
  vec3 breach_b;
  u32 breach_state;
  u32 breach_a_rift;
  u32 breach_b_rift;
  u32 sealed_tick;
  u32 volley_tick;
};
