// The host channel: typed messages between the app and a host program that embeds or drives
// it, as batches of records with 24-byte headers. Both sides are generated from one schema of
// message tags; the channel opens with a hello carrying the schema's hash.
#pragma once

#include "lib/allocator_tlsf.h"
#include "base/base.h"
#include "lib/memory.h"
#include "os/os.h"

#define QN_HOST_HEADER_SIZE 24u
#define QN_HOST_HELLO_SIZE 32u
#define QN_HOST_FLAG_REPLY 1u
#define QN_HOST_FLAG_ERROR 2u
#define QN_HOST_DEFAULT_BUFFER_SIZE (4u << 20)
#define QN_HOST_HEAP_RESERVE (256ull << 20)
#define QN_HOST_HEAP_COMMIT (256ull << 10)

#define QN_HOST_PENDING_WAITING 0u
#define QN_HOST_PENDING_ANSWERED 1u
#define QN_HOST_PENDING_FAILED 2u  // failed or timed out

struct QnHostSchemaEntry {
  u32 tag;
  u32 payload_size;
  u32 from_host;  // non-zero: FROM_HOST; 0: TO_HOST
};

typedef void (*QnHostSinkFn)(const void* bytes, u64 count, void* user);

struct QnHostDesc {
  u32 outbound_buffer_size;  // 0: 4 MiB
  u64 schema_hash;
  const QnHostSchemaEntry* entries;
  u32 entry_count;
  QnHostSinkFn sink;  // may be null
  void* sink_user;
};

// A received record as handed on; the pointers are valid only during the frame's handler calls.
struct QnHostMessage {
  u32 tag;
  u32 request_id;
  u32 flags;
  const u8* payload;
  u32 payload_size;
  const u8* extra;
  u32 extra_size;
};

struct QnHostPending {
  u32 request_id;
  u32 state;  // QN_HOST_PENDING_*
  u64 start_ns;
  f64 timeout_ms;  // 0 or less: none
  QnHostMessage reply;  // points into copy
  void* copy;
  u64 copy_size;
};

struct QnHostInbound {
  u8* data;
  u64 length;
  u64 capacity;
};

struct QnHostChannel {
  QnHostDesc desc;
  TlsfHeap* heap;
  Allocator allocator;

  u8* outbound;
  u64 outbound_size;
  u64 write_cursor;  // starts behind the hello
  u64 sent;
  u32 hello_sent;
  u32 has_sink;
  OsMutex* outbound_lock;

  // One buffer is filled by the receiving side, the other parsed; swapped under the outbound lock.
  QnHostInbound inbound[2];
  u32 inbound_fill;  // index of the buffer the receiving side fills

  QnHostMessage* received;
  u32 received_count;
  u32 received_capacity;
  u32 hello_received;
  u32 schema_mismatch;
  u32 refusal_logged;

  OsMutex* pending_lock;
  QnHostPending* pending;
  u32 pending_count;
  u32 pending_capacity;
  void** free_list;  // reply copies waiting to be freed
  u32 free_count;
  u32 free_capacity;

  u64 received_records;
  u64 refused_records;
  u64 unmatched_replies;
};

typedef void (*QnHostHandler)(void* user, const QnHostMessage* message);

QnHostChannel* host_create(const QnHostDesc* desc);
// Main thread, once per frame before the app's frame.
void host_receive(QnHostChannel* channel, QnHostHandler handler, void* user);
// Main thread, once per frame after the app's frame; returns the sent counter.
u64 host_flush(QnHostChannel* channel);
// Installs the transport's sink (null removes it); any thread.
void host_set_sink(QnHostChannel* channel, QnHostSinkFn sink, void* user);
