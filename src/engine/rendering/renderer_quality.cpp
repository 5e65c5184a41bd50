// The quality controller: a start level guessed from the adapter, then GPU frame times measured
// in windows against a budget from the target frame rate; over budget steps down, headroom tries
// a level up, and a level that failed becomes the ceiling. Main thread, once per frame.
#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/format.h"
#include "lib/scalar.h"
#include "lib/thread_context.h"
#include "os/os.h"

#include <initializer_list>

// Indexed by level 0 to 3. The fifth entry also serves any value outside that range, so an unset
// level or a ceiling of 4 prints as "none".
const char* const g_renderer_quality_names[5] = {"low", "medium", "high", "ultra", "none"};
// The upscale mode that goes with each level. It has no entry for 4, so a level must be within 0
// to 3 before it indexes this table.
static const u32 k_upscale_of_level[4] = {3, 2, 1, 0};
// First guesses for the cost of each step up, until measured ones replace them: entry L - 1
// belongs to level L, so 1.34 is level 1 over level 0. The last entry is not used for a step,
// since calibration stops at level 3.
static const f32 k_cost_ratios[4] = {1.34f, 1.89f, 1.39f, 1.0f};

static const char* level_name(i32 level) { return g_renderer_quality_names[level >= 0 && level < 4 ? level : 4]; }

// ---- applying a level ----------------------------------------------------------------------

void renderer_set_quality(RendererState* r, u32 level, u32 upscale_mode) {
  QN_ASSERT_MSG(is_main_thread() && !r->in_frame, "renderer_set_quality: main thread, outside draw_frame");
  RendererQualityState* q = r->quality_state;
  // The flag is up while the resize and the feature callbacks run, so code reached from them can
  // tell that a level change is in progress.
  if (q) q->changing = 1;
  // Values above 3 become 3, so this call cannot put the renderer back to having no level.
  r->quality = level < 3 ? level : 3;
  // The mode is ignored when the renderer has no upscaling. The resize is requested and applied
  // before the features are told of the level.
  if (r->upscale && upscale_mode != r->upscale_mode) {
    r->upscale_mode = upscale_mode;
    r->pending_resize = 1;
    renderer_apply_pending_resize(r);
  }
  // The pending mark is cleared on every feature, live or not, because this loop delivers the
  // current level to each live one that listens.
  for (u32 i = 0; i < r->feature_count; i++) {
    RendererFeature* f = &r->features[i];
    f->quality_pending = 0;
    if (f->live && f->quality_changed) f->quality_changed(r, r->quality, f->user_data);
  }
  if (q) q->changing = 0;
  // A second call, so that a resize left pending during the callbacks does not wait.
  renderer_apply_pending_resize(r);
}

// Calibration starts again from the level in use: no ceiling, no step-down memory, no re-check.
static void restart_calibration(RendererState* r) {
  RendererQualityState* q = r->quality_state;
  if (!q || !q->c) return;
  QualityController* c = q->c;
  // The controller steps from its own copy of the level, so the copy has to match the renderer's
  // before the next sample arrives. The learned cost ratios are kept.
  c->level = (i32)r->quality;
  c->phase = 0;
  // 4 lies above the top level and means that no level has failed; stepped_from uses 4 in the same
  // way for "no step down to learn from".
  c->ceiling = 4;
  c->stepped_from = 4;
  c->recheck_pending = 0;
  c->window_samples = 0;
  // Milliseconds since start_ns, the clock renderer_quality_frame uses for its samples. With the
  // frame count at 0, it starts the settling wait again.
  c->last_change_ms = (f64)(os_now_ns() - q->start_ns) / 1e6;
  c->frames_since_change = 0;
  // A negative average means there is none yet: the next frame seeds it instead of being compared
  // with it.
  c->spike_avg = -1.0f;
  c->over_streak = 0;
  c->scale_failed = 0.0f;
  c->scale_probe = 0;
  c->reason = "set by the app";
}

// A renderer without quality state counts as fixed, so a caller that gets 0 here may use
// quality_state.
static b32 quality_fixed(const RendererState* r) { return !r->quality_state || !r->quality_state->dynamic; }

void renderer_set_quality_level(RendererState* r, i32 level, i32 upscale_mode) {
  u32 before = r->quality;
  // Negative values are brought to 0 before the cast; otherwise -1 would wrap to 4294967295 and be
  // clamped to the highest level. In dynamic mode the level set here is only a new starting point.
  renderer_set_quality(r, level < 0 ? 0u : (u32)level, upscale_mode < 0 ? 0u : (u32)upscale_mode);
  if (quality_fixed(r)) {
    if (r->quality != before) QN_LOG_INFO(RLOG, "renderer quality: fixed at % (set by the app)", level_name((i32)r->quality));
    return;
  }
  restart_calibration(r);
  QN_LOG_INFO(RLOG, "renderer quality: dynamic from % (set by the app)", level_name((i32)r->quality));
}

void renderer_set_quality_preset(RendererState* r, i32 preset) {
  // The clamp has to come before the table lookup below, which has four entries.
  i32 level = preset < 0 ? 0 : preset > 3 ? 3 : preset;
  renderer_set_quality_level(r, level, (i32)k_upscale_of_level[level]);
}

void renderer_set_quality_mode(RendererState* r, i32 fixed) {
  QN_ASSERT_MSG(is_main_thread(), "renderer_set_quality_mode: main thread");
  RendererQualityState* q = r->quality_state;
  // Only 0 and 1 are accepted, and asking for the mode already in use returns here, so a repeated
  // call does not restart a calibration under way.
  if (!q || fixed > 1 || fixed < 0 || (fixed != 0) == quality_fixed(r)) return;
  q->dynamic = fixed ? 0 : 1;
  // Without a level there is nothing to calibrate from; the hardware start in
  // renderer_quality_frame sets the controller fields itself.
  if (!fixed && r->quality != RENDERER_QUALITY_NONE) restart_calibration(r);
  QN_LOG_INFO(RLOG, "renderer quality: % at %", fixed ? "fixed" : "dynamic", level_name((i32)r->quality));
}

void renderer_set_quality_target_fps(RendererState* r, f32 fps) {
  QN_ASSERT_MSG(is_main_thread(), "renderer_set_quality_target_fps: main thread");
  RendererQualityState* q = r->quality_state;
  // Written as a negated comparison so that NaN is refused along with negative rates.
  if (!(fps >= 0)) {
    QN_LOG_ERROR(RLOG, "renderer_set_quality_target_fps: % refused; 0 follows the app's frame rate", fps);
    return;
  }
  if (!q || !q->c) return;
  // The old budget stays until renderer_quality_frame derives a new one from the frame rate.
  if (fps == 0) {
    q->follow_display = 1;
    return;
  }
  q->follow_display = 0;
  // 60 fps gives 16.67 ms and 30 fps gives 33.33 ms. Only the budget changes here: phase, ceiling
  // and learned ratios stay.
  q->c->budget_ms = 1000.0f / fps;
  QN_LOG_INFO(RLOG, "renderer quality: % ms GPU budget (% fps, set by the app)", q->c->budget_ms, fps);
}

// ---- the materials at the level ------------------------------------------------------------

static u32 pipeline_state(const RendererState* r, i32 index) {
  // The caller reads 0 as still compiling, 1 as usable and anything else as failed. A negative
  // index means the material wants no such pipeline, which must not hold up the switch; a record
  // without a pipeline handle counts as failed.
  if (index < 0) return 1;
  GpuPipeline p = r->pipeline_records[index].pipeline;
  return p.gen ? gpu_pipeline_status(p) : 2;
}

static b32 quality_varies(const RendererMaterial* m) {
  // Comparing each level with level 0 is enough: if all equal it, they equal each other.
  for (u32 q = 1; q < 4; q++)
    if (m->quality_pipeline[q] != m->quality_pipeline[0] || m->quality_fade_pipeline[q] != m->quality_fade_pipeline[0])
      return 1;
  return 0;
}

void renderer_apply_material_quality(RendererState* r) {
  // Before a level has been chosen, materials use their pipelines for high.
  u32 level = r->quality < RENDERER_QUALITY_NONE ? r->quality : RENDERER_QUALITY_HIGH;
  if (r->material_quality_known && r->material_quality_applied == level) return;
  b32 waiting = 0, switched = 0;
  for (u32 i = 0; i < r->materials_shared.count; i++) {
    RendererMaterial* m = &r->materials_shared.dense[i];
    i32 main = m->quality_pipeline[level], fade = m->quality_fade_pipeline[level];
    // A record already on its target pair is passed over, so a repeated pass for the same level
    // touches only those that could not switch earlier.
    if (main == m->pipeline_index && fade == m->lod_fade_pipeline) continue;
    // The main and the fade pipeline are switched as a pair, so both must be ready; one that is
    // still compiling holds back the other.
    u32 a = pipeline_state(r, main), b = pipeline_state(r, fade);
    if (a == 0 || b == 0) {
      waiting = 1;  // still compiling: the record keeps its pipelines until a later frame
      continue;
    }
    if (a != 1 || b != 1) continue;  // a failed pipeline: the record stays on its current ones
    // Read before the removal, so that only a record that was in the map goes back in. The record
    // leaves the map with its old pipelines and returns under a hash computed from the new
    // contents; changing it in place would leave it filed under a stale hash.
    b32 mapped = m->in_map;
    material_map_remove(r, i, m);
    m->pipeline_index = main;
    m->lod_fade_pipeline = fade;
    m->mat.pipeline = main >= 0 ? r->pipeline_records[main].pipeline : GpuPipeline{};
    material_map_texture_slots(r, m);
    if (mapped) material_map_insert(r, i, m, material_content_hash(r, m));
    switched = 1;
  }
  // Draw slots are refreshed once, after all the shared records have settled, and only for
  // materials that have a first instance and whose pipelines differ between levels.
  if (switched) {
    for (u32 i = 0; i < r->materials.count; i++) {
      const RendererMaterialRecord* rec = &r->materials.dense[i];
      if (rec->first_instance < 0) continue;
      const RendererMaterial* m = handle_array_get(&r->materials_shared, rec->shared);
      if (m && quality_varies(m)) material_update_draw_slots(r, handle_array_handle_at(&r->materials, i));
    }
  }
  // The level is not marked as applied while a record waits, so the next call for it walks the
  // materials again. Failed pipelines do not set this flag and so cause no endless retry.
  if (waiting) return;
  r->material_quality_applied = level;
  r->material_quality_known = 1;
}

// Copied into the quality state by renderer_quality_init, so a callback registered later does not
// reach a renderer that is already initialised.
static RendererQualityInputsFn g_inputs;
static void* g_inputs_user;

void renderer_set_quality_inputs_callback(RendererQualityInputsFn fn, void* user) {
  g_inputs = fn;
  g_inputs_user = user;
}

// ---- the controller record ---------------------------------------------------------------------

void renderer_quality_reset(QualityController* c, f32 target_fps) {
  // Everything not named below starts at zero, including the phase, the window and the stored
  // display size; the zero size is how renderer_quality_step recognises its first sample.
  memset(c, 0, sizeof *c);
  c->level = 4;
  c->ceiling = 4;
  // A rate of zero or less falls back to 60 fps, a budget of 16.67 ms.
  c->budget_ms = 1000.0f / (target_fps > 0 ? target_fps : 60.0f);
  memcpy(c->cost_ratio, k_cost_ratios, sizeof k_cost_ratios);
  c->reason = "start";
  c->stepped_from = 4;
  c->active = 1;
  c->spike_avg = -1.0f;
}

// Only a software device's plain full-output mono frame follows the controller's render scale:
// an upscale mode, a tiled or direct output and stereo views keep their size.
b32 renderer_quality_owns_scale(u32 architecture, b32 upscale, u32 output_mode, u32 view_count) {
  return architecture == GPU_ARCH_SOFTWARE && !upscale && output_mode == RENDERER_OUTPUT_FULL && view_count <= 1;
}

void renderer_quality_init(RendererState* r, const RendererInitDesc* d) {
  // Both records come from the renderer's arena and share its lifetime; nothing here frees them
  // one by one.
  RendererQualityState* q = arena_push_array<RendererQualityState>(r->arena, 1);
  r->quality_state = q;
  q->c = arena_push_array<QualityController>(r->arena, 1);
  renderer_quality_reset(q->c, d->quality_fps);
  q->dynamic = 1;
  // Without a rate from the app, the budget is worked out again each frame from the frame rate cap
  // and the display refresh.
  q->follow_display = d->quality_fps <= 0;
  q->start_ns = os_now_ns();
  q->asset_system = d->asset_system;
  // The engine shell's callback reaches the engine context: without a context, or in a graphics
  // mode other than the default, the controller stays off.
  q->inputs = g_inputs;
  q->inputs_user = g_inputs_user;
  RendererQualityInputs in = {};
  // The callback is called once here just to learn whether it has a context; from its answer only
  // the graphics mode is used.
  b32 has_context = q->inputs && q->inputs(q->inputs_user, &in);
  q->controller_off = d->quality_fixed || !has_context || in.graphics_mode != 0;
  // A level chosen before this point is taken over as the starting level, and
  // renderer_quality_frame then skips the hardware start.
  if (r->quality != RENDERER_QUALITY_NONE) {
    QualityController* c = q->c;
    c->level = (i32)r->quality;
    c->reason = "set by the app";
    c->ceiling = 4;
    c->phase = 0;
    c->last_change_ms = 0;
    c->frames_since_change = 0;
    c->spike_avg = -1.0f;
    c->over_streak = 0;
    c->recheck_pending = 0;
  }
  if (!q->controller_off) QN_LOG_INFO(RLOG, "renderer quality: dynamic, % ms GPU budget", q->c->budget_ms);
  // A software device starts at the floor of the render scale and raises it only when frames
  // allow.
  if (!q->controller_off && gpu_has_device() &&
      renderer_quality_owns_scale(gpu_device_info().architecture, r->upscale, r->output_mode, r->view_count)) {
    renderer_quality_own_scale(q->c, r->render_scale_requested);
    QN_LOG_INFO(RLOG, "renderer quality: a software device: render scale % percent, the floor (ceiling % percent)",
                q->c->scale * 100.0f, q->c->scale_ceiling * 100.0f);
  }
}

// The bookkeeping of every level change.
static void changed(QualityController* c, f64 now) {
  // Clearing the time and the frame count makes renderer_quality_step wait before it samples
  // again, which keeps frames from before the change out of the new window. The dispatch average
  // is dropped too, as the new level may dispatch a different amount.
  c->last_change_ms = now;
  c->frames_since_change = 0;
  c->spike_avg = -1.0f;
  c->over_streak = 0;
}

// Sorts into a separate buffer and leaves the samples in order. The cost is quadratic, at most
// about 180,000 moves for a full window of 600.
static void insertion_sort(f32* out, const f32* in, u32 n) {
  for (u32 i = 0; i < n; i++) {
    f32 v = in[i];
    u32 j = i;
    for (; j > 0 && out[j - 1] > v; j--) out[j] = out[j - 1];
    out[j] = v;
  }
}

// Needs at least one sample, because n - 1 would wrap at 0. With n = 60 the median is index 30;
// with n = 4 the 0.1, 0.5 and 0.9 points are indices 0, 2 and 3.
static f32 percentile(const f32* sorted, u32 n, f32 p) {
  u32 i = (u32)floorf((f32)n * p);
  return sorted[i < n - 1 ? i : n - 1];
}

// r[L]: the GPU time at level L over that at level L - 1 (levels 1 to 3; r[4] is 1).
static f32& ratio(QualityController* c, i32 level) { return c->cost_ratio[level - 1]; }

// ---- the render scale of a software device ----------------------------------------------------
// The scale moves on the ladder 0.5, 0.625, 0.75, 0.875, 1, clipped to the floor and the ceiling;
// a step up costs its pixel ratio, the square of the two scales.

static const f32 k_scale_floor = 0.5f;
static const f32 k_scale_step = 0.125f;

static f32 scale_up(const QualityController* c) {
  // Finds the next rung above, also from a scale between rungs: 0.7 lies 1.6 steps above 0.5,
  // which gives rung 2, or 0.75. The small addition keeps a scale that rounding left just under
  // its rung from yielding that same rung again.
  f32 k = floorf((c->scale - k_scale_floor) / k_scale_step + 1e-3f) + 1.0f;
  f32 s = k_scale_floor + k * k_scale_step;
  return s < c->scale_ceiling ? s : c->scale_ceiling;
}

static f32 scale_down(const QualityController* c) {
  // The mirror of scale_up: 0.7 gives ceil(1.6) - 1 = 1, or 0.625, and 0.75 gives 0.625 as well.
  // The small subtraction absorbs rounding just above a rung.
  f32 k = ceilf((c->scale - k_scale_floor) / k_scale_step - 1e-3f) - 1.0f;
  f32 s = k_scale_floor + k * k_scale_step;
  return s > c->scale_floor ? s : c->scale_floor;
}

// A larger scale is left to try: under the ceiling and under a scale that failed probation.
static b32 scale_can_rise(const QualityController* c) {
  if (!c->scale_owned || c->scale >= c->scale_ceiling - 1e-4f) return 0;
  // With 0.75 failed, 0.625 cannot rise, because its next rung is the failed one. A failed scale
  // of 0 means none has failed.
  return c->scale_failed <= 0.0f || scale_up(c) < c->scale_failed - 1e-4f;
}

static b32 scale_can_fall(const QualityController* c) { return c->scale_owned && c->scale > c->scale_floor + 1e-4f; }

void renderer_quality_set_scale_ceiling(QualityController* c, f32 ceiling) {
  // Zero, negative and NaN ceilings all become full scale.
  if (!(ceiling > 0.0f)) ceiling = 1.0f;
  c->scale_ceiling = ceiling;
  // A ceiling under 0.5 pulls the floor down with it: at 0.4 both are 0.4 and the scale has no
  // room to move.
  c->scale_floor = ceiling < k_scale_floor ? ceiling : k_scale_floor;
  // A lower ceiling cuts the scale at once, while a higher one only makes room that calibration
  // may use later.
  if (c->scale > ceiling) c->scale = ceiling;
  if (c->scale < c->scale_floor) c->scale = c->scale_floor;
}

void renderer_quality_own_scale(QualityController* c, f32 ceiling) {
  c->scale_owned = 1;
  c->scale_failed = 0.0f;
  c->scale_probe = 0;
  // Zero is below any floor, so the call that follows lifts the scale exactly to the floor.
  c->scale = 0.0f;
  renderer_quality_set_scale_ceiling(c, ceiling);
}

static u32 scale_step_down(QualityController* c, f64 now, const char* reason) {
  c->scale = scale_down(c);
  // A change of scale must not be taken for a change of level when the cost ratios are learned, so
  // the remembered step is dropped. Phase 0 has the new scale measured afresh.
  c->stepped_from = 4;
  c->phase = 0;
  c->reason = reason;
  changed(c, now);
  return 2;
}

// Judges one closed window. The phases are 0 for calibrating, 1 for probation after a step up and
// 2 for watching. The result is 0 for nothing decided, 1 for a new reason with nothing changed, 2
// for a step down and 3 for a step up; after 2 or 3 the caller has to apply the level and the
// scale.
u32 renderer_quality_calibrate(QualityController* c, const QualitySample* s) {
  u32 n = c->window_samples;
  if (n == 0) return 0;
  insertion_sort(c->sorted, c->gpu_samples, n);
  f32 p10 = percentile(c->sorted, n, 0.1f), m = percentile(c->sorted, n, 0.5f), p90 = percentile(c->sorted, n, 0.9f);
  // The window is emptied before any decision, so one rejected for noise starts again from
  // nothing.
  c->window_samples = 0;
  // Calibration aims a tenth under the budget, 15 ms of 16.67, while watching tolerates the full
  // budget; the gap keeps a level from flipping back and forth. As for noise, times of 10, 12 and
  // 14 ms at the three points spread by 4 ms, over a quarter of the median (3 ms), so that window
  // is rejected.
  f32 limit = 0.9f * c->budget_ms;
  // Too noisy to decide anything, unless even the fast frames are over the limit.
  if (p90 - p10 > 0.25f * m && p10 <= limit) return 0;
  c->last_median = m;
  f64 now = s->now_ms;
  if (c->phase == 1 && c->scale_probe) {
    c->scale_probe = 0;
    if (m > limit) {
      // Remembered so that scale_can_rise stays below it until the calibration is reset.
      c->scale_failed = c->scale;
      c->scale = scale_down(c);
      c->phase = 2;
      c->reason = "probation over budget: back down, this render scale is the ceiling";
      changed(c, now);
      return 2;
    }
    // A scale that passes falls through to the headroom test below, so this same window can
    // already start the next step up.
    c->phase = 0;
  } else if (c->phase == 1) {
    // The new median over the one from before the step is the measured cost of this level: 8 ms
    // growing to 12 ms stores 1.5. It is stored even when the probation fails. The clamp keeps a
    // noisy pair from claiming that a higher level is free or impossibly dear.
    if (c->probe_median > 0) ratio(c, c->level) = clampf(m / c->probe_median, 1.05f, 4.0f);
    if (m > limit) {
      // The failed level itself is stored, and the headroom test refuses to step up to it.
      c->ceiling = c->level;
      c->level -= 1;
      c->phase = 2;
      c->reason = "probation over budget: back down, this level is the ceiling";
      changed(c, now);
      return 2;
    }
    // Probation passed: control goes on to the headroom test, which may try the following level
    // with this same median.
    c->phase = 0;
    c->stepped_from = 4;
  } else {
    // The same ratio learned from a step down: 18 ms before and 12 ms now stores 1.5 for the level
    // that was left. It applies only when the controller stands exactly one level below the
    // remembered one.
    if (c->stepped_from != 4 && (i32)c->stepped_from == c->level + 1 && m > 0) {
      ratio(c, c->level + 1) = clampf(c->step_median / m, 1.05f, 4.0f);
      c->stepped_from = 4;
    }
    if (m > limit && c->level > 0) {
      i32 left = c->level;
      c->level -= 1;
      c->step_median = m;
      c->phase = 0;
      // Within 5 seconds of the last disturbance the slow frames may still be start-up effects, so
      // the step down counts as provisional. No cost is learned from it, and if no ceiling is
      // known the level is tried again after 20 seconds.
      if (now - c->stable_since_ms < 5000.0) {
        c->reason = "calibrate over budget (early: re-check later)";
        c->stepped_from = 4;
        if (c->ceiling == 4) {
          c->recheck_pending = 1;
          c->recheck_at_ms = now + 20000.0;
        }
      } else {
        c->reason = "calibrate over budget";
        c->stepped_from = (u32)left;
      }
      changed(c, now);
      return 2;
    }
    // At LOW the render scale comes down towards its floor before the level counts as too slow.
    if (m > limit && scale_can_fall(c)) {
      c->step_median = m;
      return scale_step_down(c, now, "calibrate over budget: a smaller render scale");
    }
  }
  // At LOW a larger render scale is tried before the next level, its cost the pixel ratio; under
  // a scale that failed probation the next level, dearer still, is not tried.
  if (c->level == 0 && c->scale_owned && c->scale < c->scale_ceiling - 1e-4f) {
    // Going from 0.5 to 0.625 costs (0.625 / 0.5) squared, or 1.5625, so with a limit of 15 ms the
    // median has to be below 9.6 ms.
    const f32 up = scale_up(c), pixels = (up / c->scale) * (up / c->scale);
    if (!scale_can_rise(c) || m >= limit / pixels) {
      // Refusing the scale also ends the search for a higher level: with an owned scale, level 0
      // is left upwards only once the scale has reached its ceiling.
      c->phase = 2;
      c->reason = m > limit ? "over budget at the lowest level" : "calibrated: fits";
      return 1;
    }
    c->scale = up;
    c->reason = "calibrate headroom: a larger render scale";
    c->probe_median = m;
    c->phase = 1;
    c->scale_probe = 1;
    changed(c, now);
    return 3;
  }
  // The order matters, as level 3 must be ruled out before the ratio of the level above is used.
  // From level 1 with a ratio of 1.89 and a limit of 15 ms, the median has to be under about 7.9
  // ms.
  if (c->level >= 3 || c->ceiling == c->level + 1 || m >= limit / ratio(c, c->level + 1)) {
    c->phase = 2;
    c->reason = m > limit ? "over budget at the lowest level" : "calibrated: fits";
    return 1;
  }
  c->level += 1;
  c->reason = "calibrate headroom: trying a level up";
  // Kept as the baseline from which the probation window computes the cost of the new level.
  c->probe_median = m;
  c->phase = 1;
  changed(c, now);
  return 3;
}

// Long: the controller's whole decision for one frame sample, its states read top to bottom.
u32 renderer_quality_step(QualityController* c, const QualitySample* s) {
  // Works on the record and the sample alone and touches no renderer state; renderer_quality_frame
  // applies the outcome.
  f64 now = s->now_ms;
  // Counted before any check, so frames that are later refused as samples still count towards the
  // settling wait.
  c->frames_since_change++;
  if (c->display_width != s->display_width || c->display_height != s->display_height) {
    // The first sample finds a stored size of zero and only records its own. A later change of
    // size voids everything learned at the old one, ratios included, but the current level and
    // scale stay as the starting point.
    if (c->display_width || c->display_height) {
      c->ceiling = 4;
      c->phase = 0;
      c->stepped_from = 4;
      c->recheck_pending = 0;
      memcpy(c->cost_ratio, k_cost_ratios, sizeof k_cost_ratios);
      c->scale_failed = 0.0f;
      c->scale_probe = 0;
      c->reason = "display changed: calibrating again";
    }
    c->display_width = s->display_width;
    c->display_height = s->display_height;
    c->stable_since_ms = now;
    c->frames_since_change = 0;
    c->over_streak = 0;
    c->window_samples = 0;
    c->last_change_ms = now;
    c->spike_avg = -1.0f;
    return 0;
  }
  if (!s->dynamic) {
    // Done once on the way out of dynamic mode. The open window is dropped so that frames from
    // before and after a fixed period are never mixed.
    if (c->active) {
      c->active = 0;
      c->stable_since_ms = now;
      c->window_samples = 0;
    }
    return 0;
  }
  // The first dynamic frame after a fixed period only restarts the waits; it is not itself a
  // sample.
  if (!c->active) {
    c->active = 1;
    c->last_change_ms = c->stable_since_ms = now;
    c->frames_since_change = 0;
    c->spike_avg = -1.0f;
    c->over_streak = 0;
    c->window_samples = 0;
    return 0;
  }
  f32 a = c->spike_avg, d = (f32)s->dispatches;
  // With an average of 10 dispatches, a frame counts as a spike above 36. Spikes still enter the
  // average at a sixteenth of their distance, so a lasting rise stops being an exception after
  // some frames.
  b32 spike = a >= 0 && d > 2.0f * a + 16.0f;
  c->spike_avg = a < 0 ? d : a + (d - a) / 16.0f;
  // A frame over 250 ms is a hitch unless the GPU's own time accounts for it: on a device whose
  // frames take seconds, those frames are what the controller must measure to step down.
  const b32 gpu_bound = s->gpu_ms > 0 && s->gpu_ms >= 0.5f * s->frame_ms;
  b32 usable = s->focused && (s->frame_ms <= 250.0f || gpu_bound) && s->drawing && s->pipelines_ready && !s->compiles_pending &&
               s->upload_bytes <= 1048576ull && !spike && !s->assets_busy;
  if (!usable) {
    // One bad frame discards the whole open window, and the next four good frames are skipped as
    // well. Moving stable_since_ms also restarts the 5 seconds in which a step down counts as
    // early.
    c->skip_frames = 4;
    c->stable_since_ms = now;
    c->window_samples = 0;
    return 0;
  }
  if (c->skip_frames > 0) {
    c->skip_frames--;
    return 0;
  }
  // Both waits have to pass: ten frames cover a slow device, and 500 ms covers a fast one, where
  // ten frames go by almost at once.
  if (c->frames_since_change < 10 || now - c->last_change_ms < 500.0) return 0;
  if (s->gpu_ms > 0) {
    c->no_timer_frames = 0;
    // GPU times are back after a spell of judging by frame time. The two kinds of sample are not
    // comparable, so the window is dropped and calibration starts over.
    if (c->no_timer) {
      c->no_timer = 0;
      c->window_samples = 0;
      c->phase = 0;
    }
    // A GPU time of a second or more is taken only when the frames are as long.
    if (s->gpu_ms >= 1000.0f && s->frame_ms < 0.5f * s->gpu_ms) return 0;
  } else {
    if (c->no_timer_frames < 120) c->no_timer_frames++;
    // It takes 120 usable frames without a GPU time between them to give up on the timer; until
    // then such frames are ignored rather than sampled.
    if (c->no_timer_frames < 120 && !c->no_timer) return 0;
    if (!c->no_timer) {
      c->no_timer = 1;
      c->window_samples = 0;
    }
  }
  if (c->window_samples == 0) c->window_open_ms = now;
  // No index beyond 599 is written, even if a window stays open longer.
  if (c->window_samples < 600) {
    c->gpu_samples[c->window_samples] = c->no_timer ? s->frame_ms : s->gpu_ms;
    c->cpu_samples[c->window_samples] = s->cpu_ms;
    c->window_samples++;
  }
  if (c->no_timer || c->phase == 2) {
    // A watching window closes after 5 seconds or 600 samples, whichever comes first; at 60 fps
    // that is about 300 samples.
    if (c->window_samples < 600 && now - c->window_open_ms < 5000.0) return 0;
    u32 n = c->window_samples;
    insertion_sort(c->sorted, c->gpu_samples, n);
    // The median has to be taken before the next sort, which reuses the same buffer for the CPU
    // times.
    f32 m = percentile(c->sorted, n, 0.5f);
    insertion_sort(c->sorted, c->cpu_samples, n);
    f32 cpu_m = percentile(c->sorted, n, 0.5f);
    c->window_samples = 0;
    c->last_median = m;
    if (c->no_timer) {
      // Without a timer no path leads upwards: the controller either holds or steps down, since
      // frame time alone cannot show how much headroom the GPU has.
      c->phase = 2;
      // Frame times get 15 percent of slack, so a 16.67 ms budget tolerates about 19.2 ms.
      if (m <= 1.15f * c->budget_ms) return 0;
      // A lower level would not help if the CPU sets the pace. With a 16.67 ms budget that is
      // assumed from 13.3 ms of CPU time, and also when no CPU time was measured.
      if (!(cpu_m > 0) || cpu_m >= 0.8f * c->budget_ms) {
        c->reason = "no GPU timer: slow frames, CPU-bound: no change";
        return 1;
      }
      if (c->level <= 0 && scale_can_fall(c))
        return scale_step_down(c, now, "no GPU timer: slow frames while the CPU fits: a smaller render scale");
      if (c->level <= 0) {
        c->reason = "no GPU timer: slow frames at the lowest level";
        return 1;
      }
      c->level -= 1;
      c->reason = "no GPU timer: slow frames while the CPU fits";
      c->step_median = m;
      // Frame times say little about the GPU cost of a level, so no ratio is learned from this
      // step.
      c->stepped_from = 4;
      c->phase = 0;
      changed(c, now);
      return 2;
    }
    if (m > c->budget_ms) {
      // One slow window only raises the count; the second in a row acts, and a window within
      // budget clears it.
      c->over_streak++;
      if (c->over_streak >= 2 && c->level > 0) {
        c->stepped_from = (u32)c->level;
        c->level -= 1;
        c->reason = "watch: over budget twice in a row";
        c->step_median = m;
        c->phase = 0;
        changed(c, now);
        return 2;
      }
      if (c->over_streak >= 2 && c->level == 0 && scale_can_fall(c)) {
        c->step_median = m;
        return scale_step_down(c, now, "watch: over budget twice in a row: a smaller render scale");
      }
      c->reason = "watch: over budget once";
      return 1;
    }
    c->over_streak = 0;
    // The second chance for a level left early. It needs the waiting time to have passed, no
    // ceiling, and a median that leaves room for the cost of the level above; the step then goes
    // through normal probation.
    if (c->recheck_pending && c->ceiling == 4 && now >= c->recheck_at_ms && c->level < 3 &&
        m < 0.9f * c->budget_ms / ratio(c, c->level + 1)) {
      c->level += 1;
      c->reason = "re-check: an early step down tries its level again";
      c->probe_median = m;
      c->recheck_pending = 0;
      c->phase = 1;
      changed(c, now);
      return 3;
    }
    return 0;
  }
  // Slow frames close the window after 5 s as watching does, with a few samples at least.
  if (c->window_samples >= 60 || (c->window_samples >= 4 && now - c->window_open_ms >= 5000.0))
    return renderer_quality_calibrate(c, s);
  return 0;
}

void renderer_quality_log(RendererState* r, i32 previous) {
  QualityController* c = r->quality_state->c;
  char head[48];
  if (previous == c->level)
    qn_format(head, sizeof head, "holds %", level_name(c->level));
  else
    qn_format(head, sizeof head, "% -> %", level_name(previous), level_name(c->level));
  if (!c->scale_owned) {
    QN_LOG_INFO(RLOG, "renderer quality: % (%; median % ms, budget % ms, ceiling %)", (const char*)head, c->reason,
                c->last_median, c->budget_ms, level_name(c->ceiling));
    return;
  }
  // With the render scale: the scale before and after, and its ceiling.
  char scale[48];
  // The applied scale is still the old one here, so this has to run before apply_scale. Zero means
  // that no controller scale has been applied yet.
  const f32 before = r->quality_render_scale > 0 ? r->quality_render_scale : c->scale;
  if (before == c->scale)
    qn_format(scale, sizeof scale, "render scale % percent", c->scale * 100.0f);
  else
    qn_format(scale, sizeof scale, "render scale % -> % percent", before * 100.0f, c->scale * 100.0f);
  QN_LOG_INFO(RLOG, "renderer quality: %, % (%; median % ms, budget % ms, ceiling %, scale ceiling % percent)",
              (const char*)head, (const char*)scale, c->reason, c->last_median, c->budget_ms, level_name(c->ceiling),
              c->scale_ceiling * 100.0f);
}

// The controller's render scale to the render size, between frames; while the level is fixed
// the app's scale holds.
static void apply_scale(RendererState* r) {
  RendererQualityState* q = r->quality_state;
  QualityController* c = q->c;
  // Zero hands the render size back to the app's own scale.
  const f32 scale = c->scale_owned && q->dynamic ? c->scale : 0.0f;
  // An exact comparison is enough, because the stored value is a plain copy, and it avoids a
  // resize on frames where nothing changed.
  if (r->quality_render_scale == scale) return;
  r->quality_render_scale = scale;
  r->pending_resize = 1;
  renderer_apply_pending_resize(r);
}

// ---- the hardware start -----------------------------------------------------------------------

u32 renderer_quality_hardware_level(const GpuDeviceInfo* info, u32 tier, u64 display_pixels) {
  const u64 GiB = 1ull << 30;
  u64 mem = info->video_memory;
  // Stands for adapters that no branch below changes, such as a unified one with 2 GiB or more, or
  // with an unknown amount.
  i32 level = RENDERER_QUALITY_MEDIUM;
  if (info->architecture == GPU_ARCH_SOFTWARE) {
    level = RENDERER_QUALITY_LOW;
  } else if (info->architecture == GPU_ARCH_DISCRETE) {
    // An unknown amount (0) does not count against the adapter.
    level = mem && mem < 4 * GiB   ? RENDERER_QUALITY_MEDIUM
            : mem && mem < 8 * GiB ? RENDERER_QUALITY_HIGH
                                   : RENDERER_QUALITY_ULTRA;
  } else if (info->architecture == GPU_ARCH_UNIFIED && mem && mem < 2 * GiB) {
    level = RENDERER_QUALITY_LOW;
  }
  // The tier comes from gpu_tier_lookup: 1 and 2 lower the level by one, 3 caps it at medium, and
  // 0 (no match) and 4 leave it alone. A discrete adapter with 6 GiB starts at high and ends at
  // medium with tier 2.
  if (tier == 1 || tier == 2) level = level > 0 ? level - 1 : 0;
  if (tier == 3 && level > (i32)RENDERER_QUALITY_MEDIUM) level = RENDERER_QUALITY_MEDIUM;
  // 1920 x 1080 is 2,073,600 pixels and passes; 3840 x 2160 is 8,294,400 and costs a non-discrete
  // adapter one more level. This comes on top of the tier's reduction, hence the second guard at
  // 0.
  if (info->architecture != GPU_ARCH_DISCRETE && display_pixels > 3686400ull) level = level > 0 ? level - 1 : 0;
  return (u32)level;
}

static b32 same_nocase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    // Only the first string is folded, so the second must already be in lower case.
    char x = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
    if (x != *b) return 0;
  }
  // True only when both strings end together; a mere prefix does not match.
  return *a == *b;
}

static b32 one_of(const char* name, std::initializer_list<const char*> list) {
  for (const char* s : list)
    if (strcmp(name, s) == 0) return 1;
  return 0;
}

// The start level of an adapter by vendor and architecture name (the vendor compared ignoring
// case); `matched` tells a listed architecture from a vendor's default.
RendererQualityStart renderer_quality_vendor_level(const char* vendor, const char* arch) {
  // Null names become empty strings, which match no listed name and so reach the defaults.
  if (!vendor) vendor = "";
  if (!arch) arch = "";
  if (same_nocase(vendor, "nvidia")) {
    if (one_of(arch, {"fermi", "kepler"})) return {0, 1};
    if (one_of(arch, {"maxwell", "pascal"})) return {1, 1};
    if (one_of(arch, {"turing", "ampere", "lovelace", "blackwell"})) return {2, 1};
    return {1, 0};
  }
  if (same_nocase(vendor, "amd")) {
    if (one_of(arch, {"rdna-1", "rdna-2", "rdna-3", "rdna-4"})) return {2, 1};
    return {1, 0};
  }
  if (same_nocase(vendor, "intel")) {
    if (one_of(arch, {"gen-12hp", "xe-2hpg"})) return {2, 1};
    // A named but unlisted architecture starts at 0, while a missing name gives 1.
    return {arch[0] ? 0u : 1u, 0};
  }
  if (same_nocase(vendor, "apple")) return {strncmp(arch, "common-", 7) == 0 ? 0u : 1u, 0};
  for (const char* v : {"google", "microsoft", "qualcomm", "arm"})
    if (same_nocase(vendor, v)) return {0, 0};
  return {1, 0};
}

static u32 device_level(const GpuDeviceInfo* info, u64 pixels, u32* tier) {
  *tier = gpu_tier_lookup(embed_gpu_tier_table(), info->adapter_name, 0);
  // The tier lookup above passes 0 for mobile, so only the table's non-mobile entries are
  // considered.
  return renderer_quality_hardware_level(info, *tier, pixels);
}

u32 renderer_quality_device_level(u64 display_pixels) {
  if (!gpu_has_device()) return RENDERER_QUALITY_LOW;
  const GpuDeviceInfo info = gpu_device_info();
  u32 tier = 0;
  const u32 level = device_level(&info, display_pixels, &tier);
  QN_LOG_INFO(RLOG, "renderer quality: the device's level % (adapter '%', tier %, type %, display % px)", level_name((i32)level),
              (const char*)info.adapter_name, tier, info.architecture, display_pixels);
  return level;
}

static void hardware_start(RendererState* r, f64 now) {
  QualityController* c = r->quality_state->c;
  GpuDeviceInfo info = gpu_device_info();
  f32 ratio = r->display_scale > 0 ? r->display_scale : 1.0f;
  // Each side is cut to whole pixels first, and the product is taken in 64 bits so that it cannot
  // overflow.
  u64 pixels = (u64)(u32)((f32)r->display_width * ratio) * (u64)(u32)((f32)r->display_height * ratio);
  u32 tier = 0;
  u32 level = device_level(&info, pixels, &tier);
  renderer_set_quality(r, level, k_upscale_of_level[level]);
  // renderer_set_quality does not write the controller record, so the level and a fresh
  // calibration state are set here.
  c->level = (i32)level;
  c->reason = "hardware start";
  c->last_change_ms = now;
  c->ceiling = 4;
  c->phase = 0;
  c->stepped_from = 4;
  c->recheck_pending = 0;
  c->frames_since_change = 0;
  c->spike_avg = -1.0f;
  c->over_streak = 0;
  c->window_samples = 0;
  QN_LOG_INFO(RLOG, "renderer quality: hardware start % (adapter '%' '%', type %, memory %, display % px)",
              level_name((i32)level), (const char*)info.vendor_name, (const char*)info.driver_version,
              info.architecture, info.video_memory, pixels);
}

void renderer_quality_frame(RendererState* r, const Camera* camera) {
  RendererQualityState* q = r->quality_state;
  if (!q || q->controller_off) return;
  QualityController* c = q->c;
  // Without a context the frame counts as focused and the statistics as empty.
  RendererQualityInputs in = {};
  if (!q->inputs || !q->inputs(q->inputs_user, &in)) {
    in = RendererQualityInputs{};
    in.focused = 1;
  }
  if (q->follow_display) {
    // The lower of the cap and the refresh rate sets the budget: a cap of 144 on a 60 Hz display
    // gives 16.67 ms. Without a cap it is 60 fps, whatever the refresh rate.
    f32 rate = in.frame_rate_cap;
    if (rate > 0 && in.display_refresh > 1) rate = rate < in.display_refresh ? rate : in.display_refresh;
    f32 budget = 1000.0f / (rate > 0 ? rate : 60.0f);
    if (budget != c->budget_ms) {
      c->budget_ms = budget;
      QN_LOG_INFO(RLOG, "renderer quality: % ms GPU budget (frame rate %)", budget, rate);
    }
  }
  u64 t = os_now_ns();
  f64 now = (f64)(t - q->start_ns) / 1e6;
  f32 frame_ms = q->has_last_frame ? (f32)((f64)(t - q->last_frame_ns) / 1e6) : 0.0f;
  q->last_frame_ns = t;
  q->has_last_frame = 1;
  // The app's render scale is the ceiling of the controller's.
  if (c->scale_owned) {
    // Runs before the sample is judged, so a scale the app has just lowered takes effect this
    // frame.
    renderer_quality_set_scale_ceiling(c, r->render_scale_requested);
    apply_scale(r);
  }
  // The first frame only picks the start level; sampling begins with the next one.
  if (r->quality == RENDERER_QUALITY_NONE) {
    hardware_start(r, now);
    return;
  }
  QualitySample s = {};
  s.now_ms = now;
  s.frame_ms = frame_ms;
  s.cpu_ms = in.cpu_ms;
  s.gpu_ms = in.gpu_ms;
  s.dynamic = q->dynamic;
  s.focused = in.focused;
  s.drawing = camera && (r->stats.buckets > 0 || r->stats.visible > 0);
  s.compiles_pending = gpu_compile_jobs_in_use();
  s.pipelines_ready = s.compiles_pending == 0 && renderer_pipelines_ready(r);
  GpuFrameStats fs = gpu_frame_stats_get();
  s.upload_bytes = fs.upload_bytes;
  s.dispatches = fs.dispatches;
  s.assets_busy = in.assets_busy;
  // With an output target the size is used as it stands; otherwise the display scale is applied. A
  // change in either result makes the controller calibrate again.
  if (r->output_target_set) {
    s.display_width = r->display_width;
    s.display_height = r->display_height;
  } else {
    f32 ratio = r->display_scale > 0 ? r->display_scale : 1.0f;
    s.display_width = (u32)((f32)r->display_width * ratio);
    s.display_height = (u32)((f32)r->display_height * ratio);
  }
  // Saved first because the step below changes the level in place, and both the log and the
  // comparison need the old one.
  i32 before = c->level;
  u32 result = renderer_quality_step(c, &s);
  if (result == 2 || result == 3) {
    // Logged before the change is applied, while the renderer still holds the old render scale. A
    // step that moved only the scale skips the level change, and with it the feature callbacks.
    renderer_quality_log(r, before);
    if (c->level != before) renderer_set_quality(r, (u32)c->level, k_upscale_of_level[c->level]);
    apply_scale(r);
    // Reasons are compared by pointer, which works because they are string literals; an unchanged
    // reason is then not logged again window after window.
    q->logged_reason = c->reason;
  } else if (result == 1 && c->reason != q->logged_reason) {
    renderer_quality_log(r, before);
    q->logged_reason = c->reason;
  }
}

// ---- the adapter table ------------------------------------------------------------------------

u32 edit_distance(const char* a, u32 n, const char* b, u32 m, u32* row) {
  // Levenshtein distance with a single row, so the caller must provide m + 1 entries. After pass
  // i, row[j] is the distance between the first i characters of a and the first j of b; diag keeps
  // the value from the previous row that the loop has just overwritten. "gpu 10" against "gpu 12"
  // gives 1.
  for (u32 j = 0; j <= m; j++) row[j] = j;
  for (u32 i = 1; i <= n; i++) {
    u32 diag = row[0];
    row[0] = i;
    for (u32 j = 1; j <= m; j++) {
      u32 up = row[j];
      u32 best = diag + (a[i - 1] == b[j - 1] ? 0 : 1);
      if (up + 1 < best) best = up + 1;
      if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
      row[j] = best;
      diag = up;
    }
  }
  return row[m];
}

static b32 alnum(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); }

// Lower-case letters and digits, with each run of anything else between them one space.
u32 gpu_tier_normalize(const char* name, char out[256]) {
  u32 n = 0;
  b32 gap = 0;
  for (const char* p = name; *p && n < 255; p++) {
    char ch = *p;
    if (!alnum(ch)) {
      // A gap is only noted here and written when another letter or digit follows, so no space
      // starts or ends the result: "Foo(TM)  X-2" becomes "foo tm x 2".
      gap = n > 0;
      continue;
    }
    if (gap) {
      // Stops unless both the space and the character after it fit, leaving the last byte for the
      // terminator.
      if (n + 1 >= 255) break;
      out[n++] = ' ';
      gap = 0;
    }
    out[n++] = (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
  }
  out[n] = 0;
  return n;
}

// The offset counts from the blob's own address, so this needs the blob in place; a copy on the
// stack would point elsewhere.
static const char* string_of(const StringBlob* s) { return (const char*)s + s->offset; }

// The first position where the model stands as a whole word, or -1.
static i32 find_word(const char* text, u32 n, const char* word, u32 w) {
  // An empty model matches nothing, and the length check also keeps the subtraction-free loop
  // below within the text. The word test keeps "foo 10" from matching "foo 100".
  if (w == 0 || w > n) return -1;
  for (u32 i = 0; i + w <= n; i++) {
    if ((i == 0 || text[i - 1] == ' ') && (i + w == n || text[i + w] == ' ') && memcmp(text + i, word, w) == 0)
      return (i32)i;
  }
  return -1;
}

u32 gpu_tier_lookup(const GpuTierTableBlob* table, const char* adapter_name, b32 mobile) {
  // 0 means unknown, which renderer_quality_hardware_level treats as no information.
  if (!table || !adapter_name || !adapter_name[0]) return 0;
  char name[256];
  u32 n = gpu_tier_normalize(adapter_name, name);
  const BlobPtr* e = &table->entries;
  const u32 size = (u32)sizeof(GpuTierEntryBlob);
  // An empty table skips the checks and ends with a count of 0. A zero type size is replaced by 1
  // to avoid dividing by it, and the later size check then rejects it.
  if (e->size) {
    u32 ts = e->type_size ? e->type_size : 1;
    QN_ASSERT_MSG(e->size % ts == 0, "BlobPtr size not aligned to type_size. Total %, Type Size %, Remained %", e->size,
                  ts, e->size % ts);
    u32 want = fnv1a32("GpuTierEntryBlob");
    QN_ASSERT_MSG(e->typehash == want, "BlobPtr type mismatch. Expected '%' (hash=%, size=%), Got '%' (hash=%, size=%)",
                  "GpuTierEntryBlob", want, size, "<unknown>", e->typehash, e->type_size);
    QN_ASSERT_MSG(e->type_size == size, "BlobPtr type_size mismatch for '%'. Expected %, Got %", "GpuTierEntryBlob",
                  size, e->type_size);
  }
  u32 count = e->size / size;
  const GpuTierEntryBlob* entries = (const GpuTierEntryBlob*)((const u8*)e + e->offset);
  // The distance row needs the name's length plus one; entries of 256 or more characters are
  // skipped below, so it always fits.
  u32 scratch[257];
  u32 best = 0xFFFFFFFFu;
  f32 fps = 0;
  for (u32 i = 0; i < count; i++) {
    const GpuTierEntryBlob* en = &entries[i];
    if ((en->mobile != 0) != (mobile != 0)) continue;
    if (en->name.len >= 256) continue;
    // The model has to appear as a whole word before the dearer distance is computed. Table
    // strings are compared as stored, so they have to be in the normalised form.
    if (find_word(name, n, string_of(&en->model), en->model.len) < 0) continue;
    u32 d = edit_distance(name, n, string_of(&en->name), en->name.len, scratch);
    // The closest full name wins, and on a tie the earlier entry stays.
    if (d < best) {
      best = d;
      fps = en->fps_1080p;
    }
  }
  if (best == 0xFFFFFFFFu) return 0;
  // The matched entry's frame rate becomes the tier: 45 gives 3 and 12 gives 1.
  return fps >= 60 ? 4 : fps >= 30 ? 3 : fps >= 15 ? 2 : 1;
}
