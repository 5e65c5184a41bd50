// What the weapons do after the hunter pass: the boss slots compete for the aim, the shell's
// flight and blast, the cut record and the kick-slash shockwave.
#include <math.h>

#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/weapons/weapons_records.h"

// Takes two end points, while the city test wants a start and an offset.
static bool line_free(const KsCity* city, vec3 a, vec3 b) { return city_line_of_fire(city, a, b - a) >= 1.0f; }

f32 survival_bonus(u32 mode, u32 weapon_rank) { return mode == RUN_SURVIVAL ? 0.04f * (f32)weapon_rank : 0.0f; }

// ---- boss targets ---------------------------------------------------------------------------

void boss_target_pass(KsGunAim& gun, const KsBossAttack& attack, const BossTargetReads& in, const AimReads& aim,
                      const KsCity* city, u32 aim_blocked, i32* best_index, f32* best_score, u32* boss_target_found) {
  // The best index and score come in from the caller, and a boss part replaces them just when its
  // score is strictly lower. Nothing is written for a boss still making its entrance.
  if (in.entrance_time > 0.0f) return;
  const u32 empress = in.boss_kind == BOSS_EMPRESS;
  for (u32 s = 0; s < 4; s++) {
    vec3 p;
    f32 score;
    if (s < 3) {
      // A staggered boss offers no nodes, which leaves the core as its one target.
      if (attack.node_hp[s] <= 0.0f || in.boss_stagger > 0.0f) continue;
      if (empress) {
        if (in.boss_phase < 2) continue;
        if (in.boss_phase == 2 && s == 2) continue;
        // From phase 3 one node at a time is open, and the turn passes every 3.6 units of the
        // chamber clock: at 8.0 the product is 2.22, so node 2 is open, and at 11.0 it is 3.06,
        // which wraps to node 0.
        if (in.boss_phase >= 3 && s != (u32)floorf(in.chamber_clock * 0.2777778f) % 3) continue;
      }
      p = in.hardpoints[s];
      score = aim_score(aim, p, 4.0f);
      // Lowers a score that is already good, so a near miss of 0.10 competes as 0.069; a 1000
      // stays out of reach.
      if (empress && score < 0.11f) score -= 0.031f;
    } else {
      p = in.core_point;
      score = aim_score(aim, p, 10.0f);
      // The handicap of 0.24 lets nodes and hunters near the aim win over the core until the
      // stagger begins.
      if (!empress && in.boss_stagger <= 0.0f) score += 0.24f;
    }
    if (aim_blocked || score >= *best_score) continue;
    // The score is measured from the camera or the pilot, but the shot leaves the muzzle, so the
    // free line is checked from there.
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
  // One record per swing: the first cut stores the slash tick as its id, and later cuts of the
  // same swing leave the record alone.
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
  // The normal is square to the level offset from pilot to cut, tilted by 2.6, and flips whole for
  // the second swing. With an offset of 3 and 4 on the first swing, root is 5.64 and the normal
  // about (-0.71, -0.46, 0.53).
  c.normal = root == 0.0f ? vec3{0, 0, 0} : vec3{-s * ez, -2.6f * s, s * ex} * (1.0f / root);
  c.flags |= 0x4u;
}

// A boss hit can start the clock but adds no kill, and the shockwave needs at least one.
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
  // The first kill moves the centre to itself and restarts the clock: a plain hit at tick 100 and
  // a kill at 105 fire the wave at 126. Later kills add to the count but leave centre and clock
  // alone.
  if (shots.shock_chain_kills == 0) {
    shots.shock_centre = p;
    shots.shock_start_tick = tick;
  }
  shots.shock_chain_kills++;
}

void kick_slash_shockwave(const WeaponHitGroups& out, const WeaponHitReads& in, KsKickSlash& kick_slash,
                          EncounterList* list, KsCity* city) {
  KsShots& shots = out.shots;
  const u32 tick = in.hit.tick;
  // The wave goes off on exactly the 21st tick, so this has to run on every tick; the fired mark
  // keeps it to one wave until the marks are reset.
  if (shots.shock_chain_kills == 0 || shots.shock_fired_tick != 0 || shots.shock_start_tick == 0 ||
      tick - shots.shock_start_tick != 21)
    return;
  kick_slash.kick_slash_flags |= 0x4u;
  shots.shock_fired_tick = tick;
  const vec3 c = shots.shock_centre;
  const f32 full = 128.0f + 12.8f * (f32)in.hit.module_levels[MODULE_DAMAGE];
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    const vec3 d = a - c;
    if (dot(d, d) > 225.0f || !line_free(city, c, a)) continue;
    // Full damage within 6 units, easing to none at 15. At 10.5 units t is 0.5 and half is dealt:
    // with damage level 2, 76.8 of 153.6.
    const f32 t = clamp01((length(d) - 6.0f) / 9.0f);
    hunter_take_damage(out.hit, in.hit, h, c, (1.0f - (3.0f * t * t - 2.0f * t * t * t)) * full, 0.48f);
    // Hunters already down were skipped above, so this counts kills made by the wave itself.
    if (h->hit_points <= 0.0f) shots.shock_kills++;
  }
}

// ---- the shell --------------------------------------------------------------------------------

u32 segment_passes(vec3 a, vec3 b, vec3 p, f32 r) {
  const vec3 ab = b - a;
  // The floor on the divisor covers a segment of no length: t becomes 0 and the test is made at a
  // alone.
  const f32 t = clamp01(dot(p - a, ab) / maxf(dot(ab, ab), 1e-8f));
  const vec3 q = a + ab * t - p;
  return dot(q, q) <= r * r;
}

static void shell_blast(const WeaponHitGroups& out, const WeaponHitReads& in, KsCity* city, EncounterList* list, vec3 at,
                        vec3 from, u32 engaged) {
  const u32 tick = in.hit.tick;
  const u32 (&module_levels)[MODULE_COUNT] = in.hit.module_levels;
  KsWeaponsStep& weapons = out.weapons;
  KsDamage& damage = out.hit.damage;
  yard_gate_hit(city, &out.hit.yard, &out.hit.run_events, tick, in.hit.motion.pilot_forward, at, from, 4);
  out.hit.run_events |= KS_EVENT_SHELL_BURST;
  weapons.shell_live = 0;
  weapons.blast_flash = 0.32f;
  const f32 R = 1.5f * (f32)module_levels[MODULE_BLAST];
  // In Survival at rank 3, with mastery 2 and damage 1, the factor is (1 + 0.24 + 0.12) * 1.1,
  // about 1.5.
  const f32 factor = (1.0f + 0.12f * (f32)module_levels[MODULE_MASTERY] + survival_bonus(in.hit.mode, out.hit.scoring.weapon_rank)) *
                     (1.0f + 0.1f * (f32)module_levels[MODULE_DAMAGE]);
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
    // f is the damage lost to distance: 0 up to 4 units, 150 at the rim of R + 15. With no blast
    // module, a hunter at 9.5 units has t 0.5, f 75, and takes 75 times the factor.
    const f32 f = (450.0f - 300.0f * t) * t * t;
    if (f < 150.0f) {
      hunter_take_damage(out.hit, in.hit, h, at, (150.0f - f) * factor, 0.45f);
      damage_hit_tick_set(damage, tick);
    }
    // Keeps the nearest thing reached. Its point was taken before the damage, so it holds even
    // when the hunter dies.
    if (focus < 0 || dist < focus_dist) {
      focus = (i32)i;
      focus_dist = dist;
      focus_point = a;
    }
  }
  const i32 slot = out.shots.shell_boss_slot;
  const BossHitReads& boss = in.boss;
  // The boss is hurt in the one part the shell was aimed at, and just while that part can still be
  // hit, as it may have closed during the flight. The slot here runs 0 to 3; the focus adds 32.
  if (engaged && slot >= 0 && slot <= 3 && boss.phase != 0 && in.entrance_time <= 0.0f && out.boss.attack.boss_hull > 0.0f &&
      (slot == 3 || boss_node_exposed(out.boss.attack.node_hp, boss.kind, boss.phase, out.boss.stagger,
                                      boss.chamber_clock, (u32)slot))) {
    const BossBody boss_body = boss_hit_body(out.boss, boss);
    const vec3 p = slot == 3 ? boss_core_point(boss_body) : boss_hardpoint(boss_body, (u32)slot);
    const f32 dist = length(p - at);
    if (dist < R + 15.0f && line_free(city, at, p)) {
      const f32 t = clamp01((dist - 4.0f) / (R + 11.0f));
      const f32 f = (450.0f - 300.0f * t) * t * t;
      if (f < 150.0f) {
        boss_take_damage(out.hit, out.boss, in.hit, boss, (u32)slot, (150.0f - f) * factor);
        damage_hit_point_set(damage, p);
        if (focus < 0 || dist < focus_dist) {
          focus = 32 + slot;
          focus_dist = dist;
          focus_point = p;
        }
        damage_hit_tick_set(damage, tick);
      }
    }
  }
  // However many were hit, the blast feeds the style meter and the Storm Core once, from the
  // nearest point.
  if (focus >= 0) {
    style_meter(out.hit, in.hit, 1);
    damage_hit_point_set(damage, focus_point);
    storm_core_arc(out, in, list, city, focus_point, focus);
  }
}

void shell_step(const WeaponHitGroups& out, const WeaponHitReads& in, KsCity* city, EncounterList* list, u32 engaged) {
  if (!out.weapons.shell_live) return;
  KsShots& shots = out.shots;
  const vec3 old = shots.shell_position;
  const vec3 to = shots.shell_target - old;
  // Moves up to 3.53 units per call. From 10 units away the share is 0.353; from 2 units it is
  // capped at 1, so the shell lands on its target and bursts. The 0.001 floor avoids a division by
  // zero when it is already there.
  const f32 step = minf(3.5333333f / maxf(length(to), 0.001f), 1.0f);
  const vec3 now = old + to * step;
  shots.shell_position = now;
  u32 burst = step >= 1.0f;
  for (u32 i = 0; i < list->count && !burst; i++) {
    const KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    // Tests the whole path of this step, so a hunter between the old and the new position is not
    // jumped over. The blast is centred on the step's end, not on the hunter.
    burst = segment_passes(old, now, a, 2.8f);
  }
  if (burst) shell_blast(out, in, city, list, now, old, engaged);
}
