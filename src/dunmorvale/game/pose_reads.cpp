// The poses' input records.
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/ks_run.h"

// Takes motion through motion_pose_reads, as pilot_pose_reads does, so both records draw on the
// same conversion.
KillPushReads kill_push_reads(const KsRun& run) {
  return KillPushReads{
      .motion = motion_pose_reads(run.motion), .second_swing = run.sword.second_swing, .pilot_position = run.pilot_position, .tick = run.tick};
}
