// The scene's model slots: one renderer instance kept per slot, moved every frame, swapped when
// the model kind changes, and smoothed between simulation ticks with the frame's render alpha.
// Without a renderer (or before the models are uploaded) the slot table is kept all the same,
// with no instance, so that what reads it sees the frame's submits.
#include <math.h>
#include <string.h>

#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "engine/rendering/renderer.h"
#include "lib/log.h"

// Each submit places one model slot for the frame: the transform is eased between tick placements,
// then written to the slot's renderer instance, which is made on first need and replaced when the
// kind changes. Segments and beams become such submits by stretching a model along its z axis. The
// sword pose goes through the same smoothing with two states, but gets its result back in the
// pose. Alpha, step count and snap flag are read from the shared slot table, so they must be set
// before the submits.
static_assert(sizeof(SlotTransform) == sizeof(InstanceTransform), "a slot transform is an instance transform");

namespace {

constexpr f32 kFarSwitchSize = 0.085f;

// The sword parts (placed from the already smoothed sword pose) and the effect models are placed
// exactly as submitted; everything else is smoothed between ticks.
bool kind_interpolates(u32 kind) {
  return kind < KS_MODEL_SWORD_FIRST || (kind > KS_MODEL_SWORD_LAST && kind < KS_MODEL_EFFECT_FIRST) ||
         kind > KS_MODEL_EFFECT_LAST;
}
bool kind_casts_shadow(u32 kind) { return kind < KS_MODEL_EFFECT_FIRST || kind > KS_MODEL_EFFECT_LAST; }
bool kind_has_far_model(u32 kind) { return kind >= KS_MODEL_HUNTER_NEAR_FIRST && kind <= KS_MODEL_HUNTER_NEAR_LAST; }

// Copies bytes, so the field order of both structs has to match as well as the size.
InstanceTransform to_instance(const SlotTransform& t) {
  InstanceTransform out;
  memcpy(&out, &t, sizeof out);
  return out;
}

f32 dist2(vec3 a, vec3 b) { return dot(a - b, a - b); }

u64 instance_make(const SceneSlots* slots, RendererState* r, u32 kind, u64 model, const InstanceTransform* t) {
  ModelInstanceDesc desc = {};
  desc.model = model;
  desc.transform = *t;
  desc.casts_shadow = kind_casts_shadow(kind);
  const u64 instance = model_instantiate(r, &desc);
  // A far model sits KS_MODEL_FAR_OFFSET entries after its near kind; while that entry is 0 the
  // instance is made without a second level.
  const u64 far = kind_has_far_model(kind) ? slots->models[kind + KS_MODEL_FAR_OFFSET].model : 0;
  if (instance && far) add_lod(r, instance, far, kFarSwitchSize);
  return instance;
}

void pacing_note(SceneSlots* slots, vec3 hip) {
  const vec3 eye{slots->camera.pos[0], slots->camera.pos[1], slots->camera.pos[2]};
  const vec3 v = slots->pilot_velocity;
  const u32 counts = slots->screen == SCREEN_LIVE && sqrtf(v.x * v.x + v.z * v.z) > 5.0f;
  SlotPacing& p = slots->pacing;
  // The frame before must have counted too, so the first fast frame only stores eye and hip for
  // the next one to compare with.
  if (counts && p.counted) {
    p.counts[0]++;
    if (dist2(eye, p.eye) < 1e-8f) p.counts[1]++;
    if (dist2(hip, p.hip) < 1e-8f) p.counts[2]++;
    if (slots->frame_steps == 0) p.counts[3]++;
    if (slots->frame_steps > 1) p.counts[4]++;
  }
  p.eye = eye;
  p.hip = hip;
  p.counted = counts;
}

}  // namespace

SlotTransform* slot_interpolate(SlotTransform* out, SlotInterpState* state, const SlotTransform* submitted, f32 alpha,
                                u32 stepped, u32 reset) {
  const SlotTransform sub = *submitted;
  // The limit is a squared distance: a jump of more than 10 units snaps instead of sweeping the
  // model across the gap.
  if (reset || dist2(sub.position, state->cur.position) > 100.0f) {
    state->prev = sub;
    state->cur = sub;
    *out = sub;
    return out;
  }
  // Shifted before the alpha test, so the state stays right for later frames even when this one
  // returns the submitted transform.
  if (stepped) {
    state->prev = state->cur;
    state->cur = sub;
  }
  if (alpha >= 1.0f) {
    *out = sub;
    return out;
  }
  const SlotTransform& p = state->prev;
  const f32 a = alpha;
  SlotTransform r;
  // The blend ends at this frame's submit, not at cur: from x 2 to x 4 with alpha 0.25 gives 2.5.
  r.position = vec3{std::fma(sub.position.x - p.position.x, a, p.position.x),
                    std::fma(sub.position.y - p.position.y, a, p.position.y),
                    std::fma(sub.position.z - p.position.z, a, p.position.z)};
  r.scale = vec3{std::fma(sub.scale.x - p.scale.x, a, p.scale.x), std::fma(sub.scale.y - p.scale.y, a, p.scale.y),
                 std::fma(sub.scale.z - p.scale.z, a, p.scale.z)};
  quat to = sub.rotation;
  // A quaternion and its negative are the same rotation; flipping the sign makes the blend turn
  // the short way round.
  if (qdot(to, p.rotation) < 0.0f) to = qscale(to, -1.0f);
  const quat q = qadd(qscale(to, a), qscale(p.rotation, 1.0f - a));
  r.rotation = qdot(q, q) > 0.0f ? qnormalize(q) : quat_identity();
  *out = r;
  return out;
}

void model_slot_submit(SceneSlots* slots, u32 slot, u32 kind, vec3 position, quat rotation, vec3 scale) {
  if (slot >= KS_SCENE_SLOTS || kind >= KS_MODEL_COUNT) {
    QN_LOG_WARN("dunmorvale", "model slot submit refused: slot % kind %", slot, kind);
    return;
  }
  ModelSlot* s = &slots->model_slots[slot];
  SlotTransform t{position, rotation, scale};
  if (kind_interpolates(kind)) {
    // A slot that was hidden or held another kind has no usable previous placement, so it starts
    // at the submitted one.
    const u32 reset = slots->slot_snap || !s->visible || s->kind != kind;
    SlotTransform smoothed;
    t = *slot_interpolate(&smoothed, &s->interp, &t, slots->step_alpha, slots->frame_steps > 0, reset);
  } else {
    // Placed as submitted; the state keeps the placement so that the table tells where it is.
    s->interp.prev = t;
    s->interp.cur = t;
  }
  if (slot == 0 && slots->trace_samples) pacing_note(slots, t.position);

  RendererState* r = (RendererState*)slots->renderer;
  if (s->live && s->kind != kind) {
    if (r && s->instance) model_instance_destroy(r, s->instance);
    // Clearing also resets live, which sends this same call into the creation branch below; the
    // smoothing state is wiped with it and has to be written again.
    memset(s, 0, sizeof *s);
    s->interp.prev = t;
    s->interp.cur = t;
  }
  const InstanceTransform it = to_instance(t);
  const u64 model = slots->models[kind].model;
  if (!s->live) {
    slots->slots_made++;
    s->kind = kind;
    if (r && model) {
      s->instance = instance_make(slots, r, kind, model, &it);
      // Remembers a failed creation so that later frames don't try it again; a change of kind
      // clears it.
      s->refused = !s->instance;
    }
    s->live = 1;
  } else if (r && s->instance) {
    model_instance_set_transform(r, s->instance, &it);
    if (!s->visible) model_instance_set_visible(r, s->instance, 1);
  } else if (r && model && !s->refused) {
    // Kept without an instance until its model was uploaded: made now.
    s->instance = instance_make(slots, r, kind, model, &it);
    s->refused = !s->instance;
  }
  s->forced_fade = 0.0f;
  s->visible = 1;
  s->seen = 1;
}

void segment_draw(SceneSlots* slots, u32 slot, u32 kind, vec3 a, vec3 b, f32 thickness) {
  const vec3 d = b - a;
  const f32 l2 = dot(d, d);
  // The bound is on the squared length, so segments under about 0.032 units are not submitted; the
  // negated test also drops NaN.
  if (!(l2 >= 0.001f)) return;
  const f32 l = sqrtf(l2);
  const vec3 u = d * (1.0f / l);
  model_slot_submit(slots, slot, kind, a + d * 0.5f, arc_from_z(u), vec3{thickness, thickness, l});
}

// Unlike a segment, the model is placed at its start point, and a zero length is still submitted,
// with identity rotation and z scale 0.
void beam_between(SceneSlots* slots, u32 slot, u32 kind, vec3 from, vec3 to, f32 thickness) {
  const vec3 d = to - from;
  const f32 l = length(d);
  const quat rot = l > 0.0f ? arc_from_z(d * (1.0f / l)) : quat_identity();
  model_slot_submit(slots, slot, kind, from, rot, vec3{thickness, thickness, l});
}

void blade_pose_interpolate(BladePose* pose, SlotInterpState* a, SlotInterpState* b, f32 alpha, u32 stepped,
                            u32 reset) {
  const quat q = qnormalize(pose->grip_rot);
  const vec3 offset = qrot_unit(qconj(q), pose->left_grip - pose->right_grip);

  // Length and rest weight travel in the scale field, so they are smoothed with the same alpha and
  // resets as the grip.
  SlotTransform in_a{pose->right_grip, pose->grip_rot, vec3{pose->length, pose->rest_weight, 0.0f}};
  SlotTransform out_a;
  slot_interpolate(&out_a, a, &in_a, alpha, stepped, reset);

  SlotTransform in_b{pose->left_grip, pose->rest_weight > 0.0f ? pose->blade_rot : pose->grip_rot, offset};
  SlotTransform out_b;
  slot_interpolate(&out_b, b, &in_b, alpha, stepped, reset);

  pose->right_grip = out_a.position;
  pose->grip_rot = out_a.rotation;
  pose->length = out_a.scale.x;
  pose->rest_weight = out_a.scale.y;
  pose->blade_rot = out_b.rotation;
  const quat g = qnormalize(pose->grip_rot);
  pose->dir = vec3{2.0f * (g.x * g.z + g.y * g.w), 2.0f * (g.y * g.z - g.x * g.w),
                   g.w * g.w - g.x * g.x - g.y * g.y + g.z * g.z};

  // Turning the smoothed offset by the smoothed grip keeps the left hand on the handle during a
  // swing; blending the hand position alone would cut across the arc.
  const vec3 rigid = pose->right_grip + qrot_unit(g, out_b.scale);
  const vec3 free = out_b.position;
  // The left hand follows the rigid grip up to rest weight 0.18 and its own path from 0.49 on;
  // 0.335 gives 0.5 before s01.
  const f32 s = s01(clamp01((pose->rest_weight - 0.18f) * 3.2258065f));
  pose->left_grip = rigid + (free - rigid) * s;

  if (pose->rest_weight > 0.0f && alpha < 1.0f) {
    const vec3 d = pose->left_grip - pose->right_grip;
    const f32 d2 = dot(d, d);
    // 1.1025 is 1.05 squared: hands blended closer than that are pushed apart along their line, so
    // 0.9 becomes 1.05.
    if (d2 < 1.1024998f) {
      pose->left_grip = d2 > 0.0f ? pose->right_grip + d * (1.05f / sqrtf(d2)) : pose->right_grip;
    }
  }
}
