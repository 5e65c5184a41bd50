// One tick of one hunter: the stress pattern, the start pulse, timers, the lunge, the wind-up
// landing, the chase of walkers and heavies, the shrieker's hover and dive flight, and the body
// motion values the poses read. A hunter's step writes only its own record.
#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hunters/hunters.h"

// Multiplied by a slot or variant, this angle gives neighbours widely separated phases, so a group
// does not weave or circle in step.
static const f32 kGolden = 2.39996f;

static vec3 ground(vec3 v) { return vec3{v.x, 0.0f, v.z}; }

// v scaled down to at most `cap` long.
static vec3 cap_length(vec3 v, f32 cap) {
  f32 l = length(v);
  return l > cap ? v * (cap / l) : v;
}

// Returns the part of m that can be walked: all of it, else its x part, else its z part, else
// nothing, which lets a hunter slide along a wall. Blocks outside the standing mask do not stop
// it, and the slides drop any height in m.
vec3 hunter_collision(const KsCity* city, vec3 p, vec3 m) {
  const u32 mask = city_standing_gate_mask(city);
  if ((block_segment_test(city, p, p + m, 1.28f) & mask) == 0) return m;
  if (m.x != 0.0f) {
    vec3 mx = vec3{m.x, 0.0f, 0.0f};
    if ((block_segment_test(city, p, p + mx, 1.28f) & mask) == 0) return mx;
  }
  if (m.z == 0.0f) return vec3{0, 0, 0};
  vec3 mz = vec3{0.0f, 0.0f, m.z};
  if ((block_segment_test(city, p, p + mz, 1.28f) & mask) == 0) return mz;
  return vec3{0, 0, 0};
}

// ---- stress pattern -------------------------------------------------------------------------

static void stress_place(KsEnemy* h, const HunterReads& reads, const KsCity* city) {
  const u32 slot = h->slot;
  const u32 period = slot < 60 ? 1u : (slot < 180 ? 6u : 12u);
  // Adding the slot spreads the refreshes over the ticks: slot 63, with period 6, moves on ticks
  // 3, 9 and 15. Tick 1 places every slot, so none keeps an old position.
  if (reads.tick != 1 && (slot + reads.tick) % period != 0) return;
  const f32 t = reads.mission_time;
  const f32 th = 0.19f * t + kGolden * (f32)slot;
  const f32 st = sinf(th), ct = cosf(th);
  if (slot < 60) {
    const f32 s = (f32)slot;
    h->position = vec3{st * (0.435f * s + 5.22f), 0.0f, ct * (0.18f * s + 2.16f) + 0.75f * s + 9.0f - 81.0f};
  } else if (slot < 180) {
    const f32 S = (f32)(slot - 60);
    h->position = vec3{st * (0.2784f * S + 34.8f), 12.0f * fabsf(st) + 8.0f,
                       ct * (0.1152f * S + 14.4f) + 0.48f * S + 60.0f - 81.0f};
  } else {
    const f32 S = (f32)(slot - 180);
    h->position = vec3{st * (0.2146f * S + 72.5f), 12.0f * fabsf(st) + 8.0f,
                       ct * (0.0888f * S + 30.0f) + 0.37f * S + 125.0f - 81.0f};
  }
  h->yaw = 0.019f * t + 0.239996f * (f32)slot + KS_PI;
  h->hit_points = 70.0f;
  if (slot >= 180) return;
  const vec3 to = reads.pilot_position - h->position;
  h->yaw = atan2f(to.x, to.z);
  h->target_point = h->position;
  h->windup = 0.0f;
  // hunter_ai returns right after this placement, so a wind-up set here does not run down; it is
  // cleared and tested anew each tick for these slots.
  if (slot <= 2) {
    vec3 a;
    hunter_aim_point(&a, h);
    if (city_line_of_fire(city, a, reads.pilot_position - a) == 1.0f) h->windup = 1.0f;
  }
}

// ---- the decision part ----------------------------------------------------------------------

static f32 lunge_curve(f32 x) { return 0.82f * sat_s(x * 2.2321427f); }

// Takes one path per tick: placement in stress mode, nothing for the dead, flight for a shrieker,
// otherwise wind-up, waiting or chase. hunter_step applies knockback before it and derives the
// body motion afterwards from the change in position.
void hunter_ai(KsEnemy* h, const HunterReads& reads, const KsCity* city) {
  if (reads.stress) {
    stress_place(h, reads, city);
    return;
  }
  if (reads.run_started) hunter_slot_clear(h);
  if (h->hit_points <= 0.0f) return;
  h->age += kTickSeconds;
  h->alarm = maxf(h->alarm - 0.13f, 0.0f);
  if ((h->kind == HUNTER_RIPPER || h->kind == HUNTER_STALKER) && h->attack_time > 2.0f) {
    const f32 step = lunge_curve(2.4746666f - h->attack_time) - lunge_curve(2.458f - h->attack_time);
    h->position += h->lunge * step;
  }
  // The values from before the decrement are kept because the tests below compare them with one
  // tick: a hold that runs out now no longer stops the hunter.
  const f32 attack0 = h->attack_time, hold0 = h->hold, guard0 = h->guard_time;
  h->attack_time -= kTickSeconds;
  h->hold -= kTickSeconds;
  h->guard_time -= kTickSeconds;
  // Cleared before either branch can set it, so a strike lasts one tick.
  h->strike_now = 0;
  if (h->kind == HUNTER_SHRIEKER) {
    flier_step(h, reads, city);
    return;
  }
  if (h->kind == HUNTER_CHAMPION || h->kind == HUNTER_GUARD) {
    const f32 target = (h->call_time > 0.0f || guard0 > kTickSeconds) ? 1.0f : 0.0f;
    h->brace += 0.139292f * (target - h->brace);
  }
  bool walk_in_place = true;
  if (h->windup > 0.0f) {
    const f32 w0 = h->windup;
    h->windup -= kTickSeconds;
    if (w0 <= kTickSeconds) {
      h->strike_now = 1;
      h->attack_time = 2.5f;
    }
  } else if (hold0 > kTickSeconds || h->call_time > 0.0f) {
  } else if ((h->kind <= HUNTER_STALKER && attack0 > 2.0166667f) || (h->kind == HUNTER_MIRE && attack0 > 2.8666666f)) {
  } else {
    // Reached with no wind-up, hold or call running. After a strike the walkers also wait until
    // attack_time drops from 2.5 to about 2.017, close to half a second, which keeps the chase
    // from adding to the lunge.
    hunter_chase(h, reads.pilot_position, reads.pilot_velocity, reads.tick, city);
    walk_in_place = false;
  }
  if (walk_in_place && h->kind <= HUNTER_MIRE) hunter_gait_step(h, vec3{0, 0, 0}, city);
}

void hunter_step(KsEnemy* h, const HunterReads& reads, const KsCity* city) {
  if (h->rig_variant != 0 && !reads.run_started) return;
  const u32 acting = (h->call_time > 0.0f || h->windup > 0.0f) ? 1u : 0u;
  if (acting && !h->in_action) h->action_cycle = (h->action_cycle + 1) % 3;
  h->in_action = (u16)acting;
  // Taken before the knockback, so hunter_locomotion sees the tick's whole movement.
  const vec3 p0 = h->position;
  const f32 yaw0 = h->yaw;
  if (h->hit_points > 0.0f && !reads.run_started && !reads.stress && dot(h->knockback, h->knockback) > 0.01f) {
    const vec3 m = h->knockback * kTickSeconds;
    if (h->kind == HUNTER_SHRIEKER) {
      // A flier takes the whole push or none, while ground hunters can slide; the push fades
      // either way, 12 dropping under the 0.1 cutoff after 36 ticks.
      if (city_space_free(city, h->position, h->position + m)) h->position += m;
    } else {
      h->position += hunter_collision(city, h->position, m);
    }
    h->knockback = h->knockback * 0.873f;
  }
  hunter_ai(h, reads, city);
  if (h->hit_points > 0.0f && !reads.stress) hunter_locomotion(h, p0, yaw0, city);
}

// ---- separation -----------------------------------------------------------------------------

static f32 separation_radius(const KsEnemy* h) {
  switch (h->kind) {
    case HUNTER_SHRIEKER: return 5.4f;
    case HUNTER_CHAMPION:
    case HUNTER_GUARD: return 4.24f;
    case HUNTER_STALKER:
    case HUNTER_MIRE: return 3.14f;
    default: return h->runner ? 1.8f : 2.6f;
  }
}

// Leaves a velocity in push, not a move; hunter_chase and flier_hover_target cap it and add it to
// their own. All pushes are cleared first because each close pair writes to both of its members.
void hunters_separate(EncounterList* list) {
  for (u32 i = 0; i < list->count; i++) list->hunters[i]->push = vec3{0, 0, 0};
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* a = list->hunters[i];
    if (a->hit_points <= 0.0f) continue;
    for (u32 j = i + 1; j < list->count; j++) {
      KsEnemy* b = list->hunters[j];
      if (b->hit_points <= 0.0f) continue;
      if ((a->kind == HUNTER_SHRIEKER) != (b->kind == HUNTER_SHRIEKER)) continue;
      f32 w, gain;
      if (a->kind > HUNTER_STALKER || b->kind > HUNTER_STALKER) {
        w = separation_radius(a) + separation_radius(b);
        gain = 5.4f;
      } else {
        w = 6.48f + 0.72f * (f32)(a->kind + b->kind) - 1.26f * (f32)(a->runner + b->runner);
        gain = 5.8f;
      }
      const vec3 d = a->position - b->position;
      const f32 dist = length(d);
      if (dist >= w) continue;
      const vec3 dir = dist <= 0.001f ? vec3{1, 0, 0} : d * (1.0f / dist);
      const vec3 p = dir * ((w - dist) * gain);
      a->push += p;
      b->push -= p;
    }
  }
}

// ---- body motion ----------------------------------------------------------------------------

void hunter_locomotion(KsEnemy* h, vec3 p0, f32 yaw0, const KsCity* city) {
  const f32 e = wrap_angle(h->yaw - yaw0);
  const vec3 v = (h->position - p0) * kTicksPerSecond;
  const vec3 old = h->smooth_velocity;
  h->smooth_velocity += (v - old) * 0.194801688f;
  const f32 fwd = clampf(0.17f * (cosf(h->yaw) * (v.z - old.z) + sinf(h->yaw) * (v.x - old.x)), -1.0f, 1.0f);
  h->lean_forward += 0.24673134f * (fwd - h->lean_forward);
  // The champion and guard need the larger gain: hunter_chase turns them at most 0.017 a tick,
  // which gives about 0.70, while a walker's 0.176 times 9 already hits the limit.
  const f32 k = h->kind < HUNTER_CHAMPION ? 9.0f : 41.0f;
  h->lean_turn += 0.20811045f * (clampf(k * e, -1.0f, 1.0f) - h->lean_turn);
  if (h->kind == HUNTER_SHRIEKER) {
    const f32 speed = length(ground(v));
    follow_smooth(&h->ground_speed, &h->run_weight, speed, 11.8f, 16.65f, 7.5f);
    const f32 rise = clamp01(6.0f * (h->position.y - p0.y));
    f32 rate = (0.13f * sinf((f32)h->variant + 3.0f * h->age) + 1.52f * h->run_weight + 1.42f + 0.71f * rise) / kTicksPerSecond;
    if (h->windup > 0.0f) rate *= 0.18f + 0.82f * sat_s((h->windup - 0.52f) * 1.5873016f);
    h->stride_phase += rate;
    h->stride_phase -= floorf(h->stride_phase);
  } else if (h->kind == HUNTER_CHAMPION || h->kind == HUNTER_GUARD) {
    guard_legs_step(h, ground(h->position - p0), e, city);
  }
}

// ---- chase ----------------------------------------------------------------------------------

void hunter_chase(KsEnemy* h, vec3 pilot_position, vec3 pilot_velocity, u32 tick, const KsCity* city) {
  const vec3 s = city_steer_around(&h->route, h->position, h->variant, h->slot, city, pilot_position, tick);
  const vec3 d = ground(s - h->position);
  const f32 g = length(d);
  const vec3 dir = g > 0.0f ? d * (1.0f / g) : vec3{0, 0, 0};
  const vec3 side = vec3{dir.z, 0.0f, -dir.x};
  const u32 kind = h->kind;
  const f32 turn_cap = kind == HUNTER_MIRE ? 0.075f : ((kind == HUNTER_CHAMPION || kind == HUNTER_GUARD) ? 0.017f : 0.176f);
  h->yaw = wrap_angle(h->yaw + clampf(wrap_angle(atan2f(d.x, d.z) - h->yaw), -turn_cap, turn_cap));
  const f32 o = kind == HUNTER_MIRE ? 32.0f : (kind == HUNTER_CHAMPION ? 8.0f : (kind == HUNTER_GUARD ? 34.0f : 5.0f));
  const f32 c = kind == HUNTER_STALKER ? 13.0f : (kind == HUNTER_CHAMPION ? 7.0f : (kind == HUNTER_GUARD ? 3.5f : 9.0f));
  const f32 var = kGolden * (f32)h->variant;
  vec3 v;
  if (kind == HUNTER_MIRE) {
    const f32 E = sinf(1.68f * h->age + var);
    // Keeps about 32 away: before the sway of the first factor, it closes at 11 from 40 away and
    // backs off at 3.24 from 30.
    const f32 F = (1.0f + 0.18f * sinf(4.0f * KS_PI * h->cycle_phase + var)) * clampf(1.62f * (g - 32.0f), -6.5f, 11.0f);
    v = dir * F + side * (5.4f * E);
  } else if (kind == HUNTER_CHAMPION || kind == HUNTER_GUARD) {
    const f32 D = sinf(1.9f * (f32)h->slot + 0.91f * h->age);
    const f32 E = clampf(g - o, -3.0f, c);
    v = dir * E + side * (4.0f * D);
  } else {
    const f32 near = sat_s((g - 6.0f) / 12.0f);
    const f32 pace =
        sat_s((sinf((0.19f * (f32)(h->variant % 5) + 3.21f) * h->age + var) + 0.54f) * 0.7575758f);
    const f32 base = kind == HUNTER_STALKER ? 16.4f : (h->runner ? 14.8f : 12.2f);
    // Weaving is nil within 8, full between 20 and 28 and gone past 48, so the last approach is
    // straighter.
    const f32 weave = (1.0f - sat_s(0.05f * (g - 28.0f))) * sat_s((g - 8.0f) / 12.0f);
    // The 2.3 * (g - 5) limit brakes near the target: 4.6 at 7 away, and a retreat of 2.3 at 4
    // away.
    const f32 radial = (1.0f + 0.16f * cosf(KS_TAU * h->cycle_phase)) *
                       maxf(minf((kind == HUNTER_STALKER ? 8.0f : 6.0f) * pace + base, 2.3f * (g - 5.0f)), -5.0f);
    const f32 swing = (h->variant & 1u) ? 1.0f : -1.0f;
    const f32 lateral = (1.7f * near + 2.9f) * sinf(2.63f * h->age + var) + (kind == HUNTER_STALKER ? 11.0f : 5.9f) * weave * swing +
                        near * clampf(0.35f * dot(pilot_velocity, side), -7.0f, 7.0f);
    v = dir * radial + side * lateral;
  }
  v += cap_length(h->push, kind <= HUNTER_STALKER ? 12.0f : 7.0f);
  // On a detour the weaving and stand-off are replaced, since they would hold the hunter off the
  // waypoint. The 60 * g limit keeps a tick of a sixtieth of a second from overshooting it.
  if (h->route.waypoint != 0) {
    const f32 cap = kind == HUNTER_STALKER ? 20.0f : (kind == HUNTER_RIPPER ? 15.0f : c);
    const f32 lateral = clampf(dot(h->push, side), -3.0f, 3.0f) * sat_s((g - 2.0f) / 9.0f);
    v = dir * minf(60.0f * g, cap) + side * lateral;
  }
  const vec3 move = hunter_collision(city, h->position, v * kTickSeconds);
  h->position += move;
  if (kind <= HUNTER_MIRE) hunter_gait_step(h, move, city);
}

// ---- shrieker flight ------------------------------------------------------------------------

vec3 flier_hover_target(KsEnemy* h, vec3 pilot_position, const KsCity* city) {
  const f32 hv = kGolden * (f32)h->variant;
  const f32 m = (h->variant & 1u) ? 1.0f : -1.0f;
  const vec3 off = ground(pilot_position - h->position);
  const f32 l = length(off);
  f32 a, b;
  if (l <= 0.01f) {
    a = cosf(h->yaw);
    b = sinf(h->yaw);
  } else {
    a = off.z / l;
    b = off.x / l;
  }
  const f32 u = sinf(2.64f * h->age + hv);
  const f32 R = 17.0f + 3.0f * u;
  const f32 w = sat_s((l - 18.0f) / 26.0f);
  const f32 T = 6.0f * (1.0f - w) + 5.0f + 2.0f * u;
  const f32 Q = minf(R, maxf(1.5f * (l - (18.0f + 3.0f * sinf(1.37f * h->age + hv))), -9.0f));
  const f32 p = h->position.y;
  vec3 v = vec3{T * m * a + Q * b,
                1.2f * sinf(KS_TAU * h->cycle_phase) +
                    clampf(2.4f * (pilot_position.y + 14.0f + 3.2f * sinf(1.82f * h->age + hv) - p), -11.0f, 12.0f),
                Q * a - T * m * b};
  const vec3 at = h->position;
  // If the next 0.23 s is blocked, it tries a rising sidestep, then straight up, and last reverses
  // its circling without a test; flier_step checks the resulting move.
  if (city_space_free(city, at, at + v * 0.23f)) {
  } else if (city_space_free(city, at, at + vec3{2.4f * m * a, 1.44f, -2.4f * m * b})) {
    v = vec3{10.0f * m * a, 6.0f, -10.0f * m * b};
  } else if (city_space_free(city, at, at + vec3{0.0f, 2.0f, 0.0f})) {
    v = vec3{0.0f, 11.0f, 0.0f};
  } else {
    v = vec3{-10.0f * m * a, 0.0f, 10.0f * m * b};
  }
  v += cap_length(h->push, 9.0f);
  h->velocity += (v - h->velocity) * 0.0921414495f;
  const vec3 smooth = at + h->velocity * kTickSeconds;
  if (city_space_free(city, at, smooth)) return smooth;
  return at + v * kTickSeconds;
}

// Moves along a dive while windup runs, along a climb after a strike, or by hovering, and stays in
// place while held. hunter_ai must have lowered attack_time and hold first.
void flier_step(KsEnemy* h, const HunterReads& reads, const KsCity* city) {
  if (!reads.pilot_stepped) return;
  const bool swoop = h->windup > 0.0f;
  // A strike sets attack_time to 2.5, so the climb runs from there to 1.45, where (2.5 - 1.45) *
  // 0.952381 brings its curve to 1.
  const bool climb = !swoop && h->brace != 0.0f && h->attack_time > 1.45f;
  const vec3 old = h->position;
  vec3 next = old;
  const vec3 v0 = vec3{h->dive_vel_x, 0.0f, h->dive_vel_z};
  if (swoop) {
    h->windup = maxf(h->windup - kTickSeconds, 0.0f);
    // The formula would give 0.99 with no wind-up left, so the last tick is set to 1 to complete
    // the dive.
    const f32 t = h->windup > 0.0f ? (1.32f - h->windup) * 0.75f : 1.0f;
    next = flier_dive_point(h->lunge, v0, h->target_point, h->brace, clamp01(t), 0);
  } else if (h->hold <= 0.0f) {
    if (climb) {
      next = flier_dive_point(h->lunge, v0, h->target_point, h->brace, clamp01((2.5f - h->attack_time) * 0.952381f), 1);
    } else {
      h->brace = 0.0f;
      next = flier_hover_target(h, reads.pilot_position, city);
    }
  } else {
    h->brace = 0.0f;
  }
  if (!city_space_free(city, old, next)) {
    // A blocked dive or climb is abandoned: the hunter stays put, and no strike follows, since
    // that branch needs a free path.
    next = old;
    if (swoop || climb) {
      h->attack_time = 1.0f;
      h->brace = 0.0f;
      h->windup = 0.0f;
    }
  } else if (swoop && h->windup == 0.0f) {
    h->strike_now = 1;
    h->attack_time = 2.5f;
  }
  // Measured from the real move, replacing what flier_hover_target stored, so the next hover eases
  // on from actual motion.
  h->velocity = (next - old) * kTicksPerSecond;
  h->position = next;
  f32 turn = 0.0f;
  if (h->velocity.x * h->velocity.x + h->velocity.z * h->velocity.z > 0.01f) {
    turn = clampf(wrap_angle(atan2f(h->velocity.x, h->velocity.z) - h->yaw), -0.17f, 0.17f);
    h->yaw = wrap_angle(h->yaw + 0.56f * turn);
  }
  // brace is read again because a blocked climb has just cleared it.
  const bool climbing = climb && h->brace != 0.0f;
  const f32 bank = clampf(-5.8f * turn - (climbing ? 0.31f * h->brace : 0.0f), -0.91f, 0.91f);
  h->bank += 0.139292f * (bank - h->bank);
  f32 rate = 0.21f * sinf((f32)h->variant + 3.0f * h->age) + 2.32f + 0.073f * maxf(h->velocity.y, 0.0f);
  if (h->windup > 0.0f) rate *= 0.18f + 0.82f * sat_s((h->windup - 0.52f) * 1.5873016f);
  h->cycle_phase += rate / kTicksPerSecond;
  h->cycle_phase -= floorf(h->cycle_phase);
}
