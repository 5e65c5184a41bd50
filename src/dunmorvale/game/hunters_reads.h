// The hunters' input records and the groups their steps write, filled from the run's owners'
// fields by the frame driver (and the tests), and the hive director that runs the hive's steps
// and the modes' waves over the run.
#pragma once

#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/combat6_reads.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/spawn_place.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/ks_run.h"
#include "dunmorvale/sound/sound_records.h"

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

// The hive's groups of the run, with the cues its steps raise gathered in cues for
// hive_cues_apply.
inline HiveGroups run_hive_groups(KsRun& run, HiveCues& cues) {
  return {.hive = run.hive, .fronts = run.fronts, .bile = run.bile, .results = run.results, .scoring = run.scoring,
          .raised = cues, .wave = run.wave, .director_clock = run.director_clock, .rng_a = run.rng_a,
          .run_events = run.run_events, .boost = run.boost};
}

inline HiveReads run_hive_reads(const KsRun& run) {
  return {.mode = run.mode, .screen = run.screen, .tick = run.tick,
          .pilot_position = run.pilot_position, .pilot_velocity = run.pilot_velocity,
          .pilot_yaw = run.pilot_yaw, .camera_side = run.camera_side, .mission_time = run.mission_time,
          .seed = run.seed, .boss_kind = run.boss_kind, .boss_phase = run.boss_phase, .boss_yaw = run.boss_yaw,
          .entrance_time = run.entrance_time, .directive_set = run.profile.directive_set,
          .frame_class = run.frame_class, .module_levels = run.module_levels,
          .pilot_forward = run.motion.pilot_forward, .pilot_right = run.motion.pilot_right,
          .stomping = run.motion.stomping, .touchdown_tick = run.motion.touchdown_tick, .air_time = run.loco.air_time,
          .blade = blade_arc_reads(run.sword, run.kick_slash, run.motion),
          .boss_event_point = run.break_event.boss_event_point, .node_hp = run.attack.node_hp,
          .nodes_broken = run.attack.nodes_broken, .boss_body = boss_body_of(run),
          .spawn = run_spawn_reads(run)};
}

inline LightningReads run_lightning_reads(const KsRun& run) {
  return {.boss_kind = run.boss_kind, .screen = run.screen, .stage_tick = run.stage_tick,
          .slash_tick = run.sword.slash_tick};
}

// Passes the cues the hive's steps raised on to the sound's cues: the hive word's bits, and the
// guard's call on this tick.
void hive_cues_apply(KsSoundCues* cues, const HiveCues& raised, u32 tick);
// Runs one of the hive's steps, step(groups, reads), on the run and passes the cues it raised on
// to the sound's cues.
template <class Step>
void run_hive_step(KsRun* run, Step step) {
  HiveCues cues{};
  step(run_hive_groups(*run, cues), run_hive_reads(*run));
  hive_cues_apply(&run->cues, cues, run->tick);
}
// One tick of the hive: the Backlash and Talon waves, or the census of the hunters that belong,
// then the boss's escorts, or the guards' calls and the survival, raid or front waves.
void hive_director(KsRun* run, EncounterList* list, const KsCity* city, u32 boss_on);
// The pursuit system: every hunter's step toward the pilot, once the pilot has stepped this tick
// (or the run has started).
void pursue_system(EcsIter* it);
