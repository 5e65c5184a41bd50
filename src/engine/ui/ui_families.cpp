// Font families: cooked families loaded through the asset system, OS-backed families that ask
// the platform for the face of each style on demand, and the style resolution of both.
#include <string.h>

#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/ui/ui.h"
#include "lib/log.h"
#include "os/os_font.h"


// Keeps font families in a handle array and turns a family handle plus a style key into a style
// with a font. Cooked families start empty and are filled when their asset arrives; OS-backed ones
// gain a style each time a new one is asked for. ui_family_style is where both paths meet: it
// picks the nearest cooked style or resolves an exact OS style. A key packs weight in its low 16
// bits, then italic and width in a byte each. Slots are reserved before every add, since records
// are referred to by raw pointers and must not move.
UIFontFamily* ui_family_get(UISystem* ui, u64 family) { return handle_array_get(&ui->fonts.families, family); }

u64 ui_load_family(UISystem* ui, const char* path) {
  if (!ui->assets) QN_FAIL("ui_load_family: pass an AssetSystem to ui_create to load families");
  if (!ui_family_slot_reserve(ui)) return 0;
  UIFontFamily zero;
  memset(&zero, 0, sizeof zero);
  // The handle is returned before the asset has loaded; until then the family has no styles and
  // ui_family_style gives null for it.
  const u64 handle = handle_array_add(&ui->fonts.families, zero);
  UIFontFamily* family = ui_family_get(ui, handle);
  family->system = ui;
  AssetRequestDesc r = {};
  r.path = path;
  r.on_ready = ui_family_loaded;
  r.type_name = "UIFontFamilyBlobAsset";
  // The load callback receives this raw pointer, so the record must stay in place;
  // ui_family_slot_reserve fails hard if growth moves the block.
  r.user = family;
  family->asset = asset_request(ui->assets, &r);
  QN_LOG_INFO("ui", "ui: font family % requested", path);
  return handle;
}

// A cooked family blob carries no name of its own: the family is named after its file
// ("rajdhani" for ".../rajdhani.qnt").
static void family_name_from_path(String64Bytes* out, const char* path) {
  const char* start = path ? path : "";
  // Each separator moves the start, so the last one wins. The name then ends at the first dot:
  // "a.b.qnt" gives "a".
  for (const char* c = start; *c; ++c)
    if (*c == '/' || *c == '\\') start = c + 1;
  u32 n = 0;
  while (start[n] && start[n] != '.') n++;
  string64_from_bytes(out, start, n < 63 ? n : 63);
}

void ui_family_fill(UISystem* ui, UIFontFamily* family, const void* data, const char* path) {
  const UIFontFamilyBlobAsset* blob = (const UIFontFamilyBlobAsset*)data;
  u32 n = 0;
  const FontStyleEntry* styles = nullptr;
  // A blob whose entry size differs from this build's struct is treated as having no styles rather
  // than being misread.
  if (blob && blob->styles.size && blob->styles.type_size == sizeof(FontStyleEntry))
    styles = blob_array<FontStyleEntry>(&blob->styles, "FontStyleEntry", &n);
  if (!styles) n = 0;
  if (n > UI_FAMILY_STYLES) n = UI_FAMILY_STYLES;
  memset(family->styles, 0, sizeof family->styles);
  for (u32 i = 0; i < n; ++i) {
    UIFontStyle* s = &family->styles[i];
    // For example 0x050102BC unpacks to weight 700, italic 1 and width 5. The font handle stays 0
    // here and is made on first use by ui_family_style.
    const u32 key = styles[i].style;
    s->weight = (u16)(key & 0xFFFF);
    s->italic = (u8)(key >> 16);
    s->width = (u8)(key >> 24);
    s->font_asset = (u64)styles[i].font.handle[0] | (u64)styles[i].font.handle[1] << 32;
  }
  family->style_count = n;
  family_name_from_path(&family->name, path);
  // Texts measured before the styles arrived must be measured again.
  ui_reset_measure_cache(ui);
}

void ui_family_loaded(const AssetReadyEvent* e) {
  UIFontFamily* family = (UIFontFamily*)e->user;
  if (!family) return;
  UISystem* ui = family->system;
  const char* path = ui && ui->assets ? asset_get_path(ui->assets, e->handle) : nullptr;
  ui_family_fill(ui, family, e->data, path);
  QN_LOG_INFO("ui", "ui: font family % loaded (% styles)", family->name.value, family->style_count);
}

u64 ui_family_register_os(UISystem* ui, const char* name, const char* cache_dir) {
  if (!ui_family_slot_reserve(ui)) return 0;
  UIFontFamily zero;
  memset(&zero, 0, sizeof zero);
  // No face is opened here; ui_family_resolve does that per style. A null name is kept as null in
  // system_name, and only the display name falls back to "os-system".
  zero.os_backed = 1;
  zero.system = ui;
  // The caller's strings may be temporary: the family keeps copies.
  zero.system_name = ui_system_copy(ui, name);
  zero.cache_dir = ui_system_copy(ui, cache_dir);
  string64_from_cstr(&zero.name, name ? name : "os-system");
  return handle_array_add(&ui->fonts.families, zero);
}

u64 ui_default_family(UISystem* ui) {
  if (!ui->fonts.default_family_made) {
    ui->fonts.default_family = ui_family_register_os(ui, nullptr, nullptr);
    // A failed registration leaves the flag at 0, so the next call tries again.
    ui->fonts.default_family_made = ui->fonts.default_family != 0;
  }
  return ui->fonts.default_family;
}

// Subtracting the smaller value keeps the unsigned result from wrapping: 400 and 700 are 300 apart
// in either order.
static u32 distance(u32 a, u32 b) { return a > b ? a - b : b - a; }

// Matches by width first, then italic, then weight, so an italic in a more distant width loses to
// an upright in the nearest one. Null is returned only for a family without styles.
UIFontStyle* ui_family_match_style(UIFontFamily* family, u32 key) {
  if (!family->style_count) return nullptr;
  const u32 weight = (key & 0xFFFF) ? (key & 0xFFFF) : 400;
  const u32 width = (key >> 24) ? (key >> 24) : 5;
  const u8 italic = (u8)(key >> 16);
  u32 best_width = ~0u;
  for (u32 i = 0; i < family->style_count; ++i) {
    const u32 d = distance(family->styles[i].width, width);
    if (d < best_width) best_width = d;
  }
  UIFontStyle* winners[2] = {nullptr, nullptr};  // italic matching, other
  for (u32 i = 0; i < family->style_count; ++i) {
    UIFontStyle* s = &family->styles[i];
    if (distance(s->width, width) != best_width) continue;
    UIFontStyle** w = &winners[s->italic == italic ? 0 : 1];
    const u32 sw = s->weight ? s->weight : 400;
    if (!*w) {
      *w = s;
      continue;
    }
    const u32 kw = (*w)->weight ? (*w)->weight : 400;
    const u32 ds = distance(sw, weight), dk = distance(kw, weight);
    // On equal distance the lighter style wins: a request for 500 with 400 and 600 available picks
    // 400.
    if (ds < dk || (ds == dk && sw < kw)) *w = s;
  }
  return winners[0] ? winners[0] : winners[1];
}

UIFontStyle* ui_family_resolve(UISystem* ui, UIFontFamily* family, u32 key) {
  u32 weight = (key & 0xFFFF) ? (key & 0xFFFF) : 400;
  // Weights are rounded to hundreds so that close requests share one face: 449 becomes 400 and 450
  // becomes 500. The clamps below catch 0 and values above 900.
  weight = (weight + 50) / 100 * 100;
  if (weight < 100) weight = 100;
  if (weight > 900) weight = 900;
  const u8 italic = ((key >> 16) & 0xFF) != 0;
  u32 width = key >> 24;
  if (width == 0) width = 5;
  if (width > 9) width = 9;
  for (u32 i = 0; i < family->style_count; ++i) {
    UIFontStyle* s = &family->styles[i];
    if (s->weight == weight && s->italic == italic && s->width == width) return s;
  }
  if (family->style_count >= UI_FAMILY_STYLES) {
    QN_LOG_ERROR("ui", "ui_family_resolve: os-backed family style cache full");
    return nullptr;
  }
  OsFontDesc desc = {};
  desc.family = family->system_name;
  desc.weight = (u16)weight;
  desc.italic = italic;
  desc.stretch = (u8)(width == 5 ? 0 : width);
  desc.bold = weight >= 600;
  Arena* arena = nullptr;
  OsFont* face = ui_open_system_font(&desc, &arena);
  if (!face) {
    QN_LOG_ERROR("ui", "ui_family_resolve: os_font_open_system failed for family %",
                 family->system_name ? family->system_name : "<system>");
    return nullptr;
  }
  const char* cache = family->cache_dir ? family->cache_dir : ui->font_cache_dir;
  // If a slot already holds the same face, ui_font_from_os releases this one with its arena and
  // returns the existing handle, so two styles may share a font.
  const u64 font = ui_font_from_os(ui, face, arena, cache && cache[0] ? cache : nullptr);
  if (!font) return nullptr;
  // The count grows only once a font exists, so a failure leaves no half-made style and a later
  // call can retry.
  UIFontStyle* s = &family->styles[family->style_count++];
  memset(s, 0, sizeof *s);
  s->weight = (u16)weight;
  s->italic = italic;
  s->width = (u8)width;
  s->font = font;
  return s;
}

UIFontStyle* ui_family_style(UISystem* ui, u64 handle, u32 key) {
  UIFontFamily* family = ui_family_get(ui, handle);
  if (!family) return nullptr;
  if (family->os_backed) return ui_family_resolve(ui, family, key);
  UIFontStyle* s = ui_family_match_style(family, key);
  // An empty upper half means the style has no font yet. If making it fails the handle stays 0,
  // and the next call tries again.
  if (s && s->font < (1ull << 32)) s->font = ui_font_from_asset(ui, s->font_asset);
  return s;
}
