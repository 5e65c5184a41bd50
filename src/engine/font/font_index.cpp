// The font index and page formats: reader rules, the check of indexes read from outside, and
// the writers.
#include <string.h>

#include "engine/font/font_blob.h"
#include "lib/checksum.h"

// Defines how index and page blobs are laid out, checked and read. font_index_write asks
// index_layout for the place of each array, copies the arrays there and links them by offsets that
// count from each BlobPtr; font_blob_elements follows those links for the lookups. The lookups do
// not know the size of the blob, so an index read from a file has to pass font_index_check first.
// Writers and readers hash the same type names, which must match letter for letter.
static const u8 kMagic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};

static void set_array_type(BlobPtr* p, u32 type_size, const char* type_name) {
  p->type_size = type_size;
  p->typehash = fnv1a32(type_name);
}

// Checks type and size but not bounds, which is the work of array_in_bounds. With 52-byte rows,
// 104 bytes give a count of 2, while 100 bytes are refused.
const void* font_blob_elements(const BlobPtr* p, u32 type_size, const char* type_name, u32* count) {
  if (p->size == 0) {
    *count = 0;
    return nullptr;
  }
  if (p->type_size != type_size || p->typehash != fnv1a32(type_name) || p->size % type_size != 0) {
    *count = UINT32_MAX;
    return nullptr;
  }
  *count = p->size / type_size;
  return (const u8*)p + p->offset;
}

i32 font_index_find_glyph(const UIFontBlobAsset* index, u32 codepoint) {
  u32 n = 0;
  const MsdfGlyph* rows = (const MsdfGlyph*)font_blob_elements(&index->glyphs, 52, "MsdfGlyph", &n);
  if (!rows) return -1;
  // Finds the first row whose code point is not below the wanted one; lo ends at n when every row
  // is below it. The rows must be sorted by code point.
  u32 lo = 0, hi = n;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (rows[mid].codepoint < codepoint)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < n && rows[lo].codepoint == codepoint ? (i32)lo : -1;
}

// An exception for the exact pair wins over the class matrix, even when its value is 0. Rows out
// of range, class 0 and pairs without an entry give 0.
f32 font_index_kerning(const UIFontBlobAsset* index, u32 left, u32 right) {
  font_index_resolve_kerning(index);
  u32 n = 0;
  const MsdfKernException* ex =
      (const MsdfKernException*)font_blob_elements(&index->kern_exceptions, 12, "MsdfKernException", &n);
  if (ex) {
    // Left fills the high half, so the exceptions must be sorted by left row and then by right
    // row.
    u64 key = (u64)left << 32 | right;
    u32 lo = 0, hi = n;
    while (lo < hi) {
      u32 mid = lo + (hi - lo) / 2;
      u64 k = (u64)ex[mid].left << 32 | ex[mid].right;
      if (k < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < n && ex[lo].left == left && ex[lo].right == right) return (f32)ex[lo].value * index->kern_scale;
  }
  u32 rows_n = 0;
  const MsdfGlyph* rows = (const MsdfGlyph*)font_blob_elements(&index->glyphs, 52, "MsdfGlyph", &rows_n);
  if (!rows || left >= rows_n || right >= rows_n) return 0.0f;
  u32 c1 = rows[left].kern_class1, c2 = rows[right].kern_class2;
  if (c1 == 0 || c2 == 0 || c1 >= index->kern_class1_count) return 0.0f;
  u32 offsets_n = 0, matrix_n = 0;
  const u32* offsets = (const u32*)font_blob_elements(&index->kern_row_offset, 4, "u32", &offsets_n);
  const MsdfKernMatrixEntry* matrix =
      (const MsdfKernMatrixEntry*)font_blob_elements(&index->kern_matrix, 4, "MsdfKernMatrixEntry", &matrix_n);
  if (!offsets || !matrix || c1 + 1 >= offsets_n) return 0.0f;
  // Row c1 of the matrix runs from offsets[c1] up to offsets[c1 + 1]. With offsets 0, 0, 2, 5,
  // class 1 has entries 0 and 1 and class 2 has entries 2 to 4. A value of -80 at a kern_scale of
  // 0.001 gives -0.08.
  u32 end = offsets[c1 + 1] < matrix_n ? offsets[c1 + 1] : matrix_n;
  for (u32 e = offsets[c1]; e < end; ++e)
    if (matrix[e].class2 == c2) return (f32)matrix[e].value * index->kern_scale;
  return 0.0f;
}

// ---- checking an index from outside ---------------------------------------------------------

// The array's elements when it is empty or well typed, aligned and inside the size bytes.
static b32 array_in_bounds(const UIFontBlobAsset* root, const BlobPtr* p, u64 size, u32 type_size,
                           const char* type_name, u32 align) {
  if (p->size == 0) return 1;
  u32 n = 0;
  font_blob_elements(p, type_size, type_name, &n);
  if (n == UINT32_MAX) return 0;
  // The offset is signed and may point backwards, so the target is worked out in 64 signed bits
  // and tested for below zero. Comparing it with size first keeps the subtraction from wrapping.
  i64 target = (i64)((const u8*)p - (const u8*)root) + p->offset;
  if (target < 0 || (u64)target > size || p->size > size - (u64)target) return 0;
  // Alignment is measured from the root, so the root itself has to be aligned too.
  return target % align == 0;
}

const char* font_index_check(const void* data, u64 size, u32 layout_hash) {
  // No header field may be read before the whole 192-byte root is there. This case has a reason
  // word of its own, apart from "index header".
  if (size < sizeof(UIFontBlobAsset)) return "index truncated";
  const UIFontBlobAsset* ix = (const UIFontBlobAsset*)data;
  const BlobAssetHeader* h = &ix->header;
  if (memcmp(h->magic, kMagic, 8) != 0 || h->version != FONT_INDEX_VERSION || h->layout_hash != layout_hash ||
      h->asset_type_hash != fnv1a32("UIFontBlobAsset") || h->asset_size != size)
    return "index header";
  if (!array_in_bounds(ix, &ix->glyphs, size, 52, "MsdfGlyph", 4) ||
      !array_in_bounds(ix, &ix->kern_row_offset, size, 4, "u32", 4) ||
      !array_in_bounds(ix, &ix->kern_matrix, size, 4, "MsdfKernMatrixEntry", 2) ||
      !array_in_bounds(ix, &ix->kern_exceptions, size, 12, "MsdfKernException", 4) ||
      !array_in_bounds(ix, &ix->page_paths, size, 8, "StringBlob", 4))
    return "index array bounds";
  u32 offsets_n = 0, matrix_n = 0, rows_n = 0, ex_n = 0;
  const u32* offsets = (const u32*)font_blob_elements(&ix->kern_row_offset, 4, "u32", &offsets_n);
  font_blob_elements(&ix->kern_matrix, 4, "MsdfKernMatrixEntry", &matrix_n);
  const MsdfGlyph* rows = (const MsdfGlyph*)font_blob_elements(&ix->glyphs, 52, "MsdfGlyph", &rows_n);
  const MsdfKernException* ex =
      (const MsdfKernException*)font_blob_elements(&ix->kern_exceptions, 12, "MsdfKernException", &ex_n);
  // Each class needs a start and an end, so 3 classes take 4 offsets. An index without kerning
  // classes still needs one offset; an empty array is refused.
  if (offsets_n != (u32)ix->kern_class1_count + 1) return "kerning rows";
  // An offset equal to matrix_n is valid: it is the end of the last row.
  for (u32 i = 0; i < offsets_n; ++i)
    if (offsets[i] > matrix_n || (i > 0 && offsets[i] < offsets[i - 1])) return "kerning rows";
  // Class 0 means no kerning and passes even when the class count is 0.
  for (u32 i = 0; i < rows_n; ++i)
    if ((rows[i].kern_class1 && rows[i].kern_class1 >= ix->kern_class1_count) ||
        (rows[i].kern_class2 && rows[i].kern_class2 >= ix->kern_class2_count))
      return "kerning rows";
  // Exceptions name glyph rows, not code points.
  for (u32 i = 0; i < ex_n; ++i)
    if (ex[i].left >= rows_n || ex[i].right >= rows_n) return "kerning rows";
  return nullptr;
}

// ---- writers --------------------------------------------------------------------------------

static u64 up(u64 x, u64 a) { return (x + a - 1) / a * a; }

// Byte positions counted from the start of the index; total is its full size.
struct IndexLayout {
  u64 glyphs, row_offset, matrix, exceptions, paths, strings, total;
};

// Both font_index_size and font_index_write use this, so they agree. Two glyphs, one row offset
// and one unnamed page put glyphs at 192, row_offset at 296, matrix, exceptions and paths at 300
// and strings at 308, for a total of 312.
static IndexLayout index_layout(const FontIndexDesc* d) {
  IndexLayout l;
  l.glyphs = sizeof(UIFontBlobAsset);
  l.row_offset = up(l.glyphs + 52ull * d->glyph_count, 4);
  l.matrix = up(l.row_offset + 4ull * d->kern_row_offset_count, 2);
  l.exceptions = up(l.matrix + 4ull * d->kern_matrix_count, 4);
  l.paths = up(l.exceptions + 12ull * d->kern_exception_count, 4);
  l.strings = up(l.paths + 8ull * d->page_count, 4);
  u64 at = l.strings;
  for (u32 i = 0; i < d->page_count; ++i) {
    const char* s = d->page_paths ? d->page_paths[i] : nullptr;
    // A null or empty name still takes 4 bytes for its padded terminator, which check_pages reads.
    at += up((s ? strlen(s) : 0) + 1, 4);
  }
  l.total = at;
  return l;
}

u64 font_index_size(const FontIndexDesc* desc) { return index_layout(desc).total; }

// An empty array keeps size and offset 0. With a null src the link is still made over zeroed
// bytes, ready to be filled in place.
static void link_array(u8* base, BlobPtr* p, u64 target, u64 bytes, const void* src) {
  p->size = (u32)bytes;
  if (!bytes) return;
  // The glyphs BlobPtr lies at 104, so its target at 192 is stored as 88.
  p->offset = (i32)((i64)target - (i64)((u8*)p - base));
  if (src) memcpy(base + target, src, bytes);
}

UIFontBlobAsset* font_index_write(const FontIndexDesc* d, u32 layout_hash, Arena* arena, u64* out_size) {
  IndexLayout l = index_layout(d);
  // The block has to start zeroed: padding and the terminators of the page names are not written
  // below.
  u8* base = (u8*)arena_push(arena, l.total, 16, 1);
  UIFontBlobAsset* ix = (UIFontBlobAsset*)base;
  memcpy(ix->header.magic, kMagic, 8);
  ix->header.asset_size = l.total;
  ix->header.asset_type_hash = fnv1a32("UIFontBlobAsset");
  ix->header.version = FONT_INDEX_VERSION;
  ix->header.layout_hash = layout_hash;
  ix->atlas = d->atlas;
  ix->metrics = d->metrics;
  ix->kern_scale = d->kern_scale;
  ix->kern_class1_count = d->kern_class1_count;
  ix->kern_class2_count = d->kern_class2_count;
  set_array_type(&ix->glyphs, 52, "MsdfGlyph");
  set_array_type(&ix->kern_row_offset, 4, "u32");
  set_array_type(&ix->kern_matrix, 4, "MsdfKernMatrixEntry");
  set_array_type(&ix->kern_exceptions, 12, "MsdfKernException");
  set_array_type(&ix->page_paths, 8, "StringBlob");
  link_array(base, &ix->glyphs, l.glyphs, 52ull * d->glyph_count, d->glyphs);
  link_array(base, &ix->kern_row_offset, l.row_offset, 4ull * d->kern_row_offset_count, d->kern_row_offset);
  link_array(base, &ix->kern_matrix, l.matrix, 4ull * d->kern_matrix_count, d->kern_matrix);
  link_array(base, &ix->kern_exceptions, l.exceptions, 12ull * d->kern_exception_count, d->kern_exceptions);
  // The string records are built in place, since their offsets depend on where each text lands, so
  // link_array does not serve here.
  if (d->page_count) {
    ix->page_paths.size = 8 * d->page_count;
    ix->page_paths.offset = (i32)(l.paths - offsetof(UIFontBlobAsset, page_paths));
    u64 at = l.strings;
    for (u32 i = 0; i < d->page_count; ++i) {
      StringBlob* s = (StringBlob*)(base + l.paths + 8ull * i);
      const char* text = d->page_paths ? d->page_paths[i] : nullptr;
      u32 len = text ? (u32)strlen(text) : 0;
      if (len) memcpy(base + at, text, len);
      s->len = len;
      // Counts from this record: a record at 300 with its text at 308 stores 8.
      s->offset = (i32)(at - (l.paths + 8ull * i));
      at += up((u64)len + 1, 4);
    }
  }
  *out_size = l.total;
  return ix;
}

// out must have room for the root and the 4 MiB of pixels. The layout hash is fixed to the
// cache's, whereas font_index_write takes it from its caller.
void font_page_write(void* out, u32 page_index, const u8* pixels) {
  UIFontPageBlobAsset* p = (UIFontPageBlobAsset*)out;
  // The caller's block may hold old bytes, so the root is cleared first; fields not set below,
  // such as glyph_count, stay 0.
  memset(p, 0, sizeof *p);
  memcpy(p->header.magic, kMagic, 8);
  p->header.asset_size = sizeof(UIFontPageBlobAsset) + (u64)FONT_PAGE_PIXEL_BYTES;
  p->header.asset_type_hash = fnv1a32("UIFontPageBlobAsset");
  p->header.version = FONT_INDEX_VERSION;
  p->header.layout_hash = FONT_CACHE_LAYOUT_HASH;
  p->page_index = page_index;
  p->width = FONT_PAGE_SIZE;
  p->height = FONT_PAGE_SIZE;
  p->pixels.offset = (i32)(sizeof(UIFontPageBlobAsset) - offsetof(UIFontPageBlobAsset, pixels));
  p->pixels.size = FONT_PAGE_PIXEL_BYTES;
  p->pixels.type_size = 1;
  p->pixels.typehash = fnv1a32("u8");
  memcpy((u8*)out + sizeof(UIFontPageBlobAsset), pixels, FONT_PAGE_PIXEL_BYTES);
}
