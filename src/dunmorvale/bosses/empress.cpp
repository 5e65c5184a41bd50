// The Brood Empress. She rises out of the ground, turns toward the pilot at a limited rate while
// not attacking, and runs her own attack cycle: spikes in three bursts across her side axis, a
// beam that sweeps through 1.23 rad, and a lunge along her facing. Breaking all three chambers
// locks her down and heals a hurt pilot a little.
#include "dunmorvale/bosses/empress.h"

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/bosses/boss.h"

// Runs the Empress one tick at a time and answers hits on her and questions about where she will
// strike. empress_step derives the phase from the hull, moves the body, and then advances one
// attack from choice through wind-up and active time to cooldown. While an attack runs,
// attack_origin holds her forward axis and attack_end her side axis, and the hit test and the
// danger zone both rebuild their shapes from these. empress_chamber_damage feeds back into the
// step: the third broken chamber sets a stagger, and the step stops before its attack logic until
// that has run out.
#define EMPRESS_LOG(...) qn_log_impl(LOG_INFO, "dunmorvale", "empress", __LINE__, __VA_ARGS__)

namespace {

// Radians per tick, as empress_step applies it once per call.
constexpr f32 kTurnLimit = 0.027f;
constexpr f32 kSweepActive = 1.56f;
constexpr f32 kSweepLength = 95.0f;
constexpr f32 kSweepRadius = 3.5f;
constexpr f32 kLungeRadius = 13.0f;
constexpr f32 kSpikeRadius = 8.0f;
// Burst centres lie at −43, 0 and 43 m along the side axis; with a radius of 8 m that leaves gaps
// of 27 m between them.
constexpr f32 kSpikeSpread = 43.0f;

// The limits are strict, so a hull of exactly 14300 is already phase 2. It never returns 0, which
// empress_step relies on to tell the first call from the rest.
u32 empress_phase_for(f32 hull) {
  if (hull > 14300.0f) return 1;
  if (hull > 6600.0f) return 2;
  return 3;
}

// Yaw 0 faces −z with the side axis along −x. Both vectors are flat, of unit length and at right
// angles, so sweep_dir can blend them into another unit direction.
vec3 facing_of(f32 yaw) { return v3(-sinf(yaw), 0.0f, -cosf(yaw)); }
vec3 side_of(f32 yaw) { return v3(-cosf(yaw), 0.0f, sinf(yaw)); }

// The sweep's angle from her facing for a given active time left.
f32 sweep_angle(f32 active) { return (0.5f - clamp01(active / kSweepActive)) * 1.23f; }

// The angle runs from −0.615 rad at release through 0 at half the active time to +0.615 at its
// end.
vec3 sweep_dir(const KsBossAttack& attack, f32 theta) { return attack.attack_origin * cosf(theta) + attack.attack_end * sinf(theta); }

// Nearest point of segment a..b to p (parameter clamped to [0, 1]).
vec3 segment_nearest(vec3 a, vec3 b, vec3 p) {
  const vec3 d = b - a;
  const f32 dd = dot(d, d);
  // The guard covers a pilot who did not move, where both ends coincide and the division would be
  // by zero.
  const f32 t = dd > 0.0f ? clamp01(dot(p - a, d) / dd) : 0.0f;
  return a + d * t;
}

// Narrows [*t0, *t1] to where lo ≤ y0 + (y1 − y0)·t ≤ hi; false when nothing is left.
bool height_window(f32 y0, f32 y1, f32 lo, f32 hi, f32* t0, f32* t1) {
  const f32 dy = y1 - y0;
  // A level path is inside the band for all of the tick or none of it, so the window is left as it
  // was.
  if (dy == 0.0f) return y0 >= lo && y0 <= hi;
  f32 a = (lo - y0) / dy, b = (hi - y0) / dy;
  // A falling path meets the upper limit first. From 12 down to 8 with a band of 0 to 10, the raw
  // values are 3 and 0.5; swapped and cut to [0, 1] they leave 0.5 to 1.
  if (a > b) {
    const f32 t = a;
    a = b;
    b = t;
  }
  *t0 = maxf(*t0, a);
  *t1 = minf(*t1, b);
  return *t0 <= *t1;
}

// Tests the pilot's path over the tick, not just one position, against each burst, and reports the
// first that reaches him.
u32 spikes_hit(const KsBossAttack& attack, const KsCity* city, vec3 p0, vec3 p1, vec3* contact) {
  for (i32 k = -1; k <= 1; k++) {
    const vec3 c = attack.attack_aim + attack.attack_end * (kSpikeSpread * (f32)k);
    const vec3 q = segment_nearest(p0, p1, c);
    const f32 d = length(q - c);
    if (d > kSpikeRadius) continue;
    // Cover is checked only when there is a city and the ray has some length. A blocked burst
    // moves the loop on to the next one instead of ending the test.
    if (city && d >= 0.001f) {
      const vec3 from = c + v3(0.0f, 1.0f, 0.0f);
      if (city_line_of_fire(city, from, q - c) != 1.0f || span_segment_fraction(from, q - c) != 1.0f) continue;
    }
    *contact = c;
    return 1;
  }
  return 0;
}

// Phase 3 cycles sweep, lunge, spikes; campaign phase 2 cycles spikes, spikes, lunge; otherwise
// she uses spikes only. A phase change zeroes the count, so each phase begins its cycle from the
// start.
void empress_choose_attack(const HitGroups& out, const BossStepGroups& boss, const HitReads& in) {
  const u32 v = out.attack.attack_count;
  out.attack.attack_count += 1;
  u32 kind = BOSS_ATTACK_SPIKES;
  if (boss.boss_phase >= 3) {
    static const u32 cycle[3] = {BOSS_ATTACK_SWEEP, BOSS_ATTACK_LUNGE, BOSS_ATTACK_SPIKES};
    kind = cycle[v % 3];
  } else if (boss.boss_phase == 2 && in.mode == RUN_CAMPAIGN && v % 3 == 2) {
    kind = BOSS_ATTACK_LUNGE;
  }
  out.attack.attack_kind = kind;
  // The aim is fixed on the ground here, before the wind-up, so the pilot can leave the spot
  // before the spikes rise.
  out.attack.attack_aim = v3(in.pilot_position.x, 0.0f, in.pilot_position.z);
  // Measured from the world origin, where she stands: a pilot 30 m out gives 37.
  out.attack.attack_length = clampf(length(out.attack.attack_aim) + 7.0f, 22.0f, 53.0f);
  out.attack.attack_origin = facing_of(boss.boss_yaw);
  out.attack.attack_end = side_of(boss.boss_yaw);
  f32 windup = kind == BOSS_ATTACK_SPIKES ? 1.49f : 1.42f;
  if (in.mode == RUN_CAMPAIGN && in.difficulty == 2) windup += 0.32f;
  boss_attack_wind_up(&boss.boss_windup, &boss.boss_windup_total, &out.run_events, windup);
}

void empress_release(const HitGroups& out, const BossStepGroups& boss) {
  boss.boss_windup = 0.0f;
  boss.behemoth.attack_contact = 0;
  const bool sweep = out.attack.attack_kind == BOSS_ATTACK_SWEEP;
  // The sweep must use the same active time that sweep_angle divides by, or the beam would not
  // cover its full arc.
  const f32 active = sweep ? kSweepActive : (out.attack.attack_kind == BOSS_ATTACK_LUNGE ? 0.85f : 0.47f);
  // The pause shortens with the phase, from 2.11 in phase 1 to 1.63 in phase 3.
  boss_attack_release(&out.attack, &boss.boss_recoil, &out.run_events,
                      sweep ? KS_EVENT_STORM_RELEASED : KS_EVENT_ATTACK_RELEASED, active, 2.35f - 0.24f * (f32)boss.boss_phase);
}

}  // namespace

BossCues empress_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at, const KsCity* city) {
  BossCues cues{};
  // Phase 0 marks the first call. The boss hull must be filled here, before the phase is derived
  // from it below; the phase change that follows then keeps this block from running again.
  if (boss.boss_phase == 0) {
    out.hull = at.max_hull;
    boss.walker.walker_leg_count = 0;
    boss.entrance_time = 2.7f;
    cues.entrance = 1;
    cues.entrance_tick = in.tick;
    out.shared.boss_hull = KS_EMPRESS_HULL;
    hive_queen_timer_set(boss.hive, 3.0f);
    for (f32& hp : out.attack.node_hp) hp = KS_EMPRESS_CHAMBER_HP;
  }
  const u32 phase = empress_phase_for(out.shared.boss_hull);
  if (phase != boss.boss_phase) {
    out.run_events |= KS_EVENT_BROOD_STIRRING | KS_EVENT_BOSS_CALL;
    EMPRESS_LOG("KS Empress phase % hull % at %", phase, (u32)out.hull, in.tick / 60);
    boss_phase_restart(&out.attack, &boss.boss_phase, &boss.boss_windup, phase, 1.1f);
    boss.chambers.chamber_clock = 0.0f;
    // Ends an attack in progress, since boss_phase_restart clears only the wind-up.
    boss.boss_recoil = 0.0f;
    out.attack.attack_count = 0;
  }
  boss.entrance_time -= kTickSeconds;
  boss.boss_stagger = maxf(boss.boss_stagger - kTickSeconds, 0.0f);
  for (f32& fade : out.attack.node_fade) {
    // Zero means the chamber is unbroken and stays zero; a break seeds one tick, and the fade
    // counts up from there.
    if (fade > 0.0f) fade += kTickSeconds;
  }

  const f32 yaw_before = boss.boss_yaw;
  // She holds her heading through wind-up and active time, which keeps the stored axes in line
  // with her body.
  if (boss.boss_windup <= 0.0f && boss.boss_recoil <= 0.0f) {
    const f32 want = atan2f(-in.pilot_position.x, -in.pilot_position.z);
    // Wrapping before the clamp makes her turn the short way when the two angles lie on either
    // side of the ±π seam.
    const f32 turn = clampf(wrap_angle(want - boss.boss_yaw), -kTurnLimit, kTurnLimit);
    boss.boss_yaw = wrap_angle(boss.boss_yaw + turn);
  }
  f32 forward = 0.0f, dip = 0.0f;
  if (out.attack.attack_kind == BOSS_ATTACK_LUNGE && boss.boss_recoil > 0.0f) {
    // Both arguments reach 1 when 0.58 of the active time is left, the peak of the lunge. Before
    // that the second factor brings her out, and after it the first draws her back.
    const f32 w = sat_s(boss.boss_recoil / 0.58f);
    const f32 c = sat_s((0.85f - boss.boss_recoil) / 0.27f);
    forward = w * c;
    dip = 4.0f * w * c;
  }
  const vec3 before = boss.boss_position;
  // The body stops 17 m short of the strike's length: a length of 37 moves her 20 m.
  const f32 reach = maxf(out.attack.attack_length - 17.0f, 0.0f) * forward;
  // The position is rebuilt from the origin each tick rather than accumulated, so she returns home
  // as the lunge factor falls to 0.
  boss.boss_position = v3(out.attack.attack_origin.x * reach,
                          0.57f * sinf(2.3f * at.mission_time) - 31.0f * sat_s(boss.entrance_time / 2.7f) - dip,
                          out.attack.attack_origin.z * reach);
  const f32 moved = sqrtf((boss.boss_position.x - before.x) * (boss.boss_position.x - before.x) +
                          (boss.boss_position.z - before.z) * (boss.boss_position.z - before.z));
  // The legs follow whichever is greater, the turn taken at a 31 m radius or the ground covered,
  // so they also step when she turns on the spot.
  const f32 drive = minf(kTicksPerSecond * maxf(31.0f * fabsf(wrap_angle(boss.boss_yaw - yaw_before)), moved), 88.0f);
  follow_smooth(&boss.walker.boss_speed, &boss.walker.boss_gait, drive, 21.0f, 46.0f, 10.0f);
  const BossBody boss_body = boss_step_body(out, boss, at);
  walker_legs_step(&boss.walker, boss_body, before, boss.boss_stagger, boss.boss_recoil, boss.boss_windup);
  out.attack.boss_crouch += ((boss.boss_stagger > 0.0f ? 1.0f : 0.0f) - out.attack.boss_crouch) * 0.0951625705f;
  // During the entrance and a stagger the chamber clock, the glows and the attack timers all stand
  // still.
  if (boss.entrance_time > 0.0f || boss.boss_stagger > 0.0f) return cues;

  boss.chambers.chamber_clock += kTickSeconds;
  // Bits 0 to 2 are the chambers; bit 3 is lit throughout phase 3.
  u32 lit = boss.boss_phase == 3 ? 8u : 0u;
  for (u32 i = 0; i < 3; i++) {
    const bool open =
        boss_node_exposed(out.attack.node_hp, at.boss_kind, boss.boss_phase, boss.boss_stagger, boss.chambers.chamber_clock, i);
    if (open) lit |= 1u << i;
  }
  // Each chamber's glow eases towards lit or dark.
  for (u32 i = 0; i < 4; i++) {
    const f32 target = (lit >> i) & 1u ? 1.0f : 0.0f;
    boss.fronts.chamber_glow[i] += (target - boss.fronts.chamber_glow[i]) * 0.15351826f;
  }

  // The check for a positive wind-up prevents a second release, as boss_windup_over stays true
  // once expired. A release sets the active time, so the strike is already tested below in the
  // same tick.
  if (boss.boss_windup > 0.0f && boss_windup_over(&boss.boss_windup)) empress_release(out, boss);
  // After a hit this block is skipped and the cooldown below starts to run; after a miss it waits
  // until the active time is over.
  if (boss.boss_recoil > 0.0f && boss.behemoth.attack_contact == 0) {
    vec3 contact;
    const PilotTrack track{.position = in.pilot_position, .loco = in.loco, .tick = in.tick};
    if (in.loco.dash_timer <= 0.52f && empress_strike_hits_pilot(track, out.attack, boss.boss_recoil, city, &contact)) {
      boss.behemoth.attack_contact = 1;
      pilot_take_damage(out, in,
                        out.attack.attack_kind == BOSS_ATTACK_SPIKES ? 98.0f : 152.0f, contact - in.pilot_position);
    } else if (boss.boss_recoil <= kTickSeconds) {
      // A dodge is counted only when the last tick of active time passes without a hit.
      out.attack.dodge_count += 1;
      out.run_events |= KS_EVENT_ATTACK_DODGED;
    }
    return cues;
  }
  if (boss.boss_windup > 0.0f) return cues;
  if (boss_cooldown_over(&out.attack)) empress_choose_attack(out, boss, in);
  return cues;
}

u32 empress_strike_hits_pilot(const PilotTrack& pilot, const KsBossAttack& attack, f32 recoil, const KsCity* city,
                              vec3* contact) {
  vec3 p0, p1;
  boss_pilot_path(pilot.position, pilot.loco, pilot.tick, &p0, &p1);
  if (attack.attack_kind == BOSS_ATTACK_SPIKES) return spikes_hit(attack, city, p0, p1, contact);
  const bool sweep = attack.attack_kind == BOSS_ATTACK_SWEEP;
  f32 a = 0.0f, b = 1.0f;
  // Only the part of the path low enough to be struck is tested: below 13 m for the sweep, 10 m
  // for the lunge.
  if (!height_window(p0.y, p1.y, 0.0f, sweep ? 13.0f : 10.0f, &a, &b)) return 0;
  const vec3 start = v3(0.0f, 6.0f, 0.0f);
  vec3 dir_a = attack.attack_origin, dir_b = attack.attack_origin;
  f32 length_a = attack.attack_length, radius = kLungeRadius;
  if (sweep) {
    // The active time counts down, so adding a tick gives the beam's angle at the start of this
    // tick.
    const f32 t0 = sweep_angle(recoil + kTickSeconds), t1 = sweep_angle(recoil);
    // The beam is trimmed to the same fractions of the tick as the pilot's path, so both are
    // compared at matching moments.
    dir_a = sweep_dir(attack, t0 + (t1 - t0) * a);
    dir_b = sweep_dir(attack, t0 + (t1 - t0) * b);
    length_a = kSweepLength;
    radius = kSweepRadius;
  }
  const vec3 pa = p0 + (p1 - p0) * a, pb = p0 + (p1 - p0) * b;
  if (!swept_hit_test(city, start, start + dir_a * length_a, start, start + dir_b * length_a, radius, pa, pa, pb - pa,
                      0.0f, nullptr)) {
    return 0;
  }
  *contact = start;
  return 1;
}

// Returns 0 for a hit on a closed chamber, which changes nothing, and otherwise the boss hull that
// remains.
f32 empress_chamber_damage(const HitGroups& out, const BossHitGroups& boss, const HitReads& in,
                           const BossHitReads& at, u32 node, f32 amount) {
  if (node <= 2) {
    if (!boss_node_exposed(out.attack.node_hp, at.kind, at.phase, boss.stagger,
                           at.chamber_clock, node)) return 0.0f;
    out.attack.node_hp[node] -= amount;
    // A chamber hit costs the hull more than the chamber: 100 takes 143 from the hull.
    out.shared.boss_hull -= 1.43f * amount;
    if (out.attack.node_hp[node] <= 0.0f) {
      const u32 broken_before = out.attack.nodes_broken;
      out.run_events |= KS_EVENT_BOSS_DEBRIS;
      const BossBody boss_body = boss_hit_body(out, at);
      out.attack.boss_event_point = boss_hardpoint(boss_body, node);
      // A non-zero seed is needed, because empress_step advances only fades above zero.
      out.attack.node_fade[node] = kTickSeconds;
      hive_queen_timer_delay(boss.hive, 2.0f);
      out.attack.nodes_broken += 1;
      if (out.attack.nodes_broken == 3) {
        boss.stagger = 7.0f;
        const f32 cap = 0.6f * at.max_hull;
        // Heals 12% of the pilot's full hull but never past 60%. With a maximum of 1000, 400
        // becomes 520, 550 becomes 600, and 600 or more is unchanged.
        if (in.mode == RUN_CAMPAIGN && out.hull < cap) out.hull = minf(out.hull + 0.12f * at.max_hull, cap);
        out.run_events |= KS_EVENT_BOSS_KNOCKED;
        // Clearing both timers cancels the current attack, so it cannot resume when the stagger
        // ends.
        boss.recoil = 0.0f;
        boss.windup = 0.0f;
      }
      EMPRESS_LOG("KS chamber break % remaining %", node, broken_before < 2 ? 2 - broken_before : 0u);
    }
  } else {
    f32 scale = 1.0f;
    // Core hits count in full until phase 3, then 1.48 times, or 2.4 times during a stagger.
    if (at.phase == 3) scale = boss.stagger > 0.0f ? 2.4f : 1.48f;
    out.shared.boss_hull -= scale * amount;
  }
  out.shared.boss_hull = maxf(out.shared.boss_hull, 0.0f);
  return out.shared.boss_hull;
}

// Answers for a single point and ignores cover. The sweep's zone depends on the timers, while
// those of the spikes and the lunge do not.
u32 boss_attack_zone_contains(const KsBossAttack& attack, f32 windup, f32 recoil, vec3 p) {
  if (attack.attack_kind == BOSS_ATTACK_SPIKES) {
    for (i32 k = -1; k <= 1; k++) {
      if (length(p - (attack.attack_aim + attack.attack_end * (kSpikeSpread * (f32)k))) <= kSpikeRadius) return 1;
    }
    return 0;
  }
  const bool sweep = attack.attack_kind == BOSS_ATTACK_SWEEP;
  if (p.y > (sweep ? 13.0f : 10.0f)) return 0;
  const vec3 flat = v3(p.x, 0.0f, p.z);
  if (sweep) {
    if (windup > 0.0f) {
      const f32 r = length(flat);
      // While winding up, the whole arc counts as danger. 0.816 is about the cosine of 0.615 rad,
      // half the sweep, and multiplying by r avoids a division when the point is at the origin.
      return r <= kSweepLength && p.x * attack.attack_origin.x + p.z * attack.attack_origin.z >= 0.816f * r;
    }
    if (recoil > 0.0f) {
      // Once the beam is moving, only the strip within 3.5 m of its current line is dangerous.
      const vec3 end = sweep_dir(attack, sweep_angle(recoil)) * kSweepLength;
      const vec3 q = segment_nearest(v3(0.0f, 0.0f, 0.0f), v3(end.x, 0.0f, end.z), flat);
      return length(flat - q) <= kSweepRadius;
    }
    return 0;
  }
  const vec3 q = segment_nearest(v3(0.0f, 0.0f, 0.0f), attack.attack_origin * attack.attack_length, p);
  return length(p - q) <= kLungeRadius;
}
