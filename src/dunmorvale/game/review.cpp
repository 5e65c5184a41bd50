// The enemy reviews: 22 scripted offscreen captures, each staging one subject (a hunter, a boss,
// the Hollow Regent or a warden, or a scripted pilot), driving it through a fixed script one
// simulation step at a time and holding the camera on it. A review keeps no state of its own:
// the script position is the run's tick, everything else lives in the run, the city and
// review_hunter.
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/regent.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "lib/string_builder.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/bosses/vazer.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/run_tick.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/combat_run_reads.h"

#include <string.h>

namespace {


// 3c² − 2c³ of x clamped to 0..1.
f32 review_smooth(f32 x) { return sat_s(x); }

// The value of an unsigned flag; 0 when absent or unparsable.
u32 flag_value_u32(const char* flag) {
  u32 v = 0;
  const char* text = qn_flag_value(flag);
  if (!text || !cstr_parse_u32(text, &v)) return 0;
  return v;
}

// ---- pilot review (20..22) ------------------------------------------------------------------

// The scripted controls of pilot review step k.
void pilot_review_controls(KsControls* c, u32 k) {
  // Starting from zero on every step makes each press last exactly one step and releases the
  // sticks outside their windows. The sideways push of steps 181 to 209 lies inside the forward
  // run of 126 to 219, so it bends the run and does not start one.
  memset(c, 0, sizeof *c);
  if (k >= 181 && k <= 209) c->move_x = 0.52f;
  if (k >= 126 && k <= 219) c->move_y = 1.0f;
  c->kick_pressed = (k == 250 || k == 282) ? 1u : 0u;
  c->draw_sword_pressed = k == 339 ? 1u : 0u;
  c->slash_pressed = (k == 387 || k == 426) ? 1u : 0u;
  c->lift_pressed = k == 511 ? 1u : 0u;
  c->lift_held = (k >= 521 && k <= 544) ? 1u : 0u;
  c->dash_pressed = k == 551 ? 1u : 0u;
}

// Reviews 20, 21 and 22 fly frame classes 0, 1 and 2. review_step returns right after this call
// without writing the tick, so the script position moves on only through what pilot_update does.
void pilot_review_step(KsGame* game, u32 r, u32 k) {
  KsRun* run = &game->run;
  if (k == 0) {
    run->frame_class = r - 20;
    run->pilot_position = vec3{0.0f, 0.0f, -91.0f};
  }
  pilot_review_controls(&run->controls, k);
  pilot_update(run, &game->city);
}

// ---- hunter review (1..6) -------------------------------------------------------------------

// The step (after the attack) at which the hunter takes its hits and dies.
u32 hunter_review_base(u32 r) {
  static const u32 j[6] = {121, 132, 118, 159, 159, 225};
  return j[r - 1];
}

// Step 0 stages the hunter, step 78 starts its attack by hand, and every step until the kill runs
// the ordinary hunter_step. The run's tick is already k + 1 here, while the script compares
// against k.
void hunter_review_step(KsGame* game, u32 r, u32 k) {
  KsRun* run = &game->run;
  KsEnemy* h = &game->review_hunter;
  if (k == 0) {
    run->pilot_position = vec3{0.0f, 0.0f, -50.0f};
    run->camera.camera_eye = vec3{0.0f, 10.0f, -78.0f};
    const u32 take = flag_value_u32("--ks-review-take");
    memset(h, 0, sizeof *h);
    h->position = vec3{0.0f, r == 4 ? 11.0f : 0.0f, -92.0f};
    h->hit_points = 500.0f;
    h->yaw = -0.8f;
    h->age = 3.0f;
    h->champion_marked = r == 5 ? 1u : 0u;
    h->kind = r - 1;
    h->slot = 0;
    h->variant = 4;
    // The take picks one of three action cycles: no flag gives 0, and take 5 gives 2.
    h->action_cycle = take % 3;
  }
  // The kill below leaves the hit points at -1000, so later steps end here. Review 3's bile then
  // stops being stepped too, while the tick goes on and the camera can still settle on the wreck.
  if (h->hit_points <= 0.0f) return;
  const u32 J = hunter_review_base(r);

  if (k == 78) {
    const f32 reach = (r == 3 || r == 6) ? 32.0f : (r == 4 ? 20.0f : 9.0f);
    // The target lies on the ground, straight ahead along +z from wherever the hunter stands now.
    // From its starting z of -92, a reach of 32 would put it at z = -60.
    h->target_point = vec3{h->position.x, 0.0f, h->position.z + reach};
    switch (r) {
      case 1:
      case 2:
        h->windup = hunter_attack_rate(h);
        hunter_strike_setup(&run->strikes, run->tick, h);
        break;
      case 3: h->windup = 0.65f; break;
      case 4:
        h->lunge = h->position;
        h->dive_vel_x = h->velocity.x;
        h->dive_vel_z = h->velocity.z;
        h->brace = 1.0f;
        h->windup = 1.32f;
        break;
      case 5: h->windup = 1.32f; break;
      default: h->call_time = 2.4f; break;
    }
  }

  const HunterReads reads{.pilot_position = run->pilot_position, .pilot_velocity = run->pilot_velocity,
                          .pilot_stepped = run->pilot_update.pilot_stepped, .tick = run->tick,
                          .mission_time = run->mission_time, .stress = run->stress, .run_started = run->run_started};
  hunter_step(h, reads, &game->city);
  // The launch reads strike_now after hunter_step and comes before the projectile step below, so a
  // new glob is already stepped on the tick it is launched.
  if (r == 3 && h->strike_now) hunter_bile_launch(&run->bile, run->tick, h);
  if (h->call_time > 0.0f) {
    const f32 before = h->call_time;
    h->call_time -= kTickSeconds;
    // A value of at most one tick before the subtraction means that this step uses up the call.
    // The attack time is therefore set once, since the outer test fails from the next step on.
    if (before <= kTickSeconds) h->attack_time = 5.4f;
  }
  if (r == 3) {
    // Only the count is set and the entries stay uninitialised, so the count must remain 0 unless
    // entries are filled in.
    EncounterList none;
    none.count = 0;
    bile_projectiles_step(weapon_hit_groups(*run), weapon_hit_reads(*run), run->bile, run->blade_specials, run->sword,
                          run->kick_slash, &none, &game->city);
  }
  // Review 1 has base 121, so its hits land at steps 163 and 193 and its kill at 218. The hits
  // pass in 42 and 215 against 500 hit points; if they ever emptied the hunter, the early return
  // above would skip the scripted kill.
  if (k == J + 42 || k == J + 72) {
    hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), h, h->position + vec3{5.0f, 2.0f, 11.0f},
                       k == J + 42 ? 42.0f : 215.0f, 0.45f);
  }
  if (k == J + 97) {
    h->kill_type = (r == 2 || r == 3 || r == 5) ? KILL_BLADE : KILL_ORDINARY;
    // The snapshot is taken after the kill type is set and before the hit points are overwritten,
    // so it is handed the hunter as it stood at death.
    hunter_kill_snapshot(run->wrecks, &run->wreck_count, &run->impacts, kill_push_reads(*run), h);
    h->hit_points = -1000.0f;
  }
}

// ---- boss review (7..16) --------------------------------------------------------------------

void boss_review_step(KsGame* game, u32 r, u32 k) {
  KsRun* run = &game->run;
  const u32 kind = r <= 10 ? BOSS_BEHEMOTH : (r <= 13 ? BOSS_STORM : BOSS_EMPRESS);
  if (k == 0) {
    run->pilot_position = vec3{0.0f, 0.0f, -53.0f};
    run->camera.camera_eye = vec3{0.0f, 10.0f, -78.0f};
    run->boss_kind = kind;
    // Reviews 10 and 13 show phase 2, 14 to 16 phase 3 and the rest phase 1. The hull is scaled to
    // match: review 10 starts at 12600 * 0.5 = 6300 and review 14 at 22000 * 0.2 = 4400.
    run->boss_phase = (r == 10 || r == 13) ? 2u : (r >= 14 ? 3u : 1u);
    const f32 base = kind == BOSS_BEHEMOTH ? 12600.0f : (kind == BOSS_STORM ? 19000.0f : 22000.0f);
    const f32 share = run->boss_phase == 1 ? 1.0f : (run->boss_phase == 2 ? 0.5f : 0.2f);
    run->attack.boss_hull = base * share;
    if (r == 8 || r == 12 || r == 16) run->attack.attack_count = 1;
    else if (r == 9 || r == 14) run->attack.attack_count = 2;
    else if (r == 10) run->attack.attack_count = 4;
    else run->attack.attack_count = 0;
    run->attack.attack_cooldown = 0.55f;
    for (u32 i = 0; i < 3; i++) run->attack.node_hp[i] = 350.0f;
  }
  // The pilot's timer step, which normally counts the active time down, does not run here.
  run->boss_recoil -= kTickSeconds;
  if (kind == BOSS_BEHEMOTH) {
    // The position has to be saved before behemoth_step and the body read after it, because the
    // legs are given both the old place and the new body.
    const vec3 kept = run->boss_position;
    boss_cues_apply(*run, behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), &game->city));
    const BossBody boss_body = boss_body_of(*run);
    walker_legs_step(&run->walker, boss_body, kept, run->boss_stagger, run->boss_recoil, run->boss_windup);
  } else if (kind == BOSS_STORM) {
    boss_cues_apply(*run, storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr));
  } else {
    boss_cues_apply(*run, empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr));
  }
  // review_step clears the run events before each step, so this flag belongs to the current step
  // and a choice is logged once.
  if (run->run_events & KS_EVENT_ATTACK_CHOSEN) {
    QN_LOG_INFO("enemy_review", "KS review % pattern % duration %", r, run->attack.attack_kind, run->boss_windup_total);
  }
}

// ---- Regent review (17..19) -----------------------------------------------------------------

void regent_review_step(KsGame* game, u32 r, u32 k) {
  KsRun* run = &game->run;
  KsEnemy* h = &game->review_hunter;
  const RegentVariant v = r - 17;
  run->duel.duel_events = 0;
  // Review 17 plays the boss itself, with the duel's rig and the boss position; 18 and 19 play a
  // warden carried by review_hunter. The rest of the script goes through these two pointers and
  // need not know which it drives.
  RegentRig* rig = r == 17 ? &run->duel.regent_rig : regent_enemy_rig(h);
  vec3* figure = r == 17 ? &run->boss_position : &h->position;
  const bool stride = qn_has_flag("--ks-review-stride");

  if (k == 0) {
    run->boss_kind = BOSS_REGENT;
    run->attack.boss_hull = 8800.0f;
    run->boss_phase = r == 17 ? 1u : 0u;
    run->pilot_position = vec3{0.0f, 0.0f, -50.0f};
    run->camera.camera_eye = vec3{0.0f, 10.0f, -78.0f};
    memset(h, 0, sizeof *h);
    h->rig_variant = v;
    h->hit_points = r == 17 ? 0.0f : 500.0f;
    h->age = 3.0f;
    memset(rig, 0, sizeof *rig);
    regent_rig_stage_set(rig, 1);
    regent_rig_phase_set(rig, 0, 1.0f);
    *figure = vec3{0.0f, 0.0f, r == 17 ? -76.0f : (r == 18 ? -68.0f : -70.0f)};
    if (stride) {
      figure->z = -104.0f;
      regent_rig_phase_set(rig, 0, 2.5f);
    }
  }
  // The pilot walks from z = -68.8 at step 0 to -50 at step 94 and then stays there. This runs
  // after the staging, so it replaces the starting z of -50 set above.
  if (stride && k + 1 <= 95) run->pilot_position.z = 0.2f * (f32)(k + 1) - 69.0f;

  if (k == 59 && qn_has_flag("--ks-review-bile")) regent_rig_finisher_since_set(rig, 4);
  // The hazards are stepped outside the test on step 760 below, so they keep running after the
  // figure has stopped.
  regent_hazards_step(run_hit_groups(*run), run_hit_reads(*run), run->duel, &game->city);
  if (k == 436 && r == 17) {
    regent_rig_flinch_set(rig, 1.0f);
    regent_rig_stage_set(rig, 2);
    regent_rig_phase_set(rig, 0, 1.0f);
  }
  if (k == 623) regent_rig_guard_set(rig, 0.25f);
  if (k == 649) {
    regent_rig_phase_set(rig, 4, 2.2f);  // staggered
  }

  // The last blade step is k = 758. From 759 on the result screen is held, and its clock is
  // derived from k, starting at 0.
  if (k + 1 < 760) {
    run->hull = 10000.0f;  // the pilot cannot fall
    BossCues cues{};
    regent_blade_step(run_hit_groups(*run), run_boss_step_groups(*run), run_regent_duel_groups(*run), run_hit_reads(*run),
                      run_boss_step_reads(*run), &game->city, rig, figure, v, &cues);
    boss_cues_apply(*run, cues);
  } else {
    run->screen = SCREEN_RESULT;
    run->modes.hangar_clock = (f32)(k - 759) / kTicksPerSecond;
  }
}

// ---- camera ---------------------------------------------------------------------------------

void camera_place(KsGame* game, vec3 eye, vec3 target, f32 fov) {
  scene_camera_aim(&game->scene_view.camera, eye, target, fov);
}

// A body point of the first wreck copy at its age, for the camera settling on a dead hunter.
vec3 review_wreck_point(u32 r, const WreckSnapshot* copy, f32 age) {
  if (r == 4) {
    f32 arc_age = 0.0f;
    return wreck_arc_point(copy, age, &arc_age);
  }
  if (r == 2) {
    const WreckBodyPose fore = wreck_half_pose(copy, age, 0);
    const WreckBodyPose aft = wreck_half_pose(copy, age, 1);
    return (fore.pivot + aft.pivot) * 0.5f;
  }
  WreckBodyPose body;
  wreck_body_pose(&body, copy, age);
  return body.pivot;
}

// Target point of a hunter review: the table's point, the attack follow of reviews 1 and 2, and
// once the hunter is dead the ease onto its first wreck copy.
vec3 hunter_review_target(const KsGame* game, u32 r) {
  const KsEnemy* h = &game->review_hunter;
  static const f32 lift[7] = {0.0f, 2.1f, 2.1f, 2.9f, 0.0f, 2.9f, 3.6f};
  vec3 P = h->position;
  // Review 4 aims one unit above its hunter but never below 4: a height of 11 gives 12, and a
  // height of 0 gives 4.
  if (r == 4) P.y = maxf(P.y + 1.0f, 4.0f);
  else P.y += lift[r];
  if (r <= 2) {
    const HunterBodyPose pose = hunter_full_pose(h);
    P += h->lunge * (0.68f * pose.strike);
  }
  // Both conditions are needed: the hunter can be dead before a wreck copy exists, and until then
  // the target stays on the hunter.
  if (h->hit_points <= 0.0f && game->effects.wreck_copy_count > 0) {
    const WreckSnapshot* copy = &game->effects.wreck_copies[0];
    // Signed: a copy stamped after this tick has not started to pull yet.
    const f32 n = (f32)(i32)(game->run.tick - copy->tick);
    // The factor is 1/21.6, so the ease is halfway at 10.8 ticks after the copy's stamp and
    // complete at 21.6.
    const f32 w = review_smooth(n * 0.0462963f);
    const vec3 W = review_wreck_point(r, copy, n / kTicksPerSecond);
    const vec3 goal{W.x, maxf(W.y, 1.65f), W.z};
    P += (goal - P) * w;
  }
  return P;
}

}  // namespace

// Advances the chosen review by one step. The script gets the old tick k, while the run already
// holds k + 1 and the matching mission time, so the systems called see the step being made.
void review_step(KsGame* game) {
  KsRun* run = &game->run;
  const u32 r = game->review_index;
  if (r == 0 || r > 22) return;
  const u32 k = run->tick;
  if (r >= 20) {
    pilot_review_step(game, r, k);
    return;
  }
  // A nonzero result means the study has taken this step over, so neither the tick nor the script
  // is touched here.
  if (r >= 17 && regent_study_step(game, r, k + 1) != 0) return;

  run->tick = k + 1;
  // pilot_update, which clears these flags and has the live tick set this one, does not run in
  // reviews 1 to 19, so they are written by hand on each step.
  run->pilot_update.pilot_stepped = 1;
  run->bile.glob_events = 0;
  run->run_events = 0;
  run->wreck_count = 0;  // a kill snapshot always takes the first entry
  run->mission_time = (f32)(k + 1) / kTicksPerSecond;
  run->gun.aim_dir = vec3{0.0f, 0.0f, 1.0f};
  run->motion.pilot_forward = vec3{0.0f, 0.0f, 1.0f};
  run->motion.pilot_right = vec3{-1.0f, 0.0f, 0.0f};

  if (r <= 16 && qn_has_flag("--ks-gaits")) {
    gait_review_step(game, r, k + 1);
    return;
  }
  if (r >= 17) regent_review_step(game, r, k);
  else if (r >= 7) boss_review_step(game, r, k);
  else hunter_review_step(game, r, k);
}

// Picks a target P and an offset O for the subject and puts the eye at P + O. It only reads the
// run, so it can be repeated between steps without moving the script.
void review_frame(KsGame* game) {
  const KsRun* run = &game->run;
  const u32 r = game->review_index;
  if (r == 0 || r > 22) return;
  if (r <= 16 && qn_has_flag("--ks-gaits")) {
    review_camera_place(game, r);
    return;
  }
  vec3 P, O;
  f32 fov;
  if (r <= 6) {
    static const vec3 offsets[7] = {{0, 0, 0},          {10.0f, 2.6f, 10.0f},    {12.5f, 3.25f, 12.5f},
                                    {12.5f, 3.25f, 12.5f}, {20.0f, 8.0f, 6.0f},  {15.5f, 4.03f, 15.5f},
                                    {15.5f, 4.03f, 15.5f}};
    P = hunter_review_target(game, r);
    O = offsets[r];
    fov = 42.0f;
  } else if (r <= 10) {
    P = run->boss_position + vec3{0.0f, 12.0f, -5.0f};
    O = vec3{-35.0f, 10.0f, -53.0f};
    fov = 51.0f;
  } else if (r <= 13) {
    P = run->boss_fronts.storm_parts[0].position;
    O = qrot(run->boss_fronts.storm_parts[0].rotation, vec3{30.0f, 9.0f, 42.0f});
    // Keeps the eye at height 23 or more without moving the target: with P.y = 10 and O.y = 9 the
    // eye would be at 19, so O.y becomes 13.
    if (P.y + O.y < 23.0f) O.y = 23.0f - P.y;
    fov = 51.0f;
  } else if (r <= 16) {
    P = run->boss_position + vec3{0.0f, 14.0f, 0.0f};
    O = vec3{-32.0f, 9.0f, -57.0f};
    fov = 51.0f;
  } else if (r <= 19) {
    const RegentVariant v = r - 17;
    const f32 s = regent_scale(v);
    const vec3 figure = r == 17 ? run->boss_position : game->review_hunter.position;
    const bool front = qn_has_flag("--ks-review-front");
    if (front || qn_has_flag("--ks-review-stride")) {
      P = figure + vec3{0.0f, 6.4f, 1.45f} * s;
      O = (front ? vec3{-13.0f, 1.0f, 11.0f} : vec3{-17.0f, 1.0f, 3.0f}) * s;
    } else {
      P = figure + vec3{0.0f, 8.7f, 3.0f} * s;
      O = (r == 17 ? vec3{-18.0f, -0.2f, 10.0f} : vec3{-16.0f, 3.0f, 14.0f}) * s;
    }
    fov = r == 17 ? 65.0f : 59.0f;
  } else {
    const f32 m = run->mission_time;
    // The angle swings from 0.54 to 1.51 radians between 1 and 4.1 seconds of mission time, and
    // review 21 mirrors it. The distance grows from 18 to 23 between 5 and 6.5 seconds.
    f32 phi = 0.54f + 0.97f * review_smooth((m - 1.0f) * 0.32258067f);
    if (r == 21) phi = -phi;
    const f32 d = 18.0f + 5.0f * review_smooth((m - 5.0f) * 0.6666667f);
    P = run->pilot_position + vec3{0.0f, 5.73f, 1.33f};
    O = vec3{d * sinf(phi), 2.27f, d * cosf(phi)};
    fov = 44.0f;
  }
  camera_place(game, P + O, P, fov);
}

// Camera for the gait reviews, which review_frame calls with subjects 1 to 16. Each branch aims at
// T and places the eye relative to it, so the view travels with the subject.
void review_camera_place(KsGame* game, u32 subject) {
  const KsRun* run = &game->run;
  vec3 T, E;
  if (subject <= 6) {
    const KsEnemy* h = &game->review_hunter;
    f32 lift, k;
    switch (subject) {
      case 0:
      case 1:
        lift = 2.02f;
        // A runner is framed closer: the offset of 10.8, 2.23, 5.2 shrinks to about 8.4, 1.7, 4.1.
        k = h->runner ? 0.78f : 1.0f;
        break;
      case 2: lift = 2.02f, k = 1.18f; break;
      case 3: lift = 2.82f, k = 1.18f; break;
      case 4: lift = 1.6f, k = 0.0f; break;
      case 5: lift = 2.82f, k = 1.52f; break;
      default: lift = 3.6f, k = 1.52f; break;
    }
    T = h->position + vec3{0.0f, lift, 0.0f};
    E = subject == 4 ? T + vec3{12.87f, 5.148f, 11.44f} : T + vec3{10.8f, 2.23f, 5.2f} * k;
  } else if (subject <= 10) {
    T = run->boss_position + vec3{0.0f, 12.0f, -2.0f};
    E = T + vec3{-34.0f, 27.0f, -57.0f};
  } else if (subject <= 13) {
    T = lerp3(run->boss_fronts.storm_parts[0].position, run->boss_fronts.storm_parts[3].position, 0.39f);
    E = T + qrot(run->boss_fronts.storm_parts[0].rotation, vec3{-61.0f, 15.0f, 21.0f});
    // The offset turns with the storm's first part and could swing low, so the eye is held at
    // height 41 or above.
    E.y = maxf(E.y, 41.0f);
  } else {
    T = run->boss_position + vec3{0.0f, 14.0f, 0.0f};
    E = T + vec3{-32.0f, 45.0f, -54.0f};
  }
  camera_place(game, E, T, subject <= 6 ? 45.0f : 51.0f);
}
