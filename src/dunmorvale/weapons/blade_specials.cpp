// Reversals, the sword lunge and the bile bolts: what the blade does besides its plain cuts.
#include <math.h>

#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/hunters/hunters_records.h"
#include "dunmorvale/hunters/hunters_marks.h"

namespace {

inline bool hunter_live(const KsEnemy* h) { return h->hit_points > 0.0f; }

// The live hunter whose id is `id`, or null.
KsEnemy* hunter_by_id(EncounterList* list, u32 id) {
  // Id 0 stands for no hunter, so a shot without an owner can't match a hunter whose variant is 0.
  if (id == 0) return nullptr;
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->variant == id && hunter_live(h)) return h;
  }
  return nullptr;
}

// Projects p onto the line through a and b and clamps the fraction to the segment. The floor on
// len2 covers a segment of no length: ab is zero, t becomes 0 and the result is a.
vec3 closest_on_segment(vec3 a, vec3 b, vec3 p) {
  const vec3 ab = b - a;
  const f32 len2 = maxf(dot(ab, ab), 1e-4f);
  const f32 t = clamp01(dot(p - a, ab) / len2);
  return a + ab * t;
}

}  // namespace

// Compares squared distances, so the limits are 10 units for a stalker or champion and 7 for the
// other kinds, the limit itself excluded. At 8 units the square is 64: a stalker is in reach (64 <
// 100), a ripper is not (64 >= 49).
u32 reversal_reach(vec3 pilot_position, const KsEnemy* h) {
  const vec3 d = h->target_point - pilot_position;
  const f32 limit = (h->kind == HUNTER_STALKER || h->kind == HUNTER_CHAMPION) ? 100.0f : 49.0f;
  return dot(d, d) < limit ? 1u : 0u;
}

BladeArcReads blade_arc_of(const KsSword& sword, const KsKickSlash& kick_slash, u32 fall_tick, PilotAxes axes) {
  return {.swing_phase = sword.swing_phase, .slash_tick = sword.slash_tick, .piston_tick = sword.piston_tick,
          .piston_dir = sword.piston_dir, .dash_slash = sword.dash_slash, .second_swing = sword.second_swing,
          .dash_slash_chain = dash_slash_chain(kick_slash.kick_slash_tick, sword.slash_tick, sword.swing_phase) ? 1u : 0u,
          .fall_tick = fall_tick, .axes = axes};
}

// Returns 1 when the current slash turns the hunter's strike aside. The rewards are paid once per
// slash, but a later strike that passes the same tests during that slash also returns 1.
u32 reversal_try(const WeaponHitGroups& out, const WeaponHitReads& in, KsSword& sword, KsBladeSpecials& specials,
                 KsStrikeCues& strikes, KsEnemy* h, vec3 strike_point, u32 allowed) {
  if (h->kind > HUNTER_STALKER) return 0;
  // The strike must land now or be within the last 0.2 of its windup. A windup of 0.15 passes,
  // 0.25 is too early, and 0 counts only together with strike_now.
  if (!h->strike_now && !(h->windup > 0.0f && h->windup <= 0.2f)) return 0;
  if (!allowed || in.hit.loco.dash_timer > 0.52f || !reversal_reach(in.hit.pilot_position, h)) return 0;
  // This comes after the timing and reach tests, so a slash that already reversed one strike still
  // has to meet them for the next one.
  if (sword.reversal_slash_tick == sword.slash_tick) return 1;
  strike_cue_reversal(strikes);
  sword.reversal_slash_tick = sword.slash_tick;
  sword.reversal_tick = in.hit.tick;
  specials.reversal_point = strike_point;
  specials.reversal_dir = in.hit.motion.pilot_forward;
  out.hit.boost = minf(pilot_max_boost(in.hit.frame_class, in.hit.module_levels), out.hit.boost + 22.0f);
  overheat_set(&out.hit.overheat, 0);
  out.hit.heat = maxf(out.hit.heat - 24.0f, 0.0f);
  style_meter(out.hit, in.hit, 8);
  specials.reversal_count++;
  QN_LOG_INFO("dunmorvale", "KS reversal tick % cut % strike % hull %", in.hit.tick, sword.slash_tick,
              h->strike_now ? 1u : 0u, (i32)out.hit.hull);
  return 1;
}

u32 segment_point_within(vec3 a, vec3 b, vec3 p, f32 r) {
  const vec3 d = p - closest_on_segment(a, b, p);
  return dot(d, d) <= r * r ? 1u : 0u;
}

// Product of a rising and a falling ramp. The rising argument goes from 0 at t = 0.085 to 1 at
// 0.18, the falling one from 0 at 0.235 to 1 at 0.37, which leaves a plateau between 0.18 and
// 0.235.
f32 swing_window(f32 t) { return (1.0f - sat_s((t - 0.235f) / 0.135f)) * sat_s((t - 0.085f) / 0.095f); }

u32 lock_on_path_clear(const KsCity* city, vec3 from, vec3 step) {
  const u32 gate_end = city->gate_first + city->gate_count;
  for (u32 i = 0; i < city->block_count && i < 64; i++) {
    // A breached gate no longer blocks the way. Gates are a run of blocks starting at gate_first,
    // and the test against 6 comes before the gates array is indexed.
    if (i >= city->gate_first && i < gate_end && i - city->gate_first < 6 &&
        city->gates[i - city->gate_first].breached_tick != 0)
      continue;
    const BoxCollider& box = city->blocks[i].box;
    const f32 top = box.center.y + box.half_size.y, bottom = box.center.y - box.half_size.y;
    // Skips blocks that end at or below the start height and blocks whose underside is 12 or more
    // above it. From height 0, a block with its bottom at 15 is passed under, one with its bottom
    // at 10 still counts.
    if (!(top > from.y && from.y > bottom - 12.0f)) continue;
    // Widens a copy by 2.54 on each horizontal side, so that a thin ray stands for a body with
    // width. The city's own collider stays unchanged.
    Collider grown = city->blocks[i];
    grown.box.half_size.x += 2.54f;
    grown.box.half_size.z += 2.54f;
    PhysicsRayHit hit;
    if (physics_ray_convex(&grown, to_physics(from), to_physics(step), 1.0f, &hit)) return 0;
  }
  return 1;
}

// Follows a running lunge, or looks for a hunter to lunge at. Without a slash starting this tick
// the search only publishes a candidate; with one it starts the lunge, spends boost and returns a
// thruster cooldown. On all other paths the returned moves stay at their defaults.
WeaponMoves lock_on_select(KsBladeSpecials& specials, KsPilotShared& shared, KsSword& sword, f32* boost,
                           const KsControls& controls, const LockOnReads& in, const EncounterList* list, const KsCity* city) {
  WeaponMoves moves{};
  specials.lunge_candidate = 0;
  if (shared.lunge_active) {
    const u32 i = specials.lunge_target_index;
    const KsEnemy* h = i < list->count ? list->hunters[i] : nullptr;
    // The id is compared as well as the index, since the same index could hold another hunter by
    // now. A lunge begun at tick 100 is followed through tick 110 and dropped at 111.
    if (h && hunter_live(h) && h->variant == specials.lunge_target_id && in.tick - sword.lunge_tick < 11) {
      hunter_aim_point(&shared.lunge_target, h);
    } else {
      shared.lunge_active = 0;
    }
    return moves;
  }
  // A slash_tick of 0 means no slash, so tick 0 can't pass for a start.
  const bool started = sword.slash_tick != 0 && sword.slash_tick == in.tick;
  if (started && sword.piston_tick == in.tick) return moves;
  if (!lunge_gate(controls, sword, in.move, in.kick_slash_tick, in.tick, in.pilot_position.y, in.mode) || *boost < 12.0f) return moves;
  // A starting slash is refused only for being a dash slash. The heat, vent and swing phase tests
  // apply to the candidate preview, when no slash starts this tick.
  if (started) {
    if (sword.dash_slash) return moves;
  } else if (in.overheated || shared.vent_timer > 0.0f || sword.swing_phase > 0.12f) {
    return moves;
  }

  const vec3 p = in.pilot_position;
  const vec3 eye = p + vec3{0, 5.0f, 0};
  const f32 fl = sqrtf(in.move.pilot_forward.x * in.move.pilot_forward.x + in.move.pilot_forward.z * in.move.pilot_forward.z);
  // A pilot facing straight up or down has no horizontal heading, and the division below would be
  // by zero.
  if (fl <= 0.0f) return moves;
  const f32 fx = in.move.pilot_forward.x / fl, fz = in.move.pilot_forward.z / fl;
  i32 best = -1;
  f32 best_score = 0.0f, best_d = 0.0f;
  vec3 best_aim{};
  for (u32 i = 0; i < list->count; i++) {
    const KsEnemy* h = list->hunters[i];
    if (!hunter_live(h) || h->kind == HUNTER_SHRIEKER) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    if (fabsf(a.y - eye.y) > 6.0f) continue;
    const f32 dx = a.x - p.x, dz = a.z - p.z;
    const f32 d2 = dx * dx + dz * dz;
    // 961 is 31 squared, measured on the ground plane; height was limited separately above.
    if (d2 > 961.0f) continue;
    const f32 d = sqrtf(d2);
    if (d < 0.01f) continue;
    const f32 c = (dx * fx + dz * fz) / d;
    // c is the cosine of the angle off the heading, so 0.87 admits about 29 degrees to either
    // side.
    if (c < 0.87f) continue;
    // Lower is better: distance plus a penalty for being off the heading. A hunter 20 away dead
    // ahead scores 20; one 18 away with c = 0.9 scores 3.8 + 18 = 21.8 and loses.
    const f32 score = (1.0f - c) * 38.0f + d;
    // Comparing scores first means the line of fire is queried only for a hunter that would take
    // the lead. On a tie the earlier one stays.
    if (best >= 0 && score >= best_score) continue;
    if (city_line_of_fire(city, eye, a - eye) != 1.0f) continue;
    // Too close to lunge at: the blade reaches it anyway, and nothing farther is chosen.
    if (d2 < 196.0f) return moves;
    best = (i32)i;
    best_score = score;
    best_d = d;
    best_aim = a;
  }
  if (best < 0) return moves;
  const vec3 dir = vec3{(best_aim.x - p.x) / best_d, 0.0f, (best_aim.z - p.z) / best_d};
  // The lunge stops 10 short of the target. best_d lies between 14 and 31 here, so the distance is
  // 4 to 21 and can't turn negative.
  if (!lock_on_path_clear(city, p, dir * (best_d - 10.0f))) return moves;
  shared.lunge_target = best_aim;
  shared.lunge_dir = dir;
  shared.lunge_distance = best_d - 10.0f;
  specials.lunge_target_index = (u32)best;
  specials.lunge_target_id = list->hunters[best]->variant;
  specials.lunge_candidate = 1;
  // Up to here a preview and a real start write the same target data. A preview leaves with
  // lunge_candidate set and no boost spent.
  if (!started) return moves;
  sword.lunge_tick = in.tick;
  shared.lunge_active = 1;
  specials.lunge_candidate = 0;
  shared.lunge_start = p;
  specials.lunge_count++;
  specials.lunge_events |= 0x1u;
  moves.thruster_cooldown = 0.54f;
  *boost -= 12.0f;
  return moves;
}

// Ends a shot at b->start, which by now is its current position and not the launch point. An uncut
// shot can hurt the pilot; one sent back by the blade (flag set) hurts hunters instead.
void bile_burst(const WeaponHitGroups& out, const WeaponHitReads& in, KsBile& bile, KsBladeSpecials& specials,
                EncounterList* list, const KsCity* city, BileShot* b) {
  const u32 tick = in.hit.tick;
  const vec3 pilot_position = in.hit.pilot_position;
  const vec3 P = b->start;
  bile_glob_event(bile, 0x4u);
  specials.burst_point = P;
  if (P.y < 0.7f) {
    // The pools form a ring of six, so a seventh replaces the first. Each slot lies at its own
    // height, from 0.06 to 0.08, so overlapping pools don't share a plane.
    const u32 slot = specials.acid_pool_next % 6;
    specials.acid_pools[slot] = vec3{P.x, 0.06f + 0.004f * (f32)slot, P.z};
    specials.acid_pool_ticks[slot] = tick;
    specials.acid_pool_next++;
  }
  if (!b->flag) {
    // Tests the pilot's path over this tick when a previous position was recorded for it, so fast
    // movement can't skip past the burst. Otherwise the segment shrinks to the current position.
    const vec3 from = in.hit.loco.previous_pos_tick == tick ? in.hit.loco.previous_pos : pilot_position;
    const vec3 q = closest_on_segment(from, pilot_position, P);
    const vec3 off = q - P;
    if (dot(off, off) >= 49.0f) return;
    const vec3 v = q + vec3{0, 4.0f, 0} - P;
    // A zero-length line has nothing to block it, so the queries are skipped.
    if (dot(v, v) > 0.0f && (city_line_of_fire(city, P, v) != 1.0f || span_segment_fraction(P, v) != 1.0f)) return;
    const vec3 flat = vec3{off.x, 0.0f, off.z};
    const vec3 d = dot(flat, flat) > 0.25f ? flat : b->from - q;
    pilot_take_damage(out.hit, in.hit, 24.0f, d);
    return;
  }
  u32 hit = 0;
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (!hunter_live(h)) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    const vec3 to = a - P;
    const f32 dist = length(to);
    if (dist >= 11.0f || city_line_of_fire(city, P, to) != 1.0f) continue;
    const f32 k = clamp01((dist - 5.0f) / 6.0f);
    // Full damage up to 5 units, falling smoothly to zero at 11. At distance 8, k is 0.5 and the
    // loss is (555 - 185) * 0.25 = 92.5, which leaves 92.5 of 185.
    hunter_take_damage(out.hit, in.hit, h, b->from, 185.0f - (555.0f - 370.0f * k) * k * k, 0.51f);
    if (!hunter_live(h)) hunter_kill_mark(*h, KILL_ORDINARY);
    hit = 1;
  }
  // The marks below are set once per burst, however many hunters it reached.
  if (!hit) return;
  out.hit.run_events |= KS_EVENT_HIT;
  specials.bolt_hit_tick = tick;
  damage_hit_mark(out.hit.damage, tick, P);
  bile_bolt_hit(bile);
}

// Moves each shot along its arc, bursts it on contact or arrival, and lets the blade send it back.
// The survivors are packed to the front. The return value counts uncut shots still in flight,
// leaving out those cut this tick or earlier.
u32 bile_projectiles_step(const WeaponHitGroups& out, const WeaponHitReads& in, KsBile& bile, KsBladeSpecials& specials,
                          const KsSword& sword, const KsKickSlash& kick_slash, EncounterList* list, const KsCity* city) {
  const u32 tick = in.hit.tick;
  const vec3 pilot_position = in.hit.pilot_position;
  u32 flying = 0, kept = 0;
  bile_warning_clear(bile);
  const u32 count = bile.glob_count < 6 ? bile.glob_count : 6;
  for (u32 i = 0; i < count; i++) {
    BileShot b = bile.bile_shots[i];
    const u32 age = tick - b.start_tick;
    // Position is computed from age, not accumulated. A shot with zero flight ticks goes straight
    // to its target and avoids the division.
    const f32 s = b.flight_ticks ? clamp01((f32)age / (f32)b.flight_ticks) : 1.0f;
    const f32 arc = b.flag ? 5.0f : 31.0f;
    // The arc term peaks at a quarter of its factor halfway along: 7.75 for an uncut shot, 1.25
    // for a returned one.
    const vec3 np = lerp3(b.from, b.target, s) + vec3{0, arc * s * (1.0f - s), 0};
    const vec3 seg = np - b.start;
    const f32 f = minf(city_line_of_fire(city, b.start, seg), span_segment_fraction(b.start, seg));
    if (f < 1.0f) {
      // Stops slightly short of the surface, so that the sight lines drawn from the burst point
      // don't begin inside it.
      b.start = b.start + seg * maxf(f - 0.001f, 0.0f);
      bile_burst(out, in, bile, specials, list, city, &b);
      continue;
    }
    b.start = np;
    if (age >= b.flight_ticks) {
      bile_burst(out, in, bile, specials, list, city, &b);
      continue;
    }
    if (!b.flag) {
      const vec3 c = pilot_position + vec3{0, 5.0f, 0};
      const vec3 o = np - c;
      const f32 a = dot(o, in.hit.motion.pilot_forward);
      const f32 r = length(o);
      const vec3 tp = b.target - pilot_position;
      // Warns of a shot within about 65 degrees of the pilot's forward direction whose target is
      // less than 7 units away, the same radius in which its burst hurts the pilot.
      if (a > 0.42f * r && dot(tp, tp) < 49.0f) {
        const f32 left = (f32)(b.flight_ticks - age) / kTicksPerSecond;
        bile_warning_note(bile, left);
      }
      if (sword.slash_tick != 0 && !in.motion.stomping && a > 0.0f && r < (sword.dash_slash ? 21.0f : 15.0f) &&
          fabsf(o.y) < 6.0f && blade_arc_contains(blade_arc_of(sword, kick_slash, in.motion.fall_tick, in.hit.motion), o) && city_line_of_fire(city, c, o) == 1.0f) {
        const KsEnemy* owner = hunter_by_id(list, b.variant);
        // The launch point serves as the goal when the owner is dead or gone. It has to be read
        // before b.from is overwritten with the cut point below.
        vec3 goal = b.from;
        if (owner) hunter_aim_point(&goal, owner);
        b.from = np;
        b.target = goal;
        b.start_tick = tick;
        // Flight time grows with distance within limits: 30 units give 19 ticks, 10 units are
        // raised to 11 and 50 units are held to 29.
        b.flight_ticks = (u32)clampf(0.65f * length(goal - np), 11.0f, 29.0f);
        // From the next tick on, the flag keeps the shot from being warned of or cut again, and
        // gives it the flatter arc.
        b.flag = 1;
        bile_glob_event(bile, 0x8u);
        specials.bolt_cut_tick = tick;
        specials.cut_point = np;
        style_meter(out.hit, in.hit, 8);
        specials.bolt_cuts++;
        out.hit.boost = minf(pilot_max_boost(in.hit.frame_class, in.hit.module_levels), out.hit.boost + 12.0f);
        out.hit.heat = maxf(out.hit.heat - 18.0f, 0.0f);
      } else {
        flying++;
      }
    }
    // Shots that burst left the loop through continue and aren't kept. kept can't overtake i, so
    // slots still to be read aren't disturbed.
    bile_shot_keep(bile, kept++, b);
  }
  bile_shots_trim(bile, kept);
  return flying;
}
