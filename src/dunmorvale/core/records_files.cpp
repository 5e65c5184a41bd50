// The Gauntlet records and the Survival best score: small .qnt documents beside the profile,
// read once, written atomically, and left intact when they cannot be read.
#include "dunmorvale/core/records_files.h"

#include <string.h>

#include "dunmorvale/core/ks_services.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/qntext.h"
#include "lib/string_builder.h"
#include "os/os.h"

namespace {

// Loads and saves the Gauntlet leg times and the Survival best in files named by the profile path
// plus a suffix. Both go through read_document and write_document, which find the record type by
// name and return 1 or 0. A failed read or write sets an unavailable flag, after which these
// functions leave that file alone; Gauntlet records still improve in memory. gauntlet_records_load
// has to run before gauntlet_record_save, because it sets the path without which nothing reaches
// the disk.
constexpr u32 kResultScreen = 5;

const TypeDesc* game_type(const char* name) {
  u32 count = 0;
  const TypeDesc* const* table = ks_type_table(&count);
  for (u32 i = 0; i < count; i++)
    if (cstr_equals(table[i]->name, name)) return table[i];
  return nullptr;
}

// Reads a whole document of 1 to 4,095 bytes of the type and version 1.
u32 read_document(const char* path, const char* type_name, void* out) {
  const TypeDesc* type = game_type(type_name);
  if (!type) return 0;
  const u64 size = os_file_size(path);
  // The upper limit leaves the last byte of the buffer free for the closing zero.
  if (size < 1 || size > 4095) return 0;
  char text[4096];
  if (os_read_file_range(path, 0, (u32)size, text) != (u32)size) return 0;
  text[size] = 0;
  u32 version = 0;
  if (!qntext_read(String{text, (u32)size}, type, out, &version, nullptr)) return 0;
  // The version is checked after the fields are read, so out may be filled even when this returns
  // 0; callers must not use it then.
  return version == 1;
}

// Writes the document as text of at most cap - 1 bytes; 1 on success.
u32 write_document(const char* path, const char* type_name, const void* data, char* text, u32 cap) {
  const TypeDesc* type = game_type(type_name);
  if (!type) return 0;
  StringBuilder sb;
  sb_init(&sb, text, cap);
  // A text that does not fit fails here instead of being saved cut short: a cap of 256 takes up to
  // 254 characters.
  if (!qntext_write(&sb, type, data, 1) || sb_len(&sb) + 1 >= cap) return 0;
  return os_write_file_atomic(path, text, sb_len(&sb), OS_WRITE_ATOMIC_FLUSH) == 0;
}

}  // namespace

u32 ks_record_valid(const KsRecord* r) {
  // An all-zero record is an empty slot and counts as valid; once any field is set, all three
  // splits must be in range.
  if (!r->siege && !r->storm && !r->empress && !r->path) return 1;
  const u32 splits[3] = {r->siege, r->storm, r->empress};
  for (u32 s : splits)
    if (s == 0 || s > KS_RECORD_MAX_SPLIT) return 0;
  return r->path <= 3;
}

u32 ks_record_time(const KsRecord* r) { return r->siege + r->storm + r->empress; }

void gauntlet_records_load(KsGame* g) {
  if (!g->profile_path || g->profile_unavailable || !g->game_arena.alloc) return;
  g->gauntlet_path = (char*)g->game_arena.alloc(g->game_arena.context, 1120, 16, 1);
  if (!g->gauntlet_path) return;
  qn_format(g->gauntlet_path, 1120, "%.gauntlet", (const char*)g->profile_path);
  // A missing file is no error: the path stays set, so the first record can create it.
  if (!os_file_exists(g->gauntlet_path)) return;
  KsRecords records;
  // Read into a local copy, so that one bad record among the three leaves the game's own records
  // untouched.
  u32 ok = read_document(g->gauntlet_path, "KsRecords", &records);
  if (ok) ok = ks_record_valid(&records.bastion) && ks_record_valid(&records.arc) && ks_record_valid(&records.brood);
  if (!ok) {
    g->gauntlet_unavailable = 1;
    QN_LOG_WARN("dunmorvale", "KS Gauntlet records unreadable, leaving file intact");
    return;
  }
  g->gauntlet_records = records;
  QN_LOG_INFO("dunmorvale", "KS Gauntlet records % % %", ks_record_time(&records.bastion),
              ks_record_time(&records.arc), ks_record_time(&records.brood));
}

void gauntlet_record_save(KsGame* g) {
  KsRun* run = &g->run;
  if (run->mode != RUN_GAUNTLET || run->screen != kResultScreen) {
    // Away from the Gauntlet's result screen both flags are cleared, which readies them for the
    // next result.
    g->gauntlet_new_record = 0;
    g->gauntlet_handled = 0;
    return;
  }
  if (g->gauntlet_handled || run->results.gauntlet_state != 3) return;
  // Set before the comparison, so a result is judged once even if it is no record or the write
  // fails.
  g->gauntlet_handled = 1;
  const u32 kit = run->overlays.gauntlet.kit;
  KsRecord* record = kit == 0 ? &g->gauntlet_records.bastion : kit == 1 ? &g->gauntlet_records.arc
                                                                         : &g->gauntlet_records.brood;
  const u32 empty = !record->siege && !record->storm && !record->empress && !record->path;
  // An empty record adds up to 0 and no run could beat it, hence the separate test. A tie keeps
  // the old record.
  if (!empty && run->tick >= ks_record_time(record)) return;
  record->siege = run->results.gauntlet_leg_ticks[0];
  record->storm = run->results.gauntlet_leg_ticks[1];
  record->empress = run->results.gauntlet_leg_ticks[2];
  record->path = run->overlays.gauntlet.path;
  // Raised before any file work, so a new record is reported even when it cannot be saved.
  g->gauntlet_new_record = 1;
  if (g->gauntlet_unavailable || !g->gauntlet_path) return;
  char text[1024];
  // The file holds the records of all three kits, so each save rewrites them together.
  if (!write_document(g->gauntlet_path, "KsRecords", &g->gauntlet_records, text, sizeof text)) {
    g->gauntlet_unavailable = 1;
    QN_LOG_WARN("dunmorvale", "KS Gauntlet personal record write failed");
    return;
  }
  QN_LOG_INFO("dunmorvale", "KS Gauntlet record saved kit % ticks %", kit, run->tick);
}

void survival_best_update(KsRun* run, const char* profile_path) {
  if (run->mode != RUN_SURVIVAL || run->best.survival_best_unavailable) return;
  // After the first load, calls end here unless a result beats the best, so the file is not
  // touched on every call.
  if (run->best.survival_best_loaded && !(run->screen == kResultScreen && run->scoring.score > run->best.survival_best)) return;
  if (!profile_path) {
    run->best.survival_best_unavailable = 1;
    return;
  }
  char path[1120];
  qn_format(path, sizeof path, "%.survival", profile_path);
  if (!run->best.survival_best_loaded) {
    if (os_file_exists(path)) {
      KsOverrunBest best;
      if (read_document(path, "KsOverrunBest", &best))
        run->best.survival_best = best.points;
      else
        run->best.survival_best_unavailable = 1;
    }
    // Set for a missing or unreadable file too, so loading is tried only once.
    run->best.survival_best_loaded = 1;
  }
  if (!run->best.survival_best_unavailable && run->screen == kResultScreen && run->scoring.score > run->best.survival_best) {
    KsOverrunBest best{run->scoring.score};
    char text[256];
    if (write_document(path, "KsOverrunBest", &best, text, sizeof text)) {
      // The best rises only after the write succeeded; the score then no longer exceeds it, which
      // stops the next call from saving again.
      run->best.survival_best = run->scoring.score;
      run->best.survival_new_best = 1;
    } else {
      run->best.survival_best_unavailable = 1;
    }
  }
  // Logged once, since later calls return at the top while the flag is set.
  if (run->best.survival_best_unavailable) QN_LOG_WARN("dunmorvale", "KS Survival record unavailable");
}

void survival_best_update(KsGame* g) { survival_best_update(&g->run, g->profile_path); }
