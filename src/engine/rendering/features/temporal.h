// Temporal anti-aliasing: every frame's projection is shifted by a sub-pixel jitter along a
// Halton sequence and the jittered colour is resolved against a history of earlier frames. The
// qn_taa feature owns one `Taa` record and is the renderer's jitter source. The hardware upscaler
// of the GPU layer, run at equal input and output size, takes the place of the software resolve
// where it is available (never on Linux today); the record's helpers are public so that tests and
// tools can drive them.
#pragma once

#include "engine/rendering/renderer_feature.h"

struct TaaDesc {
  u32 width, height;  // the render size
  u32 jitter_phases;  // 0 means 16, above 256 means 256
  f32 sharpness;      // not > 0 means 0.4
  u32 software_only;  // never the hardware upscaler
  u32 view_count;     // below 2 means 1
};

struct Taa {
  u32 width, height;
  u32 view_count;
  u32 jitter_phases;
  GpuTemporalUpscaler upscaler;
  u32 hardware;
  GpuRenderTarget history[2];
  u32 history_index;  // the target written this frame
  u32 history_valid;
  GpuPipeline pipeline;  // "taa"
  // The lowest quality level's form of "taa" (one view only): the history through one filtered
  // read. Made the first time it is asked for; until it has compiled the full form draws.
  GpuPipeline low_pipeline;
  u32 low;  // set by the owner before each record: the frame is drawn at the lowest level
  u32 frame;             // frames resolved since creation or the last cut
  f32 jitter[2];         // pixels, each in [-0.5, 0.5)
  f32 last_exposure, reference_exposure;
  f32 sharpness;
  f32 constants[6];  // the resolve's constants, handed to the program unchanged
};

struct TaaInputs {
  GpuTexture color;
  GpuTexture velocity;
  GpuTexture reactive;
  GpuTexture depth;
  f32 exposure;
};

// The "taa" program's 48-byte block.
struct TaaParams {
  f32 reset;
  f32 constants[6];
  f32 exposure_ratio;
  u32 phase;
  u32 zero[3];
};
static_assert(sizeof(TaaParams) == 48, "the taa block is 48 bytes");

// Base-2 and base-3 radical inverses of n, the latter with 1/3 as the single-precision 0.33333334.
f32 halton2(u32 n);
f32 halton3(u32 n);
// This frame's Halton point for `frame` of `phases`; shifts the projection's row 2 by it
// (columns 0 and 1, in clip units of a width x height target) and returns the jitter in pixels.
void temporal_jitter(u32 frame, u32 phases, u32 width, u32 height, f32 projection[16], f32 out[2]);

// The hardware upscaler as both temporal modules make it: R11G11B10F in and out, inverted depth,
// motion vectors in UV units.
GpuTemporalUpscaler temporal_make_hardware(u32 render_width, u32 render_height, u32 output_width, u32 output_height,
                                           u32 depth_alt);
// One frame through the hardware upscaler (colour, depth, motion): reset while the history is not
// valid, the exposure against the first frame's; counts the frame and returns the output.
GpuTexture temporal_hardware_resolve(GpuTemporalUpscaler upscaler, const GpuTexture textures[3], const f32 jitter[2],
                                     f32 exposure, u32* history_valid, f32* reference_exposure, u32* frame);

void taa_init(Taa* taa, const TaaDesc* desc);
void taa_jitter(Taa* taa, f32 projection[16], f32 out[2]);
// The block of this frame's resolve and the exposure bookkeeping it implies (last exposure).
void taa_fill_params(Taa* taa, f32 exposure, TaaParams* out);
GpuTexture taa_record(Taa* taa, const TaaInputs* in);
void taa_resize(Taa* taa, u32 width, u32 height);
void taa_destroy(Taa* taa);

// ---- the temporal upscaler ------------------------------------------------------------------
// In the temporal-upscaling mode the scene is drawn at a reduced render size and rebuilt at the
// output size over time: the hardware upscaler where the GPU layer has one, else one of two
// software variants, "desktop" (compute passes; samples R32F filtered) and "mobile" (the depth
// clip and the accumulation as full-screen draws into several targets).
struct TaauDesc {
  u32 render_width, render_height, output_width, output_height;
  f32 render_scale;  // not > 0, or > 1, means 1
  f32 sharpness;     // not > 0 means 0.5
  u32 software_only;
  u32 force_mobile;
  u32 force_desktop;
  u32 hardware_depth_alt;
  u32 stereo_layer_count;  // more than 2 stops
};

struct Taau {
  u32 render_width, render_height, output_width, output_height;
  u32 layers;  // the stereo layer count when 2 or more, else 0
  f32 render_scale;
  u32 jitter_phases;
  f32 sharpness;
  GpuTemporalUpscaler upscaler;
  u32 hardware;
  u32 range_known;
  u32 min_width, min_height, max_width, max_height;
  u32 hardware_depth_alt, software_only, force_mobile, force_desktop;
  u32 mobile;
  GpuRenderTarget depthclip_targets[2];
  GpuPipeline depthclip_mobile, resolve_mobile;  // "taau_depthclip_mobile", "taau_mobile"
  GpuBuffer recon_depth;
  GpuTexture dilated[2];
  GpuRenderTarget resolve_targets_mobile[2];
  u32 dilated_index;
  GpuTexture gen_reactive, prev_pre_alpha[2], prev_post_alpha[2], dilated_reactive;
  GpuTexture luma_mip;
  u32 luma_mip_count;
  GpuBuffer exposure_buffer;
  GpuTexture prepared, new_locks, accumulation[2];
  GpuRenderTarget resolve_targets[2];
  u32 resolve_index;
  u32 history_valid;
  u32 frame;
  f32 jitter[2];
  f32 last_exposure, exposure_ratio, reference_exposure;
  GpuComputePipeline scatter, tcr_autogen, lumapyramid, lumadownsample, exposure, depthclip, lock;
  GpuPipeline resolve;  // "taau"
};

// One view's record of the depth clip: near and far planes and the half-angle tangents.
struct TaauView {
  f32 near_plane, far_plane;
  f32 tan_x, tan_y;
};

struct TaauInputs {
  GpuTexture color, velocity, depth_alt, reactive, opaque, depth;
  f32 dt_ms;
  TaauView views[4];
  f32 exposure;
};

// Every block the passes upload, as bytes.
struct TaauBlocks {
  u8 scatter[32];
  u8 reactive[32];
  u8 pyramid[16];
  u8 exposure[16];
  u8 depthclip[48];
  u8 depthclip_mobile[64];
  u8 lock[16];
  u8 accumulate[32];
};

// max(8, trunc(8 / s^2 + 0.5)) with s the scale clamped to (0, 1].
u32 taau_jitter_phases(f32 scale);
// floor(log2(max(w, h))) + 1.
u32 taau_luma_mip_count(u32 width, u32 height);
void taau_init(Taau* taau, const TaauDesc* desc);
void taau_jitter(Taau* taau, f32 projection[16], f32 out[2]);
void taau_resize(Taau* taau, u32 render_width, u32 render_height, u32 output_width, u32 output_height);
b32 taau_promote_to_hardware(Taau* taau);
// The blocks of layer `layer` this frame, after the exposure bookkeeping of taau_record.
void taau_fill_blocks(const Taau* taau, const TaauInputs* in, u32 layer, TaauBlocks* out);
GpuTexture taau_record(Taau* taau, const TaauInputs* in);
void taau_luma_pyramid(Taau* taau, const TaauInputs* in, u32 layer);
void taau_destroy(Taau* taau);

// ---- the temporal feature -------------------------------------------------------------------
struct TemporalState {
  u32 mode;  // 1 upscaler, 0 anti-aliasing
  Taa taa;
  Taau taau;
  u32 feature_id;
  Allocator* allocator;
  u32 enabled;
  u32 promote_when_loaded;
  f32 last_time;
};

void renderer_temporal_set_enabled(RendererState* r, u32 enabled);
u32 renderer_temporal_uses_hardware(RendererState* r);
// The live temporal feature's state ("qn_taa" first, else "qn_taau"), or null.
TemporalState* renderer_temporal_state(RendererState* r);
// The upscaler's frame time: milliseconds since the previous frame, 16.6 for the first one and
// when the time did not move forward.
f32 temporal_frame_dt_ms(TemporalState* s, f32 time);
