// The wrecks on screen: every kill thrown, tumbling and fading for 2.72 s with its ichor jets
// and a short flash, hunters cut in two with their strands, boss debris bursting into
// splinters, and ichor pools that spread where the bodies land and dry up. The run's kill
// queue lives one frame; the pass keeps its own rings of copies.
#include <math.h>
#include <string.h>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "dunmorvale/world/city.h"

namespace {

vec3 uniform(f32 s) { return vec3{s, s, s}; }
vec3 mul3(vec3 a, vec3 b) { return vec3{a.x * b.x, a.y * b.y, a.z * b.z}; }
// Progress of t through the span a to b: 0 at a and 1 at b. The two ends must differ, or the
// division has no usable result.
f32 window(f32 a, f32 b, f32 t) { return sat_s((t - a) / (b - a)); }
// The wreck pass's records: what it writes and what it reads.
struct WreckDraw {
  SceneSlots& slots;
  KsScene& scene;
  KsEffects& effects;
  KsDirector& director;
  const WreckPassReads& in;
};

vec3 eye(const WreckDraw* g) { return vec3{g->in.camera.pos[0], g->in.camera.pos[1], g->in.camera.pos[2]}; }

// A model turned by the shortest arc from +z onto to − from, scaled (r, r, length).
void streak(const WreckDraw* g, u32 slot, u32 kind, vec3 from, vec3 to, f32 r) {
  const vec3 d = to - from;
  const f32 L = length(d);
  // Coincident ends would divide by zero in normalising d, so they take the identity rotation and
  // a zero length instead.
  model_slot_submit(&g->slots, slot, kind, from, L > 0.0f ? arc_from_z(d * (1.0f / L)) : quat_identity(), vec3{r, r, L});
}

// Draws the ichor jets as streaks whose paths are worked out afresh from k, the wreck's variant
// and its age. No state is kept between frames, so a given wreck throws the same jets each time.
void wreck_burst(const WreckDraw* g, u32 J0, const WreckSnapshot* e, f32 t) {
  const bool cut = e->four_leg_kind != FOUR_LEG_NONE && e->kill_type == KILL_BLADE;
  // A blade-cut four-legged wreck gives up three of its twelve jet slots, J0 + 9 to J0 + 11, which
  // wreck_cut_draw fills with strands.
  const u32 n = cut ? 9 : 12, v = e->variant;
  const f32 f = e->kill_type == KILL_ORDINARY ? 2.0f : 7.0f;
  const vec3 P = e->position;
  for (u32 k = 0; k < n; k++) {
    // The modulo steps spread the speeds without a random source: with v = 0 and k = 1, the
    // outward speed s is 2 * 5 + 6 = 16 and the upward part of w is 3 * 2 + 4 = 10, before the
    // push is added.
    const f32 s = 2.0f * (f32)((5 * k + v) % 7) + 6.0f;
    const f32 c = 3.67f * (f32)v + 2.4f * (f32)k;
    const f32 w = 3.0f * (f32)((7 * k + v) % 5) + 4.0f + f * e->push_dir.y;
    const vec3 u{s * sinf(c) + f * e->push_dir.x, w, s * cosf(c) + f * e->push_dir.z};
    // The tail follows the head's path with a delay that shrinks from 0.129 s to 0.045 s between
    // ages 0.14 s and 0.46 s, so the streak shortens as it ages. Until 0.129 s the tail stays at
    // the body.
    const f32 tau = maxf(t - 0.129f + 0.084f * sat_s((t - 0.14f) / 0.32f), 0.0f);
    const vec3 tail{P.x + u.x * tau, P.y + w * tau - 22.0f * tau * tau, P.z + u.z * tau};
    // A jet is over once its tail reaches the floor. The head lands first and is held at the same
    // height, so the streak runs into the ground rather than through it.
    if (!(tail.y > e->floor_height + 0.04f)) continue;
    const vec3 head{P.x + u.x * t, maxf(P.y + w * t - 22.0f * t * t, e->floor_height + 0.04f), P.z + u.z * t};
    if (length(head - tail) < 0.02f) continue;
    const f32 r = (1.0f - window(0.26f, 0.88f, t)) * (0.19f + 0.09f * (f32)((k + v) % 5)) * e->scale;
    streak(g, J0 + k, 163, tail, head, r);
  }
}

// The wreck's legs as two beams each (hip to knee, knee to foot) from slot on.
void leg_beams(const WreckDraw* g, const WreckSnapshot* e, const WreckBodyPose* W, f32 t, u32 most, u32 slot, u32 upper, u32 lower) {
  for (u32 n = 0; n < e->rig.limb_count && n < most; n++) {
    HunterLimb chain;
    wreck_leg_pose(&chain, e, W, n, t);
    beam_between(&g->slots, slot + 2 * n, upper, chain.hip, chain.knee, 1.0f);
    beam_between(&g->slots, slot + 2 * n + 1, lower, chain.knee, chain.foot, 1.0f);
  }
}

void wreck_body_draw(const WreckDraw* g, const WreckSnapshot* e, u32 S0, f32 t) {
  WreckBodyPose W;
  wreck_body_pose(&W, e, t);
  const quat Rb = W.rotation * e->body_rotation;
  vec3 P;
  snapshot_point_to_world(&P, e, &W, e->rig.head_position);
  const quat Rh = W.rotation * e->rig.head_rotation;
  const f32 sc = e->scale;
  switch (e->kind_code) {
    case WRECK_RIPPER:
    case WRECK_STALKER: {
      // A down strike squashes the body within 0.11 s. At q = 1 the scale k is (1.24, 0.28, 1.13),
      // and the skull has been drawn down to 0.31 * sc above the floor.
      const f32 q = e->kill_type == KILL_DOWN_STRIKE ? sat_s(t / 0.11f) : 0.0f;
      const vec3 k{1.0f + 0.24f * q, 1.0f - 0.72f * q, 1.0f + 0.13f * q};
      model_slot_submit(&g->slots, S0, e->kind_code == WRECK_RIPPER ? 30 : 31, W.position, Rb, mul3(k, e->rig.head_scale));
      const vec3 skull{P.x, P.y + (0.31f * sc + e->floor_height - P.y) * q, P.z};
      model_slot_submit(&g->slots, S0 + 1, 32, skull, Rh, k * sc);
      for (u32 i = 0; i < 2; i++) {
        const f32 side = i == 0 ? -1.0f : 1.0f;
        model_slot_submit(&g->slots, S0 + 2 + i, 33 + i,
                          skull + qrot(qnormalize(Rh), vec3{0.48f * side * sc * k.x, -0.24f * sc * k.y, 0.61f * sc * k.z}),
                          W.rotation * e->rig.fangs[i], k * sc);
      }
      for (u32 n = 0; n < e->rig.limb_count && n < 4; n++) {
        HunterLimb chain;
        wreck_leg_pose(&chain, e, &W, n, t);
        hunter_limb_draw(&g->slots, S0 + 4 + 2 * n, &chain, sc, n);
      }
      break;
    }
    case WRECK_MIRE: {
      model_slot_submit(&g->slots, S0, 143, W.position, Rb, uniform(1.0f));
      model_slot_submit(&g->slots, S0 + 1, 144, P, Rh, uniform(1.0f));
      model_slot_submit(&g->slots, S0 + 2, 145, P, Rh * qx(0.38f), uniform(1.0f));
      vec3 sac = W.position + qrot(Rb, vec3{0.0f, 0.8f, -0.55f});
      if (e->kill_type == KILL_BLADE) {
        // Capping the flight time freezes the sac where it is at 0.68 s, 4.76 to the side of its
        // start; without the cap it would go on sliding along the floor for the rest of the
        // wreck's life.
        const f32 m = minf(t, 0.68f);
        sac = vec3{sac.x - 7.0f * m, maxf(sac.y + 6.0f * m - 22.0f * m * m, e->floor_height + 0.68f), sac.z - 3.0f * m};
      }
      model_slot_submit(&g->slots, S0 + 3, 146, sac, Rb, uniform(1.0f - 0.4f * sat_s((t - 0.1f) / 0.48f)));
      leg_beams(g, e, &W, t, 4, S0 + 4, 147, 148);
      break;
    }
    default: {
      const bool brood = e->kind_code == WRECK_GUARD;
      model_slot_submit(&g->slots, S0, brood ? 39 : 38, P, Rb, uniform(1.0f));
      // For these kinds head_scale.x is read as the starting angle of the two side parts, not as a
      // size, which is why the body above is submitted at scale 1.
      const f32 o = e->rig.head_scale.x;
      const f32 fall_side = wreck_limb_side(e);
      const bool torn = e->kill_type == KILL_BLADE || e->hit_level == HIT_LEVEL_BREAK;
      for (u32 i = 0; i < 2; i++) {
        const f32 side = i == 0 ? -1.0f : 1.0f;
        // On a guard, each side moves to a resting angle with a bump that peaks at 0.54 s and is
        // gone by 0.89 s: the fall side passes 0.29 - 0.18 = 0.11 and settles at 0.29, the other
        // settles at 1.63. The sides are compared exactly, so fall_side has to be -1 or 1 for
        // either one to take the first path.
        f32 a;
        if (!brood)
          a = o + 0.73f * sat_s(t / 0.29f);
        else if (side == fall_side)
          a = o + (0.29f - o) * window(0.04f, 0.37f, t) - 0.18f * (1.0f - window(0.54f, 0.89f, t)) * window(0.38f, 0.54f, t);
        else
          a = o + (1.63f - o) * window(0.21f, 0.74f, t) + 0.69f * (1.0f - window(0.54f, 0.89f, t)) * window(0.38f, 0.54f, t);
        vec3 at = P + qrot(Rb, vec3{1.65f * side, 3.05f, 2.72f});
        quat rot = Rb * qy(-side * a);
        if (torn) {
          // The same m drives both the throw and the spin, so a torn part stops turning at the
          // moment it stops travelling, at 0.66 s.
          const f32 m = minf(t, 0.66f);
          at = vec3{at.x + 9.0f * side * m, maxf(at.y + 7.0f * m - 22.0f * m * m, e->floor_height + 0.58f), at.z + 2.0f * m};
          rot = rot * qx(7.0f * m) * qz(6.0f * side * m);
        }
        model_slot_submit(&g->slots, S0 + 1 + i, (brood ? 42 : 40) + i, at, rot, uniform(1.0f));
      }
      leg_beams(g, e, &W, t, 6, S0 + 3, 44, 45);
      break;
    }
  }
}

void flier_wreck_draw(const WreckDraw* g, const WreckSnapshot* e, u32 S0, f32 t) {
  flier_wings_draw(&g->slots, S0, &e->flier_pose, e->position, t, e);
  f32 tau = 0.0f;
  // The arc also hands back tau, and the tumble is driven by that value rather than by t, which
  // ties the spin to the progress along the arc.
  const vec3 X = wreck_arc_point(e, t, &tau);
  const quat R = e->flier_pose.body * qx(7.0f * tau) * qy(3.0f * tau);
  model_slot_submit(&g->slots, S0 + 4, 17, X + qrot(R, vec3{0.0f, -1.65f, 0.0f}), R, uniform(1.0f));
}

// Half 0 carries the skull, the fangs and limbs 0 and 1; half 1 carries limbs 2 and 3. The slot
// offsets do not overlap, so both halves share one S0. A half that has shrunk below 0.012 returns
// at once, before the landing step too.
void wreck_half_draw(const WreckDraw* g, const WreckSnapshot* e, u32* landed, const WreckBodyPose& H, u32 h, u32 S0, f32 t) {
  if (H.scale < 0.012f) return;
  const f32 k = H.scale * e->scale;
  model_slot_submit(&g->slots, S0 + h, (e->four_leg_kind == FOUR_LEG_RIPPER ? 129 : 131) + h, H.position, H.rotation * e->body_rotation,
                    e->rig.head_scale * H.scale);
  if (h == 0) {
    vec3 skull;
    snapshot_point_to_world(&skull, e, &H, e->rig.head_position);
    const quat Rh = H.rotation * e->rig.head_rotation;
    model_slot_submit(&g->slots, S0 + 2, 32, skull, Rh, uniform(k));
    for (u32 i = 0; i < 2; i++) {
      const f32 side = i == 0 ? -1.0f : 1.0f;
      model_slot_submit(&g->slots, S0 + 3 + i, 33 + i, skull + qrot(Rh, vec3{0.48f * side * k, -0.24f * k, 0.61f * k}),
                        H.rotation * e->rig.fangs[i], uniform(k));
    }
  }
  for (u32 n = 2 * h; n < 2 * h + 2; n++) {
    HunterLimb chain;
    wreck_leg_pose(&chain, e, &H, n, t);
    hunter_limb_draw(&g->slots, S0 + 5 + 2 * n, &chain, k, n);
  }
  // Each half thuds once where it comes down.
  if (H.land_time <= t && !(*landed & (1u << h))) {
    *landed |= 1u << h;
    const vec3 at{H.pivot.x, e->floor_height + 0.15f, H.pivot.z};
    wreck_thud_keep(&g->director.nearest_wreck_thud, at, maxf(length(at - eye(g)), 0.01f));
    ParticleBurstDesc b{};
    b.count = 18;
    burst_set_position(&b, at);
    b.multipliers[0] = 0.42f, b.multipliers[1] = 0.75f * k;
    particle_emitter_burst(&g->effects, g->effects.fx_ichor_spray, &b);
  }
}

void wreck_cut_draw(const WreckDraw* g, const WreckSnapshot* e, u32* landed, u32 S0, u32 strands, f32 t) {
  // Both poses are needed before any strand is drawn, since each strand runs from one half to the
  // other.
  const WreckBodyPose A = wreck_half_pose(e, t, 0), B = wreck_half_pose(e, t, 1);
  wreck_half_draw(g, e, landed, A, 0, S0, t);
  wreck_half_draw(g, e, landed, B, 1, S0, t);
  for (u32 k = 0; k < 3; k++) {
    const f32 span = 0.14f + 0.048f * (f32)k;
    if (!(t < span)) continue;
    const f32 p = t / span, kk = (f32)k - 1.0f;
    // In body space the three strand roots lie on one slanted plane, z = 0.035 - 0.23x - 0.32y.
    // Each root is then carried along by both halves, so its strand stretches as they part and
    // thins to nothing after 0.14, 0.188 or 0.236 s.
    const vec3 c = e->position + qrot(qnormalize(e->body_rotation),
                                      vec3{0.46f * kk, 0.32f * cosf(3.0f * (f32)k),
                                           0.035f - 0.1058f * kk - 0.1024f * cosf(3.0f * (f32)k)}) * e->scale;
    vec3 a, b;
    snapshot_point_to_world(&a, e, &B, c);
    snapshot_point_to_world(&b, e, &A, c);
    if (length(b - a) >= 0.02f) streak(g, strands + k, 163, a, b, (0.49f - 0.11f * (f32)k) * e->scale * (1.0f - p * p));
  }
}

void wreck_draw(const WreckDraw* g, const WreckSnapshot* e, u32* landed, u32 S0, u32 J0, f32 t) {
  if (t >= 2.72f) return;
  if (t < 0.86f) wreck_burst(g, J0, e, t);
  if (e->is_flier)
    flier_wreck_draw(g, e, S0, t);
  else if (e->four_leg_kind != FOUR_LEG_NONE && e->kill_type == KILL_BLADE)
    wreck_cut_draw(g, e, landed, S0, J0 + 9, t);
  else
    wreck_body_draw(g, e, S0, t);
  // Fades all 15 body slots together over the last 0.64 s, reaching half at 2.40 s. The jet and
  // strand slots need no fade because those have ended by 0.86 s.
  if (t > 2.08f) {
    const f32 fade = sat_s((t - 2.08f) / (2.72f - 2.08f));
    for (u32 s = S0; s < S0 + 15; s++) g->slots.model_slots[s].forced_fade = fade;
  }
}

void splinters(const WreckDraw* g, const WreckSnapshot* e, u32 S0, f32 t) {
  const u32 v = e->variant;
  for (u32 k = 0; k < 6; k++) {
    const f32 b = 3.0f * (f32)((v + k) % 4) + 5.0f;
    // A splinter rises at b and is pulled back by 23 * t * t: with b = 8 it is level with its
    // start again after 8 / 23, about 0.35 s. Below a world height of 0.28 it is no longer
    // submitted.
    const f32 y = e->position.y + b * t - 23.0f * t * t;
    if (y < 0.28f) continue;
    const f32 c = 1.37f * (f32)v + 2.4f * (f32)k;
    const f32 D = 4.0f * t + 1.33f * (f32)k * t + 0.75f * e->scale;
    const f32 I = 0.685f * (f32)v + 1.2f * (f32)k;
    const quat rot = qx(2.0f * (0.5f * b * t + I)) * qy(2.0f * (I - 6.0f * t)) * qz(2.0f * (2.0f + 0.665f * (f32)k) * t);
    model_slot_submit(&g->slots, S0 + k, 104, vec3{e->position.x + D * sinf(c), y, e->position.z + D * cosf(c)}, rot,
                      uniform(e->scale * (1.11f - 0.096f * (f32)k) * (1.0f - window(0.49f, 0.86f, t))));
  }
}

// Where a killed hunter's wreck comes to rest: the first standing block under the point just
// beyond its body along its push, else the ground.
f32 floor_below(const KsCity& city, const WreckSnapshot& e) {
  const f32 h = e.position.y + 1.1f * e.push_dir.y;
  if (!(h > 0.0f)) return 0.0f;
  // The ray runs straight down from height h to the ground, and the result is used as the fraction
  // travelled: h = 10 and f = 0.6 give a floor at 4, while f = 1 gives the ground at 0.
  const f32 f = city_line_of_fire(&city, vec3{e.position.x + 1.1f * e.push_dir.x, h, e.position.z + 1.1f * e.push_dir.z},
                                  vec3{0.0f, -h, 0.0f});
  return h * (1.0f - f);
}

f32 age_seconds(const WreckDraw* g, const WreckSnapshot* e) {
  // An entry stamped later than the current tick sum wraps to a huge age through the u32 cast, so
  // it counts as long finished instead of having a negative age.
  return (f32)(u32)(g->in.tick + g->in.down_ticks - e->tick) / kTicksPerSecond;
}

}  // namespace

void wreck_pass(EnemyDraws out, const WreckPassReads& in) {
  const WreckDraw draw{*out.slots, out.scene, out.effects, out.director, in};
  const WreckDraw* g = &draw;
  KsScene* sc = &g->scene;
  const u32 N = in.scene_slot_count;
  // Zeroing the counts is enough to empty both rings, because entries are only read below the
  // count and the landed bits are reset on insertion.
  if (in.screen == SCREEN_HANGAR || in.run_started) sc->wreck_ring_count = sc->pool_ring_count = 0;
  const u32 queued = in.wreck_count < 32 ? in.wreck_count : 32;
  for (u32 i = 0; i < queued; i++) {
    const WreckSnapshot& queued_wreck = in.wrecks[i];
    // The floor is looked up once, as the kill is queued, and stored in the copy. Entries with
    // KILL_NONE keep the floor they came with and leave no pool.
    const WreckSnapshot e =
        queued_wreck.kill_type != KILL_NONE ? wreck_on_floor(queued_wreck, floor_below(in.city, queued_wreck)) : queued_wreck;
    sc->wreck_landed[sc->wreck_ring_count % 12] = 0;
    sc->wreck_ring[sc->wreck_ring_count++ % 12] = e;
    if (e.kill_type != KILL_NONE) sc->pool_ring[sc->pool_ring_count++ % 36] = e;
  }
  const u32 pools = sc->pool_ring_count < 36 ? sc->pool_ring_count : 36;
  for (u32 i = 0; i < pools; i++) {
    const WreckSnapshot* e = &sc->pool_ring[i];
    // The pool's clock starts when the body lands: a drop of 10.75 delays it by sqrt(10.75 / 43) =
    // 0.5 s. It then spreads for 0.26 s, holds until 6 s and has dried up by 8 s.
    const f32 l = age_seconds(g, e) - sqrtf(maxf(e->position.y - e->floor_height, 0.0f) / 43.0f);
    const f32 v = sat_s(l / 0.26f) * (1.0f - sat_s((l - 6.0f) / 2.0f));
    if (v < 0.01f) continue;
    const f32 r = (1.93f + 0.13f * (f32)(i % 4)) * e->scale * v;
    // The slots at the end of the scene's range are packed without gaps: 12 wrecks of 15 from N -
    // 503, 12 jet sets of 12 from N - 323, then 36 pools from N - 179. N must be at least 503, or
    // the unsigned subtraction wraps. The small height step by i % 9 keeps overlapping pools from
    // flickering against each other.
    model_slot_submit(&g->slots, N - 179 + i, 164,
                      vec3{e->position.x + 1.1f * e->push_dir.x, e->floor_height + 0.044f + 0.002f * (f32)(i % 9),
                           e->position.z + 1.1f * e->push_dir.z},
                      qy(2.4f * (f32)e->variant), vec3{r, 1.0f, r});
  }
  const f32 flashes = (f32)in.controls.settings[KS_SETTING_COMBAT_FLASHES];
  const u32 count = sc->wreck_ring_count;
  for (u32 j = 0; j < 12; j++) {
    // Walks from newest to oldest: with count = 14 the newest entry is 13 % 12 = 1, and j = 0
    // gives 25 % 12 = 1. Model slots follow h, so a wreck keeps its own while newer ones arrive;
    // the lights follow j and go to the four newest.
    const u32 h = (count + 11 - j) % 12;
    const WreckSnapshot* e = &sc->wreck_ring[h];
    const bool filled = j < count;
    const f32 a = filled ? age_seconds(g, e) * kTicksPerSecond : 120.0f;
    if (j < 4) {
      SceneLight* l = &sc->wreck_lights[j];
      memset(l, 0, sizeof *l);
      l->position = filled ? e->position : vec3{0.0f, 0.0f, 0.0f};
      l->radius = 13.0f;
      l->color = filled && e->kill_type != KILL_NONE ? vec3{0.39f, 1.0f, 0.06f} : vec3{1.0f, 0.27f, 0.057f};
      // The flash dies out over 10 ticks, and a combat flashes setting of 0 keeps it dark.
      l->intensity = filled ? flashes * 72500.0f * e->scale * clamp01(1.0f - a / 10.0f) : 0.0f;
    }
    // Has to stay after the light step, so that lights without a wreck are still written with zero
    // intensity.
    if (!filled) continue;
    const f32 t = a / kTicksPerSecond;
    const u32 S0 = N - 503 + 15 * h, J0 = N - 323 + 12 * h;
    if (e->kind_code != WRECK_DEBRIS) {
      const vec3 d = e->position - eye(g);
      // Beyond 92 units (92 * 92 = 8464) a wreck is drawn only for its first 0.55 s. Skipping it
      // also skips any landing thud that would have come later.
      if (t >= 0.55f && dot(d, d) >= 8464.0f) continue;
      wreck_draw(g, e, &sc->wreck_landed[h], S0, J0, t);
    } else if (t <= 0.86f) {
      splinters(g, e, S0, t);
    }
  }
}
