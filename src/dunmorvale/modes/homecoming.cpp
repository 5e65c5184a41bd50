// The homecoming's debrief pose script. Its start rebuilds the run and is the driver's.
#include "dunmorvale/modes/homecoming.h"

#include <math.h>

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/modes/modes_records.h"

static f32 smooth(f32 x) {
  const f32 c = clamp01(x);
  return c * c * (3.0f - 2.0f * c);
}

HomecomingFrame homecoming_debrief_step(KsDebrief* debrief, KsKillResults* results, f32* pilot_pitch, u32 homecoming_ticks,
                                        const PilotPoseReads& pose_in) {
  KsDebrief& de = *debrief;
  KsKillResults& re = *results;
  HomecomingFrame out{.sword_drawn = 1, .sword_blend = 1.0f, .aim_dir = {}, .aim_point = {}};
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
  out.aim_dir = vec3{cosf(pitch) * sinf(yaw), sinf(pitch), cosf(pitch) * cosf(yaw)};
  // The frame is posed with what this step set: the sword, the result pose, the pitch and the aim.
  // The step's own copies of the pose reads, not the run's groups.
  SwordPoseReads held_sword = pose_in.sword;
  MotionPoseReads held_motion = pose_in.motion;
  GunPoseReads held_gun = pose_in.gun;
  held_sword.sword_drawn = out.sword_drawn;
  held_motion.sword_blend = out.sword_blend;
  held_gun.aim_dir = out.aim_dir;
  PilotPoseReads in = pose_in;
  in.sword = held_sword;
  in.motion = held_motion;
  for (u32 i = 0; i < 4; i++) in.results.result_pose[i] = re.result_pose[i];
  in.gun = held_gun;
  in.pilot_pitch = pitch;
  MechPose pose;
  mech_base_pose_now(&pose, in);
  const MechArmPose gun_arm = mech_arm_solve(in, &pose, -1.0f);
  out.aim_point = gun_arm.hand + out.aim_dir * 4.0f;
  return out;
}

