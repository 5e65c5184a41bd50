// The hunters' input records and the groups their steps write, filled from the run's owners'
// fields by the frame driver (and the tests), and the hive director that runs the hive's steps
// and the modes' waves over the run.
#pragma once

#include "dunmorvale/combat/run_reads.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/spawn_place.h"

struct EcsIter;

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

inline HiveGroups run_hive_groups(KsRun& run) {
  return {.hive = run.hive, .fronts = run.fronts, .bile = run.bile, .results = run.results, .scoring = run.scoring,
          .cues = run.cues, .wave = run.wave, .director_clock = run.director_clock, .rng_a = run.rng_a,
          .run_events = run.run_events, .boost = run.boost};
}

inline HiveReads run_hive_reads(const KsRun& run) {
  return {.mode = run.mode, .screen = run.screen, .tick = run.tick,
          .pilot_position = run.pilot_position, .pilot_velocity = run.pilot_velocity,
          .pilot_yaw = run.pilot_yaw, .camera_side = run.camera_side, .mission_time = run.mission_time,
          .seed = run.seed, .boss_kind = run.boss_kind, .boss_phase = run.boss_phase, .boss_yaw = run.boss_yaw,
          .entrance_time = run.entrance_time, .directive_set = run.profile.directive_set,
          .frame_class = run.frame_class, .module_levels = run.module_levels, .motion = run.motion,
          .loco = run.loco, .sword = run.sword, .kick_slash = run.kick_slash, .attack = run.attack,
          .boss_body = boss_body_of(run),
          .spawn = run_spawn_reads(run)};
}

inline LightningReads run_lightning_reads(const KsRun& run) {
  return {.boss_kind = run.boss_kind, .screen = run.screen, .stage_tick = run.stage_tick,
          .slash_tick = run.sword.slash_tick};
}

// One tick of the hive: the Backlash and Talon waves, or the census of the hunters that belong,
// then the boss's escorts, or the guards' calls and the survival, raid or front waves.
void hive_director(KsRun* run, EncounterList* list, const KsCity* city, u32 boss_on);
// The pursuit system: every hunter's step toward the pilot, once the pilot has stepped this tick
// (or the run has started).
void pursue_system(EcsIter* it);
