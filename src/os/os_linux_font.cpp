// System fonts through fontconfig: a description becomes a pattern (family, weight, width,
// slant, spacing), the best match must carry the family asked for, and its file is read whole.
// A file's bytes are kept per file and face index while any font uses them, so that asking
// again for a face already open (a fallback for the next code point) reads nothing.
#include "os/os_font.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/string_builder.h"
#include "os/os.h"

// Opens installed fonts by description or by code point and hands out reference-counted blocks
// holding the file's bytes. A request becomes a fontconfig pattern, the match gives a file path
// and face index, and font_read_file either shares an entry of g_open_files or reads the file. The
// fallback path first finds a family that covers the code point, then goes through the same open
// path by name. The table and its user counts change only under g_open_files_lock. Each successful
// open or fallback must be paired with one os_font_release.
static b32 font_config_ready() {
  static i32 state;  // 0 not tried, 1 ready, 2 failed
  i32 s = __atomic_load_n(&state, __ATOMIC_ACQUIRE);
  if (s == 0) {
    // A failure is kept as 2, so later calls return 0 at once instead of starting fontconfig
    // again.
    s = FcInit() ? 1 : 2;
    __atomic_store_n(&state, s, __ATOMIC_RELEASE);
  }
  return s == 1;
}

// fontconfig takes family names as UTF-8; any length is looked up.
static b32 family_is_utf8(const char* family) { return utf8_is_valid((const u8*)family, (u32)strlen(family)); }

// An explicit weight wins over the bold flag; 0 means unset. Weight 300 with bold set gives 300,
// bold alone gives 700, neither gives 400.
static u32 desc_weight(const OsFontDesc* d) { return d->weight ? d->weight : (d->bold ? 700u : 400u); }

// fontconfig's widths of the nine OpenType stretches.
static int stretch_width(u32 stretch) {
  static const int kWidths[9] = {FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED, FC_WIDTH_CONDENSED,
                                 FC_WIDTH_SEMICONDENSED,  FC_WIDTH_NORMAL,         FC_WIDTH_SEMIEXPANDED,
                                 FC_WIDTH_EXPANDED,       FC_WIDTH_EXTRAEXPANDED,  FC_WIDTH_ULTRAEXPANDED};
  // Stretch counts from 1, so 3 picks entry 2, condensed. Values outside 1 to 9 are taken as 5,
  // normal, which keeps the index inside the table.
  return kWidths[(stretch >= 1 && stretch <= 9 ? stretch : 5) - 1];
}

// Only the properties put in here steer the match; a null family or zero stretch leaves that
// choice to fontconfig. The caller owns the returned pattern and must destroy it.
static FcPattern* font_pattern(const char* family, const OsFontDesc* d, b32 set_weight) {
  FcPattern* p = FcPatternCreate();
  if (!p) return nullptr;
  if (family) FcPatternAddString(p, FC_FAMILY, (const FcChar8*)family);
  if (d) {
    if (set_weight) FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType((int)desc_weight(d)));
    if (d->stretch) FcPatternAddInteger(p, FC_WIDTH, stretch_width(d->stretch));
    FcPatternAddInteger(p, FC_SLANT, d->italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (d->monospace) FcPatternAddInteger(p, FC_SPACING, FC_MONO);
  }
  return p;
}

// The best installed match, configured and defaulted as the desktop does.
static FcPattern* font_match(FcPattern* p) {
  // FcFontMatch expects both substitutions to have been made on the pattern first: the
  // configuration's rules, then defaults for what is still unset.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* m = FcFontMatch(nullptr, p, &result);
  if (m && result != FcResultMatch) {
    FcPatternDestroy(m);
    m = nullptr;
  }
  return m;
}

// A font can carry several family names, for instance one per language, so each is compared,
// ignoring case. The loop ends when fontconfig has no value at index i.
static b32 match_has_family(FcPattern* m, const char* family) {
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &name) == FcResultMatch; i++)
    if (cstr_equals_nocase((const char*)name, family)) return 1;
  return 0;
}

// Fonts open now, by file and face index: a second open of the same face shares the bytes.
struct OpenFontFile {
  char path[256];
  u32 face_index;
  // Zero marks the slot as free; the other fields mean something only while this is above zero.
  u32 users;
  OsFont* font;
};
#define OPEN_FONT_FILES 32u
static OpenFontFile g_open_files[OPEN_FONT_FILES];
static pthread_mutex_t g_open_files_lock = PTHREAD_MUTEX_INITIALIZER;

static OsFont* font_read_file_fresh(const char* path, u32 face_index);

static OsFont* font_read_file(const char* path, u32 face_index) {
  const u64 n = strlen(path);
  // The lock stays held across the file read, so two threads asking for the same face cannot both
  // miss and read it twice.
  pthread_mutex_lock(&g_open_files_lock);
  for (OpenFontFile& f : g_open_files)
    if (f.users && f.face_index == face_index && strcmp(f.path, path) == 0) {
      f.users++;
      OsFont* font = f.font;
      pthread_mutex_unlock(&g_open_files_lock);
      return font;
    }
  OsFont* font = font_read_file_fresh(path, face_index);
  // A path of 256 bytes or more, or a full table, leaves the font unlisted. It still works, but is
  // not shared, and os_font_release frees it directly.
  if (font && n < sizeof g_open_files[0].path)
    for (OpenFontFile& f : g_open_files)
      if (!f.users) {
        memcpy(f.path, path, n + 1);
        f.face_index = face_index;
        f.users = 1;
        f.font = font;
        break;
      }
  pthread_mutex_unlock(&g_open_files_lock);
  return font;
}

// Reads the whole file into a fresh font block; null (after the read-failure line) on failure.
static OsFont* font_read_file_fresh(const char* path, u32 face_index) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  i64 size = -1;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
  OsFont* font = nullptr;
  u64 reservation = 0;
  // The upper bound keeps the size within the u32 field. The initial -1, left when the file can't
  // be opened or isn't a regular file, fails here too.
  if (size > 16 && size <= 0x7FFFFFFF) {
    reservation = OS_FONT_HEADER_SIZE + (u64)size;
    // Header and file bytes share one block, so the OsFont pointer is the block's start and a
    // single os_release frees both.
    void* block = os_reserve(reservation);
    if (block && os_commit(block, reservation)) {
      u8* bytes = (u8*)block + OS_FONT_HEADER_SIZE;
      u64 got = 0;
      while (got < (u64)size) {
        // A read may return less than asked, so each pass continues at offset got. An end of file
        // or error before size bytes leaves got short, and the block is released below.
        ssize_t n = pread(fd, bytes + got, (u64)size - got, (off_t)got);
        if (n <= 0) break;
        got += (u64)n;
      }
      if (got == (u64)size) {
        font = (OsFont*)block;
        font->source_kind = OS_FONT_SOURCE_BYTES;
        font->data = bytes;
        font->size = (u32)size;
        font->face_index = face_index;
        // The face index goes into the hash because faces of one collection file have identical
        // bytes.
        font->hash = wyhash64(bytes, (u64)size, face_index);
        font->reservation_size = reservation;
      } else {
        os_release(block, reservation);
      }
    } else if (block) {
      os_release(block, reservation);
    }
  }
  if (fd >= 0) close(fd);
  if (!font) QN_LOG_ERROR("os", "os_font: GetFontData failed (%)", size);
  return font;
}

OsFont* os_font_open_system(const OsFontDesc* desc) {
  const char* family = nullptr;
  b32 named = desc && desc->family;
  if (named) {
    family = desc->family;
    if (!family_is_utf8(family)) {
      QN_LOG_ERROR("os", "os_font: family name is not UTF-8");
      return nullptr;
    }
  } else {
    // The UI font; a fixed-pitch one when asked for.
    family = desc && desc->monospace ? "monospace" : "sans-serif";
  }
  if (!font_config_ready()) {
    QN_LOG_ERROR("os", "os_font: fontconfig could not start");
    return nullptr;
  }
  // Without a description the UI font comes with its own weight.
  FcPattern* p = font_pattern(family, desc, desc != nullptr && (named || desc->weight || desc->bold));
  if (!p) return nullptr;
  FcPattern* m = font_match(p);
  FcPatternDestroy(p);
  if (!m) return nullptr;
  OsFont* font = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  // Fontconfig offers another family when the one asked for is not installed: that is no match.
  if (!named || match_has_family(m, family)) {
    if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
      if (FcPatternGetInteger(m, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      // Fontconfig keeps a variable font's named instance in the upper 16 bits of the index; the
      // mask leaves the face number. For example, 0x20001 becomes 1.
      font = font_read_file((const char*)file, (u32)index & 0xFFFFu);
    }
  }
  // The file string belongs to the match, so the match must outlive the read.
  FcPatternDestroy(m);
  return font;
}

OsFont* os_font_fallback(const OsFontDesc* desc, u32 codepoint, Allocator*) {
  // Surrogates and values above 0x10FFFF are not characters, so no font is searched for.
  if ((codepoint >= 0xD800 && codepoint <= 0xDFFF) || codepoint > 0x10FFFF) return nullptr;
  if (!font_config_ready()) return nullptr;
  // Here the family is only a hint for the style of the substitute: an invalid name is dropped
  // rather than failing the call.
  const char* base = desc && desc->family && family_is_utf8(desc->family) ? desc->family : nullptr;
  FcPattern* p = font_pattern(base, desc, desc != nullptr);
  if (!p) return nullptr;
  FcCharSet* wanted = FcCharSetCreate();
  if (!wanted) {
    FcPatternDestroy(p);
    return nullptr;
  }
  FcCharSetAddChar(wanted, codepoint);
  FcPatternAddCharSet(p, FC_CHARSET, wanted);
  // The pattern holds its own reference to the set, so this one can go.
  FcCharSetDestroy(wanted);
  FcPattern* m = font_match(p);
  FcPatternDestroy(p);
  if (!m) return nullptr;
  OsFont* font = nullptr;
  FcCharSet* has = nullptr;
  FcChar8* family = nullptr;
  // The best match need not contain the character, so its coverage is checked before anything is
  // opened.
  if (FcPatternGetCharSet(m, FC_CHARSET, 0, &has) == FcResultMatch && FcCharSetHasChar(has, codepoint) &&
      FcPatternGetString(m, FC_FAMILY, 0, &family) == FcResultMatch) {
    OsFontDesc copy = desc ? *desc : OsFontDesc{};
    copy.family = (const char*)family;
    // The covering family may not be fixed-pitch; keeping the spacing request could pull the
    // second lookup away from it.
    copy.monospace = 0;
    font = os_font_open_system(&copy);
  }
  // copy.family points into the match, so it is destroyed only after the open returns.
  FcPatternDestroy(m);
  return font;
}

void os_font_release(OsFont* font) {
  if (!font) return;
  pthread_mutex_lock(&g_open_files_lock);
  for (OpenFontFile& f : g_open_files)
    if (f.users && f.font == font) {
      // Another user still reads these bytes.
      if (--f.users > 0) {
        pthread_mutex_unlock(&g_open_files_lock);
        return;
      }
      // With users at zero the slot is free again, and no later open can find this font once the
      // lock is dropped.
      f.font = nullptr;
      break;
    }
  pthread_mutex_unlock(&g_open_files_lock);
  os_release(font, font->reservation_size);
}

// The pointer is into the font's own block and stays valid until its last release. Both outputs
// are optional, and untouched when null is returned.
const u8* os_font_bytes(const OsFont* font, u32* out_size, u32* out_face_index) {
  if (font->source_kind != OS_FONT_SOURCE_BYTES) return nullptr;
  if (out_size) *out_size = font->size;
  if (out_face_index) *out_face_index = font->face_index;
  return font->data;
}

u64 os_font_hash(const OsFont* font) { return font->hash; }
u32 os_font_source_kind(const OsFont* font) { return font->source_kind; }

// Fonts made here are all marked OS_FONT_SOURCE_BYTES, so callers must check os_font_source_kind
// before using this function or the outline ones below.
void os_font_metrics(const OsFont*, void*) {
  QN_FAIL("os_font_metrics: OUTLINES-only API; this platform always reports OS_FONT_SOURCE_BYTES (the font file's bytes)");
}
u32 os_font_glyph_index(const OsFont*, u32) {
  QN_FAIL("os_font_glyph_index: OUTLINES-only API; this platform always reports OS_FONT_SOURCE_BYTES (the font file's bytes)");
  return 0;
}
f32 os_font_glyph_advance(const OsFont*, u32) {
  QN_FAIL("os_font_glyph_advance: OUTLINES-only API; this platform always reports OS_FONT_SOURCE_BYTES (the font file's bytes)");
  return 0;
}
u32 os_font_glyph_outline(const OsFont*, u32, void*) {
  QN_FAIL("os_font_glyph_outline: OUTLINES-only API; this platform always reports OS_FONT_SOURCE_BYTES (the font file's bytes)");
  return 0;
}
const u8* os_font_cmap_table(const OsFont*, u32* out_length) {
  if (out_length) *out_length = 0;
  QN_FAIL("os_font_cmap_table: OUTLINES-only API; this platform always reports OS_FONT_SOURCE_BYTES");
  return nullptr;
}
u32 os_font_kern_tables(const OsFont*, void*) {
  QN_FAIL("os_font_kern_tables: OUTLINES-only API; this platform always reports OS_FONT_SOURCE_BYTES (the font file's bytes)");
  return 0;
}
