// The fight's input records filled from the pilot's groups, for the frame driver and the tests.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/pilot/pilot_records.h"
#include "dunmorvale/weapons/weapons_records.h"

// The pilot's locomotion as the fight reads it.
inline PilotLocoReads pilot_loco_reads(const KsLocomotion& loco) {
  return {.previous_pos = loco.previous_pos, .previous_pos_tick = loco.previous_pos_tick,
          .move_velocity = loco.move_velocity, .turn_rate = loco.turn_rate, .air_time = loco.air_time,
          .dash_timer = loco.dash_timer};
}
// The blade's arc as the sword, the kick and the pilot's motion hold it.
inline BladeArcReads blade_arc_reads(const KsSword& sword, const KsKickSlash& kick_slash, const KsPilotMotion& motion) {
  return blade_arc_of(sword, kick_slash, motion.fall_tick, {.pilot_forward = motion.pilot_forward, .pilot_right = motion.pilot_right});
}
