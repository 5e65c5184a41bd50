// The inputs the fight's steps read, filled from a test's run record: the boss body the boss
// point and walker leg functions read, one tick of the walker legs under the run's boss, what a
// hunter's step, a flier's dive choice, the wave kinds and the attack hit tests read, and a
// hit-stop request against the run.
#pragma once

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/combat6_reads.h"
#include "dunmorvale/game/ks_run.h"

inline void run_walker_legs_step(KsRun* run, vec3 previous_position) {
  walker_legs_step(&run->walker, boss_body_of(*run), previous_position, run->boss_stagger, run->boss_recoil,
                   run->boss_windup);
}

inline HunterReads run_hunter_reads(const KsRun& run) {
  return {.pilot_position = run.pilot_position,
          .pilot_velocity = run.pilot_velocity,
          .pilot_stepped = run.pilot_update.pilot_stepped,
          .tick = run.tick,
          .mission_time = run.mission_time,
          .stress = run.stress,
          .run_started = run.run_started};
}

inline DiveReads run_dive_reads(const KsRun& run) {
  return {.pilot_position = run.pilot_position,
          .pilot_right = run.motion.pilot_right,
          .camera_eye = run.camera.camera_eye,
          .camera_side = run.camera_side,
          .mode = run.mode,
          .loco = pilot_loco_reads(run.loco)};
}

inline PilotTrack run_pilot_track(const KsRun& run) {
  return {.position = run.pilot_position, .loco = pilot_loco_reads(run.loco), .tick = run.tick};
}

inline u32 run_boss_attack_hits(const KsRun& run, const KsCity* city, vec3* contact) {
  const BossAttackShape shape{.attack_kind = run.attack.attack_kind, .attack_aim = run.attack.attack_aim,
                              .attack_origin = run.attack.attack_origin, .attack_end = run.attack.attack_end,
                              .air_volley = run.behemoth.air_volley,
                              .side_shot_end_left = run.behemoth.side_shot_end_left,
                              .side_shot_end_right = run.behemoth.side_shot_end_right};
  return boss_attack_hits_pilot(run_pilot_track(run), run.boss_kind, run.boss_phase, run.boss_yaw, shape, city,
                                contact);
}

inline WaveKindReads run_wave_kind_reads(const KsRun& run) {
  return {.mission_time = run.mission_time, .wave = run.wave, .boss_kind = run.boss_kind, .seed = run.seed,
          .mode = run.mode, .air_time = run.loco.air_time};
}

inline void run_hit_stop_request(KsRun* run, u32 level, vec3 point, f32 strength) {
  const HitStopReads reads{.tick = run->tick, .second_swing = run->sword.second_swing,
                           .pilot_position = run->pilot_position, .pilot_right = run->motion.pilot_right};
  hit_stop_request(&run->hit_serial, &run->hit_level, &run->damage, reads, level, point, strength);
}
