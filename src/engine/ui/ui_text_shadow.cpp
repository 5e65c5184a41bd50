// Wide text shadows: a shadow blurred farther than the glyphs' distance fields reach is planned
// once per frame as a cell of a shared single-channel atlas, rendered before the overlay (the
// run's coverage at 1/J resolution, then a separable Gaussian) only when its content changed,
// and drawn as one textured rectangle under the run's other passes.
#include <math.h>
#include <string.h>

#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_fonts.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Turns one frame's blurred text shadows into jobs, renders their atlas cells and emits the
// commands that show them. The plan fills shadow_jobs from the render commands; the prepass
// compares them with shadow_jobs_last, redraws the cells that differ and sets shadow_prepass_done.
// A shadow being drawn then finds its job by command index and layer and pushes a draw command,
// which ui_draw_text_shadow later turns into a GPU draw. The calls must come in that order within
// a frame, because jobs hold indices into ui->render_commands and the flags in UIDrawState gate
// the later steps.
#define UI_SHADOW_ATLAS_WIDTH 1024u
#define UI_SHADOW_ATLAS_MAX_HEIGHT 4096u

// Picks the smallest power of two up to 16 that brings sigma to 3 texels or less: sigma 10 gives
// 10/2 = 5, then 10/4 = 2.5, so 4. Above 48 the result stays 16 and the reduced sigma exceeds 3.
u32 ui_shadow_downsample(f32 sigma) {
  if (sigma <= 3) return 1;
  for (u32 j = 2; j <= 16; j *= 2)
    if (sigma / (f32)j <= 3) return j;
  return 16;
}

// Sigma is half the scaled blur, so 1.5 * blur is three sigma, the reach of the Gaussian. With
// blur 8, scale 1, no outline and half_range 8, 12 > 8 makes the shadow wide. Zero blur never
// does.
b32 ui_text_shadow_wide(const UITextRunState* s, const UITextShadow* shadow) {
  const f32 sigma = shadow->blur * 0.5f * s->scale_x;
  return sigma > 0 && 1.5f * shadow->blur * s->scale_x + s->outline_width > s->half_range;
}

static f32 fraction(f32 v) { return v - floorf(v); }

// What a cell's pixels depend on: the run's text, font and size, and where it falls within a pixel.
static u64 job_hash(const UISystem* ui, const TrellisRenderCommand* cmd, const UIFontSlot* slot,
                    const UITextRunState* s, f32 sigma, u32 j) {
  const TrellisTextData& text = cmd->data.text;
  // The position enters the key in scaled pixels: at scale 2, a box moved from x 10.25 to 11.25
  // goes from 20.5 to 22.5, both with fraction 0.5, so its cell is reused.
  const f32 scale = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  // Shadow colour and offset are left out on purpose: they are applied when the cell is drawn to
  // the screen, so animating them does not render the cell again.
  struct {
    u32 generation, font_id, flags;
    f32 font_size, letter_spacing, line_height, alpha, box_w, box_h, sigma, j, outline, scale_x, half_range, fx, fy,
        scale;
  } key = {ui->font_generation,
           (u32)text.font_id,
           (text.truncated ? 1u : 0u) + (text.truncated_at_start ? 2u : 0u),
           text.font_size,
           text.letter_spacing,
           text.line_height,
           text.color.a,
           cmd->box.width,
           cmd->box.height,
           sigma,
           (f32)j,
           s->outline_width,
           s->scale_x,
           s->half_range,
           fraction(cmd->box.x * scale),
           fraction(cmd->box.y * scale),
           scale};
  // 17 members of 4 bytes leave no padding; padding would feed indeterminate bytes to the hash and
  // make equal keys differ.
  static_assert(sizeof key == 68, "the shadow key is 68 bytes");
  u64 h = wyhash64(&key, sizeof key, 0);
  const u64 address = (u64)(uintptr_t)slot;
  h = wyhash64(&address, sizeof address, h);
  // Each hash seeds the next, so a change in key, slot or text reaches the result. A negative
  // length counts as empty text.
  return wyhash64(text.slice.chars, (u64)(text.slice.length > 0 ? text.slice.length : 0), h);
}

// Rebuilds the job list and clears the prepass flags, but leaves shadow_jobs_last and
// shadow_last_count alone, since clean() needs the previous cells.
void ui_text_shadow_plan(UISystem* ui) {
  UIDrawState* d = ui->draw;
  if (!d) return;
  d->shadow_job_count = 0;
  d->shadow_prepass_done = 0;
  d->shadow_prepass_called = 0;
  d->shadow_needed_height = 0;
  const TrellisRenderCommand* cmds = (const TrellisRenderCommand*)ui->render_commands.records;
  const u32 count = ui->render_commands.length > 0 ? (u32)ui->render_commands.length : 0;
  d->scale = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  // A shelf packer: the next free x, the shelf's y and the tallest cell on the shelf. Cells run
  // left to right, and a new shelf starts below the tallest one.
  u32 packer[3] = {0, 0, 0};
  for (u32 c = 0; c < count; ++c) {
    const TrellisRenderCommand* cmd = cmds + c;
    if (cmd->type != TRELLIS_RENDER_TEXT) continue;
    const UITextEffect* e = (const UITextEffect*)cmd->user_data;
    if (!e || e->tag != UI_TEXT_EFFECT_TAG || !e->shadow_count) continue;
    const UIFontChoice choice = ui_font_choose(ui, cmd->data.text.font_id, nullptr);
    if (!choice.slot) continue;
    const UICommandTransform t = ui_command_transform(cmd);
    UITextRunState s;
    ui_text_run_state(&s, ui, cmd, c, choice.slot, &t);
    for (u32 i = 0; i < e->shadow_count && i < UI_TEXT_SHADOW_LAYERS; ++i) {
      const UITextShadow& sh = e->shadows[i];
      if (!ui_text_shadow_wide(&s, &sh)) continue;
      // Reaching the job limit ends the whole plan, whereas a full atlas skips one shadow and goes
      // on, as a smaller one may still fit.
      if (d->shadow_job_count == UI_TEXT_SHADOW_JOBS_MAX) {
        QN_LOG_WARN("ui", "ui: more than % wide text-shadows this frame, the rest are skipped", UI_TEXT_SHADOW_JOBS_MAX);
        return;
      }
      const f32 sigma = sh.blur * 0.5f * s.scale_x;
      const u32 j = ui_shadow_downsample(sigma);
      // The margin on each side holds three sigma of blur, two spare pixels, the outline and room
      // for glyphs that overhang the box. With sigma 6, no outline, font size 20 and scale 1 it is
      // 18 + 2 + 6 = 26; a 101 by 25 box at j = 2 then takes ceil(153/2) = 77 by ceil(77/2) = 39
      // texels.
      const f32 k = ceilf(3 * sigma) + 2 + s.outline_width + 0.3f * cmd->data.text.font_size * s.scale_x;
      const u32 w = (u32)ceilf((2 * k + s.box[2]) / (f32)j), h = (u32)ceilf((2 * k + s.box[3]) / (f32)j);
      // A cell wider than 1023 texels fits on no shelf, so it is rejected before the packer moves.
      b32 full = w + 1 > UI_SHADOW_ATLAS_WIDTH;
      if (!full && packer[0] + w + 1 > UI_SHADOW_ATLAS_WIDTH) {
        packer[1] += packer[2] + 1;
        packer[0] = packer[2] = 0;
      }
      // Tested after a possible move to a new shelf, because the shelf's y decides whether the
      // cell fits.
      if (!full && packer[1] + h + 1 > UI_SHADOW_ATLAS_MAX_HEIGHT) full = 1;
      if (full) {
        QN_LOG_WARN("ui", "ui: text-shadow atlas full, a shadow is skipped");
        continue;
      }
      // Atlas position and size are in texels, origin and covered in target pixels. The covered
      // size is w * j rather than the exact extent, so texels map evenly: 77 texels at j = 2 cover
      // 154 pixels, not 153.
      UITextShadowJob* job = &d->shadow_jobs[d->shadow_job_count++];
      *job = UITextShadowJob{c, i, packer[0], packer[1], w, h, 1.0f / (f32)j, sigma / (f32)j,
                             {s.box[0] - k, s.box[1] - k}, {(f32)(w * j), (f32)(h * j)},
                             job_hash(ui, cmd, choice.slot, &s, sigma, j)};
      // The extra texel keeps a gap between neighbouring cells.
      packer[0] += w + 1;
      if (h > packer[2]) packer[2] = h;
      if (packer[1] + h + 1 > d->shadow_needed_height) d->shadow_needed_height = packer[1] + h + 1;
    }
  }
}

// ---- the prepass ------------------------------------------------------------------------------------

static b32 shadow_targets(UIDrawState* d, u32 height) {
  static const char* const names[3] = {"ui: text-shadow atlas", "ui: text-shadow blur", "ui: text-shadow coverage"};
  // Targets that are tall enough are kept, pixels included, which is what lets clean() skip cells
  // across frames.
  if (d->shadow_targets[0].gen && d->shadow_atlas_height >= height) return 1;
  for (u32 i = 0; i < 3; ++i) {
    if (d->shadow_targets[i].gen) {
      gpu_resize_render_target(d->shadow_targets[i], UI_SHADOW_ATLAS_WIDTH, height);
      continue;
    }
    GpuRenderTargetDesc t = {};
    t.name = names[i];
    t.width = UI_SHADOW_ATLAS_WIDTH;
    t.height = height;
    t.color_count = 1;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_R8;
    t.sample_count = 1;
    d->shadow_targets[i] = gpu_make_render_target(&t);
    if (!d->shadow_targets[i].gen) return 0;
  }
  // Recorded only once all three targets exist, so after a failed creation the next call gets past
  // the early return and tries again.
  d->shadow_atlas_height = height;
  d->shadow_last_count = 0;  // the cells' old pixels are gone
  return 1;
}

// Jobs are compared by list position, not searched for. A shadow inserted at the front shifts the
// later ones, and they render again even if their content is the same.
static b32 clean(const UIDrawState* d, u32 i) {
  if (i >= d->shadow_last_count) return 0;
  const UITextShadowJob& a = d->shadow_jobs[i];
  const UITextShadowJob& b = d->shadow_jobs_last[i];
  return a.hash == b.hash && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// With keep set, the pass starts from the target's existing pixels; otherwise they are not loaded.
static void begin_target(GpuRenderTarget target, b32 keep) {
  GpuPassDesc p = {};
  p.render_target = target;
  p.load_color = keep;
  gpu_begin_pass(&p);
}

// Runs one direction of the Gaussian over the dirty cells. The destination keeps its pixels, as
// the clean cells in it are not redrawn.
static void blur_pass(UIDrawState* d, const u8* dirty, u32 from, u32 to, b32 vertical) {
  GpuTexture source = gpu_get_render_target_texture(d->shadow_targets[from], 0);
  // The source was a render target a moment ago and has to become readable before the pass that
  // samples it begins.
  gpu_texture_barrier(source, GPU_STATE_SHADER_READ);
  begin_target(d->shadow_targets[to], 1);
  gpu_apply_pipeline(d->shadow_blur_pipeline);
  for (u32 i = 0; i < d->shadow_job_count; ++i) {
    if (!dirty[i]) continue;
    const UITextShadowJob* job = &d->shadow_jobs[i];
    const u32 cell[4] = {job->x, job->y, job->width, job->height};
    // The first four values are the cell's first and last texels, inclusive: x 10 with width 5
    // gives 10 and 14. Then come the direction, a sigma kept above zero and a radius of three
    // sigma capped at 32. The cap matters for very large blurs: sigma 200 at j = 16 is 12.5, whose
    // radius of 38 becomes 32.
    const f32 block[8] = {(f32)job->x,
                          (f32)job->y,
                          (f32)(job->x + job->width - 1),
                          (f32)(job->y + job->height - 1),
                          vertical ? 0.0f : 1.0f,
                          vertical ? 1.0f : 0.0f,
                          fmaxf(job->sigma_j, 0.01f),
                          fminf(ceilf(3 * job->sigma_j), 32.0f)};
    ui_cell_draw((f32)UI_SHADOW_ATLAS_WIDTH, (f32)d->shadow_atlas_height, cell, block, source);
  }
  gpu_end_pass();
}

// Creates whatever is still missing, so it can be called each frame; a pipeline whose description
// fails is tried again next time.
static void make_prepass_pipelines(UIDrawState* d) {
  if (!d->coverage_pipeline.gen) {
    GpuPipelineDesc p;
    if (ui_text_pipeline_desc(&p, "ui_text_coverage", 0)) {
      // Overlapping glyphs accumulate without passing 1: coverage 0.5 over 0.5, with equal alpha,
      // gives 0.5 + 0.5 * (1 - 0.5) = 0.75.
      p.blend = GpuBlendState{1, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                              GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
      p.color_attachment_count = 1;
      p.color_formats[0] = GPU_TEXTURE_FORMAT_R8;
      p.no_depth = 1;
      d->coverage_pipeline = gpu_make_pipeline(&p);
    }
  }
  if (!d->shadow_blur_pipeline.gen)
    d->shadow_blur_pipeline = ui_cell_pipeline("ui_shadow_blur", "ui_shadow_blur.frag", GPU_TEXTURE_FORMAT_R8);
}

// Does its work at most once per plan. An early return leaves shadow_prepass_done at 0, so shadows
// are skipped when drawn and a later call can try again.
void ui_text_shadow_prepass(UISystem* ui) {
  UIDrawState* d = ui->draw;
  if (!d || d->shadow_prepass_done || !d->shadow_job_count || !gpu_has_device()) return;
  // Set before the pipeline check, so that drawing can tell a prepass still waiting for its
  // programs from one that was never called.
  d->shadow_prepass_called = 1;
  make_prepass_pipelines(d);
  if (gpu_pipeline_status(d->coverage_pipeline) != 1 || gpu_pipeline_status(d->shadow_blur_pipeline) != 1) return;
  // Doubling keeps resizes rare: a needed height of 300 gives 512.
  u32 height = 256;
  while (height < d->shadow_needed_height) height *= 2;
  if (!shadow_targets(d, height)) return;
  u8* dirty = (u8*)arena_push(ui->frame_storage, d->shadow_job_count, 16, 1);
  u32 dirty_count = 0;
  for (u32 i = 0; i < d->shadow_job_count; ++i) dirty_count += dirty[i] = !clean(d, i);
  // All the clean() tests must be finished before this copy, as it overwrites the list they
  // compare against.
  memcpy(d->shadow_jobs_last, d->shadow_jobs, d->shadow_job_count * sizeof(UITextShadowJob));
  d->shadow_last_count = d->shadow_job_count;
  if (dirty_count) {
    // The runs draw neutral, straight into the coverage target, each scaled into its cell.
    f32 saved_rotation[4], saved_perspective[4], saved_viewport[2];
    // ui_text_run works from the state in d, so the overlay's values are saved here and put back
    // after the blur passes.
    memcpy(saved_rotation, d->rotation, sizeof saved_rotation);
    memcpy(saved_perspective, d->perspective, sizeof saved_perspective);
    memcpy(saved_viewport, d->viewport, sizeof saved_viewport);
    const f32 saved_clip = d->clip_index, saved_second = d->second;
    const f32 identity[4] = {1, 0, 0, 1};
    memcpy(d->rotation, identity, sizeof identity);
    memset(d->perspective, 0, sizeof d->perspective);
    d->clip_index = 0;
    d->second = 1;
    d->scale = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
    ui_draw_lists_reset(ui, (f32)UI_SHADOW_ATLAS_WIDTH, (f32)height);
    // The coverage target is scratch space for this frame's dirty cells, so its old pixels are not
    // loaded.
    begin_target(d->shadow_targets[2], 0);
    d->text_direct = 1;
    d->text_direct_target[0] = (f32)UI_SHADOW_ATLAS_WIDTH, d->text_direct_target[1] = (f32)height;
    const TrellisRenderCommand* cmds = (const TrellisRenderCommand*)ui->render_commands.records;
    for (u32 i = 0; i < d->shadow_job_count; ++i) {
      if (!dirty[i]) continue;
      const UITextShadowJob* job = &d->shadow_jobs[i];
      d->text_direct_scale[0] = d->text_direct_scale[1] = job->inv_j;
      // Maps the job's origin onto the cell's corner. With origin 100, inv_j 0.5 and cell x 40 the
      // offset is 40 - 50 = -10, so pixel 100 lands on 40 and pixel 120 on 50.
      d->text_direct_offset[0] = (f32)job->x - job->origin[0] * job->inv_j;
      d->text_direct_offset[1] = (f32)job->y - job->origin[1] * job->inv_j;
      // Keeps a run from painting into neighbouring cells.
      gpu_set_scissor(job->x, job->y, (i32)job->width, (i32)job->height);
      const TrellisRenderCommand* cmd = cmds + job->command;
      const UICommandTransform t = ui_command_transform(cmd);
      ui_text_run(ui, cmd, job->command, &t);
      d->shadow_cells_rendered++;
    }
    d->text_direct = 0;
    gpu_end_pass();
    // Coverage is blurred horizontally into target 1, then vertically into target 0, the atlas
    // that the overlay samples.
    blur_pass(d, dirty, 2, 1, 0);
    blur_pass(d, dirty, 1, 0, 1);
    memcpy(d->rotation, saved_rotation, sizeof saved_rotation);
    memcpy(d->perspective, saved_perspective, sizeof saved_perspective);
    memcpy(d->viewport, saved_viewport, sizeof saved_viewport);
    d->clip_index = saved_clip;
    d->second = saved_second;
  }
  // Done even when no cell was dirty, since the overlay samples the atlas in either case.
  gpu_texture_barrier(gpu_get_render_target_texture(d->shadow_targets[0], 0), GPU_STATE_SHADER_READ);
  d->shadow_prepass_done = 1;
}

// ---- drawing -------------------------------------------------------------------------------------------

void ui_draw_wide_text_shadow(UISystem* ui, const UITextRunState* s, const UITextShadow* shadow, u32 index) {
  UIDrawState* d = ui->draw;
  const UITextShadowJob* job = nullptr;
  for (u32 i = 0; i < d->shadow_job_count && !job; ++i)
    if (d->shadow_jobs[i].command == s->command && d->shadow_jobs[i].shadow == index) job = &d->shadow_jobs[i];
  if (!job) return;  // skipped by the plan
  if (!d->shadow_prepass_done) {
    // With the prepass run but its programs still compiling the shadow waits silently.
    if (!d->shadow_missing_warned && !d->shadow_prepass_called)
      QN_LOG_WARN("ui",
                  "ui: a wide text-shadow was drawn without its prepass (ui_render outside ui_end_frame or the renderer "
                  "feature); it is skipped");
    // Latches the warning so it is logged once, not every frame.
    d->shadow_missing_warned |= !d->shadow_prepass_called;
    return;
  }
  // Lives in frame storage because the draw command keeps a pointer to it until
  // ui_draw_text_shadow runs.
  UITextShadowDrawRecord* r = (UITextShadowDrawRecord*)arena_push(ui->frame_storage, sizeof *r, 16, 1);
  const f32 h = (f32)d->shadow_atlas_height;
  f32* v = r->vertex;
  // Slots 2 and 3 are filled in by ui_draw_text_shadow, when the target's origin is known.
  v[0] = s->target_size[0], v[1] = s->target_size[1];
  v[4] = job->origin[0] + shadow->offset_x * s->scale[0];
  v[5] = job->origin[1] + shadow->offset_y * s->scale[1];
  v[6] = job->covered[0], v[7] = job->covered[1];
  // The cell's corners as texture coordinates: x 256 and width 128 in the 1024-wide atlas give
  // 0.25 and 0.375.
  v[8] = (f32)job->x / UI_SHADOW_ATLAS_WIDTH, v[9] = (f32)job->y / h;
  v[10] = (f32)(job->x + job->width) / UI_SHADOW_ATLAS_WIDTH, v[11] = (f32)(job->y + job->height) / h;
  memcpy(v + 12, d->rotation, 4 * sizeof(f32));
  memcpy(v + 16, d->perspective, 4 * sizeof(f32));
  const f32 rgb[3] = {shadow->r, shadow->g, shadow->b};
  // The brightness factor applies to the sRGB value and is clamped before conversion: 200 at
  // factor 1.5 would be 300 and becomes 255.
  for (u32 c = 0; c < 3; ++c) r->fragment[c] = ui_srgb_to_linear(fminf(rgb[c] / 255.0f * s->second_factor, 1.0f) * 255.0f);
  r->fragment[3] = shadow->a / 255.0f * s->opacity;
  r->fragment[4] = s->clip;
  UIDrawCommand dc = {};
  dc.kind = UI_DRAW_TEXT_SHADOW;
  memcpy(dc.scissor, d->scissor, sizeof dc.scissor);
  UIQuadInstance q = {};
  memcpy(q.rect, v + 4, sizeof q.rect);
  memcpy(q.rotation, d->rotation, sizeof q.rotation);
  memcpy(q.perspective, d->perspective, sizeof q.perspective);
  ui_quad_bounds(&q, dc.bounds);
  // Bounds are left, top, right, bottom while the scissor is x, y, width, height, hence the sums
  // below. With no overlap the result is inverted, with left beyond right.
  dc.bounds[0] = fmaxf(dc.bounds[0], d->scissor[0]), dc.bounds[1] = fmaxf(dc.bounds[1], d->scissor[1]);
  dc.bounds[2] = fminf(dc.bounds[2], d->scissor[0] + d->scissor[2]);
  dc.bounds[3] = fminf(dc.bounds[3], d->scissor[1] + d->scissor[3]);
  dc.vertices = 6;
  dc.count = 1;
  dc.params = r;
  d->stats.text_draws++;
  if (!ui->immediate_layers) {
    // For the cached layers: the two blocks (clip value left out), the clip chain, the cell's
    // scale and blur, the target rectangle and the run's glyphs.
    f32 fragment[8];
    memcpy(fragment, r->fragment, sizeof fragment);
    // The clip is an index that may differ between frames for the same clip, so the chain's
    // content is hashed in its place.
    fragment[4] = 0;
    u64 h = ui_hash_bytes(UI_HASH_SEED, r->vertex, sizeof r->vertex);
    h = ui_hash_bytes(h, fragment, sizeof fragment);
    h = ui_hash_clip_chain(ui, h, s->clip);
    const f32 cell[2] = {job->sigma_j, job->inv_j};
    h = ui_hash_bytes(h, cell, sizeof cell);
    h = ui_hash_bytes(h, d->scissor, sizeof d->scissor);
    // Takes the newest glyph run, so this run's glyphs must be the last ones pushed at this point.
    if (d->glyph_runs.count) {
      const UIQuadRun* run = (const UIQuadRun*)d->glyph_runs.records + d->glyph_runs.count - 1;
      h = ui_hash_bytes(h, (const UIGlyphInstance*)d->glyphs.records + run->first, (u64)run->count * sizeof(UIGlyphInstance));
    }
    ui_push_hash_record(ui, h, dc.bounds);
  }
  ui_push_draw_command(ui, &dc);
}

void ui_draw_text_shadow(UISystem* ui, const UIDrawCommand* cmd, const f32 origin[2], const f32 extent[2]) {
  UIDrawState* d = ui->draw;
  const GpuPipeline pipeline = d->layers.drawing >= 0 ? d->layers.text_shadow : d->text_shadow_pipeline;
  if (!pipeline.gen || !d->shadow_targets[0].gen) return;
  const UITextShadowDrawRecord* r = (const UITextShadowDrawRecord*)cmd->params;
  f32 vertex[20];
  // Patches a copy, so the shared record stays unchanged if the command is drawn into more than
  // one target.
  memcpy(vertex, r->vertex, sizeof vertex);
  vertex[0] = extent[0], vertex[1] = extent[1], vertex[2] = origin[0], vertex[3] = origin[1];
  gpu_apply_pipeline(pipeline);
  gpu_apply_uniforms_data(0, vertex, sizeof vertex);
  gpu_apply_uniforms_data(1, r->fragment, sizeof r->fragment);
  GpuBindings b = {};
  b.storage_buffer_count = 1;
  b.storage_buffers[0] = d->clip_path_gpu;
  b.texture_count = 1;
  b.textures[0] = gpu_get_render_target_texture(d->shadow_targets[0], 0);
  if (!gpu_apply_bindings(&b)) return;
  gpu_draw(6, 1);
}

// Needs a draw state. Zeroing the height and the last count makes the next prepass set up the
// targets and render every cell again.
void ui_text_shadow_release_gpu(UISystem* ui) {
  UIDrawState* d = ui->draw;
  ui_destroy_pipelines(&d->coverage_pipeline, 1);
  ui_destroy_pipelines(&d->shadow_blur_pipeline, 1);
  ui_destroy_pipelines(&d->text_shadow_pipeline, 1);
  ui_destroy_render_targets(d->shadow_targets, 3);
  d->shadow_atlas_height = 0;
  d->shadow_last_count = 0;
}
