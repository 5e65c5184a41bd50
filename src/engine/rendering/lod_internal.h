// The culling and LOD choices of renderer_lod.cpp that need no renderer: the frustum set's box
// test, the LOD row for a coverage with its re-check margin, the dithered cross-fade's pair of rows
// and the per-view row pick.
#pragma once

#include "engine/rendering/camera.h"
#include "base/base.h"

struct FrustumSet {
  Frustum frusta[8];
  u32 count;
};

u32 frustum_set_test_aabb(const FrustumSet* set, const f32 box[6]);
u32 lod_select(const f32* coverages, u32 stride, u32 n, f32 x, u32 r, f32 c, f32 d);
f32 lod_change_margin(const f32* coverages, u32 stride, u32 n, f32 x, u32 r, f32 c, f32 d, f32 e);
struct LodFadeSelection {
  u32 lod_a;
  u32 lod_b;  // the LOD count when none
  u8 fade_a;  // low nibble the fade-in step, high nibble the fade-out step
  u8 fade_b;
  f32 margin;
};
LodFadeSelection* lod_select_fade(LodFadeSelection* out, const f32* coverages, u32 n, f32 x, f32 fade_range,
                                  f32 distance, f32 lod_size, f32 cull_size);
void lod_pick(const f32* thresholds, u32 stride, u32 n, f32 cull, const f32* coverage, u32 views, f32 selection_scale,
              f32 cull_scale, u8* rows);
