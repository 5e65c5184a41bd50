// The font disk cache: a face's index and glyph pages as files named after its key, written
// when a page fills and after 60 quiet commits, checked thoroughly when loaded.
#include <math.h>
#include <string.h>

#include "engine/font/font_runtime.h"
#include "lib/checksum.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Keeps a font face on disk as one index file plus page files named after their pixels, and brings
// it back in a later run. Writing goes from the page copies in memory to page files and then to
// the index that names them; loading goes from the index to the pages and fills in the face after
// the last check has passed. page_files holds the newest file of each page and indexed_page_files
// the names in the index last written or loaded; comparing the two decides which old files may go.
// A file that fails a check leads to font_cache_discard.
#define PAGE_FILE_BYTES (sizeof(UIFontPageBlobAsset) + (u64)FONT_PAGE_PIXEL_BYTES)

static void cache_path(const FontRuntime* f, const char* name, char* out, u32 cap) {
  qn_format(out, cap, "%/%", f->cache_dir, name);
}

// The index keeps one fixed name per face, so a new one replaces the old in place, while page
// names change with their pixels.
static void index_path(const FontRuntime* f, char* out, u32 cap) {
  qn_format(out, cap, "%/%.qna", f->cache_dir, f->cache_name.value);
}

static void set_name(String64Bytes* s, const char* text) {
  u32 n = (u32)strlen(text);
  // The last of the 64 bytes is kept for the terminator.
  if (n > 63) n = 63;
  memcpy(s->value, text, n);
  s->value[n] = 0;
  s->len = n;
}

static b32 same_name(const String64Bytes* a, const String64Bytes* b) {
  return a->len == b->len && memcmp(a->value, b->value, a->len) == 0;
}

// ---- writing --------------------------------------------------------------------------------

b32 font_cache_write_page(FontRuntime* f, u32 p) {
  // The pixels come from the page's copy in memory. A page just loaded from the cache has none
  // until font_cache_page_copy makes it.
  if (!f->cache_enabled || p >= f->page_count || !f->page_copies[p]) return 0;
  ScratchScope s;
  scratch_begin(&s, &f->allocator, PAGE_FILE_BYTES + 4096, QN_MB(8));
  u8* blob = (u8*)arena_push(s.arena, PAGE_FILE_BYTES, 16, 0);
  font_page_write(blob, p, f->page_copies[p]);
  // The hash covers the pixels alone and goes into the file name, where name_hash finds it again.
  // Page 3 of a face named K becomes K.p003. followed by 16 hex digits and .qna. Changed pixels
  // therefore get a new file instead of overwriting the one that the index on disk still names.
  const u64 hash = wyhash64(f->page_copies[p], FONT_PAGE_PIXEL_BYTES, 0);
  char digits[8];
  digits[u64_to_decimal_padded(digits, 7, p, 3)] = 0;
  char name[64];
  qn_format(name, sizeof name, "%.p%.%.qna", f->cache_name.value, digits, fa_hex(hash, 16));
  char path[1024];
  cache_path(f, name, path, sizeof path);
  const b32 ok = os_write_file_atomic(path, blob, PAGE_FILE_BYTES, OS_WRITE_ATOMIC_FLUSH) == 0;
  scratch_end(&s);
  if (!ok) {
    QN_LOG_WARN("font", "font cache: could not write % (kept in memory, retried at the next flush)", path);
    return 0;
  }
  String64Bytes fresh;
  set_name(&fresh, name);
  String64Bytes* old = &f->page_files[p];
  // A file that the index on disk names must outlive this write, or a run that ends before the
  // next index would leave it naming a missing file. Say A is indexed: writing B keeps A, writing
  // C deletes B, and the next font_cache_write_index names C and deletes A.
  if (old->len && !same_name(old, &fresh) && !same_name(old, &f->indexed_page_files[p])) {
    cache_path(f, old->value, path, sizeof path);
    os_file_delete(path);
  }
  *old = fresh;
  f->page_dirty[p] = 0;
  return 1;
}

// Builds a fresh index from the live glyph rows, the kerning arrays of the current index and the
// names in page_files. The pages must already be on disk, as font_runtime_flush arranges, because
// a later load follows these names.
b32 font_cache_write_index(FontRuntime* f) {
  if (!f->cache_enabled) return 0;
  // The cached index carries the kerning, so a face loaded from it never extracts it.
  font_runtime_resolve_kerning(f);
  ScratchScope s;
  // Both this size and ix are read after the kerning is resolved, so they describe the index that
  // includes it.
  scratch_begin(&s, &f->allocator, f->index->header.asset_size + QN_MB(1), QN_MB(128));
  const UIFontBlobAsset* ix = f->index;
  FontIndexDesc d = {};
  d.atlas = ix->atlas;
  d.metrics = ix->metrics;
  d.kern_scale = ix->kern_scale;
  d.kern_class1_count = ix->kern_class1_count;
  d.kern_class2_count = ix->kern_class2_count;
  d.glyphs = f->glyphs;
  d.glyph_count = f->glyph_count;
  d.kern_row_offset = (const u32*)font_blob_elements(&ix->kern_row_offset, 4, "u32", &d.kern_row_offset_count);
  d.kern_matrix =
      (const MsdfKernMatrixEntry*)font_blob_elements(&ix->kern_matrix, 4, "MsdfKernMatrixEntry", &d.kern_matrix_count);
  d.kern_exceptions = (const MsdfKernException*)font_blob_elements(&ix->kern_exceptions, 12, "MsdfKernException",
                                                                    &d.kern_exception_count);
  const char** names = (const char**)arena_push(s.arena, sizeof(char*) * (u64)f->page_count, 16, 0);
  // A page without a file yet contributes an empty name, which font_cache_load skips.
  for (u32 i = 0; i < f->page_count; ++i) names[i] = f->page_files[i].value;
  d.page_paths = names;
  d.page_count = f->page_count;
  u64 size = 0;
  const UIFontBlobAsset* blob = font_index_write(&d, FONT_CACHE_LAYOUT_HASH, s.arena, &size);
  char path[1024];
  index_path(f, path, sizeof path);
  const b32 ok = os_write_file_atomic(path, blob, size, OS_WRITE_ATOMIC_FLUSH) == 0;
  scratch_end(&s);
  if (!ok) {
    QN_LOG_WARN("font", "font cache: could not write % (retried at the next flush)", path);
    return 0;
  }
  // The superseded files go only once the new index is in place; until then the old index still
  // refers to them.
  for (u32 i = 0; i < f->page_count; ++i) {
    if (f->indexed_page_files[i].len && !same_name(&f->indexed_page_files[i], &f->page_files[i])) {
      cache_path(f, f->indexed_page_files[i].value, path, sizeof path);
      os_file_delete(path);
    }
    f->indexed_page_files[i] = f->page_files[i];
  }
  return 1;
}

// Writes the dirty pages first and the index last, so a new index does not name a page whose write
// failed. The first failing page ends the flush with index_dirty still set, and the next flush
// takes up the pages that are still dirty.
void font_runtime_flush(FontRuntime* f) {
  if (!f) return;
  f->idle_commits = 0;
  if (!f->cache_enabled || !f->index_dirty) return;
  for (u32 p = 0; p < f->page_count; ++p)
    if (f->page_dirty[p] && f->page_copies[p] && !font_cache_write_page(f, p)) return;
  if (font_cache_write_index(f)) f->index_dirty = 0;
}

// Removes the files given by name, then the index, then whatever else in the directory starts with
// the face's name, which catches page files that no index mentions. It changes no field of f, so a
// caller that goes on without the cache has to clear cache_enabled itself.
void font_cache_discard(FontRuntime* f, const String64Bytes* old_names, u32 count) {
  char path[1024];
  for (u32 i = 0; i < count; ++i) {
    if (!old_names[i].len) continue;
    cache_path(f, old_names[i].value, path, sizeof path);
    os_file_delete(path);
  }
  index_path(f, path, sizeof path);
  os_file_delete(path);
  ScratchScope s;
  scratch_begin(&s, &f->allocator, QN_MB(1), QN_MB(16));
  Allocator a;
  arena_allocator(&a, s.arena);
  // The dot closes the prefix: for a face named ab, ab.qna matches but abc.qna does not.
  char prefix[80];
  const u32 prefix_len = (u32)qn_format(prefix, sizeof prefix, "%.", f->cache_name.value);
  OsPathList list = os_list_files(f->cache_dir, nullptr, &a);
  for (u32 i = 0; i < list.count; ++i) {
    const char* slash = strrchr(list.paths[i], '/');
    const char* base = slash ? slash + 1 : list.paths[i];
    if (strncmp(base, prefix, prefix_len) == 0) os_file_delete(list.paths[i]);
  }
  scratch_end(&s);
}

// ---- loading --------------------------------------------------------------------------------

// The hash a page name carries in the 16 characters before its last four, or 0.
static u64 name_hash(const String64Bytes* name) {
  // A page name ends in 16 hex digits and the four characters .qna, 20 in all, so a name that
  // carries a hash is longer than that.
  if (name->len <= 20) return 0;
  const char* h = name->value + name->len - 20;
  u64 v = 0;
  for (u32 i = 0; i < 16; ++i) {
    const char c = h[i];
    u32 d;
    if (c >= '0' && c <= '9')
      d = (u32)(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = (u32)(c - 'a' + 10);
    else
      return 0;
    // Each digit moves the earlier ones up by four bits: after 1 and f the value is 0x1f.
    v = v << 4 | d;
  }
  return v;
}

// The pixels of a page file that passes every check, else null.
static const u8* page_file_pixels(const u8* data, u64 size, const String64Bytes* name) {
  // The size must be exact, 88 + 4194304 bytes, which also makes the header readable. The returned
  // pointer lies inside data, so the file has to stay mapped while the pixels are used.
  if (size != PAGE_FILE_BYTES) return nullptr;
  const UIFontPageBlobAsset* p = (const UIFontPageBlobAsset*)data;
  static const u8 magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
  if (memcmp(p->header.magic, magic, 8) != 0 || p->header.version != FONT_INDEX_VERSION ||
      p->header.layout_hash != FONT_CACHE_LAYOUT_HASH || p->header.asset_type_hash != fnv1a32("UIFontPageBlobAsset") ||
      p->header.asset_size != size)
    return nullptr;
  if (p->pixels.type_size != 1 || p->pixels.typehash != fnv1a32("u8") || p->pixels.size != FONT_PAGE_PIXEL_BYTES)
    return nullptr;
  // The offset counts from the BlobPtr itself. font_page_write stores 16, so at is 72 + 16 = 88
  // and exactly the pixel bytes remain. Comparing at with size first keeps the unsigned
  // subtraction from wrapping.
  const i64 at = (i64)offsetof(UIFontPageBlobAsset, pixels) + p->pixels.offset;
  if (at < 0 || (u64)at > size || size - (u64)at < FONT_PAGE_PIXEL_BYTES) return nullptr;
  return wyhash64(data + at, FONT_PAGE_PIXEL_BYTES, 0) == name_hash(name) ? data + at : nullptr;
}

// The index's page checks, after its header: the count and every name.
static const char* check_pages(const UIFontBlobAsset* ix, u64 size, String64Bytes* names, u32* out_pages) {
  u32 rows = 0, pages = 0;
  font_blob_elements(&ix->glyphs, 52, "MsdfGlyph", &rows);
  const StringBlob* paths = (const StringBlob*)font_blob_elements(&ix->page_paths, 8, "StringBlob", &pages);
  // One page serves FONT_CELLS_PER_PAGE rows, rounded up: at 256 cells, 256 rows need one page and
  // 257 need two.
  if (rows < 1 || pages != (rows + FONT_CELLS_PER_PAGE - 1) / FONT_CELLS_PER_PAGE) return "page count";
  for (u32 i = 0; i < pages; ++i) {
    const StringBlob* s = &paths[i];
    // This offset counts from the string record, not from the start of the index. The text needs
    // len + 1 bytes because its terminator is read next.
    const i64 at = (i64)((const u8*)s - (const u8*)ix) + s->offset;
    if (s->len >= 64 || at < 0 || (u64)at > size || size - (u64)at < (u64)s->len + 1) return "page name";
    const char* text = (const char*)ix + at;
    if (text[s->len] != 0) return "page name";
    // Separators and the two dot names are refused because the name is joined to cache_dir, both
    // to open the file and to delete it.
    for (u32 k = 0; k < s->len; ++k)
      if (text[k] == '/' || text[k] == '\\') return "page name";
    if ((s->len == 1 && text[0] == '.') || (s->len == 2 && text[0] == '.' && text[1] == '.')) return "page name";
    memcpy(names[i].value, text, s->len);
    names[i].value[s->len] = 0;
    names[i].len = s->len;
  }
  *out_pages = pages;
  return nullptr;
}

// The index's row checks, after its pages: glyph order and cells; the number of cells taken.
static const char* check_rows(const UIFontBlobAsset* ix, const String64Bytes* names, u32 pages, u8* taken,
                              u32* out_cells) {
  u32 rows = 0;
  const MsdfGlyph* g = (const MsdfGlyph*)font_blob_elements(&ix->glyphs, 52, "MsdfGlyph", &rows);
  u32 cells = 0;
  for (u32 i = 0; i < rows; ++i) {
    // Strictly rising code points rule out duplicates and give font_index_find_glyph the order its
    // binary search relies on.
    if (i > 0 && g[i].codepoint <= g[i - 1].codepoint) return "glyph order";
    if (g[i].resident == 0) continue;
    const MsdfGlyph* r = &g[i];
    // Left and bottom above 1024 fail like a column or band of 16 would, before any conversion.
    if (r->page >= pages || !(r->atlas_left >= 0) || !(r->atlas_bottom >= 0) || !(r->atlas_right <= 1024) ||
        !(r->atlas_top <= 1024) || !(r->atlas_left <= 1024) || !(r->atlas_bottom <= 1024))
      return "glyph cell";
    // The range tests above are negated so that a NaN fails them. Plane bounds have no range, so
    // NaN is tested for directly.
    const f32 bounds[4] = {r->plane_left, r->plane_bottom, r->plane_right, r->plane_top};
    for (f32 b : bounds)
      if (isnan(b)) return "glyph cell";
    // Cells are 64 pixels square, 16 across and 16 up. An edge at exactly 1024 passes the range
    // test but gives 16 here and is refused.
    const u32 column = (u32)floorf(r->atlas_left / 64), band = (u32)floorf(r->atlas_bottom / 64);
    if (column >= 16 || band >= 16) return "glyph cell";
    // The glyph must end inside the cell it starts in, give or take half a pixel. With left at 70
    // the column is 1 and ends at 128: a right edge of 128.5 passes, 129 does not.
    if ((f32)((column + 1) * 64) < r->atlas_right - 0.5f || (f32)((band + 1) * 64) < r->atlas_top - 0.5f)
      return "glyph cell";
    // Bands count up from the bottom while cells count down from the top. Page 0, left 0, bottom
    // 960 is band 15 and cell 0; page 1, left 64, bottom 896 is band 14 and cell 256 + 16 + 1 =
    // 273.
    const u64 cell = (u64)r->page * 256 + (15 - band) * 16 + column;
    if (taken[cell] || names[r->page].len == 0) return "glyph cell";
    taken[cell] = 1;
    ++cells;
  }
  // The taken cells must be exactly 0 to cells - 1, because font_cache_load sets next_cell to
  // their count. With 0, 1 and 3 taken the count is 3, a cell already in use; the hole at 2 is
  // found here.
  for (u32 c = 0; c < cells; ++c)
    if (!taken[c]) return "cell gap";
  *out_cells = cells;
  return nullptr;
}

// The largest index file a face's arena can hold besides its other arrays.
static u64 index_file_limit(const FontRuntime* f) {
  // The row count is unknown before the file is read, so the other arrays are reckoned at their
  // largest. Without room for them the limit is 0.
  const u64 room = arena_remaining(f->arena);
  const u64 arrays = font_runtime_bytes_needed(0, FONT_RUNTIME_MAX_ROWS, FONT_RUNTIME_MAX_ROWS / FONT_CELLS_PER_PAGE);
  return room > arrays ? room - arrays : 0;
}

// The files are mapped rather than read: the system's cached pages are used in place, so neither
// the 4 MiB of a page nor the index is copied into a buffer before it is checked.
b32 font_cache_load(FontRuntime* f) {
  // A missing or unmappable index returns 0 and leaves the files alone; one that fails a check is
  // discarded together with its pages.
  char path[1024];
  index_path(f, path, sizeof path);
  const OsFileInfo info = os_file_stat(path);
  if (!info.exists) return 0;
  const char* reason = nullptr;
  b32 header_passed = 0;
  u32 pages = 0, cells = 0, named = 0;
  GpuTexture* textures = nullptr;
  String64Bytes* names = nullptr;
  ScratchScope s;
  scratch_begin(&s, &f->allocator, QN_MB(1), QN_MB(64));
  // Starts empty because the failure path unmaps it even when the file was refused by size and
  // never mapped.
  OsFileMap file = {};
  const UIFontBlobAsset* ix = nullptr;
  if (info.size > index_file_limit(f)) {
    reason = "index header";  // refused from its size, unread
  } else {
    file = os_map_file(path);
    if (!file.ok) {
      scratch_end(&s);
      return 0;
    }
    ix = (const UIFontBlobAsset*)file.data;
    // The size again, of the file as mapped: it may have changed since the look.
    reason = file.size > index_file_limit(f) ? "index header"
                                             : font_index_check(file.data, file.size, FONT_CACHE_LAYOUT_HASH);
  }
  if (!reason) {
    u32 count = 0, glyph_rows = 0;
    font_blob_elements(&ix->page_paths, 8, "StringBlob", &count);
    font_blob_elements(&ix->glyphs, 52, "MsdfGlyph", &glyph_rows);
    // The count is checked before the names get room, so a damaged count asks for none.
    if (glyph_rows < 1 || count != (glyph_rows + FONT_CELLS_PER_PAGE - 1) / FONT_CELLS_PER_PAGE) {
      reason = "page count";
    } else {
      names = (String64Bytes*)arena_push(s.arena, sizeof(String64Bytes) * ((u64)count + 1), 16, 1);
      reason = check_pages(ix, file.size, names, &pages);
    }
    // From here the names are complete and checked, so the failure path may hand them to
    // font_cache_discard.
    header_passed = reason == nullptr;
  }
  if (!reason) {
    // One byte per cell, zero while free. check_rows counts 256 cells to a page, which
    // FONT_CELLS_PER_PAGE has to match.
    u8* taken = (u8*)arena_push(s.arena, (u64)pages * FONT_CELLS_PER_PAGE, 16, 1);
    reason = check_rows(ix, names, pages, taken, &cells);
  }
  u32 rows = 0;
  if (!reason) {
    font_blob_elements(&ix->glyphs, 52, "MsdfGlyph", &rows);
    // The exact need is known now and is checked before any texture is made.
    if (font_runtime_bytes_needed(file.size, rows, pages) > arena_remaining(f->arena)) reason = "index header";
  }
  if (!reason) {
    // The page still filling gets its copy only when a new glyph joins it (font_cache_page_copy).
    textures = (GpuTexture*)arena_push(s.arena, sizeof(GpuTexture) * (u64)pages, 16, 1);
    for (u32 p = 0; p < pages && !reason; ++p) {
      // No file was written for this page. check_rows has refused any resident glyph on it, so its
      // texture can stay empty.
      if (!names[p].len) continue;
      ++named;
      char page_path[1024];
      cache_path(f, names[p].value, page_path, sizeof page_path);
      OsFileMap page = os_map_file(page_path);
      const u8* pixels = page.ok ? page_file_pixels(page.data, page.size, &names[p]) : nullptr;
      if (!pixels) {
        reason = "page file";
      } else {
        GpuTextureDesc td = {};
        td.data = pixels;
        td.data_size = FONT_PAGE_PIXEL_BYTES;
        td.data_type = 1;
        td.width = FONT_PAGE_SIZE;
        td.height = FONT_PAGE_SIZE;
        textures[p] = gpu_make_texture(&td);
      }
      os_unmap_file(&page);
    }
  }
  if (reason) {
    // The array starts zeroed, so gen 0 marks a page that got no texture; the pointer is null when
    // an earlier check failed.
    for (u32 p = 0; textures && p < pages; ++p)
      if (textures[p].gen != 0) gpu_destroy_texture(textures[p]);
    os_unmap_file(&file);
    QN_LOG_WARN("font", "font cache: discarding % (%), rebuilding", path, reason);
    font_cache_discard(f, header_passed ? names : nullptr, header_passed ? pages : 0);
    scratch_end(&s);
    return 0;
  }

  const u64 size = file.size;
  font_runtime_prefault(f, size, rows, pages);
  // Links in the index count from their own BlobPtr, so the copy works at its new address without
  // changes.
  f->index = (UIFontBlobAsset*)arena_push(f->arena, size, 16, 0);
  memcpy(f->index, file.data, size);
  os_unmap_file(&file);
  // Points into the copied index, so a row changed through f->glyphs is also what the index
  // lookups read.
  f->glyphs = (MsdfGlyph*)((u8*)&f->index->glyphs + f->index->glyphs.offset);
  font_blob_elements(&f->index->glyphs, 52, "MsdfGlyph", &f->glyph_count);
  font_runtime_setup_arrays(f, pages);
  for (u32 i = 0; i < f->glyph_count; ++i)
    f->glyph_state[i] = f->glyphs[i].resident == 1 ? FONT_GLYPH_RESIDENT : FONT_GLYPH_ABSENT;
  f->next_cell = cells;
  for (u32 p = 0; p < pages; ++p) {
    f->page_textures[p] = textures[p];
    f->page_files[p] = names[p];
    // The index on disk names these files, so font_cache_write_page has to spare them until a new
    // index is written.
    f->indexed_page_files[p] = names[p];
  }
  scratch_end(&s);
  QN_LOG_INFO("font", "font runtime: loaded cache (% glyphs, % resident, % pages)", f->glyph_count, cells, named);
  return 1;
}

// Returns the page's pixels in memory, making them on first use: a new copy for a page without a
// file, else the file's contents. The file is checked again because it may have changed since its
// texture was made. Null means that the cache is off.
u8* font_cache_page_copy(FontRuntime* f, u32 p) {
  if (f->page_copies[p] || !f->cache_enabled) return f->page_copies[p];
  u8* copy = font_page_copy_make();
  if (!f->page_files[p].len) return f->page_copies[p] = copy;
  char path[1024];
  cache_path(f, f->page_files[p].value, path, sizeof path);
  OsFileMap page = os_map_file(path);
  const u8* pixels = page.ok ? page_file_pixels(page.data, page.size, &f->page_files[p]) : nullptr;
  if (pixels) {
    os_prefault(copy, FONT_PAGE_PIXEL_BYTES);
    memcpy(copy, pixels, FONT_PAGE_PIXEL_BYTES);
  }
  os_unmap_file(&page);
  if (pixels) return f->page_copies[p] = copy;
  // Without the page's pixels its glyphs cannot be kept: the face goes on from memory alone.
  font_page_copy_release(copy);
  QN_LOG_WARN("font", "font cache: % changed after it was loaded; the face's files are discarded, no cache this run",
              path);
  font_cache_discard(f, f->page_files, f->page_count);
  // With this cleared, page and index writes return at once, so nothing is written after the
  // discard.
  f->cache_enabled = 0;
  return nullptr;
}
