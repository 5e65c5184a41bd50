// The frame effects of one area each: bile globs, storm weather, the homecoming arrival, hive
// breaches, hits on hunters and damage to the pilot frame. They read what the steps left in the
// run record and burst on the effects' emitters; none keeps anything.
#include <math.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/hunters/hunters_records.h"

namespace {

// The combat flashes setting as a raw number. The effects scale brightness by it, many through
// 0.05 times its value, and skip their flash bursts when it is zero, while ichor, smoke, rain and
// splashes still appear.
f32 fl_of(const FxFrameReads& in) { return (f32)in.controls.settings[KS_SETTING_COMBAT_FLASHES]; }
// Negative values and NaN give 0 here, because converting them straight to unsigned is undefined
// in C++. Several callers add 1 or more afterwards so that a small product still yields a
// particle.
u32 trunc_u(f32 x) { return x > 0.0f ? (u32)x : 0u; }
bool live(const FxFrameReads& in) { return in.screen == SCREEN_LIVE; }

// Sends one immediate burst. The values a, b and d fill multipliers 0, 1 and 3. Multiplier 2, the
// colour and the delay stay zero, so an effect that needs its own colour builds its descriptor by
// hand, as hunter_hit_fx does.
void put(KsEffects* fx, u64 emitter, u32 count, vec3 at, f32 a, f32 b, f32 d = 0.0f, f32 scale = 0.0f, quat rot = quat{}) {
  ParticleBurstDesc desc{};
  desc.count = count;
  burst_set_position(&desc, at);
  burst_set_rotation(&desc, rot);
  desc.scale = scale;
  desc.multipliers[0] = a;
  desc.multipliers[1] = b;
  desc.multipliers[3] = d;
  particle_emitter_burst(fx, emitter, &desc);
}

// A burst held back by delay, with scale and multipliers left at zero.
void later(KsEffects* fx, u64 emitter, u32 count, vec3 at, f32 delay) {
  ParticleBurstDesc desc{};
  desc.count = count;
  burst_set_position(&desc, at);
  desc.delay = delay;
  particle_emitter_burst(fx, emitter, &desc);
}

// A point on the frame: the pose's pelvis plus its hip rotation applied to p.
vec3 on_frame(const MechPose& pose, vec3 p) { return pose.pelvis + qrot(pose.hip_rot, p); }

}  // namespace

// The event bits are tested separately, so one frame can show a launch, a cut and a burst
// together. Globs in flight then shed a thin spray from their own positions.
void bile_fx(KsEffects* fx, const FxFrameReads& in, const KsBile& bile, const KsBladeSpecials& blade_specials) {
  const KsEffects* e = fx;
  const u32 ev = bile.glob_events;
  // The bile step's bits: 0x2 a launch, 0x4 a glob burst, 0x8 a glob cut by the blade.
  if (ev & 0x2u) put(fx, e->fx_ichor_spray, 34, bile.spit_point, 0.46f, 0.72f);
  if (ev & 0x8u) {
    const vec3 C = blade_specials.cut_point;
    put(fx, e->fx_ichor_spray, 92, C, 0.78f, 1.15f);
    put(fx, e->fx_ichor_mist, 13, C, 0.0f, 0.0f, 0.0f, 0.85f);
  }
  if (ev & 0x4u) {
    const vec3 B = blade_specials.burst_point;
    put(fx, e->fx_ichor_spray, 44, B, 0.64f, 0.79f);
    // With flashes off the burst keeps its ichor spray and loses only the sparks and streaks.
    if (fl_of(in) != 0.0f) {
      put(fx, e->fx_sparks, 63, B, 1.18f, 0.75f);
      put(fx, e->fx_cyan_streaks, 77, B, 1.68f, 1.81f, 0.0f, 0.0f, fx_turn(in.pilot_forward));
    }
  }
  // At most six entries of bile_shots are read, whatever glob_count says.
  const u32 globs = bile.glob_count < 6 ? bile.glob_count : 6;
  // The count grows with the steps run, so the trail keeps its density at any frame rate: two
  // steps give 6 particles per glob, and a frame without steps gives none.
  if (in.frame_steps && live(in))
    for (u32 i = 0; i < globs; i++) put(fx, e->fx_ichor_spray, 3 * in.frame_steps, bile.bile_shots[i].start, 0.17f, 0.54f);
}

void storm_weather_fx(KsEffects* fx, const FxFrameReads& frame, const SceneReads& reads) {
  const SceneReads* in = &reads;
  const KsEffects* e = fx;
  const u32 steps = reads.frame_steps;
  if (!live(frame) || in->mode != RUN_CAMPAIGN || !steps) return;
  const f32 fl = fl_of(frame);
  const FrontStrike& s = in->fronts.front_strike;
  if (s.event_bits & 0x4u) {
    const vec3 P = s.point + vec3{0.0f, 0.38f, 0.0f};
    put(fx, e->fx_splash, 126, P, 4.3f, 3.1f, 86.0f);
    if (fl > 0.0f) {
      put(fx, e->fx_sparks, 73, P, 1.75f, 0.0415f * fl);
      // A redirected strike also throws streaks from the blade, 1.2 along it from the right grip.
      // The pose has to be rebuilt here because the blade's place depends on it.
      if (s.redirected) {
        MechPose pose;
        mech_base_pose_now(&pose, in->pose);
        const BladePose b = blade_pose(in->pose, pose, 0.75f - in->sword.swing_phase);
        put(fx, e->fx_cyan_streaks, 82, b.right_grip + b.dir * 1.2f, 2.85f, 0.105f * fl);
      }
    }
  }
  const vec3 p = in->pilot_position;
  // A test straight up, 140 long and starting just above the pilot's position. Any result but 1.0
  // ends the pass, so under cover there is neither rain nor ground splashes.
  if (city_line_of_fire(&reads.city, vec3{p.x, p.y + 0.36f, p.z}, vec3{0.0f, 140.0f, 0.0f}) != 1.0f) return;
  // The rain is centred 26 above the pilot and led by 0.28 of the velocity, so that a fast pilot
  // doesn't outrun it.
  put(fx, e->fx_rain, 46 * steps, p + in->pilot_velocity * 0.28f + vec3{-4.0f, 26.0f, 0.0f}, 0.0f, 0.0f);
  // The splashes are placed at the pilot's own height, so above 1.0 they would hang in the air.
  if (p.y > 1.0f) return;
  for (u32 k = 0; k < 4 * steps; k++) {
    // Four numbers per step, counted back from the newest tick, so successive ticks use fresh
    // values of n without any stored state.
    const u32 n = 4u * in->tick - k;
    // The radius runs from 3.0 to 24.85 in steps of 0.19. For n = 40, 2840 % 116 is 56, which
    // gives 13.64.
    const f32 r = (f32)((71u * n) % 116u) * 0.19f + 3.0f;
    // The golden angle in radians spreads successive splashes around the circle. The modulo keeps
    // the angle small enough for sinf and cosf to stay precise in floats.
    const f32 a = (f32)(n % 4093u) * 2.39996f;
    put(fx, e->fx_splash, 5, vec3{p.x + r * sinf(a), p.y + 0.06f, p.z + r * cosf(a)}, 0.0f, 0.0f);
  }
}

void homecoming_fx(KsEffects* fx, const FxFrameReads& in, u32 homecoming_ticks) {
  const KsEffects* e = fx;
  const u32 steps = in.frame_steps;
  const f32 T = (f32)homecoming_ticks;
  if (!steps || !(T < 480.0f)) return;
  const f32 fl = fl_of(in), F = 0.05f * fl;
  // The input of b climbs from 0 to 1 between ticks 72 and 159, and that of a between 216 and 312.
  // So w swells, holds between 159 and 216, and fades out by 312.
  const f32 a = clamp01(0.010416668f * T - 2.2500002f), b = clamp01(0.011494253f * T - 0.8275862f);
  const f32 w = (1.0f - s01(a)) * s01(b);
  const f32 A = (f32)in.controls.settings[5];
  if (w > 0.02f && A * 0.05f > 0.0f)
    for (i32 i = -1; i <= 1; i += 2) {
      const f32 x0 = 12.0f * (f32)i;
      // Each ring drifts towards negative x and z as T grows. At tick 174 both bracketed terms are
      // zero, so the pair stands at x = 4 and x = -20, with z = -48.
      put(fx, e->fx_dust_ring, 6 * steps, vec3{x0 - 8.0f - (0.23333335f * T - 40.600002f), 0.33f, -48.0f - (0.6833334f * T - 118.9f)},
          2.75f, 0.10750001f * w * A, 6.0f);
    }
  // The embers outlast the dust: when w has fallen to zero there is still one per step until tick
  // 425.
  if (F > 0.0f && T < 425.0f) {
    const vec3 p = in.pilot_position;
    // The sines of T move the spawn point from tick to tick, up to 13 to either side in x and from
    // 1 behind to 11 ahead in z.
    put(fx, e->fx_embers, (trunc_u(0.15f * A * w) + 1) * steps, vec3{p.x + 13.0f * sinf(9.82f * T), p.y + 1.2f, p.z + 5.0f + 6.0f * sinf(1.82f * T)},
        0.095f * A * w + 0.68f, 0.0275f * fl, 3.0f);
  }
}

void breach_fx(KsEffects* fx, const FxFrameReads& in, const KsFronts& fronts, u32 rift_count) {
  const KsEffects* e = fx;
  const u32 steps = in.frame_steps;
  const vec3 P = fronts.breach_a + vec3{0.0f, 4.0f, 0.0f};
  // The delayed bursts drop at the second breach.
  const vec3 D = fronts.breach_b;
  const u32 sealed_tick = fronts.sealed_tick, volley_tick = fronts.volley_tick;
  // A zero tick means no sealing has happened. Comparing the age with the steps catches an event
  // from any step of this frame, and a frame without steps can't repeat the burst.
  const bool sealed_now = sealed_tick && steps && tick_age(in.tick, sealed_tick) < (f32)steps;
  // The wave came out of the open breach during the frame's steps.
  const bool wave_now = volley_tick && steps && tick_age(in.tick, volley_tick) < (f32)steps;
  // When both fall in the same frame, the sealing hides the wave.
  if (sealed_now) {
    put(fx, e->fx_ichor_spray, 235, P, 1.18f, 1.43f);
    put(fx, e->fx_ichor_mist, 10, P, 0.0f, 0.0f, 0.0f, 0.99f);
    later(fx, e->fx_ichor_spray, 76, D + vec3{0.0f, 1.0f, 0.0f}, 0.092f);
    later(fx, e->fx_ichor_mist, 12, D, 0.13f);
  } else if (wave_now) {
    put(fx, e->fx_ichor_spray, 74, P, 0.82f, 0.0f);
    put(fx, e->fx_dust_ring, 31, fronts.breach_a, 0.0f, 0.0f, 0.0f, 1.27f);
    later(fx, e->fx_dust_ring, 26, D, 0.067f);
  }
  // The event bursts above need no live screen, but the ambient embers below do.
  if (!steps || !live(in)) return;
  // True when a multiple of three lies among this frame's ticks. At tick 10 with two steps, 10 % 3
  // = 1 is below 2, because tick 9 was run too. Longer frames still give one burst.
  if (rift_count != 0 && sealed_tick == 0 && in.tick % 3 < steps) put(fx, e->fx_embers, 6, P, 1.81f, 1.68f, 2.21f);
  if (in.tick % 4 < steps) {
    const vec3 f = in.pilot_forward;
    put(fx, e->fx_embers, 10, in.pilot_position + vec3{31.0f * f.x, 12.0f, 31.0f * f.z}, 0.0f, 0.0f, 36.0f);
  }
}

void hunter_hit_fx(KsEffects* fx, const FxFrameReads& in, const KsFrameHits& hits, const KsShots& shots) {
  const KsEffects* e = fx;
  const f32 q = fx_quality(*fx), F = 0.05f * fl_of(in);
  const u32 count = hits.count < KS_FRAME_HITS_MAX ? hits.count : KS_FRAME_HITS_MAX;
  for (u32 i = 0; i < count; i++) {
    const EnemyHit& H = hits.hits[i];
    // Hits that hit_logged_nearby matches in the shots get no bursts here.
    if (hit_logged_nearby(shots, &H)) continue;
    const f32 gg = clamp01((length(in.pilot_position - H.position) - 24.0f) * 0.023809524f);
    // A smooth gain with distance: 1.0 up to 24 away, 1.225 at 45 and 1.45 from 66 on, so that far
    // hits stay readable.
    const f32 ee = (1.3499999f - 0.9f * gg) * gg * gg + 1.0f;
    // The spray flies back against the hit, leaning to the pilot's right or left by side_share.
    // The floor on y below keeps it rising even for a hit from underneath.
    vec3 v = in.pilot_right * (0.91f * H.side_share) - H.direction;
    v.y = maxf(v.y + 0.19f, 0.16f);
    const quat R = fx_turn(v);
    const f32 base = ee * (0.59f * H.strength + 0.76f);
    // Bleeds skip the sparks and light hits skip the ichor further down; other kinds get both.
    if (H.kind != HIT_BLEED && F > 0.0f) {
      const bool heavy = H.kind == HIT_HEAVY;
      ParticleBurstDesc d{};
      // The added 1 keeps a particle at the lowest quality. At q = 1 a heavy hit gives 51 streaks
      // and any other 24.
      d.count = trunc_u((heavy ? 50.6f : 23.0f) * q) + 1;
      burst_set_position(&d, H.position);
      burst_set_rotation(&d, R);
      // This burst sets its own colour, with the flash setting in the fourth component.
      d.color = ColorF32{4.15f, 0.84f, 0.14f, F};
      d.extra[3] = heavy ? 3.37f : 1.53f;
      d.multipliers[1] = ee * (1.0856f * H.strength + 1.3984f);
      particle_emitter_burst(fx, e->fx_cyan_streaks, &d);
      ParticleBurstDesc s{};
      s.count = trunc_u((heavy ? 33.0f : 15.0f) * q) + 1;
      burst_set_position(&s, H.position);
      s.scale = base;
      s.color = ColorF32{1.0f, 1.0f, 1.0f, F};
      particle_emitter_burst(fx, e->fx_sparks, &s);
    }
    if (H.kind != HIT_LIGHT) {
      put(fx, e->fx_ichor_drops, trunc_u((19.0f * H.strength + 15.0f) * q) + 1, H.position, 0.49f * H.strength + 0.89f, base, 0.0f,
          0.0f, R);
      put(fx, e->fx_ichor_spray, trunc_u(11.0f * q) + 1, H.position, 0.48f, ee * (0.4189f * H.strength + 0.5396f), 0.48f);
      put(fx, e->fx_ichor_mist, trunc_u(3.0f * q) + 1, H.position, 0.37f, ee * (0.4484f * H.strength + 0.5776f), 0.42f);
    }
  }
}

void hull_damage_fx(KsEffects* fx, const FxFrameReads& frame, const SceneReads& reads) {
  const SceneReads* in = &reads;
  const KsEffects* e = fx;
  const u32 steps = reads.frame_steps;
  const f32 fl = fl_of(frame), F = 0.05f * fl;
  const bool hit = (in->run_events & KS_EVENT_HULL_HIT) && in->pilot_hit.hit_tick;
  // Low means under 55% of the full hull. The smoke needs steps and a live screen; the hit effects
  // need neither.
  const bool low = steps && live(frame) && in->hull < 0.55f * in->max_hull;
  if (!hit && !low) return;
  MechPose pose;
  mech_base_pose_now(&pose, in->pose);
  if (hit) {
    const f32 s = in->pilot_hit.hit_strength;
    const vec3 d = in->pilot_hit.hit_dir;
    // The hit direction in the frame's own axes, so that its sign and size pick a spot on the body
    // however the frame is turned.
    const vec3 l = qrot(qconj(pose.hip_rot), d);
    const f32 sg = l.x >= 0.0f ? 1.0f : -1.0f;
    // Runs from 0 at a sideways share of 0.29 to 1 at 0.78. It moves the contact from 0.41 to 2.40
    // off the centre line and from 1.58 to 2.43 in height, before the wobble.
    const f32 f = clamp01((fabsf(l.x) - 0.29f) * 2.0408163f);
    // A repeatable wobble taken from the hit tick, so successive hits don't land on the same
    // point.
    const f32 w = sinf(2.17f * (f32)in->pilot_hit.hit_tick);
    const vec3 P = on_frame(pose, vec3{sg * ((5.97f - 3.98f * f) * f * f + 0.41f) + 0.25f * w, (2.55f - 1.7f * f) * f * f + 1.58f + 0.41f * w,
                                       l.z >= 0.0f ? l.z * 1.48f : l.z * 2.13f});
    const vec3 dir{d.x, 0.47f, d.z};
    blade_contact_fx(fx, reads.controls, P, dir, 1, 0, 0.38f * s + 0.69f);
    const quat R = fx_turn(dir);
    put(fx, e->fx_burn_smoke, trunc_u(6.0f * s) + 3, P, 0.93f * s + 1.18f, 0.52f * s + 0.61f, 0.0f, 0.0f, R);
    if (F > 0.0f) {
      if (l.z > 0.4f) put(fx, e->fx_sparks, trunc_u(0.7f * fl * s) + 4, on_frame(pose, vec3{1.94f * sg, 2.41f, -1.11f}), 0.55f, 0.0275f * fl);
      put(fx, e->fx_sparks, trunc_u(1.55f * fl * s) + 7, P, 0.39f * s + 0.48f, 0.0255f * fl * s + 0.39f);
      put(fx, e->fx_cyan_streaks, trunc_u(0.45f * fl) + 3, P, 0.78f, 1.35f, 0.0f, 0.0f, R);
    }
  }
  // With the camera closer than 0.31 the smoke is left out, unless the eye is at least 12 above
  // the pilot.
  const bool clear_view = in->camera_dist >= 0.31f || in->camera.camera_eye.y >= in->pilot_position.y + 12.0f;
  if (!low || !clear_view) return;
  const f32 h = in->hull;
  const bool critical = h < 300.0f;
  // Reaches 1 at 55% hull, where the smoke begins, and 0 at 5%. As it falls, a grows from 0.87 to
  // 1.15 and b from 0 to 0.54.
  const f32 f = clamp01(2.0f * h / in->max_hull - 0.1f);
  const f32 a = (0.28f - (0.84f - 0.56f * f) * f * f) + 0.87f;
  const f32 b = 0.54f - (1.62f - 1.08f * f) * f * f;
  const u32 p = s01(f) < 0.7f ? 3u : 6u;
  const u32 vents = critical ? 2u : 1u;
  // The cap keeps tick - j at 1 or more, as the unsigned subtraction would otherwise wrap early in
  // a run.
  const u32 ticks = steps < in->tick ? steps : in->tick;
  for (u32 i = 0; i < vents; i++) {
    const f32 sg = i == 0 ? 1.0f : -1.0f;
    const vec3 V = on_frame(pose, vec3{1.02f * sg, 1.82f, -2.21f});
    vec3 dir = qrot(pose.hip_rot, vec3{0.86f * sg, 0.36f, -0.74f}) + in->pilot_velocity * 0.018f;
    dir.y = maxf(dir.y, 0.12f);
    const quat R = fx_turn(dir);
    const u32 period = critical ? 2u + i : p;
    // A multiple of period, because the spark test is reached only on ticks that emit smoke.
    // Critical vents spark every 14 and 21 ticks, a single vent every 36 or 72.
    const u32 spark_period = (critical ? 7u : 12u) * period;
    for (u32 j = 0; j < ticks; j++) {
      const u32 t = in->tick - j;
      // Testing each tick keeps the rhythm steady across uneven frames. At tick 100 with four
      // steps and period 3, vent 0 puffs for tick 99 alone.
      if ((t + i) % period) continue;
      // A puff for an older tick goes back along the pilot's path, so that a long frame doesn't
      // stack its puffs in one place.
      const vec3 at = V - in->pilot_velocity * ((f32)j / kTicksPerSecond);
      const f32 ft = (f32)t;
      put(fx, e->fx_burn_smoke, 1, at, 0.26f * in->motion.skate_weight + a,
          0.13f * sinf(0.42f * ft + (f32)i) + 0.078f * sinf(0.13f * ft) + b + 0.74f, 0.0f, 0.0f, R);
      if (F > 0.0f && (t + i) % spark_period == 0) put(fx, e->fx_sparks, critical ? 4 : 2, at, 0.21f, 0.0145f * fl + 0.24f, 0.55f);
    }
  }
}

void effect_passes_first(KsEffects* fx, const FxFrameReads& frame, const SceneReads& reads) {
  const SceneReads* in = &reads;
  if (in->bile.glob_events || in->bile.glob_count) bile_fx(fx, frame, in->bile, in->blade_specials);
  // The homecoming takes precedence over the breach effects. The test below it relies on the order
  // of the boss kinds: BOSS_HIVE_FRONT and whatever follows it use the breach pass.
  if (in->screen == SCREEN_RESULT && in->mode == RUN_CAMPAIGN && in->modes.homecoming_result)
    homecoming_fx(fx, frame, in->modes.homecoming_ticks);
  else if (in->boss_kind >= BOSS_HIVE_FRONT)
    breach_fx(fx, frame, in->fronts, in->hive.rift_count);
  if (in->boss_kind == BOSS_STORM_FRONT || in->boss_kind == BOSS_STORM) storm_weather_fx(fx, frame, reads);
}
