/*
 * Exchanges framed records with a host in batches. Creation sets up the outbound buffer with a
 * hello at its front; host_flush hands the buffer to the sink and rewinds it; host_receive swaps
 * the two inbound buffers, checks each record against the schema entries, then completes pending
 * requests or passes messages to the handler. Records other than the hello are refused until a
 * hello with the matching schema hash has arrived. The outbound lock covers the sink and the
 * inbound swap, the pending lock the pending and free lists.
 */
#include "engine/core/host.h"
#include "lib/bytes.h"

#include <string.h>

// Writes the low byte first whatever the machine's byte order, matching read_le32 on the receiving
// path: 0x01020304 is stored as 04 03 02 01.
static void host_put_u32(u8* at, u32 v) {
  for (u32 i = 0; i < 4; i++) at[i] = (u8)(v >> (8 * i));
}

static void host_put_u64(u8* at, u64 v) {
  for (u32 i = 0; i < 8; i++) at[i] = (u8)(v >> (8 * i));
}

// The memory is not zeroed. Callers do not test for null because the heap is marked fatal when it
// runs dry.
static void* host_alloc(QnHostChannel* c, u64 size) {
  return c->allocator.alloc(c->allocator.context, size, 8, 0);
}

QnHostChannel* host_create(const QnHostDesc* desc) {
  TlsfHeap* heap = tlsf_create_at(QN_HOST_HEAP_RESERVE, QN_HOST_HEAP_COMMIT, __FILE__, __LINE__);
  // Every list lives in this heap; running it dry is a fault, not a condition to recover from.
  heap->fatal = 1;
  Allocator allocator;
  tlsf_allocator(&allocator, heap);
  QnHostChannel* c = (QnHostChannel*)allocator.alloc(allocator.context, sizeof(QnHostChannel), 8, 1);
  memset(c, 0, sizeof *c);
  // A shallow copy: the schema entries stay the caller's and must outlive the channel.
  c->desc = *desc;
  c->heap = heap;
  c->allocator = allocator;

  u64 size = desc->outbound_buffer_size ? desc->outbound_buffer_size : QN_HOST_DEFAULT_BUFFER_SIZE;
  u64 page = os_page_size();
  // Rounds up to whole pages, so with 4096-byte pages a request for 5000 becomes 8192.
  size = (size + page - 1) / page * page;
  u8* buffer = (u8*)os_reserve(size);
  if (buffer && !os_commit(buffer, size)) {
    os_release(buffer, size);
    buffer = nullptr;
  }
  QN_ASSERT_MSG(buffer != nullptr, "host channel: no memory for its % outbound frame buffer", size);
  c->outbound = buffer;
  c->outbound_size = size;

  // The hello goes first in the very first flush.
  memset(buffer, 0, QN_HOST_HELLO_SIZE);
  // Offset 12 is the header's payload size, here the 8 bytes of the hash. The tag stays 0 from the
  // memset, which is what marks a hello.
  host_put_u32(buffer + 12, 8);
  host_put_u64(buffer + QN_HOST_HEADER_SIZE, desc->schema_hash);
  // This position also means an empty buffer: records go after the hello, which is therefore never
  // overwritten.
  c->write_cursor = QN_HOST_HELLO_SIZE;
  c->has_sink = desc->sink != nullptr;

  c->outbound_lock = os_mutex_create();
  c->pending_lock = os_mutex_create();
  QN_ASSERT(c->outbound_lock && c->pending_lock);

  c->received_capacity = 64;
  c->received = (QnHostMessage*)host_alloc(c, sizeof(QnHostMessage) * c->received_capacity);
  c->pending_capacity = 16;
  c->pending = (QnHostPending*)host_alloc(c, sizeof(QnHostPending) * c->pending_capacity);
  c->free_capacity = 16;
  c->free_list = (void**)host_alloc(c, sizeof(void*) * c->free_capacity);
  return c;
}

// Returns the count gathered in sent since the last flush. The cursor rewinds even with no sink,
// so those records are dropped, while hello_sent stays 0 and the hello still goes out once a sink
// is set.
u64 host_flush(QnHostChannel* c) {
  u64 cursor = __atomic_load_n(&c->write_cursor, __ATOMIC_ACQUIRE);
  u32 hello_sent = __atomic_load_n(&c->hello_sent, __ATOMIC_ACQUIRE);
  os_mutex_lock(c->outbound_lock);
  // Sink and user are read under one lock so that a concurrent host_set_sink cannot mix an old
  // function with a new user; the sink itself runs after the unlock.
  QnHostSinkFn sink = c->has_sink ? c->desc.sink : nullptr;
  void* sink_user = c->desc.sink_user;
  os_mutex_unlock(c->outbound_lock);

  // An unsent hello goes out even with no records behind it. With 40 bytes of records, the first
  // flush sends the hello plus 40 bytes and later ones send just the 40.
  if (sink && (cursor > QN_HOST_HELLO_SIZE || !hello_sent)) {
    if (!hello_sent)
      sink(c->outbound, cursor, sink_user);
    else
      sink(c->outbound + QN_HOST_HELLO_SIZE, cursor - QN_HOST_HELLO_SIZE, sink_user);
    __atomic_store_n(&c->hello_sent, 1u, __ATOMIC_RELEASE);
  }
  u64 sent = __atomic_load_n(&c->sent, __ATOMIC_ACQUIRE);
  __atomic_store_n(&c->write_cursor, (u64)QN_HOST_HELLO_SIZE, __ATOMIC_RELEASE);
  __atomic_store_n(&c->sent, (u64)0, __ATOMIC_RELEASE);
  return sent;
}

// Counts each refusal but logs only the first per host_receive call, so a bad batch cannot flood
// the log.
static void host_refuse(QnHostChannel* c, u32 tag, const char* reason) {
  c->refused_records++;
  if (c->refusal_logged) return;
  c->refusal_logged = 1;
  QN_LOG_ERROR("host", "host messages: refused a received record (tag %): %", tag, reason);
}

static const QnHostSchemaEntry* host_find_entry(const QnHostChannel* c, u32 tag) {
  for (u32 i = 0; i < c->desc.entry_count; i++)
    if (c->desc.entries[i].tag == tag) return &c->desc.entries[i];
  return nullptr;
}

// Takes a null entry as a refusal, so the result of host_find_entry can be passed in unchecked.
static b32 host_entry_accepts(const QnHostSchemaEntry* entry, u32 payload_size) {
  return entry && entry->from_host && entry->payload_size == payload_size;
}

// Searches from the newest request back, so if an id occurs twice among the waiting ones, the
// latest gets the reply. Timed-out entries no longer wait and cannot match.
static void host_complete_pending(QnHostChannel* c, const QnHostMessage* reply) {
  os_mutex_lock(c->pending_lock);
  QnHostPending* match = nullptr;
  for (u32 i = c->pending_count; i-- > 0;) {
    QnHostPending* p = &c->pending[i];
    if (p->state == QN_HOST_PENDING_WAITING && p->request_id == reply->request_id) {
      match = p;
      break;
    }
  }
  if (!match) {
    os_mutex_unlock(c->pending_lock);
    c->unmatched_replies++;
    QN_LOG_ERROR("host", "host messages: a reply to request % matches no pending request", reply->request_id);
    return;
  }
  u64 size = (u64)reply->payload_size + reply->extra_size;
  // The reply points into the inbound batch, which will be reused, so its bytes are copied. An
  // empty reply still gets one byte and thus a real block.
  u8* copy = (u8*)host_alloc(c, size ? size : 1);
  if (reply->payload_size) memcpy(copy, reply->payload, reply->payload_size);
  if (reply->extra_size) memcpy(copy + reply->payload_size, reply->extra, reply->extra_size);
  match->reply = *reply;
  match->reply.payload = copy;
  // Payload and extra share one block: with 12 and 20 bytes, copy holds 32 and extra starts at
  // copy + 12.
  match->reply.extra = copy + reply->payload_size;
  match->copy = copy;
  match->copy_size = size;
  match->state = (reply->flags & QN_HOST_FLAG_ERROR) ? QN_HOST_PENDING_FAILED : QN_HOST_PENDING_ANSWERED;
  os_mutex_unlock(c->pending_lock);
}

// Growing may move the list, so a pointer into it must not be kept across an append.
static void host_append_received(QnHostChannel* c, const QnHostMessage* message) {
  if (c->received_count == c->received_capacity) {
    u32 capacity = c->received_capacity * 2;
    c->received = (QnHostMessage*)c->allocator.realloc(c->allocator.context, c->received,
                                                       sizeof(QnHostMessage) * capacity, 0);
    c->received_capacity = capacity;
  }
  c->received[c->received_count++] = *message;
}

// Messages given to the handler point into the parsed batch and stay valid until the next call,
// which hands that buffer back for filling.
void host_receive(QnHostChannel* c, QnHostHandler handler, void* user) {
  os_mutex_lock(c->outbound_lock);
  u32 parse = c->inbound_fill;
  c->inbound_fill ^= 1u;
  // The buffer going back to the receiving side held last frame's batch, already handled.
  c->inbound[c->inbound_fill].length = 0;
  os_mutex_unlock(c->outbound_lock);

  os_mutex_lock(c->pending_lock);
  // Blocks put on the free list are released here, at the start of the next receive.
  for (u32 i = 0; i < c->free_count; i++) c->allocator.free(c->allocator.context, c->free_list[i]);
  c->free_count = 0;
  u64 now = os_now_ns();
  for (u32 i = 0; i < c->pending_count; i++) {
    QnHostPending* p = &c->pending[i];
    // A timeout of zero or less waits forever. Expiry runs before parsing, so a reply in this very
    // batch to a request that has just expired counts as unmatched.
    if (p->state != QN_HOST_PENDING_WAITING || p->timeout_ms <= 0) continue;
    f64 age_ms = (f64)(now - p->start_ns) / 1e6;
    if (age_ms > p->timeout_ms) p->state = QN_HOST_PENDING_FAILED;
  }
  os_mutex_unlock(c->pending_lock);

  c->received_count = 0;
  c->refusal_logged = 0;

  const u8* data = c->inbound[parse].data;
  u64 length = c->inbound[parse].length;
  u64 at = 0;
  while (at < length) {
    const u8* r = data + at;
    u64 left = length - at;
    if (left < QN_HOST_HEADER_SIZE) {
      // The tag is logged when its four bytes are present, otherwise 0.
      host_refuse(c, left >= 4 ? read_le32(r) : 0, "a truncated header ends the batch");
      break;
    }
    QnHostMessage m{};
    m.tag = read_le32(r);
    m.request_id = read_le32(r + 4);
    m.flags = read_le32(r + 8);
    m.payload_size = read_le32(r + 12);
    m.extra_size = read_le32(r + 16);
    u32 reserved = read_le32(r + 20);
    // Summed in 64 bits because two large 32-bit sizes could wrap and pass the check. The
    // subtraction below cannot underflow, as a full header is known to be left.
    u64 body = (u64)m.payload_size + m.extra_size;
    if (body > left - QN_HOST_HEADER_SIZE || reserved != 0) {
      host_refuse(c, m.tag, "a record's sizes run past the batch (the rest of the batch is dropped)");
      break;
    }
    m.payload = r + QN_HOST_HEADER_SIZE;
    m.extra = m.payload + m.payload_size;

    if (m.tag == 0) {
      if (!c->hello_received && !c->schema_mismatch) {
        // A hello of the wrong size is treated as a mismatch and logged with hash 0.
        u64 hash = m.payload_size == 8 ? read_le64(m.payload) : 0;
        if (m.payload_size == 8 && hash == c->desc.schema_hash) {
          c->hello_received = 1;
        } else {
          QN_LOG_ERROR("host",
                       "host messages: the host was generated from another schema (hash % here, % from the "
                       "host): rebuild both; everything it sends is refused",
                       fa_hex(c->desc.schema_hash), fa_hex(hash));
          c->schema_mismatch = 1;
        }
      } else {
        host_refuse(c, m.tag, "a second hello");
      }
    } else if (c->schema_mismatch) {
      host_refuse(c, m.tag, "the host's schema differs");
    } else if (!c->hello_received) {
      host_refuse(c, m.tag, "no hello came first");
    } else {
      c->received_records++;
      const QnHostSchemaEntry* entry = host_find_entry(c, m.tag);
      if (m.flags & QN_HOST_FLAG_REPLY) {
        // An error reply with tag 1 needs no schema entry and may have any payload size; other
        // replies must fit their entry exactly.
        if ((m.tag == 1 && (m.flags & QN_HOST_FLAG_ERROR)) || host_entry_accepts(entry, m.payload_size))
          host_complete_pending(c, &m);
        else
          host_refuse(c, m.tag, "a reply that is no FROM_HOST message of this size");
      } else if (host_entry_accepts(entry, m.payload_size)) {
        host_append_received(c, &m);
      } else {
        host_refuse(c, m.tag, entry ? "a TO_HOST message or the wrong payload size" : "an unknown tag");
      }
    }
    // Records start on 8-byte boundaries: one of 37 bytes advances by 40. Padding may carry the
    // offset past the end of the batch, which simply ends the loop.
    at += (QN_HOST_HEADER_SIZE + body + 7) & ~(u64)7;
  }

  // Handlers run after the whole batch is parsed, when the list no longer grows. With no handler
  // the messages stay in received until the next call.
  if (handler)
    for (u32 i = 0; i < c->received_count; i++) handler(user, &c->received[i]);
}

// A null sink is allowed and makes host_flush discard records until another is set.
void host_set_sink(QnHostChannel* c, QnHostSinkFn sink, void* user) {
  os_mutex_lock(c->outbound_lock);
  c->desc.sink = sink;
  c->desc.sink_user = user;
  c->has_sink = sink != nullptr;
  os_mutex_unlock(c->outbound_lock);
}
