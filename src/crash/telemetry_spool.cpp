// The telemetry spool: closed batches wait as files (or in a memory ring) until the upload
// service takes them; failed attempts back off, leftovers of crashed sessions are tidied.
#include <string.h>

#include "crash/telemetry.h"
#include "crash/telemetry_internal.h"
#include "crash/upload_internal.h"
#include "crash/uploads.h"
#include "lib/log.h"
#include "os/os.h"
#include "os/os_http.h"

// Carries closed batches from the client to the upload service. telemetry_spool stores a batch as
// a file whose name begins with its creation time, or in a four-slot ring. telemetry_pump then
// takes one batch at a time through telemetry_next_upload, posts it, and hands the result to
// telemetry_upload_done, which keeps, deletes or returns it. A file being uploaded is renamed to a
// claim name, and claim_path is non-empty for as long as this client holds one. Pruning and the
// cleanup at creation bound what stays on disk.
#define TELEMETRY_SPOOL_BYTES 2097152ull
#define TELEMETRY_SENT_FILES 20u
#define TELEMETRY_SENT_BYTES 5242880ull
#define TELEMETRY_CLAIM_AGE_MS 600000ull
#define TELEMETRY_MAX_AGE_MS 2592000000ull

static u16 get16(const u8* p) { return (u16)(p[0] | (p[1] << 8)); }

// Decimal digits at the start of a text (0 when there are none).
static u64 leading_number(const char* text) {
  u64 v = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; p++) v = v * 10 + (u64)(*p - '0');
  return v;
}

// Walks the events by their stated lengths and accepts the batch only if they end exactly at size.
// A 52-byte header with one event of 8 payload bytes must be 68 bytes long.
b32 telemetry_validate_batch(const u8* b, u32 size) {
  if (!b || size < TELEMETRY_HEADER_SIZE || size > TELEMETRY_BATCH_READ_LIMIT) return 0;
  if (memcmp(b, "QNTL", 4) != 0 || get16(b + 4) != 1) return 0;
  if (b[6] > 2 || b[7] > 5 || b[50] || b[51]) return 0;
  u32 count = get16(b + 48);
  if (count > TELEMETRY_MAX_EVENTS) return 0;
  u32 at = TELEMETRY_HEADER_SIZE;
  for (u32 i = 0; i < count; i++) {
    // at never exceeds size, so the unsigned subtraction cannot wrap; adding to at and comparing
    // afterwards would lose that property.
    if (size - at < TELEMETRY_EVENT_HEADER_SIZE) return 0;
    u32 length = get16(b + at + 2);
    if (length > TELEMETRY_MAX_PAYLOAD) return 0;
    at += TELEMETRY_EVENT_HEADER_SIZE;
    if (size - at < length) return 0;
    at += length;
  }
  return at == size;
}

// A batch name is 13 digits of time, then the tag with the engine hash. Clients with the same hash
// therefore accept each other's batches, while those of other builds are left alone.
b32 telemetry_owns_batch(const TelemetryClient* c, const char* path) {
  if (!c || !c->tag || !path) return 0;
  const char* name = upl_base_name(path);
  size_t tag = strlen(c->tag);
  // The length test runs first, so memcmp stays inside the name.
  return strlen(name) > 13 + tag && memcmp(name + 13, c->tag, tag) == 0;
}

namespace {
struct NamedFile {
  char* path;
  u64 size;
};
}  // namespace

// Deletes the oldest files until both the count and the byte limit hold. The listing lives in an
// arena of its own, which leaves the client's arena untouched.
void telemetry_prune(const char* folder, u32 max_files, u64 max_bytes) {
  Arena* scratch = ARENA_CREATE(64ull << 20, 64ull << 10);
  if (!scratch) return;
  Allocator a;
  arena_allocator(&a, scratch);
  OsPathList list = os_list_files(folder, ".tlm", &a);
  NamedFile* files = arena_push_array<NamedFile>(scratch, list.count ? list.count : 1);
  u64 total = 0;
  for (u32 i = 0; i < list.count; i++) {
    // Insertion by name: names begin with their creation time.
    NamedFile f = {list.paths[i], os_file_size(list.paths[i])};
    u32 at = i;
    // Plain string order is time order only because the leading time has a fixed width of 13
    // digits.
    while (at > 0 && strcmp(upl_base_name(files[at - 1].path), upl_base_name(f.path)) > 0) {
      files[at] = files[at - 1];
      at--;
    }
    files[at] = f;
    total += f.size;
  }
  u32 left = list.count;
  for (u32 i = 0; i < list.count && (left > max_files || total > max_bytes); i++) {
    os_file_delete(files[i].path);
    total -= files[i].size;
    left--;
  }
  arena_destroy(scratch);
}

void telemetry_spool(TelemetryClient* c, const u8* batch, u32 size) {
  if (!c || !c->active || !batch || !size) return;
  if (c->memory_only) {
    // A full ring drops its oldest batch. With head 3 and count 4, head becomes 0 and count 3, so
    // the new batch lands in slot (0 + 3) % 4 = 3, the one just freed.
    if (c->ring_count == TELEMETRY_RING_SLOTS) {
      c->ring_head = (c->ring_head + 1) % TELEMETRY_RING_SLOTS;
      c->ring_count--;
    }
    u32 slot = (c->ring_head + c->ring_count) % TELEMETRY_RING_SLOTS;
    memcpy(c->ring[slot], batch, size);
    c->ring_size[slot] = size;
    c->ring_count++;
    return;
  }
  // Pruning leaves room for the new file beforehand: with a limit of 500 files and a 65536-byte
  // batch, at most 499 files and 2031616 bytes should remain.
  u64 budget = TELEMETRY_SPOOL_BYTES > size ? TELEMETRY_SPOOL_BYTES - size : 0;
  telemetry_prune(c->spool_dir, c->spool_limit ? c->spool_limit - 1 : 0, budget);
  TempScope scope = temp_begin(c->arena);
  char* path = upl_format(&c->allocator, "%/%%%-%.tlm", (const char*)c->spool_dir, fa_u64(c->batch_start_ms, 13),
                          (const char*)c->tag, fa_hex(c->session_id, 16), fa_u64(c->sequence, 6));
  // The sequence advances only after a successful write, so names of one session stay distinct
  // even when batches share a start time.
  if (os_write_file_atomic(path, batch, size, 0) == 0) c->sequence++;
  else QN_LOG_WARN("lib", "telemetry: could not spool a batch into %", (const char*)c->spool_dir);
  temp_end(scope);
}

void telemetry_clean_leftovers(TelemetryClient* c) {
  if (!c || !c->spool_dir) return;
  u64 now = upload_now_ms();
  TempScope scope = temp_begin(c->arena);
  OsPathList list = os_list_files(c->spool_dir, nullptr, &c->allocator);
  for (u32 i = 0; i < list.count; i++) {
    const char* path = list.paths[i];
    const char* name = upl_base_name(path);
    const char* claim = strstr(name, ".claim-");
    // Claims are tested first because their names also contain ".tlm". The number after ".claim-"
    // is the time of the claim, not of the batch.
    if (claim) {
      u64 t = leading_number(claim + 7);
      // A claim ten minutes old or more counts as abandoned. Testing t <= now first keeps a time
      // in the future from wrapping the subtraction.
      if (t <= now && now - t >= TELEMETRY_CLAIM_AGE_MS) {
        char* back = upl_format(&c->allocator, "%", path);
        // Cutting at the claim suffix restores the old name, so "a.tlm.claim-1700000000000" goes
        // back to "a.tlm" and can be uploaded again.
        back[claim - path] = 0;
        upl_move(path, back);
      }
    } else if (upl_ends_with(name, ".tlm")) {
      u64 t = leading_number(name);
      // Batches older than 30 days (2592000000 ms) are deleted unsent.
      if (t <= now && now - t > TELEMETRY_MAX_AGE_MS) os_file_delete(path);
    } else if (upl_ends_with(name, ".qntmp") || upl_ends_with(name, ".tmp")) {
      u64 t = leading_number(name);
      if (t <= now && now - t >= TELEMETRY_CLAIM_AGE_MS) os_file_delete(path);
    }
  }
  temp_end(scope);
}

b32 telemetry_next_upload(TelemetryClient* c) {
  if (!c || !c->active) return 0;
  if (c->memory_only) {
    if (!c->ring_count) return 0;
    u32 slot = c->ring_head;
    // The batch leaves the ring while it is uploaded; body then holds the only copy, and
    // telemetry_upload_done puts it back for a retry.
    memcpy(c->body, c->ring[slot], c->ring_size[slot]);
    c->body_size = c->ring_size[slot];
    c->ring_head = (c->ring_head + 1) % TELEMETRY_RING_SLOTS;
    c->ring_count--;
    return 1;
  }
  TempScope scope = temp_begin(c->arena);
  OsPathList list = os_list_files(c->spool_dir, ".tlm", &c->allocator);
  char** sorted = arena_push_array<char*>(c->arena, list.count ? list.count : 1);
  for (u32 i = 0; i < list.count; i++) {
    u32 at = i;
    while (at > 0 && strcmp(upl_base_name(sorted[at - 1]), upl_base_name(list.paths[i])) > 0) {
      sorted[at] = sorted[at - 1];
      at--;
    }
    sorted[at] = list.paths[i];
  }
  b32 taken = 0;
  for (u32 i = 0; i < list.count && !taken; i++) {
    const char* path = sorted[i];
    if (!telemetry_owns_batch(c, path)) continue;
    u32 n = (u32)qn_format(c->claim_path, TELEMETRY_PATH_BUFFER, "%.claim-%", path, fa_u64(upload_now_ms(), 13));
    if (n >= TELEMETRY_PATH_BUFFER - 1 || strlen(path) >= TELEMETRY_PATH_BUFFER) {
      c->claim_path[0] = 0;
      continue;
    }
    // The rename is the claim: when several processes share the spool, one whose move fails just
    // goes on to the next file.
    if (!upl_move(path, c->claim_path)) {
      c->claim_path[0] = 0;
      continue;
    }
    u64 size = os_file_size(c->claim_path);
    u32 got = 0;
    if (size >= 1 && size <= TELEMETRY_BATCH_READ_LIMIT) got = os_read_file_range(c->claim_path, 0, (u32)size, c->body);
    // An unreadable or malformed batch is deleted rather than returned, otherwise it would come up
    // first again on every attempt.
    if (!got || got != size || !telemetry_validate_batch(c->body, got)) {
      os_file_delete(c->claim_path);
      c->claim_path[0] = 0;
      continue;
    }
    c->body_size = got;
    strcpy(c->spool_path, path);
    taken = 1;
  }
  temp_end(scope);
  return taken;
}

static void backoff_reset(TelemetryClient* c) {
  c->backoff_ms = 30000;
  c->last_attempt_ns = upload_now_ns();
  c->wait_ms = 0;
}

static void backoff_grow(TelemetryClient* c) {
  c->wait_ms = c->backoff_ms;
  c->last_attempt_ns = upload_now_ns();
  // The wait in use is set before doubling, so failures in a row wait 30, 60, 120, 240, 480 and
  // 960 seconds, then 1800 for each one after that.
  c->backoff_ms = c->backoff_ms < 900000 ? c->backoff_ms * 2 : 1800000;
}

void telemetry_upload_done(TelemetryClient* c, u32 outcome, i32 status) {
  if (!c) return;
  c->last_status = status;
  if (c->memory_only) {
    if (outcome == TELEMETRY_UPLOAD_RETRY) {
      // New batches may have filled the ring during the upload. The retried batch is the oldest,
      // so it is the one dropped.
      if (c->ring_count < TELEMETRY_RING_SLOTS) {
        // Steps the head back by one slot; adding the slot count first keeps head 0 from wrapping
        // below zero and gives 3.
        c->ring_head = (c->ring_head + TELEMETRY_RING_SLOTS - 1) % TELEMETRY_RING_SLOTS;
        memcpy(c->ring[c->ring_head], c->body, c->body_size);
        c->ring_size[c->ring_head] = c->body_size;
        c->ring_count++;
      }
      backoff_grow(c);
    } else {
      backoff_reset(c);
    }
    return;
  }
  if (!c->claim_path || !c->claim_path[0]) {
    if (outcome == TELEMETRY_UPLOAD_RETRY) backoff_grow(c);
    else backoff_reset(c);
    return;
  }
  if (outcome == TELEMETRY_UPLOAD_SENT) {
    TempScope scope = temp_begin(c->arena);
    char* target = upl_format(&c->allocator, "%/%", (const char*)c->sent_dir, upl_base_name(c->spool_path));
    // If the sent file cannot be kept it is deleted, so a delivered batch does not return to the
    // spool and go out twice.
    if (!upl_move(c->claim_path, target)) os_file_delete(c->claim_path);
    temp_end(scope);
    telemetry_prune(c->sent_dir, TELEMETRY_SENT_FILES, TELEMETRY_SENT_BYTES);
    backoff_reset(c);
  } else if (outcome == TELEMETRY_UPLOAD_REFUSED) {
    os_file_delete(c->claim_path);
    backoff_reset(c);
  } else {
    // Going back under its old name, the batch keeps its place by age and is tried first again.
    upl_move(c->claim_path, c->spool_path);
    backoff_grow(c);
  }
  c->claim_path[0] = 0;
}

// Never waits for the network: a pending request ends the call, and a new one starts only when
// none is in flight, so body is not overwritten during an upload.
void telemetry_pump(TelemetryClient* c) {
  if (!c || !c->active) return;
  u64 now = upload_now_ns();
  if (c->batch_open && now >= c->batch_start_ns && now - c->batch_start_ns >= 30000ull * 1000000ull) telemetry_flush(c);
  if (c->request) {
    OsRequestState st = os_http_poll(c->request);
    if (st == OS_REQUEST_PENDING) return;
    if (st != OS_REQUEST_DONE) {
      os_http_release(c->request);
      c->request = nullptr;
      telemetry_upload_done(c, TELEMETRY_UPLOAD_RETRY, -1);
      return;
    }
    i32 status = os_http_status(c->request);
    os_http_release(c->request);
    c->request = nullptr;
    if (status >= 200 && status <= 299) {
      telemetry_upload_done(c, TELEMETRY_UPLOAD_SENT, status);
    } else if (status >= 400 && status <= 499 && status != 408 && status != 429) {
      telemetry_upload_done(c, TELEMETRY_UPLOAD_REFUSED, status);
    } else {
      telemetry_upload_done(c, TELEMETRY_UPLOAD_RETRY, status);
      return;
    }
  }
  now = upload_now_ns();
  u64 since = now >= c->last_attempt_ns ? now - c->last_attempt_ns : 0;
  // After a sent or refused batch wait_ms is 0, so the same call goes on to the next batch.
  if (!c->first_attempt && since < (u64)c->wait_ms * 1000000ull) return;
  c->first_attempt = 0;
  if (!telemetry_next_upload(c)) {
    c->last_attempt_ns = now;
    // With nothing to send, the spool is looked at again only after 30 seconds, not on every
    // frame.
    c->wait_ms = 30000;
    return;
  }
  OsHttpHeader headers[2] = {{"Authorization", c->bearer}, {"Content-Type", "application/octet-stream"}};
  OsHttpRequestDesc d = {};
  d.method = OS_HTTP_POST;
  d.url = c->events_url;
  d.headers = headers;
  d.header_count = 2;
  d.body = c->body;
  d.body_size = c->body_size;
  d.connect_timeout_s = 10;
  d.idle_timeout_s = 10;
  c->request = os_http_start(&d);
  if (!c->request) telemetry_upload_done(c, TELEMETRY_UPLOAD_RETRY, -1);
}

void telemetry_destroy(TelemetryClient* c) {
  if (!c) return;
  if (c->request) {
    os_http_cancel(c->request);
    os_http_release(c->request);
    c->request = nullptr;
  }
  // An upload cut short returns its file to the spool, so a later client can send it without
  // waiting for the claim to age.
  if (c->claim_path && c->claim_path[0]) {
    upl_move(c->claim_path, c->spool_path);
    c->claim_path[0] = 0;
  }
  // Unregistering comes before the arena is destroyed, because the client itself lives in that
  // arena and telemetry_pump() would otherwise follow a dangling pointer.
  telemetry_forget(c);
  arena_destroy(c->arena);
}
