// The crash uploader: records of earlier runs leave the pending folder one at a time, at most
// eight per run, each followed by the tail of its session log and the engine symbol maps it needs.
#include <string.h>

#include "crash/crash_reader.h"
#include "crash/crash_store.h"
#include "crash/telemetry.h"
#include "crash/upload_internal.h"
#include "crash/uploads.h"
#include "lib/log.h"
#include "os/os.h"
#include "os/os_http.h"

// Sends stored crash records over HTTP as a state machine: each crash_upload_pump call does one
// step and polls instead of waiting. Creation lists the pending records oldest first. A record is
// claimed by renaming it, then read, scrubbed and sent, followed by its log and symbol maps; it
// ends in the sent folder or goes back to pending. Data for the whole run lives in arena, data of
// the current record in work_arena, which is reset before each record is read.
#define CRASH_RECORD_LIMIT 4194304u
#define CRASH_LOG_LIMIT_GAME 262144u
#define CRASH_LOG_LIMIT 8388608u
// In milliseconds: a claim is given up after ten minutes, a record expires after thirty days, and
// a failed send holds off new runs for fifteen minutes.
#define CRASH_CLAIM_AGE_MS 600000ull
#define CRASH_MAX_AGE_MS 2592000000ull
#define CRASH_BACKOFF_MS 900000ull
#define CRASH_RUN_LIMIT 8u
#define CRASH_PATH_BUFFER 1152u

struct CrashUploader {
  Arena* arena;
  Allocator allocator;
  char* base_url;
  char* authorization;
  char* token;
  char* pending_dir;
  char* sent_dir;
  char* symbols_dir;
  char* backoff_path;
  TelemetryClient* telemetry;
  char** pending;
  u32 pending_count, index;
  // 0 picks the next record, 1 reads it, 2 sends it, 3 reads its log, 4 sends the log, 5 sends
  // symbol maps, 6 means the list is done.
  u32 state;
  // 0 while working, 1 when finished, 2 when a failed send stopped the run. Once it is not 0, the
  // pump does no more steps.
  u32 status;
  // sent and refused count towards the run limit; skipped, for records of another service, does
  // not.
  u32 sent, refused, skipped, symbol_maps;
  char* claim_path;    // CRASH_PATH_BUFFER bytes; empty when no claim
  char* pending_path;  // CRASH_PATH_BUFFER bytes
  // The record copy, its parsed info, the log slice and the URLs lie here, so pointers to them end
  // with the reset in step_next.
  Arena* work_arena;
  Allocator work_allocator;
  OsFileRead* read;
  OsHttpRequest* request;
  char* record;
  u32 record_length;
  CrashRecordInfo info;
  char* log_path;
  u8* log_slice;
  u32 log_length;
  // Set when only the end of the log was read; its broken first line must then be dropped.
  b32 log_cut;
  // Tells a log upload that failed to start (set, but request is null) from a record without a
  // log.
  b32 log_sending;
  char* digest;  // 129 bytes
  SymbolUploader* symbols;
};

// ---- the session log that a record may name ----------------------------------------------

// The session log of a run lives at "<data home>/<program>/logs/session_*.log". Only such a
// regular file (not a link) is sent; the record's text is not trusted to name anything else.
static b32 log_path_allowed(const char* path, Arena* scratch) {
  u32 n = (u32)strlen(path);
  if (n < 2 || path[0] != '/') return 0;
  // Components: no empty, "." or ".." part.
  u32 starts[4] = {0, 0, 0, 0};  // the last four component starts
  u32 count = 0;
  for (u32 i = 1; i <= n; i++) {
    if (i == n || path[i] == '/') {
      u32 begin = i - 1;
      while (begin > 0 && path[begin - 1] != '/') begin--;
      if (path[i - 1] == '/') return 0;  // empty part
      u32 len = i - begin;
      // A ".." part could lead out of the data home even though the text of the path begins with
      // it.
      if ((len == 1 && path[begin] == '.') || (len == 2 && path[begin] == '.' && path[begin + 1] == '.')) return 0;
      // Shifts the newest start in at the end. "/d/qn/logs/session_1.log" leaves 1, 3, 6 and 11:
      // the data home's last part, the program, "logs" and the file name.
      starts[0] = starts[1];
      starts[1] = starts[2];
      starts[2] = starts[3];
      starts[3] = begin;
      count++;
    }
  }
  if (count < 4) return 0;
  const char* name = path + starts[3];
  u32 name_len = n - starts[3];
  // 13 is "session_" and ".log" with at least one character between them, so the two cannot
  // overlap.
  if (name_len < 13 || strncmp(name, "session_", 8) != 0 || strcmp(name + name_len - 4, ".log") != 0) return 0;
  // The distance counts the slash, so the folder must be exactly "logs". The program folder before
  // it may have any name.
  if (starts[3] - starts[2] != 5 || strncmp(path + starts[2], "logs/", 5) != 0) return 0;
  // The folder above the program folder must be the session-log data home.
  u32 home_len = starts[1] - 1;
  char home[1024];
  u32 want = os_known_dir(OS_KNOWN_DIR_DATA_HOME, home, sizeof home);
  if (!want) return 0;
  while (want > 1 && home[want - 1] == '/') home[--want] = 0;
  // Both lengths must agree, as a prefix test alone would let "/d2" pass for "/d". In the example
  // home_len is 3 - 1 = 2.
  if (want != home_len || strncmp(home, path, home_len) != 0) return 0;
  // The entry itself: a regular file, not a link.
  TempScope scope = temp_begin(scratch);
  Allocator a;
  arena_allocator(&a, scratch);
  char* folder = upl_format(&a, "%", path);
  // Cuts the copy at the '/' before the file name, which leaves the folder to list.
  folder[starts[3] - 1] = 0;
  OsDirEntryList list = {};
  void* buffer = arena_push(scratch, 32768, 8, 0);
  b32 ok = 0;
  if (os_dir_read(folder, buffer, 32768, &a, &list)) {
    for (u32 i = 0; i < list.count; i++)
      if (strcmp(list.items[i].name, name) == 0) {
        // The attributes are compared whole, not by mask: an entry with any further bit set is
        // turned down.
        ok = list.items[i].attributes == OS_FILE_ATTRIBUTE_NORMAL ||
             list.items[i].attributes == (OS_FILE_ATTRIBUTE_NORMAL | OS_FILE_ATTRIBUTE_READONLY) ||
             list.items[i].attributes == OS_FILE_ATTRIBUTE_READONLY;
        break;
      }
  }
  temp_end(scope);
  return ok;
}

// ---- claims, filing, scanning -----------------------------------------------------------

static void release_claim(CrashUploader* u) {
  if (!u->claim_path[0]) return;
  upl_move(u->claim_path, u->pending_path);
  u->claim_path[0] = 0;
}

static void finish_record(CrashUploader* u, b32 stored) {
  if (!u->claim_path[0]) return;
  TempScope scope = temp_begin(u->arena);
  const char* base = upl_base_name(u->pending_path);
  u32 n = (u32)strlen(base);
  const char* name = base;
  // A refused record loses the 8 characters of ".qncrash": "ab.qncrash" is filed as "ab.rejected".
  // A stored one keeps its name.
  if (!stored && n > 8) name = upl_format(&u->allocator, "%.rejected", String{base, n - 8});
  else name = upl_format(&u->allocator, "%", base);
  upl_file_into_sent(u->claim_path, u->sent_dir, name, 1, u->arena);
  temp_end(scope);
  u->claim_path[0] = 0;
}

// Order matters: old claims and temporary files get their pending names back first, so the listing
// that follows can take them up in this same run.
static void crash_upload_scan(CrashUploader* u) {
  u64 now = upload_now_ms();
  TempScope scope = temp_begin(u->arena);
  Allocator* a = &u->allocator;
  OsPathList all = os_list_files(u->pending_dir, nullptr, a);
  for (u32 i = 0; i < all.count; i++) {
    const char* path = all.paths[i];
    const char* claim = strstr(upl_base_name(path), ".claim-");
    if (claim) {
      const char* digits = claim + 7;
      u64 when = (u64)parse_int_text(CrashText{digits, (u32)strlen(digits)});
      // The digits are the time that step_next put into the name. A young claim, or one ahead of
      // the clock, may belong to another running instance and is left alone.
      if (now < when || now - when < CRASH_CLAIM_AGE_MS) continue;
      char* back = upl_format(a, "%", path);
      // "a.qncrash.claim-5" is cut back to "a.qncrash".
      back[claim - path] = 0;
      upl_move(path, back);
    }
  }
  temp_end(scope);
  crash_store_settle_temporaries(u->pending_dir, now);

  // The list lives for the run: allocated behind the record in the uploader's own arena.
  OsPathList records = os_list_files(u->pending_dir, ".qncrash", a);
  u64* times = arena_push_array<u64>(u->arena, records.count ? records.count : 1);
  u->pending = arena_push_array<char*>(u->arena, records.count ? records.count : 1);
  u32 kept = 0;
  for (u32 i = 0; i < records.count; i++) {
    u64 m = upl_file_time_ms(records.paths[i]);
    // A file time of zero or one ahead of the clock says nothing about age, so such a record is
    // kept.
    if (m != 0 && m < now && now - m > CRASH_MAX_AGE_MS) {
      os_file_delete(records.paths[i]);
      continue;
    }
    // Insertion keeps files of equal time in listing order.
    u32 at = kept;
    // Moves later times up one place to make the list oldest first: 30, 10, 20 ends as 10, 20, 30.
    // When the run limit is reached, the newest records are the ones left waiting.
    while (at > 0 && times[at - 1] > m) {
      times[at] = times[at - 1];
      u->pending[at] = u->pending[at - 1];
      at--;
    }
    times[at] = m;
    u->pending[at] = records.paths[i];
    kept++;
  }
  u->pending_count = kept;
  u->index = 0;
}

// ---- requests -----------------------------------------------------------------------------

static OsHttpRequest* crash_upload_put(CrashUploader* u, const char* suffix, const void* body, u32 size) {
  // The digest is of the exact bytes sent, so the body must be scrubbed before this call and must
  // not change after it.
  sha512_hex(body, size, u->digest);
  OsHttpHeader headers[3] = {{"Authorization", u->authorization},
                             {"X-Content-SHA512", u->digest},
                             {"Content-Type", "text/plain; charset=utf-8"}};
  // Each % is a placeholder, so the closing pair is the id followed directly by the suffix:
  // ".../v1/crashes/<id>" for the record and ".../v1/crashes/<id>/log" for its log.
  char* url = upl_format(&u->work_allocator, "%/v1/crashes/%%", u->base_url,
                         String{u->info.id.text, u->info.id.length}, suffix);
  OsHttpRequestDesc desc = {};
  desc.method = OS_HTTP_PUT;
  desc.url = url;
  desc.headers = headers;
  desc.header_count = 3;
  desc.body = body;
  desc.body_size = size;
  return os_http_start(&desc);
}

static void crash_upload_telemetry_event(CrashUploader* u) {
  if (!u->telemetry) return;
  // The scope gives back only this function's scratch; the record and its info, pushed earlier,
  // stay.
  TempScope scope = temp_begin(u->work_arena);
  CrashText top;
  u64 signature = crash_record_signature(&u->info, &u->work_allocator, &top);
  TelemetryCrashFields f = {};
  f.app_kind = crash_app_kind_index(u->info.app_kind);
  f.signal = u->info.signal;
  f.fault_addr = u->info.fault_addr;
  f.signature = signature;
  // Values above 4294967295 ms, about 49.7 days, are held at that limit instead of wrapping to a
  // small uptime.
  f.uptime_ms = u->info.uptime_ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)u->info.uptime_ms;
  f.project_hash = u->info.project_hash;
  f.id = u->info.id.text;
  f.id_length = u->info.id.length;
  f.top_frame = top.text;
  f.top_frame_length = top.length;
  f.app_version = u->info.app_version.text;
  f.app_version_length = u->info.app_version.length;
  u8* buffer = arena_push_array<u8>(u->work_arena, 4096);
  u32 n = telemetry_encode_crash(buffer, 4096, &f);
  if (n) telemetry_record(u->telemetry, TELEMETRY_EVENT_CRASH, buffer, n);
  temp_end(scope);
}

// Returns 1 only when an upload has been started. On 0 the caller completes the record without
// maps, so a missing map does not hold it up.
static b32 crash_upload_start_symbols(CrashUploader* u) {
  const CrashRecordInfo* info = &u->info;
  SymbolUploadEntry* entries = arena_push_array<SymbolUploadEntry>(u->work_arena, info->module_count ? info->module_count : 1);
  u32 count = 0;
  for (u32 m = 0; m < info->module_count; m++) {
    CrashText id = info->modules[m].build_id;
    if (!id.length) continue;
    b32 seen = 0;
    // Modules can share a build id; comparing with the earlier ones queues each map once.
    for (u32 k = 0; k < m && !seen; k++)
      seen = info->modules[k].build_id.length == id.length && memcmp(info->modules[k].build_id.text, id.text, id.length) == 0;
    if (seen) continue;
    // Only a 40-digit lowercase hexadecimal build id names a map: it goes into a path and a URL.
    if (!upload_build_id_ok(id.text, id.length)) continue;
    char* build_id = upl_format(&u->work_allocator, "%", String{id.text, id.length});
    char* path = upl_format(&u->work_allocator, "%/%.map", u->symbols_dir, build_id);
    if (!os_file_exists(path)) continue;
    entries[count++] = SymbolUploadEntry{path, build_id, "engine.map", "map"};
  }
  if (!count) return 0;
  QN_LOG_INFO("lib", "crash: sending % engine symbol map(s) for %", count, String{info->id.text, info->id.length});
  SymbolUploadDesc desc = {u->base_url, u->token, entries, count, 0};
  u->symbols = symbol_upload_create(&desc);
  return u->symbols != nullptr;
}

// ---- create, pump, destroy ----------------------------------------------------------------

static void opt_out_delete(CrashUploader* u) {
  TempScope scope = temp_begin(u->work_arena);
  OsPathList list = os_list_files(u->pending_dir, ".qncrash", &u->work_allocator);
  for (u32 i = 0; i < list.count; i++) {
    TempScope item = temp_begin(u->work_arena);
    OsFileData data = os_read_file(list.paths[i], &u->work_allocator);
    CrashRecordInfo info;
    // A file that cannot be read or parsed counts as this program's own and is deleted. Only a
    // readable record of another service is kept.
    b32 mine = 1;
    if (data.ok && data.size && crash_record_parse((const char*)data.data, data.size, &u->work_allocator, &info))
      mine = crash_record_service_matches(&info);
    if (mine) os_file_delete(list.paths[i]);
    temp_end(item);
  }
  temp_end(scope);
}

// The uploader created last, which the pump without arguments works on. When there is none, that
// pump returns 1.
static CrashUploader* g_uploader;

CrashUploader* crash_upload_create(const CrashUploadDesc* desc) { return crash_upload_create_in(desc, nullptr); }

u32 crash_upload_pump() { return crash_upload_pump(g_uploader); }

// Null means that nothing was set up. An uploader held back by the off file or the backoff marker
// is still returned, with status 1, so its first pump reports the end.
CrashUploader* crash_upload_create_in(const CrashUploadDesc* desc, const char* root_override) {
  if (!desc || !desc->token || strlen(desc->token) != UPLOAD_TOKEN_LENGTH) return nullptr;
  if (!upload_url_ok(desc->base_url)) return nullptr;
  char root[1024];
  if (root_override) {
    // 1023 characters and the NUL exactly fill root, which the strcpy relies on.
    if (strlen(root_override) > 1023) return nullptr;
    strcpy(root, root_override);
  } else if (!crash_store_root(root, sizeof root)) {
    return nullptr;
  }
  if (!os_directory_create(root)) return nullptr;
  Arena* arena = ARENA_CREATE(1ull << 20, 64ull << 10);
  if (!arena) return nullptr;
  arena_set_name(arena, "crash upload");
  CrashUploader* u = arena_push_array<CrashUploader>(arena, 1);
  u->arena = arena;
  arena_allocator(&u->allocator, arena);
  Allocator* a = &u->allocator;
  u->pending_dir = upl_format(a, "%/crashes/pending", (const char*)root);
  u->sent_dir = upl_format(a, "%/crashes/sent", (const char*)root);
  u->symbols_dir = upl_format(a, "%/crashes/symbols", (const char*)root);
  u->base_url = upl_format(a, "%", desc->base_url);
  u->authorization = upl_format(a, "Bearer %", desc->token);
  u->token = upl_format(a, "%", desc->token);
  u->digest = (char*)arena_push(arena, 129, 8, 1);
  u->claim_path = (char*)arena_push(arena, CRASH_PATH_BUFFER, 8, 1);
  u->pending_path = (char*)arena_push(arena, CRASH_PATH_BUFFER, 8, 1);
  u->work_arena = ARENA_CREATE(64ull << 20, 1ull << 20);
  arena_set_name(u->work_arena, "crash upload work");
  arena_allocator(&u->work_allocator, u->work_arena);
  u->backoff_path = upl_format(a, "%/crashes/send_backoff_marker", (const char*)root);
  u->telemetry = desc->telemetry;
  g_uploader = u;

  // The presence of this file is the user's opt-out: waiting records of this service are deleted,
  // and the folder is not scanned.
  char* off = upl_format(a, "%/crash_reports_off", (const char*)root);
  if (os_file_exists(off)) {
    opt_out_delete(u);
    u->status = 1;
    return u;
  }
  OsFileInfo marker = os_file_stat(u->backoff_path);
  if (marker.exists) {
    u64 now = upload_now_ms();
    // Dividing by 1000 brings the file time to the milliseconds of upload_now_ms.
    u64 m = marker.modified > 0 ? (u64)marker.modified / 1000 : 0;
    // A marker ahead of the clock is ignored; otherwise a clock that was set back could block
    // sending for a long time.
    if (now >= m && now - m < CRASH_BACKOFF_MS) {
      u->status = 1;
      return u;
    }
  }
  u->status = 0;
  crash_upload_scan(u);
  os_directory_create(u->sent_dir);
  return u;
}

static void advance(CrashUploader* u) {
  u->index++;
  u->state = 0;
}

static void step_next(CrashUploader* u) {
  // Records that vanish, cannot be claimed or opened, or belong to another service do not use up
  // the eight.
  while (u->index < u->pending_count && u->sent + u->refused < CRASH_RUN_LIMIT) {
    const char* path = u->pending[u->index];
    // Another instance may have claimed the file since the scan.
    if (!os_file_exists(path)) {
      u->index++;
      continue;
    }
    u32 n = (u32)qn_format(u->claim_path, CRASH_PATH_BUFFER, "%.claim-%", path, upload_now_ms());
    // A result this close to the buffer's end may mean a cut name, and the pending name could not
    // be recovered from a cut claim.
    if (n >= CRASH_PATH_BUFFER - 1 || strlen(path) >= CRASH_PATH_BUFFER) {
      u->claim_path[0] = 0;
      u->index++;
      continue;
    }
    // Kept because release_claim and finish_record need the former name after the move.
    strcpy(u->pending_path, path);
    // The rename is the claim: if another instance was faster, the source is gone, the move fails
    // and the record is passed over.
    if (!upl_move(path, u->claim_path)) {
      u->claim_path[0] = 0;
      u->index++;
      continue;
    }
    u64 size = os_file_size(u->claim_path);
    if (size == 0 || size > CRASH_RECORD_LIMIT) {
      QN_LOG_WARN("lib", "crash: % is % bytes; not sent", (const char*)u->pending_path, size);
      u->refused++;
      finish_record(u, 0);
      u->index++;
      continue;
    }
    // Nothing of the previous record is in use any more. The memset clears pointers in info that
    // led into the memory just given back.
    arena_reset(u->work_arena);
    memset(&u->info, 0, sizeof u->info);
    u->read = os_start_read_file_v2(u->claim_path, &u->work_allocator);
    if (!u->read) {
      release_claim(u);
      u->index++;
      continue;
    }
    u->state = 1;
    return;
  }
  u->state = 6;
}

static b32 parse_checked(CrashUploader* u, const char* bytes, u32 length, CrashRecordInfo* info) {
  if (!crash_record_parse(bytes, length, &u->work_allocator, info)) return 0;
  // The id goes into the URL: only the 32 lowercase hexadecimal digits that capture writes.
  return upload_crash_id_ok(info->id.text, info->id.length);
}

// Takes the finished read, builds the scrubbed copy and starts its upload. Each way out that does
// not reach state 2 either releases or files the claim and then advances, so no claim outlives its
// turn.
static void step_read_record(CrashUploader* u) {
  OsRequestState st = os_read_poll(u->read);
  if (st == OS_REQUEST_PENDING) return;
  OsFileData data = {};
  b32 ok = st == OS_REQUEST_DONE && os_read_take(u->read, &data);  // a take releases the read
  if (!ok) {
    os_read_close(u->read);
    u->read = nullptr;
    release_claim(u);
    advance(u);
    return;
  }
  u->read = nullptr;
  CrashRecordInfo first;
  b32 parsed = parse_checked(u, (const char*)data.data, data.size, &first);
  u->log_path = nullptr;
  if (parsed) {
    // Copied before scrubbing, which would turn "/home/me/.local/share/..." into
    // "~/.local/share/...", a path that log_path_allowed refuses.
    if (first.log_file.length) u->log_path = upl_format(&u->work_allocator, "%", String{first.log_file.text, first.log_file.length});
    u->record = (char*)arena_push(u->work_arena, data.size ? data.size : 1, 8, 0);
    memcpy(u->record, data.data, data.size);
    u->record_length = crash_record_scrub(u->record, data.size);
    // Scrubbing moves the text, so info is parsed afresh from the copy. The fields used later for
    // the URL, telemetry and log messages thus come from scrubbed text.
    parsed = parse_checked(u, u->record, u->record_length, &u->info);
  }
  if (!parsed) {
    QN_LOG_WARN("lib", "crash: % is not a crash record; not sent", (const char*)u->pending_path);
    u->refused++;
    finish_record(u, 0);
    advance(u);
    return;
  }
  // The record returns to pending, where an uploader of its own service can still find it.
  if (!crash_record_service_matches(&u->info)) {
    u->skipped++;
    release_claim(u);
    advance(u);
    return;
  }
  u->request = crash_upload_put(u, "", u->record, u->record_length);
  if (!u->request) {
    release_claim(u);
    advance(u);
    return;
  }
  u->state = 2;
}

static void start_log(CrashUploader* u) {
  u->log_slice = nullptr;
  u->log_length = 0;
  u->log_cut = 0;
  u->log_sending = 0;
  if (!u->log_path || !u->log_path[0]) {
    u->state = 4;
    return;
  }
  if (!log_path_allowed(u->log_path, u->work_arena)) {
    QN_LOG_WARN("lib", "crash: the session log named by % is not a session log; sent without it",
                String{u->info.id.text, u->info.id.length});
    u->state = 4;
    return;
  }
  u64 size = os_file_size(u->log_path);
  if (!size) {
    u->state = 4;
    return;
  }
  // Kind 3 is game_publish. Its log of 300000 bytes is read from offset 37856 for 262144 bytes and
  // marked as cut; a log of exactly the limit is whole.
  u32 limit = crash_app_kind_index(u->info.app_kind) == 3 ? CRASH_LOG_LIMIT_GAME : CRASH_LOG_LIMIT;
  u32 take = size < limit ? (u32)size : limit;
  u->log_cut = size > limit;
  u->log_slice = (u8*)arena_push(u->work_arena, take, 8, 0);
  u->log_length = take;
  u->read = os_start_read_file_range(u->log_path, size - take, take, u->log_slice);
  u->state = u->read ? 3 : 4;
  // Without a read the log is dropped, and state 4 goes on to the symbol maps.
  if (!u->read) u->log_length = 0;
}

static void step_send_record(CrashUploader* u) {
  OsRequestState st = os_http_poll(u->request);
  if (st == OS_REQUEST_PENDING) return;
  // -1 stands for a request that ended without an HTTP answer, and takes the same way as an
  // unexpected status.
  i32 status = st == OS_REQUEST_DONE ? os_http_status(u->request) : -1;
  os_http_release(u->request);
  u->request = nullptr;
  if (status == 200 || status == 201 || status == 409) {
    if (os_file_exists(u->backoff_path)) os_file_delete(u->backoff_path);
    // 409 counts as stored, but the log is not sent; symbol maps and completion follow as usual.
    if (status == 409) {
      u->log_slice = nullptr;
      u->log_length = 0;
      u->log_sending = 0;
      u->state = 4;
    } else {
      start_log(u);
    }
    return;
  }
  // These answers concern this record, so it is filed as rejected and the run goes on with the
  // next one.
  if (status == 400 || status == 413) {
    QN_LOG_WARN("lib", "crash: the store refused % (HTTP %); kept in crashes/sent", String{u->info.id.text, u->info.id.length}, status);
    u->refused++;
    finish_record(u, 0);
    advance(u);
    return;
  }
  // Other outcomes end the whole run. The record goes back to pending, the marker holds off new
  // uploaders, and status 2 keeps the pump from polling the request released above.
  release_claim(u);
  os_write_file(u->backoff_path, "", 0);
  u->status = 2;
}

static void step_read_log(CrashUploader* u) {
  OsRequestState st = os_read_poll(u->read);
  if (st == OS_REQUEST_PENDING) return;
  i32 got = st == OS_REQUEST_DONE ? os_read_bytes(u->read) : 0;
  os_read_close(u->read);
  u->read = nullptr;
  u32 length = 0;
  if (got > 0) {
    // The file may have become shorter since its size was taken, so the count actually read
    // decides, limited to the slice.
    u32 n = (u32)got < u->log_length ? (u32)got : u->log_length;
    length = u->log_cut ? scrub_user_paths_tail((char*)u->log_slice, n) : scrub_user_paths((char*)u->log_slice, n);
  }
  u->log_length = length;
  u->state = 4;
  // Nothing is left when the read failed, or when a cut log had no line break; the record then
  // goes on without a log.
  if (length) {
    u->request = crash_upload_put(u, "/log", u->log_slice, length);
    u->log_sending = 1;
  }
}

// Reached only after the log and maps are dealt with. If the process ends earlier, the claimed
// file remains, and a later scan returns it to pending.
static void complete(CrashUploader* u) {
  crash_upload_telemetry_event(u);
  u->sent++;
  finish_record(u, 1);
  advance(u);
}

// Records without a log pass through here too: request is null and log_sending is 0, so they go
// straight to the maps.
static void step_send_log(CrashUploader* u) {
  if (u->request) {
    OsRequestState st = os_http_poll(u->request);
    if (st == OS_REQUEST_PENDING) return;
  }
  if (u->log_sending) {
    // Stays 0 when the upload could not be started. A failed log only gives a warning, since the
    // record itself is already stored.
    i32 status = 0;
    if (u->request) {
      status = os_http_poll(u->request) == OS_REQUEST_DONE ? os_http_status(u->request) : -1;
      os_http_release(u->request);
      u->request = nullptr;
    }
    if (status != 200 && status != 201)
      QN_LOG_WARN("lib", "crash: the session log of % was not stored (HTTP %)", String{u->info.id.text, u->info.id.length}, status);
    u->log_sending = 0;
  }
  if (crash_upload_start_symbols(u)) {
    u->state = 5;
    return;
  }
  complete(u);
}

static void step_symbols(CrashUploader* u) {
  u32 r = symbol_upload_pump(u->symbols);
  if (r == 0) return;
  // 2 reports a failure, but the record is still completed; maps that did get through are counted
  // below.
  if (r == 2) QN_LOG_WARN("lib", "crash: the engine symbol map for % was not stored", String{u->info.id.text, u->info.id.length});
  u->symbol_maps += symbol_upload_stored(u->symbols);
  symbol_upload_destroy(u->symbols);
  u->symbols = nullptr;
  complete(u);
}

// Does at most one step of the state machine and returns the status, so callers repeat it until
// the result is not 0.
u32 crash_upload_pump(CrashUploader* u) {
  if (!u) return 1;
  if (u->status != 0) return u->status;
  switch (u->state) {
    case 0: step_next(u); break;
    case 1: step_read_record(u); break;
    case 2: step_send_record(u); break;
    case 3: step_read_log(u); break;
    case 4: step_send_log(u); break;
    case 5: step_symbols(u); break;
    default: break;
  }
  if (u->state == 6 && u->status == 0) u->status = 1;
  return u->status;
}

// Reads, requests and the symbol upload end before the arenas go, because their buffers lie there.
// Releasing the claim lets the next run take the record at once instead of after ten minutes. u
// itself lies in its own arena, so that one goes last.
void crash_upload_destroy(CrashUploader* u) {
  if (!u) return;
  if (u->request) {
    os_http_cancel(u->request);
    os_http_release(u->request);
  }
  if (u->read) os_read_close(u->read);
  if (u->symbols) symbol_upload_destroy(u->symbols);
  release_claim(u);
  if (g_uploader == u) g_uploader = nullptr;
  arena_destroy(u->work_arena);
  arena_destroy(u->arena);
}

CrashUploadCounts crash_upload_counts(const CrashUploader* u) {
  CrashUploadCounts c = {};
  if (u) c = CrashUploadCounts{u->sent, u->refused, u->skipped, u->symbol_maps};
  return c;
}
