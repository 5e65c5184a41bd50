// Cached layers: the frame's cacheable draw commands are grouped into at most 32 offscreen
// targets that survive between frames. Each frame only the damaged rectangles of a layer are
// cleared and drawn again (the damage comes from the content-hash records of the draws); the
// overlay then lays the layers over the frame in the order of the draw list, with the direct
// commands (images, backdrops, custom draws, what found no layer) drawn straight between them.
#include <math.h>
#include <string.h>

#include "engine/ui/ui_draw.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// ui_layers_draw prepares a frame in a fixed order: it readies the pipelines, has the draw list
// recorded, lets ui_layers_group give commands groups and groups layer slots, then lets
// ui_layers_render compare this frame's hash records with the last frame's and redraw what
// differs. ui_layer_composite comes after that with one group at a time and reads the slots,
// placements and regions those steps left in UILayerState. Rectangles are left, top, right, bottom
// in viewport pixels; subtracting a layer's placement turns them into pixels of its target. Two
// arenas take turns holding the record lists, so the last frame's list is still there to compare
// with.
#define UI_LAYER_TILE 64.0f
#define UI_LAYER_IDLE_FRAMES 120u

// Inverted bounds to start a union from: the first rectangle given to grow() replaces all four
// values, so growing by 10, 20, 30, 40 leaves exactly those numbers. Until then empty() holds.
static const f32 k_empty[4] = {1e30f, 1e30f, -1e30f, -1e30f};

// The negated test also counts a rectangle with a NaN edge as empty, along with zero-sized and
// inverted ones.
static b32 empty(const f32 r[4]) { return !(r[0] < r[2] && r[1] < r[3]); }
static f32 area(const f32 r[4]) { return empty(r) ? 0.0f : (r[2] - r[0]) * (r[3] - r[1]); }

// Sharing an edge is no overlap: 0..64 and 64..128 stay apart.
static b32 overlaps(const f32 a[4], const f32 b[4]) {
  return fminf(a[2], b[2]) - fmaxf(a[0], b[0]) > 0 && fminf(a[3], b[3]) - fmaxf(a[1], b[1]) > 0;
}

static void grow(f32 into[4], const f32 r[4]) {
  into[0] = fminf(into[0], r[0]), into[1] = fminf(into[1], r[1]);
  into[2] = fmaxf(into[2], r[2]), into[3] = fmaxf(into[3], r[3]);
}

// Widens a rectangle by one pixel, then out to the 64-pixel grid, and clips it to the viewport.
// 70..200 becomes 64..256, while 64..128 becomes 0..192 because the extra pixel crosses both grid
// lines. Small movements thus keep the same result, and so the same target. A rectangle wholly
// outside the viewport comes out inverted, so callers test the result with empty().
void ui_layer_snap(const f32 in[4], f32 width, f32 height, f32 out[4]) {
  if (empty(in)) {
    memcpy(out, k_empty, sizeof k_empty);
    return;
  }
  out[0] = fmaxf(0.0f, floorf((in[0] - 1.0f) / UI_LAYER_TILE) * UI_LAYER_TILE);
  out[1] = fmaxf(0.0f, floorf((in[1] - 1.0f) / UI_LAYER_TILE) * UI_LAYER_TILE);
  out[2] = fminf(width, ceilf(in[2] / UI_LAYER_TILE + 1.0f / UI_LAYER_TILE) * UI_LAYER_TILE);
  out[3] = fminf(height, ceilf(in[3] / UI_LAYER_TILE + 1.0f / UI_LAYER_TILE) * UI_LAYER_TILE);
}

static f32 merged_area(const f32 a[4], const f32 b[4]) {
  return (fmaxf(a[2], b[2]) - fminf(a[0], b[0])) * (fmaxf(a[3], b[3]) - fminf(a[1], b[1]));
}

void ui_layer_regions_add(f32 (*regions)[4], u32* count, u32 cap, const f32 r[4]) {
  // A capacity of 0 has to leave here: the full-set branch below would find no region to merge
  // with and would take n below zero.
  if (empty(r) || cap == 0) return;
  f32 in[4] = {floorf(r[0]), floorf(r[1]), ceilf(r[2]), ceilf(r[3])};
  u32 n = *count;
  for (;;) {
    // Whatever it overlaps joins it; the grown rectangle may then reach others.
    b32 joined = 0;
    for (u32 i = 0; i < n;) {
      if (overlaps(in, regions[i])) {
        grow(in, regions[i]);
        // The last region fills the freed place, so i stays put and that region is tested next.
        memcpy(regions[i], regions[--n], sizeof regions[i]);
        joined = 1;
      } else {
        i++;
      }
    }
    if (n < cap) break;
    if (!joined) {
      // A full set: the rectangle takes in the region it grows least, and is checked again.
      u32 best = 0;
      f32 best_growth = 3.0e38f;
      for (u32 i = 0; i < n; i++) {
        // The cost is the area the union adds to the region. For a region 0..10 by 0..10 and a
        // rectangle 20..30 by 0..10 the union covers 300 pixels, so the growth is 200.
        const f32 g = merged_area(in, regions[i]) - area(regions[i]);
        if (g < best_growth) best_growth = g, best = i;
      }
      // Taking one region out of a full set makes room, so the next pass scans for new overlaps
      // and then leaves the loop.
      grow(in, regions[best]);
      memcpy(regions[best], regions[--n], sizeof regions[best]);
    }
  }
  memcpy(regions[n++], in, sizeof regions[0]);
  *count = n;
}

// ---- pipelines -----------------------------------------------------------------------------------

b32 ui_layer_composite_desc(GpuPipelineDesc* d) {
  if (!ui_one_texture_desc(d, "ui_layer_composite", "ui_layer_composite.vert", "ui_layer_composite.frag", 32)) return 0;
  d->uniform_blocks.count = 1;          // the vertex block alone
  d->blend.src_factor = GPU_BLEND_ONE;  // the layer is premultiplied
  return 1;
}

// One RGBA16F attachment without depth: what every program drawing into a layer targets.
static GpuPipeline layer_pipeline(GpuPipelineDesc* d) {
  d->color_attachment_count = 1;
  d->color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  d->no_depth = 1;
  return gpu_make_pipeline(d);
}

// Leaves the composite pipeline alone, as it isn't built by make_layer_pipelines;
// ui_layers_release_gpu destroys it. Clearing the flag makes the next ui_layer_pipelines call
// build the rest again.
static void destroy_layer_pipelines(UILayerState* L) {
  ui_destroy_pipelines(L->quad, UI_QUAD_VARIANT_COUNT);
  ui_destroy_pipelines(&L->text, 1);
  ui_destroy_pipelines(&L->text_shadow, 1);
  ui_destroy_pipelines(&L->clear, 1);
  L->pipelines_made = 0;
}

// The layer programs blend in the space the screen blends in: they encode to sRGB themselves
// when the screen's target has no sRGB view, as the screen's programs do.
static void make_layer_pipelines(UILayerState* L) {
  // Set before anything is built, so a program that can't be described isn't tried again every
  // frame. Its handle then keeps ui_layer_pipelines from reporting ready.
  L->pipelines_made = 1;
  L->made_encode = L->encode;
  ui_create_quad_pipelines(L->quad, "ui_quad_layer", 2,
                           L->encode ? (u32)GPU_TEXTURE_FORMAT_RGBA8 : (u32)GPU_TEXTURE_FORMAT_RGBA8_SRGB);
  GpuPipelineDesc d;
  if (ui_text_pipeline_desc(&d, "ui_text_layer", L->encode)) L->text = layer_pipeline(&d);
  if (ui_text_shadow_pipeline_desc(&d, "ui_text_shadow_layer", L->encode)) L->text_shadow = layer_pipeline(&d);
  if (ui_pipeline_programs(&d, "ui_layer_clear", "ui_backdrop.vert", "ui_layer_clear.frag")) {
    d.uniform_blocks.count = 1;
    // 32 bytes are the eight floats of the block in clear_rect; the two sizes must change
    // together.
    d.uniform_blocks.items[0] = {GPU_STAGE_VERTEX, 32, 0, 0, 0};
    ui_pipeline_common(&d);
    d.blend = GpuBlendState{};  // the rectangle becomes transparent whatever it held
    L->clear = layer_pipeline(&d);
  }
}

b32 ui_layer_pipelines(UISystem* ui) {
  UILayerState* L = &ui->draw->layers;
  // The old pipelines go before new ones are made, because make_layer_pipelines overwrites the
  // handles. last_complete stays 0 even if the new pipelines need several frames to become ready,
  // so the first frame that renders redraws each layer whole.
  if (L->pipelines_made && L->made_encode != L->encode) {
    destroy_layer_pipelines(L);
    L->last_complete = 0;  // what the targets hold is in the other space
  }
  if (!L->pipelines_made) make_layer_pipelines(L);
  // Of the quad variants just the first is waited for. A 0 from here makes ui_layers_draw leave
  // the frame without prepared layers.
  const GpuPipeline needed[5] = {L->quad[0], L->text, L->text_shadow, L->clear, L->composite};
  for (const GpuPipeline& p : needed)
    if (!p.gen || gpu_pipeline_status(p) != 1) return 0;
  return 1;
}

void ui_layers_release_gpu(UISystem* ui) {
  UILayerState* L = &ui->draw->layers;
  const UILayerStats& s = L->stats;
  if (s.frames)
    QN_LOG_INFO("ui",
                "ui: cached layers over % frames: % layers redrawn whole, % dirty rectangles (% pixels), % draws into "
                "layers, % composites, % failed diffs",
                s.frames, s.whole_redraws, s.dirty_rects, s.dirty_pixels, s.draws, s.composites, s.failed_diffs);
  L->stats = UILayerStats{};  // told once: a second release has nothing to report
  ui_destroy_render_targets(L->targets, UI_LAYERS_MAX);
  destroy_layer_pipelines(L);
  ui_destroy_pipelines(&L->composite, 1);
  // The record lists outlive the targets, so matching hashes could suggest that pixels are still
  // there. These two resets force whole redraws instead.
  L->last_layer_count = 0;
  L->last_complete = 0;
}

// ---- grouping ------------------------------------------------------------------------------------

void ui_layers_group(UISystem* ui, u32 width, u32 height) {
  UIDrawState* d = ui->draw;
  UILayerState* L = &d->layers;
  UIDrawCommand* cmds = (UIDrawCommand*)d->commands.records;
  const u32 n = d->commands.count;
  // A group per command at most, plus the one the list starts with.
  f32(*bounds)[4] = (f32(*)[4])arena_push(ui->frame_storage, (u64)(n + 1) * 16, 16, 0);
  f32(*directs)[4] = (f32(*)[4])arena_push(ui->frame_storage, (u64)(n + 1) * 16, 16, 0);
  u32 group = 0, direct_count = 0;
  memcpy(bounds[0], k_empty, sizeof k_empty);
  auto next_group = [&]() {
    group++;
    memcpy(bounds[group], k_empty, sizeof k_empty);
    direct_count = 0;
  };
  for (u32 i = 0; i < n; i++) {
    UIDrawCommand* c = cmds + i;
    if (c->kind == UI_DRAW_BACKDROP) {
      // A backdrop closes the group it stands in and keeps that group's number; what follows
      // starts a new group and so can't share a layer with what came before the backdrop.
      c->group = group;
      next_group();
      continue;
    }
    if (!c->direct) {
      // Cached content over a direct draw of its group must be laid after that draw.
      for (u32 k = 0; k < direct_count; k++)
        if (overlaps(c->bounds, directs[k])) {
          next_group();
          break;
        }
      grow(bounds[group], c->bounds);
    } else {
      memcpy(directs[direct_count++], c->bounds, sizeof c->bounds);
    }
    // For a cached panel, a direct image on it, a cached label over the image and a cached badge
    // elsewhere, panel and image get group 0, label and badge group 1. Without the overlap the
    // label would have stayed in group 0, sharing the panel's layer.
    c->group = group;
  }
  const u32 groups = group + 1;
  i32* slots = (i32*)arena_push(ui->frame_storage, (u64)groups * sizeof(i32), 16, 0);
  // Layers may cover two viewports' worth of pixels in total. At 1920 by 1080 that is 4147200, so
  // two full-screen groups fit exactly and a third gets no slot. The loop goes on after a refusal,
  // since a smaller group may still fit.
  const f32 budget = 2.0f * (f32)width * (f32)height;
  f32 taken = 0;
  u32 layers = 0;
  for (u32 g = 0; g < groups; g++) {
    f32 snapped[4];
    ui_layer_snap(bounds[g], (f32)width, (f32)height, snapped);
    slots[g] = -1;
    if (empty(snapped)) continue;
    if (layers < UI_LAYERS_MAX && taken + area(snapped) <= budget) {
      slots[g] = (i32)layers++;
      taken += area(snapped);
    }
  }
  // Cached commands of a group without a slot are turned into direct ones, or they would appear in
  // no layer. This has to wait until the slots are settled.
  for (u32 i = 0; i < n; i++)
    if (!cmds[i].direct && cmds[i].kind != UI_DRAW_BACKDROP && slots[cmds[i].group] < 0) cmds[i].direct = 1;
  // The slot array lives in the frame's storage, so group_slots must not be read once that arena
  // is reset.
  L->group_slots = slots;
  L->group_count = groups;
  L->layer_count = layers;
}

// ---- redrawing the damage ------------------------------------------------------------------------

static void ensure_target(UILayerState* L, u32 layer, u32 width, u32 height) {
  GpuRenderTarget* t = &L->targets[layer];
  if (t->gen) {
    f32 w = 0, h = 0;
    gpu_get_render_target_size(*t, 0, &w, &h);
    // Resizing goes with a changed placement, and ui_layers_render marks such a layer for a whole
    // redraw, so the old pixels aren't needed.
    if ((u32)w != width || (u32)h != height) gpu_resize_render_target(*t, width, height);
    return;
  }
  GpuRenderTargetDesc td = {};
  td.name = "ui: layer";
  td.width = width;
  td.height = height;
  td.color_count = 1;
  td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  td.sample_count = 1;
  *t = gpu_make_render_target(&td);
}

static void clear_rect(const UILayerState* L, const f32 placement[4], const f32 r[4]) {
  // The target's corner is the placement's corner: with a placement starting at 128, 64, a
  // rectangle at 200, 100 is cleared at 72, 36.
  const f32 pw = placement[2] - placement[0], ph = placement[3] - placement[1];
  const f32 x = r[0] - placement[0], y = r[1] - placement[1], w = r[2] - r[0], h = r[3] - r[1];
  gpu_set_scissor((u32)x, (u32)y, (i32)w, (i32)h);
  gpu_apply_pipeline(L->clear);
  const f32 block[8] = {pw, ph, 0, 0, x, y, w, h};
  gpu_apply_uniforms_data(0, block, sizeof block);
  GpuBindings b = {};
  if (gpu_apply_bindings(&b)) gpu_draw(6, 1);
}

// Draws one layer's commands into its target, each once per dirty rectangle it touches.
static void redraw_layer(UISystem* ui, u32 layer, UIDirtyRects* dirty, b32 whole) {
  UIDrawState* d = ui->draw;
  UILayerState* L = &d->layers;
  const f32* p = L->placement[layer];
  ensure_target(L, layer, (u32)(p[2] - p[0]), (u32)(p[3] - p[1]));
  // Without a target the layer is skipped, and ui_layer_composite skips it by the same test. The
  // missing handle also makes the next attempt a whole redraw.
  if (!L->targets[layer].gen) return;
  L->drawing = (i32)layer;
  GpuPassDesc pass = {};
  pass.render_target = L->targets[layer];
  // A whole redraw drops the old colour at the start of the pass, so it needs no clear_rect; a
  // partial one must load it, because pixels outside the dirty rectangles are kept.
  pass.load_color = !whole;
  gpu_begin_pass(&pass);
  // No real scissor has a width of -1, so the remembered one can't pass for the one in force.
  // clear_rect sets its scissor without updating this record, and the same reset follows the pass.
  d->gpu_scissor[2] = -1;
  if (whole) {
    dirty->count = 1;
    memcpy(dirty->rects[0], p, sizeof dirty->rects[0]);
    L->stats.whole_redraws++;
  } else {
    for (u32 r = 0; r < dirty->count; r++) clear_rect(L, p, dirty->rects[r]);
    L->stats.clears += dirty->count;
  }
  const UIDrawCommand* cmds = (const UIDrawCommand*)d->commands.records;
  // Walking the commands in list order on the outside keeps the painting order within each
  // rectangle.
  for (u32 i = 0; i < d->commands.count; i++) {
    const UIDrawCommand* c = cmds + i;
    if (c->direct || c->kind == UI_DRAW_BACKDROP || L->group_slots[c->group] != (i32)layer) continue;
    for (u32 r = 0; r < dirty->count; r++) {
      if (!overlaps(c->bounds, dirty->rects[r])) continue;
      ui_execute_draw_command(ui, c, 1, dirty->rects[r]);
      L->stats.draws++;
    }
  }
  for (u32 r = 0; r < dirty->count; r++) L->stats.dirty_pixels += (u64)area(dirty->rects[r]);
  L->stats.dirty_rects += dirty->count;
  L->drawing = -1;
  gpu_end_pass();
  d->gpu_scissor[2] = -1;
  // ui_layer_composite samples this texture, so it has to leave the attachment state first.
  gpu_texture_barrier(gpu_get_render_target_texture(L->targets[layer], 0), GPU_STATE_SHADER_READ);
}

void ui_layers_render(UISystem* ui, u32 width, u32 height) {
  UIDrawState* d = ui->draw;
  UILayerState* L = &d->layers;
  for (u32 i = 0; i < 2; i++) {
    if (L->items[i]) continue;
    L->items[i] = ARENA_CREATE(16ull << 20, 16 * 1024);
    if (L->items[i]) arena_set_name(L->items[i], "ui: layer items");
  }
  // With current at 0 this frame writes arena 1 and the last frame's list in arena 0 stays
  // readable. Resetting the current arena instead would destroy the list the comparison needs.
  const u32 next = L->current ^ 1u;
  arena_reset(L->items[next]);
  const UIHashRecord* records = (const UIHashRecord*)d->hash_records.records;
  const u32 record_count = d->hash_records.count;
  UIHashRecord* list = (UIHashRecord*)arena_push(L->items[next], (u64)(record_count + 1) * sizeof(UIHashRecord), 16, 0);
  u32 listed = 0;
  for (u32 i = 0; i < UI_LAYERS_MAX; i++) memcpy(L->content[i], k_empty, sizeof k_empty);
  memset(L->region_counts, 0, sizeof L->region_counts);

  // This frame's records, each under its layer (an item that moves to another layer changes).
  const UIDrawCommand* cmds = (const UIDrawCommand*)d->commands.records;
  for (u32 i = 0; i < record_count; i++) {
    const UIHashRecord* r = records + i;
    if (r->command >= d->commands.count) continue;
    const UIDrawCommand* c = cmds + r->command;
    if (c->direct || c->kind == UI_DRAW_BACKDROP) continue;
    const i32 slot = L->group_slots[c->group];
    if (slot < 0) continue;
    const u32 layer = (u32)slot;
    UIHashRecord* out = list + listed++;
    *out = *r;
    // An unchanged item that moves from layer 0 to layer 1 now matches nothing on either side, so
    // layer 0 is redrawn where it was and layer 1 where it is.
    out->hash = ui_hash_bytes(r->hash, &layer, sizeof layer);
    out->layer = layer;
    // Placement and compositing use these bounds, gathered from the records, not the group bounds
    // that decided the slots.
    grow(L->content[layer], r->bounds);
    ui_layer_regions_add(L->regions[layer], &L->region_counts[layer], UI_LAYER_REGIONS, r->bounds);
  }

  ThreadContext* tc = tctx_lane();
  Arena* scratch = (tc && tc->temp_arenas[0]) ? tc->temp_arenas[0] : tctx_scratch(nullptr);
  TempScope scope = temp_begin(scratch);
  UIDirtyRects* dirty = (UIDirtyRects*)arena_push(scratch, UI_LAYERS_MAX * sizeof(UIDirtyRects), 16, 1);
  const b32 resized = L->last_viewport[0] != width || L->last_viewport[1] != height;
  for (u32 l = 0; l < L->layer_count; l++) {
    // A slot beyond last frame's count may still own a target with older pixels, so having a
    // target isn't enough to redraw in part.
    b32 whole = !L->last_complete || resized || l >= L->last_layer_count || !L->targets[l].gen;
    f32 snapped[4];
    ui_layer_snap(L->content[l], (f32)width, (f32)height, snapped);
    const f32* p = L->placement[l];
    b32 inside = !empty(snapped) && snapped[0] >= p[0] && snapped[1] >= p[1] && snapped[2] <= p[2] && snapped[3] <= p[3];
    // A placement is kept while the content fits and fills at least a quarter of it. In a 512 by
    // 512 placement, content snapped to 256 by 256 is exactly a quarter and stays; 192 by 256
    // makes the layer shrink. Moving the placement shifts every pixel in the target, hence the
    // whole redraw. A layer that is redrawn whole anyway takes the tight fit at once.
    if (whole || !inside || 4.0f * area(snapped) < area(p)) {
      if (!whole) L->stats.replacements++;
      memcpy(L->placement[l], snapped, sizeof snapped);
      whole = 1;
    }
    dirty[l].whole = whole;
  }

  // What changed since the last frame dirties its old and its new bounds.
  const UIHashRecord* old_list = L->lists[L->current];
  const u32 old_count = old_list ? L->list_counts[L->current] : 0;
  u8* old_marks = (u8*)arena_push(scratch, old_count + 1, 16, 0);
  u8* new_marks = (u8*)arena_push(scratch, listed + 1, 16, 0);
  // Without a usable comparison the damage is unknown, so each layer is redrawn whole: slower, but
  // no stale pixels remain.
  if (!ui_hash_diff(old_list, old_count, list, listed, old_marks, new_marks, scratch)) {
    L->stats.failed_diffs++;
    for (u32 l = 0; l < L->layer_count; l++) dirty[l].whole = 1;
  } else {
    // An unmarked record has no match in the other list. Old records of layers no longer in use
    // are passed over, since dirty entries and placements are valid just for the current layers.
    for (u32 i = 0; i < old_count; i++)
      if (!old_marks[i] && old_list[i].layer < L->layer_count)
        ui_dirty_rects_add(&dirty[old_list[i].layer], old_list[i].bounds, L->placement[old_list[i].layer]);
    for (u32 i = 0; i < listed; i++)
      if (!new_marks[i]) ui_dirty_rects_add(&dirty[list[i].layer], list[i].bounds, L->placement[list[i].layer]);
  }

  for (u32 l = 0; l < L->layer_count; l++) {
    UIDirtyRects* set = dirty + l;
    if (!set->whole) {
      f32 damaged = 0;
      for (u32 r = 0; r < set->count; r++) damaged += area(set->rects[r]);
      // Above half of the placement, one whole redraw replaces the separate clears and
      // per-rectangle draws. For 512 by 512 the limit is 131072 pixels, summed over the
      // rectangles.
      if (damaged > 0.5f * area(L->placement[l])) {
        set->whole = 1;
        L->stats.promotions++;
      }
    }
    // A layer without damage keeps its pixels from earlier frames, which is the gain of caching.
    // An empty placement would ask for a target without size.
    if ((!set->whole && !set->count) || empty(L->placement[l])) continue;
    redraw_layer(ui, l, set, set->whole);
  }
  temp_end(scope);

  // Slots unused for more than 120 frames give their targets back.
  for (u32 s = 0; s < UI_LAYERS_MAX; s++) {
    if (s < L->layer_count) {
      L->idle[s] = 0;
    } else if (L->targets[s].gen && ++L->idle[s] > UI_LAYER_IDLE_FRAMES) {
      gpu_destroy_render_target(L->targets[s]);
      // The zeroed handle is what ensure_target and the whole-redraw test look at when the slot is
      // used again.
      L->targets[s] = GpuRenderTarget{};
      L->idle[s] = 0;
    }
  }

  // Published after the comparison and the redraws, which still needed the previous list, count
  // and viewport.
  L->lists[next] = list;
  L->list_counts[next] = listed;
  L->current = next;
  L->last_layer_count = L->layer_count;
  L->last_viewport[0] = width, L->last_viewport[1] = height;
  // A dropped draw may be missing from a layer although its record is listed; the hashes would
  // match next frame and the gap would stay, so that frame redraws everything.
  L->last_complete = !d->stats.dropped_draws;
  if (!L->stats.frames)
    QN_LOG_INFO("ui", "ui: cached layers: % layers for % draw commands in % groups, % pixels drawn into them",
                L->layer_count, d->commands.count, L->group_count, L->stats.dirty_pixels);
  L->stats.frames++;
}

// ---- the frame -----------------------------------------------------------------------------------

void ui_layers_draw(UISystem* ui) {
  // Cleared first, so each early return below leaves the layers marked as not prepared.
  ui->layers_prepared = 0;
  UIDrawState* d = ui->draw;
  if (!d || d->layers.off || !gpu_has_device() || ui->render_commands.length <= 0) return;
  const f32 s = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  // Layers are sized in pixels, not layout units: 1280 by 720 at a scale of 1.5 gives 1920 by
  // 1080.
  const u32 w = (u32)((f32)ui->layout_width * s), h = (u32)((f32)ui->layout_height * s);
  if (!w || !h || !ui_layer_pipelines(ui)) return;
  // Must be zeroed before the draw list is built, because ui_layers_render judges from this
  // counter whether the frame was complete.
  d->stats.dropped_draws = 0;
  ui->immediate_layers = 0;
  ui_draw_commands(ui, (const TrellisRenderCommand*)ui->render_commands.records, (u32)ui->render_commands.length);
  ui->immediate_layers = 1;
  ui_layers_group(ui, w, h);
  ui_layers_render(ui, w, h);
  ui->layers_prepared = 1;
}

void ui_layer_composite(UISystem* ui, u32 group) {
  UIDrawState* d = ui->draw;
  UILayerState* L = &d->layers;
  if (group >= L->group_count || L->group_slots[group] < 0) return;
  const u32 layer = (u32)L->group_slots[group];
  const f32* p = L->placement[layer];
  const f32* c = L->content[layer];
  // Content rounded out to whole pixels but held inside the placement, beyond which the target has
  // no pixels.
  const f32 region[4] = {fmaxf(floorf(c[0]), p[0]), fmaxf(floorf(c[1]), p[1]), fminf(ceilf(c[2]), p[2]),
                         fminf(ceilf(c[3]), p[3])};
  if (empty(region) || !L->targets[layer].gen) return;
  // An earlier draw may have left a narrower scissor. last_viewport is this frame's size, as
  // ui_layers_render has already stored it.
  ui_set_scissor_cached(ui, 0, 0, (i32)L->last_viewport[0], (i32)L->last_viewport[1]);
  gpu_apply_pipeline(L->composite);
  GpuBindings b = {};
  b.texture_count = 1;
  b.textures[0] = gpu_get_render_target_texture(L->targets[layer], 0);
  // Outside its content's rectangles a layer holds nothing: each rectangle is laid over the frame
  // on its own, inside the region.
  const u32 n = L->region_counts[layer];
  // With no rectangles recorded the loop still runs once and lays the whole region.
  for (u32 i = 0; i < (n ? n : 1); i++) {
    const f32* q = n ? L->regions[layer][i] : region;
    const f32 part[4] = {fmaxf(q[0], region[0]), fmaxf(q[1], region[1]), fminf(q[2], region[2]),
                         fminf(q[3], region[3])};
    if (empty(part)) continue;
    // Viewport size, placement corner, then the part's position and size. A part at x 200 of a
    // layer placed at 128 begins at target pixel 72.
    const f32 block[8] = {(f32)L->last_viewport[0], (f32)L->last_viewport[1], p[0], p[1],
                          part[0], part[1], part[2] - part[0], part[3] - part[1]};
    gpu_apply_uniforms_data(0, block, sizeof block);
    if (!gpu_apply_bindings(&b)) return;
    gpu_draw(6, 1);
  }
  L->stats.composites++;
}
