// The enemies on screen: the pass over the enemy slots and the draws of the hunters, Mires,
// fliers, guards and broods from their procedural poses, with their lights, tells, footfall
// dust and claw strikes. Everything is recomputed from the enemy record each frame; only the
// swinging-feet mask is kept between frames.
#include <math.h>
#include <string.h>

#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/scene/regent_draw.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "engine/ecs/ecs.h"

namespace {

constexpr quat kIdentity{0.0f, 0.0f, 0.0f, 1.0f};
constexpr f32 kTwoPi = 6.2831855f;

vec3 uniform(f32 s) { return vec3{s, s, s}; }
// An enemy draw's records: what it writes and what it reads.
struct EnemyDraw {
  // References only: each draw builds this on its stack from its arguments, and it must not
  // outlive them. The slots come in as a pointer and are dereferenced at once, so that pointer may
  // not be null.
  SceneSlots& slots;
  KsScene& scene;
  KsEffects& effects;
  KsDirector& director;
  const EnemyDrawReads& in;
  EnemyDraw(EnemyDraws out, const EnemyDrawReads& reads)
      : slots(*out.slots), scene(out.scene), effects(out.effects), director(out.director), in(reads) {}
};

// The raw setting as a float. Callers multiply it by 0.05, so 20 leaves a light's value unchanged
// and 0 removes the flashing share.
f32 flashes(const EnemyDraw* g) { return (f32)g->in.controls.settings[KS_SETTING_COMBAT_FLASHES]; }
vec3 eye(const EnemyDraw* g) { return vec3{g->in.camera.pos[0], g->in.camera.pos[1], g->in.camera.pos[2]}; }
// First of the 15 part slots of enemy j. Bodies fill one slot each from 128, and the part blocks
// follow the last body: with 10 enemies the bodies take 128 to 137 and enemy 2 has 168 to 182. The
// blocks move when the count changes, so a slot number must not be kept between frames.
u32 part_block(const EnemyDraw* g, u32 j) { return g->in.hunter_count + 128 + 15 * j; }
bool live_screen(const EnemyDraw* g) { return g->in.screen == SCREEN_LIVE; }

// Lights exist for the first 32 indices only; later ones are ignored. The record is cleared first
// so that fields not set here hold nothing from an earlier frame.
void enemy_light(const EnemyDraw* g, u32 j, vec3 p, f32 radius, vec3 color, f32 intensity) {
  if (j >= 32) return;
  SceneLight* l = &g->scene.enemy_lights[j];
  memset(l, 0, sizeof *l);
  l->position = p;
  l->radius = radius;
  l->color = color;
  l->intensity = intensity;
}

// Two bones of a chain: the upper bone at the hip, the lower at the knee, each turned along
// its bone with the chain's bending plane as its x axis.
void limb_bone_transforms(const HunterLimb* c, f32 w, SlotTransform out[2]) {
  // Since hf is hk plus kf, both cross products below equal cross(hk, kf). The two bones therefore
  // share one x axis and do not twist against each other at the knee. The z scale is the bone's
  // length, which stretches the model from joint to joint.
  const vec3 hk = c->knee - c->hip, kf = c->foot - c->knee, hf = c->foot - c->hip;
  out[0] = SlotTransform{c->hip, look_rotation(hk, cross(hk, hf)), vec3{w, w, length(hk)}};
  out[1] = SlotTransform{c->knee, look_rotation(kf, cross(hf, kf)), vec3{w, w, length(kf)}};
}

// Takes two consecutive slots, the upper bone first.
void limb_bones(SceneSlots* slots, u32 slot, const HunterLimb* c, f32 w, u32 upper_kind, u32 lower_kind) {
  SlotTransform t[2];
  limb_bone_transforms(c, w, t);
  model_slot_submit(slots, slot, upper_kind, t[0].position, t[0].rotation, t[0].scale);
  model_slot_submit(slots, slot + 1, lower_kind, t[1].position, t[1].rotation, t[1].scale);
}

// Limbs 0 and 1, the ones that strike with claws, keep the full width; 2 and 3 are thinner. A
// scale of 1 gives 1 and 0.77.
f32 hunter_limb_width(f32 w, u32 n) { return n < 2 ? w : 0.77f * w; }
u32 hunter_lower_kind(u32 n) { return n < 2 ? 36 : 37; }

// Everything of a detailed hunter's draw that depends on its record and the tick alone.
void hunter_pose_make(const KsEnemy* e, u32 tick, HunterFramePose* out) {
  HunterBodyPose P = hunter_full_pose(e);
  // The reaction comes before the legs, so the limbs are solved from the displaced body; the other
  // way round a hit would pull the body off its hips.
  out->body = hunter_apply_hit_reaction(e, &P, tick);
  out->rig = hunter_legs_pose(e, &out->body);
  for (u32 n = 0; n < 4; n++)
    limb_bone_transforms(&out->rig.limbs[n], hunter_limb_width(out->body.scale, n), &out->bones[2 * n]);
}

// The record enemy_pass draws at index j, or null.
const KsEnemy* enemy_record(const EnemyDrawReads& in, u32 j, u64 component) {
  // Review replaces index 0 alone and needs no world. The result can be null, so callers test it
  // before use.
  if (j == 0 && in.review_index) return in.review_hunter;
  return in.world ? (const KsEnemy*)ecs_get_component(in.world, in.hunter_entities[j], component) : nullptr;
}

// The 0 for a null world is never looked up, because enemy_record tests the world first.
u64 enemy_component(const EnemyDrawReads& in) {
  return in.world ? ecs_component_register(in.world, sizeof(KsEnemy), 4, "KsEnemy") : 0;
}

// A bone turned by the shortest arc from +z, scaled (1, 1, length).
void straight_bone(const EnemyDraw* g, u32 slot, u32 kind, vec3 from, vec3 to) {
  const vec3 d = to - from;
  const f32 l = length(d);
  // A bone of no length keeps the identity turn, which avoids dividing by zero, and its z scale of
  // 0 flattens the model.
  model_slot_submit(&g->slots, slot, kind, from, l > 0.0f ? arc_from_z(d * (1.0f / l)) : kIdentity, vec3{1.0f, 1.0f, l});
}

void tell_at(const EnemyDraw* g, u32 slot, vec3 point, f32 raise, vec3 scale) {
  model_slot_submit(&g->slots, slot, 174, point + vec3{0.0f, raise, 0.0f}, kIdentity, scale);
}

// All fields other than count and position start at zero; callers set the colour, scale and
// multipliers they need.
ParticleBurstDesc burst(u32 count, vec3 at) {
  ParticleBurstDesc d{};
  d.count = count;
  burst_set_position(&d, at);
  return d;
}

void set_color(ParticleBurstDesc* d, f32 r, f32 gr, f32 b, f32 a) {
  d->color = ColorF32{r, gr, b, a};
}

}  // namespace

// Scale for particle counts. Without a particle system or a quality function it is 1, so callers
// need no test of their own.
f32 fx_quality(const KsEffects& fx) {
  return fx.particles && fx.api.quality_scale ? fx.api.quality_scale(fx.particles) : 1.0f;
}

// Bursts three splashes, a dust ring and debris where claw n lands, then offers the strike to the
// loudest-claw record. hunter_draw calls it in the one frame whose steps cover the landing.
void claw_strike_fx(KsEffects* fx, KsClawStrike* loudest_claw, const KsEnemy* e, u32 n, vec3 P, f32 s) {
  const f32 q = fx_quality(*fx);
  // The same parity test as the delay in hunter_draw: with an even variant limb 1 is the late
  // claw, with an odd one limb 0. The late claw's effects are weaker, by the factor 0.81.
  const bool late = ((n ^ e->variant) & 1u) != 0;
  const f32 k = late ? 0.81f : 1.0f;
  // Height comes from the enemy's own position, not the claw's, so the bursts stay near its ground
  // level even if the claw is posed higher.
  const f32 y = e->position.y + 0.09f;
  const vec3 at{P.x, y, P.z};
  // The enemy's sideways axis for its yaw; the three splashes are spread along it, 0.19 times the
  // scale apart.
  const vec3 h{cosf(e->yaw), 0.0f, -sinf(e->yaw)};
  for (i32 i = -1; i <= 1; i++) {
    // The added 1 keeps a particle in the burst at the lowest quality. With quality and scale 1
    // the first claw gives 10 and the late one 7 + 1 = 8.
    ParticleBurstDesc d = burst((u32)truncf(q * s * 9.0f * k) + 1, at + h * (0.19f * s * (f32)i));
    set_color(&d, 1.13f, 1.32f, 1.61f, 0.78f);
    d.multipliers[0] = 2.78f * k * s, d.multipliers[1] = 1.97f * k * s, d.multipliers[3] = 4.1f;
    particle_emitter_burst(fx, fx->fx_splash, &d);
  }
  ParticleBurstDesc ring = burst((u32)truncf(9.0f * q) + 2, at);
  set_color(&ring, 0.77f, 1.06f, 1.52f, 0.92f);
  ring.multipliers[0] = 0.68f * k * s, ring.multipliers[1] = 0.65f * k * s, ring.multipliers[3] = 0.44f;
  particle_emitter_burst(fx, fx->fx_dust_ring, &ring);
  ParticleBurstDesc debris = burst((u32)truncf(q * s * 6.0f * k) + 1, at);
  debris.multipliers[0] = 0.49f * k * s, debris.multipliers[1] = 0.25f * k * s;
  particle_emitter_burst(fx, fx->fx_debris, &debris);
  claw_strike_keep(loudest_claw, at, s * k, n);
}

void hunter_limb_draw(SceneSlots* slots, u32 slot, const HunterLimb* limb, f32 w, u32 n) {
  limb_bones(slots, slot, limb, hunter_limb_width(w, n), 35, hunter_lower_kind(n));
}

// How many poses can be made ahead. Review and study runs get none and hunter_draw then makes the
// pose itself; otherwise the count stops at 32, so 50 enemies give 32.
u32 hunter_poses_count(u32 hunter_count, u32 review_index, u32 study_kind) {
  if (review_index || study_kind) return 0;
  return hunter_count < 32 ? hunter_count : 32;
}

// Fills the poses for indices first up to, but not including, end. Each index writes only its own
// entry, so separate ranges do not touch each other's poses.
void hunter_poses_make(KsScene* scene, const EnemyDrawReads& in, u32 first, u32 end) {
  const u64 component = enemy_component(in);
  // One more than the frame count, so the first frame has stamp 1 and 0 can mean no pose.
  const u32 stamp = in.frames_after_ready + 1;
  for (u32 j = first; j < end && j < 32; j++) {
    HunterFramePose* out = &scene->hunter_poses[j];
    // Cleared before the tests below, so an index skipped this frame cannot offer an old pose.
    out->stamp = 0;
    const KsEnemy* e = enemy_record(in, j, component);
    // As enemy_pass chooses: the living hunters and scythers that are not the Regent's wardens.
    if (!e || !(e->hit_points > 0.0f) || e->rig_variant != 0 || e->kind > HUNTER_STALKER) continue;
    // The stamp is set last, after the pose and its owner are complete.
    hunter_pose_make(e, in.tick, out);
    out->enemy = e;
    out->stamp = stamp;
  }
}

void hunter_draw(EnemyDraws out, const EnemyDrawReads& in, const KsEnemy* e, u32 j) {
  const EnemyDraw draw(out, in);
  const EnemyDraw* g = &draw;
  // The pose made ahead for this frame, or made here.
  HunterFramePose made;
  const HunterFramePose* pose = &made;
  // The owner is compared as well as the stamp, because another record may be drawn at the same
  // index; its pose would not fit.
  if (j < 32 && g->scene.hunter_poses[j].stamp == in.frames_after_ready + 1 && g->scene.hunter_poses[j].enemy == e)
    pose = &g->scene.hunter_poses[j];
  else
    hunter_pose_make(e, in.tick, &made);
  const HunterBodyPose& Q = pose->body;
  const HunterRig& rig = pose->rig;
  const f32 s = Q.scale;
  const vec3 cam = eye(g);
  const u32 B = part_block(g, j);

  // The light: violet at rest, red at full wind-up, flickering while it winds up.
  const f32 fade = 1.0f - sat_s((length(Q.position - cam) - 31.0f) / 29.0f);
  // Full red is reached at a wind-up of about 0.71, before the wind-up is complete. The age, phase
  // and variant in the flicker below keep neighbours from pulsing together.
  const f32 t = clamp01(1.4f * Q.windup);
  const f32 flicker = sinf(54.0f * e->age + kTwoPi * e->body_phase + 0.73f * (f32)e->variant) * Q.windup;
  enemy_light(g, j, Q.neck + qrot(rig.head_rotation, vec3{0.53f * s, 1.46f * s, 2.17f * s}), 7.0f,
              vec3{0.81f + 0.19f * t, 0.57f - 0.518f * t, 1.0f - 0.955f * t},
              (87000.0f + 318000.0f * Q.windup + 138000.0f * (1.0f - Q.strike) * Q.crouch + 18000.0f * flicker) * fade);

  // The body uses its slot in the range from 128. In the part block the head takes B, the fangs B
  // + 1 and B + 2, and the limbs B + 3 to B + 10.
  model_slot_submit(&g->slots, 128 + j, e->kind == HUNTER_RIPPER ? 30 : 31, Q.position, Q.body, rig.head_scale);
  model_slot_submit(&g->slots, B, 32, Q.neck, rig.head_rotation, uniform(s));
  for (u32 i = 0; i < 2; i++) {
    const f32 side = i == 0 ? -1.0f : 1.0f;
    model_slot_submit(&g->slots, B + 1 + i, 33 + i, Q.neck + qrot(rig.head_rotation, vec3{0.48f * side * s, -0.24f * s, 0.61f * s}),
                      rig.fangs[i], uniform(s));
  }

  const u32 steps = in.frame_steps;
  const f32 d2 = dot(e->position - cam, e->position - cam);
  // Squared distances spare a root: 1296 is 36 squared, and 1521 below is 39 squared. A study
  // shows claw strikes at any distance. Both effects need a step in this frame, so a frame without
  // steps repeats nothing.
  const bool claws = steps > 0 && live_screen(g) && (d2 < 1296.0f || in.study_kind) && e->kind <= HUNTER_STALKER &&
                     e->windup <= 0.0f && e->attack_time > 2.0f;
  const bool dust = steps > 0 && live_screen(g) && d2 < 1521.0f && e->age > 0.13f;
  // Bit n is set if foot n was swinging at the last frame that had steps. A foot that was swinging
  // and no longer is has just landed.
  const u32 stored = j < 32 ? g->scene.foot_swing_mask[j] : 0;
  u32 mask = 0;
  for (u32 n = 0; n < 4; n++) {
    const HunterLimb* limb = &rig.limbs[n];
    const vec3 F = limb->foot;
    if (claws && n < 2) {
      const f32 delay = ((n ^ e->variant) & 1u) == 0 ? 0.0f : (e->kind == HUNTER_STALKER ? 5.0f : 3.0f) / kTicksPerSecond;
      // Seconds since this claw's landing, which for the first claw is at attack_time 2.5. The
      // test below accepts a span as long as the frame's steps, so consecutive frames meet without
      // overlap and one of them fires the burst. The 1/120 second shift keeps rounding at the edge
      // from losing or doubling it.
      const f32 x = (2.5f - e->attack_time) - delay;
      if (x >= -1.0f / 120.0f && x + 1.0f / 120.0f < (f32)steps / kTicksPerSecond) claw_strike_fx(&g->effects, &g->director.loudest_claw, e, n, F, s);
    }
    if (e->feet[n].progress > 0.0f) {
      // A foot in the air raises no dust; its bit is only noted for the frame in which it lands.
      mask |= 1u << n;
    } else if (dust && (stored & (1u << n)) && e->move_weight > 0.34f && e->windup <= 0.0f && e->attack_time <= 2.0f &&
               F.y < e->position.y + 0.12f) {
      // Front feet raise 4 particles and hind feet 2. The conditions above leave out slow
      // movement, wind-ups, claw strikes and feet held above the ground.
      ParticleBurstDesc d = burst(n < 2 ? 4 : 2, F);
      d.scale = 0.39f * s;
      d.multipliers[0] = 1.5f;
      particle_emitter_burst(&g->effects, g->effects.fx_dust_ring, &d);
      // The distance is kept at 0.01 or more, so a foot at the camera does not pass zero on.
      footfall_keep(&g->director.nearest_footfall, F, maxf(length(F - cam), 0.01f), s, n);
    }
    const SlotTransform* bone = &pose->bones[2 * n];
    model_slot_submit(&g->slots, B + 3 + 2 * n, 35, bone[0].position, bone[0].rotation, bone[0].scale);
    model_slot_submit(&g->slots, B + 4 + 2 * n, hunter_lower_kind(n), bone[1].position, bone[1].rotation, bone[1].scale);
  }
  // Frames without steps leave the mask alone; otherwise a landing that follows one could be
  // missed.
  if (steps > 0 && j < 32) g->scene.foot_swing_mask[j] = mask;
  // Taken once: a second draw of the index in this frame makes its own.
  if (pose != &made) g->scene.hunter_poses[j].stamp = 0;
}

void mire_draw(EnemyDraws out, const EnemyDrawReads& in, const KsEnemy* e, u32 j) {
  const EnemyDraw draw(out, in);
  const EnemyDraw* g = &draw;
  HunterBodyPose P = hunter_body_pose(e);
  const HunterBodyPose Q = hunter_apply_hit_reaction(e, &P, in.tick);
  const u32 B = part_block(g, j);
  const f32 b = sinf(1.7f * (f32)e->variant + 4.1f * e->age);
  // The sac swells with the wind-up and shrinks with the bite, with a slow pulse from b. Wind-up 1
  // alone gives k = 1.24 and, below, a height of 1 + 1.24 × 0.24, about 1.3.
  const f32 k = 1.0f + 0.24f * Q.windup + 0.04f * b - 0.29f * Q.bite;
  // Opening angle of part 145 against the head. At rest the pulse moves it between 0.056 and
  // 0.136, so it does not turn through zero.
  const f32 a = 0.096f + 0.04f * b + 0.27f * Q.windup + 0.14f * Q.bite;
  model_slot_submit(&g->slots, 128 + j, 143, Q.position, Q.body, uniform(1.0f));
  model_slot_submit(&g->slots, B, 144, Q.neck, Q.head, uniform(1.0f));
  model_slot_submit(&g->slots, B + 1, 145, Q.neck, Q.head * qx(a), uniform(1.0f));
  model_slot_submit(&g->slots, B + 2, 146, Q.position + qrot(Q.body, vec3{0.0f, 0.8f, -0.55f}), Q.body,
                    vec3{k, 1.0f + 1.24f * (k - 1.0f), k});
  for (u32 n = 0; n < 4; n++) {
    // Solved from Q, the body after the hit reaction, so the limbs stay attached when it is
    // knocked aside.
    const HunterLimb chain = hunter_limb_pose(e, &Q, n);
    limb_bones(&g->slots, B + 3 + 2 * n, &chain, 1.0f, 147, 148);
  }
  const vec3 mouth = hunter_mouth_point(&Q);
  if (e->windup > 0.0f) {
    const vec3 tell = e->target_point + vec3{0.0f, 0.15f, 0.0f};
    tell_at(g, 60 + j, e->target_point, 0.15f, vec3{7.0f, 3.0f, 7.0f});
    // For a target above height 8 a second marker is tilted along the line from the neck, and a
    // segment joins mouth and target, thickening with the wind-up.
    if (e->target_point.y > 8.0f) {
      model_slot_submit(&g->slots, B + 12, 174, tell, arc_from_y(tell - Q.neck), vec3{7.0f, 3.0f, 7.0f});
      segment_draw(&g->slots, B + 13, 176, mouth, tell, 0.07f + 0.09f * Q.windup);
    }
    if (e->bile_double) tell_at(g, B + 14, e->bile_target2, 0.15f, vec3{7.0f, 3.0f, 7.0f});
    if (Q.windup > 0.08f) model_slot_submit(&g->slots, B + 11, 149, mouth, Q.head, uniform(0.67f * Q.windup));
  }
  // Only the attack share follows the flash setting; the base of 79000 remains when flashes are
  // off.
  enemy_light(g, j, mouth, 10.0f, vec3{0.51f, 1.0f, 0.07f},
              79000.0f + (730000.0f * Q.bite + 375000.0f * Q.windup) * flashes(g) * 0.05f);
}

// Draws both wings in four slots, for a live flier with snap null, where t is unused, or for a
// wreck t seconds after it came apart. Each sail hangs on its wing: Ps and T are built from Pw and
// W, so a turn of the wing carries the sail along.
void flier_wings_draw(SceneSlots* slots, u32 slot, const ShriekerPose* F, vec3 X, f32 t, const WreckSnapshot* snap) {
  const quat R = F->body;
  for (u32 i = 0; i < 2; i++) {
    const f32 side = i == 0 ? 1.0f : -1.0f;
    const quat S = R * qz(side * F->wing_4);
    const vec3 Pw = X + qrot(S, vec3{0.52f * side, -0.11f, 0.63f});
    // Mirroring left and right flips turns about y and z but not about x, hence side on those two.
    // The bank term has no side, so it tips both wings the same way.
    quat W = S * qx(0.34f * F->wing_6) * qy(side * F->wing_3) * qz(side * (F->wing_1 - 0.65f * F->wing_4) - 0.17f * F->bank);
    const vec3 Ps = Pw + qrot(W, vec3{2.74f * side, 1.14f, 0.62f});
    quat T = W * qx(F->wing_6) * qy(side * F->wing_5) * qz(side * F->wing_2);
    vec3 wing_at = Pw, sail_at = Ps;
    if (snap) {
      // Flying off: ballistic arcs under 44 m/s², sliding a little further once down.
      const vec3 v = qrot(qnormalize(R), vec3{9.0f * side, 5.0f, 0.0f});
      // The wreck's push is added to the outward throw. The sail gets about half the throw again,
      // so it separates from the wing.
      const vec3 uw = v + snap->push_velocity + snap->push_dir * 4.0f;
      const vec3 us = uw + v * 0.51f;
      auto arc = [t](vec3 p, vec3 u, f32 rest, f32* clock) {
        // Landing time, the positive root of p.y + u.y t - 22 t² = rest. Dropped from 22 above
        // rest with no vertical speed it is 44 / 44 = 1 second. The maxf keeps the root real for a
        // part that starts below its rest height.
        const f32 L = (sqrtf(u.y * u.y + 88.0f * maxf(p.y - rest, 0.0f)) + u.y) / 44.0f;
        // After landing the clock gains at most 0.14 more, easing out, which ends both the slide
        // and the tumbling. The height is held at rest meanwhile.
        const f32 tau = t < L ? t : L + 0.14f * (1.0f - expf(-7.0f * (t - L)));
        if (clock) *clock = tau;
        return vec3{p.x + u.x * tau, maxf(p.y + u.y * tau - 22.0f * tau * tau, rest), p.z + u.z * tau};
      };
      f32 tw = 0.0f;
      wing_at = arc(Pw, uw, snap->floor_height + 0.74f, &tw);
      sail_at = arc(Ps, us, snap->floor_height + 0.84f, nullptr);
      // Wing and sail both turn by the wing's clock, so they stop tumbling together.
      W = W * qx(4.0f * tw) * qz(5.0f * side * tw);
      T = T * qx(-6.0f * tw) * qy(3.0f * side * tw) * qz(4.0f * side * tw);
    }
    model_slot_submit(slots, slot + 2 * i, i == 0 ? 18 : 19, wing_at, W, uniform(1.0f));
    model_slot_submit(slots, slot + 2 * i + 1, i == 0 ? 20 : 21, sail_at, T, uniform(1.0f));
  }
}

void shrieker_draw(EnemyDraws out, const EnemyDrawReads& in, const KsEnemy* e, u32 j) {
  const EnemyDraw draw(out, in);
  const EnemyDraw* g = &draw;
  const ShriekerPose F = shrieker_pose(e);
  const HunterReaction r = hunter_hit_reaction(e, in.tick);
  vec3 base;
  hunter_aim_point(&base, e);
  base += r.offset;
  const quat R = F.body * r.rotation;
  const u32 B = part_block(g, j);
  model_slot_submit(&g->slots, 128 + j, 17, base + qrot(R, vec3{0.0f, -1.65f, 0.0f}), R, uniform(1.0f));
  ShriekerPose wings = F;
  // The wings get the body turn after the hit reaction, so they stay joined to the drawn body;
  // recoil and knock then add to their fold and bank.
  wings.body = R;
  wings.wing_2 = F.wing_2 + 0.83f * r.recoil;
  wings.bank = F.bank + 0.92f * e->hit.side_share * r.knock;
  flier_wings_draw(&g->slots, B, &wings, base, 0.0f, nullptr);
  // Everything below belongs to the attack. Outside a wind-up no light is set here, and the dark
  // one written by enemy_pass stays.
  if (!(e->windup > 0.0f)) return;
  const vec3 tell = e->target_point + vec3{0.0f, 0.14f, 0.0f};
  tell_at(g, 60 + j, e->target_point, 0.14f, vec3{7.0f, 3.0f, 7.0f});
  const vec3 d = e->target_point - e->lunge;
  if (e->target_point.y > 8.0f) model_slot_submit(&g->slots, B + 10, 174, tell, arc_from_y(d), vec3{7.0f, 3.0f, 7.0f});
  // Horizontal attack direction, with p at right angles to it. For a target straight below or
  // above it is zero, and the three arrows shrink to a point at the marker.
  const vec3 h = normalize_or_zero(vec3{d.x, 0.0f, d.z});
  const vec3 p{h.z, 0.0f, -h.x};
  for (u32 k = 0; k < 3; k++) {
    // Arrow tips stand 2.6 apart along the attack and shift back as windup grows. At windup 0 they
    // lie at -4, -1.4 and 1.2 from the target, at 0.5 about 3.4 further back.
    const vec3 apex = tell + h * (2.6f * (f32)k - 4.0f - 6.818182f * e->windup);
    segment_draw(&g->slots, B + 4 + 2 * k, 176, apex, apex - h * 1.43f - p * 1.63f, 0.22f);
    segment_draw(&g->slots, B + 5 + 2 * k, 176, apex, apex - h * 1.43f + p * 1.63f, 0.22f);
  }
  // The wind-up light fades as the wind-up runs; a wind-up longer than its full brightness
  // span leaves it dark, never negative.
  enemy_light(g, j, base + qrot(R, vec3{0.0f, 0.0f, 2.8f}), 6.4f, vec3{1.0f, 0.025f, 0.11f},
              maxf(86000.0f - 50757.574f * e->windup, 0.0f) * flashes(g) * 0.05f);
}

void guard_draw(EnemyDraws out, const EnemyDrawReads& in, const KsEnemy* e, u32 j) {
  const EnemyDraw draw(out, in);
  const EnemyDraw* g = &draw;
  const GuardBodyPose G = guard_body_pose(e, in.tick);
  const HunterReaction r = hunter_hit_reaction(e, in.tick);
  const u32 B = part_block(g, j);
  // Selects models 39, 42 and 43 for HUNTER_GUARD; other kinds that reach this draw use 38, 40 and
  // 41.
  const bool brood = e->kind == HUNTER_GUARD;
  model_slot_submit(&g->slots, 128 + j, brood ? 39 : 38, G.position, G.body, uniform(1.0f));
  const f32 share = e->hit.side_share;
  for (u32 i = 0; i < 2; i++) {
    const f32 side = i == 0 ? -1.0f : 1.0f;
    // The hit's side share moves one plate more than the other: with a share of 1, knock counts
    // 0.336 on side 1 and 0.0672 on side -1. Because flap is multiplied by side again in the turn
    // below, sway swings both plates the same way while open spreads them apart.
    const f32 flap = r.knock * (0.2016f + 0.1344f * side * share) - r.recoil * (0.0864f + 0.0576f * side * share) +
                     0.21f * side * G.sway + G.open;
    const quat rot = G.body * qx(-0.68f * G.step_pitch) * qy(-side * flap) * qz(0.24f * side * e->brace);
    model_slot_submit(&g->slots, B + i, (brood ? 42 : 40) + i, G.position + qrot(G.body, vec3{1.65f * side, 3.05f, 2.72f}), rot,
                      uniform(1.0f));
    // Three legs a side, 0 to 2 and then 3 to 5. At two bones each they fill B + 2 to B + 13 and
    // leave B + 14 for the spawn model.
    for (u32 n = 3 * i; n < 3 * i + 3; n++) {
      const HunterLimb leg = guard_leg_pose(e, &G, n);
      straight_bone(g, B + 2 + 2 * n, 44, leg.hip, leg.knee);
      straight_bone(g, B + 3 + 2 * n, 45, leg.knee, leg.foot);
    }
  }
}

// Runs over all enemy indices once a frame: collects fresh hits, then draws each record as a
// warden, a plain body or its own kind. Poses from hunter_poses_make have to be ready before this,
// or hunter_draw makes them itself.
void enemy_pass(EnemyDraws out, const EnemyDrawReads& in, const FxFrameReads& fx_reads) {
  const EnemyDraw draw(out, in);
  const EnemyDraw* g = &draw;
  const u32 E = in.hunter_count;
  const u32 steps = in.frame_steps;
  KsFrameHits* hits = &g->director.frame_hits;
  frame_hits_clear(hits);
  const u64 component = enemy_component(in);
  for (u32 j = 0; j < E; j++) {
    const KsEnemy* e = enemy_record(in, j, component);
    if (!e) continue;
    const bool alive = e->hit_points > 0.0f;
    // The dead and the kinds above HUNTER_MIRE get a dark light first, since nothing else would
    // clear last frame's. A shrieker in its wind-up overwrites it later in the pass.
    if (j < 32 && (!alive || e->kind > HUNTER_MIRE)) enemy_light(g, j, vec3{0.0f, 0.0f, 0.0f}, 7.0f, vec3{0.0f, 0.0f, 0.0f}, 0.0f);
    const RegentRig* rig = regent_enemy_rig(e);
    const bool warden = e->rig_variant != 0 && j < 32;
    // A warden is still drawn for 54 ticks after its death tick, although its hit points are gone;
    // a death tick of 0 means it has not died.
    const bool dying_warden = warden && rig->death_tick && ticks_since(in.tick, rig->death_tick) < 54.0f;
    if (!alive && !dying_warden) continue;
    // The hit must be younger than the frame's steps, so with 2 steps an age of 0 or 1 tick
    // counts. Later frames find it too old and do not report it again.
    if (alive && in.screen == SCREEN_LIVE && steps > 0 && e->hit.strength > 0.0f &&
        ticks_since(in.tick, e->hit.tick) < (f32)steps)
      frame_hit_add(hits, e->hit);
    if (warden) {
      regent_draw(&g->slots, &g->effects, fx_reads, in.hangar_clock, rig, e->position, e->rig_variant,
                  part_block(g, j));
      // Wardens skip the spawn model, the ordinary bodies and the target markers below.
      continue;
    }
    if (!in.stress && e->age < 0.85f) {
      // Runs from 0 at age 0.16 to 1 at age 0.85. The cubics below are smooth steps of it: the
      // width factor goes from 0.74 to 1.1 while the height sinks from 4.21 to 0.01.
      const f32 c = clamp01((e->age - 0.16f) * 1.4492753f);
      const f32 h = (0.74f + c * c * (1.08f - 0.72f * c)) * (e->kind <= HUNTER_SHRIEKER ? 3.2f : 5.4f);
      model_slot_submit(&g->slots, part_block(g, j) + 14, 167, e->spawn_point, qy(1.18f * (f32)e->slot),
                        vec3{h, 4.2f - c * c * (12.6f - 8.4f * c) + 0.01f, h});
    }
    // From index 32 on an enemy is one model in its body slot, with no light, marker or limbs.
    // This also holds for a warden at such an index.
    if (j >= 32) {
      model_slot_submit(&g->slots, 128 + j, e->kind == HUNTER_RIPPER ? 14 : 16, e->position, qy(e->yaw), uniform(1.0f));
      continue;
    }
    switch (e->kind) {
      case HUNTER_RIPPER:
      case HUNTER_STALKER:
        hunter_draw(out, in, e, j);
        // Markers use slots 60 to 91, one for each of the first 32 indices. Mires and shriekers
        // place theirs inside their own draws.
        if (e->windup > 0.0f) tell_at(g, 60 + j, e->target_point, 0.15f, e->kind == HUNTER_RIPPER ? vec3{7, 3, 7} : vec3{10, 3, 10});
        break;
      case HUNTER_MIRE: mire_draw(out, in, e, j); break;
      case HUNTER_SHRIEKER: shrieker_draw(out, in, e, j); break;
      default:
        guard_draw(out, in, e, j);
        if (e->windup > 0.0f) tell_at(g, 60 + j, e->target_point, 0.15f, vec3{10.0f, 4.0f, 10.0f});
        break;
    }
  }
}
