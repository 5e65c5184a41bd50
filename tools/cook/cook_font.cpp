// The UI font family "ashwick/fonts/rajdhani/rajdhani.qnt": a regular and a bold style cooked
// from an installed open condensed sans (Roboto Condensed, Debian's fonts-roboto-unhinted), whose
// advances suit the interface's fixed label positions.
// Each style is a font index with its glyph rows and kerning, and one glyph page of 64-pixel
// MSDF cells laid out as the run-time faces lay theirs; the family lists the two styles. The
// face's licence goes beside the family.
#include <stdio.h>
#include <string.h>

#include <string>

#include "cook/cook_steps.h"
#include "cook/model_writer.h"
#include "engine/assets/asset_blobs.h"
#include "engine/font/font_runtime.h"
#include "lib/checksum.h"
#include "lib/memory.h"

namespace {

const char* const kFolder = "ashwick/fonts/rajdhani/";
const char* const kFamily = "rajdhani";

struct Style {
  u32 weight;
  const char* file;
};
// Both cook_step_font, which writes the files, and family_blob, which refers to them, walk this
// table, so a style added here reaches both.
const Style kStyles[] = {
    {400, QN_COOK_FONT_REGULAR},
    {700, QN_COOK_FONT_BOLD},
};
const char* const kLicence = QN_COOK_FONT_LICENCE;

// An empty file counts as a failure, like one that cannot be opened. The bytes are appended, so
// the caller passes an empty vector.
bool read_file(const char* path, std::vector<u8>& out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  u8 buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  fclose(f);
  return !out.empty();
}

// The code points the interface writes: printable ASCII, Latin-1 and the typographic marks.
std::vector<u32> wanted_code_points() {
  std::vector<u32> cps;
  for (u32 c = 0x20; c < 0x7F; ++c) cps.push_back(c);
  for (u32 c = 0xA0; c <= 0xFF; ++c) cps.push_back(c);
  for (u32 c : {0x2013u, 0x2014u, 0x2018u, 0x2019u, 0x201Cu, 0x201Du, 0x2022u, 0x2026u, 0x2122u, 0x2190u, 0x2191u,
                0x2192u, 0x2193u})
    cps.push_back(c);
  return cps;
}

// The stem shared by a style's index, its page and the family's reference to it; weight 700 gives
// "rajdhani_700". The links between the files rest on all of them using it.
std::string style_name(u32 weight) { return std::string(kFamily) + "_" + std::to_string(weight); }

struct CookedStyle {
  std::vector<u8> index, page;
};

// Maps the wanted code points to glyph ids, generates the bitmaps in parallel, then packs them
// into one page and writes the index that names it. Row i means the same glyph in cps, ids, gen,
// glyphs and the kerning classes, so none of these may be reordered alone.
bool cook_style(const Style& style, unsigned threads, CookedStyle& out, std::string& error) {
  std::vector<u8> bytes;
  if (!read_file(style.file, bytes)) {
    error = std::string("cannot read the font ") + style.file;
    return false;
  }
  // Holds the face, the kerning and the finished index until the end; each return below this point
  // destroys it first.
  Arena* arena = ARENA_CREATE(QN_MB(512), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  OtfFace face{};
  u32 directory = 0;
  if (!otf_sfnt_locate(bytes.data(), bytes.size(), 0, &directory) ||
      !otf_face_open(&face, bytes.data(), bytes.size(), 0, &a) || !face.cmap_present || !face.units_per_em) {
    arena_destroy(arena);
    error = std::string("not a usable font: ") + style.file;
    return false;
  }
  FontGlyphSource source;
  otf_face_glyph_source(&source, &face);
  const f64 H = face.units_per_em;

  std::vector<u32> cps, ids;
  for (u32 cp : wanted_code_points()) {
    const u32 id = otf_glyph_index(&face, cp);
    // Glyph 0 is the font's "missing" glyph, so a code point mapped to it is left out rather than
    // cooked as a box.
    if (!id) continue;
    cps.push_back(cp);
    ids.push_back(id);
  }
  // The fallback row is glyph 0 itself, added on purpose after the loop above has dropped every
  // other use of it.
  cps.push_back(MSDF_MISSING_GLYPH);
  ids.push_back(0);
  const u32 rows = (u32)cps.size();
  // Blank glyphs count here although they take no cell, so the cell number used in packing stays
  // below the page's limit.
  if (rows > FONT_CELLS_PER_PAGE) {
    arena_destroy(arena);
    error = "more glyphs than one page holds";
    return false;
  }

  OtfKerning kern{};
  otf_kerning_extract(&kern, bytes.data(), bytes.size(), directory, ids.data(), rows, &a);

  // Every glyph on its own thread slot; the cells are placed in row order afterwards, so the
  // page does not depend on the thread count.
  struct Generated {
    MsdfGlyphGeometry geometry;
    std::vector<u8> bitmap;
    i32 ok;
  };
  std::vector<Generated> gen(rows);
  // Each call writes its own gen[i] and nothing else shared, so the slots need no lock; gen is
  // sized beforehand and must not grow while the threads run.
  cook_parallel(threads, rows, [&](u32 i) {
    // One arena a glyph keeps the threads' allocations apart. The bitmap lives in it, so its
    // pixels are copied to gen[i] before it is destroyed.
    Arena* scratch = ARENA_CREATE(QN_MB(256), QN_KB(64));
    Allocator sa;
    arena_allocator(&sa, scratch);
    u8* bitmap = nullptr;
    memset(&gen[i].geometry, 0, sizeof gen[i].geometry);
    gen[i].ok = msdf_generate_glyph(&source, cps[i], 1.0 / H, &gen[i].geometry, &bitmap, &sa);
    const MsdfGlyphGeometry& g = gen[i].geometry;
    if (gen[i].ok && bitmap && g.width > 0 && g.height > 0)
      gen[i].bitmap.assign(bitmap, bitmap + (size_t)g.width * g.height * 4);
    gen[i].geometry.shape = MsdfShape{};  // it lived in the scratch arena
    arena_destroy(scratch);
  });

  std::vector<MsdfGlyph> glyphs(rows);
  std::vector<u8> pixels(FONT_PAGE_PIXEL_BYTES, 0);
  u32 cell = 0;
  for (u32 i = 0; i < rows; ++i) {
    MsdfGlyph& row = glyphs[i];
    row.codepoint = cps[i];
    // Font units become fractions of an em: an advance of 1024 in a face of 2048 units gives 0.5.
    row.advance = (f32)(source.advance(source.user, (i32)ids[i]) / H);
    // The class arrays may be null, and class 0 then stands for every glyph.
    row.kern_class1 = kern.left_class ? kern.left_class[i] : 0;
    row.kern_class2 = kern.right_class ? kern.right_class[i] : 0;
    if (gen[i].bitmap.empty()) continue;  // a space: advance only
    u32 x, y;
    // Cells are handed out by a count of drawn glyphs, not by row: if rows 0 and 3 are blank, rows
    // 1, 2 and 4 take cells 0, 1 and 2.
    font_cell_origin(cell, &x, &y);
    const MsdfGlyphGeometry& g = gen[i].geometry;
    // Copied row by row because the bitmap's rows are g.width pixels apart and the page's are
    // FONT_PAGE_SIZE apart, at 4 bytes a pixel.
    for (i32 r = 0; r < g.height; ++r)
      memcpy(&pixels[((size_t)(y + r) * FONT_PAGE_SIZE + x) * 4], &gen[i].bitmap[(size_t)r * g.width * 4],
             (size_t)g.width * 4);
    font_glyph_bounds(&row, &g, x, y);
    row.page = 0;
    row.resident = 1;
    ++cell;
  }

  const OtfLineMetrics lm = otf_line_metrics(bytes.data(), bytes.size(), directory);
  // The page's name as a load asks for it: with "cooked/" in front and without the ".zst" that
  // cook_step_font puts on the file.
  const std::string page_path = std::string("cooked/") + kFolder + style_name(style.weight) + "_page0.qna";
  const char* page_paths[1] = {page_path.c_str()};
  FontIndexDesc d{};
  font_index_desc_fill(&d, face.units_per_em, &lm, &kern);
  d.glyphs = glyphs.data();
  d.glyph_count = rows;
  d.page_paths = page_paths;
  d.page_count = 1;
  u64 size = 0;
  const UIFontBlobAsset* index = font_index_write(&d, 0, arena, &size);
  // The index was written into the arena, so it is copied out before the arena goes.
  out.index.assign((const u8*)index, (const u8*)index + size);
  out.page.resize(sizeof(UIFontPageBlobAsset) + FONT_PAGE_PIXEL_BYTES);
  font_page_write(out.page.data(), 0, pixels.data());
  arena_destroy(arena);
  return true;
}

// Records are kept as offsets and looked up through b.at for each write, so no pointer is held
// across a call that may add bytes.
std::vector<u8> family_blob() {
  cook::BlobBytes b;
  const u32 root = b.reserve(sizeof(UIFontFamilyBlobAsset), 16);
  const u32 n = (u32)(sizeof(kStyles) / sizeof(kStyles[0]));
  const u32 rows = b.reserve(n * (u32)sizeof(FontStyleEntry), 4);
  b.link_array(root + offsetof(UIFontFamilyBlobAsset, styles), rows, n * (u32)sizeof(FontStyleEntry),
               sizeof(FontStyleEntry), "FontStyleEntry");
  for (u32 i = 0; i < n; ++i) {
    const u32 rec = rows + i * (u32)sizeof(FontStyleEntry);
    b.at<FontStyleEntry>(rec)->style = kStyles[i].weight;  // upright, normal width
    b.at<FontStyleEntry>(rec)->font.type_size = sizeof(BlobAssetRef);
    b.at<FontStyleEntry>(rec)->font.typehash = fnv1a32("UIFontBlobAsset");
    b.link_string(rec + offsetof(FontStyleEntry, font),
                  std::string("cooked/") + kFolder + style_name(kStyles[i].weight) + ".qna");
  }
  b.reserve(0, 16);
  // Stamped last because the header takes the final size, with the strings and the end padding
  // counted.
  blob_header_stamp(b.at<void>(root), &kUIFontFamilyBlobAssetType, b.data.size());
  return b.data;
}

}  // namespace

bool cook_step_font(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error) {
  const std::string folder = kFolder;
  for (const Style& style : kStyles) {
    CookedStyle cooked;
    if (!cook_style(style, ctx.threads, cooked, error)) return false;
    const std::string name = folder + style_name(style.weight);
    if (!cook_write(ctx, name + ".qna", cooked.index, error)) return false;
    // The page is compressed and the index is not; the entry below repeats the name with ".zst",
    // since prune_root removes files whose exact path has no entry.
    if (!cook_write(ctx, name + "_page0.qna.zst", cook_zstd(cooked.page), error)) return false;
    entries.push_back({name + ".qna", "UIFontBlobAsset", style.file});
    entries.push_back({name + "_page0.qna.zst", "UIFontPageBlobAsset", style.file});
  }
  const std::string family = folder + kFamily + ".qna";
  if (!cook_write(ctx, family, family_blob(), error)) return false;
  entries.push_back({family, "UIFontFamilyBlobAsset", "tools/cook/cook_font.cpp"});
  std::vector<u8> licence;
  if (!read_file(kLicence, licence)) {
    error = std::string("cannot read the font licence ") + kLicence;
    return false;
  }
  if (!cook_write(ctx, folder + "LICENSE", licence, error)) return false;
  // An empty type name gives the licence type id 0 in the catalog; the entry is still needed to
  // keep the file from being pruned.
  entries.push_back({folder + "LICENSE", "", kLicence});
  return true;
}
