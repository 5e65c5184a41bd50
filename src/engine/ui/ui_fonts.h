// The UI's font slots: each holds one font index, here the index of a run-time face made from an
// installed font. A slot's dense position is the UI font id; records never move.
#pragma once

#include "base/base.h"
#include "lib/handle.h"
#include "lib/memory.h"

struct FontRuntime;
struct OsFont;
struct OsFontDesc;
struct UIFontBlobAsset;
struct UIFontPage;
struct UIFontPageRequest;
struct UISystem;

struct UIFontSlot {
  const char* path;  // cooked index path; null for run-time faces
  UIFontBlobAsset* index;
  UIFontPage* pages;
  UIFontPageRequest* page_requests;
  u32 page_count;
  b32 pages_ready;
  FontRuntime* runtime;
  u64 os_hash;
  u64 family;
  u32 style_key;
};

struct UIFontSlotPool {
  HandleArray<UIFontSlot> slots;
  Arena* arena;  // "ui: fonts", reserved for the pool's maximum
  Allocator allocator;
  u32 update_count;  // faces ui_update_fonts walks this frame, read by lane 0 before its barrier
};

// Step 4 of ui_create: the pool with font_slots records (0: 32), growing to max(font_slots, 1024).
void ui_fonts_init(UISystem* ui, u32 font_slots);
// 1 when a slot may be inserted (the pool grown if needed); else the all-slots ERROR and 0.
b32 ui_font_slot_reserve(UISystem* ui);
// A fresh font_runtime_arena and the installed font the descriptor asks for (null: the UI font);
// null (and no arena) when the system has none.
OsFont* ui_open_system_font(const OsFontDesc* desc, Arena** out_arena);
// A run-time face in a new slot; 0 when the face cannot be made or no slot is free.
u64 ui_load_font_runtime_os(UISystem* ui, OsFont* font, Arena* arena, const char* cache_dir, u64 key);
// The slot of an equal installed font when one has a face (the new font and arena released),
// else a new run-time face keyed by the font's content hash.
u64 ui_font_from_os(UISystem* ui, OsFont* font, Arena* arena, const char* cache_dir);
// The upkeep of ui_begin_frame: every face commits its finished glyphs.
void ui_fonts_frame(UISystem* ui);
// Every lane, each frame: the faces generate their queued glyphs.
void ui_update_fonts(UISystem* ui);
// Step 12 of ui_create: font 0, the system's UI font as a run-time face.
void ui_fonts_default(UISystem* ui, const char* default_font);
// The face of a font id (dense slot position), or null.
FontRuntime* ui_font_runtime(UISystem* ui, u32 font_id);
