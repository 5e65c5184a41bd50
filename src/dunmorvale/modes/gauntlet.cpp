// The Gauntlet's board, leg starts and result pose. The splits are taken by the encounter tick
// when a leg's boss goes down and the route choice by the mode flow; both come back here.
#include "dunmorvale/modes/gauntlet.h"

#include <math.h>

#include "dunmorvale/data/ks_math.h"
#include "lib/log.h"
#include "dunmorvale/modes/run_rules.h"

namespace {


struct Kit {
  u32 run_kit;
  f32 hull;
  u32 storm_core, swarm_core;
  u32 module7, module8;
};
constexpr Kit kKits[3] = {
    {1, 1250.0f, 0, 0, 1, 0},  // bastion
    {3, 1000.0f, 1, 0, 1, 1},  // arc
    {2, 1000.0f, 0, 1, 2, 2},  // brood
};
constexpr u32 kLegBoss[3] = {0, 2, 4};

// The loadout of a leg: the kit's, then every route reward taken before this leg.
void leg_loadout(KsRun* run, u32 kit, u32 leg, u32 path) {
  const Kit& k = kKits[kit];
  u32* lv = run->module_levels;
  run->kit = k.run_kit;
  run->hull = run->max_hull = k.hull;
  run->storm_core = k.storm_core;
  run->swarm_core = k.swarm_core;
  lv[MODULE_COOLING] = lv[MODULE_MASTERY] = 1;
  lv[MODULE_MISSILES] = k.module7;
  lv[MODULE_DRONES] = k.module8;
  if (leg >= 1) {
    if (path & 1u)
      lv[MODULE_DRONES] += 1;
    else
      lv[MODULE_DAMAGE] = 2;
  }
  if (leg >= 2) {
    if (path & 2u) {
      run->hull += 240.0f;
      run->max_hull += 240.0f;
    } else {
      lv[MODULE_FIRE_RATE] = 3;
    }
  }
}

f32 smooth(f32 x) { return sat_s(x); }

}  // namespace

u32 kit_unlocked(const ProfileRecord& profile, u32 kit) {
  return kit < 3 && profile.research >= 23 + 13 * kit && (profile.owned_kits & 6u) != 0;
}

void gauntlet_board_step(KsRun* run) {
  if (!run->overlays.gauntlet_board_open) {
    run->overlays.gauntlet_board_open = 1;
    QN_LOG_INFO("dunmorvale", "KS Gauntlet board research %", run->profile.research);
    return;
  }
  const KsControls& c = run->controls;
  if (c.gauntlet_request || c.dash_pressed || c.pause_request) {
    run->overlays.gauntlet_board_open = 0;
    return;
  }
  KsGauntlet& g = run->overlays.gauntlet;
  if (c.option_pick >= 1 && c.option_pick <= 3) {
    g.kit = c.option_pick - 1;
  } else {
    const i32 step = c.cycle_step < 0 ? -1 : (c.cycle_step > 0 ? 1 : 0);
    g.kit = (u32)(((i32)(g.kit % 3) + step + 3) % 3);
  }
  if (!c.confirm_pressed) return;
  if (!kit_unlocked(run->profile, g.kit)) {
    QN_LOG_INFO("dunmorvale", "KS Gauntlet locked kit %", g.kit);
    return;
  }
  const KsGauntlet first{g.kit, 0};
  gauntlet_leg_start(run, &first);
}

void gauntlet_leg_start(KsRun* run, const KsGauntlet* record) {
  const KsGauntlet install = *record;
  const bool continuing = run->mode == RUN_GAUNTLET && run->screen == SCREEN_BOSS_DOWN && run->results.gauntlet_state == 2 &&
                          run->results.gauntlet_leg >= 1 && run->results.gauntlet_leg <= 2;
  const u32 leg = continuing ? run->results.gauntlet_leg : 0;
  const u32 tick = continuing ? run->tick : 0;
  const u32 kills = continuing ? run->kills : 0;
  u32 splits[3] = {0, 0, 0};
  if (continuing)
    for (u32 i = 0; i < 3; i++) splits[i] = run->results.gauntlet_leg_ticks[i];

  run_start(run, &run->profile, SCREEN_LIVE);
  run->mode = RUN_GAUNTLET;
  run->frame_class = 0;
  run->boost = 100.0f;

  run->overlays.gauntlet = install;
  run->overlays.gauntlet.kit = install.kit % 3;
  run->results.gauntlet_leg = leg;
  run->results.gauntlet_leg_count = leg;
  for (u32 i = 0; i < 3; i++) run->results.gauntlet_leg_ticks[i] = splits[i];
  run->results.gauntlet_leg_card = 1.0f;

  run->boss_kind = kLegBoss[leg];
  run->stage_tick = run->tick = tick;
  run->stage_kills = run->kills = kills;
  run->mission_time = (f32)tick / kTicksPerSecond;
  run->pilot_position.z = -70.0f;

  const f32 pitch = leg == 1 ? 0.19f : -0.125f;
  run->pilot_pitch = pitch;
  run->gun.aim_dir = vec3{0.0f, sinf(pitch), cosf(pitch)};
  run->motion.pilot_forward.z = 1.0f;
  run->motion.pilot_right.x = -1.0f;
  run->camera.camera_eye = vec3{-6.0f, 11.0f, -91.0f};

  leg_loadout(run, run->overlays.gauntlet.kit, leg, run->overlays.gauntlet.path);

  run->run_started = 1;
  run->results.gauntlet_state = 1;
  QN_LOG_INFO("dunmorvale", "KS Gauntlet start leg % kit % ticks %", leg + 1, run->overlays.gauntlet.kit, tick);
}

void gauntlet_card_fade(KsKillResults* results, const KsControls& c, u32 tick, u32 stage_tick) {
  KsKillResults& r = *results;
  if (!(r.gauntlet_leg_card > 0.0f)) return;
  const f32 t = (f32)(tick - stage_tick);
  const f32 ceiling = 1.0f - smooth((t - 25.2f) / 128.4f);
  const f32 move = c.move_x * c.move_x + c.move_y * c.move_y;
  const f32 look = c.look_yaw * c.look_yaw + c.look_pitch * c.look_pitch;
  const bool action = c.fire_held || c.fire_pressed || c.aim || c.lift_held || c.lift_pressed || c.hover_held ||
                      c.dash_pressed || c.dash_held || c.vent_pressed || c.slash_pressed || c.kick_pressed ||
                      c.overdrive_pressed || c.salvo_pressed || c.drones_pressed || c.swap_gun_pressed ||
                      c.draw_sword_pressed;
  f32 card = r.gauntlet_leg_card;
  if (action || move > 0.01f || look > 0.000001f) card -= 0.19f;
  card = card < ceiling ? card : ceiling;
  r.gauntlet_leg_card = card > 0.0f ? card : 0.0f;
}

void gauntlet_result_pose(KsPilotMotion* motion, KsKickSlash* kick_slash, KsSword* sword, KsGunAim* gun, KsWeaponsStep* weapons,
                          KsLocomotion* loco, KsKillResults* results, f32* pilot_pitch, f32 hangar_clock) {
  KsPilotMotion& mo = *motion;
  KsSword& sw = *sword;
  KsWeaponsStep& we = *weapons;
  KsKillResults& re = *results;
  KsKickSlash& ks = *kick_slash;
  KsGunAim& gu = *gun;
  KsLocomotion& lo = *loco;
  const f32 a = hangar_clock;
  if (a == 0.0f) {
    // The frame stands still for its result: no kick, swing, piston, landing or recoil left over.
    mo.kick_tick = ks.kick_slash_tick = sw.slash_tick = sw.piston_tick = 0;
    sw.piston_recoil = 0;
    sw.swing_phase = we.blade_weight = we.lunge_weight = 0.0f;
    mo.landing_shake = mo.landing_strength = 0.0f;
    gu.shot_kick_time = 0.0f;
    lo.dash_timer = 0.0f;
  }
  const f32 s1 = smooth((a - 0.09f) * 0.925926f);
  const f32 s2 = smooth((a - 0.38f) * 0.9259259f);
  const f32 s3 = smooth((a - 0.2f) * 1.1627908f);
  re.result_pose[0] = 0.91f - 0.85f * s1;
  *pilot_pitch = 0.03f * sinf(2.3f * a) - (0.51f * s1 + 0.13f);
  re.result_pose[1] = 0.42f - 0.55f * s2;
  re.result_pose[2] = 0.047f * sinf(1.22f * a) - 0.43f * s3;
  re.result_pose[3] = 0.016f * sinf(1.8f * a) + 0.15f * s2 - 0.24f;
}
