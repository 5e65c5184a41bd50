// The fight's input records filled from the pilot's groups, for the frame driver and the tests.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/ks_records.h"

// The pilot's locomotion as the fight reads it.
inline PilotLocoReads pilot_loco_reads(const KsLocomotion& loco) {
  return {.previous_pos = loco.previous_pos, .previous_pos_tick = loco.previous_pos_tick,
          .move_velocity = loco.move_velocity, .turn_rate = loco.turn_rate, .air_time = loco.air_time,
          .dash_timer = loco.dash_timer};
}
