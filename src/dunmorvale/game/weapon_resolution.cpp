// The weapons' resolution after the hunter pass, in the order the hits resolve: the boss slots
// compete for the aim, the gun's shot of the tick (bullets, the Kinetic Cannon's shell, the Beam
// Rifle's beam), the blade and gun against yard gates, the shell's flight and blast, and the blade
// and gun on the boss target. It drives the weapons', the bosses' and the yard's steps over the run.
#include <math.h>

#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/game/combat6_reads.h"

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/game/ks_run.h"
#include "dunmorvale/world/world_records.h"

// Carries one tick of weapon hits from step to step through a few shared values. The best index
// names the target: 0 to 31 is a hunter, 32 upward a boss slot, negative none. The boss pass must
// settle the aim before a shot reads it. A fired shot stays unresolved until a bullet or a shell
// takes it over, and one still unresolved can hit directly further down. Sight tests rest on
// city_line_of_fire, which gives the free fraction of a span, 1 or more when nothing stands in the
// way.
static bool line_free(const KsCity* city, vec3 a, vec3 b) { return city_line_of_fire(city, a, b - a) >= 1.0f; }

// The blade against the yard gates: the piston thrust hits whatever stands first along its reach, a
// swing damages each standing gate it reaches in front of the frame.
static void blade_on_gates(KsYardContact& yard, u32* run_events, KsCity* city, vec3 piston_dir, vec3 pilot_forward, u32 tick,
                           vec3 head, u32 piston) {
  // The thrust is one 17 unit span from the head: a free fraction of 0.5 puts the contact 8.5
  // units out. The return keeps the same thrust from also striking gates in the loop below.
  if (piston) {
    const vec3 reach = piston_dir * 17.0f;
    const f32 f = city_line_of_fire(city, head, reach);
    if (f < 1.0f) yard_gate_hit(city, &yard, run_events, tick, pilot_forward, head + reach * f, head, 4);
    return;
  }
  const vec3 facing = pilot_forward;
  for (u32 i = 0; i < city->gate_count && i < 6; i++) {
    // Gate i has its box at block gate_first + i, so that index is held below 64 before blocks is
    // read with it.
    if (city->gates[i].breached_tick != 0 || city->gate_first + i >= 64) continue;
    const PhysicsVec3 cc = city->blocks[city->gate_first + i].box.center;
    const vec3 c{cc.x, cc.y, cc.z};
    // Aims at the nearest x along the gate instead of its centre, so a pilot near one end still
    // reaches it. With the gate at x 10 and the head at x 0, the offset -10 clamps to -6.5 and q.x
    // is 3.5.
    const vec3 q{c.x + clampf(head.x - c.x, -6.5f, 6.5f), c.y, c.z};
    const vec3 v = q - head;
    // 196 is 14 squared. A gate beside or behind the pilot gives a dot product of zero or less.
    if (dot(v, v) > 196.0f || dot(v, facing) <= 0.0f) continue;
    // A wall on the way stops h short of the gate, and the footprint test that follows then
    // rejects the hit.
    const vec3 h = head + v * city_line_of_fire(city, head, v);
    if (fabsf(h.x - c.x) < 6.6f && fabsf(h.z - c.z) < 1.65f) yard_gate_damage(city, &yard, run_events, tick, pilot_forward, i, facing, 4, h);
  }
}

// Kept whole: the weapons' hits after the hunter pass, in the order they resolve; each may take the aim from the next.
void weapon_resolution(KsRun* run, KsCity* city, EncounterList* list, i32* best_index, f32 best_score,
                       u32* boss_target_found, u32 swing_hits_now, u32 engaged) {
  const vec3 head = run->pilot_position + vec3{0.0f, 5.0f, 0.0f};
  const vec3 muzzle = run->camera.muzzle_point;
  // The muzzle can poke past a wall the pilot stands behind, so the span from head to muzzle is
  // tested before anything is fired along the aim.
  const f32 aim_free = city_line_of_fire(city, head, muzzle - head);
  const u32 aim_blocked = aim_free < 1.0f;
  if (engaged) {
    const BossBody body = boss_body_of(*run);
    const BossTargetReads boss{.entrance_time = run->entrance_time,
                               .boss_kind = run->boss_kind,
                               .boss_phase = run->boss_phase,
                               .boss_stagger = run->boss_stagger,
                               .chamber_clock = run->chambers.chamber_clock,
                               .muzzle_point = run->camera.muzzle_point,
                               .hardpoints = {boss_hardpoint(body, 0), boss_hardpoint(body, 1), boss_hardpoint(body, 2)},
                               .core_point = boss_core_point(body)};
    // The index and the flag go back to the caller, but best_score is this function's own copy, so
    // a score changed here is lost on return.
    boss_target_pass(run->gun, run->attack, boss, aim_reads(run), city, aim_blocked, best_index, &best_score,
                     boss_target_found);
  }
  // Set again after the boss pass, because that pass can change the index and every step below
  // reads this flag.
  run->gun.has_aim_target = *best_index >= 0;

  // The test against 0 keeps an unset shot tick from matching on tick 0.
  if (run->weapons.sunbreak_shot_tick != 0 && run->weapons.sunbreak_shot_tick == run->tick)
    sunbreak_step(weapon_hit_groups(*run), weapon_hit_reads(*run), run->sunbreak, run->gun.has_aim_target,
                  run->camera.muzzle_point, list, city, *boss_target_found, *boss_target_found ? *best_index - 32 : -1, aim_free);

  // Stays 1 while the shot still needs a direct hit; handing it to a bullet or a shell clears it,
  // so that one shot is not counted twice.
  u32 unresolved = run->weapons.shot_fired;
  u32 beam_fired = 0;
  if (run->weapons.shot_fired) {
    if (run->gun.has_aim_target) {
      run->encounter.strike_end_point = run->gun.aim_target_point;
    } else {
      const vec3 span = run->gun.aim_dir * 300.0f;
      run->encounter.strike_end_point = muzzle + span * city_line_of_fire(city, muzzle, span);
    }
    // A blocked shot ends at the obstacle: with aim_free 0.4 the end point lies 40% of the way
    // from head to muzzle.
    if (aim_blocked) {
      run->shared.gun_flash = 0.0f;
      run->encounter.strike_end_point = head + (muzzle - head) * aim_free;
      yard_gate_hit(city, &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, run->encounter.strike_end_point, head, (run->kit == 2 || run->kit == 3) ? 4u : 1u);
    }
    if ((run->kit == 0 || run->kit == 1) && !run->shared.sunbreak_selected) {
      // Indices from 32 are boss slots and must not index the hunters, so they give a null target
      // and are passed as a slot number instead.
      const KsEnemy* target = (*best_index >= 0 && *best_index < 32) ? list->hunters[*best_index] : nullptr;
      gun_bullet_fire(run->shots, run->weapons, &run->encounter.strike_end_point, gun_fire_reads(run), city, target,
                      *boss_target_found ? *best_index - 32 : -1, aim_blocked);
      unresolved = 0;
    }
  }
  shot_log_expire(run->shots, run->tick);
  // Runs after the firing above, so a bullet fired this tick is stepped this tick too.
  bullets_step(weapon_hit_groups(*run), weapon_hit_reads(*run), list, city);
  if (unresolved) {
    if (run->kit == 3 && run->gun.has_aim_target) {
      // The beam is traced again from the muzzle through the target and on to 340 units or the
      // first wall, so it can reach hunters behind the target.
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
  // A blocked shot already struck its gate from the head, so it is kept out here.
  if (unresolved && !aim_blocked && (!run->gun.has_aim_target || run->kit == 3))
    yard_gate_hit(city, &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, run->encounter.strike_end_point, muzzle, run->kit == 3 ? 4u : 1u);

  shell_step(weapon_hit_groups(*run), weapon_hit_reads(*run), city, list, engaged);

  // Blade and gun on the boss target.
  u32 contact = 0;
  u32 regent_contact = 0;
  vec3 regent_hit_point{0.0f, 0.0f, 0.0f};
  const vec3 to_target = run->gun.aim_target_point - head;
  // 441 is 21 squared. A swing needs only that range, while a piston thrust must also hold the
  // target in the blade's arc with a clear line.
  if (swing_hits_now && *boss_target_found && dot(to_target, to_target) <= 441.0f) {
    contact = !piston || (blade_arc_contains(blade_arc_reads(run->sword, run->kick_slash, run->motion), to_target) && line_free(city, head, run->gun.aim_target_point));
  }
  if (run->boss_kind == BOSS_REGENT && engaged) {
    // Only the Regent's own rig decides a blade contact with it.
    contact = 0;
    // The stored slash tick lets one slash hurt the Regent once, however many ticks its blade
    // stays in the rig.
    if (run->duel.regent_slash_id != run->sword.slash_tick &&
        regent_blade_contact(run->sword, blade_contact_reads(run), city, &run->duel.regent_rig, run->boss_position, 0,
                             &regent_hit_point)) {
      contact = 1;
      regent_contact = 1;
      run->duel.regent_slash_id = run->sword.slash_tick;
      // A rig contact takes the aim even from a hunter. Index 35 becomes slot 3 when 32 is
      // subtracted for boss_take_damage.
      run->gun.has_aim_target = 1;
      *boss_target_found = 1;
      *best_index = 35;
      const BossBody boss_body = boss_body_of(*run);
      run->gun.aim_target_point = boss_core_point(boss_body);
    }
  }
  // Everything below needs a target, the beam's pass through the hunters included.
  if (!run->gun.has_aim_target) return;

  const f32 S = survival_bonus(run->mode, run->scoring.weapon_rank);
  const f32 L = (f32)run->module_levels[MODULE_DAMAGE];
  // Gun and blade exclude each other, so the target takes at most one hit from this block per
  // tick, and the gun goes first.
  const u32 gun = unresolved && (run->kit == 3 || contact);
  const u32 blade = !gun && contact;
  // With mastery 1, beam 2, damage 1 and no survival bonus this is 1.12 * 117.8 * 1.1, about
  // 145.1.
  const f32 gun_damage = (1.0f + 0.12f * (f32)run->module_levels[MODULE_MASTERY] + S) * (95.0f + 11.4f * (f32)run->module_levels[MODULE_BEAM]) *
                         (1.0f + 0.1f * L);
  if (gun || blade) {
    f32 damage = gun_damage;
    if (blade) {
      // A kick chain outranks a dash slash. A dash slash at blade 2 and damage 1 without bonus
      // gives 208 * 1.3 * 1.1, about 297.4, and a piston raises it to about 446.2.
      const f32 base = dash_slash_chain(run->kick_slash.kick_slash_tick, run->sword.slash_tick, run->sword.swing_phase) ? 255.0f : (run->sword.dash_slash ? 208.0f : 115.0f);
      damage = base * (1.0f + 0.15f * (f32)run->module_levels[MODULE_BLADE] + S) * (1.0f + 0.1f * L);
      if (piston) damage *= 1.5f;
    }
    if (contact && run->boss_kind == BOSS_REGENT && engaged)
      damage *= run_stillwater_step(*run, &run->duel.regent_rig, run->boss_position, 0);
    run->damage.last_hit_tick = run->tick;
    // A blade on the Regent's limbs is felt where it touched them.
    run->damage.last_hit_point = regent_contact ? regent_hit_point : run->gun.aim_target_point;
    // A fired beam keeps its far end, which the hunter loop below needs.
    if (!beam_fired) run->encounter.strike_end_point = run->gun.aim_target_point;
    run->run_events |= KS_EVENT_HIT;
    if (gun) style_meter(run_hit_groups(*run), run_hit_reads(*run), 1);
    if (*boss_target_found) {
      if (blade) kick_slash_shock_arm(run->shots, run->tick, run->gun.aim_target_point, 0, 1);
      // Hull and node count are saved before the damage, so that the blow's feedback comes only
      // when it took hull or broke a node.
      const f32 hull = run->attack.boss_hull;
      const u32 broken = run->attack.nodes_broken;
      boss_take_damage(run_hit_groups(*run), run_boss_hit_groups(*run), run_hit_reads(*run), run_boss_hit_reads(*run),
                       (u32)(*best_index - 32), damage);
      if (blade && (run->attack.boss_hull < hull || run->attack.nodes_broken > broken)) {
        const u32 down = run->attack.boss_hull <= 0.0f;
        const HitStopReads stop{.tick = run->tick, .second_swing = run->sword.second_swing,
                                .pilot_position = run->pilot_position, .pilot_right = run->motion.pilot_right};
        // Fills the serial and level that hit_stop_consume reads; a kill outranks a piston, and a
        // piston outranks a plain blade.
        hit_stop_request(&run->hit_serial, &run->hit_level, &run->damage, stop,
                         down ? HIT_LEVEL_FINISHER : (piston ? HIT_LEVEL_REVERSAL : HIT_LEVEL_BLADE), run->damage.last_hit_point, 1.0f);
        style_melee_hit(run_hit_groups(*run), run->shots, run_hit_reads(*run), run->sword, down);
        blade_cut_record(run->shots, run->sword, run->tick, run->pilot_position, dash_slash_chain(run->kick_slash.kick_slash_tick, run->sword.slash_tick, run->sword.swing_phase),
                         run->damage.last_hit_point, down || run->attack.nodes_broken > broken);
      }
    }
  }

  // Each living hunter near the beam takes the full gun_damage, with no loss per hunter passed and
  // no blade factors. The separate sight test drops those whose aim point is behind a wall.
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
