// The HTTP/1.1 client: the request record, start, poll, status, body, release and cancel, the
// request text, completion handling, time-outs, the keep-alive pool and the one retry of a
// stale pooled connection.
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>

#include "lib/memory.h"
#include "base/os_clock.h"
#include "base/os_memory.h"
#include "os/os_file.h"
#include "os/os_http_record.h"
#include "os/os_url.h"

namespace {

// Turns a request description into a record that the caller polls while network threads advance
// it. os_http_start_bounded takes a parked connection or a new record, builds the request text,
// and sends it or starts a name lookup; os_http_on_io then routes each finished operation to
// on_recv or on_send. Both sides coordinate through atomics such as state, failed and
// conn.closing. os_http_release either parks the record in g_pool together with the caller's
// reference or closes it and drops that reference, and os_http_destroy puts the zeroed record on a
// free list.
const u32 HTTP_POOL_SLOTS = 64;
const i64 HTTP_POOL_IDLE_NS = 30000ll * 1000000ll;

// While in_use is set, the slot owns the reference that the releasing caller held. Host, port and
// TLS use together form the key a new request must match.
struct OsHttpPoolSlot {
  u32 in_use;
  char host[256];
  u16 port;
  u32 tls;
  i64 parked_at;
  OsHttpRecord* record;
};

pthread_mutex_t g_pool_lock = PTHREAD_MUTEX_INITIALIZER;
// Freed records, zeroed: a caller's second release or a poll after release finds no entity
// there instead of unmapped memory. At most one per pool entity is ever made.
pthread_mutex_t g_free_records_lock = PTHREAD_MUTEX_INITIALIZER;
// A singly linked list through next_free, guarded by g_free_records_lock.
OsHttpRecord* g_free_records;
OsHttpPoolSlot g_pool[HTTP_POOL_SLOTS];

static_assert(sizeof(OsHttpRecord*) <= OS_ENTITY_BODY_SIZE, "the entity holds the record's address");

// Works only while request sits at offset 0 of OsHttpRecord; moving that member would break each
// function that gets an OsHttpRequest.
OsHttpRecord* rec(OsHttpRequest* r) { return (OsHttpRecord*)r; }

i64 now_ns() { return (i64)os_now_ns(); }

// Keeps at most capacity - 1 bytes and always terminates; a null source gives an empty string. The
// capacity must be at least 1.
void copy_cut(char* dst, u32 capacity, const char* src) {
  u32 len = src ? (u32)strnlen(src, capacity - 1) : 0;
  memcpy(dst, src, len);
  dst[len] = 0;
}

// Digits come out lowest first and are then reversed: 443 is collected as 3, 4, 4. Zero still
// gives one digit. No terminator is written; the caller uses the returned length.
u32 decimal(char* out, u64 v) {
  char digits[24];
  u32 n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (u32 i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

struct TextOut {
  char* data;  // null while measuring
  u64 length;
};

// Both passes advance length by the same amounts, which is why the measured size fits the written
// text exactly.
void text_add(TextOut* t, const void* bytes, u64 len) {
  if (t->data) memcpy(t->data + t->length, bytes, len);
  t->length += len;
}
void text_cstr(TextOut* t, const char* s) { text_add(t, s, strlen(s)); }

// The request text, byte for byte; run once to measure and once to write.
void build_text(TextOut* t, const OsHttpRequestDesc* desc, const char* path, const char* host, u16 port,
                u32 tls) {
  text_cstr(t, os_http_method_text(desc->method));
  text_cstr(t, " ");
  text_cstr(t, path);
  text_cstr(t, " HTTP/1.1\r\nHost: ");
  text_cstr(t, host);
  // The port is left out when it is the scheme's default: 443 with TLS gives "Host: name", 8443
  // gives "Host: name:8443".
  if (port != (tls ? 443 : 80)) {
    char digits[8];
    text_cstr(t, ":");
    text_add(t, digits, decimal(digits, port));
  }
  text_cstr(t, "\r\n");
  for (u32 i = 0; i < desc->header_count; ++i) {
    text_cstr(t, desc->headers[i].name ? desc->headers[i].name : "");
    text_cstr(t, ": ");
    text_cstr(t, desc->headers[i].value ? desc->headers[i].value : "");
    text_cstr(t, "\r\n");
  }
  if (desc->body_size > 0) {
    char digits[24];
    text_cstr(t, "Content-Length: ");
    text_add(t, digits, decimal(digits, desc->body_size));
    text_cstr(t, "\r\n");
  }
  text_cstr(t, "User-Agent: qn-engine/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n");
  // The body follows the blank line directly, so head and body travel as one buffer.
  if (desc->body_size > 0) text_add(t, desc->body, desc->body_size);
}

// A header name or value must not end its line early.
bool header_text_ok(const char* s) {
  if (!s) return false;
  for (; *s; ++s)
    if (*s == '\r' || *s == '\n') return false;
  return true;
}

// For records the pool owned: the release at the end gives up the reference that pool_park took
// over. closing is set before the socket is closed, so that completions arriving meanwhile see it
// and return.
void close_record(OsHttpRecord* r) {
  r->pooled = 0;
  __atomic_store_n(&r->conn.closing, 1u, __ATOMIC_RELEASE);
  os_conn_close(&r->conn);
  os_net_entity_release(&r->request);
}

void free_record(OsHttpRecord* r) {
  OsEntity* entity = r->entity;
  pthread_mutex_destroy(&r->file_lock);
  // Wiped before the entity goes back, so that os_http_record no longer finds this record's
  // address in it.
  memset(entity->body, 0, sizeof(OsHttpRecord*));
  os_entity_release(entity);
  // Zeroed around the entity word, which is cleared atomically for a stale caller to read.
  u64 at = offsetof(OsHttpRecord, entity);
  memset((void*)r, 0, at);
  memset((u8*)r + at + sizeof(OsEntity*), 0, sizeof(OsHttpRecord) - at - sizeof(OsEntity*));
  __atomic_store_n(&r->entity, (OsEntity*)nullptr, __ATOMIC_RELEASE);
  pthread_mutex_lock(&g_free_records_lock);
  r->next_free = g_free_records;
  g_free_records = r;
  pthread_mutex_unlock(&g_free_records_lock);
}

// os_release needs the size that was allocated, so each length must stay in step with its pointer
// until here. Pointers and lengths are cleared because a second pass must find nothing to free.
void free_request_memory(OsHttpRecord* r) {
  OsHttpRequest* q = &r->request;
  if (q->request_text) os_release(q->request_text, q->request_length);
  q->request_text = nullptr;
  q->request_length = 0;
  os_http_response_free(q);
  if (q->body_copy) os_release(q->body_copy, q->body_copy_size);
  q->body_copy = nullptr;
  q->body_copy_size = 0;
}

b32 http_restart(OsHttpRequest* request);

// Hands the request text to the connection and posts the first receive.
b32 send_request(OsHttpRecord* r, OsNetIo* io) {
  OsHttpRequest* q = &r->request;
  // Moves os_http_poll from the connect time-out to the idle one. With TLS this waits until
  // on_recv sees the handshake completed.
  if (!q->tls) __atomic_store_n(&q->connected, 1u, __ATOMIC_RELEASE);
  b32 queued = q->tls ? os_tls_send(q, &r->conn, io, q->request_text, q->request_length)
                      : os_socket_send(&r->conn, io, q->request_text, q->request_length);
  if (!queued) return 0;
  // Set only after the text was queued. retry_fresh reads it to decide whether a request with a
  // body may be sent a second time.
  __atomic_store_n(&r->handed_over, 1u, __ATOMIC_RELEASE);
  return os_socket_recv(&r->conn, io);
}

// The one retry of a request whose pooled connection turned out dead. A request with a body
// is sent again only when none of it can have gone out (it was never queued on the socket):
// the server may have taken the first copy before it closed.
void retry_fresh(OsHttpRecord* r) {
  OsHttpRequest* q = &r->request;
  u32 expected = 0;
  // A failed send and a failed receive can both report the same dead connection; the exchange lets
  // only the first of them restart the request.
  if (!__atomic_compare_exchange_n(&q->retry_taken, &expected, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return;
  if (q->body_copy_size > 0 && __atomic_load_n(&r->handed_over, __ATOMIC_ACQUIRE)) {
    os_net_entity_fail(q);
    return;
  }
  // The first connection's failure must not show in os_http_poll while the second attempt runs.
  __atomic_store_n(&q->failed, 0u, __ATOMIC_RELEASE);
  q->retried_fresh = 1;
  q->reused = 0;
  os_http_response_reset(q);
  // Back to the connect phase: the poll applies the connect time-out again, counted from the fresh
  // last_activity.
  __atomic_store_n(&q->connected, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&q->last_activity, now_ns(), __ATOMIC_RELEASE);
  if (!http_restart(q)) os_net_entity_fail(q);
}

// Gives the connection a fresh socket and starts the name lookup (redirects and retries).
b32 http_restart(OsHttpRequest* request) {
  OsHttpRecord* r = rec(request);
  // Nothing has been queued on the new socket yet.
  __atomic_store_n(&r->handed_over, 0u, __ATOMIC_RELEASE);
  if (!os_conn_reset(&r->conn)) return 0;
  return os_dns_lookup_start(request);
}

// Handles one finished receive: decides on a retry, counts the new bytes, decrypts them with TLS,
// lets the response parser look at everything gathered so far, and posts the next receive if the
// request is still pending.
void on_recv(OsHttpRecord* r, OsNetIo* io, i32 error, u32 bytes) {
  OsHttpRequest* q = &r->request;
  OsNetConn* conn = &r->conn;
  if (__atomic_load_n(&conn->closing, __ATOMIC_ACQUIRE)) return;
  u32 length = __atomic_load_n(&io->recv_length, __ATOMIC_ACQUIRE);
  // A reused connection that ends before its first byte was most likely closed by the server while
  // parked. Once any byte has arrived, or after one retry, the same event goes through the normal
  // path.
  if (q->reused && length == 0 && !q->retried_fresh && (error != 0 || bytes == 0)) {
    retry_fresh(r);
    return;
  }
  if (error != 0) {
    os_net_entity_fail(q);
    return;
  }
  // No bytes and no error means the peer closed its side. The parser is still called, since a
  // response may be delimited by the end of the stream.
  b32 end_of_stream = bytes == 0;
  if (bytes > 0) {
    __atomic_store_n(&q->last_activity, now_ns(), __ATOMIC_RELEASE);
    // Advanced before parsing, because the parser gets the total: 300 bytes held and 200 new ones
    // make 500.
    __atomic_store_n(&io->recv_length, length + bytes, __ATOMIC_RELEASE);
  }
  u8* data = nullptr;
  // Plain connections parse the receive buffer itself; with TLS both the data and the length are
  // switched to the decrypted bytes.
  u32* data_length = &io->recv_length;
  if (q->tls) {
    u32 step = os_tls_handshake_step(q, conn, io);
    if (step == OS_TLS_FAILED) return;
    if (step == OS_TLS_JUST_COMPLETED) {
      __atomic_store_n(&q->connected, 1u, __ATOMIC_RELEASE);
      // The request text had to wait for the handshake and is queued here, not in send_request.
      if (!os_tls_send(q, conn, io, q->request_text, q->request_length)) return;
    }
    if (step == OS_TLS_PEER_CLOSED) end_of_stream = 1;
    if (os_tls_complete(io->tls)) data = os_tls_plain(io->tls, &data_length);
  } else {
    data = io->recv;
  }
  if (data && __atomic_load_n(&q->state, __ATOMIC_ACQUIRE) == OS_REQUEST_PENDING &&
      !__atomic_load_n(&q->failed, __ATOMIC_ACQUIRE))
    os_http_on_response(q, data, __atomic_load_n(data_length, __ATOMIC_ACQUIRE), end_of_stream);
  // The parser may have started a redirect, which gives the connection new buffers; the old ones
  // must not get another receive.
  if (__atomic_load_n(&conn->io, __ATOMIC_ACQUIRE) != io) return;
  if (__atomic_load_n(&q->failed, __ATOMIC_ACQUIRE)) return;
  if (__atomic_load_n(&q->state, __ATOMIC_ACQUIRE) != OS_REQUEST_PENDING) return;
  // Still pending although the stream has ended, so the response was cut short.
  if (end_of_stream) {
    os_net_entity_fail(q);
    return;
  }
  // Bytes already in the file are dropped from the buffer, so a download may be far larger than
  // the buffer.
  if (q->download && data) {
    os_http_discard_written(q, data, data_length);
    if (q->tls) os_tls_compact(io);
  }
  if (q->tls && !os_tls_plain_has_room(io->tls)) {
    os_net_entity_fail(q);
    return;
  }
  os_socket_recv(conn, io);  // fails the request itself when the buffer is full
}

void on_send(OsHttpRecord* r, OsNetIo* io, i32 error, u32 bytes) {
  OsHttpRequest* q = &r->request;
  OsNetConn* conn = &r->conn;
  // The lock covers send_position, send_length and send_in_flight.
  pthread_mutex_lock(&conn->lock);
  if (__atomic_load_n(&conn->closing, __ATOMIC_ACQUIRE)) {
    io->send_in_flight = 0;
    pthread_mutex_unlock(&conn->lock);
    return;
  }
  if (error != 0) {
    io->send_in_flight = 0;
    // Decided under the lock but acted on after unlocking, since retry_fresh resets this very
    // connection.
    b32 retry = q->reused && __atomic_load_n(&io->recv_length, __ATOMIC_ACQUIRE) == 0 &&
                !__atomic_load_n(&q->retry_taken, __ATOMIC_ACQUIRE);
    pthread_mutex_unlock(&conn->lock);
    if (retry) retry_fresh(r);
    else os_net_entity_fail(q);
    return;
  }
  // A send may take only part of the data: with 1000 bytes queued and 600 sent, the remaining 400
  // go out next and send_in_flight stays set. Compaction may move the rest, so both values are
  // read back.
  io->send_position += bytes;
  u64 length = io->send_length, position = io->send_position;
  os_buffer_compact(io->send, &length, &position);
  io->send_length = (u32)length;
  io->send_position = (u32)position;
  __atomic_store_n(&q->last_activity, now_ns(), __ATOMIC_RELEASE);
  if (io->send_position < io->send_length) {
    if (!os_socket_send_next(conn, io)) {
      io->send_in_flight = 0;
      os_net_entity_fail(q);
    }
  } else {
    io->send_in_flight = 0;
  }
  pthread_mutex_unlock(&conn->lock);
}

// Parks a finished keep-alive request; true when the pool took the caller's reference.
b32 pool_park(OsHttpRecord* r) {
  OsHttpRequest* q = &r->request;
  // Only a request that finished without failure or cancel, on a connection that is still open and
  // may be kept alive, is worth parking. On 0 the reference stays with the caller.
  if (__atomic_load_n(&q->state, __ATOMIC_ACQUIRE) != OS_REQUEST_DONE) return 0;
  if (__atomic_load_n(&q->failed, __ATOMIC_ACQUIRE) || __atomic_load_n(&r->cancelled, __ATOMIC_ACQUIRE)) return 0;
  if (!q->keep_alive || __atomic_load_n(&r->conn.socket, __ATOMIC_ACQUIRE) < 0) return 0;
  // Set before the slot is filled, because another thread can take the record as soon as the pool
  // lock is free.
  r->pooled = 1;
  OsHttpRecord* evicted = nullptr;
  pthread_mutex_lock(&g_pool_lock);
  u32 pick = HTTP_POOL_SLOTS;
  for (u32 i = 0; i < HTTP_POOL_SLOTS && pick == HTTP_POOL_SLOTS; ++i)
    if (!g_pool[i].in_use) pick = i;
  if (pick == HTTP_POOL_SLOTS) {
    pick = 0;
    // With no free slot, the record parked longest ago gives way.
    for (u32 i = 1; i < HTTP_POOL_SLOTS; ++i)
      if (g_pool[i].parked_at < g_pool[pick].parked_at) pick = i;
    evicted = g_pool[pick].record;
  }
  OsHttpPoolSlot* slot = &g_pool[pick];
  slot->in_use = 1;
  copy_cut(slot->host, sizeof slot->host, q->host);
  slot->port = q->port;
  slot->tls = q->tls;
  slot->parked_at = now_ns();
  slot->record = r;
  pthread_mutex_unlock(&g_pool_lock);
  // Closed after unlocking, so other requests do not wait for the pool during the teardown.
  if (evicted) close_record(evicted);
  return 1;
}

// Also sweeps the pool: records idle too long are collected under the lock and closed after it.
// The record returned has left its slot, so no second request can get it.
OsHttpRecord* pool_take(const char* host, u16 port, u32 tls) {
  OsHttpRecord* idle[HTTP_POOL_SLOTS];
  u32 idle_count = 0;
  OsHttpRecord* taken = nullptr;
  i64 now = now_ns();
  pthread_mutex_lock(&g_pool_lock);
  for (u32 i = 0; i < HTTP_POOL_SLOTS; ++i) {
    OsHttpPoolSlot* slot = &g_pool[i];
    if (!slot->in_use) continue;
    i64 age = now - slot->parked_at;
    if (age < 1) age = 1;
    // Compared in whole milliseconds: 30,000 ms still counts as fresh, 30,001 ms does not.
    if (age / 1000000 > HTTP_POOL_IDLE_NS / 1000000) {
      slot->in_use = 0;
      idle[idle_count++] = slot->record;
      continue;
    }
    if (!taken && slot->port == port && slot->tls == tls && strcmp(slot->host, host) == 0) {
      slot->in_use = 0;
      taken = slot->record;
    }
  }
  pthread_mutex_unlock(&g_pool_lock);
  for (u32 i = 0; i < idle_count; ++i) close_record(idle[i]);
  if (!taken) return nullptr;
  OsNetIo* io = __atomic_load_n(&taken->conn.io, __ATOMIC_ACQUIRE);
  // The completion that published the response may still be returning on a network thread;
  // give it a moment (measured in time, not in yields, which a busy machine uses up at once)
  // before calling the connection busy.
  const i64 give_up = now_ns() + 20 * 1000000ll;
  while (io && __atomic_load_n(&io->refs, __ATOMIC_ACQUIRE) > 1 && now_ns() < give_up) sched_yield();
  // A count above 1 means that something besides the connection still holds the buffers. The
  // record is then closed and the caller makes a new one.
  if (!io || __atomic_load_n(&io->refs, __ATOMIC_ACQUIRE) > 1) {
    close_record(taken);
    return nullptr;
  }
  return taken;
}

// The entity comes first, so running out of entities fails before a record is taken. A record from
// the free list is preferred over new memory.
OsHttpRecord* record_new() {
  OsEntity* entity = os_entity_alloc(OS_ENTITY_HTTP_REQUEST);
  if (!entity) return nullptr;
  pthread_mutex_lock(&g_free_records_lock);
  OsHttpRecord* r = g_free_records;
  if (r) {
    g_free_records = r->next_free;
    r->next_free = nullptr;
  }
  pthread_mutex_unlock(&g_free_records_lock);
  if (!r) r = (OsHttpRecord*)os_alloc(sizeof(OsHttpRecord));
  if (!r) {
    os_entity_release(entity);
    return nullptr;
  }
  // Record and entity point at each other from here on; os_http_record accepts a request only when
  // both directions agree.
  __atomic_store_n(&r->entity, entity, __ATOMIC_RELEASE);
  memcpy(entity->body, &r, sizeof r);
  pthread_mutex_init(&r->file_lock, nullptr);
  // Descriptor 0 is valid, so -1 stands for none.
  r->file = -1;
  r->conn.socket = -1;
  return r;
}

// Closes the download file as a cancel does, closes the socket and frees what the failed
// start made.
void start_failed(OsHttpRecord* r, b32 pooled) {
  if (r->request.download) os_http_part_close(&r->request);
  os_conn_close(&r->conn);
  // Exchanging the pointer for null takes the connection's reference exactly once.
  OsNetIo* io = __atomic_exchange_n(&r->conn.io, (OsNetIo*)nullptr, __ATOMIC_ACQ_REL);
  if (io) os_net_io_release(io);
  free_request_memory(r);
  (void)pooled;
  pthread_mutex_destroy(&r->conn.lock);
  free_record(r);
}

}  // namespace

// Checks a caller's pointer before use: the record must name an entity, the entity must be of the
// request kind, and its body must hold this record's address. After free_record the first check
// already fails, which makes a late poll or release do nothing.
OsHttpRecord* os_http_record(OsHttpRequest* request) {
  if (!request) return nullptr;
  OsHttpRecord* r = rec(request);
  OsEntity* entity = __atomic_load_n(&r->entity, __ATOMIC_ACQUIRE);
  if (!entity || __atomic_load_n(&entity->kind, __ATOMIC_ACQUIRE) != OS_ENTITY_HTTP_REQUEST) return nullptr;
  OsHttpRecord* owner;
  memcpy(&owner, entity->body, sizeof owner);
  return owner == r ? r : nullptr;
}

void os_http_fail(OsHttpRequest* request) { os_net_entity_fail(request); }

OsNetConn* os_http_conn(OsHttpRequest* request) { return &rec(request)->conn; }

u32 os_http_connect_timeout_s(OsHttpRequest* request) { return rec(request)->connect_timeout_s; }

// With out null only the length is computed; otherwise out must have room for that many bytes. No
// terminator is written.
u64 os_http_request_text(const OsHttpRequestDesc* desc, const char* path, const char* host, u16 port, u32 tls,
                         char* out) {
  TextOut t = {out, 0};
  build_text(&t, desc, path, host, port, tls);
  return t.length;
}

OsHttpRequest* os_http_start_ex(const OsHttpRequestDesc* desc, const char* download_path, b32 resume,
                                u64 resume_offset) {
  return os_http_start_bounded(desc, download_path, resume, resume_offset, 0, 0);
}

// Null means that no request was started. Once a request is returned, later failures, a failed
// lookup included, show through os_http_poll, and the caller still has to release it.
OsHttpRequest* os_http_start_bounded(const OsHttpRequestDesc* desc, const char* download_path, b32 resume,
                                     u64 resume_offset, b32 bounded, u64 max_size) {
  if (!desc || !desc->url || !desc->url[0]) return nullptr;
  if (!os_net_init()) return nullptr;
  // Checked before a record is taken, so a refused header leaves the pool untouched.
  for (u32 i = 0; i < desc->header_count; ++i)
    if (!header_text_ok(desc->headers[i].name) || !header_text_ok(desc->headers[i].value)) return nullptr;

  i32 tls = 0;
  u16 port = 0;
  char host[256];
  char path[4096];
  if (!os_url_parse(desc->url, &tls, host, sizeof host, &port, path, sizeof path)) return nullptr;
  if (strlen(path) > 2047) return nullptr;  // the record keeps 2,047 bytes; a cut path asks for another resource

  OsHttpRecord* r = pool_take(host, port, (u32)tls);
  b32 pooled = r != nullptr;
  if (!r) r = record_new();
  if (!r) return nullptr;
  OsHttpRequest* q = &r->request;

  // Reset every per-request field (a pooled record keeps its connection and buffers).
  q->method = desc->method;
  q->max_body = desc->max_body_size;
  r->resume_asked = resume ? 1 : 0;
  r->resume_offset = (i64)resume_offset;
  r->resumed_from = 0;
  r->resume_refused = 0;
  r->bounded = bounded ? 1 : 0;
  r->max_size = max_size;
  __atomic_store_n(&r->progress_received, 0ull, __ATOMIC_RELAXED);
  __atomic_store_n(&r->progress_total, (i64)-1, __ATOMIC_RELAXED);
  __atomic_store_n(&r->progress_resumed, 0ull, __ATOMIC_RELAXED);
  r->body_to_file = 0;
  r->file_closed = 0;
  r->file = -1;
  __atomic_store_n(&r->cancelled, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&r->released, 0u, __ATOMIC_RELEASE);
  r->pooled = 0;
  r->handed_over = 0;
  q->download = 0;
  os_http_response_reset(q);
  q->reused = 0;
  q->retried_fresh = 0;
  __atomic_store_n(&q->retry_taken, 0u, __ATOMIC_RELEASE);
  q->redirect_count = 0;
  copy_cut(q->path, sizeof q->path, path);
  q->restart = http_restart;

  // A pooled record can still carry the previous request's body. The size of the new copy is also
  // how retry_fresh recognises a request with a body.
  if (q->body_copy) os_release(q->body_copy, q->body_copy_size);
  q->body_copy = nullptr;
  q->body_copy_size = 0;
  if (desc->body_size > 0 && desc->body) {
    q->body_copy = (u8*)os_alloc(desc->body_size);
    if (q->body_copy) {
      memcpy(q->body_copy, desc->body, desc->body_size);
      q->body_copy_size = desc->body_size;
    }
  }
  // These copies are limited in number and length (63 and 255 characters), while the text built
  // below takes the headers from desc in full.
  u32 stored = desc->header_count < OS_HTTP_MAX_STORED_HEADERS ? desc->header_count : OS_HTTP_MAX_STORED_HEADERS;
  q->stored_header_count = stored;
  for (u32 i = 0; i < stored; ++i) {
    copy_cut(q->stored_header_names[i], 64, desc->headers[i].name);
    copy_cut(q->stored_header_values[i], 256, desc->headers[i].value);
  }

  if (download_path) {
    q->download = 1;
    copy_cut(r->final_path, sizeof r->final_path, download_path);
    u32 n = (u32)strlen(r->final_path);
    memcpy(r->part_path, r->final_path, n);
    // Six bytes include the terminator: "a.zip" becomes "a.zip.part".
    memcpy(r->part_path + n, ".part", 6);
    if (!resume) os_file_delete(r->part_path);
  }

  copy_cut(q->host, sizeof q->host, host);
  q->port = port;
  q->tls = (u32)tls;
  // A pooled record keeps conn_tls and conn_host from the time its connection was made.
  if (!pooled) {
    q->conn_tls = (u32)tls;
    copy_cut(q->conn_host, sizeof q->conn_host, host);
    if (!os_conn_init(&r->conn, q)) {
      start_failed(r, pooled);
      return nullptr;
    }
  }

  TextOut measure = {nullptr, 0};
  build_text(&measure, desc, path, host, port, (u32)tls);
  // request_length has 32 bits, so a longer text is refused before it is allocated.
  if (measure.length > 0xffffffffull) {
    start_failed(r, pooled);
    return nullptr;
  }
  if (q->request_text) os_release(q->request_text, q->request_length);
  q->request_text = (char*)os_alloc(measure.length);
  if (!q->request_text) {
    start_failed(r, pooled);
    return nullptr;
  }
  TextOut text = {q->request_text, 0};
  build_text(&text, desc, path, host, port, (u32)tls);
  q->request_length = (u32)text.length;
  r->connect_timeout_s = desc->connect_timeout_s;
  r->idle_timeout_s = desc->idle_timeout_s;
  // A pooled connection is already established, so its idle time-out applies from the start.
  __atomic_store_n(&q->connected, pooled ? 1u : 0u, __ATOMIC_RELEASE);
  r->started_ns = now_ns();
  __atomic_store_n(&q->last_activity, r->started_ns, __ATOMIC_RELEASE);
  copy_cut(q->lookup_host, sizeof q->lookup_host, host);
  // decimal returns the digit count, which is where the terminator goes: port 8080 sets index 4.
  q->lookup_port[decimal(q->lookup_port, port)] = 0;
  __atomic_store_n(&q->failed, 0u, __ATOMIC_RELEASE);
  // Set after the fields above; the release order makes them visible to a thread that sees the
  // pending state.
  __atomic_store_n(&q->state, (u32)OS_REQUEST_PENDING, __ATOMIC_RELEASE);

  if (!pooled) {
    // The caller's reference, given up by os_http_release. A pooled record instead continues with
    // the one its slot held.
    __atomic_store_n(&r->conn.refs, 1, __ATOMIC_RELEASE);
    if (!os_dns_lookup_start(q)) os_net_entity_fail(q);
    return q;
  }
  // Permits the single retry in on_recv and on_send. recv_length must be 0 as well, because both
  // take a nonzero length as a sign that the server has answered.
  q->reused = 1;
  __atomic_store_n(&r->conn.closing, 0u, __ATOMIC_RELEASE);
  OsNetIo* io = __atomic_load_n(&r->conn.io, __ATOMIC_ACQUIRE);
  __atomic_store_n(&io->recv_length, 0u, __ATOMIC_RELEASE);
  if (io->tls) os_tls_reset_plain(io->tls);
  // Holds the buffers during the send, since a completion on a network thread may drop the
  // connection's own reference meanwhile.
  os_net_io_acquire(io);
  if (!send_request(r, io)) retry_fresh(r);
  os_net_io_release(io);
  return q;
}

OsHttpRequest* os_http_start(const OsHttpRequestDesc* desc) {
  if (!desc || !desc->url || !desc->url[0]) return nullptr;
  return os_http_start_ex(desc, nullptr, 0, 0);
}

OsHttpRequest* os_http_get(const char* url) {
  if (!url || !url[0]) return nullptr;
  OsHttpRequestDesc desc = {};
  desc.url = url;
  return os_http_start_ex(&desc, nullptr, 0, 0);
}

void os_http_on_io(OsHttpRequest* request, OsNetOp* op, i32 error, u32 bytes) {
  OsHttpRecord* r = rec(request);
  OsNetIo* io = op->io;
  if (__atomic_load_n(&r->conn.io, __ATOMIC_ACQUIRE) != io) return;  // replaced by a redirect or retry
  switch (op->kind) {
    case OS_NET_OP_CONNECT:
      // Nothing is sent until os_connect_done reports success. With TLS the handshake starts first
      // and on_recv sends the request later.
      if (os_connect_done(&r->conn, io, op->slot, error)) {
        __atomic_store_n(&request->last_activity, now_ns(), __ATOMIC_RELEASE);
        if (request->tls) os_tls_client_start(request, &r->conn, io);
        else if (!send_request(r, io)) os_net_entity_fail(request);
      }
      return;
    case OS_NET_OP_RECV:
      on_recv(r, io, error, bytes);
      return;
    case OS_NET_OP_SEND:
      on_send(r, io, error, bytes);
      return;
    default:
      return;
  }
}

// The overall deadline: the connect time-out plus the idle time-out from the start. A server
// that keeps the idle timer alive with a byte now and then must still have sent the whole head
// by then, and the whole response unless it goes to a file (a download's body is bounded by
// the idle time-out and its caller).
static b32 past_deadline(OsHttpRecord* r, i64 now) {
  OsHttpRequest* request = &r->request;
  if (request->download && __atomic_load_n(&request->headers_parsed, __ATOMIC_ACQUIRE)) return 0;
  // Zero selects 30 s for either part: both zero allow 60 s in total, 5 and 10 allow 15 s.
  i64 connect = r->connect_timeout_s ? r->connect_timeout_s : 30, idle = r->idle_timeout_s ? r->idle_timeout_s : 30;
  return now - r->started_ns > (connect + idle) * 1000000000ll;
}

// Time-outs are checked here, on the caller's thread, which is why a pending request should be
// polled regularly. A pointer that no longer names a request gives failed.
OsRequestState os_http_poll(OsHttpRequest* request) {
  OsHttpRecord* r = os_http_record(request);
  if (!r) return OS_REQUEST_FAILED;
  if (__atomic_load_n(&request->failed, __ATOMIC_ACQUIRE)) return OS_REQUEST_FAILED;
  u32 state = __atomic_load_n(&request->state, __ATOMIC_ACQUIRE);
  if (state != OS_REQUEST_PENDING) return state;
  // Before the connection stands the connect time-out applies, afterwards the idle one, both
  // counted from the last activity.
  u32 t = __atomic_load_n(&request->connected, __ATOMIC_ACQUIRE) ? r->idle_timeout_s : r->connect_timeout_s;
  if (t == 0) t = 30;
  i64 now = now_ns();
  i64 elapsed = now - __atomic_load_n(&request->last_activity, __ATOMIC_ACQUIRE);
  if (elapsed <= 0) elapsed = 1;
  b32 overdue = past_deadline(r, now);
  if (elapsed / 1000000 > (i64)t * 1000 || overdue) {
    u32 expected = OS_REQUEST_PENDING;
    // A response that completes at this moment may win the exchange; the request is then left
    // alone and the final lines return its real state.
    if (__atomic_compare_exchange_n(&request->state, &expected, (u32)OS_REQUEST_FAILED, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      if (overdue)
        QN_LOG_ERROR("os", "http: % sent no complete response within % s; the request failed", request->host,
                     (u64)((now - r->started_ns) / 1000000000ll));
      os_net_entity_fail(request);
      __atomic_store_n(&r->conn.closing, 1u, __ATOMIC_RELEASE);
      os_conn_close(&r->conn);
      if (request->download) os_http_part_close(request);
    }
  }
  if (__atomic_load_n(&request->failed, __ATOMIC_ACQUIRE)) return OS_REQUEST_FAILED;
  return __atomic_load_n(&request->state, __ATOMIC_ACQUIRE);
}

i32 os_http_status(OsHttpRequest* request) {
  if (!os_http_record(request)) return -1;
  if (__atomic_load_n(&request->state, __ATOMIC_ACQUIRE) != OS_REQUEST_DONE) return -1;
  return request->status;
}

b32 os_http_body_refused(OsHttpRequest* request) {
  if (!os_http_record(request)) return 0;
  return __atomic_load_n(&request->failed, __ATOMIC_ACQUIRE) && __atomic_load_n(&request->body_refused, __ATOMIC_ACQUIRE);
}

// After a return of 1 the request is already released and must not be used again; after 0 it still
// belongs to the caller. An empty body succeeds with data null and size 0.
b32 os_http_take_body(OsHttpRequest* request, OsFileData* out, Allocator* allocator) {
  if (!out || !os_http_record(request)) return 0;
  if (request->download) return 0;
  if (__atomic_load_n(&request->state, __ATOMIC_ACQUIRE) != OS_REQUEST_DONE) return 0;
  u32 size = __atomic_load_n(&request->body_size, __ATOMIC_ACQUIRE);
  out->size = size;
  out->data = nullptr;
  if (size > 0 && allocator) {
    out->data = (u8*)allocator->alloc(allocator->context, size, 16, 1);
    if (out->data) memcpy(out->data, request->body, size);
  }
  out->ok = 1;
  // Comes after the copy, because a release may park the record, and its next request resets the
  // response.
  os_http_release(request);
  return 1;
}

void os_http_release(OsHttpRequest* request) {
  OsHttpRecord* r = os_http_record(request);
  if (!r) return;
  u32 expected = 0;
  // Only the first release goes on, so the reference is given up once.
  if (!__atomic_compare_exchange_n(&r->released, &expected, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
  // When parking succeeds the pool keeps the reference and the connection stays open.
  if (pool_park(r)) return;
  __atomic_store_n(&r->conn.closing, 1u, __ATOMIC_RELEASE);
  os_conn_close(&r->conn);
  os_net_entity_release(request);
}

// Ends a pending request but does not release it: polls then report failed, and the caller still
// owes a release. A finished request is left as it is.
void os_http_cancel(OsHttpRequest* request) {
  OsHttpRecord* r = os_http_record(request);
  if (!r) return;
  if (__atomic_load_n(&request->state, __ATOMIC_ACQUIRE) != OS_REQUEST_PENDING) return;
  u32 expected = 0;
  if (!__atomic_compare_exchange_n(&r->cancelled, &expected, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
  expected = OS_REQUEST_PENDING;
  // If the response or a time-out settled the state first, that result stands.
  if (!__atomic_compare_exchange_n(&request->state, &expected, (u32)OS_REQUEST_FAILED, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    return;
  os_net_entity_fail(request);
  __atomic_store_n(&r->conn.closing, 1u, __ATOMIC_RELEASE);
  os_conn_close(&r->conn);
  if (request->download) os_http_part_close(request);
}

// Uses rec without the checks of os_http_record, so the pointer must be a live record. The part
// file and the buffers go first, since free_record wipes the fields that name them.
void os_http_destroy(OsHttpRequest* request) {
  OsHttpRecord* r = rec(request);
  if (request->download) os_http_part_close(request);
  i64 fd = __atomic_exchange_n(&r->conn.socket, (i64)-1, __ATOMIC_ACQ_REL);
  (void)fd;  // closed with the connection's buffers below
  OsNetIo* io = __atomic_exchange_n(&r->conn.io, (OsNetIo*)nullptr, __ATOMIC_ACQ_REL);
  if (io) os_net_io_release(io);
  free_request_memory(r);
  pthread_mutex_destroy(&r->conn.lock);
  free_record(r);
}
