// The UI's font slots and font families. A slot holds one font index: a cooked index loaded
// through the asset system with its glyph pages on demand, or the index of a run-time face made
// from an installed font. A slot's dense position is the UI font id; records never move and are
// never removed. Families group fonts by weight, italic and width: a cooked family lists cooked
// fonts, an OS-backed family asks the platform for the face of each style it is asked for.
#pragma once

#include "base/base.h"
#include "lib/handle.h"
#include "lib/memory.h"
#include "lib/string_builder.h"

struct FontRuntime;
struct OsFont;
struct OsFontDesc;
struct UIFontBlobAsset;
struct UISystem;
struct AssetReadyEvent;
struct MsdfGlyph;

// One glyph page of a cooked font. States: 0 not loaded, 1 wanted, 2 loading, 3 resident.
struct UIFontPage {
  u64 texture;  // GpuTexture as idx | gen << 32
  u64 asset;
  u32 state;
  u32 last_used;  // UI frame counter
  b32 pinned;     // page 0: never evicted, not counted in the budget
};

// The user value of a page's asset request.
struct UIFontPageRequest {
  UISystem* system;
  struct UIFontSlot* slot;
  u32 page;
};

// An evicted page waiting until its release frame before its texture and asset go.
struct UIRetiredPage {
  u64 texture;
  u64 asset;
  u32 release_frame;
};

enum UIFontPageState : u32 {
  UI_PAGE_NOT_LOADED = 0,
  UI_PAGE_WANTED = 1,
  UI_PAGE_LOADING = 2,
  UI_PAGE_RESIDENT = 3,
};

#define UI_FAMILY_STYLES 16u
#define UI_STYLE_FALLBACKS 8u
#define UI_DEFAULT_FAMILY_SLOT 63u
#define UI_PAGE_BUDGET_DEFAULT 25165824u

struct UIFallbackFont {
  u64 font;
  u8 candidate;
  u8 reserved[3];
};

struct UIFontStyle {
  u16 weight;  // 0 counts as 400
  u8 italic;
  u8 width;         // stretch 1-9; 0 counts as 5
  u64 font_asset;   // the cooked style's index asset; 0 for OS-backed styles
  u64 font;         // UI font handle; 0 until made
  u32 fallback_count;
  UIFallbackFont fallbacks[UI_STYLE_FALLBACKS];
  u8 next_candidate;
  u8 reserved[3];
};

struct UIFontFamily {
  String64Bytes name;
  u32 style_count;
  UIFontStyle styles[UI_FAMILY_STYLES];
  u64 asset;
  b32 os_backed;
  const char* system_name;  // copied into the system arena; null asks for the UI font
  const char* cache_dir;    // copied; null uses the system's
  UISystem* system;         // the owner, for the ready event of a cooked family
};

// Style key: weight bits 0-15, italic bits 16-23, width bits 24-31.
static inline u32 ui_style_key(u32 weight, u32 italic, u32 width) {
  return (weight & 0xFFFFu) | (italic & 0xFFu) << 16 | (width & 0xFFu) << 24;
}

// The fallback faces the platform gave per (family, style, code point); font 0 = none.
struct UIFallbackEntry {
  u64 key;
  u64 font;
};
struct UIFallbackCache {
  UIFallbackEntry* entries;
  u32 count;
  u32 capacity;
  u32* buckets;  // pairs (hash, entry index); all ones = empty
  u32 bucket_count;
};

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
  UISystem* system;  // the owner, for the ready events of the slot's assets
  b32 first_page_drawn;  // a cooked font's pinned first page was resident by this frame's start
};

struct UIFontSlotPool {
  HandleArray<UIFontSlot> slots;
  Arena* arena;  // "ui: fonts", reserved for the pool's maximum
  Allocator allocator;
  u32 update_count;  // faces ui_update_fonts walks this frame, read by lane 0 before its barrier
  u32 update_batches;  // glyph batches each face generates this frame, set with update_count
  b32 startup_glyphs;  // font 0's glyphs were queued at creation: the first font step makes them all
  // families
  HandleArray<UIFontFamily> families;
  Arena* family_arena;  // "ui: font families"
  Allocator family_allocator;
  // pages
  Arena* retire_arena;  // "ui: font page retire"
  UIRetiredPage* retired;
  u32 retired_count;
  u32 retired_capacity;
  u64 resident_page_bytes;
  // the default OS family ("os-system")
  u64 default_family;
  b32 default_family_made;
  UIFallbackCache fallback;
};

// 1 when the slot's font can draw: a run-time face, or a cooked index whose first (pinned) glyph
// page is resident, or that names no page. Cooked pages load after their
// index, so a family's style is drawable a few frames after the family arrives.
b32 ui_font_drawable(const UIFontSlot* slot);

// What a text's font id resolves to.
struct UIFontChoice {
  UIFontSlot* slot;  // null when the font has no index
  UIFontFamily* family;
  u64 family_handle;
  UIFontStyle* style;  // texts with a style get code-point fallback
};

// A glyph found for a code point: its row, the row number and the slot the row belongs to.
struct UIGlyphHit {
  const MsdfGlyph* glyph;
  u32 row;
  UIFontSlot* slot;
};

// For ui_create: the font slot pool with font_slots records (0: 32), growing to max(font_slots, 1024).
void ui_fonts_init(UISystem* ui, u32 font_slots);
// The pool's end: every run-time face is destroyed (its cache flushed), then the pool's arenas.
// The cooked fonts' data belongs to the asset system.
void ui_fonts_destroy(UISystem* ui);
// 1 when a slot may be inserted (the pool grown if needed); else the all-slots ERROR and 0.
b32 ui_font_slot_reserve(UISystem* ui);
b32 ui_family_slot_reserve(UISystem* ui);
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
// Every lane, each frame: the faces generate a batch of their queued glyphs (the first step after
// creation as many batches as font 0's start-up glyphs need, committing between them).
void ui_update_fonts(UISystem* ui);
// The last step of ui_create: font 0 (the cooked index asked for, else the system's UI font as a
// run-time face, else the engine's cooked default font).
void ui_fonts_default(UISystem* ui, const char* default_font);

// A copy of a caller's string in the system arena (null stays null).
const char* ui_system_copy(UISystem* ui, const char* text);

// ---- cooked fonts and pages ------------------------------------------------------------------

// A cooked index through the asset system; the same path (pointer or text) gives the same font.
u64 ui_load_font(UISystem* ui, const char* path);
// The slot holding an asset's index (no run-time face), else a new one.
u64 ui_font_from_asset(UISystem* ui, u64 asset);
// 1 when every array of the index has this engine's record size; else the older-engine ERROR.
b32 ui_font_index_check(const UIFontBlobAsset* index);
void ui_font_index_ready(const AssetReadyEvent* event);
// Texts of this system are measured again (a font or family arrived).
void ui_reset_measure_cache(UISystem* ui);
void ui_font_page_ready(const AssetReadyEvent* event);
void ui_font_pages_init(UISystem* ui, UIFontSlot* slot);
void ui_font_pages_evict(UISystem* ui);
// Destroys every font page texture (before the GPU device goes).
void ui_font_pages_release_gpu(UISystem* ui);
// Bytes one non-pinned resident page of the index counts against the budget.
u64 ui_font_page_bytes(const UIFontBlobAsset* index);

// ---- families --------------------------------------------------------------------------------

u64 ui_load_family(UISystem* ui, const char* path);
void ui_family_loaded(const AssetReadyEvent* event);
// Fills a family's styles from a cooked family blob (at most 16, in file order).
void ui_family_fill(UISystem* ui, UIFontFamily* family, const void* blob, const char* path);
u64 ui_family_register_os(UISystem* ui, const char* name, const char* cache_dir);
UIFontFamily* ui_family_get(UISystem* ui, u64 family);
UIFontStyle* ui_family_style(UISystem* ui, u64 family, u32 key);
UIFontStyle* ui_family_resolve(UISystem* ui, UIFontFamily* family, u32 key);
UIFontStyle* ui_family_match_style(UIFontFamily* family, u32 key);
// The system's "os-system" family, made on first need.
u64 ui_default_family(UISystem* ui);

// ---- text measurement -------------------------------------------------------------------------

UIFontChoice ui_font_choose(UISystem* ui, u16 font_id, u32* out_slot_index);
void ui_font_line_metrics(const UIFontBlobAsset* index, f32 size, f32* ascent, f32* descent);
f32 ui_measure_run(UISystem* ui, const UIFontChoice* choice, const u8* bytes, u32 length, f32 size, f32 spacing,
                   f32* ascent, f32* descent);
const MsdfGlyph* ui_font_find_glyph(const UIFontBlobAsset* index, u32 codepoint);
f32 ui_font_kerning(const UIFontBlobAsset* index, u32 left, u32 right);
b32 ui_codepoint_ignorable(u32 codepoint);
// A glyph for a code point missing from the choice's font, from a fallback font; 0 when none.
b32 ui_glyph_fallback(UISystem* ui, const UIFontChoice* choice, u32 codepoint, UIGlyphHit* out);
// The glyph a text draws for a code point (its font, fallback, missing-glyph row); 0 when the
// code point is skipped (malformed, ignorable, a control, no row at all).
b32 ui_text_glyph(UISystem* ui, const UIFontChoice* choice, u32 codepoint, UIGlyphHit* out);
// The glyphs of a UTF-8 run in order, each with its kerning (em) against the glyph before it:
// none after a skipped code point or across a change of font.
struct UIGlyphWalk {
  const u8* bytes;
  u32 length;
  u32 at;
  UIGlyphHit previous;
};
b32 ui_glyph_walk_next(UISystem* ui, const UIFontChoice* choice, UIGlyphWalk* walk, UIGlyphHit* hit, f32* kerning);
// Whether a glyph found for a text can be drawn this frame; one that cannot is asked for (its
// cooked page wanted, its run-time bitmap queued for the lanes).
b32 ui_font_glyph_ready(UISystem* ui, const UIGlyphHit* hit);
// The font id a text is set in this frame: its own while it names a family (a family's style)
// whose fonts can draw every glyph of the text now, else font 0 until they can. The glyphs that
// cannot be drawn yet are asked for (cooked pages wanted, run-time glyphs queued), so the text
// takes its family a few frames later; the layout measures it again then, its font id changed.
u16 ui_text_drawable_font_id(UISystem* ui, u16 font_id, const char* chars, u32 length);
// The fallback-face cache of the system.
u64* ui_fallback_lookup(UIFallbackCache* cache, u64 key);
void ui_fallback_insert(UISystem* ui, u64 key, u64 font);
// The face of a font id (dense slot position), or null.
FontRuntime* ui_font_runtime(UISystem* ui, u32 font_id);
