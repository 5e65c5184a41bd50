// GPU timers and the frame timer: a 384-query timestamp pool (128 queries per frame slot, two per
// timer index), reset before each slot's writes and resolved at frame end into mapped readback
// memory, read when the same slot comes up again; and the frame statistics counters.
#include <string.h>

#include "engine/gpu/gpu_pipeline_internal.h"
#include "engine/gpu/gpu_timer.h"

// Measures GPU work with pairs of timestamps and keeps the per-frame counters, all in the one
// static state g_tim. A timer's begin and end write two queries in the current frame slot and set
// a bit in that slot's mask. Frame end copies the marked queries to readback memory, and frame
// begin turns them into milliseconds when the slot returns, so results lag by the number of slots.
// Init has to run before timers can record, and frame begin has to reset a slot's queries before
// anything writes them.
#define GPU_TIMERS 64u

struct GpuTimerRecord {
  // The pointer is stored as given and the text is not copied, so the string has to outlive the
  // timer.
  const char* name;
  u32 begun;
  // Fixed for the timer's life. It picks the timer's query pair and its bit in slot_mask, and goes
  // back to free_indices on destroy.
  u32 index;
  f32 ms;
  f32 start_ms;
  f32 end_ms;
  u32 valid;
};

struct GpuTimerState {
  HandleArray<GpuTimerRecord> timers;
  u32 ready;
  u32 free_indices[GPU_TIMERS];
  u32 free_count;
  u32 next_index;
  // Bit i is set when the timer with index i begins in that slot. One u64 covers the 64 possible
  // indices.
  u64 slot_mask[GPU_FRAME_SLOTS];
  // Null while timestamps are unavailable. Begin, end and both frame hooks test it and then leave
  // the queries alone.
  VkQueryPool pool;        // 384 timestamps
  VkQueryPool frame_pool;  // 6 timestamps: the whole frame per slot
  GpuHostBuffer readback;  // one u64 per query
  GpuHostBuffer frame_readback;
  u32 frame_written[GPU_FRAME_SLOTS];
  f64 period_ns;
  u32 stamps;  // the queue writes timestamps
  f64 frame_ms;
  u32 last_resolve_calls;
  GpuFrameStats current;
  GpuFrameStats last;
};
static GpuTimerState g_tim;

static Allocator* heap() { return &g_gpu->heap_allocator; }

static void timers_ready() {
  // The handle array is set up on first use, because its heap belongs to the device and cannot be
  // reached before g_gpu exists.
  if (g_tim.ready || !g_gpu) return;
  handle_array_init(&g_tim.timers, heap(), GPU_TIMERS, GPU_TIMERS);
  g_tim.ready = 1;
}

static GpuTimerRecord* get(GpuTimer t) {
  if (!g_gpu || !g_tim.ready) return nullptr;
  // The generation goes in the upper 32 bits and the index in the lower: idx 5 with gen 2 gives
  // 0x0000000200000005. The cast to u64 has to come before the shift, or gen would be shifted out
  // of a 32-bit value.
  return handle_array_get(&g_tim.timers, (u64)t.gen << 32 | t.idx);
}

GpuTimer gpu_make_timer(const char* name) {
  if (!g_gpu) return GpuTimer{};
  timers_ready();
  if (g_tim.timers.count >= GPU_TIMERS) {
    QN_LOG_ERROR("gpu", "gpu_make_timer: '%': all % timers are in use; destroy one first", name ? name : "", GPU_TIMERS);
    return GpuTimer{};
  }
  // Freed indices are reused first, last freed first. After making 0, 1 and 2 and destroying 1,
  // the next timer gets 1 again. With the free list empty, next_index equals the live count, so
  // the check above keeps it below 64.
  u32 index = g_tim.free_count ? g_tim.free_indices[--g_tim.free_count] : g_tim.next_index++;
  GpuTimerRecord r = {name, 0, index, 0, 0, 0, 0};
  u64 h = handle_array_add(&g_tim.timers, r);
  return GpuTimer{(u32)h, (u32)(h >> 32)};
}

void gpu_destroy_timer(GpuTimer t) {
  GpuTimerRecord* r = get(t);
  if (!r) return;
  // The index is read before the removal, while r still points at a live record.
  g_tim.free_indices[g_tim.free_count++] = r->index;
  handle_array_remove(&g_tim.timers, (u64)t.gen << 32 | t.idx);
}

u32 gpu_timer_index(GpuTimer t) {
  GpuTimerRecord* r = get(t);
  return r ? r->index : 0xFFFFFFFFu;
}

void gpu_timer_begin(GpuTimer t) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  if (!g->in_frame) {
    QN_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_timer_begin");
    return;
  }
  GpuTimerRecord* r = get(t);
  if (!r || !g_tim.pool) return;
  QN_ASSERT_MSG(!r->begun, "gpu_timer_begin: timer '%' already begun this frame", r->name ? r->name : "");
  r->begun = 1;
  // Slot 1 and index 5 give query 128 + 10 = 138 for the start, and gpu_timer_end writes 139.
  vkCmdWriteTimestamp2(g->frame_list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, g_tim.pool, g->slot * 128 + 2 * r->index);
  // From here on frame end copies both queries of this timer and waits for them, so a begun timer
  // has to be ended in the same frame.
  g_tim.slot_mask[g->slot] |= 1ull << r->index;
}

void gpu_timer_end(GpuTimer t) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  if (!g->in_frame) {
    QN_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_timer_end");
    return;
  }
  GpuTimerRecord* r = get(t);
  if (!r || !g_tim.pool) return;
  QN_ASSERT_MSG(r->begun, "gpu_timer_end: timer '%' was not begun this frame", r->name ? r->name : "");
  r->begun = 0;
  vkCmdWriteTimestamp2(g->frame_list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, g_tim.pool, g->slot * 128 + 2 * r->index + 1);
}

u32 gpu_timer_count() { return g_gpu && g_tim.ready ? g_tim.timers.count : 0; }

GpuTimer gpu_timer_at(u32 i) {
  // The count is 0 without a device or before the first timer, so this one test also covers an
  // array that was never set up.
  if (i >= gpu_timer_count()) return GpuTimer{};
  u64 h = handle_array_handle_at(&g_tim.timers, i);
  return GpuTimer{(u32)h, (u32)(h >> 32)};
}

const char* gpu_timer_name(GpuTimer t) {
  GpuTimerRecord* r = get(t);
  return r ? r->name : nullptr;
}

f32 gpu_timer_ms(GpuTimer t) {
  GpuTimerRecord* r = get(t);
  return r ? r->ms : 0.0f;
}

GpuTimerResult gpu_timer_result(GpuTimer t) {
  GpuTimerRecord* r = get(t);
  // A stale handle and a timer with no usable stamps in the last slot read give the same zeroed
  // result, with valid 0.
  if (!r || !r->valid) return GpuTimerResult{};
  return GpuTimerResult{r->start_ms, 0.0f, r->end_ms, 1};
}

u32 gpu_timer_resolve_calls() { return g_tim.last_resolve_calls; }

// ---- the frame --------------------------------------------------------------------------------------------

// Frame end: the frame timer's end, then one copy per run of consecutive timer indices.
void gpu_timers_frame_end() {
  GpuDevice* g = g_gpu;
  if (!g_tim.pool) return;
  u32 s = g->slot;
  VkCommandBuffer list = g->frame_list;
  // The copy below waits for its queries, so it runs only if frame begin wrote the start stamp for
  // this slot.
  if (g_tim.frame_written[s]) {
    vkCmdWriteTimestamp2(list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, g_tim.frame_pool, 2 * s + 1);
    vkCmdCopyQueryPoolResults(list, g_tim.frame_pool, 2 * s, 2, g_tim.frame_readback.buffer, 16 * s, 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  }
  u64 mask = g_tim.slot_mask[s];
  u32 calls = 0;
  // Each pass finds one run of set bits and copies it whole. With bits 0, 1, 2 and 4 set, the
  // first copy takes 6 queries, the second takes 2, and calls ends at 2.
  for (u32 i = 0; i < GPU_TIMERS;) {
    if (!(mask >> i & 1)) {
      i++;
      continue;
    }
    u32 j = i;
    while (j < GPU_TIMERS && (mask >> j & 1)) j++;
    // The buffer mirrors the pool, so a query's byte offset is 8 times its number. Slot 1 with i =
    // 4 gives first = 136 and offset 1088.
    u32 first = s * 128 + 2 * i;
    vkCmdCopyQueryPoolResults(list, g_tim.pool, first, 2 * (j - i), g_tim.readback.buffer, 8ull * first, 8,
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    calls++;
    i = j;
  }
  g_tim.last_resolve_calls = calls;
  // The barrier makes the copied values visible to the CPU's later reads through the mapping. With
  // nothing copied it is not needed.
  if (g_tim.frame_written[s] || mask) {
    VkMemoryBarrier2 m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    m.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    m.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    m.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    m.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &m;
    vkCmdPipelineBarrier2(list, &dep);
  }
}

// Frame begin, after the slot's fence: the slot's results, then its queries reset for this frame.
void gpu_timers_frame_begin() {
  GpuDevice* g = g_gpu;
  // Counter rotation.
  GpuRecordStats rec = gpu_record_stats();
  g_tim.last = g_tim.current;
  g_tim.last.draws = rec.draws;
  g_tim.last.indirect_draws = rec.indirect_draws;
  g_tim.last.triangles = rec.triangles;
  g_tim.last.pipeline_binds = rec.pipeline_binds;
  g_tim.last.dispatches = rec.dispatches;
  g_tim.last.upload_bytes = gpu_frame_uploaded_bytes();
  g_tim.last.pipelines = gpu_pipeline_count();
  g_tim.current = GpuFrameStats{};
  // The counters above rotate before this test, so frame statistics keep working on a device
  // without timestamps.
  if (!g_tim.pool) return;
  u32 s = g->slot;
  u64 mask = g_tim.slot_mask[s];
  const u64* q = (const u64*)g_tim.readback.mapped;
  // Ticks times the period give nanoseconds, and 1e6 of those make a millisecond. At 100 ns per
  // tick, 50000 ticks come to 5 ms.
  f64 to_ms = g_tim.period_ns / 1e6;
  u64 earliest = ~0ull;
  u64 sane = 0;
  // Memory that is not host coherent has to be invalidated before the CPU reads what the GPU
  // wrote. VK_WHOLE_SIZE avoids having to round the range to the device's atom size.
  if (!g_tim.readback.coherent) {
    VkMappedMemoryRange ranges[2] = {{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE}, {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE}};
    ranges[0].memory = g_tim.readback.memory;
    ranges[0].size = VK_WHOLE_SIZE;
    ranges[1].memory = g_tim.frame_readback.memory;
    ranges[1].size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(g->device, 2, ranges);
  }
  if (mask && g_tim.ready) {
    for (u32 i = 0; i < g_tim.timers.count; i++) {
      GpuTimerRecord* r = &g_tim.timers.dense[i];
      // A timer not begun in this slot keeps its older ms, though its valid flag is cleared below.
      if (!(mask >> r->index & 1)) continue;
      u64 start = q[s * 128 + 2 * r->index], end = q[s * 128 + 2 * r->index + 1];
      r->ms = (f32)((f64)(end - start) * to_ms);
      // A pair that fails this test neither moves earliest nor becomes valid. The buffers are
      // zeroed at init, so a zero start stands for no stamp.
      if (start != 0 && end >= start) {
        sane |= 1ull << r->index;
        if (start < earliest) earliest = start;
      }
    }
  }
  g_tim.slot_mask[s] = 0;
  // A second pass is needed because earliest is known only after all pairs have been seen. The
  // timer that began first gets start_ms 0 and the others count from it.
  for (u32 i = 0; g_tim.ready && i < g_tim.timers.count; i++) {
    GpuTimerRecord* r = &g_tim.timers.dense[i];
    if (sane >> r->index & 1) {
      u64 start = q[s * 128 + 2 * r->index], end = q[s * 128 + 2 * r->index + 1];
      r->start_ms = (f32)((f64)(start - earliest) * to_ms);
      r->end_ms = (f32)((f64)(end - earliest) * to_ms);
      r->valid = 1;
    } else {
      r->valid = 0;
    }
    r->begun = 0;
  }
  if (g_tim.frame_written[s]) {
    const u64* f = (const u64*)g_tim.frame_readback.mapped;
    u64 start = f[2 * s], end = f[2 * s + 1];
    g_tim.frame_ms = end > start ? (f64)(end - start) * to_ms : 0.0;
    g_tim.frame_written[s] = 0;
  }
  // Vulkan requires a query to be reset before it is written again. The old results were already
  // copied to the buffer at frame end, so nothing is lost here.
  vkCmdResetQueryPool(g->frame_list, g_tim.pool, s * 128, 128);
  vkCmdResetQueryPool(g->frame_list, g_tim.frame_pool, 2 * s, 2);
  vkCmdWriteTimestamp2(g->frame_list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, g_tim.frame_pool, 2 * s);
  g_tim.frame_written[s] = 1;
}

f64 gpu_frame_gpu_ms() { return g_gpu ? g_tim.frame_ms : 0.0; }
f64 gpu_timestamp_period_ns() { return g_gpu && g_tim.stamps ? g_tim.period_ns : 0.0; }
GpuFrameStats gpu_frame_stats_get() { return g_tim.last; }
GpuFrameStats* gpu_frame_stats_current() { return &g_tim.current; }

void gpu_timers_init() {
  GpuDevice* g = g_gpu;
  g_tim.period_ns = g->props.limits.timestampPeriod;
  u32 valid_bits = 0;
  u32 n = 0;
  // The first call returns the number of families, the second fills at most 16. A queue family
  // beyond those leaves valid_bits at 0 and counts as having no timestamps.
  vkGetPhysicalDeviceQueueFamilyProperties(g->physical, &n, nullptr);
  if (n) {
    VkQueueFamilyProperties props[16];
    u32 m = n < 16 ? n : 16;
    vkGetPhysicalDeviceQueueFamilyProperties(g->physical, &m, props);
    if (g->queue_family < m) valid_bits = props[g->queue_family].timestampValidBits;
  }
  if (!valid_bits || g->props.limits.timestampPeriod <= 0) return;  // no timestamps: timers stay unresolved
  g_tim.stamps = 1;
  // Room past each pool's last query (and its readback) for a driver that, after a multiview
  // pass, writes and copies one timestamp per view of that pass (lavapipe does): the last slot's
  // stamps would otherwise land past the pool's end, which brings the driver down on that slot's
  // frames.
  const u32 slack = g->max_view_count > 1 ? g->max_view_count - 1 : 0;
  VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qi.queryCount = 384 + slack;
  if (vkCreateQueryPool(g->device, &qi, nullptr, &g_tim.pool) != VK_SUCCESS) return;
  qi.queryCount = 6 + slack;
  vkCreateQueryPool(g->device, &qi, nullptr, &g_tim.frame_pool);
  // 3072 bytes are 384 queries of 8 bytes and 48 are 6 of them. The slack grows buffer and pool
  // alike: with 2 views it is 1, so 385 queries and 3080 bytes.
  gpu_host_buffer_create(3072 + 8 * slack, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 1, &g_tim.readback);
  gpu_host_buffer_create(48 + 8 * slack, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 1, &g_tim.frame_readback);
  memset(g_tim.readback.mapped, 0, 3072 + 8 * slack);
  memset(g_tim.frame_readback.mapped, 0, 48 + 8 * slack);
}

void gpu_timers_shutdown() {
  GpuDevice* g = g_gpu;
  if (g_tim.pool) vkDestroyQueryPool(g->device, g_tim.pool, nullptr);
  if (g_tim.frame_pool) vkDestroyQueryPool(g->device, g_tim.frame_pool, nullptr);
  if (g_tim.readback.buffer) gpu_host_buffer_destroy(&g_tim.readback);
  if (g_tim.frame_readback.buffer) gpu_host_buffer_destroy(&g_tim.frame_readback);
  // The array's storage came from the device's heap, so this has to run while g_gpu is still set.
  if (g_tim.ready && g_tim.timers.block) heap()->free(heap()->context, g_tim.timers.block);
  g_tim = GpuTimerState{};
}

// ---- what the shutdown sweep uses --------------------------------------------

u32 gpu_timer_live_handles(u64* out, u32 capacity) {
  if (!g_tim.ready) return 0;
  u32 n = g_tim.timers.count < capacity ? g_tim.timers.count : capacity;
  // Handles are copied out, so the caller can destroy timers while walking its own list.
  for (u32 i = 0; i < n; i++) out[i] = handle_array_handle_at(&g_tim.timers, i);
  return n;
}
const char* gpu_timer_name(u64 h) { return gpu_timer_name(GpuTimer{(u32)h, (u32)(h >> 32)}); }
void gpu_timer_destroy_handle(u64 h) { gpu_destroy_timer(GpuTimer{(u32)h, (u32)(h >> 32)}); }
