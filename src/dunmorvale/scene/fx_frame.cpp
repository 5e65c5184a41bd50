// The frame's particle bursts: what the simulation's steps raised as event bits and points
// since the last frame turns into sparks, dust, smoke and ichor once, then the particle system
// advances. Runs every frame in every mode; without a particle system the bursts go nowhere.
#include <math.h>

#include <cmath>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/fight_reads.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/modes/raid.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/weapons/support.h"
#include "dunmorvale/weapons/weapons_records.h"

namespace {

// Turns one frame's event bits, points and step count into particle bursts, through small passes
// that share this record. fight_event_fx fills it and runs the passes in a fixed order; jets_fx
// fills a smaller one for the jets alone. Event passes test bits in ev, while streams such as
// skating, smoke and jets need steps, so a frame without a simulation step adds nothing to them.
// The passes only read the run, except missiles_fx, which moves the missiles' trail points through
// support.
struct Fx {
  KsEffects* fx;
  KsSupport* support;
  const FxFrameReads& frame;
  const FightFxReads& in;
  const KsFrameHits& hits;
  const KsEffects* e;
  u32 ev;
  u32 steps;
  bool live;
  f32 fl, F, q;

  void burst(u64 emitter, u32 count, vec3 at, f32 scale = 0.0f) const {
    ParticleBurstDesc d{};
    d.count = count;
    burst_set_position(&d, at);
    d.scale = scale;
    particle_emitter_burst(fx, emitter, &d);
  }
  // A factor of 0 means the emitter's own value; a is speed, b size and dmul brightness. Index 2,
  // the life factor, is left at zero and so stays 1.
  void mul(u64 emitter, u32 count, vec3 at, f32 a, f32 b, f32 dmul = 0.0f, f32 scale = 0.0f) const {
    ParticleBurstDesc d{};
    d.count = count;
    burst_set_position(&d, at);
    d.scale = scale;
    d.multipliers[0] = a, d.multipliers[1] = b, d.multipliers[3] = dmul;
    particle_emitter_burst(fx, emitter, &d);
  }
  void later(u64 emitter, u32 count, vec3 at, f32 delay) const {
    ParticleBurstDesc d{};
    d.count = count;
    burst_set_position(&d, at);
    d.delay = delay;
    particle_emitter_burst(fx, emitter, &d);
  }
};

// A point on the frame: the pose's pelvis plus its hip rotation applied to p.
vec3 frame_point(const MechPose& pose, vec3 p) { return pose.pelvis + qrot(pose.hip_rot, p); }

void shot_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  if (!(x.ev & KS_EVENT_FIRE)) return;
  const vec3 M = mech_muzzle_point(in.pilot_pose);
  const bool armed = in.shared.sunbreak_selected != 0;
  const u32 n = armed ? 78 : (in.kit <= 1 ? 3 : 9);
  x.mul(x.e->fx_sparks, n, M, armed ? 1.38f : 0.72f, armed ? 1.14f : 0.48f);
  if (!armed) return;
  x.burst(x.e->fx_dust_ring, 15, M, 0.7f);
  const u32 count = in.sunbreak.sunbreak_point_count < 13 ? in.sunbreak.sunbreak_point_count : 13;
  // Every second point of the beam gets sparks, each a little later than the last, so the flash
  // runs along it: at the cap of 13 points k goes from 0 to 12, seven bursts with delays from
  // 0.028 to 0.076 s.
  for (u32 k = 0; k < count; k += 2) x.later(x.e->fx_sparks, 11, in.sunbreak.sunbreak_points[k], 0.028f + 0.004f * (f32)k);
}

void slam_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  const FxFrameReads& frame = x.frame;
  const u32 t = in.motion.touchdown_tick;
  // A touchdown tick of 0 means no landing is recorded, and the six-tick limit keeps a landing bit
  // from pairing with an old touchdown.
  if (!(x.ev & KS_EVENT_LANDING) || !t || ticks_since(frame.tick, t) >= 6.0f) return;
  MechPose pose;
  const f32 phase = 0.75f - in.sword.swing_phase;
  mech_base_pose(&pose, in.pilot_pose, phase);
  const BladePose b = blade_pose(in.pilot_pose, pose, phase);
  if (b.weight > 0.46f && x.F > 0.0f) {
    const vec3 T = b.right_grip + b.dir * b.length;
    ParticleBurstDesc d{};
    // The count follows both particle quality and the flash setting: at quality 1 and a setting of
    // 20 it is 55, and F, the alpha below, is 1.
    d.count = (u32)truncf(x.q * x.fl * 2.75f);
    burst_set_position(&d, T);
    d.color = ColorF32{1.0f, 0.73f, 0.34f, x.F};
    d.multipliers[0] = 1.19f;
    particle_emitter_burst(x.fx, x.e->fx_sparks, &d);
    x.later(x.e->fx_dust_ring, 9, T, 0.045f);
  }
  const vec3 P = in.loco.touchdown_point;
  for (u32 i = 0; i < 14; i++) {
    // The step is a fourteenth of a full turn, so the 14 points close the circle: dust at radius
    // 8, sparks at radius 12 slightly later.
    const f32 a = (f32)i * 0.44879898f;
    x.later(x.e->fx_dust_ring, 16, vec3{P.x + 8.0f * sinf(a), P.y + 0.32f, P.z + 8.0f * cosf(a)}, 0.079f);
    if (x.F > 0.0f)
      x.later(x.e->fx_sparks, (u32)truncf(x.fl * 0.5f) + 1, vec3{P.x + 12.0f * sinf(a), P.y + 0.48f, P.z + 12.0f * cosf(a)},
              0.114f);
  }
}

void skating_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  const FxFrameReads& frame = x.frame;
  if (!x.steps || !x.live || !in.motion.skating || !(frame.pilot_position.y < 1.0f)) return;
  const vec3 P = frame.pilot_position - in.motion.move_dir * 2.7f;
  // Counts grow with the steps run, so the trail is as dense per tick at a low frame rate as at a
  // high one: three steps in a frame give 6 of each.
  x.burst(x.e->fx_dust_ring, 2 * x.steps, P, 0.56f);
  x.burst(x.e->fx_sparks, 2 * x.steps, P, 0.38f);
}

void strike_ring_fx(const Fx& x) {
  const u32 flags = x.in.strikes.strike_flags;
  const vec3 at = x.in.strike_warn_point;
  // The two zeros leave speed and size at the emitter's own. Bit 0x8 picks the larger ring, and
  // the height stays near the ground whatever the warned point's height.
  if (flags & 0x2u) x.mul(x.e->fx_dust_ring, 28, vec3{at.x, 0.24f, at.z}, 0.0f, 0.0f, 2.45f, (flags & 0x8u) ? 1.17f : 0.83f);
}

// The burning city: each column one particle every third tick, the columns a tick apart.
void smoke_columns_fx(const Fx& x) {
  if (!x.steps || !x.live) return;
  static const vec3 kColumns[4] = {{-68, 31, -73}, {43, 25, -177}, {-77, 33, 51}, {-157, 21, 63}};
  const u32 t = x.frame.tick, p = t > x.steps ? t - x.steps : 0;
  for (u32 i = 0; i < 4; i++) {
    // Counts the multiples of three passed since p, so no particle is lost or doubled when a frame
    // runs several steps. At t = 10 after two steps, p = 8: column 0 gets 3 - 2 = 1, column 1 gets
    // 3 - 3 = 0, columns 2 and 3 get 1 each.
    const u32 n = (t + i) / 3 - (p + i) / 3;
    if (n) x.burst(x.e->fx_smoke_column, n, kColumns[i]);
  }
}

// A released boss attack: the Brood Empress's mortars, sweep and lunge, or a storm's lane
// strikes; then sparks streaming from the Vazer Ovovezaru's broken weak points.
void boss_attack_rows_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  const KsEffects* e = x.e;
  const KsBossAttack& a = in.attack;
  if (in.boss_body.kind == BOSS_EMPRESS && (x.ev & (KS_EVENT_ATTACK_RELEASED | KS_EVENT_STORM_RELEASED))) {
    if (a.attack_kind == BOSS_ATTACK_SPIKES) {
      for (i32 i = -1; i <= 1; i++) x.burst(e->fx_sparks, 90, a.attack_aim + a.attack_end * (43.0f * (f32)i), 2.1f);
    } else {
      // The lunge's forward direction scaled by its length: the Empress stands at the origin.
      const BossBody boss_body = in.boss_body;
      const vec3 at = a.attack_kind == BOSS_ATTACK_SWEEP ? boss_core_point(boss_body)
                                         : vec3{a.attack_origin.x * a.attack_length, a.attack_origin.y * a.attack_length,
                                                a.attack_origin.z * a.attack_length};
      x.burst(e->fx_dust_ring, 160, at, 2.6f);
    }
  } else if (x.ev & KS_EVENT_STORM_RELEASED) {
    // attack_end serves as the lane direction here: BOSS_ATTACK_STRIKES bursts at -35, 0 and 35
    // along it from the aim point, while BOSS_ATTACK_DIVE has side 0 and bursts once, at the aim
    // point itself.
    const f32 spacing = a.attack_kind == BOSS_ATTACK_STRIKES ? 35.0f : 39.0f;
    const i32 side = a.attack_kind == BOSS_ATTACK_DIVE ? 0 : 1;
    for (i32 i = -side; i <= side; i++) {
      const vec3 at = a.attack_aim + a.attack_end * (spacing * (f32)i);
      x.burst(e->fx_cyan_streaks, 105, at, 2.6f);
      x.burst(e->fx_dust_ring, 41, at, 1.85f);
    }
  }
  const BossBody boss_body = in.boss_body;
  if (in.boss_body.kind == BOSS_STORM && in.boss_phase != 0 && in.shared.boss_hull > 0.0f && x.live && x.steps)
    for (u32 n = 0; n < 3; n++)
      if (a.node_hp[n] <= 0.0f) x.burst(e->fx_cyan_streaks, 2 * x.steps, boss_hardpoint(boss_body, n), 1.6f);
}

// The events before the support missiles: a yard gate struck, the slabs of a breached gate
// landing, the walker's planted feet, the boss attack rows.
void early_event_rows_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  const KsEffects* e = x.e;
  if (x.ev & KS_EVENT_GLASS_BURST) {
    const vec3 P = in.attack.boss_event_point;
    for (i32 i = -1; i <= 1; i++) {
      const vec3 at = P + vec3{4.0f * (f32)i, -2.0f, 0.0f};
      x.burst(e->fx_dust_ring, 46, at, 1.52f);
      x.burst(e->fx_sparks, 19, at, 0.84f);
    }
  }
  if (x.ev & KS_EVENT_DEBRIS_BURST)
    for (i32 i = -1; i <= 1; i += 2)
      x.burst(e->fx_dust_ring, 27, in.pilot_update.gate_cue_point + vec3{8.0f * (f32)i, 0.0f, 0.0f}, 0.74f);
  const u32 legs = in.walker.walker_leg_count < 6 ? in.walker.walker_leg_count : 6;
  for (u32 i = 0; i < legs; i++)
    if (in.walker.walker_landed & (1u << i)) x.burst(e->fx_dust_ring, 54, in.walker.walker_legs[i].foot, 1.7f);
  boss_attack_rows_fx(x);
}

void event_rows_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  const FxFrameReads& frame = x.frame;
  const KsEffects* e = x.e;
  if (x.ev & KS_EVENT_STORM_ARC) x.burst(e->fx_cyan_streaks, 12, x.support->storm_arc_to, 0.85f);
  if (x.ev & (KS_EVENT_BOSS_DEBRIS | KS_EVENT_BROOD_HATCHING | KS_EVENT_HATCH_INTERRUPTED)) {
    // Debris and an interrupted hatching use the boss's event point, a plain hatching the hive's
    // call point. If both kinds of bit are set in one frame, the event point wins and there is one
    // dust burst.
    const bool hit = (x.ev & (KS_EVENT_BOSS_DEBRIS | KS_EVENT_HATCH_INTERRUPTED)) != 0;
    const vec3 P = hit ? in.attack.boss_event_point : in.hive.call_point;
    x.burst(e->fx_dust_ring, 48, P, 1.3f);
    if (hit) x.burst(e->fx_sparks, 56, P, 1.48f);
  }
  if (x.ev & KS_EVENT_SHELL_BURST) {
    x.burst(e->fx_sparks, 128, in.shots.shell_position, 2.5f);
    x.burst(e->fx_dust_ring, 84, in.shots.shell_position, 2.0f);
  }
  if (x.ev & KS_EVENT_ARMOR_BLOCK) x.burst(e->fx_cyan_streaks, 54, frame.pilot_position + vec3{0.0f, 8.0f, 0.0f}, 2.5f);
  if (in.overdrive.overdrive_events & 0x2u) {
    MechPose pose;
    mech_base_pose(&pose, in.pilot_pose, 0.75f - in.sword.swing_phase);
    for (i32 i = -1; i <= 1; i += 2) {
      const vec3 V = frame_point(pose, vec3{1.29f * (f32)i, 1.89f, -2.39f});
      x.mul(e->fx_sparks, 41, V, 0.61f, 0.52f, 0.6f);
      x.later(e->fx_sparks, 9, V, 0.107f);
    }
  }
  if (x.ev & KS_EVENT_FOOTSTEP) {
    const f32 k = in.stance.foot_impact;
    x.burst(e->fx_dust_ring, (u32)truncf(14.0f * k) + 8, in.stance.foot_point, 0.39f * k + 0.28f);
  }
  if (x.ev & (KS_EVENT_LAUNCH | KS_EVENT_LANDING)) {
    const bool landing = (x.ev & KS_EVENT_LANDING) != 0;
    // When both bits are set the landing decides the strength. A launch raises dust only from
    // below 1 m, a landing at any height; a strength of 0.5 gives 68 particles at scale 1.17.
    const f32 v = landing ? in.motion.landing_strength : 0.68f;
    if (frame.pilot_position.y < 1.0f || landing)
      x.burst(e->fx_dust_ring, (u32)truncf(88.0f * v) + 24, frame.pilot_position, 1.1f * v + 0.62f);
  }
  if ((x.ev & KS_EVENT_ATTACK_RELEASED) && in.attack.attack_kind == BOSS_ATTACK_STOMP) x.burst(e->fx_dust_ring, 180, in.attack.attack_aim, 2.8f);
}

// Each support missile: sparks as it leaves its pod, a puff of smoke every 0.41 m from its last
// trail point to just behind it (the trail point then moves there), and its burst.
void missiles_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  const FxFrameReads& frame = x.frame;
  const KsEffects* e = x.e;
  if (!x.steps || !in.pilot_update.pilot_stepped) return;
  const u32 count = x.support->salvo_size < 9 ? x.support->salvo_size : 9;
  for (u32 i = 0; i < count; i++) {
    const Missile* m = &x.support->missiles[i];
    // An end within this frame's steps counts as the burst: after two steps, ages 0 and 1 pass and
    // 2 does not, so later frames don't repeat it. A missile that neither bursts now nor has life
    // left is skipped.
    const bool burst = m->end_tick && ticks_since(frame.tick, m->end_tick) < (f32)x.steps;
    if (!burst && !(m->life > 0.0f)) continue;
    if (m->launch_tick && ticks_since(frame.tick, m->launch_tick) < (f32)x.steps) x.burst(e->fx_sparks, 13, m->trail_point, 0.61f);
    const vec3 Q = burst ? m->position : m->position - m->direction * 1.2f;
    const vec3 T = m->trail_point;
    // A stretch of 2 m gives trunc(4.82) = 4 puffs. Below about 0.41 m the result is 0 and the
    // trail point stays put, so the distance adds up over frames instead of being lost. The cap of
    // 32 widens the gaps on stretches over about 13 m.
    const u32 n = (u32)truncf(minf(2.41f * length(Q - T), 32.0f));
    if (n >= 1) {
      for (u32 k = 1; k <= n; k++) {
        const f32 f = (f32)k / (f32)n;
        x.burst(e->fx_dust_puff, 1, vec3{std::fma(f, Q.x - T.x, T.x), std::fma(f, Q.y - T.y, T.y), std::fma(f, Q.z - T.z, T.z)});
      }
      missile_trail_drawn(*x.support, i, Q);
    }
    if (!burst) continue;
    explosion_burst(x.fx, x.frame.controls, Q);
    x.burst(e->fx_sparks, 42, Q, 1.26f);
    x.burst(e->fx_dust_ring, 11, Q, 1.3f);
    if (x.fl != 0.0f) x.burst(e->fx_flame, 4, Q);
  }
}

// The recovery cache's beacon streaks up while the cache waits.
void beacon_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  if (!cache_beacon_up(in.campaign) || x.fl == 0.0f) return;
  // The rotation is a quarter turn about x that takes the emitter's +z to straight up.
  FxBurst(24, in.campaign.cache.cache_pos + vec3{0.0f, 1.0f, 0.0f})
      .rot(quat{-0.70710677f, 0.0f, 0.0f, 0.70710677f})
      .mul(1.25f, 1.36f)
      .on(x.fx, x.e->fx_cyan_streaks);
}

// The raid lifter's downwash: four rings of dust under its engines every third tick once it has
// come in, heavy for its first second over the ground and on the result screen.
void lift_wash_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  const FxFrameReads& frame = x.frame;
  const u32 lift = in.modes.raid.pass_tick, climb = in.modes.raid_result_ticks;
  const bool result = frame.screen == SCREEN_RESULT && climb < 38;
  if (!x.steps || in.mode != RUN_RAID || !lift || !(x.live || result)) return;
  const u32 u = frame.tick + climb;
  const f32 t = (f32)(u - lift) / kTicksPerSecond;
  // u % 3 below steps means a multiple of three fell within this frame's steps: with two steps, u
  // = 10 emits for 9 and u = 11 does not.
  if (!(t > 2.41f) || u % 3 >= x.steps) return;
  const vec3 L = lifter_position(in.modes, frame.tick, frame.screen);
  const u32 n = t < 3.37f || frame.screen == SCREEN_RESULT ? 4 : 1;
  for (u32 i = 0; i < 4; i++) {
    const f32 s = i % 2 ? 1.0f : -1.0f, c = i < 2 ? -1.0f : 1.0f;
    const f32 w = sinf((f32)i + 0.16f * (f32)u);
    // Depth offsets are 0.64 of the width offsets (5.76 = 0.64 × 9), the same ratio as in the
    // vector given to fx_turn, so each ring's turn and its offset from the lifter follow one
    // diagonal.
    FxBurst(n, vec3{L.x + s * (9.0f + 0.76f * w), 0.37f, L.z + c * (5.76f + 0.4864f * w)})
        .rot(fx_turn(vec3{s, 0.0f, 0.64f * c}))
        .mul(2.22f, 0.88f)
        .on(x.fx, x.e->fx_dust_ring);
  }
}

void wreck_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  const KsEffects* e = x.e;
  const u32 count = in.wreck_count < 32 ? in.wreck_count : 32;
  for (u32 i = 0; i < count; i++) {
    const WreckSnapshot* w = &in.wrecks[i];
    const f32 s = w->scale;
    if (w->kill_type == KILL_NONE) {
      x.mul(e->fx_sparks, 44, w->position, 0.89f, 0.48f * s, 2.0f);
      x.mul(e->fx_dust_ring, 33, w->position, 0.0f, 0.0f, 1.7f, 1.12f * s);
      x.later(e->fx_sparks, 9, w->position, 0.085f);
      continue;
    }
    const bool light = w->four_leg_kind != FOUR_LEG_NONE && w->kill_type == KILL_BLADE;
    x.mul(e->fx_ichor_spray, light ? 68 : 124, w->position, w->kill_type == KILL_ORDINARY ? 0.73f : 1.0f, s);
    x.burst(e->fx_ichor_mist, light ? 6 : 21, w->position, s);
    x.later(e->fx_ichor_spray, 31, w->position + w->push_dir * 1.21f, 0.079f);
  }
}

void strike_fx(const Fx& x) {
  const FightFxReads& in = x.in;
  const FxFrameReads& frame = x.frame;
  const bool h = (x.ev & KS_EVENT_BOSS_KNOCKED) != 0;
  // Hits in the frame's list go to hunter_hit_fx instead, so plain sparks are left for a hit with
  // no list entry and no kill.
  bool plain = (x.ev & KS_EVENT_HIT) && !(x.ev & KS_EVENT_KILL) && x.hits.count == 0;
  if (plain) {
    const u32 n = in.shots.shot_log_count;
    // The log is a ring of 16 with a running count: after 17 shots the newest sits at index 0.
    // Testing n first keeps n - 1 from wrapping before any shot.
    const ShotLogEntry* newest = n ? &in.shots.shot_log[(n - 1) % 16] : nullptr;
    // A shot logged within this frame's steps cancels the plain sparks; a knocked boss still gets
    // its burst.
    plain = !newest || x.steps < 1 || ticks_since(frame.tick, newest->tick) >= (f32)x.steps;
  }
  if (!h && !plain) return;
  const vec3 P = in.damage.last_hit_point;
  x.burst(x.e->fx_sparks, h ? 86 : 19, P, h ? 2.4f : 0.62f);
  if (h) x.burst(x.e->fx_dust_ring, 34, P, 1.2f);
}

void jets_pass(const Fx& x) {
  const FightFxReads& in = x.in;
  const FxFrameReads& frame = x.frame;
  if (KS_DASH_EVENTS & 0x4u) {
    const vec3 D = KS_DASH_POINT;
    x.mul(x.e->fx_ichor_spray, 146, D, 1.56f, 1.21f);
    x.burst(x.e->fx_ichor_mist, 27, D, 1.74f);
    x.later(x.e->fx_ichor_spray, 34, D + vec3{0.0f, 1.0f, 0.0f}, 0.064f);
  }
  const f32 thrust = in.motion.thrust_level;
  if (!x.steps || !x.live || !(thrust > 0.52f || in.motion.hover_active)) return;
  MechPose pose;
  mech_base_pose(&pose, in.pilot_pose, 0.75f - in.sword.swing_phase);
  // The constant is a half turn about y (its w is zero but for rounding), so the burst direction
  // comes out opposite to the +z of the jet rotation.
  const quat R = jet_rotation(in.pilot_pose, pose.hip_rot) * quat{0.0f, 1.0f, 0.0f, -4.371139e-08f};
  for (i32 i = -1; i <= 1; i += 2) {
    const vec3 N = frame_point(pose, vec3{0.612f * (f32)i, 1.26f, -2.09f});
    ParticleBurstDesc d{};
    d.count = 3 * x.steps;
    burst_set_position(&d, N);
    burst_set_rotation(&d, R);
    // Flickers the flame's size between 0.69 and 1.15 with the tick, so it holds still when the
    // tick does.
    d.multipliers[1] = 0.23f * sinf(2.4f * (f32)frame.tick) + 0.92f;
    particle_emitter_burst(x.fx, x.e->fx_jet_flame, &d);
    ParticleBurstDesc s{};
    s.count = (thrust > 0.52f ? 10u : 3u) * x.steps;
    burst_set_position(&s, N);
    burst_set_rotation(&s, R);
    particle_emitter_burst(x.fx, x.e->fx_cyan_streaks, &s);
  }
}

}  // namespace

void fight_event_fx(KsEffects* fx, KsSupport* support, const FxFrameReads& frame, const FightFxReads& in,
                    const KsFrameHits& hits) {
  Fx x{fx, support, frame, in, hits, fx, in.run_events, frame.frame_steps, frame.screen == SCREEN_LIVE, 0.0f, 0.0f, fx_quality(*fx)};
  // Both flash values start at zero and must be set before the passes run, since zero switches off
  // the flash-dependent sparks, flames and beacon.
  x.fl = (f32)frame.controls.settings[KS_SETTING_COMBAT_FLASHES];
  x.F = 0.05f * x.fl;
  shot_fx(x);
  slam_fx(x);
  skating_fx(x);
  strike_ring_fx(x);
  smoke_columns_fx(x);
  early_event_rows_fx(x);
  missiles_fx(x);
  event_rows_fx(x);
  wreck_fx(x);
  if (hits.count) hunter_hit_fx(fx, frame, hits, in.shots);
  strike_fx(x);
  beacon_fx(x);
  lift_wash_fx(x);
}

// Gives no support and leaves the flash values at zero, as jets_pass reads neither. The empty hit
// list is a temporary that lives until the call ends, so the record must not be kept beyond it.
void jets_fx(KsEffects* fx, const FxFrameReads& frame, const FightFxReads& in) {
  jets_pass(Fx{fx, nullptr, frame, in, KsFrameHits{}, fx, in.run_events, frame.frame_steps, frame.screen == SCREEN_LIVE, 0.0f, 0.0f,
               fx_quality(*fx)});
}

// On a paused screen the update still runs with a time of 0, so the system gets the current camera
// while its particles stand still.
void fx_particles_update(KsEffects* fx, const Camera& camera, u32 screen, u32 frame_steps) {
  const KsParticleApi* api = &fx->api;
  if (api->update && fx->particles) api->update(fx->particles, fx_frame_dt(screen, frame_steps), &camera);
}

// Time follows the simulation steps, not the wall clock, so a frame without a step also gives 0.
f32 fx_frame_dt(u32 screen, u32 frame_steps) {
  return screen == SCREEN_PAUSED || screen == SCREEN_RANK_UP ? 0.0f : (f32)frame_steps / kTicksPerSecond;
}
