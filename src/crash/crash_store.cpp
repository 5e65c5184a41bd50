// The crash store's root, the context text of crash records and user-name scrubbing.
#include "crash/crash_store.h"

#include <string.h>

#include "crash/crash_reader.h"
#include "crash/crash_record.h"
#include "crash/upload_internal.h"
#include "lib/memory.h"
#include "os/os.h"

// Finds the folder where crash data lives, prepares the text that describes build and machine,
// takes user names out of paths and recovers unfinished records. crash_context_render builds "key
// value" lines with an allocator, and crash_context_install copies such text into the static crash
// state, so the crash writer needs no heap for it. The scrubbers rewrite a buffer in place and
// return its new length, which is never greater. Settling parses each old temporary file to choose
// between renaming and deleting it.
#define CRASH_TMP_AGE_MS 60000ull
#define CRASH_TMP_RECORD_LIMIT 4194304u  // the largest record the uploader sends

// The root: "<LOCALAPPDATA>/qn"; without it "<XDG_DATA_HOME>/qn" (an absolute path only), else
// "<HOME>/.local/share/qn".
b32 crash_store_root(char* buffer, u32 capacity) {
  if (!buffer || !capacity) return 0;
  buffer[0] = 0;
  u32 len = os_env_get("LOCALAPPDATA", buffer, capacity);
  if (!len) {
    len = os_env_get("XDG_DATA_HOME", buffer, capacity);
    // A relative value counts as unset, so HOME is tried next.
    if (len && buffer[0] != '/') len = 0;
  }
  if (!len) {
    len = os_env_get("HOME", buffer, capacity);
    if (len && buffer[0] != '/') len = 0;
    if (len) {
      const char* tail = "/.local/share";
      u32 n = 13;
      // Room for the 13 characters of the tail and the NUL: a HOME of 10 characters needs 24 bytes
      // here and 27 at the check for "/qn" below.
      if (capacity < len + n + 1) {
        buffer[0] = 0;
        return 0;
      }
      for (u32 i = 0; i < n; i++) buffer[len + i] = tail[i];
      len += n;
      buffer[len] = 0;
    }
  }
  if (!len) return 0;
  for (u32 i = 0; i < len; i++)
    if (buffer[i] == '\\') buffer[i] = '/';
  if (capacity < len + 4) {
    buffer[0] = 0;
    return 0;
  }
  buffer[len++] = '/';
  buffer[len++] = 'q';
  buffer[len++] = 'n';
  buffer[len] = 0;
  return 1;
}

// ---- context text -------------------------------------------------------------------------

static void append_value(StringBuilder* sb, const char* text) {
  // A line break inside a value would start a false key line, so control bytes are written as
  // spaces.
  for (const char* p = text; *p; p++) {
    char c = *p;
    if ((u8)c < 0x20 || (u8)c == 0x7F) c = ' ';
    sb_append_char(sb, c);
  }
}

// Without always, a null or empty value drops the whole line; with it, the key and a space are
// still written.
static void line_text(StringBuilder* sb, const char* key, const char* value, b32 always) {
  if (!always && (!value || !value[0])) return;
  sb_append_cstr(sb, key);
  sb_append_char(sb, ' ');
  if (value) append_value(sb, value);
  sb_append_char(sb, '\n');
}

// Filled from the last digit backwards to a fixed 16 digits: 255 gives 00000000000000ff.
static void line_hex16(StringBuilder* sb, const char* key, u64 value) {
  char digits[17];
  for (i32 i = 15; i >= 0; i--) {
    digits[i] = "0123456789abcdef"[value & 15];
    value >>= 4;
  }
  digits[16] = 0;
  line_text(sb, key, digits, 1);
}

static void line_dec(StringBuilder* sb, const char* key, u64 value) {
  sb_append_cstr(sb, key);
  sb_append_char(sb, ' ');
  sb_append_u64(sb, value);
  sb_append_char(sb, '\n');
}

static const char* app_kind_name(u8 kind) {
  static const char* const names[] = {"cli", "studio", "game_dev", "game_publish", "hook"};
  // The table follows the numbering in CrashAppInfo; a new kind needs both a name and a higher
  // bound, or it reads as "unknown".
  return kind <= 4 ? names[kind] : "unknown";
}

static const char* build_kind_name(u8 kind) {
  static const char* const names[] = {"dev", "test", "publish"};
  return kind <= 2 ? names[kind] : "unknown";
}

String crash_context_render(const CrashBuildInfo* build, const CrashAppInfo* app, Allocator* allocator) {
  StringBuilder sb;
  sb_create(&sb, 4096, allocator);
  line_text(&sb, "service", CRASH_BUILD_SERVICE, 0);
  line_text(&sb, "app_kind", app_kind_name(app->app_kind), 1);
  line_text(&sb, "build_kind", build_kind_name(build->build_kind), 1);
  line_text(&sb, "app_version", app->app_version, 0);
  line_text(&sb, "engine_version", app->engine_version, 0);
  line_text(&sb, "cli_version", app->cli_version, 0);
  line_text(&sb, "command", app->command, 0);
  line_hex16(&sb, "engine_sha", build->engine_sha);
  line_hex16(&sb, "session", build->session);
  line_hex16(&sb, "machine", build->machine);
  line_hex16(&sb, "project_hash", app->project_hash ? app->project_hash : CRASH_BUILD_PROJECT_HASH);
  line_text(&sb, "game_title", app->game_title, 0);
  line_text(&sb, "bundle_id", app->bundle_id, 0);
  const OsSystemInfo* sys = os_system_info();
  const OsCpuTopology* topo = os_cpu_topology();
  // System and processor information may be null: their text lines are then left out, and the
  // counts are written as 0.
  line_text(&sb, "os_name", sys ? sys->name : nullptr, 0);
  line_text(&sb, "os_version", sys ? sys->version : nullptr, 0);
  line_text(&sb, "cpu", topo ? topo->name : nullptr, 0);
  line_dec(&sb, "cpu_cores", topo ? topo->logical_count : 0);
  // Shifting by 20 divides by 1,048,576: 17179869184 bytes give 16384.
  line_dec(&sb, "ram_mb", sys ? sys->total_physical_memory >> 20 : 0);
  line_text(&sb, "gpu_vendor", app->gpu_vendor, 0);
  line_text(&sb, "gpu_name", app->gpu_name, 0);
  line_text(&sb, "gpu_driver", app->gpu_driver, 0);
  return String{sb_cstr(&sb), (u32)sb_len(&sb)};
}

// Fills the slot that is not current, then switches, so a fault midway still finds the earlier
// text whole. Sequence 0 fills slot 1 and stores 1; the next call returns to slot 0. The text
// carries no NUL, so length alone marks its end.
void crash_context_install(const char* text, u32 length) {
  CrashState* s = crash_state();
  u32 current = __atomic_load_n(&s->context_sequence, __ATOMIC_ACQUIRE);
  u32 next = (current & 1) ^ 1;
  CrashContextSlot* slot = &s->context_slots[next];
  if (!text) length = 0;
  if (length > CRASH_CONTEXT_CAPACITY) length = CRASH_CONTEXT_CAPACITY;
  for (u32 i = 0; i < length; i++) slot->text[i] = text[i];
  slot->length = length;
  // Must stay the last step: switching earlier would show the writer a half-filled slot.
  __atomic_exchange_n(&s->context_sequence, next, __ATOMIC_ACQ_REL);
}

// ---- scrubbing ----------------------------------------------------------------------------

static b32 is_alpha(u8 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
static b32 is_word(u8 c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; }
// Bytes from 0x80 up belong to UTF-8 letters, so names outside ASCII are matched whole.
static b32 is_name(u8 c) { return is_word(c) || c >= 0x80; }

// word must be in lower case, since only the buffer's letters are folded. Running into length is a
// mismatch.
static b32 match_nocase(const char* buffer, u32 length, u32 at, const char* word) {
  for (u32 k = 0; word[k]; k++) {
    if (at + k >= length) return 0;
    u8 c = (u8)buffer[at + k];
    u8 w = (u8)word[k];
    if (is_alpha(c)) c |= 0x20;
    if (c != w) return 0;
  }
  return 1;
}

// One separator at q: '/', '\' or a doubled '\'. Position after it, or 0.
static u32 separator_at(const char* buffer, u32 length, u32 q) {
  if (q >= length) return 0;
  if (buffer[q] == '/') return q + 1;
  if (buffer[q] == '\\') return (q + 1 < length && buffer[q + 1] == '\\') ? q + 2 : q + 1;
  return 0;
}

// The space is not in the list, because a user folder may contain one; match_drive_user_dir deals
// with it.
static b32 stops_name(u8 c) {
  if (c < 0x20) return 1;
  switch (c) {
    case '"': case '*': case '+': case ',': case '/': case ':': case ';': case '<':
    case '=': case '>': case '?': case '[': case '\\': case ']': case '|':
      return 1;
    default:
      return 0;
  }
}

u32 match_drive_user_dir(const char* buffer, u32 length, u32 position) {
  u32 p = position;
  if (p + 1 >= length || !is_alpha((u8)buffer[p]) || buffer[p + 1] != ':') return 0;
  u32 q = separator_at(buffer, length, p + 2);
  if (!q || !match_nocase(buffer, length, q, "users")) return 0;
  q = separator_at(buffer, length, q + 5);
  if (!q) return 0;
  u32 s = q;
  while (s < length && s - q < 64 && !stops_name((u8)buffer[s])) s++;
  // Only a separator proves that a name with spaces has ended. "C:\Users\a b\x" returns 12, after
  // the b. "C:\Users\a b" at the end of the text returns 10, at the space, as b may be an ordinary
  // word.
  if (s < length && s > q && (buffer[s] == '/' || buffer[s] == '\\')) return s;
  u32 end = q;
  while (end < s && buffer[end] != ' ') end++;
  return end > q ? end : 0;
}

// Each match has at least seven bytes and shrinks to '~', so j never passes i and unread bytes
// stay intact. "/home/me/x" becomes "~/x".
u32 scrub_user_paths(char* buffer, u32 length) {
  u32 i = 0, j = 0;
  while (i < length) {
    u32 prefix = match_nocase(buffer, length, i, "/users/") ? 7 : match_nocase(buffer, length, i, "/home/") ? 6 : 0;
    if (prefix) {
      u32 e = i + prefix;
      while (e < length && is_name((u8)buffer[e])) e++;
      if (e > i + prefix) {
        buffer[j++] = '~';
        i = e;
        continue;
      }
    }
    // A drive letter counts only at the start of a word: the x of "max:/users/" is none. buffer[i
    // - 1] is still the original byte, since writes fall behind it once a match has shrunk the
    // text.
    if (i > 0 && is_word((u8)buffer[i - 1])) {
      buffer[j++] = buffer[i++];
      continue;
    }
    u32 e = match_drive_user_dir(buffer, length, i);
    if (e) {
      buffer[j++] = '~';
      i = e;
      continue;
    }
    buffer[j++] = buffer[i++];
  }
  return j;
}

// For text cut at an arbitrary byte. The first line goes because its path may have lost the
// "/home/" that scrubbing looks for: "e/me/x\nok" keeps "ok". Without a line break nothing is
// kept.
u32 scrub_user_paths_tail(char* buffer, u32 length) {
  u32 lf = 0;
  while (lf < length && buffer[lf] != '\n') lf++;
  if (lf >= length) return 0;
  u32 rest = length - lf - 1;
  for (u32 k = 0; k < rest; k++) buffer[k] = buffer[lf + 1 + k];
  return scrub_user_paths(buffer, rest);
}

// ---- temporary records --------------------------------------------------------------------

// Whether the file holds a crash record, whole or cut short (its first line names it).
static b32 crash_store_holds_record(const char* path, Allocator* allocator) {
  // Checked before reading, so an empty or oversized file is never loaded.
  u64 size = os_file_size(path);
  if (size == 0 || size > CRASH_TMP_RECORD_LIMIT) return 0;
  OsFileData data = os_read_file(path, allocator);
  CrashRecordInfo info;
  return data.ok && crash_record_parse((const char*)data.data, (u32)data.size, allocator, &info);
}

void crash_store_settle_temporaries(const char* pending_dir, u64 now_ms) {
  if (!pending_dir || !pending_dir[0]) return;
  Arena* arena = ARENA_CREATE(4ull * CRASH_TMP_RECORD_LIMIT, QN_KB(64));
  if (!arena) return;
  arena_set_name(arena, "crash: temporary records");
  Allocator a;
  arena_allocator(&a, arena);
  OsPathList list = os_list_files(pending_dir, ".qncrash.tmp", &a);
  for (u32 i = 0; i < list.count; i++) {
    const char* path = list.paths[i];
    u64 m = upl_file_time_ms(path);
    // The first test keeps a file time ahead of the clock from wrapping into a huge age; such a
    // file is left alone.
    if (now_ms < m || now_ms - m < CRASH_TMP_AGE_MS) continue;
    // Gives back each file's memory before the next one is read, while the path list, pushed
    // earlier, stays.
    TempScope scope = temp_begin(arena);
    if (crash_store_holds_record(path, &a)) {
      // "a.qncrash.tmp" has 13 characters; the first 9 give "a.qncrash".
      u64 n = strlen(path) - 4;  // without ".tmp"
      char* final_path = (char*)arena_push(arena, n + 1, 1, 0);
      memcpy(final_path, path, n);
      final_path[n] = 0;
      os_file_move(path, final_path);
    } else {
      os_file_delete(path);
    }
    temp_end(scope);
  }
  arena_destroy(arena);
}
