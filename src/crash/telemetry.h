// The telemetry client: anonymous session and crash events collected into binary batches,
// spooled to files under the store root (or kept in a small memory ring) and posted to the
// upload service, one step per frame on the main thread.
#pragma once

#include "base/base.h"

struct CrashAppInfo;
struct TelemetryClient;

#define TELEMETRY_BATCH_CAPACITY 65536u
#define TELEMETRY_BATCH_READ_LIMIT 262144u
#define TELEMETRY_HEADER_SIZE 52u
#define TELEMETRY_EVENT_HEADER_SIZE 8u
#define TELEMETRY_MAX_PAYLOAD 4096u
#define TELEMETRY_MAX_EVENTS 4096u

#define TELEMETRY_EVENT_SESSION_START 3u
#define TELEMETRY_EVENT_SESSION_END 4u
#define TELEMETRY_EVENT_CRASH 8u

// What the engine shell creates its client from (creation record version 2).
#define TELEMETRY_DESC_VERSION 2u
struct TelemetryDesc {
  u32 version;           // TELEMETRY_DESC_VERSION
  const char* token;     // bearer token; never logged
  u32 enabled;           // the telemetry-allowed verdict
  u32 game_kind;         // 1 unless the app is the editor itself: the game sends no machine id
  const char* base_url;  // https only; null or empty: no endpoint, an inactive client
};

// Every setting of a client. telemetry_create fills it from a TelemetryDesc: publish build,
// second kind byte 0, the store root, 500 spool files, no machine id for the game kind.
struct TelemetryOptions {
  u8 build_kind;  // 0 dev, 1 test, 2 publish
  u8 kind2;       // copied into every batch header (0 for the game; readers accept 0..5)
  u64 engine_sha;
  u64 reserved;       // 0
  const char* token;  // sending needs exactly 64 characters
  u32 enabled;        // the caller's decision to collect at all
  u32 memory_only;    // keep batches in memory instead of spool files
  u32 no_machine_id;  // send machine id 0
  const char* base_url;    // must begin "https://"; null means the configured default (none here)
  const char* store_root;  // null: the store root of crash_store_root
  u32 max_spool_files;     // 0 means 500
};

// Fields of the session-start payload. Null texts are sent empty.
struct TelemetrySessionFields {
  u8 app_kind;
  u64 project_hash;
  u32 logical_processors;
  u32 physical_memory_mb;
  u16 display_width;
  u16 display_height;
  u16 display_scale;  // percent
  const char* app_version;
  const char* engine_version;
  const char* cli_version;
  const char* os_name;
  const char* os_version;
  const char* cpu_name;
  const char* gpu_vendor;
  const char* gpu_name;
  const char* gpu_driver;
  const char* agent;
  const char* agent_version;
  const char* game_title;
  const char* bundle_id;
};

// Fields of the crash payload, taken from a stored crash record.
struct TelemetryCrashFields {
  u8 app_kind;  // index among cli, studio, game_dev, game_publish, hook; 255 none
  u32 signal;
  u64 fault_addr;
  u64 signature;
  u32 uptime_ms;
  u64 project_hash;
  const char* id;
  u32 id_length;
  const char* top_frame;
  u32 top_frame_length;
  const char* app_version;
  u32 app_version_length;
};

// Build stamps: empty texts and telemetry left on in this build.
const char* build_engine_version();
const char* build_bundle_id();
const char* build_game_title();
b32 build_telemetry_disabled();

u64 telemetry_machine_id();
// 0 none, 1 the "telemetry_off" marker under the store root, 2 DO_NOT_TRACK.
u32 telemetry_opted_out();
// True when force is set or nobody opted out.
b32 telemetry_allowed(u32 force);

// Reads one environment variable into out (cap bytes); its length, 0 when unset or empty.
typedef u32 (*TelemetryEnvReader)(const char* name, char* out, u32 cap);
// out: the agent's name (32 bytes) then its version (32 bytes), both NUL-terminated.
// scratch (capacity bytes) holds the variables while they are read. Null env reads the process.
b32 telemetry_detect_agent(TelemetryEnvReader env, char* scratch, u32 capacity, char out[64]);

// The payload encoders: the payload's length, 0 when it does not fit.
u32 telemetry_encode_session(u8* buffer, u32 capacity, const TelemetrySessionFields* fields);
u32 telemetry_encode_crash(u8* buffer, u32 capacity, const TelemetryCrashFields* fields);

// Never null for a non-null desc: an inactive client does nothing on every call. A process
// has one client: the latest created and not yet destroyed, which telemetry_pump() drives.
TelemetryClient* telemetry_create(const TelemetryDesc* desc);
TelemetryClient* telemetry_create_with(const TelemetryOptions* options);
b32 telemetry_is_enabled(TelemetryClient* client);
void telemetry_record(TelemetryClient* client, u16 kind, const void* payload, u32 length);
void telemetry_flush(TelemetryClient* client);
void telemetry_begin_session(TelemetryClient* client, const CrashAppInfo* app);
void telemetry_end_session(TelemetryClient* client, i32 exit_value);
// Once per frame: closes a 30-second-old batch and drives the upload of spooled batches.
void telemetry_pump(TelemetryClient* client);
// The same for the process's client (the engine shell's per-frame call).
void telemetry_pump();
void telemetry_destroy(TelemetryClient* client);

// The spool.
void telemetry_spool(TelemetryClient* client, const u8* batch, u32 size);
b32 telemetry_next_upload(TelemetryClient* client);
#define TELEMETRY_UPLOAD_SENT 0u
#define TELEMETRY_UPLOAD_REFUSED 1u
#define TELEMETRY_UPLOAD_RETRY 2u
void telemetry_upload_done(TelemetryClient* client, u32 outcome, i32 status);
void telemetry_prune(const char* folder, u32 max_files, u64 max_bytes);
b32 telemetry_validate_batch(const u8* bytes, u32 size);
void telemetry_clean_leftovers(TelemetryClient* client);
b32 telemetry_owns_batch(const TelemetryClient* client, const char* path);

// Facts for tests and statistics.
u64 telemetry_session_id(const TelemetryClient* client);
u64 telemetry_client_machine_id(const TelemetryClient* client);
// The wait before the next upload attempt, in ms, and the last HTTP status (0 before any).
u32 telemetry_upload_wait_ms(const TelemetryClient* client);
i32 telemetry_last_status(const TelemetryClient* client);
// True while an upload request is in flight.
b32 telemetry_upload_busy(const TelemetryClient* client);
