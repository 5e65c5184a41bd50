// Network runtime: network threads over one epoll set, sockets with growable buffers, name
// lookups on threads of their own and the connect race.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "lib/log.h"
#include "base/os_clock.h"
#include "base/os_memory.h"
#include "os/os_http_record.h"
#include "os/os_net.h"

namespace {

// Serialises os_net_init and os_net_shutdown, so a start never overlaps a stop. It also guards
// g_thread_count and g_threads, which both functions use while holding it.
pthread_mutex_t g_net_start_lock = PTHREAD_MUTEX_INITIALIZER;
u32 g_net_started;
i32 g_epoll = -1;
i32 g_post_fd = -1;  // eventfd (semaphore mode): one count per posted completion
pthread_mutex_t g_post_lock = PTHREAD_MUTEX_INITIALIZER;
OsNetOp* g_post_head;
OsNetOp* g_post_tail;
u8 g_post_marker;
// Stopping: an event that stays readable wakes every network thread, which then returns.
i32 g_stop_fd = -1;
// Only the address of a marker matters. os_net_thread compares it with an event's data before
// treating that data as a gate, so the marker tests must come first.
u8 g_stop_marker;
pthread_t g_threads[4];
u32 g_thread_count;
OsNetResolveFn g_resolve;
OsNetResolveFreeFn g_resolve_free;

// Null is accepted, so lookup_complete can call this on its error path without knowing whether a
// list came back. With no release function set, the list is taken to be getaddrinfo's own.
void free_result(addrinfo* result) {
  if (!result) return;
  OsNetResolveFreeFn release = __atomic_load_n(&g_resolve_free, __ATOMIC_ACQUIRE);
  if (release) release(result);
  else freeaddrinfo(result);
}

i32 io_refs_add(OsNetIo* io, i32 d) { return __atomic_add_fetch(&io->refs, d, __ATOMIC_ACQ_REL); }

OsHttpRequest* owner_of(OsNetIo* io) { return io->owner; }

// Queues a completion for a network thread. The entry is linked before the eventfd is written, so
// a thread that reads a count finds an entry waiting. The operation's references travel with it
// and are dropped by net_complete.
void net_post(OsNetOp* op, i32 error) {
  op->error = error;
  op->next_posted = nullptr;
  pthread_mutex_lock(&g_post_lock);
  if (g_post_tail) g_post_tail->next_posted = op;
  else g_post_head = op;
  g_post_tail = op;
  pthread_mutex_unlock(&g_post_lock);
  u64 one = 1;
  ssize_t w = write(g_post_fd, &one, sizeof one);
  (void)w;
}

// In semaphore mode one read takes exactly one count, which pairs with one queued entry. Several
// threads may wake for the same post; the non-blocking read fails for those that come too late,
// and they get null.
OsNetOp* net_take_posted() {
  u64 count = 0;
  if (read(g_post_fd, &count, sizeof count) != (ssize_t)sizeof count) return nullptr;
  pthread_mutex_lock(&g_post_lock);
  OsNetOp* op = g_post_head;
  if (op) {
    g_post_head = op->next_posted;
    if (!g_post_head) g_post_tail = nullptr;
  }
  pthread_mutex_unlock(&g_post_lock);
  return op;
}

// Gates come in blocks that are never returned: an event read by one network thread may name
// a gate whose connection another thread has just closed and freed.
pthread_mutex_t g_gate_lock = PTHREAD_MUTEX_INITIALIZER;
OsNetGate* g_gate_free;
constexpr u32 kGateBlock = 512;
constexpr u32 kGatesPerIo = 3 + OS_NET_MAX_ADDRESSES;
// An event's 64-bit data holds the gate's address in the low 48 bits and the low 16 bits of its
// arming count above them. Gate addresses must therefore fit in 48 bits.
constexpr u64 kEventPointerMask = (1ull << 48) - 1;

// Fixed numbering of an io's operations: 0 receive, 1 send, 2 timer, then the connect attempts, so
// index 5 is connect_ops[2]. gates_take and gates_give_back both walk it, and kGatesPerIo has to
// match.
OsNetOp* io_op(OsNetIo* io, u32 i) {
  if (i == 0) return &io->recv_op;
  if (i == 1) return &io->send_op;
  if (i == 2) return &io->timer_op;
  return &io->connect_ops[i - 3];
}

// Gives each operation of the io a gate, adding a block when the free list runs dry. On failure
// the gates already handed out stay attached; the caller releases the io, and gates_give_back
// returns them.
b32 gates_take(OsNetIo* io) {
  pthread_mutex_lock(&g_gate_lock);
  for (u32 i = 0; i < kGatesPerIo; ++i) {
    if (!g_gate_free) {
      OsNetGate* block = (OsNetGate*)os_alloc(sizeof(OsNetGate) * kGateBlock);
      if (!block) {
        pthread_mutex_unlock(&g_gate_lock);
        return 0;
      }
      for (u32 k = 0; k < kGateBlock; ++k) block[k].next_free = k + 1 < kGateBlock ? &block[k + 1] : nullptr;
      g_gate_free = block;
    }
    OsNetGate* gate = g_gate_free;
    g_gate_free = gate->next_free;
    gate->op = io_op(io, i);
    io_op(io, i)->gate = gate;
  }
  pthread_mutex_unlock(&g_gate_lock);
  return 1;
}

// The gate's word is left as it is. Its count goes on rising under the next user, so an old event
// that still names this gate does not match a later arming. Operations that never got a gate are
// skipped.
void gates_give_back(OsNetIo* io) {
  pthread_mutex_lock(&g_gate_lock);
  for (u32 i = 0; i < kGatesPerIo; ++i) {
    OsNetGate* gate = io_op(io, i)->gate;
    if (!gate) continue;
    gate->op = nullptr;
    gate->next_free = g_gate_free;
    g_gate_free = gate;
  }
  pthread_mutex_unlock(&g_gate_lock);
}

// Arms a one-shot interest; the op must already hold its references.
b32 net_arm(i32 fd, u32* registered, OsNetOp* op, u32 events) {
  // The word keeps an armed flag in bit 0 and the arming count above it. From word 0 the count
  // becomes 1 and the word 3; a claim leaves 2, and the next arming uses count 2 and word 5.
  OsNetGate* gate = op->gate;
  u32 count = (__atomic_load_n(&gate->word, __ATOMIC_ACQUIRE) >> 1) + 1;
  epoll_event ev = {};
  ev.events = events | EPOLLONESHOT;
  ev.data.u64 = (u64)(uintptr_t)gate | ((u64)(count & 0xffffu) << 48);
  // The word is set before epoll_ctl because the event may fire on another thread before that call
  // returns, and event_claim would reject it if the gate still looked unarmed.
  __atomic_store_n(&gate->word, (count << 1) | 1u, __ATOMIC_RELEASE);
  i32 r;
  if (registered && *registered) {
    r = epoll_ctl(g_epoll, EPOLL_CTL_MOD, fd, &ev);
  } else {
    r = epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &ev);
    if (r == 0 && registered) *registered = 1;
  }
  if (r != 0) {
    // Nothing was registered, so the flag is cleared but the count stays used. The caller still
    // owns the references it took for the operation and must drop them.
    __atomic_store_n(&gate->word, count << 1, __ATOMIC_RELEASE);
    return 0;
  }
  return 1;
}

// Takes whatever arming the op has now (a closer's claim).
b32 op_claim(OsNetOp* op) {
  u32 word = __atomic_load_n(&op->gate->word, __ATOMIC_ACQUIRE);
  while (word & 1u)
    if (__atomic_compare_exchange_n(&op->gate->word, &word, word & ~1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return 1;
  return 0;
}

// Takes the arming an epoll event names, if it is still the gate's current one.
OsNetOp* event_claim(u64 data) {
  OsNetGate* gate = (OsNetGate*)(uintptr_t)(data & kEventPointerMask);
  u32 count = (u32)(data >> 48);
  u32 word = __atomic_load_n(&gate->word, __ATOMIC_ACQUIRE);
  while ((word & 1u) && ((word >> 1) & 0xffffu) == count)
    if (__atomic_compare_exchange_n(&gate->word, &word, word & ~1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return gate->op;
  return nullptr;
}

// Completion of a receive, send or connect: the client's handler, then the references the
// posted operation held.
void net_complete(OsNetOp* op, i32 error, u32 bytes) {
  // The owner is read first because releasing the io may free it. The owner's reference goes last,
  // since that release may destroy the request.
  OsNetIo* io = op->io;
  OsHttpRequest* owner = owner_of(io);
  os_http_on_io(owner, op, error, bytes);
  os_net_io_release(io);
  os_net_entity_release(owner);
}

void os_connect_timer(OsNetIo* io);

void net_perform(OsNetOp* op) {
  OsNetIo* io = op->io;
  switch (op->kind) {
    case OS_NET_OP_RECV: {
      // os_socket_recv has already committed OS_NET_RECV_PIECE bytes past recv_length, so this
      // receive writes straight into the buffer. Zero bytes with no error means the peer has
      // closed its sending side.
      u32 at = __atomic_load_n(&io->recv_length, __ATOMIC_ACQUIRE);
      ssize_t n = recv(io->fd, io->recv + at, OS_NET_RECV_PIECE, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Nothing was transferred, so the same operation is armed again. Its references simply
        // carry over to the new arming, which is why this path returns without releasing them.
        if (net_arm(io->fd, &io->fd_registered, op, EPOLLIN | EPOLLRDHUP)) return;
        net_complete(op, errno ? errno : EIO, 0);
        return;
      }
      if (n < 0) net_complete(op, errno, 0);
      else net_complete(op, 0, (u32)n);
      return;
    }
    case OS_NET_OP_SEND: {
      ssize_t n = send(io->send_fd, io->send + op->offset, op->size, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (net_arm(io->send_fd, &io->send_fd_registered, op, EPOLLOUT)) return;
        net_complete(op, EIO, 0);
        return;
      }
      if (n < 0) net_complete(op, errno, 0);
      else net_complete(op, 0, (u32)n);
      return;
    }
    case OS_NET_OP_CONNECT:
      net_complete(op, 0, 0);  // the outcome is read under the race lock
      return;
    case OS_NET_OP_TIMER: {
      u64 expirations;
      // Reading consumes the expiry, so the timer descriptor stops being readable. This case
      // bypasses net_complete: os_connect_timer drops the two references itself.
      ssize_t r = read(io->timer_fd, &expirations, sizeof expirations);
      (void)r;
      os_connect_timer(io);
      return;
    }
  }
}

void* os_net_thread(void*) {
  epoll_event events[16];
  for (;;) {
    // An interrupted wait returns -1; the loop below then runs zero times and the thread waits
    // again.
    i32 n = epoll_wait(g_epoll, events, 16, -1);
    b32 stop = 0;  // after the rest of this batch: its events are taken already
    for (i32 i = 0; i < n; ++i) {
      if (events[i].data.ptr == &g_stop_marker) {
        stop = 1;
        continue;
      }
      if (events[i].data.ptr == &g_post_marker) {
        OsNetOp* op = net_take_posted();
        if (op) net_complete(op, op->error, 0);
        continue;
      }
      if (OsNetOp* op = event_claim(events[i].data.u64)) net_perform(op);
    }
    if (stop) return nullptr;
  }
}

// Closes one connect attempt; the caller holds the race lock. A still armed attempt is
// completed through the queue so its references drop.
void net_close_slot(OsNetIo* io, u32 slot) {
  i32 fd = io->connect_sockets[slot];
  if (fd < 0) return;
  // If the claim fails, a network thread already holds this attempt's event. Its completion will
  // find -1 in the slot, and os_connect_done turns that into ECANCELED, so the attempt is still
  // counted out of in_flight.
  io->connect_sockets[slot] = -1;
  if (op_claim(&io->connect_ops[slot])) net_post(&io->connect_ops[slot], ECANCELED);
  close(fd);
}

void net_close_attempts(OsNetIo* io) {
  pthread_mutex_lock(&io->lock);
  for (u32 i = 0; i < OS_NET_MAX_ADDRESSES; ++i) net_close_slot(io, i);
  pthread_mutex_unlock(&io->lock);
}

// Exhausted: no winner, nothing in flight, every address tried, not reported before.
b32 net_race_exhausted(OsNetIo* io) {
  if (io->winner >= 0 || io->in_flight > 0 || io->next_address < io->address_count ||
      io->failure_reported)
    return 0;
  io->failure_reported = 1;
  return 1;
}

void os_connect_timer(OsNetIo* io) {
  OsHttpRequest* owner = owner_of(io);
  OsNetConn* conn = os_http_conn(owner);
  b32 exhausted = 0;
  pthread_mutex_lock(&io->lock);
  io->timer_armed = 0;
  // After os_conn_reset the connection points at a new io. A timer left over from the old one must
  // not start further attempts, so it only drops its references.
  if (io->winner < 0 && !__atomic_load_n(&conn->closing, __ATOMIC_ACQUIRE) &&
      __atomic_load_n(&conn->io, __ATOMIC_ACQUIRE) == io) {
    os_connect_next(io);
    exhausted = net_race_exhausted(io);
  }
  pthread_mutex_unlock(&io->lock);
  // Reporting and releasing wait until the lock is dropped, because the last io release destroys
  // that very mutex.
  if (exhausted) os_net_entity_fail(owner);
  os_net_io_release(io);
  os_net_entity_release(owner);
}

struct LookupJob {
  OsHttpRequest* request;
};

// Consumes both the address list and the request reference taken by os_dns_lookup_start, so each
// return path must free the one and release the other.
void lookup_complete(OsHttpRequest* request, addrinfo* result, i32 error) {
  OsNetConn* conn = os_http_conn(request);
  if (__atomic_load_n(&conn->closing, __ATOMIC_ACQUIRE)) {
    free_result(result);
    os_net_entity_release(request);
    return;
  }
  if (error != 0 || !result) {
    free_result(result);
    os_net_entity_fail(request);
    os_net_entity_release(request);
    return;
  }
  OsNetIo* io = __atomic_load_n(&conn->io, __ATOMIC_ACQUIRE);
  io->address_count = os_net_order_addresses(result, io->addresses, io->address_lengths);
  io->tcp_user_timeout_s = os_http_connect_timeout_s(request);
  free_result(result);
  if (io->address_count == 0) {
    os_net_entity_fail(request);
    __atomic_store_n(&conn->closing, 1u, __ATOMIC_RELEASE);
    os_net_entity_release(request);
    return;
  }
  // A single address needs no stagger. Without a timer the race still works, but a further address
  // is tried only when the attempt before it fails.
  if (io->address_count >= 2 && io->timer_fd < 0) {
    io->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (io->timer_fd < 0)
      QN_LOG_WARN("os", "os net: no threadpool timer (error %): the addresses of % are tried one after another",
                  errno, request->lookup_host);
  }
  pthread_mutex_lock(&io->lock);
  os_connect_next(io);
  b32 started = io->in_flight > 0;
  // os_connect_next returns with nothing in flight only after going through every address. The
  // failure is reported below, so it is marked here to keep net_race_exhausted from reporting it
  // again.
  if (!started) io->failure_reported = 1;
  pthread_mutex_unlock(&io->lock);
  if (!started) {
    os_net_entity_fail(request);
    __atomic_store_n(&conn->closing, 1u, __ATOMIC_RELEASE);
  }
  os_net_entity_release(request);
}

// One thread per lookup, so one slow name holds up no other. A lookup of a request that
// closed meanwhile keeps its reference until the resolver returns, then drops the result.
void* lookup_thread(void* arg) {
  OsHttpRequest* request = (OsHttpRequest*)arg;
  OsNetConn* conn = os_http_conn(request);
  if (__atomic_load_n(&conn->closing, __ATOMIC_ACQUIRE)) {
    os_net_entity_release(request);
    return nullptr;
  }
  addrinfo hints = {};
  // Both address families are asked for, so os_net_order_addresses can alternate them. Fixing the
  // socket type and protocol keeps getaddrinfo from listing an address once per socket type, which
  // would use up slots with duplicates.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  OsNetResolveFn resolve = __atomic_load_n(&g_resolve, __ATOMIC_ACQUIRE);
  i32 error = resolve ? resolve(request->lookup_host, request->lookup_port, &result)
                      : getaddrinfo(request->lookup_host, request->lookup_port, &hints, &result);
  lookup_complete(request, result, error);
  return nullptr;
}

}  // namespace

static u32 g_stagger_ms;  // atomic; 0: OS_NET_STAGGER_MS

void os_net_set_stagger_ms(u32 ms) { __atomic_store_n(&g_stagger_ms, ms, __ATOMIC_RELAXED); }

void os_net_set_resolver(OsNetResolveFn resolve, OsNetResolveFreeFn release) {
  // The release function is stored first, so a lookup that sees the new resolver also sees its
  // matching release. The two are read at different moments of a lookup, so the pair must not
  // change while one is running.
  __atomic_store_n(&g_resolve_free, release, __ATOMIC_RELEASE);
  __atomic_store_n(&g_resolve, resolve, __ATOMIC_RELEASE);
}

// Zero stands for an unknown processor count and gives one thread; 2 gives 2 and 16 gives 4. The
// upper limit must not exceed the size of g_threads.
u32 os_net_thread_count(u32 processors) {
  if (processors == 0) return 1;
  return processors < 4 ? processors : 4;
}

// Registers an event for epoll_wait's readers under the given marker; -1 on failure.
static i32 net_event_create(u8* marker, u32 flags) {
  i32 fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC | flags);
  if (fd < 0) return -1;
  epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.ptr = marker;
  if (epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static void net_shutdown_at_exit() { os_net_shutdown(); }

b32 os_net_init() {
  // Fast path for later calls. The flag is tested again under the lock, so two first callers
  // cannot both start threads.
  if (__atomic_load_n(&g_net_started, __ATOMIC_ACQUIRE)) return 1;
  pthread_mutex_lock(&g_net_start_lock);
  if (!g_net_started) {
    static b32 exit_handler;
    if (!exit_handler) {
      // The TLS library's exit handler frees state the network threads use: registered first,
      // it runs after ours, which stops them.
      os_tls_library_init();
      atexit(net_shutdown_at_exit);
      exit_handler = 1;
    }
    // Descriptors that already exist are kept. A call after a partial failure creates only what is
    // missing, and a start after os_net_shutdown reuses all three.
    if (g_epoll < 0) g_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_post_fd < 0 && g_epoll >= 0) g_post_fd = net_event_create(&g_post_marker, EFD_SEMAPHORE);
    if (g_stop_fd < 0 && g_epoll >= 0) g_stop_fd = net_event_create(&g_stop_marker, 0);
    if (g_epoll >= 0 && g_post_fd >= 0 && g_stop_fd >= 0) {
      long cpus = sysconf(_SC_NPROCESSORS_ONLN);
      u32 count = os_net_thread_count(cpus > 0 ? (u32)cpus : 0);
      g_thread_count = 0;
      for (u32 i = 0; i < count; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, os_net_thread, nullptr) == 0) {
          pthread_setname_np(thread, "qn-net");
          g_threads[g_thread_count++] = thread;
        }
      }
      // One running thread is enough to count as started. If none could be created the flag stays
      // 0 and a later call tries again.
      if (g_thread_count > 0) __atomic_store_n(&g_net_started, 1u, __ATOMIC_RELEASE);
    }
  }
  b32 ok = g_net_started;
  pthread_mutex_unlock(&g_net_start_lock);
  return ok;
}

void os_net_shutdown() {
  pthread_mutex_lock(&g_net_start_lock);
  if (g_net_started) {
    u64 one = 1;
    ssize_t w = write(g_stop_fd, &one, sizeof one);
    (void)w;
    for (u32 i = 0; i < g_thread_count; ++i) {
      timespec deadline;
      // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time. Each thread gets its own 2 s,
      // so stopping four threads can take up to 8 s.
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += 2;
      if (pthread_timedjoin_np(g_threads[i], nullptr, &deadline) != 0) {
        QN_LOG_WARN("os", "os_net_shutdown: a network thread did not stop within 2 s");
        pthread_detach(g_threads[i]);
      }
    }
    g_thread_count = 0;
    u64 count = 0;
    ssize_t r = read(g_stop_fd, &count, sizeof count);  // quiet again for a later start
    (void)r;
    __atomic_store_n(&g_net_started, 0u, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&g_net_start_lock);
}

// Only address space is reserved here; os_commit_grow backs it with memory as data arrives, so the
// buffers never move. The result carries one reference, which belongs to the caller. A reservation
// of 0 selects the default size.
OsNetIo* os_conn_buffers_create(u64 receive_reservation, OsHttpRequest* owner) {
  if (receive_reservation == 0) receive_reservation = OS_NET_RESERVATION;
  OsNetIo* io = (OsNetIo*)os_alloc(sizeof(OsNetIo));
  if (!io) return nullptr;
  io->recv = (u8*)os_reserve(receive_reservation);
  io->send = (u8*)os_reserve(OS_NET_RESERVATION);
  if (!io->recv || !io->send) {
    if (io->recv) os_release(io->recv, receive_reservation);
    if (io->send) os_release(io->send, OS_NET_RESERVATION);
    os_release(io, sizeof(OsNetIo));
    return nullptr;
  }
  io->refs = 1;
  io->recv_reserved = receive_reservation;
  io->send_reserved = OS_NET_RESERVATION;
  pthread_mutex_init(&io->lock, nullptr);
  io->owner = owner;
  // Zero is a valid slot and a valid descriptor, so these fields need -1 for none. They must be
  // set before gates_take, because its failure path runs os_net_io_release, which closes any
  // descriptor that is not negative.
  io->winner = -1;
  io->timer_fd = -1;
  io->fd = -1;
  io->send_fd = -1;
  io->recv_op = {OS_NET_OP_RECV, 0, 0, 0, 0, 0, nullptr, io};
  io->send_op = {OS_NET_OP_SEND, 0, 0, 0, 0, 0, nullptr, io};
  io->timer_op = {OS_NET_OP_TIMER, 0, 0, 0, 0, 0, nullptr, io};
  for (u32 i = 0; i < OS_NET_MAX_ADDRESSES; ++i) {
    io->connect_ops[i] = {OS_NET_OP_CONNECT, i, 0, 0, 0, 0, nullptr, io};
    io->connect_sockets[i] = -1;
  }
  if (!gates_take(io)) {
    os_net_io_release(io);
    return nullptr;
  }
  return io;
}

b32 os_conn_init(OsNetConn* conn, OsHttpRequest* owner) {
  conn->socket = -1;
  pthread_mutex_init(&conn->lock, nullptr);
  OsNetIo* io = os_conn_buffers_create(conn->receive_reservation, owner);
  __atomic_store_n(&conn->io, io, __ATOMIC_RELEASE);
  return io != nullptr;
}

void os_net_io_acquire(OsNetIo* io) { io_refs_add(io, 1); }

void os_net_io_release(OsNetIo* io) {
  // Null is ignored, and only the last reference goes further. An armed or posted operation holds
  // a reference of its own, so none is outstanding when the teardown below runs.
  if (!io || io_refs_add(io, -1) != 0) return;
  if (io->timer_fd >= 0) close(io->timer_fd);
  if (io->tls) os_tls_session_free(io->tls);
  if (io->send_fd >= 0) close(io->send_fd);
  if (io->fd >= 0) close(io->fd);
  for (u32 i = 0; i < OS_NET_MAX_ADDRESSES; ++i)
    if (io->connect_sockets[i] >= 0) close(io->connect_sockets[i]);
  pthread_mutex_destroy(&io->lock);
  gates_give_back(io);
  os_release(io->recv, io->recv_reserved);
  os_release(io->send, io->send_reserved);
  os_release(io, sizeof(OsNetIo));
}

void os_conn_close(OsNetConn* conn) {
  // The exchange hands the descriptor to a single caller, so closing twice, or closing while
  // os_connect_done withdraws its socket, shuts it down once.
  i64 fd = __atomic_exchange_n(&conn->socket, (i64)-1, __ATOMIC_ACQ_REL);
  // Shutting down wakes the posted receive and send with errors; the descriptor itself is
  // closed with the connection's last reference.
  if (fd >= 0) shutdown((i32)fd, SHUT_RDWR);
  // os_conn_reset swaps conn->io under this lock and drops the old io only afterwards. Holding it
  // here keeps the io alive while its attempts are closed. The order is the connection's lock
  // first, then the race lock.
  pthread_mutex_lock(&conn->lock);
  OsNetIo* io = __atomic_load_n(&conn->io, __ATOMIC_ACQUIRE);
  if (io) net_close_attempts(io);
  pthread_mutex_unlock(&conn->lock);
}

OsNetIo* os_conn_reset(OsNetConn* conn) {
  OsNetIo* old = __atomic_load_n(&conn->io, __ATOMIC_ACQUIRE);
  // The replacement is built first, so a failure here returns null with the connection unchanged.
  OsNetIo* io = os_conn_buffers_create(conn->receive_reservation, old ? old->owner : nullptr);
  if (!io) return nullptr;
  i64 fd = __atomic_exchange_n(&conn->socket, (i64)-1, __ATOMIC_ACQ_REL);
  if (fd >= 0) shutdown((i32)fd, SHUT_RDWR);
  pthread_mutex_lock(&conn->lock);
  __atomic_store_n(&conn->io, io, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&conn->lock);
  // Cleared only after the new io is in place. In the other order, a timer of the old io could see
  // an open connection that still points at it and start another attempt.
  __atomic_store_n(&conn->closing, 0u, __ATOMIC_RELEASE);
  if (old) {
    __atomic_store_n(&old->owner->failed, 0u, __ATOMIC_RELEASE);
    net_close_attempts(old);
    // Drops the connection's own reference. Operations still pending on the old io keep it alive
    // until they complete.
    os_net_io_release(old);
  }
  return io;
}

b32 os_socket_recv(OsNetConn* conn, OsNetIo* io) {
  OsHttpRequest* owner = owner_of(io);
  u32 length = __atomic_load_n(&io->recv_length, __ATOMIC_ACQUIRE);
  u64 needed = (u64)length + OS_NET_RECV_PIECE;
  (void)conn;
  if (io->recv_reserved >= needed && io->fd >= 0 &&
      os_commit_grow(io->recv, io->recv_reserved, &io->recv_committed, needed)) {
    // References come before arming because the event may complete on another thread, and release
    // them, before net_arm returns. If arming fails, no completion will follow and they are given
    // back here.
    os_net_entity_acquire(owner);
    os_net_io_acquire(io);
    if (net_arm(io->fd, &io->fd_registered, &io->recv_op, EPOLLIN | EPOLLRDHUP)) return 1;
    os_net_io_release(io);
    os_net_entity_release(owner);
  }
  os_net_entity_fail(owner);
  return 0;
}

b32 os_socket_send_next(OsNetConn* conn, OsNetIo* io) {
  (void)conn;
  OsHttpRequest* owner = owner_of(io);
  if (io->send_fd < 0) {
    // An epoll set holds one registration per descriptor and open file. The duplicate gives
    // sending its own one-shot registration, so arming a send does not overwrite the pending
    // receive.
    io->send_fd = fcntl(io->fd, F_DUPFD_CLOEXEC, 0);
    if (io->send_fd < 0) return 0;
  }
  u32 left = io->send_length - io->send_position;
  io->send_op.offset = io->send_position;
  io->send_op.size = left < OS_NET_SEND_PIECE ? left : OS_NET_SEND_PIECE;
  os_net_entity_acquire(owner);
  os_net_io_acquire(io);
  if (net_arm(io->send_fd, &io->send_fd_registered, &io->send_op, EPOLLOUT)) return 1;
  os_net_io_release(io);
  os_net_entity_release(owner);
  return 0;
}

b32 os_socket_send(OsNetConn* conn, OsNetIo* io, const void* bytes, u32 length) {
  OsHttpRequest* owner = owner_of(io);
  pthread_mutex_lock(&conn->lock);
  // Appends to what is already queued: with send_length 100 and 50 new bytes, they land at offset
  // 100 and the length becomes 150. The sum is 64-bit, so it cannot wrap before the limit checks.
  u64 needed = (u64)io->send_length + length;
  b32 ok = io->fd >= 0 && needed <= io->send_reserved && needed <= 0xffffffffull &&
           os_commit_grow(io->send, io->send_reserved, &io->send_committed, needed);
  if (ok) {
    memcpy(io->send + io->send_length, bytes, length);
    io->send_length = (u32)needed;
    // Only one send is armed at a time. While one is in flight the bytes are just queued behind
    // it, since send_op holds a single offset and size.
    if (!io->send_in_flight) {
      io->send_in_flight = 1;
      ok = os_socket_send_next(conn, io);
    }
  }
  if (!ok) {
    io->send_in_flight = 0;
    os_net_entity_fail(owner);
  }
  pthread_mutex_unlock(&conn->lock);
  return ok;
}

// Alternates the two address families, starting with that of the first usable entry and keeping
// the resolver's order within each. IPv6 a, b, c and IPv4 x become a, x, b, c if the limit allows
// four. Returns 0 when no entry is usable.
u32 os_net_order_addresses(const addrinfo* list, u8 out[][OS_NET_ADDRESS_BYTES], u32* lengths) {
  auto usable = [](const addrinfo* a) {
    return a->ai_addr && (a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
           a->ai_addrlen <= OS_NET_ADDRESS_BYTES;
  };
  i32 lead = -1;
  for (const addrinfo* a = list; a; a = a->ai_next)
    if (usable(a)) {
      lead = a->ai_family;
      break;
    }
  if (lead < 0) return 0;
  i32 other = lead == AF_INET ? AF_INET6 : AF_INET;
  auto nth = [&](i32 family, u32 n) -> const addrinfo* {
    for (const addrinfo* a = list; a; a = a->ai_next)
      if (usable(a) && a->ai_family == family && n-- == 0) return a;
    return nullptr;
  };
  u32 count = 0;
  for (u32 n = 0; count < OS_NET_MAX_ADDRESSES; ++n) {
    const addrinfo* pair[2] = {nth(lead, n), nth(other, n)};
    if (!pair[0] && !pair[1]) break;
    for (const addrinfo* a : pair) {
      if (!a || count >= OS_NET_MAX_ADDRESSES) continue;
      memset(out[count], 0, OS_NET_ADDRESS_BYTES);
      memcpy(out[count], a->ai_addr, a->ai_addrlen);
      lengths[count] = (u32)a->ai_addrlen;
      ++count;
    }
  }
  return count;
}

b32 os_dns_lookup_start(OsHttpRequest* request) {
  // This reference belongs to the lookup thread, which drops it on every path. The thread is
  // detached, so os_net_shutdown does not wait for it. If it cannot be created, the reference is
  // returned here.
  os_net_entity_acquire(request);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  i32 r = pthread_create(&thread, &attr, lookup_thread, request);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    os_net_entity_release(request);
    return 0;
  }
  return 1;
}

// Called with the race lock held. Starts at most one attempt, passing over addresses that fail at
// once, then sets the stagger timer if addresses remain. next_address only moves forward, so no
// address is tried twice.
void os_connect_next(OsNetIo* io) {
  OsHttpRequest* owner = owner_of(io);
  while (io->next_address < io->address_count) {
    u32 i = io->next_address++;
    const sockaddr* address = (const sockaddr*)io->addresses[i];
    i32 family = address->sa_family;
    i32 fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) continue;
    i32 one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (io->tcp_user_timeout_s) {
      u32 ms = io->tcp_user_timeout_s * 1000u;
      setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
    }
    i32 r = connect(fd, address, io->address_lengths[i]);
    // On a non-blocking socket EINPROGRESS is the normal answer. The socket becomes writable once
    // the attempt has succeeded or failed, which is why it is armed for EPOLLOUT.
    if (r != 0 && errno != EINPROGRESS) {
      close(fd);  // refused or unreachable at once: the next address, silently
      continue;
    }
    io->connect_sockets[i] = fd;
    os_net_entity_acquire(owner);
    os_net_io_acquire(io);
    if (!net_arm(fd, nullptr, &io->connect_ops[i], EPOLLOUT)) {
      os_net_io_release(io);
      os_net_entity_release(owner);
      io->connect_sockets[i] = -1;
      close(fd);
      continue;
    }
    // Counting after arming is sound because the lock is held: a completion that fires at once
    // waits in os_connect_done before it subtracts.
    io->in_flight += 1;
    break;
  }
  // timer_armed allows one pending timer. A second arming would replace the gate's count, the
  // first would never be claimed, and its references would stay held.
  if (io->next_address < io->address_count && io->timer_fd >= 0 && !io->timer_armed) {
    os_net_entity_acquire(owner);
    os_net_io_acquire(io);
    io->timer_armed = 1;
    u32 ms = __atomic_load_n(&g_stagger_ms, __ATOMIC_RELAXED);
    if (!ms) ms = OS_NET_STAGGER_MS;
    itimerspec stagger = {};
    // 250 ms gives 0 s and 250000000 ns; 1500 ms gives 1 s and 500000000 ns. The interval stays
    // zero, so the timer fires once per setting.
    stagger.it_value.tv_sec = (time_t)(ms / 1000);
    stagger.it_value.tv_nsec = (long)(ms % 1000) * 1000000L;
    if (timerfd_settime(io->timer_fd, 0, &stagger, nullptr) != 0 ||
        !net_arm(io->timer_fd, &io->timer_registered, &io->timer_op, EPOLLIN)) {
      io->timer_armed = 0;
      os_net_io_release(io);
      os_net_entity_release(owner);
    }
  }
}

// Returns 1 only for the attempt that wins the race and leaves an open connection. Cancelled
// attempts come through here too, so in_flight drops once for each attempt started.
b32 os_connect_done(OsNetConn* conn, OsNetIo* io, u32 slot, i32 error) {
  OsHttpRequest* owner = owner_of(io);
  u32 closing = __atomic_load_n(&conn->closing, __ATOMIC_ACQUIRE);
  pthread_mutex_lock(&io->lock);
  io->in_flight -= 1;
  i32 fd = io->connect_sockets[slot];
  // The slot is emptied first, so net_close_attempts below closes the losers and not the winning
  // socket.
  io->connect_sockets[slot] = -1;
  if (fd >= 0 && error == 0) {
    i32 so_error = 0;
    socklen_t len = sizeof so_error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    error = so_error;
  }
  if (fd < 0 && error == 0) error = ECANCELED;
  if (error == 0 && !closing && io->winner < 0) {
    io->winner = (i32)slot;
    // net_close_attempts takes the same lock, so it must be free by then. The winner is already
    // recorded, so no other attempt can win in between.
    pthread_mutex_unlock(&io->lock);
    net_close_attempts(io);
    io->fd = fd;
    io->fd_registered = 1;  // still in the epoll set from its connect
    __atomic_store_n(&conn->socket, (i64)fd, __ATOMIC_RELEASE);
    // A close that ran before the store above found no socket to shut down. Checking again after
    // publishing covers that case. The descriptor remains in io->fd and is closed with the io.
    if (__atomic_load_n(&conn->closing, __ATOMIC_ACQUIRE)) {
      i64 back = __atomic_exchange_n(&conn->socket, (i64)-1, __ATOMIC_ACQ_REL);
      if (back >= 0) shutdown((i32)back, SHUT_RDWR);
      return 0;
    }
    return 1;
  }
  if (fd >= 0) close(fd);
  if (closing || io->winner >= 0) {
    pthread_mutex_unlock(&io->lock);
    return 0;
  }
  // A failed attempt starts the next address at once instead of waiting for the timer. If another
  // attempt is still in flight, the race is not exhausted and nothing is reported.
  os_connect_next(io);
  b32 exhausted = net_race_exhausted(io);
  pthread_mutex_unlock(&io->lock);
  if (exhausted) os_net_entity_fail(owner);
  return 0;
}

// Returns the previous value, so the first caller to report a failure gets 0 and later ones get 1.
u32 os_net_entity_fail(OsHttpRequest* request) {
  return __atomic_exchange_n(&request->failed, 1u, __ATOMIC_ACQ_REL);
}

void os_net_entity_acquire(OsHttpRequest* request) {
  __atomic_add_fetch(&os_http_conn(request)->refs, 1, __ATOMIC_ACQ_REL);
}

// The request may be destroyed here, so a caller must not touch it, or anything it owns, after
// giving up its reference.
void os_net_entity_release(OsHttpRequest* request) {
  if (__atomic_sub_fetch(&os_http_conn(request)->refs, 1, __ATOMIC_ACQ_REL) == 0) os_http_destroy(request);
}
