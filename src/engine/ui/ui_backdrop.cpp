// Backdrop filters, planned once per ended frame: one job per element that blurs what lies
// behind it, with its screen region, downsampling factor, residual blur and atlas cell, and the
// points where the UI's drawing must split so that the region is captured after everything
// behind it was drawn.
#include <math.h>
#include <string.h>

#include "engine/rendering/renderer_feature.h"
#include "engine/ui/ui_draw.h"
#include "lib/log.h"

// Turns the frame's render commands into a plan of backdrop blurs, then carries that plan out
// while the UI draws. Planning walks the commands in draw order, keeps the screen boxes painted so
// far, and adds a split when a region overlaps something painted since the last one. At a split
// the overlay pass is suspended, the regions are copied from the target, shrunk into atlas cells,
// blurred in two passes, and the pass is resumed. Jobs, split list and atlas height live in
// UIDrawState, so planning must finish before the first split runs.
#define UI_BACKDROP_ATLAS_WIDTH 2048u
#define UI_BACKDROP_ATLAS_MAX_HEIGHT 4096u

// Each bit in backdrop_warned silences its message after the first time, so a condition that
// repeats every frame logs once. Callers passing the same bit share that one report.
void ui_backdrop_warn(UISystem* ui, u32 bit, const char* message) {
  UIDrawState* d = ui->draw;
  if (d->backdrop_warned & bit) return;
  d->backdrop_warned |= bit;
  QN_LOG_WARN("ui", "ui: backdrop-filter: %", message);
}

// A layout scale of zero or less counts as 1, so sizes never collapse or flip.
static f32 ui_scale(const UISystem* ui) { return ui->layout_scale > 0 ? ui->layout_scale : 1.0f; }

// Gives how far outer shadows and the outline reach beyond the box, taking the largest and not the
// sum. A shadow with offset (4, 6), spread 2 and blur 10 at scale 1 reaches 6 + 2 + 15 + 2 = 25.
// Inset shadows stay inside and are skipped, and a negative spread counts as 0.
f32 ui_element_overflow(const UIExtendedElement* e, f32 scale) {
  f32 most = 0;
  for (u32 i = 0; i < e->shadow_count && i < UI_BOX_SHADOW_MAX; i++) {
    const UIBoxShadow& s = e->shadows[i];
    if (s.inset) continue;
    f32 reach = (fmaxf(fabsf(s.offset_x), fabsf(s.offset_y)) + fmaxf(s.spread, 0.0f) + 1.5f * s.blur) * scale + 2;
    most = fmaxf(most, reach);
  }
  if (e->outline_width > 0) most = fmaxf(most, fmaxf(e->outline_width + e->outline_offset, 0.0f) * scale + 2);
  return most;
}

// The bounds must cover everything the command may paint: a box that is too small would let a
// backdrop miss an overlap and skip the split it needs. Text is padded by half its font size, so
// size 16 at scale 1 gives 8 + 2 = 10.
UIBox ui_command_paint_bounds(const UISystem* ui, const TrellisRenderCommand* cmd) {
  UICommandTransform t = ui_command_transform(cmd);
  f32 e = ui_scale(ui) * (t.sx + t.sy) * 0.5f;
  f32 pad = 1;
  if (cmd->type == TRELLIS_RENDER_TEXT) {
    f32 w = 0.5f * cmd->data.text.font_size;
    pad = w * e + 2;
    const UITextEffect* fx = (const UITextEffect*)cmd->user_data;
    // The tag is what tells a text effect from other user data, so it is tested before the shadow
    // fields are read.
    if (fx && fx->tag == UI_TEXT_EFFECT_TAG)
      for (u32 i = 0; i < fx->shadow_count && i < UI_TEXT_SHADOW_LAYERS; i++) {
        const UITextShadow& s = fx->shadows[i];
        pad = fmaxf(pad, (fmaxf(fabsf(s.offset_x), fabsf(s.offset_y)) + 1.5f * s.blur + w) * e + 2);
      }
  } else if (const UIExtendedElement* x = ui_command_element(cmd)) {
    pad = ui_element_overflow(x, e) + 1;
  }
  return ui_command_screen_bounds(ui, &t, ui_command_local_box(cmd, &t), pad);
}

// The comparisons are strict, so boxes that merely share an edge do not overlap and cause no
// split.
static b32 overlaps(const UIBox& a, f32 x0, f32 y0, f32 x1, f32 y1) {
  return a.x < x1 && x0 < a.x + a.w && a.y < y1 && y0 < a.y + a.h;
}

// Plans one element's blur and returns 1, or returns 0 with no job added when it is invisible, off
// screen or over a limit. The split and atlas checks come before the job is written, so a refused
// element uses up neither a job nor a split. packer holds the next x, the top of the current row
// and the height of that row.
b32 ui_backdrop_add_job(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, UIExtendedElement* e,
                        const UIBox* items, u32 item_count, u32* first_item, u32 packer[3], u32* needed_height) {
  UIDrawState* d = ui->draw;
  if (cmd->opacity <= 0) return 0;
  if (d->backdrop_job_count >= UI_BACKDROP_JOBS_MAX) {
    ui_backdrop_warn(ui, 16, "more than UI_BACKDROP_JOBS_MAX elements a frame; the rest draw without it");
    return 0;
  }
  f32 s = ui_scale(ui);
  UICommandTransform t = ui_command_transform(cmd);
  UIBox b = ui_command_screen_bounds(ui, &t, ui_command_local_box(cmd, &t), 0);
  f32 x0 = fmaxf(b.x, 0.0f), y0 = fmaxf(b.y, 0.0f);
  f32 x1 = fminf(b.x + b.w, (f32)ui->layout_width * s), y1 = fminf(b.y + b.h, (f32)ui->layout_height * s);
  if (x1 <= x0 || y1 <= y0) return 0;
  // Rounding outwards to whole pixels keeps partly covered edge pixels in the region; 10.4 to 20.2
  // becomes 10 to 21.
  u32 rx = (u32)floorf(x0), ry = (u32)floorf(y0);
  u32 rw = (u32)ceilf(x1) - rx, rh = (u32)ceilf(y1) - ry;
  const TrellisTransform& m = cmd->transform;
  // The blur in target pixels. For a transformed element the square root of the determinant gives
  // one scale for both axes, so a rotation alone leaves the blur unchanged.
  f32 D = e->backdrop_blur * s *
          (t.transformed ? sqrtf(fabsf(m.m00 * m.m11 - m.m01 * m.m10)) : (t.sx + t.sy) * 0.5f);
  u32 E = 1;
  // Picks the smallest power of two that brings the blur down to 3 texels or less, capped at 32. A
  // blur of 20 gives 20 / 4 = 5, still too large, then 20 / 8 = 2.5, so the factor is 8.
  if (D > 3) {
    E = 32;
    for (u32 k = 2; k <= 32; k *= 2)
      if (D / (f32)k <= 3) {
        E = k;
        break;
      }
  }
  // A cell and its one-texel gap must fit in an atlas row. A region 3840 wide at factor 1 needs
  // 3841 texels, so the factor becomes 2 and the cell takes 1920 + 1.
  while ((rw + E - 1) / E + 1 > UI_BACKDROP_ATLAS_WIDTH) {
    ui_backdrop_warn(ui, 128, "a region too wide for its blur is downsampled further than it needs");
    E *= 2;
  }
  // The first job needs a split in any case. Later ones can share the latest split as long as
  // nothing painted since then touches their region, because the target there still looks as it
  // did at that split.
  b32 split = d->split_count == 0;
  for (u32 i = *first_item; i < item_count && !split; i++) split = overlaps(items[i], (f32)rx, (f32)ry, (f32)(rx + rw), (f32)(ry + rh));
  if (split && d->split_count >= UI_BACKDROP_LAYERS_MAX) {
    ui_backdrop_warn(ui, 32, "more than UI_BACKDROP_LAYERS_MAX pass splits a frame; the rest draw without it");
    return 0;
  }
  // Rounded up, so a remainder of pixels still gets a texel: 101 pixels at factor 4 take 26.
  u32 F = (rw + E - 1) / E, G = (rh + E - 1) / E;
  b32 full = F + 1 > UI_BACKDROP_ATLAS_WIDTH;
  // Starts a new row below the tallest cell of the current one, leaving a one-texel gap.
  if (!full && packer[0] + F + 1 > UI_BACKDROP_ATLAS_WIDTH) {
    packer[1] += packer[2] + 1;
    packer[0] = packer[2] = 0;
  }
  if (!full && packer[1] + G + 1 > UI_BACKDROP_ATLAS_MAX_HEIGHT) full = 1;
  if (full) {
    ui_backdrop_warn(ui, 64, "the atlas is full; an element draws without it");
    return 0;
  }
  UIBackdropJob* job = &d->backdrop_jobs[d->backdrop_job_count];
  memset(job, 0, sizeof *job);
  job->cell[0] = packer[0], job->cell[1] = packer[1], job->cell[2] = F, job->cell[3] = G;
  packer[0] += F + 1;
  if (G > packer[2]) packer[2] = G;
  // Tracks the lowest texel row in use, gap included; the caller sizes the atlas from it.
  if (packer[1] + G + 1 > *needed_height) *needed_height = packer[1] + G + 1;
  if (split) {
    d->split_commands[d->split_count++] = index;
    *first_item = item_count;
  }
  // The blur left to do, in atlas texels. Downsampling already softens the image, so variance is
  // subtracted: (E * E - 1) / 12 is that of averaging E pixels, divided by E * E to get texel
  // units, and 1/6 more. With D = 20 and E = 8 this is 6.25 - 0.082 - 0.167 = 6.0, a sigma of
  // about 2.45. The floor of 0.04 keeps the root real and sigma at 0.2 or more.
  f32 sigma = D / (f32)E;
  if (E > 1) sigma = sqrtf(fmaxf(sigma * sigma - (f32)(E * E - 1) / (12.0f * (f32)(E * E)) - 1.0f / 6.0f, 0.04f));
  job->command = index;
  // Holds for a new split and a shared one alike, since the count was raised above if this job
  // added one.
  job->split = d->split_count - 1;
  job->region[0] = rx, job->region[1] = ry, job->region[2] = rw, job->region[3] = rh;
  job->downsample = E;
  job->sigma = sigma;
  // Links the element to its job, so its paint can be filled in once the atlas height is known.
  e->backdrop_index = (i32)d->backdrop_job_count++;
  return 1;
}

static b32 draws_surface(i32 type) {
  return type == TRELLIS_RENDER_RECTANGLE || type == TRELLIS_RENDER_BORDER || type == TRELLIS_RENDER_IMAGE ||
         type == TRELLIS_RENDER_CLIP_START;
}

// The atlas mapping of a backdrop paint: a pixel of the element samples its job's cell.
static void fill_backdrop_paint(UIDrawState* d, const UIBackdropJob* job, UIPaint* p) {
  // Writes the paint record as eight plain floats: scale, offset, then the lowest and highest
  // coordinates to sample.
  f32* f = (f32*)p;
  f32 W = (f32)UI_BACKDROP_ATLAS_WIDTH, H = (f32)d->backdrop_atlas_height, E = (f32)job->downsample;
  f32 cx = (f32)job->cell[0], cy = (f32)job->cell[1];
  // Maps pixel to atlas coordinate as pixel * scale + offset. With factor 4, region x 400 and cell
  // x 100, pixel 400 gives 400 / 8192 + 0 = 100 / 2048, the left edge of the cell.
  f[0] = 1.0f / (W * E), f[1] = 1.0f / (E * H);
  f[2] = (cx - (f32)job->region[0] / E) / W, f[3] = (cy - (f32)job->region[1] / E) / H;
  // The limits are the centres of the cell's outermost texels, so linear filtering held within
  // them cannot mix in a neighbouring cell.
  f[4] = (cx + 0.5f) / W, f[5] = (cy + 0.5f) / H;
  f[6] = (cx + (f32)job->cell[2] - 0.5f) / W, f[7] = (cy + (f32)job->cell[3] - 0.5f) / H;
}

// Describes a pipeline with a vertex block, a 32-byte fragment block and one linearly filtered,
// clamped texture. The 32 bytes are the eight floats that ui_cell_draw uploads, so the two must
// change together.
b32 ui_one_texture_desc(GpuPipelineDesc* d, const char* name, const char* vertex, const char* fragment, u32 vertex_bytes) {
  if (!ui_pipeline_programs(d, name, vertex, fragment)) return 0;
  d->uniform_blocks.count = 2;
  d->uniform_blocks.items[0] = {GPU_STAGE_VERTEX, vertex_bytes, 0, 0, 0};
  d->uniform_blocks.items[1] = {GPU_STAGE_FRAGMENT, 32, 1, 0, 0};
  d->texture_bindings.count = 1;
  d->texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d->sampler_bindings.count = 1;
  d->sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 1, 0, 0};
  ui_pipeline_common(d);
  return 1;
}

GpuPipeline ui_cell_pipeline(const char* name, const char* fragment, u32 format) {
  GpuPipelineDesc d;
  if (!ui_one_texture_desc(&d, name, "ui_backdrop.vert", fragment, 32)) return GpuPipeline{};
  // Set after the shared description, so these values replace whatever it chose.
  d.blend = GpuBlendState{};
  d.color_attachment_count = 1;
  d.color_formats[0] = format;
  d.no_depth = 1;
  return gpu_make_pipeline(&d);
}

// Runs whenever a frame has jobs, but creates just the pipelines whose handle is still empty.
// Without a device it does nothing, and planning goes on regardless.
static void make_pipelines(UIDrawState* d) {
  if (!gpu_has_device()) return;
  if (!d->backdrop_down.gen)
    d->backdrop_down = ui_cell_pipeline("ui_backdrop_down", "ui_backdrop_down.frag", GPU_TEXTURE_FORMAT_RGBA16F);
  if (!d->backdrop_blur.gen)
    d->backdrop_blur = ui_cell_pipeline("ui_backdrop_blur", "ui_backdrop_blur.frag", GPU_TEXTURE_FORMAT_RGBA16F);
}

// A text filled with a gradient gets its record once, over half its element box.
static void text_fill_paint(UISystem* ui, const TrellisRenderCommand* cmd) {
  UITextEffect* fx = (UITextEffect*)cmd->user_data;
  if (!fx || fx->tag != UI_TEXT_EFFECT_TAG || !fx->gradient || !fx->gradient->stop_count || fx->gradient_paint_record >= 0)
    return;
  const UICommandTransform t = ui_command_transform(cmd);
  const f32 s = ui_scale(ui);
  const f32 half[2] = {cmd->box.width * t.sx * s * 0.5f, cmd->box.height * t.sy * s * 0.5f};
  fx->gradient_paint_record = (i32)ui_paint_add_gradient(ui, fx->gradient, t.sx * s, half);
}

// Rebuilds the paint records and the backdrop plan from the current render commands. Earlier jobs,
// splits and paints are dropped first, so a frame without commands leaves an empty plan.
void ui_plan_paints_and_backdrops(UISystem* ui) {
  UIDrawState* d = ui->draw;
  if (!d) return;
  arena_reset(ui->paint_records);
  d->paints = nullptr;
  d->paint_count = d->paint_capacity = 0;
  d->backdrop_job_count = d->split_count = d->split_cursor = d->splits_executed = 0;
  TrellisRenderCommand* cmds = (TrellisRenderCommand*)ui->render_commands.records;
  u32 count = ui->render_commands.length > 0 ? (u32)ui->render_commands.length : 0;
  if (!count) return;
  f32 s = ui_scale(ui);
  UIBox stack[32] = {{0, 0, (f32)ui->layout_width * s, (f32)ui->layout_height * s}};
  u32 depth = 0;
  // Each command adds at most one box, so two per command is always enough room.
  UIBox* items = (UIBox*)arena_push(ui->frame_storage, (u64)count * 2 * sizeof(UIBox), 16, 0);
  u32 item_count = 0, first_item = 0, packer[3] = {0, 0, 0}, needed = 0;
  // Cuts a box to the current clip, since paint outside it never reaches the screen. A box wholly
  // outside ends up with zero size instead of a negative one.
  auto record = [&](UIBox b) {
    const UIBox& top = stack[depth];
    f32 x0 = fmaxf(b.x, top.x), y0 = fmaxf(b.y, top.y);
    f32 x1 = fminf(b.x + b.w, top.x + top.w), y1 = fminf(b.y + b.h, top.y + top.h);
    return UIBox{x0, y0, fmaxf(x1 - x0, 0.0f), fmaxf(y1 - y0, 0.0f)};
  };
  for (u32 j = 0; j < count; j++) {
    const TrellisRenderCommand* cmd = cmds + j;
    UIExtendedElement* e = (UIExtendedElement*)ui_command_element(cmd);
    if (e && draws_surface(cmd->type)) {
      // An element can have several surface commands, such as a rectangle and a border; the flag
      // gives it one job, placed at the first of them. The job is planned before this command's
      // own box is recorded, so the element does not count as something behind itself.
      if (e->backdrop_enabled && !e->backdrop_processed) {
        e->backdrop_processed = 1;
        ui_backdrop_add_job(ui, cmd, j, e, items, item_count, &first_item, packer, &needed);
      }
      ui_plan_surface_paints(ui, cmd, j, e);
    }
    if (cmd->type == TRELLIS_RENDER_TEXT) text_fill_paint(ui, cmd);
    if (cmd->type == TRELLIS_RENDER_CLIP_START) {
      // The shadow lies outside the element's own clip, so it is recorded against the enclosing
      // clip, before the new one is pushed.
      if (e && e->shadow_count) items[item_count++] = record(ui_command_paint_bounds(ui, cmd));
      UICommandTransform t = ui_command_transform(cmd);
      UIBox clipped = record(ui_command_screen_bounds(ui, &t, ui_command_local_box(cmd, &t), 0));
      if (depth < 31) stack[++depth] = clipped;
    } else if (cmd->type == TRELLIS_RENDER_CLIP_END) {
      if (depth) depth--;
    } else {
      items[item_count++] = record(ui_command_paint_bounds(ui, cmd));
    }
  }
  if (!d->backdrop_job_count) return;
  make_pipelines(d);
  // Doubles from 256, so a need of 300 gives 512. The need never exceeds 4096, so neither does the
  // result. The atlas height only grows from frame to frame, which spares remaking the targets
  // when the need varies.
  u32 height = 256;
  while (height < needed) height *= 2;
  if (height > d->backdrop_atlas_height) d->backdrop_atlas_height = height;
  // A second walk is needed because the atlas coordinates divide by the final height, unknown
  // until the last job is placed.
  for (u32 j = 0; j < count; j++) {
    const TrellisRenderCommand* cmd = cmds + j;
    const UIExtendedElement* e = ui_command_element(cmd);
    if (!e || !draws_surface(cmd->type) || !(e->paint_flags & 4) || e->paint_command_index != (i32)j) continue;
    if (e->backdrop_index < 0 || e->first_paint_record < 0) continue;
    fill_backdrop_paint(d, &d->backdrop_jobs[e->backdrop_index], &d->paints[e->first_paint_record]);
  }
}

// ---- executing a split -----------------------------------------------------------------------------

GpuTexture ui_backdrop_texture(const UISystem* ui) {
  const UIDrawState* d = ui->draw;
  return d->backdrop_atlas.gen ? gpu_get_render_target_texture(d->backdrop_atlas, 0) : d->white;
}

// Returns 1 when a copy texture matching the target and size is available, reusing the last one if
// both agree. A failed creation leaves an empty handle, so the next call tries again.
b32 ui_backdrop_copy_texture(UISystem* ui, GpuRenderTarget target, u32 width, u32 height) {
  UIDrawState* d = ui->draw;
  // Packing the generation with the index means a new target that reuses an old slot does not
  // match the cached copy.
  u64 handle = (u64)target.gen << 32 | target.idx;
  if (d->backdrop_copy.gen && d->backdrop_copy_target == handle && d->backdrop_copy_size[0] == width &&
      d->backdrop_copy_size[1] == height)
    return 1;
  // The GPU layer keeps a destroyed texture until the frames that used it are done.
  if (d->backdrop_copy.gen) gpu_destroy_texture(d->backdrop_copy);
  d->backdrop_copy = gpu_make_target_copy_texture(target, width, height);
  d->backdrop_copy_target = handle;
  d->backdrop_copy_size[0] = width, d->backdrop_copy_size[1] = height;
  return d->backdrop_copy.gen != 0;
}

// How the down program reads the copy: 1 decode sRGB values, 2 swap red and blue. A render
// target's copy has the target's own format (an 8-bit one without an sRGB view holds the values
// the UI encoded); the swapchain's is an RGBA8 sRGB view of its bytes, encoded either way.
static u32 copy_flags(GpuRenderTarget target) {
  u32 format = target.gen ? gpu_get_render_target_format(target, 0) : gpu_back_buffer_format();
  u32 flags = 0;
  if (target.gen && format == GPU_TEXTURE_FORMAT_RGBA8) flags |= 1;
  if (!target.gen && format == GPU_TEXTURE_FORMAT_BGRA8_SRGB) flags |= 2;
  return flags;
}

// Draws one source into one cell. It needs an open pass with its pipeline applied, and fragment
// must hold eight floats. The scissor confines the output to the cell, and the draw is skipped
// when the bindings cannot be applied.
void ui_cell_draw(f32 atlas_width, f32 atlas_height, const u32 cell[4], const f32 fragment[8], GpuTexture source) {
  const f32 block[8] = {atlas_width, atlas_height, 0, 0, (f32)cell[0], (f32)cell[1], (f32)cell[2], (f32)cell[3]};
  gpu_apply_uniforms_data(0, block, sizeof block);
  gpu_set_scissor(cell[0], cell[1], (i32)cell[2], (i32)cell[3]);
  gpu_apply_uniforms_data(1, fragment, 8 * sizeof(f32));
  GpuBindings b = {};
  b.texture_count = 1;
  b.textures[0] = source;
  if (gpu_apply_bindings(&b)) gpu_draw(6, 1);
}

static void begin_kept_pass(GpuRenderTarget target) {
  GpuPassDesc p = {};
  p.render_target = target;
  // Loading the old contents keeps the other cells. The vertical pass relies on this: cells with
  // sigma 0 are skipped there and must keep their downsampled image.
  p.load_color = 1;
  gpu_begin_pass(&p);
}

// The horizontal pass goes from the atlas to the blur target and the vertical one comes back, so
// the result ends in the atlas. They must run in that order, after the cells were downsampled.
void ui_backdrop_blur_pass(UISystem* ui, u32 split, b32 vertical) {
  UIDrawState* d = ui->draw;
  GpuRenderTarget from = vertical ? d->backdrop_blur_target : d->backdrop_atlas;
  GpuRenderTarget to = vertical ? d->backdrop_atlas : d->backdrop_blur_target;
  GpuTexture source = gpu_get_render_target_texture(from, 0);
  gpu_texture_barrier(source, GPU_STATE_SHADER_READ);
  begin_kept_pass(to);
  gpu_apply_pipeline(d->backdrop_blur);
  for (u32 i = 0; i < d->backdrop_job_count; i++) {
    const UIBackdropJob* job = &d->backdrop_jobs[i];
    if (job->split != split || !job->ready || job->sigma <= 0) continue;
    // The last value is the radius, three sigma rounded up: 2.45 gives ceil(7.35) = 8. It is
    // capped at 32.
    const f32 block[8] = {(f32)job->cell[0], (f32)job->cell[1], (f32)job->cell[2], (f32)job->cell[3],
                          vertical ? 0.0f : 1.0f, vertical ? 1.0f : 0.0f, job->sigma,
                          fminf(ceilf(3.0f * job->sigma), 32.0f)};
    ui_cell_draw((f32)UI_BACKDROP_ATLAS_WIDTH, (f32)d->backdrop_atlas_height, job->cell, block, source);
  }
  gpu_end_pass();
}

// Both atlas targets at the atlas height, made on first use and remade when the atlas grew.
static b32 atlas_targets(UIDrawState* d) {
  // backdrop_atlas_height is the wanted height and backdrop_targets_height the one the targets
  // were made with. Planning alone changes the wanted height, so a resize falls at the first
  // capture after it, before that frame's cells are written.
  if (d->backdrop_atlas.gen && d->backdrop_targets_height >= d->backdrop_atlas_height) return 1;
  GpuRenderTargetDesc t = {};
  t.width = UI_BACKDROP_ATLAS_WIDTH;
  t.height = d->backdrop_atlas_height;
  t.color_count = 1;
  t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  t.sample_count = 1;
  if (!d->backdrop_atlas.gen) {
    t.name = "ui: backdrop atlas";
    d->backdrop_atlas = gpu_make_render_target(&t);
    t.name = "ui: backdrop blur";
    d->backdrop_blur_target = gpu_make_render_target(&t);
  } else {
    gpu_resize_render_target(d->backdrop_atlas, t.width, t.height);
    gpu_resize_render_target(d->backdrop_blur_target, t.width, t.height);
  }
  d->backdrop_targets_height = d->backdrop_atlas_height;
  return d->backdrop_atlas.gen && d->backdrop_blur_target.gen;
}

// Fills the atlas cells of one split. The copies are made first, while no pass is open, then one
// pass downsamples them and up to two blur them.
static void capture(UISystem* ui, u32 split, GpuRenderTarget target) {
  UIDrawState* d = ui->draw;
  f32 s = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  u32 tw, th;
  if (target.gen) {
    f32 w = 0, h = 0;
    gpu_get_render_target_size(target, 0, &w, &h);
    tw = (u32)w, th = (u32)h;
  } else {
    tw = (u32)((f32)ui->layout_width * s), th = (u32)((f32)ui->layout_height * s);
  }
  b32 copy = ui_backdrop_copy_texture(ui, target, tw, th);
  u32 ready = 0;
  b32 blur = 0;
  for (u32 i = 0; i < d->backdrop_job_count; i++) {
    UIBackdropJob* job = &d->backdrop_jobs[i];
    if (job->split != split) continue;
    job->ready = 0;
    // The target can be smaller than the layout the plan was made for, and a region reaching past
    // its edge is not copied.
    b32 inside = job->region[0] + job->region[2] <= tw && job->region[1] + job->region[3] <= th;
    if (copy && inside &&
        gpu_copy_texture_region(d->backdrop_copy, target, job->region[0], job->region[1], job->region[2], job->region[3])) {
      job->ready = 1;
      ready++;
      blur |= job->sigma > 0;
    } else {
      ui_backdrop_warn(ui, 8,
                       "the target cannot be copied (multisampled, headless, or a metal swapchain without "
                       "UIInitDesc.backdrop_filters); drawn without it");
    }
  }
  if (!ready) return;
  if (!atlas_targets(d)) {
    // Without atlas targets the copies have nowhere to go, so the jobs are marked not ready again.
    for (u32 i = 0; i < d->backdrop_job_count; i++)
      if (d->backdrop_jobs[i].split == split) d->backdrop_jobs[i].ready = 0;
    return;
  }
  gpu_texture_barrier(d->backdrop_copy, GPU_STATE_SHADER_READ);
  begin_kept_pass(d->backdrop_atlas);
  gpu_apply_pipeline(d->backdrop_down);
  u32 flags = copy_flags(target);
  for (u32 i = 0; i < d->backdrop_job_count; i++) {
    const UIBackdropJob* job = &d->backdrop_jobs[i];
    if (job->split != split || !job->ready) continue;
    const f32 block[8] = {(f32)job->region[0], (f32)job->region[1], (f32)job->region[2], (f32)job->region[3],
                          (f32)job->cell[0],   (f32)job->cell[1],   (f32)job->downsample, (f32)flags};
    ui_cell_draw((f32)UI_BACKDROP_ATLAS_WIDTH, (f32)d->backdrop_atlas_height, job->cell, block, d->backdrop_copy);
  }
  gpu_end_pass();
  // Both passes are skipped when each copied job has sigma 0.
  if (blur) {
    ui_backdrop_blur_pass(ui, split, 0);
    ui_backdrop_blur_pass(ui, split, 1);
  }
  // Leaves the atlas readable for the UI drawing that follows the split.
  gpu_texture_barrier(gpu_get_render_target_texture(d->backdrop_atlas, 0), GPU_STATE_SHADER_READ);
}

// Runs one planned split in the middle of the UI's drawing. An early return leaves the jobs' ready
// flags alone, and planning set those to 0.
void ui_backdrop_split(UISystem* ui, u32 split, const f32 scissor[4]) {
  UIDrawState* d = ui->draw;
  if (d->render_mode != 2 || !d->renderer) {
    ui_backdrop_warn(ui, 1,
                     "ui_render inside a pass the UI does not own cannot split it (use ui_end_frame or "
                     "ui_system_attach_to_renderer); drawn without it");
    return;
  }
  u32 down = gpu_pipeline_status(d->backdrop_down), blur = gpu_pipeline_status(d->backdrop_blur);
  if (down == 2 || blur == 2) {
    ui_backdrop_warn(ui, 8, "its pipelines failed to compile; drawn without it");
    return;
  }
  if (down != 1 || blur != 1) return;  // still compiling: this frame draws without it
  GpuRenderTarget target = {};
  if (!renderer_overlay_suspend(d->renderer, &target)) return;
  capture(ui, split, target);
  renderer_overlay_resume(d->renderer);
  // The cell draws changed the scissor, so the caller's is set again after the resume. Both edges
  // are rounded and the size taken from their difference: x 10.5 with width 20 gives edges 10 and
  // 30.
  i32 x0 = (i32)ceilf(scissor[0] - 0.5f), y0 = (i32)ceilf(scissor[1] - 0.5f);
  i32 w = (i32)ceilf(scissor[0] + scissor[2] - 0.5f) - x0, h = (i32)ceilf(scissor[1] + scissor[3] - 0.5f) - y0;
  gpu_set_scissor((u32)(x0 > 0 ? x0 : 0), (u32)(y0 > 0 ? y0 : 0), w > 0 ? w : 0, h > 0 ? h : 0);
  d->splits_executed++;
}

// Destroys what exists and empties the handles, so a second call does nothing and later use
// creates the objects afresh. The wanted atlas height is kept, and the new targets start at it.
void ui_backdrop_release_gpu(UISystem* ui) {
  UIDrawState* d = ui->draw;
  if (d->backdrop_down.gen) gpu_destroy_pipeline(d->backdrop_down);
  if (d->backdrop_blur.gen) gpu_destroy_pipeline(d->backdrop_blur);
  if (d->backdrop_atlas.gen) gpu_destroy_render_target(d->backdrop_atlas);
  if (d->backdrop_blur_target.gen) gpu_destroy_render_target(d->backdrop_blur_target);
  if (d->backdrop_copy.gen) gpu_destroy_texture(d->backdrop_copy);
  d->backdrop_down = d->backdrop_blur = GpuPipeline{};
  d->backdrop_atlas = d->backdrop_blur_target = GpuRenderTarget{};
  d->backdrop_copy = GpuTexture{};
  d->backdrop_targets_height = 0;
  d->backdrop_copy_target = 0;
}
