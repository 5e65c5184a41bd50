// The scene camera: the shot of each run screen (hangar orbit, the live follow shot with its
// layers, the boss fall and the result screens), the homecoming arrival shots with the flyover,
// and the boom that pulls the finished camera in front of whatever blocks the pilot.
#include <math.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/world/city.h"
#include "engine/ecs/ecs.h"
#include "engine/rendering/renderer.h"
#include "dunmorvale/combat/combat.h"

namespace {

f32 S(f32 x) { return sat_s(x); }
vec3 lerpv(vec3 a, vec3 b, f32 t) { return lerp3(a, b, t); }
vec3 eye_of(const Camera* c) { return vec3{c->pos[0], c->pos[1], c->pos[2]}; }
void eye_set(Camera* c, vec3 e) { c->pos[0] = e.x, c->pos[1] = e.y, c->pos[2] = e.z; }
void look(Camera* c, vec3 t) {
  const f32 p[3] = {t.x, t.y, t.z};
  camera_look_at(c, p);
}
vec3 yawed(f32 yaw, vec3 v) { return qrot(qy(yaw), v); }

// Two framings are mixed by bay_blend: terms scaled by q belong to the orbit and terms scaled by z
// to the bay view. Expressions such as (10.47 - 6.98s)s² are smoothsteps with their height folded
// in, here 3.49 * (3s² - 2s³), so change both constants in the same ratio or the easing no longer
// ends flat.
void hangar_orbit(SceneBuild* g) {
  const SceneReads* in = &g->reads;
  Camera* cam = &g->camera;
  const vec3 P = in->pilot_position;
  const f32 n = in->motion.flow_clock, z = in->modes.bay_blend, q = 1.0f - z;
  const f32 s = clamp01(in->motion.sword_blend), v = s * s * (3.0f - 2.0f * s);
  // X is the angle of the eye around the pilot. The v term carries the negated sway, so with the
  // sword fully out in the orbit view the sine cancels and X settles at hangar_orbit - 0.6 + 0.57
  // + 0.37 = hangar_orbit + 0.34.
  const f32 X = (0.13f * sinf(n / 4.0f) + in->modes.hangar_orbit - 0.6f) * q +
                ((0.57f - 0.13f * sinf(n / 4.0f)) * q + 0.37f) * v;
  const f32 D = (1.25f * expf(-0.52f * n) + 13.31f + (10.47f - 6.98f * s) * s * s) * q + 17.12f * z;
  const f32 T = (8.85f - 5.9f * s) * s * s + 2.52f;
  // The input reaches 0 at a cosine of 0.23 and 1 at 0.96, so this layer acts only while the
  // pilot's yaw lies close to X + 0.105, and v removes it with the sword away.
  const f32 f = S((cosf(in->pilot_yaw - 0.105f - X) - 0.23f) * 1.369863f) * v;
  const bool campaign = in->mode == RUN_CAMPAIGN;
  cam->fov = (campaign ? 38.0f : 56.0f) * q + (campaign ? 51.0f : 60.0f) * z + (29.0f * q + 17.0f * z) * v +
             (6.0f * q + 11.0f * z) * f;
  eye_set(cam, vec3{P.x + D * sinf(X), 0.29f * sinf(0.4f * n) * q + (3.67f - 1.3f * q) * f + 7.11f - 2.02f * z + P.y,
                    P.z + D * cosf(X)});
  // The horizontal shift (-T cos X, T sin X) is perpendicular to the eye's offset (sin X, cos X).
  // It therefore slides the pilot off-centre without changing the distance, and it vanishes as
  // bay_blend reaches 1.
  look(cam, vec3{P.x + (z - 1.0f) * T * cosf(X),
                 (1.23f * z - 2.41f * q) * v + 8.14f - (campaign ? 2.19f : 1.59f) * z + (3.51f - 2.34f * s) * s * s * f +
                     P.y,
                 P.z + T * q * sinf(X)});
}

// Starts from the eye and field of view already in the camera and stacks layers on local copies,
// writing them back once at the end. Setting 5 (A) scales most framing layers, setting 7 (K) the
// kicks and shakes. Order matters: the weight a from the action camera fades several later layers,
// and the entrance blend comes last so that it covers them all.
void follow_shot(SceneBuild* g) {
  const SceneReads* in = &g->reads;
  Camera* cam = &g->camera;
  const f32 A = (f32)g->reads.controls.settings[5], K = (f32)g->reads.controls.settings[7];
  const vec3 P = in->pilot_position;
  const vec3 F = in->motion.pilot_forward, R = in->motion.pilot_right;
  const f32 w = KS_AIM_ZOOM;
  vec3 eye = eye_of(cam);
  f32 fov = cam->fov;
  // 1. Pitch, zoom and the view axis.
  const f32 p = maxf(in->pilot_pitch - 0.37f * w, -1.39f);
  const vec3 d{cosf(p) * F.x, sinf(p), cosf(p) * F.z};
  fov += (87.0f - fov) * w;
  const vec3 u = w > 0.0f ? d : in->gun.aim_dir;
  // The target sits 25 units out, so later target shifts act as small turns: one unit sideways is
  // about 2.3 degrees.
  vec3 target = eye + u * 25.0f;
  // 2, 3. Action camera and the raised view.
  const f32 a = camera_action_offset(*in, &eye, &target, 0.05f * A);
  // The call moves eye and target as well as returning a weight, so a set lens_base skips the
  // whole raised view and not only its wider field of view.
  if (!g->lens_base) fov += 6.5f * camera_overhead_offset(*in, &eye, &target, 0.05f * A * (1.0f - a));
  // 4. Sword framing.
  const f32 g0 = S(in->motion.sword_blend);
  if (g0 > 0.001f) {
    const f32 gg = (1.0f - w) * g0 * (1.0f - a);
    // A ready gun shrinks the sideways shift: with A = 20 and gg = 1 it is 7.55 units at gun_ready
    // 0 and 1.81 at gun_ready 1.
    const f32 k = gg * A * (0.3775f - 0.2869f * in->gun.gun_ready);
    const vec3 pivot = P + vec3{0.0f, 8.5f, 0.0f};
    const vec3 shifted = eye + R * k;
    const f32 fr = city_ray_fraction_wide(&g->reads.city, pivot, shifted - pivot, R);
    // The ray runs from above the pilot to the shifted eye. A clear fraction of 0.94 or more keeps
    // the full shift and 0.8 or less cancels it, which eases the camera off a wall instead of
    // snapping.
    eye += R * (k * S((fr - 0.8f) * 7.142858f));
    fov -= 0.225f * gg * A;
    target.y += 0.0645f * gg * A;
  }
  // 5. Volley lift.
  const u32 volley = in->support.salvo_tick;
  if (volley && !in->input.aim && !in->input.fire_held) {
    const f32 m = ticks_since(in->tick, volley);
    // Rises over 10 ticks, holds until tick 21 and is gone by tick 52. A salvo_tick of 0 means
    // there is no volley to show.
    const f32 h = S(m / 10.0f) * (1.0f - S((m - 21.0f) / 31.0f)) * (1.0f - a);
    fov += 0.27f * h * A;
    target.y += 0.0955f * h * A;
  }
  // 6. Dash, bile strike and reversal pulls while the action camera acts.
  if (a > 0.0f) {
    const u32 dash = scene_dash_tick(in->kick_slash);
    // A dash stays in charge unless a slash began more than 16 ticks after it.
    // camera_action_offset makes the same test, so the two must change together.
    if (dash && dash + 16 >= in->sword.slash_tick) {
      const f32 r = clamp01((ticks_since(in->tick, dash) - 14.0f) / 9.0f);
      fov = lerpf(fov, 54.0f + (18.0f - 12.0f * r) * r * r, a);
    }
    const u32 bile = in->blade_specials.bolt_cut_tick;
    const f32 mb = ticks_since(in->tick, bile);
    if (bile && mb < 28.0f) {
      // Peaks near tick 4.7 and reaches zero near tick 26.5, before the cutoff at 28, so leaving
      // the branch causes no jump. The reversal pull below is built the same way.
      const f32 h = (1.0f - S(0.04591368f * mb - 0.21763085f)) * S(0.21097046f * mb);
      target = lerpv(target, in->blade_specials.cut_point, 0.45f * a * h);
      fov -= 7.0f * a * h;
    }
    const u32 rev = in->sword.reversal_tick;
    const f32 mr = ticks_since(in->tick, rev);
    if (rev && mr < 28.0f) {
      const f32 h = S(0.2314815f * mr) * (1.0f - S(0.044802867f * mr - 0.19354837f));
      const vec3 point = in->boss_kind == BOSS_REGENT ? in->duel.duel_event_point : in->blade_specials.reversal_point;
      target = lerpv(target, point, 0.36f * a * h);
      fov -= 6.4f * a * h;
    }
  }
  // 7. Lunge and sword draw.
  fov += (0.33f * lunge_envelope(in->sword.lunge_tick, in->tick) + 0.165f * in->weapons.lunge_weight) * A;
  // 9. Heavy-shot kick.
  const f32 kt = in->shared.sunbreak_flash;
  // A band over sunbreak_flash: zero up to 0.19, full at 0.31 and zero again from 0.38.
  const f32 kw = (1.0f - S((kt - 0.31f) * 14.285716f)) * S((kt - 0.19f) * 8.333333f);
  fov += 0.28f * K * kw;
  // 10. Hit flinch.
  const f32 fl = hit_flinch_curve(in->pilot_hit.hit_tick, in->pilot_hit.hit_strength, in->tick, in->module_levels[MODULE_DAMPERS]) * K;
  // Only the part of the hit along the pilot's right axis turns the view sideways, so a hit from
  // straight ahead or behind gives just the vertical and field of view change.
  const f32 j = fl * dot(R, in->pilot_hit.hit_dir);
  target += R * (-0.0365f * j);
  target.y += -0.0215f * fl + 0.0605f * K * kw;
  fov += 0.1135f * fl;
  // 11. Impact shake: the last impact of the pilot's attacks (the hit-stop record the combat step
  // keeps) kicks the target sideways toward its side and changes the field of view, light hits
  // wider and heavy hits tighter.
  const u32 impact = in->hit_serial;
  if (K > 0.0f && impact != 0 && ticks_since(in->tick, impact) < 13.0f) {
    // step_alpha adds the fraction of a tick, so the shake moves smoothly between simulation
    // steps.
    const f32 x = ticks_since(in->tick, impact) + g->reads.step_alpha;
    const f32 b = clamp01((x - 3.0f) / 2.0f);
    // Starts at K and falls to zero over 5 ticks, while a rebound of the opposite sign grows over
    // ticks 3 to 5 and fades out by tick 12. At x = 5 it is 1 - 1 - 0.28 = -0.28 times K, so every
    // shift below briefly reverses.
    const f32 e = (1.0f - S(x / 5.0f) - (0.84f - 0.56f * b) * b * b * (1.0f - S((x - 5.0f) / 7.0f))) * K;
    const u32 kind = in->hit_level;
    // These values serve the levels that have no line of their own below.
    f32 c1 = -0.012035f, c2 = 0.025315f, gain = 0.0415f;
    if (kind == HIT_LEVEL_LIGHT) c1 = -0.00377f, c2 = 0.00793f, gain = 0.013f;
    if (kind == HIT_LEVEL_MEDIUM) c1 = -0.00667f, c2 = 0.01403f, gain = 0.023f;
    if (kind == HIT_LEVEL_BREAK) c1 = -0.01073f, c2 = 0.02257f, gain = 0.037f;
    if (kind == HIT_LEVEL_FINISHER) c1 = -0.01711f, c2 = 0.03599f, gain = 0.059f;
    // Despite its name this also takes in levels up to HIT_LEVEL_HEAVY and the break level. They
    // lift the target and widen the view at first, while the rest drop the target, tighten the
    // view and swing further sideways.
    const bool light = kind <= HIT_LEVEL_HEAVY || kind == HIT_LEVEL_BREAK;
    const f32 strength = in->damage.hit_stop_strength;
    const f32 G = gain * e * strength;
    target += R * (G * (light ? 0.31f : 0.78f) * in->damage.hit_stop_side);
    target.y += e * (light ? c2 : c1) * strength;
    fov += light ? 1.46f * G : -2.3f * G;
  }
  // 12. Impact pulse.
  const f32 L = in->impacts.impact_pulse;
  fov -= 0.1275f * K * L * L + 2.0f * a;
  target.y += 0.017f * K * L * L * sinf(14.0f * (1.0f - L));
  // 13. Boss entrance framing.
  const f32 y = 0.05f * A * in->camera.intro_camera_weight;
  const f32 Rt = in->entrance_time;
  if (y > 0.0f && Rt > 0.0f) {
    const bool vazer = in->boss_kind == BOSS_STORM;
    eye = lerpv(eye, vec3{P.x - 6.4f - 0.8f * (3.0f - Rt), P.y + (vazer ? 6.0f : 8.2f - Rt), P.z - 11.0f - 2.0f * (3.0f - Rt)},
                y);
    const BossBody boss_body = in->boss_body;
    vec3 b = vazer ? boss_core_point(boss_body) : in->boss_position + vec3{0.0f, in->boss_kind == BOSS_EMPRESS ? 19.0f : 13.0f, 0.0f};
    b.y = maxf(b.y, 10.0f);
    // Placed 25 units from the blended eye, the same reach as the follow target, so the lerp mixes
    // view directions and the boss's distance does not skew it.
    const vec3 toward = eye + normalize_or_zero(b - eye) * 25.0f;
    target = lerpv(target, toward, y);
    fov = lerpf(fov, vazer ? 53.0f : 45.0f, y);
  }
  eye_set(cam, eye);
  cam->fov = fov;
  look(cam, target);
}

// Both variants depend only on down_ticks and the boss's pose and keep no state, so the same tick
// gives the same frame. The behemoth is filmed in its own yaw frame, the eye easing from (34, 8,
// -68) to (13, 16, -77) over 163 ticks. Other bosses get an eye in world coordinates: tick 60
// gives (-4, 13, -67) with a field of view of 55.
void boss_fall_shot(SceneBuild* g) {
  const SceneReads* in = &g->reads;
  Camera* cam = &g->camera;
  const f32 M = (f32)in->down_ticks;
  if (in->boss_kind == BOSS_BEHEMOTH) {
    const f32 u = clamp01(M / 163.0f);
    const f32 W = (63.0f - 42.0f * u) * u * u, Z = (24.0f - 16.0f * u) * u * u;
    // The shake waits 1.2667 seconds. Its sine starts at zero, so it comes in without a step, and
    // the exponential then damps it.
    const f32 x = maxf(0.0f, M / kTicksPerSecond - 1.2667f);
    const f32 shake = 0.06f * (f32)g->reads.controls.settings[7] * sinf(43.0f * x) * expf(-6.0f * x);
    const vec3 bp = in->boss_position;
    eye_set(cam, bp + yawed(in->boss_yaw, vec3{34.0f - W, Z + 8.0f + shake, -68.0f - (27.0f - 18.0f * u) * u * u}));
    cam->fov = Z + 51.0f;
    // Aiming 52% of the way to the boss keeps the same direction but shortens the lever, so the
    // sideways slide below, up to 23 units over ticks 93 to 163, turns the view more strongly.
    vec3 t = lerpv(eye_of(cam), bp + vec3{0.0f, 12.0f, 0.0f}, 0.52f);
    const f32 gg = clamp01((M - 93.0f) / 70.0f);
    if (M > 93.0f) t += vec3{-cosf(in->boss_yaw), 0.0f, sinf(in->boss_yaw)} * ((69.0f - 46.0f * gg) * gg * gg);
    look(cam, t);
    return;
  }
  const BossBody boss_body = in->boss_body;
  vec3 point = boss_core_point(boss_body);
  point.y = maxf(point.y, 6.0f);
  eye_set(cam, vec3{0.15f * M - 13.0f, 0.05f * M + 10.0f, -67.0f});
  cam->fov = 59.0f - M / 15.0f;
  look(cam, point);
}

// The raid shot hangs its eye on the lift point but aims relative to the pilot, so it follows the
// two as they part. The other modes place both ends in the pilot's yaw frame and keep the same
// side of the pilot whatever way it faces.
void result_shot(SceneBuild* g) {
  const SceneReads* in = &g->reads;
  Camera* cam = &g->camera;
  const vec3 P = in->pilot_position;
  const f32 A = (f32)g->reads.controls.settings[5];
  if (in->mode == RUN_RAID) {
    const f32 climb = (f32)in->modes.raid_result_ticks;
    const f32 r = clamp01(climb / 113.0f), k = clamp01((climb - 55.0f) / 58.0f);
    const vec3 l = in->modes.raid_lift_point;
    // Over 113 ticks the eye goes from (-20, 4, -32) to (0.6A - 20, 30, -44) relative to the lift
    // point. The aim shift k starts only at tick 55.
    eye_set(cam, vec3{A * (0.15f - 0.1f * r) * 12.0f * r * r - 20.0f + l.x, (78.0f - 52.0f * r) * r * r + l.y + 4.0f,
                      -32.0f - (36.0f - 24.0f * r) * r * r + l.z});
    cam->fov = (18.0f - 12.0f * r) * r * r + 53.0f;
    look(cam, P + vec3{(-50.7f + 33.8f * k) * k * k, (1.98f - 1.32f * k) * k * k + 11.0f, (12.0f - 8.0f * k) * k * k});
  } else if (in->mode == RUN_GAUNTLET) {
    const f32 h = 1.0f - expf(-0.56f * in->motion.flow_clock);
    cam->fov = 51.0f - 0.2f * h * A;
    eye_set(cam, P + yawed(in->pilot_yaw, vec3{-8.0f + 0.175f * h * A, 3.7f + 0.0425f * h * A, 17.5f + 0.03f * h * A}));
    look(cam, P + yawed(in->pilot_yaw, vec3{5.4f, 6.0f, 1.5f}));
  } else {
    cam->fov = 51.0f;
    eye_set(cam, P + yawed(in->pilot_yaw, vec3{-12.0f, 6.0f, 15.0f}));
    look(cam, P + yawed(in->pilot_yaw, vec3{4.0f, 6.0f, 3.0f}));
  }
}

// Flagship position at a homecoming tick (craft 0 of the flyover).
vec3 craft_position(u32 i, f32 f, f32* t_out) {
  static const f32 kOffset[5] = {0.0f, 0.89f, 1.31f, 2.29f, 2.71f};
  static const f32 kX[5] = {-8.0f, -23.0f, 23.0f, -14.0f, 14.0f};
  static const f32 kY[5] = {32.0f, 34.0f, 42.0f, 45.0f, 53.0f};
  const f32 t = f / kTicksPerSecond - kOffset[i] - 2.67f;
  *t_out = t;
  const f32 x = i == 0 ? kX[0] - 14.0f * t : kX[i] - (14.0f * t + 8.0f);
  return vec3{x, kY[i] + 1.37f * t * t, -48.0f - 41.0f * t};
}

}  // namespace

void scene_camera_start(Camera* camera) {
  CameraDesc cd{};
  cd.position[0] = -4.0f, cd.position[1] = 11.0f, cd.position[2] = -208.0f;
  cd.target[0] = -4.0f, cd.target[1] = 7.0f, cd.target[2] = -165.0f;
  cd.fov = 63.0f;
  *camera = camera_init(&cd);
  // Set after camera_init, because the assignment above replaces the whole camera.
  camera->far_plane = 1200.0f;
}

// The position is stored first because camera_look_at receives only the target and has to take the
// eye from the camera.
void scene_camera_aim(Camera* camera, vec3 eye, vec3 target, f32 fov) {
  camera->pos[0] = eye.x;
  camera->pos[1] = eye.y;
  camera->pos[2] = eye.z;
  camera->fov = fov;
  const f32 t[3] = {target.x, target.y, target.z};
  camera_look_at(camera, t);
}

// Returns the weight actually applied. On 0 neither eye nor target has been written, so the caller
// can go on with its own shot. Otherwise the eye becomes a blend from camera_eye towards an offset
// beside the pilot, and the target is blended by the same weight.
f32 camera_action_offset(const SceneReads& reads, vec3* eye, vec3* target, f32 a) {
  const SceneReads* in = &reads;
  const KsCity* city = &reads.city;
  const u32 dash_tick = scene_dash_tick(in->kick_slash);
  const bool dash = dash_tick != 0 && dash_tick + 16 >= in->sword.slash_tick;
  const f32 d = dash ? 0.0f : in->weapons.lunge_weight;
  const bool aim = in->input.aim != 0, fire = in->input.fire_held != 0;
  const f32 slash = KS_SLASH_CAM * (aim ? 0.32f : 1.0f);
  MechActionWeights wt;
  mech_action_weights(&wt, in->pose, 0.75f - in->sword.swing_phase);
  const f32 k0 = maxf(0.73f * wt.kick_swing, wt.stomp_impact);
  const f32 k = k0 * ((aim || fire) ? 0.28f : 1.0f);
  // The strongest trigger wins instead of the sum. A dash gives no weight by itself: it zeroes d
  // and relies on the slash or kick term to open the shot.
  f32 W = (1.0f - KS_AIM_ZOOM) * maxf(d, maxf(k, slash)) * a;
  if (in->boss_phase != 0) W *= 0.51f;
  if (W <= 0.0f) return 0.0f;
  const f32 sp = in->sword.swing_phase;
  const f32 c = clamp01((0.725f - sp) / 0.155f);
  // As swing_phase falls, s rises between 0.725 and 0.57, holds, then fades from 0.38 down to
  // 0.01.
  const f32 s = S(c) * (1.0f - S((0.38f - sp) / 0.37f));
  const vec3 F = in->motion.pilot_forward, R = in->motion.pilot_right;
  const vec3 P = in->pilot_position + vec3{0.0f, 8.5f, 0.0f};
  const f32 air = in->motion.air_weight;
  f32 f, r, h;
  f32 n = 0.0f;
  if (!dash) {
    if (in->motion.threat_near) {
      f = 4.0f * s - 16.0f;
      r = 13.5f;
    } else {
      f = 4.7f * s - 14.1f;
      r = 0.89f * s - 15.8f;
    }
    h = 0.6f - 2.05f * s + 3.4f * air;
    if (in->sword.sword_drawn || d > 0.01f) {
      const f32 b = maxf(S(d / 0.26f), S(in->motion.sword_blend));
      f = lerpf(f, 6.9f * s - 12.7f, b);
      r = lerpf(r, 3.8f * s + 16.2f, b);
      h = lerpf(h, 0.35f - 3.3f * s + 0.9f * air, b);
    }
  } else {
    n = ticks_since(in->tick, dash_tick);
    const f32 c1 = clamp01((n - 10.0f) / 22.0f), c2 = clamp01((n - 29.0f) / 15.0f), c3 = clamp01((n - 7.0f) / 14.0f),
              c4 = clamp01((n - 22.0f) / 19.0f);
    // Offsets f (forward), r (right) and h (up) are timed in ticks since the dash: f sweeps from 8
    // behind to 12.5 ahead over ticks 10 to 32, and the weight fades out over ticks 48 to 66.
    W *= 1.0f - S((n - 48.0f) / 18.0f);
    f = 20.5f * S(c1) - 8.0f;
    r = 18.8f - 0.6f * S(c1) + 1.32f * S(c3) * (1.0f - S(c2));
    h = 5.28f * S(c4) + 1.03f * S(c1) - 0.67f * S(c3) * (1.0f - S(c2)) - 6.57f;
  }
  // Any kick or stomp overwrites the offsets chosen above, dash included. The slam below blends
  // over the result instead.
  if (k0 > 0.0f) {
    f = -11.5f - 3.0f * wt.stomp_impact;
    r = 17.0f + 2.0f * wt.stomp_impact;
    h = (7.8f - 6.4f * wt.stomp_strength) * wt.stomp_impact - 2.3f;
  }
  if (wt.slam_slash > 0.0f) {
    f = lerpf(f, -6.5f, wt.slam_slash);
    r = lerpf(r, 24.0f, wt.slam_slash);
    h = lerpf(h, 1.72f, wt.slam_slash);
  }
  const vec3 O = F * f + R * r + vec3{0.0f, h, 0.0f};
  W *= S((city_ray_fraction_wide(city, P, O, R) - 0.55f) / 0.38f);
  const vec3 Cu = in->camera.camera_eye - P;
  // A blocked view retries at half the weight, closer to the current camera: 0.8, 0.4, 0.2 and so
  // on. After six failures the shot is dropped with nothing written.
  for (u32 attempt = 0; attempt < 6; attempt++, W *= 0.5f) {
    if (W <= 0.001f) return 0.0f;
    vec3 N = lerpv(Cu, O, W);
    // A straight blend cuts the corner past the pilot. Two perpendicular 16-unit offsets at W =
    // 0.5 give a length of 11.3, and this restores 16 so the camera swings round in an arc. The
    // 0.1 floor avoids dividing by zero.
    if (dash || d > 0.01f) N = N * (lerpf(length(Cu), length(O), W) / maxf(length(N), 0.1f));
    if (city_ray_fraction_wide(city, P, N, R) < 0.93f) continue;
    *eye = P + N;
    f32 q = 5.7f + 0.59f * s;
    f32 y = in->pilot_position.y + (in->motion.threat_near ? 7.4f : 5.23f - 0.34f * s) +
            (5.52f - 6.52f * wt.slam_strength) * wt.slam_slash;
    if (k0 > 0.0f) q += -2.42f - 2.14f * wt.stomp_impact;
    y += F.y * q;
    if (dash) {
      y = in->pilot_position.y + 4.89f;
      q = 3.0f * S((n - 19.0f) / 10.0f) + 1.1f;
    }
    vec3 T{in->pilot_position.x + F.x * q, y, in->pilot_position.z + F.z * q};
    if (dash && KS_DASH_HIT_TICK) T = lerpv(T, KS_DASH_POINT, 0.28f * S(ticks_since(in->tick, KS_DASH_HIT_TICK) / 10.0f));
    *target = lerpv(*target, T, W);
    // W may have been halved, so the caller fades its other layers by what was really used.
    return W;
  }
  return 0.0f;
}

// Lifts the eye up, back and to the camera_side, returning the weight that fits. It fades out with
// the sword drawn or the aim zoom in. The travel path from the old eye is tested first, then the
// line of sight from the pilot to the new eye.
f32 camera_overhead_offset(const SceneReads& reads, vec3* eye, vec3* target, f32 w) {
  const SceneReads* in = &reads;
  const KsCity* city = &reads.city;
  f32 m = (1.0f - S(in->motion.sword_blend)) * (1.0f - KS_AIM_ZOOM) * w * in->camera.ground_assist_weight;
  if (m < 0.001f) return 0.0f;
  const vec3 F = in->motion.pilot_forward, R = in->motion.pilot_right;
  const vec3 P = in->pilot_position + vec3{0.0f, 8.5f, 0.0f};
  const vec3 D = R * (5.1f * in->camera_side) - F * 3.9f + vec3{0.0f, 8.7f, 0.0f};
  const f32 r = city_ray_fraction(city, *eye, D * m);
  // The 0.1 margin is in units of m, not distance. D is about 10.8 long for a side of 1 or -1, so
  // the eye stops roughly one unit short of the obstacle.
  if (r < 1.0f) m = maxf(r * m - 0.1f, 0.0f);
  auto passes = [&](f32 amount) { return city_ray_fraction_wide(city, P, *eye + D * amount - P, R) >= 0.94f; };
  if (!passes(m)) {
    f32 lo = 0.0f, hi = m, best = 0.0f;
    // Bisection narrows the weight to 1/32 of m. best moves only on a passing test, so if none
    // passes m becomes 0 and the eye stays put.
    for (u32 i = 0; i < 5; i++) {
      const f32 mid = 0.5f * (lo + hi);
      if (passes(mid)) {
        best = mid;
        lo = mid;
      } else {
        hi = mid;
      }
    }
    m = best;
  }
  *eye += D * m;
  *target += R * (2.85f * in->camera_side * m) - vec3{0.0f, 6.36f * m, 0.0f};
  return m;
}

// The order decides overlaps: a boss fall beats the result screen. A campaign homecoming result
// falls through to the follow shot, which camera_update then overwrites with its arrival shots.
void camera_shot(SceneBuild* g) {
  const SceneReads* in = &g->reads;
  if (in->screen == SCREEN_HANGAR) {
    hangar_orbit(g);
  } else if (g->scene.boss_fall_shot) {
    boss_fall_shot(g);
  } else if (in->screen == SCREEN_RESULT && !(in->mode == RUN_CAMPAIGN && in->modes.homecoming_result)) {
    result_shot(g);
  } else {
    follow_shot(g);
  }
}

void camera_update(SceneBuild* g) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  const f32 f = (f32)in->modes.homecoming_ticks;
  u32 shot = 0;
  if (in->screen == SCREEN_RESULT && in->mode == RUN_CAMPAIGN && in->modes.homecoming_result) shot = f < 199.0f ? 1u : f < 332.0f ? 2u : 3u;
  // Runs once per change of shot, including the return to 0, so cuts are counted and the renderer
  // and focus are told only on the frame of the cut.
  if (shot != sc->arrival_shot) {
    sc->camera_cuts++;
    if (g->renderer) renderer_camera_cut(g->renderer);
    sc->arrival_shot = shot;
    const f32 start = shot == 2 ? 11.0f : 21.0f;
    dof_set(&g->scene, g->renderer, (shot >= 2 || in->screen == SCREEN_HANGAR) ? 2u : 0u, start, start + 16.0f, 7.0f);
  }
  if (!shot) return;
  Camera* cam = &g->camera;
  const f32 v = (f32)g->reads.controls.settings[5];
  const vec3 Q = in->pilot_position;
  if (shot == 1) {
    const f32 gg = S(f / 193.0f) * v;
    f32 t;
    const vec3 flagship = craft_position(0, f, &t);
    eye_set(cam, Q + vec3{0.3f * gg - 9.0f, 0.076f * gg + 3.1f, 0.3f * gg - 17.0f});
    cam->fov = 53.0f + 0.65f * gg;
    // With v = 20 the blend ends at 0.00205 * 400 = 0.82, so the view swings most of the way to
    // the flagship but keeps some of the pilot's side.
    look(cam, lerpv(Q + vec3{-5.0f, 10.0f, 4.0f}, flagship, 0.00205f * gg * gg));
  } else if (shot == 2) {
    // The ease starts at tick 173, ahead of the cut at 199, so the shot is already moving when it
    // appears. The third shot does the same, starting at 303 for a cut at 332.
    const f32 gg = S((f - 173.0f) / 207.0f) * v;
    eye_set(cam, Q + vec3{0.23f * gg - 8.1f, 0.08f * gg + 6.8f, -8.5f - 0.15f * gg});
    cam->fov = 36.0f + 0.3f * gg;
    look(cam, Q + vec3{0.45f, 9.35f - 0.0115f * gg, 0.14f});
  } else {
    const f32 gg = S((f - 303.0f) / 175.0f) * v;
    const f32 e = S((f - 397.0f) / 83.0f);
    eye_set(cam, Q + vec3{0.18f * gg - 5.5f, 0.12f * gg + 2.9f, -18.5f - 0.145f * gg});
    cam->fov = 53.0f - 0.4f * gg;
    look(cam, Q + vec3{-0.41f - 5.87f * e, 5.48f - 0.44f * e, 1.7f});
  }
  if (f < 480.0f) homecoming_flyover_draw(&g->slots, in->modes.homecoming_ticks);
}

// Each craft uses five consecutive slots, one body and four attached parts, in the 25 slots from
// slot_count - 605. The subtraction is unsigned, so slot_count must be at least 605.
void homecoming_flyover_draw(SceneSlots* slots, u32 homecoming_ticks) {
  const u32 N = slots->slot_count;
  const f32 f = (f32)homecoming_ticks;
  // Must match the table in craft_position, so that the roll below runs on each craft's own clock.
  static const f32 kOffset[5] = {0.0f, 0.89f, 1.31f, 2.29f, 2.71f};
  // A turn of about 198.85 degrees about y, which points local +Z along the path's ground
  // direction (-14, -41).
  const quat K{0.0f, 0.9865003f, 0.0f, -0.1637591f};
  for (u32 i = 0; i < 5; i++) {
    f32 t;
    const vec3 at = craft_position(i, f, &t);
    // Limits t to about -5.34 to 1.83 seconds, or z from 171 down to -123. Craft outside that
    // range submit nothing.
    if (!(41.0f * t >= -219.0f && 41.0f * t <= 75.0f)) continue;
    const quat rot = K * qx(-0.069f * t) * qz(0.094f * sinf(1.12f * (f / kTicksPerSecond - kOffset[i]) + (f32)i));
    const bool flagship = i == 0;
    const f32 scale = flagship ? 1.0f : 0.71f;
    const u32 slot = N - 605 + 5 * i;
    model_slot_submit(slots, slot, flagship ? 133u : 135u, at, rot, vec3{scale, scale, scale});
    for (u32 j = 0; j < 4; j++) {
      const f32 sx = (j & 1u) ? -1.0f : 1.0f;
      const vec3 local = flagship ? vec3{11.7f * sx, -3.7f, j < 2 ? 10.0f : -10.0f}
                                  : (j < 2 ? vec3{8.5f * sx, -1.84f, 4.9f} : vec3{10.6f * sx, -1.84f, -5.6f});
      const f32 wave = 0.68f * sinf(0.4833333f * f + (f32)j + (f32)i);
      const vec3 fs = flagship ? vec3{5.4f, 5.4f, 13.8f + wave} : vec3{3.2f, 3.2f, 7.3f + wave};
      // The part's position scales with the craft but its size fs does not. The j and i phases
      // keep the parts from pulsing or spinning in step.
      model_slot_submit(slots, slot + 1 + j, 172, at + qrot(rot, local * scale), rot * qx(-1.18f) * qz(0.04f * f + (f32)j),
                        fs);
    }
  }
}

// Works on the finished camera, so it must run after the shot is set. City geometry pulls the eye
// in at once through fc, while bosses and hunters act through the smoothed boom_pull. Where the
// boom does not apply, the pull is cleared so that no old value leaks into the next shot.
void camera_boom(SceneBuild* g) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  if (g->study_kind || in->stress || in->screen > SCREEN_RANK_UP || in->entrance_time > 0.0f) {
    sc->boom_pull = 0.0f;
    return;
  }
  Camera* cam = &g->camera;
  const vec3 E = eye_of(cam);
  const vec3 P = in->pilot_position + vec3{0.0f, 8.5f, 0.0f};
  vec3 V = E - P;
  const f32 dist = length(V);
  if (dist < 0.5f) return;
  span_ceiling_clamp(P, &V);
  f32 fc = city_ray_fraction_wide(&g->reads.city, P, V, in->motion.pilot_right);
  // Nearly clear rays count as clear, so light grazes do not make the camera twitch.
  if (fc > 0.944f) fc = 1.0f;
  f32 p = 0.0f;
  if (in->boss_phase != 0 && in->boss_kind == BOSS_BEHEMOTH) {
    const vec3 bp = in->boss_position;
    p = segment_box_occlusion(E, P,
                              vec3{bp.x, bp.y + in->attack.boss_bob - 6.7f * in->attack.boss_crouch + 13.0f, bp.z},
                              vec3{15.0f, 13.0f, 18.0f});
  }
  EcsWorld* w = g->world;
  if (w) {
    const u64 component = ecs_component_register(w, sizeof(KsEnemy), 4, "KsEnemy");
    for (u32 i = 0; i < g->hunter_count && p < 1.0f; i++) {
      const KsEnemy* e = (const KsEnemy*)ecs_get_component(w, g->hunter_entities[i], component);
      // Missing or dead hunters and kinds up to HUNTER_MIRE never pull the camera.
      if (!e || !(e->hit_points > 0.0f) || e->kind <= HUNTER_MIRE) continue;
      vec3 aim;
      hunter_aim_point(&aim, e);
      p = maxf(p, segment_box_occlusion(E, P, aim, e->kind == HUNTER_SHRIEKER ? vec3{5.0f, 3.0f, 4.0f} : vec3{4.0f, 4.0f, 5.0f}));
    }
  }
  if (g->reads.frame_steps) {
    // Closes in faster than it lets go: after 0.1 seconds it has covered about 86% of the way in,
    // but only 45% of the way out. With no frame steps the pull is held.
    const f32 rate = p > sc->boom_pull ? 20.0f : 6.0f;
    sc->boom_pull = lerpf(sc->boom_pull, p, 1.0f - expf(-rate * (f32)g->reads.frame_steps / kTicksPerSecond));
  }
  // The tighter limit wins. Enemies shorten the boom by at most 26%, walls by as much as the ray
  // demands.
  const f32 k = minf(fc, 1.0f - 0.26f * sc->boom_pull);
  const vec3 ne = P + V * k;
  if (length(ne - E) <= 0.01f) return;
  // The view axis has to be read before look changes the rotation, because the new aim point is
  // laid along it.
  const vec3 view = qrot(quat{cam->rot[0], cam->rot[1], cam->rot[2], cam->rot[3]}, vec3{0.0f, 0.0f, -1.0f});
  eye_set(cam, ne);
  // Widening makes up for the closer eye: k = 0.74 adds 8.3 degrees, and the cap of 12 is reached
  // at k = 0.625.
  cam->fov += minf(32.0f * (1.0f - k), 12.0f);
  // The aim point lies on the old axis from the old eye, at least 25 units out, so what the pilot
  // was centred on stays centred after the pull.
  look(cam, E + view * maxf(dist, 25.0f));
}
