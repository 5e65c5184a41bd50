// The Gauntlet records and the Survival best score: small .qnt documents beside the profile,
// read once, written atomically, and left intact when they cannot be read.
#include "dunmorvale/saves/records_files.h"

#include <string.h>

#include "lib/format.h"
#include "lib/log.h"
#include "lib/qntext.h"
#include "lib/string_builder.h"
#include "os/os.h"
#include "dunmorvale/saves/saves_records.h"

namespace {

constexpr u32 kResultScreen = 5;

const TypeDesc* game_type(const char* name) {
  u32 count = 0;
  const TypeDesc* const* table = ks_type_table(&count);
  for (u32 i = 0; i < count; i++)
    if (cstr_equals(table[i]->name, name)) return table[i];
  return nullptr;
}

// Reads a whole file of 0 to 4,095 bytes into text (NUL-terminated); its size, or -1.
i64 read_small_file(const char* path, char* text) {
  const u64 size = os_file_size(path);
  if (size > 4095) return -1;
  if (size && os_read_file_range(path, 0, (u32)size, text) != (u32)size) return -1;
  text[size] = 0;
  return (i64)size;
}

// Reads a document of the type and version 1.
u32 read_text(const char* text, u64 size, const TypeDesc* type, void* out) {
  u32 version = 0;
  if (!type || !qntext_read(String{text, (u32)size}, type, out, &version, nullptr)) return 0;
  return version == 1;
}

// The document's text as the game writes it, at most cap - 1 bytes; its length, or 0.
u32 document_text(const TypeDesc* type, const void* data, char* text, u32 cap) {
  StringBuilder sb;
  sb_init(&sb, text, cap);
  if (!type || !qntext_write(&sb, type, data, 1) || sb_len(&sb) + 1 >= cap) return 0;
  return sb_len(&sb);
}

// Writes the document as text of at most cap - 1 bytes; 1 on success.
u32 write_document(const char* path, const char* type_name, const void* data, char* text, u32 cap) {
  const u32 length = document_text(game_type(type_name), data, text, cap);
  return length && os_write_file_atomic(path, text, length, OS_WRITE_ATOMIC_FLUSH) == 0;
}

u32 is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// 1 when the text is, blank lines after it aside, what the game writes for the data it was read
// into. Anything else is damage: a cut file, a changed byte, a lost line, an unknown field.
u32 reads_cleanly(const char* text, u64 size, const TypeDesc* type, const void* data) {
  char canonical[1024];
  const u32 length = document_text(type, data, canonical, sizeof canonical);
  u32 clean = length && length <= size && memcmp(canonical, text, length) == 0;
  for (u64 i = length; clean && i < size; i++) clean = is_blank(text[i]);
  return clean;
}

// Where a record's block starts in a document: the line holding only its name. Its end is the
// next line that is not indented (or the end of the text). 0 when there is no such line.
u32 find_block(const char* text, u32 length, const char* name, u32* start, u32* end) {
  const u32 n = (u32)strlen(name);
  for (u32 at = 0; at + n <= length;) {
    if (memcmp(text + at, name, n) == 0 && (at + n == length || text[at + n] == '\n')) {
      u32 e = at + n < length ? at + n + 1 : length;
      while (e < length && text[e] == ' ') {
        while (e < length && text[e] != '\n') e++;
        if (e < length) e++;
      }
      *start = at;
      *end = e;
      return 1;
    }
    while (at < length && text[at] != '\n') at++;
    at++;
  }
  return 0;
}

const char* const kKitNames[3] = {"bastion", "arc", "brood"};

KsRecord* kit_record(KsRecords* r, u32 kit) { return kit == 0 ? &r->bastion : kit == 1 ? &r->arc : &r->brood; }

// The records of a damaged file that it still holds legibly: a kit's block that reads to a
// valid record and is, byte for byte, what the game writes for that record. The others stay
// empty.
KsRecords legible_records(const char* text, u32 length, const TypeDesc* type) {
  KsRecords kept = {};
  char canonical[1024], candidate[1024];
  const KsRecords none = {};
  const u32 header = document_text(type, &none, canonical, sizeof canonical);
  u32 header_end = 0;
  for (u32 k = 0; k < 3 && header; k++) {
    // The header is what the game writes before the first record's block.
    u32 s = 0, e = 0;
    KsRecords probe = {};
    kit_record(&probe, k)->siege = 1;
    const u32 probe_length = document_text(type, &probe, candidate, sizeof candidate);
    if (!probe_length || !find_block(candidate, probe_length, kKitNames[k], &s, &e)) continue;
    if (!header_end) header_end = s;
    if (!find_block(text, length, kKitNames[k], &s, &e) || header_end + (e - s) >= sizeof candidate) continue;
    memcpy(candidate + header_end, text + s, e - s);
    KsRecords read = {};
    if (!read_text(candidate, header_end + (e - s), type, &read)) continue;
    const KsRecord r = *kit_record(&read, k);
    if (!ks_record_valid(&r) || ks_record_time(&r) == 0) continue;
    KsRecords alone = {};
    *kit_record(&alone, k) = r;
    const u32 written = document_text(type, &alone, canonical, sizeof canonical);
    u32 ws = 0, we = 0;
    if (!written || !find_block(canonical, written, kKitNames[k], &ws, &we)) continue;
    if (we - ws == e - s && memcmp(canonical + ws, text + s, e - s) == 0) *kit_record(&kept, k) = r;
  }
  return kept;
}

// The best score a damaged Survival file still holds legibly: the highest of its "points" lines
// that is, byte for byte, the line the game writes for that score; 0 when there is none.
u32 legible_points(const char* text, u32 length, const TypeDesc* type) {
  u32 kept = 0;
  char canonical[256];
  for (u32 at = 0; at < length;) {
    u32 end = at;
    while (end < length && text[end] != '\n') end++;
    u32 points = 0;
    if (end < length && end - at > 7 && memcmp(text + at, "points ", 7) == 0 &&
        cstr_parse_u32(text + at + 7, &points) && points > kept) {
      const KsOverrunBest best{points};
      const u32 written = document_text(type, &best, canonical, sizeof canonical);
      const u32 line = end + 1 - at;
      for (u32 i = 0; i + line <= written; i++)
        if ((i == 0 || canonical[i - 1] == '\n') && memcmp(canonical + i, text + at, line) == 0) {
          kept = points;
          break;
        }
    }
    at = end + 1;
  }
  return kept;
}

// The first read of the Survival best: a file the game cannot read at all is never written over;
// a damaged one counts what it still holds legibly and is kept until a higher score.
void survival_best_load(KsSurvivalBest* out, const char* path) {
  const TypeDesc* type = game_type("KsOverrunBest");
  char text[4096];
  const i64 size = read_small_file(path, text);
  KsOverrunBest best{0};
  u32 version = 0;
  const u32 parsed = size > 0 && type && qntext_read(String{text, (u32)size}, type, &best, &version, nullptr);
  if (size < 0 || !type || (parsed && version != 1)) {
    out->survival_best_unavailable = 1;
    return;
  }
  if (parsed && reads_cleanly(text, (u64)size, type, &best)) {
    out->survival_best = best.points;
    return;
  }
  out->survival_best = legible_points(text, (u32)size, type);
  QN_LOG_WARN("dunmorvale", "KS Survival best damaged, keeping the file until a new best (legible %)",
              out->survival_best);
}

}  // namespace

u32 ks_record_valid(const KsRecord* r) {
  if (!r->siege && !r->storm && !r->empress && !r->path) return 1;
  const u32 splits[3] = {r->siege, r->storm, r->empress};
  for (u32 s : splits)
    if (s == 0 || s > KS_RECORD_MAX_SPLIT) return 0;
  return r->path <= 3;
}

u32 ks_record_time(const KsRecord* r) { return r->siege + r->storm + r->empress; }

void gauntlet_records_load(const char* profile_path, u32 profile_unavailable, Allocator& arena, char** path,
                           KsRecords* out, u32* unavailable, u32* damaged) {
  if (!profile_path || profile_unavailable || !arena.alloc) return;
  *path = (char*)arena.alloc(arena.context, 1120, 16, 1);
  if (!*path) return;
  qn_format(*path, 1120, "%.gauntlet", profile_path);
  if (!os_file_exists(*path)) return;
  const TypeDesc* type = game_type("KsRecords");
  char text[4096];
  const i64 size = read_small_file(*path, text);
  KsRecords records;
  u32 version = 0;
  const u32 parsed = size > 0 && type && qntext_read(String{text, (u32)size}, type, &records, &version, nullptr);
  if (size < 0 || !type || (parsed && version != 1)) {
    // Not a file this game can read at all (or one of another version): never written over.
    *unavailable = 1;
    QN_LOG_WARN("dunmorvale", "KS Gauntlet records unreadable, leaving file intact");
    return;
  }
  const u32 clean = parsed && ks_record_valid(&records.bastion) && ks_record_valid(&records.arc) &&
                    ks_record_valid(&records.brood) && reads_cleanly(text, (u64)size, type, &records);
  if (!clean) {
    *damaged = 1;
    records = legible_records(text, (u32)size, type);
    QN_LOG_WARN("dunmorvale", "KS Gauntlet records damaged, keeping the file until a new record (legible % % %)",
                ks_record_time(&records.bastion), ks_record_time(&records.arc), ks_record_time(&records.brood));
  }
  *out = records;
  QN_LOG_INFO("dunmorvale", "KS Gauntlet records % % %", ks_record_time(&records.bastion),
              ks_record_time(&records.arc), ks_record_time(&records.brood));
}

void gauntlet_record_save(const GauntletFinish& f, const char* path, KsRecords* records, u32* unavailable,
                          u32* damaged, u32* new_record, u32* handled) {
  if (f.mode != RUN_GAUNTLET || f.screen != kResultScreen) {
    *new_record = 0;
    *handled = 0;
    return;
  }
  if (*handled || f.state != 3) return;
  *handled = 1;
  const u32 kit = f.kit;
  KsRecord* record = kit_record(records, kit);
  const u32 empty = !record->siege && !record->storm && !record->empress && !record->path;
  if (!empty && f.tick >= ks_record_time(record)) return;
  record->siege = f.legs[0];
  record->storm = f.legs[1];
  record->empress = f.legs[2];
  record->path = f.path;
  *new_record = 1;
  if (*unavailable || !path) return;
  char text[1024];
  if (!write_document(path, "KsRecords", records, text, sizeof text)) {
    *unavailable = 1;
    QN_LOG_WARN("dunmorvale", "KS Gauntlet personal record write failed");
    return;
  }
  // The new document holds every best the damaged one still held legibly.
  *damaged = 0;
  QN_LOG_INFO("dunmorvale", "KS Gauntlet record saved kit % ticks %", kit, f.tick);
}

void survival_best_update(KsSurvivalBest* survival, u32 mode, u32 screen, u32 score, const char* profile_path) {
  if (mode != RUN_SURVIVAL || survival->survival_best_unavailable) return;
  if (survival->survival_best_loaded && !(screen == kResultScreen && score > survival->survival_best)) return;
  if (!profile_path) {
    survival->survival_best_unavailable = 1;
    return;
  }
  char path[1120];
  qn_format(path, sizeof path, "%.survival", profile_path);
  if (!survival->survival_best_loaded) {
    if (os_file_exists(path)) survival_best_load(survival, path);
    survival->survival_best_loaded = 1;
  }
  if (!survival->survival_best_unavailable && screen == kResultScreen && score > survival->survival_best) {
    KsOverrunBest written{score};
    char text[256];
    if (write_document(path, "KsOverrunBest", &written, text, sizeof text)) {
      survival->survival_best = score;
      survival->survival_new_best = 1;
    } else {
      survival->survival_best_unavailable = 1;
    }
  }
  if (survival->survival_best_unavailable) QN_LOG_WARN("dunmorvale", "KS Survival record unavailable");
}
