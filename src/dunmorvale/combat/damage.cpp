// Every hit on the pilot frame, the hit-stop request the frame driver turns into
// frozen and slowed time, the blade's swing arc, the wound mark and the debris of a falling gate.
#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"

// Turns hits into state: a hit sets the strength and side of the hit stop, damage to the pilot
// runs through dash, grace time, ward, armour and hull in that order, and a sword test tells
// whether a point lies under the blade at this moment of its swing. pilot_take_damage sets the
// grace time and drops later hits while it is above zero. pilot_hit_count_down takes one tick off
// it per call, so without those calls the pilot would stay immune after the first hit.
void hit_stop_request(u32* hit_serial, u32* hit_level, KsDamage* stop, const HitStopReads& reads, u32 level, vec3 p,
                      f32 strength) {
  // For six ticks only a higher level replaces the last request: after level 4 at tick 100,
  // another 4 waits until tick 106 but a 5 passes at once.
  if (*hit_level != HIT_LEVEL_NONE && reads.tick - *hit_serial < 6 && *hit_level >= level) return;
  *hit_serial = reads.tick;
  *hit_level = level;
  stop->hit_stop_strength = clampf(strength, 0.28f, 1.0f);
  if (level >= HIT_LEVEL_BLADE) {
    stop->hit_stop_side = reads.second_swing ? -1.0f : 1.0f;
  } else {
    // The side reaches full scale about 9.1 units to the pilot's right or left, since 0.11 * 9.1
    // is 1.
    stop->hit_stop_side = clampf(0.11f * dot(p - reads.pilot_position, reads.pilot_right), -1.0f, 1.0f);
  }
}

void break_event_mark(KsBreakEvent* event, vec3 point) { event->boss_event_point = point; }

void pilot_take_damage(const HitGroups& out, const HitReads& in, f32 d, vec3 v) {
  if (in.loco.dash_timer > 0.52f) {
    // A dodge earns style only for a hit that would have counted, not for one the grace time
    // already stops.
    if (out.pilot_hit.invulnerable_time <= 0.0f && d > 0.0f) style_meter(out, in, 4);
    return;
  }
  if (out.pilot_hit.invulnerable_time > 0.0f) return;
  out.damage.ward_absorbed = 0;
  out.damage.last_damage_tick = in.tick;
  const f32 raw = d;
  // factor is scaled by the same ratio as d (0.003 * 1.4 = 0.0042), because it is later multiplied
  // by the unscaled raw.
  f32 factor = 0.003f;
  if (in.mode == RUN_CAMPAIGN) {
    if (in.difficulty == 1) {
      d *= 1.4f;
      factor = 0.0042f;
    } else if (in.difficulty == 2) {
      d *= 0.55f;
      factor = 0.00165f;
    }
  }
  f32 rest = d;
  if (out.damage.ward_points > 0.0f) {
    out.damage.ward_regen_delay = 720;
    out.damage.ward_hit_tick = in.tick;
    // With 30 ward points a hit of 50 loses 30 here, empties the ward and passes 20 on; a hit of
    // 30 or less counts as absorbed.
    const f32 soak = minf(out.damage.ward_points, rest);
    out.damage.ward_points -= soak;
    rest -= soak;
    out.damage.ward_absorbed = rest <= 0.0f ? 1u : 0u;
    out.damage.ward_bits |= out.damage.ward_points > 0.0f ? 16u : 32u;
  }
  // Tested after the ward, so the 12 second cooldown is spent only on damage that got through.
  if (in.kit == 1 && rest > 0.0f && out.damage.armor_block_cooldown <= 0.0f) {
    rest *= 0.25f;
    out.run_events |= KS_EVENT_ARMOR_BLOCK;
    out.damage.armor_block_cooldown = 12.0f;
  }
  vec3 dir = vec3{v.x, 0.0f, v.z};
  const f32 dl = length(dir);
  // A nearly vertical hit has no usable ground direction, and dividing by its tiny length would
  // blow up.
  dir = dl < 0.03f ? in.motion.pilot_forward : dir * (1.0f / dl);
  out.pilot_hit.hit_dir = dir;
  out.pilot_hit.hit_tick = in.tick;
  out.pilot_hit.hit_strength = clamp01(0.18f + 0.071f * sqrtf(maxf(rest, 0.0f)));
  if (out.damage.ward_absorbed) {
    out.pilot_hit.hit_strength = minf(factor * raw + 0.12f, 0.32f);
  } else if (rest > 0.0f) {
    // The push stops growing at 34, reached at 212.5 damage, before dampers take 8 % off per
    // level.
    const f32 t = (1.0f - 0.08f * (f32)in.module_levels[MODULE_DAMPERS]) * minf(0.16f * rest, 34.0f);
    yard_knockback_push(&out.yard, vec3{-t * dir.x, 0.0f, -t * dir.z});
    out.hull = maxf(out.hull - rest, 0.0f);
    out.run_events |= KS_EVENT_HULL_HIT;
  }
  // Set for an absorbed hit too, so a ward also gives the grace time.
  out.pilot_hit.invulnerable_time = 0.32f;
}

void pilot_hit_count_down(KsPilotHit* hit) { hit->invulnerable_time -= kTickSeconds; }

// The piston thrust's reach window over the seconds since the swing began.
static f32 piston_reach_window(f32 t) { return (1.0f - sat_s((t - 0.235f) / 0.135f)) * sat_s((t - 0.085f) / 0.095f); }

u32 blade_arc_contains(const BladeArcReads& sword, vec3 o) {
  const f32 T = sword.swing_phase;
  // swing_phase runs down from 0.75, so e is the time since the swing began.
  const f32 e = 0.75f - T;
  if (sword.fall_tick != 0 && sword.fall_tick == sword.slash_tick) return 0;
  if (sword.slash_tick != 0 && sword.slash_tick == sword.piston_tick) {
    // These phases are 0.085 to 0.235 into the swing; reach grows from 6 to 17 by 0.18 and then
    // holds.
    if (T < 0.515f || T > 0.665f || fabsf(o.y) > 5.0f) return 0;
    const vec3 dir = sword.piston_dir;
    const f32 a = dot(o, dir);
    if (a <= 0.0f || a > 6.0f + 11.0f * piston_reach_window(e)) return 0;
    return fabsf(o.x * dir.z - dir.x * o.z) <= 2.4f ? 1u : 0u;
  }
  if (T < 0.431f || T > 0.667f) return 0;
  const vec3 facing = sword.axes.pilot_forward;
  const f32 f = dot(o, facing);
  if (f < (sword.dash_slash ? -5.0f : -1.0f)) return 0;
  f32 side = dot(o, sword.axes.pilot_right);
  if (sword.dash_slash_chain) side = -side;
  f32 u;
  if (sword.dash_slash) {
    const f32 alpha = atan2f(side, f);
    if (fabsf(alpha) > 2.32f) return 0;
    // Maps the angle to 0..1 across the sweep: -2.12 gives 0 and 2.26 gives 1.
    u = (alpha + 2.12f) * 0.2283105f;
  } else {
    u = (atan2f(side, maxf(f, 0.01f)) + 1.29f) * 0.3236246f;
  }
  u = clamp01(u);
  const i32 mirror = sword.second_swing ? 1 : 0;
  const f32 c1 = swing_sweep_curve(e, mirror);
  // This is the blade one tick earlier; testing the span between both positions keeps a fast blade
  // from skipping a target between ticks.
  const f32 c0 = swing_sweep_curve(0.7333333f - T, mirror);
  return (minf(c0, c1) - 0.073f <= u && u <= maxf(c0, c1) + 0.073f) ? 1u : 0u;
}

// ---- the boss ---------------------------------------------------------------------------------
