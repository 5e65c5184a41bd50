// The homecoming: the debrief scene after a Regent campaign fight. The campaign run the profile
// holds is restored, the frame stands at the south edge of the city with its arc sword drawn,
// and a 480-tick pose script plays while the debrief shows.
#pragma once

#include "base/base.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"

#define KS_HOMECOMING_TICKS 480u
#define KS_HOMECOMING_YAW 3.3115928f

// The debrief's pose script for the current homecoming tick.
// `pose_in` refers to the groups this step writes; its pitch is replaced by the one set here.
void homecoming_debrief_step(KsSword* sword, KsPilotMotion* motion, KsDebrief* debrief, KsKillResults* results, KsGunAim* gun,
                             f32* pilot_pitch, u32 homecoming_ticks, const PilotPoseReads& pose_in);
