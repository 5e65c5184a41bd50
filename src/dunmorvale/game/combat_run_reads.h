// The hit records and the boss's body filled from the whole run record, for the frame driver and
// weapons' and bosses' folders that still hold the run, and (through game/pose_reads.h and
// game/hunters_reads.h) for the frame driver and the tests. Once those steps take their records
// from the driver, these builders belong with the driver alone.
#pragma once

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/ks_run.h"

inline HitGroups run_hit_groups(KsRun& run) {
  return {.damage = run.damage, .overdrive = run.overdrive, .break_event = run.break_event,
          .pilot_hit = run.pilot_hit, .yard = run.yard, .overheat = run.overheat, .scoring = run.scoring,
          .results = run.results, .style = run.style, .hull = run.hull, .boost = run.boost, .heat = run.heat,
          .run_events = run.run_events, .hit_serial = run.hit_serial, .hit_level = run.hit_level};
}

inline HitReads run_hit_reads(const KsRun& run) {
  return {.tick = run.tick, .mode = run.mode, .difficulty = run.difficulty, .kit = run.kit, .stress = run.stress,
          .frame_class = run.frame_class, .module_levels = run.module_levels, .pilot_position = run.pilot_position,
          .motion = {.pilot_forward = run.motion.pilot_forward, .pilot_right = run.motion.pilot_right},
          .loco = {.previous_pos = run.loco.previous_pos, .previous_pos_tick = run.loco.previous_pos_tick,
                   .move_velocity = run.loco.move_velocity, .turn_rate = run.loco.turn_rate,
                   .air_time = run.loco.air_time, .dash_timer = run.loco.dash_timer},
          .second_swing = run.sword.second_swing};
}

// The boss's body as the run holds it.
inline BossBody boss_body_of(const KsRun& run) {
  return {.kind = run.boss_kind, .position = run.boss_position, .yaw = run.boss_yaw, .boss_bob = run.attack.boss_bob,
          .boss_crouch = run.attack.boss_crouch, .node_fade = run.attack.node_fade,
          .storm = storm_segments(run.boss_fronts.storm_parts)};
}
