// Text measurement: the font a text's font id names, line metrics at a size, run widths with
// letter spacing and kerning, the code points that are never drawn, and the per-code-point
// fallback to another font when the text's font lacks a glyph.
#include <string.h>

#include "engine/font/font_blob.h"
#include "engine/font/font_runtime.h"
#include "engine/ui/ui.h"
#include "lib/log.h"
#include "base/os_clock.h"
#include "os/os_font.h"

// ---- glyphs, kerning, line metrics ------------------------------------------------------------

const MsdfGlyph* ui_font_find_glyph(const UIFontBlobAsset* index, u32 codepoint) {
  // A null index and a code point the font lacks both give row -1, and so a null glyph.
  const i32 row = index ? font_index_find_glyph(index, codepoint) : -1;
  if (row < 0) return nullptr;
  // The offset counts from the address of the glyphs field itself, not from the start of the
  // index; glyph_row has to use the same base.
  return (const MsdfGlyph*)((const u8*)&index->glyphs + index->glyphs.offset) + row;
}

f32 ui_font_kerning(const UIFontBlobAsset* index, u32 left, u32 right) { return font_index_kerning(index, left, right); }

// The inverse of the lookup above; g must point into this index's own table. Kerning and glyph
// requests work with the row number.
static u32 glyph_row(const UIFontBlobAsset* index, const MsdfGlyph* g) {
  return (u32)(g - (const MsdfGlyph*)((const u8*)&index->glyphs + index->glyphs.offset));
}

// True for code points that take no glyph and no advance, such as the soft hyphen, zero-width
// joiners, direction marks and variation selectors. The first test lets ASCII text leave at once.
b32 ui_codepoint_ignorable(u32 c) {
  if (c < 0x00AD) return 0;
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5) ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Rounds halves away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3, where a plain
// floor(v + 0.5) would give -2.
static f32 round_away(f32 v) { return v < 0 ? -__builtin_floorf(-v + 0.5f) : __builtin_floorf(v + 0.5f); }

void ui_font_line_metrics(const UIFontBlobAsset* index, f32 s, f32* ascent, f32* descent) {
  const UIFontMetrics* m = &index->metrics;
  if (m->raw_line_metrics) {
    *ascent = m->ascender * s;
    *descent = -(m->descender * s);
    return;
  }
  // Splits the line gap evenly above and below. With ascender 0.9, descender -0.25, line height
  // 1.35 and size 20, the gap is 4, the ascent 18 + 2 = 20 and the descent 4 + 18 + 5 - 20 = 7.
  // The descent takes what is left, so the line height stays whole even when half the gap is not.
  const f32 gap = round_away((m->line_height - (m->ascender - m->descender)) * s);
  const f32 asc = round_away(m->ascender * s);
  *ascent = asc + gap * 0.5f;
  *descent = gap + asc + round_away(-m->descender * s) - *ascent;
}

// ---- font choice ------------------------------------------------------------------------------

static UIFontSlot* slot_at(UISystem* ui, u32 i) {
  HandleArray<UIFontSlot>* a = &ui->fonts.slots;
  return i < a->count ? &a->dense[i] : nullptr;
}

// The live handle of family slot f, or 0.
static u64 family_handle_at(UISystem* ui, u32 f) {
  HandleArray<UIFontFamily>* a = &ui->fonts.families;
  if (f >= a->high_water) return 0;
  const u32 generation = a->slots[f].generation;
  // An odd generation marks a live slot; an even one has no family to name.
  if (!(generation & 1)) return 0;
  return (u64)generation << 32 | f;
}

// An id without the top bit is a font slot number. With it, bits 0-3 hold the weight in hundreds,
// bit 4 italic, bits 5-8 the width and bits 9-14 the family: 0x84B7 is family 2, width 5, italic,
// weight 700. The result has a null slot when the font has no index yet.
UIFontChoice ui_font_choose(UISystem* ui, u16 id, u32* out_slot_index) {
  UIFontChoice c = {};
  u32 slot_index = id;
  if (id & 0x8000u) {
    const u32 f = (id >> 9) & 63u;
    const u64 handle = f == UI_DEFAULT_FAMILY_SLOT ? ui_default_family(ui) : family_handle_at(ui, f);
    const u32 key = ui_style_key((id & 15u) * 100u, (id >> 4) & 1u, (id >> 5) & 15u);
    // Slot 0 stands unless the style below yields a drawable font, so an unknown family also ends
    // up with font 0.
    slot_index = 0;
    if (ui_family_get(ui, handle)) {
      UIFontStyle* style = ui_family_style(ui, handle, key);
      // A style whose font cannot draw yet (its index or its first glyph page still loading)
      // is not taken: its texts use the default font until then, and are measured again then.
      const UIFontSlot* font = style && style->font >= (1ull << 32) ? slot_at(ui, (u32)style->font) : nullptr;
      if (font && ui_font_drawable(font)) {
        c.style = style;
        c.family = ui_family_get(ui, handle);
        c.family_handle = handle;
        slot_index = (u32)style->font;
        // The first family to use a slot claims it, so a later text naming the slot directly finds
        // this style again through the code below.
        if (UIFontSlot* s = slot_at(ui, slot_index); s && !s->family) {
          s->family = handle;
          s->style_key = ui_style_key(style->weight, style->italic, style->width);
        }
      }
    }
  }
  UIFontSlot* slot = slot_at(ui, slot_index);
  if (slot && slot->index) c.slot = slot;
  // A font reached by slot number still needs a style and a family, because ui_glyph_fallback
  // gives up without them. A slot that no family has claimed borrows the default family at weight
  // 400.
  if (c.slot && !c.style) {
    u64 family = slot->family;
    u32 key = slot->style_key;
    if (!family) {
      family = ui_default_family(ui);
      key = 400;
    }
    if (UIFontStyle* style = ui_family_style(ui, family, key)) {
      c.style = style;
      c.family = ui_family_get(ui, family);
      c.family_handle = family;
    }
  }
  if (out_slot_index) *out_slot_index = slot_index;
  return c;
}

// ---- fallback ---------------------------------------------------------------------------------

static u32 key_hash(u64 x) {
  // Buckets are picked by the low bits, while weight, width and family sit higher in the key; the
  // shifts bring those down.
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return (u32)x;
}

// Probes linearly from the hashed bucket and stops at the first empty one, which exists because
// the insert keeps the table at most half full. The returned pointer goes stale when a later
// insert moves the entries.
u64* ui_fallback_lookup(UIFallbackCache* cache, u64 key) {
  if (!cache->bucket_count) return nullptr;
  const u32 h = key_hash(key), mask = cache->bucket_count - 1;
  for (u32 i = h & mask;; i = (i + 1) & mask) {
    // A bucket is a pair, the hash and an entry index, and all ones in both means empty. Comparing
    // the hash first saves most visits to the entries.
    const u32* b = &cache->buckets[2 * i];
    if (b[0] == ~0u && b[1] == ~0u) return nullptr;
    if (b[0] == h && cache->entries[b[1]].key == key) return &cache->entries[b[1]].font;
  }
}

// Does not look for the key, so a key already present would get a second bucket; callers look it
// up first.
static void bucket_put(UIFallbackCache* cache, u64 key, u32 entry) {
  const u32 h = key_hash(key), mask = cache->bucket_count - 1;
  u32 i = h & mask;
  while (!(cache->buckets[2 * i] == ~0u && cache->buckets[2 * i + 1] == ~0u)) i = (i + 1) & mask;
  cache->buckets[2 * i] = h;
  cache->buckets[2 * i + 1] = entry;
}

void ui_fallback_insert(UISystem* ui, u64 key, u64 font) {
  UIFallbackCache* cache = &ui->fonts.fallback;
  Allocator* g = &ui->general;
  // Keeps at least two buckets per entry: 64 buckets hold 32 entries, and the 33rd needs 66, so
  // the table doubles to 128.
  if (cache->bucket_count < 2 * (cache->count + 1)) {
    const u32 n = cache->bucket_count ? cache->bucket_count * 2 : 64;
    u32* buckets = (u32*)g->alloc(g->context, (u64)n * 8, 8, 0);
    memset(buckets, 0xFF, (u64)n * 8);
    if (cache->buckets) g->free(g->context, cache->buckets);
    cache->buckets = buckets;
    cache->bucket_count = n;
    // The mask has changed, so each entry finds its bucket anew; the entries themselves stay where
    // they are.
    for (u32 e = 0; e < cache->count; ++e) bucket_put(cache, cache->entries[e].key, e);
  }
  if (cache->count == cache->capacity) {
    const u32 n = cache->capacity ? cache->capacity * 2 : 32;
    UIFallbackEntry* entries = (UIFallbackEntry*)g->alloc(g->context, (u64)n * sizeof(UIFallbackEntry), 8, 0);
    if (cache->entries) {
      memcpy(entries, cache->entries, (u64)cache->count * sizeof(UIFallbackEntry));
      g->free(g->context, cache->entries);
    }
    // Buckets hold entry indices rather than pointers, so moving the entries leaves them valid.
    cache->entries = entries;
    cache->capacity = n;
  }
  cache->entries[cache->count] = UIFallbackEntry{key, font};
  bucket_put(cache, key, cache->count++);
}

// A stale font handle, or a font without an index, counts as not having the glyph.
static b32 glyph_in(UISystem* ui, u64 font, u32 codepoint, UIGlyphHit* out) {
  UIFontSlot* s = handle_array_get(&ui->fonts.slots, font);
  if (!s || !s->index) return 0;
  const MsdfGlyph* g = ui_font_find_glyph(s->index, codepoint);
  if (!g) return 0;
  *out = UIGlyphHit{g, glyph_row(s->index, g), s};
  return 1;
}

// Upper-case hexadecimal of a code point, at least four digits ("6F22", "1F600").
struct CodepointHex {
  // Eight digits of a 32-bit value and the terminating zero.
  char text[9];
};
static CodepointHex codepoint_hex(u32 cp) {
  static const char kDigits[] = "0123456789ABCDEF";
  CodepointHex h = {};
  u32 n = 0;
  char reversed[8];
  do {
    reversed[n++] = kDigits[cp & 15];
    // Digits come out lowest first, so they are reversed below. The loop runs at least four times,
    // which pads 0x41 to "0041".
    cp >>= 4;
  } while (cp || n < 4);
  for (u32 i = 0; i < n; ++i) h.text[i] = reversed[n - 1 - i];
  return h;
}

static u32 family_slot_index(UISystem* ui, const UIFontChoice* c) {
  return c->family ? (u32)(c->family - ui->fonts.families.dense) : 0;
}

// Needs both a family and a style, which ui_glyph_fallback checks before any call gets here.
static OsFontDesc fallback_desc(const UIFontChoice* c) {
  OsFontDesc d = {};
  d.family = c->family->system_name;
  if (!c->family->os_backed) d.family = c->family->name.value;
  d.weight = c->style->weight ? c->style->weight : 400;
  d.italic = c->style->italic;
  d.stretch = (u8)(c->style->width == 5 ? 0 : c->style->width);
  d.bold = d.weight >= 600;
  return d;
}

// Asks the platform for a face that has the code point and keeps the answer under the code point,
// style and family, so each combination is searched for once.
static b32 fallback_platform(UISystem* ui, const UIFontChoice* c, u32 codepoint, UIGlyphHit* out) {
  const UIFontStyle* st = c->style;
  const u32 weight = st->weight ? st->weight : 400;
  // Bits 0-20 hold the code point, 21-30 the weight, 31 italic, 32-35 the width and the family
  // starts at 36. A weight of 0 was turned into 400 above, so both share one entry.
  const u64 key = (u64)(codepoint & 0x1FFFFF) | (u64)(weight & 0x3FF) << 21 | (u64)(st->italic ? 1 : 0) << 31 |
                  (u64)(st->width & 0xF) << 32 | (u64)family_slot_index(ui, c) << 36;
  u64 font = 0;
  if (u64* hit = ui_fallback_lookup(&ui->fonts.fallback, key)) {
    font = *hit;
  } else {
    const u64 start = os_now_ns();
    const OsFontDesc desc = fallback_desc(c);
    Arena* arena = font_runtime_arena();
    OsFont* face = os_font_fallback(&desc, codepoint, nullptr);
    if (face) {
      const char* cache = c->family->cache_dir ? c->family->cache_dir : ui->font_cache_dir;
      font = ui_font_from_os(ui, face, arena, cache && cache[0] ? cache : nullptr);
      QN_LOG_INFO("ui", "ui font fallback: % opened the platform's face for U+% in % ms", c->family->name.value,
                  codepoint_hex(codepoint).text, os_ns_to_ms(os_elapsed_ns(os_now_ns(), start)));
    } else {
      // Without a face nothing takes over the arena, so it is destroyed here.
      arena_destroy(arena);
    }
    // A search that found nothing is stored too, as font 0, so the slow platform call is not
    // repeated for that key.
    ui_fallback_insert(ui, key, font);
  }
  return font && glyph_in(ui, font, codepoint, out);
}

// Whether a font is the style's own or one of its fallbacks (same handle or same face content).
static b32 style_has_font(UISystem* ui, const UIFontStyle* st, u64 font) {
  UIFontSlot* s = handle_array_get(&ui->fonts.slots, font);
  auto same = [&](u64 other) {
    if (other == font) return true;
    UIFontSlot* o = handle_array_get(&ui->fonts.slots, other);
    // A hash of 0 matches nothing, so two fonts without one are not taken for the same face.
    return s && o && s->os_hash && o->os_hash == s->os_hash;
  };
  if (same(st->font)) return 1;
  for (u32 i = 0; i < st->fallback_count; ++i)
    if (same(st->fallbacks[i].font)) return 1;
  return 0;
}

// Tries the platform's choice, then the fallbacks the style already has, then the default family,
// which is added to the style once. Without a style or family there is no fallback.
b32 ui_glyph_fallback(UISystem* ui, const UIFontChoice* c, u32 codepoint, UIGlyphHit* out) {
  if (!c->style || !c->family) return 0;
  if (fallback_platform(ui, c, codepoint, out)) return 1;
  UIFontStyle* st = c->style;
  for (u32 i = 0; i < st->fallback_count; ++i)
    if (st->fallbacks[i].candidate == 0 && glyph_in(ui, st->fallbacks[i].font, codepoint, out)) return 1;
  if (st->next_candidate > 0) return 0;
  // Set before the attempt, so a failed try is not repeated for each missing code point either.
  st->next_candidate = 1;
  const u64 start = os_now_ns();
  const u64 candidate = ui_default_family(ui);
  // The default family cannot be its own fallback.
  if (candidate == c->family_handle) return 0;
  const UIFontStyle* other = ui_family_style(ui, candidate, ui_style_key(st->weight, st->italic, st->width));
  if (!other || !handle_array_get(&ui->fonts.slots, other->font) ||
      !handle_array_get(&ui->fonts.slots, other->font)->index || style_has_font(ui, st, other->font) ||
      st->fallback_count >= UI_STYLE_FALLBACKS)
    return 0;
  // Kept on the style even if this code point is missing from it, since the loop above may find
  // later ones there.
  st->fallbacks[st->fallback_count++] = UIFallbackFont{other->font, 0, {}};
  QN_LOG_INFO("ui", "ui font fallback: % opened fallback % (candidate %) for U+% in % ms", c->family->name.value,
              st->fallback_count, 0, codepoint_hex(codepoint).text, os_ns_to_ms(os_elapsed_ns(os_now_ns(), start)));
  return glyph_in(ui, other->font, codepoint, out);
}

// ---- runs -------------------------------------------------------------------------------------

b32 ui_text_glyph(UISystem* ui, const UIFontChoice* c, u32 cp, UIGlyphHit* out) {
  // Invalid bytes and ignorable code points yield no glyph at all, not even the missing-glyph box.
  if (cp == UTF_INVALID || ui_codepoint_ignorable(cp)) return 0;
  const UIFontBlobAsset* index = c->slot->index;
  if (const MsdfGlyph* g = ui_font_find_glyph(index, cp)) {
    *out = UIGlyphHit{g, glyph_row(index, g), c->slot};
    return 1;
  }
  if (c->style && ui_glyph_fallback(ui, c, cp, out)) return 1;
  // Control characters that no font covers stay invisible instead of showing the box.
  if (cp < 32 || (cp >= 127 && cp <= 159)) return 0;
  const MsdfGlyph* missing = ui_font_find_glyph(index, MSDF_MISSING_GLYPH);
  if (!missing) return 0;
  *out = UIGlyphHit{missing, glyph_row(index, missing), c->slot};
  return 1;
}

// Yields the next drawable glyph with its kerning in ems. Measuring and staging both use this
// walk, which is what keeps widths and drawn positions equal.
b32 ui_glyph_walk_next(UISystem* ui, const UIFontChoice* c, UIGlyphWalk* walk, UIGlyphHit* hit, f32* kerning) {
  while (walk->at < walk->length) {
    u32 cp = 0;
    walk->at += utf8_decode(walk->bytes, walk->length, walk->at, &cp);
    if (!ui_text_glyph(ui, c, cp, hit)) {
      // A skipped code point breaks the pair, so no kerning is applied across it.
      walk->previous.glyph = nullptr;
      continue;
    }
    const UIGlyphHit& p = walk->previous;
    *kerning = p.glyph && p.slot == hit->slot ? ui_font_kerning(hit->slot->index, p.row, hit->row) : 0;
    walk->previous = *hit;
    return 1;
  }
  return 0;
}

// Letter spacing follows each glyph, the last one too: three glyphs of advance 0.5 at size 20 with
// spacing 1 give 33. When both metrics are passed, they must come in holding the main font's
// values, and fallback fonts can only raise them.
f32 ui_measure_run(UISystem* ui, const UIFontChoice* c, const u8* bytes, u32 length, f32 size, f32 spacing,
                   f32* ascent, f32* descent) {
  f32 w = 0;
  UIFontSlot* merged = c->slot;
  UIGlyphWalk walk = {bytes, length, 0, {}};
  UIGlyphHit hit;
  f32 kerning = 0;
  while (ui_glyph_walk_next(ui, c, &walk, &hit, &kerning)) {
    w += kerning * size;
    w += size * hit.glyph->advance + spacing;
    // Remembers the font merged last, so a stretch of glyphs from one fallback works out its line
    // metrics once.
    if (ascent && descent && hit.slot != merged) {
      f32 a = 0, d = 0;
      ui_font_line_metrics(hit.slot->index, size, &a, &d);
      if (a > *ascent) *ascent = a;
      if (d > *descent) *descent = d;
      merged = hit.slot;
    }
  }
  return w;
}

// ---- whether a text's family can draw it now ---------------------------------------------------

u16 ui_text_drawable_font_id(UISystem* ui, u16 font_id, const char* chars, u32 length) {
  // Ids that name a font slot directly are returned unchanged, without looking at the text.
  if (!ui || !(font_id & 0x8000u)) return font_id;
  u32 slot_index = 0;
  const UIFontChoice c = ui_font_choose(ui, font_id, &slot_index);
  // The style's font has no index or no first page yet: font 0 draws the text meanwhile.
  if (!c.slot || slot_index == 0) return 0;
  b32 ready = 1;
  UIGlyphWalk walk = {(const u8*)chars, length, 0, {}};
  UIGlyphHit hit;
  f32 kerning = 0;
  // Every glyph is looked at, so all that are missing are asked for in this one frame.
  while (ui_glyph_walk_next(ui, &c, &walk, &hit, &kerning))
    if (!ui_font_glyph_ready(ui, &hit)) ready = 0;
  // One glyph that is not ready sends the whole text to font 0, so it is not drawn partly in each
  // font.
  return ready ? font_id : 0;
}

TrellisDimensions ui_measure_text(TrellisStringSlice text, TrellisTextConfig* config, void* user) {
  UISystem* ui = (UISystem*)user;
  TrellisDimensions none = {0, 0, 0};
  if (!config || !ui) return none;
  const UIFontChoice c = ui_font_choose(ui, config->font_id, nullptr);
  if (!c.slot) return none;
  f32 ascent = 0, descent = 0;
  ui_font_line_metrics(c.slot->index, config->font_size, &ascent, &descent);
  // A fixed line height leaves the main font's metrics alone; only an automatic one grows for
  // taller fallback fonts.
  const b32 merge = config->line_height == 0;
  const f32 width = ui_measure_run(ui, &c, (const u8*)text.chars, text.length > 0 ? (u32)text.length : 0,
                                   config->font_size, config->letter_spacing, merge ? &ascent : nullptr,
                                   merge ? &descent : nullptr);
  const f32 m = config->padding;
  // Padding goes on all sides, and the third value is the baseline's distance from the top: width
  // 100, ascent 20, descent 7 and padding 3 give 106, 33 and 23.
  return TrellisDimensions{width + 2 * m, ascent + descent + 2 * m, ascent + m};
}
