// GPU record layouts written by the CPU: draw data and packed instance transforms.
#include "engine/rendering/renderer_internal.h"

// Half by truncation: tiny exponents flush to signed zero, large ones (and inf/NaN) become
// signed infinity, the mantissa keeps its top 10 bits.
u16 renderer_half_trunc(f32 value) {
  u32 bits;
  memcpy(&bits, &value, 4);
  u32 sign = (bits >> 16) & 0x8000u;
  u32 exponent = (bits >> 23) & 0xFFu;
  u32 mantissa = bits & 0x7FFFFFu;
  if (exponent <= 112) return (u16)sign;
  if (exponent >= 143) return (u16)(sign | 0x7C00u);
  return (u16)(sign | ((exponent - 112) << 10) | (mantissa >> 13));
}

static u32 half2(f32 lo, f32 hi) { return (u32)renderer_half_trunc(lo) | ((u32)renderer_half_trunc(hi) << 16); }

DrawData draw_data_build(const RendererSubmesh* s, const RendererMaterial* m, u32 transform_offset, i32 palette) {
  DrawData d = {};
  d.first_index = s->first_index;
  d.vertex_base = s->vertex_base;
  d.material_offset = m ? m->buffer_view.first : 0;
  d.palette = palette;
  for (u32 i = 0; i < 3; i++) {
    d.box_min[i] = s->box[i];
    d.box_extent[i] = s->box[3 + i] - s->box[i];
  }
  d.uv_min = half2(s->uv_min[0], s->uv_min[1]);
  d.uv_extent = half2(s->uv_extent[0], s->uv_extent[1]);
  d.morph_base = 0xFFFFFFFFu;
  d.morph_weights = 0;
  d.flags = (s->layout_flags & 0x3Fu) | (s->skinned ? DRAW_FLAG_VERTEX_JOINTS : 0u) | 0xFF000000u;
  d.transform_offset = transform_offset;
  return d;
}

static i32 snorm16(f32 v) {
  if (v > 1.0f) v = 1.0f;
  if (v < -1.0f) v = -1.0f;
  f32 s = v * 32767.0f;
  return (i32)(s < 0 ? s - 0.5f : s + 0.5f);
}

// Six words: position, then the rotation (w made non-negative, so shaders rebuild it) as
// 16-bit normalised x, y, z and the scale as halves.
void renderer_pack_transform(const InstanceTransform* t, u32 out[6]) {
  memcpy(&out[0], &t->position[0], 4);
  memcpy(&out[1], &t->position[1], 4);
  memcpy(&out[2], &t->position[2], 4);
  f32 q[3] = {t->rotation[0], t->rotation[1], t->rotation[2]};
  if (t->rotation[3] < 0.0f) q[0] = -q[0], q[1] = -q[1], q[2] = -q[2];
  u32 x = (u32)snorm16(q[0]) & 0xFFFFu, y = (u32)snorm16(q[1]) & 0xFFFFu, z = (u32)snorm16(q[2]) & 0xFFFFu;
  out[3] = y << 16 | x;
  out[4] = z << 16 | renderer_half_trunc(t->scale[0]);
  out[5] = (u32)renderer_half_trunc(t->scale[2]) << 16 | renderer_half_trunc(t->scale[1]);
}
