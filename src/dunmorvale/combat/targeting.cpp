// Target slots and the points they are aimed at, the aim-assist score, the nearest-slot search,
// the end of a boss shot and the pilot's predicted position that attacks lead with.
#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/weapons/weapons.h"

u32 target_slot_point(const KsRun* run, const EncounterList* list, i32 slot, vec3* out) {
  if (slot < 0 || slot > 35) return 0;
  if (slot < 32) {
    if ((u32)slot >= list->count) return 0;
    const KsEnemy* h = list->hunters[slot];
    if (h->hit_points <= 0.0f) return 0;
    hunter_aim_point(out, h);
    return 1;
  }
  if (run->boss_phase == 0 || run->entrance_time > 0.0f || run->shared.boss_hull <= 0.0f) return 0;
  if (slot == 35) {
    *out = boss_core_point(run);
    return 1;
  }
  if (!boss_node_exposed(run, (u32)(slot - 32))) return 0;
  *out = boss_hardpoint(run, (u32)(slot - 32));
  return 1;
}

f32 aim_score(const KsRun* run, vec3 q, f32 r) {
  const u32 aim = run->controls.aim;
  if (run->mode == RUN_SURVIVAL && !run->scoring.survival_manual && !aim && !run->sword.sword_drawn) {
    const vec3 to = q - run->pilot_position;
    const f32 b = length(to);
    if (b <= 14.0f || dot(to, run->motion.pilot_forward) >= 0.65f * b) return 0.003f * b;
    return 0.003f * b + 0.12f;
  }
  const vec3 origin = aim ? run->camera.camera_look : run->camera.camera_eye;
  const vec3 dir = run->gun.aim_dir;
  const vec3 v = q - origin;
  const f32 e = dot(v, dir);
  const f32 vv = dot(v, v);
  if (e <= 0.0f || vv > 115600.0f) return 1000.0f;
  const f32 vl = sqrtf(vv);
  const f32 delta = length(v - dir * e);
  if (delta < r) return 0.0001f * vl;
  if (aim) return (delta - r) / vl + 0.04f;
  return 1000.0f;
}

i32 nearest_target_slot(KsRun* run, const EncounterList* list, const KsCity* city, vec3 o, f32 range, i32 excluded,
                        i32 preferred, u32 facing_only, u32 missile) {
  i32 best = -1;
  f32 best_score = 0.0f;
  for (i32 s = 0; s < 36; s++) {
    if (s == excluded) continue;
    if (excluded > 31 && s > 31) continue;
    vec3 p;
    if (!target_slot_point(run, list, s, &p)) continue;
    const vec3 to = p - o;
    const f32 e = length(to);
    if (e > range) continue;
    if (facing_only && dot(to, run->gun.aim_dir) < 0.24f * e) continue;
    if (missile != 0 && s < 32 && volley_target_covered(run, list->hunters[s], s, missile, o)) continue;
    f32 score = e;
    if (s == preferred) {
      score = -1.0f;
    } else if (s == 35 && run->boss_stagger <= 0.0f) {
      score = e * 1.3f;
    }
    if (best >= 0 && score >= best_score) continue;
    if (city_line_of_fire(city, o, to) != 1.0f) continue;
    best = s;
    best_score = score;
  }
  return best;
}

vec3* boss_shot_endpoint(vec3* out, const KsCity* city, vec3 a, vec3 b) {
  vec3 d = b - a;
  const f32 dd = dot(d, d);
  if (dd < 0.01f) {
    *out = a;
    return out;
  }
  d = d + d * (33.0f / sqrtf(dd));
  const f32 t = minf(span_segment_fraction(a, d), city_line_of_fire(city, a, d));
  *out = a + d * t;
  return out;
}

vec3* pilot_predicted_position(vec3* out, const KsRun* run, f32 lead) {
  const vec3 p = run->pilot_position;
  const vec3 v = run->loco.move_velocity;
  const f32 speed = length(v);
  *out = p;
  if (!(run->mode == RUN_CAMPAIGN || run->mode == RUN_SURVIVAL) || run->loco.air_time < 0.6f || speed < 3.0f) return out;
  const f32 t = minf(74.0f / speed, lead);
  const f32 th = run->loco.turn_rate * t;
  const f32 half = 0.5f * th;
  const f32 k = fabsf(half) < 0.001f ? 1.0f : sinf(half) / half;
  const f32 c = cosf(half), s = sinf(half);
  const vec3 turned = vec3{v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
  vec3 r = p + turned * (t * k);
  r.x = clampf(r.x, -247.0f, 247.0f);
  r.z = clampf(r.z, -247.0f, 247.0f);
  *out = r;
  return out;
}

vec3 boss_core_point(const KsRun* run) {
  const vec3 p = run->boss_position;
  switch (run->boss_kind) {
    case 5: return p + vec3{0.0f, 8.0f, 0.0f};
    case 4: return empress_body_point(run, vec3{0.0f, 16.0f, -10.0f});
    case 2: return storm_part_point(run, 0, vec3{0.0f, -2.2f, 8.9f});
    default:
      return p + vec3{-22.0f * sinf(run->boss_yaw), 15.0f + run->attack.boss_bob - 6.7f * run->attack.boss_crouch,
                      -22.0f * cosf(run->boss_yaw)};
  }
}

u32 boss_node_exposed(const KsRun* run, u32 node) {
  if (node > 2 || run->attack.node_hp[node] <= 0.0f || run->boss_stagger > 0.0f) return 0;
  if (run->boss_kind != BOSS_EMPRESS) return 1;
  if (run->boss_phase <= 1) return 0;
  if (run->boss_phase == 2) return node <= 1;
  return node == (u32)floorf(run->weapons.chamber_clock * 0.2777778f) % 3;
}
