// The pilot frame's body contacts with hunters (the kick, a dash through one, a heavy landing on
// one), the melee-hit rule, and the two small tables about hunter kinds.
#include <math.h>

#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/weapons/weapons_records.h"

f32 hunter_kind_score(u32 kind) {
  // Kinds past HUNTER_GUARD are mapped to an existing entry, so the table isn't read beyond the
  // last known kind.
  return kHunterSpawnHitPoints[kind <= HUNTER_GUARD ? kind : HUNTER_RIPPER];
}

void style_melee_hit(const HitGroups& out, KsShots& shots, const HitReads& in, const KsSword& sword, u32 killed) {
  style_meter(out, in, 2);
  if (sword.dash_slash) style_meter(out, in, 4);
  // Heat relief comes once per slash: of two hunters killed by the same slash, the first takes off
  // 20 and the second nothing. A slash_tick of 0 means there is no slash to credit.
  if ((in.mode == RUN_CAMPAIGN || in.mode == RUN_SURVIVAL) && !in.stress && killed && sword.slash_tick != 0 &&
      sword.slash_tick != shots.kill_relief_slash) {
    shots.kill_relief_slash = sword.slash_tick;
    out.heat = maxf(out.heat - 20.0f, 0.0f);
    // Must follow the heat change, since it is passed the lowered value.
    overheat_cool(&out.overheat, out.heat);
  }
}

static bool line_free(const KsCity* city, vec3 a, vec3 b) { return city_line_of_fire(city, a, b - a) >= 1.0f; }

u32 kick_contact(const WeaponHitGroups& out, const WeaponHitReads& in, WeaponMoves* moves, const KsSword& sword,
                 KsEnemy* h, const KsCity* city) {
  const u32 tick = in.hit.tick;
  const u32 k = in.motion.kick_tick;
  // Ticks are unsigned, so a kick tick in the future would wrap to a huge age if it were
  // subtracted.
  if (k == 0 || tick < k) return 0;
  const u32 age = tick - k;
  // The kick connects from 9 to 15 ticks after it starts. kick_id holds the last kick that hit
  // this hunter, so one kick hits each hunter once across those ticks.
  if (age < 9 || age > 15 || h->kick_id == k || h->rig_variant != 0 || h->hit_points <= 0.0f) return 0;
  const vec3 o = in.hit.pilot_position + vec3{0.0f, 3.1f, 0.0f};
  vec3 a;
  hunter_aim_point(&a, h);
  const vec3 d = a - o;
  const vec3 facing = in.hit.motion.pilot_forward;
  const bool big = h->kind == HUNTER_CHAMPION || h->kind == HUNTER_GUARD;
  const f32 ahead = dot(d, facing);
  // The hit volume is a box in the pilot's axes: 10 units ahead, or 12 for the big kinds, and 4.6
  // to either side. Height may differ by 4.3.
  if (ahead < 0.0f || ahead > (big ? 12.0f : 10.0f) || fabsf(d.y) > 4.3f || fabsf(dot(d, in.hit.motion.pilot_right)) > 4.6f) return 0;
  if (!line_free(city, o, a)) return 0;
  hunter_kick_mark(*h, k);
  // Each damage level adds a tenth of the base: level 3 gives 98 + 29.4 = 127.4.
  hunter_take_damage(out.hit, in.hit, h, o, 98.0f + 9.8f * (f32)in.hit.module_levels[MODULE_DAMAGE], 0.68f);
  hunter_strike_cut(*h);
  hunter_knockback_add(*h, facing * (big ? 13.0f : 46.0f));
  const u32 killed = h->hit_points <= 0.0f;
  if (killed) hunter_kill_mark(*h, KILL_KICK);
  damage_hit_mark(out.hit.damage, tick, a);
  // One kick can hit several hunters; the action event, the dust and the style are granted for the
  // first alone.
  if (k != out.shots.kick_hit_tick) {
    moves->action_events |= 0x40u;
    out.shots.kick_hit_tick = k;
    moves->touchdown_dust = 1.0f;
    style_melee_hit(out.hit, out.shots, in.hit, sword, killed);
    QN_LOG_INFO("dunmorvale", "KS kick contact tick %", tick);
  }
  out.hit.run_events |= KS_EVENT_HIT;
  return 1;
}

// 1 when p lies within r of the segment a-b.
static bool near_segment(vec3 a, vec3 b, vec3 p, f32 r) {
  const vec3 ab = b - a;
  const f32 t = clamp01(dot(p - a, ab) / maxf(dot(ab, ab), 1e-4f));
  const vec3 q = a + ab * t - p;
  return dot(q, q) <= r * r;
}

// Handles a heavy landing (type 4) or a dash (type 3) against a ripper. The landing is tested
// first, so it wins when both apply, and the type is also handed on as the kill mark.
u32 dash_landing_contact(const WeaponHitGroups& out, const WeaponHitReads& in, vec3 pilot_velocity, KsEnemy* h,
                         const KsCity* city) {
  if (h->kind != HUNTER_RIPPER || h->hit_points <= 0.0f) return 0;
  u32 type;
  if (in.motion.landing_shake == 0.38f && in.motion.landing_strength >= 0.62f) {
    type = 4;
  } else if (in.hit.loco.dash_timer > 0.52f && length(pilot_velocity) > 12.0f) {
    type = 3;
  } else {
    return 0;
  }
  vec3 q;
  hunter_aim_point(&q, h);
  const vec3 c = in.hit.pilot_position + vec3{0.0f, 1.65f, 0.0f};
  if (fabsf(q.y - c.y) > 3.4f) return 0;
  if (type == 4) {
    // Both ends are the same point, so this is a plain radius test. It grows with the landing,
    // from 8.72 at strength 0.62 to 11 at strength 1.
    if (!near_segment(c, c, q, 5.0f + 6.0f * in.motion.landing_strength)) return 0;
  } else {
    // Sweeps from the previous position, so a fast dash can't jump over a hunter between two
    // ticks.
    if (!near_segment(in.hit.loco.previous_pos + vec3{0.0f, 1.65f, 0.0f}, c, q, 5.23f)) return 0;
  }
  if (!line_free(city, c, q)) return 0;
  hunter_take_damage(out.hit, in.hit, h, c, 110.0f, 0.0f);
  hunter_kill_mark(*h, (i16)type);
  if (type == 3) style_meter(out.hit, in.hit, 4);
  damage_hit_mark(out.hit.damage, in.hit.tick, q);
  return 1;
}
