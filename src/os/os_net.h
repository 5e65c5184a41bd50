// Network runtime of the platform layer: the network threads over one epoll set, connections
// with growable send and receive buffers, name lookups on threads of their own and the connect
// race over up to 8 addresses. Internal to the platform layer: the HTTP client and TLS use it.
#pragma once

#include <pthread.h>

#include "base/base.h"

struct OsHttpRequest;
struct OsNetIo;
struct OsNetOp;
struct OsTlsSession;
struct addrinfo;

enum : u32 {
  OS_NET_MAX_ADDRESSES = 8,
  OS_NET_ADDRESS_BYTES = 128,
  OS_NET_RECV_PIECE = 65536,
  OS_NET_SEND_PIECE = 65536,
  OS_NET_STAGGER_MS = 250,
};

#define OS_NET_RESERVATION (256ull << 20)

enum OsNetOpKind : u32 {
  OS_NET_OP_RECV = 1,
  OS_NET_OP_SEND = 2,
  OS_NET_OP_CONNECT = 3,
  OS_NET_OP_TIMER = 4,
};

// The arming word of one operation, kept apart from the connection: a network thread may hold
// an event for it after its connection is gone, so gates are never freed, only reused. The word
// is (arming count << 1) | armed; the epoll event carries the low 16 bits of the count, so an
// event left over from an earlier arming or an earlier owner claims nothing.
struct OsNetGate {
  u32 word;  // atomic
  OsNetOp* op;
  OsNetGate* next_free;
};

// One posted operation. epoll hands it back when its descriptor is ready; a closer that takes
// it first (armed 1 -> 0) posts it to the completion queue with an error instead, so every
// posted operation completes exactly once and drops the references it holds.
struct OsNetOp {
  u32 kind;
  u32 slot;
  OsNetGate* gate;
  i32 error;   // set for a completion posted by a closer
  u32 offset;  // send: first byte of the piece
  u32 size;    // send: bytes of the piece
  OsNetOp* next_posted;
  OsNetIo* io;
};

struct OsNetIo {
  i32 refs;  // atomic
  u8* recv;
  u64 recv_committed;
  u64 recv_reserved;
  u32 recv_length;  // atomic
  u32 recv_offset;
  OsNetOp recv_op;
  pthread_mutex_t lock;  // the race fields and the slots
  OsHttpRequest* owner;
  u8 addresses[OS_NET_MAX_ADDRESSES][OS_NET_ADDRESS_BYTES];
  u32 address_lengths[OS_NET_MAX_ADDRESSES];
  u32 address_count;
  u32 next_address;
  u32 in_flight;
  i32 winner;
  u32 failure_reported;
  u32 timer_armed;
  i32 timer_fd;  // -1 when none
  u32 timer_registered;
  u32 tcp_user_timeout_s;
  OsNetOp connect_ops[OS_NET_MAX_ADDRESSES];
  i32 connect_sockets[OS_NET_MAX_ADDRESSES];
  u8* send;
  u64 send_committed;
  u64 send_reserved;
  u32 send_length;
  u32 send_position;
  OsNetOp send_op;
  u32 send_in_flight;
  OsTlsSession* tls;
  OsNetOp timer_op;
  // The connected socket and a second descriptor of it for the send direction (epoll keeps
  // one interest per descriptor). Both are closed with the last reference, so no operation
  // ever runs on a descriptor number that was reused.
  i32 fd;
  i32 send_fd;
  u32 fd_registered;
  u32 send_fd_registered;
};

struct OsNetConn {
  i64 socket;  // atomic; -1 when none
  i32 refs;    // atomic; the request's references
  u32 closing; // atomic
  u64 receive_reservation;  // 0 means 256 MiB
  pthread_mutex_t lock;     // the send buffer and the swap of io
  OsNetIo* io;              // atomic
};

// Network threads for a processor count: min(count, 4), at least 1.
u32 os_net_thread_count(u32 processors);

b32 os_net_init();
// Loads the TLS library's state once, so that its exit handler is registered before the
// network's own and runs after it.
void os_tls_library_init();
b32 os_conn_init(OsNetConn* conn, OsHttpRequest* owner);
OsNetIo* os_conn_buffers_create(u64 receive_reservation, OsHttpRequest* owner);
OsNetIo* os_conn_reset(OsNetConn* conn);
void os_conn_close(OsNetConn* conn);
void os_net_io_release(OsNetIo* io);
void os_net_io_acquire(OsNetIo* io);
b32 os_socket_recv(OsNetConn* conn, OsNetIo* io);
b32 os_socket_send(OsNetConn* conn, OsNetIo* io, const void* bytes, u32 length);
b32 os_socket_send_next(OsNetConn* conn, OsNetIo* io);
b32 os_dns_lookup_start(OsHttpRequest* request);
void os_connect_next(OsNetIo* io);
b32 os_connect_done(OsNetConn* conn, OsNetIo* io, u32 slot, i32 error);

// The address order of a lookup result: the family of the first usable result leads, the
// families alternate, at most 8 are kept. Returns the count stored.
u32 os_net_order_addresses(const addrinfo* list, u8 out[][OS_NET_ADDRESS_BYTES], u32* lengths);

// Test support: lookups go to resolve (and results to release) in place of the system
// resolver; null restores it.
typedef i32 (*OsNetResolveFn)(const char* host, const char* port, addrinfo** out);
typedef void (*OsNetResolveFreeFn)(addrinfo* list);
void os_net_set_resolver(OsNetResolveFn resolve, OsNetResolveFreeFn release);
// Test support: the wait before the next address of a connect race starts (0 restores
// OS_NET_STAGGER_MS).
void os_net_set_stagger_ms(u32 ms);

// The request's connection record and the actions the runtime asks of the client.
OsNetConn* os_http_conn(OsHttpRequest* request);
u32 os_http_connect_timeout_s(OsHttpRequest* request);
void os_http_on_io(OsHttpRequest* request, OsNetOp* op, i32 error, u32 bytes);
void os_http_destroy(OsHttpRequest* request);

// Sets the failed flag; returns its previous value.
u32 os_net_entity_fail(OsHttpRequest* request);
void os_net_entity_release(OsHttpRequest* request);
void os_net_entity_acquire(OsHttpRequest* request);

// ---- TLS ----------------------------------------------------------------------------------

enum : u32 {
  OS_TLS_RUNNING = 0,
  OS_TLS_JUST_COMPLETED = 1,
  OS_TLS_ESTABLISHED = 2,
  OS_TLS_PEER_CLOSED = 3,
  OS_TLS_FAILED = 4,
};

#define OS_TLS_MAX_RECORD 16384u

b32 os_tls_client_start(OsHttpRequest* request, OsNetConn* conn, OsNetIo* io);
u32 os_tls_handshake_step(OsHttpRequest* request, OsNetConn* conn, OsNetIo* io);
b32 os_tls_send(OsHttpRequest* request, OsNetConn* conn, OsNetIo* io, const void* bytes, u32 length);
void os_tls_compact(OsNetIo* io);
void os_tls_session_free(OsTlsSession* session);
// The plaintext buffer: its bytes, its atomic length, and whether the handshake completed.
u8* os_tls_plain(OsTlsSession* session, u32** length);
b32 os_tls_complete(OsTlsSession* session);
b32 os_tls_plain_has_room(OsTlsSession* session);
void os_tls_reset_plain(OsTlsSession* session);
