// The run's tick: the ks_step system, pause, the non-live screens' flow and the live tick, each
// area's step handed the groups it writes and the reads it needs.
#include <string.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "engine/ecs/ecs.h"
#include "lib/log.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/pilot_reads.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/game/run_tick.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/ks_run.h"

// The ks_step system's terms: the run and the city, read and written in lock-step.
extern const EcsTerm ks_step_terms[2];
const EcsTerm ks_step_terms[2] = {
    {0, 0, "KsRun", 3, 0, 1},
    {0, 0, "KsCity", 3, 0, 1},
};

void step_system(EcsIter* it) {
  void* columns[2] = {};
  ecs_iter_columns(it, ks_step_terms, 2, columns);
  pilot_update((KsRun*)columns[0], (KsCity*)columns[1]);
  const i32 written[2] = {0, 0};
  ecs_iter_mark_changed(it, ks_step_terms, 2, written);
}

static void live_tick(KsRun* run, KsCity* city) {
  KsControls* c = &run->controls;
  // The one-shot menu presses do not reach the live sortie.
  c->secondary_pressed = 0;
  c->pause_request = 0;
  c->confirm_pressed = 0;
  c->option_pick = 0;
  c->cycle_step = 0;
  run->pilot_update.pilot_stepped = 1;
  // A press and release between two ticks still fires during this tick.
  u32 fire_held = c->fire_held;
  c->fire_held = c->fire_held | c->fire_pressed;
  c->fire_pressed = 0;
  // Weapon choice, movement, and the hunters' routes toward the new position.
  const WeaponMoves chosen = weapon_select(run->controls, run->sword, run->shared, run->weapons, &run->run_events,
                                           run->kick_slash.kick_slash_tick, run->tick, run->mode);
  pilot_apply_weapon_moves(run->loco, run->motion, chosen);
  controls_presses_apply(*c, chosen.presses);
  controls_presses_apply(*c, pilot_locomotion(locomotion_groups(*run), locomotion_reads(*run), city));
  // The movement turned the frame by this tick's look; no later step turns it again.
  c->look_yaw = 0.0f;
  c->look_pitch = 0.0f;
  if (!run->stress) city_route_update(city, run->pilot_position, run->tick);
  pilot_gate_cues(run->pilot_update, &run->run_events, city, run->tick);
  // The weapons step, with the fire button as the player holds it restored after.
  const WeaponMoves stepped = overdrive_step(weapons_step_groups(*run), weapons_step_reads(*run));
  pilot_apply_weapon_moves(run->loco, run->motion, stepped);
  controls_presses_apply(*c, stepped.presses);
  c->fire_held = fire_held;
  sword_blade_history_step(run->sword, pilot_pose_reads(*run), run->tick);
}

void pilot_update(KsRun* run, KsCity* city) {
  KsControls* c = &run->controls;
  run->run_started = 0;
  run->pilot_update.pilot_stepped = 0;
  if (c->pause_request && (run->screen == SCREEN_LIVE || run->screen == SCREEN_PAUSED)) {
    run->screen = run->screen == SCREEN_LIVE ? SCREEN_PAUSED : SCREEN_LIVE;
    memset(c, 0, sizeof *c);
    return;
  }
  if (run->screen == SCREEN_LIVE) {
    live_tick(run, city);
    return;
  }
  if (run->screen == SCREEN_BOSS_FALLING) {
    boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
    if (run->mode == RUN_GAUNTLET && run->screen == SCREEN_BOSS_DOWN && run->boss_kind == BOSS_EMPRESS) {
      run->screen = SCREEN_RESULT;
      gauntlet_result_frame(run);
      QN_LOG_INFO("dunmorvale", "KS Gauntlet clear ticks % kit % path %", run->tick, run->overlays.gauntlet.kit, run->overlays.gauntlet.path);
    }
  } else {
    u32 before = run->screen;
    mode_flow(run);
    if (before >= 3 && before <= 6 && run->screen == SCREEN_LIVE) yard_gates_reset(city);
  }
  memset(c, 0, sizeof *c);
}
