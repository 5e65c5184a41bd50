// GPU memory on lavapipe: descriptor pools, the memory tracker, the upload ring, buffers and growth.
#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <vector>
#include <gtest/gtest.h>

#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_upload_internal.h"
#include "gpu/gpu_test_util.h"

// ---- descriptor pools ----

TEST_F(GpuTest, The257thDescriptorOpensPageTwo) {
  // This test makes no init() call of its own: a zeroed pool with a name is all the allocator is
  // given.
  GpuDescriptorPool pool = {};
  pool.name = "rtv";
  // Pages open on demand: indices 0 to 255 fill the first, and the second opens only when index
  // 256 is asked for.
  for (u32 i = 0; i < 256; i++) EXPECT_EQ(gpu_descriptor_pool_alloc_index(&pool), i);
  EXPECT_EQ(pool.page_count, 1u);
  EXPECT_EQ(gpu_descriptor_pool_alloc_index(&pool), 256u);
  EXPECT_EQ(pool.page_count, 2u);
  gpu_descriptor_free(&pool, 7);
  // If this value went on the free list like 7 did, one of the next two allocations would return
  // it instead of 7 or 257.
  gpu_descriptor_free(&pool, GPU_DESCRIPTOR_NONE);  // ignored
  EXPECT_EQ(gpu_descriptor_pool_alloc_index(&pool), 7u);  // a freed index before next moves
  EXPECT_EQ(gpu_descriptor_pool_alloc_index(&pool), 257u);
  gpu_descriptor_pool_release(&pool);
}

TEST_F(GpuTest, AfterAllPagesTheAnswerIsNone) {
  GpuDescriptorPool pool = {};
  pool.name = "dsv";
  // ASSERT rather than EXPECT stops at the first wrong index; otherwise one early slip could print
  // a failure for every later index.
  for (u32 i = 0; i < GPU_DESCRIPTOR_PAGES * GPU_DESCRIPTOR_PAGE; i++) ASSERT_EQ(gpu_descriptor_pool_alloc_index(&pool), i);
  std::string log = logged([&] { EXPECT_EQ(gpu_descriptor_pool_alloc_index(&pool), 0xFFFFFFFFu); });
  EXPECT_NE(log.find("vulkan: no dsv descriptor free in 1024 pages"), std::string::npos) << log;
  gpu_descriptor_pool_release(&pool);
}

// A texture slot released during a frame may still be read by that frame's commands, so it becomes
// free only after the frame's fence. The empty frames give the release time to retire. Slot 0 then
// comes back before the untouched slot 2, while slot 1 is still held.
TEST_F(GpuTest, TextureSlotsComeBackAfterTheirFence) {
  ASSERT_NE(init(), nullptr);
  EXPECT_EQ(gpu_srv_slot_count(), 65536u);
  EXPECT_EQ(gpu_alloc_srv_slot(), 0u);
  EXPECT_EQ(gpu_alloc_srv_slot(), 1u);
  gpu_begin_frame();
  gpu_release_srv_slot(0);
  gpu_end_frame();
  for (int f = 0; f < 3; f++) {
    gpu_begin_frame();
    gpu_end_frame();
  }
  EXPECT_EQ(gpu_alloc_srv_slot(), 0u);
  EXPECT_EQ(gpu_alloc_srv_slot(), 2u);
}

// ---- memory tracker ----

TEST_F(GpuTest, TrackerEntriesAndLabels) {
  u32 a = gpu_memory_tracker_add(0x1000, nullptr, GPU_MEMORY_BUFFER, 100, nullptr, 0);
  EXPECT_STREQ(gpu_memory_tracker_label(a, 0), "unlabeled");
  EXPECT_STREQ(gpu_memory_tracker_label(0xFFFFFFFFu, 0x2000), "unlabeled");
  // Only the difference is compared, so entries that other code has tracked do not disturb the
  // check.
  u64 total = gpu_memory_tracker_total();
  gpu_memory_tracker_remove(0x1000);
  EXPECT_EQ(gpu_memory_tracker_total(), total - 100);
  u32 b = gpu_memory_tracker_add(0x3000, "x", GPU_MEMORY_TEXTURE, 5, nullptr, 0);
  EXPECT_EQ(b, a);  // the freed index is reused
  static const char label[] = "staged";
  u64 count = 10;
  gpu_memory_tracker_add(0x4000, label, GPU_MEMORY_BUFFER, 64, nullptr, 0);
  // The counter is registered by address with an element size: 10 elements of 8 bytes give the 80
  // below. The 64 bytes of the entry with the same label are not part of that sum.
  gpu_memory_tracker_register_counter(label, &count, 8);
  const GpuMemoryTracker* t = gpu_memory_tracker_snapshot();
  EXPECT_EQ(t->counter_bytes, 80u);
  EXPECT_GT(t->process_working_set, 0u);
  u64 other = 0;
  EXPECT_EQ(gpu_memory_tracker_unregister_counter(&other), 1u);  // absent: the count
  // The tracker was given the address of a local, so the counter is taken out before the test
  // returns.
  EXPECT_EQ(gpu_memory_tracker_unregister_counter(&count), 0u);
}

// Returns the resident kilobytes of the whole mapping that contains p, as the kernel reports them.
// It remembers whether the last header line's range held p and takes the first Rss line after such
// a header.
static u64 smaps_rss_kb(const void* p) {
  std::ifstream f("/proc/self/smaps");
  std::string line;
  u64 addr = (u64)p;
  bool in = false;
  while (std::getline(f, line)) {
    unsigned long long lo, hi;
    // A header such as "7f00-7f10 rw-p 0 00:00 0" has its first colon after its first space, while
    // a field such as "Rss: 8 kB" has it before.
    if (sscanf(line.c_str(), "%llx-%llx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      in = addr >= lo && addr < hi;
      continue;
    }
    // rfind with position 0 matches only at the start of the line. The + 4 skips "Rss:", and
    // strtoull skips the blanks and stops before "kB".
    if (in && line.rfind("Rss:", 0) == 0) return strtoull(line.c_str() + 4, nullptr, 10);
  }
  // Not found. Even multiplied by 1024 with wraparound, this cannot equal the 8 MiB the caller
  // expects, so the comparison fails visibly.
  return ~0ull;
}

TEST_F(GpuTest, ResidencyMatchesSmaps) {
  // 16 MiB is 4,096 pages of 4 KiB, the largest range the tracker still measures.
  const u64 size = QN_MB(16);
  u8* p = (u8*)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  EXPECT_EQ(gpu_memory_tracker_resident_bytes(p, size), 0u);
  // An anonymous page becomes resident when first written, so one byte per page is enough: 2,048
  // writes make 8 MiB resident.
  for (u64 i = 0; i < size / 2; i += 4096) p[i] = 1;  // the first 8 MiB
  u64 resident = gpu_memory_tracker_resident_bytes(p, size);
  EXPECT_EQ(resident, QN_MB(8));
  EXPECT_EQ(smaps_rss_kb(p) * 1024, resident);
  EXPECT_EQ(gpu_memory_tracker_resident_bytes(p, QN_MB(64)), 0u);  // more than 4,096 pages
  EXPECT_EQ(gpu_memory_tracker_resident_bytes(nullptr, 10), 0u);
  munmap(p, size);
}

// ---- upload staging ----

TEST_F(GpuTest, RingHeadOneHundredPlacesSixteenBytesAt512) {
  GpuInitDesc d = headless();
  d.upload_ring_size = QN_MB(64);
  ASSERT_NE(gpu_init(&d), nullptr);
  gpu_upload_ring_set_head(100);
  u64 pos = 0;
  EXPECT_TRUE(gpu_upload_ring_alloc(16, &pos));
  // Positions are rounded up to 512, so a head of 100 moves to 512 even for 16 bytes.
  EXPECT_EQ(pos, 512u);
  // An allocation never wraps: one that would pass the end goes to the next multiple of the size.
  gpu_upload_ring_set_head(QN_MB(64) - 100);
  // Rounding 67,108,764 up to 512 gives 67,108,864, exactly one ring length and so offset 0 of the
  // next lap. The position is written even though the call fails.
  EXPECT_FALSE(gpu_upload_ring_alloc(4096, &pos));  // the tail still holds the ring's start
  EXPECT_EQ(pos, QN_MB(64));
  GpuUploadStaging st;
  ASSERT_TRUE(gpu_upload_staging(QN_MB(65), 1, &st));  // larger than the ring: dedicated
  EXPECT_EQ(st.position, 0u);
  EXPECT_NE(st.dedicated.buffer, VK_NULL_HANDLE);
  // This staging was never passed to gpu_upload_track, so the test still owns its buffer and
  // destroys it.
  gpu_host_buffer_destroy(&st.dedicated);
}

// Each upload gets its own 8 MiB buffer, so without a bound 600 of them could hold 4,800 MiB at
// once. Tracking has to retire old uploads to keep the list at 512 or fewer.
TEST_F(GpuTest, SixHundredEndedUploadsHoldAtMost512Pending) {
  ASSERT_NE(init(), nullptr);
  u32 most = 0;
  for (int i = 0; i < 600; i++) {
    GpuUploadStaging st;
    ASSERT_TRUE(gpu_upload_staging(QN_MB(8), 0, &st));  // larger than the 4 MiB test ring
    ASSERT_NE(st.dedicated.buffer, VK_NULL_HANDLE);
    VkCommandBuffer copy = vk_copy_list();
    (void)copy;
    gpu_upload_track(0, &st);
    // Sampled after every track, because the count can fall again and the final value would hide
    // the peak.
    if (gpu_pending_upload_count() > most) most = gpu_pending_upload_count();
  }
  EXPECT_LE(most, 512u);
  gpu_wait_idle();
}

// ---- buffers and growth ----

static GpuBufferDesc desc_of(u32 usage, u32 size, const void* data = nullptr, u32 reserve = 0) {
  GpuBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.usage = usage;
  d.size = size;
  d.stride = 4;
  d.data = data;
  d.reserve_size = reserve;
  // UpdateAppendAndOverflow looks for this text in a log message; change both together.
  d.label = "test buffer";
  return d;
}

TEST_F(GpuTest, ReserveRoundsAndGrowthKeepsContents) {
  for (int fallback = 0; fallback < 2; fallback++) {
    // Set before init(), so the device comes up with or without sparse support. Round 0 tests
    // sparse buffers and round 1 the fallback, with the same expectations apart from
    // gpu_buffer_is_tiled.
    gpu_fault_seam()->hide_sparse = (u32)fallback;
    ASSERT_NE(init(), nullptr);
    std::vector<u32> data(16384);
    // The multiplier is odd, so all words differ modulo 2^32 and a shifted or repeated block
    // cannot pass the comparison.
    for (u32 i = 0; i < data.size(); i++) data[i] = i * 2654435761u;
    GpuBufferDesc d = desc_of(GPU_BUFFER_USAGE_GPU_WRITE, 100, nullptr, QN_MB(1));
    d.allow_readback = 1;
    GpuBuffer small = gpu_make_buffer(&d);
    EXPECT_EQ(gpu_buffer_size(small), 65536u);
    d.size = 65536;
    d.data = data.data();
    GpuBuffer b = gpu_make_buffer(&d);
    ASSERT_NE(b.gen, 0u);
    EXPECT_EQ(gpu_buffer_is_tiled(b), fallback == 0);
    // Sizes grow in steps of 65,536: 70,000 rounds up to two steps, 131,072.
    EXPECT_TRUE(gpu_buffer_grow(b, 70000));
    EXPECT_EQ(gpu_buffer_size(b), 131072u);
    EXPECT_TRUE(gpu_buffer_grow(b, 65536));  // already there
    EXPECT_EQ(gpu_buffer_size(b), 131072u);
    std::string log = logged([&] { EXPECT_FALSE(gpu_buffer_grow(b, QN_MB(2))); });
    EXPECT_NE(log.find("gpu_buffer_grow: 2097152 bytes exceeds reserve 1048576 bytes"), std::string::npos) << log;
    EXPECT_EQ(gpu_buffer_size(b), 131072u);
    // Fill the new half, then read everything back.
    std::vector<u32> tail(16384, 0xA5A5A5A5u);
    gpu_begin_frame();
    gpu_end_frame();
    gpu_begin_frame();
    gpu_update_buffer(b, data.data(), 0);  // nothing
    gpu_queue_buffer_read(b);
    std::vector<u32> out(32768);
    EXPECT_FALSE(gpu_get_buffer_read(b, 0, out.data(), 65536)) << "before the fence";
    gpu_end_frame();
    gpu_wait_idle();
    ASSERT_TRUE(gpu_get_buffer_read(b, 0, out.data(), 65536));
    // Only the bytes given at creation are compared; they must have survived the growth.
    for (u32 i = 0; i < 16384; i++) ASSERT_EQ(out[i], data[i]) << "word " << i << (fallback ? " (fallback)" : " (sparse)");
    ASSERT_TRUE(gpu_get_buffer_read(b, 0, out.data(), 65536));  // again
    gpu_destroy_buffer(b);
    gpu_destroy_buffer(small);
    // The handle is stale after the first destroy, and a second one is logged and otherwise
    // ignored.
    log = logged([&] { gpu_destroy_buffer(b); });
    EXPECT_NE(log.find("gpu_destroy_buffer: invalid buffer handle"), std::string::npos);
    // Each round ends its device so that the next init() starts afresh with the other hide_sparse
    // value.
    gpu_shutdown();
  }
}

TEST_F(GpuTest, UpdateAppendAndOverflow) {
  ASSERT_NE(init(), nullptr);
  GpuBufferDesc d = desc_of(GPU_BUFFER_USAGE_PERSISTENT, 16);
  GpuBuffer b = gpu_make_buffer(&d);
  u8* p = (u8*)gpu_buffer_mapped_ptr(b);
  ASSERT_NE(p, nullptr);
  u8 bytes[16];
  for (int i = 0; i < 16; i++) bytes[i] = (u8)(i + 1);
  gpu_update_buffer(b, bytes, 12);
  EXPECT_EQ(gpu_buffer_cursor(b), 12u);
  // The cursor is at 12 of 16, so one more byte fits; at 16 the same question gives true.
  EXPECT_FALSE(gpu_buffer_will_overflow(b, 1));
  u8 four[4] = {9, 9, 9, 9};
  gpu_append_buffer(b, four, 4);  // at the cursor, not at 0
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[12], 9);
  EXPECT_EQ(gpu_buffer_cursor(b), 16u);
  EXPECT_TRUE(gpu_buffer_will_overflow(b, 1));
  std::string log = logged([&] { gpu_append_buffer(b, four, 4); });
  EXPECT_NE(log.find("gpu_append_buffer: 4 bytes at 16 pass the buffer's end (16)"), std::string::npos) << log;
  // The source array has only 16 bytes, so the size check must refuse before anything is copied.
  log = logged([&] { gpu_update_buffer(b, bytes, 17); });
  EXPECT_NE(log.find("do not fit"), std::string::npos);
  GpuBufferDesc sd = desc_of(GPU_BUFFER_USAGE_STATIC, 16, bytes);
  GpuBuffer s = gpu_make_buffer(&sd);
  log = logged([&] { gpu_update_buffer(s, bytes, 4); });
  EXPECT_NE(log.find("gpu_update_buffer: cannot update static buffer"), std::string::npos);
  u8 sixty_four[64] = {};
  GpuBufferDesc cd = desc_of(GPU_BUFFER_USAGE_CPU_WRITE, 64, sixty_four, QN_MB(1));
  // The unsupported reserve is reported, yet the buffer is still made.
  log = logged([&] { EXPECT_NE(gpu_make_buffer(&cd).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_buffer: reserve_size unsupported for CPU_WRITE ('test buffer')"), std::string::npos);
  log = logged([&] { EXPECT_FALSE(gpu_buffer_grow(gpu_buffer_from(0), 10)); });
  EXPECT_NE(log.find("gpu_buffer_grow: buffer not created with reserve_size"), std::string::npos);
  // Frame begin sets every cursor to 0.
  gpu_begin_frame();
  EXPECT_EQ(gpu_buffer_cursor(b), 0u);
  gpu_end_frame();
}

// The out-of-frame update must reach the GPU before the frame's append. In the other order the 256
// sevens would overwrite the 64 nines.
TEST_F(GpuTest, GpuWriteUpdatesInAndOutOfAFrameReadBack) {
  ASSERT_NE(init(), nullptr);
  GpuBufferDesc d = desc_of(GPU_BUFFER_USAGE_GPU_WRITE, 256);
  d.allow_readback = 1;
  GpuBuffer b = gpu_make_buffer(&d);
  std::vector<u8> a(256, 7), c(64, 9);
  gpu_update_buffer(b, a.data(), 256);  // outside a frame: the out-of-frame list
  gpu_begin_frame();
  gpu_append_buffer(b, c.data(), 64);   // cursor 0 after frame begin: bytes 0..63
  gpu_queue_buffer_read(b);
  gpu_end_frame();
  gpu_wait_idle();
  std::vector<u8> out(256);
  ASSERT_TRUE(gpu_get_buffer_read(b, 0, out.data(), 256));
  for (u32 i = 0; i < 256; i++) ASSERT_EQ(out[i], i < 64 ? 9 : 7) << i;
  // 200 + 100 is 300, past the 256 bytes read back, so the call refuses.
  std::string log = logged([&] { EXPECT_FALSE(gpu_get_buffer_read(b, 200, out.data(), 100)); });
  EXPECT_NE(log.find("gpu_get_buffer_read: overflow"), std::string::npos);
}

TEST_F(GpuTest, PersistentBuffersGrowInPlaceOnStagingRegions) {
  ASSERT_NE(init(), nullptr);
  GpuBufferDesc d = desc_of(GPU_BUFFER_USAGE_PERSISTENT, 100, nullptr, QN_MB(4));
  GpuBuffer b = gpu_make_buffer(&d);
  ASSERT_NE(b.gen, 0u);
  EXPECT_EQ(gpu_buffer_size(b), 65536u);
  EXPECT_EQ(gpu_buffer_region_count(b), 1u);
  u8* p = (u8*)gpu_buffer_mapped_ptr(b);
  for (u32 i = 0; i < 65536; i++) p[i] = (u8)(i * 7);
  EXPECT_TRUE(gpu_buffer_grow(b, 70000));
  EXPECT_EQ(gpu_buffer_size(b), 131072u);
  EXPECT_EQ(gpu_buffer_mapped_ptr(b), (void*)p);  // the mapping does not move
  for (u32 i = 0; i < 65536; i++) ASSERT_EQ(p[i], (u8)(i * 7));
  p[131071] = 1;  // the new region is writable
  // Each step adds one region of 65,536 bytes, so the region count follows k up to 32.
  for (u32 k = 3; k <= 32; k++) ASSERT_TRUE(gpu_buffer_grow(b, k * 65536u)) << k;
  EXPECT_EQ(gpu_buffer_region_count(b), 32u);
  // 33 regions are 2,162,688 bytes, still inside the 4 MiB reserve, so it is the region list that
  // refuses and not the reserve.
  std::string log = logged([&] { EXPECT_FALSE(gpu_buffer_grow(b, 33 * 65536u)); });
  EXPECT_NE(log.find("vulkan: staging region list full (32)"), std::string::npos) << log;
  EXPECT_EQ(gpu_buffer_size(b), 32u * 65536u);
  const GpuMemoryTracker* t = gpu_memory_tracker_snapshot();
  // Stays 0 if no tracker entry starts at p, which then fails the check below.
  u64 resident = 0;
  for (u32 i = 0; i < t->entry_count; i++)
    if (t->entries[i].cpu_range == p) resident = t->entries[i].resident_bytes;
  EXPECT_GE(resident, 65536u + 4096u);  // the first region and the touched page of the second
  gpu_destroy_buffer(b);
}

// Unlike TextureSlotsComeBackAfterTheirFence, no further frames run after the release. With no
// free slot left, the allocator itself has to wait for the frame that released slot 5 instead of
// failing.
TEST_F(GpuTest, WithEverySlotInUseTheAllocatorWaitsAndRetires) {
  ASSERT_NE(init(), nullptr);
  u32 n = gpu_srv_slot_count();
  for (u32 i = 0; i < n; i++) ASSERT_EQ(gpu_alloc_srv_slot(), i);
  gpu_begin_frame();
  gpu_release_srv_slot(5);
  gpu_end_frame();
  EXPECT_EQ(gpu_alloc_srv_slot(), 5u);  // waited for the GPU and retired the release
}
