// The splash: the engine's mark drawn centred over the first frames (at least 2 s, longer while
// assets load, up to 30 s), then faded out over half a second. Main thread only.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"

struct XrContext;

struct QnSplash {
  u32 active;
  u32 phase;  // 0 showing, 1 fading, 2 done
  f32 shown;
  f32 fade;
  f32 alpha;
  const u8* mark;  // a valid SplashImageBlobAsset, or null
  GpuTexture texture;
  GpuPipeline window_pipeline;
  GpuPipeline panel_pipeline;
  u32 panel_quad;
  u32 quad_refused;
  u32 panel_pose_valid;
  f32 panel_position[3];
  f32 panel_orientation[4];
};

// The mark linked into the program (SplashImageBlobAsset, 844 x 789, 10 levels).
const unsigned char* embed_ostrel_splash();
unsigned long long embed_ostrel_splash_size();

b32 splash_enabled(u32 splash_stamp);  // true for 2
b32 splash_mark_is_valid(const void* blob);
void splash_init(QnSplash* splash, b32 enable, const void* mark);
// 1 while the splash shows, 0 when inactive or just finished.
b32 splash_frame(QnSplash* splash, f32 dt, b32 loads_in_flight, XrContext* xr, u32 width, u32 height);
void splash_shutdown(QnSplash* splash, XrContext* xr);

// Where the mark goes on a w x h target at the scale: x, y, width, height in pixels.
struct SplashRect {
  f32 x, y, width, height;
};
SplashRect splash_mark_rect(u32 w, u32 h, u32 mark_w, u32 mark_h, f32 scale);
