// The character map: Unicode subtables cached at open, code point lookups and the list of
// mapped code points.
#include "engine/font/otf_outline.h"
#include "lib/radix_sort.h"

// Maps code points to glyph numbers and lists the code points a font covers. otf_cmap_build_cache
// parses the subtables in record order; otf_cmap_glyph asks the cached ones first and then parses
// the records that did not fit. Throughout, OTF_CMAP_NOT_COVERED sends the search on to the next
// subtable, while a glyph of 0 ends it. Listing picks one format 12 or format 4 subtable, turns it
// into sorted ranges and offers each code point to a callback, which may itself use the lookup
// with a forward-moving walk.
static OtfTable otf_sub(OtfTable t, u64 offset, u64 length) {
  if (!otf_fits(t.size, offset, length)) return OtfTable{nullptr, 0};
  return OtfTable{t.data + offset, length};
}

// Checks one record and its subtable and slices out the arrays that the lookups read.
// OTF_CMAP_STOP makes callers give up on all later records, OTF_CMAP_SKIP on this one alone; out
// is written only for OTF_CMAP_USABLE.
u32 otf_cmap_subtable_parse(const OtfFace* face, u32 record_index, OtfCmapSubtable* out) {
  OtfTable cmap = face->cmap;
  u64 rec = 4 + 8 * (u64)record_index;
  u32 platform = otf_tu16(cmap, rec);
  u32 encoding = otf_tu16(cmap, rec + 2);
  u64 offset = otf_tu32(cmap, rec + 4);
  if (platform > 4) return OTF_CMAP_STOP;
  if (offset > cmap.size || cmap.size - offset < 2) return OTF_CMAP_STOP;

  OtfCmapSubtable s = {};
  // The slice runs to the end of the cmap rather than to the subtable's own length field, so glyph
  // arrays are bounded by the whole table.
  s.table = OtfTable{cmap.data + offset, cmap.size - offset};
  OtfTable t = s.table;
  s.format = (u16)otf_tu16(t, 0);
  switch (s.format) {
    case 0:
      if (!otf_fits(t.size, 6, 256)) return OTF_CMAP_STOP;
      s.array1 = otf_sub(t, 6, 256);
      break;
    case 2: {
      if (!otf_fits(t.size, 6, 512)) return OTF_CMAP_STOP;
      u32 largest = 0;
      for (u32 i = 0; i < 256; ++i) {
        u32 key = otf_tu16(t, 6 + 2 * (u64)i);
        if (key > largest) largest = key;
      }
      // Keys are byte offsets of 8-byte subheaders, so a largest key of 24 means 24 / 8 + 1 = 4
      // subheaders.
      u64 count = largest / 8 + 1;
      if (!otf_fits(t.size, 518, 8 * count)) return OTF_CMAP_STOP;
      s.array1 = otf_sub(t, 6, 512);
      s.array2 = otf_sub(t, 518, 8 * count);
      s.extra = 518;
      break;
    }
    case 4: {
      u32 seg_x2 = otf_tu16(t, 6);
      if (seg_x2 < 2) return OTF_CMAP_STOP;
      u64 seg = seg_x2 / 2;
      if (!otf_fits(t.size, 16, 8 * seg)) return OTF_CMAP_STOP;
      // Two padding bytes follow the end codes, hence 14 for the first array and 16 in the others.
      // With 3 segments, ends start at 14, starts at 22, deltas at 28 and range offsets at 34.
      s.array1 = otf_sub(t, 14, 2 * seg);
      s.array2 = otf_sub(t, 16 + 2 * seg, 2 * seg);
      s.array3 = otf_sub(t, 16 + 4 * seg, 2 * seg);
      s.array4 = otf_sub(t, 16 + 6 * seg, 2 * seg);
      // Range offsets count from their own position in the subtable, so the place of that array is
      // kept for the lookup.
      s.extra = (u32)(16 + 6 * seg);
      s.segment_count = (u16)seg;
      break;
    }
    case 6: {
      if (t.size < 10) return OTF_CMAP_STOP;
      u64 count = otf_tu16(t, 8);
      if (!otf_fits(t.size, 10, 2 * count)) return OTF_CMAP_STOP;
      s.array1 = otf_sub(t, 10, 2 * count);
      // For formats 6 and 10, extra holds the first code point of the array.
      s.extra = otf_tu16(t, 6);
      break;
    }
    case 10: {
      if (t.size < 20) return OTF_CMAP_STOP;
      u64 count = otf_tu32(t, 16);
      if (!otf_fits(t.size, 20, 2 * count)) return OTF_CMAP_STOP;
      s.array1 = otf_sub(t, 20, 2 * count);
      s.extra = otf_tu32(t, 12);
      break;
    }
    case 12:
    case 13: {
      if (t.size < 16) return OTF_CMAP_STOP;
      u64 groups = otf_tu32(t, 12);
      if (!otf_fits(t.size, 16, 12 * groups)) return OTF_CMAP_STOP;
      s.array1 = otf_sub(t, 16, 12 * groups);
      break;
    }
    case 14:
      // This format gives no plain mapping and is passed over, but one that does not fit still
      // stops the scan.
      if (t.size < 10 || !otf_fits(t.size, 10, 11 * (u64)otf_tu32(t, 6))) return OTF_CMAP_STOP;
      return OTF_CMAP_SKIP;
    case 8:
      return OTF_CMAP_SKIP;
    default:
      return OTF_CMAP_STOP;
  }
  // Decided after the layout checks, so a malformed subtable ends the scan even when its platform
  // would have been passed over.
  b32 unicode = platform == 0 || (platform == 3 && encoding == 1) ||
                (platform == 3 && encoding == 10 && (s.format == 12 || s.format == 13));
  if (!unicode) return OTF_CMAP_SKIP;
  *out = s;
  return OTF_CMAP_USABLE;
}

// Records the lowest and highest code point so that lookups can reject others early. Every entry
// is read because order is not assumed. No groups leaves first above last, which rejects
// everything; other formats accept everything.
void otf_cmap_subtable_range(OtfCmapSubtable* s) {
  if (s->format == 4) {
    u32 lo = 0xFFFFFFFFu, hi = 0;
    for (u32 i = 0; i < s->segment_count; ++i) {
      u32 end = otf_tu16(s->array1, 2 * (u64)i), start = otf_tu16(s->array2, 2 * (u64)i);
      if (start < lo) lo = start;
      if (end > hi) hi = end;
    }
    s->first_code = lo;
    s->last_code = hi;
  } else if (s->format == 12 || s->format == 13) {
    u32 lo = 0xFFFFFFFFu, hi = 0;
    u64 groups = s->array1.size / 12;
    for (u64 i = 0; i < groups; ++i) {
      u32 start = otf_tu32(s->array1, 12 * i), end = otf_tu32(s->array1, 12 * i + 4);
      if (start < lo) lo = start;
      if (end > hi) hi = end;
    }
    s->first_code = lo;
    s->last_code = hi;
  } else {
    s->first_code = 0;
    s->last_code = 0xFFFFFFFFu;
  }
}

static u32 otf_cmap_lookup_format2(const OtfCmapSubtable* s, u32 cp) {
  if (cp > 0xFFFF) return OTF_CMAP_NOT_COVERED;
  // Code points up to 254 use subheader 0; others take the one keyed by their high byte, so 0x8140
  // with key 16 at 0x81 uses subheader 2.
  u32 k = cp <= 254 ? 0 : otf_tu16(s->array1, 2 * (u64)(cp >> 8)) / 8;
  if ((u64)k >= s->array2.size / 8) return OTF_CMAP_NOT_COVERED;
  u64 sh = 8 * (u64)k;
  u32 first = otf_tu16(s->array2, sh), count = otf_tu16(s->array2, sh + 2);
  u32 delta = otf_tu16(s->array2, sh + 4), range_offset = otf_tu16(s->array2, sh + 6);
  u32 low = cp & 0xFF;
  if (first + count > 0xFFFF || low < first || low >= first + count) return OTF_CMAP_NOT_COVERED;
  // 518 + 8 * k + 6 is where the range offset itself is stored, and the offset counts from there.
  // With k 2, range offset 10 and the first low byte, the glyph is read at 550.
  u64 at = 518 + 8 * (u64)k + 6 + range_offset + 2 * (u64)(low - first);
  if (!otf_fits(s->table.size, at, 2)) return OTF_CMAP_NOT_COVERED;
  u32 v = otf_tu16(s->table, at);
  // A stored 0 means no glyph and must be caught before delta would turn it into a number.
  if (v == 0) return OTF_CMAP_NOT_COVERED;
  return (v + delta) & 0xFFFF;
}

// Segment k's answer for a code point at or below its endCode.
static u32 otf_cmap_format4_segment(const OtfCmapSubtable* s, u32 k, u32 cp) {
  u32 start = otf_tu16(s->array2, 2 * (u64)k);
  if (start > cp) return OTF_CMAP_NOT_COVERED;
  u32 delta = otf_tu16(s->array3, 2 * (u64)k);
  u32 range_offset = otf_tu16(s->array4, 2 * (u64)k);
  // Without a range offset the glyph is the code point plus delta, modulo 65536: 65 with delta
  // 65507 gives 65572, which wraps to 36.
  if (range_offset == 0) return (cp + delta) & 0xFFFF;
  if (range_offset == 0xFFFF) return OTF_CMAP_NOT_COVERED;
  if (2 * (cp - start) > 0xFFFF) return OTF_CMAP_NOT_COVERED;
  // The position is cut to 16 bits. With the range offsets at 34, segment 1, range offset 4 and a
  // code point 2 past the start, it is 34 + 2 + 4 + 4 = 44.
  u64 at = ((u64)s->extra + 2 * (u64)k + range_offset + 2 * (u64)(cp - start)) & 0xFFFF;
  if (!otf_fits(s->table.size, at, 2)) return OTF_CMAP_NOT_COVERED;
  u32 v = otf_tu16(s->table, at);
  if (v == 0) return OTF_CMAP_NOT_COVERED;
  return (v + delta) & 0xFFFF;
}

// Bisects segments taken to be in ascending order. Those before lo end below cp and those from hi
// on start above it, so lo meeting hi means that cp falls in a gap.
static u32 otf_cmap_lookup_format4(const OtfCmapSubtable* s, u32 cp) {
  if (cp > 0xFFFF) return OTF_CMAP_NOT_COVERED;
  u32 lo = 0, hi = s->segment_count;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    u32 end = otf_tu16(s->array1, 2 * (u64)mid);
    if (end < cp) {
      lo = mid + 1;
      continue;
    }
    if (otf_tu16(s->array2, 2 * (u64)mid) > cp) {
      hi = mid;
      continue;
    }
    // The segment found has the last word, even if its glyph entry is empty.
    return otf_cmap_format4_segment(s, mid, cp);
  }
  return OTF_CMAP_NOT_COVERED;
}

// Reads a plain glyph array beginning at first. The lower bound is tested first so that the
// unsigned subtraction cannot wrap. A 0 stored in the array is returned as an answer, unlike in
// formats 0, 2 and 4.
static u32 otf_cmap_lookup_trimmed(const OtfCmapSubtable* s, u32 first, u32 cp) {
  if (cp < first || (u64)(cp - first) >= s->array1.size / 2) return OTF_CMAP_NOT_COVERED;
  return otf_tu16(s->array1, 2 * (u64)(cp - first));
}

// Group k's answer for a code point at or above its startCharCode.
static u32 otf_cmap_format12_group(const OtfCmapSubtable* s, u64 k, u32 cp) {
  u32 start = otf_tu32(s->array1, 12 * k), end = otf_tu32(s->array1, 12 * k + 4);
  if (cp < start || cp > end) return OTF_CMAP_NOT_COVERED;
  // Glyphs rise with the code points: a group starting at 0x4E00 with glyph 500 gives 505 for
  // 0x4E05. The sum is 64 bits wide, so a huge start glyph fails the limit instead of wrapping.
  u64 glyph = (u64)otf_tu32(s->array1, 12 * k + 8) + (cp - start);
  return glyph < 65536 ? (u32)glyph : OTF_CMAP_NOT_COVERED;
}

// Finds the last group that starts at or below cp, relying on ascending starts. base stays on a
// candidate while n shrinks, for 5 groups through 3 and 2 to 1; a cp below the first group is
// turned down by otf_cmap_format12_group.
static u32 otf_cmap_lookup_format12(const OtfCmapSubtable* s, u32 cp) {
  u64 n = s->array1.size / 12;
  if (n == 0) return OTF_CMAP_NOT_COVERED;
  u64 base = 0;
  while (n > 1) {
    u64 half = n / 2;
    if (cp >= otf_tu32(s->array1, 12 * (base + half))) base += half;
    n -= half;
  }
  return otf_cmap_format12_group(s, base, cp);
}

// All code points of a group share one glyph. The groups are scanned in turn and the first match
// decides, so their order does not need to be ascending.
static u32 otf_cmap_lookup_format13(const OtfCmapSubtable* s, u32 cp) {
  u64 n = s->array1.size / 12;
  for (u64 i = 0; i < n; ++i) {
    u32 start = otf_tu32(s->array1, 12 * i), end = otf_tu32(s->array1, 12 * i + 4);
    if (start <= cp && cp <= end) {
      u32 glyph = otf_tu32(s->array1, 12 * i + 8);
      return glyph < 65536 ? glyph : OTF_CMAP_NOT_COVERED;
    }
  }
  return OTF_CMAP_NOT_COVERED;
}

u32 otf_cmap_subtable_lookup(const OtfCmapSubtable* s, u32 cp) {
  switch (s->format) {
    case 0: {
      if (cp > 255) return OTF_CMAP_NOT_COVERED;
      u32 v = otf_u8(s->array1.data, s->array1.size, cp);
      return v ? v : OTF_CMAP_NOT_COVERED;
    }
    case 2: return otf_cmap_lookup_format2(s, cp);
    case 4: return otf_cmap_lookup_format4(s, cp);
    case 6: return cp > 0xFFFF ? OTF_CMAP_NOT_COVERED : otf_cmap_lookup_trimmed(s, s->extra, cp);
    case 10: return otf_cmap_lookup_trimmed(s, s->extra, cp);
    case 12: return otf_cmap_lookup_format12(s, cp);
    case 13: return otf_cmap_lookup_format13(s, cp);
    default: return OTF_CMAP_NOT_COVERED;
  }
}

// Fills the cache in record order, which is also the order of preference in lookups.
void otf_cmap_build_cache(OtfFace* face) {
  u32 records = otf_tu16(face->cmap, 2);
  face->cmap_record_count = (u16)records;
  // Pointing past the last record means nothing is left uncached. It stays so when a parse stops
  // the scan, so later records are not consulted.
  face->cmap_uncached_from = (u16)records;
  face->cmap_cached_count = 0;
  for (u32 i = 0; i < records; ++i) {
    OtfCmapSubtable s;
    u32 r = otf_cmap_subtable_parse(face, i, &s);
    if (r == OTF_CMAP_STOP) break;
    if (r == OTF_CMAP_SKIP) continue;
    b32 seen = 0;
    // Several records may point at one subtable; keeping it once saves cache slots and repeated
    // searches.
    for (u32 c = 0; c < face->cmap_cached_count; ++c) seen |= face->cmap_cache[c].table.data == s.table.data;
    if (seen) continue;
    if (face->cmap_cached_count == OTF_CMAP_CACHE_SIZE) {
      // This record is the first distinct usable one without a slot, and otf_cmap_glyph resumes
      // parsing from it.
      face->cmap_uncached_from = (u16)i;
      break;
    }
    otf_cmap_subtable_range(&s);
    face->cmap_cache[face->cmap_cached_count++] = s;
  }
}

// Where an ascending walk over the face's code points stands in each cached subtable. A format 4
// subtable whose segments ascend without overlap, or a format 12 one whose groups start in
// ascending order, is stepped through: the segment or group a bisection would find is the one the
// walk has reached, so the answers are the lookup's at one step per segment instead of a search
// per code point. Other subtables are looked up as usual.
struct OtfCmapWalk {
  // The segment or group reached in each cached subtable; it moves only forward.
  u32 at[OTF_CMAP_CACHE_SIZE];
  b32 stepped[OTF_CMAP_CACHE_SIZE];
};

// Tells whether stepping gives the same answers as bisecting. Format 4 needs each segment to lie
// wholly past the end of the previous one; format 12 needs just rising starts, as its bisection
// reads nothing else.
static b32 otf_cmap_ascends(const OtfCmapSubtable* s) {
  if (s->format == 4) {
    for (u32 i = 1; i < s->segment_count; ++i) {
      u32 prev_end = otf_tu16(s->array1, 2 * (u64)(i - 1));
      if (otf_tu16(s->array1, 2 * (u64)i) <= prev_end || otf_tu16(s->array2, 2 * (u64)i) <= prev_end) return 0;
    }
    return 1;
  }
  if (s->format == 12) {
    u64 groups = s->array1.size / 12;
    for (u64 i = 1; i < groups; ++i)
      if (otf_tu32(s->array1, 12 * i) <= otf_tu32(s->array1, 12 * (i - 1))) return 0;
    return 1;
  }
  return 0;
}

// Has to run before the first lookup with this walk. Slots beyond the cached count stay unset and
// are not read.
static void otf_cmap_walk_begin(OtfCmapWalk* w, const OtfFace* face) {
  for (u32 i = 0; i < face->cmap_cached_count; ++i) {
    w->at[i] = 0;
    w->stepped[i] = otf_cmap_ascends(&face->cmap_cache[i]);
  }
}

// The subtable's answer for a code point not below the one it last answered.
static u32 otf_cmap_walk_lookup(const OtfCmapSubtable* s, u32* at, u32 cp) {
  u32 k = *at;
  if (s->format == 4) {
    if (cp > 0xFFFF) return OTF_CMAP_NOT_COVERED;
    while (k < s->segment_count && otf_tu16(s->array1, 2 * (u64)k) < cp) ++k;
    *at = k;
    // k is now the first segment ending at or after cp. It is kept even when cp lies in the gap
    // before it, since the next code point may fall inside.
    return k < s->segment_count ? otf_cmap_format4_segment(s, k, cp) : OTF_CMAP_NOT_COVERED;
  }
  u64 groups = s->array1.size / 12;
  if (groups == 0) return OTF_CMAP_NOT_COVERED;
  while (k + 1 < groups && otf_tu32(s->array1, 12 * (u64)(k + 1)) <= cp) ++k;
  *at = k;
  return otf_cmap_format12_group(s, k, cp);
}

// The glyph of a code point: the first cached subtable that covers it, then the uncached records.
// With a walk the code points must come in ascending order.
static u32 otf_cmap_glyph(const OtfFace* face, u32 cp, OtfCmapWalk* walk) {
  // Surrogates and values past the end of Unicode have no glyph, whatever the font's table claims.
  if (!face->cmap_present || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  for (u32 i = 0; i < face->cmap_cached_count; ++i) {
    const OtfCmapSubtable* s = &face->cmap_cache[i];
    if (cp < s->first_code || cp > s->last_code) continue;
    u32 g = walk && walk->stepped[i] ? otf_cmap_walk_lookup(s, &walk->at[i], cp) : otf_cmap_subtable_lookup(s, cp);
    if (g != OTF_CMAP_NOT_COVERED) return g;
  }
  // These records are parsed again on each call, a slower path reached only when the cache has no
  // answer.
  for (u32 i = face->cmap_uncached_from; i < face->cmap_record_count; ++i) {
    OtfCmapSubtable s;
    u32 r = otf_cmap_subtable_parse(face, i, &s);
    if (r == OTF_CMAP_STOP) break;
    if (r == OTF_CMAP_SKIP) continue;
    u32 g = otf_cmap_subtable_lookup(&s, cp);
    if (g != OTF_CMAP_NOT_COVERED) return g;
  }
  return 0;
}

u32 otf_glyph_index(const OtfFace* face, u32 cp) { return otf_cmap_glyph(face, cp, nullptr); }

// Returns the offset of the first format 12 subtable, or else of the first format 4 one. 0 stands
// for none, because the cmap header occupies that place; out_format is then left as the caller set
// it.
u32 otf_cmap_pick_enumeration_subtable(OtfTable cmap, u32* out_format) {
  if (cmap.size < 4) return 0;
  u32 records = otf_tu16(cmap, 2);
  u32 format4 = 0;
  for (u32 i = 0; i < records; ++i) {
    u64 rec = 4 + 8 * (u64)i;
    u32 platform = otf_tu16(cmap, rec), encoding = otf_tu16(cmap, rec + 2);
    u32 offset = otf_tu32(cmap, rec + 4);
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    if (offset >= cmap.size) continue;
    u32 format = otf_tu16(cmap, offset);
    if (format == 12) {
      *out_format = 12;
      return offset;
    }
    if (format == 4 && !format4) format4 = offset;
  }
  if (format4) *out_format = 4;
  return format4;
}

// Decides whether a candidate code point stays: 0 drops it, anything else keeps it and is the
// value written beside it when the list records values.
typedef u32 (*OtfCandidateFn)(void* user, u32 codepoint);

// The arrays belong to the caller and hold capacity entries each; count is the number kept so far.
struct OtfCodepointList {
  u32* out;
  u32* values;  // null: code points only
  u32 count;
  u32 capacity;
};

// One candidate range of code points, packed as start << 32 | end so that one sort orders
// the ranges by their start.
static u64 otf_range_key(u32 start, u32 end) { return (u64)start << 32 | end; }

// Walks the ranges in ascending order of their start, testing each code point once however
// the ranges overlap, so the list comes out ascending and distinct. False once the list is full.
static b32 otf_enumerate_ranges(OtfCodepointList* list, const u64* ranges, u32 count, b32 skip_surrogates,
                                OtfCandidateFn keep, void* user) {
  u64 next = 0;  // the first code point not yet walked
  for (u32 i = 0; i < count; ++i) {
    u64 first = ranges[i] >> 32, last = ranges[i] & 0xFFFFFFFFu;
    // Skips what earlier ranges covered: after 32 to 100, a range of 50 to 120 starts at 101.
    if (first < next) first = next;
    for (u64 cp = first; cp <= last; ++cp) {
      if (skip_surrogates && cp >= 0xD800 && cp <= 0xDFFF) continue;
      // Fullness is tested before the callback, so nothing past the end is written, and the walk
      // stops even if no later code point would have been kept.
      if (list->count == list->capacity) return 0;
      u32 value = keep(user, (u32)cp);
      if (!value) continue;
      if (list->values) list->values[list->count] = value;
      list->out[list->count++] = (u32)cp;
    }
    // Raised only, because a range lying inside an earlier one would otherwise pull it back and
    // repeat code points.
    if (last + 1 > next) next = last + 1;
  }
  return 1;
}

// Sorts the ranges by start (most subtables list them in order already); null when the scratch
// memory runs out.
static const u64* otf_sort_ranges(u64* ranges, u32 count, Allocator* scratch) {
  // Counts the leading run that is already in order; if it spans the list, neither scratch memory
  // nor a sort is needed.
  u32 ordered = 1;
  while (ordered < count && ranges[ordered - 1] <= ranges[ordered]) ++ordered;
  if (ordered >= count) return ranges;
  u64* tmp = (u64*)scratch->alloc(scratch->context, 8 * (u64)count, 16, 0);
  if (!tmp) return nullptr;
  RadixSortDesc desc = {};
  RadixSortResult sorted;
  radix_sort_u64(&sorted, ranges, nullptr, tmp, nullptr, count, &desc);
  // The sorted keys are taken from the result, so callers must use the returned pointer and not
  // the array they passed in.
  return (const u64*)sorted.keys;
}

// Format 12 candidates: each group's code points whose glyph in that group is one the face
// has (below glyph_limit), so a group spanning every code point costs no more than the glyphs.
static u32 otf_format12_ranges(OtfTable t, u64 groups, u32 glyph_limit, u64* out) {
  u32 n = 0;
  for (u64 i = 0; i < groups; ++i) {
    u64 start = otf_tu32(t, 16 + 12 * i), end = otf_tu32(t, 20 + 12 * i), glyph = otf_tu32(t, 24 + 12 * i);
    if (end > 0x10FFFF) end = 0x10FFFF;
    if (end < start || glyph >= glyph_limit) continue;
    // Cuts the range where its glyphs would reach the limit: a group from 0 with glyph 10 and a
    // limit of 100 ends at 0 + 90 - 1 = 89.
    if (end - start >= glyph_limit - glyph) end = start + (glyph_limit - glyph) - 1;
    out[n++] = otf_range_key((u32)start, (u32)end);
  }
  return n;
}

// Format 4 candidates: every segment, without the closing 0xFFFF code point.
static u32 otf_format4_ranges(OtfTable t, u64 segments, u64* out) {
  u32 n = 0;
  for (u64 i = 0; i < segments; ++i) {
    u32 end = otf_tu16(t, 14 + 2 * i), start = otf_tu16(t, 16 + 2 * segments + 2 * i);
    // A closing segment of 0xFFFF to 0xFFFF thereby ends before it starts and is dropped below.
    if (end == 0xFFFF) end = 0xFFFE;
    if (end < start) continue;
    out[n++] = otf_range_key(start, end);
  }
  return n;
}

// Returns the number of code points listed, also when the list filled up early. Failed scratch
// memory or an empty subtable gives 0.
static u32 otf_enumerate(OtfTable cmap, u32 glyph_count, OtfCandidateFn keep, void* user, OtfCodepointList* list,
                         Allocator* scratch) {
  u32 format = 0;
  u32 offset = otf_cmap_pick_enumeration_subtable(cmap, &format);
  if (format != 12 && format != 4) {
    // With neither format present there are no ranges to read, so every code point from 32 to
    // 0xFFFF is put to the callback.
    const u64 every[1] = {otf_range_key(32, 0xFFFF)};
    otf_enumerate_ranges(list, every, 1, 0, keep, user);
    return list->count;
  }
  OtfTable t = {cmap.data + offset, cmap.size - offset};
  u64 entries = 0;
  if (format == 12) {
    entries = otf_tu32(t, 12);
    // The stated group count is held to what the bytes can contain: 100 bytes leave room for (100
    // - 16) / 12 = 7 groups.
    u64 fit = t.size >= 16 ? (t.size - 16) / 12 : 0;
    if (entries > fit) entries = fit;
  } else {
    entries = otf_tu16(t, 6) / 2;
    // Four bytes per segment cover the end and start codes, the only arrays that the ranges need.
    if (!otf_fits(t.size, 16, 4 * entries)) entries = 0;
  }
  if (entries == 0) return 0;
  u64* ranges = (u64*)scratch->alloc(scratch->context, 8 * entries, 16, 0);
  if (!ranges) return 0;
  // A glyph count of 0 sets no limit of its own, so the 16-bit glyph range applies.
  u32 glyph_limit = glyph_count && glyph_count < 65536 ? glyph_count : 65536;
  u32 count = format == 12 ? otf_format12_ranges(t, entries, glyph_limit, ranges)
                           : otf_format4_ranges(t, entries, ranges);
  const u64* sorted = otf_sort_ranges(ranges, count, scratch);
  if (!sorted) return 0;
  otf_enumerate_ranges(list, sorted, count, format == 12, keep, user);
  return list->count;
}

// Adapts a caller's yes-or-no test to the callback form that otf_enumerate expects.
struct OtfTestCall {
  OtfCodepointTest test;
  void* user;
};

static u32 otf_call_test(void* user, u32 cp) {
  const OtfTestCall* call = (const OtfTestCall*)user;
  return call->test(call->user, cp) ? 1u : 0u;
}

u32 otf_enumerate_codepoints(OtfTable cmap, u32 glyph_count, OtfCodepointTest test, void* user, u32* out,
                             u32 capacity, Allocator* scratch) {
  OtfTestCall call = {test, user};
  OtfCodepointList list = {out, nullptr, 0, capacity};
  return otf_enumerate(cmap, glyph_count, otf_call_test, &call, &list, scratch);
}

// Carries the walk from one callback to the next. This works because otf_enumerate_ranges offers
// code points in ascending order.
struct OtfGlyphWalk {
  const OtfFace* face;
  OtfCmapWalk walk;
};

// Glyph 0 doubles as the signal to drop the code point, so unmapped ones do not enter the list.
static u32 otf_walk_glyph(void* user, u32 cp) {
  OtfGlyphWalk* w = (OtfGlyphWalk*)user;
  return otf_cmap_glyph(w->face, cp, &w->walk);
}

// Candidates come from one subtable, but each glyph comes from the full lookup, so the pairs agree
// with otf_glyph_index. Both output arrays need room for capacity entries.
u32 otf_enumerate_glyphs(const OtfFace* face, u32* out_codepoints, u32* out_glyphs, u32 capacity, Allocator* scratch) {
  if (!face->cmap_present) return 0;
  OtfGlyphWalk w;
  w.face = face;
  otf_cmap_walk_begin(&w.walk, face);
  OtfCodepointList list = {out_codepoints, out_glyphs, 0, capacity};
  return otf_enumerate(face->cmap, face->glyph_count, otf_walk_glyph, &w, &list, scratch);
}
