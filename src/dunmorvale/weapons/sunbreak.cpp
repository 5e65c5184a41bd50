// The pilot's attack modes: SWAP GUN and DRAW SWORD presses turned into the drawn sword or the
// Sunbreak in place of the primary gun, and the Sunbreak beam a fired shot casts.
#include <math.h>

#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "lib/log.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/weapons/weapons_records.h"

namespace {

// Switches the pilot between gun, sword and Sunbreak, and resolves a Sunbreak shot. weapon_select
// turns the presses into toggles and hands back an action event and possibly a slash.
// sunbreak_step fixes the beam's origin and axis, traces rays to fill its points, then lets
// sunbreak_hit_weight judge the living hunters and the aimed boss part. kBeamLength bounds both
// the rays and the weight, so the two end at the same distance.
constexpr f32 kBeamLength = 78.0f;

void toggle_clears(KsPilotShared& shared, KsWeaponsStep& weapons) {
  shared.gun_flash = 0.0f;
  weapons.gun_charge = 0.0f;
  weapons.hit_chain = 0;
}

// Free of every standing ground block along the whole way.
bool blocks_clear(const KsCity* city, vec3 from, vec3 to) { return city_line_of_fire(city, from, to - from) == 1.0f; }

}  // namespace

WeaponMoves weapon_select(const KsControls& controls, KsSword& sword, KsPilotShared& shared, KsWeaponsStep& weapons,
                          u32* run_events, u32 kick_slash_tick, u32 tick, u32 mode) {
  WeaponMoves moves{};
  const KsControls* c = &controls;
  // With the sword drawn, SWAP GUN just sheathes it, so the gun chosen before, primary or
  // Sunbreak, is kept.
  if (c->draw_sword_pressed || (c->swap_gun_pressed && sword.sword_drawn)) {
    sword.sword_drawn = !sword.sword_drawn;
    shared.sword_toggle_tick = tick;
    shared.slash_buffer = 0.0f;
    moves.action_events |= sword.sword_drawn ? 0x8u : 0x10u;
    toggle_clears(shared, weapons);
  } else if (!sword.sword_drawn && c->swap_gun_pressed && mode != RUN_TALON) {
    shared.sunbreak_selected = !shared.sunbreak_selected;
    shared.sunbreak_toggle_tick = tick;
    *run_events |= KS_EVENT_RELAY;
    QN_LOG_INFO("dunmorvale", "KS Sunbreak selected % tick %", shared.sunbreak_selected, tick);
    toggle_clears(shared, weapons);
  }
  press_take(&moves.presses, PRESS_DRAW_SWORD);
  press_take(&moves.presses, PRESS_SWAP_GUN);
  // Ages 0 to 15 are the kick slash's windup; a held trigger must not raise a slash then, since
  // the move raises its own at age 16.
  const bool recent_kick_slash = kick_slash_tick != 0 && tick - kick_slash_tick < 16;
  if (sword.sword_drawn && c->fire_held && sword.swing_phase <= 0.1f && !recent_kick_slash) {
    press_raise(&moves.presses, PRESS_SLASH);
  }
  return moves;
}

// The beam is a cone of radius 4.4 at its origin, widening by 0.33 per unit. On the axis a target
// 18 or nearer weighs 174 + 62 = 236 and one at 78 weighs 62; at 18 the weight falls to about 111
// near the rim. The axis must be of unit length for these distances to hold.
f32 sunbreak_hit_weight(vec3 p, vec3 a) {
  const f32 f = dot(p, a);
  if (!(f >= 0.0f && f <= kBeamLength)) return 0.0f;
  const f32 b = length(p - a * f);
  const f32 g = 0.33f * f + 4.4f;
  if (b >= g) return 0.0f;
  const f32 n = 1.0f - sat_s((f - 18.0f) / 60.0f);
  const f32 e = sat_s((b / g - 0.24f) * 1.3157895f);
  return 174.0f * n - 92.22f * n * e + 62.0f - 32.86f * e;
}

void sunbreak_step(const WeaponHitGroups& out, const WeaponHitReads& in, KsSunbreakBeam& sunbreak, u32 has_aim_target,
                   vec3 muzzle_point, EncounterList* list, KsCity* city, u32 boss_target, i32 part, f32 reach) {
  const u32 tick = in.hit.tick;
  const u32 (&module_levels)[MODULE_COUNT] = in.hit.module_levels;
  const vec3 aim_target_point = in.boss.aim_target_point;
  KsDamage& damage = out.hit.damage;
  const vec3 chest = in.hit.pilot_position + vec3{0, 5.0f, 0};
  sunbreak.sunbreak_origin = lerp3(chest, muzzle_point, reach);
  // Cleared before the early return, so a shot cut short leaves no points from the last one.
  sunbreak.sunbreak_point_count = 0;
  sunbreak.sunbreak_dir = in.aim_dir;
  const vec3 origin = sunbreak.sunbreak_origin;
  // Short of full reach the beam stops before the muzzle: no hunter or boss is tested, just the
  // yard gate.
  if (reach < 1.0f) {
    yard_gate_hit(city, &out.hit.yard, &out.hit.run_events, tick, in.hit.motion.pilot_forward, origin, chest, 4);
    return;
  }
  // A target no more than 1 ahead is ignored, since steering to it could swing the beam sideways
  // or backwards.
  if (has_aim_target && dot(aim_target_point - origin, in.aim_dir) > 1.0f) {
    sunbreak.sunbreak_dir = normalize_or_zero(aim_target_point - origin);
  }
  const vec3 axis = sunbreak.sunbreak_dir;
  const vec3 s = normalize_or_zero(cross(axis, in.hit.motion.pilot_right));
  const vec3 u = cross(s, axis);
  for (u32 j = 0; j < 13; j++) {
    const f32 phi = 0.77f * (f32)out.weapons.sunbreak_shots + 2.4f * (f32)j;
    // Ray 0 runs along the axis and the others spread out to 0.085 + 11 * 0.0218 = 0.325, close to
    // the damage cone's widening of 0.33.
    const f32 rho = j == 0 ? 0.0f : 0.085f + 0.021818181f * (f32)(j - 1);
    const vec3 dir = axis + (u * cosf(phi) + s * sinf(phi)) * rho;
    const vec3 ray = normalize_or_zero(dir) * kBeamLength;
    sunbreak.sunbreak_points[j] = origin + ray * city_line_of_fire(city, origin, ray);
  }
  sunbreak.sunbreak_point_count = 13;

  const f32 c = in.hit.mode == RUN_SURVIVAL ? 0.04f * (f32)out.hit.scoring.weapon_rank : 0.0f;
  // With mastery 2 and damage 3 outside Survival, K is 1.24 * 1.3 = 1.612.
  const f32 K = (1.0f + 0.12f * (f32)module_levels[MODULE_MASTERY] + c) * (1.0f + 0.1f * (f32)module_levels[MODULE_DAMAGE]);
  u32 hits = 0;
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    const f32 w = sunbreak_hit_weight(a - origin, axis);
    if (w == 0.0f || !blocks_clear(city, origin, a)) continue;
    hunter_take_damage(out.hit, in.hit, h, origin, w * K, 0.38f);
    // Struck targets replace the traced ray ends from the front; a fourteenth hit still does
    // damage but gets no point.
    if (hits < 13) sunbreak.sunbreak_points[hits] = a;
    if (hits == 0) damage_hit_point_set(damage, a);
    hits++;
  }
  if (boss_target && part >= 0) {
    const vec3 t = aim_target_point;
    const f32 w = sunbreak_hit_weight(t - origin, axis);
    if (w > 0.0f && city_line_of_fire(city, origin, t - origin) == 1.0f) {
      boss_take_damage(out.hit, out.boss, in.hit, in.boss, (u32)part, w * 1.18f * K);
      damage_hit_point_set(damage, t);
      if (hits < 13) sunbreak.sunbreak_points[hits] = t;
      hits++;
    }
  }
  // Style and the hit event are granted once per shot however many targets were struck; here the
  // yard gate is tried when none were.
  if (hits) {
    style_meter(out.hit, in.hit, 1);
    out.hit.run_events |= KS_EVENT_HIT;
    damage_hit_tick_set(damage, tick);
  } else {
    yard_gate_hit(city, &out.hit.yard, &out.hit.run_events, tick, in.hit.motion.pilot_forward, sunbreak.sunbreak_points[0], origin, 4);
  }
  QN_LOG_INFO("dunmorvale", "KS Sunbreak tick % hits % heat %", tick, hits, (i32)out.hit.heat);
}
