// The input record of the frame's fight effects, which reads the pilot's pose reads.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/pilot/pilot_records.h"
#include "dunmorvale/poses/poses_records.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/hunters/hunters_records.h"

// What the frame's fight effects read of the run besides the frame's reads (FxFrameReads): the
// groups whose events and points turn into bursts, the boss's body, the pilot's pose reads,
// this frame's kill queue, the steps' event word, the mode, the kit, the boss's phase, the
// camera distance and the pilot's velocity.
struct FightFxReads {
  const KsPilotShared& shared;
  const KsSunbreakBeam& sunbreak;
  const KsPilotMotion& motion;
  const KsSword& sword;
  const KsKickSlash& kick_slash;
  const KsLocomotion& loco;
  const KsPilotCamera& camera;
  const KsStrikeCues& strikes;
  vec3 strike_warn_point;  // the encounter's warned strike and the last strike's end point
  vec3 strike_end_point;
  const KsWalker& walker;
  const KsPilotUpdate& pilot_update;
  const KsHive& hive;
  const KsShots& shots;
  const KsWeaponsStep& weapons;
  const KsOverdrive& overdrive;
  const KsPilotStance& stance;
  const KsCampaign& campaign;
  const KsModeFlow& modes;
  const KsDamage& damage;
  const KsBladeSpecials& blade_specials;
  const KsBossAttack& attack;
  BossBody boss_body;
  PilotPoseReads pilot_pose;
  const WreckSnapshot* wrecks;
  u32 wreck_count;
  u32 run_events;
  u32 mode;
  u32 kit;
  u32 boss_phase;
  f32 camera_dist;
  vec3 pilot_velocity;
};
