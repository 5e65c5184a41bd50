// Closed batches become draw commands: the pipeline variant of each quad, the frame's quad list,
// quad runs uploaded once into the GPU quad buffer, and the execution of draw commands.
#include <math.h>
#include <string.h>

#include "engine/ui/ui_draw.h"
#include "lib/log.h"

// Returns an uninitialised slot at the end of the list, which the caller must fill in full. A full
// list moves to a new block of twice the size, from 0 to first_capacity, or to 8 if that is 0 too.
// Earlier pointers then still address the old copy, so keep indices across pushes, not pointers.
// Each list must be pushed with one fixed record_bytes.
void* ui_frame_list_push(UISystem* ui, UIFrameList* list, u32 record_bytes, u32 first_capacity) {
  if (list->count == list->capacity) {
    u32 cap = list->capacity ? list->capacity * 2 : (first_capacity ? first_capacity : 8);
    void* grown = arena_push(ui->frame_storage, (u64)cap * record_bytes, 16, 0);
    if (list->count) memcpy(grown, list->records, (u64)list->count * record_bytes);
    list->records = grown;
    list->capacity = cap;
  }
  void* at = (u8*)list->records + (u64)list->count * record_bytes;
  list->count++;
  return at;
}

static void list_start(UISystem* ui, UIFrameList* list, u32 record_bytes, u32 capacity) {
  list->records = arena_push(ui->frame_storage, (u64)capacity * record_bytes, 16, 0);
  list->capacity = capacity;
  list->count = 0;
}

// Must run before anything is pushed in a frame, since each list gets a new block from the frame
// storage. The -1 in last_run and last_glyph_run means no run has been uploaded yet, and the
// cached GPU scissor starts as the whole viewport.
void ui_draw_lists_reset(UISystem* ui, f32 width, f32 height) {
  UIDrawState* d = ui->draw;
  list_start(ui, &d->commands, sizeof(UIDrawCommand), 64);
  list_start(ui, &d->runs, sizeof(UIQuadRun), 32);
  list_start(ui, &d->quads, sizeof(UIQuadInstance), 256);
  list_start(ui, &d->backdrop_refs, sizeof(i32), 256);
  list_start(ui, &d->backdrop_quads, sizeof(UIBackdropQuad), 8);
  list_start(ui, &d->glyphs, sizeof(UIGlyphInstance), 256);
  list_start(ui, &d->glyph_runs, sizeof(UIQuadRun), 32);
  list_start(ui, &d->hash_records, sizeof(UIHashRecord), 256);
  d->last_run = -1;
  d->last_glyph_run = -1;
  f32 whole[4] = {0, 0, width, height};
  memcpy(d->scissor, whole, sizeof whole);
  d->gpu_scissor[0] = 0, d->gpu_scissor[1] = 0;
  d->gpu_scissor[2] = (i32)width, d->gpu_scissor[3] = (i32)height;
  d->viewport[0] = width, d->viewport[1] = height;
}

// Picks the cheapest pipeline able to draw the quad; extra corners, border styles and corner
// shapes rule out the narrow ones first. Adding clipped relies on each clipped variant directly
// following its unclipped one in the enum.
u32 ui_quad_variant(const UIQuadInstance* q) {
  if (q->corner_extra > 0 || q->border_style > 0.5f || q->corner_shape > 0.5f) return UI_QUAD_GENERAL;
  // clip_kind packs two numbers as kind + 4 * clip. With 5, c is floor(1.26) = 1 and k is 1, a
  // clipped shadow. The 0.01 keeps a float just under a multiple of 4 from falling to the lower
  // clip value.
  f32 c = floorf(q->clip_kind * 0.25f + 0.01f);
  f32 k = q->clip_kind - 4.0f * c;
  u32 clipped = c > 0.5f;
  if (k > 0.5f) return UI_QUAD_SHADOW + clipped;
  if (q->paint_flags > 0.5f) return UI_QUAD_SURFACE_PAINT + clipped;
  return UI_QUAD_SURFACE + clipped;
}

// An outer shadow reaches past its box by its offset, spread and blur tail; the rest stay inside.
void ui_quad_bounds(const UIQuadInstance* q, f32 out[4]) {
  f32 c = floorf(q->clip_kind * 0.25f + 0.01f);
  f32 kind = q->clip_kind - 4.0f * c;
  f32 g = 0;
  // Only kind 1 grows. A blur of 4, spread of 2 and offset of (3, -5) give ceil(12 + 2 + 5) + 2 =
  // 21 pixels on every side; a negative spread counts as 0 so that it can't shrink the bounds.
  if (kind > 0.5f && kind < 1.5f)
    g = ceilf(3.0f * q->shadow[2] + fmaxf(q->shadow[3], 0.0f) + fmaxf(fabsf(q->shadow[0]), fabsf(q->shadow[1]))) + 2.0f;
  f32 x0 = q->rect[0] - g, y0 = q->rect[1] - g;
  f32 x1 = q->rect[0] + q->rect[2] + g, y1 = q->rect[1] + q->rect[3] + g;
  b32 plain = q->rotation[0] == 1 && q->rotation[1] == 0 && q->rotation[2] == 0 && q->rotation[3] == 1 &&
              q->perspective[0] == 0 && q->perspective[1] == 0 && q->perspective[2] == 0;
  if (plain) {
    out[0] = x0, out[1] = y0, out[2] = x1, out[3] = y1;
    return;
  }
  // Otherwise the four corners are projected and their extremes taken, starting from an inverted
  // box that any corner replaces.
  f32 bx0 = 1e30f, by0 = 1e30f, bx1 = -1e30f, by1 = -1e30f;
  for (u32 k = 0; k < 4; k++) {
    f32 X = (k & 1) ? x1 : x0, Y = (k & 2) ? y1 : y0;
    f32 w = q->perspective[0] * X + q->perspective[1] * Y + q->perspective[2] + 1.0f;
    // A corner at or behind the projection plane has no usable position, so the bounds become
    // practically unlimited rather than too small.
    if (w <= 0.000001f) {
      out[0] = out[1] = -1e30f, out[2] = out[3] = 1e30f;
      return;
    }
    f32 mx = (q->rotation[0] * X + q->rotation[2] * Y) / w, my = (q->rotation[1] * X + q->rotation[3] * Y) / w;
    bx0 = fminf(bx0, mx), by0 = fminf(by0, my), bx1 = fmaxf(bx1, mx), by1 = fmaxf(by1, my);
  }
  out[0] = bx0, out[1] = by0, out[2] = bx1, out[3] = by1;
}

// A backdrop quad keeps what the element draws when its backdrop gives nothing this frame.
static void backdrop_copy(UISystem* ui, const UIQuadInstance* q) {
  UIBackdropQuad* b = (UIBackdropQuad*)ui_frame_list_push(ui, &ui->draw->backdrop_quads, sizeof(UIBackdropQuad), 8);
  b->quad = *q;
  // The quad stores its backdrop job as index + 1, with 0 for none, so 1.0 becomes job 0.
  b->backdrop = (i32)lroundf(q->backdrop - 1.0f);
  UIQuadInstance* c = &b->quad;
  // Bit 4 is removed from the flags. If others remain, the copy starts one paint later; if none
  // do, it becomes a plain colour with the paint opacity folded into its alpha, so alpha 0.8 at
  // opacity 0.5 gives 0.4.
  u32 flags = (u32)c->paint_flags & ~4u;
  if (flags) {
    c->paint_flags = (f32)flags;
    c->paint_index += 1.0f;
  } else {
    c->paint_index = c->paint_count = c->paint_flags = 0;
    c->color[3] *= c->paint_opacity;
    c->paint_opacity = 0;
  }
  c->backdrop = 0;
}

static void close_run(UISystem* ui, u32 start, u32 count, u32 direct, u32 variant, const f32 bounds[4], u64 texture,
                      u32 vertices) {
  UIDrawState* d = ui->draw;
  // The index is read before the push raises the count. The run has to be in the list before the
  // command is pushed, because immediate mode may execute the command inside that call.
  u32 run = d->runs.count;
  UIQuadRun* r = (UIQuadRun*)ui_frame_list_push(ui, &d->runs, sizeof(UIQuadRun), 32);
  *r = UIQuadRun{start, count, 0, 0, 0};
  UIDrawCommand dc = {};
  dc.kind = UI_DRAW_QUADS;
  dc.direct = direct;
  memcpy(dc.scissor, d->scissor, sizeof dc.scissor);
  memcpy(dc.bounds, bounds, sizeof dc.bounds);
  dc.run = run;
  dc.first = start;
  dc.count = count;
  dc.vertices = vertices;
  dc.variant = variant;
  dc.texture = texture;
  ui_push_draw_command(ui, &dc);
}

// Splits a staged batch into runs sharing one variant and one direct flag, keeping the paint
// order: variants A A B A give three runs, not two. An empty batch adds nothing.
void ui_flush_quad_batch(UISystem* ui, u32 first, u32 count, u64 texture, u32 vertices) {
  UIDrawState* d = ui->draw;
  if (!count) return;
  // Texture handles travel as one u64, generation in the high half and index in the low half. Any
  // texture but the white one makes the whole batch direct.
  u64 white = ((u64)d->white.gen << 32) | d->white.idx;
  u32 batch_direct = texture != white;
  const UIQuadInstance* staged = (const UIQuadInstance*)ui->quad_staging.records + first;
  const f32 empty[4] = {1e30f, 1e30f, -1e30f, -1e30f};
  f32 bounds[4];
  memcpy(bounds, empty, sizeof bounds);
  u32 run_start = d->quads.count, run_count = 0, run_direct = 0, run_variant = 0;
  f32 sx0 = d->scissor[0], sy0 = d->scissor[1], sx1 = d->scissor[0] + d->scissor[2], sy1 = d->scissor[1] + d->scissor[3];
  for (u32 i = 0; i < count; i++) {
    // Works on a copy, leaving the staged quad as it was. The clip step gets that copy by pointer
    // and fills b, so it has to come before the variant is chosen and the bounds are used.
    UIQuadInstance q = staged[i];
    f32 b[4];
    ui_quad_elide_clip(&q, ui, b);
    u32 direct = batch_direct || q.backdrop > 0.5f;
    u32 variant = ui_quad_variant(&q);
    // The run_count test keeps the first quad from closing an empty run.
    if (run_count && (direct != run_direct || variant != run_variant)) {
      close_run(ui, run_start, run_count, run_direct, run_variant, bounds, texture, vertices);
      memcpy(bounds, empty, sizeof bounds);
      run_start = d->quads.count;
      run_count = 0;
    }
    run_direct = direct, run_variant = variant;
    // Every quad pushes exactly one ref, -1 when it has no backdrop, so the same index addresses
    // both lists. ui_upload_quad_run depends on this.
    i32 ref = -1;
    if (q.backdrop > 0.5f) {
      ref = (i32)d->backdrop_quads.count;
      backdrop_copy(ui, &q);
    }
    *(UIQuadInstance*)ui_frame_list_push(ui, &d->quads, sizeof(UIQuadInstance), 256) = q;
    *(i32*)ui_frame_list_push(ui, &d->backdrop_refs, sizeof(i32), 256) = ref;
    // A quad fully outside the scissor gives an inverted rectangle here; merged into the run's
    // bounds, it can widen them but never shrink them.
    const f32 seen[4] = {fmaxf(b[0], sx0), fmaxf(b[1], sy0), fminf(b[2], sx1), fminf(b[3], sy1)};
    // Queued for the cached layers, a cacheable quad leaves its change record.
    if (!ui->immediate_layers && !direct) ui_push_hash_record(ui, ui_hash_quad(ui, &q, texture, vertices), seen);
    bounds[0] = fminf(bounds[0], seen[0]);
    bounds[1] = fminf(bounds[1], seen[1]);
    bounds[2] = fmaxf(bounds[2], seen[2]);
    bounds[3] = fmaxf(bounds[3], seen[3]);
    run_count++;
  }
  // With count above zero the loop always leaves one open run, which is closed here.
  close_run(ui, run_start, run_count, run_direct, run_variant, bounds, texture, vertices);
}

// Copies the command into the list and returns the new count, which is the command's index plus
// one.
u32 ui_push_draw_command(UISystem* ui, const UIDrawCommand* cmd) {
  UIDrawState* d = ui->draw;
  *(UIDrawCommand*)ui_frame_list_push(ui, &d->commands, sizeof(UIDrawCommand), 64) = *cmd;
  // Immediate mode executes at once, but only inside the renderer's overlay recording.
  if (ui->immediate_layers && d->render_mode == 2) ui_execute_draw_command(ui, cmd, 0, nullptr);
  return d->commands.count;
}

// Kinds other than quads, glyphs and text shadows get an empty handle. A quad pipeline whose
// status is not 1 is replaced by the general variant from the same set, so the layer and target
// sets never mix.
GpuPipeline ui_draw_command_pipeline(UISystem* ui, const UIDrawCommand* cmd, b32 into_layer) {
  UIDrawState* d = ui->draw;
  if (cmd->kind == UI_DRAW_GLYPHS) return into_layer ? d->layers.text : d->text_pipeline;
  if (cmd->kind == UI_DRAW_TEXT_SHADOW) return into_layer ? d->layers.text_shadow : d->text_shadow_pipeline;
  if (cmd->kind != UI_DRAW_QUADS) return GpuPipeline{};
  const GpuPipeline* set = into_layer ? d->layers.quad : d->quad_pipelines;
  GpuPipeline p = set[cmd->variant < UI_QUAD_VARIANT_COUNT ? cmd->variant : 0];
  return gpu_pipeline_status(p) == 1 ? p : set[UI_QUAD_GENERAL];
}

// Returns 1 when the run's quads are in the GPU buffer and run->base is valid, 0 when the run was
// dropped. Consecutive commands on the same run share one upload; resetting last_run forces
// another.
u32 ui_upload_quad_run(UISystem* ui, u32 index) {
  UIDrawState* d = ui->draw;
  UIQuadRun* run = (UIQuadRun*)d->runs.records + index;
  if (run->dropped) return 0;
  if (d->last_run == (i32)index) return 1;
  UIQuadInstance* quads = (UIQuadInstance*)d->quads.records + run->first;
  if (!run->patched) {
    // A backdrop whose job was not captured this frame leaves its quad with its own paints only.
    const i32* refs = (const i32*)d->backdrop_refs.records + run->first;
    // Done at upload rather than at flush, since it needs the ready state of the jobs. The
    // fallback overwrites the quad in place, and patched keeps a second upload from repeating the
    // work.
    for (u32 i = 0; i < run->count; i++) {
      if (refs[i] < 0) continue;
      const UIBackdropQuad* b = (const UIBackdropQuad*)d->backdrop_quads.records + refs[i];
      b32 ready = b->backdrop >= 0 && (u32)b->backdrop < d->backdrop_job_count && d->backdrop_jobs[b->backdrop].ready;
      if (!ready) quads[i] = b->quad;
    }
    run->patched = 1;
  }
  d->stats.quads_drawn += run->count;
  u32 bytes = run->count * UI_QUAD_INSTANCE_BYTES;
  if (gpu_buffer_will_overflow(d->quad_gpu, bytes)) {
    UIBufferGroup* g = &ui->quad_buffer;
    d->stats.quads_dropped += run->count;
    d->quads_refused += run->count;
    if (g->capacity < g->ceiling) {
      // Asks for the larger of double the capacity and the capacity plus all refused quads, up to
      // the ceiling. At capacity 1000, 300 refused ask for 2000 and 1500 refused ask for 2500.
      // Only pending changes here, so this run is still lost.
      u32 want = g->capacity * 2 > g->capacity + d->quads_refused ? g->capacity * 2 : g->capacity + d->quads_refused;
      if (want > g->ceiling) want = g->ceiling;
      if (want > g->pending) g->pending = want;
    }
    if (!d->quad_full_warned) {
      QN_LOG_WARN("ui", "ui: quad buffer full (capacity=% cap=%), dropping a batch — raise UIInitDesc.max_quad_instances",
                  g->capacity, g->ceiling);
      d->quad_full_warned = 1;
    }
    d->stats.batches_dropped++;
    d->stats.dropped_draws = 1;
    // Later calls for this run return at the top, so one drop is counted once even if several
    // commands use the run.
    run->dropped = 1;
    return 0;
  }
  // Read before the append moves the cursor. base counts instances, not bytes, so everything
  // appended to this buffer must be a whole number of instances.
  run->base = gpu_buffer_cursor(d->quad_gpu) / UI_QUAD_INSTANCE_BYTES;
  gpu_append_buffer(d->quad_gpu, quads, bytes);
  ui->quad_buffer.last_append_frame = gpu_frame_index();
  d->quads_used += run->count;
  d->last_run = (i32)index;
  return 1;
}

// Skips the GPU call when nothing changed. Code that disturbs the real scissor sets the cached
// width to -1, which no drawn rectangle has, so the next draw sets it again.
void ui_set_scissor_cached(UISystem* ui, i32 x, i32 y, i32 w, i32 h) {
  UIDrawState* d = ui->draw;
  if (d->gpu_scissor[0] == x && d->gpu_scissor[1] == y && d->gpu_scissor[2] == w && d->gpu_scissor[3] == h) return;
  gpu_set_scissor((u32)x, (u32)y, w, h);
  d->gpu_scissor[0] = x, d->gpu_scissor[1] = y, d->gpu_scissor[2] = w, d->gpu_scissor[3] = h;
}

static void draw_quads(UISystem* ui, const UIDrawCommand* cmd, const f32 origin[2], const f32 extent[2]) {
  UIDrawState* d = ui->draw;
  // The upload must come first, because it sets the base read below.
  if (!ui_upload_quad_run(ui, cmd->run)) return;
  const UIQuadRun* run = (const UIQuadRun*)d->runs.records + cmd->run;
  gpu_apply_pipeline(ui_draw_command_pipeline(ui, cmd, d->layers.drawing >= 0));
  // The first instance allows a command to draw part of its run: base 500, run first 40 and
  // command first 45 give 505. The field order and size must match the shader's block.
  struct {
    f32 extent[2];
    u32 base, zero;
    f32 origin[2];
    f32 pad[2];
  } u = {{extent[0], extent[1]}, run->base + cmd->first - run->first, 0, {origin[0], origin[1]}, {0, 0}};
  static_assert(sizeof u == 32, "the quad programs' uniform block is 32 bytes");
  gpu_apply_uniforms_data(0, &u, sizeof u);
  GpuBindings b = {};
  b.storage_buffer_count = 3;
  b.storage_buffers[0] = d->quad_gpu;
  b.storage_buffers[1] = d->clip_path_gpu;
  b.storage_buffers[2] = d->paint_gpu;
  b.texture_count = 2;
  b.textures[0] = GpuTexture{(u32)cmd->texture, (u32)(cmd->texture >> 32)};
  b.textures[1] = ui_backdrop_texture(ui);
  if (!gpu_apply_bindings(&b)) return;
  gpu_draw(cmd->vertices, cmd->count);
}

// The record carries its own pipeline, uniforms and bindings. It receives no origin or extent, so
// the uniforms go out exactly as recorded, and slot 1 is set only when there is data for it.
static void draw_custom(const UIDrawCommand* cmd) {
  const UICustomDrawRecord* c = (const UICustomDrawRecord*)cmd->params;
  gpu_apply_pipeline(GpuPipeline{(u32)c->pipeline, (u32)(c->pipeline >> 32)});
  gpu_apply_uniforms_data(0, c->uniforms, sizeof c->uniforms);
  if (c->uniform_size) gpu_apply_uniforms_data(1, c->uniform_data, c->uniform_size);
  if (!gpu_apply_bindings(&c->bindings)) return;
  gpu_draw(6, c->instance_count);
}

void ui_execute_draw_command(UISystem* ui, const UIDrawCommand* cmd, b32 into_layer, const f32* clip) {
  UIDrawState* d = ui->draw;
  if (cmd->kind == UI_DRAW_BACKDROP) {
    ui_backdrop_split(ui, cmd->backdrop, cmd->scissor);
    // Voids the cached scissor after the split, so the next command sets its own.
    d->gpu_scissor[2] = -1;
    return;
  }
  f32 origin[2] = {0, 0};
  f32 extent[2] = {d->viewport[0], d->viewport[1]};
  // Inside a layer, placement holds the left, top, right and bottom edges in target coordinates;
  // drawing is shifted by its corner and scaled to its size.
  if (into_layer && d->layers.drawing >= 0) {
    const f32* p = d->layers.placement[d->layers.drawing];
    origin[0] = p[0], origin[1] = p[1];
    extent[0] = p[2] - p[0], extent[1] = p[3] - p[1];
  }
  // A pixel counts when its centre lies inside the scissor. Left 10.4 with width 5.2 gives 10 to
  // 16, and scissors that share an edge neither overlap nor leave a gap.
  i32 x0 = (i32)ceilf(cmd->scissor[0] - 0.5f), y0 = (i32)ceilf(cmd->scissor[1] - 0.5f);
  i32 x1 = (i32)ceilf(cmd->scissor[0] + cmd->scissor[2] - 0.5f), y1 = (i32)ceilf(cmd->scissor[1] + cmd->scissor[3] - 0.5f);
  if (clip) {
    x0 = x0 > (i32)clip[0] ? x0 : (i32)clip[0];
    y0 = y0 > (i32)clip[1] ? y0 : (i32)clip[1];
    x1 = x1 < (i32)clip[2] ? x1 : (i32)clip[2];
    y1 = y1 < (i32)clip[3] ? y1 : (i32)clip[3];
  }
  // Clamping to the origin keeps the relative position from going negative before
  // ui_set_scissor_cached casts it to unsigned. With x0 at 120 and an origin of 100, the layer
  // scissor starts at 20.
  if (x0 < (i32)origin[0]) x0 = (i32)origin[0];
  if (y0 < (i32)origin[1]) y0 = (i32)origin[1];
  if (x1 <= x0 || y1 <= y0) return;
  ui_set_scissor_cached(ui, x0 - (i32)origin[0], y0 - (i32)origin[1], x1 - x0, y1 - y0);
  switch (cmd->kind) {
    case UI_DRAW_QUADS: draw_quads(ui, cmd, origin, extent); break;
    case UI_DRAW_CUSTOM: draw_custom(cmd); break;
    case UI_DRAW_GLYPHS: ui_draw_glyphs(ui, cmd, origin, extent); break;
    case UI_DRAW_TEXT_SHADOW: ui_draw_text_shadow(ui, cmd, origin, extent); break;
    default: break;
  }
}

// Clears the per-frame counts and the prepared flag, so a later ui_record_draws can't composite
// these layers again. The draw lists themselves are restarted by ui_draw_lists_reset.
void ui_end_frame_drawing(UISystem* ui) {
  memset(&ui->render_commands, 0, sizeof ui->render_commands);
  ui->clip_path_node_count = 0;
  ui->clip_path_nodes = nullptr;
  ui->layers_prepared = 0;
  if (ui->draw) {
    UIDrawState* d = ui->draw;
    d->paint_count = 0;
    d->clip_path_count = 0;
    d->backdrop_job_count = 0;
    d->split_count = 0;
    d->split_cursor = 0;
  }
  ui->frame_ended = 0;
}

void ui_record_draws(UISystem* ui) {
  UIDrawState* d = ui->draw;
  if (ui->layers_prepared && d) {
    // The layers in the order of the draw list, the direct commands straight to the target
    // between them; the runs were uploaded for the layers, so they are uploaded again.
    d->gpu_scissor[2] = -1;
    d->last_run = d->last_glyph_run = -1;
    const UIDrawCommand* cmds = (const UIDrawCommand*)d->commands.records;
    u32 group = 0;
    // Before each command, every layer group up to its own is composited. With three groups and
    // commands in groups 0, 0 and 2, group 0 goes before the first command and groups 1 and 2
    // before the third. Commands that are neither direct nor backdrops are skipped, as the layers
    // hold them; groups left over follow the loop.
    for (u32 i = 0; i < d->commands.count; i++) {
      while (group <= cmds[i].group && group < d->layers.group_count) ui_layer_composite(ui, group++);
      if (cmds[i].direct || cmds[i].kind == UI_DRAW_BACKDROP) ui_execute_draw_command(ui, cmds + i, 0, nullptr);
    }
    while (group < d->layers.group_count) ui_layer_composite(ui, group++);
  } else if (ui->render_commands.length > 0)
    ui_draw_commands(ui, (const TrellisRenderCommand*)ui->render_commands.records, (u32)ui->render_commands.length);
  // Runs on every path, even when nothing was drawn, so no state of this frame carries over.
  ui_end_frame_drawing(ui);
}
