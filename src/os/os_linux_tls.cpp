// TLS client over memory BIOs: ciphertext from the receive buffer goes in, records to send
// come out and are queued on the socket. The server certificate is always verified against
// the trust store and the host name.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>

#include "lib/log.h"
#if defined(QN_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif
#include "base/os_memory.h"
#include "os/os_http_record.h"
#include "os/os_net.h"

// One connection's TLS state. The lock serialises handshake, reads and writes, because one SSL
// object must not be used by two threads at once. plain is reserved at full capacity up front and
// committed as it fills, so its address stays fixed.
struct OsTlsSession {
  pthread_mutex_t lock;
  SSL* ssl;
  BIO* rbio;  // ciphertext in
  BIO* wbio;  // ciphertext out
  u32 complete;
  u32 ever_completed;
  u32 consumed;  // bytes of the receive buffer given to the TLS state
  u8* plain;
  u64 plain_committed;
  u64 plain_capacity;
  u32 plain_length;  // atomic
  u32 plain_offset;
};

namespace {

pthread_mutex_t g_tls_ctx_lock = PTHREAD_MUTEX_INITIALIZER;
SSL_CTX* g_tls_ctx;
char g_tls_ca_file[1024];

// Builds the shared context on first use and hands out an extra reference, which the caller must
// free. If the trust store cannot be loaded nothing is cached, so the next call tries again.
SSL_CTX* tls_context() {
  pthread_mutex_lock(&g_tls_ctx_lock);
  if (!g_tls_ctx) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx) {
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      b32 loaded = g_tls_ca_file[0] ? SSL_CTX_load_verify_locations(ctx, g_tls_ca_file, nullptr)
                                    : SSL_CTX_set_default_verify_paths(ctx);
      if (!loaded) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
      }
    }
    g_tls_ctx = ctx;
  }
  SSL_CTX* ctx = g_tls_ctx;
  if (ctx) SSL_CTX_up_ref(ctx);
  pthread_mutex_unlock(&g_tls_ctx_lock);
  return ctx;
}

// Queues what the TLS state wrote; the TLS lock is held.
b32 tls_flush(OsNetConn* conn, OsNetIo* io, OsTlsSession* s) {
  u8 chunk[16384];
  while (BIO_ctrl_pending(s->wbio) > 0) {
    i32 n = BIO_read(s->wbio, chunk, sizeof chunk);
    if (n <= 0) break;
    if (!os_socket_send(conn, io, chunk, (u32)n)) return 0;
  }
  return 1;
}

// Commits room for more bytes of plaintext. The second bound keeps the total within plain_length,
// which is 32 bits wide.
b32 tls_plain_reserve(OsTlsSession* s, u64 more) {
  u64 needed = (u64)__atomic_load_n(&s->plain_length, __ATOMIC_ACQUIRE) + more;
  return needed <= s->plain_capacity && needed <= 0xffffffffull &&
         os_commit_grow(s->plain, s->plain_capacity, &s->plain_committed, needed);
}

}  // namespace

void os_tls_library_init() { OPENSSL_init_ssl(0, nullptr); }

// A null, empty or overlong path (1024 bytes or more) selects the default trust store. Dropping
// the cached context makes the next session load the new setting, while running sessions keep
// theirs through their own references.
void os_tls_set_ca_file(const char* path) {
  pthread_mutex_lock(&g_tls_ctx_lock);
  u32 len = path ? (u32)strlen(path) : 0;
  if (len >= sizeof g_tls_ca_file) len = 0;
  if (len) memcpy(g_tls_ca_file, path, len);
  g_tls_ca_file[len] = 0;
  if (g_tls_ctx) SSL_CTX_free(g_tls_ctx);
  g_tls_ctx = nullptr;
  pthread_mutex_unlock(&g_tls_ctx_lock);
}

b32 os_tls_client_start(OsHttpRequest* request, OsNetConn* conn, OsNetIo* io) {
  // The checks below read fields that may not have been assigned yet, so zeroed memory from
  // os_alloc is relied on.
  OsTlsSession* s = (OsTlsSession*)os_alloc(sizeof(OsTlsSession));
  if (!s) {
    os_net_entity_fail(request);
    return 0;
  }
  pthread_mutex_init(&s->lock, nullptr);
#if defined(QN_SANITIZE)
  // The session lives in OS pages the leak checker does not scan; it holds the TLS library's
  // heap objects, so it counts as a root while it exists.
  __lsan_register_root_region(s, sizeof(OsTlsSession));
#endif
  s->plain_capacity = conn->receive_reservation ? conn->receive_reservation : OS_NET_RESERVATION;
  s->plain = (u8*)os_reserve(s->plain_capacity);
  SSL_CTX* ctx = s->plain ? tls_context() : nullptr;
  if (ctx) {
    s->ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the session keeps its own reference
  }
  if (s->ssl) {
    s->rbio = BIO_new(BIO_s_mem());
    s->wbio = BIO_new(BIO_s_mem());
  }
  // Until SSL_set_bio hands them over, the BIOs belong to this function, so they are freed by hand
  // before the rest of the session.
  if (!s->ssl || !s->rbio || !s->wbio) {
    if (s->rbio) BIO_free(s->rbio);
    if (s->wbio) BIO_free(s->wbio);
    s->rbio = s->wbio = nullptr;
    os_tls_session_free(s);
    os_net_entity_fail(request);
    return 0;
  }
  SSL_set_bio(s->ssl, s->rbio, s->wbio);
  SSL_set_connect_state(s->ssl);
  // The name is sent for the server to pick its certificate and checked against that
  // certificate; verification failures end the handshake.
  const char* host = request->conn_host;
  SSL_set_tlsext_host_name(s->ssl, host);
  if (!SSL_set1_host(s->ssl, host)) {
    os_tls_session_free(s);
    os_net_entity_fail(request);
    return 0;
  }
  SSL_set_verify(s->ssl, SSL_VERIFY_PEER, nullptr);
  // From here io holds the session: the failures below leave it attached instead of freeing it.
  io->tls = s;

  pthread_mutex_lock(&s->lock);
  i32 r = SSL_do_handshake(s->ssl);
  // With nothing received yet, WANT_READ is the expected outcome. SSL_get_error also looks at the
  // thread's error queue, so the queue is cleared only afterwards, which keeps old entries from
  // spoiling a later call.
  b32 ok = r == 1 || SSL_get_error(s->ssl, r) == SSL_ERROR_WANT_READ;
  ERR_clear_error();
  ok = ok && tls_flush(conn, io, s);
  pthread_mutex_unlock(&s->lock);
  ok = ok && os_socket_recv(conn, io);
  if (!ok) os_net_entity_fail(request);
  return ok;
}

u32 os_tls_handshake_step(OsHttpRequest* request, OsNetConn* conn, OsNetIo* io) {
  OsTlsSession* s = io->tls;
  if (!s) return OS_TLS_FAILED;
  pthread_mutex_lock(&s->lock);
  u32 result = OS_TLS_FAILED;
  b32 just_completed = 0;
  u32 length = __atomic_load_n(&io->recv_length, __ATOMIC_ACQUIRE);
  if (length > s->consumed) {
    i32 w = BIO_write(s->rbio, io->recv + s->consumed, (i32)(length - s->consumed));
    if (w != (i32)(length - s->consumed)) goto failed;
    s->consumed = length;
  }
  if (!s->complete) {
    i32 r = SSL_do_handshake(s->ssl);
    if (!tls_flush(conn, io, s)) goto failed;
    if (r == 1) {
      just_completed = !s->ever_completed;
      s->complete = s->ever_completed = 1;
    } else if (SSL_get_error(s->ssl, r) == SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      pthread_mutex_unlock(&s->lock);
      return OS_TLS_RUNNING;
    } else {
      goto failed;
    }
  }
  // One received piece can hold several records and SSL_read returns data from at most one, so
  // this reads until WANT_READ. Otherwise the rest would wait until more ciphertext arrived.
  for (;;) {
    // Room for a full record is demanded before every read, even the last one that finds nothing,
    // so fewer than 16384 bytes left in the reservation fails the request.
    if (!tls_plain_reserve(s, OS_TLS_MAX_RECORD)) goto failed;
    u32 at = __atomic_load_n(&s->plain_length, __ATOMIC_ACQUIRE);
    i32 n = SSL_read(s->ssl, s->plain + at, OS_TLS_MAX_RECORD);
    if (n > 0) {
      // The release store follows the write of the bytes, so a reader that loads the length with
      // acquire sees finished plaintext.
      __atomic_store_n(&s->plain_length, at + (u32)n, __ATOMIC_RELEASE);
      continue;
    }
    i32 e = SSL_get_error(s->ssl, n);
    if (!tls_flush(conn, io, s)) goto failed;
    if (e == SSL_ERROR_WANT_READ) break;
    ERR_clear_error();
    // The peer ended the TLS stream in order; plaintext decrypted before that stays in plain for
    // the caller.
    if (e == SSL_ERROR_ZERO_RETURN) {
      pthread_mutex_unlock(&s->lock);
      return OS_TLS_PEER_CLOSED;
    }
    goto failed;
  }
  ERR_clear_error();
  result = just_completed ? OS_TLS_JUST_COMPLETED : OS_TLS_ESTABLISHED;
  pthread_mutex_unlock(&s->lock);
  return result;
failed:
  ERR_clear_error();
  pthread_mutex_unlock(&s->lock);
  os_net_entity_fail(request);
  return OS_TLS_FAILED;
}

// Encrypts in pieces of at most 16384 bytes and flushes after each: 40000 bytes go as 16384, 16384
// and 7232. Before the handshake completes it fails the request.
b32 os_tls_send(OsHttpRequest* request, OsNetConn* conn, OsNetIo* io, const void* bytes, u32 length) {
  OsTlsSession* s = io->tls;
  if (!s) {
    os_net_entity_fail(request);
    return 0;
  }
  pthread_mutex_lock(&s->lock);
  b32 ok = s->complete;
  for (u32 at = 0; ok && at < length;) {
    u32 piece = length - at < OS_TLS_MAX_RECORD ? length - at : OS_TLS_MAX_RECORD;
    i32 n = SSL_write(s->ssl, (const u8*)bytes + at, (i32)piece);
    if (n <= 0) ok = 0;
    else at += (u32)n;
    ok = ok && tls_flush(conn, io, s);
  }
  ERR_clear_error();
  pthread_mutex_unlock(&s->lock);
  if (!ok) os_net_entity_fail(request);
  return ok;
}

// Moves ciphertext not yet given to the TLS state to the front of recv. With a length of 5000 and
// 4000 consumed, the last 1000 bytes move and the length becomes 1000.
void os_tls_compact(OsNetIo* io) {
  OsTlsSession* s = io->tls;
  if (!s) return;
  pthread_mutex_lock(&s->lock);
  if (s->consumed > 0) {
    u32 length = __atomic_load_n(&io->recv_length, __ATOMIC_ACQUIRE);
    u32 keep = length > s->consumed ? length - s->consumed : 0;
    memmove(io->recv, io->recv + s->consumed, keep);
    __atomic_store_n(&io->recv_length, keep, __ATOMIC_RELEASE);
    s->consumed = 0;
  }
  pthread_mutex_unlock(&s->lock);
}

void os_tls_session_free(OsTlsSession* s) {
  if (!s) return;
  if (s->ssl) SSL_free(s->ssl);  // frees both BIOs
  if (s->plain) os_release(s->plain, s->plain_capacity);
  pthread_mutex_destroy(&s->lock);
#if defined(QN_SANITIZE)
  __lsan_unregister_root_region(s, sizeof(OsTlsSession));
#endif
  os_release(s, sizeof(OsTlsSession));
}

u8* os_tls_plain(OsTlsSession* s, u32** length) {
  *length = &s->plain_length;
  return s->plain;
}

b32 os_tls_complete(OsTlsSession* s) {
  return s && __atomic_load_n(&s->complete, __ATOMIC_ACQUIRE);
}

b32 os_tls_plain_has_room(OsTlsSession* s) {
  return (u64)__atomic_load_n(&s->plain_length, __ATOMIC_ACQUIRE) + OS_TLS_MAX_RECORD <= s->plain_capacity;
}

// Discards the plaintext and the count of ciphertext taken, but keeps the TLS state. The next step
// reads recv from its start, so recv_length has to restart as well or old bytes would be fed
// twice.
void os_tls_reset_plain(OsTlsSession* s) {
  pthread_mutex_lock(&s->lock);
  __atomic_store_n(&s->plain_length, 0u, __ATOMIC_RELEASE);
  s->consumed = 0;
  pthread_mutex_unlock(&s->lock);
}
