// The font slot pool and the run-time faces of the UI: system fonts opened as faces, their
// commits in each UI frame and their glyph generation on every lane.
#include "engine/ui/ui_fonts.h"

#include "engine/font/font_runtime.h"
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
}

b32 ui_font_slot_reserve(UISystem* ui) {
  HandleArray<UIFontSlot>* a = &ui->fonts.slots;
  if (!a->allocator) return 0;
  if (a->count >= a->max_capacity) {
    QN_LOG_ERROR("ui", "ui: all % font slots are in use; the font is not loaded", a->max_capacity);
    return 0;
  }
  if (a->free_head == HANDLE_ARRAY_NO_FREE_SLOT && a->high_water >= a->capacity) {
    void* before = a->block;
    handle_array_grow_block(a->allocator, sizeof(UIFontSlot), &a->block, &a->capacity, a->max_capacity);
    handle_array_bind_block(a);
    if (before && a->block != before) QN_FAIL("ui: font slots moved on growth");
  }
  return 1;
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

void ui_fonts_frame(UISystem* ui) {
  HandleArray<UIFontSlot>* a = &ui->fonts.slots;
  for (u32 i = 0; i < a->count; ++i)
    if (a->dense[i].index && a->dense[i].runtime && font_runtime_commit(a->dense[i].runtime) > 0)
      ui->font_generation++;
}

void ui_update_fonts(UISystem* ui) {
  if (!ui) return;
  ThreadContext* t = tctx_lane();
  // Lane 0 counts the faces before any lane walks them: a face made during lane 0's layout
  // joins next frame, so every lane enters the same faces' barriers.
  if (!t || is_main_thread()) ui->fonts.update_count = ui->fonts.slots.count;
  font_lanes_meet();
  const u32 n = ui->fonts.update_count;
  for (u32 i = 0; i < n; ++i)
    if (FontRuntime* face = ui->fonts.slots.dense[i].runtime) font_runtime_generate(face);
}

FontRuntime* ui_font_runtime(UISystem* ui, u32 font_id) {
  if (!ui || font_id >= ui->fonts.slots.count) return nullptr;
  return ui->fonts.slots.dense[font_id].runtime;
}

// Step 12 of ui_create: font 0.
void ui_fonts_default(UISystem* ui, const char* default_font) {
  if (default_font) {
    // Cooked font indexes are not loaded yet: the default font stays unset.
    QN_LOG_WARN("ui", "ui: cooked fonts are not loaded yet; % is not loaded", default_font);
    return;
  }
  Arena* arena = nullptr;
  OsFont* font = ui_open_system_font(nullptr, &arena);
  if (!font) {
    QN_LOG_WARN("ui", "ui: cooked fonts are not loaded yet; % is not loaded", "engine/fonts/inter/Inter-Regular.qna");
    return;
  }
  ui_font_from_os(ui, font, arena, ui->font_cache_dir[0] ? ui->font_cache_dir : nullptr);
}
