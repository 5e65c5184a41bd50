// The player's settings and key bindings: names, defaults, the check word, validation, the
// loader for all seven record versions and the writer.
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/saves/profile.h"

#include <string.h>

#include "dunmorvale/sound/sound_director.h"
#include "shell/qn_engine.h"
#include "lib/format.h"
#include "lib/log.h"
#include "os/os.h"

namespace {

constexpr u32 kMagic = 0x3150534Bu;  // "KSP1"
constexpr u32 kPrime = 16777619u;

// Indexed by setting, with 0 as the lowest value of each. Entries 13 to 17 are the video settings.
// Some are steps rather than units: the field of view is 55 + setting 6, so the default 15 means
// 70 and the maximum 40 means 95.
const i32 kSettingDefault[20] = {15, 15, 0, 0, 7, 20, 15, 20, 20, 20, 0, 1, 0, 2, 50, 0, 0, 4, 0, 0};
const i32 kSettingMax[20] = {35, 35, 1, 1, 15, 20, 40, 20, 20, 20, 1, 1, 1, 3, 50, 1, 1, 4, 1, 2};
// Codes are positions in kKeyNames: 22, 18, 0 and 3 are W, S, A and D, 69 is LMB and 52 is SPACE.
// All 17 differ, as controls_bindings_valid demands.
const u32 kDefaultKeys[17] = {22, 18, 0, 3, 69, 70, 52, 63, 5, 17, 16, 4, 19, 2, 6, 21, 23};
// The four movement actions hold CONTROLS_PAD_NONE; the other 13 buttons are all different.
const u32 kDefaultPads[17] = {17, 17, 17, 17, 7, 6, 0, 1, 2, 3, 4, 5, 12, 13, 15, 14, 11};

const char* const kActionNames[17] = {"FORWARD", "BACK",  "LEFT",   "RIGHT",     "FIRE",     "AIM",
                                      "LIFT",    "DASH",  "SLASH",  "VENT",      "HOVER",    "SALVO",
                                      "DRONES",  "OVERDRIVE", "SWAP GUN", "DRAW SWORD", "KICK / STOMP"};

// Saved records store positions in this table, so inserting or moving an entry would change the
// meaning of existing bindings. A null entry also makes the code unbindable, since validation
// accepts named codes only.
const char* const kKeyNames[85] = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
    "T", "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // F1-F12
    nullptr, nullptr, nullptr, nullptr,                                                                          // arrows
    "SPACE", nullptr, nullptr, nullptr, nullptr,  // Enter, Escape, Tab, Backspace have no name
    "DEL", "INS", "HOME", "END", "PGUP", "PGDN", "LSHIFT", "RSHIFT", "LCTRL", "RCTRL", "LALT", "RALT", "LMB",
    "RMB", "MMB", "[", "]", "GRAVE", "-", "=", ";", "'", ",", ".", "/", "\\", "M4", "M5"};

const char* const kPadNames[16] = {"A",  "B",  "X",  "Y",  "LB", "RB",   "LT",   "RT",
                                   nullptr, nullptr, "L3", "R3", "UP", "DOWN", "LEFT", "RIGHT"};

// The seven record versions by file size.
struct ControlsVersion {
  u32 bytes;
  u32 settings;
  u32 actions;
};
// Indexed by version, with entry 0 unused. Each size is 24 + 4 * settings + 8 * actions bytes, as
// in version 7: 24 + 80 + 136 = 240. No two sizes are equal, so the size alone selects the
// version.
const ControlsVersion kVersions[8] = {{0, 0, 0},      {188, 13, 14}, {196, 13, 15}, {204, 13, 16},
                                      {224, 18, 16}, {228, 19, 16}, {232, 20, 16}, {240, 20, 17}};

// An FNV-style hash over whole words, seeded with magic and version, so equal settings give
// different check words in different versions. Keys and pads alternate action by action; that
// order must stay or stored files stop matching.
u32 hash_words(u32 version, const i32* settings, u32 setting_count, const u32* keys, const u32* pads, u32 actions) {
  u32 h = kMagic ^ version;
  for (u32 i = 0; i < setting_count; i++) h = (h ^ (u32)settings[i]) * kPrime;
  for (u32 i = 0; i < actions; i++) {
    h = (h ^ keys[i]) * kPrime;
    h = (h ^ pads[i]) * kPrime;
  }
  return h;
}

u32 key_named(u32 key) { return controls_input_name(key, 0) != nullptr; }
u32 pad_named(u32 pad) { return controls_input_name(pad, 1) != nullptr; }

// First candidate of {own default, default of action 0..16} that no earlier action uses and
// that has a name; the own default when none qualifies.
u32 first_free(const u32* defaults, const u32* taken, u32 action, u32 pad) {
  // If FIRE was moved to X and the rest kept their defaults, KICK / STOMP finds X taken, then W,
  // S, A and D, and gets LMB. The 17 different default keys always leave one free, because at most
  // 16 actions come earlier.
  for (u32 c = 0; c <= 17; c++) {
    const u32 candidate = c == 0 ? defaults[action] : defaults[c - 1];
    if (!(pad ? pad_named(candidate) : key_named(candidate))) continue;
    u32 used = 0;
    for (u32 j = 0; j < action && !used; j++) used = taken[j] == candidate;
    if (!used) return candidate;
  }
  return defaults[action];
}

// Copies the bytes because a byte buffer need not be aligned for a u32.
u32 word_at(const u8* bytes, u32 offset) {
  u32 w;
  memcpy(&w, bytes + offset, 4);
  return w;
}

// Render scale of the defaults: 17 (67 percent) for a 2160-line display at HIGH, 25 for any
// other 2160-line display, else 50.
i32 resolution_default(const ControlsRecord* c, u32 hi_res, u32 quality_case) {
  // Reads the quality from setting 13, so that has to be final before the call.
  if (hi_res && quality_case && c->settings[13] == 2) return 17;
  return hi_res ? 25 : 50;
}

// Reads and checks the file; on success c holds the record. render_rule: 0 the resolution
// default, 1 the marker rule.
u32 read_controls_file(const char* path, ControlsRecord* c, u32* render_rule) {
  // Size, magic, version and all three counts must agree before any setting is taken over. On
  // failure c may be partly filled, so callers pass a scratch record.
  const u64 size = os_file_size(path);
  u32 version = 0;
  for (u32 v = 1; v <= 7; v++)
    if (size == kVersions[v].bytes) version = v;
  if (!version) return 0;
  u8 bytes[240];
  if (os_read_file_range(path, 0, (u32)size, bytes) != (u32)size) return 0;
  const ControlsVersion& layout = kVersions[version];
  if (word_at(bytes, 0) != kMagic || word_at(bytes, 4) != version || word_at(bytes, 8) != layout.settings) return 0;
  const u32 keys_at = 12 + 4 * layout.settings + 4;
  const u32 pads_at = keys_at + 4 * layout.actions + 4;
  if (word_at(bytes, keys_at - 4) != layout.actions || word_at(bytes, pads_at - 4) != layout.actions) return 0;
  if (version == 7) {
    memcpy(c, bytes, sizeof *c);
    *render_rule = 1;
    return controls_record_valid(c);
  }
  // Defaults go in first, so settings the old version did not have keep their default values.
  controls_default_record(c);
  memcpy(c->settings, bytes + 12, 4 * layout.settings);
  u32 keys[17], pads[17];
  memcpy(keys, bytes + keys_at, 4 * layout.actions);
  memcpy(pads, bytes + pads_at, 4 * layout.actions);
  const u32 stored_check = word_at(bytes, pads_at + 4 * layout.actions);
  // Kept from before the migration, which overwrites setting 14. In version 4 a level of 0 leaves
  // the scale to the display, although the migration turns it into 50.
  const i32 level = c->settings[14];
  if (!controls_migrate(c, version, stored_check, keys, pads, layout.actions)) return 0;
  *render_rule = version >= 5 || (version == 4 && level != 0);
  return 1;
}

}  // namespace

const char* controls_action_name(u32 action) { return action < 17 ? kActionNames[action] : "--"; }

// A null result also means that the code cannot be bound, which key_named and pad_named rely on.
const char* controls_input_name(u32 code, u32 pad) {
  if (pad) return code < 16 ? kPadNames[code] : nullptr;
  return code < 85 ? kKeyNames[code] : nullptr;
}

// Word 0 is the key count, 1 to 17 the keys, 18 the pad count and 19 to 35 the pads. Callers pass
// the address of key_count, so those four fields must stay adjacent and in this order in
// ControlsRecord.
void controls_default_bindings(u32* block) {
  block[0] = 17;
  memcpy(block + 1, kDefaultKeys, sizeof kDefaultKeys);
  block[18] = 17;
  memcpy(block + 19, kDefaultPads, sizeof kDefaultPads);
}

u32 controls_bindings_valid(const u32* block) {
  if (block[0] != 17 || block[18] != 17) return 0;
  const u32* keys = block + 1;
  const u32* pads = block + 19;
  for (u32 i = 0; i < 17; i++) {
    if (!key_named(keys[i])) return 0;
    // Movement must have no pad button, and each other action must have a named one. Keys may not
    // repeat among all 17 actions, pad buttons not among actions 4 to 16.
    if (i < 4 ? pads[i] != CONTROLS_PAD_NONE : !pad_named(pads[i])) return 0;
    for (u32 j = 0; j < i; j++) {
      if (keys[j] == keys[i]) return 0;
      if (i >= 4 && j >= 4 && pads[j] == pads[i]) return 0;
    }
  }
  return 1;
}

// An index out of range gives a default of 0 and a maximum of 1.
i32 setting_default(u32 index) { return index < 20 ? kSettingDefault[index] : 0; }
i32 setting_max(u32 index) { return index < 20 ? kSettingMax[index] : 1; }

void controls_default_record(ControlsRecord* out) {
  memset(out, 0, sizeof *out);
  out->magic = kMagic;
  out->version = 7;
  out->setting_count = 20;
  memcpy(out->settings, kSettingDefault, sizeof kSettingDefault);
  controls_default_bindings(&out->key_count);
  // Comes last because the check word covers the settings and bindings filled in above.
  out->check = controls_hash(out);
}

u32 controls_hash(const ControlsRecord* r) { return hash_words(r->version, r->settings, 20, r->keys, r->pads, 17); }

u32 controls_record_valid(const ControlsRecord* r) {
  if (r->magic != kMagic || r->version != 7 || r->setting_count != 20) return 0;
  if (r->check != controls_hash(r)) return 0;
  if (!controls_bindings_valid(&r->key_count)) return 0;
  // The unsigned comparison rejects negative values as well: -1 becomes 4294967295.
  for (u32 i = 0; i < 20; i++)
    if ((u32)r->settings[i] > (u32)kSettingMax[i]) return 0;
  return 1;
}

u32 controls_migrate(ControlsRecord* r, u32 version, u32 stored_check, const u32* keys, const u32* pads, u32 count) {
  if (version < 1 || version > 6 || count > 17) return 0;
  // Checked before anything is converted, since the old check word covers the settings as they
  // were stored, with the old version number.
  if (hash_words(version, r->settings, kVersions[version].settings, keys, pads, count) != stored_check) return 0;
  if (version == 4) {
    // This version kept the render scale as a level 0..4.
    static const i32 kScale[5] = {50, 0, 17, 33, 50};
    // Guards the table index below; a negative level fails here too.
    if ((u32)r->settings[14] > 4) return 0;
    r->settings[14] = kScale[r->settings[14]];
  }
  for (u32 i = 0; i < count; i++) {
    r->keys[i] = keys[i];
    r->pads[i] = pads[i];
  }
  // Filled in rising order, because first_free compares only with earlier actions and needs those
  // entries in place.
  for (u32 i = count; i < 17; i++) r->keys[i] = first_free(kDefaultKeys, r->keys, i, 0);
  for (u32 i = count; i < 17; i++) r->pads[i] = first_free(kDefaultPads, r->pads, i, 1);
  // The record now carries version 7 and the full set of words, so the old check word no longer
  // fits.
  r->check = controls_hash(r);
  return controls_record_valid(r);
}

// The starts that place the run on the field at once, outside the test and offscreen harnesses.
static b32 developer_start() {
  if (qn_has_flag("--offscreen") || qn_has_flag("--ks-test-profile")) return 0;
  return qn_has_flag("--ks-deploy") || qn_has_flag("--ks-forge");
}

// Starts from defaults, takes over the saved file if it is accepted, then settles the render scale
// and the test overrides. Leaves *path null when there is no base path or no memory for it;
// controls_save then writes nothing.
void controls_load(ControlsRecord* c, ControlsRecord* stored, u32* stored_valid, char** path,
                   i32 (&pending_video)[5], ControlsStart* start, const char* profile_path, Allocator& arena,
                   u32 hi_res_display, u32 start_quality) {
  controls_default_record(c);
  *path = nullptr;
  u32 from_file = 0, render_rule = 0;
  // A developer start outside the hangar loads no profile, but plays with the pilot's own
  // controls and video settings.
  char pilot[1088];
  const char* base = profile_path;
  if (!base && developer_start() && profile_pilot_path(pilot, sizeof pilot)) base = pilot;
  if (base && arena.alloc) {
    *path = (char*)arena.alloc(arena.context, 1100, 16, 1);
    // Room for a pilot path of up to 1087 characters, the 9 of the suffix and the terminator.
    if (*path) qn_format(*path, 1100, "%.controls", base);
  }
  if (*path && os_file_exists(*path)) {
    ControlsRecord file;
    // Read into a separate record, so a rejected file leaves none of its values in c.
    if (read_controls_file(*path, &file, &render_rule)) {
      *c = file;
      from_file = 1;
    } else {
      QN_LOG_WARN("dunmorvale", "KS invalid controls, using defaults");
      controls_default_record(c);
    }
  }
  // Without saved settings the video quality starts where the device places it.
  if (!from_file && start_quality <= 3) c->settings[13] = (i32)start_quality;
  // The quality has been set just above, which the 17 percent case depends on: a new player on a
  // 2160-line display at HIGH gets 17, while an old file without a usable scale gets 25 there.
  if (!from_file)
    c->settings[14] = resolution_default(c, hi_res_display, 1);
  else if (!render_rule)
    c->settings[14] = resolution_default(c, hi_res_display, 0);
  else if (c->settings[18] != 0)
    c->settings[14] = hi_res_display ? 25 : 50;
  // The marker is cleared once it has been applied, so after the next save the player's own scale
  // is kept.
  c->settings[18] = 0;

  start->offscreen = qn_has_flag("--offscreen") ? 1u : 0u;
  start->fixed_144 = 0;
  // The overrides need both flags, so they cannot change the settings of a normal start.
  if (start->offscreen && qn_has_flag("--ks-test-profile")) {
    if (qn_has_flag("--ks-144")) {
      start->fixed_144 = 1;
      c->settings[17] = 2;
    }
    if (qn_has_flag("--ks-fixed75")) {
      c->settings[18] = 0;
      c->settings[14] = 25;
    }
    if (qn_has_flag("--ks-low"))
      c->settings[13] = 0;
    else if (qn_has_flag("--ks-ultra"))
      c->settings[13] = 3;
  }
  // Copied after the overrides, so the pending values agree with the active ones.
  for (u32 i = 0; i < 5; i++) pending_video[i] = c->settings[13 + i];
  // Renewed before the record is copied to stored; otherwise the first save would see a different
  // check word and write without need.
  c->check = controls_hash(c);
  // What stands for the file from now on: a save writes only a record that differs from it.
  *stored = *c;
  *stored_valid = 1;

  const char* slash_key = controls_input_name(c->keys[ACTION_SLASH], 0);
  const char* slash_pad = controls_input_name(c->pads[ACTION_SLASH], 1);
  // Sensitivity is shown as a percentage: the default 15 gives (15 + 5) * 5 = 100, and the range 0
  // to 35 runs from 25 to 200.
  QN_LOG_INFO("dunmorvale", "KS pilot FOV % mouse % stick % slash % pad %", 55 + c->settings[6],
              (c->settings[0] + 5) * 5, (c->settings[1] + 5) * 5, slash_key ? slash_key : "--",
              slash_pad ? slash_pad : "--");
}

// The request is cleared even when the write fails. stored then keeps its old content, so the
// record still differs and the next request tries again.
void controls_save(ControlsRecord* c, ControlsRecord* stored, u32* stored_valid, const char* path,
                   u32* save_failed, u32* save_request, KsDirector* director) {
  // The check word is part of the comparison and of the file, so it has to match the current
  // settings first.
  c->check = controls_hash(c);
  if (!path) {
    *save_failed = 0;
  } else if (!*stored_valid || memcmp(c, stored, sizeof *c) != 0) {
    if (os_write_file_atomic(path, c, sizeof *c, OS_WRITE_ATOMIC_FLUSH) == 0) {
      *save_failed = 0;
      *stored = *c;
      *stored_valid = 1;
    } else {
      *save_failed = 1;
    }
  }
  if (mix_record_changed(director)) mix_record_write(director);
  *save_request = 0;
}

static constexpr u32 kControlsMagic = 0x3150534Bu;  // "KSP1"

// Holds its own copy of the tables above; a changed default has to be changed in both places. The
// check word stays 0 here, so a caller that needs a valid record must set it with controls_hash.
void controls_defaults(ControlsRecord* out) {
  static const i32 settings[20] = {15, 15, 0, 0, 7, 20, 15, 20, 20, 20, 0, 1, 0, 2, 50, 0, 0, 4, 0, 0};
  static const u32 keys[17] = {22, 18, 0, 3, 69, 70, 52, 63, 5, 17, 16, 4, 19, 2, 6, 21, 23};
  static const u32 pads[17] = {17, 17, 17, 17, 7, 6, 0, 1, 2, 3, 4, 5, 12, 13, 15, 14, 11};
  memset(out, 0, sizeof *out);
  out->magic = kControlsMagic;
  out->version = 7;
  out->setting_count = 20;
  memcpy(out->settings, settings, sizeof settings);
  out->key_count = 17;
  memcpy(out->keys, keys, sizeof keys);
  out->pad_count = 17;
  memcpy(out->pads, pads, sizeof pads);
}
