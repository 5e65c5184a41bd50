// The UI system record, its creation and the frame sequence (CPU side: the draw path, fonts,
// layers and shadows hang off the same record and come with their own files).
#include <string.h>

#include "engine/ui/ui.h"
#include "engine/ui/ui_draw.h"
#include "engine/core/input.h"
#include "lib/allocator_tlsf.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "os/os_init.h"

// Creates, steps and destroys the UISystem record that layout, fonts and drawing share. ui_create
// builds its arenas, heap, font pool and layout context, and sets ready only once the context
// exists; after a layout failure it still returns the record, and ui_begin_frame then does
// nothing. A frame runs from ui_begin_frame through the element calls to ui_end_frame, which
// leaves a command list and frame_ended set for the drawing. Memory from ui_frame_alloc normally
// lasts until the next ui_begin_frame.
static UIWindowMetricsFn g_window_metrics = nullptr;

// One callback serves the whole process, not one per UI system. Passing null brings back the
// fallback metrics.
void ui_set_window_metrics_callback(UIWindowMetricsFn fn) { g_window_metrics = fn; }

static UIWindowMetrics read_window_metrics() {
  // These values stand when no callback is set: an empty window at scale 1.
  UIWindowMetrics m = {0, 0, 1.0f};
  if (g_window_metrics) g_window_metrics(&m);
  return m;
}

static Arena* named_arena(u64 reserve, u64 commit, const char* name) {
  Arena* a = ARENA_CREATE(reserve, commit);
  if (a) arena_set_name(a, name);
  return a;
}

// Zero in the description means use the default, which is why ui_create can replace a null
// description with a zeroed one.
static u32 or_default(u32 v, u32 d) { return v ? v : d; }

static void staging_init(UISystem* ui, const UIInitDesc* d) {
  ui->quad_buffer.ceiling = or_default(d->max_quad_instances, 32768);
  ui->glyph_buffer.ceiling = or_default(d->max_glyphs, 32768);
  u32 quads = or_default(d->initial_quad_instances, 8192);
  // The starting size never exceeds the ceiling: a maximum of 4096 with the default start of 8192
  // gives a capacity of 4096.
  ui->quad_buffer.capacity = quads < ui->quad_buffer.ceiling ? quads : ui->quad_buffer.ceiling;
  u32 glyphs = or_default(d->initial_glyphs, 1024);
  ui->glyph_buffer.capacity = glyphs < ui->glyph_buffer.ceiling ? glyphs : ui->glyph_buffer.ceiling;

  UIStagingArray* q = &ui->quad_staging;
  q->arena = named_arena(8192ull * UI_QUAD_INSTANCE_BYTES, 4096, "ui: quad staging");
  arena_allocator(&q->allocator, q->arena);
  // Quad staging has one fixed size, independent of the GPU buffer's ceiling. When it is full,
  // push_outline flushes the batch and starts over from the beginning.
  q->capacity = 8192;
  q->ceiling = 8192;
  q->records = arena_push(q->arena, 8192ull * UI_QUAD_INSTANCE_BYTES, 16, 1);

  UIStagingArray* g = &ui->glyph_staging;
  // The ceiling must be known before the arena is made, because the reserve covers that many
  // glyphs. At most 1024 of them are pushed at the start.
  g->ceiling = ui->glyph_buffer.ceiling;
  g->arena = named_arena((u64)g->ceiling * UI_GLYPH_INSTANCE_BYTES, 4096, "ui: glyph staging");
  arena_allocator(&g->allocator, g->arena);
  g->capacity = g->ceiling < 1024 ? g->ceiling : 1024;
  g->records = arena_push(g->arena, (u64)g->capacity * UI_GLYPH_INSTANCE_BYTES, 16, 1);

  ui->text_shadow_jobs = named_arena(32 * 1024, 4096, "ui: text-shadow jobs");
  ui->backdrop_jobs = named_arena(3328, 4096, "ui: backdrop jobs");
  ui->frame_storage = named_arena(64ull << 20, 64 * 1024, "ui: frame storage");
  ui->paint_records = named_arena(64ull << 20, 64 * 1024, "ui: paint records");
  arena_allocator(&ui->paint_allocator, ui->paint_records);
  arena_allocator(&ui->frame_allocator, ui->frame_storage);
  ui->immediate_layers = 1;
}

UISystem* ui_create(const UIInitDesc* desc, AssetSystem* assets) {
  UIInitDesc zero;
  memset(&zero, 0, sizeof zero);
  const UIInitDesc* d = desc ? desc : &zero;
  ui_register_shaders();

  // 1, 2.
  Arena* system = named_arena(16ull << 20, 64 * 1024, "ui: system + trellis");
  UISystem* ui = (UISystem*)arena_push(system, sizeof(UISystem), 16, 1);
  ui->system_arena = system;
  ui->heap = tlsf_create_at(64ull << 20, 64 * 1024, __FILE__, __LINE__);
  tlsf_allocator(&ui->general, ui->heap);

  // font cache folder
  if (d->font_cache_dir) {
    // Stops one short of the capacity to leave room for the terminator; a longer path is cut off.
    u32 n = 0;
    while (d->font_cache_dir[n] && n < UI_FONT_CACHE_DIR_CAPACITY - 1) n++;
    memcpy(ui->font_cache_dir, d->font_cache_dir, n);
    ui->font_cache_dir[n] = 0;
  } else if (os_user_dir("fontcache", ui->font_cache_dir, UI_FONT_CACHE_DIR_CAPACITY) == 0) {
    ui->font_cache_dir[0] = 0;
  }

  // The font slot pool.
  ui_fonts_init(ui, d->font_slots);

  // Staging for quads and glyphs.
  staging_init(ui, d);

  // layout memory
  trellis_set_current_context(nullptr);
  u32 elements = or_default(d->max_layout_elements, 8192);
  // A small request is raised, so 500 becomes 2048, while 0 has already become 8192.
  if (elements < 2048) elements = 2048;
  ui->max_layout_elements = elements;
  Trellis_SetMaxElementCount((i32)elements);
  Trellis_SetMaxMeasureTextCacheWordCount(65536);
  // Asked after both limits are set, because the memory needed depends on them.
  u32 n = trellis_min_memory_size();
  ui->trellis_memory = named_arena(n, 64 * 1024, "ui: trellis");
  void* block = ui->trellis_memory ? arena_push(ui->trellis_memory, n, 16, 1) : nullptr;
  if (!block) {
    QN_LOG_ERROR("ui", "Failed to allocate Trellis memory");
    // The caller gets a record with ready still 0, not null, and still has to pass it to
    // ui_destroy.
    return ui;
  }

  // layout size
  ui->target = d->target;
  // A nonzero upper half means the caller named a render target. Its size is then read once here,
  // and ui_begin_frame leaves the layout size alone instead of asking the window again.
  ui->explicit_target_flag = (d->target >> 32) != 0;
  if (ui->explicit_target_flag) {
    GpuRenderTarget t = {(u32)d->target, (u32)(d->target >> 32)};
    f32 w = 0, h = 0;
    // Without a device the size stays 0 by 0.
    if (gpu_has_device()) gpu_get_render_target_size(t, 0, &w, &h);
    ui->layout_width = (u32)w;
    ui->layout_height = (u32)h;
    ui->layout_scale = 1.0f;
  } else {
    UIWindowMetrics m = read_window_metrics();
    ui->layout_width = m.width;
    ui->layout_height = m.height;
    ui->layout_scale = m.scale;
  }

  // The layout context over its arena.
  ui->trellis_arena = trellis_arena_init(n, block);
  TrellisDimensions dims = {(f32)ui->layout_width, (f32)ui->layout_height, 0};
  // The record itself goes along as the handler's user pointer, so it must outlive the layout
  // context.
  TrellisErrorHandler handler = {ui_layout_error, ui};
  ui->trellis = Trellis_Initialize(ui->trellis_arena, dims, handler);
  if (!ui->trellis) {
    QN_LOG_ERROR("ui", "Failed to allocate Trellis memory");
    return ui;
  }

  // 9, 10.
  ui->assets = assets;
  ui->font_page_budget = or_default(d->font_page_budget, 25165824);
  ui->backdrop_filters = d->backdrop_filters;
  ui->ready = 1;
  ui->paint_buffer.capacity = or_default(d->initial_paints, 256);
  ui->clip_path_buffer.capacity = 256;
  ui_create_pipelines(ui, ui->target);

  // Text is measured through the UI.
  Trellis_SetMeasureTextFunction(ui_measure_text, ui);

  // Font 0, given an asset system.
  if (assets) ui_fonts_default(ui, d->default_font);
  return ui;
}

// The reverse of creation; the layout context stops being the current one.
void ui_destroy(UISystem* ui) {
  if (!ui) return;
  ui_release_gpu(ui);
  // Done before the layout memory is destroyed, or the current context would point into freed
  // memory. Another UI's context stays current.
  if (ui->trellis && trellis_get_current_context() == ui->trellis) trellis_set_current_context(nullptr);
  ui_fonts_destroy(ui);
  if (ui->draw)
    for (Arena* items : ui->draw->layers.items) arena_destroy(items);
  Arena* arenas[] = {ui->trellis_memory, ui->paint_records,       ui->frame_storage,      ui->backdrop_jobs,
                     ui->text_shadow_jobs, ui->glyph_staging.arena, ui->quad_staging.arena};
  // The heap and the system arena go after these, since the arena pointers are read from the
  // record.
  for (Arena* a : arenas) arena_destroy(a);
  tlsf_destroy(ui->heap);
  arena_destroy(ui->system_arena);  // the system record itself lives here
}

// A frame that ended but was never drawn (no renderer, or none attached yet) is dropped here:
// its commands point into storage this frame is about to reuse.
// Everything the drawing would have reset goes back as well (paints, clip paths, backdrops).
static void drop_stale_frame(UISystem* ui) {
  if (ui->frame_ended) ui_end_frame_drawing(ui);
}

void ui_begin_frame(UISystem* ui, const QnInputState* input, f32 dt) {
  if (!ui || !ui->ready) return;
  trellis_set_current_context(ui->trellis);
  drop_stale_frame(ui);
  ui_frame_buffers_check(ui);
  ui->frame_counter++;
  // Ends the life of what ui_frame_alloc gave out for the last frame, including extended records
  // and text copies. Styles therefore have to be built after this call, never before it.
  arena_reset(ui->frame_storage);
  ui->layers_prepared = 0;
  ui_fonts_frame(ui);
  if (!ui->explicit_target_flag) {
    UIWindowMetrics m = read_window_metrics();
    ui->layout_width = m.width;
    ui->layout_height = m.height;
    ui->layout_scale = m.scale;
  }
  trellis_set_layout_dimensions((f32)ui->layout_width, (f32)ui->layout_height);
  // Without input the pointer and the scroll containers keep their previous state, but the layout
  // still runs.
  if (input) {
    // the last frame's boxes answer the pointer; key 69 is the left mouse button
    trellis_set_pointer_state(input->pointer_x, input->pointer_y, input->keys[69].down != 0);
    trellis_update_scroll_containers(true, input->line_scroll_x, input->line_scroll_y, input->precise_scroll_x,
                                     input->precise_scroll_y, dt);
  }
  trellis_begin_layout();
}

void ui_end_frame(UISystem* ui) {
  // A second call before the frame is drawn or dropped does nothing, so the finished command list
  // is not cleared.
  if (!ui || ui->frame_ended) return;
  // A system that is not ready skips the block below and ends with an empty list, so the copy loop
  // has nothing to visit.
  memset(&ui->render_commands, 0, sizeof ui->render_commands);
  ui->clip_path_node_count = 0;
  ui->clip_path_nodes = nullptr;
  if (ui->ready) {
    trellis_set_current_context(ui->trellis);
    UIWindowChromeState chrome;
    // The order of the tests matters: chrome is uninitialised until the read succeeds. The chrome
    // is added here because the layout is still open.
    if (!ui->explicit_target_flag && ui_read_window_chrome_state(&chrome) && chrome.title_bar_shown == 1)
      ui_window_chrome(ui, &chrome);
    ui->render_commands = trellis_end_layout();
    ui->clip_path_nodes = trellis_clip_path_nodes(&ui->clip_path_node_count);
    if (gpu_has_device()) ui_glyph_presize(ui);
    ui_text_shadow_plan(ui);
    // Planning needs the finished command list, so it follows trellis_end_layout.
    ui_plan_paints_and_backdrops(ui);
  }
  // Callers' strings need only live until here: text commands point at frame copies.
  for (i32 i = 0; i < ui->render_commands.length; i++) {
    TrellisRenderCommand* cmd = (TrellisRenderCommand*)ui->render_commands.records + i;
    if (cmd->type != TRELLIS_RENDER_TEXT || cmd->data.text.slice.length <= 0) continue;
    char* copy = (char*)arena_push(ui->frame_storage, (u64)cmd->data.text.slice.length, 16, 0);
    memcpy(copy, cmd->data.text.slice.chars, (u64)cmd->data.text.slice.length);
    cmd->data.text.slice.chars = copy;
    // Both pointers move to the copy, or base_chars would still lead into the caller's string. The
    // copy holds just this slice, so its base is its own first character.
    cmd->data.text.slice.base_chars = copy;
  }
  ui->frame_ended = 1;
}

void* ui_frame_alloc(u64 bytes) {
  UISystem* ui = (UISystem*)trellis_current_ui();
  // Served from the UI of the current layout context, so with several systems the one whose frame
  // was begun last provides the memory. Callers rely on the bytes being zeroed.
  if (ui && ui->frame_storage) return arena_push(ui->frame_storage, bytes, 16, 1);
  ThreadContext* t = tctx_lane();
  // With no current UI the memory comes from the thread's scratch arena, and its lifetime follows
  // that arena instead of the frame.
  Arena* scratch = (t && t->temp_arenas[0]) ? t->temp_arenas[0] : tctx_scratch(nullptr);
  return arena_push(scratch, bytes, 16, 1);
}
