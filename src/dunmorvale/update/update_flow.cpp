// The self-update flow of a running game: start-up checks of the install folder, the signed
// catalog check a few seconds after start, the download of a newer package and the per-frame
// phase machine. Unpacking and the hand-over to the apply helper are in update_apply.cpp.
#include <string.h>

#include "dunmorvale/data/ks_types.h"
#include "dunmorvale/update/update_state.h"
#include "engine/core/engine_store.h"
#include "engine/core/input.h"
#include "engine/core/self_update.h"
#include "shell/qn_engine.h"
#include "lib/checksum.h"
#include "lib/format.h"
#include "lib/log.h"
#include "os/os.h"

namespace {

// No update service is configured for this build: updating needs --update-url.
const char kDefaultBaseUrl[] = "";
// The catalog signing key of the update service (44 characters of base64); none without one.
const char kDefaultKey[] = "";

const char* base_url() {
  const char* v = qn_flag_value("--update-url");
  return v && v[0] ? v : kDefaultBaseUrl;
}

// An empty --update-key counts as given, unlike an empty --update-url, and then fails the length
// test in update_fetch_catalog.
const char* update_key() {
  const char* v = qn_flag_value("--update-key");
  return v ? v : kDefaultKey;
}

// Text longer than 63 bytes is cut so that the NUL fits; the source need not end in one.
void label_set(KsUpdateLabel* label, const char* text, u32 len) {
  if (len > 63) len = 63;
  if (len) memcpy(label->text, text, len);
  label->text[len] = 0;
  label->length = len;
}

b32 parse_u64(const char* text, u64* out) {
  if (!text || !text[0]) return 0;
  u64 v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    u64 d = (u64)(*p - '0');
    // The test comes before the multiplication, which could wrap. The largest u64 is
    // 18446744073709551615, so with v at 1844674407370955161 a digit of 5 is accepted and a 6 is
    // refused.
    if (v > (~0ull - d) / 10) return 0;
    v = v * 10 + d;
  }
  *out = v;
  return 1;
}

}  // namespace

// --no-update wins over everything else, and an --offscreen run updates only when --update-url
// itself gives an address.
b32 update_enabled() {
  if (qn_has_flag("--no-update")) return 0;
  const char* url = qn_flag_value("--update-url");
  b32 url_given = url && url[0];
  if (qn_has_flag("--offscreen") && !url_given) return 0;
  return base_url()[0] != 0;
}

u32 update_install_path(const KsUpdateState* state, const char* relative, char* out, u32 cap) {
  u32 n = (u32)qn_format(out, cap, "%/%", state->install_dir.text, relative);
  // A result that fills the buffer may have been cut, so it counts as too long: with a cap of 600,
  // 598 characters is the longest accepted. Failure leaves an empty string in out.
  if (n == 0 || n + 1 >= cap) {
    if (cap) out[0] = 0;
    return 0;
  }
  return n;
}

// A result of 0 stands for no usable number: an empty file, no leading digit, or a value that
// overflows. The label is cleared first, so early returns leave no old text in it. The text
// "1207\n Spring \r\n" gives 1207 and "Spring". At most 255 bytes are read.
u64 update_read_version_file(const char* path, KsUpdateLabel* label) {
  if (label) label_set(label, "", 0);
  char text[256];
  u64 size = os_file_size(path);
  if (size == 0) return 0;
  u32 want = size < sizeof text - 1 ? (u32)size : (u32)sizeof text - 1;
  u32 got = os_read_file_range(path, 0, want, text);
  if (got == 0) return 0;
  text[got] = 0;
  u64 build = 0;
  u32 i = 0;
  for (; i < got && text[i] >= '0' && text[i] <= '9'; i++) {
    u64 d = (u64)(text[i] - '0');
    if (build > (~0ull - d) / 10) return 0;
    build = build * 10 + d;
  }
  // The label is the second line, trimmed.
  while (i < got && text[i] != '\n') i++;
  if (i < got) i++;
  u32 end = i;
  while (end < got && text[end] != '\n') end++;
  while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) i++;
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) end--;
  if (label) label_set(label, text + i, end - i);
  return build;
}

void update_init(KsUpdateState* s) {
  char exe[512] = {};
  u32 n = update_enabled() ? os_exe_path(exe, sizeof exe) : 0;
  if (update_enabled() && n == 0) {
    // This is set even though start-up failed, as update_step would otherwise repeat it every
    // frame.
    s->initialised = 1;
    s->phase = UPDATE_IDLE;
    s->fetch_delay = UPDATE_FETCH_DELAY;
    QN_LOG_WARN("dunmorvale", "update: the executable's path is unknown");
    return;
  }
  update_init_with_exe(s, exe);
}

// The phase stays UPDATE_IDLE, which update_step ignores, on an early return and when the running
// build is unknown. Otherwise it ends as UPDATE_WAITING or UPDATE_STAGED.
void update_init_with_exe(KsUpdateState* s, const char* exe_path) {
  s->initialised = 1;
  s->phase = UPDATE_IDLE;
  s->fetch_delay = UPDATE_FETCH_DELAY;
  if (!update_enabled()) return;

  u32 len = (u32)strlen(exe_path);
  if (len >= sizeof s->exe_path.text) {
    QN_LOG_WARN("dunmorvale", "update: the install folder's path is too long");
    return;
  }
  memcpy(s->exe_path.text, exe_path, len + 1);
  for (u32 i = 0; i < len; i++)
    if (s->exe_path.text[i] == '\\') s->exe_path.text[i] = '/';
  s->exe_path.length = len;
  // For "/opt/game/run" the scan stops at 10, just after the last '/', and dropping the separator
  // gives 9, the length of "/opt/game".
  u32 dir = len;
  while (dir > 0 && s->exe_path.text[dir - 1] != '/') dir--;
  if (dir > 0) dir--;  // drop the separator too
  memcpy(s->install_dir.text, s->exe_path.text, dir);
  s->install_dir.text[dir] = 0;
  s->install_dir.length = dir;

  char path[600];
  const char* build_flag = qn_flag_value("--update-build");
  u64 build = 0;
  if (build_flag && parse_u64(build_flag, &build)) {
    s->current_build = build;
    label_set(&s->current_label, "", 0);
  } else if (update_install_path(s, "version.txt", path, sizeof path)) {
    s->current_build = update_read_version_file(path, &s->current_label);
  }

  if (s->current_build != 0) {
    if (!s->arena) {
      // The arena is made once and update_release only resets it. If creation fails the phases
      // still run, and update_on_catalog then fails the update.
      s->arena = ARENA_CREATE(QN_GB(2), QN_KB(64));
      if (s->arena) {
        arena_set_name(s->arena, "update");
        arena_allocator(&s->allocator, s->arena);
      }
    }
    s->phase = UPDATE_WAITING;
    KsUpdateLabel staged = {};
    u64 w = 0;
    if (update_install_path(s, "update/ready.txt", path, sizeof path)) w = update_read_version_file(path, &staged);
    char folder[600];
    char relative[64];
    qn_format(relative, sizeof relative, "update/%", w);
    b32 have_folder = update_install_path(s, relative, folder, sizeof folder) && os_is_directory(folder);
    // With build 120 running, a marker for 125 whose folder exists is taken as staged. A marker
    // for 120 or lower is spent, and one without its folder has nothing to apply; both are cleared
    // and the normal check follows. path still holds ready.txt here, because the folder went into
    // its own buffer.
    if (s->current_build < w && have_folder) {
      s->target_build = w;
      s->target_label = staged;
      s->phase = UPDATE_STAGED;
    } else if (w != 0) {
      if (have_folder) os_directory_remove_all(folder);
      os_file_delete(path);
    }
  }

  if (update_install_path(s, "update/failed.txt", path, sizeof path) && os_file_exists(path)) {
    QN_LOG_WARN("dunmorvale", "update: the last update could not be applied; it will retry");
    os_file_delete(path);
  }
  QN_LOG_INFO("dunmorvale", "update: build % (%) phase %", s->current_build, s->current_label.text, s->phase);
}

void update_fetch_catalog(KsUpdateState* s) {
  update_release(s);
  const char* key_text = update_key();
  u8 key[33];
  u32 key_len = (u32)strlen(key_text);
  // 44 base64 characters decode to 33 bytes, or to 32 when the last one is padding, so a valid key
  // ends in exactly one '='. The 33-byte buffer has room for the unpadded form, which the length
  // test then refuses.
  u32 n = key_len == 44 ? base64_decode(key_text, key_len, key, sizeof key) : 0;
  if (n != 32) {
    // Without a key nothing can be verified, so nothing is fetched.
    QN_LOG_WARN("dunmorvale", "update: the update key is not a valid Ed25519 key");
    s->phase = UPDATE_FAILED;
    return;
  }
  char catalog[600], signature[600];
  const char* base = base_url();
  u32 a = (u32)qn_format(catalog, sizeof catalog, "%/update.qnt", base);
  u32 b = (u32)qn_format(signature, sizeof signature, "%/update.qnt.sig", base);
  if (a == 0 || a + 1 >= sizeof catalog || b == 0 || b + 1 >= sizeof signature) {
    update_fail(s, "could not reach the update server");
    return;
  }
  s->store = engine_store_create(catalog, signature, key, nullptr);
  if (s->store) engine_store_quiet(s->store);
  s->phase = s->store ? UPDATE_FETCHING : UPDATE_FAILED;
}

void update_on_catalog(KsUpdateState* s) {
  KsUpdateManifest* m = nullptr;
  if (s->arena) {
    u32 count = 0;
    const TypeDesc* const* table = ks_type_table(&count);
    // Parsing must come before the store is destroyed, since the catalog is read from it. The
    // table entry at index 3 has to describe KsUpdateManifest, because the result is cast to that
    // type.
    m = (KsUpdateManifest*)engine_store_parse_catalog(s->store, table[3], &s->allocator);
  }
  engine_store_destroy(s->store);
  s->store = nullptr;

  // The inline texts need not end in a NUL when they fill their field: copy them out first.
  char label[65] = {}, url[513] = {}, sha512[129] = {};
  bool ok = m && m->build != 0 && m->size_bytes != 0 && m->url.length != 0 && m->url.length <= 512 &&
            m->sha512.length == 128 && m->label.length <= 64;
  if (ok) {
    memcpy(label, m->label.text, m->label.length);
    memcpy(url, m->url.text, m->url.length);
    memcpy(sha512, m->sha512.text, 128);
    // A NUL inside the text makes strlen shorter than the stored length: "abc", a NUL and "def"
    // give 3 against 7, so the manifest is refused.
    ok = strlen(url) == m->url.length && self_update_name_is_valid(label) && strlen(label) == m->label.length;
  }
  if (!ok) {
    update_fail(s, "the update manifest is malformed");
    return;
  }
  s->manifest = m;
  s->target_build = m->build;
  label_set(&s->target_label, label, m->label.length);

  if (s->current_build >= m->build) {
    s->phase = UPDATE_CURRENT;
    QN_LOG_INFO("dunmorvale", "update: build % is current (latest %)", s->current_build, s->target_label.text);
    return;
  }
  if (m->size_bytes > UPDATE_MAX_PACKAGE) {
    update_fail(s, "the update package is too large for this updater");
    return;
  }
  char folder[600], name[64];
  // This name has to match the "update/linux-%.zip" paths built in update_apply.cpp, which delete
  // the package by it.
  qn_format(name, sizeof name, "linux-%.zip", m->build);
  if (!update_install_path(s, "update", folder, sizeof folder) || !update_make_dirs(folder)) {
    update_fail(s, "could not start the update download");
    return;
  }
  SelfUpdateDesc desc = {url, folder, name, sha512, m->size_bytes};
  s->download = self_update_create(&desc);
  if (!s->download) {
    update_fail(s, "could not start the update download");
    return;
  }
  s->phase = UPDATE_DOWNLOADING;
  QN_LOG_INFO("dunmorvale", "update: % (build %) available, downloading", s->target_label.text, m->build);
}

// Phase 4: the verified package is read whole and opened.
static void update_open_package(KsUpdateState* s) {
  // The path must be asked for before the download object goes. It is built with the arena's
  // allocator, so it outlives that object.
  char* path = self_update_payload_path(s->download, &s->allocator);
  self_update_destroy(s->download);
  s->download = nullptr;
  u64 size = path ? os_file_size(path) : 0;
  if (size == 0 || size > UPDATE_MAX_PACKAGE) {
    update_refuse_package(s, "the downloaded update is too large for this updater");
    return;
  }
  s->package = os_read_file(path, &s->allocator);
  if (!s->package.data || !s->package.ok ||
      !zip_open(s->package.data, s->package.size, &s->zip, &s->allocator)) {
    update_refuse_package(s, "the downloaded update could not be opened");
    return;
  }
  // The reader turns '\' into '/' in names; the stored names decide what is safe.
  s->unsafe_raw_names = (u8*)arena_push(s->arena, (u64)s->zip.entry_count + 1, 1, 1);
  // Null means that the push failed, not that the archive is empty: the one extra byte keeps the
  // request above zero when there are no entries.
  if (!s->unsafe_raw_names) {
    update_refuse_package(s, "the downloaded update could not be opened");
    return;
  }
  const u8* d = s->zip.data;
  u64 end = s->zip.size;
  // zip_open checked the directory; walk it again for the stored names.
  u64 eocd = end >= 22 ? end - 22 : 0;
  // The end record has 22 fixed bytes and a comment of up to 65535, so the search covers that
  // range backwards: for a 100000-byte file, from 99978 down to 34443. The loop compares p before
  // lowering it, so the unsigned value can reach offset 0 without wrapping inside the body.
  u64 first = eocd > 65535 ? eocd - 65535 : 0;
  for (u64 p = eocd + 1; p-- > first;) {
    if (d[p] == 0x50 && d[p + 1] == 0x4B && d[p + 2] == 5 && d[p + 3] == 6) {
      eocd = p;
      break;
    }
  }
  // Offset 16 of the end record holds the start of the central directory as a little-endian 32-bit
  // value.
  u64 pos = (u64)d[eocd + 16] | (u64)d[eocd + 17] << 8 | (u64)d[eocd + 18] << 16 | (u64)d[eocd + 19] << 24;
  // Flag i is read beside zip.entries[i] in update_unpack, so this walk must keep the same order.
  // Each header is 46 fixed bytes followed by name, extra field and comment: a 12-byte name with
  // nothing after it puts the next header 58 bytes on.
  for (u32 i = 0; i < s->zip.entry_count && pos + 46 <= end; i++) {
    const u8* h = d + pos;
    u32 name_len = (u32)h[28] | (u32)h[29] << 8;
    u32 extra_len = (u32)h[30] | (u32)h[31] << 8;
    u32 comment_len = (u32)h[32] | (u32)h[33] << 8;
    for (u32 k = 0; k < name_len && pos + 46 + k < end; k++)
      if (h[46 + k] == '\\' || h[46 + k] == 0) s->unsafe_raw_names[i] = 1;
    pos += 46ull + name_len + extra_len + comment_len;
  }
  s->bytes_total = 0;
  for (u32 i = 0; i < s->zip.entry_count; i++) s->bytes_total += s->zip.entries[i].size;
  s->next_entry = 0;
  s->bytes_unpacked = 0;
  s->phase = UPDATE_UNPACKING;
}

void update_step(KsUpdateState* s, f32 dt) {
  if (!s->initialised) update_init(s);
  switch (s->phase) {
    case UPDATE_WAITING:
      if (s->fetch_delay > 0.0f) s->fetch_delay -= dt;
      // Every path through update_fetch_catalog leaves UPDATE_WAITING, so the fetch starts only
      // once.
      if (s->fetch_delay <= 0.0f) update_fetch_catalog(s);
      break;
    case UPDATE_FETCHING: {
      u32 r = engine_store_poll(s->store);
      if (r == ENGINE_STORE_VERIFIED) {
        update_on_catalog(s);
      } else if (r == ENGINE_STORE_FAILED) {
        if (engine_store_nothing_published(s->store))
          update_fail(s, "no update has been published yet");
        else if (engine_store_signature_failed(s->store))
          update_fail(s, "the update catalog could not be verified");
        else if (engine_store_body_too_large(s->store))
          update_fail(s, "the update manifest is malformed");  // larger than any catalog may be
        else
          update_fail(s, "could not reach the update server");
      }
      break;
    }
    case UPDATE_DOWNLOADING: {
      u32 r = self_update_poll(s->download);
      if (r == 1)
        update_open_package(s);
      else if (r == 2)
        update_fail(s, "the update download failed");
      break;
    }
    case UPDATE_UNPACKING:
      update_unpack(s);
      break;
    default:
      break;
  }
  // This comes after the switch so that a package staged in this same frame is still handed over
  // on quit. The 0 asks for no relaunch, as the player is leaving.
  if (qn_quit_requested() && s->phase == UPDATE_STAGED && !s->apply_started) update_apply_helper(s, 0);
}

// The shell's frame step.

f32 update_progress(const KsUpdateState* s) {
  f64 done = 0, total = 1;
  if (s->phase == UPDATE_UNPACKING) {
    done = (f64)s->bytes_unpacked;
    // A total of 0 is replaced by 1 here and below, so the division is always defined. With 30 of
    // 120 bytes done the result is 25.
    total = s->bytes_total ? (f64)s->bytes_total : 1.0;
  } else if (s->download) {
    u64 received = 0, size = 0;
    self_update_progress(s->download, &received, &size);
    done = (f64)received;
    total = size ? (f64)size : 1.0;
  }
  f64 p = 100.0 * done / total;
  return (f32)(p < 0.0 ? 0.0 : (p > 100.0 ? 100.0 : p));
}

void update_prompt(KsUpdateState* s, const QnInputState* in, u32 pointer_over_box) {
  if (s->phase != UPDATE_STAGED) return;
  // The box is drawn by the HUD; here it takes its input: U, or a left click over the box.
  bool click = in->keys[69].pressed && pointer_over_box;
  if (in->keys[QN_KEY_U].pressed || click) {
    // The game quits only once the helper has started. If the start fails the phase stays
    // UPDATE_STAGED, so play goes on and the box can be used again.
    if (update_apply_helper(s, 1)) qn_request_quit();
  }
}
