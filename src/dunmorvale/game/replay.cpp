// The replay harnesses: headless runs of the simulation inside one frame under a scripted pilot.
// The earned-boss run drives a Survival run towards its boss and logs how far it got; the Regent
// replay fights the duel with a scripted swordsman; the Regent study walks and strikes a staged
// Regent figure frame by frame for the offscreen captures. None of them writes a file.
#include <math.h>
#include <string.h>

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/modes/survival.h"
#include "engine/ecs/ecs.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "lib/string_builder.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/run_tick.h"

namespace {


// Both guards of the developer harnesses.
bool harness_guards() { return qn_has_flag("--offscreen") && qn_has_flag("--ks-test-profile"); }

// A value flag that is present: true with its value when it parses as an unsigned number.
bool present_u32(const char* flag, u32* out) {
  // False both for a missing flag and for a value that does not parse. Callers that must tell
  // these apart test the flag first, so a default stands only when the flag is absent.
  const char* v = qn_flag_value(flag);
  return v && cstr_parse_u32(v, out);
}

// Clamps to 0 when start lies ahead of tick. Plain unsigned subtraction would wrap: tick 5 with
// start 12 would give 4294967289.
u32 ticks_after(u32 tick, u32 start) { return tick >= start ? tick - start : 0u; }

// The format must hold six % marks with kills and five without, in the order of the arguments
// below.
void log_survival(const char* format, const KsRun* run, bool with_kills) {
  if (with_kills) {
    QN_LOG_INFO("dunmorvale", format, run->scoring.round, run->tick, run->kills, run->scoring.score, run->scoring.weapon_rank + 1, run->hull);
  } else {
    QN_LOG_INFO("dunmorvale", format, run->scoring.round, run->tick, run->scoring.score, run->scoring.weapon_rank + 1, run->hull);
  }
}

}  // namespace

// Yaw 0 faces +z and grows towards +x, hence atan2f(x, z). The difference is wrapped into -pi up
// to pi so the pilot turns the short way: yaw 3.0 and a wanted -3.0 give 6.0, which becomes about
// -0.28. Callers feed the result to look_yaw with its sign unchanged.
f32 heading_error(const KsRun* run, vec3 target) {
  const f32 want = atan2f(target.x - run->pilot_position.x, target.z - run->pilot_position.z);
  f32 e = run->pilot_yaw - want;
  e -= KS_TAU * floorf((e + KS_PI) / KS_TAU);
  return e;
}

// ---- the simulated tick ---------------------------------------------------------------------

void replay_tick(KsGame* game, const KsControls& controls, EncounterList* list) {
  KsRun* run = &game->run;
  // The caller may pass the run's own controls, in which case there is nothing to copy.
  if (&controls != &run->controls) run->controls = controls;
  // Both event words are emptied before the pilot moves, so afterwards they hold this tick's
  // events alone.
  run->run_events = 0;
  run->loco.action_events = 0;
  pilot_update(run, &game->city);
  // Hunters also step when the run has just started, even if the pilot did not; combat below needs
  // a real pilot step. Since pilot_update has already run, the hunters react to the pilot's new
  // position.
  if (run->pilot_update.pilot_stepped || run->run_started) {
    EcsWorld* w = game->world;
    if (w) {
      const u64 component = ecs_component_register(w, sizeof(KsEnemy), 4, "KsEnemy");
      for (u32 i = 0; i < game->hunter_count; i++) {
        KsEnemy* h = (KsEnemy*)ecs_get_component(w, game->hunter_entities[i], component);
        if (!h) continue;
        const HunterReads reads{.pilot_position = run->pilot_position, .pilot_velocity = run->pilot_velocity,
                                .pilot_stepped = run->pilot_update.pilot_stepped, .tick = run->tick,
                                .mission_time = run->mission_time, .stress = run->stress, .run_started = run->run_started};
        hunter_step(h, reads, &game->city);
      }
    }
  }
  if (run->pilot_update.pilot_stepped) {
    // Declared outside the inner block because list may point at it until combat_tick returns.
    EncounterList own;
    if (!list) {
      encounter_list_from_game(game, &own);
      list = &own;
    }
    combat_tick(run, &game->city, list);
  }
}

// ---- Survival autopilot and the earned-boss run ---------------------------------------------

void survival_autopilot(KsControls* out, const KsRun* run, u32 style) {
  // Starting from zero releases every button, so a press lasts one tick unless a later call sets
  // it again.
  memset(out, 0, sizeof *out);
  if (run->screen == SCREEN_RANK_UP || run->screen == SCREEN_BOSS_DOWN) {
    out->option_pick = 1;
    return;
  }
  const u32 d = ticks_after(run->tick, run->stage_tick);
  const bool boss = run->boss_phase != 0;
  out->fire_held = 1;
  out->aim = 1;
  out->vent_pressed = style == 0 ? (run->heat > 78.0f && run->shared.vent_timer <= 0.0f) : run->overheat.overheated != 0;
  if (style != 3) {
    // The remainders make single-tick presses: drones at d = 180, 480, 780 and so on.
    out->drones_pressed = d % 300 == 180;
    out->overdrive_pressed = d % 120 == 60;
    out->salvo_pressed = style == 2 ? d % 360 == 150 : d % 198 == 110;
  }
  const bool dashing = run->loco.dash_timer > 0.0f;
  f32 move_x = 0.0f, move_y = 0.0f;
  bool dash = false, slash = false;
  if (boss) {
    move_x = (d / 118) % 2 ? 1.0f : -1.0f;
    dash = run->boss_windup > 0.0f && run->boss_windup < 0.17f && !dashing;
    const f32 err = heading_error(run, run->boss_position);
    // Errors up to 0.68 are left alone to stop constant small corrections; beyond that the turn is
    // capped, so an error of 1.0 gives 0.064 this tick.
    if (fabsf(err) > 0.68f) out->look_yaw = clampf(err, -0.064f, 0.064f);
    if (run->boss_kind == BOSS_BEHEMOTH && fabsf(err) < 0.48f) {
      const f32 dx = run->boss_position.x - run->pilot_position.x;
      const f32 dz = run->boss_position.z - run->pilot_position.z;
      const f32 d2 = dx * dx + dz * dz;
      // Squared distances spare a root: 7396 is 86 squared and 2401 is 49 squared. The pilot
      // closes in beyond 86, backs off inside 49 and holds between. The facing test above matters
      // because move_y acts along the pilot's heading, not towards the boss.
      move_y = d2 > 7396.0f ? 0.75f : (d2 < 2401.0f ? -0.75f : 0.0f);
    }
    if (style == 3) move_y = 0.0f;
  } else {
    if (d > 2760 || run->boss_kind != BOSS_BEHEMOTH) {
      move_x = (d / 102) % 2 ? 1.0f : -1.0f;
      if (d > 5399 || run->boss_kind != BOSS_BEHEMOTH) {
        const f32 x = run->pilot_position.x, z = run->pilot_position.z;
        // Steers back inside the band of x within 26 and z from -76 to -54. At yaw 0 the pilot's
        // right is -x, so a positive move_x brings a too large x down. This branch never turns the
        // pilot, so it relies on a heading near yaw 0.
        if (fabsf(x) > 26.0f) move_x = x > 0.0f ? 1.0f : -1.0f;
        move_y = z < -76.0f ? 1.0f : (z > -54.0f ? -1.0f : 0.0f);
      }
    }
    const bool incoming = run->encounter.earliest_strike_phase > 0.0f;
    // Adding 12 to tick, rather than subtracting from strike_tick, avoids an unsigned wrap once
    // the strike is past. A strike_tick of 0 counts as no strike.
    slash = incoming || d % 270 == 138 || (run->strikes.strike_tick != 0 && run->strikes.strike_tick == run->tick + 12);
    // The dash waits until the swing is past 0.25, so the slash comes first.
    dash = incoming && run->sword.swing_phase > 0.25f && !dashing;
  }
  // Styles 2 and 3 override the choices above, so this block has to stay after both branches.
  if (style == 2) {
    dash = false;
    slash = d % 300 == 180 && !boss;
  } else if (style == 3) {
    dash = slash = false;
    move_x = 0.0f;
  }
  out->move_x = move_x;
  out->move_y = move_y;
  out->dash_pressed = dash;
  out->slash_pressed = slash;
}

void earned_boss_replay(KsGame* game) {
  KsRun* run = &game->run;
  const bool boss_flag = qn_has_flag("--ks-earned-boss"), time_flag = qn_has_flag("--ks-earned-time");
  if ((!boss_flag && !time_flag) || !harness_guards()) return;
  u32 round = 1, seconds = 177;
  if (boss_flag && !present_u32("--ks-earned-boss", &round)) return;
  if (time_flag && !present_u32("--ks-earned-time", &seconds)) return;
  // At most 179 seconds gives a goal of 10740 ticks, short of tick 10800, which the log below
  // treats as the boss's arrival.
  if (round < 1 || round > 3 || seconds < 1 || seconds > 179) return;
  if (run->stress || qn_has_flag("--ks-stress")) return;
  // Only an untouched first round qualifies, so once the replay has advanced the tick, a call in a
  // later frame returns here.
  if (run->mode != RUN_SURVIVAL || run->scoring.round != 1 || run->tick != 0) return;

  // The limit counts loop turns, not run ticks, so screens on which the tick stands still cannot
  // keep the loop going forever. Round 2 allows 48000 turns.
  const u32 limit = 24000u * round, goal = 60u * seconds;
  KsControls c;
  EncounterList list;
  for (u32 n = 0; n < limit; n++) {
    switch (run->screen) {
      case SCREEN_RANK_UP:
        survival_autopilot(&c, run, 0);
        if (survival_weapon_level(run->xp, run->rank) >= 2) {
          // The autopilot has already picked option 1; it is withdrawn so that only the fit-all
          // request goes out.
          c.option_pick = 0;
          c.fit_all_request = 1;
        }
        break;
      case SCREEN_BOSS_DOWN:
        memset(&c, 0, sizeof c);
        c.secondary_pressed = 1;
        break;
      default:
        survival_autopilot(&c, run, 0);
        if (run->screen == SCREEN_LIVE && !run->scoring.survival_manual) {
          c.aim = 0;
          c.salvo_pressed = 0;
        }
        break;
    }
    // Kept because the tick may not move on some turns; comparing old with new logs each moment
    // once.
    const u32 tick_before = run->tick, screen_before = run->screen;
    encounter_list_from_game(game, &list);
    replay_tick(game, c, &list);
    // One line when the round reaches the boss's arrival and one as the boss falls.
    if ((run->tick == 10800 && tick_before != 10800) || (run->screen == SCREEN_BOSS_FALLING && screen_before != 7))
      log_survival("Survival replay R% tick % score % weapon % hull %", run, false);
    if (run->screen == SCREEN_DEFEAT) break;
    if (run->scoring.round == round && run->tick >= goal) break;
  }
  log_survival("Survival live R% tick % kills % score % weapon % hull %", run, true);
}

// ---- the Regent replay ----------------------------------------------------------------------

void regent_replay_pilot(KsControls* out, const KsRun* run, const EncounterList* list) {
  memset(out, 0, sizeof *out);
  out->aim = 1;
  // The attacking fighter's wind-up is about to end: a swing started now meets it in the parry
  // window.
  const RegentRig& a = run->duel.attacker_rig;
  bool slash = a.attack_phase == 1 && a.phase_left > 0.2f && a.phase_left < 0.23f;
  // Answer an open counter or Stillwater prompt with a fresh swing.
  const bool swing_free = run->sword.swing_phase <= 0.0f && run->shared.slash_buffer <= 0.0f;
  if (!slash && run->boss_kind == BOSS_REGENT && run->sword.sword_drawn && swing_free) {
    const bool counter = run->weapons.counter_tick != 0 && run->tick - run->weapons.counter_tick < 108;
    // A prompt is open for 60 ticks and takes one answer: after a prompt at 500, a
    // prompt_slash_tick of 510 blocks another press.
    const bool prompt =
        run->shared.prompt_tick != 0 && run->tick - run->shared.prompt_tick < 60 && run->weapons.prompt_slash_tick < run->shared.prompt_tick;
    slash = counter || prompt;
  }
  out->slash_pressed = slash;
  // The loop reads two entries, so a shorter list is skipped. The first one still alive is the
  // target.
  if (run->boss_phase == 0 && list && list->count >= 2) {
    out->fire_held = 1;
    for (u32 i = 0; i < 2; i++) {
      const KsEnemy* h = list->hunters[i];
      if (h && h->hit_points > 0.0f) {
        out->look_yaw = heading_error(run, h->position);
        break;
      }
    }
  }
}

void regent_replay(KsGame* game) {
  if (!harness_guards() || !qn_has_flag("--ks-regent-replay")) return;
  KsRun* run = &game->run;
  KsControls c;
  EncounterList list;
  // At most 6000 ticks a call, 100 seconds at 60 ticks a second, ending early when the run leaves
  // the live screen.
  for (u32 n = 0; n < 6000 && run->screen == SCREEN_LIVE; n++) {
    encounter_list_from_game(game, &list);
    regent_replay_pilot(&c, run, &list);
    replay_tick(game, c, &list);
  }
}

// ---- the Regent study -----------------------------------------------------------------------

u32 regent_study_step(KsGame* game, u32 review, u32 a) {
  if (review < 17 || review > 19 || !harness_guards() || !qn_has_flag("--ks-regent-study")) return 0;
  KsRun* run = &game->run;
  const RegentVariant variant = review - 17;
  KsEnemy* figure = &game->review_hunter;
  // The Regent's rig and position belong to the run, the other two figures' to review_hunter.
  // These pointers let the rest of the step treat all three alike.
  RegentRig* rig = review == 17 ? &run->duel.regent_rig : regent_enemy_rig(figure);
  vec3* body = review == 17 ? &run->boss_position : &figure->position;

  // Frame 1 stages the figure standing still.
  if (a == 1) {
    if (review == 17) {
      memset(rig, 0, sizeof *rig);
    } else {
      memset(figure, 0, sizeof *figure);
      figure->rig_variant = variant;
    }
    *body = vec3{review == 17 ? 17.0f : 0.0f, 0.0f, -97.0f};
    run->boss_kind = BOSS_REGENT;
    run->attack.boss_hull = 8800.0f;
  }

  run->tick = a;
  run->mission_time = (f32)a / kTicksPerSecond;
  run->pilot_update.pilot_stepped = 1;
  run->pilot_position.z = 12.0f;
  run->pilot_yaw = 0.0f;
  run->motion.pilot_forward = vec3{0.0f, 0.0f, 1.0f};
  run->motion.pilot_right = vec3{-1.0f, 0.0f, 0.0f};
  run->camera.camera_eye = vec3{0.0f, 10.0f, -78.0f};

  // The walk: a start, a speed-up, a turn and a turn back, then a stop.
  const f32 f = (f32)a;
  // The ramps' arguments run from 0 to 1 over frames 207 to 231.6 here and 253.8 to 286.8 for s2.
  // With sat_s held between 0 and 1, the heading goes from 0 to 1.24 and settles at -0.61.
  const f32 s1 = sat_s(f / 24.6f - 8.414638f);
  const f32 s2 = sat_s(f / 33.0f - 7.6909065f);
  const f32 heading = 1.24f * s1 - 1.85f * s2;
  // Pace climbs to 3.8 by frame 17, rises to 11.8 over frames 126 to 162 and falls to nothing from
  // 306 to 336, just before the strikes begin at 337.
  const f32 pace = (1.0f - sat_s(f / 30.0f - 10.2f)) * (8.0f * sat_s(f / 36.0f - 3.5f) + 3.8f) * sat_s(f / 16.8f);
  static const f32 kStride[3] = {0.034166668f, 0.014833334f, 0.018333334f};
  const vec3 step = vec3{sinf(heading), 0.0f, cosf(heading)} * (pace * kStride[variant]);
  *body = *body + step;
  regent_rig_walk(rig, heading, step);

  // The Regent's power strikes, a lance and a nova every 288 frames.
  if (review == 17 && a >= 337) {
    const u32 c = (a - 337) % 288;
    if (c == 0 || c == 144) {
      const bool lance = c == 0;
      // Both points lie along the final heading of -0.61, 17 and 52 units from the body, so they
      // must change with the walk's turns. Lances start at frames 337 and 625, the nova at 481.
      regent_rig_power_start(rig, lance ? REGENT_LANCE : REGENT_RUPTURE, lance ? 0.82f : 0.92f, *body,
                             *body + vec3{-9.738749f, 0.0f, 13.934019f}, *body + vec3{-29.789116f, 0.0f, 42.621708f});
    } else {
      regent_rig_power_tick(rig);
    }
  }

  // Comes last so that the rig is posed from this frame's position, walk and strike.
  regent_rig_update(rig, *body, variant, a);
  return 1;
}
