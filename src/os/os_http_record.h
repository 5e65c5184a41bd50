// The HTTP client's request record: the response record first, then the client's own fields
// and the connection. It lives in OS pages the pool entity (kind 5) points to. Internal to the
// platform layer.
#pragma once

#include <pthread.h>

#include "base/base.h"
#include "os/os.h"
#include "os/os_http.h"
#include "os/os_http_response.h"
#include "os/os_net.h"

struct OsHttpRecord {
  OsHttpRequest request;  // first: an OsHttpRequest* is the record's address
  OsEntity* entity;
  u32 connect_timeout_s;
  u32 idle_timeout_s;
  i64 started_ns;  // the overall deadline counts from here, redirects and retries included
  u32 cancelled;   // atomic
  u32 released;    // atomic
  u32 pooled;
  u32 handed_over;  // the request text was queued on the current connection

  // Download file.
  u32 body_to_file;
  u32 file_closed;
  i64 file;  // -1 when none
  u32 resume_asked;
  i64 resume_offset;
  i64 resumed_from;
  u32 resume_refused;
  u32 bounded;
  u64 max_size;  // the largest final file a bounded download may make
  char final_path[1024];
  char part_path[1024];
  pthread_mutex_t file_lock;
  // Progress as the caller reads it, without a lock: published by the network thread.
  u64 progress_received;  // atomic
  i64 progress_total;     // atomic
  u64 progress_resumed;   // atomic

  OsNetConn conn;
  OsHttpRecord* next_free;  // records are kept for reuse, so a stale pointer reads zeros
};

// The common start, with the size bound of a download (bounded 0: none).
OsHttpRequest* os_http_start_bounded(const OsHttpRequestDesc* desc, const char* download_path, b32 resume,
                                     u64 resume_offset, b32 bounded, u64 max_size);
// The record behind a request pointer, or null when the pointer is not a live request.
OsHttpRecord* os_http_record(OsHttpRequest* request);
void os_http_fail(OsHttpRequest* request);
// Writes the request text for a description to out (null measures); returns its length.
u64 os_http_request_text(const OsHttpRequestDesc* desc, const char* path, const char* host, u16 port, u32 tls,
                         char* out);
// Drops body bytes a download already wrote, keeping the head at the front of the buffer.
void os_http_discard_written(OsHttpRequest* request, u8* buffer, u32* length);
