// The Vazer Ovovezaru. The head follows a B-spline loop whose shape breathes with the boss's
// rage and dives; the other segments trail it at a fixed distance along the path, and a pose
// change runs down the body through three springs per segment. The attack cycle is the shared
// boss cycle with the Storm's own timings.
#include "dunmorvale/bosses/vazer.h"

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/hunters/hunters_marks.h"

#define STORM_LOG(...) qn_log_impl(LOG_INFO, "dunmorvale", "tempest", __LINE__, __VA_ARGS__)

namespace {

constexpr f32 kSegmentGap = 11.65f;
// The furthest back along the path, in path units, that a segment is looked for behind the one
// ahead of it.
constexpr f32 kMaxLag = 1.32f;

// The bounds belong to the lower band: a hull of exactly 12350 gives phase 2, and exactly 5700
// gives phase 3.
u32 storm_phase_for(f32 hull) {
  if (hull > 12350.0f) return 1;
  if (hull > 5700.0f) return 2;
  return 3;
}

f32 flat_length(vec3 v) { return sqrtf(v.x * v.x + v.z * v.z); }

quat segment_rotation(const HitGroups& out, const BossStepGroups& boss, f32 u) {
  // The direction of flight comes from two path points 0.19 either side of u. Should they
  // coincide, the zero vector gives a yaw and pitch of 0.
  const vec3 t = normalize_or_zero(storm_flight_point(boss.fronts, boss.entrance_time, out.attack.boss_crouch, u + 0.19f) -
                                   storm_flight_point(boss.fronts, boss.entrance_time, out.attack.boss_crouch, u - 0.19f));
  const f32 yaw = atan2f(t.x, t.z);
  const f32 pitch = atan2f(t.y, flat_length(t));
  const f32 roll = sinf(0.79f * u + 0.6f) * (0.17f + 0.29f * boss.fronts.storm_rage) * (1.0f - out.attack.boss_crouch);
  return qy(yaw) * qx(-pitch) * qz(roll);
}

void storm_choose_attack(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at) {
  // The count before the increment picks the attack. A phase change resets it to 0, so phase 1
  // opens with lanes, phase 2 with strikes and phase 3 with a dive, unless the height test below
  // replaces the dive.
  const u32 v = out.attack.attack_count;
  out.attack.attack_count += 1;
  u32 kind;
  switch (boss.boss_phase) {
    case 1: kind = v % 2 == 0 ? BOSS_ATTACK_LANES : BOSS_ATTACK_DIVE; break;
    case 2: kind = v % 2 == 0 ? BOSS_ATTACK_STRIKES : BOSS_ATTACK_LANES; break;
    default: {
      static const u32 cycle[3] = {BOSS_ATTACK_DIVE, BOSS_ATTACK_STRIKES, BOSS_ATTACK_LANES};
      kind = cycle[v % 3];
      break;
    }
  }
  if (kind == BOSS_ATTACK_DIVE && in.pilot_position.y > 12.0f) kind = BOSS_ATTACK_STRIKES;
  out.attack.attack_kind = kind;
  const f32 h = at.pilot_yaw;
  const vec3 heading = v3(sinf(h), 0.0f, cosf(h));
  const vec3 side = v3(-cosf(h), 0.0f, sinf(h));
  out.attack.attack_aim = in.pilot_position;
  if (in.mode == RUN_CAMPAIGN && boss.boss_phase >= 2 && kind != BOSS_ATTACK_DIVE && v % 3 != 1) {
    // Leads the pilot sideways only: a sideways speed of 10 shifts the aim by 8.2, and from about
    // 19.5 upward the shift stays at 16.
    out.attack.attack_aim += side * clampf(0.82f * dot(side, at.pilot_velocity), -16.0f, 16.0f);
  }
  // For this boss these two fields hold unit directions, not points. At a yaw of 0 the heading is
  // +z and the side is -x.
  out.attack.attack_origin = heading;
  out.attack.attack_end = side;
  // A dive in phase 1 winds up for 1.685 seconds and another attack in phase 3 for 1.265, before
  // the campaign's extra 0.32 at difficulty 2.
  f32 windup = (kind == BOSS_ATTACK_DIVE ? 1.79f : 1.58f) - 0.105f * (f32)boss.boss_phase;
  if (in.mode == RUN_CAMPAIGN && in.difficulty == 2) windup += 0.32f;
  boss_attack_wind_up(&boss.boss_windup, &boss.boss_windup_total, &out.run_events, windup);
}

}  // namespace

void storm_phase_set(KsBossAttack* attack, u32* boss_phase, f32* boss_windup, f32* boss_recoil, u32* run_events,
                     f32 hull, u32 phase) {
  *run_events |= KS_EVENT_BOSS_CALL;
  boss_phase_restart(attack, boss_phase, boss_windup, phase, 1.32f);
  attack->attack_armed = 0;
  *boss_recoil = 0.0f;
  attack->attack_count = 0;
  attack->nodes_broken = 0;
  for (f32& hp : attack->node_hp) hp = KS_STORM_NODE_HP;
  STORM_LOG("KS Storm phase % hull %", phase, (u32)hull);
}

// Blends four control points with cubic B-spline weights that sum to 1; at a whole u they are 1/6,
// 4/6, 1/6 and 0. The control points repeat every 8 units of u, which closes the loop, and floorf
// keeps negative u valid. Rage narrows the loop from 42 to 28 and raises the swell from 9 to 22.
vec3 storm_flight_point(const KsBossFronts& fronts, f32 entrance_time, f32 boss_crouch, f32 u) {
  const f32 base = floorf(u);
  const f32 x = u - base;
  const f32 y = 1.0f - x;
  const f32 weights[4] = {y * y * y / 6.0f, (3.0f * x * x * x - 6.0f * x * x + 4.0f) / 6.0f,
                          (3.0f * y * y * y - 6.0f * y * y + 4.0f) / 6.0f, x * x * x / 6.0f};
  const f32 reach = 42.0f - 14.0f * fronts.storm_rage;
  const f32 swell = 9.0f + 13.0f * fronts.storm_rage;
  f32 px = 0.0f, pz = 0.0f, wave = 0.0f;
  for (i32 j = 0; j < 4; j++) {
    const f32 k = base - 1.0f + (f32)j;
    px += weights[j] * reach * sinf(k * (KS_PI / 4.0f));
    pz += weights[j] * -31.0f * cosf(k * (KS_PI / 4.0f));
    wave += weights[j] * swell * sinf(k * (KS_PI / 2.0f));
  }
  // A full dive leaves 33% of the height, so 30 becomes 9.9. The crouch then blends whatever
  // height results toward 7.4.
  const f32 y0 = 23.0f * sat_s(entrance_time / 3.0f) + (1.0f - 0.67f * fronts.storm_dive) * (30.0f + wave);
  return v3(px, y0 + (7.4f - y0) * boss_crouch, pz);
}

void storm_body_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at) {
  // The body is worked on a copy of the parts and placed back at the end of the step.
  StormPart parts[5];
  for (u32 i = 0; i < 5; i++) parts[i] = boss.fronts.storm_parts[i];
  const vec3 head_target =
      storm_flight_point(boss.fronts, boss.entrance_time, out.attack.boss_crouch, boss.fronts.storm_path);
  const vec3 head = parts[0].position;
  // A head at the exact origin counts as not yet placed. Without this test the jump to its first
  // path point would be read as speed.
  const bool unplaced = head.x == 0.0f && head.y == 0.0f && head.z == 0.0f;
  const f32 speed = unplaced ? 0.0f : minf(kTicksPerSecond * flat_length(head_target - head), 36.0f);
  follow_smooth(&boss.walker.boss_speed, &boss.walker.boss_gait, speed, 14.0f, 22.0f, 7.1f);
  const f32 gait = boss.walker.boss_gait;
  // At full crouch the beat runs at about 17% of its normal rate. Subtracting the floor keeps the
  // stored phase from 0 up to 1.
  f32 beat = boss.walker.boss_gait_phase + 0.0098333f * gait + 0.0065f - out.attack.boss_crouch * (0.0081617f * gait + 0.005395f);
  boss.walker.boss_gait_phase = beat - floorf(beat);

  f32 p[4];
  boss_pose_weights(p, BossPoseReads{.boss_kind = at.boss_kind,
                                     .boss_phase = boss.boss_phase,
                                     .boss_windup = boss.boss_windup,
                                     .boss_windup_total = boss.boss_windup_total,
                                     .boss_recoil = boss.boss_recoil,
                                     .boss_charge_time = boss.boss_charge_time,
                                     .boss_stagger = boss.boss_stagger,
                                     .entrance_time = boss.entrance_time,
                                     .down_ticks = at.down_ticks,
                                     .last_boss_damage_tick = out.damage.last_boss_damage_tick,
                                     .hit_stop_strength = out.damage.hit_stop_strength,
                                     .tick = in.tick});
  GaitLegPhase wing;
  gait_leg_phase(&wing, at.mission_time, 3.8f, 2);
  // The wing motion fades out as the first three pose weights or the crouch grow, so it does not
  // fight an attack pose.
  const f32 open = (1.0f - clamp01(p[0] + p[1] + p[2])) * (1.0f - out.attack.boss_crouch);
  f32 d = 0.0f, e = 0.0f, c = 0.0f;
  if (wing.step == 0) d = wing.w0 - 0.58f * wing.w2;
  if (wing.step == 1) e = (wing.w0 - 0.63f * wing.w2) * wing.side;
  if (wing.step == 2) c = wing.side * wing.w1;
  f32 alpha = 0.51f, beta = 0.08f;
  switch (out.attack.attack_kind) {
    case BOSS_ATTACK_DIVE: alpha = 1.0f; beta = 0.08f; break;
    case BOSS_ATTACK_STRIKES: beta = 0.27f; break;
    case BOSS_ATTACK_LANES: beta = -0.16f; break;
    default: break;
  }
  f32 bend = (0.42f * p[1] - 0.46f * p[0]) * alpha - 0.13f * p[2] - 0.075f * p[3] - 0.19f * d * open;
  f32 turn = 0.12f * p[0] * ((out.attack.attack_count & 1u) ? 1.0f : -1.0f) + 0.21f * e * open;
  f32 roll = (p[0] - 0.7f * p[1]) * beta + 0.23f * c * open;
  // Each part's eased values become the target of the next, which sends the pose down the body.
  // For a target of 1 from rest, the first tick gives about 0.52, 0.098 and 0.018 for the first
  // three parts.
  for (u32 i = 0; i < 5; i++) {
    const f32 k = i == 0 ? 0.51969472f : 0.1880637f;
    StormPart& s = parts[i];
    s.bend += (bend - s.bend) * k;
    s.turn += (turn - s.turn) * k;
    s.roll += (roll - s.roll) * k;
    bend = s.bend;
    turn = s.turn;
    roll = s.roll;
  }

  f32 u = boss.fronts.storm_path;
  parts[0].position = head_target;
  parts[0].rotation = segment_rotation(out, boss, u);
  for (u32 i = 1; i < 5; i++) {
    const vec3 ahead = parts[i - 1].position;
    f32 lo = 0.0f, hi = kMaxLag;
    // Halves the search range ten times, leaving about 0.0013 path units. The part ahead must
    // already have this tick's position. If the gap is not reached within kMaxLag, the result
    // settles near that limit and the segments sit closer together.
    for (u32 n = 0; n < 10; n++) {
      const f32 mid = 0.5f * (lo + hi);
      const vec3 back = storm_flight_point(boss.fronts, boss.entrance_time, out.attack.boss_crouch, u - mid);
      if (length(back - ahead) >= kSegmentGap) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    u -= 0.5f * (lo + hi);
    parts[i].position = storm_flight_point(boss.fronts, boss.entrance_time, out.attack.boss_crouch, u);
    parts[i].rotation = segment_rotation(out, boss, u);
  }
  for (u32 i = 0; i < 5; i++) boss.fronts.storm_parts[i] = parts[i];
  // The middle segment, not the head, stands for the boss's position.
  boss.boss_position = parts[2].position;
}

BossCues storm_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at, const KsCity* city) {
  BossCues cues{};
  // Phase 0 marks a fight not yet set up. storm_phase_set moves it to 1, so this block does not
  // run again on the next tick.
  if (boss.boss_phase == 0) {
    out.hull = at.max_hull;
    out.shared.boss_hull = KS_STORM_HULL;
    boss.entrance_time = 3.0f;
    cues.entrance = 1;
    cues.entrance_tick = in.tick;
    boss.fronts.storm_path = -1.38f;
    storm_phase_set(&out.attack, &boss.boss_phase, &boss.boss_windup, &boss.boss_recoil, &out.run_events, out.hull, 1);
  }
  boss.boss_stagger = maxf(boss.boss_stagger - kTickSeconds, 0.0f);
  boss.entrance_time -= kTickSeconds;
  const u32 phase = storm_phase_for(out.shared.boss_hull);
  // A phase change waits until the stagger has run out; the hull is compared again each tick, so
  // the change is not lost.
  if (phase != boss.boss_phase && boss.boss_stagger == 0.0f) {
    storm_phase_set(&out.attack, &boss.boss_phase, &boss.boss_windup, &boss.boss_recoil, &out.run_events,
                    out.hull, phase);
  }

  f32 dive = 0.0f;
  if (out.attack.attack_kind == BOSS_ATTACK_DIVE) {
    if (boss.boss_windup > 0.0f) {
      const f32 total = boss.boss_windup_total > 0.0f ? boss.boss_windup_total : 1.0f;
      // The dive deepens as the windup runs down and stays full through the recoil. storm_dive
      // closes about 9.5% of the remaining distance per tick, or about 63% in ten ticks.
      dive = sat_s(1.0f - boss.boss_windup / total);
    } else if (boss.boss_recoil > 0.0f) {
      dive = 1.0f;
    }
  }
  // Rage belongs to phase 2 alone and eases back out in phase 3.
  const f32 rage = boss.boss_phase == 2 ? 1.0f : 0.0f;
  boss.fronts.storm_dive += (dive - boss.fronts.storm_dive) * 0.0951625705f;
  boss.fronts.storm_rage += (rage - boss.fronts.storm_rage) * 0.0327839255f;
  out.attack.boss_crouch += ((boss.boss_stagger > 0.0f ? 1.0f : 0.0f) - out.attack.boss_crouch) * 0.064493f;

  // Without a dive, phase 1 flies at 0.395 path units per second; a full dive in phase 3 reaches
  // 1.105. A full crouch stops the flight.
  const f32 speed = boss.entrance_time > 0.0f
                        ? 0.62f
                        : (0.33f + 0.065f * (f32)boss.boss_phase + 0.58f * boss.fronts.storm_dive) * (1.0f - out.attack.boss_crouch);
  boss.fronts.storm_path += speed / kTicksPerSecond;
  storm_body_step(out, boss, in, at);

  // Returning here also holds back the windup, release and cooldown calls below, so no new attack
  // is chosen during the entrance or a stagger.
  if (boss.entrance_time > 0.0f || boss.boss_stagger > 0.0f) {
    out.attack.attack_armed = 0;
    return cues;
  }
  boss_attack_resolve(out, in, boss_step_hit_reads(out, boss, at), boss.boss_recoil,
                      boss.behemoth, city);
  if (boss.boss_windup > 0.0f) {
    if (!boss_windup_over(&boss.boss_windup)) return cues;
    boss.boss_windup = 0.0f;
    boss_attack_release(&out.attack, &boss.boss_recoil, &out.run_events, KS_EVENT_STORM_RELEASED, 0.48f,
                        2.47f - 0.32f * (f32)boss.boss_phase);
    out.attack.attack_armed = 1;
    // Resolved again because the call above ran before the attack was armed; the release tick
    // itself can then count.
    boss_attack_resolve(out, in, boss_step_hit_reads(out, boss, at), boss.boss_recoil,
                        boss.behemoth, city);
    return cues;
  }
  if (boss_cooldown_over(&out.attack)) storm_choose_attack(out, boss, in, at);
  return cues;
}

void storm_down_step(const BossDownGroups& out, const BossDownReads& in) {
  if (boss_skip_flag(in.controls)) {
    for (StormPart& s : out.fronts.storm_parts) {
      if (s.position.y > 4.0f) s.position.y = 4.0f;
    }
    // 163 is the first count past the limit of 162 tested at the end, so a skip leaves the same
    // count as a finished fall.
    out.down_ticks = 163;
    out.screen = SCREEN_BOSS_DOWN;
    return;
  }
  const u32 n = out.down_ticks;
  const quat tumble{0.0019999784f, -0.0000089999630f, 0.0044999750f, 0.99998784f};
  for (u32 i = 0; i < 5; i++) {
    // Segments start six ticks apart, the first at tick 1 and the fifth at tick 25. Later ones
    // start later still, so the loop can stop here.
    if (n <= 6 * i) break;
    StormPart s = out.fronts.storm_parts[i];
    const bool starting = n == 6 * i + 1;
    // A landed segment is left alone, which keeps its debris to one burst. The starting tick is
    // let through so that a segment already at or below 4 still gets its burst.
    if (s.position.y <= 4.0f && !starting) continue;
    if (s.position.y > 4.0f) {
      s.position += qrot(s.rotation, v3(0.0f, 0.0f, 1.0f)) * (1.0f / 15.0f);
      // The drop per tick grows with the segment's own fall time: about 0.0094 on its first tick
      // and 0.57 on its sixtieth.
      s.position.y -= (f32)(n - 6 * i) * (34.0f / 3600.0f);
      s.rotation = s.rotation * tumble;
    }
    const bool landed = s.position.y <= 4.0f;
    if (landed) s.position.y = 4.0f;
    out.fronts.storm_parts[i] = s;
    if (landed) {
      boss_debris_add(&out.run_events, &out.attack, out.wrecks, &out.wreck_count, out.down_ticks + in.tick,
                      s.position, 3.7f, i);
    }
  }
  if (n > 162) out.screen = SCREEN_BOSS_DOWN;
}
