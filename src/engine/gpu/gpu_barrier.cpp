// Resource barriers and copies: the state table, the frame batch, the pending list of barriers
// asked for outside a frame, texture and buffer transitions, and the copy operations.
#include <string.h>

#include "engine/gpu/gpu_texture_internal.h"

// Upper limit of one recorded barrier command. It sizes the frame batch and the stack arrays in
// gpu_record_barriers, so callers of that function must split longer lists into runs of at most
// 64.
#define GPU_BATCH_MAX 64u

// Two separate waiting lists. Inside a frame, barriers gather in batch while it is open; outside a
// frame they gather in pending, whether or not a batch is open, until gpu_flush_pending_barriers
// gets a command buffer to record them into.
struct GpuBarrierState {
  GpuBarrier batch[GPU_BATCH_MAX];
  u32 batch_open;
  u32 batch_count;
  // Heap array owned here. It grows by doubling in pending_append, keeps its capacity across
  // flushes and is freed in gpu_barriers_shutdown.
  GpuBarrier* pending;
  u32 pending_count;
  u32 pending_capacity;
};
static GpuBarrierState g_bar;

// Reads g_gpu without a check, so callers must have made sure the device record exists.
static Allocator* heap() { return &g_gpu->heap_allocator; }

// Maps a tracked state to the layout, stages and access bits that either side of a barrier needs.
// The depth flag only matters for GPU_TS_RENDER_TARGET: a colour image gets the colour attachment
// layout, a depth image leaves the switch and shares the depth attachment entry with
// GPU_TS_DEPTH_WRITE.
GpuStateInfo gpu_state_info(u32 state, b32 depth) {
  const VkPipelineStageFlags2 shaders = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
  switch (state) {
    case GPU_TS_SHADER_READ:
      return {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, shaders, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_SHADER_READ_BIT};
    case GPU_TS_STORAGE:
      return {VK_IMAGE_LAYOUT_GENERAL, shaders, VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT};
    case GPU_TS_RENDER_TARGET:
      if (depth) break;
      return {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
    case GPU_TS_DEPTH_WRITE: break;
    // Indirect and generic read are buffer states. Their layout is UNDEFINED because buffers have
    // none, so they must not be used as the new layout of an image.
    case GPU_TS_INDIRECT:
      return {VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT, VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT};
    case GPU_TS_COPY_SOURCE:
      return {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT};
    case GPU_TS_COPY_DEST:
      return {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
    // No stages and no access: the presentation engine is not a pipeline stage.
    // gpu_record_barriers puts ALL_COMMANDS in place of the empty stage mask on both sides of an
    // image barrier.
    case GPU_TS_PRESENT: return {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_2_NONE, 0};
    case GPU_TS_DEPTH_READ:
      return {VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
              VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT | shaders,
              VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT};
    case GPU_TS_GENERIC_READ:
      return {VK_IMAGE_LAYOUT_UNDEFINED,
              VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT | shaders | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
              VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_2_INDEX_READ_BIT | VK_ACCESS_2_UNIFORM_READ_BIT |
                  VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT};
    default: return {VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_2_NONE, 0};
  }
  // Depth attachments (render target or depth write on a depth image).
  return {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
          VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
          VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
}

// ---- recording ------------------------------------------------------------------------------------------

void gpu_record_barriers(VkCommandBuffer list, u32 count, const GpuBarrier* barriers) {
  // Sorts the barriers into global, buffer and image arrays and records them with one
  // vkCmdPipelineBarrier2. Barriers within one command have no order among themselves, so two
  // steps of the same resource must come in separate calls. The arrays hold GPU_BATCH_MAX entries
  // each and count is not checked against that here.
  if (!list || count == 0) return;
  VkImageMemoryBarrier2 images[GPU_BATCH_MAX];
  VkBufferMemoryBarrier2 buffers[GPU_BATCH_MAX];
  VkMemoryBarrier2 memory[GPU_BATCH_MAX];
  u32 ni = 0, nb = 0, nm = 0;
  for (u32 i = 0; i < count; i++) {
    const GpuBarrier* b = &barriers[i];
    // An aliasing barrier, or a UAV barrier that names no resource, cannot be tied to one object,
    // so it becomes a global memory barrier over all commands.
    if (b->type == GPU_BARRIER_ALIASING || (b->type == GPU_BARRIER_UAV && !b->resource)) {
      VkMemoryBarrier2 m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
      m.srcStageMask = m.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      m.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
      m.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
      memory[nm++] = m;
    } else if (b->is_buffer) {
      // A UAV barrier is treated as storage to storage whatever before and after hold: the state
      // stays the same, but earlier shader writes become visible to later accesses.
      GpuStateInfo from = gpu_state_info(b->type == GPU_BARRIER_UAV ? GPU_TS_STORAGE : b->before, 0);
      GpuStateInfo to = gpu_state_info(b->type == GPU_BARRIER_UAV ? GPU_TS_STORAGE : b->after, 0);
      VkBufferMemoryBarrier2 m = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
      m.srcStageMask = from.stages ? from.stages : VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      // Only writes have to be made available; after a read, waiting for the stage is enough.
      // Generic read to copy dest therefore gives a source access of 0, while copy dest to generic
      // read keeps the transfer write bit.
      m.srcAccessMask = from.access & (VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
      m.dstStageMask = to.stages ? to.stages : VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      m.dstAccessMask = to.access;
      m.srcQueueFamilyIndex = m.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      m.buffer = (VkBuffer)b->resource;
      // With offset left at 0 this covers the whole VkBuffer, whatever offset a GpuBuffer has
      // inside it.
      m.size = VK_WHOLE_SIZE;
      buffers[nb++] = m;
    } else {
      u32 before = b->type == GPU_BARRIER_UAV ? GPU_TS_STORAGE : b->before;
      u32 after = b->type == GPU_BARRIER_UAV ? GPU_TS_STORAGE : b->after;
      GpuStateInfo from = gpu_state_info(before, b->depth);
      GpuStateInfo to = gpu_state_info(after, b->depth);
      VkImageMemoryBarrier2 m = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
      // An image in a state without stages has no earlier work to wait for. Its old layout is then
      // UNDEFINED, which lets the driver discard the contents; present is the exception handled
      // below.
      m.srcStageMask = from.stages ? from.stages : VK_PIPELINE_STAGE_2_NONE;
      m.srcAccessMask = from.access;
      m.dstStageMask = to.stages ? to.stages : VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      m.dstAccessMask = to.access;
      // The present entry has no stages, and a source of NONE would wait for nothing. ALL_COMMANDS
      // orders the layout change after earlier work and lets it chain with a semaphore wait at any
      // stage.
      if (before == GPU_TS_PRESENT) m.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      m.oldLayout = from.layout;
      m.newLayout = to.layout;
      m.srcQueueFamilyIndex = m.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      m.image = (VkImage)b->resource;
      VkImageAspectFlags aspect = b->depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
      // depth is more than a flag: 0 is a colour image, 1 has depth only, and 2 has depth and
      // stencil, whose aspects change layout together.
      if (b->depth == 2) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
      // Testing mips for 0 also keeps the division below from dividing by zero.
      if (b->subresource == GPU_ALL_SUBRESOURCES || b->mips == 0) {
        m.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
      } else {
        // Undoes the index mip + mips * layer built in gpu_texture_transition_range. With 5 mips,
        // subresource 7 is mip 7 % 5 = 2 of layer 7 / 5 = 1.
        m.subresourceRange = {aspect, b->subresource % b->mips, 1, b->subresource / b->mips, 1};
      }
      images[ni++] = m;
    }
  }
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = nm;
  dep.pMemoryBarriers = memory;
  dep.bufferMemoryBarrierCount = nb;
  dep.pBufferMemoryBarriers = buffers;
  dep.imageMemoryBarrierCount = ni;
  dep.pImageMemoryBarriers = images;
  vkCmdPipelineBarrier2(list, &dep);
  gpu_record_note_barrier_command();
}

// Records at once, past both the batch and the pending list. Inside a frame the barriers go on the
// frame list; outside they go on the list from vk_direct_list, and without one they are logged and
// dropped.
void gpu_submit_barriers_now(u32 count, const GpuBarrier* barriers) {
  GpuDevice* g = g_gpu;
  if (!g || count == 0) return;
  if (g->in_frame) {
    gpu_record_barriers(g->frame_list, count, barriers);
    return;
  }
  VkCommandBuffer list = vk_direct_list();
  if (!list) {
    QN_LOG_ERROR("gpu", "vulkan: no direct allocator for % out-of-frame barrier(s)", count);
    return;
  }
  gpu_record_barriers(list, count, barriers);
}

// Batches do not nest: opening sets the count to 0, so an earlier batch has to be flushed first.
// gpu_buffer_barriers checks batch_open for this reason.
void gpu_barrier_batch_open() {
  g_bar.batch_open = 1;
  g_bar.batch_count = 0;
}

// Records the gathered barriers as one command and closes the batch; an empty batch records
// nothing but is closed too.
void gpu_barrier_batch_flush() {
  if (g_bar.batch_count) gpu_submit_barriers_now(g_bar.batch_count, g_bar.batch);
  g_bar.batch_open = 0;
  g_bar.batch_count = 0;
}

u32 gpu_barrier_batch_count() { return g_bar.batch_count; }
u32 gpu_pending_barrier_count() { return g_bar.pending_count; }

static void pending_append(const GpuBarrier* b) {
  if (g_bar.pending_count == g_bar.pending_capacity) {
    // Capacity runs 8, 16, 32 and so on. The first call hands realloc a null pointer.
    u32 cap = g_bar.pending_capacity ? g_bar.pending_capacity * 2 : 8;
    g_bar.pending = (GpuBarrier*)heap()->realloc(heap()->context, g_bar.pending, sizeof(GpuBarrier) * cap, 0);
    g_bar.pending_capacity = cap;
  }
  g_bar.pending[g_bar.pending_count++] = *b;
}

// The common path for tracked transitions. In a frame the barrier is recorded at once or copied
// into the open batch; outside one it is merged into the pending list or appended to it. Without a
// device it does nothing.
void gpu_submit_barrier(const GpuBarrier* b) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  if (g->in_frame) {
    if (!g_bar.batch_open) {
      gpu_submit_barriers_now(1, b);
    } else if (g_bar.batch_count == GPU_BATCH_MAX) {
      QN_LOG_WARN("gpu", "gpu_submit_barrier: batched barrier overflow, submitting immediately");
      gpu_submit_barriers_now(1, b);
    } else {
      g_bar.batch[g_bar.batch_count++] = *b;
    }
    return;
  }
  // Outside a frame: merged with the newest pending barrier of the same resource.
  for (u32 i = g_bar.pending_count; i-- > 0;) {
    GpuBarrier* p = &g_bar.pending[i];
    if (p->resource != b->resource) continue;
    // Nothing has been recorded for the pending entry yet, so two steps can become one: A to B
    // followed by B to C turns into A to C. The old before is kept because that is the state the
    // GPU will still find at the flush.
    if (p->type == GPU_BARRIER_TRANSITION && b->type == GPU_BARRIER_TRANSITION && p->subresource == b->subresource) {
      p->after = b->after;
      // The steps cancel out, as with shader read to copy source and back. The entry is removed
      // and the later ones move down in order: with 5 pending and i = 2, two entries move.
      if (p->before == p->after) {
        memmove(p, p + 1, sizeof(GpuBarrier) * (g_bar.pending_count - i - 1));
        g_bar.pending_count--;
      }
      return;
    }
    // The newest entry for this resource has another type or subresource. Searching further back
    // could merge across it and change the order of steps, so the new barrier is appended instead.
    break;
  }
  pending_append(b);
}

// Records the pending list in order, cut into runs in which no resource occurs twice, because a
// second step on a resource must follow the first in a later command. For A, B, A the runs are A,
// B and then A alone.
void gpu_flush_pending_barriers(VkCommandBuffer list) {
  u32 start = 0;
  for (u32 i = 0; i < g_bar.pending_count; i++) {
    for (u32 j = start; j < i; j++)
      if (g_bar.pending[j].resource == g_bar.pending[i].resource) {
        // A run longer than the recording arrays is recorded in pieces: 150 barriers go out as 64,
        // 64 and 22.
        for (u32 k = start; k < i; k += GPU_BATCH_MAX)
          gpu_record_barriers(list, i - k < GPU_BATCH_MAX ? i - k : GPU_BATCH_MAX, &g_bar.pending[k]);
        start = i;
        break;
      }
  }
  // The last run has no repeated resource to end it, so it is recorded after the loop.
  for (u32 k = start; k < g_bar.pending_count; k += GPU_BATCH_MAX)
    gpu_record_barriers(list, g_bar.pending_count - k < GPU_BATCH_MAX ? g_bar.pending_count - k : GPU_BATCH_MAX,
                        &g_bar.pending[k]);
  g_bar.pending_count = 0;
}

// Drops what is still waiting for a resource, so that no later flush records a barrier on its
// handle. Both lists are compacted in place and keep their order. The value compared is the Vulkan
// handle cast to u64, as transition_of and buffer_barrier_of store it.
void gpu_barriers_forget(u64 resource) {
  u32 kept = 0;
  for (u32 i = 0; i < g_bar.pending_count; i++)
    if (g_bar.pending[i].resource != resource) g_bar.pending[kept++] = g_bar.pending[i];
  g_bar.pending_count = kept;
  kept = 0;
  for (u32 i = 0; i < g_bar.batch_count; i++)
    if (g_bar.batch[i].resource != resource) g_bar.batch[kept++] = g_bar.batch[i];
  g_bar.batch_count = kept;
}

// Has to run while g_gpu is still set, since the allocator that frees the pending array lives in
// the device record. Clearing the state lets a later start begin with a null array and no open
// batch.
void gpu_barriers_shutdown() {
  if (g_bar.pending && g_gpu) heap()->free(heap()->context, g_bar.pending);
  g_bar = GpuBarrierState{};
}

// ---- textures ----------------------------------------------------------------------------------------------

static GpuBarrier transition_of(const GpuTextureRecord* t, u32 sub, u32 before, u32 after) {
  GpuBarrier b = {};
  b.type = GPU_BARRIER_TRANSITION;
  b.subresource = sub;
  b.before = before;
  b.after = after;
  b.resource = (u64)t->image;
  b.depth = t->depth_aspect;
  b.mips = t->mip_count;
  b.layers = t->layer_count;
  return b;
}

// A texture whose copy was ended becomes shader-readable before its first other use.
static b32 settle_copy(GpuTextureRecord* t) {
  // A zero fence means no copy is left to settle. The result tells the caller whether it may go on
  // with its own transition.
  if (t->copy_fence == 0) return 1;
  // The upload is still being recorded, so the texture cannot change state yet. The transition
  // functions then return and leave its states and uses as they were.
  if (t->upload_open || t->copy_fence == GPU_OPEN_UPLOAD) return 0;
  GpuDevice* g = g_gpu;
  if (g->in_frame) {
    // Recorded directly instead of through gpu_submit_barrier, so it precedes any transition the
    // caller adds to an open batch. The barrier is built before the state is overwritten, since it
    // needs the old one.
    GpuBarrier b = transition_of(t, GPU_ALL_SUBRESOURCES, t->state, GPU_TS_SHADER_READ);
    gpu_submit_barriers_now(1, &b);
    gpu_texture_set_state_all(t, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
  }
  // Outside a frame the transition goes through the pending list from the copy's state; every
  // frame waits for the copies before its commands run.
  t->copy_fence = 0;
  return 1;
}

// Brings each mip and layer in the range to the state on its own, with a barrier only where the
// state differs; the use is noted either way. It leaves the texture's overall state and use alone.
void gpu_texture_transition_range(GpuTextureRecord* t, u32 first_mip, u32 mip_count, u32 first_layer, u32 layer_count,
                                  u32 state, u32 use) {
  if (t->untracked || !settle_copy(t)) return;
  // A range past the end is cut to the texture: first mip 8 with count 4 on a 10-mip texture stops
  // at mip 10.
  u32 mip_end = first_mip + mip_count < t->mip_count ? first_mip + mip_count : t->mip_count;
  u32 layer_end = first_layer + layer_count < t->layer_count ? first_layer + layer_count : t->layer_count;
  for (u32 l = first_layer; l < layer_end; l++)
    for (u32 m = first_mip; m < mip_end; m++) {
      u32 sub = m + t->mip_count * l;
      if (t->states[sub] != state) {
        GpuBarrier b = transition_of(t, sub, t->states[sub], state);
        gpu_submit_barrier(&b);
        t->states[sub] = state;
      }
      t->uses[sub] = use;
    }
}

// Moves the whole texture. If all subresources share one state, a single barrier covers them;
// otherwise each one needs its own, as an image barrier carries only one old layout.
void gpu_texture_transition(GpuTextureRecord* t, u32 state, u32 use) {
  if (t->untracked || !settle_copy(t)) return;
  u32 n = t->mip_count * t->layer_count;
  b32 uniform = 1;
  for (u32 i = 1; i < n; i++)
    if (t->states[i] != t->states[0]) uniform = 0;
  if (!uniform) {
    gpu_texture_transition_range(t, 0, t->mip_count, 0, t->layer_count, state, use);
    // The range walk updates only the per-subresource entries, so the overall fields are set here
    // now that all of them agree.
    t->state = state;
    t->use = use;
    return;
  }
  if (t->states[0] != state) {
    GpuBarrier b = transition_of(t, GPU_ALL_SUBRESOURCES, t->states[0], state);
    gpu_submit_barrier(&b);
  }
  gpu_texture_set_state_all(t, state, use);
}

// Uses the public texture barriers accept: 1 to 7 except 5. Others are ignored without a log line.
static b32 texture_use(u32 use) { return use >= 1 && use <= 7 && use != 5; }

void gpu_texture_barrier(GpuTexture texture, u32 use) {
  GpuTextureRecord* t = gpu_texture_get(texture);
  if (!t || !texture_use(use)) return;
  // The use value is passed on as the tracked state, so the accepted GPU_STATE values must stay
  // numbered like their GPU_TS counterparts. A render target with a depth aspect is the one case
  // mapped here.
  u32 state = use == GPU_STATE_RENDER_TARGET && t->depth_aspect ? GPU_TS_DEPTH_WRITE : use;
  gpu_texture_transition(t, state, use);
}

void gpu_texture_barrier_range(GpuTexture texture, u32 first_mip, u32 mip_count, u32 use) {
  GpuTextureRecord* t = gpu_texture_get(texture);
  if (!t || !texture_use(use)) return;
  // Covers all layers of the given mips. The use needs no mapping for depth: gpu_state_info gives
  // a depth image in the render target state the depth attachment layout anyway.
  gpu_texture_transition_range(t, first_mip, mip_count, 0, t->layer_count, use, use);
}

// ---- buffers -------------------------------------------------------------------------------------------------

static GpuBarrier buffer_barrier_of(VkBuffer buffer, u32 type, u32 before, u32 after) {
  GpuBarrier b = {};
  b.type = type;
  b.subresource = GPU_ALL_SUBRESOURCES;
  b.before = before;
  b.after = after;
  b.resource = (u64)buffer;
  b.is_buffer = 1;
  return b;
}

void gpu_buffer_barrier(GpuBuffer buffer, u32 use) {
  // state and use in this record are pointers, so writing through them updates the tracking of the
  // buffer itself.
  GpuBufferAccess a;
  if (!gpu_buffer_access(buffer, &a)) return;
  // A storage buffer is made readable without leaving its tracked storage state. The next storage
  // use thus still finds GPU_TS_STORAGE and issues a UAV barrier.
  if (a.storage && use == GPU_STATE_SHADER_READ) {
    if (*a.state == GPU_TS_STORAGE) {
      GpuBarrier b = buffer_barrier_of(a.buffer, GPU_BARRIER_TRANSITION, GPU_TS_STORAGE, GPU_TS_GENERIC_READ);
      gpu_submit_barrier(&b);
    }
    *a.use = use;
    return;
  }
  // This comes on top of the transition from storage to indirect that the code below submits.
  if (a.storage && use == GPU_STATE_INDIRECT && *a.state == GPU_TS_STORAGE) {
    GpuBarrier b = buffer_barrier_of(a.buffer, GPU_BARRIER_UAV, GPU_TS_STORAGE, GPU_TS_STORAGE);
    gpu_submit_barrier(&b);
  }
  u32 state;
  switch (use) {
    case GPU_STATE_SHADER_READ: state = GPU_TS_GENERIC_READ; break;
    case GPU_STATE_STORAGE: state = GPU_TS_STORAGE; break;
    case GPU_STATE_INDIRECT: state = GPU_TS_INDIRECT; break;
    case GPU_STATE_COPY_SOURCE: state = GPU_TS_COPY_SOURCE; break;
    case GPU_STATE_COPY_DEST: state = GPU_TS_COPY_DEST; break;
    // A use that has no buffer state returns before the tracked state or use is changed.
    default: return;
  }
  if (*a.state == state) {
    // Staying in storage still needs a barrier, or a second dispatch could run before the writes
    // of the first are visible. Two read uses in the same state need none.
    if (state == GPU_TS_STORAGE) {
      GpuBarrier b = buffer_barrier_of(a.buffer, GPU_BARRIER_UAV, GPU_TS_STORAGE, GPU_TS_STORAGE);
      gpu_submit_barrier(&b);
    }
  } else {
    GpuBarrier b = buffer_barrier_of(a.buffer, GPU_BARRIER_TRANSITION, *a.state, state);
    gpu_submit_barrier(&b);
    *a.state = state;
  }
  *a.use = use;
}

void gpu_buffer_barriers(const GpuBuffer* buffers, const u32* states, u32 count) {
  if (!g_gpu || count == 0) return;
  // Outside a frame the pending list does the gathering. With a batch already open, the barriers
  // join it and its owner flushes it; opening another here would reset its count.
  if (!g_gpu->in_frame || g_bar.batch_open) {
    for (u32 i = 0; i < count; i++) gpu_buffer_barrier(buffers[i], states[i]);
    return;
  }
  gpu_barrier_batch_open();
  for (u32 i = 0; i < count; i++) gpu_buffer_barrier(buffers[i], states[i]);
  gpu_barrier_batch_flush();
}

void gpu_copy_buffer(GpuBuffer dst, u32 dst_offset, GpuBuffer src, u32 src_offset, u32 size) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  GpuBufferAccess d, s;
  if (!gpu_buffer_access(dst, &d) || !gpu_buffer_access(src, &s)) {
    QN_LOG_ERROR("gpu", "gpu_copy_buffer: invalid buffer handle");
    return;
  }
  // The sums are made in 64 bits because u32 would wrap: offset 4,294,967,280 plus 32 bytes would
  // come out as 16 and pass the check.
  if ((u64)dst_offset + size > d.size || (u64)src_offset + size > s.size) {
    QN_LOG_ERROR("gpu", "gpu_copy_buffer: % bytes from % of % into % of % exceed a buffer; refused", size, src_offset,
                 s.size, dst_offset, d.size);
    return;
  }
  if (!g->in_frame) {
    QN_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_copy_buffer");
    return;
  }
  // Vulkan does not allow an empty copy region. The test comes last, so bad handles and ranges are
  // reported even for an empty copy.
  if (size == 0) return;
  // Two GpuBuffers can lie in one VkBuffer, so the Vulkan handles are compared and the ranges
  // include each buffer's own offset.
  b32 same = d.buffer == s.buffer;
  u64 so = s.offset + src_offset, dof = d.offset + dst_offset;
  // The ranges are half-open. Copying 256 bytes from 0 to 256 is allowed as they only touch; from
  // 0 to 128 it is refused.
  if (same && !(so + size <= dof || dof + size <= so)) {
    QN_LOG_ERROR("gpu", "gpu_copy_buffer: overlapping ranges of one buffer; refused");
    return;
  }
  GpuBarrier pre[2];
  u32 n = 0;
  pre[n++] = buffer_barrier_of(d.buffer, GPU_BARRIER_TRANSITION, *d.state, GPU_TS_COPY_DEST);
  u32 src_state = *s.state;
  // Within one VkBuffer only the destination barrier is used, since both would cover the whole
  // buffer and claim different states for it.
  if (!same) pre[n++] = buffer_barrier_of(s.buffer, GPU_BARRIER_TRANSITION, src_state, GPU_TS_COPY_SOURCE);
  // Recorded directly on the frame list so that the barriers stand right before the copy, even
  // while a batch is open.
  gpu_record_barriers(g->frame_list, n, pre);
  VkBufferCopy c = {s.offset + src_offset, d.offset + dst_offset, size};
  vkCmdCopyBuffer(g->frame_list, s.buffer, d.buffer, 1, &c);
  // The destination is left ready for its usual readers, and its tracked state is updated at the
  // end. The source returns to src_state, so its tracking needs no change.
  u32 after = d.storage ? GPU_TS_STORAGE : GPU_TS_GENERIC_READ;
  GpuBarrier post[2];
  n = 0;
  post[n++] = buffer_barrier_of(d.buffer, GPU_BARRIER_TRANSITION, GPU_TS_COPY_DEST, after);
  if (!same) post[n++] = buffer_barrier_of(s.buffer, GPU_BARRIER_TRANSITION, GPU_TS_COPY_SOURCE, src_state);
  gpu_record_barriers(g->frame_list, n, post);
  *d.state = after;
}

// ---- texture copies ---------------------------------------------------------------------------------------------

b32 gpu_copy_texture_region(GpuTexture dst, GpuRenderTarget src, u32 x, u32 y, u32 width, u32 height) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost || !g->in_frame || width == 0 || height == 0 || g->in_pass) return 0;
  GpuTextureRecord* d = gpu_texture_get(dst);
  if (!d || (u64)x + width > d->width || (u64)y + height > d->height) return 0;
  VkImage image = VK_NULL_HANDLE;
  GpuTextureRecord* colour = nullptr;
  GpuRenderTargetRecord* rt = nullptr;
  if (src.gen == 0) {
    if (g->back_count == 0 || !g->back[g->back_index].image) return 0;
    if ((u64)x + width > g->swap_width || (u64)y + height > g->swap_height) return 0;
    // A swapchain image may only be used once acquired, so this comes before the image is picked.
    // Headless back buffers have no swapchain and skip it.
    if (g->swapchain && !vk_acquire_back_buffer()) return 0;
    image = g->back[g->back_index].image;
  } else {
    rt = gpu_render_target_get(src);
    // An image copy needs equal sample counts on both sides, so multisampled targets are refused.
    if (!rt || rt->broken || rt->depth_only || rt->sample_count > 1 || (u64)x + width > rt->width ||
        (u64)y + height > rt->height)
      return 0;
    colour = gpu_texture_get(rt->color_textures[0]);
    if (!colour) return 0;
    image = colour->image;
  }
  if (colour) {
    // Texture transitions go through gpu_submit_barrier, so they precede the copy on the frame
    // list only while no batch is open.
    gpu_texture_transition(colour, GPU_TS_COPY_SOURCE, GPU_STATE_COPY_SOURCE);
    // The render target record holds its own copy of the colour state, which has to follow the
    // texture's.
    rt->color_state[0] = GPU_TS_COPY_SOURCE;
  } else {
    // Back buffers are tracked by their Vulkan layout and not by a GPU_TS state, so their barrier
    // is built by hand.
    GpuBackBuffer* bb = &g->back[g->back_index];
    VkImageMemoryBarrier2 b = vk_image_barrier(image, VK_IMAGE_ASPECT_COLOR_BIT, bb->layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
    b.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk_record_image_barriers(g->frame_list, &b, 1);
  }
  gpu_texture_transition(d, GPU_TS_COPY_DEST, GPU_STATE_COPY_DEST);
  VkImageCopy c = {};
  c.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.srcOffset = {(i32)x, (i32)y, 0};
  c.dstOffset = {(i32)x, (i32)y, 0};
  c.extent = {width, height, 1};
  vkCmdCopyImage(g->frame_list, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                 &c);
  if (!colour) {
    GpuBackBuffer* bb = &g->back[g->back_index];
    // UNDEFINED is not allowed as a new layout, so a back buffer that had none ends in GENERAL,
    // and bb->layout records that.
    VkImageLayout back = bb->layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_GENERAL : bb->layout;
    VkImageMemoryBarrier2 b = vk_image_barrier(image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, back);
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
    // The copy only read the image, so there are no writes to make available.
    b.srcAccessMask = 0;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk_record_image_barriers(g->frame_list, &b, 1);
    bb->layout = back;
  }
  return 1;
}

// Copies all mips and layers between two different textures of the same shape. Formats may differ
// as long as their texel sizes match.
void gpu_copy_texture(GpuTexture dst, GpuTexture src) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  GpuTextureRecord* d = gpu_texture_get(dst);
  GpuTextureRecord* s = gpu_texture_get(src);
  if (!d || !s) {
    QN_LOG_ERROR("gpu", "gpu_copy_texture: invalid texture handle");
    return;
  }
  if (d->width != s->width || d->height != s->height || d->depth != s->depth || d->mip_count != s->mip_count ||
      d->layer_count != s->layer_count || d->samples != s->samples || gpu_format_texel_bytes(d->format) != gpu_format_texel_bytes(s->format) ||
      d->depth_aspect != s->depth_aspect || d == s) {
    QN_LOG_ERROR("gpu", "gpu_copy_texture: % x % x % (% mips, % layers) and % x % x % (% mips, % layers) differ in shape; refused",
                 d->width, d->height, d->depth, d->mip_count, d->layer_count, s->width, s->height, s->depth, s->mip_count,
                 s->layer_count);
    return;
  }
  if (!g->in_frame || g->in_pass) {
    QN_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_copy_texture");
    return;
  }
  gpu_texture_transition(s, GPU_TS_COPY_SOURCE, GPU_STATE_COPY_SOURCE);
  gpu_texture_transition(d, GPU_TS_COPY_DEST, GPU_STATE_COPY_DEST);
  if (d->render_target) {
    // render_target packs a handle as gen << 32 | idx; zero means that the texture belongs to no
    // render target.
    GpuRenderTargetRecord* rt = gpu_render_target_get(GpuRenderTarget{(u32)d->render_target, (u32)(d->render_target >> 32)});
    // The copy gives the attachment its contents, so its bit is cleared: attachment 2 clears bit
    // value 4.
    if (rt && d->attachment < GPU_RT_MAX_COLORS) rt->never_initialised &= ~(1u << d->attachment);
  }
  VkImageAspectFlags aspect = d->depth_aspect ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  VkImageCopy regions[GPU_TEX_MAX_MIPS];
  for (u32 m = 0; m < d->mip_count; m++) {
    VkImageCopy c = {};
    // A 3D texture has one layer and puts its slices in extent.depth; the others do the reverse.
    c.srcSubresource = {aspect, m, 0, d->is_3d ? 1 : d->layer_count};
    c.dstSubresource = c.srcSubresource;
    // Each side halves per mip but never falls below 1: 1024 x 4 at mip 3 is 128 x 1.
    c.extent = {d->width >> m ? d->width >> m : 1, d->height >> m ? d->height >> m : 1,
                d->is_3d ? (d->depth >> m ? d->depth >> m : 1) : 1};
    regions[m] = c;
  }
  vkCmdCopyImage(g->frame_list, s->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 d->mip_count, regions);
}

// Copies up to 16 rectangles, the size of the region array, each to the same place in dst. Only
// mip 0 of layer 0 is touched, so mip and layer counts may differ, but the formats must be equal.
b32 gpu_copy_texture_regions(GpuTexture dst, GpuTexture src, const GpuTextureRegion* regions, u32 count) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost || !g->in_frame || g->in_pass || count == 0 || count > 16) return 0;
  GpuTextureRecord* d = gpu_texture_get(dst);
  GpuTextureRecord* s = gpu_texture_get(src);
  if (!d || !s || d == s || d->width != s->width || d->height != s->height || d->samples != s->samples ||
      d->format != s->format || d->depth_aspect != s->depth_aspect)
    return 0;
  VkImageCopy c[16];
  VkImageAspectFlags aspect = d->depth_aspect ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  // All regions are checked before the first transition, so a refused call leaves both textures in
  // their old states.
  for (u32 i = 0; i < count; i++) {
    const GpuTextureRegion& q = regions[i];
    if (q.width == 0 || q.height == 0 || (u64)q.x + q.width > d->width || (u64)q.y + q.height > d->height) return 0;
    c[i] = {};
    c[i].srcSubresource = {aspect, 0, 0, 1};
    c[i].dstSubresource = c[i].srcSubresource;
    c[i].srcOffset = c[i].dstOffset = {(i32)q.x, (i32)q.y, 0};
    c[i].extent = {q.width, q.height, 1};
  }
  gpu_texture_transition(s, GPU_TS_COPY_SOURCE, GPU_STATE_COPY_SOURCE);
  gpu_texture_transition(d, GPU_TS_COPY_DEST, GPU_STATE_COPY_DEST);
  vkCmdCopyImage(g->frame_list, s->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 count, c);
  return 1;
}

// ---- single transitions ---------------------------------------------------------------------------

VkImageMemoryBarrier2 vk_image_barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  return b;
}

// Only records: no tracked state changes, so the caller has to store the new layout itself.
void vk_record_image_barriers(VkCommandBuffer list, const VkImageMemoryBarrier2* barriers, u32 count) {
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = count;
  dep.pImageMemoryBarriers = barriers;
  vkCmdPipelineBarrier2(list, &dep);
}

// ---- host read-back -------------------------------------------------------------------------------

VkBufferMemoryBarrier2 vk_host_read_barrier(VkBuffer buffer, VkPipelineStageFlags2 after) {
  VkBufferMemoryBarrier2 b = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
  b.srcStageMask = after;
  b.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
  b.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = buffer;
  b.size = VK_WHOLE_SIZE;
  return b;
}

// Copies one mip of an image into a buffer on its own command list and blocks until the GPU is
// done or the deadline passes. A result of 0 with *submitted set means the work was handed over
// but its end was not confirmed, so the buffer contents cannot be relied on.
b32 vk_read_image_to_host(VkImage image, VkImageLayout layout, VkImageSubresourceLayers sub, VkExtent3D extent,
                          VkBuffer buffer, b32* submitted) {
  GpuDevice* g = g_gpu;
  if (submitted) *submitted = 0;
  GpuCmdAllocator* a = vk_acquire_allocator(GPU_QUEUE_DIRECT);
  if (!a) return 0;
  VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(a->list, &begin);
  VkImageMemoryBarrier2 b = vk_image_barrier(image, sub.aspectMask, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  b.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  b.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
  b.subresourceRange = {sub.aspectMask, sub.mipLevel, 1, sub.baseArrayLayer, sub.layerCount};
  vk_record_image_barriers(a->list, &b, 1);
  // Buffer offset, row length and image height stay 0, so the texels are written tightly packed
  // from the start of the buffer.
  VkBufferImageCopy c = {};
  c.imageSubresource = sub;
  c.imageExtent = extent;
  vkCmdCopyImageToBuffer(a->list, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &c);
  // Back to the layout it had (an undefined image keeps what was read, in GENERAL), and the
  // copied bytes visible to the host.
  b.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  b.srcAccessMask = 0;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  b.newLayout = layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_GENERAL : layout;
  VkBufferMemoryBarrier2 host = vk_host_read_barrier(buffer, VK_PIPELINE_STAGE_2_COPY_BIT);
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  dep.bufferMemoryBarrierCount = 1;
  dep.pBufferMemoryBarriers = &host;
  vkCmdPipelineBarrier2(a->list, &dep);
  vkEndCommandBuffer(a->list);
  u64 value = vk_submit_direct(a->list);
  if (submitted) *submitted = 1;
  // The deadline is turned from milliseconds into nanoseconds. The cast to u64 comes first because
  // 5,000 ms is already 5,000,000,000 ns, more than a u32 holds.
  b32 ok = vkl_wait_timeline(g->device, g->frame_fence, value, (u64)vk_wait_deadline_ms() * 1000000ull) == VK_SUCCESS;
  vk_release_allocator(a);
  return ok;
}
