// The weapons' target choice: a target slot's aim point, the aim score of a point and the nearest
// target slot for a shot or a missile.
#include <math.h>

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/world/city.h"

// Returns 0 without touching out when the slot holds nothing to aim at, so callers must test the
// result before using the point. Slots 0 to 31 index the hunter list directly; 32 to 34 are the
// boss's nodes and 35 its core, which skips the exposure test.
u32 target_slot_point(const TargetReads& in, const EncounterList* list, i32 slot, vec3* out) {
  if (slot < 0 || slot > 35) return 0;
  if (slot < 32) {
    if ((u32)slot >= list->count) return 0;
    const KsEnemy* h = list->hunters[slot];
    if (h->hit_points <= 0.0f) return 0;
    hunter_aim_point(out, h);
    return 1;
  }
  if (in.boss_phase == 0 || in.entrance_time > 0.0f || in.boss_hull <= 0.0f) return 0;
  if (slot == 35) {
    *out = boss_core_point(in.boss);
    return 1;
  }
  if (!boss_node_exposed(in.node_hp, in.boss.kind, in.boss_phase, in.boss_stagger, in.chamber_clock,
                         (u32)(slot - 32))) return 0;
  *out = boss_hardpoint(in.boss, (u32)(slot - 32));
  return 1;
}

f32 aim_score(const AimReads& in, vec3 q, f32 r) {
  const u32 aim = in.aiming;
  if (in.mode == RUN_SURVIVAL && !in.survival_manual && !aim && !in.sword_drawn) {
    const vec3 to = q - in.pilot_position;
    const f32 b = length(to);
    // The cosine limit of 0.65 is about 49 degrees off the facing. The extra 0.12 outside it
    // weighs as much as 40 units of distance: a hunter 20 units behind scores 0.18, like one 60
    // units ahead.
    if (b <= 14.0f || dot(to, in.pilot_forward) >= 0.65f * b) return 0.003f * b;
    return 0.003f * b + 0.12f;
  }
  const vec3 origin = aim ? in.camera_look : in.camera_eye;
  const vec3 dir = in.aim_dir;
  const vec3 v = q - origin;
  const f32 e = dot(v, dir);
  const f32 vv = dot(v, v);
  // 115600 is 340 squared. Rejecting e at or below zero also refuses a point at the origin itself,
  // which keeps the division by vl below from dividing by zero.
  if (e <= 0.0f || vv > 115600.0f) return 1000.0f;
  const f32 vl = sqrtf(vv);
  const f32 delta = length(v - dir * e);
  // Within 340 units a direct hit scores at most 0.034, under the 0.04 floor of an aimed near
  // miss, so a target on the line beats one beside it.
  if (delta < r) return 0.0001f * vl;
  if (aim) return (delta - r) / vl + 0.04f;
  return 1000.0f;
}

i32 nearest_target_slot(const TargetReads& in, const EncounterList* list, const KsCity* city, vec3 o, f32 range,
                        i32 excluded, i32 preferred, u32 facing_only, u32 missile) {
  i32 best = -1;
  f32 best_score = 0.0f;
  for (i32 s = 0; s < 36; s++) {
    if (s == excluded) continue;
    // Excluding one boss slot excludes the whole boss, not just that part.
    if (excluded > 31 && s > 31) continue;
    vec3 p;
    if (!target_slot_point(in, list, s, &p)) continue;
    const vec3 to = p - o;
    const f32 e = length(to);
    if (e > range) continue;
    if (facing_only && dot(to, in.aim_dir) < 0.24f * e) continue;
    if (missile != 0 && s < 32 && volley_target_covered(in.support, in.mode, in.weapon_rank, in.damage_level, list->hunters[s], s, missile, o)) continue;
    f32 score = e;
    if (s == preferred) {
      // Distances are not negative, so -1 beats them all, but the preferred slot still has to pass
      // the range, facing and line tests.
      score = -1.0f;
    } else if (s == 35 && in.boss_stagger <= 0.0f) {
      score = e * 1.3f;
    }
    // The city line is traced last, just for a slot that would take the lead. On equal scores the
    // lower slot stays.
    if (best >= 0 && score >= best_score) continue;
    if (city_line_of_fire(city, o, to) != 1.0f) continue;
    best = s;
    best_score = score;
  }
  return best;
}
