// Occlusion fade of the scene's slots and the street items: an instance that comes close to the
// camera's sight of the pilot frame shows one of the translucent fade materials (levels 1..12,
// 12 the most transparent) instead of its own (level 0). The end of every frame also hides the
// slots nobody submitted and clears the seen flags.
#include <math.h>

#include "dunmorvale/scene/ks_scene.h"
#include "engine/rendering/renderer.h"

namespace {

// Model kinds whose slots fade.
bool kind_fades(u32 k) {
  // Among these are the Empress body and leg beams (114 to 116) and the Vazer's body, fins, tail
  // and maw (105 to 110). The Empress sacs, irises and petals (117 to 120) and the Vazer lobes
  // (113) stay opaque.
  return (k >= 14 && k <= 52) || k == 58 || k == 59 || (k >= 105 && k <= 110) || (k >= 114 && k <= 116) ||
         k == 127 || (k >= 129 && k <= 132) || (k >= 143 && k <= 148);
}

bool fades_allowed(const OcclusionReads& in) {
  return !in.study_kind && !in.stress && in.screen <= SCREEN_RANK_UP && !(in.entrance_time > 0.0f);
}

// The sight line ends 7 units above the pilot position, so it is tested against the frame's body
// and not the ground at its feet.
vec3 mech_point(const OcclusionReads& in) { return in.pilot_position + vec3{0.0f, 7.0f, 0.0f}; }
vec3 camera_eye(const Camera& c) { return vec3{c.pos[0], c.pos[1], c.pos[2]}; }

}  // namespace

// Returns 1 where the sight line passes through or within 0.25 of the box and eases to 0 as the
// gap grows. The box is axis-aligned and half holds its half extents.
f32 segment_box_occlusion(vec3 eye, vec3 target, vec3 centre, vec3 half) {
  const vec3 d = target - eye;
  const f32 l2 = dot(d, d);
  // A sight shorter than one unit counts as clear, which also keeps the division by L well
  // defined. Written negated so that not-a-number returns here too.
  if (!(l2 >= 1.0f)) return 0.0f;
  const f32 L = sqrtf(l2);
  const vec3 u = d * (1.0f / L);
  // r is the box's half extent along the sight and t the distance of its centre, so the box spans
  // t - r to t + r.
  const f32 r = fabsf(u.x) * half.x + fabsf(u.y) * half.y + fabsf(u.z) * half.z;
  const f32 t = dot(centre - eye, u);
  // Drops boxes behind the eye, boxes starting within 1.5 of the target or beyond it, and boxes
  // centred past the target unless they reach well forward. With L = 40, a centre at 45 and r = 10
  // starts at 35, past 24, and is dropped; r = 25 starts at 20 and stays.
  if (t + r < 0.0f || t - r > L - 1.5f || (t > L && t - r > 0.6f * L)) return 0.0f;
  const vec3 P = eye + u * clampf(t, 0.0f, L);
  const vec3 o{maxf(fabsf(P.x - centre.x) - half.x, 0.0f), maxf(fabsf(P.y - centre.y) - half.y, 0.0f),
               maxf(fabsf(P.z - centre.z) - half.z, 0.0f)};
  const f32 gap = length(o);
  const f32 k = clamp01(t / L);
  // The margin widens towards the target: the fade ends at a gap of 1.1 by the eye and 3.4 at the
  // target. Halfway, a gap of 1.25 gives x = 0.5 and a result of 0.5.
  const f32 x = clamp01((gap - 0.25f) / (0.85f + 2.3f * k));
  return 1.0f - (3.0f * x * x - 2.0f * x * x * x);
}

void occlusion_level_apply(SceneSlots* slots, u64 instance, u32* cached, f32 fade) {
  const u32 n = slots->occlusion_count < 12 ? slots->occlusion_count : 12;
  const f32 f = fade > 0.0f ? (fade < 1.0f ? fade : 1.0f) : 0.0f;  // not-a-number fades as 0
  // Rounds to the nearest level: with 12 materials a fade of 0.04 stays at 0 and 0.05 gives 1.
  // Without materials n is 0, so the level is 0 and the material array is not indexed.
  const u32 level = (u32)((f32)n * f + 0.5f);
  if (level == *cached) return;
  *cached = level;
  RendererState* r = (RendererState*)slots->renderer;
  if (!r || !instance) return;
  if (level >= 1)
    model_instance_set_material(r, instance, slots->occlusion_materials[n - level]);
  else
    model_instance_restore_materials(r, instance);
}

void occlusion_fade_apply(SceneSlots* slots, ModelSlot* slot, f32 fade) {
  occlusion_level_apply(slots, slot->instance, &slot->fade_level, fade);
}

void slot_occlusion_fade(SceneSlots* slots, const OcclusionReads& in, ModelSlot* s) {
  if (!kind_fades(s->kind)) return;
  const u32 n = slots->occlusion_count < 12 ? slots->occlusion_count : 12;
  // Before the fade materials exist every level stays 0 (no division by a zero count).
  const f32 previous = n ? (f32)s->fade_level / (f32)n : 0.0f;
  f32 b = 0.0f;
  RendererState* r = (RendererState*)slots->renderer;
  const ModelInstance* mi = r && s->instance ? renderer_get_model_instance(r, s->instance) : nullptr;
  if (fades_allowed(in) && mi) {
    const InstanceTransform& t = mi->transform;
    const quat q{t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]};
    const vec3 lo{mi->local_bounds[0], mi->local_bounds[1], mi->local_bounds[2]};
    const vec3 hi{mi->local_bounds[3], mi->local_bounds[4], mi->local_bounds[5]};
    const vec3 sc{t.scale[0], t.scale[1], t.scale[2]};
    // The world box: per world axis, the larger and smaller of each local axis's two ends.
    const vec3 ax = qrot(q, vec3{sc.x, 0.0f, 0.0f}), ay = qrot(q, vec3{0.0f, sc.y, 0.0f}),
               az = qrot(q, vec3{0.0f, 0.0f, sc.z});
    vec3 mn{t.position[0], t.position[1], t.position[2]}, mx = mn;
    auto widen = [&](vec3 axis, f32 a, f32 c) {
      const vec3 p = axis * a, e = axis * c;
      // Taking the minimum and maximum per component keeps mn below mx even when the rotation or a
      // negative scale swaps an axis's ends.
      mn += vec3{minf(p.x, e.x), minf(p.y, e.y), minf(p.z, e.z)};
      mx += vec3{maxf(p.x, e.x), maxf(p.y, e.y), maxf(p.z, e.z)};
    };
    widen(ax, lo.x, hi.x);
    widen(ay, lo.y, hi.y);
    widen(az, lo.z, hi.z);
    const vec3 centre = (mn + mx) * 0.5f, half = (mx - mn) * 0.5f;
    const vec3 eye = camera_eye(slots->camera), M = mech_point(in);
    const f32 a = segment_box_occlusion(eye, M, centre, half);
    const quat cr{slots->camera.rot[0], slots->camera.rot[1], slots->camera.rot[2], slots->camera.rot[3]};
    const vec3 view = qrot(cr, vec3{0.0f, 0.0f, -1.0f});
    // A second test looks along the view centre to the pilot's distance, so something in the
    // middle of the screen fades even when the pilot frame is off centre.
    const f32 c = segment_box_occlusion(eye, eye + view * length(M - eye), centre, half);
    // A fade rises at once but drops by at most 0.19 per step. With 12 materials and one step a
    // frame, a cleared slot at level 12 goes 10, 8, 6, 4, 2, 0.
    b = maxf(maxf(a, c), previous - 0.19f * (f32)slots->frame_steps);
  }
  occlusion_fade_apply(slots, s, maxf(s->forced_fade, b));
}

void street_item_occlusion_fade(SceneSlots* slots, KsScene* sc, const OcclusionReads& in) {
  if (!sc->street_item_count) return;
  const bool allowed = fades_allowed(in);
  const vec3 eye = camera_eye(slots->camera), M = mech_point(in);
  for (u32 i = 0; i < sc->street_item_count; i++) {
    StreetItem* it = &sc->street_items[i];
    f32 span = 0.0f, wreck = 0.0f;
    if (allowed) {
      const vec3 d = it->wreck_pos - M;
      // Items over 48 units away are skipped, but only once both parts are back at level 0;
      // otherwise a faded item left behind would stay translucent.
      if (it->span_fade == 0 && it->wreck_fade == 0 && dot(d, d) > 2304.0f) continue;
      span = segment_box_occlusion(eye, M, it->span_pos + vec3{0.0f, 10.0f, 0.0f}, vec3{0.65f, 10.0f, 0.65f});
      wreck = segment_box_occlusion(eye, M, it->wreck_pos + vec3{0.0f, 1.4f, 0.0f}, vec3{2.0f, 1.4f, 4.0f});
    }
    occlusion_level_apply(slots, it->span, &it->span_fade, span);
    occlusion_level_apply(slots, it->wreck, &it->wreck_fade, wreck);
  }
}

void occlusion_fade_update(SceneSlots* slots, KsScene* scene, const OcclusionReads& in) {
  street_item_occlusion_fade(slots, scene, in);
  RendererState* r = (RendererState*)slots->renderer;
  for (u32 i = 0; i < KS_SCENE_SLOTS; i++) {
    ModelSlot* s = &slots->model_slots[i];
    if (s->seen && s->visible) {
      slot_occlusion_fade(slots, in, s);
    } else if (!s->seen && s->visible) {
      if (r && s->instance) model_instance_set_visible(r, s->instance, 0);
      s->visible = 0;
    }
    s->seen = 0;
  }
}
