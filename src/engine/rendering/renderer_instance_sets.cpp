// Instance sets: the LOD decision of each position (a sphere), its dithered cross-fade between two
// LODs, and the rows its shadow cascades draw.
#include "engine/rendering/renderer_internal.h"

// visible sets the flag when positive, clears it at 0 and leaves it alone when negative; a
// negative fade likewise keeps the old one. A lod of n or more stands for no LOD, so callers can
// pass an unused slot unchecked.
static void set_lod_instances(RendererState* r, const InstanceSet* set, const u64* handles, u32 lod, u32 n,
                              i32 visible, i32 fade) {
  if (lod >= n) return;
  for (u32 i = set->lod_offsets[lod]; i < set->lod_offsets[lod + 1]; i++) {
    SubmeshInstance* si = handle_array_get(&r->submesh_instances, handles[i]);
    if (!si) continue;  // stale handles are skipped
    if (visible > 0) si->flags = (u8)(si->flags | SUBMESH_FLAG_VISIBLE);
    if (visible == 0) si->flags = (u8)(si->flags & ~SUBMESH_FLAG_VISIBLE);
    if (fade >= 0) si->lod_fade = (u8)fade;
  }
}

static void set_lod_pass_mask(RendererState* r, const InstanceSet* set, const u64* handles, u32 lod, u8 mask) {
  for (u32 i = set->lod_offsets[lod]; i < set->lod_offsets[lod + 1]; i++) {
    SubmeshInstance* si = handle_array_get(&r->submesh_instances, handles[i]);
    if (si) si->pass_mask = mask;
  }
}

// Applies only the difference between the stored pair and the new one. Going from LODs 1 and 2 to
// 2 alone hides 1 and never switches 2 off.
void instance_set_apply_lod(RendererState* r, InstanceSet* set, u32 position, const u64* handles,
                            const LodFadeSelection* s) {
  InstanceSetPosition* p = &set->positions[position];
  const u32 n = set->lod_count;
  if (p->lod_a == s->lod_a && p->lod_b == s->lod_b && p->fade_a == s->fade_a && p->fade_b == s->fade_b) return;
  const u32 was[2] = {p->lod_a, p->lod_b};
  for (u32 l : was)
    if (l != s->lod_a && l != s->lod_b) set_lod_instances(r, set, handles, l, n, 0, 0);
  const u32 now[2] = {s->lod_a, s->lod_b};
  for (u32 l : now)
    if (l != was[0] && l != was[1]) set_lod_instances(r, set, handles, l, n, 1, -1);
  set_lod_instances(r, set, handles, s->lod_a, n, -1, s->fade_a);
  // When both slots name the same LOD, fade_a must stand, so the second write is skipped.
  if (s->lod_b != s->lod_a) set_lod_instances(r, set, handles, s->lod_b, n, -1, s->fade_b);
  p->lod_a = (u8)s->lod_a;
  p->lod_b = (u8)s->lod_b;
  p->fade_a = s->fade_a;
  p->fade_b = s->fade_b;
}

// bytes holds each cascade's previous LOD on entry and its new one on return. The old value is
// capped at n before it is passed on as the current LOD.
void instance_set_cascade_lods(const f32* c, u32 stride, u32 n, f32 x, const f32* scales, u32 count, f32 lod_size,
                               f32 cull_size, u8 bytes[4]) {
  for (u32 i = 0; i < count && i < 4; i++)
    bytes[i] = (u8)lod_select(c, stride, n, x, bytes[i] <= n ? bytes[i] : n, lod_size * scales[i],
                              cull_size * scales[i]);
}

// Returns the distance margin of the current choice added to k->travel, or 1e300 for a single LOD
// without cull coverage, which has nothing to switch to.
f64 instance_set_position_lod(RendererState* r, InstanceSet* set, u32 position, const LodViewConstants* k) {
  InstanceSetPosition* p = &set->positions[position];
  const u32 n = set->lod_count < INSTANCE_SET_MAX_LODS ? set->lod_count : INSTANCE_SET_MAX_LODS;
  const f32 x = set->cull_coverage;
  // Handles lie position by position, lod_offsets[n] for each: with offsets 0, 2, 3, position 4
  // starts at handle 12.
  const u64* handles = set->handles + (u64)position * set->lod_offsets[n];
  f32 dx = p->center[0] - k->lod_origin[0], dy = p->center[1] - k->lod_origin[1], dz = p->center[2] - k->lod_origin[2];
  f32 distance = sqrtf(dx * dx + dy * dy + dz * dz);
  // Keeps the divisions below away from zero, and the negated test also replaces NaN.
  if (!(distance > 0.0001f)) distance = 0.0001f;
  const f32 lod_t = set->raw_tangent ? k->tangent : k->lod_tangent;
  const f32 cull_t = set->raw_tangent ? k->tangent : k->cull_tangent;
  const f32 lod_size = p->radius / lod_t, cull_size = p->radius / cull_t;
  u32 current, second = n;
  f32 margin;
  if (set->fade_range > 0 && k->fade_setting) {
    LodFadeSelection s;
    lod_select_fade(&s, set->switch_coverage, n, x, set->fade_range, distance, lod_size, cull_size);
    instance_set_apply_lod(r, set, position, handles, &s);
    current = s.lod_a;
    second = s.lod_b;
    margin = s.margin;
  } else {
    // With fading switched off, a position caught in mid-fade first settles on lod_a with both
    // fades at zero, or its second LOD would stay visible.
    if (set->fade_range > 0 && (p->lod_b < n || p->fade_a || p->fade_b)) {
      const LodFadeSelection still = {p->lod_a, n, 0, 0, 0};
      instance_set_apply_lod(r, set, position, handles, &still);
    }
    current = p->lod_a;
    u32 next = lod_select(set->switch_coverage, sizeof(f32), n, x, current, lod_size / distance, cull_size / distance);
    if (next != current) {
      set_lod_instances(r, set, handles, current, n, 0, -1);
      set_lod_instances(r, set, handles, next, n, 1, -1);
      p->lod_a = (u8)next;
      current = next;
    }
    margin = lod_change_margin(set->switch_coverage, sizeof(f32), n, x, current, distance, lod_size, cull_size);
  }
  const u32 cascades = k->cascade_count < 4 ? k->cascade_count : 4;
  const b32 choose = set->casts_shadows && cascades && (n >= 2 || x > 0);
  if (choose)
    instance_set_cascade_lods(set->switch_coverage, sizeof(f32), n, x, k->cascade_scales, cascades,
                              lod_size * k->tangent, cull_size * k->tangent, p->cascade_lods);
  for (u32 i = 0; i < n; i++) {
    u32 v = 15;
    if (choose) {
      const b32 drawn = i == current || i == second;
      v = 0;
      for (u32 c = 0; c < cascades; c++)
        if (p->cascade_lods[c] == i) v |= 1u << c;
      // A drawn LOD also keeps the bits above the cascades in use. With 3 cascades that is bit 8,
      // so a drawn LOD chosen by cascade 0 gets 9.
      if (drawn) v |= (0xFu << cascades) & 0xFu;
      // An undrawn LOD chosen by cascades 1 and 2 gets 6 | 0x80 = 0x86. One that no cascade chose
      // returns to the default 15.
      if (!drawn) v = v ? v | 0x80u : 15u;
    }
    // The stored mask spares a walk over the instances when nothing changed.
    if (v == p->cascade_masks[i]) continue;
    p->cascade_masks[i] = (u8)v;
    set_lod_pass_mask(r, set, handles, i, (u8)v);
  }
  if (n == 1 && x <= 0) return 1e300;
  return (f64)margin + k->travel;
}
