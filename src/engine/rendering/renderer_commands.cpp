// Developer commands: "rperf", a key=value switchboard for live performance experiments with a
// statistics dump, and "quality_target_fps". Also the pending render-size change, applied between
// frames so that size-dependent targets and features follow a new render scale.
#include "engine/core/qn_command_registry.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"

// The registry keeps one entry per name, and a name registered again replaces its entry: the
// renderer made last owns the two commands. Renderers are made and shut down on the main thread.
static RendererState* g_commands_renderer;

void renderer_commands_register(RendererState* r) {
  g_commands_renderer = r;
  qn_command_register("rperf", renderer_rperf_command, (u64)(uintptr_t)r);
  qn_command_register("quality_target_fps", renderer_quality_target_fps_command, (u64)(uintptr_t)r);
}

void renderer_commands_forget(RendererState* r) {
  if (!r || g_commands_renderer != r) return;  // a later renderer owns them now
  g_commands_renderer = nullptr;
  qn_command_register("rperf", renderer_rperf_command, 0);
  qn_command_register("quality_target_fps", renderer_quality_target_fps_command, 0);
}

void renderer_rperf_command(QnCommandContext* ctx, u64 user) {
  if (!user) {
    qn_command_set_result(ctx, "rperf: no renderer");
    return;
  }
  renderer_rperf((RendererState*)(uintptr_t)user, ctx->args);
}

void renderer_quality_target_fps_command(QnCommandContext* ctx, u64 user) {
  if (!user) {
    qn_command_set_result(ctx, "quality_target_fps: no renderer");
    return;
  }
  f32 fps = 0;
  if (!ctx->args || !cstr_parse_f32(ctx->args, &fps)) {
    qn_command_set_result(ctx, "quality_target_fps: expected a rate");
    return;
  }
  renderer_set_quality_target_fps((RendererState*)(uintptr_t)user, fps);
}

// ---- the pending resize ------------------------------------------------------------------------

void renderer_apply_pending_resize(RendererState* r) {
  if (r->in_frame) return;
  renderer_apply_draw_step_resize(r);
}

void renderer_resize_sizes(const RendererState* r, u32 sizes[4]) {
  sizes[0] = sizes[2] = r->render_width;
  sizes[1] = sizes[3] = r->render_height;
  if (r->render_mode == RENDERER_MODE_TAAU) {
    f32 s = r->display_scale > 0 ? r->display_scale : 1.0f;
    sizes[2] = (u32)((f32)r->display_width * s);
    sizes[3] = (u32)((f32)r->display_height * s);
  }
}

// The draw step is the one place inside a frame where the render size may change: before its
// targets are synced and anything records.
void renderer_apply_draw_step_resize(RendererState* r) {
  if (!r->pending_resize) return;
  if (r->quality_state && r->quality_state->changing) return;  // its own request waits for the next call
  r->pending_resize = 0;
  u32 w = r->render_width, h = r->render_height;
  renderer_update_render_size(r);
  if (w == r->render_width && h == r->render_height) return;
  u32 sizes[4];
  renderer_resize_sizes(r, sizes);
  for (u32 i = 0; i < r->feature_count; i++) {
    RendererFeature* f = &r->features[i];
    if (f->live && f->resize) f->resize(r, sizes, f->user_data);
  }
  for (u32 i = 0; i < r->feature_count; i++) {
    RendererFeature* f = &r->features[i];
    if (f->live && f->camera_cut) f->camera_cut(r, 1, f->user_data);
  }
}

// The texture LOD bias: the render-to-output ratio; with a jitter source, plus the temporal bias
// the app chose, else -0.5 while the hardware upscaler resolves.
void renderer_update_mip_bias(RendererState* r) {
  f32 s = r->display_scale > 0 ? r->display_scale : 1.0f;
  f32 W = (f32)r->display_width * s;
  f32 bias = W >= 1.0f && (f32)r->render_width < W ? log2f((f32)r->render_width / W) : 0.0f;
  if (r->jitter_fn) {
    if (r->temporal_mip_bias_set)
      bias += r->temporal_mip_bias;
    else if (renderer_temporal_uses_hardware(r))
      bias -= 0.5f;
  }
  r->texture_mip_bias = bias;
  r->scene.texture_lod_bias = r->texture_mip_bias;
}

// ---- rperf ---------------------------------------------------------------------------------------

static u32 distinct_binding_sets(RendererState* r) {
  u32 n = r->materials_shared.count, distinct = 0;
  RendererMaterial* m = r->materials_shared.dense;
  for (u32 i = 0; i < n; i++) {
    b32 seen = 0;
    for (u32 j = 0; j < i && !seen; j++) seen = m[j].data_key == m[i].data_key;
    if (!seen) distinct++;
  }
  return distinct;
}

static void rperf_stats(RendererState* r) {
  QN_LOG_INFO(RLOG, "rperf stats: % opaque draw calls, % distinct binding sets, % textures, render %x%, lod bias %",
              r->buckets.count, distinct_binding_sets(r), gpu_texture_count(), r->render_width, r->render_height,
              r->texture_mip_bias);
  QN_LOG_INFO(RLOG, "rperf stats: shadow casters % triangles every frame, % into the static cache (% index words)",
              r->stats.shadow_triangles_other, r->stats.shadow_triangles_cached, r->stats.shadow_indices);
  f32 s = r->display_scale > 0 ? r->display_scale : 1.0f;
  f32 ow = 0, oh = 0;
  renderer_output_size(r, &ow, &oh);
  if (!r->output_target_set) ow = (f32)(u32)((f32)r->display_width * s), oh = (f32)(u32)((f32)r->display_height * s);
  const char* path = r->render_mode == RENDERER_MODE_TAAU      ? "taau"
                     : r->render_mode == RENDERER_MODE_GBUFFER ? "gbuffer"
                                                               : "forward";
  u32 spatial = r->final_state ? r->final_state->spatial_upscaler : 0;
  QN_LOG_INFO(RLOG, "rperf chain: display %x% dpr % output %x% render %x% scale % samples % path % spatial % quality %",
              r->display_width, r->display_height, s, (u32)ow, (u32)oh, r->render_width, r->render_height,
              r->renderer_render_scale, r->sample_count, path, spatial, r->quality);
}

void renderer_rperf(RendererState* r, const char* args) {
  if (!args) return;
  const char* eq = strchr(args, '=');
  if (!eq) return;
  u32 v = 0;
  if (!cstr_parse_u32(eq + 1, &v)) return;
  u32 klen = (u32)(eq - args);
  auto is = [&](const char* key) { return rstrlen(key) == klen && memcmp(args, key, klen) == 0; };
  if (is("shadows")) {
    renderer_shadows_set_enabled(r, v != 0);
  } else if (is("bloom")) {
    renderer_bloom_set_enabled(r, v != 0);
  } else if (is("scenecopy")) {
    renderer_set_scene_color_copy(r, v != 0, r->scene_color_copy_scale);
  } else if (is("transparent")) {
    r->transparent_skipped = v == 0;
  } else if (is("taa")) {
    // The feature's own switch: the jitter source stays installed while it is off.
    renderer_temporal_set_enabled(r, v != 0);
  } else if (is("mipbias")) {
    // Only ever a negative bias: the value is unsigned.
    r->temporal_mip_bias = -(f32)v / 100.0f;
    r->temporal_mip_bias_set = 1;
    renderer_update_mip_bias(r);
  } else if (is("dynamic")) {
    renderer_set_quality_mode(r, v == 0);
  } else if (is("lodfade")) {
    QN_ASSERT_MSG(is_main_thread() && !r->in_frame, "renderer_set_lod_fade: main thread, outside draw_frame");
    for (u32 i = 0; i < 4; i++) r->fade_setting[i] = v != 0;
  } else if (is("quality")) {
    if (v > 3) {
      QN_LOG_WARN(RLOG, "rperf: quality % is past the last level", v);
      return;
    }
    renderer_set_quality_level(r, (i32)v, 3 - (i32)v);
  } else if (is("upscale")) {
    if (v > 2) {
      QN_LOG_WARN(RLOG, "rperf: upscale % is past the last spatial upscaler", v);
      return;
    }
    renderer_set_spatial_upscaler(r, v);
  } else if (is("scale")) {
    f32 s = (f32)v * 0.01f;
    if (s > 0 && s <= 1) {
      r->render_scale_requested = s;
      r->upscale_mode = 5;
      r->pending_resize = 1;
      renderer_apply_pending_resize(r);
    }
  } else if (is("stats")) {
    rperf_stats(r);
  } else {
    QN_LOG_WARN(RLOG, "rperf: unknown key '%'", args);
    return;
  }
  QN_LOG_INFO(RLOG, "rperf: % -> render %x%", args, r->render_width, r->render_height);
}
