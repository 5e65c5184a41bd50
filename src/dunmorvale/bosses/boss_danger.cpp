// Whether a point stands where the boss's current attack will land: the HUD's danger warning and
// the sound captions read it.
#include <math.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/combat/combat.h"

static f32 flat_distance(vec3 a, vec3 b) {
  const f32 dx = a.x - b.x, dz = a.z - b.z;
  return sqrtf(dx * dx + dz * dz);
}

// Distance from p to the segment a..b.
static f32 segment_distance(vec3 p, vec3 a, vec3 b) {
  const vec3 ab = b - a;
  const f32 t = clamp01(dot(p - a, ab) / dot(ab, ab));
  return length(p - (a + ab * t));
}

bool boss_danger_test(const BossDangerReads& boss, vec3 p) {
  const u32 kind = boss.attack.attack_kind;
  // origin A and origin B of the attack block; the Vazer Ovovezaru keeps its heading (forward)
  // and side axes where the other bosses keep the attack's start and end.
  const vec3 a = boss.attack.attack_origin, b = boss.attack.attack_aim;
  if (boss.kind == BOSS_EMPRESS) return boss_attack_zone_contains(boss.attack, boss.windup, boss.recoil, p) != 0;
  if (boss.kind == BOSS_STORM) {
    const vec3 forward = boss.attack.attack_origin, side = boss.attack.attack_end;
    if (kind == BOSS_ATTACK_DIVE) return p.y < 12.0f && flat_distance(p, b) <= 14.0f;
    if (kind == BOSS_ATTACK_STRIKES) {
      for (i32 k = -1; k <= 1; k++)
        if (flat_distance(p, b + side * (35.0f * (f32)k)) <= 9.0f) return true;
      return false;
    }
    for (i32 k = -1; k <= 1; k++) {
      const vec3 d = p - (b + side * (39.0f * (f32)k));
      if (fabsf(d.y) < 9.0f && fabsf(dot(d, forward)) < 38.0f && fabsf(dot(d, side)) < 6.0f) return true;
    }
    return false;
  }
  if (kind == BOSS_ATTACK_CHARGE) {
    const vec3 dir = boss.behemoth.boss_heading;
    const vec3 d = p - a;
    const f32 along = dot(d, dir);
    if (!(along >= 0.0f && along <= boss.attack.attack_length) || !(p.y < 12.0f)) return false;
    const vec3 off = d - dir * along;
    return off.x * off.x + off.z * off.z <= 12.5f * 12.5f;
  }
  if (kind == BOSS_ATTACK_STOMP) return p.y < 9.0f && flat_distance(p, b) <= (f32)boss.phase + 14.0f;
  const bool triple = kind == BOSS_ATTACK_TRIPLE_BEAM;
  const f32 radius = triple ? 4.5f : 7.0f;
  const vec3 raised = p + vec3{0, 5, 0};
  for (i32 k = triple ? -1 : 0; k <= (triple ? 1 : 0); k++) {
    const vec3 offset = boss_side_offset(boss.yaw, (f32)k);
    const vec3 start = a + offset;
    vec3 end = offset + boss.attack.attack_end;
    if (boss.behemoth.air_volley && k == -1) end = boss.behemoth.side_shot_end_left;
    if (boss.behemoth.air_volley && k == 1) end = boss.behemoth.side_shot_end_right;
    const vec3 s = end - start;
    if (dot(s, s) < 0.0009f) continue;
    if (segment_distance(raised, start, end) <= radius) return true;
  }
  return false;
}
