// The hunters' input records filled from the whole run record, for the steps that still hold the
// run and for the frame driver and the tests. Once every caller takes its records from the driver,
// these builders belong with the driver alone.
#pragma once

#include "dunmorvale/hunters/spawn_place.h"

inline BossApproach run_boss_approach(const KsRun& run) {
  return {.mode = run.mode, .boss_kind = run.boss_kind, .boss_phase = run.boss_phase, .tick = run.tick,
          .kills = run.kills, .stage_tick = run.stage_tick, .stage_kills = run.stage_kills,
          .pilot_position = run.pilot_position};
}

inline SpawnReads run_spawn_reads(const KsRun& run) {
  return {.approach = run_boss_approach(run), .pilot_velocity = run.pilot_velocity,
          .pilot_forward = run.motion.pilot_forward, .pilot_right = run.motion.pilot_right,
          .muzzle_point = run.camera.muzzle_point, .mission_time = run.mission_time, .air_time = run.loco.air_time,
          .wave = run.wave, .seed = run.seed, .difficulty = run.difficulty, .kick_hit_tick = run.shots.kick_hit_tick,
          .stomp_tick = run.motion.stomp_tick, .fire_held = run.controls.fire_held, .aim = run.controls.aim};
}
