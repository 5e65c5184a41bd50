// Kerning extraction: glyph pairs from GPOS pair adjustments of the "kern" feature (or the kern
// table), turned into per-slot classes, a class matrix and the exceptions that make the two
// reproduce every pair.
#include <string.h>

#include "engine/font/font_internal.h"
#include "engine/font/otf_outline.h"
#include "lib/log.h"
#include "lib/radix_sort.h"

// Null once the job is refused; a failed allocation refuses it.
template <typename T>
static T* otf_kern_alloc(OtfKernJob* job, u64 count, i32 zero) {
  if (job->refused) return nullptr;
  // A count of 0 still asks for one element, so a null result means refusal and nothing else, and
  // empty lists get a usable pointer. Nothing here is freed: whatever a job allocates stays with
  // its allocator.
  T* p = (T*)job->allocator->alloc(job->allocator->context, (count ? count : 1) * sizeof(T), 16, zero);
  if (!p) job->refused = "an allocation failed";
  return p;
}

// Counts work; false once the job is refused, for the budget or anything else.
static b32 otf_kern_step(OtfKernJob* job, u64 steps) {
  // Callers charge the work before they do it, so a refused job stops ahead of the loop that would
  // have gone over the budget. The first reason for a refusal is kept; later ones do not replace
  // it.
  job->steps += steps;
  if (!job->refused && job->steps > OTF_KERN_MAX_STEPS) job->refused = "the pair tables need more work than any real font";
  return !job->refused;
}

// Clamps instead of wrapping: 40000 becomes 32767, where a plain cast would turn a wide positive
// kern into a negative one.
static i16 otf_saturate16(i64 v) { return (i16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
static i32 otf_saturate32(i64 v) { return (i32)(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }

// ---- table helpers --------------------------------------------------------------------------

u32 otf_table_offset(OtfTable font, u32 directory_offset, u32 tag) {
  OtfTable t = otf_find_table(font.data, font.size, directory_offset, tag);
  // The found table points into the font's own bytes, so the difference is its offset. 0 stands
  // for a missing table.
  return t.data ? (u32)(t.data - font.data) : 0;
}

// A coverage or class definition read once for many lookups. Range tables whose ranges ascend
// without overlap (as every real font's do) are searched by bisection; any other is scanned in
// order, which gives the same first matching range.
struct OtfGlyphRanges {
  OtfTable font;
  u64 table;
  u32 format;
  u32 count;      // the u16 at 2 (format 1: a coverage's glyph count, a class definition's first
                  // glyph); format 2: the ranges inside the font
  b32 ascending;  // format 2: each range has start <= end and starts past the previous end
};

static OtfGlyphRanges otf_glyph_ranges(OtfTable font, u64 table) {
  OtfGlyphRanges r = {font, table, otf_tu16(font, table), otf_tu16(font, table + 2), 1};
  if (r.format != 2) return r;
  u32 inside = 0;
  u32 previous_end = 0;
  for (; inside < r.count; ++inside) {
    u64 at = table + 4 + 6 * (u64)inside;
    // Counting stops at the first range that is not wholly inside the font. The shortened count
    // lets the searches below index any range without a bounds check of their own.
    if (!otf_fits(font.size, at, 6)) break;
    u32 start = otf_tu16(font, at), end = otf_tu16(font, at + 2);
    // A start equal to the previous end also rules out bisection: with 10-20 and 20-30, a scan
    // finds glyph 20 in the first range and bisection would find it in the second. The first range
    // is exempt, as it may start at glyph 0 while previous_end is still 0.
    if (start > end || (inside > 0 && start <= previous_end)) r.ascending = 0;
    previous_end = end;
  }
  r.count = inside;
  return r;
}

// Offset of the first format 2 range holding glyph, or 0.
static u64 otf_glyph_range_find(const OtfGlyphRanges* r, u32 glyph) {
  // A hit lies at table + 4 or later, which leaves 0 free to mean that no range holds the glyph.
  const u64 first = r->table + 4;
  if (r->ascending) {
    u32 lo = 0, hi = r->count;  // the last range with start <= glyph is lo - 1
    while (lo < hi) {
      u32 mid = lo + (hi - lo) / 2;
      if (otf_tu16(r->font, first + 6 * (u64)mid) <= glyph)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The search only settles which range starts last at or before the glyph; its end still has to
    // be checked. With 10-20 and 30-40, glyph 25 ends with lo = 1, and range 0 stops at 20, so the
    // answer is 0.
    if (lo == 0) return 0;
    u64 at = first + 6 * (u64)(lo - 1);
    return glyph <= otf_tu16(r->font, at + 2) ? at : 0;
  }
  for (u32 i = 0; i < r->count; ++i) {
    u64 at = first + 6 * (u64)i;
    if (otf_tu16(r->font, at) <= glyph && glyph <= otf_tu16(r->font, at + 2)) return at;
  }
  return 0;
}

static i32 otf_coverage_lookup(const OtfGlyphRanges* r, u32 glyph) {
  if (r->format == 1) {
    // The bisection relies on the glyph list being in ascending order. The position in the list is
    // itself the coverage index.
    u32 lo = 0, hi = r->count;
    while (lo < hi) {
      u32 mid = lo + (hi - lo) / 2;
      u32 g = otf_tu16(r->font, r->table + 4 + 2 * (u64)mid);
      if (g == glyph) return (i32)mid;
      if (g < glyph)
        lo = mid + 1;
      else
        hi = mid;
    }
    return -1;
  }
  if (r->format == 2) {
    u64 at = otf_glyph_range_find(r, glyph);
    // A range stores the coverage index of its first glyph and the others count up from there: in
    // a range 30-40 with stored index 5, glyph 32 has index 7.
    if (at) return (i32)(otf_tu16(r->font, at + 4) + (glyph - otf_tu16(r->font, at)));
  }
  return -1;
}

static u32 otf_class_lookup(const OtfGlyphRanges* r, u32 glyph) {
  if (r->format == 1) {
    // In format 1 the u16 at 2 is the first glyph, so r->count is no count here; the number of
    // glyphs follows at 4. With first glyph 30 and 4 glyphs, glyph 32 reads its class at table +
    // 10 and glyph 34 falls back to class 0.
    u32 first = r->count, count = otf_tu16(r->font, r->table + 4);
    if (glyph >= first && glyph - first < count) return otf_tu16(r->font, r->table + 6 + 2 * (u64)(glyph - first));
    return 0;
  }
  if (r->format == 2) {
    u64 at = otf_glyph_range_find(r, glyph);
    if (at) return otf_tu16(r->font, at + 4);
  }
  return 0;
}

i32 otf_coverage_index(OtfTable font, u64 coverage, u32 glyph) {
  // The table header, and in format 2 every range, is read again on each call. Loops over many
  // glyphs build one OtfGlyphRanges and use otf_coverage_lookup directly.
  OtfGlyphRanges r = otf_glyph_ranges(font, coverage);
  return otf_coverage_lookup(&r, glyph);
}

u32 otf_classdef_class(OtfTable font, u64 classdef, u32 glyph) {
  OtfGlyphRanges r = otf_glyph_ranges(font, classdef);
  return otf_class_lookup(&r, glyph);
}

// A value record holds one 16-bit field for each bit set in its format: format 5 has two bits set
// and takes 4 bytes, format 0 takes none.
static u64 otf_value_record_size(u32 format) { return 2 * (u64)__builtin_popcount(format & 0xFF); }
// Offset of XAdvance inside a value record, or -1 without it.
static i64 otf_value_record_xadvance(u32 format) {
  // Fields are stored in bit order, so only those of bits 0 and 1 can come before XAdvance (bit
  // 2). Format 5 gives offset 2 and format 4 gives offset 0, which is why absence has to be -1.
  return (format & 4) ? 2 * (i64)__builtin_popcount(format & 3) : -1;
}
static i32 otf_value_xadvance(OtfTable font, u64 record, i64 xadvance_at) {
  return xadvance_at < 0 ? 0 : otf_ti16(font, record + (u64)xadvance_at);
}

// The header of a class-pair subtable.
struct OtfPairPos2 {
  // The three offsets are counted from the start of the font, not of the subtable as the file
  // stores them. record_size covers both value records of one class pair, and row_size covers
  // class2_count such records.
  u64 coverage, classdef1, classdef2;
  u32 class1_count, class2_count;
  i64 x1, x2;  // XAdvance offsets in value records 1 and 2
  u64 size1, record_size, row_size;
};

static OtfPairPos2 otf_pairpos2_header(OtfTable font, u64 sub) {
  OtfPairPos2 h;
  u32 vf1 = otf_tu16(font, sub + 4), vf2 = otf_tu16(font, sub + 6);
  h.coverage = sub + otf_tu16(font, sub + 2);
  h.classdef1 = sub + otf_tu16(font, sub + 8);
  h.classdef2 = sub + otf_tu16(font, sub + 10);
  h.class1_count = otf_tu16(font, sub + 12);
  h.class2_count = otf_tu16(font, sub + 14);
  h.x1 = otf_value_record_xadvance(vf1);
  h.x2 = otf_value_record_xadvance(vf2);
  h.size1 = otf_value_record_size(vf1);
  h.record_size = h.size1 + otf_value_record_size(vf2);
  h.row_size = h.record_size * h.class2_count;
  return h;
}

static i32 otf_pairpos2_value(OtfTable font, const OtfPairPos2* h, u64 row_at, u32 class2) {
  u64 rec = row_at + (u64)class2 * h->record_size;
  // The advance changes of both glyphs are added, so one number stands for the pair whichever
  // record carries it. An absent XAdvance contributes 0.
  return otf_value_xadvance(font, rec, h->x1) + otf_value_xadvance(font, rec + h->size1, h->x2);
}

u64 otf_pairpos2_nonzero_count(OtfTable font, u64 sub) {
  if (otf_tu16(font, sub) != 2) return 0;
  OtfPairPos2 h = otf_pairpos2_header(font, sub);
  // Without an XAdvance in either record every value would be 0, so the rows need not be read.
  if (h.x1 < 0 && h.x2 < 0) return 0;
  u64 count = 0;
  for (u32 c1 = 0; c1 < h.class1_count; ++c1) {
    u64 row_at = sub + 16 + (u64)c1 * h.row_size;
    if (row_at >= font.size) break;
    for (u32 c2 = 0; c2 < h.class2_count; ++c2) count += otf_pairpos2_value(font, &h, row_at, c2) != 0;
  }
  return count;
}

// The pair values otf_pairpos2_nonzero_count reads: the rows inside the font, whole.
static u64 otf_pairpos2_reads(OtfTable font, u64 sub) {
  OtfPairPos2 h = otf_pairpos2_header(font, sub);
  u64 first_row = sub + 16;
  if (first_row >= font.size || h.class2_count == 0) return 1;
  // The 1 added covers a last row that starts inside the font and runs past its end: 100 bytes
  // with rows of 40 give 2 + 1 = 3 rows, at 0, 40 and 80. The result can be one row too high but
  // not too low, as a charge made in advance must be. Rows of size 0 do not advance, so all of
  // them count.
  u64 rows = h.row_size ? (font.size - first_row) / h.row_size + 1 : h.class1_count;
  if (rows > h.class1_count) rows = h.class1_count;
  return 1 + rows * h.class2_count;
}

// ---- record lists -------------------------------------------------------------------------

static b32 otf_records_add(OtfKernRecords* r, u64 key, i32 value, OtfKernJob* job) {
  // Returns 0 both for a full list and for a refused job, and callers stop collecting on either.
  // Only the second is an error: a full list keeps its records and the extraction goes on with
  // them.
  if (r->count >= OTF_KERN_MAX_RECORDS || !otf_kern_step(job, 1)) return 0;
  if (r->count == r->capacity) {
    u32 cap = r->capacity ? r->capacity * 2 : 4096u;
    if (cap > OTF_KERN_MAX_RECORDS) cap = OTF_KERN_MAX_RECORDS;
    u64* keys = otf_kern_alloc<u64>(job, cap, 0);
    i32* values = otf_kern_alloc<i32>(job, cap, 0);
    // The list is changed only after both new arrays exist, so a failure leaves the old keys,
    // values and capacity consistent.
    if (!keys || !values) return 0;
    if (r->count) {
      memcpy(keys, r->keys, 8 * (u64)r->count);
      memcpy(values, r->values, 4 * (u64)r->count);
    }
    r->keys = keys;
    r->values = values;
    r->capacity = cap;
  }
  r->keys[r->count] = key;
  r->values[r->count] = value;
  ++r->count;
  return 1;
}

static void otf_records_sort(OtfKernRecords* r, u32 hi_bit, OtfKernJob* job) {
  if (r->count < 2) return;
  u64* keys_tmp = otf_kern_alloc<u64>(job, r->count, 0);
  i32* values_tmp = otf_kern_alloc<i32>(job, r->count, 0);
  // The list stays unsorted on this path, but the job is then refused; callers have to check that
  // before relying on the order.
  if (!keys_tmp || !values_tmp) return;
  RadixSortDesc desc = {};
  desc.hi_bit = hi_bit;
  RadixSortResult res;
  radix_sort_u64(&res, r->keys, r->values, keys_tmp, values_tmp, r->count, &desc);
  // The sort may finish in the temporary arrays. Copying back keeps the list's own pointers valid,
  // along with the capacity that belongs to them.
  if (res.keys != r->keys) {
    memcpy(r->keys, res.keys, 8 * (u64)r->count);
    memcpy(r->values, res.values, 4 * (u64)r->count);
  }
}

void otf_radix_sort_48(OtfKernRecords* records, OtfKernJob* job) { otf_records_sort(records, 48, job); }

// ---- collecting pairs -----------------------------------------------------------------------

static b32 otf_glyph_used(const i32* glyph_first_slot, u32 glyph_count, u32 glyph) {
  return glyph < glyph_count && glyph_first_slot[glyph] >= 0;
}

static void otf_pairpos1_collect(OtfTable font, u64 sub, u64 key_low, const i32* first_slot, u32 glyph_count,
                                 OtfKernJob* job, OtfKernRecords* records) {
  u32 vf1 = otf_tu16(font, sub + 4), vf2 = otf_tu16(font, sub + 6);
  u64 size1 = otf_value_record_size(vf1);
  // Each record of a pair set is the second glyph, 2 bytes, followed by the two value records.
  // With formats 4 and 0 that makes 4 bytes per pair.
  u64 record_size = 2 + size1 + otf_value_record_size(vf2);
  i64 x1 = otf_value_record_xadvance(vf1), x2 = otf_value_record_xadvance(vf2);
  u32 set_count = otf_tu16(font, sub + 8);
  u64 coverage = sub + otf_tu16(font, sub + 2);
  u32 cov_format = otf_tu16(font, coverage);

  // Handles one covered first glyph. A result of 0 ends the whole subtable, because the job is
  // refused or the list is full; 1 goes on to the next glyph, also when this one is unused or has
  // no pair set.
  auto pair_set = [&](u32 index, u32 first) -> b32 {
    if (!otf_kern_step(job, 1)) return 0;
    if (!otf_glyph_used(first_slot, glyph_count, first)) return 1;
    u32 set_offset = otf_tu16(font, sub + 10 + 2 * (u64)index);
    if (set_offset == 0 || sub + set_offset >= font.size) return 1;
    u64 set = sub + set_offset;
    u32 count = otf_tu16(font, set);
    for (u32 i = 0; i < count; ++i) {
      if (!otf_kern_step(job, 1)) return 0;
      u64 rec = set + 2 + (u64)i * record_size;
      // Records only move forward, so once one starts past the font's end the rest of the set does
      // too.
      if (rec >= font.size) break;
      u32 second = otf_tu16(font, rec);
      i32 value = otf_value_xadvance(font, rec + 2, x1) + otf_value_xadvance(font, rec + 2 + size1, x2);
      if (value == 0 || !otf_glyph_used(first_slot, glyph_count, second)) continue;
      if (!otf_records_add(records, (u64)first << 48 | (u64)second << 32 | key_low, value, job)) return 0;
    }
    return 1;
  };

  if (cov_format == 1) {
    u32 glyphs = otf_tu16(font, coverage + 2);
    for (u32 i = 0; i < set_count && i < glyphs; ++i)
      if (!pair_set(i, otf_tu16(font, coverage + 4 + 2 * (u64)i))) return;
  } else if (cov_format == 2) {
    u32 ranges = otf_tu16(font, coverage + 2);
    // The index that selects the pair set is counted across the ranges, not read from them: after
    // 10-12, glyph 20 at the start of the next range gets index 3. g is 32 bits wide, so a range
    // ending at 65535 still terminates.
    u32 index = 0;
    for (u32 r = 0; r < ranges && index < set_count; ++r) {
      u64 at = coverage + 4 + 6 * (u64)r;
      if (!otf_fits(font.size, at, 6)) break;
      u32 start = otf_tu16(font, at), end = otf_tu16(font, at + 2);
      for (u32 g = start; g <= end && index < set_count; ++g, ++index)
        if (!pair_set(index, g)) return;
    }
  }
}

static void otf_pairpos2_collect(OtfTable font, u64 sub, u64 key_low, const i32* first_slot, u32 glyph_count,
                                 const u16* used, u32 used_count, OtfKernJob* job, OtfKernRecords* records) {
  OtfPairPos2 h = otf_pairpos2_header(font, sub);
  if (h.x1 < 0 && h.x2 < 0) return;
  // Chain the used glyphs by their second-glyph class, in scratch every subtable shares.
  if (!job->class_first) {
    // 65,536 heads are enough for any 16-bit class count. class_next is sized by the first call
    // that gets here, so every call made with one job has to pass the same list of used glyphs.
    job->class_first = otf_kern_alloc<i32>(job, 0x10000, 0);
    job->class_next = otf_kern_alloc<i32>(job, used_count, 0);
    if (!job->class_first || !job->class_next) return;
  }
  i32* class_first = job->class_first;
  i32* next = job->class_next;
  if (!otf_kern_step(job, (u64)h.class2_count + used_count)) return;
  // Only the heads this subtable can reach are reset. Those above class2_count may be left over
  // from an earlier subtable, and the class tests below keep them from being read.
  for (u32 c = 0; c < h.class2_count; ++c) class_first[c] = -1;
  const OtfGlyphRanges classdef1 = otf_glyph_ranges(font, h.classdef1);
  const OtfGlyphRanges classdef2 = otf_glyph_ranges(font, h.classdef2);
  // Walking backwards and inserting at the head leaves each chain in ascending order. Links are
  // indices into used, not glyphs: for used glyphs 5, 9, 12 with classes 1, 0, 1, class_first[1]
  // is 0, next[0] is 2 and next[2] is -1.
  for (u32 i = used_count; i-- > 0;) {
    u32 c = otf_class_lookup(&classdef2, used[i]);
    next[i] = -1;
    if (c < h.class2_count) {
      next[i] = class_first[c];
      class_first[c] = (i32)i;
    }
  }
  // The values of a row past the font's end read as zero: only those inside are looked at.
  u64 first_row = sub + 16;
  auto first_glyph = [&](u32 first) -> b32 {
    if (!otf_kern_step(job, 1)) return 0;
    if (!otf_glyph_used(first_slot, glyph_count, first)) return 1;
    // A covered glyph that the class definition does not list has class 0, which is an ordinary
    // row with values of its own.
    u32 c1 = otf_class_lookup(&classdef1, first);
    if (c1 >= h.class1_count) return 1;
    u64 row_at = first_row + (u64)c1 * h.row_size;
    if (row_at >= font.size) return 1;
    // As with rows, the 1 added keeps a record that is cut off by the font's end: 10 bytes left
    // and records of 4 give 3 columns, at 0, 4 and 8.
    u64 inside = h.record_size ? (font.size - row_at) / h.record_size + 1 : h.class2_count;
    u32 columns = inside < h.class2_count ? (u32)inside : h.class2_count;
    if (!otf_kern_step(job, columns)) return 0;
    for (u32 c2 = 0; c2 < columns; ++c2) {
      i32 value = otf_pairpos2_value(font, &h, row_at, c2);
      if (value == 0) continue;
      // One nonzero class pair spreads to every used glyph of the second class. Going through the
      // chain costs only the records written, instead of testing all used glyphs for each column.
      for (i32 i = class_first[c2]; i >= 0; i = next[i])
        if (!otf_records_add(records, (u64)first << 48 | (u64)used[i] << 32 | key_low, value, job)) return 0;
    }
    return 1;
  };
  u32 cov_format = otf_tu16(font, h.coverage);
  if (cov_format == 1) {
    u32 glyphs = otf_tu16(font, h.coverage + 2);
    for (u32 i = 0; i < glyphs; ++i) {
      u64 at = h.coverage + 4 + 2 * (u64)i;
      if (!otf_fits(font.size, at, 2)) break;
      if (!first_glyph(otf_tu16(font, at))) return;
    }
  } else {
    // Anything but a glyph list is read as ranges.
    u32 ranges = otf_tu16(font, h.coverage + 2);
    for (u32 r = 0; r < ranges; ++r) {
      u64 at = h.coverage + 4 + 6 * (u64)r;
      if (!otf_fits(font.size, at, 6)) break;
      u32 start = otf_tu16(font, at), end = otf_tu16(font, at + 2);
      // glyph_count must not be 0 here, or the subtraction wraps; otf_kern_pairs_collect returns
      // early for such a font. A range that starts past the last glyph ends up with end below
      // start and is skipped.
      if (end >= glyph_count) end = glyph_count - 1;  // glyphs past the font have no slot
      for (u32 g = start; g <= end; ++g)
        if (!first_glyph(g)) return;
    }
  }
}

void otf_gpos_pair_subtable_collect(OtfTable font, u64 subtable, u32 lookup_ordinal, u32 subtable_ordinal,
                                    const i32* glyph_first_slot, u32 glyph_count, const u16* used_glyphs,
                                    u32 used_count, OtfKernJob* job, OtfKernRecords* records) {
  if (records->count >= OTF_KERN_MAX_RECORDS || job->refused) return;
  // The callees put the first glyph in bits 48-63 and the second in bits 32-47 above this. Sorting
  // the whole key therefore groups a pair's records and orders them by lookup, then subtable:
  // glyphs 5 and 7 in lookup 1, subtable 2 give 0x0005000700010002.
  u64 key_low = (u64)(lookup_ordinal & 0xFFFF) << 16 | (subtable_ordinal & 0xFFFF);
  u32 format = otf_tu16(font, subtable);
  if (format == 1)
    otf_pairpos1_collect(font, subtable, key_low, glyph_first_slot, glyph_count, job, records);
  else if (format == 2)
    otf_pairpos2_collect(font, subtable, key_low, glyph_first_slot, glyph_count, used_glyphs, used_count, job,
                         records);
}

static void otf_gpos_collect(OtfKernPairs* out, OtfTable font, u64 gpos, const u16* used, u32 used_count,
                             OtfKernJob* job, OtfKernRecords* records) {
  u64 feature_list = gpos + otf_tu16(font, gpos + 6);
  u64 lookup_list = gpos + otf_tu16(font, gpos + 8);
  u32 lookup_count = otf_tu16(font, lookup_list);
  u8* marked = otf_kern_alloc<u8>(job, lookup_count, 1);
  // The pair subtables of the lookup being read: one listed twice adds nothing, as the first
  // subtable with a pair wins within a lookup.
  u64* seen = otf_kern_alloc<u64>(job, OTF_KERN_MAX_SUBTABLES, 0);
  if (!marked || !seen) return;
  u32 feature_count = otf_tu16(font, feature_list);
  for (u32 f = 0; f < feature_count; ++f) {
    u64 rec = feature_list + 2 + 6 * (u64)f;
    if (!otf_fits(font.size, rec, 6) || !otf_kern_step(job, 1)) break;
    // Every "kern" record is taken, whatever script or language refers to it. Lookups are only
    // flagged at this stage, so one that several features share is applied once.
    if (otf_tu32(font, rec) != otf_tag("kern")) continue;
    u64 feature = feature_list + otf_tu16(font, rec + 4);
    u32 indices = otf_tu16(font, feature + 2);
    if (!otf_kern_step(job, indices)) return;
    for (u32 i = 0; i < indices; ++i) {
      u32 lookup = otf_tu16(font, feature + 4 + 2 * (u64)i);
      if (lookup < lookup_count) marked[lookup] = 1;
    }
  }
  u64 best_score = 0;
  // Counts the flagged lookups alone, in lookup-list order. Records of different lookups must
  // differ in this number, because it decides later which values are added up and which are passed
  // over.
  u32 lookup_ordinal = 0;
  for (u32 l = 0; l < lookup_count && !job->refused; ++l) {
    if (!marked[l]) continue;
    u64 lookup = lookup_list + otf_tu16(font, lookup_list + 2 + 2 * (u64)l);
    u32 type = otf_tu16(font, lookup);
    u32 sub_count = otf_tu16(font, lookup + 4);
    u32 seen_count = 0;
    for (u32 s = 0; s < sub_count; ++s) {
      u64 sub = lookup + otf_tu16(font, lookup + 6 + 2 * (u64)s);
      u32 sub_type = type;
      // Type 9 is an extension: the subtable holds the real type and a 32-bit offset counted from
      // its own start. Both are resolved first, so that the type test and the search for repeats
      // see the real pair subtable.
      if (type == 9) {
        sub_type = otf_tu16(font, sub + 2);
        sub += otf_tu32(font, sub + 4);
      }
      // The charge includes seen_count because the search for a repeat below compares against that
      // many entries.
      if (!otf_kern_step(job, 1 + seen_count)) return;
      if (sub_type != 2) continue;
      b32 again = 0;
      for (u32 i = 0; i < seen_count && !again; ++i) again = seen[i] == sub;
      if (again) continue;
      if (job->subtables == OTF_KERN_MAX_SUBTABLES) {
        QN_LOG_WARN("font", "otf kern: the kern lookups have more than % pair subtables; the rest are left out",
                    OTF_KERN_MAX_SUBTABLES);
        return;
      }
      ++job->subtables;
      seen[seen_count++] = sub;
      otf_gpos_pair_subtable_collect(font, sub, lookup_ordinal, s, out->glyph_first_slot, out->glyph_count, used,
                                     used_count, job, records);
      if (otf_tu16(font, sub) == 2 && sub <= 0xFFFFFFFFu) {
        // A class count of 65535 cannot be stored with its extra class 0 row or column.
        u32 c1 = otf_tu16(font, sub + 12), c2 = otf_tu16(font, sub + 14);
        if (c1 >= 0xFFFF || c2 >= 0xFFFF || !otf_kern_step(job, otf_pairpos2_reads(font, sub))) continue;
        u64 score = otf_pairpos2_nonzero_count(font, sub);
        // The class subtable with the most nonzero values becomes the matrix, and the earlier one
        // wins a tie. A score of 0 is not chosen, so class_subtable stays 0 for none. The choice
        // affects how well the matrix fits; the exceptions make up for the pairs where it differs.
        if (score > best_score) {
          best_score = score;
          out->class_subtable = (u32)sub;
        }
      }
    }
    ++lookup_ordinal;
  }
}

static b32 otf_pairs_add(OtfKernPairs* out, u32 key, i32 value, OtfKernJob* job) {
  // A full list returns 0 without refusing the job, and the pairs already stored are used. A
  // failed allocation also returns 0 but refuses it.
  if (out->count >= OTF_KERN_MAX_RECORDS) return 0;
  if (out->count == out->capacity) {
    u32 cap = out->capacity ? out->capacity * 2 : 1024u;
    if (cap > OTF_KERN_MAX_RECORDS) cap = OTF_KERN_MAX_RECORDS;
    OtfKernPair* pairs = otf_kern_alloc<OtfKernPair>(job, cap, 0);
    if (!pairs) return 0;
    if (out->count) memcpy(pairs, out->pairs, sizeof(OtfKernPair) * out->count);
    out->pairs = pairs;
    out->capacity = cap;
  }
  out->pairs[out->count++] = OtfKernPair{key, value};
  return 1;
}

static void otf_kern_table_collect(OtfKernPairs* out, OtfTable font, u32 directory_offset, OtfKernJob* job) {
  OtfTable kern = otf_find_table(font.data, font.size, directory_offset, otf_tag("kern"));
  if (!kern.data || otf_tu16(kern, 0) != 0) return;
  u64 base = (u64)(kern.data - font.data);
  u32 tables = otf_tu16(kern, 2);
  u64 at = base + 4;
  for (u32 t = 0; t < tables && at < font.size; ++t) {
    u32 length = otf_tu16(font, at + 2), coverage = otf_tu16(font, at + 4);
    // The high byte of coverage is the subtable's format and bit 0 marks horizontal kerning, so
    // only horizontal pair lists are read. The others are stepped over by their length.
    if ((coverage >> 8) == 0 && (coverage & 1)) {
      u32 n = otf_tu16(font, at + 6);
      for (u32 i = 0; i < n; ++i) {
        // The pairs start at 14: 6 bytes of subtable header, then 8 bytes that hold the pair count
        // and three search fields. Each pair takes 6 bytes, two glyphs and a value.
        u64 rec = at + 14 + 6 * (u64)i;
        if (rec >= font.size || out->count >= OTF_KERN_MAX_RECORDS || !otf_kern_step(job, 1)) break;
        u32 left = otf_tu16(font, rec), right = otf_tu16(font, rec + 2);
        i32 value = otf_i16(font.data, font.size, rec + 4);
        if (value == 0 || !otf_glyph_used(out->glyph_first_slot, out->glyph_count, left) ||
            !otf_glyph_used(out->glyph_first_slot, out->glyph_count, right))
          continue;
        // Pairs are added in file order and not combined, so a pair present in two subtables
        // appears twice in the list, the earlier one first.
        if (!otf_pairs_add(out, left << 16 | right, value, job)) return;
      }
    }
    if (job->refused) return;
    at += length;
  }
}

void otf_kern_pairs_collect(OtfKernPairs* out, OtfTable font, u32 directory_offset, const u32* slot_glyphs,
                            u32 slot_count, OtfKernJob* job) {
  memset(out, 0, sizeof(*out));
  OtfTable maxp = otf_find_table(font.data, font.size, directory_offset, otf_tag("maxp"));
  u32 glyph_count = otf_tu16(maxp, 4);
  if (glyph_count == 0) return;
  out->glyph_first_slot = otf_kern_alloc<i32>(job, glyph_count, 0);
  out->slot_next = otf_kern_alloc<i32>(job, slot_count, 0);
  u16* used = otf_kern_alloc<u16>(job, glyph_count, 0);
  if (!out->glyph_first_slot || !out->slot_next || !used) return;
  out->glyph_count = glyph_count;
  for (u32 g = 0; g < out->glyph_count; ++g) out->glyph_first_slot[g] = -1;
  for (u32 i = 0; i < slot_count; ++i) {
    out->slot_next[i] = -1;
    u32 g = slot_glyphs[i];
    // A slot whose glyph lies outside the font joins no chain and so gets no kerning.
    if (g >= out->glyph_count) continue;
    // Inserting at the head puts later slots first: if slots 0 and 3 both show glyph 7,
    // glyph_first_slot[7] is 3, slot_next[3] is 0 and slot_next[0] is -1.
    out->slot_next[i] = out->glyph_first_slot[g];
    out->glyph_first_slot[g] = (i32)i;
  }
  u32 used_count = 0;
  for (u32 g = 0; g < out->glyph_count; ++g)
    if (out->glyph_first_slot[g] >= 0) used[used_count++] = (u16)g;

  OtfTable gpos = otf_find_table(font.data, font.size, directory_offset, otf_tag("GPOS"));
  if (gpos.data) {
    OtfKernRecords records = {};
    otf_gpos_collect(out, font, (u64)(gpos.data - font.data), used, used_count, job, &records);
    // All 64 bits are sorted, as the lookup and subtable numbers in the low half decide which
    // value of a pair counts.
    otf_records_sort(&records, 64, job);
    if (job->refused) return;
    // Per glyph pair: within a lookup the first subtable with the pair wins; lookups add up.
    for (u32 i = 0; i < records.count;) {
      u64 pair = records.keys[i] >> 32;
      i64 sum = 0;
      u32 last_lookup = 0xFFFFFFFFu;
      for (; i < records.count && records.keys[i] >> 32 == pair; ++i) {
        u32 lookup = (u32)(records.keys[i] >> 16) & 0xFFFF;
        // Example: one pair has -50 in lookup 0 subtable 1, -20 in lookup 0 subtable 3 and 10 in
        // lookup 2. The -20 is passed over and the sum is -40. The starting value of last_lookup
        // cannot equal a 16-bit number, so the first record is counted.
        if (lookup != last_lookup) sum += records.values[i];
        last_lookup = lookup;
      }
      if (sum != 0 && !otf_pairs_add(out, (u32)pair, otf_saturate32(sum), job)) break;
    }
  }
  // The kern table is only a fallback: a single pair from GPOS is enough to keep it from being
  // read.
  if (out->count == 0) otf_kern_table_collect(out, font, directory_offset, job);
}

// ---- building the kerning -------------------------------------------------------------------

// Slots grouped by class: first slot of each class and the next slot of each slot.
struct OtfSlotChains {
  i32* first;
  i32* next;
  u64* count;
};

static OtfSlotChains otf_slot_chains(const u16* classes, u32 slot_count, u32 class_count, OtfKernJob* job) {
  OtfSlotChains c;
  c.first = otf_kern_alloc<i32>(job, class_count, 0);
  c.next = otf_kern_alloc<i32>(job, slot_count, 0);
  c.count = otf_kern_alloc<u64>(job, class_count, 1);
  // Empty chains are returned when an allocation fails, and the job is then refused; the caller
  // checks that before it uses the pointers.
  if (!c.first || !c.next || !c.count) return OtfSlotChains{};
  for (u32 k = 0; k < class_count; ++k) c.first[k] = -1;
  for (u32 i = slot_count; i-- > 0;) {
    c.next[i] = -1;
    u32 k = classes[i];
    // A font can assign a class beyond its own class count. Such a slot joins no chain and is not
    // counted, so it takes no part in the matrix.
    if (k >= class_count) continue;
    c.next[i] = c.first[k];
    c.first[k] = (i32)i;
    c.count[k]++;
  }
  return c;
}

static void otf_kerning_classes(OtfKerning* out, OtfTable font, const OtfKernPairs* pairs, const u32* slot_glyphs,
                                u32 slot_count, OtfKernJob* job) {
  u64 sub = pairs->class_subtable;
  OtfPairPos2 h = otf_pairpos2_header(font, sub);
  const OtfGlyphRanges coverage = otf_glyph_ranges(font, h.coverage);
  const OtfGlyphRanges classdef1 = otf_glyph_ranges(font, h.classdef1);
  const OtfGlyphRanges classdef2 = otf_glyph_ranges(font, h.classdef2);
  for (u32 i = 0; i < slot_count; ++i) {
    u32 g = slot_glyphs[i];
    if (g >= pairs->glyph_count) continue;
    // Classes are shifted up by one because the font's class 0 can carry values, while 0 here
    // means no class. A left glyph outside the coverage keeps 0, whose row is empty; one in font
    // class 0 gets row 1.
    if (otf_coverage_lookup(&coverage, g) >= 0) out->left_class[i] = (u16)(otf_class_lookup(&classdef1, g) + 1);
    out->right_class[i] = (u16)(otf_class_lookup(&classdef2, g) + 1);
  }
  out->row_count = (u16)(h.class1_count + 1);
  out->column_count = (u16)(h.class2_count + 1);
  u32* row_offset = otf_kern_alloc<u32>(job, (u64)out->row_count + 1, 1);
  // This count sizes the matrix, so the loop below must store exactly the values that
  // otf_pairpos2_nonzero_count counts: same rows, same zero test before saturation. If the budget
  // runs out, the allocation returns null and the loop is not reached.
  u64 entries = otf_kern_step(job, otf_pairpos2_reads(font, sub)) ? otf_pairpos2_nonzero_count(font, sub) : 0;
  out->matrix = otf_kern_alloc<MsdfKernMatrixEntry>(job, entries, 0);
  if (!row_offset || !out->matrix) return;
  out->row_offset = row_offset;
  u32 n = 0;
  for (u32 c1 = 0; c1 < h.class1_count; ++c1) {
    // Row c1 + 1 starts at the current entry, and row 0 stays empty because row_offset[0] and
    // row_offset[1] are both 0. With 3 values in the first font row and 1 in the second, the
    // offsets are 0, 0, 3, 4; the last closes the final row.
    out->row_offset[c1 + 1] = n;
    u64 row_at = sub + 16 + (u64)c1 * h.row_size;
    if (row_at < font.size) {
      for (u32 c2 = 0; c2 < h.class2_count; ++c2) {
        i32 v = otf_pairpos2_value(font, &h, row_at, c2);
        if (v != 0) out->matrix[n++] = MsdfKernMatrixEntry{(u16)(c2 + 1), otf_saturate16(v)};
      }
    }
  }
  out->row_offset[out->row_count] = n;
  out->matrix_count = n;
}

static void otf_kerning_no_classes(OtfKerning* out, u32 slot_count) {
  memset(out->left_class, 0, 2 * (u64)slot_count);
  memset(out->right_class, 0, 2 * (u64)slot_count);
  out->row_count = out->column_count = 0;
  out->row_offset[0] = 0;
  out->matrix_count = 0;
}

// What a refused font leaves: no classes, no matrix, no exceptions.
static b32 otf_kerning_refused(OtfKerning* out, u32 slot_count, const char* why) {
  QN_LOG_ERROR("font", "otf kern: the font's kerning is refused: %", why);
  OtfKerning empty = {};
  // The arrays are kept only if all three exist. The caller then gets class 0 for every slot and
  // one zero row offset; otherwise all pointers are null. The counts are 0 in both cases.
  if (out->left_class && out->right_class && out->row_offset) {
    empty.left_class = out->left_class;
    empty.right_class = out->right_class;
    empty.row_offset = out->row_offset;
    memset(empty.left_class, 0, 2 * (u64)slot_count);
    memset(empty.right_class, 0, 2 * (u64)slot_count);
    empty.row_offset[0] = 0;
  }
  *out = empty;
  return 0;
}

// The slot-pair records of one class matrix entry or glyph pair: every left slot with every right
// slot, while the list has room.
static void otf_slot_pairs_add(OtfKernRecords* list, const i32* left_next, i32 left, const i32* right_next, i32 right,
                               i32 value) {
  for (i32 l = left; l >= 0 && list->count < list->capacity; l = left_next[l])
    for (i32 r = right; r >= 0 && list->count < list->capacity; r = right_next[r]) {
      // The left slot sits above 21 bits of right slot, so ascending keys run by left slot, then
      // right: slots 2 and 5 give 4194309. The lists are sized beforehand from counted totals, and
      // the capacity tests in both loops stop them there.
      list->keys[list->count] = (u64)l << 21 | (u64)r;
      list->values[list->count++] = value;
    }
}

b32 otf_kerning_extract(OtfKerning* out, const u8* bytes, u64 size, u32 directory_offset, const u32* slot_glyphs,
                        u32 slot_count, Allocator* a) {
  QN_ASSERT_MSG(slot_count <= OTF_KERN_MAX_SLOTS, "otf kern: % glyph slots exceed the key width", slot_count);
  memset(out, 0, sizeof(*out));
  OtfTable font = {bytes, size};
  OtfKernJob job = {};
  job.allocator = a;
  // These three come first so that a refusal at a later step still has arrays to hand back. The
  // single zero row offset also serves a font without a class matrix. A failure here shows in
  // job.refused, which is checked after the pairs are collected.
  out->left_class = otf_kern_alloc<u16>(&job, slot_count, 1);
  out->right_class = otf_kern_alloc<u16>(&job, slot_count, 1);
  out->row_offset = otf_kern_alloc<u32>(&job, 1, 1);

  OtfKernPairs pairs;
  otf_kern_pairs_collect(&pairs, font, directory_offset, slot_glyphs, slot_count, &job);
  if (job.refused) return otf_kerning_refused(out, slot_count, job.refused);

  // Matrix records: one per (left slot, right slot) of every entry's class pair. Counted first:
  // past the list limit the matrix is dropped and the exceptions alone carry every pair.
  OtfSlotChains left = {}, right = {};
  u64 matrix_total = 0;
  if (pairs.class_subtable) {
    otf_kerning_classes(out, font, &pairs, slot_glyphs, slot_count, &job);
    left = otf_slot_chains(out->left_class, slot_count, out->row_count, &job);
    right = otf_slot_chains(out->right_class, slot_count, out->column_count, &job);
    if (job.refused) return otf_kerning_refused(out, slot_count, job.refused);
    for (u32 r = 1; r < out->row_count && matrix_total <= OTF_KERN_MAX_RECORDS; ++r)
      for (u32 e = out->row_offset[r]; e < out->row_offset[r + 1]; ++e) {
        u32 col = out->matrix[e].class2;
        // Each entry covers every left slot of its row with every right slot of its column: 3
        // slots and 4 slots make 12 records.
        matrix_total += left.count[r] * (col < out->column_count ? right.count[col] : 0);
      }
    // The matrix is dropped whole, not cut short. The merge must see every slot pair the matrix
    // gives a value to, or it could not emit the zeros that cancel unwanted ones.
    if (matrix_total > OTF_KERN_MAX_RECORDS) {
      otf_kerning_no_classes(out, slot_count);
      u32* zero = otf_kern_alloc<u32>(&job, 1, 1);
      if (!zero) return otf_kerning_refused(out, slot_count, job.refused);
      out->row_offset = zero;
      pairs.class_subtable = 0;
      matrix_total = 0;
    }
  }

  // Exact records: every slot pair of every glyph pair. Glyphs that many slots share multiply
  // them: the list stops at its limit, as the pair list does.
  u64 exact_total = 0;
  // Slots per glyph, so a pair's share of the total is a product: a first glyph in 2 slots and a
  // second in 3 make 6 records.
  u64* glyph_slots = otf_kern_alloc<u64>(&job, pairs.glyph_count, 1);
  if (!glyph_slots) return otf_kerning_refused(out, slot_count, job.refused);
  for (u32 i = 0; i < slot_count; ++i)
    if (slot_glyphs[i] < pairs.glyph_count) glyph_slots[slot_glyphs[i]]++;
  for (u32 p = 0; p < pairs.count && exact_total <= OTF_KERN_MAX_RECORDS; ++p)
    exact_total += glyph_slots[pairs.pairs[p].key >> 16] * glyph_slots[pairs.pairs[p].key & 0xFFFF];
  if (exact_total > OTF_KERN_MAX_RECORDS) {
    QN_LOG_WARN("font", "otf kern: the glyph pairs make more than % slot pairs; the rest are left out",
                OTF_KERN_MAX_RECORDS);
    exact_total = OTF_KERN_MAX_RECORDS;
  }

  OtfKernRecords exact = {};
  exact.capacity = (u32)exact_total;
  exact.keys = otf_kern_alloc<u64>(&job, exact_total, 0);
  exact.values = otf_kern_alloc<i32>(&job, exact_total, 0);
  OtfKernRecords matrix = {};
  matrix.capacity = (u32)matrix_total;
  matrix.keys = otf_kern_alloc<u64>(&job, matrix_total, 0);
  matrix.values = otf_kern_alloc<i32>(&job, matrix_total, 0);
  if (job.refused) return otf_kerning_refused(out, slot_count, job.refused);
  // Once the list is full the remaining pairs add nothing, so the pairs earliest in the list are
  // the ones kept.
  for (u32 p = 0; p < pairs.count; ++p) {
    u32 g1 = pairs.pairs[p].key >> 16, g2 = pairs.pairs[p].key & 0xFFFF;
    otf_slot_pairs_add(&exact, pairs.slot_next, pairs.glyph_first_slot[g1], pairs.slot_next,
                       pairs.glyph_first_slot[g2], pairs.pairs[p].value);
  }
  if (pairs.class_subtable) {
    for (u32 r = 1; r < out->row_count; ++r)
      for (u32 e = out->row_offset[r]; e < out->row_offset[r + 1]; ++e) {
        u32 col = out->matrix[e].class2;
        if (col >= out->column_count) continue;
        otf_slot_pairs_add(&matrix, left.next, left.first[r], right.next, right.first[col], out->matrix[e].value);
      }
  }

  // The merge below needs both lists in ascending key order. The sort must also be stable, so that
  // of two records for the same slot pair the one listed first stays first.
  otf_radix_sort_48(&exact, &job);
  otf_radix_sort_48(&matrix, &job);

  // Merge: exceptions are where the exact pairs and the matrix disagree.
  out->exceptions = otf_kern_alloc<MsdfKernException>(&job, (u64)exact.count + matrix.count, 0);
  if (job.refused) return otf_kerning_refused(out, slot_count, job.refused);
  u32 i = 0, j = 0, n = 0;
  auto emit = [&](u64 key, i32 value) {
    out->exceptions[n++] = MsdfKernException{(u32)(key >> 21), (u32)(key & 0x1FFFFF), otf_saturate16(value), 0};
  };
  // Example: the exact pairs are (1,2) = -50 and (1,3) = -20, and the matrix gives -50 to (1,2)
  // and (1,4). The first agrees and emits nothing, (1,3) emits -20, and (1,4) emits 0.
  while (i < exact.count || j < matrix.count) {
    if (j == matrix.count || (i < exact.count && exact.keys[i] < matrix.keys[j])) {
      emit(exact.keys[i], exact.values[i]);
    } else if (i == exact.count || matrix.keys[j] < exact.keys[i]) {
      // The matrix kerns a slot pair the font does not, so an exception of 0 cancels it. The
      // continue matters: the code after the branches consumes an exact record, and none was used
      // here.
      emit(matrix.keys[j++], 0);
      continue;
    } else {
      if (exact.values[i] != matrix.values[j]) emit(exact.keys[i], exact.values[i]);
      ++j;
    }
    // A pair listed twice (two kern subtables) keeps its first value.
    u64 key = exact.keys[i++];
    while (i < exact.count && exact.keys[i] == key) ++i;
    while (j < matrix.count && matrix.keys[j] == key) ++j;
  }
  out->exception_count = n;
  // Success also covers a font without any kerning, which leaves all counts at 0; a result of 0 is
  // kept for refused fonts.
  return 1;
}
