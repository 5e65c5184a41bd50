// CFF and CFF2 tables: INDEXes, DICTs, the opens, FDSelect, seac glyph lookup, region scalars
// and the per-glyph entry points. Everything is read in place; nothing reads past the table.
#include <math.h>
#include <string.h>

#include "engine/font/otf_outline.h"

// ---- INDEX --------------------------------------------------------------------------------

static u64 read_offset(const u8* p, u32 size) {
  // Offsets are big-endian and 1 to 4 bytes wide: the bytes 01 2C with size 2 give 300. The caller
  // must already know that size bytes lie at p.
  u64 v = 0;
  for (u32 i = 0; i < size; ++i) v = v << 8 | p[i];
  return v;
}

// Reads one INDEX at the reader's position and leaves the reader just past its data, so
// neighbouring INDEXes are read by calling this in a row. On malformed input it returns 0 with out
// untouched, though the position may have moved. The result points into the table bytes, which
// must outlive it.
i32 otf_cff_index_read(OtfCffReader* r, b32 cff2, b32 skip, OtfCffIndex* out) {
  OtfCffIndex empty = {nullptr, 0, nullptr, 0, 1};
  u32 count_size = cff2 ? 4 : 2;
  if (!otf_fits(r->size, r->position, count_size)) return 0;
  u64 count = cff2 ? otf_u32(r->data, r->size, r->position) : otf_u16(r->data, r->size, r->position);
  r->position += count_size;
  // An empty INDEX consists of its count field alone, so nothing more may be consumed here. A CFF2
  // count of all ones, for which count + 1 would not fit in 32 bits, is treated the same way.
  if (count == 0 || (cff2 && count == 0xFFFFFFFFull)) {
    *out = empty;
    return 1;
  }
  if (!otf_fits(r->size, r->position, 1)) return 0;
  u32 off_size = r->data[r->position++];
  if (off_size < 1 || off_size > 4) return 0;
  // There is one more offset than there are objects, the extra one marking the end of the data.
  // The product is formed in 64 bits so that a large CFF2 count cannot wrap before the bounds
  // check.
  u64 offsets_length = (count + 1) * off_size;
  if (offsets_length > 0xFFFFFFFFull || !otf_fits(r->size, r->position, offsets_length)) return 0;
  const u8* offsets = r->data + r->position;
  r->position += offsets_length;
  // Offsets count from 1, so offsets 1, 4 and 6 mean 6 - 1 = 5 bytes of data. Only this last
  // offset is checked here; otf_cff_index_get checks the others when an object is fetched. A last
  // offset of 0 gives an empty INDEX, which also keeps the subtraction below from wrapping.
  u64 last = read_offset(offsets + count * off_size, off_size);
  if (last == 0) {
    *out = empty;
    return 1;
  }
  u64 data_length = last - 1;
  if (!otf_fits(r->size, r->position, data_length)) return 0;
  out->data = r->data + r->position;
  out->data_length = data_length;
  out->offsets = offsets;
  out->offsets_length = offsets_length;
  out->offset_size = off_size;
  r->position += data_length;
  (void)skip;  // nothing is copied, so reading and skipping do the same work
  return 1;
}

// The object count is derived from the offset array: 6 bytes of 2-byte offsets give 6 / 2 - 1 = 2.
// An empty or zero-filled index has null offsets and counts 0, so a font without subroutines needs
// no special case.
u32 otf_cff_index_count(const OtfCffIndex* index) {
  if (!index->offsets || index->offsets_length < index->offset_size) return 0;
  return (u32)(index->offsets_length / index->offset_size - 1);
}

// Object i runs from offset i to offset i + 1, both counted from 1: offsets 4 and 6 give 2 bytes
// starting at data + 3. Equal offsets give a valid object of size 0.
i32 otf_cff_index_get(const OtfCffIndex* index, u32 i, OtfTable* out) {
  if (i >= otf_cff_index_count(index)) return 0;
  u64 a = read_offset(index->offsets + (u64)i * index->offset_size, index->offset_size);
  u64 b = read_offset(index->offsets + ((u64)i + 1) * index->offset_size, index->offset_size);
  if (a == 0 || b == 0 || b < a || b - 1 > index->data_length) return 0;
  *out = OtfTable{index->data + a - 1, b - a};
  return 1;
}

// ---- DICT ---------------------------------------------------------------------------------

static void dict_init(OtfCffDict* d, const u8* data, u64 size, u32 capacity, Allocator* allocator) {
  d->r = OtfCffReader{data, size, 0};
  d->operands_start = 0;
  d->count = 0;
  d->capacity = capacity;
  d->allocator = allocator;
  // The array comes from the caller's allocator and is not released here, so each DICT parsed
  // takes a new one that lasts as long as the allocator keeps it.
  d->operands = (f64*)allocator->alloc(allocator->context, capacity * sizeof(f64), 16, 0);
}

// Steps over operands without decoding them and returns the next operator, remembering where its
// operands began so that otf_cff_dict_operands can decode them on demand. The end of the data and
// a truncated operand both give -1, so callers simply stop.
i32 otf_cff_dict_next_operator(OtfCffDict* d) {
  OtfCffReader* r = &d->r;
  d->operands_start = r->position;
  while (r->position < r->size) {
    u32 b = r->data[r->position++];
    if (b <= 27 || b == 31 || b == 255) {
      // Two-byte operators are folded into one number: 12 followed by 7 becomes 1207, which cannot
      // collide with a one-byte operator.
      if (b == 12) {
        if (r->position >= r->size) return -1;
        return 1200 + r->data[r->position++];
      }
      return (i32)b;
    }
    if (b == 28 || b == 29) {
      u64 skip = b == 28 ? 2 : 4;
      if (!otf_fits(r->size, r->position, skip)) return -1;
      r->position += skip;
    } else if (b == 30) {
      // A real number has no length field. It ends at the first byte with an F in either nibble,
      // the same rule otf_cff_real_operand follows, so skipping and decoding agree on where it
      // stops.
      for (;;) {
        if (r->position >= r->size) return -1;
        u32 v = r->data[r->position++];
        if ((v >> 4) == 0xF || (v & 15) == 0xF) break;
      }
    } else if (b >= 247 && b <= 254) {
      if (r->position >= r->size) return -1;
      ++r->position;
    }
  }
  return -1;
}

i32 otf_cff_dict_operands(OtfCffDict* d) {
  // A local reader goes back over the operands, so the main position stays after the operator and
  // the scan can go on even when decoding fails.
  OtfCffReader r = {d->r.data, d->r.size, d->operands_start};
  d->count = 0;
  // Operands beyond the capacity are dropped without an error. Callers that need an exact number
  // compare d.count afterwards.
  while (r.position < r.size && d->count < d->capacity) {
    u32 b = r.data[r.position];
    if (b <= 27 || b == 31 || b == 255) break;
    ++r.position;
    f64 v;
    if (b == 28) {
      if (!otf_fits(r.size, r.position, 2)) return 0;
      v = (i16)otf_u16(r.data, r.size, r.position);
      r.position += 2;
    } else if (b == 29) {
      if (!otf_fits(r.size, r.position, 4)) return 0;
      v = (i32)otf_u32(r.data, r.size, r.position);
      r.position += 4;
    } else if (b == 30) {
      if (!otf_cff_real_operand(&r, &v, d->allocator)) return 0;
    } else if (b <= 246) {
      // One-byte integers are centred on 139: byte 139 is 0, 32 is -107 and 246 is 107.
      v = (f64)b - 139;
    } else {
      if (r.position >= r.size) return 0;
      u32 w = r.data[r.position++];
      // Two-byte integers continue where the one-byte form ends: 247 0 is 108 and 250 255 is 1131,
      // while 251 0 is -108 and 254 255 is -1131.
      v = b <= 250 ? (f64)((b - 247) * 256 + w + 108) : -(f64)((b - 251) * 256 + w + 108);
    }
    d->operands[d->count++] = v;
  }
  return 1;
}

// An integer operand: large values saturate; NaN, infinities and values at or below -2^31 are
// refused before any conversion.
static b32 dict_int(f64 v, i32* out) {
  // Positive infinity must be tested first, or the saturating branch below would accept it.
  if (v == INFINITY) return 0;
  if (v >= 2147483647.0) {
    *out = 2147483647;
    return 1;
  }
  if (!(v > -2147483648.0)) return 0;
  *out = (i32)v;
  return 1;
}

static b32 dict_offset(const OtfCffDict* d, u32 index, i32* out) {
  // A missing operand, an unusable number and a negative value all fail alike, so a successful
  // result can be cast to u64. The caller still has to check it against the table size.
  return index < d->count && dict_int(d->operands[index], out) && *out >= 0;
}

// Subrs offset of a Private DICT, relative to it.
static b32 private_subrs(const u8* data, u64 size, Allocator* allocator, i32* out) {
  OtfCffDict d;
  dict_init(&d, data, size, 48, allocator);
  b32 have = 0;
  // The whole DICT is scanned, so the last operator 19 decides. A malformed later one cancels an
  // earlier good value.
  for (i32 op; (op = otf_cff_dict_next_operator(&d)) >= 0;) {
    if (op != 19) continue;
    i32 off = 0;
    if (otf_cff_dict_operands(&d) && d.count == 1 && dict_offset(&d, 0, &off)) {
      *out = off;
      have = 1;
    } else {
      have = 0;
    }
  }
  return have;
}

// ---- CFF open -----------------------------------------------------------------------------

static b32 parse_charset(OtfCffFont* font, u64 offset) {
  OtfTable t = font->table;
  if (offset >= t.size) return 0;
  u32 format = t.data[offset];
  u64 at = offset + 1;
  u32 n = font->glyph_count;
  if (format == 0) {
    // Glyph 0 has no charset entry, hence n - 1. otf_cff_open has already refused a font with no
    // glyphs, so this cannot wrap.
    u64 len = 2 * (u64)(n - 1);
    if (!otf_fits(t.size, at, len)) return 0;
    font->charset = OtfTable{t.data + at, len};
    font->charset_kind = OTF_CFF_CHARSET_FORMAT0;
    return 1;
  }
  if (format != 1 && format != 2) return 0;
  u32 range_size = format == 1 ? 3 : 4;
  u32 remaining = n - 1;
  u64 pos = at;
  // Ranges have no stored count, so they are walked until every glyph after 0 is covered. With 6
  // glyphs, 5 remain: ranges with left 1 and left 2 cover 2 + 3 and end the list. A range reaching
  // past the last glyph is refused.
  while (remaining > 0) {
    if (!otf_fits(t.size, pos, range_size)) return 0;
    u32 left = format == 1 ? t.data[pos + 2] : otf_tu16(t, pos + 2);
    if (format == 2 && left == 0xFFFF) return 0;
    if (left + 1 > remaining) return 0;
    remaining -= left + 1;
    pos += range_size;
  }
  font->charset = OtfTable{t.data + at, pos - at};
  font->charset_kind = format == 1 ? OTF_CFF_CHARSET_FORMAT1 : OTF_CFF_CHARSET_FORMAT2;
  return 1;
}

// Checks only that the encoding lies inside the table; no part of it is kept in the font. The high
// bit of the format byte announces a supplement list of 3-byte entries after the main data.
static b32 validate_encoding(OtfTable t, u64 offset) {
  if (offset >= t.size) return 0;
  u32 format = t.data[offset];
  u64 at = offset + 1;
  if (!otf_fits(t.size, at, 1)) return 0;
  u32 n = t.data[at++];
  switch (format & 0x7F) {
    case 0: at += n; break;
    case 1: at += 2 * (u64)n; break;
    default: return 0;
  }
  if (at > t.size) return 0;
  if (format & 0x80) {
    if (!otf_fits(t.size, at, 1)) return 0;
    u32 sups = t.data[at++];
    if (!otf_fits(t.size, at, 3 * (u64)sups)) return 0;
  }
  return 1;
}

i32 otf_cff_open(OtfCffFont* font, OtfTable table, u16 units_per_em, Allocator* allocator) {
  memset(font, 0, sizeof(*font));
  font->table = table;
  if (table.size < 3 || table.data[0] != 1) return 0;
  // The INDEXes start where the header says it ends, but not before byte 4, so a smaller header
  // size cannot point back into the header.
  OtfCffReader r = {table.data, table.size, table.data[2] > 4 ? table.data[2] : 4u};
  OtfCffIndex names, top_index, strings;
  if (!otf_cff_index_read(&r, 0, 1, &names) || !otf_cff_index_read(&r, 0, 0, &top_index)) return 0;
  OtfTable top;
  if (!otf_cff_index_get(&top_index, 0, &top)) return 0;

  static const f32 default_matrix[6] = {0.001f, 0, 0, 0.001f, 0, 0};
  memcpy(font->font_matrix, default_matrix, sizeof default_matrix);
  // A value of -1 means absent or unusable. Offsets are only collected during the scan and
  // followed afterwards, because operators may come in any order.
  i32 charset = -1, encoding = -1, charstrings = -1, private_size = -1, private_offset = -1;
  i32 fd_array = -1, fd_select = -1;
  OtfCffDict d;
  dict_init(&d, top.data, top.size, 48, allocator);
  for (i32 op; (op = otf_cff_dict_next_operator(&d)) >= 0;) {
    i32 v = 0, w = 0;
    switch (op) {
      case 1207:
        if (!otf_cff_dict_operands(&d)) return 0;
        // A matrix with some other number of operands is ignored and the default stays, whereas
        // operands that cannot be decoded fail the open.
        if (d.count == 6)
          for (u32 i = 0; i < 6; ++i) font->font_matrix[i] = (f32)d.operands[i];
        break;
      case 15:
      case 16: {
        b32 ok = otf_cff_dict_operands(&d) && d.count == 1 && dict_offset(&d, 0, &v);
        (op == 15 ? charset : encoding) = ok ? v : -1;
        break;
      }
      case 17:
        if (!otf_cff_dict_operands(&d) || d.count != 1 || !dict_offset(&d, 0, &v)) return 0;
        charstrings = v;
        break;
      case 18:
        if (otf_cff_dict_operands(&d) && d.count == 2 && dict_offset(&d, 0, &v) && dict_offset(&d, 1, &w)) {
          private_size = v;
          private_offset = w;
        } else {
          private_size = private_offset = -1;
        }
        break;
      case 1230:
        font->cid_keyed = 1;
        break;
      case 1236:
      case 1237: {
        b32 ok = otf_cff_dict_operands(&d) && d.count == 1 && dict_offset(&d, 0, &v);
        (op == 1236 ? fd_array : fd_select) = ok ? v : -1;
        break;
      }
      default:
        break;
    }
  }
  if (charstrings < 0) return 0;
  // The reader still stands just after the Top DICT INDEX, so the string INDEX has to be read,
  // though its result is not used, to reach the global subroutines behind it.
  if (!otf_cff_index_read(&r, 0, 1, &strings) || !otf_cff_index_read(&r, 0, 0, &font->global_subrs)) return 0;
  if ((u64)charstrings >= table.size) return 0;
  OtfCffReader cr = {table.data, table.size, (u64)charstrings};
  if (!otf_cff_index_read(&cr, 0, 0, &font->charstrings)) return 0;
  u32 glyphs = otf_cff_index_count(&font->charstrings);
  // The upper limit lets glyph_count fit in 16 bits; the lower one is what parse_charset relies on
  // for its n - 1.
  if (glyphs < 1 || glyphs > 65535) return 0;
  font->glyph_count = (u16)glyphs;

  // Values 0 to 2 name predefined charsets and are stored directly as the kind; larger ones are
  // table offsets.
  if (charset >= 0 && charset <= 2) {
    font->charset_kind = (u32)charset;
  } else if (charset > 2) {
    if (!parse_charset(font, (u64)charset)) return 0;
  }
  font->units_per_em = units_per_em;
  // Points need the font matrix unless it is the default one at 1000 units per em, where 0.001 *
  // 1000 leaves them unchanged.
  font->transform = units_per_em == 1000 && memcmp(font->font_matrix, default_matrix, sizeof default_matrix) == 0 ? 0 : 1;

  if (!font->cid_keyed) {
    if (encoding > 1 && !validate_encoding(table, (u64)encoding)) return 0;
    // A font without a Private DICT, or one without a usable Subrs entry, is still valid:
    // local_subrs stays zero-filled and counts as empty.
    if (private_offset < 0) return 1;
    if (!otf_fits(table.size, (u64)private_offset, (u64)private_size)) return 0;
    i32 subrs = 0;
    if (!private_subrs(table.data + private_offset, (u64)private_size, allocator, &subrs)) return 1;
    u64 at = (u64)private_offset + (u64)subrs;
    if (at >= table.size) return 0;
    OtfCffReader sr = {table.data, table.size, at};
    return otf_cff_index_read(&sr, 0, 0, &font->local_subrs);
  }
  // A CID-keyed font needs a charset of its own and both FD tables. Its local subroutines depend
  // on the glyph, so they are left to otf_cff_local_subrs_for_glyph.
  if (charset <= 2 || fd_array < 0 || fd_select < 0) return 0;
  if ((u64)fd_array >= table.size) return 0;
  OtfCffReader fr = {table.data, table.size, (u64)fd_array};
  if (!otf_cff_index_read(&fr, 0, 0, &font->fd_array)) return 0;
  if ((u64)fd_select >= table.size) return 0;
  u32 format = table.data[fd_select];
  u64 after = (u64)fd_select + 1;
  if (format == 0) {
    if (!otf_fits(table.size, after, glyphs)) return 0;
    font->fd_select = OtfTable{table.data + after, glyphs};
  } else if (format == 3) {
    // The length of format 3 depends on its range count, so the rest of the table is kept and each
    // lookup checks its own bounds.
    font->fd_select = OtfTable{table.data + after, table.size - after};
  } else {
    return 0;
  }
  font->fd_select_format = (u8)format;
  return 1;
}

// Goes from glyph to font DICT index, then to that DICT's Private DICT and on to its Subrs INDEX.
// It returns 0 if a step fails, and also when the Private DICT simply has no Subrs.
i32 otf_cff_local_subrs_for_glyph(const OtfCffFont* font, u32 glyph, OtfCffIndex* out, Allocator* allocator) {
  OtfTable s = font->fd_select;
  u32 fd;
  if (font->fd_select_format == 0) {
    if (glyph >= s.size) return 0;
    fd = s.data[glyph];
  } else {
    u32 ranges = otf_tu16(s, 0);
    if (ranges < 1 || ranges > 65534 || s.size < 5) return 0;
    b32 found = 0;
    fd = 0;
    for (u32 i = 0; i < ranges && !found; ++i) {
      u64 at = 2 + 3 * (u64)i;
      // A record is 3 bytes, first glyph and FD index, but 5 are needed because the range ends
      // where the next record, or the closing sentinel, begins. For i = 1 the record is at 5 and
      // its end is read at 8.
      if (!otf_fits(s.size, at, 5)) return 0;
      u32 first = otf_tu16(s, at), next = otf_tu16(s, at + 3);
      if (glyph >= first && glyph < next) {
        fd = s.data[at + 2];
        found = 1;
      }
    }
    if (!found) return 0;
  }
  OtfTable dict;
  if (!otf_cff_index_get(&font->fd_array, fd, &dict)) return 0;
  OtfCffDict d;
  dict_init(&d, dict.data, dict.size, 48, allocator);
  for (i32 op; (op = otf_cff_dict_next_operator(&d)) >= 0;) {
    if (op != 18) continue;
    i32 size = 0, offset = 0;
    if (!otf_cff_dict_operands(&d) || d.count != 2 || !dict_offset(&d, 0, &size) || !dict_offset(&d, 1, &offset))
      return 0;
    OtfTable t = font->table;
    if (!otf_fits(t.size, (u64)offset, (u64)size)) return 0;
    i32 subrs = 0;
    if (!private_subrs(t.data + offset, (u64)size, allocator, &subrs)) return 0;
    u64 at = (u64)offset + (u64)subrs;
    if (at >= t.size) return 0;
    OtfCffReader r = {t.data, t.size, at};
    return otf_cff_index_read(&r, 0, 0, out);
  }
  return 0;
}

// Standard Encoding: code -> SID.
static u16 standard_encoding_sid(u32 code) {
  // Printable ASCII maps in one run: 32 gives 1, 65 gives 34 and 126 gives 95. Codes found neither
  // here nor in the table give 0.
  if (code >= 32 && code <= 126) return (u16)(code - 31);
  static const struct {
    u8 code;
    u8 sid;
  } high[] = {{161, 96},  {162, 97},  {163, 98},  {164, 99},  {165, 100}, {166, 101}, {167, 102}, {168, 103},
              {169, 104}, {170, 105}, {171, 106}, {172, 107}, {173, 108}, {174, 109}, {175, 110}, {177, 111},
              {178, 112}, {179, 113}, {180, 114}, {182, 115}, {183, 116}, {184, 117}, {185, 118}, {186, 119},
              {187, 120}, {188, 121}, {189, 122}, {191, 123}, {193, 124}, {194, 125}, {195, 126}, {196, 127},
              {197, 128}, {198, 129}, {199, 130}, {200, 131}, {202, 132}, {203, 133}, {205, 134}, {206, 135},
              {207, 136}, {208, 137}, {225, 138}, {227, 139}, {232, 140}, {233, 141}, {234, 142}, {235, 143},
              {241, 144}, {245, 145}, {248, 146}, {249, 147}, {250, 148}, {251, 149}};
  for (auto& h : high)
    if (h.code == code) return h.sid;
  return 0;
}

// Turns a character code taken from a charstring into a glyph index, or -1 if there is none. The
// code goes to a SID first, and the charset is then searched backwards for the glyph carrying it.
i32 otf_cff_seac_glyph(const OtfCffFont* font, f32 code_value) {
  // Written so that NaN fails too. Fractions are cut toward zero, so -0.5 counts as code 0.
  if (!(code_value > -1.0f && code_value < 256.0f)) return -1;
  i32 code = (i32)code_value;
  if (code < 0 || code > 255) return -1;
  u32 sid = standard_encoding_sid((u32)code);
  switch (font->charset_kind) {
    case OTF_CFF_CHARSET_ISO_ADOBE:
      // In this charset the glyph index equals the SID, so no search is needed.
      return sid <= 228 ? (i32)sid : -1;
    case OTF_CFF_CHARSET_EXPERT:
    case OTF_CFF_CHARSET_EXPERT_SUBSET:
      return -1;
    default:
      break;
  }
  // SID 0 belongs to glyph 0, which the charset data leaves out, so a search could not find it.
  if (sid == 0) return 0;
  OtfTable c = font->charset;
  if (font->charset_kind == OTF_CFF_CHARSET_FORMAT0) {
    for (u64 i = 0; 2 * i + 1 < c.size; ++i)
      if (otf_tu16(c, 2 * i) == sid) return (i32)(i + 1);
    return -1;
  }
  u32 range_size = font->charset_kind == OTF_CFF_CHARSET_FORMAT1 ? 3 : 4;
  // Counts the glyph index at which the current range starts. If the first range has left 32, it
  // covers glyphs 1 to 33 and the next starts at 34; when that one begins at SID 50, SID 52 is
  // glyph 36.
  u32 counter = 1;
  for (u64 at = 0; at + range_size <= c.size; at += range_size) {
    u32 first = otf_tu16(c, at);
    u32 left = range_size == 3 ? c.data[at + 2] : otf_tu16(c, at + 2);
    if (sid >= first && sid <= first + left) return (i32)(counter + (sid - first));
    counter += left + 1;
  }
  return -1;
}

// ---- CFF2 open ----------------------------------------------------------------------------

i32 otf_cff2_open(OtfCff2Font* font, OtfTable table, Allocator* allocator) {
  memset(font, 0, sizeof(*font));
  font->table = table;
  if (table.size < 5 || table.data[0] != 2) return 0;
  // CFF2 has a single Top DICT placed directly after the header, with its length in the header,
  // and the global subroutines follow it without a gap.
  u64 top_at = table.data[2] > 5 ? table.data[2] : 5u;
  u64 top_length = otf_tu16(table, 3);
  if (!otf_fits(table.size, top_at, top_length)) return 0;
  i32 charstrings = -1, fd_array = -1, vstore = -1;
  OtfCffDict d;
  dict_init(&d, table.data + top_at, top_length, 513, allocator);
  for (i32 op; (op = otf_cff_dict_next_operator(&d)) >= 0;) {
    i32 v = 0;
    if (op == 17) {
      if (!otf_cff_dict_operands(&d) || d.count != 1 || !dict_offset(&d, 0, &v)) return 0;
      charstrings = v;
    } else if (op == 1236 || op == 24) {
      b32 ok = otf_cff_dict_operands(&d) && d.count == 1 && dict_offset(&d, 0, &v);
      (op == 1236 ? fd_array : vstore) = ok ? v : -1;
    }
  }
  if (charstrings < 0) return 0;
  OtfCffReader r = {table.data, table.size, top_at + top_length};
  if (!otf_cff_index_read(&r, 1, 0, &font->global_subrs)) return 0;
  if ((u64)charstrings >= table.size) return 0;
  OtfCffReader cr = {table.data, table.size, (u64)charstrings};
  if (!otf_cff_index_read(&cr, 1, 0, &font->charstrings)) return 0;

  if (vstore >= 0) {
    u64 at = (u64)vstore;
    if (!otf_fits(table.size, at, 2)) return 0;
    // A 2-byte length precedes the store and is skipped, because the offsets inside the store
    // count from the byte after it.
    OtfTable store = {table.data + at + 2, table.size - at - 2};
    if (otf_tu16(store, 0) != 1 || !otf_fits(store.size, 0, 8)) return 0;
    u64 region_list = otf_tu32(store, 2);
    u32 data_count = otf_tu16(store, 6);
    if (!otf_fits(store.size, 8, 4 * (u64)data_count)) return 0;
    if (!otf_fits(store.size, region_list, 4)) return 0;
    u32 axes = otf_tu16(store, region_list), regions = otf_tu16(store, region_list + 2);
    // Each record holds the start, peak and end of one axis in one region, 6 bytes in all. The
    // limit keeps every record number within 16 bits.
    u64 records = (u64)axes * regions;
    if (records > 65535 || !otf_fits(store.size, region_list + 4, 6 * records)) return 0;
    font->variation_store = store;
    font->item_data_offsets = OtfTable{store.data + 8, 4 * (u64)data_count};
    font->region_axis_count = (u16)axes;
    font->regions = OtfTable{store.data + region_list + 4, 6 * records};
  }
  if (fd_array < 0) return 1;
  if ((u64)fd_array >= table.size) return 0;
  OtfCffIndex fds;
  OtfCffReader fr = {table.data, table.size, (u64)fd_array};
  if (!otf_cff_index_read(&fr, 1, 0, &fds)) return 0;
  for (u32 i = 0; i < otf_cff_index_count(&fds); ++i) {
    OtfTable dict;
    // An unreadable Font DICT ends the search without failing the open, leaving local_subrs empty.
    if (!otf_cff_index_get(&fds, i, &dict)) return 1;
    OtfCffDict fd;
    dict_init(&fd, dict.data, dict.size, 513, allocator);
    for (i32 op; (op = otf_cff_dict_next_operator(&fd)) >= 0;) {
      i32 size = 0, offset = 0;
      if (op != 18 || !otf_cff_dict_operands(&fd) || fd.count != 2 || !dict_offset(&fd, 0, &size) ||
          !dict_offset(&fd, 1, &offset))
        continue;
      if (!otf_fits(table.size, (u64)offset, (u64)size)) return 0;
      OtfCffDict pd;
      dict_init(&pd, table.data + offset, (u64)size, 513, allocator);
      for (i32 pop; (pop = otf_cff_dict_next_operator(&pd)) >= 0;) {
        i32 subrs = 0;
        if (pop != 19 || !otf_cff_dict_operands(&pd) || pd.count != 1 || !dict_offset(&pd, 0, &subrs)) continue;
        // The Subrs offset counts from the start of the Private DICT: a DICT at 5000 with operand
        // 40 puts the INDEX at 5040.
        u64 at = (u64)offset + (u64)subrs;
        if (at >= table.size) return 0;
        OtfCffReader sr = {table.data, table.size, at};
        return otf_cff_index_read(&sr, 1, 0, &font->local_subrs);
      }
      break;  // only the first usable Private of a Font DICT counts
    }
  }
  return 1;
}

// Fills run->scalars with one factor per region listed by the chosen item data. Since the outline
// is drawn at the default instance, each factor is either 0 or 1.
i32 otf_cff2_region_scalars(OtfCharstringRun* run, u32 vsindex) {
  const OtfCff2Font* font = run->font2;
  run->scalar_count = 0;
  // Set before any check can fail, so after a failure the run is marked ready with whatever
  // scalars were stored so far.
  run->scalars_ready = 1;
  if ((u64)vsindex >= font->item_data_offsets.size / 4) return 0;
  OtfTable store = font->variation_store;
  u64 at = otf_tu32(font->item_data_offsets, 4 * (u64)vsindex);
  if (!otf_fits(store.size, at, 6)) return 0;
  u32 count = otf_tu16(store, at + 4);
  if (!otf_fits(store.size, at + 6, 2 * (u64)count)) return 0;
  u64 records = font->regions.size / 6;
  for (u32 i = 0; i < count; ++i) {
    u32 region = otf_tu16(store, at + 6 + 2 * (u64)i);
    f32 scalar = 1;
    for (u32 j = 0; j < run->axis_count; ++j) {
      u16 record = (u16)(j + font->region_axis_count * region);
      if (record >= records) {
        scalar = 0;
        break;
      }
      i32 start = otf_ti16(font->regions, 6 * (u64)record), peak = otf_ti16(font->regions, 6 * (u64)record + 2),
          end = otf_ti16(font->regions, 6 * (u64)record + 4);
      // An axis with peak 0, values out of order or a range spanning zero has no say and leaves
      // the scalar at 1. An axis of 0, 16384, 16384 peaks away from the default and makes the
      // whole region 0.
      if (start <= peak && peak <= end && !(start < 0 && end > 0) && peak != 0) {
        scalar = 0;  // at the default instance every axis coordinate is 0
        break;
      }
    }
    // The bound matches the array allocated in otf_cff2_glyph_outline, so both must change
    // together.
    if (run->scalar_count >= OTF_CFF2_MAX_SCALARS) return 0;
    run->scalars[run->scalar_count++] = scalar;
  }
  return 1;
}

// ---- glyph outlines -----------------------------------------------------------------------

static b32 box_to_i16(const OtfCffPen* pen, i16 out[4]) {
  const f32 v[4] = {pen->x_min, pen->y_min, pen->x_max, pen->y_max};
  // pen_init starts with the minimum above the maximum, so a glyph that added no points fails here
  // and its outline call returns 0.
  if (!(pen->x_min <= pen->x_max && pen->y_min <= pen->y_max)) return 0;
  for (u32 i = 0; i < 4; ++i) {
    if (!(v[i] > -32769.0f && v[i] < 32768.0f)) return 0;  // also refuses NaN and infinities
    // Values are cut toward zero, so -32768.5 still fits as -32768. Since sides are written one by
    // one, a later failure leaves out partly filled.
    out[i] = (i16)(i32)v[i];
  }
  return 1;
}

static void pen_init(OtfCffPen* pen, FontOutlineSink* sink) {
  memset(pen, 0, sizeof(*pen));
  pen->sink = sink;
  pen->x_min = pen->y_min = 3.4028235e38f;
  pen->x_max = pen->y_max = -3.4028235e38f;
}

i32 otf_cff_glyph_outline(const OtfCffFont* font, u32 glyph, FontOutlineSink* sink, i16 out_box[4],
                          Allocator* allocator) {
  OtfTable cs;
  if (!otf_cff_index_get(&font->charstrings, glyph, &cs)) return 0;
  OtfCffPen pen;
  pen_init(&pen, sink);
  pen.transform = font->transform;
  memcpy(pen.matrix, font->font_matrix, sizeof pen.matrix);
  pen.scale = font->units_per_em;
  OtfCharstringStack stack = {};
  stack.capacity = 48;
  stack.operands = (f32*)allocator->alloc(allocator->context, 48 * sizeof(f32), 16, 0);
  stack.pen = &pen;
  stack.no_open_contour = 1;
  OtfCharstringRun run = {};
  run.font = font;
  run.glyph = (u16)glyph;
  run.local_subrs = font->local_subrs;
  // The subroutines read at open serve every glyph of an ordinary font. In a CID-keyed font they
  // differ by glyph, so the run starts without them.
  run.local_subrs_ready = !font->cid_keyed;
  run.allocator = allocator;
  // A CFF charstring must reach endchar to count as complete; the CFF2 call below has no such
  // condition.
  if (!otf_cff_run_charstring(&run, cs, 0, &stack) || !run.endchar_seen) return 0;
  return box_to_i16(&pen, out_box);
}

i32 otf_cff2_glyph_outline(const OtfCff2Font* font, u32 axis_count, u32 glyph, FontOutlineSink* sink, i16 out_box[4],
                           Allocator* allocator) {
  OtfTable cs;
  if (!otf_cff_index_get(&font->charstrings, glyph, &cs)) return 0;
  OtfCffPen pen;
  pen_init(&pen, sink);
  OtfCharstringStack stack = {};
  stack.capacity = 513;
  stack.operands = (f32*)allocator->alloc(allocator->context, 513 * sizeof(f32), 16, 0);
  stack.pen = &pen;
  stack.no_open_contour = 1;
  OtfCharstringRun run = {};
  run.font2 = font;
  run.local_subrs = font->local_subrs;
  run.local_subrs_ready = 1;
  run.axis_count = axis_count;
  run.scalars = (f32*)allocator->alloc(allocator->context, OTF_CFF2_MAX_SCALARS * sizeof(f32), 16, 0);
  run.allocator = allocator;
  if (!otf_cff2_run_charstring(&run, cs, 0, &stack)) return 0;
  return box_to_i16(&pen, out_box);
}
