// HTTP response handling: head parsing, redirects, keep-alive and body framing over the bytes
// received so far for a request. The request record here holds the fields this logic reads
// and writes; the client's connection work (new connection and name lookup) is reached
// through the restart function it installs.
#pragma once

#include "base/base.h"
#include "os/http_parse.h"

typedef u32 OsHttpBodyFraming;
enum : u32 {
  OS_HTTP_FRAMING_NONE = 0,
  OS_HTTP_FRAMING_CONTENT_LENGTH = 1,
  OS_HTTP_FRAMING_CHUNKED = 2,
  OS_HTTP_FRAMING_UNTIL_CLOSE = 3,
};

enum : u32 {
  OS_HTTP_MAX_RESPONSE_HEADERS = 64,
  OS_HTTP_MAX_STORED_HEADERS = 16,
  OS_HTTP_MAX_REDIRECTS = 5,
};

struct OsHttpRequest;
// Gives the connection a fresh socket and starts the name lookup for the new host.
typedef b32 (*OsHttpRestartFn)(OsHttpRequest* request);

struct OsHttpRequest {
  u32 state;   // atomic OsRequestState: 1 pending, 2 done, 3 failed
  u32 failed;  // atomic; the connection's failed flag
  i32 status;
  char* request_text;  // OS pages of exactly request_length bytes
  u32 request_length;
  i64 last_activity;  // atomic, monotonic ns
  u32 connected;      // atomic

  // Response state.
  u32 headers_parsed;
  u32 header_block_length;
  u32 interim_length;  // bytes of 1xx interim responses skipped before the final one
  OsHttpBodyFraming framing;
  i64 content_length;
  HttpChunkedDecoder chunked;
  u32 chunked_consumed;
  u8* chunked_buffer;
  u64 chunked_committed;
  u64 chunked_reserved;
  u64 decoded_length;
  const u8* body;
  u32 body_size;  // atomic; published before the state
  u64 max_body;   // the largest body kept in memory; 0: no bound but the reservation's
  u32 body_refused;  // atomic; set before the request fails for a body past max_body
  u32 header_count;
  HttpHeaderField headers[OS_HTTP_MAX_RESPONSE_HEADERS];
  u32 keep_alive;
  u32 reused;
  u32 retried_fresh;
  u32 retry_taken;  // atomic

  // Where the request goes and what it sends.
  char host[256];
  u16 port;
  u32 tls;
  char path[2048];
  u32 method;
  u32 redirect_count;
  u8* body_copy;  // OS pages
  u32 body_copy_size;
  u32 stored_header_count;
  char stored_header_names[OS_HTTP_MAX_STORED_HEADERS][64];
  char stored_header_values[OS_HTTP_MAX_STORED_HEADERS][256];
  char lookup_host[256];
  char lookup_port[8];

  // Connection.
  u32 conn_tls;
  char conn_host[256];
  OsHttpRestartFn restart;

  // Download: the body goes to a file instead of memory.
  u32 download;
  u32 body_written;   // bytes at the start of the current body data already written
  i64 bytes_written;  // body bytes written for this response
};

// "GET" for unknown codes.
const char* os_http_method_text(u32 method);

// Runs over the whole response received so far; publishes done, fails or waits for more.
// Chunked bodies are decoded in place in data.
void os_http_on_response(OsHttpRequest* request, u8* data, u32 length, b32 end_of_stream);

// 1 when it took over the response (a new request is under way, or the request failed),
// 0 when the response is final.
b32 os_http_redirect(OsHttpRequest* request, i32 status, u32 header_count);

// The download steps the response logic reaches (the client's download code defines them).
// Decides where the body goes once the final head is parsed; false when the request failed.
b32 os_http_download_begin(OsHttpRequest* request);
b32 os_http_write_part(OsHttpRequest* request, const u8* bytes, u32 count);
void os_http_download_finish(OsHttpRequest* request, b32 success);
void os_http_part_close(OsHttpRequest* request);

// Releases the chunked body buffer.
void os_http_response_free(OsHttpRequest* request);
// Clears the response state (status, head, framing, body, headers) for a new response on the
// same request: a redirect, a retry or a reused record.
void os_http_response_reset(OsHttpRequest* request);
