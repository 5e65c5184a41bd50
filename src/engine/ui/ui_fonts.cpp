// The font slot pool of the UI: system fonts opened as run-time faces, cooked indexes loaded
// through the asset system with their glyph pages on demand, the page budget with its delayed
// retirement, the commits in each UI frame and the glyph generation on every lane.
#include "engine/ui/ui_fonts.h"

#include <string.h>

#include "engine/assets/asset.h"
#include "engine/font/font_runtime.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/ui/ui.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "os/os_font.h"

void ui_fonts_init(UISystem* ui, u32 font_slots) {
  UIFontSlotPool* p = &ui->fonts;
  const u32 initial = font_slots ? font_slots : 32;
  const u32 max = initial > 1024 ? initial : 1024;
  p->arena = ARENA_CREATE(handle_array_layout(sizeof(UIFontSlot), max).size + QN_KB(4), QN_KB(4));
  arena_set_name(p->arena, "ui: fonts");
  arena_allocator(&p->allocator, p->arena);
  handle_array_init(&p->slots, &p->allocator, initial, max);

  p->retire_arena = ARENA_CREATE(QN_KB(16), QN_KB(4));
  arena_set_name(p->retire_arena, "ui: font page retire");
  p->retired_capacity = 16;
  p->retired = (UIRetiredPage*)arena_push(p->retire_arena, 16 * sizeof(UIRetiredPage), 8, 1);

  p->family_arena = ARENA_CREATE(handle_array_layout(sizeof(UIFontFamily), max).size + QN_KB(4), QN_KB(4));
  arena_set_name(p->family_arena, "ui: font families");
  arena_allocator(&p->family_allocator, p->family_arena);
  handle_array_init(&p->families, &p->family_allocator, initial, max);
}

void ui_fonts_destroy(UISystem* ui) {
  UIFontSlotPool* p = &ui->fonts;
  for (u32 i = 0; i < p->slots.count; ++i) {
    font_runtime_destroy(p->slots.dense[i].runtime);
    p->slots.dense[i].runtime = nullptr;
  }
  arena_destroy(p->family_arena);
  arena_destroy(p->retire_arena);
  arena_destroy(p->arena);
  memset(p, 0, sizeof *p);
}

// Room for one more record in a pool whose block may grow but never move.
// 1: room (the block grown in place when needed); 0: the pool is full; 2: the block moved.
template <typename T>
static u32 pool_reserve(HandleArray<T>* a) {
  if (!a->allocator || a->count >= a->max_capacity) return 0;
  if (a->free_head == HANDLE_ARRAY_NO_FREE_SLOT && a->high_water >= a->capacity) {
    void* before = a->block;
    handle_array_grow_block(a->allocator, sizeof(T), &a->block, &a->capacity, a->max_capacity);
    handle_array_bind_block(a);
    if (before && a->block != before) return 2;
  }
  return 1;
}

b32 ui_font_slot_reserve(UISystem* ui) {
  const u32 r = pool_reserve(&ui->fonts.slots);
  if (r == 2) QN_FAIL("ui: font slots moved on growth");
  if (r == 0 && ui->fonts.slots.allocator)
    QN_LOG_ERROR("ui", "ui: all % font slots are in use; the font is not loaded", ui->fonts.slots.max_capacity);
  return r == 1;
}

b32 ui_family_slot_reserve(UISystem* ui) {
  const u32 r = pool_reserve(&ui->fonts.families);
  if (r == 2) QN_FAIL("ui: font family slots moved on growth");
  if (r == 0 && ui->fonts.families.allocator)
    QN_LOG_ERROR("ui", "ui: all % font family slots are in use; the family is not loaded",
                 ui->fonts.families.max_capacity);
  return r == 1;
}

OsFont* ui_open_system_font(const OsFontDesc* desc, Arena** out_arena) {
  *out_arena = nullptr;
  Arena* arena = font_runtime_arena();
  OsFontDesc none = {};
  OsFont* font = os_font_open_system(desc ? desc : &none);
  if (!font) {
    arena_destroy(arena);
    return nullptr;
  }
  *out_arena = arena;
  return font;
}

u64 ui_load_font_runtime_os(UISystem* ui, OsFont* font, Arena* arena, const char* cache_dir, u64 key) {
  FontRuntime* face = font_runtime_create(font, arena, cache_dir, key);
  if (!face) {
    QN_LOG_ERROR("ui", "ui_load_font_runtime_os: failed to create OS font runtime");
    return 0;
  }
  if (!ui_font_slot_reserve(ui)) {
    font_runtime_destroy(face);
    return 0;
  }
  UIFontSlot slot = {};
  slot.runtime = face;
  slot.index = font_runtime_index(face);
  slot.system = ui;
  return handle_array_add(&ui->fonts.slots, slot);
}

u64 ui_font_from_os(UISystem* ui, OsFont* font, Arena* arena, const char* cache_dir) {
  const u64 hash = os_font_hash(font);
  HandleArray<UIFontSlot>* a = &ui->fonts.slots;
  for (u32 i = 0; i < a->count; ++i)
    if (a->dense[i].runtime && a->dense[i].os_hash == hash) {
      os_font_release(font);
      arena_destroy(arena);
      return handle_array_handle_at(a, i);
    }
  u64 handle = ui_load_font_runtime_os(ui, font, arena, cache_dir, hash);
  if (UIFontSlot* slot = handle_array_get(a, handle)) slot->os_hash = hash;
  return handle;
}

// ---- cooked fonts -------------------------------------------------------------------------------

const char* ui_system_copy(UISystem* ui, const char* text) {
  if (!text) return nullptr;
  const u64 n = strlen(text);
  char* copy = (char*)arena_push(ui->system_arena, n + 1, 1, 0);
  memcpy(copy, text, n + 1);
  return copy;
}

u64 ui_load_font(UISystem* ui, const char* path) {
  if (!ui->assets) QN_FAIL("ui_load_font: pass an AssetSystem to ui_create to load cooked fonts");
  HandleArray<UIFontSlot>* a = &ui->fonts.slots;
  for (u32 i = 0; i < a->count; ++i)
    if (a->dense[i].path && (a->dense[i].path == path || strcmp(a->dense[i].path, path) == 0))
      return handle_array_handle_at(a, i);
  if (!ui_font_slot_reserve(ui)) return 0;
  UIFontSlot slot = {};
  // The caller's string may be temporary: the slot keeps its own copy.
  slot.path = ui_system_copy(ui, path);
  slot.system = ui;
  const u64 handle = handle_array_add(a, slot);
  AssetRequestDesc r = {};
  r.path = path;
  r.on_ready = ui_font_index_ready;
  r.type_name = "UIFontBlobAsset";
  r.user = handle_array_get(a, handle);
  r.priority = 0;
  asset_request(ui->assets, &r);
  return handle;
}

// The record size an index array must have, or 0 when it is empty.
static b32 array_size_ok(const BlobPtr* p, u32 size) { return p->size == 0 || p->type_size == size; }

b32 ui_font_index_check(const UIFontBlobAsset* index) {
  if (!index) return 0;
  if (array_size_ok(&index->glyphs, 52) && array_size_ok(&index->kern_row_offset, 4) &&
      array_size_ok(&index->kern_matrix, 4) && array_size_ok(&index->kern_exceptions, 12) &&
      array_size_ok(&index->page_paths, 8))
    return 1;
  QN_LOG_ERROR("ui", "ui: font index cooked by an older engine (kerning record % bytes, this engine %); recook it",
               index->kern_exceptions.type_size, 12);
  return 0;
}

void ui_reset_measure_cache(UISystem* ui) {
  if (!ui || !ui->trellis) return;
  TrellisContext* before = trellis_get_current_context();
  trellis_set_current_context(ui->trellis);
  trellis_reset_measure_text_cache();
  trellis_set_current_context(before);
}

void ui_font_index_ready(const AssetReadyEvent* e) {
  UIFontSlot* slot = (UIFontSlot*)e->user;
  UIFontBlobAsset* index = (UIFontBlobAsset*)e->data;
  if (!slot || !index || !ui_font_index_check(index)) return;
  QN_LOG_INFO("ui", "Font index loaded. glyphs % pages %", index->glyphs.size / 52, index->page_paths.size / 8);
  slot->index = index;
  // Texts measured while the font had no index are measured again.
  ui_reset_measure_cache(slot->system);
}

u64 ui_font_from_asset(UISystem* ui, u64 asset) {
  UIFontBlobAsset* data = ui->assets ? (UIFontBlobAsset*)asset_get_data(ui->assets, asset) : nullptr;
  HandleArray<UIFontSlot>* a = &ui->fonts.slots;
  if (data) {
    if (!ui_font_index_check(data)) return 0;
    for (u32 i = 0; i < a->count; ++i)
      if (a->dense[i].index == data && !a->dense[i].runtime) return handle_array_handle_at(a, i);
  }
  if (!ui_font_slot_reserve(ui)) return 0;
  UIFontSlot slot = {};
  slot.index = data;
  slot.system = ui;
  return handle_array_add(a, slot);
}

// ---- glyph pages --------------------------------------------------------------------------------

static u32 page_path_count(const UIFontBlobAsset* index) {
  return index->page_paths.type_size == 8 ? index->page_paths.size / 8 : 0;
}

static const char* page_path(const UIFontBlobAsset* index, u32 page) {
  if (page >= page_path_count(index)) return nullptr;
  const StringBlob* s = (const StringBlob*)((const u8*)&index->page_paths + index->page_paths.offset) + page;
  return s->len ? (const char*)s + s->offset : nullptr;
}

u64 ui_font_page_bytes(const UIFontBlobAsset* index) {
  return (u64)(index->atlas.width * index->atlas.height) * 4;
}

b32 ui_font_drawable(const UIFontSlot* slot) {
  if (!slot->index) return 0;
  if (slot->runtime || page_path_count(slot->index) == 0) return 1;
  return slot->first_page_drawn;
}

static u64 texture_bits(GpuTexture t) { return (u64)t.idx | (u64)t.gen << 32; }
static GpuTexture texture_of(u64 bits) { return GpuTexture{(u32)bits, (u32)(bits >> 32)}; }
static b32 texture_ready(GpuTexture t) { return t.gen != 0 && gpu_texture_is_ready(t); }

// Without a GPU device nothing is drawn and nothing waits on a texture.
b32 ui_font_glyph_ready(UISystem* ui, const UIGlyphHit* hit) {
  UIFontSlot* s = hit->slot;
  const b32 device = gpu_has_device();
  if (FontRuntime* face = s->runtime) {
    if (face->glyph_state[hit->row] != FONT_GLYPH_RESIDENT) {
      font_runtime_request_glyph(face, hit->row);
      return 0;
    }
    if (!hit->glyph->resident || !device) return 1;
    return texture_ready(font_runtime_page_texture(face, hit->glyph->page));
  }
  // A glyph without a cell (a space) has nothing to wait for.
  if (!hit->glyph->resident) return 1;
  // A page the index names no blob for never arrives: nothing to wait for.
  if (hit->glyph->page >= page_path_count(s->index)) return 1;
  if (!s->pages_ready) ui_font_pages_init(ui, s);
  UIFontPage* page = &s->pages[hit->glyph->page];
  page->last_used = ui->frame_counter;
  if (page->state == UI_PAGE_NOT_LOADED) page->state = UI_PAGE_WANTED;
  return page->state == UI_PAGE_RESIDENT && (!device || texture_ready(texture_of(page->texture)));
}

void ui_font_pages_init(UISystem* ui, UIFontSlot* slot) {
  u32 n = page_path_count(slot->index);
  if (n == 0) n = 1;
  slot->page_count = n;
  slot->pages = (UIFontPage*)arena_push(ui->system_arena, (u64)n * sizeof(UIFontPage), 8, 1);
  slot->page_requests = (UIFontPageRequest*)arena_push(ui->system_arena, (u64)n * sizeof(UIFontPageRequest), 8, 1);
  slot->pages[0].pinned = 1;
  slot->pages_ready = 1;
}

static void page_request(UISystem* ui, UIFontSlot* slot, u32 page) {
  const char* path = page_path(slot->index, page);
  if (!path) return;
  UIFontPageRequest* r = &slot->page_requests[page];
  r->system = ui;
  r->slot = slot;
  r->page = page;
  slot->pages[page].state = UI_PAGE_LOADING;
  AssetRequestDesc d = {};
  d.path = path;
  d.on_ready = ui_font_page_ready;
  d.type_name = "UIFontPageBlobAsset";
  d.user = r;
  slot->pages[page].asset = asset_request(ui->assets, &d);
}

void ui_font_page_ready(const AssetReadyEvent* e) {
  UIFontPageRequest* r = (UIFontPageRequest*)e->user;
  const UIFontPageBlobAsset* blob = (const UIFontPageBlobAsset*)e->data;
  if (!r || !blob) return;
  UISystem* ui = r->system;
  UIFontPage* page = &r->slot->pages[r->page];
  u32 bytes = 0;
  const void* pixels = font_blob_elements(&blob->pixels, 1, "u8", &bytes);
  GpuTexture t = {};
  if (pixels && bytes >= (u64)blob->width * blob->height * 4 && gpu_has_device()) {
    GpuTextureDesc td = {};
    td.data = pixels;
    td.data_size = bytes;
    td.data_type = 5;  // RGBA8, linear: distances, not colours
    td.width = blob->width;
    td.height = blob->height;
    t = gpu_make_texture(&td);
  }
  page->texture = texture_bits(t);
  page->state = UI_PAGE_RESIDENT;
  page->last_used = ui->frame_counter;
  ui->font_generation++;
  if (!page->pinned) ui->fonts.resident_page_bytes += ui_font_page_bytes(r->slot->index);
}

static void retire_page(UISystem* ui, UIFontPage* page) {
  UIFontSlotPool* p = &ui->fonts;
  if (p->retired_count == p->retired_capacity) {
    const u32 grown = p->retired_capacity * 2;
    UIRetiredPage* more = (UIRetiredPage*)arena_push(p->retire_arena, (u64)grown * sizeof(UIRetiredPage), 8, 1);
    memcpy(more, p->retired, (u64)p->retired_count * sizeof(UIRetiredPage));
    p->retired = more;
    p->retired_capacity = grown;
  }
  p->retired[p->retired_count++] = UIRetiredPage{page->texture, page->asset, ui->frame_counter + 3};
}

void ui_font_pages_evict(UISystem* ui) {
  const u64 budget = ui->font_page_budget ? ui->font_page_budget : UI_PAGE_BUDGET_DEFAULT;
  HandleArray<UIFontSlot>* a = &ui->fonts.slots;
  while (ui->fonts.resident_page_bytes > budget) {
    UIFontSlot* best_slot = nullptr;
    UIFontPage* best = nullptr;
    for (u32 i = 0; i < a->count; ++i) {
      UIFontSlot* s = &a->dense[i];
      if (!s->pages_ready) continue;
      for (u32 k = 0; k < s->page_count; ++k) {
        UIFontPage* pg = &s->pages[k];
        if (pg->state != UI_PAGE_RESIDENT || pg->pinned || pg->last_used + 3 >= ui->frame_counter) continue;
        if (!best || pg->last_used < best->last_used) {
          best = pg;
          best_slot = s;
        }
      }
    }
    if (!best) return;
    retire_page(ui, best);
    const u64 bytes = ui_font_page_bytes(best_slot->index);
    ui->fonts.resident_page_bytes = ui->fonts.resident_page_bytes > bytes ? ui->fonts.resident_page_bytes - bytes : 0;
    best->state = UI_PAGE_NOT_LOADED;
    best->texture = 0;
    best->asset = 0;
  }
}

// Retired pages whose three frames have passed give back their texture and asset.
static void release_retired(UISystem* ui) {
  UIFontSlotPool* p = &ui->fonts;
  u32 kept = 0;
  for (u32 i = 0; i < p->retired_count; ++i) {
    UIRetiredPage r = p->retired[i];
    if (r.release_frame > ui->frame_counter) {
      p->retired[kept++] = r;
      continue;
    }
    if (texture_of(r.texture).gen != 0) gpu_destroy_texture(texture_of(r.texture));
    if (ui->assets && r.asset >= (1ull << 32)) asset_release(ui->assets, r.asset);
  }
  p->retired_count = kept;
}

// The GPU goes before the UI does: every page texture, resident or waiting out its frames, is
// destroyed now, and the pages fall back to not loaded.
void ui_font_pages_release_gpu(UISystem* ui) {
  UIFontSlotPool* p = &ui->fonts;
  for (u32 i = 0; i < p->retired_count; ++i)
    if (texture_of(p->retired[i].texture).gen != 0) gpu_destroy_texture(texture_of(p->retired[i].texture));
  for (u32 i = 0; i < p->retired_count; ++i) p->retired[i].texture = 0;
  HandleArray<UIFontSlot>* a = &p->slots;
  for (u32 i = 0; i < a->count; ++i) {
    UIFontSlot* s = &a->dense[i];
    for (u32 k = 0; s->pages_ready && k < s->page_count; ++k) {
      UIFontPage* pg = &s->pages[k];
      if (texture_of(pg->texture).gen != 0) gpu_destroy_texture(texture_of(pg->texture));
      pg->texture = 0;
    }
    // A run-time face's pages too: the face outlives the device (its pixels stay in its copies).
    for (u32 k = 0; s->runtime && k < s->runtime->page_count; ++k) {
      GpuTexture* t = &s->runtime->page_textures[k];
      if (t->gen != 0) gpu_destroy_texture(*t);
      *t = GpuTexture{};
    }
  }
}

void ui_fonts_frame(UISystem* ui) {
  release_retired(ui);
  HandleArray<UIFontSlot>* a = &ui->fonts.slots;
  for (u32 i = 0; i < a->count; ++i) {
    UIFontSlot* s = &a->dense[i];
    if (!s->index) continue;
    if (s->runtime) {
      if (font_runtime_commit(s->runtime) > 0) ui->font_generation++;
      continue;
    }
    if (!ui->assets) continue;
    if (!s->pages_ready) {
      ui_font_pages_init(ui, s);
      s->pages[0].last_used = ui->frame_counter;
      if (s->pages[0].state == UI_PAGE_NOT_LOADED) s->pages[0].state = UI_PAGE_WANTED;
    }
    for (u32 k = 0; k < s->page_count; ++k)
      if (s->pages[k].state == UI_PAGE_WANTED) page_request(ui, s, k);
    // The first page resident makes the font drawable: texts that waited on the default font
    // are measured again with it, before this frame's layout.
    if (!s->first_page_drawn && s->pages[0].state == UI_PAGE_RESIDENT) {
      s->first_page_drawn = 1;
      ui_reset_measure_cache(ui);
    }
  }
  ui_font_pages_evict(ui);
}

// Batches the first font step runs: enough for every glyph queued when the UI was made.
static u32 first_step_batches(UISystem* ui) {
  u32 queued = 0;
  HandleArray<UIFontSlot>* a = &ui->fonts.slots;
  for (u32 i = 0; i < a->count; ++i)
    if (FontRuntime* face = a->dense[i].runtime) queued = face->queue_count > queued ? face->queue_count : queued;
  const u32 batches = (queued + FONT_RUNTIME_BATCH - 1) / FONT_RUNTIME_BATCH;
  return batches > 1 ? batches : 1;
}

void ui_update_fonts(UISystem* ui) {
  if (!ui) return;
  ThreadContext* t = tctx_lane();
  const b32 lane0 = !t || is_main_thread();
  // Lane 0 counts the faces and the batches before any lane walks them: a face made during lane
  // 0's layout joins next frame, so every lane enters the same faces' barriers.
  if (lane0) {
    ui->fonts.update_count = ui->fonts.slots.count;
    ui->fonts.update_batches = ui->fonts.startup_glyphs ? first_step_batches(ui) : 1;
    ui->fonts.startup_glyphs = 0;
  }
  font_lanes_meet();
  const u32 n = ui->fonts.update_count;
  for (u32 b = 0; b < ui->fonts.update_batches; ++b) {
    // A batch after the first needs the one before committed: lane 0 packs it now rather than
    // in the next UI frame, and the lanes meet before the next batch.
    if (b > 0) {
      if (lane0)
        for (u32 i = 0; i < n; ++i)
          if (FontRuntime* face = ui->fonts.slots.dense[i].runtime)
            if (font_runtime_commit(face) > 0) ui->font_generation++;
      font_lanes_meet();
    }
    for (u32 i = 0; i < n; ++i)
      if (FontRuntime* face = ui->fonts.slots.dense[i].runtime) font_runtime_generate(face);
  }
}

FontRuntime* ui_font_runtime(UISystem* ui, u32 font_id) {
  if (!ui || font_id >= ui->fonts.slots.count) return nullptr;
  return ui->fonts.slots.dense[font_id].runtime;
}

// Font 0's printable ASCII is queued as the UI is made, and the first font step makes all of it,
// so the first frame's texts draw (a glyph first asked for by a text is made a frame later).
static void request_startup_glyphs(UISystem* ui, FontRuntime* face) {
  for (u32 cp = 0x20; cp <= 0x7E; ++cp) {
    const i32 row = font_index_find_glyph(face->index, cp);
    if (row >= 0) font_runtime_request_glyph(face, (u32)row);
  }
  ui->fonts.startup_glyphs = face->queue_count > 0;
}

// Font 0, the last thing ui_create sets up.
void ui_fonts_default(UISystem* ui, const char* default_font) {
  if (default_font) {
    ui_load_font(ui, default_font);
    return;
  }
  Arena* arena = nullptr;
  OsFont* font = ui_open_system_font(nullptr, &arena);
  if (!font) {
    ui_load_font(ui, "engine/fonts/inter/Inter-Regular.qna");
    return;
  }
  const u64 handle = ui_font_from_os(ui, font, arena, ui->font_cache_dir[0] ? ui->font_cache_dir : nullptr);
  UIFontSlot* slot = handle_array_get(&ui->fonts.slots, handle);
  if (slot && slot->runtime) request_startup_glyphs(ui, slot->runtime);
}
