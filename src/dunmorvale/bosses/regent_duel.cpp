// The Hollow Regent's duel: the wardens, the Regent's entry and echo stage, each fighter's
// decisions and movement, the strike lunge and blade hits, and the hazard points of the
// finishing slams.
#include <cstring>

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/bosses/regent.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "lib/random.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/bosses_records.h"

namespace {

// These three tables are indexed by variant, 0 for the Regent and 1 or 2 for the wardens. kReach,
// less 1, is the distance past which a strike counts as far, so 23 for the Regent.
constexpr f32 kReach[3] = {24.0f, 11.6f, 14.4f};
// Distance a lunge leaves between the fighter and its aimed point, measured along the facing.
constexpr f32 kStandOff[3] = {14.3f, 8.3f, 10.0f};
// How far the fighter draws back during the windup before the lunge goes forward.
constexpr f32 kPullBack[3] = {0.78f, 0.32f, 0.5f};

inline f32 ss(f32 x) { return sat_s(x); }
// Stops at exactly zero, which the phase code relies on when it compares phase_left with 0.0f.
inline f32 tick_down(f32 v) { return maxf(v - kTickSeconds, 0.0f); }
inline vec3 up(vec3 p, f32 h) { return vec3{p.x, p.y + h, p.z}; }
inline bool clear_line(const KsCity* city, vec3 a, vec3 b) { return city_line_of_fire(city, a, b - a) == 1.0f; }

bool audit() { return qn_has_flag("--ks-enemy-audit") != 0; }

// The pilot's path of the tick as the attack tests read it.
PilotTrack pilot_track(const HitReads& in) { return {.position = in.pilot_position, .loco = in.loco, .tick = in.tick}; }

vec3 steer_goal(const KsCity* city, RegentRig* rig, vec3 body, vec3 goal, u32 now) {
  return city_steer_around(&rig->steer, body, 0, 0, city, goal, now);
}

// Starts an attack; the caller has checked that the fighter may attack.
void choose_attack(const RegentDuelGroups& regent, const HitReads& in, const BossStepReads& at, const KsCity* city,
                   RegentRig* rig, vec3 body, RegentVariant v, vec3 n, vec3 moved, f32 d, bool far) {
  // Relies on regent_move_step calling it only with the pilot in sight, so n points straight at
  // the pilot. The target, origin and velocity are frozen here, and the later phases work from
  // these values rather than from where the pilot has moved to.
  const vec3 pilot = in.pilot_position;
  const bool warden = v != 0;
  const u32 last = rig->attack_kind;
  const bool earlier = rig->attack_count != 0;
  rig->strike_landed = 0;
  rig->attack_origin = body;
  rig->attack_advance = 0.0f;
  rig->attack_velocity = moved * kTicksPerSecond;
  // Keeps the last blade strike's target for the echo, which hits both places. Finishers and power
  // strikes come later in the kind order and leave it untouched.
  if (earlier && last < REGENT_ACID) rig->previous_target = rig->attack_target;
  rig->attack_target = up(pilot, 5.0f);

  u32 kind = REGENT_SWEEP;
  f32 wind = 0.0f;
  const bool stage2 = rig->duel_stage == 2;
  if (warden) {
    // A warden's finisher needs strikes in between: two for variant 1, one for variant 2. It also
    // needs the pilot low and within 38, otherwise the warden makes a plain strike and the count
    // goes up.
    const u32 need = v == 1 ? 2u : 1u;
    if (rig->since_finisher >= need && d < 38.0f && pilot.y < 6.0f) {
      kind = REGENT_ACID;
      wind = v == 1 ? 0.82f : 1.13f;
      rig->since_finisher = 0;
    } else {
      kind = far ? REGENT_SKYFALL : (v == 1 ? REGENT_THRUST : REGENT_SWEEP);
      wind = far ? 0.99f : (v == 1 ? 0.62f : 1.05f);
      rig->since_finisher++;
    }
  } else {
    // One draw per Regent attack serves the whole choice, with different bits feeding different
    // decisions. An extra draw would shift the run's random stream for whatever uses it next.
    // Wardens draw nothing here.
    const u32 r = rng_next_u32(&regent.rng);
    const bool chain = rig->chain_count != 0;
    const vec3 pv = at.pilot_velocity;
    // The pilot's sideways speed, measured along the same axis as across in regent_move_step. Its
    // sign later sets the strafe side, so the Regent drifts the way the pilot is moving.
    const f32 L = -n.x * pv.z + n.z * pv.x;
    // An all-zero previous_target means that no earlier blade strike has been recorded.
    const bool prev_set = rig->previous_target.x != 0.0f || rig->previous_target.y != 0.0f || rig->previous_target.z != 0.0f;
    // The echo needs stage 2 and a recorded earlier target. It is certain after three attacks
    // without one; before that it has a 38 in 100 roll, which is skipped right after an echo.
    const bool P = stage2 && earlier && prev_set && (rig->since_pressure >= 3 || (last != REGENT_ECHO && r % 100u < 38u));
    u32 k = (r >> 8) % 3u;
    // A repeated roll moves on by one or two places modulo 3, so it can't land on the last kind
    // again. With last and k both 1 and the bit set, (1 + 1 + 1) % 3 gives 0. The distance rules
    // below may still repeat a skyfall.
    if (earlier && k == last) k = (k + 1u + ((r >> 12) & 1u)) % 3u;
    if (far) {
      k = (pilot.y < 9.0f && d <= 42.0f && last != REGENT_THRUST) ? REGENT_THRUST : REGENT_SKYFALL;
    } else if (fabsf(L) > 12.0f && last != REGENT_SWEEP) {
      k = REGENT_SWEEP;
    } else if (dot(pv, n) > 10.0f && last != REGENT_THRUST) {
      // A positive dot product means the pilot is backing away, which the thrust's long lunge can
      // follow.
      k = REGENT_THRUST;
    }
    // The finisher doesn't interrupt a chain. With range and height met and no echo chosen, it may
    // come after two other attacks and must come after four. In between it rolls on the top byte:
    // 147 of its 256 values pass the limit of 49, about 57 percent.
    const bool Q = !P && !chain && d < 46.0f && pilot.y < 6.0f && rig->since_finisher >= 2 &&
                   (rig->since_finisher >= 4 || (r >> 24) % 100u < (far ? 78u : 49u));
    // Requiring the last kind to sort before the lance keeps two power strikes from following each
    // other. A high or distant pilot forces one, as do three attacks without one.
    const bool power = !P && !Q && !chain && last < REGENT_LANCE &&
                       (pilot.y > 9.0f || d > 42.0f || rig->since_power >= 3 ||
                        (rig->since_power >= 1 && (r >> 15) % 100u < 55u));
    if (power) {
      // The rupture is considered only when the pilot is low and within 20. There the two power
      // strikes alternate through last_power, and the first one is decided by a single bit.
      if (d >= 20.0f || pilot.y >= 5.0f) kind = REGENT_LANCE;
      else if (rig->last_power == REGENT_LANCE) kind = REGENT_RUPTURE;
      else if (rig->last_power == REGENT_RUPTURE) kind = REGENT_LANCE;
      else kind = (r & 1u) ? REGENT_RUPTURE : REGENT_LANCE;
      rig->last_power = (u16)kind;
      rig->since_power = 0;
    } else {
      rig->since_power++;
      kind = P ? REGENT_ECHO : (Q ? REGENT_ACID : k);
    }
    const f32 side = fabsf(L) > 12.0f ? (L > 0.0f ? 1.0f : -1.0f) : ((r & 0x40u) ? 1.0f : -1.0f);
    rig->strafe = (stage2 ? 35.0f : 27.0f) * side;
    if (power) {
      const f32 cf = cosf(rig->facing), sf = sinf(rig->facing);
      // An offset in the body's own frame (right, up, forward), turned by the facing. At facing 0
      // it adds about (1.48, 13.02, 8.61); at half a turn x and z change sign.
      const vec3 local{0.72f * 2.05f, 13.0175f, 4.2f * 2.05f};
      rig->beam_origin = body + vec3{local.x * cf + local.z * sf, local.y, -local.x * sf + local.z * cf};
      const vec3 delta = normalize_or_zero(up(pilot, 5.0f) - rig->beam_origin) * 100.0f;
      // The beam reaches at most 100 and is cut at whichever obstacle comes first. It is fixed
      // here, and strike_phases tests this same segment when the windup ends, so moving during the
      // windup can carry the pilot out of it.
      const f32 cut = minf(span_segment_fraction(rig->beam_origin, delta), city_line_of_fire(city, rig->beam_origin, delta));
      rig->beam_end = rig->beam_origin + delta * cut;
    }
    rig->since_finisher = kind == REGENT_ACID ? 0 : (u16)(rig->since_finisher + 1);
    rig->since_pressure = kind == REGENT_ECHO ? 0 : (u16)(rig->since_pressure + 1);
    if (power) {
      wind = (kind == REGENT_LANCE ? 0.82f : 0.92f) - (stage2 ? 0.08f : 0.0f);
    } else {
      // Indexed directly by attack kind, so the kinds that aren't power strikes must stay within
      // its five entries. A 0.57 s entry in stage 2 becomes 0.42 s inside a chain; outside one it
      // is 0.49 s, or 0.87 s when the one-in-four delay is added.
      static const f32 kWind[5] = {0.68f, 0.57f, 0.8f, 0.88f, 1.01f};
      wind = kWind[kind] - (stage2 ? 0.08f : 0.0f);
      if (chain) wind -= 0.07f;
      else if (kind != REGENT_ACID && ((r >> 16) & 3u) == 0) wind += 0.38f;
    }
    // A nonzero chain_count shortens the recovery and bars finishers and power strikes from the
    // next choice. The limits allow two linked strikes in stage 1 and three in stage 2; other
    // kinds end the chain.
    if ((kind == REGENT_SWEEP || kind == REGENT_THRUST) && rig->chain_count < (stage2 ? 2u : 1u) && (r >> 20) % 100u < (stage2 ? 85u : 62u))
      rig->chain_count++;
    else
      rig->chain_count = 0;
  }

  rig->attack_kind = (u16)kind;
  rig->attack_count++;
  if (in.mode == RUN_CAMPAIGN && in.difficulty == 2) wind += 0.32f;
  rig->attack_phase = 1;
  rig->phase_length = rig->phase_left = wind;
  if (warden) {
    // Shared by both wardens: until this tick regent_move_step keeps them circling and starts no
    // new attack, so their attacks begin in turn. A finisher holds the slot for 64 ticks past its
    // windup instead of 34.
    regent.duel.warden_busy_until = in.tick + (u32)(wind * kTicksPerSecond) + (kind == REGENT_ACID ? 64u : 34u);
  } else if (audit()) {
    QN_LOG_INFO("dunmorvale", "Regent move % tick % wind % gap %", kind, in.tick, wind, d);
  }
  regent.duel.duel_event_point = kind == REGENT_LANCE ? rig->beam_origin : (kind == REGENT_RUPTURE ? rig->attack_origin : up(body, 6.0f));
  regent.duel.duel_events |= kind == REGENT_ECHO ? 0x20u : 0x1u;
  regent.duel.duel_event_warden = warden ? 1u : 0u;
}

// The strike phases' transitions once their time is up, and the finisher's slam.
void strike_phases(const HitGroups& out, const BossStepGroups& boss, const RegentDuelGroups& regent, const HitReads& in,
                   const KsCity* city, RegentRig* rig, vec3 body, RegentVariant v, u32 tick, f32 before, BossCues* cues) {
  const bool warden = v != 0;
  const u32 kind = rig->attack_kind;
  // Comparing the time left before and after this tick's countdown makes the slam fire once, on
  // the tick that crosses 0.54. The phase lasts 0.82 s, so that is about 0.28 s in.
  if (rig->attack_phase == 2 && kind == REGENT_ACID && before > 0.54f && rig->phase_left <= 0.54f) {
    const vec3 slam{rig->attack_target.x, 0.07f, rig->attack_target.z};
    // A slam blocked by the city leaves no burst and no hazard point.
    if (clear_line(city, up(body, 6.0f), slam)) {
      // Six slots used as a ring: the seventh slam, with hazard_count at 6, overwrites slot 0.
      regent.duel.hazard_points[regent.duel.hazard_count % 6u] = slam;
      regent.duel.hazard_ticks[regent.duel.hazard_count % 6u] = tick;
      regent.duel.hazard_count++;
      cues->burst = 1;
      cues->burst_point = slam;
      bile_glob_event(boss.bile, 0x4u);
      const PilotTrack track = pilot_track(in);
      if (attack_sphere_hits_pilot(track, city, slam, 5.0f, 5.0f)) {
        const f32 dmg = v == 1 ? 65.0f : (v == 2 ? 90.0f : (rig->duel_stage == 2 ? 185.0f : 145.0f));
        pilot_take_damage(out, in, dmg, slam - in.pilot_position);
      } else {
        boss.attack.dodge_count++;
      }
    }
  }
  if (rig->phase_left != 0.0f) return;
  switch (rig->attack_phase) {
    case 1:
      if (kind == REGENT_LANCE || kind == REGENT_RUPTURE) {
        rig->attack_phase = 2;
        rig->phase_length = rig->phase_left = kind == REGENT_LANCE ? 0.2f : 0.28f;
        // Power strikes are resolved once, on the tick the windup ends. A pilot whose dash_timer
        // is above 0.52 takes no damage, and the miss counts as a dodge.
        const PilotTrack track = pilot_track(in);
        const u32 hit = kind == REGENT_LANCE ? attack_segment_hits_pilot(track, city, rig->beam_origin, rig->beam_end, rig->beam_origin,
                                                              rig->beam_end, 2.4f, nullptr)
                                  : attack_sphere_hits_pilot(track, city, rig->attack_origin, 23.0f, 7.0f);
        u32 dealt = 0;
        if (hit && in.loco.dash_timer <= 0.52f) {
          pilot_take_damage(out, in, kind == REGENT_LANCE ? 175.0f : 195.0f,
                            up(body, 6.0f) - in.pilot_position);
          dealt = 1;
        } else {
          boss.attack.dodge_count++;
        }
        regent.duel.duel_events |= 0x2u;
        regent.duel.duel_event_point = kind == REGENT_LANCE ? rig->beam_origin : rig->attack_origin;
        regent.duel.duel_event_warden = 0;
        if (audit()) QN_LOG_INFO("dunmorvale", "Regent power % tick % hit % hp %", kind, tick, dealt, out.hull);
      } else {
        rig->attack_phase = 2;
        rig->phase_length = rig->phase_left = kind == REGENT_ACID ? 0.82f : 0.34f;
        if (kind == REGENT_ACID) {
          RegentPose pose;
          // The pose is solved here only to find the breast point that the spit leaves from.
          regent_rig_pose(&pose, rig, body, v, tick, 0.0f);
          bile_spit_from(boss.bile, pose.breast, 0x2u);
        } else {
          regent.duel.duel_events |= 0x2u;
          regent.duel.duel_event_point = up(body, 6.0f);
          regent.duel.duel_event_warden = warden ? 1u : 0u;
        }
      }
      break;
    case 2:
      // A blade strike that ends without landing counts as a dodge. One that landed without
      // lowering the hull was already counted in regent_blade_step, and strike_landed keeps it
      // from counting twice.
      if (kind < REGENT_ACID && rig->strike_landed == 0) boss.attack.dodge_count++;
      rig->recover_lock = 0.48f;
      rig->attack_phase = 3;
      rig->phase_length = rig->phase_left =
          warden ? 0.93f : (rig->chain_count != 0 ? 0.22f : ((kind == REGENT_SKYFALL || kind == REGENT_ECHO) ? 0.78f : 0.52f));
      break;
    case 3:
    case 4:
      rig->attack_phase = 0;
      // Phase 0 is the rest between attacks. A new attack waits until this time runs out, and the
      // Regent strafes meanwhile.
      rig->phase_length = rig->phase_left =
          (warden || rig->chain_count != 0) ? 0.24f : (rig->duel_stage == 2 ? 0.36f : 0.44f);
      break;
    default:
      break;
  }
}

}  // namespace

void regent_move_step(const HitGroups& out, const BossStepGroups& boss, const RegentDuelGroups& regent, const HitReads& in,
                      const BossStepReads& at, const KsCity* city, RegentRig* rig, vec3* body, RegentVariant v,
                      BossCues* cues) {
  const u32 tick = in.tick;
  const bool warden = v != 0;
  const vec3 pilot = in.pilot_position;
  const vec3 B = *body;
  // Must be read before the countdown below, because strike_phases needs both values to detect the
  // slam moment.
  const f32 before = rig->phase_left;
  rig->reaction_timer = tick_down(rig->reaction_timer);
  rig->phase_left = tick_down(rig->phase_left);
  rig->recover_lock = tick_down(rig->recover_lock);
  rig->flinch_timer = tick_down(rig->flinch_timer);
  rig->guard_timer = tick_down(rig->guard_timer);

  const vec3 flat{pilot.x - B.x, 0.0f, pilot.z - B.z};
  const f32 d = length(flat);
  const bool sight = clear_line(city, up(B, 6.0f), up(pilot, 5.0f));

  // During a strike the fighter neither turns nor walks here; its movement comes from the lunge in
  // regent_blade_step. This is what lets the pilot step around a committed attack.
  if (rig->attack_phase >= 1 && rig->attack_phase <= 4) {
    strike_phases(out, boss, regent, in, city, rig, B, v, tick, before, cues);
  } else {
    const vec3 way = sight ? flat : steer_goal(city, rig, B, pilot, tick) - B;
    // The lower bound on the length avoids a division by zero when the fighter already stands at
    // its goal.
    const vec3 n = way * (1.0f / maxf(length(way), 0.01f));
    const f32 diff = wrap_angle(atan2f(pilot.x - B.x, pilot.z - B.z) - rig->facing);
    // Turns by 24 percent of the error, at most 0.078 rad per tick. An error of 0.2 turns 0.048,
    // while an error of 1.0 is held to 0.078. The fighter faces the pilot even while walking to a
    // detour point.
    rig->facing = wrap_angle(rig->facing + clampf(diff * 0.24f, -0.078f, 0.078f));

    const bool circling = warden && tick < regent.duel.warden_busy_until;
    f32 hold, top;
    if (circling) {
      hold = 14.0f;
      top = v == 1 ? 19.0f : 12.0f;
    } else if (v == 0) {
      hold = 16.0f;
      top = rig->duel_stage == 2 ? 31.0f : 24.0f;
      if (d > 16.0f && sight) hold += 8.0f * ss((d - 19.0f) / 11.0f);
    } else {
      hold = v == 1 ? 9.0f : 11.0f;
      top = v == 1 ? 19.0f : 12.0f;
    }
    // Speed grows with the distance from the hold ring and turns negative inside it, so the
    // fighter backs off. For variant 1 with hold 9, a distance of 10 gives 9, 12 is capped at 19,
    // and 8 gives -9. Without sight it simply walks to the steering point.
    f32 want = sight ? clampf(9.0f * (d - hold), -top, top) : clampf(9.0f * length(way), -top, top);
    if (rig->reaction_timer > 0.08f) want = 0.0f;
    vec3 target = n * want;
    const vec3 across{n.z, 0.0f, -n.x};
    // The sine makes the strafe start and end at zero and peak halfway through the rest. Requiring
    // phase_left above zero also keeps phase_length from being a zero divisor.
    if (v == 0 && sight && rig->attack_phase == 0 && rig->phase_left > 0.0f && rig->strafe != 0.0f && d < 38.0f)
      target += across * (rig->strafe * sinf(KS_PI * rig->phase_left / rig->phase_length));
    // Opposite signs send the two wardens around the pilot in opposite directions.
    if (circling && d < 32.0f) target += across * (v == 2 ? 3.9f : -3.9f);
    const vec3 vel = rig->velocity + (target - rig->velocity) * 0.28f;
    const vec3 moved = hunter_collision(city, *body, vel * kTickSeconds);
    *body += moved;

    if (!circling && rig->phase_left == 0.0f && sight && fabsf(diff) <= 0.2f) {
      const bool far = d > kReach[v] - 1.0f || pilot.y > 9.0f;
      bool gate = true;
      if (warden) {
        const u32 need = v == 1 ? 2u : 1u;
        // A far strike would be a skyfall here. The warden holds it back as an opener in the first
        // 120 ticks, or when a low pilot is within 34, and keeps closing in instead.
        if (far && rig->since_finisher < need &&
            ((rig->attack_count == 0 && tick < 120u) || (d < 34.0f && pilot.y < 9.0f)))
          gate = false;
      } else {
        if (d > 90.0f) gate = false;
        else if (d > 42.0f && (rig->attack_kind == REGENT_LANCE || rig->chain_count != 0)) gate = false;
      }
      if (gate) choose_attack(regent, in, at, city, rig, *body, v, n, moved, d, far);
    }
  }
  // Copied before the lunge and rig update of this tick, so it holds the decision state only.
  // Wardens write it just in windup or strike; with both striking, the later one in the list
  // stays.
  if (!warden || rig->attack_phase == 1 || rig->attack_phase == 2) regent.duel.attacker_rig = *rig;
}

void regent_blade_step(const HitGroups& out, const BossStepGroups& boss, const RegentDuelGroups& regent, const HitReads& in,
                       const BossStepReads& at, const KsCity* city, RegentRig* rig, vec3* body, RegentVariant v,
                       BossCues* cues) {
  const vec3 P = *body;
  regent_move_step(out, boss, regent, in, at, city, rig, body, v, cues);
  const u32 kind = rig->attack_kind, phase = rig->attack_phase;

  if (phase != 0) {
    const vec3 f{sinf(rig->facing), 0.0f, cosf(rig->facing)};
    const f32 a = rig->attack_advance;
    const vec3 span = rig->attack_target - rig->attack_origin;
    // Forward distance to the aimed point less the stand-off, not below zero. For the Regent a
    // target 30 ahead gives a 15.7 thrust, one 40 ahead is capped at 21, and one 10 ahead gives
    // none.
    const f32 room = maxf(f.x * span.x + f.z * span.z - kStandOff[v], 0.0f);
    f32 h = 0.0f;
    if (kind == REGENT_THRUST) h = minf(room, 21.0f);
    else if (kind == REGENT_SWEEP || kind == REGENT_SKYFALL || kind == REGENT_ECHO) h = minf(room, v == 0 ? 2.2f : 1.2f);
    f32 T = 0.0f;
    if (phase == 1 || phase == 2) {
      const f32 t = phase == 1 ? rig->phase_length - rig->phase_left : rig->phase_length;
      const f32 M = 0.063f * ss(t / 0.16f) * dot(f, rig->attack_velocity);
      const f32 Bk = kPullBack[v] * ss(2.0f * t / maxf(rig->phase_length, 0.001f) - 0.24f);
      const f32 D = M - Bk;
      // Time relative to the start of the strike phase, negative in the windup. A long lunge
      // begins 0.26 s before the strike and a short one 0.095 s before; both finish 0.17 s into
      // it. For a long lunge, s = -0.045 is the midpoint.
      const f32 s = phase == 1 ? -rig->phase_left : rig->phase_length - rig->phase_left;
      const f32 F = h > 5.0f ? -0.26f : -0.095f;
      const f32 G = ss((s - F) / (0.17f - F));
      T = D + G * (h - D);
    } else {
      f32 g = 0.0f;
      if (phase == 4) g = -1.05f;
      else if (rig->phase_length > 1.0f) g = -0.65f;
      else if (v == 0) g = a;
      const f32 u = clamp01((rig->phase_length - rig->phase_left - 0.05f) / 0.27f);
      T = a + 0.18f * ss(u) * (g - a);
    }
    if ((kind == REGENT_LANCE || kind == REGENT_RUPTURE) && (phase == 1 || phase == 2)) {
      T = 0.0f;
    } else if (rig->reaction_timer > 0.0f) {
      const f32 r = rig->reaction_timer;
      // The first part holds the lunge back until the timer falls below 0.14. The subtracted part
      // is the gain of one curve across a sixtieth of a second, which spreads the 0.63 knockback
      // over successive ticks instead of applying it at once.
      T = a + ss((0.14f - r) / 0.14f) * (T - a) -
          0.63f * (ss((0.256f - r) / 0.176f) - ss((0.2393333f - r) / 0.176f));
    }
    const vec3 step = f * clampf(T - a, -0.34f, 0.98f);
    const vec3 moved = hunter_collision(city, *body, step);
    *body += moved;
    // Adds what the collision let through, not what was asked for, so attack_advance stays true to
    // the body's position when a wall stops the lunge.
    rig->attack_advance += dot(moved, f);
  }

  // Taken from the whole tick's displacement, walking and lunge together. The next tick eases from
  // this value, so speed lost against a wall is lost there too.
  rig->velocity = (*body - P) * kTicksPerSecond;
  const f32 sp = length(rig->velocity);
  rig->distance_walked += sp / kTicksPerSecond;
  rig->speed_weight += (clamp01(sp / 8.0f) - rig->speed_weight) * 0.20811045f;
  // Runs after the body's last move and before the pose solve, so the blade is placed from the
  // final position.
  regent_rig_update(rig, *body, v, in.tick);

  if (rig->attack_phase != 2 || rig->attack_kind > REGENT_ECHO || rig->strike_landed != 0) return;
  RegentPose pose;
  regent_rig_pose(&pose, rig, *body, v, in.tick, 0.0f);
  const vec3 H = pose.blade_base, K = pose.blade_tip;
  // The strike phase lasts 0.34 s, so the blade can hit from 0.08 to 0.28 s in. Earlier ticks only
  // record the blade at the end of this method, which keeps the first sweep from starting at the
  // previous strike's position.
  if (rig->phase_left >= 0.06f && rig->phase_left <= 0.26f) {
    bool landed = false;
    const PilotTrack track = pilot_track(in);
    // The first test stops a blade held through a wall from hitting. The second sweeps from the
    // last tick's blade to this one, so a fast swing doesn't skip over the pilot.
    if (city_segment_clear(city, up(*body, 7.0f), H) &&
        attack_segment_hits_pilot(track, city, rig->blade_prev_hand, rig->blade_prev_tip, H, K, 0.48f * pose.scale,
                                  &rig->strike_contact)) {
      landed = true;
    } else if (rig->attack_kind == REGENT_ECHO && rig->phase_left > 0.15333334f && rig->phase_left <= 0.17f) {
      // The echo also strikes at its current and previous targets, inside a window a sixtieth of a
      // second wide. A point without a clear line from the body is skipped.
      const vec3 points[2] = {rig->attack_target, rig->previous_target};
      for (const vec3& q : points) {
        if (!clear_line(city, up(*body, 6.0f), q)) continue;
        vec3 c = q;
        const PilotTrack track = pilot_track(in);
        if (attack_segment_hits_pilot(track, city, q, q, q, q, 7.0f, &c)) {
          rig->strike_contact = q;
          landed = true;
          break;
        }
      }
    }
    if (landed) {
      // Set before the damage is applied, so a strike connects at most once even if the hull
      // doesn't drop.
      rig->strike_landed = 1;
      f32 dmg = v == 1 ? 78.0f : (v == 2 ? 115.0f : (rig->duel_stage == 2 ? 215.0f : 175.0f));
      if (v == 0 && (rig->attack_kind == REGENT_SKYFALL || rig->attack_kind == REGENT_ECHO)) dmg += 55.0f;
      const f32 hull = out.hull;
      pilot_take_damage(out, in, dmg, *body - in.pilot_position);
      const f32 lost = hull - out.hull;
      if (audit())
        QN_LOG_INFO("dunmorvale", "Regent blade % tick % variant % damage %", rig->attack_kind, in.tick, v, lost);
      // Only a real loss of hull raises the hit event; a contact that costs nothing counts as a
      // dodge.
      if (out.hull < hull) {
        regent.duel.duel_events |= 0x80u;
        regent.duel.duel_event_point = rig->strike_contact;
        regent.duel.duel_event_warden = v != 0 ? 1u : 0u;
      } else {
        boss.attack.dodge_count++;
      }
    }
  }
  rig->blade_prev_hand = H;
  rig->blade_prev_tip = K;
}

void regent_hazards_step(const HitGroups& out, const HitReads& in, const KsDuel& duel, const KsCity* city) {
  for (u32 i = 0; i < 6; i++) {
    // Tick 0 marks an unused slot.
    if (duel.hazard_ticks[i] == 0) continue;
    const u32 n = in.tick - duel.hazard_ticks[i];
    // Five pulses, at 24, 48, 72, 96 and 120 ticks after the slam. Below, e is 0 for the first
    // two, then about 0.02, 0.41 and 0.80, so the later pulses cover less ground.
    if (n < 24 || n > 131 || n % 24 != 0) continue;
    const f32 e = clamp01(((f32)n - 70.8f) / 61.2f);
    const vec3 p = duel.hazard_points[i];
    const PilotTrack track = pilot_track(in);
    if (attack_sphere_hits_pilot(track, city, p, 5.0f * (1.0f - ss(e)), 2.0f))
      pilot_take_damage(out, in, 46.0f, p - in.pilot_position);
  }
}

BossCues regent_duel_step(const HitGroups& out, const BossStepGroups& boss, const RegentDuelGroups& regent,
                          const KsStillwater& stillwater, const HitReads& in, const BossStepReads& at,
                          const KsCity* city, EncounterList* list) {
  BossCues cues{};
  // The clash of a block or parry lands five ticks after the reaction.
  if (stillwater.reaction_tick != 0 && in.tick - stillwater.reaction_tick == 5 &&
      (stillwater.reaction_kind == REACTION_BLOCK || stillwater.reaction_kind == REACTION_PARRY)) {
    // The reaction kind is used directly as event bits, so its values must stay distinct from the
    // other duel events.
    regent.duel.duel_events |= stillwater.reaction_kind;
    regent.duel.duel_event_point = stillwater.reaction_point;
    regent.duel.duel_event_warden = stillwater.reaction_warden;
    const HitStopReads stop{.tick = in.tick, .second_swing = in.second_swing,
                            .pilot_position = in.pilot_position, .pilot_right = in.motion.pilot_right};
    hit_stop_request(&out.hit_serial, &out.hit_level, &out.damage, stop, HIT_LEVEL_BLADE, stillwater.reaction_point, 1.0f);
  }
  regent_hazards_step(out, in, regent.duel, city);
  // Cleared each tick before the fighters run, so a tick in which none of them writes it leaves
  // zeros rather than an old attack.
  std::memset(&regent.duel.attacker_rig, 0, sizeof(regent.duel.attacker_rig));

  if (regent.duel.wardens_ready == 0 && in.mode == RUN_CAMPAIGN) {
    // Returning here also holds back the Regent, who would otherwise enter before his wardens are
    // placed.
    if (list->count < 2) return cues;
    for (u32 i = 0; i < 2; i++) {
      KsEnemy* h = list->hunters[i];
      hunter_warden_place(*h, i + 1, i == 0 ? vec3{0.0f, 0.0f, -6.0f} : vec3{-10.0f, 0.0f, 9.0f},
                          i == 0 ? 620.0f : 930.0f, hive_spawn_serial_next(boss.hive));
      RegentRig* r = regent_enemy_rig(h);
      r->facing = KS_PI;
      r->duel_stage = 1;
    }
    regent.duel.wardens_ready = 1;
  }

  bool held = false;
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->rig_variant == 0) continue;
    RegentRig* r = regent_enemy_rig(h);
    // Limits the variant to 2, since the tables above have three entries.
    const RegentVariant v = h->rig_variant > 2 ? 2u : h->rig_variant;
    if (h->hit_points <= 0.0f) {
      if (r->death_tick == 0) r->death_tick = in.tick;
      const u32 dead = in.tick - r->death_tick;
      // For the first six ticks after death the rig still updates with no velocity, so the body
      // settles. The Regent's turn is held until 36 ticks have passed.
      if (dead < 6) {
        r->reaction_timer = tick_down(r->reaction_timer);
        r->velocity = vec3{0.0f, 0.0f, 0.0f};
        regent_rig_update(r, h->position, v, in.tick);
      }
      if (dead < 36) held = true;
      continue;
    }
    hunter_age_tick(*h);
    // The step moves this copy, and hunter_warden_follow then hands the new position and facing to
    // the hunter record.
    vec3 body = h->position;
    regent_blade_step(out, boss, regent, in, at, city, r, &body, v, &cues);
    hunter_warden_follow(*h, body, r->facing);
    held = true;
  }
  if (held) return cues;

  RegentRig* rig = &regent.duel.regent_rig;
  // Runs once, on the first tick that no warden holds the duel. The 1.3 s rest in phase 0 delays
  // his first attack.
  if (boss.boss_phase == 0) {
    boss.boss_position = vec3{0.0f, 0.0f, 10.0f};
    boss.attack.boss_hull = 8800.0f;
    rig->duel_stage = 1;
    rig->attack_phase = 0;
    boss.boss_phase = 1;
    rig->facing = KS_PI;
    rig->phase_length = rig->phase_left = 1.3f;
    QN_LOG_INFO("dunmorvale", "KS Regent entered tick %", in.tick);
  }
  // 4752 is 54 percent of the 8800 hull. Waiting for phase 0 lets a strike in progress finish
  // first.
  if (rig->duel_stage == 1 && boss.attack.boss_hull <= 4752.0f && rig->attack_phase == 0) {
    rig->duel_stage = 2;
    boss.boss_phase = 2;
    rig->flinch_timer = 1.0f;
    rig->chain_count = 0;
    // Meets the echo's count at once, so his next attack is an echo if an earlier target is
    // recorded.
    rig->since_pressure = 3;
    rig->phase_length = rig->phase_left = 1.0f;
    QN_LOG_INFO("dunmorvale", "KS Regent echo tick %", in.tick);
  }
  regent_blade_step(out, boss, regent, in, at, city, rig, &boss.boss_position, 0, &cues);
  // Only phase 4 is reported as stagger, and it lasts as long as that phase has time left.
  boss.boss_stagger = rig->attack_phase == 4 ? rig->phase_left : 0.0f;
  return cues;
}
