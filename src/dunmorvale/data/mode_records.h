// The records the run keeps for its modes: the recovery cache, the convoys and the directives
// board, and the directive bits.
#pragma once

#include "base/base.h"
#include "dunmorvale/data/ks_math.h"

// A supply cache dropped at a kill, and what its pickup gave.
struct KsRecoveryCache {
  vec3 cache_pos;
  u32 cache_tick;  // tick of the drop; 0: no cache
  u32 pickup_tick;
  u32 cache_stage;  // boss kind at the drop
  u32 gave_hull;
  u32 gave_boost;
  u32 gave_reload;
  u32 picked_up;
};

struct KsConvoy {
  u32 launched;     // convoys launched this run; the current convoy's number
  u32 cleared;      // convoys cleared
  u32 launch_tick;  // tick at which the current convoy launched
  u32 clear_tick;   // tick of the last clear
  f32 lift;         // escort lift height the vehicles rise towards (m)
};

// The pose the scene draws a vehicle with: position, rotation (x, y, z, w), three zeros.
struct ConvoyVehiclePose {
  f32 position[3];
  f32 rotation[4];
  f32 zero[3];
};

#define KS_CONVOY_ROAD_Z -121.0f
#define KS_CONVOY_MAX 5u

#define KS_DIRECTIVE_NIGHTFALL 1u
#define KS_DIRECTIVE_ENCIRCLEMENT 2u
#define KS_DIRECTIVE_REDLINE 4u

// The board's state beside the run's directives_open flag.
struct KsDirectiveBoard {
  u32 card_cursor;  // highlighted card 0..2
  u32 preview_set;  // set shown on the board (0..7)
  f32 board_time;   // seconds the board has been open
  f32 flash;        // highlight flash left after a change (s)
};
