// Boss attacks against the pilot's movement over the whole tick, so that a fast pilot cannot
// slip through an attack between two ticks: a blast column, a moving capsule against the
// pilot's capsule, and the swept capsule test both rest on.
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"

// A line is clear of cover when neither a standing block nor the elevated span stops it.
static bool cover_clear(const KsCity* city, vec3 origin, vec3 delta) {
  if (!city) return true;
  return city_line_of_fire(city, origin, delta) == 1.0f && span_segment_fraction(origin, delta) == 1.0f;
}

void boss_pilot_path(vec3 pilot_position, const PilotLocoReads& loco, u32 tick, vec3* p0, vec3* p1) {
  *p1 = pilot_position;
  *p0 = loco.previous_pos_tick == tick ? loco.previous_pos : pilot_position;
}

// Narrows [*s0, *s1] to the parameters s where lo ≤ a + b·s ≤ hi. False when it becomes empty.
static bool clip_slab(f32 lo, f32 hi, f32 a, f32 b, f32* s0, f32* s1) {
  if (b == 0.0f) return a >= lo && a <= hi && *s0 <= *s1;
  f32 t0 = (lo - a) / b, t1 = (hi - a) / b;
  if (t0 > t1) {
    f32 t = t0;
    t0 = t1;
    t1 = t;
  }
  if (t0 > *s0) *s0 = t0;
  if (t1 < *s1) *s1 = t1;
  return *s0 <= *s1;
}

u32 attack_sphere_hits_pilot(const PilotTrack& pilot, const KsCity* city, vec3 centre, f32 radius, f32 height) {
  vec3 p0, p1;
  boss_pilot_path(pilot.position, pilot.loco, pilot.tick, &p0, &p1);
  const f32 lo = centre.y - 0.25f, hi = centre.y + height;
  f32 t0 = 0.0f, t1 = 1.0f;
  if (p0.y != p1.y) {
    if (!clip_slab(lo, hi, p0.y, p1.y - p0.y, &t0, &t1)) return 0;
  } else if (p0.y < lo || p0.y > hi) {
    return 0;
  }
  const f32 mx = p1.x - p0.x, mz = p1.z - p0.z;
  const f32 m2 = mx * mx + mz * mz;
  f32 t = t0;
  if (m2 > 0.0f) t = clampf(((centre.x - p0.x) * mx + (centre.z - p0.z) * mz) / m2, t0, t1);
  const vec3 q = p0 + (p1 - p0) * t;
  const f32 dx = q.x - centre.x, dz = q.z - centre.z;
  const f32 d2 = dx * dx + dz * dz;
  if (d2 > radius * radius) return 0;
  if (city && d2 >= 1e-6f) {
    const f32 h = minf(maxf(centre.y + 0.1f, q.y + 1.0f), centre.y + height);
    if (!cover_clear(city, v3(centre.x, h, centre.z), v3(q.x - centre.x, 0.0f, q.z - centre.z))) return 0;
  }
  return 1;
}

u32 attack_segment_hits_pilot(const PilotTrack& pilot, const KsCity* city, vec3 a0, vec3 b0, vec3 a1, vec3 b1,
                              f32 radius, vec3* contact) {
  vec3 p0, p1;
  boss_pilot_path(pilot.position, pilot.loco, pilot.tick, &p0, &p1);
  return swept_hit_test(city, a0, b0, a1, b1, radius, p0 + v3(0.0f, 1.75f, 0.0f), p0 + v3(0.0f, 10.25f, 0.0f),
                        p1 - p0, 1.75f, contact);
}

// Closest points of segments p0..p1 and q0..q1, both parameters clamped to [0, 1]. A segment of
// squared length at most 1e-8 is a point; parallel segments take the first one's start.
static void closest_segment_params(vec3 p0, vec3 p1, vec3 q0, vec3 q1, f32* s_out, f32* t_out) {
  const vec3 d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
  const f32 a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
  f32 s = 0.0f, t = 0.0f;
  if (a <= 1e-8f && e <= 1e-8f) {
    s = t = 0.0f;
  } else if (a <= 1e-8f) {
    t = clamp01(f / e);
  } else {
    const f32 c = dot(d1, r);
    if (e <= 1e-8f) {
      s = clamp01(-c / a);
    } else {
      const f32 b = dot(d1, d2);
      const f32 denom = a * e - b * b;
      s = denom > 1e-7f * a * e ? clamp01((b * f - c * e) / denom) : 0.0f;
      t = (b * s + f) / e;
      if (t < 0.0f) {
        t = 0.0f;
        s = clamp01(-c / a);
      } else if (t > 1.0f) {
        t = 1.0f;
        s = clamp01((b - c) / a);
      }
    }
  }
  *s_out = s;
  *t_out = t;
}

u32 swept_hit_test(const KsCity* city, vec3 a0, vec3 a1, vec3 a0_end, vec3 a1_end, f32 radius_a, vec3 b0, vec3 b1,
                   vec3 b_move, f32 radius_b, vec3* contact) {
  // In B's frame B stands still and A's ends move by their own motion less B's.
  const vec3 m0 = (a0_end - a0) - b_move, m1 = (a1_end - a1) - b_move;
  const f32 reach = radius_a + radius_b;
  f32 t = 0.0f;
  f32 s = 0.0f, u = 0.0f;
  bool hit = false;
  for (int advance = 0; advance < 24; advance++) {
    const vec3 p = a0 + m0 * t, q = a1 + m1 * t;
    closest_segment_params(p, q, b0, b1, &s, &u);
    const vec3 pa = p + (q - p) * s, pb = b0 + (b1 - b0) * u;
    const vec3 gap = pb - pa;
    const f32 d = length(gap);
    if (d <= reach + 0.0001f) {
      hit = true;
      break;
    }
    const vec3 n = gap * (1.0f / d);
    const f32 v = maxf(dot(n, m0), dot(n, m1));
    if (v <= 0.0f) return 0;
    t += (d - reach) / v;
    if (t > 1.000001f) return 0;
    if (t > 1.0f) t = 1.0f;
  }
  if (!hit) return 0;
  // Back to world terms at t.
  const vec3 wa0 = a0 + (a0_end - a0) * t, wa1 = a1 + (a1_end - a1) * t;
  const vec3 x = wa0 + (wa1 - wa0) * s;
  const vec3 y = b0 + (b1 - b0) * u + b_move * t;
  if (city) {
    const vec3 from_start = x - wa0;
    if (length(from_start) >= 0.001f && !cover_clear(city, wa0, from_start)) return 0;
    const vec3 to_b = y - x;
    if (length(to_b) >= 0.001f && !cover_clear(city, x, to_b)) return 0;
  }
  if (contact) *contact = x;
  return 1;
}

// The Vazer Ovovezaru's attacks: a dive blast, three bolts across the pilot's heading, or three
// long lanes along it. attack_origin is the heading axis and attack_end the side axis.
static u32 storm_attack_hits_pilot(const PilotTrack& track, const BossAttackShape& attack, const KsCity* city,
                                   vec3* contact) {
  const vec3 aim = attack.attack_aim, heading = attack.attack_origin, side = attack.attack_end;
  vec3 p0, p1;
  boss_pilot_path(track.position, track.loco, track.tick, &p0, &p1);
  if (attack.attack_kind == BOSS_ATTACK_DIVE) {
    return attack_sphere_hits_pilot(track, city, v3(aim.x, 0.0f, aim.z), 14.0f, 11.9999f);
  }
  if (attack.attack_kind == BOSS_ATTACK_STRIKES) {
    for (int k = -1; k <= 1; k++) {
      const vec3 c = aim + side * (35.0f * (f32)k);
      const vec3 ground = v3(c.x, 0.0f, c.z);
      if (!attack_sphere_hits_pilot(track, city, ground, 9.0f, 83.0f)) continue;
      if (city && p1.y < 82.0f - 0.001f) {
        const vec3 from = p1 + v3(0.0f, 1.0f, 0.0f);
        if (!cover_clear(city, from, v3(0.0f, 83.0f - from.y, 0.0f))) continue;
      }
      *contact = ground;
      return 1;
    }
    return 0;
  }
  for (int k = -1; k <= 1; k++) {
    const vec3 c = aim + side * (39.0f * (f32)k);
    const vec3 r = p0 - c, m = p1 - p0;
    f32 s0 = 0.0f, s1 = 1.0f;
    if (!clip_slab(-38.0f, 38.0f, dot(r, heading), dot(m, heading), &s0, &s1)) continue;
    if (!clip_slab(-6.0f, 6.0f, dot(r, side), dot(m, side), &s0, &s1)) continue;
    if (!clip_slab(-9.0f, 9.0f, r.y, m.y, &s0, &s1)) continue;
    const vec3 q = p0 + m * s0;
    const vec3 line = c + heading * dot(q - c, heading);
    const vec3 off = q - line;
    if (city && length(off) >= 0.001f && !cover_clear(city, line + v3(0.0f, 3.0f, 0.0f), off)) continue;
    *contact = line;
    return 1;
  }
  return 0;
}

u32 boss_attack_hits_pilot(const PilotTrack& track, u32 boss_kind, u32 boss_phase, f32 boss_yaw,
                           const BossAttackShape& attack, const KsCity* city, vec3* contact) {
  *contact = attack.attack_aim;
  if (boss_kind == BOSS_STORM) return storm_attack_hits_pilot(track, attack, city, contact);
  if (attack.attack_kind == BOSS_ATTACK_STOMP) {
    return attack_sphere_hits_pilot(track, city, attack.attack_aim, 14.0f + (f32)boss_phase, 8.9999f);
  }
  if (attack.attack_kind != BOSS_ATTACK_BEAM && attack.attack_kind != BOSS_ATTACK_TRIPLE_BEAM) return 0;
  const bool triple = attack.attack_kind == BOSS_ATTACK_TRIPLE_BEAM;
  const f32 radius = triple ? 4.5f : 7.0f;
  for (int side = triple ? -1 : 0; side <= (triple ? 1 : 0); side++) {
    const vec3 offset = boss_side_offset(boss_yaw, (f32)side);
    const vec3 start = attack.attack_origin + offset;
    vec3 end = attack.attack_end + offset;
    if (attack.air_volley && side == -1) end = attack.side_shot_end_left;
    if (attack.air_volley && side == 1) end = attack.side_shot_end_right;
    const vec3 d = end - start;
    if (dot(d, d) <= 0.001f) continue;
    if (attack_segment_hits_pilot(track, city, start, end, start, end, radius, nullptr)) {
      *contact = start;
      return 1;
    }
  }
  return 0;
}
