// Stream buffers on Vulkan (three persistent upload copies, one device buffer,
// lock-free page dirty tracking). Only the main thread grows a stream buffer: a lane's write past
// the count is dropped with one ERROR.
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "lib/thread_context.h"

static const char* name_of(const GpuStreamBuffer* sb) { return sb->label ? sb->label : "unlabeled"; }

static GpuBuffer make_copy(const GpuStreamBuffer* sb, u32 kind, u32 count) {
  GpuBufferDesc d = {};
  d.kind = kind;
  d.usage = GPU_BUFFER_USAGE_PERSISTENT;
  d.size = count * sb->stride;
  d.stride = sb->stride;
  d.label = sb->label;
  return gpu_make_buffer(&d);
}

GpuStreamBuffer* gpu_stream_buffer_create(GpuStreamBuffer* sb, const GpuStreamBufferDesc* d) {
  memset(sb, 0, sizeof *sb);
  sb->stride = d->stride;
  sb->count = d->count;
  sb->reserve = d->reserve > d->count ? d->reserve : d->count;
  sb->label = d->label;
  // The number of flushes that upload a page after it is marked; 3 gives one for each upload copy.
  sb->copies = d->copies ? d->copies : 3;
  // The page arrays are sized for the reserve, so growth never moves them. A partly filled last
  // page counts as a whole one.
  u32 pages = (sb->reserve + GPU_STREAM_PAGE - 1) / GPU_STREAM_PAGE;
  const Allocator* a = d->allocator;
  sb->page_dirty = (u8*)a->alloc(a->context, pages ? pages : 1, 16, 1);
  sb->page_first = (u32*)a->alloc(a->context, sizeof(u32) * (pages ? pages : 1), 16, 0);
  sb->page_end = (u32*)a->alloc(a->context, sizeof(u32) * (pages ? pages : 1), 16, 0);
  for (u32 p = 0; p < pages; p++) {
    u32 start = p * GPU_STREAM_PAGE;
    if (start < d->count) {
      // Initial contents are due for one flush only, whatever copies says.
      sb->page_dirty[p] = 1;
      sb->page_first[p] = start;
      sb->page_end[p] = start + GPU_STREAM_PAGE < d->count ? start + GPU_STREAM_PAGE : d->count;
    } else {
      // An empty page has the highest first and a zero end, so the first mark replaces both
      // through lower and raise_to.
      sb->page_first[p] = 0xFFFFFFFFu;
      sb->page_end[p] = 0;
    }
  }
  if (gpu_has_device()) {
    for (u32 c = 0; c < 3; c++) {
      sb->upload[c] = make_copy(sb, d->kind, d->count);
      sb->mapped[c] = sb->upload[c].gen ? (u8*)gpu_buffer_mapped_ptr(sb->upload[c]) : nullptr;
      QN_ASSERT_MSG(sb->mapped[c], "gpu_stream_buffer_create '%': % of upload memory refused", d->label ? d->label : "?",
                    fa_bytes((u64)d->count * d->stride));
    }
    GpuBufferDesc gd = {};
    gd.kind = d->kind;
    gd.usage = GPU_BUFFER_USAGE_GPU_WRITE;
    gd.size = d->count * d->stride;
    gd.stride = d->stride;
    gd.label = d->label;
    gd.reserve_size = sb->reserve > d->count ? sb->reserve * d->stride : 0;
    sb->gpu = gpu_make_buffer(&gd);
  }
  // Covers the current count, not the reserve; flush walks only these pages.
  sb->page_count = (sb->count + GPU_STREAM_PAGE - 1) / GPU_STREAM_PAGE;
  return sb;
}

void gpu_stream_buffer_destroy(GpuStreamBuffer* sb) {
  if (sb->tracked) gpu_memory_tracker_unregister_counter(&sb->tracked_count);
  sb->tracked = 0;
  if (gpu_has_device()) {
    for (u32 c = 0; c < 3; c++) gpu_destroy_buffer(sb->upload[c]);
    gpu_destroy_buffer(sb->gpu);
  }
  memset(sb->upload, 0, sizeof sb->upload);
  sb->gpu = GpuBuffer{};
}

// Grows to at least n elements, or returns 0 with the count unchanged. It replaces the upload
// copies, so pointers from gpu_stream_buffer_ptr must be fetched again afterwards.
b32 gpu_stream_buffer_ensure_count(GpuStreamBuffer* sb, u32 n) {
  if (sb->count >= n) return 1;
  if (n > sb->reserve) {
    QN_LOG_ERROR("gpu", "gpu_stream_buffer_ensure_count: '%' needs % elements, reserve is %", name_of(sb), n, sb->reserve);
    return 0;
  }
  if (!gpu_has_device()) return 0;
  u64 twice = 2ull * sb->count;
  // Doubles, within the reserve: count 1000, n 1100 and reserve 1500 give a target of 1500.
  u64 target = n > twice ? n : twice;
  if (target > sb->reserve) target = sb->reserve;
  // The device buffer grows first, so a refusal here leaves the upload copies as they were.
  if (!gpu_buffer_grow(sb->gpu, (u32)(target * sb->stride))) return 0;
  // The grown buffer may hold more than was asked for, and the count takes up what fits within the
  // reserve.
  u64 fits = gpu_buffer_size(sb->gpu) / sb->stride;
  u32 count = (u32)(fits < sb->reserve ? fits : sb->reserve);
  for (u32 c = 0; c < 3; c++) {
    GpuBuffer nb = make_copy(sb, GPU_BUFFER_STORAGE, count);
    QN_ASSERT_MSG(nb.gen, "gpu_stream_buffer_create '%': % of upload memory refused", sb->label ? sb->label : "?",
                  fa_bytes((u64)count * sb->stride));
    u8* p = (u8*)gpu_buffer_mapped_ptr(nb);
    // Each copy keeps its own contents, since writes through gpu_stream_buffer_ptr reach only one
    // of them.
    memcpy(p, sb->mapped[c], (u64)sb->count * sb->stride);
    gpu_destroy_buffer(sb->upload[c]);
    sb->upload[c] = nb;
    sb->mapped[c] = p;
  }
  sb->count = count;
  sb->page_count = (count + GPU_STREAM_PAGE - 1) / GPU_STREAM_PAGE;
  return 1;
}

// Atomic minimum. A failed exchange reloads cur, so the loop ends once v is stored or another
// thread has put a value at or below it.
static void lower(u32* at, u32 v) {
  u32 cur = __atomic_load_n(at, __ATOMIC_RELAXED);
  while (cur > v && !__atomic_compare_exchange_n(at, &cur, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

static void raise_to(u32* at, u32 v) {
  u32 cur = __atomic_load_n(at, __ATOMIC_RELAXED);
  while (cur < v && !__atomic_compare_exchange_n(at, &cur, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

// Widens the dirty bounds of each page the range touches. With pages of P elements, marking [P-2,
// P+3) gives page 0 [P-2, P) and page 1 [P, P+3). Lanes may mark the same page at once, but flush
// uses plain reads and writes on these arrays, so marking must be finished before it runs.
void gpu_stream_buffer_mark_dirty(GpuStreamBuffer* sb, u32 first, u32 n) {
  if (n == 0) return;
  u32 end = first + n;
  for (u32 p = first / GPU_STREAM_PAGE; p <= (end - 1) / GPU_STREAM_PAGE; p++) {
    u32 start = p * GPU_STREAM_PAGE;
    lower(&sb->page_first[p], first > start ? first : start);
    raise_to(&sb->page_end[p], end < start + GPU_STREAM_PAGE ? end : start + GPU_STREAM_PAGE);
    __atomic_store_n(&sb->page_dirty[p], sb->copies, __ATOMIC_RELAXED);
  }
  __atomic_store_n(&sb->high_water, end > sb->high_water ? end : sb->high_water, __ATOMIC_RELAXED);
}

// Writes all three copies, so whichever slot is flushed next carries the data.
void gpu_stream_buffer_write(GpuStreamBuffer* sb, u32 first, const void* data, u32 n) {
  if (n == 0) return;
  u64 end = (u64)first + n;
  if (end > sb->count) {
    ThreadContext* lane = tctx_lane();
    if (lane && !is_main_thread()) {
      // Growth would replace the copies other lanes are writing: dropped, reported once.
      if (!__atomic_exchange_n(&sb->lane_growth_warned, 1, __ATOMIC_ACQ_REL))
        QN_LOG_ERROR("gpu", "gpu_stream_buffer_write: '%' write of [%, %) past the count % from a lane; dropped (grow it on "
                            "the main thread with gpu_stream_buffer_ensure_count)",
                     name_of(sb), first, end, sb->count);
      return;
    }
    // An end that does not fit 32 bits cannot be passed on as a count, so such a write is dropped.
    if (end > 0xFFFFFFFFull || !gpu_stream_buffer_ensure_count(sb, (u32)end)) return;
  }
  u64 offset = (u64)first * sb->stride;
  u64 bytes = (u64)n * sb->stride;
  for (u32 c = 0; c < 3; c++)
    if (sb->mapped[c]) memcpy(sb->mapped[c] + offset, data, bytes);
  gpu_stream_buffer_mark_dirty(sb, first, n);
}

// Gives the current slot's copy only. The caller must mark what it writes, and write it again for
// later slots while the page is still due, because those flushes read from their own copies.
void* gpu_stream_buffer_ptr(GpuStreamBuffer* sb) {
  GpuDevice* g = g_gpu;
  return sb->mapped[g ? g->slot : 0];
}

GpuBuffer gpu_stream_buffer_buffer(GpuStreamBuffer* sb) { return sb->gpu; }

void gpu_stream_buffer_flush(GpuStreamBuffer* sb) {
  GpuDevice* g = g_gpu;
  if (!sb->tracked && sb->label) {
    gpu_memory_tracker_register_counter(sb->label, &sb->tracked_count, sb->stride);
    sb->tracked = 1;
  }
  sb->tracked_count = sb->high_water;
  sb->last_flush_runs = 0;
  sb->last_flush_elements = 0;
  u32 slot = g ? g->slot : 0;
  VkCommandBuffer list = VK_NULL_HANDLE;
  VkBuffer src = VK_NULL_HANDLE;
  u64 src_base = 0;
  if (g) {
    list = g->in_frame ? g->frame_list : vk_direct_list();
    gpu_buffer_binding(sb->upload[slot], &src, &src_base);
  }
  u32 run_start = 0, run_end = 0;
  b32 open = 0;
  b32 fenced = 0;  // the runs' copies share one barrier before the first and one after the last
  // Ends the current run and records its copy, cut off at the count. With no run open it does
  // nothing, so it can be called after every clean page.
  auto close = [&]() {
    u32 stop = run_end < sb->count ? run_end : sb->count;
    if (open && run_start < stop) {
      sb->last_flush_runs++;
      sb->last_flush_elements += stop - run_start;
      if (list && src) {
        if (!fenced) gpu_copy_fence(list, 0);
        fenced = 1;
        gpu_copy_into_buffer_unfenced(list, sb->gpu, run_start * sb->stride, src,
                                      src_base + (u64)run_start * sb->stride, (stop - run_start) * sb->stride);
      }
    }
    open = 0;
  };
  // Neighbouring dirty pages form one run, from the first page's start to the last page's end.
  // With pages of P elements, [10,20) in page 0 and [P+5,P+9) in page 1 become one copy of
  // [10,P+9).
  for (u32 p = 0; p < sb->page_count; p++) {
    if (sb->page_dirty[p] == 0) {
      close();
      continue;
    }
    if (!open) {
      run_start = sb->page_first[p];
      open = 1;
    }
    run_end = sb->page_end[p];
    // Counts down the uploads still due. The bounds stay until zero, so with copies at 3 the same
    // range goes out in three flushes and is reset by the third.
    if (--sb->page_dirty[p] == 0) {
      sb->page_first[p] = 0xFFFFFFFFu;
      sb->page_end[p] = 0;
    }
  }
  close();
  if (fenced) gpu_copy_fence(list, 1);
  // In a frame the copies stay in the frame's list; outside one, the direct list is flushed here.
  if (g && !g->in_frame && list) vk_flush_out_of_frame(GpuObject{});
}
