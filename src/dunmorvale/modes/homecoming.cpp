// The homecoming start and its debrief pose script.
#include "dunmorvale/modes/homecoming.h"

#include <math.h>

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/poses/run_reads.h"

static f32 smooth(f32 x) {
  const f32 c = clamp01(x);
  return c * c * (3.0f - 2.0f * c);
}

void homecoming_debrief_step(KsSword* sword, KsPilotMotion* motion, KsDebrief* debrief, KsKillResults* results, KsGunAim* gun,
                             f32* pilot_pitch, u32 homecoming_ticks, const PilotPoseReads& pose_in) {
  KsSword& sw = *sword;
  KsPilotMotion& mo = *motion;
  KsDebrief& de = *debrief;
  KsKillResults& re = *results;
  KsGunAim& gu = *gun;
  sw.sword_drawn = 1;
  mo.sword_blend = 1.0f;
  const f32 t = (f32)homecoming_ticks;
  de.home_fade_a = (1.0f - smooth((t - 304.0f) / 76.0f)) * smooth((t - 197.0f) / 79.0f);
  de.home_fade_b = smooth((t - 324.0f) / 76.0f);
  const f32 bow = smooth((t - 187.0f) / 146.0f);
  re.result_pose[2] = 0.65f * smooth((t - 23.0f) / 158.0f) - 0.32f - 0.48f * bow;
  re.result_pose[3] =
      0.16f * smooth((t - 335.0f) / 83.0f) + 0.17f * smooth((t - 12.0f) / 133.0f) + 0.18f - 0.51f * bow;
  const f32 pitch = -0.42f - 0.18f * smooth((t - 310.0f) / 77.0f);
  *pilot_pitch = pitch;
  const f32 yaw = pose_in.pilot_yaw;
  gu.aim_dir = vec3{cosf(pitch) * sinf(yaw), sinf(pitch), cosf(pitch) * cosf(yaw)};
  // The pose reads the groups written above through its references; only the pitch is a copy.
  PilotPoseReads in = pose_in;
  in.pilot_pitch = pitch;
  MechPose pose;
  mech_base_pose_now(&pose, in);
  const MechArmPose gun_arm = mech_arm_solve(in, &pose, -1.0f);
  gu.aim_point = gun_arm.hand + gu.aim_dir * 4.0f;
}

void homecoming_start(KsRun* run) {
  const u32 seed = run->seed, research_gain = run->progress.research_gain;
  const u32 first_clear = run->progress.regent_first_clear, directive_mark = run->progress.new_directive_mark;
  const ProfileRecord p = run->profile;
  run_start(run, &p, SCREEN_RESULT);
  run->tick = p.run_ticks;
  run->kills = p.run_kills;
  run->results.run_research = p.run_research;
  run->attack.dodge_count = p.run_dodges;
  run->rank = p.run_rank;
  run->hull = (f32)p.run_hull;
  run->max_hull = (f32)p.run_max_hull;
  run->mission_time = (f32)run->tick / kTicksPerSecond;
  run->seed = seed;
  run->progress.research_gain = research_gain;
  run->progress.regent_first_clear = first_clear;
  run->progress.new_directive_mark = directive_mark;
  run->boss_kind = BOSS_REGENT;
  run->modes.homecoming_result = 1;
  run->pilot_position = vec3{0.0f, 0.0f, -70.0f};
  run->pilot_yaw = KS_HOMECOMING_YAW;
  const f32 s = sinf(KS_HOMECOMING_YAW), c = cosf(KS_HOMECOMING_YAW);
  run->motion.pilot_forward = vec3{s, 0.0f, c};
  run->motion.pilot_right = vec3{-c, 0.0f, s};
  run->camera.camera_eye = vec3{6.0f, run->pilot_position.y + 3.0f, run->pilot_position.z - 20.0f};
  homecoming_debrief_step(&run->sword, &run->motion, &run->debrief, &run->results, &run->gun, &run->pilot_pitch, run->modes.homecoming_ticks,
                          pilot_pose_reads(*run));
  QN_LOG_INFO("dunmorvale", "KS homecoming seed % kills % research %", run->seed, run->kills, run->progress.research_gain);
}
