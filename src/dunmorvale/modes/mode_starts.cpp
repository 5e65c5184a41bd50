// The starts of the special runs that begin in the hangar: simulations, Talon, Backlash, a plain
// restart, and the Hollow Regent as a duel or as the campaign's last stage.
#include <string.h>

#include "dunmorvale/modes/mode_flow.h"
#include "dunmorvale/modes/progression.h"
#include "lib/log.h"
#include "dunmorvale/modes/run_rules.h"

void loadout_start(KsRun* run, u32 m, u32 s) {
  // Everything carried across is read before run_start and written back after it. The Sunbreak
  // flag survives only a mode 0 start made from a campaign run.
  const u32 keep_sunbreak = run->modes.sunbreak_equipped && m == 0 && run->mode == RUN_CAMPAIGN;
  const vec3 forward = run->modes.camera_forward;
  const u32 bay_open = run->overlays.mech_bay_open;
  const f32 clock = run->modes.hangar_clock, orbit = run->modes.hangar_orbit, yaw = run->modes.view_yaw, blend = run->modes.bay_blend;
  const f32 pitch = run->pilot_pitch;
  // The copy gives run_start a profile that lies outside the run it is handed.
  const ProfileRecord copy = run->profile;
  run_start(run, &copy, s);
  run->modes.sunbreak_equipped = keep_sunbreak;
  if (s == 6) {
    run->modes.camera_forward = forward;
    run->overlays.mech_bay_open = bay_open;
    run->modes.hangar_clock = clock;
    run->modes.hangar_orbit = orbit;
    run->modes.view_yaw = yaw;
    run->modes.bay_blend = blend;
    run->pilot_pitch = pitch;
    // The pilot takes the kept view yaw, not a yaw of its own, so the two agree.
    run->pilot_yaw = yaw;
  }
  // Mode 0 keeps what run_start set up; the fixed hull, boost and modules below belong to the
  // special modes.
  if (m == 0) return;
  run->mode = m;
  run->frame_class = 0;
  run->boost = 100.0f;
  run->hull = run->max_hull = 1000.0f;
  run->kit = m == 2 ? 3u : 0u;
  if (m == 4 || m == 5) {
    // Modes 4 and 5 go without modules or cores. The size is that of the whole array, which holds
    // only while module_levels is an array member and not a pointer.
    memset(run->module_levels, 0, sizeof run->module_levels);
    run->storm_core = 0;
    run->swarm_core = 0;
    if (s == 0) {
      run->pilot_position = vec3{0.0f, 0.0f, -77.0f};
      run->pilot_pitch = m == 5 ? -0.076f : 0.106f;
    }
    if (m == 5) {
      run->modes.sound_events |= 1u;
      return;
    }
    QN_LOG_INFO("dunmorvale", "KS Talon mode %", s);
    return;
  }
  run->module_levels[MODULE_MASTERY] = 1;
  // Mode 1 gets cooling 1, missiles 1 and drones 2; mode 2 gets missiles 1, drones 1 and the storm
  // core; mode 3 gets missiles 2, drones 1 and the swarm core.
  run->module_levels[MODULE_COOLING] = m == 1 ? 1u : 0u;
  run->module_levels[MODULE_MISSILES] = m == 3 ? 2u : 1u;
  run->module_levels[MODULE_DRONES] = m == 1 ? 2u : 1u;
  run->storm_core = m == 2;
  run->swarm_core = m == 3;
  QN_LOG_INFO("dunmorvale", "KS simulation % mode %", m, s);
}

void regent_campaign_start(KsRun* run, u32 a) {
  const u32 sunbreak = run->modes.sunbreak_equipped;
  // Read before the resume and put back after it. It is 0 for the duel, and also for a campaign
  // start with no stored value, which then begins from a plain run_start.
  const u32 b = a ? run->modes.regent_campaign : 0u;
  const ProfileRecord copy = run->profile;
  if (b) {
    checkpoint_resume(run, &copy);
    // Must follow the resume, so that the hull is filled to the resumed run's maximum.
    run->hull = run->max_hull;
    run->screen = SCREEN_LIVE;
    run->swarm_core = b == 1;
    run->modes.regent_campaign = b;
    run->boss_phase = 0;
    run->stage_tick = 0;
    run->stage_kills = 0;
    run->tick = 0;
    run->kills = 0;
    run->mission_time = 0.0f;
    run->pilot_hit.hit_tick = 0;
    // A value of 1 guarantees at least one missile level, other values one drone level; higher
    // levels are left alone.
    if (b == 1 && run->module_levels[MODULE_MISSILES] == 0) run->module_levels[MODULE_MISSILES] = 1;
    if (b != 1 && run->module_levels[MODULE_DRONES] == 0) run->module_levels[MODULE_DRONES] = 1;
  } else {
    run_start(run, &copy, SCREEN_LIVE);
  }
  // From here both branches share the setup, written last so that neither start can overwrite it.
  run->boss_kind = BOSS_REGENT;
  run->modes.sunbreak_equipped = sunbreak;
  run->pilot_position.z = -32.0f;
  run->camera.camera_eye = vec3{-5.0f, 10.0f, -54.0f};
  run->modes.camera_turn[0] = 1.0f;
  run->modes.camera_turn[1] = -1.0f;
  run->modes.camera_forward.z = 1.0f;
  run->pilot_pitch = 0.0f;
  run->mode = a ? 0u : 10u;
  // Added with OR, so event bits already raised by the start are kept.
  run->run_events |= KS_EVENT_LAUNCH;
  run->sword.sword_drawn = 1;
  run->modes.sword_out = 1.0f;
  run->run_started = 1;
  QN_LOG_INFO("dunmorvale", "KS Hollow Regent campaign %", a);
}
