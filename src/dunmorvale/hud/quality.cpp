// The graphics apply: the five video settings turned into the renderer's quality level, shadow
// atlas, reflections and render scale, and the window's mode, VSync and frame rate. Two keys of
// the settings last applied make it do work only for the group that changed.
#include <math.h>

#include "dunmorvale/hud/settings.h"
#include "dunmorvale/scene/world_look.h"
#include "engine/gpu/gpu.h"
#include "engine/rendering/features/clouds.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/renderer.h"
#include "lib/log.h"
#include "shell/qn_engine.h"
#include "shell/qn_window.h"
#include "dunmorvale/hud/hud.h"

namespace {

const char* const kQualityNames[4] = {"LOW", "MEDIUM", "HIGH", "ULTRA"};
const f32 kFrameRates[5] = {60.0f, 120.0f, 144.0f, 165.0f, 0.0f};

// The engine as the apply drives it. Without a shadows feature the atlas reads back as 0; without
// a reflection feature switching reflections does nothing.
u32 engine_get_quality(void* user) { return renderer_get_quality((RendererState*)user); }
void engine_set_quality(void* user, u32 level) {
  renderer_set_quality_preset((RendererState*)user, (i32)level);
  renderer_clouds_set_mode((RendererState*)user, world_look_cloud_mode(level));
}
f32 engine_get_scale(void* user) { return renderer_get_render_scale((RendererState*)user); }
void engine_set_scale(void* user, f32 scale) { renderer_set_render_scale((RendererState*)user, scale); }
u32 engine_get_atlas(void* user) { return renderer_shadows_get_atlas_size((RendererState*)user); }
void engine_set_atlas(void* user, u32 texels) { renderer_shadows_set_atlas_size((RendererState*)user, texels); }
void engine_set_cached(void* user, u32 mask) { renderer_shadows_set_cached_cascades((RendererState*)user, mask); }
void engine_set_ssr(void* user, u32 on) { renderer_ssr_set_enabled((RendererState*)user, on); }
u32 engine_is_fullscreen(void*) { return qn_window_is_fullscreen(); }
void engine_set_fullscreen(void*, u32 on) { qn_set_fullscreen(on); }
void engine_set_vsync(void*, u32 on) { gpu_set_vsync(on); }
void engine_set_frame_rate(void*, f32 rate) { qn_set_frame_rate(rate); }
u32 engine_get_samples(void* user) { return renderer_get_sample_count((RendererState*)user); }
u32 engine_set_samples(void* user, u32 count) { return renderer_set_sample_count((RendererState*)user, count); }

}  // namespace

void quality_apply_to(const ControlsRecord& controls, u32 fixed_144, u32* applied_video, u32* applied_display,
                      u64* limiter_deadline, const QualityTarget* t) {
  const i32* set = controls.settings;
  const u32 quality = (u32)set[13] <= 3 ? (u32)set[13] : 3u;
  const u32 video_key = (u32)set[14] * 4u + quality + 1u;
  const u32 display_key = (u32)set[16] * 2u + (u32)set[17] * 4u + 1u + (u32)set[15];
  if (video_key != *applied_video) {
    // Without a renderer only the key is kept.
    if (t->get_quality) {
      if (t->get_quality(t->user) != quality) t->set_quality(t->user, quality);
      const u32 atlas = quality == 0 ? 768u : quality == 1 ? 1024u : 2048u;
      if (t->set_atlas_size && (!t->get_atlas_size || t->get_atlas_size(t->user) != atlas))
        t->set_atlas_size(t->user, atlas);
      if (t->set_cached_cascades) t->set_cached_cascades(t->user, 15);
      if (!qn_has_flag("--ks-msaa")) {
        if (t->set_ssr) t->set_ssr(t->user, quality != 0);
        const f32 scale = (f32)(set[14] + 50) * 0.01f;
        if (fabsf(t->get_render_scale(t->user) - scale) > 0.001f) t->set_render_scale(t->user, scale);
      }
      // The look's sample count goes through the renderer's switch: it compiles over frames, and
      // a feature that cannot follow keeps the count in use.
      if (t->set_sample_count) {
        WorldLook look;
        world_look_plan(&controls, &look);
        const u32 now = t->get_sample_count(t->user);
        if (now != look.sample_count && !t->set_sample_count(t->user, look.sample_count))
          QN_LOG_WARN("dunmorvale", "KS video: % samples refused, staying at %", look.sample_count, now);
      }
      const u32 atlas_now = t->get_atlas_size ? t->get_atlas_size(t->user) : 0u;
      QN_LOG_INFO("dunmorvale", "KS video % shadow % render % percent", kQualityNames[quality], atlas_now,
                  (i32)lroundf(t->get_render_scale(t->user) * 100.0f));
    }
    *applied_video = video_key;
  }
  const bool offscreen = qn_has_flag("--offscreen");
  if (offscreen && !fixed_144) return;
  if (display_key == *applied_display) return;
  const u32 mode = set[15] ? 1u : 0u;
  if (!offscreen && t->is_fullscreen && t->is_fullscreen(t->user) != mode) t->set_fullscreen(t->user, mode);
  if (t->set_vsync) t->set_vsync(t->user, set[16] ? 1u : 0u);
  const u32 limit = (u32)set[17] <= 4 ? (u32)set[17] : 4u;
  if (t->set_frame_rate) t->set_frame_rate(t->user, kFrameRates[limit]);
  *limiter_deadline = 0;
  *applied_display = display_key;
}

void quality_apply(RendererState* renderer, u32 no_gpu, const ControlsRecord& controls, u32 fixed_144,
                   u32* video_key, u32* display_key, u64* limiter_deadline) {
  QualityTarget t{};
  if (renderer) {
    t.user = renderer;
    t.get_quality = engine_get_quality;
    t.set_quality = engine_set_quality;
    t.get_render_scale = engine_get_scale;
    t.set_render_scale = engine_set_scale;
    t.get_atlas_size = engine_get_atlas;
    t.set_atlas_size = engine_set_atlas;
    t.set_cached_cascades = engine_set_cached;
    t.set_ssr = engine_set_ssr;
    t.get_sample_count = engine_get_samples;
    t.set_sample_count = engine_set_samples;
  }
  t.is_fullscreen = engine_is_fullscreen;
  t.set_fullscreen = engine_set_fullscreen;
  if (!no_gpu) t.set_vsync = engine_set_vsync;
  t.set_frame_rate = engine_set_frame_rate;
  quality_apply_to(controls, fixed_144, video_key, display_key, limiter_deadline, &t);
  // The clouds' march follows the level the renderer runs at: its quality controller may take it
  // below the video setting's.
  if (renderer) {
    const u32 level = renderer_get_quality(renderer);
    if (level <= 3) renderer_clouds_set_mode(renderer, world_look_cloud_mode(level));
  }
}
