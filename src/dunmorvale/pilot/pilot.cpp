// The pilot step: the ks_step system, pause, the non-live screens' flow, the live tick with
// its gate cues and the blade history.
#include <string.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "engine/ecs/ecs.h"
#include "lib/log.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "dunmorvale/weapons/weapons.h"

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
  weapon_select(run->controls, run->sword, run->shared, run->weapons, run->loco, &run->run_events, run->kick_slash.kick_slash_tick,
                run->tick, run->mode);
  pilot_locomotion(run, city);
  if (!run->stress) city_route_update(city, run->pilot_position, run->tick);
  // Slab cues of breached yard gates.
  for (u32 i = 0; i < city->gate_count && i < 6; i++) {
    u32 t = city->gates[i].breached_tick;
    if (t == 0) continue;
    u32 since = run->tick - t;
    if (since != 26 && since != 48) continue;
    run->run_events |= KS_EVENT_DEBRIS_BURST;
    const BoxCollider& box = city->blocks[city->gate_first + i].box;
    vec3 centre = vec3{box.center.x, box.center.y, box.center.z};
    run->pilot_update.gate_cue_point = centre + city->gates[i].push_dir * ((f32)since * 0.155f);
    run->pilot_update.gate_cue_point.y = 0.42f;
  }
  // The weapons step, with the fire button as the player holds it restored after.
  overdrive_step(run);
  c->fire_held = fire_held;
  // The blade history of the current swing.
  bool sampled = false;
  if (run->sword.slash_tick != 0 && run->sword.swing_phase >= 0.36f && run->sword.swing_phase <= 0.707f) {
    MechPose pose;
    mech_base_pose_now(&pose, pilot_pose_reads(*run));
    BladePose blade = blade_pose(pilot_pose_reads(*run), pose, 0.75f - run->sword.swing_phase);
    if (blade.weight > 0.46f) {
      SlashArcEntry& e = run->sword.blade_history[run->tick % 12];
      e.tip = blade.right_grip + blade.dir * blade.length;
      e.inner = blade.right_grip + blade.dir * (0.77f * blade.length);
      if (run->sword.blade_history_count < 12) run->sword.blade_history_count++;
      sampled = true;
    }
  }
  if (!sampled) run->sword.blade_history_count = 0;
}

void pilot_update(KsRun* run, KsCity* city) {
  KsControls* c = &run->controls;
  run->run_started = 0;
  run->pilot_update.pilot_stepped = 0;
  if (c->pause_request && (run->screen == SCREEN_LIVE || run->screen == SCREEN_PAUSED)) {
    run->screen = run->screen == SCREEN_LIVE ? 1 : 0;
    memset(c, 0, sizeof *c);
    return;
  }
  if (run->screen == SCREEN_LIVE) {
    live_tick(run, city);
    return;
  }
  if (run->screen == SCREEN_BOSS_FALLING) {
    boss_down_step(run);
    if (run->mode == RUN_GAUNTLET && run->screen == SCREEN_BOSS_DOWN && run->boss_kind == BOSS_EMPRESS) {
      run->screen = SCREEN_RESULT;
      gauntlet_result_pose(&run->motion, &run->kick_slash, &run->sword, &run->gun, &run->weapons, &run->loco, &run->results, &run->pilot_pitch,
                           run->modes.hangar_clock);
      QN_LOG_INFO("dunmorvale", "KS Gauntlet clear ticks % kit % path %", run->tick, run->overlays.gauntlet.kit, run->overlays.gauntlet.path);
    }
  } else {
    u32 before = run->screen;
    mode_flow(run);
    if (before >= 3 && before <= 6 && run->screen == SCREEN_LIVE) yard_gates_reset(city);
  }
  memset(c, 0, sizeof *c);
}
