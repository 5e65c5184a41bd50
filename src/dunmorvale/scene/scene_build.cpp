// The frame's world picture, built from the run record once per frame on lane 0: the snap
// decision, the city and depth-of-field presets, the camera shot and its smoothing, the scene's
// lights, the pilot frame with its weapon and sword, the hangar set, the world effects, then
// the occlusion pass. Without a renderer every slot is kept all the same and no call is made.
#include <math.h>
#include <string.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/modes/raid.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "dunmorvale/scene/world_look.h"
#include "engine/rendering/renderer.h"
#include "lib/log.h"

namespace {

constexpr quat kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

f32 setting(const SceneBuild* g, u32 i) { return (f32)g->reads.controls.settings[i]; }
f32 flashes(const SceneBuild* g) { return setting(g, 8); }

// The rotation of two blends on the shorter path: the second negated when the dot product is
// negative, the first kept when they coincide, a plain blend when the angle is tiny.
quat slerp_short(quat a, quat b, f32 t) {
  f32 d = qdot(a, b);
  if (d < 0.0f) {
    b = qscale(b, -1.0f);
    d = -d;
  }
  if (d >= 1.0f) return a;
  const f32 theta = acosf(d);
  const f32 s = sinf(theta);
  if (s < 0.001f) return qadd(qscale(a, 1.0f - t), qscale(b, t));
  return qadd(qscale(a, sinf((1.0f - t) * theta) / s), qscale(b, sinf(t * theta) / s));
}

void put(SceneBuild* g, u32 slot, u32 kind, vec3 p, quat r, vec3 s) { model_slot_submit(&g->slots, slot, kind, p, r, s); }
vec3 uniform(f32 s) { return vec3{s, s, s}; }

void light_set(SceneLight* l, vec3 p, f32 radius, vec3 color, f32 intensity) {
  memset(l, 0, sizeof *l);
  l->position = p;
  l->radius = radius;
  l->color = color;
  l->intensity = intensity;
}

// The overdrive weight that opens the radiator fins and tints the vent light: the fins open
// over the first 16 ticks of the overdrive and close over its last 23.
f32 overdrive_weight(const SceneReads* in, u32 screen_hides) {
  if (screen_hides) return 0.0f;
  const f32 t = (f32)in->overdrive.overdrive_ticks;  // ticks left
  const f32 L = (f32)in->module_levels[MODULE_OVERDRIVE];
  const f32 r = clamp01((45.0f * L + 480.0f - t) / 16.0f);
  return r * r * (3.0f - 2.0f * r) * sat_s(t / 23.0f);
}

// ---- snap, city and depth of field --------------------------------------------------------

void camera_cut(SceneBuild* g) {
  g->scene.camera_cuts++;
  if (g->renderer) renderer_camera_cut(g->renderer);
}

void city_show(SceneBuild* g, u32 shown) {
  g->scene.city_hidden = !shown;
  if (g->renderer && g->scene.city_instance) model_instance_set_visible(g->renderer, g->scene.city_instance, shown);
}

void snap_decision(SceneBuild* g) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  const u32 screen = in->screen;
  const bool bay = in->mode == RUN_CAMPAIGN && screen == SCREEN_BOSS_DOWN;
  g->slot_snap = !sc->prev_scene_live || in->run_started || screen != sc->prev_screen || (screen != SCREEN_LIVE && screen != SCREEN_HANGAR) ||
                 bay;
  sc->prev_screen = screen;
  sc->prev_scene_live = !bay;
}

void post_presets(SceneBuild* g) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  const u32 gauntlet = in->screen == SCREEN_RESULT && in->mode == RUN_GAUNTLET;
  const u32 changed = gauntlet != sc->gauntlet_result;
  if (changed) camera_cut(g);
  sc->gauntlet_result = gauntlet;
  const u32 hangar = in->screen == SCREEN_HANGAR;
  if (hangar || sc->city_hidden || changed) {
    const f32 start = gauntlet ? 21.0f : 4.3f * in->modes.bay_blend + 14.4f;
    dof_set(&g->scene, g->renderer, hangar || gauntlet ? 2u : 0u, start, start + 11.0f, 9.0f);
  }
  if (hangar != sc->city_hidden) {
    camera_cut(g);
    city_show(g, !hangar);
  }
}

// ---- hangar set -----------------------------------------------------------------------------

// The hangar's life on the flow clock's frames: welding sparks and their flashes high on one
// side (the side swaps every 130 frames), a flame with its smoke column and a rare flash deep in
// the bay, embers over the frame and a ring of dust kicked up beside it.
void hangar_ambience(SceneBuild* g) {
  const u32 s = g->reads.frame_steps;
  if (s < 1) return;
  const KsEffects* e = &g->effects;
  const vec3 P = g->reads.pilot_position;
  const f32 F = (f32)g->reads.controls.settings[KS_SETTING_COMBAT_FLASHES];
  const f32 clock = roundf(60.0f * g->reads.motion.flow_clock);
  const u32 n = clock > 0.0f ? (u32)clock : 0u;
  const f32 side = (n / 130) % 2 ? 1.0f : -1.0f;
  const vec3 weld = P + vec3{5.6f * side, 10.2f, -8.42f};
  const vec3 bay = P + vec3{13.4f, 10.0f, -33.0f};
  if (n % 130 <= 22 && F > 0.0f) {
    FxBurst(2 * s, weld).mul(0.45f, 0.69f).on(&g->effects, e->fx_sparks);
    if (n % 5 < s) FxBurst(1, weld).color(0.3f, 0.7f, 1.0f, 0.045f * F).mul(0.0f, 0.41f).on(&g->effects, e->fx_flash_large);
  }
  if (n % 4 < s) {
    FxBurst(1, bay).mul(0.31f, 1.58f).on(&g->effects, e->fx_flame);
    FxBurst(1, bay).mul(0.74f, 0.85f).on(&g->effects, e->fx_smoke_column);
  }
  if (n % 313 < s && F > 0.0f) FxBurst(1, bay).color(1.0f, 0.58f, 0.21f, 0.035f * F).mul(0.0f, 4.0f).on(&g->effects, e->fx_flash_large);
  if (n % 3 < s) FxBurst(2, P + vec3{0.0f, 8.0f, 2.0f}).color(1.0f, 0.84f, 0.6f, 0.7f).mul(0.12f, 0.31f, 4.0f).on(&g->effects, e->fx_embers);
  if (n % 174 < 52 && n % 4 < s)
    FxBurst(2, P + vec3{-5.0f * side, 0.3f, -3.0f}).color(0.81f, 0.91f, 1.0f, 0.38f).mul(0.37f, 1.42f).on(&g->effects, e->fx_dust_ring);
}

void hangar_set(SceneBuild* g) {
  const SceneReads* in = &g->reads;
  const vec3 P = in->pilot_position;
  put(g, 19, 56, P, kIdentity, uniform(1.0f));
  put(g, 108, 57, P, qy(in->modes.view_yaw), uniform(1.0f));
  hangar_ambience(g);
}

// ---- the pilot frame --------------------------------------------------------------------------

struct FrameParts {
  MechPose pose;
  MechGunPose gun;
  BladePose blade;
  u32 base;  // kit base kind: 0, 60 or 77
  u32 kit0;
  vec3 weapon_point;
  quat weapon_rot;
};

u32 kit_base(u32 kit) { return kit == 1 ? 60u : kit == 2 ? 77u : 0u; }

// The ward module while it is fitted: its base on the hip, the emitter that opens as the ward is
// raised and folds after the last hit, and the impact flash toward the last hit.
void frame_ward(SceneBuild* g, const FrameParts& f) {
  const SceneReads* in = &g->reads;
  if (in->module_levels[MODULE_SHIELD] == 0) return;
  const u32 E = g->hunter_count;
  const MechPose& p = f.pose;
  const f32 h = in->damage.ward_hit_tick ? ticks_since(in->tick, in->damage.ward_hit_tick) : 60.0f;
  put(g, E + 662, 151, p.pelvis + qrot(p.hip_rot, vec3{-2.11f, 3.1f, 0.22f}), p.hip_rot, uniform(1.0f));
  const f32 c = clamp01(h * 0.0877193f);
  const f32 open = in->damage.ward_points > 0.0f
                       ? smoothstep(0.0f, 1.0f, clamp01(ticks_since(in->tick, in->weapons.ward_restore_tick) / 19.0f))
                       : 1.0f - smoothstep(0.0f, 1.0f, clamp01(h * 0.045045f - 0.2432433f));
  const f32 e = 0.09f - (0.27f - 0.18f * c) * c * c + open;
  const quat emitter = p.hip_rot * qx(1.46f * e - 1.38f);
  put(g, E + 663, 152, p.pelvis + qrot(emitter, vec3{-2.11f, 3.54f, 0.75f}), emitter, uniform(1.0f));
  if (h / kTicksPerSecond < 0.27f && flashes(g) != 0.0f) {
    const vec3 dir = in->pilot_hit.hit_dir;
    const f32 a = clamp01(h * 0.2604167f), b = clamp01(h * 0.1075269f - 0.7419355f);
    const f32 size = ((2.43f - 1.62f * a) * a * a + 0.52f) * (1.0f - smoothstep(0.0f, 1.0f, b));
    put(g, E + 664, 161, in->pilot_position + dir * 4.6f + vec3{0.0f, 5.1f, 0.0f}, arc_from_z(dir), uniform(size));
  }
}

void frame_body(SceneBuild* g, const FrameParts& f) {
  put(g, 0, f.base, f.pose.pelvis, f.pose.hip_rot, vec3{0.746f, 1.0f, 0.79f});
}

void frame_exhaust(SceneBuild* g, const FrameParts& f, u32 i, f32 s, vec3 root, quat spar) {
  const SceneReads* in = &g->reads;
  const u32 N = g->scene_slot_count;
  const f32 thrust = in->motion.thrust_level;
  const u32 hover = in->motion.hover_active;
  const f32 skate = in->motion.skate_weight;
  const u32 stomp = in->motion.stomping;
  const f32 lunge = lunge_envelope(in->sword.lunge_tick, in->tick);
  // The dash burns over ticks 7..31 of the dash; the skid puff fades the landing weight out over
  // ticks 5..10 after a skid stop, or over ticks 38..44 of a dash without one.
  const u32 dash = scene_dash_tick(in->kick_slash), skid = in->motion.skid_tick;
  const f32 td = dash ? ticks_since(in->tick, dash) : 1000.0f;
  const f32 r = clamp01((td - 7.0f) / 8.0f), fall = sat_s((td - 21.0f) / 10.0f);
  const f32 burn = (5.34f - 3.56f * r) * r * r * (1.0f - fall);
  const f32 puff = skid   ? f.pose.weights.dash_land * (1.0f - sat_s((ticks_since(in->tick, skid) - 5.0f) / 5.0f))
                   : dash ? f.pose.weights.dash_land * (1.0f - sat_s((td - 38.0f) / 6.0f))
                          : 0.0f;
  if (!(skate > 0.04f || thrust > 0.52f || hover || stomp || lunge > 0.0f || burn > 0.0f || puff > 0.0f)) return;
  f32 w = (thrust > 0.52f || stomp) ? 1.0f : hover ? 0.65f : 0.76f * skate;
  w = maxf(maxf(w, 1.47f * lunge), maxf(burn, 1.16f * puff));
  const f32 t = in->mission_time;
  const f32 width = minf(1.31f * w, 1.08f);
  const f32 len = (0.31f * sinf(61.0f * t + s) + 4.46f) * w;
  const vec3 at = root + qrot(spar, vec3{0.0f, 0.27f, -1.47f});
  vec3 dir = normalize_or_zero(qrot(spar, vec3{0.0f, -1.0f, 0.0f}) - in->motion.move_dir * 0.68f);
  if (lunge > 0.0f) {
    vec3 d = in->motion.pilot_right * (-0.25f * s) - in->shared.lunge_dir;
    d.y = -0.31f;
    dir = normalize_or_zero(d);
  }
  const vec3 right = in->motion.pilot_right, heading = in->motion.dash_dir;
  if (burn > 0.0f) dir = normalize_or_zero(lerp3(dir, right * (0.12f * s) - heading, burn / 1.78f));
  if (puff > 0.0f) {
    vec3 d = right * (-0.68f * s) + (skid ? in->loco.skid_dir : heading);
    d.y = -0.48f;
    dir = normalize_or_zero(d);
  }
  const quat rot = arc_from_z(dir) * qz(3.5f * s * t);
  put(g, N - 103 + i, 172, at, rot, vec3{width, width, len});
}

void frame_limbs(SceneBuild* g, const FrameParts& f) {
  const SceneReads* in = &g->reads;
  const u32 N = g->scene_slot_count;
  const MechPose& p = f.pose;
  const u32 b = f.base;
  put(g, N - 109, f.kit0 ? 1u : b + 1, mech_chest_point(&p), p.chest_rot, vec3{0.84f, 0.97f, 0.89f});
  put(g, N - 108, f.kit0 ? 2u : b + 6, p.pelvis, mech_hip_rotation(&p), vec3{0.71f, 1.0f, 0.76f});
  const bool in_hand = f.blade.weight > 0.46f;
  const f32 t = in->mission_time;
  const f32 a = clamp01((in->motion.ground_speed - 4.0f) / 32.0f);
  const f32 k = clamp01((1.98f - 1.32f * a) * a * a + 0.63f * in->motion.air_weight + 0.23f * p.slash);
  const f32 v = overdrive_weight(in, in->screen == SCREEN_HANGAR || g->scene.boss_fall_shot);
  for (u32 i = 0; i < 2; i++) {
    const f32 s = i == 0 ? -1.0f : 1.0f;
    const vec3 hip = mech_hip_point(&p, s);
    const MechLegPose leg = mech_leg_pose(in->pose, &p, s, hip);
    const u32 thigh = f.kit0 ? (i == 0 ? 3u : 6u) : (i == 0 ? b + 7 : b + 14);
    put(g, 1 + i, thigh, hip, leg.thigh_rot, vec3{0.74f, 1.0f, 0.76f});
    put(g, 3 + i, thigh + 1, leg.knee, leg.shin_rot, vec3{0.73f, 1.0f, 0.77f});
    put(g, 124 + i, thigh + 2, leg.foot, leg.foot_rot, vec3{0.74f, 1.0f, 0.81f});
    const MechArmPose arm = mech_arm_pose(in->pose, &p, &f.blade, s);
    put(g, 126 + i, f.kit0 ? 9 + i : (b | 2u) + i, mech_shoulder_point(&p, s), arm.upper_rot,
        vec3{0.76f, 1.0f, 0.77f});
    if (in_hand)
      put(g, N - 78 + i, f.kit0 ? 94 + i : b + 12 + i, arm.hand, arm.fore_rot, vec3{0.72f, 1.0f, 0.91f});
    else
      put(g, N - 135 + i, f.kit0 ? 11 + i : b + 10 + i, arm.hand, arm.fore_rot, vec3{0.72f, 1.0f, 0.91f});
    // Back spar and vane.
    const vec3 root = p.pelvis + qrot(p.hip_rot, vec3{1.05f * s, 2.29f, -1.21f});
    const f32 phi0 = 0.65f * k + 0.57f - 0.18f * v + 0.19f * s * in->motion.side_speed + p.gait[7];
    const f32 phi = phi0 + (maxf(p.weights.dash_crouch, p.slash) * 0.84f + 1.07f - phi0) * f.blade.weight;
    const quat spar = p.hip_rot * qy(-0.18f * s) * qz(-phi * s) * qx(0.18f * k - 0.12f);
    put(g, N - 107 + i, f.kit0 ? 122u : b + 4, root, spar, uniform(0.62f));
    const quat vane = spar * qx(0.1f - 0.24f * k + 0.19f * s * in->motion.side_speed) * qz(-(0.36f * k + 0.12f) * s);
    put(g, N - 105 + i, f.kit0 ? 123u : b + 5, root + qrot(spar, vec3{0.0f, 0.5828f, -0.4402f}), vane, uniform(0.62f));
    frame_exhaust(g, f, i, s, root, spar);
    // Jets while hovering or thrusting.
    const f32 thrust = in->motion.thrust_level;
    if (in->motion.hover_active || thrust > 0.52f) {
      const f32 len = 0.34f * sinf(49.0f * t + s) + (in->motion.hover_active && thrust <= 0.52f ? 3.3f : 6.0f);
      put(g, 5 + i, 177, p.pelvis + qrot(p.hip_rot, vec3{0.612f * s, 1.26f, -2.09f}), jet_rotation(in->pose, p.hip_rot),
          vec3{0.5f, 0.55f, len});
    }
  }
}

void frame_weapon(SceneBuild* g, FrameParts& f) {
  const SceneReads* in = &g->reads;
  const u32 N = g->scene_slot_count;
  const MechPose& p = f.pose;
  const f32 u = clamp01(f.blade.weight / 0.46f);
  const f32 gw = u * u * (3.0f - 2.0f * u);
  const f32 lift = sinf((3.0f * KS_PI - 2.0f * KS_PI * u) * u * u);
  const vec3 stowed = p.pelvis + qrot(p.torso_rot, vec3{-1.32f, 0.45f, -1.05f});
  const quat stowed_rot = p.torso_rot * quat{0.8168183f, -0.07571331f, -0.0568405f, 0.5690733f};
  f.weapon_point = lerp3(f.gun.grip, stowed, gw) + qrot(p.torso_rot, vec3{-0.7f, 0.55f, 0.2f}) * lift;
  f.weapon_rot = slerp_short(f.gun.rot, stowed_rot, gw);
  const vec3 gun_scale{0.72f, 0.76f, 1.0f};
  if (in->shared.sunbreak_selected) {
    put(g, N - 94, 124, f.weapon_point, f.weapon_rot, gun_scale);
    const f32 k = sat_s(in->shared.sunbreak_flash / 0.17f);
    for (u32 i = 0; i < 2; i++) {
      const f32 sg = i == 0 ? -1.0f : 1.0f;
      put(g, N - 101 + i, 125 + i, f.weapon_point + qrot(f.weapon_rot, vec3{0.39f * sg * k, 0.1f * k, -0.54f * k}),
          f.weapon_rot * qy(sg * 0.052f * k), gun_scale);
    }
  } else {
    switch (in->kit) {
      case 2: put(g, 9, 54, f.weapon_point, f.weapon_rot, vec3{0.56f, 0.59f, 0.78f}); break;
      case 3: put(g, 92, 55, f.weapon_point, f.weapon_rot, gun_scale); break;
      default: put(g, 7, 13, f.weapon_point, f.weapon_rot, gun_scale); break;
    }
  }
  if (in->kit == 1) put(g, 8, 53, p.pelvis, p.hip_rot, vec3{0.746f, 1.0f, 0.79f});
}

// Three radiator fins per side while the overdrive runs and the camera is not pushed in.
void frame_radiators(SceneBuild* g, const FrameParts& f) {
  const SceneReads* in = &g->reads;
  const f32 v = overdrive_weight(in, in->screen == SCREEN_HANGAR || g->scene.boss_fall_shot);
  if (!(v > 0.01f) || in->camera_dist < 0.31f) return;
  const u32 E = g->hunter_count;
  const MechPose& p = f.pose;
  u32 slot = E + 656;
  for (u32 side = 0; side < 2; side++) {
    const f32 s = side == 0 ? -1.0f : 1.0f;
    for (u32 k = 0; k < 3; k++, slot++) {
      const f32 fk = (f32)k;
      const quat rot = p.hip_rot * qx(-0.31f - 0.09f * fk) *
                       qz(-s * ((0.042f * sinf(5.0f * in->mission_time + fk) + 0.44f * fk + 0.18f) * v + 0.34f));
      put(g, slot, 121, p.pelvis + qrot(p.hip_rot, vec3{0.91f * s, 1.81f, -1.87f - 0.18f * fk}), rot,
          vec3{v, (1.08f - 0.115f * fk) * v, v});
    }
  }
}

// The hiding rule: the seen flags of the frame's slots are cleared so the end of the frame
// hides them.
void frame_hide(SceneBuild* g) {
  const u32 N = g->scene_slot_count;
  auto clear = [&](u32 a, u32 b) {
    for (u32 i = a; i <= b && i < KS_SCENE_SLOTS; i++) g->slots.model_slots[i].seen = 0;
  };
  clear(0, 9);
  clear(92, 92);
  clear(124, 127);
  clear(N - 135, N - 134);
  clear(N - 109, N - 60);
  clear(N - 505, N - 504);
}

// The sheath riding to the hand, or the sword in hand with its hilt parts, edge, light and
// slash arcs.
void frame_sword(SceneBuild* g, FrameParts& f) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  const u32 N = g->scene_slot_count;
  const MechPose& p = f.pose;
  const f32 w = f.blade.weight;
  if (w <= 0.46f) {
    const quat hip = p.hip_rot;
    const vec3 rest = p.pelvis + qrot(hip, vec3{-0.3f, 1.7f, -1.85f});
    const vec3 A = normalize_or_zero(qrot(hip, vec3{-0.45f, 0.89f, -0.08f}));
    const vec3 B = qrot(hip, vec3{0.0f, 0.0f, -1.0f});
    const vec3 x = normalize_or_zero(cross(B, A));
    const quat rest_rot = quat_from_axes(x, cross(A, x), A);
    const f32 u = clamp01((w - 0.15f) / 0.31f);
    const f32 gw = u * u * (3.0f - 2.0f * u);
    const f32 lift = sinf((3.0f * KS_PI - 2.0f * KS_PI * u) * u * u);
    put(g, N - 76, 153, lerp3(rest, f.blade.right_grip, gw) + qrot(hip, vec3{-0.9f, 0.6f, 0.4f}) * lift,
        slerp_short(rest_rot, f.blade.grip_rot, gw), uniform(1.0f));
    return;
  }
  const ModelSlot& held = g->slots.model_slots[N - 76];
  const u32 reset = g->slot_snap || !held.visible || held.kind != KS_MODEL_ARC_HILT;
  BladePose b = f.blade;
  blade_pose_interpolate(&b, &sc->blade_interp[0], &sc->blade_interp[1], g->reads.step_alpha, g->reads.frame_steps > 0, reset);
  put(g, N - 76, KS_MODEL_ARC_HILT, b.right_grip, b.grip_rot, uniform(1.0f));
  put(g, N - 75, 96, b.left_grip, b.blade_rot, uniform(1.0f));
  for (u32 k = 0; k < 3; k++) {
    vec3 fp;
    quat fr;
    blade_finger_pose(&b, k, &fp, &fr);
    put(g, N - 74 + k, 97 + k, fp, fr, uniform(1.0f));
  }
  const f32 L = b.length;
  if (L > 1.0f)
    put(g, 17, 101, b.right_grip + b.dir * (0.95f - (L - 0.95f) * 0.13286713f), b.grip_rot,
        vec3{1.07f, 1.0f, (L - 0.95f) * 0.13986014f});
  light_set(&sc->lights[5], b.right_grip + b.dir * 2.45f, 12.0f, vec3{1.0f, 0.42f, 0.08f},
            ((KS_WIDE_SLASH ? 5000.0f : 1700.0f) * p.slash + 1450.0f) * L * flashes(g));

  // The blade trail and the slash arcs run through the middle of the swing.
  const f32 sp = in->sword.swing_phase;
  const u32 n = in->sword.blade_history_count;
  const bool swinging = sp > 0.37f && sp < 0.68f;
  const f32 c = swinging ? regent_clash_window(in->stillwater.reaction_tick, in->stillwater.reaction_kind, in->sword.slash_tick, in->boss_kind, in->tick) : 0.0f;
  const f32 wc = 1.0f - 0.91f * c;
  const vec3 eye{g->camera.pos[0], g->camera.pos[1], g->camera.pos[2]};
  const vec3 T0 = b.right_grip + b.dir * L;
  const vec3 I0 = b.right_grip + b.dir * (0.77f * L);
  // The flame ribbon behind the blade: a new ribbon for each swing and after a snap.
  const f32 F = flashes(g);
  if (swinging && L > 1.0f && in->screen == SCREEN_LIVE && F != 0.0f) {
    if (!sc->trail_active || g->slot_snap) fx_trail_cut(&g->effects, g->effects.trail_flame);
    sc->trail_active = 1;
    const vec3 at = T0 + (I0 - T0) * 0.33f;
    const f32 e = sat_s((length(at - eye) - 5.0f) / 11.0f);
    const f32 color[4] = {4.0f, 3.2f, 2.2f, 0.038f * F * e * wc};
    fx_trail_point(&g->effects, g->effects.trail_flame, at, nullptr, (e * (0.31f - 0.2821f * c) + 0.01f) * L, color);
  } else {
    sc->trail_active = 0;
  }
  // Slash arcs traced back along the recorded blade path.
  if (!swinging || n < 2) return;
  const u32 wide = KS_WIDE_SLASH;
  const u32 dash = scene_dash_tick(in->kick_slash);
  const bool dash_start = dash && in->sword.slash_tick == dash + 16 && sp < 0.39f;
  vec3 Pp = T0, Ip = I0;
  for (u32 s = 1; s <= 12; s++) {
    if (dash_start) continue;
    const f32 span = minf(wide ? 6.11f : 5.22f, (f32)(n - 1));
    const f32 age = minf(span * (f32)s * (1.0f / 12.0f - 0.0758333f * c) + 1.0f - g->reads.step_alpha, (f32)(n - 1));
    vec3 T, I;
    slash_arc_sample(in->pose, age, &T, &I);
    const vec3 P = T + (I - T) * (0.002638889f * (f32)(s * s));
    const f32 wo = sat_s((length((Pp + P) * 0.5f - eye) - 5.0f) / 11.0f) * wc;
    if (wo > 0.04f)
      segment_draw(&g->slots, N - 134 + s, KS_MODEL_TRACER, Pp, P, ((wide ? 0.5232f : 0.3597f) - (f32)s * (wide ? 0.04f : 0.0275f)) * wo);
    const f32 wi = sat_s((length((Ip + I) * 0.5f - eye) - 5.0f) / 11.0f) * wc;
    if (wi > 0.04f)
      segment_draw(&g->slots, N - 122 + s, KS_MODEL_TRACER, Ip, I,
                   ((wide ? 0.3379f : 0.14933f) - (f32)s * (wide ? 0.025833f : 0.011417f)) * wi);
    Pp = P;
    Ip = I;
  }
}

// ---- lights ---------------------------------------------------------------------------------

void lights_frame(SceneBuild* g, const FrameParts& f) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  const vec3 P = in->pilot_position;
  const bool hangar = in->screen == SCREEN_HANGAR;
  const bool arrival = in->mode == RUN_CAMPAIGN && in->screen == SCREEN_RESULT && in->modes.homecoming_result;
  const f32 F = flashes(g);
  // 0: key light.
  vec3 p0 = P + qrot(qy(in->pilot_yaw), vec3{-9.0f, 14.0f, 1.0f});
  if (hangar) p0 = P + vec3{5.5f, 14.3f, -3.8f};
  if (arrival) p0 = P + vec3{6.0f, 12.0f, -8.0f};
  light_set(&sc->lights[0], p0, 24.0f, vec3{1.0f, 0.82f, 0.64f}, hangar ? 2140000.0f : 3560000.0f);
  // 1: gun light.
  const u32 armed = in->shared.sunbreak_selected;
  const vec3 cold{0.05f, 0.78f, 1.0f}, warm{1.0f, 0.55f, 0.19f};
  const vec3 c1 = (hangar || armed || in->kit != 3) ? warm : cold;
  if (hangar) {
    light_set(&sc->lights[1], P + vec3{-4.0f, 10.0f, -4.0f}, armed ? 24.0f : 16.0f, c1, 1320000.0f);
  } else {
    const f32 a = clamp01((in->shared.sunbreak_flash - 0.21f) * 7.142857f);
    const f32 i1 = ((936000.0f - 624000.0f * a) * a * a +
                    clamp01(16.0f * in->gun.shot_kick_time + in->weapons.gun_charge) * 164000.0f) * F;
    light_set(&sc->lights[1], f.gun.muzzle, armed ? 24.0f : 16.0f, c1, i1);
  }
  // 2: vent light.
  const f32 v = overdrive_weight(in, hangar || sc->boss_fall_shot);
  const vec3 c2{0.81f - 0.55f * v, 1.0f - 0.964f * v, 0.18f + 0.82f * v};
  if (hangar) {
    light_set(&sc->lights[2], P + vec3{-4.0f, 11.0f, 3.0f}, 10.0f, c2, 156000.0f);
  } else {
    const f32 base = in->motion.thrust_level <= 0.52f ? 82000.0f : 380000.0f;
    light_set(&sc->lights[2], P - in->motion.pilot_forward * 4.0f + vec3{0.0f, 8.0f, 0.0f}, 10.0f, c2,
              (65000.0f * sinf(18.0f * in->mission_time) + 421000.0f) * v + base);
  }
  // 4 and 3: boss fill and key lights.
  const f32 hull = in->shared.boss_hull;
  if (hangar) {
    light_set(&sc->lights[4], P + vec3{-5.0f, 12.0f, 3.0f}, 14.0f, vec3{0.81f, 0.94f, 1.0f}, 1460000.0f);
    light_set(&sc->lights[3], P + vec3{2.0f, 3.0f, -3.5f}, 56.0f, vec3{0.57f, 0.73f, 1.0f}, 427000.0f);
  } else {
    const bool vazer = in->boss_kind == BOSS_STORM, empress = in->boss_kind == BOSS_EMPRESS;
    const bool fall = sc->boss_fall_shot && in->boss_kind == BOSS_BEHEMOTH;
    const bool stunned = in->boss_stagger > 0.0f;
    const vec3 bp = in->boss_position;
    const f32 th = in->boss_yaw, h = vazer ? 13.0f : 31.0f;
    const vec3 fill = bp + vec3{4.0f * sinf(th) + 26.0f * cosf(th), h, 4.0f * cosf(th) - 26.0f * sinf(th)};
    light_set(&sc->lights[4], fill, 58.0f, empress ? vec3{1.0f, 0.33f, 0.17f} : vec3{0.31f, 0.66f, 1.0f},
              hull > 0.0f ? (fall ? 53000000.0f : 36000000.0f) : 0.0f);
    const BossBody boss_body = in->boss_body;
    const vec3 key = vazer ? bp + vec3{0.0f, 9.0f, -18.0f}
                           : empress_body_point(boss_body, stunned ? vec3{0.0f, 16.0f, -34.0f} : vec3{-17.0f, 27.0f, -34.0f});
    const vec3 kc = fall ? vec3{1.0f, 0.62f, 0.39f} : stunned ? vec3{1.0f, 0.35f, 0.084f} : vec3{0.57f, 0.73f, 1.0f};
    f32 ki = empress ? 34600000.0f : 18200000.0f;
    if (stunned) ki = 8800000.0f;
    if (fall) ki = 12200000.0f;
    if (hull <= 0.0f) ki = 0.0f;
    light_set(&sc->lights[3], key, 56.0f, kc, ki);
  }
  if (arrival) {
    const f32 s = (f32)in->modes.homecoming_ticks;
    const f32 r = clamp01((s - 200.0f) / 162.0f);
    light_set(&sc->lights[4],
              vec3{-8.0f - (0.2333f * s - 37.38f), 0.00038056f * s * s - 0.121930f * s + 30.766594f,
                   -48.0f - (0.68333f * s - 109.47f)},
              45.0f, vec3{0.35f, 0.74f, 1.0f}, 14800000.0f - (44400000.0f - 29600000.0f * r) * r * r);
    light_set(&sc->lights[3], P + vec3{-7.0f, 8.0f, 1.0f}, 17.0f, vec3{0.25f, 0.55f, 1.0f}, 1140000.0f);
  }
  // 5 starts dark each frame; the sword and the strike flashes set it later.
  light_set(&sc->lights[5], vec3{}, 12.0f, vec3{1.0f, 0.42f, 0.08f}, 0.0f);
  // 8: dark during the boss-fall shot, else the support drones' light.
  if (sc->boss_fall_shot) light_set(&sc->lights[8], vec3{}, 11.0f, vec3{}, 0.0f);
}

// 6: the damage light.
void damage_light(SceneBuild* g, const FrameParts& f) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  const f32 F = flashes(g);
  const f32 ticks = ticks_since(in->tick, in->pilot_hit.hit_tick);
  const f32 fl = 1.0f - sat_s(ticks * 0.1035197f - 0.142857f);
  const vec3 from = qrot(f.pose.hip_rot, vec3{1.0f, 1.78f, -2.81f});
  const vec3 to = in->pilot_hit.hit_dir * 3.8f + vec3{0.0f, 1.85f, 0.0f};
  f32 radius = 8.0f;
  vec3 color{1.0f, 0.21f, 0.043f};
  if (in->pilot_hit.hit_tick != 0 && in->pilot_hit.hit_tick == in->damage.ward_hit_tick) {
    const f32 c = clamp01(ticks * 0.1035197f - 0.142857f);
    radius = 12.0f - (12.0f - 8.0f * c) * c * c;
    color = lerp3(color, vec3{0.015f, 0.78f, 1.0f}, fl);
  }
  const f32 t = in->mission_time;
  const f32 hull_share = in->max_hull > 0.0f ? in->hull / in->max_hull : 1.0f;
  const f32 gl = (0.58f + 0.27f * sinf(37.0f * t) + 0.15f * sinf(14.0f * t)) * clamp01(2.0f * (0.55f - hull_share));
  const f32 hit = KS_PILOT_HIT_HEAVY ? 365000.0f : 447000.0f * in->pilot_hit.hit_strength;
  f32 intensity = (hit * fl + 98000.0f * gl) * F * 0.05f;
  if (sc->frame_hidden || in->screen != SCREEN_LIVE || F == 0.0f) intensity = 0.0f;
  light_set(&sc->lights[6], f.pose.pelvis + lerp3(from, to, fl), radius, color, intensity);
}

// ---- world effects ------------------------------------------------------------------------------

void world_effects(SceneBuild* g, const FrameParts& f) {
  const SceneReads* in = &g->reads;
  const u32 N = g->scene_slot_count;
  const vec3 shell = in->shots.shell_position;
  if (in->weapons.shell_live) {
    const vec3 d = normalize_or_zero(in->shots.shell_target - shell);
    put(g, 93, 165, shell, arc_from_z(d), uniform(1.57f));
    segment_draw(&g->slots, 94, KS_MODEL_TRACER, shell - d, shell - d * 6.6f, 0.49f);
  }
  if (in->weapons.blast_flash > 0.0f) {
    const f32 b = in->weapons.blast_flash;
    for (u32 k = 0; k < 10; k++) {
      const f32 o = (k & 1u) ? 1.0f : 0.0f;
      const f32 ang = 0.6283185f * (f32)k;
      const vec3 dir{cosf(ang), 0.0f, sinf(ang)};
      const f32 r0 = 12.0f - 37.5f * b, r1 = 12.0f - 25.0f * b;
      const vec3 a = shell + dir * r0 + vec3{0.0f, 12.0f * ((0.24f + 0.32f * o) - b * (o + 0.75f)), 0.0f};
      const vec3 e = shell + dir * r1 + vec3{0.0f, (0.24f + 0.32f * o) * r1, 0.0f};
      segment_draw(&g->slots, 96 + k, KS_MODEL_TRACER, a, e, 0.90625f * b);
    }
  }
  const f32 charge = in->weapons.gun_charge;
  if (charge > 0.0f) put(g, 94, 177, f.gun.muzzle, f.weapon_rot, uniform(4.0f * charge));
  const f32 kick = in->gun.shot_kick_time;
  if (in->kit == 3 && kick > 0.0f && in->screen == SCREEN_LIVE)
    segment_draw(&g->slots, 95, 170, f.gun.muzzle, in->strike_end_point, 2.3f * kick + 0.06f);
  if (in->screen == SCREEN_LIVE) shot_flash_models(&g->slots, g->reads, N - 97, flashes(g) * 0.05f, &f.gun);
  // Recovery cache.
  const KsRecoveryCache& cache = in->campaign.cache;
  if (in->screen == SCREEN_LIVE && cache_beacon_up(in->campaign)) {
    const f32 t = ticks_since(in->tick, cache.cache_tick);
    const f32 a = sat_s(t / 7.2f) * (1.0f - sat_s(0.045045f * t - 47.648537f));
    if (a > 0.001f) {
      const f32 u = clamp01(t / 22.8f);
      const vec3 at = cache.cache_pos + vec3{0.0f, 3.3f * sinf((9.424778f - 6.2831855f * u) * u * u) + 0.05f, 0.0f};
      put(g, N - 99, 137, at, qy(2.0f * ((3.9f - 2.6f * u) * u * u + 0.13f)), uniform(a));
      const f32 hs = (0.48f * sinf(t / 12.0f) + 1.9f) * a;
      put(g, N - 98, 171, cache.cache_pos, qy(t / kTicksPerSecond) * qx(0.5f * KS_PI), vec3{hs, hs, 0.31f});
    }
  }
  // Raid lifter.
  const KsRaid& raid = in->modes.raid;
  const u32 leaving = raid.pass_tick == 0 && raid.missed_tick != 0 && ticks_since(in->tick, raid.missed_tick) < 180.0f &&
                      in->screen != SCREEN_DEFEAT;
  if (in->mode == RUN_RAID && (raid.pass_tick || leaving)) {
    const f32 c = clamp01(ticks_since(in->tick, raid.pass_tick) / 180.0f);
    const f32 fl = leaving ? clamp01(ticks_since(in->tick, raid.missed_tick) / 112.0f) : 0.0f;
    const f32 t = in->mission_time;
    if (!leaving) put(g, N - 71, 136, raid.pickup_point + vec3{0.0f, 0.086f, 0.0f}, kIdentity, uniform(1.0f));
    const f32 pitch = 0.012f * sinf(2.0f * t) + 0.095f - (0.285f - 0.19f * c) * c * c - fl * fl * (1.29f - 0.86f * fl);
    const f32 roll = 0.026f * sinf(1.7f * t) + fl * fl * (0.87f - 0.58f * fl);
    const quat L = qx(pitch) * qy(KS_PI) * qz(roll);
    const vec3 at = lifter_position(in->modes, in->tick, in->screen);
    put(g, N - 70, 135, at, L, uniform(1.0f));
    static const vec3 kExhaust[4] = {{8.5f, -1.84f, 4.9f}, {-8.5f, -1.84f, 4.9f}, {10.6f, -1.84f, -5.6f},
                                     {-10.6f, -1.84f, -5.6f}};
    const f32 e = clamp01((f32)in->modes.raid_result_ticks / kTicksPerSecond);
    for (u32 k = 0; k < 4; k++) {
      const f32 len = 10.0f + 0.65f * sinf(33.0f * t + (f32)k) - (12.0f - 8.0f * c) * c * c + (21.0f - 14.0f * e) * e * e +
                      (24.0f - 16.0f * fl) * fl * fl;
      put(g, N - 69 + k, 172, at + qrot(L, kExhaust[k]), L * qx(-0.5f * KS_PI) * qz(4.0f * t + (f32)k),
          vec3{4.92f, 4.92f, len});
    }
  }
}

// The reversal's two arcs running out from the reversal point, and the seam of light a dash
// strike leaves, with light 5 following both.
void strike_seams(SceneBuild* g) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  const f32 F = flashes(g);
  const u32 N = g->scene_slot_count;
  SceneLight* l5 = &sc->lights[5];
  const u32 rev = in->sword.reversal_tick;
  const f32 rt = ticks_since(in->tick, rev);
  if (in->boss_kind != BOSS_REGENT && rev && rt < 24.0f && in->screen == SCREEN_LIVE && F > 0.0f) {
    const f32 f = F * 0.05f, s = rt / kTicksPerSecond;
    const vec3 dir = normalize_or_zero(in->blade_specials.reversal_dir);
    const f32 side = in->sword.second_swing ? -1.0f : 1.0f;
    const quat tilt{-0.2522454f, 0.0f, 0.0f, 0.9676633f};
    for (u32 i = 0; i < 2; i++) {
      const f32 e = s - 0.055f * (f32)i;
      const f32 phase = e * (i == 0 ? 2.8011205f : 4.132231f);
      if (!(phase >= 0.0f && phase < 1.0f) || (i == 1 && f < 0.55f)) continue;
      const f32 swing = i == 0 ? e * 1.5406163f + 0.24f : -e * 2.2727273f - 0.24f;
      const quat rot = arc_from_z(dir) * tilt * qx(i == 0 ? 0.59f : 1.36f) * qz(side * swing);
      const f32 m = i == 0 ? 8.46f : 5.92f;
      put(g, N - 607 + i, 171, in->blade_specials.reversal_point + dir * ((i == 0 ? 3.5294118f : 5.206611f) * e), rot,
          uniform(sqrtf(f) * (phase * m * (2.0f - phase) + 1.32f)));
    }
    l5->position = in->blade_specials.reversal_point;
    l5->intensity += 82000.0f * F * (1.0f - sat_s(rt * 0.0998f));
  }
  const u32 hit = KS_DASH_HIT_TICK;
  const f32 dt = ticks_since(in->tick, hit);
  if (hit && dt < 16.0f && F > 0.0f) {
    const f32 w = sqrtf(F * 0.05f) * (1.0f - sat_s((dt - 2.0f) / 13.0f));
    if (w > 0.01f) {
      const f32 gl = clamp01(dt / 3.0f);
      const quat facing{g->camera.rot[0], g->camera.rot[1], g->camera.rot[2], g->camera.rot[3]};
      put(g, g->hunter_count + 665, 162, KS_DASH_POINT + vec3{0.0f, 1.18f, 0.0f}, facing,
          vec3{(27.0f - 18.0f * gl) * gl * gl + 7.0f + 0.11f * dt, 2.18f * w, 2.18f * w});
    }
    light_set(l5, KS_DASH_POINT, 17.0f, l5->color, 92000.0f * F * (1.0f - sat_s(0.1f * dt)));
  }
  const u32 second = KS_DASH_SECOND_TICK;
  const f32 st = ticks_since(in->tick, second);
  if (second && st < 13.0f)
    light_set(l5, KS_DASH_POINT, 15.0f, vec3{0.52f, 1.0f, 0.09f}, (1.0f - sat_s((st - 1.0f) / 12.0f)) * F * 66000.0f);
}

}  // namespace

void reward_bay_scene(SceneBuild* g) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  Camera* cam = &g->camera;
  cam->pos[0] = 3.29f, cam->pos[1] = 486.83f, cam->pos[2] = 13.64f;
  cam->fov = 32.0f;
  const f32 look[3] = {3.29f, 483.24f, 0.0f};
  camera_look_at(cam, look);
  const vec3 bay{0.0f, 480.0f, 0.0f};
  put(g, 19, 56, bay, kIdentity, uniform(1.0f));
  put(g, 108, 134, bay, kIdentity, uniform(1.0f));
  const f32 p = 1.0f - sat_s(in->modes.route_view_clock / 0.28f);
  const f32 S = setting(g, 5), T = in->modes.route_clock;
  const f32 y = 483.48f + (0.005f * sinf(1.69f * T) - 0.019f * p) * S;
  const u32 choice = in->progress.offer_cursor;
  const u32 boss = in->boss_kind;
  struct Display {
    u32 model, copies;
    f32 e, g, h, x, l;
  };
  Display d;
  bool armour = boss == BOSS_BEHEMOTH && choice == 0;
  if (boss == BOSS_BEHEMOTH)
    d = Display{54, 1, 0.94f, 0.13f, 2.68f, 0.0f, 1.03f};
  else if (boss == BOSS_STORM)
    d = choice == 0 ? Display{111, 1, 2.48f, 0.0f, -0.133f, 0.0f, 3.6715927f}
                    : Display{112, 2, 1.29f, 0.325f, -0.095f, 0.98f, 3.6715927f};
  else
    d = choice == 0 ? Display{102, 1, 1.38f, -0.13f, 0.0f, 0.0f, -0.63f} : Display{103, 1, 1.54f, 0.16f, 0.05f, 0.0f, -0.63f};
  const f32 l = armour ? -0.42f : d.l;
  const f32 th = l + in->modes.route_turntable + (0.017f * sinf(0.61f * T) - 0.017f * p) * S;
  const f32 s = sinf(0.5f * th), c = cosf(0.5f * th);
  const quat R{-0.05493363f * c - 0.037434522f * s, 0.9977859f * s - 0.0020609773f * c,
               -0.05493363f * s - 0.037434522f * c, 0.9977859f * c - 0.0020609773f * s};
  if (armour) {
    const vec3 at = vec3{0.0f, y, 0.0f} - qrot(R, vec3{0.0f, 1.0f, 0.0f}) * 2.32f;
    const vec3 sc3{0.8131f, 1.09f, 0.8611f};
    put(g, 0, kit_base(in->frame_class), at, R, sc3);
    put(g, 8, 53, at, R, sc3);
  } else {
    for (u32 i = 0; i < d.copies; i++) {
      const f32 x = d.copies == 2 ? (i == 0 ? -d.x : d.x) : d.x;
      put(g, g->scene_slot_count - 605 + choice + i, d.model,
          vec3{0.0f, y, 0.0f} + qrot(R, vec3{x, d.g * -d.e, d.h * -d.e}), R, uniform(d.e));
    }
  }
  light_set(&sc->bay_lights[0], vec3{-4.0f, 489.0f, 6.0f}, 18.0f, vec3{1.0f, 0.89f, 0.72f}, 1340000.0f);
  light_set(&sc->bay_lights[1], vec3{4.0f, 484.0f, 4.0f}, 18.0f, vec3{0.44f, 0.68f, 1.0f}, 366000.0f);
  light_set(&sc->bay_lights[2], vec3{3.0f, 487.0f, -5.0f}, 18.0f, vec3{0.2f, 0.78f, 1.0f}, 930000.0f);
  light_set(&sc->bay_lights[3], vec3{0.0f, 481.25f, 0.0f}, 18.0f, vec3{0.08f, 0.78f, 1.0f}, 51000.0f);
}

void scene_build(SceneBuild* g) {
  KsScene* sc = &g->scene;
  const SceneReads* in = &g->reads;
  const u32 N = g->scene_slot_count;
  snap_decision(g);
  world_render_setup(g);

  if (in->mode == RUN_CAMPAIGN && in->screen == SCREEN_BOSS_DOWN) {
    // The reward bay: the city goes, the bay's depth of field comes.
    if (!sc->city_hidden) {
      camera_cut(g);
      city_show(g, 0);
      dof_set(&g->scene, g->renderer, 2, 17.0f, 28.0f, 9.0f);
    }
    reward_bay_scene(g);
    occlusion_fade_update(&g->slots, &g->scene, g->occlusion);
    world_lights_apply(g->renderer, g->scene, g->local_lights,
                       in->mode == RUN_CAMPAIGN && in->screen == SCREEN_BOSS_DOWN);
    return;
  }

  hive_props_draw(&g->slots, &g->scene, g->reads.fronts, g->world_reads);
  convoy_draw(&g->slots, &g->scene, g->reads);
  // Camera start: the simulation's eye and field of view.
  Camera* cam = &g->camera;
  const vec3 eye0 = in->camera.camera_eye;
  cam->pos[0] = eye0.x, cam->pos[1] = eye0.y, cam->pos[2] = eye0.z;
  cam->fov = setting(g, 6) + in->camera_fov - 10.0f;
  post_presets(g);
  if (in->screen == SCREEN_HANGAR) hangar_set(g);
  sc->boss_fall_shot = in->screen == SCREEN_BOSS_FALLING || (in->screen == SCREEN_BOSS_DOWN && in->down_ticks);
  camera_shot(g);
  camera_update(g);
  {
    SlotTransform in{{cam->pos[0], cam->pos[1], cam->pos[2]},
                     {cam->rot[0], cam->rot[1], cam->rot[2], cam->rot[3]},
                     {cam->fov, 0.0f, 0.0f}};
    SlotTransform out;
    slot_interpolate(&out, &sc->camera_interp, &in, g->reads.step_alpha, g->reads.frame_steps > 0, g->slot_snap);
    cam->pos[0] = out.position.x, cam->pos[1] = out.position.y, cam->pos[2] = out.position.z;
    cam->rot[0] = out.rotation.x, cam->rot[1] = out.rotation.y, cam->rot[2] = out.rotation.z,
    cam->rot[3] = out.rotation.w;
    cam->fov = out.scale.x;
  }
  camera_boom(g);

  FrameParts f;
  f.pose = mech_body_pose(in->pose);
  f.gun = mech_gun_arm_pose(in->pose, &f.pose);
  f.base = kit_base(in->frame_class);
  f.kit0 = in->frame_class != 1 && in->frame_class != 2;
  f.blade = blade_pose(in->pose, f.pose, 0.75f - in->sword.swing_phase);
  f.weapon_point = f.gun.grip;
  f.weapon_rot = f.gun.rot;
  const f32 eye_height = in->camera.camera_eye.y - in->pilot_position.y;
  sc->frame_hidden = sc->boss_fall_shot || (in->camera_dist < 0.31f && eye_height < 12.0f && in->screen != SCREEN_RESULT);
  lights_frame(g, f);
  if (!sc->frame_hidden) frame_ward(g, f);
  frame_body(g, f);
  if (!sc->boss_fall_shot) support_drones_draw(&g->slots, &g->scene, g->reads, &f.pose);
  frame_limbs(g, f);
  frame_weapon(g, f);
  if (sc->frame_hidden) {
    frame_hide(g);
  } else {
    frame_radiators(g, f);
  }
  enemy_pass(EnemyDraws{&g->slots, g->scene, g->effects, g->director}, g->enemy_reads, g->fx_reads);
  if (in->screen == SCREEN_HANGAR) {
    boss_draw(&g->slots, &g->effects, g->boss_reads, g->fx_reads);
    storm_strike_draw(&g->slots, &g->fight, in->fronts.front_strike, g->reads.city, in->sword.slash_tick, g->world_reads);
  } else {
    bile_draw(&g->slots, in->bile, in->blade_specials, in->tick);
    boss_draw(&g->slots, &g->effects, g->boss_reads, g->fx_reads);
    storm_strike_draw(&g->slots, &g->fight, in->fronts.front_strike, g->reads.city, in->sword.slash_tick, g->world_reads);
    yard_gate_draw(&g->slots, g->reads.city, in->tick);
  }
  wreck_pass(EnemyDraws{&g->slots, g->scene, g->effects, g->director}, g->wreck_reads);
  world_effects(g, f);
  damage_light(g, f);
  if (!sc->frame_hidden) frame_sword(g, f);
  if (in->screen == SCREEN_LIVE) slash_contact_fx(&g->slots, in->shots.cut, in->tick, N - 5, flashes(g) * 0.05f);
  strike_seams(g);
  occlusion_fade_update(&g->slots, &g->scene, g->occlusion);
  world_lights_apply(g->renderer, g->scene, g->local_lights,
                     in->mode == RUN_CAMPAIGN && in->screen == SCREEN_BOSS_DOWN);
}

void dof_set(KsScene* scene, RendererState* renderer, u32 mode, f32 start, f32 end, f32 radius) {
  scene->dof = SceneDof{mode, start, end, radius};
  if (!renderer) return;
  PostProcessingParams p = renderer_get_post_processing(renderer);
  p.dof_mode = mode;
  p.dof_range_start = start;
  p.dof_range_end = end;
  p.dof_range_max_radius = radius;
  renderer_set_post_processing(renderer, &p);
}
