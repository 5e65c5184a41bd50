// Run-time font faces: creation from installed font bytes, the index build, glyph requests,
// generation on the lanes and packing into glyph pages.
#include "engine/font/font_runtime.h"

#include <string.h>

#include "lib/format.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "os/os_font.h"

// ---- creation -----------------------------------------------------------------------------

Arena* font_runtime_arena() {
  // The reservation is the ceiling for everything the face later keeps, including the kerning that
  // arrives on first lookup. A null result is passed on, and font_runtime_create answers it by
  // releasing the font.
  Arena* a = ARENA_CREATE(FONT_RUNTIME_ARENA_RESERVE, QN_KB(64));
  if (a) arena_set_name(a, "font: runtime");
  return a;
}

// The FontRuntime itself lives in f->arena, so the font handle is released first and f is dangling
// once the arena is destroyed. Callers return or null out straight after this.
static void face_teardown(FontRuntime* f) {
  os_font_release(f->os_font);
  arena_destroy(f->arena);
}

// These three adapters give font_runtime_build_index its data from the opened face. The build
// depends on the function pointers alone, so another source can drive it with its own callbacks.
static u32 bytes_codepoints(FontRuntime* f, u32* out, u32* glyph_ids, u32 capacity, Allocator* scratch) {
  return otf_enumerate_glyphs(&f->face, out, glyph_ids, capacity, scratch);
}

// Fills both outputs from the opened face and reports success unconditionally; a zero return from
// a metrics callback makes the build tear the face down.
static b32 bytes_metrics(FontRuntime* f, i32* units_per_em, OtfLineMetrics* m) {
  *units_per_em = f->face.units_per_em;
  *m = otf_line_metrics(f->font_data, f->font_size, f->face_offset);
  return 1;
}

static void bytes_kerning(FontRuntime* f, const u32* glyph_ids, u32 rows, Allocator* a, OtfKerning* out) {
  otf_kerning_extract(out, f->font_data, f->font_size, f->face_offset, glyph_ids, rows, a);
}

// Takes over both font and arena: each failure path here releases them, so the caller must not
// touch either after a null return. On success they belong to the runtime until
// font_runtime_destroy.
FontRuntime* font_runtime_create(OsFont* font, Arena* arena, const char* cache_dir, u64 key) {
  if (!arena) arena = font_runtime_arena();
  if (!arena) {
    os_font_release(font);
    return nullptr;
  }
  // The struct is the first thing this function pushes into the arena and asks for zeroed memory,
  // so flags such as kerning_pending, jobs_ready and cache_enabled start at 0.
  FontRuntime* f = (FontRuntime*)arena_push(arena, sizeof(FontRuntime), 16, 1);
  f->arena = arena;
  arena_allocator(&f->allocator, arena);
  f->os_font = font;
  // Every installed font here comes with its bytes.
  u32 size = 0, face_index = 0;
  const u8* bytes = font ? os_font_bytes(font, &size, &face_index) : nullptr;
  f->font_data = bytes;
  f->font_size = size;
  // The located offset is stored in the face because the metrics and kerning callbacks parse the
  // font bytes again from that offset.
  if (!otf_sfnt_locate(bytes, size, face_index, &f->face_offset)) {
    QN_LOG_ERROR("font", "font runtime: face % of % bytes is not an sfnt font (or a table lies past the end)",
                 face_index, size);
    face_teardown(f);
    return nullptr;
  }
  ScratchScope s;
  scratch_begin(&s, &f->allocator, QN_MB(1), QN_MB(16));
  Allocator scratch;
  arena_allocator(&scratch, s.arena);
  i32 opened = otf_face_open(&f->face, bytes, size, face_index, &scratch);
  scratch_end(&s);
  // An opened face is still rejected without a character map, since no code points could be
  // listed, or without outlines, since no glyph could be rendered.
  if (!opened || !f->face.cmap_present || f->face.outline_kind == OTF_OUTLINE_NONE) {
    QN_LOG_ERROR("font", "font runtime: face % has no usable head/hhea/maxp, cmap or outlines (glyf, CFF, CFF2)",
                 face_index);
    face_teardown(f);
    return nullptr;
  }
  FontGlyphSource source;
  otf_face_glyph_source(&source, &f->face);
  return font_runtime_build_index(f, &source, bytes_codepoints, bytes_metrics, bytes_kerning, cache_dir, key);
}

// ---- index build --------------------------------------------------------------------------

static u64 round16(u64 x) { return (x + 15) & ~15ull; }

// Bytes the face's arena gives the per-face arrays besides the index.
static u64 face_arrays_bytes(u32 rows, u32 pages) {
  // Mirrors the pushes in font_runtime_setup_arrays one by one, each rounded to its 16-byte
  // alignment, with 128 spare bytes. An array added there must be added here too, or the room
  // check in the build passes with too little space.
  return round16(rows ? rows : 1) + round16(4ull * FONT_RUNTIME_QUEUE) +
         round16(sizeof(FontGlyphJob) * (u64)FONT_RUNTIME_BATCH) + round16(sizeof(GpuTexture) * (u64)pages) +
         round16(sizeof(u8*) * (u64)pages) + round16(sizeof(b32) * (u64)pages) +
         2 * round16(sizeof(String64Bytes) * (u64)pages) + 16 * 8;
}

u64 font_runtime_bytes_needed(u64 index_bytes, u32 rows, u32 pages) {
  // Leaves out the glyph ids kept for kerning; callers that store them add 4 bytes per row
  // themselves.
  return round16(index_bytes) + face_arrays_bytes(rows, pages);
}

static u32 pages_for_rows(u32 rows) {
  // Rounds up, so a single row past a full page opens another. Zero rows still give one page,
  // which keeps the page arrays non-empty.
  u32 pages = (rows + FONT_CELLS_PER_PAGE - 1) / FONT_CELLS_PER_PAGE;
  return pages ? pages : 1;
}

// Glyph states, queue, jobs and the page arrays of a face with its index in place.
void font_runtime_setup_arrays(FontRuntime* f, u32 pages) {
  // States are zeroed, and a row can be requested only while its state is FONT_GLYPH_ABSENT. At
  // least one byte is pushed even for a face without rows.
  f->glyph_state = (u8*)arena_push(f->arena, f->glyph_count ? f->glyph_count : 1, 16, 1);
  f->queue = (u32*)arena_push(f->arena, 4ull * FONT_RUNTIME_QUEUE, 16, 1);
  // A job's header is cleared when a batch takes it and its bitmap is written before it is read, so the
  // megabyte of job records is left untouched until glyphs are generated.
  f->jobs = (FontGlyphJob*)arena_push(f->arena, sizeof(FontGlyphJob) * (u64)FONT_RUNTIME_BATCH, 16, 0);
  f->page_count = pages;
  // Page textures start zeroed, and a gen of 0 is what commit and destroy read as "no texture made
  // yet".
  f->page_textures = (GpuTexture*)arena_push(f->arena, sizeof(GpuTexture) * (u64)pages, 16, 1);
  f->page_copies = (u8**)arena_push(f->arena, sizeof(u8*) * (u64)pages, 16, 1);
  f->page_dirty = (b32*)arena_push(f->arena, sizeof(b32) * (u64)pages, 16, 1);
  f->page_files = (String64Bytes*)arena_push(f->arena, sizeof(String64Bytes) * (u64)pages, 16, 1);
  f->indexed_page_files = (String64Bytes*)arena_push(f->arena, sizeof(String64Bytes) * (u64)pages, 16, 1);
}

void font_index_desc_fill(FontIndexDesc* d, i32 units_per_em, const OtfLineMetrics* lm, const OtfKerning* kern) {
  // Dividing by the units per em turns design units into em fractions. With 1000 units, ascender
  // 800, descender -200 and line gap 90, the line height is (800 + 200 + 90) / 1000 = 1.09. Zero
  // units divide by 1 instead.
  const f64 H = units_per_em ? (f64)units_per_em : 1.0;
  d->atlas = UIFontAtlas{12.0f, 0.0f, 32.0f, (f32)FONT_PAGE_SIZE, (f32)FONT_PAGE_SIZE};
  d->metrics.em_size = (f32)(units_per_em / H);
  d->metrics.line_height = (f32)((lm->ascender - lm->descender + lm->line_gap) / H);
  d->metrics.ascender = (f32)(lm->ascender / H);
  d->metrics.descender = (f32)(lm->descender / H);
  d->kern_scale = (f32)(1.0 / H);
  d->kern_class1_count = kern->row_count;
  d->kern_class2_count = kern->column_count;
  d->kern_row_offset = kern->row_offset;
  // Row offsets have one more element than there are rows, so that row r spans from offset r to
  // offset r + 1. Zero rows with a non-null array still give one element.
  d->kern_row_offset_count = kern->row_offset ? (u32)kern->row_count + 1 : 0;
  d->kern_matrix = kern->matrix;
  d->kern_matrix_count = kern->matrix_count;
  d->kern_exceptions = kern->exceptions;
  d->kern_exception_count = kern->exception_count;
}

// The index, the glyph states and the queue are written as soon as they are pushed, so their pages
// come in with one call, from a huge page boundary (the skipped bytes are never touched) and at
// least one huge page long: one page fault where there would be hundreds. The rest of that first
// huge page holds the job records, which the first batch of glyphs writes anyway.
void font_runtime_prefault(FontRuntime* f, u64 index_bytes, u32 rows, u32 pages) {
  const u64 huge = 2u << 20;
  const u64 written = round16(index_bytes) + round16(rows) + round16(4ull * FONT_RUNTIME_QUEUE) + 64;
  const u64 bytes = written > huge ? written : huge;
  const u64 total = font_runtime_bytes_needed(index_bytes, rows, pages) + round16(4ull * rows);
  const uintptr_t at = (uintptr_t)f->arena->base + f->arena->position;
  // Distance to the next 2 MB boundary: an address 5 MB in rounds up to 6 MB and gives a gap of 1
  // MB, while an address already on a boundary gives 0.
  const u64 gap = (u64)(((at + huge - 1) & ~(uintptr_t)(huge - 1)) - at);
  // The gap is spared only while a quarter of the arena stays free for the kerning and the rest.
  const u64 room = arena_remaining(f->arena);
  // Returning here skips just the optimisation; the arrays are then pushed at the current position
  // and their pages come in as they are touched.
  if (gap + (bytes > total ? bytes : total) > room - room / 4) return;
  if (gap) arena_push(f->arena, gap, 1, 0);
  arena_prefault(f->arena, bytes);
}

static b32 kerning_pending_add(FontRuntime* f);
static void kerning_pending_remove(FontRuntime* f);
static void kerning_lock();
static void kerning_unlock();
static void kerning_put_in_index(FontRuntime* f);

FontRuntime* font_runtime_build_index(FontRuntime* f, const FontGlyphSource* source, FontCodepointsFn codepoints,
                                      FontMetricsFn metrics, FontKerningFn kerning, const char* cache_dir, u64 key) {
  // Copied by value, since font_runtime_create passes a source that lives on its stack and glyphs
  // are generated long after it returns.
  f->source = *source;
  i32 upem = 0;
  OtfLineMetrics lm = {};
  if (!metrics(f, &upem, &lm)) {
    face_teardown(f);
    return nullptr;
  }
  const f64 H = upem ? (f64)upem : 1.0;
  f->em_scale = 1.0 / H;

  if (cache_dir && cache_dir[0]) {
    os_directory_create(cache_dir);
    u64 n = strlen(cache_dir);
    f->cache_dir = (char*)arena_push(f->arena, n + 1, 1, 0);
    // The copy includes the terminating zero, and it lets the caller free its own string.
    memcpy(f->cache_dir, cache_dir, n + 1);
    // The name depends on the key alone, so the key has to tell apart any two faces that share a
    // cache directory.
    f->cache_name.len = (u32)qn_format(f->cache_name.value, sizeof f->cache_name.value, "font_%", key);
    f->cache_enabled = 1;
    if (font_cache_load(f)) {
      // Line metrics are taken from the font again, replacing the cached values. A cache hit then
      // returns before the code point scan, and this function does not put the face in the waiting
      // table.
      f->index->metrics.line_height = (f32)((lm.ascender - lm.descender + lm.line_gap) / H);
      f->index->metrics.ascender = (f32)(lm.ascender / H);
      f->index->metrics.descender = (f32)(lm.descender / H);
      return f;
    }
  }

  const u64 start = os_now_ns();
  // Room for the code points and glyph ids, and for the character map's sorted ranges (16 bytes
  // for each 12-byte group at most): the lane's scratch normally has it, already paged in.
  const u64 scratch_need = 8ull * FONT_RUNTIME_MAX_ROWS + 2ull * f->face.cmap.size + QN_KB(64);
  ScratchScope s;
  scratch_begin(&s, &f->allocator, scratch_need, QN_GB(2));
  Allocator scratch;
  arena_allocator(&scratch, s.arena);

  // The code points come with their glyph ids, so none is looked up again here.
  u32* cps = (u32*)arena_push(s.arena, 4ull * FONT_RUNTIME_MAX_ROWS, 16, 0);
  u32* ids = (u32*)arena_push(s.arena, 4ull * FONT_RUNTIME_MAX_ROWS, 16, 0);
  u32 rows = codepoints(f, cps, ids, FONT_RUNTIME_MAX_ROWS, &scratch);
  // The missing-glyph row is appended with glyph id 0 when there is room; a face that fills every
  // row goes without it. From here on one row number selects the same glyph in cps, ids, f->glyphs
  // and the kerning class arrays.
  if (rows < FONT_RUNTIME_MAX_ROWS) {
    cps[rows] = MSDF_MISSING_GLYPH;
    ids[rows++] = 0;
  }

  // The index starts without kerning (every class 0, one empty matrix row); the first kerning
  // lookup puts it in.
  static u32 no_rows[1] = {0};
  OtfKerning kern = {};
  kern.row_offset = no_rows;
  FontIndexDesc d = {};
  font_index_desc_fill(&d, upem, &lm, &kern);
  d.glyph_count = rows;  // the rows are written in place below

  const u32 pages = pages_for_rows(rows);
  const u64 index_bytes = font_index_size(&d);
  // The last term is for kern_glyph_ids. Checking the sum before the first push means the face is
  // refused whole rather than left half built.
  const u64 needed = font_runtime_bytes_needed(index_bytes, rows, pages) + round16(4ull * rows);
  if (needed > arena_remaining(f->arena)) {
    QN_LOG_ERROR("font", "font runtime: face % needs % bytes (index, queue, jobs and pages), more than its % arena",
                 f->os_font ? f->os_font->face_index : 0u, needed, fa_bytes(FONT_RUNTIME_ARENA_RESERVE));
    scratch_end(&s);
    face_teardown(f);
    return nullptr;
  }
  font_runtime_prefault(f, index_bytes, rows, pages);
  u64 size = 0;
  f->index = font_index_write(&d, 0, f->arena, &size);
  // Offsets in the index count from the address of the offset field's own struct, not from the
  // start of the index; index_point_at writes them the same way.
  f->glyphs = (MsdfGlyph*)((u8*)&f->index->glyphs + f->index->glyphs.offset);
  for (u32 i = 0; i < rows; ++i) {
    f->glyphs[i].codepoint = cps[i];
    // An advance of 500 units in a 1000-unit font is stored as 0.5 em.
    f->glyphs[i].advance = (f32)(f->source.advance(f->source.user, (i32)ids[i]) * (1.0 / H));
  }
  f->glyph_count = rows;
  font_runtime_setup_arrays(f, pages);
  f->kerning = kerning;
  // Kept in the face's arena because the extraction runs after this scratch has ended, and it
  // needs the ids in row order.
  f->kern_glyph_ids = (u32*)arena_push(f->arena, 4ull * rows, 16, 0);
  memcpy(f->kern_glyph_ids, ids, 4ull * rows);
  scratch_end(&s);
  QN_LOG_INFO("font", "font runtime: % glyphs, kerning when first looked up (create % ms)", rows,
              (f64)(os_now_ns() - start) / 1e6);
  // From this point another thread's kerning lookup can find the face, so the index, glyph rows
  // and ids must already be in place.
  if (!kerning_pending_add(f)) {
    // No room to wait for a lookup: the kerning goes in now.
    kerning_lock();
    kerning_put_in_index(f);
    kerning_unlock();
  }
  return f;
}

// ---- kerning on first use -----------------------------------------------------------------

// Faces whose index still lacks its kerning. Kerning lookups check the count first, so once every
// face has its kerning a lookup costs one load here.
#define FONT_KERNING_PENDING_MAX 64u

static FontRuntime* g_kerning_pending[FONT_KERNING_PENDING_MAX];
static u32 g_kerning_pending_count;
static i32 g_kerning_lock;

static void kerning_lock() {
  while (__atomic_exchange_n(&g_kerning_lock, 1, __ATOMIC_ACQUIRE)) os_thread_yield();
}
static void kerning_unlock() { __atomic_store_n(&g_kerning_lock, 0, __ATOMIC_RELEASE); }

static b32 kerning_pending_add(FontRuntime* f) {
  kerning_lock();
  b32 added = 0;
  // Takes the first empty slot, so slots freed by kerning_pending_remove are used again. Returns 0
  // when all 64 are taken.
  for (u32 i = 0; i < FONT_KERNING_PENDING_MAX && !added; ++i) {
    if (g_kerning_pending[i]) continue;
    g_kerning_pending[i] = f;
    f->kerning_pending = 1;
    __atomic_add_fetch(&g_kerning_pending_count, 1, __ATOMIC_RELEASE);
    added = 1;
  }
  kerning_unlock();
  return added;
}

// Call with the lock held.
static void kerning_pending_remove(FontRuntime* f) {
  for (u32 i = 0; i < FONT_KERNING_PENDING_MAX; ++i)
    if (g_kerning_pending[i] == f) {
      g_kerning_pending[i] = nullptr;
      // The release pairs with the acquire load in font_index_resolve_kerning: a thread that reads
      // a count of zero also sees the index writes made before the count dropped.
      __atomic_sub_fetch(&g_kerning_pending_count, 1, __ATOMIC_RELEASE);
    }
  f->kerning_pending = 0;
}

// The kerning arrays go into the face's arena after everything else and the index's arrays are
// pointed at them; the arena is one reservation, so the offsets stay within the index's reach.
template <typename T>
static T* face_copy(FontRuntime* f, const T* src, u32 count) {
  if (!count) return nullptr;
  T* dst = (T*)arena_push(f->arena, sizeof(T) * (u64)count, 16, 0);
  if (dst) memcpy(dst, src, sizeof(T) * (u64)count);
  return dst;
}

static void index_point_at(BlobPtr* p, const void* elements, u32 bytes) {
  // A null array becomes size 0 and offset 0. Otherwise the offset runs from p itself, so an array
  // 4096 bytes past p is stored as 4096, and moving p without its target would break the link.
  p->size = elements ? bytes : 0;
  p->offset = elements ? (i32)((const u8*)elements - (const u8*)p) : 0;
}

// Extracts the kerning and writes it into the index. Call with the lock held.
static void kerning_put_in_index(FontRuntime* f) {
  const u64 start = os_now_ns();
  const u32 rows = f->glyph_count;
  ScratchScope s;
  scratch_begin(&s, &f->allocator, QN_MB(64), QN_GB(1));
  Allocator scratch;
  arena_allocator(&scratch, s.arena);
  OtfKerning kern = {};
  // Results land in scratch, so whatever is to outlive this call is copied into the face's arena
  // before scratch_end.
  f->kerning(f, f->kern_glyph_ids, rows, &scratch, &kern);
  const u32 offsets = kern.row_offset ? (u32)kern.row_count + 1 : 0;
  const u64 bytes = round16(4ull * offsets) + round16(4ull * kern.matrix_count) + round16(12ull * kern.exception_count);
  UIFontBlobAsset* ix = f->index;
  // Space is checked for all three arrays together, so the index never points at some of them and
  // not the others. If there is no kerning or no room, the index keeps its empty kerning and the
  // callers do not try again.
  if (offsets && bytes <= arena_remaining(f->arena)) {
    u32* row_offset = face_copy(f, kern.row_offset, offsets);
    MsdfKernMatrixEntry* matrix = face_copy(f, kern.matrix, kern.matrix_count);
    MsdfKernException* exceptions = face_copy(f, kern.exceptions, kern.exception_count);
    for (u32 i = 0; i < rows; ++i) {
      // Classes are stored per glyph row and select the matrix row and column; a missing class
      // table puts every glyph in class 0.
      f->glyphs[i].kern_class1 = kern.left_class ? kern.left_class[i] : 0;
      f->glyphs[i].kern_class2 = kern.right_class ? kern.right_class[i] : 0;
    }
    index_point_at(&ix->kern_row_offset, row_offset, 4 * offsets);
    index_point_at(&ix->kern_matrix, matrix, 4 * kern.matrix_count);
    index_point_at(&ix->kern_exceptions, exceptions, 12 * kern.exception_count);
    ix->kern_class1_count = kern.row_count;
    ix->kern_class2_count = kern.column_count;
    // Marks the index as changed, so with a cache in use a later run of idle commits flushes it
    // with its kerning.
    f->index_dirty = 1;
  } else if (offsets) {
    QN_LOG_ERROR("font", "font runtime: the kerning needs % bytes, more than the face's arena has left; no kerning",
                 bytes);
  }
  scratch_end(&s);
  QN_LOG_INFO("font", "font runtime: % kern classes, % matrix, % exceptions (extracted in % ms)", ix->kern_class1_count,
              kern.matrix_count, kern.exception_count, (f64)(os_now_ns() - start) / 1e6);
}

void font_runtime_resolve_kerning(FontRuntime* f) {
  if (!f || !__atomic_load_n(&f->kerning_pending, __ATOMIC_ACQUIRE)) return;
  kerning_lock();
  // Tested again under the lock, because another thread may have put the kerning in between the
  // first test and taking the lock. Without this the arrays would be pushed into the arena twice.
  if (f->kerning_pending) {
    kerning_put_in_index(f);
    kerning_pending_remove(f);
  }
  kerning_unlock();
}

void font_index_resolve_kerning(const UIFontBlobAsset* index) {
  if (!__atomic_load_n(&g_kerning_pending_count, __ATOMIC_ACQUIRE)) return;
  kerning_lock();
  for (u32 i = 0; i < FONT_KERNING_PENDING_MAX; ++i) {
    FontRuntime* f = g_kerning_pending[i];
    // The caller holds just an index, so its face is found by comparing pointers; an index that is
    // no longer waiting matches nothing and is left as it is.
    if (f && f->index == index) {
      kerning_put_in_index(f);
      kerning_pending_remove(f);
    }
  }
  kerning_unlock();
}

// ---- use ----------------------------------------------------------------------------------

void font_runtime_destroy(FontRuntime* f) {
  if (!f) return;
  if (__atomic_load_n(&f->kerning_pending, __ATOMIC_ACQUIRE)) {
    kerning_lock();
    // Has to precede the teardown: a slot left behind would make the next lookup read f->index
    // from a destroyed arena.
    kerning_pending_remove(f);
    kerning_unlock();
  }
  // Flushed while the index, page copies and cache paths still exist; the loop below releases the
  // copies.
  font_runtime_flush(f);
  for (u32 p = 0; p < f->page_count; ++p) {
    if (f->page_textures[p].gen != 0) gpu_destroy_texture(f->page_textures[p]);
    if (f->page_copies[p]) font_page_copy_release(f->page_copies[p]);
  }
  face_teardown(f);
}

UIFontBlobAsset* font_runtime_index(FontRuntime* f) { return f ? f->index : nullptr; }

void font_runtime_request_glyph(FontRuntime* f, u32 row) {
  // The state test drops duplicates, since a queued or finished row is no longer absent. With a
  // full queue the row stays absent, so a later request can still get in. The row bound is tested
  // first because it guards the array read.
  if (row >= f->glyph_count || f->glyph_state[row] != FONT_GLYPH_ABSENT || f->queue_count >= FONT_RUNTIME_QUEUE) return;
  f->glyph_state[row] = FONT_GLYPH_QUEUED;
  f->queue[f->queue_count++] = row;
}

GpuTexture font_runtime_page_texture(FontRuntime* f, u32 page) {
  if (!f || page >= f->page_count) return GpuTexture{};
  return f->page_textures[page];
}

// Without a lane context the calling thread is the only lane.
static b32 main_lane(ThreadContext* t) { return !t || is_main_thread(); }

void font_lanes_meet() {
  ThreadContext* t = tctx_lane();
  if (t && t->lanes > 1) lane_wait_all(t);
}

static void render_job(FontRuntime* f, FontGlyphJob* job, Arena* scratch) {
  // Rewinds after each glyph, so a lane's scratch use is bounded by its largest glyph and not by
  // the sum of its share.
  TempScope scope = temp_begin(scratch);
  Allocator a;
  arena_allocator(&a, scratch);
  const u32 cp = f->glyphs[job->row].codepoint;
  u8* bitmap = nullptr;
  memset(&job->geometry, 0, sizeof job->geometry);
  i32 ok = msdf_generate_glyph(&f->source, cp, f->em_scale, &job->geometry, &bitmap, &a);
  job->geometry.shape = MsdfShape{};  // it lived in the scratch scope
  // A glyph without ink, such as a space, may succeed with no bitmap; it then takes no cell in
  // commit.
  job->has_bitmap = ok && bitmap && job->geometry.width > 0 && job->geometry.height > 0;
  // Rows are packed at width * 4 bytes, without cell padding; commit spreads them to the cell's
  // stride.
  if (job->has_bitmap) memcpy(job->bitmap, bitmap, (u64)job->geometry.width * job->geometry.height * 4);
  if (!ok) QN_LOG_ERROR("font", "font runtime: glyph U+% does not fit % px cell", fa_hex(cp, 4), FONT_CELL);
  temp_end(scope);
}

// With several lanes, each must call this for the same face, because all of them wait at the same
// meeting points. Jobs are independent, so lanes write to separate records without a lock.
void font_runtime_generate(FontRuntime* f) {
  ThreadContext* t = tctx_lane();
  if (main_lane(t)) {
    u32 n = 0;
    // A batch that has not been committed yet blocks a new one, since the same job records would
    // be overwritten. n then stays 0 and every lane leaves early.
    if (!f->jobs_ready && f->queue_count) {
      n = f->queue_count < FONT_RUNTIME_BATCH ? f->queue_count : FONT_RUNTIME_BATCH;
      for (u32 i = 0; i < n; ++i) {
        memset(&f->jobs[i], 0, offsetof(FontGlyphJob, bitmap));
        f->jobs[i].row = f->queue[i];
      }
      // Moves the waiting rows to the front, keeping request order: with 100 queued and a batch of
      // 64, the last 36 shift down. The ranges can overlap, hence memmove.
      memmove(f->queue, f->queue + n, 4ull * (f->queue_count - n));
      f->queue_count -= n;
      f->job_count = n;
    }
    f->batch_count = n;
  }
  font_lanes_meet();
  // Read after the meeting, so each lane sees the count the main lane just wrote and all take the
  // same branch. A lane returning alone would leave the others waiting at the second meeting.
  const u32 count = f->batch_count;
  if (count == 0) return;
  // The lane's share comes back packed in one value, begin in the low 32 bits and end in the high
  // 32.
  const u64 range = lane_range(t ? t->lane : 0, t ? t->lanes : 1, count);
  const u32 begin = (u32)range, end = (u32)(range >> 32);
  if (begin < end) {
    ScratchScope s;
    scratch_begin(&s, &f->allocator, QN_MB(8), QN_MB(64));
    for (u32 i = begin; i < end; ++i) render_job(f, &f->jobs[i], s.arena);
    scratch_end(&s);
  }
  font_lanes_meet();
  // Set after the second meeting, when the jobs of every lane are finished, so commit does not see
  // half-written bitmaps.
  if (main_lane(t)) f->jobs_ready = 1;
}

// ---- pages --------------------------------------------------------------------------------

void font_cell_origin(u32 cell, u32* x, u32* y) {
  // Cell numbers run on across pages, so the remainder gives the slot within one. Slots fill left
  // to right, starting at the highest y: slot 0 is at column 0, row 15, and slot 17 at column 1,
  // row 14.
  const u32 slot = cell % FONT_CELLS_PER_PAGE;
  *x = FONT_CELL * (slot % 16);
  *y = FONT_CELL * (15 - slot / 16);
}

u8* font_page_copy_make() {
  u8* p = (u8*)os_reserve(FONT_PAGE_PIXEL_BYTES);
  if (!p || !os_commit(p, FONT_PAGE_PIXEL_BYTES)) {
    // A failed commit still leaves the address range reserved, so it is given back before the
    // failure is reported.
    if (p) os_release(p, FONT_PAGE_PIXEL_BYTES);
    QN_FAIL("font runtime: no memory for a % page copy", fa_bytes(FONT_PAGE_PIXEL_BYTES));
  }
  return p;
}

void font_page_copy_release(u8* copy) {
  if (copy) os_release(copy, FONT_PAGE_PIXEL_BYTES);
}

void font_glyph_bounds(MsdfGlyph* row, const MsdfGlyphGeometry* g, u32 x, u32 y) {
  const f64 w = g->width, h = g->height, s = g->pixel_scale, tx = g->translate_x, ty = g->translate_y,
            e = g->font_scale, b = g->border;
  if (!(w > 0) || !(h > 0)) {
    row->plane_left = row->plane_bottom = row->plane_right = row->plane_top = 0;
    row->atlas_left = row->atlas_bottom = row->atlas_right = row->atlas_top = 0;
    return;
  }
  // Undoes the bitmap's transform, pixel = (point + translate) * scale, for a rectangle inset by
  // the border and half a texel. With border 2, scale 2, translate 1 and font scale 0.5, the left
  // edge is (2.5 / 2 - 1) * 0.5 = 0.125.
  row->plane_left = (f32)(((b + 0.5) / s - tx) * e);
  row->plane_bottom = (f32)(((b + 0.5) / s - ty) * e);
  row->plane_right = (f32)(((w - b - 0.5) / s - tx) * e);
  row->plane_top = (f32)(((h - b - 0.5) / s - ty) * e);
  // The same inset in page texels, so plane and atlas corners match. A bitmap 32 wide with border
  // 2 spans x + 2.5 to x + 29.5.
  row->atlas_left = (f32)(x + b + 0.5);
  row->atlas_bottom = (f32)(y + b + 0.5);
  row->atlas_right = (f32)(x + w - b - 0.5);
  row->atlas_top = (f32)(y + h - b - 0.5);
}

u32 font_runtime_commit(FontRuntime* f) {
  u32 count = 0;
  if (f->jobs_ready) {
    u8 cell[FONT_CELL * FONT_CELL * 4];
    for (u32 j = 0; j < f->job_count; ++j) {
      const FontGlyphJob* job = &f->jobs[j];
      MsdfGlyph* row = &f->glyphs[job->row];
      // Resident state here means the request is settled, even without a bitmap, so an inkless
      // glyph is not queued again. The row's own resident flag says whether it has a cell to draw.
      f->glyph_state[job->row] = FONT_GLYPH_RESIDENT;
      if (!job->has_bitmap) {
        row->resident = 0;
        continue;
      }
      // Cells are handed out in order and not reused, which is why a page is complete once its
      // last cell is filled.
      const u32 n = f->next_cell++;
      const u32 p = n / FONT_CELLS_PER_PAGE;
      if (p >= f->page_count) {
        QN_LOG_ERROR("font", "font runtime: page capacity exhausted");
        // The rest of the batch ends without a cell rather than waiting forever.
        for (u32 k = j; k < f->job_count; ++k) {
          f->glyph_state[f->jobs[k].row] = FONT_GLYPH_RESIDENT;
          f->glyphs[f->jobs[k].row].resident = 0;
        }
        break;
      }
      u32 x, y;
      font_cell_origin(n, &x, &y);
      // Textures are made when a page gets its first cell, so pages reserved for glyphs nobody
      // requests cost no GPU memory.
      if (f->page_textures[p].gen == 0) {
        GpuTextureDesc td = {};
        td.data_type = 1;
        td.width = FONT_PAGE_SIZE;
        td.height = FONT_PAGE_SIZE;
        f->page_textures[p] = gpu_make_texture(&td);
      }
      // The whole cell is uploaded, so clearing it leaves zeros around a bitmap smaller than the
      // cell instead of the previous glyph's pixels.
      memset(cell, 0, sizeof cell);
      const u32 w = (u32)job->geometry.width, h = (u32)job->geometry.height;
      for (u32 i = 0; i < h; ++i) memcpy(cell + i * FONT_CELL * 4, job->bitmap + (u64)i * w * 4, (u64)w * 4);
      if (f->page_textures[p].gen != 0) gpu_update_texture_region(f->page_textures[p], x, y, FONT_CELL, FONT_CELL, cell);
      if (u8* copy = font_cache_page_copy(f, p)) {
        for (u32 i = 0; i < FONT_CELL; ++i)
          memcpy(copy + (u64)(y + i) * FONT_PAGE_SIZE * 4 + 4ull * x, cell + i * FONT_CELL * 4, FONT_CELL * 4);
        f->page_dirty[p] = 1;
        f->index_dirty = 1;
        // The page's last cell has arrived and nothing more will be drawn into it, so it is
        // written at once and its copy freed. If the write fails, the copy is kept.
        if (n % FONT_CELLS_PER_PAGE == FONT_CELLS_PER_PAGE - 1 && font_cache_write_page(f, p)) {
          font_page_copy_release(f->page_copies[p]);
          f->page_copies[p] = nullptr;
        }
      }
      font_glyph_bounds(row, &job->geometry, x, y);
      row->page = p;
      row->resident = 1;
      ++count;
    }
    f->job_count = 0;
    f->jobs_ready = 0;
  }
  if (f->cache_enabled && f->index_dirty) {
    // Only glyphs that received a cell count as activity. While they keep coming the flush is put
    // off, so a burst of new glyphs does not rewrite the cache on each commit.
    if (count > 0) {
      f->idle_commits = 0;
    } else if (++f->idle_commits >= FONT_CACHE_IDLE_COMMITS) {
      font_runtime_flush(f);
    }
  }
  return count;
}
