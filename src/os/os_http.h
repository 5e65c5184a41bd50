// The HTTP/1.1 client: requests and file downloads that the caller starts, polls each frame and
// releases. All network work runs on the network threads; nothing is called back.
#pragma once

#include "base/base.h"

struct OsHttpRequest;
struct OsFileData;
struct Allocator;

// 1 pending, 2 done, 3 failed (OS_REQUEST_*, shared with the asynchronous reads).
typedef u32 OsRequestState;

typedef u32 OsHttpMethod;
enum : u32 {
  OS_HTTP_GET = 0,
  OS_HTTP_POST = 1,
  OS_HTTP_PUT = 2,
  OS_HTTP_DELETE = 3,
  OS_HTTP_PATCH = 4,
  OS_HTTP_HEAD = 5,
};


struct OsHttpHeader {
  const char* name;
  const char* value;
};

struct OsHttpRequestDesc {
  u32 method;
  const char* url;
  const OsHttpHeader* headers;
  u32 header_count;
  const void* body;
  u32 body_size;
  u32 connect_timeout_s;  // 0 means 30
  u32 idle_timeout_s;     // 0 means 30
  // The largest response body the caller takes; 0 means the receive reservation (256 MiB). A
  // body announced or growing past it fails the request with one ERROR line, before more of it
  // is kept.
  u64 max_body_size;
};

struct OsHttpDownloadDesc {
  const char* url;
  const char* path;  // the final file; "<path>.part" holds the body while it arrives
  const OsHttpHeader* headers;
  u32 header_count;
  u32 connect_timeout_s;
  u32 idle_timeout_s;
  b32 resume;
  // With bounded set, a body that would make the file larger than max_size bytes stops the
  // download before the excess is written: the request fails and the ".part" file goes.
  b32 bounded;
  u64 max_size;
};

struct OsHttpProgress {
  u64 received;
  i64 total;  // -1 when unknown
  u64 resumed_from;
};

OsHttpRequest* os_http_start(const OsHttpRequestDesc* desc);
OsHttpRequest* os_http_get(const char* url);
OsHttpRequest* os_http_download(const OsHttpDownloadDesc* desc);
OsHttpRequest* os_http_start_ex(const OsHttpRequestDesc* desc, const char* download_path, b32 resume,
                                u64 resume_offset);
OsRequestState os_http_poll(OsHttpRequest* request);
i32 os_http_status(OsHttpRequest* request);
OsHttpProgress os_http_progress(OsHttpRequest* request);
// Copies the body out and releases the request; 0 for downloads and unfinished requests.
b32 os_http_take_body(OsHttpRequest* request, OsFileData* out, Allocator* allocator);
// True when the request failed because its body was past the description's max_body_size.
b32 os_http_body_refused(OsHttpRequest* request);
void os_http_release(OsHttpRequest* request);
void os_http_cancel(OsHttpRequest* request);

// Content-Range "bytes start-end/total" (total -1 for "*").
struct HttpContentRange {
  i64 start;
  i64 end;
  i64 total;
};
b32 http_parse_content_range(const char* value, u32 length, HttpContentRange* out);

// Stops the network threads and waits for them (at most two seconds each): requests still
// pending stay pending. Runs in the engine's shutdown and, for a process that ends through
// exit, before the TLS library's own exit handler. A later request starts them again.
void os_net_shutdown();

// Test support: trust the certificates of this PEM file in place of the system store.
// Verification itself stays on. Null returns to the system store.
void os_tls_set_ca_file(const char* path);
