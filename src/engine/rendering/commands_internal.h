// The developer commands and the pending resize (renderer_commands.cpp): the "rperf" command's
// body, which sets the renderer's switches and settings from one line of "name=value" words as the
// console gives them, and the resize a render-scale change leaves for the next frame.
#pragma once

#include "base/base.h"

struct RendererState;

void renderer_rperf(RendererState* r, const char* args);
void renderer_apply_pending_resize(RendererState* r);
// The switches rperf sets that the renderer keeps for itself: the temporal texture LOD bias and
// whether the app set it, the transparent phase left out, and the LOD fade setting per quality.
f32 renderer_temporal_mip_bias(const RendererState* r, b32* set_by_app);
b32 renderer_transparent_skipped(const RendererState* r);
u32 renderer_lod_fade_setting(const RendererState* r, u32 quality);
// The render size in force (a pending resize not applied), the render scale last asked for, and
// a resize left pending at a requested scale, as a render-scale change leaves it.
u32 renderer_current_render_width(const RendererState* r);
u32 renderer_current_render_height(const RendererState* r);
f32 renderer_requested_render_scale(const RendererState* r);
void renderer_leave_pending_resize(RendererState* r, f32 requested_scale);
b32 renderer_resize_pending(const RendererState* r);
