/*
 * Turns the bytes received so far for a request into a parsed head and then a body, in memory or
 * written to a download's file. The entry point is called again as the buffer grows: the first
 * complete final head is either taken over by a redirect or fixes the framing, and later calls
 * only continue the body. Progress lives in the request (interim_length, chunked_consumed,
 * body_written, decoded_length), so it must be reset before another response is read on the same
 * request. Success is published through state, failure only through the failed flag. A redirect
 * rewrites the target and request text, resets the response and hands over to the restart
 * function.
 */
#include "os/os_http_response.h"

#include <string.h>
#include <strings.h>

#include "lib/format.h"
#include "lib/memory.h"
#include "os/os.h"
#include "os/os_url.h"

namespace {

// Address space only: pages are committed as the decoded body grows. With max_body at 0 this is
// the limit for a chunked body in memory, and it keeps the decoded length within a u32.
const u64 HTTP_CHUNKED_RESERVE = 256ull << 20;

// Raises the flag and leaves state as it is, so a failed response is never marked done here.
void http_fail(OsHttpRequest* request) { __atomic_store_n(&request->failed, 1, __ATOMIC_RELEASE); }

// The body pointer and size are visible before the done state.
void http_publish(OsHttpRequest* request, const u8* body, u32 size) {
  request->body = body;
  __atomic_store_n(&request->body_size, size, __ATOMIC_RELEASE);
  __atomic_store_n(&request->state, 2u, __ATOMIC_RELEASE);
}

// The lengths must agree before the text is compared, otherwise a longer header name that merely
// starts with the wanted one would match.
bool http_name_is(const HttpHeaderField& h, const char* name) {
  u32 len = (u32)strlen(name);
  return h.name_len == len && strncasecmp(h.name, name, len) == 0;
}

// Case-insensitive search for a token anywhere in a header value.
bool http_value_contains(const HttpHeaderField& h, const char* needle) {
  u32 len = (u32)strlen(needle);
  // Written as i + len rather than value_len - len, which would wrap around for a value shorter
  // than the needle.
  for (u32 i = 0; i + len <= h.value_len; ++i)
    if (strncasecmp(h.value + i, needle, len) == 0) return true;
  return false;
}

// Names the stored headers that carry credentials; a redirect to another origin leaves them out of
// the new request.
bool http_is_cross_origin_secret(const char* name) {
  return strcasecmp(name, "authorization") == 0 || strcasecmp(name, "cookie") == 0 ||
         strcasecmp(name, "proxy-authorization") == 0;
}

struct HttpText {
  char* data;
  u64 length;
};

// There is no capacity check here: the caller must size data for everything it will add, as the
// redirect does with its bound.
void http_text_add(HttpText* t, const void* bytes, u64 len) {
  memcpy(t->data + t->length, bytes, len);
  t->length += len;
}

void http_text_cstr(HttpText* t, const char* s) { http_text_add(t, s, strlen(s)); }

void http_text_u64(HttpText* t, u64 v) {
  // The largest u64 has 20 decimal digits, so 24 bytes hold every value.
  char digits[24];
  http_text_add(t, digits, u64_to_decimal(v, digits));
}

// Cuts a text that is too long and still terminates it: a 256-byte field keeps at most 255
// characters. The capacity must be at least 1, since capacity - 1 would wrap at 0.
void http_copy_cstr(char* dst, u32 capacity, const char* src) {
  u32 len = (u32)strlen(src);
  if (len > capacity - 1) len = capacity - 1;
  memcpy(dst, src, len);
  dst[len] = 0;
}

bool http_is_ows(char c) { return c == ' ' || c == '\t'; }

// One member of a comma-separated header list from `from`: [*first, *last) without its blanks;
// the return is where the next member starts (length when none).
u32 http_list_member(const char* value, u32 length, u32 from, u32* first, u32* last) {
  // For " 5 , 7" from 0, stop lands on the comma at 3, the member is [1, 2) and the return is 4;
  // the next call gives [5, 6) and returns the length, 6. A blank member comes back with first
  // equal to last.
  u32 stop = from;
  while (stop < length && value[stop] != ',') ++stop;
  u32 a = from, b = stop;
  while (a < b && http_is_ows(value[a])) ++a;
  while (b > a && http_is_ows(value[b - 1])) --b;
  *first = a;
  *last = b;
  return stop < length ? stop + 1 : length;
}

// A Content-Length value: decimal digits only, or a list of equal ones (a proxy may join
// repeated fields). -2 for anything else: no digits, a sign, a hexadecimal or other suffix,
// a value past i64, or members that differ.
i64 http_content_length_value(const char* value, u32 length) {
  i64 result = -1;
  u32 at = 0;
  // The body runs at least once, so an empty value meets the empty-member test and gives -2. "5,
  // 5" gives 5, while "5, 6" gives -2.
  do {
    u32 first, last;
    at = http_list_member(value, length, at, &first, &last);
    if (first == last) return -2;
    for (u32 i = first; i < last; ++i)
      if (value[i] < '0' || value[i] > '9') return -2;
    i64 member = http_parse_decimal(value + first, last - first);
    // The digits were checked above, so a negative result here means the number could not be
    // represented. The result >= 0 test keeps the first member from being compared with the
    // initial -1.
    if (member < 0 || (result >= 0 && member != result)) return -2;
    result = member;
  } while (at < length);
  return result;
}

// Transfer codings of one Transfer-Encoding field: counts the "chunked" members and tells
// whether any other coding (one this client cannot decode) is listed.
void http_transfer_codings(const HttpHeaderField& h, u32* chunked, bool* unknown) {
  // Both outputs accumulate over repeated fields, so the caller sets them to zero and false once
  // per head. "gzip, chunked" gives a count of 1 with unknown set, and "chunked, chunked" gives 2;
  // the caller accepts neither.
  for (u32 at = 0; at < h.value_len;) {
    u32 first, last;
    at = http_list_member(h.value, h.value_len, at, &first, &last);
    if (first == last) continue;  // empty list members count for nothing
    if (last - first == 7 && strncasecmp(h.value + first, "chunked", 7) == 0) ++*chunked;
    else *unknown = true;
  }
}

// A body past the caller's bound: one line, and the request fails before more of it is kept.
// Announced: the Content-Length said so; else the body grew past the bound as it arrived.
bool http_body_too_large(OsHttpRequest* request, u64 size, bool announced) {
  // A size equal to the bound is still accepted, and a bound of 0 turns the check off.
  if (!request->max_body || size <= request->max_body) return false;
  if (announced)
    QN_LOG_ERROR("os", "http: % announced a body of % bytes for %, more than the % bytes allowed; the response is refused",
                 request->host, size, request->path, request->max_body);
  else
    QN_LOG_ERROR("os", "http: the body of % from % grew past the % bytes allowed; the response is refused",
                 request->path, request->host, request->max_body);
  // Set before the failed flag, so a reader that sees the failure can also tell that size was the
  // cause.
  __atomic_store_n(&request->body_refused, 1u, __ATOMIC_RELEASE);
  http_fail(request);
  return true;
}

// Parses the head once it is complete and sets framing and keep-alive. Returns false when
// the request needs nothing more from this call (waiting, failed or redirected).
bool http_parse_head(OsHttpRequest* request, u8* data, u32 length, b32 end_of_stream) {
  i32 minor = 0, status = 0;
  u32 count = 0;
  for (;;) {
    // interim_length survives between calls, so a skipped interim response is not parsed again.
    // After a 25-byte "100 Continue" and a 200-byte final head, interim_length is 25 and
    // header_block_length is 225, which is where the body starts.
    u32 offset = request->interim_length;
    // The parser takes the capacity and returns the number of headers through the same variable,
    // so it has to be restored on every pass.
    count = OS_HTTP_MAX_RESPONSE_HEADERS;
    i32 r = http_parse_response((const char*)data + offset, length - offset, &minor, &status,
                                request->headers, &count);
    if (r == HTTP_PARSE_INCOMPLETE) {
      // With the stream ended, the rest of the head can no longer arrive, so waiting would never
      // finish.
      if (end_of_stream) http_fail(request);
      return false;
    }
    if (r < 0) {
      http_fail(request);
      return false;
    }
    // 1xx responses are interim (100 Continue, 103 Early Hints): the final one follows.
    if (status >= 100 && status <= 199) {
      request->interim_length = offset + (u32)r;
      continue;
    }
    request->header_block_length = offset + (u32)r;
    break;
  }
  request->header_count = count;
  request->status = status;
  __atomic_store_n(&request->headers_parsed, 1u, __ATOMIC_RELEASE);

  // Redirects go first, so the body of a followed redirect neither reaches the download file nor
  // has its framing judged.
  if (os_http_redirect(request, status, count)) return false;
  if (request->download && !os_http_download_begin(request)) return false;

  bool close = false, length_seen = false, coded = false, unknown_coding = false;
  u32 chunked_count = 0;
  const HttpHeaderField* coding = nullptr;
  for (u32 i = 0; i < count; ++i) {
    const HttpHeaderField& h = request->headers[i];
    if (http_name_is(h, "transfer-encoding")) {
      coded = true;
      coding = &h;
      http_transfer_codings(h, &chunked_count, &unknown_coding);
    } else if (http_name_is(h, "content-length")) {
      // A negative or contradicting length leaves no way to tell where the body ends.
      i64 value = http_content_length_value(h.value, h.value_len);
      // Repeated fields are accepted only when they agree. length_seen is needed because
      // content_length starts at -1, which would differ from the first valid value.
      if (value == -2 || (length_seen && value != request->content_length)) {
        QN_LOG_ERROR("os", "http: % answered with a malformed Content-Length '%'; the response is refused",
                     request->host, fa_str(h.value, h.value_len));
        http_fail(request);
        return false;
      }
      request->content_length = value;
      length_seen = true;
    } else if (http_name_is(h, "connection")) {
      if (http_value_contains(h, "close")) close = true;
    }
  }
  // Method 5 is HEAD: its headers may announce a length although no body follows, so waiting for
  // those bytes would stall.
  bool no_body = status == 204 || status == 304 || request->method == 5;
  // The only coding decoded here is one final "chunked"; a body in any other coding would be
  // handed over still encoded, or framed wrongly.
  bool chunked = coded && chunked_count == 1 && !unknown_coding;
  if (coded && !chunked && !no_body) {
    QN_LOG_ERROR("os",
                 "http: % answered with the transfer coding '%', which this client does not decode; the response "
                 "is refused",
                 request->host, fa_str(coding->value, coding->value_len));
    http_fail(request);
    return false;
  }
  // A connection is reused only when the end of the body can be found without closing it. HTTP/1.0
  // answers are not kept, even if they ask for it.
  request->keep_alive =
      (minor >= 1 && !close && (no_body || chunked || request->content_length >= 0)) ? 1 : 0;
  if (no_body) {
    request->framing = OS_HTTP_FRAMING_NONE;
  } else if (chunked) {
    // Chunked is tested before the length, so a Content-Length sent along with it does not set the
    // framing.
    request->framing = OS_HTTP_FRAMING_CHUNKED;
    // A buffer left from an earlier response on this request is used again, because the reset does
    // not release it. Downloads decode in the receive buffer and write straight to the file.
    if (!request->download && !request->chunked_buffer) {
      request->chunked_buffer = (u8*)os_reserve(HTTP_CHUNKED_RESERVE);
      if (!request->chunked_buffer) {
        http_fail(request);
        return false;
      }
      request->chunked_reserved = HTTP_CHUNKED_RESERVE;
      request->chunked_committed = 0;
    }
  } else if (request->content_length >= 0) {
    request->framing = OS_HTTP_FRAMING_CONTENT_LENGTH;
    // The announced size is refused before the body is collected. A download is not held to
    // max_body.
    if (!request->download && http_body_too_large(request, (u64)request->content_length, true)) return false;
  } else {
    request->framing = OS_HTTP_FRAMING_UNTIL_CLOSE;
  }
  return true;
}

// Writes body bytes of a download; a failed write closes the file and fails the request.
bool http_write_body(OsHttpRequest* request, const u8* bytes, u64 count) {
  if (count == 0) return true;
  if (!os_http_write_part(request, bytes, (u32)count)) {
    os_http_part_close(request);
    return false;
  }
  request->bytes_written += (i64)count;
  return true;
}

// The download branches: the same framing, the body to the file.
void http_download_body(OsHttpRequest* request, u8* data, u32 length, b32 end_of_stream) {
  u32 head = request->header_block_length;
  u32 available = length - head;
  u8* first = data + head;
  switch (request->framing) {
    case OS_HTTP_FRAMING_NONE:
      os_http_download_finish(request, 1);
      return;
    case OS_HTTP_FRAMING_CONTENT_LENGTH: {
      // body_written counts within the current buffer and bytes_written over the whole response,
      // so they differ once written bytes have been dropped from the buffer. With a length of 100,
      // 60 written and 50 fresh bytes, wanted is 40 and the 10 surplus bytes stay out of the file.
      u64 fresh = available - request->body_written;
      u64 wanted = (u64)(request->content_length - request->bytes_written);
      u64 n = fresh < wanted ? fresh : wanted;
      if (!http_write_body(request, first + request->body_written, n)) return;
      request->body_written += (u32)n;
      // This also completes a body of length 0 on the first call, where nothing is written.
      if (request->bytes_written == request->content_length) {
        os_http_download_finish(request, 1);
      } else if (end_of_stream) {
        os_http_part_close(request);
        http_fail(request);
      }
      return;
    }
    case OS_HTTP_FRAMING_CHUNKED: {
      if (available > request->chunked_consumed) {
        char* fresh = (char*)first + request->chunked_consumed;
        u64 n = available - request->chunked_consumed;
        // n goes in as the count of raw bytes and comes out as the count of decoded ones, which
        // now start at fresh.
        i32 r = http_decode_chunked(&request->chunked, fresh, &n);
        if (r < 0) {
          os_http_part_close(request);
          http_fail(request);
          return;
        }
        if (!http_write_body(request, (const u8*)fresh, n)) return;
        // Counts raw bytes, not decoded ones. The decoder has overwritten this stretch in place,
        // so reading it a second time would corrupt the body.
        request->chunked_consumed = available;
        if (r == 1) {
          os_http_download_finish(request, 1);
          return;
        }
      }
      // Reached only when the final chunk has not been seen, so the end of the stream means a
      // truncated body.
      if (end_of_stream) {
        os_http_part_close(request);
        http_fail(request);
      }
      return;
    }
    default: {
      u64 n = available - request->body_written;
      if (!http_write_body(request, first + request->body_written, n)) return;
      request->body_written += (u32)n;
      // Without a length or chunks, the closing of the connection is the only mark of the end, so
      // here it means success.
      if (end_of_stream) os_http_download_finish(request, 1);
      return;
    }
  }
}

}  // namespace

// Keeps the chunked buffer with its committed pages, the size bound and the target. A
// decoded_length of 0 makes the next chunked body overwrite the old one from the start.
void os_http_response_reset(OsHttpRequest* request) {
  request->status = -1;
  request->headers_parsed = 0;
  request->header_block_length = 0;
  request->interim_length = 0;
  request->framing = OS_HTTP_FRAMING_NONE;
  request->content_length = -1;
  memset(&request->chunked, 0, sizeof(request->chunked));
  request->chunked_consumed = 0;
  request->decoded_length = 0;
  request->body = nullptr;
  __atomic_store_n(&request->body_refused, 0u, __ATOMIC_RELAXED);
  // Relaxed: readers look at body_size only after acquiring the done state, which the publish
  // stores (release) after the body; a reset comes before any publish of the new response.
  __atomic_store_n(&request->body_size, 0u, __ATOMIC_RELAXED);
  request->header_count = 0;
  request->keep_alive = 0;
  request->body_written = 0;
  request->bytes_written = 0;
}

const char* os_http_method_text(u32 method) {
  // The positions are the method codes: a redirect sets 0 for GET, and 5 is tested as HEAD, so
  // reordering the table would break both.
  static const char* const texts[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"};
  return method < 6 ? texts[method] : "GET";
}

// data must hold the head at its front on every call, since the body is found at
// header_block_length.
void os_http_on_response(OsHttpRequest* request, u8* data, u32 length, b32 end_of_stream) {
  if (!request->headers_parsed && !http_parse_head(request, data, length, end_of_stream)) return;

  if (request->download) {
    http_download_body(request, data, length, end_of_stream);
    return;
  }
  u32 head = request->header_block_length;
  u32 available = length - head;
  const u8* first = data + head;
  switch (request->framing) {
    case OS_HTTP_FRAMING_NONE:
      http_publish(request, first, 0);
      return;
    case OS_HTTP_FRAMING_CONTENT_LENGTH:
      if ((u64)available >= (u64)request->content_length) {
        // The cast loses nothing, because the length is no larger than available, itself a u32.
        // Bytes past the announced length are left out of the body.
        http_publish(request, first, (u32)request->content_length);
      } else if (end_of_stream) {
        http_fail(request);
      }
      return;
    case OS_HTTP_FRAMING_CHUNKED: {
      // With 500 bytes available and 300 consumed, decoding starts at raw offset 300 with n = 200.
      // If 190 bytes come out, decoded_length grows by 190 and chunked_consumed becomes 500.
      if (available > request->chunked_consumed) {
        char* fresh = (char*)data + head + request->chunked_consumed;
        u64 n = available - request->chunked_consumed;
        i32 r = http_decode_chunked(&request->chunked, fresh, &n);
        if (r < 0) {
          http_fail(request);
          return;
        }
        u64 needed = request->decoded_length + n;
        if (http_body_too_large(request, needed, false)) return;
        // The pages must be committed before the copy, as reserved memory cannot be written. The
        // commit grows in steps of up to 1 MiB, so many small chunks share one call to the system.
        if (needed > request->chunked_reserved ||
            !os_commit_grow(request->chunked_buffer, request->chunked_reserved,
                            &request->chunked_committed, needed)) {
          http_fail(request);
          return;
        }
        memcpy(request->chunked_buffer + request->decoded_length, fresh, n);
        request->decoded_length = needed;
        request->chunked_consumed = available;
        if (r == 1) {
          http_publish(request, request->chunked_buffer, (u32)request->decoded_length);
          return;
        }
      }
      if (end_of_stream) http_fail(request);
      return;
    }
    default:
      // Checked on each call, so an endless body is refused as soon as it passes the bound instead
      // of when the stream closes.
      if (http_body_too_large(request, available, false)) return;
      if (end_of_stream) http_publish(request, first, available);
      return;
  }
}

// Builds the new request in a scratch arena and changes the target only once its text has been
// allocated. A redirect status without a usable Location returns 0, and the caller gets that
// response as the final one.
b32 os_http_redirect(OsHttpRequest* request, i32 status, u32 header_count) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return 0;
  if (header_count == 0) return 0;
  const HttpHeaderField* location = nullptr;
  for (u32 i = 0; i < header_count; ++i)
    if (http_name_is(request->headers[i], "location")) location = &request->headers[i];
  if (!location || location->value_len == 0) return 0;

  // The fixed part covers the 256-byte host, the 4096-byte path and the text's headers, about 5 KB
  // at most; the multiples cover the body and the Location.
  u64 reserve = 3ull * request->body_copy_size + 2ull * location->value_len + 65536;
  Arena* arena = arena_create(reserve, 65536);
  if (!arena) return 0;
  Allocator scratch;
  arena_allocator(&scratch, arena);
  char* loc = (char*)arena_push(arena, location->value_len + 1, 1, 0);
  memcpy(loc, location->value, location->value_len);
  loc[location->value_len] = 0;

  i32 tls = 0;
  u16 port = 0;
  char* host = (char*)arena_push(arena, 256, 1, 0);
  char* path = (char*)arena_push(arena, 4096, 1, 0);
  // A relative Location is resolved against the host, port and path of the request just answered,
  // so those fields must still hold the old target.
  if (!os_url_resolve(loc, (i32)request->conn_tls, request->conn_host, request->port,
                      request->path, &scratch, &tls, host, 256, &port, path, 4096)) {
    arena_destroy(arena);
    return 0;
  }
  // Leaving TLS would send the rest of the exchange, and whatever the caller trusts it with,
  // in the clear.
  if (request->conn_tls && !tls) {
    QN_LOG_ERROR("os", "http: % redirected from https to http (%); the redirect is refused", request->conn_host, loc);
    arena_destroy(arena);
    http_fail(request);
    return 1;
  }
  // Tested before the increment: five redirects are followed and the sixth fails the request.
  if (request->redirect_count >= OS_HTTP_MAX_REDIRECTS) {
    arena_destroy(arena);
    http_fail(request);
    return 1;
  }
  request->redirect_count += 1;

  // A change of scheme, port or host counts, so another port on the same host also loses the
  // credentials. This has to be worked out before the connection fields are overwritten below.
  bool cross_origin =
      (u32)tls != request->conn_tls || port != request->port || strcmp(host, request->conn_host) != 0;
  // Compared by text because an unknown method code is sent as GET and must be treated as one.
  bool is_get_or_head = strcmp(os_http_method_text(request->method), "GET") == 0 || request->method == 5;
  bool resend_body = request->body_copy_size > 0;
  // A POST answered with 302 becomes a GET without its body; with 307 or 308 the method and body
  // are sent again unchanged.
  if (status == 303 || ((status == 301 || status == 302) && !is_get_or_head)) {
    request->method = 0;
    resend_body = false;
  }

  String host_header = os_url_host_header(&scratch, host, port, tls);
  // Must cover every append below, since those are unchecked. A stored header takes at most 63 + 2
  // + 255 + 2 = 322 of its 324 bytes, and the closing fixed headers take 66 of their 96.
  u64 bound = 64 + strlen(path) + host_header.len +
              OS_HTTP_MAX_STORED_HEADERS * (64 + 256 + 4) + 64 + 96 +
              (resend_body ? request->body_copy_size : 0);
  HttpText text = {(char*)arena_push(arena, bound, 1, 0), 0};
  http_text_cstr(&text, os_http_method_text(request->method));
  http_text_cstr(&text, " ");
  http_text_cstr(&text, path);
  http_text_cstr(&text, " HTTP/1.1\r\nHost: ");
  http_text_add(&text, host_header.value, host_header.len);
  http_text_cstr(&text, "\r\n");
  u32 stored = request->stored_header_count < OS_HTTP_MAX_STORED_HEADERS
                   ? request->stored_header_count
                   : OS_HTTP_MAX_STORED_HEADERS;
  for (u32 i = 0; i < stored; ++i) {
    const char* name = request->stored_header_names[i];
    if (cross_origin && http_is_cross_origin_secret(name)) continue;
    http_text_add(&text, name, strnlen(name, 63));
    http_text_cstr(&text, ": ");
    http_text_add(&text, request->stored_header_values[i], strnlen(request->stored_header_values[i], 255));
    http_text_cstr(&text, "\r\n");
  }
  if (resend_body) {
    http_text_cstr(&text, "Content-Length: ");
    http_text_u64(&text, request->body_copy_size);
    http_text_cstr(&text, "\r\n");
  }
  http_text_cstr(&text, "User-Agent: qn-engine/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n");
  if (resend_body) http_text_add(&text, request->body_copy, request->body_copy_size);

  // Sized exactly, because the text is later released with request_length as its size. The old
  // text is kept until this allocation has succeeded.
  char* pages = (char*)os_alloc(text.length);
  if (!pages) {
    arena_destroy(arena);
    http_fail(request);
    return 1;
  }
  memcpy(pages, text.data, text.length);
  if (request->request_text) os_release(request->request_text, request->request_length);
  request->request_text = pages;
  request->request_length = (u32)text.length;

  request->conn_tls = (u32)tls;
  http_copy_cstr(request->conn_host, sizeof(request->conn_host), host);
  http_copy_cstr(request->host, sizeof(request->host), host);
  http_copy_cstr(request->path, sizeof(request->path), path);
  request->port = port;
  request->tls = (u32)tls;
  http_copy_cstr(request->lookup_host, sizeof(request->lookup_host), host);
  HttpText port_text = {request->lookup_port, 0};
  http_text_u64(&port_text, port);
  // A port has at most five digits, so the terminator fits in the 8 bytes.
  request->lookup_port[port_text.length] = 0;

  request->reused = 0;
  request->retried_fresh = 0;
  __atomic_store_n(&request->retry_taken, 0u, __ATOMIC_RELAXED);
  // Must come before the restart, or the new answer would be read with the old head and framing.
  os_http_response_reset(request);
  // host, path and the text live in this arena, so it can go only after they have been copied out.
  arena_destroy(arena);

  __atomic_store_n(&request->connected, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&request->last_activity, (i64)os_now_ns(), __ATOMIC_RELEASE);
  // A failed restart still returns 1: the old response has been cleared and must not be treated as
  // final.
  if (!request->restart || !request->restart(request)) http_fail(request);
  return 1;
}

// Releases the whole reservation, not just the committed part. Clearing the pointer makes a second
// call harmless and lets a later chunked response reserve a new buffer.
void os_http_response_free(OsHttpRequest* request) {
  if (request->chunked_buffer) os_release(request->chunked_buffer, request->chunked_reserved);
  request->chunked_buffer = nullptr;
  request->chunked_reserved = 0;
  request->chunked_committed = 0;
}
