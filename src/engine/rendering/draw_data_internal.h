// The GPU layouts of renderer_layout.cpp: the record shaders read per submesh instance, the half
// floats it packs, and the packed instance transform.
#pragma once

#include "base/base.h"

struct InstanceTransform;
struct RendererMaterial;
struct RendererSubmesh;

// The 64-byte record shaders read per submesh instance.
#define DRAW_FLAG_VERTEX_JOINTS 0x40u  // the submesh's vertices carry joints and weights
struct DrawData {
  u32 first_index;
  u32 vertex_base;
  u32 material_offset;
  i32 palette;
  f32 box_min[3];
  f32 box_extent[3];
  u32 uv_min;     // two f16, u low
  u32 uv_extent;  // two f16, u low
  u32 morph_base;
  u32 morph_weights;
  u32 flags;  // bits 0-5 vertex layout, 6 DRAW_FLAG_VERTEX_JOINTS, 8-10 LOD row, 23 in the instance set, 24-31 255
  u32 transform_offset;
};
static_assert(sizeof(DrawData) == 64, "draw data is 64 bytes");
#define DRAW_DATA_IN_SET_BIT (1u << 23)
u16 renderer_half_trunc(f32 value);
void renderer_pack_transform(const InstanceTransform* t, u32 out[6]);
DrawData draw_data_build(const RendererSubmesh* submesh, const RendererMaterial* material, u32 transform_offset,
                         i32 palette);
