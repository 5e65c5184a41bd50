// The Siege Behemoth: a six-legged siege walker holding the middle of the arena. It walks in,
// turns to face the pilot, blasts the ground where the pilot stood, fires beams from its core
// and shoulders, fires anti-air volleys at a pilot who stays airborne, charges a pilot who keeps
// its distance, and collapses when its hull is gone.
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/hunters/hunters_marks.h"
#include "lib/log.h"


// Runs the walker boss tick by tick. behemoth_step decides which state owns the tick (entrance,
// charge, stagger, wind-up or cooldown) and returns early, so a later state runs only when the
// earlier ones are idle. When the cooldown ends, behemoth_choose writes the attack's shape into
// the shared attack record, and later ticks read it back at release. A charge leaves this route:
// behemoth_charge_step moves the body and tests its own hit. behemoth_down_step works apart from
// these and derives the fall from the down tick count.
static f32 line_free(const KsCity* city, vec3 origin, vec3 delta) {
  return city ? city_line_of_fire(city, origin, delta) : 1.0f;
}

// Phase 1 lasts down to 65% of the 12600 starting hull (8190), phase 2 down to 30% (3780). The
// bounds sit a hair off those values: exactly 8190 still gives 1, exactly 3780 gives 3.
static u32 behemoth_phase_of(f32 hull) {
  if (hull > 8189.9995f) return 1;
  if (hull > 3780.0002f) return 2;
  return 3;
}

static vec3 predicted(const HitReads& in, f32 lead) {
  vec3 q;
  pilot_predicted_position(&q, in.pilot_position, in.loco, in.mode, lead);
  return q;
}

// Shots stop at the city's blocks; without a city nothing stands in their way.
static KsCity g_open_city;

static vec3 shot_end(const KsCity* city, vec3 from, vec3 to) {
  vec3 e;
  boss_shot_endpoint(&e, city ? city : &g_open_city, from, to);
  return e;
}

// Picks the next attack, its aim, its vectors and its wind-up.
static void behemoth_choose(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at, const KsCity* city) {
  const u32 c = boss.attack.attack_count, p = boss.boss_phase;
  const vec3 pilot = in.pilot_position;
  const vec3 flat = v3(pilot.x - boss.boss_position.x, 0.0f, pilot.z - boss.boss_position.z);
  const f32 d = length(flat);
  const f32 easy = (in.mode == RUN_CAMPAIGN && in.difficulty == 2) ? 0.32f : 0.0f;
  // Cleared on every choice, or the last volley's flag would carry over into a ground attack.
  boss.behemoth.air_volley = 0;

  // A pilot keeping its distance on the ground draws the shoulder charge.
  if (p < 3 && c % (p == 1 ? 4u : 3u) == 0 && pilot.y < 8.0f && d >= 45.0f && d <= 98.0f) {
    // With c counted from 0, phase 1 may charge at c = 0, 4, 8 and phase 2 at 0, 3, 6. The 45 m
    // minimum also keeps this division away from zero.
    const vec3 u = flat * (1.0f / d);
    f32 run_length = minf(d + 10.0f, 76.0f);
    for (int i = -2; i <= 2; i++) {
      const vec3 from = v3(13.0f * (f32)i * u.z, 5.0f, -13.0f * (f32)i * u.x);
      run_length = minf(run_length, line_free(city, from, u * run_length) * run_length);
    }
    // The 76 m cap narrows the range: a pilot at 80 m passes the 98 m test, but 80 exceeds
    // run_length and an ordinary attack follows.
    if (run_length >= 46.0f && d <= run_length) {
      boss.behemoth.boss_heading = u;
      // No boss position is added, because behemoth_step puts the boss at the origin before it
      // chooses.
      boss.attack.attack_origin = u * 15.0f;
      boss.attack.attack_end = u * run_length;
      boss.attack.attack_count = c + 1;
      boss.attack.attack_length = run_length - 15.0f;
      boss.behemoth.attack_contact = 0;
      boss.attack.attack_kind = BOSS_ATTACK_CHARGE;
      boss_attack_wind_up(&boss.boss_windup, &boss.boss_windup_total, &out.run_events,
                          (p == 1 ? 1.8f : 1.56f) + easy);
      return;
    }
  }

  boss.attack.attack_count = c + 1;
  // Even c gives a beam, odd c a stomp; from phase 2 the beams at c = 0, 4, 8 become triple.
  u32 kind = (c % 2 == 0) ? BOSS_ATTACK_BEAM : BOSS_ATTACK_STOMP;
  if (pilot.y > 8.0f) kind = BOSS_ATTACK_BEAM;
  if (p >= 2 && kind == BOSS_ATTACK_BEAM && (c + 1) % 4 == 1) kind = BOSS_ATTACK_TRIPLE_BEAM;
  if ((in.mode == RUN_CAMPAIGN || in.mode == RUN_SURVIVAL) && in.loco.air_time >= 0.6f && (pilot.y > 8.0f || in.loco.air_time > 1.0f)) {
    boss.behemoth.air_volley = 1;
    if (kind == BOSS_ATTACK_STOMP) kind = BOSS_ATTACK_BEAM;
    // In phase 1 the volleys at c = 1, 4, 7 stay single; difficulty 2 gets no upgrade here.
    if (in.difficulty != 2 && !((c + 1) % 3 == 2 && p < 2)) kind = BOSS_ATTACK_TRIPLE_BEAM;
  }
  boss.attack.attack_kind = kind;
  boss.attack.attack_aim = v3(pilot.x, 0.0f, pilot.z);
  const bool triple = kind == BOSS_ATTACK_TRIPLE_BEAM;
  f32 windup;
  // Without a volley, later phases wind up faster: a beam takes 1.48 s in phase 1 and 1.24 s in
  // phase 3, before the easy bonus.
  if (boss.behemoth.air_volley) windup = (triple ? 1.5533333f : 1.4333333f) + easy;
  else windup = (kind == BOSS_ATTACK_STOMP ? 1.85f : 1.6f) - 0.12f * (f32)p + easy;
  boss_attack_wind_up(&boss.boss_windup, &boss.boss_windup_total, &out.run_events, windup);

  const BossBody boss_body = boss_step_body(boss, at);
  const vec3 core = boss_core_point(boss_body);
  boss.attack.attack_origin = core;
  // The wind-up doubles as the lead time, so the aim is the place predicted for the release.
  vec3 q = predicted(in, windup);
  vec3 target = q + v3(0.0f, 5.0f, 0.0f);
  const f32 vy = at.pilot_velocity.y;
  if (boss.behemoth.air_volley) {
    if (vy < -8.0f) {
      q = predicted(in, 0.68f * windup);
      // For a fast fall the aim goes below the shorter prediction: 30 m becomes 12 m, while 20 m
      // stops at the 5 m floor.
      target = v3(q.x, maxf(q.y - 18.0f, 5.0f), q.z);
    }
    boss.attack.attack_aim = target;
    boss.attack.attack_end = shot_end(city, core, target);
    if (triple) {
      vec3 q2 = predicted(in, 0.47f * windup);
      q2.y = q2.y > 10.0f ? maxf(q2.y - 13.0f, 5.0f) : q2.y + 19.0f;
      vec3 own = pilot;
      own.y = vy < -8.0f ? maxf(pilot.y - 13.0f, 5.0f) : pilot.y + 5.0f;
      const vec3 s = boss_side_offset(boss.boss_yaw, 1.0f);
      vec3 left_aim = q2, right_aim = own;
      // The side shots leave from core - s and core + s. If the main target lies further towards
      // +s than the pilot's own place, that place goes to the left shot, which keeps the aims
      // spread to their own sides.
      if (dot(s, target - own) > 0.0f) {
        left_aim = own;
        right_aim = q2;
      }
      boss.behemoth.side_shot_end_left = shot_end(city, core - s, left_aim);
      boss.behemoth.side_shot_end_right = shot_end(city, core + s, right_aim);
    }
    return;
  }
  vec3 v = target - core;
  // A target within 0.1 m of the core gives no usable direction; the boss's facing replaces it and
  // prevents a division by zero below.
  if (dot(v, v) < 0.01f) v = v3(-sinf(boss.boss_yaw), 0.0f, -cosf(boss.boss_yaw));
  // The beam runs 33 m past its target: 40 m away makes it 73 m long.
  const vec3 beam = v * (1.0f + 33.0f / length(v));
  f32 fraction = line_free(city, core, beam);
  if (triple) {
    const vec3 s = boss_side_offset(boss.boss_yaw, 1.0f);
    // The three beams share the smallest free fraction, so a block in front of one shortens all.
    fraction = minf(fraction, line_free(city, core - s, beam));
    fraction = minf(fraction, line_free(city, core + s, beam));
  }
  boss.attack.attack_end = core + beam * fraction;
}

u32 behemoth_shoulder_contact(const KsBossAttack& attack, vec3 heading, vec3 p0, vec3 p1, f32 front_now,
                              f32 front_before) {
  const vec3 d = heading, s = attack.attack_origin;
  const vec3 r = p0 - s, m = p1 - p0;
  // Each condition is lo ≤ α + β·t over the pilot's path parameter t ∈ [0, 1].
  f32 t0 = 0.0f, t1 = 1.0f;
  // Each call narrows [t0, t1] to the part of the path that meets its condition. For lo 0, hi 10,
  // alpha -5 and beta 20 that is t from 0.25 to 0.75; contact needs a common part after all calls.
  auto clip = [&](f32 lo, f32 hi, f32 alpha, f32 beta) {
    if (beta == 0.0f) {
      // With no motion along this axis the condition holds for the whole path or for none. t0
      // never drops below 0 and t1 never rises, so -1 settles the answer.
      if (alpha < lo || alpha > hi) t1 = -1.0f;
      return;
    }
    f32 a = (lo - alpha) / beta, b = (hi - alpha) / beta;
    if (a > b) {
      f32 x = a;
      a = b;
      b = x;
    }
    t0 = maxf(t0, a);
    t1 = minf(t1, b);
  };
  // Both are measured from attack_origin along the charge. The face test subtracts the face's own
  // motion and accepts a pilot up to 7 m behind it.
  const f32 along0 = dot(d, r), along_rate = dot(d, m);
  clip(0.0f, attack.attack_length, along0, along_rate);
  // The shoulder's face moves from front_before to front_now over the tick.
  clip(-7.0f, 0.0f, along0 - front_before, along_rate - (front_now - front_before));
  clip(-12.0f, 11.9999f, r.y, m.y);
  clip(-12.5f, 12.5f, d.z * r.x - d.x * r.z, d.z * m.x - d.x * m.z);
  return t0 <= t1 ? 1u : 0u;
}

void behemoth_charge_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const KsCity* city) {
  const f32 t = boss.boss_charge_time;
  boss.boss_charge_time = t + kTickSeconds;
  const f32 forth = sat_s((t + kTickSeconds) / 1.05f);
  const f32 back = 1.0f - sat_s((t - 1.4333334f) / 1.97f);
  // The body goes out by 1.05 s, holds until about 1.43 s, then returns. It stops 18 m short of
  // attack_length, although the contact face covers the full length.
  boss.boss_position = boss.behemoth.boss_heading * ((boss.attack.attack_length - 18.0f) * forth * back);
  boss.attack.boss_bob = 0.76f * back * sinf(18.0f * t) - 1.42f * (1.0f - forth);
  if (t < 1.05f && boss.behemoth.attack_contact == 0) {
    const f32 front_now = boss.attack.attack_length * forth;
    const f32 front_before = boss.attack.attack_length * sat_s(t / 1.05f);
    vec3 p0, p1;
    boss_pilot_path(in.pilot_position, in.loco, in.tick, &p0, &p1);
    // A late enough dash or invulnerability leaves attack_contact at 0, so a later tick of the
    // same charge can still hit. Once set, it limits the charge to one hit.
    if (behemoth_shoulder_contact(boss.attack, boss.behemoth.boss_heading, p0, p1, front_now, front_before) &&
        city_segment_clear(city, boss.attack.attack_origin + v3(0.0f, 5.0f, 0.0f), in.pilot_position + v3(0.0f, 5.0f, 0.0f)) &&
        in.loco.dash_timer <= 0.52f && out.pilot_hit.invulnerable_time <= 0.0f) {
      pilot_take_damage(out, in, 142.0f, -boss.behemoth.boss_heading);
      boss.behemoth.attack_contact = 1;
    }
  }
  // True only on the tick that crosses 1.05 s, so a charge is judged once. behemoth_step has
  // already raised the released event at launch; this one marks the impact.
  if (t < 1.05f && 1.05f <= t + kTickSeconds) {
    out.run_events |= KS_EVENT_ATTACK_RELEASED;
    if (!boss.behemoth.attack_contact) {
      boss.attack.dodge_count += 1;
      out.run_events |= KS_EVENT_ATTACK_DODGED;
    }
    QN_LOG_INFO("dunmorvale", "KS shoulder impact at % s, contact %", in.tick / 60u, boss.behemoth.attack_contact);
  }
  if (boss.boss_charge_time >= 3.42f) {
    boss.attack.attack_cooldown = 0.63f;
    boss.boss_position = v3(0.0f, 0.0f, 0.0f);
    boss.boss_charge_time = 0.0f;
  }
}

BossCues behemoth_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at, const KsCity* city) {
  BossCues cues{};
  // Set-up on the first tick, the entrance clock afterwards.
  if (boss.boss_phase == 0) {
    // Phase 0 means not set up yet; leaving it makes this block run once per fight.
    boss.boss_phase = 1;
    bile_flight_clear(boss.bile);
    boss.attack.boss_hull = 12600.0f;
    boss.boss_yaw = atan2f(-in.pilot_position.x, -in.pilot_position.z);
    // Yaw is the angle from pilot to boss, so this heading points away from the pilot: the boss
    // enters from the far side and walks towards them.
    boss.behemoth.boss_heading = v3(sinf(boss.boss_yaw), 0.0f, cosf(boss.boss_yaw));
    out.run_events |= KS_EVENT_ATTACK_CHOSEN;
    out.hull = at.max_hull;
    boss.attack.attack_cooldown = 1.15f;
    for (u32 i = 0; i < 3; i++) boss.attack.node_hp[i] = 350.0f;
    boss.entrance_time = 2.9833333f;
    cues.entrance = 1;
    cues.entrance_tick = in.tick;
  } else {
    // This keeps falling below zero; the uses below take any negative value as finished.
    boss.entrance_time -= kTickSeconds;
  }
  // Broken nodes fade in, whole ones fade out.
  for (u32 i = 0; i < 3; i++) {
    boss.attack.node_fade[i] = clampf(boss.attack.node_fade[i] + (boss.attack.node_hp[i] <= 0.0f ? kTickSeconds : -kTickSeconds), 0.0f, 0.38f);
  }
  // Crouch while staggered.
  boss.attack.boss_crouch += ((boss.boss_stagger > 0.0f ? 1.0f : 0.0f) - boss.attack.boss_crouch) * 0.12482667f;
  // Turn toward the pilot while idle.
  const f32 dx = boss.boss_position.x - in.pilot_position.x, dz = boss.boss_position.z - in.pilot_position.z;
  if (boss.boss_windup <= 0.0f && boss.boss_charge_time == 0.0f && boss.boss_recoil <= 0.0f &&
      boss.boss_stagger <= 0.0f && dx * dx + dz * dz > 4.0f) {
    // wrap_angle picks the short way round: from yaw 3.1 to -3.1 the difference of -6.2 becomes
    // about 0.083, then is cut to 0.045 for this tick.
    const f32 turn = clampf(wrap_angle(atan2f(dx, dz) - boss.boss_yaw), -0.045f, 0.045f);
    boss.boss_yaw = wrap_angle(boss.boss_yaw + turn);
  }
  // Body bob, with the stomp of the entrance walk.
  boss.attack.boss_bob = 0.34f * sinf(3.1f * at.mission_time) +
                  0.68f * clamp01(boss.entrance_time) * sinf(8.0f * boss.entrance_time);
  // Entrance: the walk from 25 m out to the middle.
  if (boss.entrance_time > 0.0f) {
    boss.boss_position = boss.behemoth.boss_heading * (25.0f * sat_s(boss.entrance_time / 3.0f));
    return cues;
  }
  // Charge.
  if (boss.boss_charge_time > 0.0f) {
    if (boss.boss_stagger > 0.0f) {
      // A stagger pushes the clock past the 1.05 s hit window and to the start of the return, then
      // holds it there until the stagger ends. A charge cut off earlier thus counts neither as a
      // hit nor as a dodge.
      boss.boss_charge_time = maxf(boss.boss_charge_time, 1.45f);
      boss.boss_stagger -= kTickSeconds;
    } else {
      behemoth_charge_step(out, boss, in, city);
    }
    return cues;
  }
  // Back in the middle; phase changes wait for the stagger to end.
  boss.boss_position = v3(0.0f, 0.0f, 0.0f);
  const u32 phase = behemoth_phase_of(boss.attack.boss_hull);
  if (phase != boss.boss_phase && boss.boss_stagger <= 0.0f) {
    boss_phase_restart(&boss.attack, &boss.boss_phase, &boss.boss_windup, phase, 1.2f);
    // Disarmed so that an attack from the old phase cannot resolve in the new one.
    boss.attack.attack_armed = 0;
    boss.attack.nodes_broken = 0;
    for (u32 i = 0; i < 3; i++) boss.attack.node_hp[i] = 350.0f;
  }
  const f32 stagger = boss.boss_stagger;
  boss.boss_stagger -= kTickSeconds;
  // Uses the value before the countdown: the tick that spends the last of the stagger goes on to
  // the attack code.
  if (stagger > kTickSeconds) return cues;
  // The released attack against the pilot.
  boss_attack_resolve(out, boss.attack, in, boss_step_hit_reads(out, boss, at), boss.boss_recoil,
                      boss.behemoth, city);
  // Dip while the attack is active.
  if (boss.boss_recoil > 0.0f) boss.attack.boss_bob -= 1.5f * sat_s((boss.boss_recoil - 0.17f) / 0.27f);
  // Wind-up and release.
  if (boss.boss_windup > 0.0f) {
    const bool released = boss_windup_over(&boss.boss_windup);
    if (boss.boss_windup_total > 0.0f) {
      boss.attack.boss_bob -= 1.5f * sat_s((boss.boss_windup_total - boss.boss_windup) / boss.boss_windup_total);
    }
    if (!released) return cues;
    if (boss.attack.attack_kind == BOSS_ATTACK_CHARGE) {
      out.run_events |= KS_EVENT_ATTACK_RELEASED;
      // A charge skips boss_attack_release, since its step sets its own cooldown. The value must
      // be above zero for the next tick to enter the charge branch.
      boss.boss_charge_time = kTickSeconds;
    } else {
      // The cooldown shrinks by phase: 2.23, 1.81, then 1.39 s.
      boss_attack_release(&boss.attack, &boss.boss_recoil, &out.run_events, KS_EVENT_ATTACK_RELEASED, 0.44f,
                          2.65f - 0.42f * (f32)boss.boss_phase);
      // Arming comes before the second resolve, so the pilot is already tested on the release
      // tick.
      boss.attack.attack_armed = 1;
      boss_attack_resolve(out, boss.attack, in, boss_step_hit_reads(out, boss, at), boss.boss_recoil,
                          boss.behemoth, city);
    }
    return cues;
  }
  // Cooldown, then the next attack.
  if (boss_cooldown_over(&boss.attack)) behemoth_choose(out, boss, in, at, city);
  return cues;
}

void behemoth_down_step(const BossDownGroups& out, const BossDownReads& in) {
  // A skip jumps straight to the last tick, so the debris and the ground impact tied to exact
  // ticks do not happen.
  if (boss_skip_flag(in.controls)) out.down_ticks = 163;
  const u32 n = out.down_ticks;
  const f32 nf = (f32)n;
  // The feet sink.
  for (u32 j = 0; j < 6; j++) {
    WalkerLeg* leg = &out.walker.walker_legs[j];
    // The step grows with the tick count (0.25 m at tick 10), so the feet sink faster and faster
    // down to 0.14 m.
    leg->foot.y = maxf(leg->foot.y - 0.025f * nf, 0.14f);
  }
  // The body folds down.
  const f32 c = out.attack.down_crouch;
  out.attack.boss_crouch = c + (1.0f - c) * sat_s((nf - 34.0f) / 42.0f);
  // A rise of 3 m, the fall, the drop onto the ground at tick 76 and a decaying bounce.
  const f32 m = clamp01((nf - 76.0f) / 3.0f);
  out.attack.boss_bob = 3.0f * (sat_s(nf / 27.0f) - sat_s((nf - 27.0f) / 42.0f)) - 3.2f * sat_s((nf - 55.0f) / 21.0f) +
                  0.79f * s01(m) * (1.0f - sat_s((nf - 79.0f) / 29.0f)) * sinf(0.21f * (nf - 76.0f));
  // The leg pairs break one after another, each knee leaving a piece.
  for (u32 i = 0; i < 3; i++) {
    // The pairs start at ticks 12, 29 and 46. The fade continues afterwards, but pieces fall only
    // on the starting tick.
    const u32 start = 12 + 17 * i;
    if (n < start) continue;
    out.attack.node_fade[i] = minf(out.attack.node_fade[i] + kTickSeconds, 0.38f);
    if (n != start || out.walker.walker_leg_count == 0) continue;
    for (u32 j = 0; j < 6; j++) {
      if (walker_leg_node(j) != i) continue;
      // Built after this tick's bob and crouch are written, so the piece starts at the knee's
      // current place.
      const BossBody boss_body{.kind = in.boss_kind, .position = out.boss_position, .yaw = in.boss_yaw,
                               .boss_bob = out.attack.boss_bob, .boss_crouch = out.attack.boss_crouch,
                               .node_fade = out.attack.node_fade, .storm = storm_segments(out.fronts.storm_parts)};
      WalkerLegFrame frame = walker_leg_anchor(boss_body, out.walker, j);
      walker_leg_knee(out.walker, out.attack.boss_crouch, &frame, j, 0.0f);
      boss_debris_add(&out.run_events, &out.break_event, out.wrecks, &out.wreck_count, out.down_ticks + in.tick,
                      frame.knee, 3.4f, j);
    }
  }
  // The body hits the ground.
  if (n == 76) {
    const f32 yaw = in.boss_yaw;
    // Minus the yaw vector is the facing direction, which puts the impact 19 m in front of the
    // body.
    out.behemoth.impact_point = out.boss_position - v3(sinf(yaw), 0.0f, cosf(yaw)) * 19.0f;
    boss_debris_add(&out.run_events, &out.break_event, out.wrecks, &out.wreck_count, out.down_ticks + in.tick,
                    out.behemoth.impact_point, 5.8f, 19);
    out.run_events |= KS_EVENT_BOSS_KNOCKED;
  } else if (n >= 163) {
    out.screen = SCREEN_BOSS_DOWN;
    QN_LOG_INFO("dunmorvale", "KS Behemoth down at % s", in.tick / 60u);
  }
}
