// Resumable downloads: the 2xx body of a GET goes to "<path>.part" as it arrives and only a
// complete body is moved over the final path; with resume, an existing ".part" file is
// continued through a Range request whose answer is checked before a byte is appended.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/log.h"
#include "os/os_file.h"
#include "os/os_http_record.h"

namespace {

// Largest count handed to one write call: 600000 bytes go out as 262144, 262144 and 75712.
const u32 HTTP_WRITE_PIECE = 262144;

// The lengths are compared first, so the stored name needs no terminator and a longer name with
// the same start doesn't match. Case is ignored, as HTTP asks.
bool name_is(const HttpHeaderField& h, const char* name) {
  u32 len = (u32)strlen(name);
  return h.name_len == len && strncasecmp(h.name, name, len) == 0;
}

// When a header is repeated the last one wins; null means it is absent.
const HttpHeaderField* last_header(OsHttpRequest* q, const char* name) {
  const HttpHeaderField* found = nullptr;
  for (u32 i = 0; i < q->header_count; ++i)
    if (name_is(q->headers[i], name)) found = &q->headers[i];
  return found;
}

// 1 to 18 decimal digits; a 19th digit fails.
bool read_number(const char* s, u32 length, u32* at, i64* out) {
  i64 v = 0;
  u32 digits = 0;
  while (*at < length && s[*at] >= '0' && s[*at] <= '9') {
    // Eighteen digits stay below 10^18, so the sum can't overflow an i64 and needs no other check.
    if (++digits > 18) return false;
    v = v * 10 + (s[*at] - '0');
    ++*at;
  }
  *out = v;
  return digits > 0;
}

// Unless resume was asked and not refused, a closed ".part" file goes.
void delete_part_unless_kept(OsHttpRecord* r) {
  if (!r->resume_asked || r->resume_refused) os_file_delete(r->part_path);
}

// What os_http_progress reads; count is the number of bytes being added to the response's.
void publish_progress(OsHttpRecord* r, u64 count) {
  // With resumed_from 1000, a content length of 500, 200 bytes written and a count of 100, the
  // total is 1500 and received is 1300. Without a content length the total is -1, for unknown.
  OsHttpRequest* q = &r->request;
  u64 from = r->resumed_from > 0 ? (u64)r->resumed_from : 0;
  i64 total = q->framing == OS_HTTP_FRAMING_CONTENT_LENGTH ? (i64)from + q->content_length : -1;
  __atomic_store_n(&r->progress_resumed, from, __ATOMIC_RELAXED);
  __atomic_store_n(&r->progress_total, total, __ATOMIC_RELAXED);
  // Stored last and with release, so a reader that acquires this value also sees the two stores
  // above.
  __atomic_store_n(&r->progress_received, from + (u64)q->bytes_written + count, __ATOMIC_RELEASE);
}

// The caller holds file_lock. file_closed is set even if no file was ever open, which stops
// os_http_download_begin from opening one later.
void close_file_locked(OsHttpRecord* r) {
  if (r->file >= 0) close((i32)r->file);
  r->file = -1;
  r->file_closed = 1;
}

// Ends a download for good: the file closes and the ".part" goes, resume or not, so the next
// attempt starts over.
void drop_part(OsHttpRecord* r) {
  r->resume_refused = 1;
  pthread_mutex_lock(&r->file_lock);
  close_file_locked(r);
  os_file_delete(r->part_path);
  pthread_mutex_unlock(&r->file_lock);
  os_net_entity_fail(&r->request);
}

// A bounded download whose file would grow to final_size bytes: true, with the request failed
// and the ".part" file gone, once that is past the bound. The caller's progress shows the size
// that crossed it, as the total when the server announced it, else as the bytes received.
bool past_bound(OsHttpRecord* r, u64 final_size, bool announced) {
  // The bound itself is allowed: with max_size 1000, 1000 bytes pass and 1001 fail.
  if (!r->bounded || final_size <= r->max_size) return false;
  if (announced) __atomic_store_n(&r->progress_total, (i64)final_size, __ATOMIC_RELAXED);
  else __atomic_store_n(&r->progress_received, final_size, __ATOMIC_RELAXED);
  QN_LOG_ERROR("os", "http: the body for % exceeds the % bytes allowed; the download is stopped", r->final_path,
               r->max_size);
  drop_part(r);
  return true;
}

}  // namespace

// Accepts "bytes 500-999/2000" as start 500, end 999, total 2000; a "*" for the total gives -1. On
// failure out is left untouched, because the values are gathered in a local first.
b32 http_parse_content_range(const char* value, u32 length, HttpContentRange* out) {
  if (!value || !out) return 0;
  u32 at = 0;
  while (at < length && (value[at] == ' ' || value[at] == '\t')) ++at;
  // at never passes length, so the subtraction can't wrap, and the length test must come first to
  // keep value[at + 5] in range.
  if (length - at < 6 || strncasecmp(value + at, "bytes", 5) != 0 || value[at + 5] != ' ') return 0;
  at += 6;
  HttpContentRange r;
  if (!read_number(value, length, &at, &r.start)) return 0;
  if (at >= length || value[at] != '-') return 0;
  ++at;
  if (at >= length) return 0;
  if (!read_number(value, length, &at, &r.end)) return 0;
  if (at >= length || value[at] != '/') return 0;
  ++at;
  if (r.end < r.start) return 0;
  if (at < length && value[at] == '*') {
    r.total = -1;
    ++at;
  } else {
    // end is the index of the last byte, counted from zero, so the total must be larger:
    // 0-999/1000 passes, 0-999/999 fails.
    if (!read_number(value, length, &at, &r.total) || r.total <= r.end) return 0;
  }
  while (at < length && (value[at] == ' ' || value[at] == '\t')) ++at;
  if (at != length) return 0;
  *out = r;
  return 1;
}

OsHttpRequest* os_http_download(const OsHttpDownloadDesc* desc) {
  if (!desc || !desc->url || !desc->url[0] || !desc->path || !desc->path[0]) return nullptr;
  // Room for ".part" and its terminator in a 1024-byte buffer: the longest path accepted is 1018
  // characters.
  if (strlen(desc->path) + 5 >= 1024) return nullptr;
  OsHttpRequestDesc get = {};
  get.method = OS_HTTP_GET;
  get.url = desc->url;
  get.headers = desc->headers;
  get.header_count = desc->header_count;
  get.connect_timeout_s = desc->connect_timeout_s;
  get.idle_timeout_s = desc->idle_timeout_s;

  u64 offset = 0;
  if (desc->resume) {
    char part[1024];
    u32 n = (u32)strlen(desc->path);
    memcpy(part, desc->path, n);
    memcpy(part + n, ".part", 6);
    // A missing or empty ".part", or a directory of that name, leaves offset at 0, and the request
    // goes out as a plain GET with no Range.
    OsFileAttributeData attributes;
    if (os_stat_path(part, &attributes) && !(attributes.attributes & OS_FILE_ATTRIBUTE_DIRECTORY))
      offset = attributes.size;
  }
  OsHttpHeader headers[OS_HTTP_MAX_STORED_HEADERS + 1];
  char range[48];
  if (offset > 0) {
    // The array has one slot more than the stored maximum, so a full set of caller headers still
    // leaves room for Range.
    if (desc->header_count >= OS_HTTP_MAX_STORED_HEADERS + 1) return nullptr;
    for (u32 i = 0; i < desc->header_count; ++i) headers[i] = desc->headers[i];
    // An open-ended range: an offset of 1000 gives "bytes=1000-", everything from the first byte
    // not yet held.
    qn_format(range, sizeof range, "bytes=%-", offset);
    headers[desc->header_count] = {"Range", range};
    get.headers = headers;
    get.header_count = desc->header_count + 1;
  }
  return os_http_start_bounded(&get, desc->path, desc->resume, offset, desc->bounded, desc->max_size);
}

// Anything that is not a known download reads as 0 received, total unknown, nothing resumed.
OsHttpProgress os_http_progress(OsHttpRequest* request) {
  OsHttpProgress p = {0, -1, 0};
  OsHttpRecord* r = os_http_record(request);
  if (!r || !request->download) return p;
  p.received = __atomic_load_n(&r->progress_received, __ATOMIC_ACQUIRE);
  p.total = __atomic_load_n(&r->progress_total, __ATOMIC_RELAXED);
  p.resumed_from = __atomic_load_n(&r->progress_resumed, __ATOMIC_RELAXED);
  return p;
}

// Decides from the status and headers where the body goes, and opens the file before any of it is
// written. Returns 0 when the download can't go on.
b32 os_http_download_begin(OsHttpRequest* request) {
  OsHttpRecord* r = (OsHttpRecord*)request;
  i32 status = request->status;
  r->body_to_file = status >= 200 && status <= 299;
  // The server can't serve the range, so the old ".part" is of no use. Marking the resume refused
  // lets the later clean-up delete it, and the next attempt starts from zero.
  if (r->resume_offset != 0 && status == 416) r->resume_refused = 1;
  if (!r->body_to_file) return 1;

  // Only 206 continues the file. A 200 to a Range request carries the whole body, so the ".part"
  // is truncated and written from the start.
  b32 resuming = r->resume_offset != 0 && status == 206;
  if (resuming) {
    const HttpHeaderField* range = last_header(request, "content-range");
    const HttpHeaderField* length = last_header(request, "content-length");
    HttpContentRange cr;
    // The range must start exactly where the file ends, and a content length, if sent, must equal
    // the inclusive span: 1000-1499 needs 500.
    b32 accepted = range && http_parse_content_range(range->value, range->value_len, &cr) &&
                   cr.start == r->resume_offset &&
                   (!length || http_parse_decimal(length->value, length->value_len) == cr.end - cr.start + 1);
    if (!accepted) {
      char value[256];
      // The header value is cut to 255 bytes and terminated here for the log.
      u32 n = range ? (range->value_len < 255 ? range->value_len : 255) : 0;
      if (n) memcpy(value, range->value, n);
      value[n] = 0;
      QN_LOG_ERROR("os", "http: % answered a resume from % with another range (%)", r->final_path,
                   r->resume_offset, value);
      drop_part(r);
      return 0;
    }
  }
  // A length that is past the bound already is refused before a byte is written.
  const HttpHeaderField* length = last_header(request, "content-length");
  // A negative value skips the early check; os_http_write_part then enforces the bound as bytes
  // arrive.
  i64 announced = length ? http_parse_decimal(length->value, length->value_len) : -1;
  if (announced >= 0 && past_bound(r, (resuming ? (u64)r->resume_offset : 0) + (u64)announced, true)) return 0;

  pthread_mutex_lock(&r->file_lock);
  if (r->file_closed) {  // a cancel or time-out came first
    pthread_mutex_unlock(&r->file_lock);
    return 0;
  }
  b32 changed = 0;
  i32 error = 0;
  // Resuming leaves out O_CREAT and O_TRUNC: a vanished ".part" must fail rather than become a new
  // file that lacks its beginning.
  i32 fd = open(r->part_path, resuming ? (O_WRONLY | O_CLOEXEC) : (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC), 0644);
  if (fd < 0) {
    error = errno;
  } else if (resuming) {
    struct stat st;
    // The size may have changed since the offset was taken, and appending then would leave a gap
    // or an overlap. The seek is needed because the file isn't opened with O_APPEND.
    if (fstat(fd, &st) != 0 || st.st_size != r->resume_offset || lseek(fd, 0, SEEK_END) != r->resume_offset) {
      close(fd);
      fd = -1;
      changed = 1;
    } else {
      r->resumed_from = r->resume_offset;
    }
  } else {
    r->resumed_from = 0;
  }
  if (fd >= 0) {
    r->file = fd;
    pthread_mutex_unlock(&r->file_lock);
    publish_progress(r, 0);
    return 1;
  }
  // A ".part" that can't be continued is deleted, so the next attempt starts over.
  if (resuming || changed) {
    r->resume_refused = 1;
    os_file_delete(r->part_path);
  }
  pthread_mutex_unlock(&r->file_lock);
  if (changed) QN_LOG_ERROR("os", "http: % changed while its resume was asked for", r->part_path);
  else QN_LOG_ERROR("os", "http: can't % % (os error %)", resuming ? "continue" : "create", r->part_path, error);
  os_net_entity_fail(request);
  return 0;
}

// Returns 1 also for bytes that don't go to a file, such as an error page's body; 0 means the
// request has been failed.
b32 os_http_write_part(OsHttpRequest* request, const u8* bytes, u32 count) {
  OsHttpRecord* r = (OsHttpRecord*)request;
  if (!r->body_to_file || r->file_closed) return 1;
  u64 from = r->resumed_from > 0 ? (u64)r->resumed_from : 0;
  // Checked before writing, so the file never grows past the bound. bytes_written doesn't include
  // count yet.
  if (past_bound(r, from + (u64)request->bytes_written + count, false)) return 0;
  pthread_mutex_lock(&r->file_lock);
  b32 ok = 1;
  i32 error = 0;
  // Tested again under the lock, since a close may have come in since the first test.
  if (!r->file_closed && r->file >= 0) {
    for (u32 at = 0; at < count;) {
      u32 piece = count - at < HTTP_WRITE_PIECE ? count - at : HTTP_WRITE_PIECE;
      ssize_t n = write((i32)r->file, bytes + at, piece);
      if (n < 0 && errno == EINTR) continue;
      // A short write sets no errno, so it is reported as a full disk.
      if (n != (ssize_t)piece) {
        error = n < 0 ? errno : ENOSPC;
        ok = 0;
        break;
      }
      at += piece;
    }
  }
  pthread_mutex_unlock(&r->file_lock);
  if (!ok) {
    QN_LOG_ERROR("os", "http: can't write % (os error %)", r->part_path, error);
    os_net_entity_fail(request);
    return 0;
  }
  publish_progress(r, count);
  return 1;
}

// Syncs, closes, moves, then publishes the outcome. If the file was already closed by another
// path, it changes nothing, the request's state included.
void os_http_download_finish(OsHttpRequest* request, b32 success) {
  OsHttpRecord* r = (OsHttpRecord*)request;
  pthread_mutex_lock(&r->file_lock);
  if (r->file_closed) {
    pthread_mutex_unlock(&r->file_lock);
    return;
  }
  b32 synced = 1;
  // Synced before the move, so the final path doesn't come to name data that has not reached the
  // disk.
  if (r->file >= 0 && success && r->body_to_file) synced = fsync((i32)r->file) == 0;
  close_file_locked(r);
  b32 moved = 0;
  if (success && r->body_to_file) {
    moved = synced && os_file_move(r->part_path, r->final_path);
    if (!moved)
      QN_LOG_ERROR("os", "http: can't move % to % (os error %)", r->part_path, r->final_path, errno);
  }
  if (!moved) delete_part_unless_kept(r);
  pthread_mutex_unlock(&r->file_lock);
  publish_progress(r, 0);
  // A response outside 2xx still ends as done, with the final path untouched. Progress is
  // published before this release store, so whoever acquires the done state sees the final counts.
  if (success && (!r->body_to_file || moved)) {
    __atomic_store_n(&request->state, (u32)OS_REQUEST_DONE, __ATOMIC_RELEASE);
  } else {
    os_net_entity_fail(request);
  }
}

// For a download that ends without os_http_download_finish; after that, or on a second call,
// file_closed makes it do nothing.
void os_http_part_close(OsHttpRequest* request) {
  OsHttpRecord* r = (OsHttpRecord*)request;
  pthread_mutex_lock(&r->file_lock);
  if (!r->file_closed) {
    close_file_locked(r);
    delete_part_unless_kept(r);
  }
  pthread_mutex_unlock(&r->file_lock);
}

// Drops body bytes already handled, so the buffer needn't hold the whole body. With a 200-byte
// head, 1000 handled and 1500 in the buffer, the last 300 move to offset 200 and the length
// becomes 500.
void os_http_discard_written(OsHttpRequest* request, u8* buffer, u32* length) {
  if (!request->headers_parsed) return;
  // For a chunked body the count must include the chunk framing, as it is the raw bytes that leave
  // the buffer.
  u32 handled = request->framing == OS_HTTP_FRAMING_CHUNKED ? request->chunked_consumed : request->body_written;
  u32 head = request->header_block_length;
  u32 have = __atomic_load_n(length, __ATOMIC_ACQUIRE);
  if (handled == 0 || have < head + handled) return;
  memmove(buffer + head, buffer + head + handled, have - head - handled);
  __atomic_store_n(length, have - handled, __ATOMIC_RELEASE);
  // Both counts are relative to the end of the head, so they restart once the rest has moved down.
  request->chunked_consumed = 0;
  request->body_written = 0;
}
