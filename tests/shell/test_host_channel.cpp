/*
 * Drives the host message channel from both ends without a real host. Tests build raw batches of
 * records, place them in the channel's inbound buffer as a transport would, and run host_receive,
 * which hands messages to a collecting handler or completes pending requests. Outbound bytes leave
 * through host_flush into a recording sink. The fixture makes the channel with a fixed schema and
 * reaches into its fields, taking the matching lock when it changes them. A hello with the right
 * hash has to arrive before other records are accepted, so tests of later records call open_hello
 * first. Refusals are checked through the log text and the channel's counters.
 */
#include <string.h>

#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/core/host.h"
#include "support/qn_test_support.h"

namespace {

const u64 kHash = 0x0123456789ABCDEFull;
// Rows hold a tag, a payload size and 1 for messages the host sends. The size covers the payload
// alone; extra bytes are not counted.
const QnHostSchemaEntry kSchema[] = {
    {1, 4, 1},   // FROM_HOST, 4 bytes
    {2, 5, 1},   // FROM_HOST, 5 bytes
    {3, 8, 0},   // TO_HOST
    {4, 0, 1},   // FROM_HOST, empty
    {2, 9, 1},   // a later entry with the same tag is never consulted
};

// Writes the low byte first, whatever the machine's own order.
void put32(std::vector<u8>& out, u32 v) {
  for (u32 i = 0; i < 4; i++) out.push_back((u8)(v >> (8 * i)));
}

// One record, padded to the next multiple of 8 unless pad is false.
void add_record(std::vector<u8>& batch, u32 tag, u32 id, u32 flags, const std::string& payload,
                const std::string& extra = "", bool pad = true, u32 reserved = 0) {
  // The header is six 32-bit words, 24 bytes. Padding counts from the record's start: a 5-byte
  // payload makes 29 bytes, and three more bring it to 32.
  size_t start = batch.size();
  put32(batch, tag);
  put32(batch, id);
  put32(batch, flags);
  put32(batch, (u32)payload.size());
  put32(batch, (u32)extra.size());
  put32(batch, reserved);
  batch.insert(batch.end(), payload.begin(), payload.end());
  batch.insert(batch.end(), extra.begin(), extra.end());
  if (pad)
    while ((batch.size() - start) % 8) batch.push_back(0xEE);
}

// A hello is tag 0 with the 64-bit hash, low byte first, as its payload: 24 + 8 = 32 bytes, so no
// padding.
void add_hello(std::vector<u8>& batch, u64 hash) {
  std::string payload(8, '\0');
  for (u32 i = 0; i < 8; i++) payload[i] = (char)(hash >> (8 * i));
  add_record(batch, 0, 0, 0, payload);
}

// Holds copies, so a test can check the messages after host_receive has returned without relying
// on the channel's memory.
struct Received {
  u32 tag, id, flags;
  std::string payload, extra;
};

void collect(void* user, const QnHostMessage* m) {
  ((std::vector<Received>*)user)
      ->push_back({m->tag, m->request_id, m->flags, std::string((const char*)m->payload, m->payload_size),
                   std::string((const char*)m->extra, m->extra_size)});
}

struct Sunk {
  std::vector<std::vector<u8>> calls;
};

void sink_into(const void* bytes, u64 count, void* user) {
  ((Sunk*)user)->calls.emplace_back((const u8*)bytes, (const u8*)bytes + count);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

struct HostChannelTest : ::testing::Test {
  Sunk sunk;
  QnHostChannel* c = nullptr;

  void make(b32 with_sink = 1) {
    QnHostDesc desc{};
    desc.outbound_buffer_size = 64 << 10;
    desc.schema_hash = kHash;
    desc.entries = kSchema;
    desc.entry_count = sizeof kSchema / sizeof kSchema[0];
    desc.sink = with_sink ? sink_into : nullptr;
    desc.sink_user = &sunk;
    c = host_create(&desc);
  }
  void SetUp() override { make(); }
  // The heap goes last. Blocks from the channel's allocator, such as the inbound buffers, are
  // counted in it and get no free of their own here.
  void TearDown() override {
    os_mutex_destroy(c->outbound_lock);
    os_mutex_destroy(c->pending_lock);
    os_release(c->outbound, c->outbound_size);
    tlsf_destroy(c->heap);
  }

  // The transport's side: append bytes to the inbound buffer being filled.
  void deliver(const std::vector<u8>& bytes) {
    // The inbound buffers are guarded by outbound_lock too, and inbound_fill has to be read under
    // it.
    os_mutex_lock(c->outbound_lock);
    QnHostInbound* in = &c->inbound[c->inbound_fill];
    if (in->length + bytes.size() > in->capacity) {
      u64 cap = in->length + bytes.size();
      in->data = (u8*)(in->data ? c->allocator.realloc(c->allocator.context, in->data, cap, 0)
                                : c->allocator.alloc(c->allocator.context, cap, 8, 0));
      in->capacity = cap;
    }
    if (!bytes.empty()) memcpy(in->data + in->length, bytes.data(), bytes.size());
    // Bytes are appended, so two deliveries before one receive form a single batch.
    in->length += bytes.size();
    os_mutex_unlock(c->outbound_lock);
  }

  // The app's side: a request waiting for its reply.
  QnHostPending* wait_for(u32 id, f64 timeout_ms, u64 started_ns_ago = 0) {
    // The pointer returned is the channel's own entry, so the tests can watch host_receive change
    // its state.
    os_mutex_lock(c->pending_lock);
    EXPECT_LT(c->pending_count, c->pending_capacity);
    QnHostPending* p = &c->pending[c->pending_count++];
    *p = {};
    p->request_id = id;
    p->timeout_ms = timeout_ms;
    // Moving the start into the past makes a request old without sleeping. A timeout of 0 means it
    // waits without limit.
    p->start_ns = os_now_ns() - started_ns_ago;
    os_mutex_unlock(c->pending_lock);
    return p;
  }

  std::vector<Received> receive(std::string* log = nullptr) {
    std::vector<Received> got;
    std::string text = logged([&] { host_receive(c, collect, &got); });
    if (log) *log = text;
    return got;
  }

  // Needed before any other record is accepted. The hello itself reaches neither the handler nor
  // the log.
  void open_hello() {
    std::vector<u8> batch;
    add_hello(batch, kHash);
    deliver(batch);
    std::string log;
    EXPECT_TRUE(receive(&log).empty());
    EXPECT_EQ(log, "");
    ASSERT_EQ(c->hello_received, 1u);
  }
};

TEST_F(HostChannelTest, FirstFlushSendsTheHelloThenOnlyNewBytes) {
  // The result counts messages, and the hello is not one of them.
  EXPECT_EQ(host_flush(c), 0u);
  ASSERT_EQ(sunk.calls.size(), 1u);
  std::vector<u8> hello;
  add_hello(hello, kHash);
  EXPECT_EQ(sunk.calls[0], hello);
  EXPECT_EQ(sunk.calls[0].size(), 32u);

  host_flush(c);  // nothing new: no call
  EXPECT_EQ(sunk.calls.size(), 1u);

  // Appending is the app's business; place one record at the cursor as it would.
  std::vector<u8> record;
  add_record(record, 3, 9, 0, "8 bytes!");
  os_mutex_lock(c->outbound_lock);
  memcpy(c->outbound + c->write_cursor, record.data(), record.size());
  c->write_cursor += record.size();
  c->sent += 1;
  os_mutex_unlock(c->outbound_lock);
  EXPECT_EQ(host_flush(c), 1u);
  ASSERT_EQ(sunk.calls.size(), 2u);
  EXPECT_EQ(sunk.calls[1], record);
  // Back to 32, not 0: the hello keeps the first 32 bytes of the buffer and later records are
  // written behind it.
  EXPECT_EQ(c->write_cursor, 32u);
  EXPECT_EQ(c->sent, 0u);
  EXPECT_EQ(host_flush(c), 0u);
}

TEST_F(HostChannelTest, WithoutSinkFlushOnlyRewinds) {
  // SetUp has already made a channel with a sink, so it is released before c is overwritten.
  TearDown();
  make(0);
  os_mutex_lock(c->outbound_lock);
  // 96 stands for the 32 bytes kept for the hello plus 64 bytes of records, which the flush drops
  // by rewinding.
  c->write_cursor = 96;
  c->sent = 2;
  os_mutex_unlock(c->outbound_lock);
  EXPECT_EQ(host_flush(c), 2u);
  EXPECT_TRUE(sunk.calls.empty());
  EXPECT_EQ(c->write_cursor, 32u);
  EXPECT_EQ(c->hello_sent, 0u);
}

TEST_F(HostChannelTest, RecordsBeforeTheHelloAreRefusedWithOneLine) {
  std::vector<u8> batch;
  add_record(batch, 1, 0, 0, "abcd");
  add_record(batch, 2, 0, 0, "abcde");
  add_hello(batch, kHash);  // too late for this batch's earlier records, but opens the channel
  add_record(batch, 1, 0, 0, "wxyz");
  deliver(batch);
  std::string log;
  std::vector<Received> got = receive(&log);
  EXPECT_EQ(count_of(log, "host messages: refused a received record (tag 1): no hello came first"), 1u) << log;
  // Two records are refused but only the first is logged, while the counter takes both.
  EXPECT_EQ(count_of(log, "refused a received record"), 1u);
  EXPECT_EQ(c->refused_records, 2u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "wxyz");
}

TEST_F(HostChannelTest, ForeignSchemaRefusesEverything) {
  std::vector<u8> batch;
  add_hello(batch, 0xFEEDull);
  add_record(batch, 1, 0, 0, "abcd");
  add_record(batch, 2, 0, 0, "abcde");
  deliver(batch);
  std::string log;
  EXPECT_TRUE(receive(&log).empty());
  EXPECT_EQ(count_of(log,
                     "host messages: the host was generated from another schema (hash 123456789abcdef here, "
                     "feed from the host): rebuild both; everything it sends is refused"),
            1u)
      << log;
  EXPECT_EQ(count_of(log, "refused a received record (tag 1): the host's schema differs"), 1u);
  EXPECT_EQ(c->refused_records, 2u);

  batch.clear();
  add_hello(batch, kHash);  // a correct hello cannot repair it
  add_record(batch, 1, 0, 0, "abcd");
  deliver(batch);
  EXPECT_TRUE(receive(&log).empty());
  EXPECT_EQ(count_of(log, "another schema"), 0u);
  EXPECT_EQ(count_of(log, "refused a received record (tag 0): a second hello"), 1u) << log;
  // Two more: the second hello and the record behind it. The mismatch stays once it is set.
  EXPECT_EQ(c->refused_records, 4u);
  EXPECT_EQ(c->received_records, 0u);
}

TEST_F(HostChannelTest, HelloOfWrongSizeReportsZeroHash) {
  std::vector<u8> batch;
  // Four bytes cannot hold the hash, so it is taken as 0 and the hello ends up on the path of a
  // foreign schema.
  add_record(batch, 0, 0, 0, "1234");
  deliver(batch);
  std::string log;
  receive(&log);
  EXPECT_NE(log.find("(hash 123456789abcdef here, 0 from the host)"), std::string::npos) << log;
  EXPECT_EQ(c->schema_mismatch, 1u);
}

TEST_F(HostChannelTest, RecordsFollowAtMultiplesOfEightAndArriveInOrder) {
  open_hello();
  std::vector<u8> batch;
  add_record(batch, 2, 11, 0, "hello");  // 24 + 5 bytes
  ASSERT_EQ(batch.size(), 32u);
  add_record(batch, 1, 12, 0, "abcd", "extra!");  // 24 + 4 + 6 = 34 -> 40
  add_record(batch, 4, 13, 0, "", "", false);     // the last record needs no padding
  deliver(batch);
  std::string log;
  std::vector<Received> got = receive(&log);
  EXPECT_EQ(log, "");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].tag, 2u);
  EXPECT_EQ(got[0].id, 11u);
  EXPECT_EQ(got[0].payload, "hello");
  EXPECT_EQ(got[1].payload, "abcd");
  EXPECT_EQ(got[1].extra, "extra!");
  EXPECT_EQ(got[2].tag, 4u);
  EXPECT_EQ(c->received_records, 3u);

  // Nothing new arrived: last frame's batch is not handed on again.
  EXPECT_TRUE(receive().empty());
}

TEST_F(HostChannelTest, ManyMessagesInOneBatchGrowTheList) {
  open_hello();
  std::vector<u8> batch;
  // Each record takes 32 bytes, 6400 together. The ids show that the order holds while the list
  // grows.
  for (u32 i = 0; i < 200; i++) add_record(batch, 1, i, 0, "abcd");
  deliver(batch);
  std::vector<Received> got = receive();
  ASSERT_EQ(got.size(), 200u);
  for (u32 i = 0; i < 200; i++) EXPECT_EQ(got[i].id, i);
}

struct BadBatch {
  const char* name;
  std::vector<u8> tail;
  const char* reason;
};

TEST_F(HostChannelTest, MalformedTailDropsTheRestButKeepsEarlierRecords) {
  // One channel serves all the cases: the rest of a malformed batch is dropped, yet the next batch
  // is still read.
  open_hello();
  std::vector<BadBatch> cases;
  {
    std::vector<u8> t;
    add_record(t, 1, 0, 0, "abcd");
    // Byte 12 is the low byte of the payload size. Only 40 bytes follow the header in this tail,
    // far fewer than 200.
    t[12] = 200;  // claims more payload than the batch holds, the next record included
    add_record(t, 1, 0, 0, "abcd");
    cases.push_back({"overrun", t, "a record's sizes run past the batch (the rest of the batch is dropped)"});
  }
  {
    std::vector<u8> t;
    // A nonzero reserved word is refused in the same way as sizes that do not fit, and the
    // well-formed record behind it is lost as well.
    add_record(t, 1, 0, 0, "abcd", "", true, 1);
    add_record(t, 1, 0, 0, "abcd");
    cases.push_back({"reserved", t, "a record's sizes run past the batch (the rest of the batch is dropped)"});
  }
  {
    std::vector<u8> t;
    add_record(t, 1, 0, 0, "abcd");
    t.resize(23);
    cases.push_back({"truncated header", t, "a truncated header ends the batch"});
  }
  {
    std::vector<u8> t;
    put32(t, 1);
    put32(t, 0);
    put32(t, 0);
    // Added in 32 bits, the two sizes come to 15; in 64 bits they exceed 4 GiB.
    put32(t, 0xFFFFFFFFu);  // sizes that would wrap a 32-bit sum
    put32(t, 0x00000010u);
    put32(t, 0);
    cases.push_back({"wrapping sizes", t, "a record's sizes run past the batch"});
  }
  for (const BadBatch& bad : cases) {
    SCOPED_TRACE(bad.name);
    std::vector<u8> batch;
    add_record(batch, 1, 5, 0, "good");
    batch.insert(batch.end(), bad.tail.begin(), bad.tail.end());
    deliver(batch);
    std::string log;
    std::vector<Received> got = receive(&log);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "good");
    EXPECT_EQ(count_of(log, "host messages: refused a received record (tag 1): " + std::string(bad.reason)), 1u)
        << log;
  }
}

TEST_F(HostChannelTest, MessagesThatDoNotFitTheSchemaAreRefused) {
  open_hello();
  // The replies are refused by the schema check before a request is looked for: none is pending
  // here, yet the reason is the schema's. The last row sends 7 bytes where tag 1 takes 4.
  struct Case {
    u32 tag;
    u32 flags;
    std::string payload;
    const char* reason;
  } cases[] = {
      {3, 0, "8 bytes!", "a TO_HOST message or the wrong payload size"},
      {1, 0, "abc", "a TO_HOST message or the wrong payload size"},
      {2, 0, "123456789", "a TO_HOST message or the wrong payload size"},  // only the first entry counts
      {99, 0, "abcd", "an unknown tag"},
      {3, QN_HOST_FLAG_REPLY, "8 bytes!", "a reply that is no FROM_HOST message of this size"},
      {99, QN_HOST_FLAG_REPLY, "", "a reply that is no FROM_HOST message of this size"},
      {1, QN_HOST_FLAG_REPLY, "toolong", "a reply that is no FROM_HOST message of this size"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reason);
    std::vector<u8> batch;
    add_record(batch, k.tag, 1, k.flags, k.payload);
    deliver(batch);
    std::string log;
    u64 refused = c->refused_records;
    EXPECT_TRUE(receive(&log).empty());
    EXPECT_EQ(c->refused_records, refused + 1);
    EXPECT_NE(log.find("host messages: refused a received record (tag " + std::to_string(k.tag) + "): " + k.reason),
              std::string::npos)
        << log;
  }
}

TEST_F(HostChannelTest, RepliesCompletePendingRequests) {
  open_hello();
  // Two requests share the id 7, and the reply goes to the one added last.
  QnHostPending* older = wait_for(7, 0);
  QnHostPending* newer = wait_for(7, 0);
  QnHostPending* failing = wait_for(8, 0);

  std::vector<u8> batch;
  add_record(batch, 1, 7, QN_HOST_FLAG_REPLY, "rply", "tail");
  // An error reply is exempt from the size check: tag 1 takes 4 bytes, yet these 15 are accepted
  // and handed over as the payload of a failed request.
  add_record(batch, 1, 8, QN_HOST_FLAG_REPLY | QN_HOST_FLAG_ERROR, "anything at all");
  deliver(batch);
  std::string log;
  EXPECT_TRUE(receive(&log).empty());  // replies are not handed to the handler
  EXPECT_EQ(log, "");

  EXPECT_EQ(older->state, QN_HOST_PENDING_WAITING);
  ASSERT_EQ(newer->state, QN_HOST_PENDING_ANSWERED);
  EXPECT_EQ(std::string((const char*)newer->reply.payload, newer->reply.payload_size), "rply");
  EXPECT_EQ(std::string((const char*)newer->reply.extra, newer->reply.extra_size), "tail");
  // Payload and extra, 4 bytes each, share one copied block that starts with the payload.
  EXPECT_EQ(newer->copy_size, 8u);
  EXPECT_EQ((const void*)newer->reply.payload, newer->copy);
  // The reply is a copy: it outlives the batch buffers.
  EXPECT_TRUE(newer->reply.payload < c->inbound[0].data || newer->reply.payload >= c->inbound[0].data + c->inbound[0].capacity);
  EXPECT_TRUE(newer->reply.payload < c->inbound[1].data || newer->reply.payload >= c->inbound[1].data + c->inbound[1].capacity);

  ASSERT_EQ(failing->state, QN_HOST_PENDING_FAILED);
  EXPECT_EQ(std::string((const char*)failing->reply.payload, failing->reply.payload_size), "anything at all");
  EXPECT_EQ(c->unmatched_replies, 0u);
}

TEST_F(HostChannelTest, ReplyWithNoPendingRequestIsLogged) {
  open_hello();
  wait_for(6, 0);
  std::vector<u8> batch;
  add_record(batch, 1, 7, QN_HOST_FLAG_REPLY, "rply");
  deliver(batch);
  std::string log;
  receive(&log);
  EXPECT_EQ(count_of(log, "host messages: a reply to request 7 matches no pending request"), 1u) << log;
  EXPECT_EQ(c->unmatched_replies, 1u);
  EXPECT_EQ(c->pending[0].state, QN_HOST_PENDING_WAITING);
}

TEST_F(HostChannelTest, TimedOutRequestsFailAtTheNextReceive) {
  // 600 ms have passed of the 500 allowed. The next request has used 100, which leaves 400 ms for
  // a slow run, and the third has no limit although an hour has gone by.
  QnHostPending* late = wait_for(1, 500.0, 600ull * 1000 * 1000);
  QnHostPending* fresh = wait_for(2, 500.0, 100ull * 1000 * 1000);
  QnHostPending* patient = wait_for(3, 0, 3600ull * 1000 * 1000 * 1000);
  // No hello and no batch have come; timeouts are checked all the same.
  receive();
  EXPECT_EQ(late->state, QN_HOST_PENDING_FAILED);
  EXPECT_EQ(fresh->state, QN_HOST_PENDING_WAITING);
  EXPECT_EQ(patient->state, QN_HOST_PENDING_WAITING);

  // A timed-out request no longer takes a reply.
  open_hello();
  std::vector<u8> batch;
  add_record(batch, 1, 1, QN_HOST_FLAG_REPLY, "rply");
  deliver(batch);
  std::string log;
  receive(&log);
  EXPECT_NE(log.find("a reply to request 1 matches no pending request"), std::string::npos);
}

TEST_F(HostChannelTest, TakenReplyCopiesAreFreedAtTheNextReceive) {
  u64 before = c->heap->used;
  void* copy = c->allocator.alloc(c->allocator.context, 4096, 8, 0);
  ASSERT_GT(c->heap->used, before);
  os_mutex_lock(c->pending_lock);
  // Plays a reply copy the app has finished with: such blocks are queued under pending_lock and
  // freed by the next host_receive.
  c->free_list[c->free_count++] = copy;
  os_mutex_unlock(c->pending_lock);
  receive();
  EXPECT_EQ(c->free_count, 0u);
  EXPECT_EQ(c->heap->used, before);
}

}  // namespace
