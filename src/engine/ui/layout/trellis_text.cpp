// Text elements: the measured-word cache that survives from layout to layout, the break
// opportunities between CJK characters, and opening a text element.
#include <string.h>

#include "engine/ui/layout/trellis.h"
#include "lib/string_builder.h"

// Measures text through the application's hook and keeps the results so that unchanged text is not
// measured again. trellis_text_element_open asks trellis_measure_text_cached for an entry; on a
// miss the text is split at spaces, newlines and CJK break points, and its words are stored as a
// linked chain in a shared pool. The entry's widths, height and baseline then size the new
// element. Cache entries live in bucket chains and are recycled when a lookup passes one that has
// gone unused for more than two generations. Both pools hand out indices from a free list before
// they grow.
static const char* const MSG_NO_HOOK =
    "Trellis's internal MeasureText function is null. You may have forgotten to call Trellis_SetMeasureTextFunction(), "
    "or passed a NULL function pointer by mistake.";
static const char* const MSG_ENTRIES_FULL =
    "Trellis ran out of capacity while attempting to measure text elements. Try using Trellis_SetMaxElementCount() with "
    "a higher value.";
static const char* const MSG_WORDS_FULL =
    "Trellis has run out of space in it's internal text measurement cache. Try using "
    "Trellis_SetMaxMeasureTextCacheWordCount() (default 16384, with 1 unit storing 1 measured word).";

static TrellisContext* ctx() { return trellis_get_current_context(); }

// ---- hashing ------------------------------------------------------------------------------------

static u64 rotl64(u64 x, u32 r) { return (x << r) | (x >> (64 - r)); }

// Hashes 16-byte blocks in two lanes of 8 bytes that start from the same state and meet only in
// the final XOR. Empty input leaves both lanes equal and gives 0.
u64 trellis_hash_text(const u8* bytes, u64 length) {
  u64 k[2][4];
  for (u32 l = 0; l < 2; l++) {
    k[l][0] = 0x6A09E667F3BCC908ull;
    k[l][1] = 0xBB67AE8584CAA73Bull;
    k[l][2] = 0x3C6EF372FE94F82Bull;
    k[l][3] = 0xA54FF53A5F1D36F1ull;
  }
  for (u64 at = 0; at < length; at += 16) {
    // The last block is padded with zeros: 20 bytes make two blocks, the second with 4 bytes of
    // text. Trailing zero bytes can therefore hash alike, which is why the cache compares the
    // length too.
    u8 block[16] = {0};
    u64 n = length - at < 16 ? length - at : 16;
    memcpy(block, bytes + at, n);
    for (u32 l = 0; l < 2; l++) {
      u64 m = 0;
      // Bytes are assembled in a fixed little-endian order, so the result does not depend on the
      // machine.
      for (u32 i = 0; i < 8; i++) m |= (u64)block[l * 8 + i] << (8 * i);
      u64* s = k[l];
      u64 a = s[3] + s[2];
      u64 t = (m ^ s[0]) + s[1];
      s[3] = rotl64(s[3], 17) ^ a;
      s[2] = a;
      s[0] = a + t;
      s[1] = s[3] + (rotl64(s[1], 17) ^ t);
    }
  }
  u64 r[2];
  for (u32 l = 0; l < 2; l++) {
    u64* s = k[l];
    r[l] = (rotl64(s[3], 17) ^ (s[3] + s[2])) + (rotl64(s[1], 17) ^ (s[1] + s[0])) + (s[3] + s[2]) + (s[1] + s[0]);
  }
  return r[0] ^ r[1];
}

// Mixes one value into a running hash; the order of calls matters, so the key below must be built
// in the same order each time.
static u32 fold(u32 h, u32 v) {
  h += v;
  h *= 1025u;
  h ^= h >> 6;
  return h;
}

static u32 f32_bits(f32 v) {
  u32 b;
  // Copies the bit pattern, so sizes that differ by a fraction get different keys, and so do 0 and
  // -0.
  memcpy(&b, &v, 4);
  return b;
}

// ---- CJK break rules ---------------------------------------------------------------------------

static bool is_small_kana(u32 c) {
  switch (c) {
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049: case 0x3063: case 0x3083: case 0x3085:
    case 0x3087: case 0x308E: case 0x3095: case 0x3096: case 0x30A1: case 0x30A3: case 0x30A5: case 0x30A7:
    case 0x30A9: case 0x30C3: case 0x30E3: case 0x30E5: case 0x30E7: case 0x30EE: case 0x30F5: case 0x30F6:
      return true;
    default:
      return false;
  }
}

static bool in(u32 c, u32 lo, u32 hi) { return c >= lo && c <= hi; }

// True for characters that allow a line break beside them without a space: ideographs, Hangul
// syllables, full-width digits and letters, and kana of normal size.
bool cjk_is_breakable(u32 c) {
  if (in(c, 0x4E00, 0x9FFF) || in(c, 0xAC00, 0xD7A3) || in(c, 0x2E80, 0x2FFF) || c == 0x3006 || c == 0x3007 ||
      c == 0x30FF || in(c, 0x3400, 0x4DBF) || in(c, 0xF900, 0xFAFF) || in(c, 0xFF10, 0xFF19) ||
      in(c, 0xFF21, 0xFF3A) || in(c, 0xFF41, 0xFF5A) || in(c, 0x20000, 0x2FFFD) || in(c, 0x30000, 0x3FFFD))
    return true;
  // Small kana are left out here and also listed in no_line_start, so they stay with the character
  // before them.
  if ((in(c, 0x3041, 0x3096) || in(c, 0x30A1, 0x30FA)) && !is_small_kana(c)) return true;
  return false;
}

// Characters that must not begin a line, such as closing brackets, full stops and combining marks.
static bool no_line_start(u32 c) {
  switch (c) {
    case '!': case '"': case '\'': case ')': case ',': case '.': case '/': case ':': case ';': case '?': case ']':
    case '}': case 0x00A0: case 0x200D: case 0x2019: case 0x201D: case 0x2060: case 0x3001: case 0x3002:
    case 0x3005: case 0x3009: case 0x300B: case 0x300D: case 0x300F: case 0x3011: case 0x3015: case 0x3017:
    case 0x3019: case 0x301B: case 0x301E: case 0x301F: case 0x303B: case 0x30A0: case 0xFEFF: case 0xFF01:
    case 0xFF09: case 0xFF0C: case 0xFF0E: case 0xFF1A: case 0xFF1B: case 0xFF1F: case 0xFF3D: case 0xFF5D:
    case 0xFF60: case 0xFF61:
      return true;
    default:
      break;
  }
  return in(c, 0x0300, 0x036F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x20D0, 0x20FF) ||
         is_small_kana(c) || in(c, 0x3099, 0x309E) || in(c, 0x30FB, 0x30FE) || in(c, 0x31F0, 0x31FF) ||
         in(c, 0xFE00, 0xFE0F) || in(c, 0xFE20, 0xFE2F) || in(c, 0xFF63, 0xFF65) || in(c, 0xFF67, 0xFF70) ||
         in(c, 0xE0100, 0xE01EF);
}

// Characters that must not end a line, mainly opening brackets. Straight quotes are in both lists
// because they do not show whether they open or close; the no-break space and the joiners are in
// both because they hold either side together.
static bool no_line_end(u32 c) {
  switch (c) {
    case '"': case '\'': case '(': case '[': case '{': case 0x00A0: case 0x200D: case 0x2018: case 0x201C:
    case 0x2060: case 0x3008: case 0x300A: case 0x300C: case 0x300E: case 0x3010: case 0x3014: case 0x3016:
    case 0x3018: case 0x301A: case 0x301D: case 0xFEFF: case 0xFF08: case 0xFF3B: case 0xFF5B: case 0xFF5F:
    case 0xFF62:
      return true;
    default:
      return false;
  }
}

// p and n are neighbouring code points. 0x6F22 before 0x5B57 may break, 0x6F22 before 0x3002 may
// not, and a Latin letter before an ideograph may, as one breakable side is enough.
bool cjk_can_break_between(u32 p, u32 n) {
  // Quick way out for text with no East Asian characters, which breaks at spaces only.
  if (p < 0x2E80 && n < 0x2E80) return false;
  // Spaces and control characters are left to measure_words, which splits at them itself.
  if (p <= 0x20 || n <= 0x20) return false;
  if (!cjk_is_breakable(p) && !cjk_is_breakable(n)) return false;
  if (no_line_start(n)) return false;
  if (no_line_end(p)) return false;
  return true;
}

// ---- measuring ------------------------------------------------------------------------------------

static TrellisDimensions measure(const char* chars, i32 length, const char* base, TrellisTextConfig* config) {
  TrellisDimensions d = {0, 0, 0};
  TrellisMeasureTextFn hook = trellis_measure_hook();
  // Without a hook the size is zero rather than a crash.
  if (!hook) return d;
  // base tells the hook which string the slice belongs to, so it sees more than the cut-out word.
  TrellisStringSlice slice = {length, chars, base};
  return hook(slice, config, ctx()->measure_user_data);
}

TrellisDimensions trellis_measure_slice(const char* chars, i32 length, TrellisTextConfig* config) {
  return measure(chars, length, chars, config);
}

f32 trellis_measure_ellipsis(TrellisTextConfig* config) {
  TrellisContext* c = ctx();
  // The previous value is put back instead of 0, so a call made during another measurement does
  // not end that one's protection.
  u8 saved = c->measuring;
  c->measuring = 1;
  f32 w = measure("\xE2\x80\xA6", 3, "\xE2\x80\xA6", config).width;
  c->measuring = saved;
  return w;
}

static TrellisMeasureCacheEntry g_fallback_entry;

// One shared entry, cleared on each call. The result holds only until the next call, and what a
// caller stores in it is lost.
static TrellisMeasureCacheEntry* fallback_entry() {
  memset(&g_fallback_entry, 0, sizeof g_fallback_entry);
  g_fallback_entry.first_word = -1;
  g_fallback_entry.widest_char = -1;
  return &g_fallback_entry;
}

// The caller must have unlinked the entry from its bucket, or never linked it, because clearing
// also wipes its next index.
static void free_entry(TrellisContext* c, i32 index) {
  TrellisMeasureCacheEntry* e = TRELLIS_GET(c->measure_cache, TrellisMeasureCacheEntry, index);
  i32 w = e->first_word;
  while (w != -1) {
    TrellisMeasuredWord* word = TRELLIS_GET(c->measured_words, TrellisMeasuredWord, w);
    // Read before the word is handed back, since a freed word may be reused.
    i32 next = word->next;
    trellis_int_add(&c->measured_word_free, w);
    w = next;
  }
  memset(e, 0, sizeof *e);
  e->first_word = -1;
  trellis_int_add(&c->measure_cache_free, index);
}

// Links the word behind previous, or makes it the first when previous is -1. The caller has to
// check for room beforehand.
static i32 add_measured_word(TrellisContext* c, TrellisMeasuredWord word, i32 previous, i32* first) {
  i32 index;
  if (c->measured_word_free.length > 0) {
    index = trellis_int_remove_swapback(&c->measured_word_free, c->measured_word_free.length - 1);
    // A reused index can lie past the current length, so the length is raised to cover it before
    // the slot is written.
    if (index >= c->measured_words.length) c->measured_words.length = index + 1;
    *TRELLIS_GET(c->measured_words, TrellisMeasuredWord, index) = word;
  } else {
    index = c->measured_words.length;
    *TRELLIS_ADD(c->measured_words, TrellisMeasuredWord) = word;
  }
  if (previous != -1)
    TRELLIS_GET(c->measured_words, TrellisMeasuredWord, previous)->next = index;
  else
    *first = index;
  return index;
}

struct MeasureRun {
  f32 line, widest_line, min_width, above, below;
  i32 previous_word;
};

// Keeps the largest part on each side of the baseline, so words with different baselines line up:
// height 20 with baseline 4 and height 18 with baseline 6 give 16 + 6 = 22, more than either word.
static void take_height(MeasureRun* r, TrellisDimensions d) {
  f32 above = d.height - d.baseline;
  if (above > r->above) r->above = above;
  if (d.baseline > r->below) r->below = d.baseline;
}

// Fills the entry's words; false when the word array ran out (the entry is then unusable).
static bool measure_words(TrellisContext* c, TrellisMeasureCacheEntry* entry, TrellisString* text,
                          TrellisTextConfig* config) {
  const char* s0 = text->chars;
  i32 n = text->length;
  f32 space = measure(" ", 1, " ", config).width;
  MeasureRun r = {0, 0, 0, 0, 0, -1};
  i32 start = 0;
  u32 previous_cp = 0;
  auto add_word = [&](i32 at, i32 length, f32 width) {
    TrellisMeasuredWord w = {at, length, width, -1};
    r.previous_word = add_measured_word(c, w, r.previous_word, &entry->first_word);
  };
  for (i32 pos = 0; pos < n; pos++) {
    // With an empty free list, passing this test leaves at least two slots, enough for a newline,
    // which can add both a word and its marker.
    if (c->measured_words.length >= c->measured_words.capacity - 1 && c->measured_word_free.length == 0) {
      // One flag covers this and the entry shortage, so the error is reported once and not for
      // each text.
      if (!c->flags.text_measurement_exceeded) {
        c->flags.text_measurement_exceeded = 1;
        trellis_report(TRELLIS_ERROR_TEXT_MEASUREMENT_CAPACITY_EXCEEDED, MSG_WORDS_FULL);
      }
      return false;
    }
    u8 byte = (u8)s0[pos];
    // Skips UTF-8 continuation bytes, so a break is considered only where a character starts.
    if ((byte & 0xC0) != 0x80) {
      u32 cp = byte;
      if (byte >= 0x80) utf8_decode((const u8*)s0, (u32)n, (u32)pos, &cp);
      if (pos > start && cjk_can_break_between(previous_cp, cp)) {
        TrellisDimensions d = measure(s0 + start, pos - start, s0, config);
        add_word(start, pos - start, d.width);
        if (d.width > r.min_width) r.min_width = d.width;
        r.line += d.width;
        take_height(&r, d);
        start = pos;
      }
      previous_cp = cp;
    }
    if (byte == ' ' || byte == '\n') {
      i32 length = pos - start;
      // Consecutive spaces or a leading one reach this with length 0, so the hook has to cope with
      // an empty slice.
      TrellisDimensions d = measure(s0 + start, length, s0, config);
      if (d.width > r.min_width) r.min_width = d.width;
      take_height(&r, d);
      if (byte == ' ') {
        // The space belongs to the word before it: "ab cd" becomes offset 0 length 3 and offset 3
        // length 2. min_width was taken without the space, since a word at a line's end does not
        // need it.
        add_word(start, length + 1, d.width + space);
        r.line += d.width + space;
      } else {
        if (length > 0) add_word(start, length, d.width);
        // A word of length 0 marks the forced break; the other words have at least one byte.
        // "a\nb" gives 0/1, 2/0 and 2/1 as offset and length.
        add_word(pos + 1, 0, 0);
        entry->contains_line_breaks = 1;
        if (r.line + d.width > r.widest_line) r.widest_line = r.line + d.width;
        r.line = 0;
      }
      start = pos + 1;
    }
  }
  // The last word has no separator after it; text that ends in a space or newline has nothing left
  // here.
  if (n - start > 0) {
    TrellisDimensions d = measure(s0 + start, n - start, s0, config);
    add_word(start, n - start, d.width);
    r.line += d.width;
    if (d.width > r.min_width) r.min_width = d.width;
    take_height(&r, d);
  }
  f32 widest = r.widest_line > r.line ? r.widest_line : r.line;
  // One letter spacing comes off the widest line, so 103 with spacing 3 gives 100. The floor at 0
  // covers empty text.
  f32 w = widest - config->letter_spacing;
  entry->unwrapped_width = w > 0 ? w : 0;
  entry->height = r.above + r.below;
  entry->baseline = r.below;
  entry->min_width = r.min_width;
  return true;
}

// The text itself is not compared, only its length, kind and hash. The font settings are covered
// by id alone.
static bool entry_matches(const TrellisMeasureCacheEntry* e, u32 id, const TrellisString* text, u64 hash) {
  return e->id == id && e->text_length == text->length && e->text_static == (text->is_static ? 1 : 0) &&
         e->text_hash == hash;
}

// Returns an entry in every case, the shared empty one on failure. Writes to widest_char are kept
// only when the entry is a real one.
TrellisMeasureCacheEntry* trellis_measure_text_cached(TrellisString* text, TrellisTextConfig* config) {
  TrellisContext* c = ctx();
  if (!trellis_measure_hook()) {
    if (!c->flags.measure_hook_missing) {
      c->flags.measure_hook_missing = 1;
      trellis_report(TRELLIS_ERROR_MEASURE_TEXT_FUNCTION_NOT_PROVIDED, MSG_NO_HOOK);
    }
    return fallback_entry();
  }
  // A requested reset waits while a measurement is running, because that would wipe the words
  // being written.
  if (c->measure_reset_pending && !c->measuring) trellis_reset_measure_text_cache();
  if (c->measure_cache_buckets.length == 0) return fallback_entry();

  // key
  u32 h;
  u64 exact;
  if (text->is_static) {
    // Static text is identified by its address, so its bytes must not change while it is cached.
    exact = (u64)(uintptr_t)text->chars;
    h = (u32)exact * 1025u;
    h ^= h >> 6;
    h += (u32)text->length;
    h *= 1025u;
    h ^= h >> 6;
  } else {
    exact = trellis_hash_text((const u8*)text->chars, text->length > 0 ? (u64)text->length : 0);
    // The remainder adds the two 32-bit halves together, so both affect the key: 0x100000002 gives
    // 3.
    h = (u32)(exact % 4294967295ull);
  }
  h = fold(h, config->font_id);
  h = fold(h, f32_bits(config->font_size));
  h = fold(h, f32_bits(config->letter_spacing));
  h = fold(h, f32_bits(config->line_height));
  h = fold(h, config->padding);
  h *= 9u;
  h ^= h >> 11;
  h *= 32769u;
  u32 id = h + 1u;
  i32* bucket = &((i32*)c->measure_cache_buckets.records)[id % (u32)c->measure_cache_buckets.length];

  // lookup, recycling stale entries on the way
  i32 previous = 0;
  // 0 means the end of a chain, so slot 0 must not hold a real entry. Word chains end with -1
  // instead.
  i32 i = *bucket;
  while (i != 0) {
    TrellisMeasureCacheEntry* e = TRELLIS_GET(c->measure_cache, TrellisMeasureCacheEntry, i);
    if (entry_matches(e, id, text, exact)) {
      // Marks the entry as used now, which protects it from recycling.
      e->generation = c->generation;
      return e;
    }
    i32 next = e->next;
    if (c->generation - e->generation > 2) {
      // Unlinked before it is freed; previous stays where it is, as the entry before the gap is
      // unchanged.
      if (previous == 0)
        *bucket = next;
      else
        TRELLIS_GET(c->measure_cache, TrellisMeasureCacheEntry, previous)->next = next;
      free_entry(c, i);
    } else {
      previous = i;
    }
    i = next;
  }

  // miss
  i32 index;
  if (c->measure_cache_free.length > 0) {
    index = trellis_int_remove_swapback(&c->measure_cache_free, c->measure_cache_free.length - 1);
  } else {
    if (c->measure_cache.length >= c->measure_cache.capacity - 1) {
      if (!c->flags.text_measurement_exceeded) {
        c->flags.text_measurement_exceeded = 1;
        trellis_report(TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED, MSG_ENTRIES_FULL);
      }
      return fallback_entry();
    }
    index = c->measure_cache.length;
    TRELLIS_ADD(c->measure_cache, TrellisMeasureCacheEntry);
  }
  TrellisMeasureCacheEntry* e = TRELLIS_GET(c->measure_cache, TrellisMeasureCacheEntry, index);
  memset(e, 0, sizeof *e);
  e->first_word = -1;
  // -1 means not measured yet; only word-breaking text needs this value.
  e->widest_char = -1;
  e->id = id;
  e->generation = c->generation;
  e->text_length = text->length;
  e->text_static = text->is_static ? 1 : 0;
  e->text_hash = exact;

  u8 saved = c->measuring;
  // Stops a nested call made by the hook from resetting the cache while this entry is half filled.
  c->measuring = 1;
  bool ok = measure_words(c, e, text, config);
  c->measuring = saved;
  if (!ok) {
    // Give the slot and its words back instead of leaking them with every retry.
    free_entry(c, index);
    return fallback_entry();
  }
  if (previous == 0 && *bucket == 0)
    *bucket = index;
  else {
    // The tail is searched again from the bucket, so an entry that a nested call linked during
    // measuring is not lost.
    i32 last = *bucket;
    while (true) {
      TrellisMeasureCacheEntry* l = TRELLIS_GET(c->measure_cache, TrellisMeasureCacheEntry, last);
      if (l->next == 0) {
        l->next = index;
        break;
      }
      last = l->next;
    }
  }
  return e;
}

static f32 widest_character(TrellisContext* c, TrellisString* text, TrellisTextConfig* config) {
  f32 widest = 0;
  u8 saved = c->measuring;
  c->measuring = 1;
  i32 n = text->length;
  for (i32 pos = 0; pos < n;) {
    u8 byte = (u8)text->chars[pos];
    u32 cp;
    i32 len = (i32)utf8_decode((const u8*)text->chars, (u32)n, (u32)pos, &cp);
    // Undecodable bytes count as one character, so the loop moves on.
    if (len <= 0) len = 1;
    if (byte != ' ' && byte != '\n') {
      f32 w = measure(text->chars + pos, len, text->chars, config).width;
      if (w > widest) widest = w;
    }
    pos += len;
  }
  c->measuring = saved;
  return widest;
}

void trellis_text_element_open(TrellisString text, TrellisTextConfig* config) {
  TrellisContext* c = ctx();
  if (!c) return;
  // Once the limit is hit the flag makes later text elements drop out as well, and nothing has
  // been changed for this one.
  if (c->flags.elements_exceeded || c->elements.length >= c->elements.capacity - 1) {
    c->flags.elements_exceeded = 1;
    return;
  }
  TrellisLayoutElement* parent = trellis_open_layout_element();
  i32 index = c->elements.length;
  TrellisLayoutElement* e = TRELLIS_ADD(c->elements, TrellisLayoutElement);
  i32 clip = c->open_clip_stack.length ? trellis_int_get(&c->open_clip_stack, c->open_clip_stack.length - 1) : 0;
  trellis_int_set(&c->element_clip_ids, index, clip);
  // Queues the element as a child; the child_count++ at the end must match it, or the parent would
  // collect the wrong number of children.
  trellis_int_add(&c->child_buffer, index);

  TrellisMeasureCacheEntry* m = trellis_measure_text_cached(&text, config);
  trellis_register_text_id(parent, e);

  f32 line_height = config->line_height > 0 ? config->line_height : m->height;
  e->dimensions.width = m->unwrapped_width;
  e->dimensions.height = line_height;
  e->dimensions.baseline = 0;
  // Spare line height is split evenly above and below the text: line height 30, text height 20 and
  // baseline 5 give 5 + 5 = 10.
  e->baseline_offset = (line_height - m->height) * 0.5f + m->baseline;

  f32 min_width;
  // The smallest width the element may shrink to: the ellipsis alone, the widest character, or the
  // widest word, depending on how the text can give way.
  if (config->wrap_mode == TRELLIS_WRAP_ELLIPSIS_END || config->wrap_mode == TRELLIS_WRAP_ELLIPSIS_START) {
    min_width = trellis_measure_ellipsis(config);
  } else if (config->wrap_mode == TRELLIS_WRAP_BREAK_WORDS) {
    if (m->widest_char < 0) m->widest_char = widest_character(c, &text, config);
    min_width = m->widest_char;
  } else {
    min_width = m->min_width;
  }
  e->min_dimensions.width = min_width;
  e->min_dimensions.height = line_height;

  // Taken before the add, so it is the index of the record about to be written.
  e->text_data = c->text_data.length;
  TrellisTextElementData* td = TRELLIS_ADD(c->text_data, TrellisTextElementData);
  td->text = text;
  td->preferred.width = m->unwrapped_width;
  td->preferred.height = m->height;
  td->preferred.baseline = m->baseline;
  td->element_index = index;
  // One zeroed layout is shared by the text elements, so nothing may write through
  // e->layout_config.
  static TrellisLayoutConfig zero_layout;
  memset(&zero_layout, 0, sizeof zero_layout);
  e->layout_config = &zero_layout;
  // Points at the slot the next add will use; if there is no room, the count of 0 keeps it from
  // being read.
  e->configs = (TrellisElementConfig*)c->config_refs.records + c->config_refs.length;
  e->config_count = 0;
  if (trellis_array_add_check(&c->config_refs)) {
    TrellisElementConfig* ref = TRELLIS_ADD(c->config_refs, TrellisElementConfig);
    ref->type = TRELLIS_CONFIG_TEXT;
    ref->config = config;
    e->config_count = 1;
  }
  e->pointer_mode = parent->pointer_mode;
  parent->child_count++;
}
