// Text runs: a text render command becomes glyph instances (pen advance, kerning, fallback
// fonts, the missing glyph, glyphs generated or pages loaded on demand), grouped by page texture
// and drawn in passes (narrow shadows from last to first, the outline, the fill) by the glyph
// programs, which turn the pages' distance fields into coverage.
#include <math.h>
#include <string.h>

#include "engine/font/font_runtime.h"
#include "engine/ui/ui_draw.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// A texture handle travels as one u64, the generation in the high half and the index in the low
// half: gen 2, idx 5 is 0x200000005. A generation of 0 means no texture throughout these
// functions.
static GpuTexture texture_of(u64 bits) { return GpuTexture{(u32)bits, (u32)(bits >> 32)}; }
static u64 texture_bits(GpuTexture t) { return (u64)t.gen << 32 | t.idx; }

// Takes the page id that ui_glyphs_stage writes: slot in the high 16 bits, page in the low 16, so
// 0x00030002 is page 2 of slot 3. An unknown slot, or a cooked page that is not resident, gives a
// handle of generation 0, and draw_text_passes skips that group.
GpuTexture ui_page_texture(UISystem* ui, u32 id) {
  const u32 slot = id >> 16, page = id & 0xFFFF;
  if (slot >= ui->fonts.slots.count) return GpuTexture{};
  UIFontSlot* s = &ui->fonts.slots.dense[slot];
  if (s->runtime) return font_runtime_page_texture(s->runtime, page);
  if (!s->pages || page >= s->page_count || s->pages[page].state != UI_PAGE_RESIDENT) return GpuTexture{};
  return texture_of(s->pages[page].texture);
}

// A nonzero generation is not enough: until the GPU reports the texture ready, the glyph is not
// staged from it.
static b32 texture_usable(GpuTexture t) { return t.gen != 0 && gpu_texture_is_ready(t); }

// ---- staging ----------------------------------------------------------------------------------

// Grows the staging array (doubling, within its reservation) to hold at least n glyphs.
void ui_glyph_staging_reserve(UISystem* ui, u32 n) {
  UIStagingArray* g = &ui->glyph_staging;
  // The request is clamped, so a caller can end up with less room than it asked for;
  // ui_glyphs_stage then commits a full batch and goes on.
  if (n > g->ceiling) n = g->ceiling;
  // From 0, a request for 20 steps through 8, 16 and 32; under a ceiling of 24 it steps through 8,
  // 16 and 24. The clamp above lets the loop end at the ceiling.
  u32 cap = g->capacity;
  while (cap < n) cap = cap ? (cap * 2 < g->ceiling ? cap * 2 : g->ceiling) : 8;
  if (cap == g->capacity) return;
  // The array grows in place: it is the only block of its arena.
  if (arena_realloc(g->arena, g->records, (u64)cap * UI_GLYPH_INSTANCE_BYTES, 0) != g->records) return;
  // Reached only when the block kept its address. Otherwise the old capacity stands, so the
  // recorded size never runs ahead of the memory granted.
  g->capacity = cap;
}

// What staging needs to know about the current font, worked out when the font changes rather than
// for each glyph. For a run-time font only the slot and its index are filled in.
struct StageFont {
  UIFontSlot* slot;
  u32 slot_index;
  const MsdfGlyph* replacement;  // U+FFFD of a cooked font
  u32 replacement_row;
  b32 page0_ready;
};

static StageFont stage_font(UISystem* ui, UIFontSlot* s) {
  StageFont f = {};
  f.slot = s;
  // The position in the dense array goes into the page ids, and ui_page_texture indexes the same
  // array with it, so the order of the slots must not change between staging and the commit.
  f.slot_index = (u32)(s - ui->fonts.slots.dense);
  // A run-time font gets no replacement glyph: one that is not generated yet is left out of the
  // picture until it is.
  if (s->runtime) return f;
  // The page table must exist before page 0 is looked at below.
  if (!s->pages_ready) ui_font_pages_init(ui, s);
  f.replacement = ui_font_find_glyph(s->index, 0xFFFD);
  f.page0_ready = s->pages[0].state == UI_PAGE_RESIDENT && texture_usable(texture_of(s->pages[0].texture));
  return f;
}

// Whether the row can be drawn now; a cooked page not loaded is wanted, a run-time glyph not
// generated is requested. The row drawn (and its page) may become U+FFFD from page 0.
static b32 drawable(UISystem* ui, const StageFont* f, const MsdfGlyph** row, u32 row_index, u32* page) {
  UIFontSlot* s = f->slot;
  *page = (*row)->page;
  if (s->runtime) {
    if (!(*row)->resident) {
      // The glyph is left out this time, but the caller still advances the pen, so its place stays
      // open.
      font_runtime_request_glyph(s->runtime, row_index);
      return 0;
    }
    return texture_usable(font_runtime_page_texture(s->runtime, *page));
  }
  if (*page < s->page_count) {
    UIFontPage* pg = &s->pages[*page];
    // Stamped whether or not the page can be drawn, so a page still on its way also counts as in
    // use.
    pg->last_used = ui->frame_counter;
    // Only a page that is not loaded becomes wanted; one in any other state keeps it, so asking
    // again each frame does not restart anything.
    if (pg->state == UI_PAGE_NOT_LOADED) pg->state = UI_PAGE_WANTED;
    if (pg->state == UI_PAGE_RESIDENT && texture_usable(texture_of(pg->texture))) return 1;
  }
  // The row and the page change together, because the caller takes atlas coordinates from the row
  // and the texture from the page.
  if (f->replacement && f->replacement->resident && f->page0_ready) {
    *row = f->replacement;
    *page = 0;
    return 1;
  }
  return 0;
}

// Writes instances from index start on, with each glyph's page id at the same index of ids, and
// returns the index after the last one. Passing that result back as the next start lets an
// ellipsis and its text share a batch. When a batch fills up it is committed and counting restarts
// at 0, so the result can be smaller than start. The final pen position is not returned.
u32 ui_glyphs_stage(UISystem* ui, const UIFontChoice* c, const u8* bytes, u32 length, f32 pen_x, f32 baseline_y,
                    f32 size_x, f32 size_y, f32 spacing, u32 start, u32* ids, const UITextRunState* state) {
  UIDrawState* d = ui->draw;
  UIGlyphInstance* out = (UIGlyphInstance*)ui->glyph_staging.records;
  const f32 k = d->scale;
  u32 n = start;
  // The null slot here differs from that of the first hit, so the first glyph loads its font.
  StageFont font = {};
  UIGlyphWalk walk = {bytes, length, 0, {}};
  UIGlyphHit hit;
  f32 kerning = 0;
  while (ui_glyph_walk_next(ui, c, &walk, &hit, &kerning)) {
    // No kerning across a change of font.
    if (hit.slot != font.slot) font = stage_font(ui, hit.slot);
    // Kerning moves the pen before the glyph is placed and also when the glyph cannot be drawn,
    // which keeps the pen in step with ui_measure_run.
    pen_x += kerning * size_x;
    const MsdfGlyph* row = hit.glyph;
    u32 page = 0;
    if (drawable(ui, &font, &row, hit.row, &page)) {
      if (n >= ui->glyph_staging.capacity) {
        QN_LOG_WARN("ui", "ui glyph staging: a text run past the % glyph ceiling (UIInitDesc.max_glyphs) draws in batches",
                    ui->glyph_staging.ceiling);
        // The commit copies the staged records into the frame's list, so the staging array and ids
        // can be overwritten from index 0 afterwards.
        ui_glyphs_commit(ui, n, ids, state);
        n = 0;
      }
      const UIFontAtlas* atlas = &font.slot->index->atlas;
      UIGlyphInstance* g = &out[n];
      // Plane edges are in ems with y pointing up, while the screen's y points down. With size 20,
      // pen 50, baseline 30 and scale 2, a left edge of 0.1 gives x = (2 + 50) * 2 = 104 and a top
      // edge of 0.7 gives y = (30 - 14) * 2 = 32.
      g->x = (row->plane_left * size_x + pen_x) * k;
      g->y = (baseline_y - row->plane_top * size_y) * k;
      g->width = (row->plane_right - row->plane_left) * size_x * k;
      g->height = (row->plane_top - row->plane_bottom) * size_y * k;
      // Atlas edges are in texels; dividing by the atlas size turns them into texture coordinates.
      g->uv_left = row->atlas_left / atlas->width;
      g->uv_top = row->atlas_top / atlas->height;
      g->uv_right = row->atlas_right / atlas->width;
      g->uv_bottom = row->atlas_bottom / atlas->height;
      g->distance_range = atlas->distance_range;
      g->page_width = atlas->width;
      g->page_height = atlas->height;
      // Each instance carries the transform current at staging, so glyphs of differently rotated
      // texts can lie in one buffer.
      memcpy(g->linear, d->rotation, sizeof g->linear);
      memcpy(g->perspective, d->perspective, sizeof g->perspective);
      ids[n++] = font.slot_index << 16 | page;
    }
    // The advance is that of the glyph asked for, not of the row drawn. A text showing U+FFFD or a
    // gap therefore keeps its measured layout and does not shift when the real glyph arrives.
    pen_x += size_x * hit.glyph->advance + spacing;
  }
  return n;
}

// ---- run state and passes ------------------------------------------------------------------------

void ui_text_run_state(UITextRunState* s, UISystem* ui, const TrellisRenderCommand* cmd, u32 index,
                       const UIFontSlot* slot, const UICommandTransform* t) {
  UIDrawState* d = ui->draw;
  const TrellisTextData& text = cmd->data.text;
  // Fields set only in some cases, such as direct and direct_offset, rely on this zeroing.
  memset(s, 0, sizeof *s);
  s->command = index;
  s->opacity = cmd->opacity;
  s->second_factor = cmd->second;
  const f32 color[4] = {text.color.r, text.color.g, text.color.b, text.color.a};
  f32 outline[4];
  memcpy(outline, text.effect, sizeof outline);
  for (u32 i = 0; i < 4; ++i) {
    s->color[i] = color[i] / 255.0f;
    s->outline_color[i] = outline[i] / 255.0f;
  }
  // Opacity goes into both alphas here, so 255 at opacity 0.5 becomes 0.5. It is also kept by
  // itself for shadows and gradient fills, which do not start from these alphas.
  s->color[3] *= cmd->opacity;
  s->outline_color[3] *= cmd->opacity;
  // The padding doubles as the outline width: ui_measure_text adds it on both sides and
  // ui_text_run starts the pen inside it, so the outline has room.
  s->outline_width = (f32)text.padding * d->scale;
  s->clip = d->clip_index;
  s->scale_x = t->sx * d->scale;
  s->scale[0] = t->sx * d->scale;
  s->scale[1] = t->sy * d->scale;
  const UIFontAtlas* atlas = &slot->index->atlas;
  // Half the distance range in pixels at the drawn size: a range of 4, font size 32, horizontal
  // scale 2 and em size 64 give 4 * 0.5 * 64 / 64 = 2. The lower limit of 1 avoids a division by
  // an em size of 0.
  s->half_range = atlas->distance_range * 0.5f * (text.font_size * s->scale_x) / fmaxf(atlas->em_size, 1.0f);
  const UITextEffect* e = (const UITextEffect*)cmd->user_data;
  // user_data counts as a text effect only when its tag matches; any other data leaves the text
  // without shadows or gradient.
  s->effect = e && e->tag == UI_TEXT_EFFECT_TAG ? e : nullptr;
  UIBox box = ui_command_local_box(cmd, t);
  s->box[0] = box.x * d->scale, s->box[1] = box.y * d->scale;
  s->box[2] = box.w * d->scale, s->box[3] = box.h * d->scale;
  // Ordinary drawing has a direct scale of 1 and the viewport as its target; direct mode replaces
  // both just below.
  s->direct_scale[0] = s->direct_scale[1] = 1;
  s->target_size[0] = d->viewport[0], s->target_size[1] = d->viewport[1];
  if (d->text_direct) {
    s->direct = 1;
    s->clip = 0;
    memcpy(s->direct_scale, d->text_direct_scale, sizeof s->direct_scale);
    memcpy(s->direct_offset, d->text_direct_offset, sizeof s->direct_offset);
    memcpy(s->target_size, d->text_direct_target, sizeof s->target_size);
  }
}

// The mode picks the pass: 0 is the fill, 1 the outline, 2 a narrow shadow and 3 plain coverage.
// Colours arrive as sRGB in 0 to 1 and leave linear, while alpha is copied unchanged.
void ui_text_pass_constants(UITextPassConstants* out, const UISystem* ui, const UITextRunState* s, u32 mode,
                            const f32 color[4], f32 sigma) {
  memset(out, 0, sizeof *out);
  for (u32 i = 0; i < 3; ++i) {
    out->color[i] = ui_srgb_to_linear(color[i] * 255.0f);
    out->outline_color[i] = ui_srgb_to_linear(s->outline_color[i] * 255.0f);
  }
  out->color[3] = color[3];
  out->outline_color[3] = s->outline_color[3];
  out->outline_width = s->outline_width;
  out->mode = (f32)mode;
  out->sigma = sigma;
  // Plain coverage ignores the clip and the second factor, so neither shapes what goes into the
  // coverage target.
  out->clip = mode == 3 ? 0 : s->clip;
  out->second = mode == 3 ? 1 : s->second_factor;
  // A gradient fill over the element box; the fill's alpha is then the opacity.
  const UIDrawState* d = ui->draw;
  if (mode == 0 && s->effect && s->effect->gradient_paint_record >= 0 && d->paints_usable) {
    memcpy(out->paint_box, s->box, sizeof out->paint_box);
    // Stored as index plus one, so the zero left by the memset means no paint: base 10 and record
    // 2 give 13. glyph_draw_hash undoes the same sum, so the two must change together.
    out->paint = (f32)(d->paint_base + (u32)s->effect->gradient_paint_record + 1);
    out->color[3] = s->opacity;
  }
}

// The screen bounds of glyph rectangles moved by an offset, through each glyph's transform.
static void glyph_bounds(const UIGlyphInstance* g, u32 count, const f32 offset[2], f32 out[4]) {
  // The box starts inside out, so the first glyph sets all four edges; with no glyphs it stays
  // inside out.
  out[0] = out[1] = 1e30f;
  out[2] = out[3] = -1e30f;
  for (u32 i = 0; i < count; ++i) {
    // Each glyph is rewritten as a quad so that its rotation and perspective go through the same
    // bounds calculation as quads.
    UIQuadInstance q = {};
    q.rect[0] = g[i].x + offset[0], q.rect[1] = g[i].y + offset[1];
    q.rect[2] = g[i].width, q.rect[3] = g[i].height;
    memcpy(q.rotation, g[i].linear, sizeof q.rotation);
    memcpy(q.perspective, g[i].perspective, sizeof q.perspective);
    f32 b[4];
    ui_quad_bounds(&q, b);
    out[0] = fminf(out[0], b[0]), out[1] = fminf(out[1], b[1]);
    out[2] = fmaxf(out[2], b[2]), out[3] = fmaxf(out[3], b[3]);
  }
}

// What a glyph pass's pixels depend on, for the cached layers' change detection.
static u64 glyph_draw_hash(const UISystem* ui, const UIGlyphDrawRecord* r, GpuTexture page, u32 first, u32 count) {
  const UIDrawState* d = ui->draw;
  // Clip and paint are indices into lists, and an unchanged picture can get other numbers in
  // another frame. They are zeroed in this copy, and the clip chain and paint they name are hashed
  // instead.
  UITextPassConstants c = r->constants;
  c.clip = 0;
  c.paint = 0;
  u64 h = ui_hash_bytes(UI_HASH_SEED, &c, sizeof c);
  if (r->constants.paint > 0.5f) h = ui_hash_paints(ui, h, lroundf(r->constants.paint) - 1 - (i64)d->paint_base, 1);
  h = ui_hash_bytes(h, r->offset, sizeof r->offset);
  h = ui_hash_clip_chain(ui, h, r->constants.clip);
  const u64 texture = texture_bits(page);
  h = ui_hash_bytes(h, &texture, sizeof texture);
  h = ui_hash_bytes(h, d->scissor, sizeof d->scissor);
  // Reads the glyphs from the frame's list, so the run must have been deferred before its passes
  // are pushed.
  return ui_hash_bytes(h, (const UIGlyphInstance*)d->glyphs.records + first, (u64)count * sizeof(UIGlyphInstance));
}

// Draws nothing yet: it records a command over part of a run, which ui_draw_glyphs later uploads
// and draws. Passes over the same glyphs share the instances and differ only in constants and
// offset.
static void push_glyph_draw(UISystem* ui, const UITextRunState* s, u32 run, u32 first, u32 count, GpuTexture page,
                            u32 mode, const f32 color[4], const f32 offset[2], f32 sigma) {
  UIDrawState* d = ui->draw;
  // The command keeps a pointer to this record, so it lives in frame storage and not on the stack.
  UIGlyphDrawRecord* r = (UIGlyphDrawRecord*)arena_push(ui->frame_storage, sizeof(UIGlyphDrawRecord), 16, 1);
  ui_text_pass_constants(&r->constants, ui, s, mode, color, sigma);
  r->offset[0] = offset[0], r->offset[1] = offset[1];
  UIDrawCommand dc = {};
  dc.kind = UI_DRAW_GLYPHS;
  memcpy(dc.scissor, d->scissor, sizeof dc.scissor);
  glyph_bounds((const UIGlyphInstance*)d->glyphs.records + first, count, offset, dc.bounds);
  // Bounds are edges while the scissor is x, y, width, height: a right edge of 500 under a scissor
  // at 100 with width 300 becomes 400.
  dc.bounds[0] = fmaxf(dc.bounds[0], d->scissor[0]), dc.bounds[1] = fmaxf(dc.bounds[1], d->scissor[1]);
  dc.bounds[2] = fminf(dc.bounds[2], d->scissor[0] + d->scissor[2]);
  dc.bounds[3] = fminf(dc.bounds[3], d->scissor[1] + d->scissor[3]);
  dc.run = run;
  dc.first = first;
  dc.count = count;
  dc.vertices = 6;
  dc.texture = texture_bits(page);
  dc.params = r;
  d->stats.text_draws++;
  if (!ui->immediate_layers) ui_push_hash_record(ui, glyph_draw_hash(ui, r, page, first, count), dc.bounds);
  ui_push_draw_command(ui, &dc);
}

// The text programs' vertex block.
struct TextVertexBlock {
  f32 extent[2];
  // The index in the GPU buffer of the first glyph to draw; the zero beside it fills the 16 bytes
  // before offset.
  u32 first, zero;
  f32 offset[2];
  f32 origin[2];
  f32 direct_scale[2];
  f32 direct_offset[2];
};
// ui_text_pipeline_desc repeats this 48 as a plain number, so a change of the struct has to reach
// both places.
static_assert(sizeof(TextVertexBlock) == 48, "the text programs' vertex block is 48 bytes");

static void draw_glyph_range(UIDrawState* d, GpuPipeline pipeline, const TextVertexBlock* u, const UITextPassConstants* c,
                             GpuTexture page, u32 count) {
  gpu_apply_pipeline(pipeline);
  gpu_apply_uniforms_data(0, u, sizeof *u);
  gpu_apply_uniforms_data(1, c, sizeof *c);
  GpuBindings b = {};
  // The order, glyphs then clip paths then paints, is the one ui_text_pipeline_desc declares for
  // its storage buffers.
  b.storage_buffer_count = 3;
  b.storage_buffers[0] = d->glyph_gpu;
  b.storage_buffers[1] = d->clip_path_gpu;
  b.storage_buffers[2] = d->paint_gpu;
  b.texture_count = 1;
  b.textures[0] = page;
  if (!gpu_apply_bindings(&b)) return;
  gpu_draw(6, count);
}

// Plain coverage of a run drawn at once into the prepass's single-channel target.
static void draw_coverage(UISystem* ui, const UITextRunState* s, u32 run, u32 first, u32 count, GpuTexture page) {
  UIDrawState* d = ui->draw;
  // Drawn straight away rather than recorded, so the run has to be in the GPU buffer before its
  // base is read below.
  if (!d->coverage_pipeline.gen || !ui_upload_glyph_run(ui, run)) return;
  const UIQuadRun* r = (const UIQuadRun*)d->glyph_runs.records + run;
  UITextPassConstants c;
  ui_text_pass_constants(&c, ui, s, 3, s->color, 0);
  // Turns an index in the frame's list into one in the GPU buffer: a run starting at 200 and
  // uploaded at 1000 has its glyph 230 at 1000 + 230 - 200 = 1030.
  const TextVertexBlock u = {{s->target_size[0], s->target_size[1]}, r->base + first - r->first, 0, {0, 0}, {0, 0},
                             {s->direct_scale[0], s->direct_scale[1]}, {s->direct_offset[0], s->direct_offset[1]}};
  draw_glyph_range(d, d->coverage_pipeline, &u, &c, page, count);
  d->stats.text_draws++;
}

// Shadows from last to first (a wide one once for the run, a narrow one per page), the outline
// when the text has one, then the fill; in direct mode plain coverage only.
static void draw_text_passes(UISystem* ui, const UITextRunState* s, u32 run, const u32* ids, const u32* firsts,
                             const u32* counts, u32 groups) {
  const f32 none[2] = {0, 0};
  GpuTexture* pages = arena_push_array<GpuTexture>(ui->frame_storage, groups);
  // Pages are looked up once for all passes, so a group without a texture is missing from every
  // one of them, not just from some.
  for (u32 g = 0; g < groups; ++g) pages[g] = ui_page_texture(ui, ids[g]);
  if (s->direct) {
    for (u32 g = 0; g < groups; ++g)
      if (pages[g].gen) draw_coverage(ui, s, run, firsts[g], counts[g], pages[g]);
    return;
  }
  // Counts down from shadow_count - 1 to 0, so the first shadow is painted last and lies on top of
  // the others.
  for (u32 i = s->effect ? s->effect->shadow_count : 0; i-- > 0;) {
    const UITextShadow& sh = s->effect->shadows[i];
    if (ui_text_shadow_wide(s, &sh)) {
      ui_draw_wide_text_shadow(ui, s, &sh, i);
      continue;
    }
    // Sigma is half the blur in pixels: a blur of 8 at scale 2 gives 8.
    const f32 sigma = sh.blur * 0.5f * s->scale_x;
    const f32 color[4] = {sh.r / 255.0f, sh.g / 255.0f, sh.b / 255.0f, sh.a / 255.0f * s->opacity};
    const f32 offset[2] = {sh.offset_x * s->scale[0], sh.offset_y * s->scale[1]};
    for (u32 g = 0; g < groups; ++g)
      if (pages[g].gen) push_glyph_draw(ui, s, run, firsts[g], counts[g], pages[g], 2, color, offset, sigma);
  }
  // The outlines of all pages come before any fill. Outline and fill page by page would let a
  // later page's outline cover a neighbouring glyph's fill.
  for (u32 g = 0; g < groups; ++g) {
    if (!pages[g].gen) continue;
    if (s->outline_width > 0) push_glyph_draw(ui, s, run, firsts[g], counts[g], pages[g], 1, s->color, none, 0);
  }
  for (u32 g = 0; g < groups; ++g)
    if (pages[g].gen) push_glyph_draw(ui, s, run, firsts[g], counts[g], pages[g], 0, s->color, none, 0);
}

// Copies the glyphs to the end of the frame's list and adds one run covering them, which is then
// the last run. Returns the list index of the first glyph.
u32 ui_glyphs_defer(UISystem* ui, const UIGlyphInstance* glyphs, u32 count) {
  UIDrawState* d = ui->draw;
  const u32 first = d->glyphs.count;
  for (u32 i = 0; i < count; ++i)
    *(UIGlyphInstance*)ui_frame_list_push(ui, &d->glyphs, sizeof(UIGlyphInstance), 8) = glyphs[i];
  *(UIQuadRun*)ui_frame_list_push(ui, &d->glyph_runs, sizeof(UIQuadRun), 8) = UIQuadRun{first, count, 0, 0, 0};
  return first;
}

// Turns the staged glyphs into one run, grouped so that each draw needs a single page texture,
// then draws or records its passes.
void ui_glyphs_commit(UISystem* ui, u32 count, const u32* ids, const UITextRunState* s) {
  if (!count) return;
  const UIGlyphInstance* staged = (const UIGlyphInstance*)ui->glyph_staging.records;
  ThreadContext* tc = tctx_lane();
  // Uses the second temporary arena where there is one, since ui_text_run keeps ids in the first
  // and staging can commit while ids is still in use.
  Arena* arena = (tc && tc->temp_arenas[1]) ? tc->temp_arenas[1] : tctx_scratch(nullptr);
  TempScope scope = temp_begin(arena);
  u32* group_ids = arena_push_array<u32>(arena, count);
  u32* firsts = arena_push_array<u32>(arena, count);
  u32* counts = arena_push_array<u32>(arena, count);
  u32 groups = 0;
  const UIGlyphInstance* ordered = staged;
  b32 mixed = 0;
  // When all glyphs share one page, the staged array is used as it is and the grouping copy is
  // skipped.
  for (u32 i = 1; i < count && !mixed; ++i) mixed = ids[i] != ids[0];
  if (!mixed) {
    group_ids[0] = ids[0], firsts[0] = 0, counts[0] = count;
    groups = 1;
  } else {
    // Grouped by page in the order each page first appears; glyphs keep their order.
    UIGlyphInstance* grouped = arena_push_array<UIGlyphInstance>(arena, count);
    // Pages A B A C become A A B C with firsts 0, 2, 3 and counts 2, 1, 1. Each new page scans the
    // rest of the run again, so the cost grows with pages times glyphs.
    u8* taken = arena_push_array<u8>(arena, count);
    memset(taken, 0, count);
    u32 n = 0;
    for (u32 i = 0; i < count; ++i) {
      if (taken[i]) continue;
      group_ids[groups] = ids[i];
      firsts[groups] = n;
      for (u32 j = i; j < count; ++j)
        if (!taken[j] && ids[j] == ids[i]) {
          taken[j] = 1;
          grouped[n++] = staged[j];
        }
      counts[groups] = n - firsts[groups];
      groups++;
    }
    ordered = grouped;
  }
  const u32 first = ui_glyphs_defer(ui, ordered, count);
  // Group starts were counted within the run; the passes index the whole list, so a run deferred
  // at 200 turns a start of 3 into 203.
  for (u32 g = 0; g < groups; ++g) firsts[g] += first;
  draw_text_passes(ui, s, ui->draw->glyph_runs.count - 1, group_ids, firsts, counts, groups);
  temp_end(scope);
}

// ---- the run --------------------------------------------------------------------------------------

static const u8 kEllipsis[3] = {0xE2, 0x80, 0xA6};

// Places the text, stages its glyphs together with any ellipsis and commits them. An empty slice,
// or a font id that yields no loaded font, draws nothing.
void ui_text_run(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, const UICommandTransform* t) {
  const TrellisTextData& text = cmd->data.text;
  const UIFontChoice c = ui_font_choose(ui, text.font_id, nullptr);
  if (!c.slot || text.slice.length <= 0) return;
  f32 x0 = cmd->box.x, y0 = cmd->box.y;
  if (t->sx != 1 || t->sy != 1 || t->tx != 0 || t->ty != 0) {
    x0 = x0 * t->sx + t->tx;
    y0 = y0 * t->sy + t->ty;
  }
  // The pen starts inside the padding: box x 10, scale 2, shift 5 and padding 3 give 2 * 3 + 25 =
  // 31.
  f32 pen = (f32)text.padding * t->sx + x0;
  const f32 baseline = text.baseline * t->sy + y0;
  const f32 size_x = text.font_size * t->sx, size_y = text.font_size * t->sy;
  const f32 spacing = text.letter_spacing * t->sx;
  const u32 length = (u32)text.slice.length;
  // A code point takes at least one byte, so the byte length is an upper limit on the text's
  // glyphs; the six extra leave room for the ellipsis.
  ui_glyph_staging_reserve(ui, length + 6);
  UITextRunState s;
  // Must be ready before staging, which uses it to commit a batch when the array fills up.
  ui_text_run_state(&s, ui, cmd, index, c.slot, t);

  ThreadContext* tc = tctx_lane();
  Arena* arena = (tc && tc->temp_arenas[0]) ? tc->temp_arenas[0] : tctx_scratch(nullptr);
  TempScope scope = temp_begin(arena);
  // Sized after the reserve, since ids needs an entry for each glyph the staging array can hold.
  u32* ids = arena_push_array<u32>(arena, ui->glyph_staging.capacity);
  const u8* bytes = (const u8*)text.slice.chars;
  u32 n = 0;
  UIFontChoice choice = c;
  if (text.truncated && text.truncated_at_start) {
    n = ui_glyphs_stage(ui, &choice, kEllipsis, 3, pen, baseline, size_x, size_y, spacing, n, ids, &s);
    pen += ui_measure_run(ui, &choice, kEllipsis, 3, size_x, spacing, nullptr, nullptr);
  }
  n = ui_glyphs_stage(ui, &choice, bytes, length, pen, baseline, size_x, size_y, spacing, n, ids, &s);
  if (text.truncated && !text.truncated_at_start) {
    // Staging does not return its pen, so the ellipsis is placed by measuring. The measurement
    // takes the same walk, so it ends where the text's last advance did.
    const f32 w = ui_measure_run(ui, &choice, bytes, length, size_x, spacing, nullptr, nullptr);
    n = ui_glyphs_stage(ui, &choice, kEllipsis, 3, pen + w, baseline, size_x, size_y, spacing, n, ids, &s);
  }
  ui_glyphs_commit(ui, n, ids, &s);
  temp_end(scope);
}

// ---- the GPU glyph buffer ------------------------------------------------------------------------

b32 ui_glyph_buffer_full(UISystem* ui, u32 bytes) {
  UIDrawState* d = ui->draw;
  const u32 n = bytes / UI_GLYPH_INSTANCE_BYTES;
  // Counts what was asked for, whether it fits or not.
  d->glyphs_used += n;
  if (!gpu_buffer_will_overflow(d->glyph_gpu, bytes)) {
    // Tells ui_glyph_presize that the buffer is already in use this frame, so it leaves the buffer
    // alone.
    ui->glyph_buffer.last_append_frame = gpu_frame_index();
    return 0;
  }
  UIBufferGroup* g = &ui->glyph_buffer;
  d->glyphs_refused += n;
  if (g->capacity < g->ceiling) {
    // At least doubles: capacity 1000 with 300 refused asks for 2000, with 1500 refused for 2500.
    // The refused count adds up over batches, so the wish covers all of them.
    u32 want = g->capacity + d->glyphs_refused > 2 * g->capacity ? g->capacity + d->glyphs_refused : 2 * g->capacity;
    if (want > g->ceiling) want = g->ceiling;
    if (want > g->pending) g->pending = want;
  }
  if (!d->glyph_full_warned) {
    QN_LOG_WARN("ui",
                "ui: glyph buffer full at % elements (ceiling %), dropping a batch — this frame renders short. raise "
                "UIInitDesc.initial_glyphs; max_glyphs is only the ceiling",
                g->capacity, g->ceiling);
    d->glyph_full_warned = 1;
  }
  return 1;
}

// Grows the buffer ahead of the frame's first append when the texts clearly need more than it
// holds, so that fewer batches are refused while drawing.
void ui_glyph_presize(UISystem* ui) {
  UIBufferGroup* g = &ui->glyph_buffer;
  UIDrawState* d = ui->draw;
  if (!d || !d->glyph_gpu.gen || g->capacity >= g->ceiling || g->last_append_frame == gpu_frame_index()) return;
  u64 total = 0;
  for (i32 i = 0; i < ui->render_commands.length; ++i) {
    const TrellisRenderCommand* cmd = (const TrellisRenderCommand*)ui->render_commands.records + i;
    // Bytes stand in for glyphs, which overestimates multi-byte text.
    if (cmd->type == TRELLIS_RENDER_TEXT && cmd->data.text.slice.length > 0) total += (u64)cmd->data.text.slice.length;
  }
  if (total <= g->capacity) return;
  // Computed in 64 bits so that neither the sum nor the doubling wraps before the ceiling is
  // applied.
  u64 want = total > 2ull * g->capacity ? total : 2ull * g->capacity;
  g->pending = (u32)(want < g->ceiling ? want : g->ceiling);
  ui_buffer_grow(ui, &d->glyph_gpu, g, ui_glyph_buffer_desc, "glyph");
}

// Appends a run to the GPU buffer unless it was the last one appended, so a run's successive
// passes share one copy. If another run came between, it is appended again with a new base.
// Returns 0 when the run cannot be drawn.
u32 ui_upload_glyph_run(UISystem* ui, u32 index) {
  UIDrawState* d = ui->draw;
  UIQuadRun* run = (UIQuadRun*)d->glyph_runs.records + index;
  if (run->dropped) return 0;
  if (d->last_glyph_run == (i32)index) return 1;
  const u32 bytes = run->count * UI_GLYPH_INSTANCE_BYTES;
  if (ui_glyph_buffer_full(ui, bytes)) {
    // The mark stays on the run, so its later passes do not ask for room again.
    run->dropped = 1;
    d->stats.dropped_draws = 1;
    return 0;
  }
  // The cursor is read before the append, because it is where this run will start.
  run->base = gpu_buffer_cursor(d->glyph_gpu) / UI_GLYPH_INSTANCE_BYTES;
  gpu_append_buffer(d->glyph_gpu, (const UIGlyphInstance*)d->glyphs.records + run->first, bytes);
  d->last_glyph_run = (i32)index;
  return 1;
}

// Plays back a command from push_glyph_draw. The vertex block is built only after the upload,
// which sets the run's base.
void ui_draw_glyphs(UISystem* ui, const UIDrawCommand* cmd, const f32 origin[2], const f32 extent[2]) {
  UIDrawState* d = ui->draw;
  const GpuPipeline pipeline = d->layers.drawing >= 0 ? d->layers.text : d->text_pipeline;
  if (!pipeline.gen || !ui_upload_glyph_run(ui, cmd->run)) return;
  const UIQuadRun* run = (const UIQuadRun*)d->glyph_runs.records + cmd->run;
  const UIGlyphDrawRecord* r = (const UIGlyphDrawRecord*)cmd->params;
  // The same change from list index to GPU index as in draw_coverage, here with a direct scale of
  // 1 and no direct offset.
  const TextVertexBlock u = {{extent[0], extent[1]}, run->base + cmd->first - run->first, 0, {r->offset[0], r->offset[1]},
                             {origin[0], origin[1]}, {1, 1}, {0, 0}};
  draw_glyph_range(d, pipeline, &u, &r->constants, texture_of(cmd->texture), cmd->count);
}

// Describes the text pipeline; encode changes only the fragment program. Fails when the programs
// cannot be had, leaving the rest of the description unset.
b32 ui_text_pipeline_desc(GpuPipelineDesc* d, const char* name, b32 encode) {
  if (!ui_pipeline_programs(d, name ? name : "ui_text", "ui_text.vert", encode ? "ui_text_encode.frag" : "ui_text.frag"))
    return 0;
  d->uniform_blocks.count = 2;
  d->uniform_blocks.items[0] = {GPU_STAGE_VERTEX, 48, 0, 0, 0};
  d->uniform_blocks.items[1] = {GPU_STAGE_FRAGMENT, 96, 1, 0, 0};
  d->srv_buffers.count = 3;
  d->srv_buffers.items[0] = {GPU_STAGE_VERTEX, 0, 1, UI_GLYPH_INSTANCE_BYTES, 0};
  d->srv_buffers.items[1] = {GPU_STAGE_FRAGMENT, 3, 1, sizeof(UIClipPathRecord), 0};
  d->srv_buffers.items[2] = {GPU_STAGE_FRAGMENT, 4, 1, sizeof(UIPaint), 0};
  d->srv_names[0] = "_Glyphs", d->srv_names[1] = "_ClipPaths", d->srv_names[2] = "_Paints";
  d->texture_bindings.count = 1;
  d->texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 1, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d->sampler_bindings.count = 1;
  d->sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 2, 0, 0};
  ui_pipeline_common(d);
  return 1;
}
