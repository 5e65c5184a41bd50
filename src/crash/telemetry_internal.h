// The telemetry client's record, shared by the batch and the spool halves.
#pragma once

#include "base/base.h"
#include "lib/memory.h"

struct OsHttpRequest;

#define TELEMETRY_RING_SLOTS 4u
#define TELEMETRY_PATH_BUFFER 1280u

struct TelemetryClient {
  Arena* arena;
  Allocator allocator;
  b32 active;
  b32 memory_only;
  u8 build_kind, kind2;
  u64 engine_sha;
  u64 machine_id;
  u64 session_id;
  u64 reserved;
  char* events_url;
  char* bearer;
  char* spool_dir;
  char* sent_dir;
  char* tag;  // "-<engine_sha as 16 hexadecimal digits>-"
  u32 spool_limit;
  // The open batch.
  u8* batch;
  u32 used;
  u32 event_count;
  b32 overflow;
  b32 batch_open;
  u64 batch_start_ms;
  u64 batch_start_ns;
  u32 sequence;
  // Memory ring.
  u8* ring[TELEMETRY_RING_SLOTS];
  u32 ring_size[TELEMETRY_RING_SLOTS];
  u32 ring_head, ring_count;
  // Upload.
  OsHttpRequest* request;
  u8* body;
  u32 body_size;
  char* claim_path;  // TELEMETRY_PATH_BUFFER bytes; empty when none
  char* spool_path;
  u64 last_attempt_ns;
  u32 wait_ms;
  u32 backoff_ms;
  i32 last_status;
  b32 first_attempt;
  u64 session_start_ns;
};

// Called by telemetry_destroy: the process has no client afterwards.
void telemetry_forget(TelemetryClient* client);
