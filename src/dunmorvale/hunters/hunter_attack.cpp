// The hunters' side of an attack: wind-up length, the strike's aim and announcement, the
// shrieker's dive plan and curve, the Mire's bile, whether a landing attack reaches the pilot,
// and the dive and wing-flap cues.
#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/hunters_records.h"

// Carries a hunter's attack from its start to its result. The setup functions fix the aim and
// timing in the hunter's own fields, the hit test reads those fields later, and the cue step turns
// a flier's wind-up and wing phase into marks for the pilot. Strike cues are shared by all
// hunters, so the code compares with what is already stored there before it replaces a side, a
// dive warning or a flap.
f32 hunter_attack_rate(const KsEnemy* h) {
  if (h->kind == HUNTER_STALKER) return 0.87f;
  // The variant spreads the rate over four values from 0.69 to 0.807, so hunters of one kind do
  // not all move in step.
  return 0.69f + 0.039f * (f32)(h->variant % 4);
}

u32 hunter_strike_setup(KsStrikeCues* strike, u32 tick, KsEnemy* h) {
  const f32 dx = h->target_point.x - h->position.x, dz = h->target_point.z - h->position.z;
  const f32 d = sqrtf(dx * dx + dz * dz);
  if (d > 0.01f) h->yaw = atan2f(dx, dz);
  const f32 stop = h->kind == HUNTER_STALKER ? 5.4f : 4.45f;
  // Scales the lunge so that it ends short of the target. At 10 m with a stop of 4.45 m, k is
  // 0.555 and the lunge is 5.55 m; inside the stop distance it is zero.
  const f32 k = maxf(d - stop, 0.0f) / maxf(d, 0.01f);
  h->lunge = vec3{dx * k, 0.0f, dz * k};
  const u32 heavy = h->kind == HUNTER_STALKER;
  // Sides 0 to 3 are light strikes, with the runner in the low bit and the variant above it; 4 and
  // 5 are heavy.
  u32 side = heavy ? 4u + (h->variant & 1u) : (h->runner ? 1u : 0u) + 2u * (h->variant & 1u);
  // Flips the variant's bit when the last announced strike had the same side, so two in a row
  // differ; the runner bit is kept.
  if (strike->strike_tick != 0 && side == strike->strike_side) side ^= heavy ? 1u : 2u;
  strike->strike_side = side;
  strike->strike_position = h->position;
  strike->strike_flags |= heavy ? 5u : 1u;
  strike->strike_tick = tick + 13;
  return strike->strike_tick;
}

u32 hunter_attack_hits(const PilotTrack& track, const KsCity* city, const KsEnemy* h, vec3 a) {
  switch (h->kind) {
    case HUNTER_RIPPER:
    case HUNTER_STALKER: {
      const HunterBodyPose pose = hunter_full_pose(h);
      const vec3 facing = qrot(pose.heading, vec3{0, 0, 1});
      const vec3 S = pose.position + facing * (2.17f * pose.scale);
      const f32 r = 1.36f * pose.scale;
      // Earlier and current segment are the same here: the reach is tested where it stands, with
      // no sweep.
      return attack_segment_hits_pilot(track, city, a, S, a, S, r, nullptr);
    }
    case HUNTER_SHRIEKER: {
      const vec3 end = h->target_point + vec3{0, 3.0f, 0};
      // Moves the segment back by one tick of flight, so a fast dive is swept instead of stepping
      // past the pilot between ticks.
      const vec3 back = h->velocity * (kTickSeconds);
      return attack_segment_hits_pilot(track, city, a - back, end - back, a, end, 1.4f, nullptr);
    }
    // Tests around the stored target point, not around `a`, so the pilot can leave the area after
    // the aim is fixed.
    case HUNTER_CHAMPION: return attack_sphere_hits_pilot(track, city, h->target_point, 10.0f, 8.0f);
    default: return 0;
  }
}

// Two cubic curves, one down and one up, with t from 0 to 1 on each and k as +1 or -1 for the side
// passed. They meet 3 m above P and 3.15 m to its side. Around the join both fall 0.075 m per
// metre forward, so the path has no kink; changing one control point there means changing the
// other.
vec3 flier_dive_point(vec3 S, vec3 V, vec3 P, f32 k, f32 t, u32 climbing) {
  vec3 f = vec3{P.x - S.x, 0.0f, P.z - S.z};
  f = normalize_or_zero(f);
  const vec3 n = vec3{k * f.z, 0.0f, -k * f.x};
  const vec3 A = P + n * 3.15f;
  vec3 q0, q1, q2, q3;
  if (!climbing) {
    q0 = S;
    q1 = vec3{S.x + 0.34f * V.x, S.y + 9.5f, S.z + 0.34f * V.z};
    q2 = vec3{A.x - 12.0f * f.x, P.y + 3.9f, A.z - 12.0f * f.z};
    q3 = vec3{A.x, P.y + 3.0f, A.z};
  } else {
    q0 = vec3{A.x, P.y + 3.0f, A.z};
    q1 = A + f * 9.545454f;
    q1.y = P.y + 2.284091f;
    q2 = P + n * 9.15f + f * 17.0f;
    q2.y = P.y + 12.0f;
    q3 = P + n * 19.15f + f * 14.0f;
    q3.y = P.y + 16.0f;
  }
  const f32 u = 1.0f - t;
  return q0 * (u * u * u) + q1 * (3.0f * u * u * t) + q2 * (3.0f * u * t * t) + q3 * (t * t * t);
}

// The 22 steps of a dive on one side, each tested against the city from the previous point.
static bool dive_path_free(const KsEnemy* h, const KsCity* city, vec3 target, f32 side) {
  vec3 prev = h->position;
  for (u32 j = 1; j <= 22; j++) {
    const bool climb = j > 12;
    // Twelve steps go down and ten climb. The climb starts at 0.1 because its point at 0 is the
    // end of the dive, already tested.
    const f32 t = climb ? (f32)(j - 12) * 0.1f : (f32)j / 12.0f;
    const vec3 p = flier_dive_point(h->position, h->velocity, target, side, t, climb ? 1u : 0u);
    if (!city_space_free(city, prev, p)) return false;
    prev = p;
  }
  return true;
}

u32 flier_try_dive(KsEnemy* h, const DiveReads& reads, const KsCity* city) {
  const vec3 pilot = reads.pilot_position;
  const bool high = (reads.mode == RUN_CAMPAIGN || reads.mode == RUN_SURVIVAL) && reads.loco.air_time >= 0.6f && pilot.y > 8.0f;
  if (h->windup > 0.0f || h->attack_time > 0.0f || h->hold > 0.0f) return 0;
  // A flier normally needs 5 m of height over the pilot. Against a pilot high in the air it may
  // start from up to 7 m below.
  if (high ? h->position.y < pilot.y - 7.0f : h->position.y < pilot.y + 5.0f) return 0;
  const f32 gx = h->position.x - pilot.x, gz = h->position.z - pilot.z;
  const f32 gd = sqrtf(gx * gx + gz * gz);
  if (gd < 9.0f) return 0;
  vec3 P;
  pilot_predicted_position(&P, reads.pilot_position, reads.loco, reads.mode, 1.3333334f);
  const f32 px = P.x - h->position.x, pz = P.z - h->position.z;
  if (sqrtf(px * px + pz * pz) < 9.0f || length(P - h->position) > 55.0f) return 0;
  const vec3 u = normalize_or_zero(vec3{gx, 0.0f, gz});
  const vec3 R = reads.pilot_right;
  const f32 sigma = reads.camera_side < 0.0f ? -1.0f : 1.0f;
  f32 t = sigma * (u.x * R.z - u.z * R.x);
  // With the flier almost straight ahead or behind, the first measure is too small to choose a
  // side, so the camera's offset from the pilot decides.
  if (fabsf(t) < 0.25f) {
    const vec3 c = reads.camera_eye - pilot;
    t = u.x * c.z - u.z * c.x;
  }
  const f32 first = t >= 0.0f ? 1.0f : -1.0f;
  const f32 sides[2] = {first, -first};
  // The preferred side comes first and the other is the fallback. The hunter is not changed until
  // a whole path is free, so a refused dive leaves no trace.
  for (f32 side : sides) {
    if (!dive_path_free(h, city, P, side)) continue;
    // These fields hold the inputs of the curve at its start: lunge the start point, dive_vel the
    // starting velocity and brace the side. Later steps need these values, not the current ones,
    // to follow the path that was tested.
    h->lunge = h->position;
    h->dive_vel_x = h->velocity.x;
    h->dive_vel_z = h->velocity.z;
    h->brace = side;
    h->target_point = P;
    h->windup = 1.32f;
    return 1;
  }
  return 0;
}

void hunter_bile_launch(KsBile* globs, u32 tick, KsEnemy* h) {
  // The wait before the next attack starts even when six globs already fly and nothing is thrown.
  h->attack_time = 3.33333f;
  h->strike_now = 0;
  if (globs->glob_count >= 6) return;
  const HunterBodyPose pose = hunter_full_pose(h);
  const vec3 mouth = hunter_mouth_point(&pose);
  BileShot& s = globs->bile_shots[globs->glob_count++];
  s = BileShot{};
  s.from = mouth;
  s.target = h->target_point + vec3{0, 0.15f, 0};
  s.start = mouth;
  s.start_tick = tick;
  s.flight_ticks = 50;
  s.variant = h->variant;
  // The second shot needs its own free place. It copies the first, so both leave the mouth on the
  // same tick and differ in target.
  if (h->bile_double && globs->glob_count < 6) {
    BileShot& t = globs->bile_shots[globs->glob_count++];
    t = s;
    t.target = h->bile_target2 + vec3{0, 0.15f, 0};
  }
  h->bile_double = 0;
  globs->glob_events |= 2u;
  globs->spit_point = mouth;
}

void hunter_threat_cues(KsStrikeCues* strike, vec3 pilot_position, u32 tick, const KsEnemy* h) {
  vec3 a;
  hunter_aim_point(&a, h);
  const vec3 pilot = pilot_position;
  if (h->windup > 0.0f) {
    if (length(h->target_point - pilot) < 7.0f) {
      // Adding 0.999 before the cast rounds a part of a tick up, so the warning does not name a
      // tick that is too early.
      const u32 land = tick + (u32)(h->windup * kTicksPerSecond + 0.999f);
      // Keeps the soonest landing when several fliers dive at the pilot; 0 means none is stored.
      if (strike->dive_strike_tick == 0 || strike->dive_strike_tick > land) {
        strike->dive_strike_tick = land;
        strike->dive_strike_target = h->target_point;
        strike->dive_strike_from = a;
      }
    }
    if (h->windup > 1.3116667f) {
      strike->flier_cue_flags |= 1u;
      strike->dive_begin_point = a;
    }
    // A narrow band marks the moment the wind-up passes this point, so the cue needs no flag on
    // the hunter.
    if (h->windup > 0.41673332f && h->windup <= 0.4334f) {
      strike->flier_cue_flags |= 2u;
      strike->dive_warn_point = a;
    }
  }
  const f32 wing = h->stride_phase;
  const bool late_swoop = h->windup > 0.0f && h->windup <= 0.86f;
  const f32 dist = length(a - pilot);
  if (wing > 0.18f && wing < 0.251f && !late_swoop && dist < 40.0f) {
    bool take;
    if (strike->flier_cue_flags & 4u) {
      // Once a flap is marked, a closer flier takes it over without a wait; otherwise 14 ticks
      // must have passed since the last one.
      take = dist < length(strike->flap_point - pilot);
    } else {
      take = tick - strike->flap_tick >= 14;
    }
    if (take) {
      strike->flier_cue_flags |= 4u;
      strike->flap_point = a;
      strike->flap_tick = tick;
    }
  }
}
