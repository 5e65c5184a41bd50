// The uniform chain, staged buffers and stream buffers on lavapipe.
#include <string.h>

#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline.h"
#include "gpu/gpu_test_util.h"
#include "lib/allocator_tlsf.h"

// Drives the three ways the GPU layer takes processor-side data: uniform reservations carved from
// a per-frame chain of blocks, staged buffers that upload merged dirty ranges, and stream buffers
// that track dirty elements per page and may repeat a copy over several flushes. The data tests
// write on the processor side, flush, wait for the device to go idle and read the GPU buffer back,
// so a copy that was recorded but landed wrongly still fails. Limits and failures are checked
// through return values, the buffers' own bookkeeping fields and the logged text. Buffers are
// destroyed before the fixture shuts the device down.
void gpu_uniform_test_set_block_count(u32 slot, u32 count);

// ---- uniforms ----

TEST_F(GpuTest, UniformReservationsAlignTo256) {
  ASSERT_NE(init(), nullptr);
  gpu_begin_frame();
  void* a = nullptr;
  void* b = nullptr;
  GpuUniformRange ra = gpu_alloc_uniforms(10, &a);
  GpuUniformRange rb = gpu_alloc_uniforms(10, &b);
  EXPECT_EQ(ra.offset, 0u);
  // Ten bytes take a whole 256-byte step, so the second range begins at 256. The processor
  // pointers below must lie the same distance apart, or data would be written where the offset
  // does not point.
  EXPECT_EQ(rb.offset, 256u);
  EXPECT_EQ(ra.block, rb.block);
  EXPECT_EQ(ra.frame_index, gpu_frame_index());
  EXPECT_EQ((u8*)b - (u8*)a, 256);
  EXPECT_EQ(gpu_uniform_slot_limit(), 32u);
  EXPECT_NE(gpu_uniform_set(0, 0), VK_NULL_HANDLE);
  // Valid slots are 0 to 31, so 32 is the first bad one. The check reports it and returns false,
  // leaving the caller to skip the bind.
  std::string log = logged([] { EXPECT_FALSE(gpu_uniform_slot_check("gpu_apply_uniforms", 32)); });
  EXPECT_NE(log.find("gpu_apply_uniforms: slot 32 out of range (max 32)"), std::string::npos) << log;
  gpu_end_frame();
  // A new frame on the same slot starts the chain again.
  for (int i = 0; i < 3; i++) {
    gpu_begin_frame();
    gpu_end_frame();
  }
  gpu_begin_frame();
  // Two reservations were made in this slot's earlier frame. Without the restart this one would
  // land at 512.
  EXPECT_EQ(gpu_alloc_uniforms(10, &a).offset, 0u);
  gpu_end_frame();
}

// A request that does not fit in block 0 opens block 1, which is made larger than asked: 16 MiB
// for 10 MiB. The second half forces the block count to its limit to reach the refusal path
// without filling sixteen blocks.
TEST_F(GpuTest, TenMebibytesMakeASixteenMebibyteBlockAndTheChainFills) {
  ASSERT_NE(init(), nullptr);
  gpu_begin_frame();
  void* p = nullptr;
  std::string log = logged([&] {
    GpuUniformRange r = gpu_alloc_uniforms((u32)QN_MB(10), &p);
    EXPECT_EQ(r.block, 1u);
    EXPECT_EQ(r.offset, 0u);
  });
  EXPECT_EQ(gpu_uniform_block_size(0, 1), (u32)QN_MB(16));
  EXPECT_NE(log.find("Vulkan: uniform chain of frame slot 0 grows by"), std::string::npos) << log;
  gpu_uniform_test_set_block_count(0, 16);
  // 20 MiB is more than the 16 MiB block could hold even when empty, so a new block would be
  // needed and the count of 16 forbids it. The refusal is a range of size 0, and p, set by the
  // earlier reservation, must be overwritten with null.
  log = logged([&] { EXPECT_EQ(gpu_alloc_uniforms((u32)QN_MB(20), &p).size, 0u); });
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(log.find("gpu_upload_uniforms: uniform chain full (16 blocks), 20971520 bytes dropped"), std::string::npos) << log;
  // Puts back the real count, blocks 0 and 1, before the frame ends, so that later code does not
  // walk entries that were only counted.
  gpu_uniform_test_set_block_count(0, 2);
  gpu_end_frame();
}

TEST_F(GpuTest, FrameUniformBlockTable) {
  ASSERT_NE(init(), nullptr);
  std::string log = logged([] {
    gpu_register_frame_uniform_block(7, 64);
    // A smaller size for a known block is ignored without a message. The growth logged below
    // starts from 64, not 32, which shows that the larger size was kept.
    gpu_register_frame_uniform_block(7, 32);
  });
  EXPECT_EQ(log.find("grew"), std::string::npos);
  log = logged([] { gpu_register_frame_uniform_block(7, 128); });
  EXPECT_NE(log.find("gpu_register_frame_uniform_block: block 7 grew from 64 to 128 bytes"), std::string::npos) << log;
  // Keys 100 to 162 are 63 new blocks, which with block 7 fill the table's 64 entries. The next
  // new key is refused and falls back to binding per draw.
  for (u32 h = 100; h < 163; h++) gpu_register_frame_uniform_block(h, 16);
  EXPECT_EQ(gpu_frame_uniform_block_count(), 64u);
  log = logged([] { gpu_register_frame_uniform_block(999, 16); });
  EXPECT_NE(log.find("gpu_register_frame_uniform_block: table full, block 999 binds per draw"), std::string::npos) << log;
}

// ---- staged buffers ----

struct StagedTest : GpuTest {
  TlsfHeap* heap = nullptr;
  Allocator alloc{};
  void SetUp() override {
    GpuTest::SetUp();
    heap = tlsf_create_at(QN_MB(64), QN_KB(256), __FILE__, __LINE__);
    tlsf_allocator(&alloc, heap);
  }
  void TearDown() override {
    // The device goes down first, while the heap behind alloc still exists, the reverse of the
    // order in SetUp.
    GpuTest::TearDown();
    tlsf_destroy(heap);
  }
  GpuStagedBufferDesc desc(u32 size, u32 initial, u32 ceiling, b32 ranges) {
    GpuStagedBufferDesc d = {};
    d.kind = GPU_BUFFER_STORAGE;
    d.element_size = size;
    d.initial_count = initial;
    d.ceiling_count = ceiling;
    d.gpu_writable = 1;
    d.label = "staged test";
    // Only the test that frees a range by its token asks for a range allocator; the others just
    // append or mark ranges.
    d.range_allocator = ranges ? &alloc : nullptr;
    return d;
  }
};

TEST_F(StagedTest, DirtyRangesMerge) {
  ASSERT_NE(init(), nullptr);
  GpuStagedBufferDesc d = desc(64, 1024, 1024, 0);
  GpuStagedBuffer sb;
  gpu_staged_buffer_create(&sb, &d);
  gpu_staged_buffer_mark_dirty(&sb, 0, 10);
  // The gap between [0, 10) and [20, 30) is 10 elements of 64 bytes, 640 bytes, and is bridged.
  // The 20-element gap tried next, 1280 bytes, is not.
  gpu_staged_buffer_mark_dirty(&sb, 20, 10);
  ASSERT_EQ(sb.dirty_count, 1u);
  EXPECT_EQ(sb.dirty[0].begin, 0u);
  EXPECT_EQ(sb.dirty[0].end, 30u);
  sb.dirty_count = 0;
  gpu_staged_buffer_mark_dirty(&sb, 0, 10);
  gpu_staged_buffer_mark_dirty(&sb, 30, 10);
  EXPECT_EQ(sb.dirty_count, 2u);
  sb.dirty_count = 0;
  // Seventeen separate marks go into a list of 16. All gaps are 99 elements or more except the one
  // after 980, so that pair is joined to make room, at the price of uploading the clean elements
  // between them.
  for (u32 k = 0; k < 17; k++) gpu_staged_buffer_mark_dirty(&sb, k * 100 + (k == 9 ? 80 : 0), 1);
  EXPECT_EQ(sb.dirty_count, 16u);
  EXPECT_EQ(sb.dirty[9].begin, 980u);  // the closest pair ([980, 981) and [1000, 1001), gap 19) merged
  EXPECT_EQ(sb.dirty[9].end, 1001u);
  EXPECT_EQ(sb.dirty[10].begin, 1100u);
  gpu_staged_buffer_destroy(&sb);
  // With 2048-byte elements, touching ranges still merge but a gap of a single element does not.
  // The merge distance therefore counts bytes, not elements.
  GpuStagedBufferDesc big = desc(2048, 8, 8, 0);
  gpu_staged_buffer_create(&sb, &big);
  gpu_staged_buffer_mark_dirty(&sb, 0, 1);
  gpu_staged_buffer_mark_dirty(&sb, 1, 1);
  EXPECT_EQ(sb.dirty_count, 1u);
  gpu_staged_buffer_mark_dirty(&sb, 3, 1);
  EXPECT_EQ(sb.dirty_count, 2u);
  gpu_staged_buffer_destroy(&sb);
}

TEST_F(StagedTest, FlushCopiesDirtyRangesAndGrowthKeepsThem) {
  ASSERT_NE(init(), nullptr);
  GpuStagedBufferDesc d = desc(16, 4096, 65536, 1);
  // This name is what the fullness warning below tells the reader to raise.
  d.config_key = "gpu.staged_ceiling";
  GpuStagedBuffer sb;
  gpu_staged_buffer_create(&sb, &d);
  EXPECT_EQ(sb.capacity, 4096u);
  std::vector<u32> data(4 * 4096);
  // Each word differs from the others, so a copy to the wrong offset cannot pass the comparison.
  for (u32 i = 0; i < data.size(); i++) data[i] = i ^ 0x5A5A5A5Au;
  GpuStagedRange r = gpu_staged_buffer_add(&sb, data.data(), 4096);
  EXPECT_EQ(r.first, 0u);
  gpu_staged_buffer_flush(&sb);  // outside a frame: the ring and the out-of-frame list
  EXPECT_EQ(sb.dirty_count, 0u);
  // The first 4096 elements fill the buffer exactly and are already flushed and clean. The
  // readback below therefore also proves that growth does not lose them.
  GpuStagedRange r2 = gpu_staged_buffer_add(&sb, data.data(), 100);  // grows to 8192 elements
  EXPECT_EQ(r2.first, 4096u);
  EXPECT_EQ(sb.capacity, 8192u);
  gpu_begin_frame();
  gpu_staged_buffer_flush(&sb);  // inside: the staging arena
  gpu_end_frame();
  gpu_wait_idle();
  std::vector<u32> out(4 * 4096 + 400);
  ASSERT_TRUE(gpu_debug_read_buffer(sb.gpu, 0, (u32)(out.size() * 4), out.data()));
  for (u32 i = 0; i < 4 * 4096; i++) ASSERT_EQ(out[i], data[i]) << i;
  for (u32 i = 0; i < 400; i++) ASSERT_EQ(out[4 * 4096 + i], data[i]) << i;
  gpu_staged_buffer_free(&sb, r2.token);
  EXPECT_EQ(sb.in_use, 4096u);
  // 4096 + 45904 makes 50000 of 65536 elements in use, about 76 percent, just past the warning's
  // mark of 49152.
  std::string log = logged([&] { gpu_staged_buffer_alloc(&sb, 50000 - 4096, nullptr); });
  EXPECT_NE(log.find("staged buffer 'staged test' is 75 percent full"), std::string::npos) << log;
  EXPECT_NE(log.find("raise gpu.staged_ceiling"), std::string::npos) << log;
  log = logged([&] { gpu_staged_buffer_alloc(&sb, 10, nullptr); });
  EXPECT_EQ(log.find("percent full"), std::string::npos);  // once
  gpu_staged_buffer_destroy(&sb);
}

TEST_F(StagedTest, TheCeilingIsReachedDeath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The device is created inside the statement, so it lives in the child process alone. 95 + 5
  // reaches the ceiling of 100 exactly, which is allowed; one more element ends the process.
  EXPECT_DEATH(
      {
        init();
        GpuStagedBufferDesc d = desc(16, 100, 100, 0);
        GpuStagedBuffer sb;
        gpu_staged_buffer_create(&sb, &d);
        gpu_staged_buffer_alloc(&sb, 95, nullptr);
        gpu_staged_buffer_alloc(&sb, 5, nullptr);  // 100 of 100: fine
        gpu_staged_buffer_alloc(&sb, 1, nullptr);
      },
      "staged buffer 'staged test' out of memory \\(the ceiling is reached\\)");
}

// ---- stream buffers ----

TEST_F(StagedTest, StreamWriteIsCopiedOnExactlyThreeFlushes) {
  ASSERT_NE(init(), nullptr);
  GpuStreamBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.stride = 4;
  d.count = 10000;
  d.allocator = &alloc;
  d.label = "stream test";
  GpuStreamBuffer sb;
  gpu_stream_buffer_create(&sb, &d);
  gpu_begin_frame();
  gpu_stream_buffer_flush(&sb);
  EXPECT_EQ(sb.last_flush_elements, 10000u);  // the whole initial count once
  gpu_end_frame();
  std::vector<u32> v(10);
  for (u32 i = 0; i < 10; i++) v[i] = 1000 + i;
  gpu_stream_buffer_write(&sb, 10, v.data(), 10);
  // Page bounds are absolute element indices with an exclusive end: ten elements written at 10
  // give [10, 20).
  EXPECT_EQ(sb.page_first[0], 10u);
  EXPECT_EQ(sb.page_end[0], 20u);
  // The copies field was left at 0, which here means three flushes per write. The fourth flush
  // must find nothing left to do.
  for (int f = 0; f < 4; f++) {
    gpu_begin_frame();
    gpu_stream_buffer_flush(&sb);
    EXPECT_EQ(sb.last_flush_elements, f < 3 ? 10u : 0u) << "flush " << f;
    EXPECT_EQ(sb.last_flush_runs, f < 3 ? 1u : 0u);
    gpu_end_frame();
  }
  gpu_wait_idle();
  std::vector<u32> out(10);
  ASSERT_TRUE(gpu_debug_read_buffer(sb.gpu, 40, 40, out.data()));
  EXPECT_EQ(out, v);
  // A write across a page boundary is one run.
  std::vector<u32> w(11, 7);
  // Elements 4090 to 4100 cross the page edge at 4096 and are recorded as [4090, 4096) and [4096,
  // 4101). The flush joins the two because they touch.
  gpu_stream_buffer_write(&sb, 4090, w.data(), 11);
  EXPECT_EQ(sb.page_first[0], 4090u);
  EXPECT_EQ(sb.page_end[0], 4096u);
  EXPECT_EQ(sb.page_first[1], 4096u);
  EXPECT_EQ(sb.page_end[1], 4101u);
  gpu_begin_frame();
  gpu_stream_buffer_flush(&sb);
  EXPECT_EQ(sb.last_flush_runs, 1u);
  EXPECT_EQ(sb.last_flush_elements, 11u);
  gpu_end_frame();
  // Writes pages apart are runs of their own; their copies share one barrier before and one after.
  for (int f = 0; f < 3; f++) {
    // Uses up the copies still owed for the write above; otherwise they would add to the runs
    // counted below.
    gpu_begin_frame();
    gpu_stream_buffer_flush(&sb);
    gpu_end_frame();
  }
  gpu_stream_buffer_write(&sb, 100, w.data(), 3);
  // Element 9000 lies in page 2 and element 100 in page 0, with page 1 clean between them, so the
  // runs cannot join.
  gpu_stream_buffer_write(&sb, 9000, w.data(), 3);
  gpu_begin_frame();
  const u32 base = gpu_record_stats().barrier_commands;
  gpu_stream_buffer_flush(&sb);
  EXPECT_EQ(sb.last_flush_runs, 2u);
  EXPECT_EQ(gpu_record_stats().barrier_commands - base, 2u);
  gpu_end_frame();
  gpu_wait_idle();
  std::vector<u32> got(3);
  ASSERT_TRUE(gpu_debug_read_buffer(sb.gpu, 9000 * 4, 12, got.data()));
  EXPECT_EQ(got, std::vector<u32>(3, 7));
  gpu_stream_buffer_destroy(&sb);
}

TEST_F(StagedTest, StreamConcurrentMarksAndGrowth) {
  ASSERT_NE(init(), nullptr);
  GpuStreamBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.stride = 4;
  d.count = 3000;
  d.reserve = 4000;
  d.allocator = &alloc;
  d.copies = 1;
  GpuStreamBuffer sb;
  gpu_stream_buffer_create(&sb, &d);
  // Clears the initial full upload, so that the page bounds checked below come from the two
  // threads alone.
  gpu_stream_buffer_flush(&sb);
  std::thread a([&] { gpu_stream_buffer_mark_dirty(&sb, 0, 10); });
  // Both threads mark page 0, which holds a single range, so the result is the union [0, 110),
  // including the unmarked elements 10 to 99. A lost update would leave only one thread's bounds.
  std::thread b([&] { gpu_stream_buffer_mark_dirty(&sb, 100, 10); });
  a.join();
  b.join();
  EXPECT_EQ(sb.page_first[0], 0u);
  EXPECT_EQ(sb.page_end[0], 110u);
  gpu_stream_buffer_flush(&sb);
  gpu_stream_buffer_flush(&sb);
  EXPECT_EQ(sb.last_flush_elements, 0u);  // copies 1: the next flush only
  std::string log = logged([&] { EXPECT_FALSE(gpu_stream_buffer_ensure_count(&sb, 5000)); });
  EXPECT_NE(log.find("gpu_stream_buffer_ensure_count: 'unlabeled' needs 5000 elements, reserve is 4000"), std::string::npos)
      << log;
  std::vector<u32> v(3000);
  for (u32 i = 0; i < 3000; i++) v[i] = i * 3;
  // Written but not flushed before the growth, so the readback at the end checks that pending data
  // and its dirty marks survive it.
  gpu_stream_buffer_write(&sb, 0, v.data(), 3000);
  EXPECT_TRUE(gpu_stream_buffer_ensure_count(&sb, 3500));
  // The request for 3500 is rounded up, here to the whole reserve of 4000.
  EXPECT_EQ(sb.count, 4000u);
  // A lane's write past the count is dropped with one ERROR.
  TestLanes lanes(2, QN_MB(1));
  std::string lane_log = logged([&] {
    lanes.run([&](u32 lane) {
      // 3990 + 20 ends at 4010, past the count. From a lane the buffer does not grow; the write is
      // dropped, and three tries log one message.
      if (lane == 1)
        for (int k = 0; k < 3; k++) gpu_stream_buffer_write(&sb, 3990, v.data(), 20);
    });
  });
  EXPECT_EQ(sb.count, 4000u);
  size_t first = lane_log.find("past the count 4000 from a lane; dropped");
  EXPECT_NE(first, std::string::npos) << lane_log;
  EXPECT_EQ(lane_log.find("past the count", first + 1), std::string::npos);
  gpu_begin_frame();
  gpu_stream_buffer_flush(&sb);
  gpu_end_frame();
  gpu_wait_idle();
  std::vector<u32> out(3000);
  ASSERT_TRUE(gpu_debug_read_buffer(sb.gpu, 0, 12000, out.data()));
  EXPECT_EQ(out, v);
  gpu_stream_buffer_destroy(&sb);
}

TEST_F(StagedTest, ARangeWhoseUploadFailedStaysDirty) {
  ASSERT_NE(init(), nullptr);
  GpuStagedBufferDesc d = desc(16, 256, 256, 0);
  GpuStagedBuffer sb;
  gpu_staged_buffer_create(&sb, &d);
  std::vector<u32> data(4 * 10, 0xC0FFEEu);
  gpu_staged_buffer_add(&sb, data.data(), 10);
  gpu_fault_seam()->upload_staging_fails = 1;
  gpu_begin_frame();
  std::string log = logged([&] { gpu_staged_buffer_flush(&sb); });
  gpu_end_frame();
  // The fault must be off again before the second flush, which is the retry that has to succeed.
  gpu_fault_seam()->upload_staging_fails = 0;
  EXPECT_NE(log.find("gpu_staged_buffer_flush: upload of 160 bytes failed"), std::string::npos) << log;
  // The failed range, 10 elements of 16 bytes, must still be listed. Clearing it on failure would
  // leave the GPU copy stale with nothing to trigger another upload.
  ASSERT_EQ(sb.dirty_count, 1u);
  EXPECT_EQ(sb.dirty[0].begin, 0u);
  EXPECT_EQ(sb.dirty[0].end, 10u);
  gpu_begin_frame();
  gpu_staged_buffer_flush(&sb);
  gpu_end_frame();
  EXPECT_EQ(sb.dirty_count, 0u);
  gpu_wait_idle();
  std::vector<u32> out(40);
  ASSERT_TRUE(gpu_debug_read_buffer(sb.gpu, 0, 160, out.data()));
  EXPECT_EQ(out, data);
  gpu_staged_buffer_destroy(&sb);
}

// Buffers flushed as a list inside a frame: every range copied, all copies under one barrier
// before and one after (one at a time they take two each); what the frame's staging refuses stays
// dirty, as with one buffer.
TEST_F(StagedTest, AListFlushSharesItsBarriers) {
  ASSERT_NE(init(), nullptr);
  GpuStagedBufferDesc d = desc(16, 256, 256, 0);
  GpuStagedBuffer a, b;
  gpu_staged_buffer_create(&a, &d);
  gpu_staged_buffer_create(&b, &d);
  std::vector<u32> data(4 * 256);
  for (u32 i = 0; i < data.size(); i++) data[i] = i * 2654435761u;
  // Writing through the pointer marks nothing dirty, so only the ranges marked below reach the
  // GPU, and only those elements are compared after the readback.
  memcpy(gpu_staged_buffer_ptr(&a), data.data(), data.size() * 4);
  memcpy(gpu_staged_buffer_ptr(&b), data.data(), data.size() * 4);
  gpu_staged_buffer_mark_dirty(&a, 0, 3);
  gpu_staged_buffer_mark_dirty(&a, 200, 3);  // far enough not to merge
  gpu_staged_buffer_mark_dirty(&b, 10, 40);
  ASSERT_EQ(a.dirty_count, 2u);
  GpuStagedBuffer* both[2] = {&a, &b};
  gpu_begin_frame();
  const u32 base = gpu_record_stats().barrier_commands;
  gpu_staged_buffers_flush(both, 2);
  // Three ranges in two buffers cost two barrier commands in total; flushing the buffers
  // separately would cost four.
  EXPECT_EQ(gpu_record_stats().barrier_commands - base, 2u);
  EXPECT_EQ(a.dirty_count, 0u);
  EXPECT_EQ(b.dirty_count, 0u);
  gpu_end_frame();
  gpu_wait_idle();
  std::vector<u32> out(4 * 256);
  ASSERT_TRUE(gpu_debug_read_buffer(a.gpu, 0, 4096, out.data()));
  for (u32 e : {0u, 1u, 2u, 200u, 201u, 202u})
    for (u32 w = 0; w < 4; w++) ASSERT_EQ(out[e * 4 + w], data[e * 4 + w]) << e;
  ASSERT_TRUE(gpu_debug_read_buffer(b.gpu, 0, 4096, out.data()));
  for (u32 e = 10; e < 50; e++)
    for (u32 w = 0; w < 4; w++) ASSERT_EQ(out[e * 4 + w], data[e * 4 + w]) << e;

  // Buffer b is clean by now, so the only upload to fail is this one of two 16-byte elements, the
  // 32 bytes named in the message.
  gpu_staged_buffer_mark_dirty(&a, 5, 2);
  gpu_fault_seam()->upload_staging_fails = 1;
  gpu_begin_frame();
  std::string log = logged([&] { gpu_staged_buffers_flush(both, 2); });
  gpu_end_frame();
  gpu_fault_seam()->upload_staging_fails = 0;
  EXPECT_NE(log.find("gpu_staged_buffer_flush: upload of 32 bytes failed"), std::string::npos) << log;
  ASSERT_EQ(a.dirty_count, 1u);
  EXPECT_EQ(a.dirty[0].begin, 5u);
  EXPECT_EQ(a.dirty[0].end, 7u);
  gpu_staged_buffer_destroy(&a);
  gpu_staged_buffer_destroy(&b);
}
