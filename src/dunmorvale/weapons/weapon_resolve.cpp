// What the weapons do after the hunter pass: the boss slots compete for the aim, the gun's shot
// of the tick (bullets, the Kinetic Cannon's shell, the Beam Rifle's beam), the blade and gun
// against yard gates, the shell's flight and blast, the blade and gun on the boss target, the
// cut record and the kick-slash shockwave.
#include <math.h>

#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/combat/run_reads.h"
#include "dunmorvale/bosses/run_reads.h"

static bool line_free(const KsCity* city, vec3 a, vec3 b) { return city_line_of_fire(city, a, b - a) >= 1.0f; }

static f32 survival_bonus(const KsRun* run) { return run->mode == RUN_SURVIVAL ? 0.04f * (f32)run->scoring.weapon_rank : 0.0f; }

BladeContactReads blade_contact_reads(const KsRun* run) {
  return BladeContactReads{.tick = run->tick,
                           .pilot_position = run->pilot_position,
                           .fall_tick = run->motion.fall_tick,
                           .prompt_slash_tick = run->weapons.prompt_slash_tick,
                           .prompt_state = run->weapons.prompt_state};
}

AimReads aim_reads(const KsRun* run) {
  return AimReads{.aiming = run->controls.aim,
                  .mode = run->mode,
                  .survival_manual = run->scoring.survival_manual,
                  .sword_drawn = run->sword.sword_drawn,
                  .pilot_position = run->pilot_position,
                  .pilot_forward = run->motion.pilot_forward,
                  .camera_eye = run->camera.camera_eye,
                  .camera_look = run->camera.camera_look,
                  .aim_dir = run->gun.aim_dir};
}

GunFireReads gun_fire_reads(const KsRun* run) {
  return GunFireReads{.tick = run->tick,
                      .kit = run->kit,
                      .mode = run->mode,
                      .weapon_rank = run->scoring.weapon_rank,
                      .mastery_level = run->module_levels[MODULE_MASTERY],
                      .damage_level = run->module_levels[MODULE_DAMAGE],
                      .cooling_level = run->module_levels[MODULE_COOLING],
                      .pilot_position = run->pilot_position,
                      .muzzle_point = run->camera.muzzle_point,
                      .camera_eye = run->camera.camera_eye,
                      .aim_dir = run->gun.aim_dir,
                      .aim_target_point = run->gun.aim_target_point,
                      .has_aim_target = run->gun.has_aim_target};
}

// ---- boss targets ---------------------------------------------------------------------------

void boss_target_pass(KsGunAim& gun, const KsBossAttack& attack, const BossTargetReads& in, const AimReads& aim,
                      const KsCity* city, u32 aim_blocked, i32* best_index, f32* best_score, u32* boss_target_found) {
  if (in.entrance_time > 0.0f) return;
  const u32 empress = in.boss_kind == BOSS_EMPRESS;
  for (u32 s = 0; s < 4; s++) {
    vec3 p;
    f32 score;
    if (s < 3) {
      if (attack.node_hp[s] <= 0.0f || in.boss_stagger > 0.0f) continue;
      if (empress) {
        if (in.boss_phase < 2) continue;
        if (in.boss_phase == 2 && s == 2) continue;
        if (in.boss_phase >= 3 && s != (u32)floorf(in.chamber_clock * 0.2777778f) % 3) continue;
      }
      p = in.hardpoints[s];
      score = aim_score(aim, p, 4.0f);
      if (empress && score < 0.11f) score -= 0.031f;
    } else {
      p = in.core_point;
      score = aim_score(aim, p, 10.0f);
      if (!empress && in.boss_stagger <= 0.0f) score += 0.24f;
    }
    if (aim_blocked || score >= *best_score) continue;
    if (!line_free(city, in.muzzle_point, p)) continue;
    *best_score = score;
    *best_index = (i32)(32 + s);
    gun.aim_target_point = p;
    *boss_target_found = 1;
  }
}

// ---- cut record and kick-slash shock ----------------------------------------------------------

void blade_cut_record(KsShots& shots, const KsSword& sword, u32 tick, vec3 pilot_position, u32 in_dash_slash_chain,
                      vec3 p, u32 killed) {
  BladeCut& c = shots.cut;
  if (sword.slash_tick == 0 || sword.slash_tick == c.slash_id || in_dash_slash_chain) return;
  c.slash_id = sword.slash_tick;
  c.tick = tick;
  c.age = 0;
  c.point = p;
  c.killed = killed;
  c.count++;
  c.dash_slash = sword.dash_slash;
  const f32 s = sword.second_swing ? -1.0f : 1.0f;
  const f32 ex = p.x - pilot_position.x, ez = p.z - pilot_position.z;
  const f32 root = sqrtf(s * s * 6.76f + ex * ex + ez * ez);
  c.normal = root == 0.0f ? vec3{0, 0, 0} : vec3{-s * ez, -2.6f * s, s * ex} * (1.0f / root);
  c.flags |= 0x4u;
}

void kick_slash_shock_arm(KsShots& shots, u32 tick, vec3 p, u32 killed, u32 boss) {
  if (boss) {
    if (shots.shock_start_tick == 0) {
      shots.shock_centre = p;
      shots.shock_start_tick = tick;
    }
    return;
  }
  if (shots.shock_start_tick == 0) {
    shots.shock_centre = p;
    shots.shock_start_tick = tick;
    if (killed) shots.shock_chain_kills++;
    return;
  }
  if (!killed) return;
  if (shots.shock_chain_kills == 0) {
    shots.shock_centre = p;
    shots.shock_start_tick = tick;
  }
  shots.shock_chain_kills++;
}

void kick_slash_shockwave(KsRun* run, EncounterList* list, KsCity* city) {
  if (run->shots.shock_chain_kills == 0 || run->shots.shock_fired_tick != 0 || run->shots.shock_start_tick == 0 ||
      run->tick - run->shots.shock_start_tick != 21)
    return;
  run->kick_slash.kick_slash_flags |= 0x4u;
  run->shots.shock_fired_tick = run->tick;
  const vec3 c = run->shots.shock_centre;
  const f32 full = 128.0f + 12.8f * (f32)run->module_levels[MODULE_DAMAGE];
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    const vec3 d = a - c;
    if (dot(d, d) > 225.0f || !line_free(city, c, a)) continue;
    const f32 t = clamp01((length(d) - 6.0f) / 9.0f);
    hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), h, c,
                       (1.0f - (3.0f * t * t - 2.0f * t * t * t)) * full, 0.48f);
    if (h->hit_points <= 0.0f) run->shots.shock_kills++;
  }
}

// ---- the shell --------------------------------------------------------------------------------

static u32 segment_passes(vec3 a, vec3 b, vec3 p, f32 r) {
  const vec3 ab = b - a;
  const f32 t = clamp01(dot(p - a, ab) / maxf(dot(ab, ab), 1e-8f));
  const vec3 q = a + ab * t - p;
  return dot(q, q) <= r * r;
}

static void shell_blast(KsRun* run, KsCity* city, EncounterList* list, vec3 at, vec3 from, u32 engaged) {
  yard_gate_hit(city, &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, at, from, 4);
  run->run_events |= KS_EVENT_SHELL_BURST;
  run->weapons.shell_live = 0;
  run->weapons.blast_flash = 0.32f;
  const f32 R = 1.5f * (f32)run->module_levels[MODULE_BLAST];
  const f32 factor = (1.0f + 0.12f * (f32)run->module_levels[MODULE_MASTERY] + survival_bonus(run)) *
                     (1.0f + 0.1f * (f32)run->module_levels[MODULE_DAMAGE]);
  i32 focus = -1;
  f32 focus_dist = 0.0f;
  vec3 focus_point{};
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    const f32 dist = length(a - at);
    if (dist >= R + 15.0f || !line_free(city, at, a)) continue;
    const f32 t = clamp01((dist - 4.0f) / (R + 11.0f));
    const f32 f = (450.0f - 300.0f * t) * t * t;
    if (f < 150.0f) {
      hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), h, at, (150.0f - f) * factor, 0.45f);
      run->damage.last_hit_tick = run->tick;
    }
    if (focus < 0 || dist < focus_dist) {
      focus = (i32)i;
      focus_dist = dist;
      focus_point = a;
    }
  }
  const i32 slot = run->shots.shell_boss_slot;
  if (engaged && slot >= 0 && slot <= 3 && run->boss_phase != 0 && run->entrance_time <= 0.0f && run->shared.boss_hull > 0.0f &&
      (slot == 3 || boss_node_exposed(run->attack, run->boss_kind, run->boss_phase, run->boss_stagger,
                                      run->weapons.chamber_clock, (u32)slot))) {
    const BossBody boss_body = boss_body_of(*run);
    const vec3 p = slot == 3 ? boss_core_point(boss_body) : boss_hardpoint(boss_body, (u32)slot);
    const f32 dist = length(p - at);
    if (dist < R + 15.0f && line_free(city, at, p)) {
      const f32 t = clamp01((dist - 4.0f) / (R + 11.0f));
      const f32 f = (450.0f - 300.0f * t) * t * t;
      if (f < 150.0f) {
        boss_take_damage(run_hit_groups(*run), run_boss_hit_groups(*run), run_hit_reads(*run),
                         run_boss_hit_reads(*run), (u32)slot, (150.0f - f) * factor);
        run->damage.last_hit_point = p;
        if (focus < 0 || dist < focus_dist) {
          focus = 32 + slot;
          focus_dist = dist;
          focus_point = p;
        }
        run->damage.last_hit_tick = run->tick;
      }
    }
  }
  if (focus >= 0) {
    style_meter(run_hit_groups(*run), run_hit_reads(*run), 1);
    run->damage.last_hit_point = focus_point;
    storm_core_arc(run, list, city, focus_point, focus);
  }
}

void shell_step(KsRun* run, KsCity* city, EncounterList* list, u32 engaged) {
  if (!run->weapons.shell_live) return;
  const vec3 old = run->shots.shell_position;
  const vec3 to = run->shots.shell_target - old;
  const f32 step = minf(3.5333333f / maxf(length(to), 0.001f), 1.0f);
  const vec3 now = old + to * step;
  run->shots.shell_position = now;
  u32 burst = step >= 1.0f;
  for (u32 i = 0; i < list->count && !burst; i++) {
    const KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    burst = segment_passes(old, now, a, 2.8f);
  }
  if (burst) shell_blast(run, city, list, now, old, engaged);
}

// ---- the tick's resolution ------------------------------------------------------------------

// The blade against the yard gates: the piston thrust hits whatever stands first along its reach, a
// swing damages each standing gate it reaches in front of the frame.
static void blade_on_gates(KsYardContact& yard, u32* run_events, KsCity* city, vec3 piston_dir, vec3 pilot_forward, u32 tick,
                           vec3 head, u32 piston) {
  if (piston) {
    const vec3 reach = piston_dir * 17.0f;
    const f32 f = city_line_of_fire(city, head, reach);
    if (f < 1.0f) yard_gate_hit(city, &yard, run_events, tick, pilot_forward, head + reach * f, head, 4);
    return;
  }
  const vec3 facing = pilot_forward;
  for (u32 i = 0; i < city->gate_count && i < 6; i++) {
    if (city->gates[i].breached_tick != 0 || city->gate_first + i >= 64) continue;
    const PhysicsVec3 cc = city->blocks[city->gate_first + i].box.center;
    const vec3 c{cc.x, cc.y, cc.z};
    const vec3 q{c.x + clampf(head.x - c.x, -6.5f, 6.5f), c.y, c.z};
    const vec3 v = q - head;
    if (dot(v, v) > 196.0f || dot(v, facing) <= 0.0f) continue;
    const vec3 h = head + v * city_line_of_fire(city, head, v);
    if (fabsf(h.x - c.x) < 6.6f && fabsf(h.z - c.z) < 1.65f) yard_gate_damage(city, &yard, run_events, tick, pilot_forward, i, facing, 4, h);
  }
}

// Kept whole: the weapons' hits after the hunter pass, in the order they resolve; each may take the aim from the next.
void weapon_resolution(KsRun* run, KsCity* city, EncounterList* list, i32* best_index, f32 best_score,
                       u32* boss_target_found, u32 swing_hits_now, u32 engaged) {
  const vec3 head = run->pilot_position + vec3{0.0f, 5.0f, 0.0f};
  const vec3 muzzle = run->camera.muzzle_point;
  const f32 aim_free = city_line_of_fire(city, head, muzzle - head);
  const u32 aim_blocked = aim_free < 1.0f;
  if (engaged) {
    const BossBody body = boss_body_of(*run);
    const BossTargetReads boss{.entrance_time = run->entrance_time,
                               .boss_kind = run->boss_kind,
                               .boss_phase = run->boss_phase,
                               .boss_stagger = run->boss_stagger,
                               .chamber_clock = run->weapons.chamber_clock,
                               .muzzle_point = run->camera.muzzle_point,
                               .hardpoints = {boss_hardpoint(body, 0), boss_hardpoint(body, 1), boss_hardpoint(body, 2)},
                               .core_point = boss_core_point(body)};
    boss_target_pass(run->gun, run->attack, boss, aim_reads(run), city, aim_blocked, best_index, &best_score,
                     boss_target_found);
  }
  run->gun.has_aim_target = *best_index >= 0;

  if (run->weapons.sunbreak_shot_tick != 0 && run->weapons.sunbreak_shot_tick == run->tick)
    sunbreak_step(run, list, city, *boss_target_found, *boss_target_found ? *best_index - 32 : -1, aim_free);

  u32 unresolved = run->weapons.shot_fired;
  u32 beam_fired = 0;
  if (run->weapons.shot_fired) {
    if (run->gun.has_aim_target) {
      run->encounter.strike_end_point = run->gun.aim_target_point;
    } else {
      const vec3 span = run->gun.aim_dir * 300.0f;
      run->encounter.strike_end_point = muzzle + span * city_line_of_fire(city, muzzle, span);
    }
    if (aim_blocked) {
      run->shared.gun_flash = 0.0f;
      run->encounter.strike_end_point = head + (muzzle - head) * aim_free;
      yard_gate_hit(city, &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, run->encounter.strike_end_point, head, (run->kit == 2 || run->kit == 3) ? 4u : 1u);
    }
    if ((run->kit == 0 || run->kit == 1) && !run->shared.sunbreak_selected) {
      const KsEnemy* target = (*best_index >= 0 && *best_index < 32) ? list->hunters[*best_index] : nullptr;
      gun_bullet_fire(run->shots, run->weapons, &run->encounter.strike_end_point, gun_fire_reads(run), city, target,
                      *boss_target_found ? *best_index - 32 : -1, aim_blocked);
      unresolved = 0;
    }
  }
  shot_log_expire(run->shots, run->tick);
  bullets_step(run, list, city);
  if (unresolved) {
    if (run->kit == 3 && run->gun.has_aim_target) {
      const vec3 dir = normalize_or_zero(run->gun.aim_target_point - muzzle);
      const vec3 span = dir * 340.0f;
      run->encounter.strike_end_point = muzzle + span * city_line_of_fire(city, muzzle, span);
      beam_fired = 1;
    } else if (run->kit == 2 && !aim_blocked) {
      run->shots.shell_position = muzzle;
      run->shots.shell_target = run->encounter.strike_end_point;
      run->weapons.shell_live = 1;
      run->shots.shell_boss_slot = *boss_target_found ? *best_index - 32 : -1;
      unresolved = 0;
    }
  }

  const u32 piston = run->sword.slash_tick != 0 && run->sword.slash_tick == run->sword.piston_tick;
  if (swing_hits_now)
    blade_on_gates(run->yard, &run->run_events, city, run->sword.piston_dir, run->motion.pilot_forward, run->tick, head, piston);
  if (unresolved && !aim_blocked && (!run->gun.has_aim_target || run->kit == 3))
    yard_gate_hit(city, &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, run->encounter.strike_end_point, muzzle, run->kit == 3 ? 4u : 1u);

  shell_step(run, city, list, engaged);

  // Blade and gun on the boss target.
  u32 contact = 0;
  u32 regent_contact = 0;
  vec3 regent_hit_point{0.0f, 0.0f, 0.0f};
  const vec3 to_target = run->gun.aim_target_point - head;
  if (swing_hits_now && *boss_target_found && dot(to_target, to_target) <= 441.0f) {
    contact = !piston || (blade_arc_contains(run->sword, run->kick_slash, run->motion, to_target) && line_free(city, head, run->gun.aim_target_point));
  }
  if (run->boss_kind == BOSS_REGENT && engaged) {
    // Only the Regent's own rig decides a blade contact with it.
    contact = 0;
    if (run->duel.regent_slash_id != run->sword.slash_tick &&
        regent_blade_contact(run->sword, blade_contact_reads(run), city, &run->duel.regent_rig, run->boss_position, 0,
                             &regent_hit_point)) {
      contact = 1;
      regent_contact = 1;
      run->duel.regent_slash_id = run->sword.slash_tick;
      run->gun.has_aim_target = 1;
      *boss_target_found = 1;
      *best_index = 35;
      const BossBody boss_body = boss_body_of(*run);
      run->gun.aim_target_point = boss_core_point(boss_body);
    }
  }
  if (!run->gun.has_aim_target) return;

  const f32 S = survival_bonus(run);
  const f32 L = (f32)run->module_levels[MODULE_DAMAGE];
  const u32 gun = unresolved && (run->kit == 3 || contact);
  const u32 blade = !gun && contact;
  const f32 gun_damage = (1.0f + 0.12f * (f32)run->module_levels[MODULE_MASTERY] + S) * (95.0f + 11.4f * (f32)run->module_levels[MODULE_BEAM]) *
                         (1.0f + 0.1f * L);
  if (gun || blade) {
    f32 damage = gun_damage;
    if (blade) {
      const f32 base = dash_slash_chain(run->kick_slash, run->sword) ? 255.0f : (run->sword.dash_slash ? 208.0f : 115.0f);
      damage = base * (1.0f + 0.15f * (f32)run->module_levels[MODULE_BLADE] + S) * (1.0f + 0.1f * L);
      if (piston) damage *= 1.5f;
    }
    if (contact && run->boss_kind == BOSS_REGENT && engaged)
      damage *= stillwater_step(run_stillwater_groups(*run), run_stillwater_reads(*run), &run->duel.regent_rig, run->boss_position, 0);
    run->damage.last_hit_tick = run->tick;
    // A blade on the Regent's limbs is felt where it touched them.
    run->damage.last_hit_point = regent_contact ? regent_hit_point : run->gun.aim_target_point;
    if (!beam_fired) run->encounter.strike_end_point = run->gun.aim_target_point;
    run->run_events |= KS_EVENT_HIT;
    if (gun) style_meter(run_hit_groups(*run), run_hit_reads(*run), 1);
    if (*boss_target_found) {
      if (blade) kick_slash_shock_arm(run->shots, run->tick, run->gun.aim_target_point, 0, 1);
      const f32 hull = run->shared.boss_hull;
      const u32 broken = run->attack.nodes_broken;
      boss_take_damage(run_hit_groups(*run), run_boss_hit_groups(*run), run_hit_reads(*run), run_boss_hit_reads(*run),
                       (u32)(*best_index - 32), damage);
      if (blade && (run->shared.boss_hull < hull || run->attack.nodes_broken > broken)) {
        const u32 down = run->shared.boss_hull <= 0.0f;
        const HitStopReads stop{.tick = run->tick, .second_swing = run->sword.second_swing,
                                .pilot_position = run->pilot_position, .pilot_right = run->motion.pilot_right};
        hit_stop_request(&run->hit_serial, &run->hit_level, &run->damage, stop,
                         down ? 7u : (piston ? 6u : 4u), run->damage.last_hit_point, 1.0f);
        style_melee_hit(run, down);
        blade_cut_record(run->shots, run->sword, run->tick, run->pilot_position, dash_slash_chain(run->kick_slash, run->sword),
                         run->damage.last_hit_point, down || run->attack.nodes_broken > broken);
      }
    }
  }

  if (run->kit == 3 && unresolved) {
    for (u32 i = 0; i < list->count; i++) {
      KsEnemy* h = list->hunters[i];
      if (h->hit_points <= 0.0f) continue;
      vec3 a;
      hunter_aim_point(&a, h);
      if (!segment_passes(muzzle, run->encounter.strike_end_point, a, h->kind == HUNTER_STALKER ? 3.4f : 2.6f)) continue;
      if (!line_free(city, muzzle, a)) continue;
      hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), h, muzzle, gun_damage, 0.22f);
    }
  }
}
