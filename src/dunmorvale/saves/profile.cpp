// The pilot profile: the 96-byte record saved per user, the versions the loader still reads,
// the saver and the checkpoint packing of a live run.
#include "dunmorvale/saves/profile.h"

#include <math.h>
#include <string.h>

#include "shell/qn_engine.h"
#include "lib/checksum.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/string_builder.h"
#include "os/os.h"

namespace {

// The sizes read here keep their check word in the last four bytes, so the hashed prefix is the
// size less 4: 60 bytes of a 64-byte record, 92 of the current 96.
u32 hash_prefix(const ProfileRecord* r, u32 bytes) { return fnv1a32_bytes(r, bytes); }

// Tests every rule in turn and stops at the first that fails. profile_parse passes check_version 0
// after an upgrade, because it has just set the version itself.
u32 rules_hold(const ProfileRecord* r, u32 check_version) {
  if (r->magic != PROFILE_MAGIC) return 0;
  if (check_version && r->version != 5) return 0;
  if (r->check != profile_hash(r)) return 0;
  if (r->directive_set > 7 || r->directive_marks > 127) return 0;
  // A directive set or mark is only accepted when system 3 or system 4 is owned (bits 0x18).
  if ((r->directive_set || r->directive_marks) && !(r->owned_systems & 0x18u)) return 0;
  if (r->frame_class >= 3) return 0;
  // The bound on kit comes first so that the shift stays in range. Kit 0 must be owned and no bit
  // above 3 may be set: a mask of 5 allows kits 0 and 2, and selecting kit 1 with it fails.
  if (r->kit >= 4 || !(r->owned_kits & (1u << r->kit)) || !(r->owned_kits & 1u) || r->owned_kits >= 16) return 0;
  if (r->completed > 10000000u) return 0;
  if (r->pending_stage > 5) return 0;
  if (r->system >= 5 || !(r->owned_systems & (1u << r->system)) || !(r->owned_systems & 1u) || r->owned_systems >= 32)
    return 0;
  if (r->run_kit >= 4) return 0;
  if (r->modules_low >= (1u << 20)) return 0;
  // modules_low packs ten 2-bit levels, lowest bits first, each with its own ceiling. 0x400 puts 1
  // in field 5 and passes; 0x800 puts 2 there, above its ceiling of 1, and fails.
  static const u32 kLowMax[10] = {3, 3, 3, 3, 3, 1, 1, 3, 3, 2};
  for (u32 i = 0; i < 10; i++)
    if (((r->modules_low >> (2 * i)) & 3u) > kLowMax[i]) return 0;
  const u32 high = r->modules_high;
  // Bits 26 and 27 must be both set or both clear.
  if (((high >> 26) & 1u) != ((high >> 27) & 1u)) return 0;
  if ((high >> 28) > 9) return 0;
  // Bits 24 and 25 exclude a level in fields 7 and 8 of modules_low respectively.
  if ((high & (1u << 24)) && ((r->modules_low >> 14) & 3u)) return 0;
  if ((high & (1u << 25)) && ((r->modules_low >> 16) & 3u)) return 0;
  // These run fields are only checked while a sortie is pending; without one, whatever they hold
  // is accepted.
  if (r->pending_stage) {
    const u32 floor = r->frame_class == 1 ? 750u : (r->frame_class == 2 ? 900u : 1000u);
    if (r->run_ticks < 11100 || r->run_kills < 16) return 0;
    if (r->run_rank < 1 || r->run_rank > 32) return 0;
    if (r->run_hull < 1 || r->run_hull > r->run_max_hull) return 0;
    if (r->run_max_hull < floor || r->run_max_hull > 1600) return 0;
  }
  return 1;
}

// The test profile's number, or 0 when the flag's value is not an unsigned decimal above 0.
u32 test_profile_number(const char* value) {
  u32 n = 0;
  if (!value || !cstr_parse_u32(value, &n)) return 0;
  return n;
}

char* arena_text(Allocator& arena, u32 bytes) {
  if (!arena.alloc) return nullptr;
  return (char*)arena.alloc(arena.context, bytes, 16, 1);
}

}  // namespace

u32 profile_hash(const ProfileRecord* r) { return hash_prefix(r, 92); }

u32 profile_validate(const ProfileRecord* r) { return rules_hold(r, 1); }

// The file size picks the format, and each older case checks its version and hash before filling
// in the fields that format lacked. The final rules run after the copy back, so callers must go by
// the return value and not by the record's contents.
u32 profile_parse(ProfileRecord* record, u32 size) {
  // An older file's record is upgraded on a copy, handed back whole once it is upgraded.
  ProfileRecord r = *record;
  u32 stored = 0;
  switch (size) {
    case 96:
      return profile_validate(&r);
    case 64:
      // Read by offset, because the check field of the current layout lies at the end of 96 bytes,
      // not at byte 60.
      memcpy(&stored, (const u8*)&r + 60, 4);
      if (r.version != 1 || r.pending_stage > 1 || stored != hash_prefix(&r, 60)) return 0;
      // System 0 alone is owned and selected, which satisfies the rule in rules_hold that it
      // always be owned.
      r.owned_systems = 1;
      r.system = 0;
      r.modules_low = 0;
      r.modules_high = 0;
      r.run_kit = r.kit;
      r.frame_class = 0;
      break;
    case 80:
      memcpy(&stored, (const u8*)&r + 76, 4);
      if (r.version != 2 || stored != hash_prefix(&r, 76)) return 0;
      r.modules_high = 0;
      r.frame_class = 0;
      break;
    case 84:
      memcpy(&stored, (const u8*)&r + 80, 4);
      if (r.version != 3 || stored != hash_prefix(&r, 80)) return 0;
      r.frame_class = 0;
      break;
    case 88:
      memcpy(&stored, (const u8*)&r + 84, 4);
      if (r.version != 4 || stored != hash_prefix(&r, 84)) return 0;
      break;
    default:
      return 0;
  }
  // These fields lie under the hash, so they are set before the new check is computed; rules_hold
  // then compares against it.
  r.version = 5;
  r.directive_set = 0;
  r.directive_marks = 0;
  r.check = profile_hash(&r);
  *record = r;
  return rules_hold(&r, 0);
}

u32 profile_pilot_path(char* out, u32 cap) {
  char folder[1024];
  if (!os_user_dir("DUNMORVALE", folder, sizeof folder)) return 0;
  // A formatted length of cap or more counts as failure, so a path that does not fit is not used.
  return (u32)qn_format(out, cap, "%/pilot.sav", (const char*)folder) < cap;
}

namespace {

// The per-user folder could not be made: the profile is unavailable, and one line says why and
// that nothing is saved this session (the screens show the same in their banner).
void profile_folder_failed(u32* unavailable) {
  *unavailable = 1;
  char folder[1024];
  const i32 error = os_user_dir_failure(folder, sizeof folder);
  if (error)
    QN_LOG_WARN("dunmorvale", "KS profile unavailable: can't make the folder % (os error %); saving is disabled",
                (const char*)folder, error);
  else
    QN_LOG_WARN("dunmorvale",
                "KS profile unavailable: no per-user data folder (set HOME, XDG_DATA_HOME or LOCALAPPDATA); saving "
                "is disabled");
}

}  // namespace

// Every early return hands back loaded 0. *profile_path is set only once a path has been built,
// and profile_save does nothing without one.
ProfileLoad profile_load(u32 screen, Allocator& arena, char** profile_path, u32* unavailable) {
  ProfileLoad out = {};
  const b32 test_flag = qn_has_flag("--ks-test-profile");
  const char* test_value = qn_flag_value("--ks-test-profile");
  char* path = nullptr;
  u32 test_number = 0;
  if (test_flag && test_value) {
    test_number = test_profile_number(test_value);
    // A bad number ends the load here and does not fall back to the pilot's own file.
    if (!test_number) return out;
    // Test profiles lie beside the pilot's own, under their own names.
    char folder[1024];
    if (!os_user_dir("DUNMORVALE", folder, sizeof folder)) {
      profile_folder_failed(unavailable);
      return out;
    }
    path = arena_text(arena, 1088);
    if (!path) return out;
    qn_format(path, 1088, "%/ks-test-%.sav", (const char*)folder, test_number);
  } else {
    // The test flag without a value also stops here, so it never opens the pilot's profile.
    if (screen != SCREEN_HANGAR || qn_has_flag("--offscreen") || test_flag) return out;
    char pilot[1088];
    if (!profile_pilot_path(pilot, sizeof pilot)) {
      profile_folder_failed(unavailable);
      return out;
    }
    path = arena_text(arena, 1088);
    if (!path) return out;
    qn_format(path, 1088, "%", (const char*)pilot);
  }
  *profile_path = path;
  // A missing file is no failure: the path is already handed out and *unavailable is untouched, so
  // a later save can create it.
  if (!os_file_exists(path)) return out;

  ProfileRecord& record = out.record;
  const u64 size = os_file_size(path);
  u32 ok = size == 64 || size == 80 || size == 84 || size == 88 || size == 96;
  // The size test above keeps the read within the 96-byte record. Bytes beyond a shorter file stay
  // zero from the initialiser.
  if (ok) ok = os_read_file_range(path, 0, (u32)size, &record) == (u32)size;
  if (ok) ok = profile_parse(&record, (u32)size);
  if (!ok) {
    *unavailable = 1;
    QN_LOG_WARN("dunmorvale", "KS profile unreadable or incompatible, leaving file intact");
    return out;
  }
  out.loaded = 1;
  out.resume = test_number && record.pending_stage && qn_has_flag("--ks-resume");
  return out;
}

// Counts *save_retry down by dt and writes once it is no longer positive. After a failure sets it
// to 2, calls with dt 0.5 leave 1.5, 1.0, 0.5 and 0, so the fourth tries again; *dirty stays set
// until a write succeeds.
void profile_save(const ProfileRecord* p, u32* dirty, const char* path, u32 unavailable, f32* save_retry, f32 dt) {
  if (!*dirty || unavailable || !path) return;
  *save_retry -= dt;
  if (*save_retry > 0.0f) return;
  // The file's image of the profile carries its check word.
  ProfileRecord file = *p;
  file.check = profile_hash(&file);
  // Validating first keeps a record the loader would refuse from replacing the file; it takes the
  // same retry path as a failed write.
  if (profile_validate(&file) && os_write_file_atomic(path, &file, sizeof file, OS_WRITE_ATOMIC_FLUSH) == 0) {
    *save_retry = 0.0f;
    *dirty = 0;
    QN_LOG_INFO("dunmorvale", "KS profile saved research %, kit %, pending %", p->research, p->kit,
                p->pending_stage);
    return;
  }
  QN_LOG_WARN("dunmorvale", "KS save failed, retrying");
  *save_retry = 2.0f;
}
