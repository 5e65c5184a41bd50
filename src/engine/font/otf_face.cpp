// The sfnt container: collections, the table directory, header checks, metrics and advances.
#include <string.h>

#include "engine/font/otf_outline.h"

// Opens a font held in memory and answers questions about its glyphs. otf_face_directory finds the
// chosen face in a file or collection; otf_face_open then gathers the tables, checks the headers,
// picks an outline format and builds the cmap cache. The resulting OtfFace points into the
// caller's bytes, which must outlive it. Advances and outlines read from that face, and
// otf_face_glyph_source wraps it in callbacks for the shape loader, while otf_sfnt_locate,
// otf_find_table and otf_line_metrics work on the raw bytes without a face.
static b32 otf_is_sfnt_version(u32 v) { return v == 0x00010000u || v == otf_tag("OTTO") || v == otf_tag("true"); }

// Offset of the face's offset table, checking only the collection header and the version tag.
static b32 otf_face_directory(const u8* bytes, u64 size, u32 face_index, u32* out_offset) {
  if (size < 4) return 0;
  u32 first = otf_u32(bytes, size, 0);
  u32 offset = 0;
  if (first == otf_tag("ttcf")) {
    if (size < 12) return 0;
    u32 num_fonts = otf_u32(bytes, size, 8);
    if (face_index >= num_fonts) return 0;
    // Offsets follow the 12-byte collection header, 4 bytes each, so face 2 has its entry at byte
    // 20.
    u64 entry = 12 + 4 * (u64)face_index;
    if (!otf_fits(size, entry, 4)) return 0;
    offset = otf_u32(bytes, size, entry);
    // The offset table lies after the offset array, with room for its version tag.
    if ((u64)offset < 12 + 4 * (u64)num_fonts || !otf_fits(size, offset, 4)) return 0;
  } else if (face_index != 0) {
    // A plain font file holds a single face, so only index 0 is accepted.
    return 0;
  }
  if (!otf_is_sfnt_version(otf_u32(bytes, size, offset))) return 0;
  *out_offset = offset;
  return 1;
}

// Stricter than otf_face_open: one table reaching past the end of the data fails the whole font
// here, whereas opening treats that table as absent. out_offset is written only on success.
i32 otf_sfnt_locate(const u8* bytes, u64 size, u32 face_index, u32* out_offset) {
  u32 offset = 0;
  if (!bytes || !otf_face_directory(bytes, size, face_index, &offset)) return 0;
  if (!otf_fits(size, offset, 12)) return 0;
  u32 num_tables = otf_u16(bytes, size, offset + 4);
  if (num_tables == 0 || !otf_fits(size, (u64)offset + 12, 16 * (u64)num_tables)) return 0;
  for (u32 i = 0; i < num_tables; ++i) {
    u64 rec = (u64)offset + 12 + 16 * (u64)i;
    u64 t_off = otf_u32(bytes, size, rec + 8);
    u64 t_len = otf_u32(bytes, size, rec + 12);
    if (t_off + t_len > size) return 0;
  }
  *out_offset = offset;
  return 1;
}

// The first record with the tag decides; if its bytes do not fit, the result is an empty table and
// no later record is tried.
OtfTable otf_find_table(const u8* bytes, u64 size, u32 directory_offset, u32 tag) {
  OtfTable none = {nullptr, 0};
  if (!bytes) return none;
  u32 num_tables = otf_u16(bytes, size, (u64)directory_offset + 4);
  for (u32 i = 0; i < num_tables; ++i) {
    u64 rec = (u64)directory_offset + 12 + 16 * (u64)i;
    if (!otf_fits(size, rec, 16)) break;
    if (otf_u32(bytes, size, rec) != tag) continue;
    u64 t_off = otf_u32(bytes, size, rec + 8);
    u64 t_len = otf_u32(bytes, size, rec + 12);
    if (t_off > size || t_len > size - t_off) return none;
    return OtfTable{bytes + t_off, t_len};
  }
  return none;
}

static void otf_face_read_fvar(OtfFace* face, OtfTable fvar) {
  if (fvar.size <= 9 || otf_tu32(fvar, 0) != 0x00010000u) return;
  u32 axis_count = otf_tu16(fvar, 8);
  u32 axes_offset = otf_tu16(fvar, 4);
  if (axis_count == 0 || axes_offset > fvar.size || !otf_fits(fvar.size, axes_offset, 20 * (u64)axis_count)) return;
  // Reached only for a complete axis list; otherwise the count stays 0 from the clearing in
  // otf_face_open. More than 64 axes are counted as 64.
  face->axis_count = (u8)(axis_count < 64 ? axis_count : 64);
}

// Returns 1 once the directory and the basic headers hold up. Outlines, advances and the cmap are
// optional, and each has a field in the face telling whether it is there.
i32 otf_face_open(OtfFace* face, const u8* bytes, u64 size, u32 face_index, Allocator* scratch) {
  memset(face, 0, sizeof(*face));
  face->data = bytes;
  face->size = size;
  if (!bytes || size < 4) return 0;
  u32 dir = 0;
  if (!otf_face_directory(bytes, size, face_index, &dir)) return 0;
  u32 num_tables = otf_u16(bytes, size, (u64)dir + 4);
  if (num_tables == 0 || !otf_fits(size, (u64)dir + 12, 16 * (u64)num_tables)) return 0;

  OtfTable head = {}, hhea = {}, hmtx = {}, loca = {}, maxp = {}, cff = {}, cff2 = {}, cmap = {}, fvar = {}, glyf = {};
  struct {
    u32 tag;
    OtfTable* table;
  } wanted[] = {{otf_tag("head"), &head}, {otf_tag("hhea"), &hhea}, {otf_tag("hmtx"), &hmtx},
                {otf_tag("loca"), &loca}, {otf_tag("maxp"), &maxp}, {otf_tag("CFF "), &cff},
                {otf_tag("CFF2"), &cff2}, {otf_tag("cmap"), &cmap}, {otf_tag("fvar"), &fvar},
                {otf_tag("glyf"), &glyf}};
  for (u32 i = 0; i < num_tables; ++i) {
    u64 rec = (u64)dir + 12 + 16 * (u64)i;
    u32 tag = otf_u32(bytes, size, rec);
    u64 t_off = otf_u32(bytes, size, rec + 8);
    u64 t_len = otf_u32(bytes, size, rec + 12);
    if (t_off + t_len > size) continue;  // absent
    // Every match is stored, so when a tag occurs twice the last record that fits wins.
    for (auto& w : wanted)
      if (w.tag == tag) *w.table = OtfTable{bytes + t_off, t_len};
  }

  // These sizes cover the fields read below, up to byte 52 of head, 36 of hhea and 6 of maxp.
  if (head.size < 54 || hhea.size < 36 || maxp.size < 6) return 0;
  u32 upem = otf_tu16(head, 18);
  u32 loc_format = otf_tu16(head, 50);
  u32 maxp_version = otf_tu32(maxp, 0);
  u32 glyph_count = otf_tu16(maxp, 4);
  if (upem < 16 || upem > 16384 || loc_format > 1) return 0;
  if ((maxp_version != 0x00005000u && maxp_version != 0x00010000u) || glyph_count == 0) return 0;
  face->units_per_em = (u16)upem;
  face->glyph_count = (u16)glyph_count;

  u32 long_metrics = otf_tu16(hhea, 34);
  if (hmtx.data && long_metrics != 0 && hmtx.size >= 4 * (u64)long_metrics) {
    face->hmtx_present = 1;
    face->hmtx_long_metrics = OtfTable{hmtx.data, 4 * (u64)long_metrics};
    // Glyphs past the long metrics share the last advance, so the count reaches to all glyphs: 3
    // long metrics in a font of 10 glyphs give 10.
    face->hmtx_glyph_count = (u16)(long_metrics <= glyph_count ? glyph_count : long_metrics);
  }

  // TrueType outlines take precedence, then CFF, then CFF2; each later format is tried only while
  // none has been accepted.
  if (glyf.data && loca.data) {
    face->outline_kind = OTF_OUTLINE_TRUETYPE;
    face->loca_long = loc_format == 1;
    u64 entry = face->loca_long ? 4 : 2;
    u64 entries = loca.size / entry;
    // One entry more than there are glyphs is enough, as the extra one marks the end of the last
    // glyph.
    if (entries > (u64)glyph_count + 1) entries = (u64)glyph_count + 1;
    face->glyf = glyf;
    face->loca = OtfTable{loca.data, entries * entry};
  }
  if (!face->outline_kind && cff.data && otf_cff_open(&face->cff, cff, face->units_per_em, scratch))
    face->outline_kind = OTF_OUTLINE_CFF;
  otf_face_read_fvar(face, fvar);
  if (!face->outline_kind && cff2.data && otf_cff2_open(&face->cff2, cff2, scratch))
    face->outline_kind = OTF_OUTLINE_CFF2;

  // The cmap is used only if all its encoding records fit; the face fields must be set before the
  // cache is built from them.
  if (cmap.data && cmap.size >= 4 && 8 * (u64)otf_tu16(cmap, 2) <= cmap.size - 4) {
    face->cmap_present = 1;
    face->cmap = cmap;
    otf_cmap_build_cache(face);
  }
  return 1;
}

// Prefers the typographic values when the font's flag asks for them and they are in order, then
// the Windows ones, and falls back on hhea. Missing tables count as zeros, and the line gap is not
// negative in any case.
OtfLineMetrics otf_line_metrics(const u8* bytes, u64 size, u32 directory_offset) {
  OtfTable hhea = otf_find_table(bytes, size, directory_offset, otf_tag("hhea"));
  OtfTable os2 = otf_find_table(bytes, size, directory_offset, otf_tag("OS/2"));
  i32 asc = hhea.size >= 6 ? otf_ti16(hhea, 4) : 0;
  i32 desc = hhea.size >= 8 ? otf_ti16(hhea, 6) : 0;
  i32 gap = hhea.size >= 10 ? otf_ti16(hhea, 8) : 0;
  OtfLineMetrics m;
  if (os2.size > 77) {
    u32 fs_selection = otf_tu16(os2, 62);
    i32 typo_asc = otf_ti16(os2, 68), typo_desc = otf_ti16(os2, 70), typo_gap = otf_ti16(os2, 72);
    if ((fs_selection & 0x80u) && typo_desc < typo_asc) {
      m.ascender = typo_asc;
      m.descender = typo_desc;
      m.line_gap = typo_gap > 0 ? typo_gap : 0;
      return m;
    }
    i32 win_asc = (i32)otf_tu16(os2, 74), win_desc = (i32)otf_tu16(os2, 76);
    if (win_asc + win_desc != 0) {
      // The gap is what the hhea line height has beyond the Windows one: 800 + 200 + 100 against
      // 850 + 220 leaves 30.
      i32 extra = (asc - desc + gap) - (win_asc + win_desc);
      m.ascender = win_asc;
      // The Windows descent is stored as a positive distance downwards, so it is negated to match
      // the other sources.
      m.descender = -win_desc;
      m.line_gap = extra > 0 ? extra : 0;
      return m;
    }
  }
  m.ascender = asc;
  m.descender = desc;
  m.line_gap = gap > 0 ? gap : 0;
  return m;
}

u16 otf_advance_width(const OtfFace* face, i32 glyph) {
  if (glyph < 0 || !face->hmtx_present || (u32)glyph >= face->hmtx_glyph_count) return 0;
  u64 long_metrics = face->hmtx_long_metrics.size / 4;
  // Glyph 7 with 3 long metrics reads record 2. The count is at least 1 whenever hmtx_present is
  // set, so the subtraction cannot wrap.
  u64 record = (u64)glyph < long_metrics ? (u64)glyph : long_metrics - 1;
  return (u16)otf_tu16(face->hmtx_long_metrics, record * 4);
}

// Collects drawing commands from whichever format the face has and builds the shape from them. The
// box is filled by the readers but not used here.
i32 otf_glyph_outline(const OtfFace* face, i32 glyph, MsdfShape* shape, Allocator* allocator) {
  if (glyph < 0 || glyph > 65535) return 0;
  FontOutlineSink sink;
  font_outline_sink_init(&sink, allocator);
  i32 ok = 0;
  i16 box[4];
  if (face->outline_kind == OTF_OUTLINE_TRUETYPE)
    ok = otf_truetype_outline(face, (u32)glyph, &sink, box);
  else if (face->outline_kind == OTF_OUTLINE_CFF)
    ok = otf_cff_glyph_outline(&face->cff, (u32)glyph, &sink, box, allocator);
  else if (face->outline_kind == OTF_OUTLINE_CFF2)
    ok = otf_cff2_glyph_outline(&face->cff2, face->axis_count, (u32)glyph, &sink, box, allocator);
  // A glyph without any drawing commands, such as a space, also returns 0, so
  // msdf_glyph_load_shape reports it as failed.
  if (!ok || sink.count == 0 || sink.overflowed) return 0;
  return msdf_shape_build(shape, sink.commands, sink.count, allocator);
}

static i32 face_source_outline(void* user, i32 glyph, MsdfShape* shape, Allocator* allocator) {
  return otf_glyph_outline((const OtfFace*)user, glyph, shape, allocator);
}
static u32 face_source_glyph_index(void* user, u32 code_point) { return otf_glyph_index((const OtfFace*)user, code_point); }
static i32 face_source_advance(void* user, i32 glyph) { return otf_advance_width((const OtfFace*)user, glyph); }

// The source keeps just a pointer to the face, so the face must stay alive and in place while the
// source is in use. The cast drops const to fit the field, and the callbacks restore it.
void otf_face_glyph_source(FontGlyphSource* source, const OtfFace* face) {
  source->outline = face_source_outline;
  source->glyph_index = face_source_glyph_index;
  source->advance = face_source_advance;
  source->user = (void*)face;
}
