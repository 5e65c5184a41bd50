// Staged buffers on Vulkan (a CPU-cached persistent twin and a device buffer; dirty
// element ranges flushed by copies).
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_upload_internal.h"
#include "lib/offset_allocator.h"

static const char* name_of(const GpuStagedBuffer* sb) { return sb->label ? sb->label : "(unnamed)"; }

// Does not return, so callers need no path after it. Sizes are kept in elements and turned into
// bytes here for the message.
[[noreturn]] static void fatal_report(const GpuStagedBuffer* sb, const char* reason, u32 count) {
  u64 size = sb->element_size;
  // With a range allocator the upper 32 bits of the storage report are taken as the largest free
  // run in elements. An append-only buffer has a single free run, from in_use to the ceiling.
  u64 largest = sb->ranges ? (oa_storage_report(sb->ranges) >> 32) * size : (u64)(sb->ceiling - sb->in_use) * size;
  char text[768];
  u64 n = qn_format(text, sizeof text,
                    "staged buffer '%' out of memory (%): requested %, in use %, largest free %, committed %, ceiling %, "
                    "live ranges %, GPU memory %",
                    name_of(sb), reason, fa_bytes(count * size), fa_bytes(sb->in_use * size), fa_bytes(largest),
                    fa_bytes(sb->capacity * size), fa_bytes(sb->ceiling * size), sb->ranges ? sb->live_ranges : 1u,
                    fa_bytes(gpu_memory_tracker_total()));
  // Appends the setting to raise, only while the text still has room.
  if (sb->config_key && n < sizeof text) qn_format(text + n, sizeof text - n, "; raise %", sb->config_key);
  QN_FAIL("%", (const char*)text);
  __builtin_unreachable();
}

// Whole elements that fit the device buffer, never more than the ceiling: 1000 bytes at 48 bytes
// each give 20.
static u32 capacity_of(const GpuStagedBuffer* sb) {
  u64 c = gpu_buffer_size(sb->gpu) / sb->element_size;
  return c < sb->ceiling ? (u32)c : sb->ceiling;
}

GpuStagedBuffer* gpu_staged_buffer_create(GpuStagedBuffer* sb, const GpuStagedBufferDesc* d) {
  memset(sb, 0, sizeof *sb);
  sb->element_size = d->element_size;
  // A ceiling_count at or below initial_count, zero included, makes a buffer of fixed size.
  sb->ceiling = d->ceiling_count > d->initial_count ? d->ceiling_count : d->initial_count;
  sb->gpu_writable = d->gpu_writable;
  sb->label = d->label;
  sb->config_key = d->config_key;
  b32 grows = d->ceiling_count > d->initial_count;
  u64 bytes = (u64)d->initial_count * d->element_size;
  u64 reserve = grows ? (u64)d->ceiling_count * d->element_size : 0;
  GpuBufferDesc bd = {};
  bd.kind = d->kind;
  bd.usage = GPU_BUFFER_USAGE_PERSISTENT;
  bd.size = (u32)bytes;
  bd.stride = d->element_size;
  bd.label = d->label;
  bd.reserve_size = (u32)reserve;
  sb->upload = gpu_make_buffer_cached(&bd);
  // The descriptor is reused for the device buffer, so both buffers have the same size, stride and
  // reserve and one byte offset serves both.
  bd.usage = d->gpu_writable ? GPU_BUFFER_USAGE_GPU_WRITE : GPU_BUFFER_USAGE_STATIC;
  sb->gpu = gpu_make_buffer(&bd);
  // A growable buffer takes its capacity from the size it really got; a fixed one has capacity
  // equal to its ceiling, so alloc never tries to grow it.
  sb->capacity = grows ? capacity_of(sb) : sb->ceiling;
  if (d->range_allocator) {
    // Copied into the buffer because alloc needs it again whenever the node table grows.
    sb->allocator = *d->range_allocator;
    sb->ranges = (OffsetAllocator*)sb->allocator.alloc(sb->allocator.context, sizeof(OffsetAllocator), 16, 1);
    // The allocator spans the whole ceiling, not just the committed part, so it need not change
    // when the buffers grow.
    oa_init(sb->ranges, sb->ceiling, d->range_capacity ? d->range_capacity : 131072u, &sb->allocator);
  }
  if (!sb->upload.gen || !sb->gpu.gen) fatal_report(sb, "the gpu buffer could not be created", d->initial_count);
  return sb;
}

void gpu_staged_buffer_destroy(GpuStagedBuffer* sb) {
  // The tracker was given the address of a field in this struct, so it has to let go before the
  // owner can reuse the memory.
  if (sb->tracked) gpu_memory_tracker_unregister_counter(&sb->tracked_count);
  sb->tracked = 0;
  if (gpu_has_device()) {
    gpu_destroy_buffer(sb->upload);
    gpu_destroy_buffer(sb->gpu);
  }
  sb->upload = GpuBuffer{};
  sb->gpu = GpuBuffer{};
}

// Grows both buffers to hold at least count elements, doubling to keep growth rare. With capacity
// 100, 16-byte elements and count 120, it asks for 3200 bytes rather than 1920; a ceiling of 150
// cuts that to 2400.
static b32 grow_to(GpuStagedBuffer* sb, u64 count) {
  if (!gpu_has_device()) return 0;
  u64 size = sb->element_size;
  u64 want = count * size;
  u64 twice = 2ull * sb->capacity * size;
  u64 bytes = want > twice ? want : twice;
  u64 top = (u64)sb->ceiling * size;
  if (bytes > top) bytes = top;
  // The grow calls take 32-bit sizes, so a larger request is refused instead of being cut short.
  if (bytes > 0xFFFFFFFFull) return 0;
  // Capacity is read again only after both buffers have grown; a failure of either leaves the old
  // value in force.
  if (!gpu_buffer_grow(sb->upload, (u32)bytes) || !gpu_buffer_grow(sb->gpu, (u32)bytes)) return 0;
  sb->capacity = capacity_of(sb);
  return 1;
}

// Returns the index of the first element and, through out_token, what gpu_staged_buffer_free
// needs. Running out of room is fatal, so callers get no error value.
u32 gpu_staged_buffer_alloc(GpuStagedBuffer* sb, u32 count, u32* out_token) {
  if (!sb->tracked && sb->label) {
    gpu_memory_tracker_register_counter(sb->label, &sb->tracked_count, sb->element_size);
    sb->tracked = 1;
  }
  u32 first, token;
  if (sb->ranges) {
    // Makes room for nodes before allocating, so that a full table is not mistaken for a full
    // buffer. A table of 1024 nodes asks for 2044.
    if (sb->ranges->free_node_count == 0 &&
        !oa_grow_nodes(sb->ranges, 2 * sb->ranges->node_capacity - 4, &sb->allocator))
      fatal_report(sb, "the range table could not grow", count);
    OAAllocation a = oa_alloc(sb->ranges, count);
    // The lower half of the result is the offset, all ones on failure; the upper half is the node
    // index, which becomes the token.
    if ((u32)a == 0xFFFFFFFFu) fatal_report(sb, "no free range that large below the ceiling", count);
    sb->live_ranges++;
    token = (u32)(a >> 32);
    first = (u32)a;
  } else {
    // Append-only: ranges follow each other and cannot be freed. The all-ones token marks that,
    // and free asserts against it.
    first = sb->in_use;
    if ((u64)sb->in_use + count > sb->ceiling) fatal_report(sb, "the ceiling is reached", count);
    token = 0xFFFFFFFFu;
  }
  u64 end = (u64)first + count;
  // The chosen range can lie beyond what is committed, since the allocator covers the ceiling.
  // Growth is decided by the end of the range, not by in_use.
  if (end > sb->capacity) {
    if (sb->capacity >= sb->ceiling || !grow_to(sb, end)) fatal_report(sb, "the device refused to grow the buffer", count);
  }
  sb->in_use += count;
  if (sb->in_use > sb->high_water) sb->high_water = sb->in_use;
  // The tracker sees the peak, so its figure does not drop when ranges are freed.
  sb->tracked_count = sb->high_water;
  // Warns once per buffer: a ceiling of 1000 warns at 750 in use. The products are 64-bit so that
  // large counts do not wrap.
  if (!sb->warned && sb->config_key && (u64)sb->in_use * 100 >= (u64)sb->ceiling * 75) {
    sb->warned = 1;
    u64 size = sb->element_size;
    QN_LOG_WARN("gpu", "staged buffer '%' is % percent full: % of % in use (committed %); raise %", name_of(sb), 75,
                fa_bytes(sb->in_use * size), fa_bytes(sb->ceiling * size), fa_bytes(sb->capacity * size), sb->config_key);
  }
  if (out_token) *out_token = token;
  return first;
}

GpuStagedRange gpu_staged_buffer_add(GpuStagedBuffer* sb, const void* data, u32 count) {
  GpuStagedRange r = {};
  r.first = gpu_staged_buffer_alloc(sb, count, &r.token);
  r.count = count;
  // With null data the range is still marked dirty, so the caller can fill it through
  // gpu_staged_buffer_ptr before the next flush.
  if (data) memcpy((u8*)gpu_staged_buffer_ptr(sb) + (u64)r.first * sb->element_size, data, (u64)count * sb->element_size);
  gpu_staged_buffer_mark_dirty(sb, r.first, count);
  return r;
}

void gpu_staged_buffer_free(GpuStagedBuffer* sb, u32 token) {
  QN_ASSERT_MSG(sb->ranges, "gpu_staged_buffer_free: no offset allocator, buffer is append-only");
  QN_ASSERT_MSG(token != 0xFFFFFFFFu, "gpu_staged_buffer_free: invalid alloc token");
  // Offset and size are read from the node before oa_free, which gives the node back to the
  // allocator.
  OAAllocation a = ((u64)token << 32) | sb->ranges->nodes[token].offset;
  u32 size = sb->ranges->nodes[token].size;
  oa_free(sb->ranges, a);
  sb->live_ranges--;
  sb->in_use = sb->in_use > size ? sb->in_use - size : 0;
}

// The gentle counterpart to alloc: it commits room early and returns 0 on failure instead of
// ending the program. It hands out no range.
b32 gpu_staged_buffer_reserve(GpuStagedBuffer* sb, u32 count) {
  if (sb->capacity >= count) return 1;
  if (sb->capacity >= sb->ceiling || !gpu_has_device()) return 0;
  return grow_to(sb, count);
}

void* gpu_staged_buffer_ptr(GpuStagedBuffer* sb) { return gpu_buffer_mapped_ptr(sb->upload); }

// Keeps the dirty list sorted and disjoint, joining ranges that lie close together, since one
// slightly larger copy replaces two.
void gpu_staged_buffer_mark_dirty(GpuStagedBuffer* sb, u32 first, u32 count) {
  if (count == 0) return;
  u32 s = first, e = first + count;
  // 1024 bytes expressed in elements: 64 for 16-byte elements, 0 for elements above 1024 bytes,
  // where only touching or overlapping ranges join.
  u32 gap = 1024 / sb->element_size;
  GpuStagedDirty* d = sb->dirty;
  u32 n = sb->dirty_count;
  // Marks often move upward, so the search starts at the last range if that begins at or before s.
  // Earlier ranges are then too far away to join.
  u32 i = n && d[n - 1].begin <= s ? n - 1 : 0;
  while (i < n && (u64)d[i].end + gap < s) i++;
  // Entries i up to j are those within reach of the new range. With gap 64 and the list [0,10)
  // [100,120) [400,410), marking [60,90) gives i 0 and j 2, and the list becomes [0,120)
  // [400,410).
  u32 j = i;
  while (j < n && d[j].begin <= (u64)e + gap) j++;
  if (j > i) {
    u32 begin = d[i].begin < s ? d[i].begin : s;
    u32 end = d[j - 1].end > e ? d[j - 1].end : e;
    d[i] = GpuStagedDirty{begin, end};
    memmove(&d[i + 1], &d[j], sizeof(GpuStagedDirty) * (n - j));
    sb->dirty_count = n - (j - i - 1);
    return;
  }
  // Nothing is near, so the range is inserted at i, which keeps the order.
  memmove(&d[i + 1], &d[i], sizeof(GpuStagedDirty) * (n - i));
  d[i] = GpuStagedDirty{s, e};
  n++;
  // The seventeenth entry is only temporary: the two neighbours with the smallest gap are joined,
  // leaving 16. The elements between them are uploaded as well, which costs bandwidth but stays
  // correct because the twin holds their current contents.
  if (n == 17) {
    u32 best = 0;
    u64 best_gap = ~0ull;
    for (u32 k = 0; k + 1 < n; k++) {
      u64 g = (u64)d[k + 1].begin - d[k].end;
      if (g < best_gap) {
        best_gap = g;
        best = k;
      }
    }
    d[best].end = d[best + 1].end;
    memmove(&d[best + 1], &d[best + 2], sizeof(GpuStagedDirty) * (n - best - 2));
    n--;
  }
  sb->dirty_count = n;
}

static void flush_each(GpuStagedBuffer* sb);

// Records the copies of several buffers between one pair of barriers. Outside a frame the first
// loop does not run, and flush_each does all the work.
void gpu_staged_buffers_flush(GpuStagedBuffer* const* sbs, u32 count) {
  GpuDevice* g = g_gpu;
  if (!g || count == 0) return;
  b32 open = 0;
  for (u32 i = 0; i < count && g->in_frame; i++) {
    GpuStagedBuffer* sb = sbs[i];
    u32 n = sb->dirty_count;
    if (n == 0) continue;
    GpuStagedDirty ranges[17];
    // Works from a copy with the list emptied, because a range that fails is marked dirty again
    // inside the loop and that edits sb->dirty.
    memcpy(ranges, sb->dirty, sizeof(GpuStagedDirty) * n);
    sb->dirty_count = 0;
    const u8* twin = (const u8*)gpu_buffer_mapped_ptr(sb->upload);
    u64 size = sb->element_size;
    for (u32 k = 0; k < n; k++) {
      u64 offset = ranges[k].begin * size;
      u64 bytes = (ranges[k].end - ranges[k].begin) * size;
      GpuSlotAllocation a;
      if (gpu_staging_alloc(bytes, &a)) {
        memcpy(a.cpu, twin + offset, bytes);
        // The opening barrier waits for the first range that gets staging memory, so a flush with
        // nothing to copy records none.
        if (!open) gpu_copy_fence(g->frame_list, 0);
        open = 1;
        if (gpu_copy_into_buffer_unfenced(g->frame_list, sb->gpu, (u32)offset, a.buffer, a.offset, (u32)bytes)) continue;
      }
      // Left for flush_each below, which has the ring to fall back on.
      gpu_staged_buffer_mark_dirty(sb, ranges[k].begin, ranges[k].end - ranges[k].begin);
    }
  }
  // Closes the batch before flush_each, whose copies bring their own barriers.
  if (open) gpu_copy_fence(g->frame_list, 1);
  for (u32 i = 0; i < count; i++) flush_each(sbs[i]);
}

void gpu_staged_buffer_flush(GpuStagedBuffer* sb) { gpu_staged_buffers_flush(&sb, 1); }

// Range by range, each copy with its own barriers: outside a frame, and for what the frame's
// staging arena could not take.
static void flush_each(GpuStagedBuffer* sb) {
  GpuDevice* g = g_gpu;
  u32 n = sb->dirty_count;
  // Emptied before copying, so that what remains afterwards is just the ranges that failed.
  sb->dirty_count = 0;
  if (!g || n == 0) return;
  GpuStagedDirty ranges[17];
  memcpy(ranges, sb->dirty, sizeof(GpuStagedDirty) * n);
  const u8* twin = (const u8*)gpu_buffer_mapped_ptr(sb->upload);
  u64 size = sb->element_size;
  for (u32 k = 0; k < n; k++) {
    u64 offset = ranges[k].begin * size;
    u64 bytes = (ranges[k].end - ranges[k].begin) * size;
    b32 ok = 0;
    if (g->in_frame) {
      GpuSlotAllocation a;
      if (gpu_staging_alloc(bytes, &a)) {
        memcpy(a.cpu, twin + offset, bytes);
        ok = gpu_copy_into_buffer(g->frame_list, sb->gpu, (u32)offset, a.buffer, a.offset, (u32)bytes);
      }
    }
    if (!ok) {
      // Outside a frame the slot's staging arena may still be read by the GPU: the ring.
      GpuUploadStaging st;
      u32 consumer = g->in_frame ? 2 : 1;
      VkCommandBuffer list = g->in_frame ? g->frame_list : vk_direct_list();
      if (list && gpu_upload_staging(bytes, consumer, &st)) {
        memcpy(st.cpu, twin + offset, bytes);
        ok = gpu_copy_into_buffer(list, sb->gpu, (u32)offset, st.buffer, st.offset, (u32)bytes);
        // The recorded copy has yet to read a dedicated buffer, so it is handed over for release
        // rather than destroyed on the spot.
        if (st.dedicated.buffer) vk_release_object(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)st.dedicated.buffer, st.dedicated.memory});
      }
    }
    if (!ok) {
      QN_LOG_ERROR("gpu", "gpu_staged_buffer_flush: upload of % bytes failed", bytes);
      // The range stays dirty, so the next flush tries again.
      gpu_staged_buffer_mark_dirty(sb, ranges[k].begin, ranges[k].end - ranges[k].begin);
    }
  }
}
