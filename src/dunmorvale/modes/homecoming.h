// The homecoming: the debrief scene after a Regent campaign fight. The campaign run the profile
// holds is restored, the frame stands at the south edge of the city with its arc sword drawn,
// and a 480-tick pose script plays while the debrief shows.
#pragma once

#include "base/base.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/modes/modes_records.h"

#define KS_HOMECOMING_TICKS 480u
#define KS_HOMECOMING_YAW 3.3115928f

// What the debrief's pose script sets in the sword's, the motion's and the gun's groups, for the
// caller to hand over: the sword in hand at full blend, and the gun's aim from the bowed pitch.
struct HomecomingFrame {
  u32 sword_drawn;
  f32 sword_blend;
  vec3 aim_dir;
  vec3 aim_point;
};
// The debrief's pose script for the current homecoming tick: the fades, the result pose and the
// pitch, and the frame's values it returns. `pose_in` holds the groups as they were before this
// step; the frame is posed with the values set here.
HomecomingFrame homecoming_debrief_step(KsDebrief* debrief, KsKillResults* results, f32* pilot_pitch, u32 homecoming_ticks,
                                        const PilotPoseReads& pose_in);
