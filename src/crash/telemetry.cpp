// The telemetry client: events, batches, the session events and the opt-outs. The spool and
// the upload half live in telemetry_spool.cpp.
#include "crash/telemetry.h"

#include <string.h>

#include "crash/crash_store.h"
#include "crash/telemetry_internal.h"
#include "crash/upload_internal.h"
#include "crash/uploads.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "os/os.h"

// ---- build stamps -------------------------------------------------------------------------

const char* build_engine_version() { return ""; }
const char* build_bundle_id() { return ""; }
const char* build_game_title() { return ""; }
b32 build_telemetry_disabled() { return 0; }

// ---- identity and opt-outs ----------------------------------------------------------------

u64 telemetry_machine_id() {
  // The GUID itself is never returned, only a 64-bit FNV-1a hash that starts with a fixed prefix
  // and continues over the GUID bytes. Changing the prefix changes the id of every machine.
  u64 hash = fnv1a64_bytes("qn-telemetry-v1:", 16);
  char guid[129];
  u32 n = os_machine_guid(guid, sizeof guid);
  // The returned length is clamped to 128, so the hash below cannot read past the 129-byte buffer.
  if (n > 128) n = 128;
  // Machines without a readable GUID all share this one id, so it does not tell them apart.
  if (!n) return fnv1a64_bytes("unknown", 7, hash);
  return fnv1a64_bytes(guid, n, hash);
}

// The environment is checked before the marker file, so 2 wins when both opt-outs are present.
u32 telemetry_opted_out() {
  char value[4096];
  // The comparison is case-sensitive and exact: "0" and "false" count as not opted out, while "1",
  // "no" or "False" all opt out.
  if (os_env_get("DO_NOT_TRACK", value, sizeof value) && strcmp(value, "0") != 0 && strcmp(value, "false") != 0)
    return 2;
  char root[1024];
  if (crash_store_root(root, sizeof root)) {
    char marker[1100];
    qn_format(marker, sizeof marker, "%/telemetry_off", (const char*)root);
    if (os_file_exists(marker)) return 1;
  }
  return 0;
}

b32 telemetry_allowed(u32 force) { return force || telemetry_opted_out() == 0; }

// ---- coding agents ------------------------------------------------------------------------

static u32 env_process(const char* name, char* out, u32 cap) { return os_env_get(name, out, cap); }

// Cuts to 31 bytes, so the text and its terminator fit one 32-byte half of the agent buffer. The
// source needs no terminator, which lets callers pass slices of scratch.
static void copy_cut(char* out, const char* text, u32 length) {
  if (length > 31) length = 31;
  memcpy(out, text, length);
  out[length] = 0;
}

// Works in three passes: a known marker variable gives the name, AI_AGENT adds a version or an
// unknown name, and two agents have their own fallback for the version. Each env call overwrites
// scratch, so a value must be copied into out before the next read.
b32 telemetry_detect_agent(TelemetryEnvReader env, char* scratch, u32 capacity, char out[64]) {
  if (!out) return 0;
  memset(out, 0, 64);
  if (!env) env = env_process;
  if (!scratch || capacity < 2) return 0;
  char* name = out;
  char* version = out + 32;
  struct Known {
    const char* variable;
    const char* agent;
  };
  // Order decides: the first variable that is set names the agent, so a process with both CODEX_CI
  // and CLAUDECODE set reports "codex".
  static const Known known[] = {
      {"CODEX_THREAD_ID", "codex"},       {"CODEX_SESSION_ID", "codex"},
      {"CODEX_CI", "codex"},              {"CLAUDECODE", "claude-code"},
      {"CLAUDE_CODE_CHILD_SESSION", "claude-code"}, {"GEMINI_CLI", "gemini-cli"},
      {"OPENCODE", "opencode"},           {"COPILOT_CLI", "copilot-cli"},
      {"CURSOR_AGENT", "cursor-agent"},
  };
  for (const Known& k : known) {
    if (env(k.variable, scratch, capacity)) {
      copy_cut(name, k.agent, (u32)strlen(k.agent));
      break;
    }
  }
  // The value is split at underscores as name, version and an ignored rest. "claude-code_1-2-3_x"
  // gives the name "claude-code" and, with dashes turned into dots, the version "1.2.3".
  u32 n = env("AI_AGENT", scratch, capacity);
  if (n) {
    u32 first = 0;
    while (first < n && scratch[first] != '_') first++;
    // AI_AGENT counts only when no marker matched or when it names the same agent. With "codex"
    // already found, "claude-code_1-2-3" is ignored, so one agent's version is never paired with
    // another's name.
    b32 use = !name[0] || (first == strlen(name) && memcmp(scratch, name, first) == 0);
    if (use) {
      if (!name[0]) copy_cut(name, scratch, first);
      if (first < n) {
        u32 start = first + 1, end = start;
        while (end < n && scratch[end] != '_') end++;
        for (u32 i = start; i < end; i++)
          if (scratch[i] == '-') scratch[i] = '.';
        copy_cut(version, scratch + start, end - start);
      }
    }
  }
  if (!name[0]) return 0;
  if (!version[0] && strcmp(name, "codex") == 0) {
    u32 v = env("CODEX_VERSION", scratch, capacity);
    if (v) copy_cut(version, scratch, v);
  }
  if (!version[0] && strcmp(name, "claude-code") == 0) {
    u32 v = env("CLAUDE_CODE_EXECPATH", scratch, capacity);
    // ".../versions/<version>": the last component, when its folder is named "versions".
    u32 end = v;
    while (end > 0 && (scratch[end - 1] == '/' || scratch[end - 1] == '\\')) end--;
    u32 last = end;
    while (last > 0 && scratch[last - 1] != '/' && scratch[last - 1] != '\\') last--;
    // For "/x/versions/1.2.3/" the trailing separator has been dropped, last points at "1.2.3",
    // and folder below at "versions". A path without a parent folder is skipped here.
    if (last > 0 && end > last) {
      u32 folder_end = last - 1;
      u32 folder = folder_end;
      while (folder > 0 && scratch[folder - 1] != '/' && scratch[folder - 1] != '\\') folder--;
      // The length test comes first, so memcmp compares exactly the 8 characters of "versions".
      // Any other folder name leaves the version empty.
      if (folder_end - folder == 8 && memcmp(scratch + folder, "versions", 8) == 0) copy_cut(version, scratch + last, end - last);
    }
  }
  return 1;
}

// ---- payloads -----------------------------------------------------------------------------

namespace {
// Appends little-endian values to a fixed buffer. The first write that does not fit sets failed,
// and every later write is then ignored, so an encoder can write all its fields and test failed
// once at the end.
struct Writer {
  u8* buffer;
  u32 capacity;
  u32 used;
  b32 failed;
  void bytes(const void* p, u32 n) {
    if (failed || used + n > capacity) {
      failed = 1;
      return;
    }
    if (n) memcpy(buffer + used, p, n);
    used += n;
  }
  void u8v(u8 v) { bytes(&v, 1); }
  void u16v(u16 v) {
    u8 b[2] = {(u8)v, (u8)(v >> 8)};
    bytes(b, 2);
  }
  void u32v(u32 v) {
    u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
    bytes(b, 4);
  }
  void u64v(u64 v) {
    u32v((u32)v);
    u32v((u32)(v >> 32));
  }
  // A text is one length byte followed by its bytes without a terminator, which is why it is cut
  // at 255. Null becomes a single zero byte.
  void text(const char* t, u32 n) {
    if (!t) n = 0;
    if (n > 255) n = 255;
    u8v((u8)n);
    bytes(t, n);
  }
  void text(const char* t) { text(t, t ? (u32)strlen(t) : 0); }
};
}  // namespace

// The field order is the wire format, so a field cannot be moved or left out without changing what
// readers see. At most 30 bytes of numbers, 13 texts of 256 bytes and one empty text are written:
// 3359 bytes, which fits TELEMETRY_MAX_PAYLOAD.
u32 telemetry_encode_session(u8* buffer, u32 capacity, const TelemetrySessionFields* f) {
  if (!buffer || !f) return 0;
  Writer w{buffer, capacity, 0, 0};
  w.u8v(f->app_kind);
  // This zero byte and the 8 zero bytes two lines below keep later fields in place: the project
  // hash starts at byte 2 and the processor count at byte 18.
  w.u8v(0);
  w.u64v(f->project_hash);
  w.u64v(0);
  w.u16v(f->logical_processors > 0xFFFF ? 0xFFFF : (u16)f->logical_processors);
  w.u32v(f->physical_memory_mb);
  w.u16v(f->display_width);
  w.u16v(f->display_height);
  w.u16v(f->display_scale);
  w.text(f->app_version);
  w.text(f->engine_version);
  w.text(f->cli_version);
  w.text(f->os_name);
  w.text(f->os_version);
  w.text(f->cpu_name);
  w.text(f->gpu_vendor);
  w.text(f->gpu_name);
  w.text(f->gpu_driver);
  w.text(f->agent);
  w.text(f->agent_version);
  w.text("");
  w.text(f->game_title);
  w.text(f->bundle_id);
  return w.failed ? 0 : w.used;
}

// The texts come with explicit lengths and need no terminator. The largest payload is 33 bytes of
// numbers plus 3 texts of 256 bytes, 801 in all.
u32 telemetry_encode_crash(u8* buffer, u32 capacity, const TelemetryCrashFields* f) {
  if (!buffer || !f) return 0;
  Writer w{buffer, capacity, 0, 0};
  w.u8v(f->app_kind);
  w.u32v(f->signal);
  w.u64v(f->fault_addr);
  w.u64v(f->signature);
  w.u32v(f->uptime_ms);
  w.u64v(f->project_hash);
  w.text(f->id, f->id_length);
  w.text(f->top_frame, f->top_frame_length);
  w.text(f->app_version, f->app_version_length);
  return w.failed ? 0 : w.used;
}

// ---- the client ---------------------------------------------------------------------------

static void put16(u8* p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
static void put32(u8* p, u32 v) {
  for (u32 i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}
static void put64(u8* p, u64 v) {
  for (u32 i = 0; i < 8; i++) p[i] = (u8)(v >> (8 * i));
}

// The client that the argument-less telemetry_pump drives. telemetry_create_with sets it, and
// telemetry_forget clears it before the client's memory goes away.
static TelemetryClient* g_client;

TelemetryClient* telemetry_create(const TelemetryDesc* desc) {
  if (!desc) return nullptr;
  TelemetryOptions o = {};
  o.build_kind = 2;
  o.kind2 = 0;
  o.token = desc->token;
  // A record of another version still yields a client, but an inactive one.
  o.enabled = desc->version == TELEMETRY_DESC_VERSION && desc->enabled;
  o.no_machine_id = desc->game_kind != 0;
  o.base_url = desc->base_url;
  return telemetry_create_with(&o);
}

void telemetry_pump() { telemetry_pump(g_client); }

TelemetryClient* telemetry_create_with(const TelemetryOptions* desc) {
  if (!desc) return nullptr;
  Arena* arena = ARENA_CREATE(1ull << 20, 64ull << 10);
  if (!arena) return nullptr;
  arena_set_name(arena, "telemetry");
  // The client lives inside its own arena. Fields such as batch_open, sequence and ring_count are
  // not set below, so this relies on the array arriving zeroed.
  TelemetryClient* c = arena_push_array<TelemetryClient>(arena, 1);
  c->arena = arena;
  arena_allocator(&c->allocator, arena);
  // The token is a credential: it is kept only inside the header value and never logged.
  c->active = desc->enabled && desc->token && strlen(desc->token) == UPLOAD_TOKEN_LENGTH && upload_url_ok(desc->base_url);
  c->memory_only = desc->memory_only;
  c->build_kind = desc->build_kind;
  c->kind2 = desc->kind2;
  c->engine_sha = desc->engine_sha;
  c->reserved = desc->reserved;
  c->machine_id = desc->no_machine_id ? 0 : telemetry_machine_id();
  u64 session = 0;
  // A random value of zero is treated like a failed read, and both clocks are mixed instead.
  if (!os_random_bytes(&session, sizeof session) || !session) session = upload_now_ns() ^ (upload_now_ms() * 0x9E3779B97F4A7C15ull);
  c->session_id = session;
  c->spool_limit = desc->max_spool_files ? desc->max_spool_files : 500;
  g_client = c;
  if (!c->active) return c;

  c->events_url = upl_format(&c->allocator, "%/v1/events", desc->base_url);
  c->bearer = upl_format(&c->allocator, "Bearer %", desc->token);
  c->batch = (u8*)arena_push(arena, TELEMETRY_BATCH_CAPACITY, 16, 1);
  c->body = (u8*)arena_push(arena, TELEMETRY_BATCH_READ_LIMIT, 16, 1);
  // The first failure waits 30 seconds. first_attempt lets the first pump try at once, whatever
  // the clock says.
  c->backoff_ms = 30000;
  c->wait_ms = 0;
  c->last_attempt_ns = 0;
  c->first_attempt = 1;

  if (!c->memory_only) {
    char root[1024];
    b32 have_root = 0;
    if (desc->store_root) {
      // A root of up to 1023 characters fits with its terminator. A longer one leaves have_root at
      // 0 and the client falls back to memory.
      if (strlen(desc->store_root) < 1024) {
        strcpy(root, desc->store_root);
        have_root = 1;
      }
    } else {
      have_root = crash_store_root(root, sizeof root);
    }
    if (have_root) {
      c->spool_dir = upl_format(&c->allocator, "%/telemetry/spool", (const char*)root);
      c->sent_dir = upl_format(&c->allocator, "%/telemetry/sent", (const char*)root);
      b32 spool_ok = os_directory_create(c->spool_dir);
      b32 sent_ok = spool_ok && os_directory_create(c->sent_dir);
      if (spool_ok && sent_ok) {
        c->tag = upl_format(&c->allocator, "-%-", fa_hex(c->engine_sha, 16));
        // Both path buffers are allocated for the client's whole life, because a claim lasts over
        // many frames while other paths live in temporary scopes.
        c->claim_path = (char*)arena_push(arena, TELEMETRY_PATH_BUFFER, 8, 1);
        c->spool_path = (char*)arena_push(arena, TELEMETRY_PATH_BUFFER, 8, 1);
        telemetry_clean_leftovers(c);
        return c;
      }
      QN_LOG_WARN("lib", "telemetry: cannot create %; batches stay in memory", (const char*)c->spool_dir);
    }
  }
  // Reached when memory was asked for, when there is no store root, or when a folder could not be
  // created. The flag must be set here, since telemetry_spool chooses between ring and files by
  // it.
  c->memory_only = 1;
  // Each slot holds a full batch capacity, so copying a closed batch into it always fits.
  for (u32 i = 0; i < TELEMETRY_RING_SLOTS; i++) c->ring[i] = (u8*)arena_push(arena, TELEMETRY_BATCH_CAPACITY, 16, 0);
  return c;
}

b32 telemetry_is_enabled(TelemetryClient* c) { return c && c->active; }

void telemetry_flush(TelemetryClient* c) {
  if (!c || !c->active || !c->batch_open) return;
  // Closing comes first, so an empty or overflowed batch is discarded and the next record starts a
  // fresh one.
  c->batch_open = 0;
  if (!c->event_count || c->overflow) return;
  // The event count is known only now; until this point bytes 48 and 49 of the header are zero.
  put16(c->batch + 48, (u16)c->event_count);
  telemetry_spool(c, c->batch, c->used);
}

void telemetry_record(TelemetryClient* c, u16 kind, const void* payload, u32 length) {
  if (!c || !c->active || length > TELEMETRY_MAX_PAYLOAD) return;
  // Closes the open batch when the new event would not fit. With 65000 bytes used and a 600-byte
  // payload, 65000 + 8 + 600 = 65608 exceeds 65536, so the event goes into a new batch.
  if (c->batch_open && (c->overflow || c->event_count >= TELEMETRY_MAX_EVENTS ||
                        c->used + TELEMETRY_EVENT_HEADER_SIZE + length > TELEMETRY_BATCH_CAPACITY))
    telemetry_flush(c);
  u64 now_ms = upload_now_ms();
  if (!c->batch_open) {
    c->batch_open = 1;
    c->batch_start_ms = now_ms;
    c->batch_start_ns = upload_now_ns();
    c->event_count = 0;
    c->overflow = 0;
    u8* h = c->batch;
    // Clearing the whole header also zeroes bytes 50 and 51, which telemetry_validate_batch
    // requires to be zero. The offsets below must stay in step with that function.
    memset(h, 0, TELEMETRY_HEADER_SIZE);
    memcpy(h, "QNTL", 4);
    put16(h + 4, 1);
    h[6] = c->build_kind;
    h[7] = c->kind2;
    put64(h + 8, c->engine_sha);
    put64(h + 16, c->machine_id);
    put64(h + 24, c->session_id);
    put64(h + 32, c->reserved);
    put64(h + 40, c->batch_start_ms);
    c->used = TELEMETRY_HEADER_SIZE;
  }
  if (c->used + TELEMETRY_EVENT_HEADER_SIZE + length > TELEMETRY_BATCH_CAPACITY) {
    c->overflow = 1;
    return;
  }
  // Wall time can step backwards, so an event that seems older than its batch gets offset 0
  // instead of a huge unsigned difference.
  u64 delta = now_ms >= c->batch_start_ms ? now_ms - c->batch_start_ms : 0;
  u8* e = c->batch + c->used;
  put16(e, kind);
  put16(e + 2, (u16)length);
  put32(e + 4, delta > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)delta);
  if (length) memcpy(e + 8, payload, length);
  c->used += TELEMETRY_EVENT_HEADER_SIZE + length;
  c->event_count++;
}

void telemetry_begin_session(TelemetryClient* c, const CrashAppInfo* app) {
  if (!c || !app) return;
  // All texts and payloads built here are released at temp_end, so nothing that outlives the call
  // may be pushed on this arena in between.
  TempScope scope = temp_begin(c->arena);
  // The crash context is rendered and installed for an inactive client too; only the session event
  // depends on active.
  CrashBuildInfo build = {c->build_kind, c->engine_sha, c->session_id, c->machine_id};
  String text = crash_context_render(&build, app, &c->allocator);
  crash_context_install(text.value, text.len);
  if (c->active) {
    char* scratch = (char*)arena_push(c->arena, 4096, 8, 0);
    char agent[64];
    b32 found = telemetry_detect_agent(nullptr, scratch, 4096, agent);
    const OsSystemInfo* sys = os_system_info();
    const OsCpuTopology* cpu = os_cpu_topology();
    TelemetrySessionFields f = {};
    f.app_kind = app->app_kind;
    f.project_hash = app->project_hash;
    f.logical_processors = cpu ? cpu->logical_count : 0;
    // Bytes become mebibytes: 16 GiB is 17179869184, which shifts down to 16384.
    f.physical_memory_mb = sys ? (u32)(sys->total_physical_memory >> 20) : 0;
    f.display_width = app->display_width;
    f.display_height = app->display_height;
    f.display_scale = (u16)app->display_scale;
    f.app_version = app->app_version;
    f.engine_version = app->engine_version;
    f.cli_version = app->cli_version;
    f.os_name = sys ? sys->name : nullptr;
    f.os_version = sys ? sys->version : nullptr;
    f.cpu_name = cpu ? cpu->name : nullptr;
    f.gpu_vendor = app->gpu_vendor;
    f.gpu_name = app->gpu_name;
    f.gpu_driver = app->gpu_driver;
    f.agent = found ? agent : nullptr;
    f.agent_version = found ? agent + 32 : nullptr;
    f.game_title = app->game_title;
    f.bundle_id = app->bundle_id;
    u8* payload = (u8*)arena_push(c->arena, 4096, 8, 0);
    u32 n = telemetry_encode_session(payload, 4096, &f);
    if (n) {
      telemetry_record(c, TELEMETRY_EVENT_SESSION_START, payload, n);
      // Flushing at once puts the session start into the spool now instead of after the 30-second
      // batch limit.
      telemetry_flush(c);
    }
  }
  temp_end(scope);
  c->session_start_ns = upload_now_ns();
  // Zero means that no session is running, so a clock reading of 0 is stored as 1.
  if (!c->session_start_ns) c->session_start_ns = 1;
}

// Only records the event: it stays in the open batch until a flush. telemetry_destroy does not
// flush, so a caller that wants it kept flushes first.
void telemetry_end_session(TelemetryClient* c, i32 exit_value) {
  if (!c || !c->active || !c->session_start_ns) return;
  u64 ms = (upload_now_ns() - c->session_start_ns) / 1000000ull;
  u8 payload[8];
  put32(payload, ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)ms);
  // The cast keeps the bits of a negative exit value: -1 is written as four 0xFF bytes.
  put32(payload + 4, (u32)exit_value);
  telemetry_record(c, TELEMETRY_EVENT_SESSION_END, payload, 8);
  // Clearing the start makes a second call do nothing, so a session ends at most once.
  c->session_start_ns = 0;
}

void telemetry_forget(TelemetryClient* c) {
  // The comparison keeps a newer client registered when an older one is destroyed.
  if (g_client == c) g_client = nullptr;
}

u64 telemetry_session_id(const TelemetryClient* c) { return c ? c->session_id : 0; }
u64 telemetry_client_machine_id(const TelemetryClient* c) { return c ? c->machine_id : 0; }
u32 telemetry_upload_wait_ms(const TelemetryClient* c) { return c ? c->wait_ms : 0; }
i32 telemetry_last_status(const TelemetryClient* c) { return c ? c->last_status : 0; }
b32 telemetry_upload_busy(const TelemetryClient* c) { return c && c->request; }
