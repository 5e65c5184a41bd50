// What flies with the pilot frame and what the storm front throws at it: the back module, the
// missile pods, the attack drones with their beams, the salvo's missiles with their jets and
// flashes, the storm cell's arc and the plaza marker of a front; and the storm front's strike
// with its warning ring, countdown clock or safe dome, then bolt, fork, blast and glint.
// Nothing is kept between frames but the two lights' values.
#include <math.h>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "dunmorvale/weapons/support.h"
#include "dunmorvale/world/city.h"

namespace {

constexpr quat kIdentity{0.0f, 0.0f, 0.0f, 1.0f};
constexpr u32 kMaxDrones = 4;    // drone v uses two slots from N − 59; the ninth would be a missile's
constexpr u32 kMaxMissiles = 9;  // missile A uses three slots from N − 51; the tenth would be the pods'

vec3 uniform(f32 s) { return vec3{s, s, s}; }
f32 setting(const SceneReads& reads, u32 i) { return (f32)reads.controls.settings[i]; }

// The turn from +z onto a direction of any length.
quat turn_onto(vec3 v) {
  // A zero vector has no direction to turn to, so it yields the identity instead of reaching
  // arc_from_z.
  const vec3 u = normalize_or_zero(v);
  if (dot(u, u) == 0.0f) return kIdentity;
  return arc_from_z(u);
}

}  // namespace

// Tells whether a slash was timed and placed to meet the strike: 3 to 19 ticks before impact,
// within 15 units of the point. For an impact at tick 500, slashes from 481 to 497 count. A zero
// tick on either side means there is none.
u32 front_strike_check(const FrontStrike& s, u32 slash, vec3 pilot_position) {
  if (!s.impact_tick || !slash) return 0;
  // The subtraction is signed, so a slash after the impact gives a negative lead and is refused
  // instead of wrapping to a huge one.
  const i64 lead = (i64)s.impact_tick - (i64)slash;
  if (lead < 3 || lead > 19) return 0;
  const f32 dx = pilot_position.x - s.point.x, dz = pilot_position.z - s.point.z;
  // Compares squared distances, 225 being 15 squared, and ignores height. The warning models in
  // storm_strike_draw are scaled by the same 15.
  return dx * dx + dz * dz <= 225.0f;
}

// Draws one of two stages: the warning while the strike is pending, or the 32 ticks from its
// impact. It uses slots N - 12 to N - 6 and leaves the strike light's values in fx.
void storm_strike_draw(SceneSlots* slots, KsFightFx* fx, const FrontStrike& s, const KsCity& city, u32 slash_tick,
                       const SceneWorldReads& run) {
  const u32 N = slots->slot_count;
  const vec3 P = s.point;
  const f32 D = (f32)run.controls.settings[8], M = minf((f32)run.controls.settings[7], (f32)run.controls.settings[5]),
            G = 0.05f * D;
  // The light is written before any return, with zero intensity, so a frame without a strike
  // cannot keep the last one's glow.
  fx->strike_light_position = P + vec3{0.0f, 4.12f, 0.0f};
  fx->strike_light_range = 18.0f;
  fx->strike_light_color = vec3{1.0f, 0.18f, 0.034f};
  fx->strike_light_intensity = 0.0f;
  if (run.boss_kind != BOSS_STORM_FRONT || run.screen > SCREEN_RANK_UP) return;
  const vec3 at = P + vec3{0.0f, 0.12f, 0.0f};
  const u32 tick = run.tick;
  if (s.pending && tick < s.impact_tick) {
    // Ramps up over the 7 ticks after warn_tick; a zero warn_tick means no extra warning.
    const f32 warn = s.warn_tick && tick >= s.warn_tick ? sat_s((f32)(tick - s.warn_tick) / 7.0f) : 0.0f;
    // Countdown from 0 at 144 ticks or more before impact to 1 at impact; 36 ticks ahead gives
    // 0.75.
    const f32 F = clamp01(1.0f - (f32)(s.impact_tick - tick) / 144.0f);
    const f32 h = 0.68f + 0.32f * sat_s(F / 0.14f) + 0.77f * warn;
    // The sky test runs straight up from the pilot, as the strike's own placement does.
    const bool safe = front_strike_check(s, slash_tick, run.pilot_position) &&
                      city_line_of_fire(&city, run.pilot_position + vec3{0.0f, 0.36f, 0.0f}, vec3{0.0f, 140.0f, 0.0f}) ==
                          1.0f;
    // The dome replaces both ring and clock, and the light turns from orange to blue with it.
    if (safe) {
      model_slot_submit(slots, N - 10, 160, at, kIdentity, vec3{15.0f, h, 15.0f});
      fx->strike_light_color = vec3{0.014f, 0.77f, 1.0f};
    } else {
      model_slot_submit(slots, N - 12, 158, at, kIdentity, vec3{15.0f, h, 15.0f});
      // The clock closes in as time runs out: its scale falls from 13.53 at F = 0 to 4.305 at F =
      // 0.75 and 1.23 at impact.
      const f32 c = 1.23f + 12.3f * (1.0f - F);
      model_slot_submit(slots, N - 11, 159, at, qy((0.17f + 0.44f * F) * F * M / 20.0f), vec3{c, 1.0f + 0.64f * warn, c});
    }
    fx->strike_light_intensity = (167000.0f * F + 74000.0f + 242000.0f * warn) * G;
  }
  // The order matters: tick - impact_tick is only taken once tick is known to have reached the
  // impact. Ticks 0 to 31 after it are drawn.
  if (!s.impact_tick || tick < s.impact_tick || tick - s.impact_tick >= 32) return;
  const f32 d = (f32)(tick - s.impact_tick);
  const bool heavy = s.redirected != 0;
  // base plus growth equals the dome radius below, 26 for a redirected strike and 15 otherwise, so
  // the blast ends at that size. Change them together.
  const f32 growth = heavy ? 23.972f : 13.83f, base = heavy ? 2.028f : 1.17f;
  const f32 dome = heavy ? 26.0f : 15.0f, range = heavy ? 44.0f : 33.0f;
  // From here F is the fade-out: its argument is 0 at 10.8 ticks after impact and 1 at 31.2, just
  // past the last drawn tick.
  const f32 F = sat_s((d - 10.8f) / 20.4f);
  // Gives successive strikes a different turn, so bolt, fork and blast do not look the same each
  // time; the sequence repeats after 31 strikes.
  const f32 H = 1.19998f * (f32)(s.strike_count % 31);
  if (heavy && F < 0.99f) {
    const f32 r = 15.0f + (dome - 15.0f) * sat_s(d / 17.4f);
    model_slot_submit(slots, N - 10, 160, at, kIdentity, vec3{r, 1.52f * (1.0f - F), r});
  }
  const f32 J = minf(d / 25.2f, 1.0f);
  if (G > 0.0f) {
    const f32 sec = d / kTicksPerSecond;
    // The bolt and the glint need settings[8] at 13.4 or more, as G is a twentieth of it, and M at
    // 9 or more.
    const bool bold = G >= 0.67f && M >= 9.0f;
    const bool bolt = bold && sec < 0.083f;
    bool blast = false;
    if (bolt) {
      model_slot_submit(slots, N - 9, 155, at, qy(2.0f * H), vec3{G, 1.0f, G});
      blast = true;
    } else {
      // The fork follows the bolt, or starts at once when the settings rule the bolt out. With D =
      // 20 its width shrinks from 1.0 to 0.54 as u goes from 0 to 1.
      if (sec < 0.184f) {
        const f32 u = sat_s((d - 6.18f) / 4.86f);
        const f32 k = 0.33f + 0.0335f * D - u * (0.1518f + 0.01541f * D);
        model_slot_submit(slots, N - 8, 156, at, qy(2.0f * (H + 0.234f)), vec3{k, 1.0f, k});
      }
      // Once the bolt is over, or when there is none, the blast depends on time and on G; while
      // the bolt shows it is always drawn.
      blast = sec < 0.42f && G >= 0.24f;
    }
    if (blast) {
      // Grows fast and then settles: at J = 0.5 three quarters of growth is reached, about 20
      // units for a redirected strike.
      const f32 r = (2.0f - J) * J * growth + base;
      const f32 hh = (1.0f - sat_s((d - 9.6f) / 18.0f)) * (0.001275f * M + 0.0245f) * D;
      model_slot_submit(slots, N - 7, 157, at, qy(2.0f * (0.00275f * M * J + H)), vec3{r, hh, r});
    }
    if (bold && sec < 0.095f) {
      const vec3 gp = P + vec3{0.0f, 1.3f, 0.0f};
      const vec3 to = run.eye - gp;
      const f32 e = length(to);
      const f32 n = (1.0f - sat_s((d - 1.02f) / 4.68f)) * D;
      // Shrinks the glint for a near camera, down to nothing at 3 units, so it does not fill the
      // view.
      const f32 o = sat_s((e - 3.0f) / 11.0f);
      if (0.05f * n * o > 0.01f) {
        const vec3 z = normalize_or_zero(to);
        // x is kept horizontal and z points to the eye, so the thin model faces the camera without
        // rolling.
        const vec3 x = normalize_or_zero(vec3{z.z, 0.0f, -z.x});
        model_slot_submit(slots, N - 6, 169, gp, quat_from_axes(x, cross(z, x), z), vec3{0.17f * n * o, 0.1f * n * o, 0.05f * n * o});
      }
    }
  }
  fx->strike_light_position = P + vec3{0.0f, 4.72f + 2.8f * J, 0.0f};
  fx->strike_light_range = range;
  fx->strike_light_color = heavy ? vec3{0.061f, 0.87f, 1.0f} : vec3{0.246f, 0.486f, 1.0f};
  // Two parts with different fades: a strong one gone about 13 ticks after impact, and a weak
  // afterglow that follows F. The square of D makes the setting weigh more here than in the
  // warning.
  fx->strike_light_intensity = D * D * (16000.0f * (1.0f - sat_s((d - 1.08f) / 11.64f)) + 1900.0f * (1.0f - F));
}

// The pair of module 2 takes precedence over the storm core. Both start at slot N - 505, so only
// one of them may be submitted in a frame.
void back_module_draw(SceneSlots* slots, const MechPose* pose, u32 module, u32 mode, f32 air_weight, u32 storm_core) {
  const u32 N = slots->slot_count;
  const quat hip = pose->hip_rot;
  const bool afterburner_mode = mode == RUN_CAMPAIGN || mode == RUN_RAID || mode == RUN_SURVIVAL;
  if (afterburner_mode && module == 2) {
    const f32 a = air_weight;
    for (u32 i = 0; i < 2; i++) {
      // Mirrors the offset and the roll for the two sides. As air_weight goes from 0 to 1 the
      // pitch goes from -0.26 to -0.57 and the roll from 0.21 to 0.59.
      const f32 s = i == 0 ? -1.0f : 1.0f;
      model_slot_submit(slots, N - 505 + i, 112, pose->pelvis + qrot(hip, vec3{1.35f * s, 1.55f, -1.64f}),
                        hip * qx(-0.26f - 0.31f * a) * qz(-s * (0.21f + 0.38f * a)), uniform(1.0f));
    }
  } else if (storm_core) {
    model_slot_submit(slots, N - 505, 111, pose->pelvis + qrot(hip, vec3{0.0f, 2.05f, -1.81f}), hip, uniform(1.0f));
  }
}

// Kept whole: each drone's parts are placed from the same hover pose, in drawing order.
void support_drones_draw(SceneSlots* slots, KsScene* scene, const SceneReads& reads, const MechPose* pose) {
  const SceneReads* in = &reads;
  const u32 N = slots->slot_count;
  const f32 D = setting(reads, 8), G = 0.05f * D;
  const f32 time = in->mission_time;
  // Plaza marker of a front that has gone on for 4500 ticks, until the pilot reaches the plaza (the
  // front's field repair there is taken once).
  const bool front = in->boss_kind == BOSS_STORM_FRONT || in->boss_kind == BOSS_HIVE_FRONT;
  if (front && ticks_since(in->tick, in->stage_tick) >= 4500.0f && !in->front_repair_used) {
    // The two crossed bars bob together by up to 0.43 around a height of 3; the tall column stays
    // still.
    const f32 b = 0.43f * sinf(3.0f * time);
    segment_draw(slots, N - 508, 170, vec3{-1.41f, 3.0f + b, -70.0f}, vec3{1.41f, 3.0f + b, -70.0f}, 0.59f);
    segment_draw(slots, N - 507, 170, vec3{0.0f, 1.59f + b, -70.0f}, vec3{0.0f, 4.41f + b, -70.0f}, 0.59f);
    segment_draw(slots, N - 506, 170, vec3{0.0f, 0.0f, -70.0f}, vec3{0.0f, 25.0f, -70.0f}, 0.071f);
  }
  back_module_draw(slots, pose, KS_BACK_MODULE, reads.mode, reads.motion.air_weight, reads.storm_core);
  const quat hip = pose->hip_rot;
  // Pods.
  if (in->module_levels[MODULE_MISSILES] != 0 || in->mode == RUN_CAMPAIGN) {
    // The envelope tilts the pods further out: at B = 1 the pitch is -0.67 instead of -0.31, with
    // a mirrored yaw of 0.32.
    const f32 B = drone_deploy_envelope(in->support, in->tick);
    for (u32 i = 0; i < 2; i++) {
      const f32 H = i == 0 ? 1.0f : -1.0f;
      model_slot_submit(slots, N - 61 + i, 102, drone_anchor_point(in->support, in->tick, pose, H), hip * qx(-0.31f - 0.36f * B) * qy(0.32f * H * B),
                        vec3{0.5f, 0.5f, 0.56f});
    }
  }
  // Drones: the step keeps a unit facing where the flight direction would be.
  const u32 levels = in->module_levels[MODULE_DRONES];
  const u32 drones = levels < kMaxDrones ? levels : kMaxDrones;
  for (u32 v = 0; v < drones; v++) {
    const SupportDrone& d = in->support.drones[v];
    vec3 at;
    quat rot;
    // In the hangar, or while the facing is still close to zero, the drone has no usable flight
    // pose and is put at its hover slot with the body's turn.
    if (in->screen != SCREEN_HANGAR && dot(d.facing, d.facing) >= 0.1f) {
      at = d.position;
      rot = turn_onto(d.facing);
    } else {
      at = drone_hover_slot(in->pilot_position, in->pilot_yaw, in->modes.hangar_clock, in->mission_time, in->screen, v);
      rot = pose->body_rot;
    }
    // The sway of up to 0.1 is shifted by the drone's index so they do not rock in step; side
    // speed adds a bank shared by all.
    rot = rot * qz(2.0f * (0.05f * sinf(3.0f * time + (f32)v) + 0.135f * in->motion.side_speed));
    model_slot_submit(slots, N - 59 + 2 * v, 103, at, rot, uniform(1.0f));
    // The remaining flash sets the beam's thickness: a flash of 0.056 gives half strength and a
    // thickness of 0.47.
    const f32 beam = d.flash / 0.112f;
    if (beam > 0.0f) segment_draw(slots, N - 58 + 2 * v, 170, at + qrot(rot, vec3{0.0f, -0.31f, 1.16f}), d.shot_target, 0.94f * beam);
  }
  // Missiles.
  f32 light = 0.0f, range = 11.0f;
  vec3 light_at{};
  const u32 size = in->support.salvo_size;
  const u32 missiles = size < kMaxMissiles ? size : kMaxMissiles;
  for (u32 A = 0; A < missiles; A++) {
    const Missile& m = in->support.missiles[A];
    // Three slots per missile: body, jet and flash. The launch and end flashes can share the third
    // because a missile is in only one of the two branches.
    const u32 base = N - 51 + 3 * A;
    if (m.life > 0.0f) {
      const quat rot = turn_onto(m.direction);
      model_slot_submit(slots, base, 165, m.position, rot, uniform(1.0f));
      const f32 jl = 3.9f + 0.52f * sinf(88.0f * time + 14.0f * (f32)A);
      model_slot_submit(slots, base + 1, 166, m.position - m.direction * 0.78f, rot, vec3{1.37f, 1.37f, jl});
      // The launch flash fades over ticks 1 to 8 after launch; a zero launch_tick means there is
      // none.
      const f32 e = m.launch_tick ? 1.0f - sat_s((ticks_since(in->tick, m.launch_tick) - 1.0f) / 7.0f) : 0.0f;
      if (e * G > 0.0f) {
        // Even missiles flash at one pod and odd ones at the other, with the same side signs as
        // the pods drawn above.
        const vec3 pod = drone_anchor_point(in->support, in->tick, pose, (A & 1u) ? -1.0f : 1.0f);
        model_slot_submit(slots, base + 2, 173, pod, rot, vec3{e * G, e * G, 0.15f * e * D});
        light_at = pod;
        light = 23500.0f * e * D;
      }
    } else if (m.end_tick && ticks_since(in->tick, m.end_tick) < 15.0f && G > 0.0f) {
      const f32 d = ticks_since(in->tick, m.end_tick);
      // The end flash swells from 0.73 to 2.33 in the first 4.5 ticks, while f starts to fade it
      // at 4.35 and brings it to nothing at 15.
      const f32 gg = clamp01(d / 4.5f);
      const f32 f = sat_s((d - 4.35f) / 10.65f);
      const f32 h = ((4.8f - 3.2f * gg) * gg * gg + 0.73f) * (1.0f - f);
      model_slot_submit(slots, base + 2, 173, m.position, turn_onto(-m.direction), vec3{h * G, h * G, 0.135f * h * D});
      const f32 I = 26500.0f * h * D;
      // An end flash takes the shared light only if it outshines what earlier missiles left there.
      if (I > light) {
        light = I;
        light_at = m.position - m.direction * 1.65f;
        range = 15.0f;
      }
    }
  }
  // Light 8 is rebuilt every call, so with no flash its intensity is zero and nothing lingers from
  // the frame before.
  SceneLight* l8 = &scene->lights[8];
  *l8 = SceneLight{};
  l8->position = light_at;
  l8->radius = range;
  l8->color = vec3{1.0f, 0.27f, 0.041f};
  l8->intensity = light;
  // Storm cell arc.
  const f32 arc = in->support.storm_arc_flash;
  if (arc > 0.0f) {
    const vec3 a = in->support.storm_arc_from, b = in->support.storm_arc_to;
    // The wobble is driven by the tick, so the arc changes shape per tick and holds still in
    // frames between.
    const f32 t = (f32)in->tick;
    vec3 prev = a;
    for (u32 i = 1; i <= 12; i++) {
      vec3 p = lerp3(a, b, (f32)i / 12.0f);
      // The last point gets no offset, so the arc ends exactly on its target.
      if (i < 12) {
        const f32 fi = (f32)i;
        p += vec3{0.69f * sinf(0.7f * t + 2.39f * fi), 1.19f * cosf(0.7f * t + 2.39f * fi), 0.45f * sinf(2.1f * t + 7.17f * fi)};
      }
      // Segments 1 to 12 fill slots N - 24 to N - 13, between the ninth missile's last slot and
      // the first strike slot, N - 12.
      segment_draw(slots, N - 25 + i, 170, prev, p, 0.63f * arc + 0.043f);
      prev = p;
    }
  }
}
