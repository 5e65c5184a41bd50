// Command recording: applying pipelines, bindings, uniforms and push constants, viewports and
// scissors, draws and dispatches on the frame's list. Calls that cannot be honoured are logged and
// the dependent draws or dispatches are dropped until something valid is applied.
#include <string.h>

#include "engine/gpu/gpu_pipeline_internal.h"

// Pools a frame slot may create. make_pool gives each 1024 sets, so a slot can hold 16 * 1024 =
// 16384 sets before gpu_set2_alloc returns null.
#define GPU_SET2_POOLS 16u
// Sets written this frame, found again by their layout and writes. The table holds at most half as
// many sets as it has entries, and far more than the pools can hand out in a frame.
#define GPU_SET2_CACHE_ENTRIES 32768u
// set2_find probes until it meets an empty entry, so the table must never fill up. The entry count
// must stay a power of two because the probes wrap with a mask.
#define GPU_SET2_CACHE_MAX 16384u
// 296 words. The layout and the write count take two, and a write of one descriptor takes four (a
// header and three for the descriptor), so 73 such writes fit: 2 + 73 * 4 = 294. A longer list
// gets no key from set2_key.
#define GPU_SET2_KEY_WORDS (2u + 98u * 3u)
// Every set a frame slot's pools have handed out, kept across its frames: once the slot's last frame
// is done, its sets are written again for the binds of the next one instead of being allocated anew.
#define GPU_SET2_OWNED (GPU_SET2_POOLS * 1024u)
// Must be a power of two: layout_head wraps its probes with this count minus one.
#define GPU_SET2_LAYOUT_HEADS 1024u

// The sets one frame slot has taken from its pools. sets, layouts and next run in parallel: an
// index names the same set in all three until the pools are reset and count returns to 0. free is
// a hash table from a layout to its list of unused sets, rebuilt by gpu_record_frame_begin and
// popped by set2_acquire.
struct GpuSet2Slot {
  VkDescriptorSet sets[GPU_SET2_OWNED];
  VkDescriptorSetLayout layouts[GPU_SET2_OWNED];
  u32 next[GPU_SET2_OWNED];  // the next free set of the same layout, plus one (0: none)
  u32 count;
  struct {
    // A null layout marks an unused bucket, which is where a probe in layout_head ends.
    VkDescriptorSetLayout layout;
    u32 head;  // the first free set of the layout, plus one
  } free[GPU_SET2_LAYOUT_HEADS];
  // While this differs from g_set2_layouts_destroyed, the slot's free lists and the table of
  // written sets are both bypassed.
  u32 layouts_destroyed;  // the count of destroyed set layouts when the free lists were made
};

// One written set in the open-addressed table. key points into key_arena, so it is valid only
// while frame equals the current stamp: the arena is reset when the stamp moves on.
struct GpuSet2Entry {
  u64 hash;
  VkDescriptorSet set;
  u64* key;
  u32 words;
  u32 frame;  // the frame stamp it was written in; an older stamp is an empty entry
};

// All recording state, for the one command list being recorded. At most one of pipeline and
// compute is applied at a time; set2_bound and the uniform fields serve whichever it is, so a
// change of pipeline has to clear set2_bound and uniform_bound.
struct GpuRecordState {
  GpuPipeline pipeline;
  GpuComputePipeline compute;
  // The gate for draws. Applying a pipeline or a successful gpu_apply_bindings opens it; a failed
  // binding closes it, and draws are dropped until one of those succeeds again.
  u32 graphics_ready;
  u32 compute_ready;
  // The last compute bindings failed over a texture whose upload is open. That was logged there,
  // so dispatch_ready drops the dispatch without a second message.
  u32 upload_open;
  // A dropped dispatch was already reported this frame; further ones stay quiet until
  // gpu_record_frame_begin clears this.
  u32 dispatch_dropped;
  u32 set2_bound;
  u32 uniform_block;  // chain block of the bound uniform set
  u32 uniform_bound;
  u32 uniform_stale;  // offsets applied since the uniform set was last bound: bound at the next draw or dispatch
  u32 uniform_offsets[GPU_UNIFORM_SLOTS];
  // Zero means the barriers of gpu_apply_compute_bindings still cover the next dispatch; above
  // zero, dispatch_ready adds a storage barrier.
  u32 dispatches_since_bindings;
  GpuBuffer uav_buffers[32];
  u32 uav_count;
  GpuStorageImageBinding images[32];
  u32 image_count;
  GpuRecordStats stats;
  VkDescriptorPool pools[GPU_FRAME_SLOTS][GPU_SET2_POOLS];
  // Pools made so far and the one being allocated from. When the two are equal there is no pool
  // with room, and gpu_set2_alloc makes the next one.
  u32 pool_count[GPU_FRAME_SLOTS];
  u32 pool_current[GPU_FRAME_SLOTS];
  // Per-draw sets already written this frame, with their keys in key_arena (both forgotten when a
  // frame begins).
  GpuSet2Entry cache[GPU_SET2_CACHE_ENTRIES];
  u32 cache_count;
  // The current stamp. Zeroed entries carry stamp 0, so this must be nonzero before the first bind
  // for them to read as empty; gpu_record_frame_begin sees to that and has to run first.
  u32 cache_frame;
  Arena* key_arena;
  // The per-draw set last bound at each bind point (graphics, compute) and the layout it was bound
  // with: binding it again changes nothing.
  VkDescriptorSet last_set2[2];
  // Read together with last_set2: the same set under another pipeline layout is bound again.
  VkPipelineLayout last_layout[2];
  // Turns reuse off: a bind then allocates, writes and binds a set of its own, and the slot's
  // pools are reset at the start of its frame.
  b32 set2_always_new;
  GpuSet2Slot slots[GPU_FRAME_SLOTS];
};
static GpuRecordState g_rec;
// A destroyed layout's handle may come back for another layout: its sets are not handed out then.
static u32 g_set2_layouts_destroyed;

// The counter is atomic, so a layout may be reported from another thread. Readers only compare it
// with the value a slot copied at its frame begin; a difference means some layout handle may since
// have changed meaning.
void gpu_set2_layout_destroyed() { __atomic_add_fetch(&g_set2_layouts_destroyed, 1, __ATOMIC_ACQ_REL); }

// Returns a copy of the counts gathered since the last gpu_record_frame_begin, which zeroes them.
GpuRecordStats gpu_record_stats() { return g_rec.stats; }
void gpu_record_note_barrier_command() { g_rec.stats.barrier_commands++; }

// Draws are dropped after this until a pipeline is applied. Clearing the last set makes the next
// graphics bind go out even if it picks the same set. gpu_apply_compute_pipeline calls this too,
// as set2_bound and uniform_bound are shared with compute.
void gpu_record_forget_pipeline() {
  g_rec.last_set2[0] = VK_NULL_HANDLE;
  g_rec.pipeline = GpuPipeline{};
  g_rec.graphics_ready = 0;
  g_rec.set2_bound = 0;
  g_rec.uniform_bound = 0;
}

void gpu_record_forget_compute() {
  g_rec.last_set2[1] = VK_NULL_HANDLE;
  g_rec.compute = GpuComputePipeline{};
  g_rec.compute_ready = 0;
}

// Only the compute calls use this; the graphics calls go by the pass state instead. The name ends
// up in the log so that the caller can be found.
static b32 frame_check(const char* name) {
  if (g_gpu->in_frame) return 1;
  QN_LOG_ERROR("gpu", "% must be called inside a frame", name);
  return 0;
}

// ---- set 2 descriptor sets ------------------------------------------------------------------------------

static VkDescriptorPool make_pool() {
  // Room for an average of four storage buffers, four sampled images, one storage image and one
  // sampler per set. Sets that hold more can use up a pool's descriptors before its 1024 sets are
  // taken.
  VkDescriptorPoolSize sizes[4] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4096},
                                   {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4096},
                                   {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1024},
                                   {VK_DESCRIPTOR_TYPE_SAMPLER, 1024}};
  // Created without the flag for freeing single sets, so sets go back only when the whole pool is
  // reset.
  VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // GPU_SET2_OWNED counts on this same 1024; change both together.
  pi.maxSets = 1024;
  pi.poolSizeCount = 4;
  pi.pPoolSizes = sizes;
  VkDescriptorPool p = VK_NULL_HANDLE;
  vkCreateDescriptorPool(g_gpu->device, &pi, nullptr, &p);
  return p;
}

// Allocates from the slot's current pool and moves to the next when that fails, making pools as
// they are needed. Null means the slot has used up its pools or a new one could not be made.
VkDescriptorSet gpu_set2_alloc(VkDescriptorSetLayout layout) {
  u32 s = g_gpu->slot;
  for (;;) {
    u32 c = g_rec.pool_current[s];
    // With one pool made and full, current is 1 and count is 1, so pool 1 is made here. After a
    // reset current is 0 again while count stays, and the existing pools are filled in turn.
    if (c == g_rec.pool_count[s]) {
      if (c == GPU_SET2_POOLS) return VK_NULL_HANDLE;
      g_rec.pools[s][c] = make_pool();
      if (!g_rec.pools[s][c]) return VK_NULL_HANDLE;
      g_rec.pool_count[s]++;
    }
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = g_rec.pools[s][c];
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(g_gpu->device, &ai, &set) == VK_SUCCESS) return set;
    // Whatever the allocation failed with, this pool is not tried again before the next reset. The
    // step also bounds the loop, since current can only climb to GPU_SET2_POOLS.
    g_rec.pool_current[s]++;  // this pool is full: the next one
  }
}

static GpuSet2Slot* set2_slot() { return &g_rec.slots[g_gpu->slot]; }

// Finds the layout's bucket by linear probing and returns its index plus one, or 0 for none. With
// insert an empty bucket is claimed with an empty list; without it the first empty bucket proves
// the layout absent, which holds because buckets are never removed singly, only cleared together.
static u32 layout_head(GpuSet2Slot* f, VkDescriptorSetLayout layout, b32 insert) {
  // The multiplication spreads the handle's bits; bits 40 to 49 of the product choose the first
  // bucket.
  u64 h = (u64)layout * 0x9E3779B97F4A7C15ull;
  u32 i = (u32)(h >> 40) & (GPU_SET2_LAYOUT_HEADS - 1);
  // At most 512 probes, so the search ends even when the table is crowded.
  for (u32 n = 0; n < GPU_SET2_LAYOUT_HEADS / 2; n++, i = (i + 1) & (GPU_SET2_LAYOUT_HEADS - 1)) {
    if (f->free[i].layout == layout) return i + 1;
    if (!f->free[i].layout) {
      if (!insert) return 0;
      f->free[i].layout = layout;
      f->free[i].head = 0;
      return i + 1;
    }
  }
  return 0;  // too many layouts: their sets wait for the next reset
}

// A set of this layout for the current frame: one the slot's earlier frames used, or a new one.
static VkDescriptorSet set2_acquire(VkDescriptorSetLayout layout) {
  GpuSet2Slot* f = set2_slot();
  // Once a layout has been destroyed, its handle may name a different layout, and a set found
  // under it would not match. New sets are allocated until the slot's next frame begin resets the
  // pools.
  if (f->layouts_destroyed == __atomic_load_n(&g_set2_layouts_destroyed, __ATOMIC_ACQUIRE)) {
    u32 h = layout_head(f, layout, 0);
    if (h && f->free[h - 1].head) {
      // Pops the list's first set. With head 4 and next[3] equal to 6, set 3 is handed out and set
      // 5 becomes the head. The set stays in sets, and the next frame begin of this slot links it
      // again.
      u32 i = f->free[h - 1].head - 1;
      f->free[h - 1].head = f->next[i];
      return f->sets[i];
    }
  }
  VkDescriptorSet set = gpu_set2_alloc(layout);
  // Recorded but not put on a free list: it may be bound in this frame, so it can be rewritten
  // only once the slot comes round again.
  if (set && f->count < GPU_SET2_OWNED) {
    f->sets[f->count] = set;
    f->layouts[f->count] = layout;
    f->count++;
  }
  return set;
}

// Forgetting the last sets on either change makes the next bind at each point go out to the
// command list.
void gpu_record_set2_reuse(b32 on) {
  g_rec.set2_always_new = !on;
  g_rec.last_set2[0] = g_rec.last_set2[1] = VK_NULL_HANDLE;
}

// Call it after g_gpu->slot has moved to the new frame and before anything is bound. Vulkan allows
// neither a pool reset nor a rewrite of its sets while the GPU may still read them.
void gpu_record_frame_begin() {
  u32 s = g_gpu->slot;
  // The slot's last frame is done: its sets are free again. The pools are reset when a set layout
  // was destroyed since (its handle could name another layout now) or when they are half used.
  GpuSet2Slot* f = &g_rec.slots[s];
  // Loaded once, so the value compared is the value stored; a layout destroyed after this load
  // still shows up as a difference later.
  u32 destroyed = __atomic_load_n(&g_set2_layouts_destroyed, __ATOMIC_ACQUIRE);
  // Half used means eight pools have been filled. Resetting then also gives back the sets of
  // layouts that are no longer bound, which would otherwise hold their room for good.
  if (destroyed != f->layouts_destroyed || g_rec.pool_current[s] >= GPU_SET2_POOLS / 2 || g_rec.set2_always_new) {
    // A reset frees the sets but keeps the pools, so pool_count is unchanged and they are not
    // created again.
    for (u32 i = 0; i < g_rec.pool_count[s]; i++) vkResetDescriptorPool(g_gpu->device, g_rec.pools[s][i], 0);
    g_rec.pool_current[s] = 0;
    // The reset made the recorded handles invalid, so none may reach a free list below.
    f->count = 0;
    f->layouts_destroyed = destroyed;
  }
  memset(f->free, 0, sizeof f->free);
  // Goes backwards so that the lowest index is handed out first. For sets 0 and 2 of one layout:
  // set 2 gets next 0 and head 3, then set 0 gets next 3 and head 1.
  for (u32 i = f->count; i-- > 0;) {
    u32 h = layout_head(f, f->layouts[i], 1);
    if (!h) continue;
    f->next[i] = f->free[h - 1].head;
    f->free[h - 1].head = i + 1;
  }
  // What the last frame wrote is not served again; a new stamp empties the table at once.
  if (++g_rec.cache_frame == 0) {
    // The stamp has wrapped to 0, the value of cleared entries. Old entries could match reused
    // stamps, so the table is cleared for real and counting restarts at 1.
    memset(g_rec.cache, 0, sizeof g_rec.cache);
    g_rec.cache_frame = 1;
  }
  g_rec.cache_count = 0;
  // This frees the keys the old entries point at, so it must go with the new stamp, after which
  // set2_find no longer reads them.
  if (g_rec.key_arena) arena_reset(g_rec.key_arena);
  // Bindings do not carry over from one command buffer to the next, so nothing counts as bound
  // yet.
  g_rec.last_set2[0] = g_rec.last_set2[1] = VK_NULL_HANDLE;
  g_rec.dispatch_dropped = 0;
  g_rec.stats = GpuRecordStats{};
  gpu_record_forget_pipeline();
  g_rec.compute = GpuComputePipeline{};
  g_rec.compute_ready = 0;
}

// The key arena lives with the device, made with it: a game started and shut down on a device
// that stays leaves the process's arenas as it found them.
void gpu_record_init() {
  // Recording works without the arena: bind_set2 then keeps no entries and writes a set for each
  // bind that needs one.
  g_rec.key_arena = ARENA_CREATE(QN_MB(256), QN_KB(64));
  if (g_rec.key_arena) arena_set_name(g_rec.key_arena, "gpu: per-draw set keys");
}

void gpu_record_shutdown() {
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++)
    for (u32 i = 0; i < g_rec.pool_count[s]; i++) vkDestroyDescriptorPool(g_gpu->device, g_rec.pools[s][i], nullptr);
  // Entries in the table still point into the arena here; the memset below drops them with it.
  // Destroying the pools has already freed their sets, so these need no calls of their own.
  if (g_rec.key_arena) arena_destroy(g_rec.key_arena);
  memset(&g_rec, 0, sizeof g_rec);
}

// What a set holds: its layout, then for each write its binding, element, type and count and each
// descriptor's buffer, offset and range or sampler, view and layout. 0 words when a write is of a
// kind the key does not describe (such sets are written anew each time).
static u32 set2_key(VkDescriptorSetLayout layout, const VkWriteDescriptorSet* w, u32 n, u64* key) {
  // The order of the writes is part of the key: the same descriptors written in another order give
  // another key, which costs an extra set but never a wrong one.
  u32 k = 0;
  key[k++] = (u64)layout;
  key[k++] = n;
  for (u32 i = 0; i < n; i++) {
    // Checked before anything is stored: count and element must fit their fields in the header
    // word, and the header with its descriptors must fit in the array.
    if (w[i].descriptorCount > 0xFFu || w[i].dstArrayElement > 0xFFFFu || k + 1 + 3ull * w[i].descriptorCount > GPU_SET2_KEY_WORDS)
      return 0;
    // Binding in bits 0 to 31, element in 32 to 47, type in 48 to 55, count in 56 to 63. One
    // storage buffer (type 7) at binding 3, element 0, gives 0x0107000000000003.
    key[k++] = (u64)w[i].dstBinding | (u64)(w[i].dstArrayElement & 0xFFFFu) << 32 | (u64)(w[i].descriptorType & 0xFFu) << 48 |
               (u64)(w[i].descriptorCount & 0xFFu) << 56;
    for (u32 j = 0; j < w[i].descriptorCount; j++) {
      switch (w[i].descriptorType) {
        case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: {
          const VkDescriptorBufferInfo* b = &w[i].pBufferInfo[j];
          key[k++] = (u64)b->buffer;
          key[k++] = b->offset;
          key[k++] = b->range;
          break;
        }
        // These kinds share VkDescriptorImageInfo, and its three fields all go into the key.
        // Callers must therefore set unused ones to a fixed value, such as a null sampler, or
        // equal sets would not be found.
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        case VK_DESCRIPTOR_TYPE_SAMPLER: {
          const VkDescriptorImageInfo* m = &w[i].pImageInfo[j];
          key[k++] = (u64)m->sampler;
          key[k++] = (u64)m->imageView;
          key[k++] = (u64)m->imageLayout;
          break;
        }
        default: return 0;
      }
    }
  }
  return k;
}

// Mixes one word at a time. The shift folds high bits into the low ones, from which set2_find
// takes its first index.
static u64 set2_hash(const u64* key, u32 words) {
  u64 h = 0x9E3779B97F4A7C15ull;
  for (u32 i = 0; i < words; i++) {
    h ^= key[i];
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  // Never 0, so a cleared entry cannot match by its hash.
  return h ? h : 1;
}

// The entry holding this key, or the empty entry where it would go.
static GpuSet2Entry* set2_find(const u64* key, u32 words, u64 hash) {
  u32 i = (u32)hash & (GPU_SET2_CACHE_ENTRIES - 1);
  for (;;) {
    GpuSet2Entry* e = &g_rec.cache[i];
    // An entry with an old stamp ends the probe. That is sound because entries are not removed
    // during a frame: a key stored earlier sits before the first empty entry of its chain.
    if (e->frame != g_rec.cache_frame) return e;
    // The hash and length only rule entries out cheaply; the full comparison decides, so two keys
    // with one hash cannot share a set.
    if (e->hash == hash && e->words == words && memcmp(e->key, key, words * sizeof(u64)) == 0) return e;
    i = (i + 1) & (GPU_SET2_CACHE_ENTRIES - 1);
  }
}

// Provides the pipeline's set 2: it adds the tile surfaces to the caller's writes, looks for a set
// with the same contents, otherwise writes one, and binds it unless it is bound already. The
// caller leaves dstSet empty. The infos the writes point at must live until this returns.
static void bind_set2(VkPipelineBindPoint point, GpuPipelineRecord* r, const VkWriteDescriptorSet* writes, u32 count) {
  if (!r->set2_count) return;
  // A copy, because dstSet is filled in below: 96 writes from the caller and the two tile
  // surfaces.
  VkWriteDescriptorSet w[98];
  u32 n = 0;
  for (u32 i = 0; i < count && i < 96; i++) w[n++] = writes[i];
  // The tile surfaces of stage 1, for pipelines that read them.
  GpuPassState* pass = gpu_pass_state();
  VkDescriptorImageInfo tiles[2] = {{VK_NULL_HANDLE, pass->tile_input, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                    {VK_NULL_HANDLE, pass->coverage_input, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  for (u32 k = 0; k < 2 && point == VK_PIPELINE_BIND_POINT_GRAPHICS; k++) {
    // A nonzero tile_input asks for the first surface and bit 4 for coverage as well: a value of 1
    // gives the first alone, 4 gives both.
    b32 wanted = k == 0 ? r->tile_input != 0 : (r->tile_input & 4) != 0;
    // The pass has no such surface, so its binding is left unwritten.
    if (!wanted || !tiles[k].imageView) continue;
    w[n] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w[n].dstBinding = k == 0 ? GPU_SET2_TILE_INPUT : GPU_SET2_COVERAGE;
    w[n].descriptorCount = 1;
    w[n].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w[n++].pImageInfo = &tiles[k];
  }
  // A set written earlier this frame with the same layout and the same descriptors serves again:
  // sets are never written once bound, so every draw sees what it asked for.
  u64 key[GPU_SET2_KEY_WORDS];
  // Not while a set layout destroyed during the frame may have left its handle to another one.
  b32 keyed = !g_rec.set2_always_new &&
              set2_slot()->layouts_destroyed == __atomic_load_n(&g_set2_layouts_destroyed, __ATOMIC_ACQUIRE);
  // Zero words means no key: the lookup is skipped, e stays null, and a set is written and not
  // kept.
  u32 words = keyed ? set2_key(r->set2, w, n, key) : 0;
  u64 hash = words ? set2_hash(key, words) : 0;
  GpuSet2Entry* e = words ? set2_find(key, words, hash) : nullptr;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (e && e->frame == g_rec.cache_frame) {
    set = e->set;
    g_rec.stats.set2_reuses++;
  } else {
    // With reuse off the set is not recorded in the slot, since the pools are reset at its next
    // frame begin in any case.
    set = g_rec.set2_always_new ? gpu_set2_alloc(r->set2) : set2_acquire(r->set2);
    if (!set) {
      QN_LOG_ERROR("gpu", "vulkan: no per-draw descriptor set left this frame");
      return;
    }
    for (u32 i = 0; i < n; i++) w[i].dstSet = set;
    // The write has to come before the bind: an ordinary descriptor set may not be updated once a
    // command buffer that is recording or pending has it bound.
    if (n) vkUpdateDescriptorSets(g_gpu->device, n, w, 0, nullptr);
    g_rec.stats.set2_writes++;
    // At the limit the set is still used, only not found again. The key is copied because the
    // local array ends with this call.
    if (e && g_rec.cache_count < GPU_SET2_CACHE_MAX) {
      u64* kept = g_rec.key_arena ? arena_push_array<u64>(g_rec.key_arena, words) : nullptr;
      if (kept) {
        memcpy(kept, key, words * sizeof(u64));
        *e = GpuSet2Entry{hash, set, kept, words, g_rec.cache_frame};
        g_rec.cache_count++;
      }
    }
  }
  // Index into last_set2 and last_layout: 0 for graphics, 1 for compute.
  u32 p = point == VK_PIPELINE_BIND_POINT_COMPUTE;
  if (set != g_rec.last_set2[p] || r->layout != g_rec.last_layout[p] || g_rec.set2_always_new) {
    // Set number 2, without dynamic offsets; those belong to the uniform set, number 1.
    vkCmdBindDescriptorSets(g_gpu->frame_list, point, r->layout, 2, 1, &set, 0, nullptr);
    g_rec.last_set2[p] = set;
    g_rec.last_layout[p] = r->layout;
  }
  g_rec.set2_bound = 1;
}

// Gives a newly bound pipeline zeros instead of values pushed for an earlier one, until
// gpu_apply_push_constants sets its own.
static void zero_push_constants(VkPipelineBindPoint, GpuPipelineRecord* r) {
  if (!r->push_size) return;
  u8 zero[256] = {};
  // Vulkan takes push constant sizes in multiples of four, so 13 becomes 16. The size sent is
  // capped at the 256 bytes of the zero block.
  u32 size = (r->push_size + 3) & ~3u;
  vkCmdPushConstants(g_gpu->frame_list, r->layout, r->push_stages, 0, size < 256 ? size : 256, zero);
}

// ---- graphics -------------------------------------------------------------------------------------------

static GpuPipelineRecord* applied() {
  // The handle is looked up anew for each use, so no record pointer is kept across calls;
  // generation 0 means nothing is applied. Callers must test for null.
  return g_rec.pipeline.gen ? gpu_pipeline_get(g_rec.pipeline) : nullptr;
}

void gpu_apply_pipeline(GpuPipeline p) {
  GpuDevice* g = g_gpu;
  GpuPassState* pass = gpu_pass_state();
  if (!g || pass->skipped || g->device_lost) return;
  g_rec.stats.pipeline_binds++;
  // Applying the same pipeline again keeps its bindings, uniforms and push constants. After a
  // failed binding graphics_ready is 0, and the pipeline is bound afresh instead.
  if (g_rec.pipeline.gen && g_rec.pipeline.idx == p.idx && g_rec.pipeline.gen == p.gen && g_rec.graphics_ready) return;
  // A graphics pipeline replaces the compute one, along with the storage resources noted for its
  // dispatches.
  g_rec.compute = GpuComputePipeline{};
  g_rec.compute_ready = 0;
  g_rec.uav_count = g_rec.image_count = 0;
  GpuPipelineRecord* r = gpu_pipeline_get(p);
  if (!r || !pass->in_pass) {
    gpu_record_forget_pipeline();
    return;
  }
  // Has to come before pso is tested: a compile job may have finished since the last call. If
  // there is still no pso, the pipeline is dropped below without a message.
  gpu_pipeline_collect(r);
  // A view or sample count of 0 in the pass counts as 1, so a pass with 0 samples accepts a
  // pipeline made for 1. A coverage pass needs a pipeline with the coverage output; the opposite
  // case is settled by the choice of pso below.
  b32 mismatch = r->view_count != (pass->view_count ? pass->view_count : 1) || r->tile_mode != pass->tile_stage ||
                 r->sample_count != (pass->sample_count ? pass->sample_count : 1) || (pass->coverage && !r->coverage_output);
  if (mismatch && r->pso && !r->mismatch_warned) {
    QN_LOG_ERROR("gpu",
                 "gpu_apply_pipeline '%': % views, % samples, tile stage % (0 = none), tile_coverage %; the pass renders % "
                 "views, % samples, tile stage %, tile_coverage %; draws skipped",
                 r->name[0] ? (const char*)r->name : "?", r->view_count, r->sample_count, r->tile_mode, r->coverage_output,
                 pass->view_count, pass->sample_count, pass->tile_stage, pass->coverage);
    // Logged once per pipeline record; the draws are dropped each time.
    r->mismatch_warned = 1;
  }
  if (mismatch || !r->pso) {
    gpu_record_forget_pipeline();
    return;
  }
  // Outside a coverage pass, a pipeline with the coverage output uses its variant without it,
  // where there is one.
  VkPipeline pso = r->coverage_output && !pass->coverage && r->pso_no_coverage ? r->pso_no_coverage : r->pso;
  vkCmdBindPipeline(g->frame_list, VK_PIPELINE_BIND_POINT_GRAPHICS, pso);
  // Sets bound with another layout may be disturbed by this pipeline's binds.
  if (r->layout != g_rec.last_layout[0]) g_rec.last_set2[0] = VK_NULL_HANDLE;
  if (r->bindless_table) {
    VkDescriptorSet set0 = gpu_bindless_set();
    vkCmdBindDescriptorSets(g->frame_list, VK_PIPELINE_BIND_POINT_GRAPHICS, r->layout, 0, 1, &set0, 0, nullptr);
  }
  // Needs the layout of the pipeline just bound, and comes before the caller can push values of
  // its own.
  zero_push_constants(VK_PIPELINE_BIND_POINT_GRAPHICS, r);
  g_rec.pipeline = p;
  g_rec.graphics_ready = 1;
  // Neither set 1 nor set 2 counts as bound for the new pipeline. If no bindings or uniforms
  // follow, draw_ready supplies the sets it needs.
  g_rec.set2_bound = 0;
  g_rec.uniform_bound = 0;
}

// Checks what the pipeline needs, binds the vertex and index buffers and passes the rest to
// bind_set2. On failure it returns 0 and closes graphics_ready. Buffers bound before the failure
// stay bound, but the draws are dropped.
b32 gpu_apply_bindings(const GpuBindings* b) {
  GpuDevice* g = g_gpu;
  GpuPassState* pass = gpu_pass_state();
  if (!g || pass->skipped) return 0;
  GpuPipelineRecord* r = applied();
  if (!r) {
    g_rec.graphics_ready = 0;
    return 0;
  }
  u32 textures = b->texture_count > 32 ? 32 : b->texture_count;
  if (r->has_textures)
    for (u32 j = 0; j < textures; j++) {
      // For pipelines with textures this first pass over the handles lets the loops further down
      // use the records without testing them again.
      GpuTextureRecord* t = gpu_texture_get(b->textures[j]);
      if (!t) {
        QN_LOG_ERROR("gpu", "gpu_apply_bindings: invalid texture handle");
        g_rec.graphics_ready = 0;
        return 0;
      }
      if (t->copy_fence != 0) {
        QN_LOG_WARN("gpu", "gpu_apply_bindings: texture not ready (copy in flight), skipping draw");
        g_rec.graphics_ready = 0;
        return 0;
      }
    }
  // Barriers may not be recorded inside rendering: textures must already be readable, and
  // storage buffers readable by earlier barriers. Only state bookkeeping happens here.
  for (u32 i = 0; i < b->storage_buffer_count && i < 32; i++) {
    GpuBufferAccess a;
    if (gpu_buffer_access(b->storage_buffers[i], &a) && a.storage) *a.use = GPU_STATE_SHADER_READ;
  }
  if (r->has_textures)
    for (u32 j = 0; j < textures; j++) {
      GpuTextureRecord* t = gpu_texture_get(b->textures[j]);
      b32 readable = 1;
      // The view can reach any mip or layer, so a single one in another state rejects the texture.
      // With 4 mips and 6 layers, 24 states are checked.
      for (u32 i = 0; i < t->mip_count * t->layer_count; i++)
        if (t->states[i] != GPU_TS_SHADER_READ) readable = 0;
      if (!readable) {
        QN_LOG_ERROR("gpu", "gpu_apply_bindings: texture % is not shader-readable in this pass; move it with gpu_texture_barrier before the pass",
                     j);
        g_rec.graphics_ready = 0;
        return 0;
      }
    }
  // Generation 0 means none was given: the vertex buffer bound earlier stays in place. The index
  // buffer below works the same way.
  if (b->vertex_buffer.gen) {
    VkBuffer vb;
    u64 offset;
    if (!gpu_buffer_binding(b->vertex_buffer, &vb, &offset)) {
      QN_LOG_ERROR("gpu", "gpu_apply_bindings: invalid vertex buffer handle");
      g_rec.graphics_ready = 0;
      return 0;
    }
    vkCmdBindVertexBuffers(g->frame_list, 0, 1, &vb, &offset);
  }
  if (b->index_buffer.gen) {
    VkBuffer ib;
    u64 offset;
    if (!gpu_buffer_binding(b->index_buffer, &ib, &offset)) {
      QN_LOG_ERROR("gpu", "gpu_apply_bindings: invalid index buffer handle");
      g_rec.graphics_ready = 0;
      return 0;
    }
    vkCmdBindIndexBuffer(g->frame_list, ib, offset, b->index_format == GPU_INDEX_FORMAT_U32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
  }
  VkWriteDescriptorSet writes[96];
  VkDescriptorBufferInfo buffers[32];
  VkDescriptorImageInfo images[32];
  u32 n = 0;
  // The pipeline's own list decides how many buffers are needed: extra ones in the bindings are
  // ignored, a missing one drops the draws.
  for (u32 i = 0; i < r->srv_count; i++) {
    const GpuStructuredBufferDesc* s = &r->srv_buffers[i];
    if (i >= b->storage_buffer_count) {
      QN_LOG_ERROR("gpu", "gpu_apply_bindings: pipeline SRV % exceeds bindings array len %", i, b->storage_buffer_count);
      g_rec.graphics_ready = 0;
      return 0;
    }
    GpuBufferAccess a;
    if (!gpu_buffer_access(b->storage_buffers[i], &a)) {
      QN_LOG_ERROR("gpu", "gpu_apply_bindings: invalid srv buffer handle at pipeline slot %", i);
      g_rec.graphics_ready = 0;
      return 0;
    }
    buffers[i] = VkDescriptorBufferInfo{a.buffer, a.offset, a.size};
    VkWriteDescriptorSet* w = &writes[n++];
    *w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    // Read-only and writable buffers have separate binding ranges: register 3 goes to binding 3
    // when read-only and to GPU_SET2_RW_BUFFER + 3 when writable.
    w->dstBinding = (s->readonly ? 0 : GPU_SET2_RW_BUFFER) + (s->binding & 31);
    w->descriptorCount = 1;
    w->descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w->pBufferInfo = &buffers[i];
  }
  if (r->has_textures) {
    for (u32 j = 0; j < textures; j++) {
      const GpuTextureBindingDesc* tb = &r->textures[j < r->texture_count ? j : r->texture_count - 1];
      // With a texture heap, set 2 holds just the textures bound singly.
      if (r->has_srv_heap && tb->bind_mode != GPU_TEX_BIND_SINGLE) continue;
      GpuTextureRecord* t = gpu_texture_get(b->textures[j]);
      images[j] = VkDescriptorImageInfo{VK_NULL_HANDLE, t->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      VkWriteDescriptorSet* w = &writes[n++];
      *w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w->dstBinding = GPU_SET2_TEXTURE + (tb->texture_binding & 31);
      w->descriptorCount = 1;
      w->descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      w->pImageInfo = &images[j];
    }
  }
  bind_set2(VK_PIPELINE_BIND_POINT_GRAPHICS, r, writes, n);
  g_rec.graphics_ready = 1;
  return 1;
}

// Binds set 1 of the current frame slot for the current block. Vulkan requires exactly one offset
// for each dynamic descriptor in the set, so the count comes from the slot limit and not from how
// many slots were applied.
static void bind_uniform_set(VkPipelineBindPoint point, GpuPipelineRecord* r) {
  u32 limit = gpu_uniform_slot_limit();
  VkDescriptorSet set = gpu_uniform_set(g_gpu->slot, g_rec.uniform_block);
  vkCmdBindDescriptorSets(g_gpu->frame_list, point, r->layout, 1, 1, &set, limit, g_rec.uniform_offsets);
  g_rec.uniform_bound = 1;
  g_rec.uniform_stale = 0;
  g_rec.stats.uniform_binds++;
}

// The offsets are in place; the set goes out once, at the next draw or dispatch, however many
// slots are applied before it.
static void defer_uniform_set() {
  // Marked as bound although the command is still to come; uniform_stale is what makes draw_ready
  // or dispatch_ready record it.
  g_rec.uniform_bound = 1;
  g_rec.uniform_stale = 1;
}

void gpu_apply_uniforms(u32 slot, GpuUniformRange range) {
  GpuDevice* g = g_gpu;
  if (!g || gpu_pass_state()->skipped) return;
  QN_ASSERT_MSG(!g_rec.compute.gen, "gpu_apply_uniforms called with compute pipeline active - use gpu_apply_compute_uniforms instead");
  GpuPipelineRecord* r = applied();
  if (!r) return;
  if (slot >= GPU_UNIFORM_SLOTS) {
    QN_LOG_ERROR("gpu", "gpu_apply_uniforms: slot % out of range (max %)", slot, GPU_UNIFORM_SLOTS);
    return;
  }
  if (!gpu_uniform_slot_check("gpu_apply_uniforms", slot)) return;
  // Skips slots the pipeline does not read, empty ranges, and ranges from another frame, whose
  // memory may since have been given out again.
  if (!(r->uniform_mask >> slot & 1) || range.size == 0 || range.frame_index != g->frame_index) return;
  // The offsets go with a single block, the one the set is made for. Those kept from the previous
  // block would point at unrelated data in the new one, so they are cleared first.
  if (g_rec.uniform_bound && range.block != g_rec.uniform_block) memset(g_rec.uniform_offsets, 0, sizeof g_rec.uniform_offsets);
  g_rec.uniform_block = range.block;
  g_rec.uniform_offsets[slot] = range.offset;
  defer_uniform_set();
}

// The registered frame uniform block serving a register of the pipeline, or 255; the map is
// rebuilt when blocks were registered since it was made.
static u8 frame_block_slot(GpuPipelineRecord* r, u32 reg) {
  // The number of registered blocks serves as the map's version: a differing count triggers the
  // rebuild.
  u32 count = gpu_frame_uniform_block_count();
  if ((i32)count != r->frame_blocks_built) {
    for (u32 k = 0; k < 32; k++) {
      r->frame_block_slot[k] = 255;
      // A zero hash marks a register with no name to match.
      if (!r->name_hash[k]) continue;
      // Does not stop at the first match, so of two blocks with the same hash the later one is
      // taken.
      for (u32 j = 0; j < count; j++)
        if (gpu_frame_uniform_block_hash(j) == r->name_hash[k]) r->frame_block_slot[k] = (u8)j;
    }
    r->frame_blocks_built = (i32)count;
  }
  return reg < 32 ? r->frame_block_slot[reg] : 255;
}

void gpu_apply_uniforms_data(u32 slot, const void* data, u32 size) {
  if (!g_gpu || gpu_pass_state()->skipped || !data || !size) return;
  GpuPipelineRecord* r = applied();
  u8 block = r && slot < 32 ? frame_block_slot(r, slot) : 255;
  GpuUniformRange range = {};
  // A hit returns the range where these bytes already lie; gpu_apply_uniforms then only changes
  // the offset.
  if (block != 255 && gpu_frame_uniform_block_reuse(block, data, size, &range)) {
    g_rec.stats.uniform_reuses++;
    gpu_apply_uniforms(slot, range);  // the same bytes this frame: bound again, not copied
    return;
  }
  void* cpu = nullptr;
  range = gpu_alloc_uniforms(size, &cpu);
  if (!range.size || !cpu) return;
  memcpy(cpu, data, size);
  // Comes after the copy, so a remembered range already holds its bytes when a later call reuses
  // it.
  if (block != 255) gpu_frame_uniform_block_remember(block, data, size, range);
  gpu_apply_uniforms(slot, range);
}

// Goes to the compute pipeline if one with push constants is applied, otherwise to the graphics
// pipeline. The size is rounded up to four bytes, so a size of 6 reads 8 and data must be readable
// that far.
void gpu_apply_push_constants(const void* data, u32 size) {
  GpuDevice* g = g_gpu;
  if (!g || !data || !size) return;
  GpuPipelineRecord* c = g_rec.compute.gen ? gpu_compute_pipeline_get(g_rec.compute) : nullptr;
  if (c && c->push_size) {
    u32 bytes = (size + 3) & ~3u;
    // Capped at the pipeline's own block: 32 bytes for a pipeline with 20 send 20, since Vulkan
    // rejects writes outside the layout's range.
    if (bytes > ((c->push_size + 3) & ~3u)) bytes = (c->push_size + 3) & ~3u;
    vkCmdPushConstants(g->frame_list, c->layout, c->push_stages, 0, bytes, data);
    return;
  }
  if (gpu_pass_state()->skipped) return;
  GpuPipelineRecord* r = applied();
  if (r && r->push_size) {
    u32 bytes = (size + 3) & ~3u;
    if (bytes > ((r->push_size + 3) & ~3u)) bytes = (r->push_size + 3) & ~3u;
    vkCmdPushConstants(g->frame_list, r->layout, r->push_stages, 0, bytes, data);
  }
}

// Sets the scissors to the same rectangles as well, so a narrower scissor has to be set after the
// viewports.
void gpu_set_viewports(const GpuViewport* v, u32 count) {
  GpuDevice* g = g_gpu;
  if (!g || gpu_pass_state()->skipped || !gpu_pass_state()->in_pass) return;
  // The local arrays below hold eight.
  QN_ASSERT_MSG(count <= 8, "too many viewports");
  if (count == 0) return;
  // Every viewport the device can select among (one without multi-viewport), flipped to keep clip y up.
  u32 n = count < g->max_viewports ? count : g->max_viewports;
  if (n == 0) n = 1;
  VkViewport vp[8];
  VkRect2D sc[8];
  for (u32 i = 0; i < n; i++) {
    // A negative height flips the image, with y moved to the bottom edge: y 0 and height 720
    // become y 720 and height -720.
    vp[i] = {v[i].x, v[i].y + v[i].height, v[i].width, -v[i].height, v[i].min_depth, v[i].max_depth};
    // Scissors are not flipped: they keep the top left corner and a positive size.
    sc[i] = {{(i32)v[i].x, (i32)v[i].y}, {(u32)(i32)v[i].width, (u32)(i32)v[i].height}};
  }
  vkCmdSetViewport(g->frame_list, 0, n, vp);
  vkCmdSetScissor(g->frame_list, 0, n, sc);
  // An empty scissor set earlier no longer holds back draws.
  gpu_pass_state()->scissor_empty = 0;
}

void gpu_set_scissor(u32 x, u32 y, i32 width, i32 height) {
  GpuDevice* g = g_gpu;
  if (!g || gpu_pass_state()->skipped || !gpu_pass_state()->in_pass) return;
  // An empty rectangle is not sent but noted, and draw_ready drops the draws. A width of -1 would
  // otherwise turn into 4294967295 in the unsigned extent.
  gpu_pass_state()->scissor_empty = width < 1 || height < 1;
  if (gpu_pass_state()->scissor_empty) return;
  VkRect2D sc = {{(i32)x, (i32)y}, {(u32)width, (u32)height}};
  vkCmdSetScissor(g->frame_list, 0, 1, &sc);
}

// The last step before a draw: it decides whether the draw may be recorded and binds what was put
// off until now. Call it directly before the draw command, since it can record binds of its own.
static b32 draw_ready() {
  GpuPassState* pass = gpu_pass_state();
  if (pass->skipped || pass->scissor_empty || !pass->in_pass || !g_rec.graphics_ready) return 0;
  GpuPipelineRecord* r = applied();
  if (!r) return 0;
  // No bindings were applied since the pipeline: the set then holds at most the tile surfaces.
  if (r->set2_count && !g_rec.set2_bound) bind_set2(VK_PIPELINE_BIND_POINT_GRAPHICS, r, nullptr, 0);
  if (r->uniform_mask && (!g_rec.uniform_bound || g_rec.uniform_stale)) bind_uniform_set(VK_PIPELINE_BIND_POINT_GRAPHICS, r);
  return 1;
}

static void count_triangles(u32 count, u32 instances) {
  GpuPipelineRecord* r = applied();
  // Whole triangles per instance: 7 vertices give 2. The cast makes the product 64-bit, so large
  // instance counts do not overflow.
  if (r && r->topology == GPU_PRIMITIVE_TRIANGLES) g_rec.stats.triangles += (u64)(count / 3) * instances;
}

void gpu_draw(u32 vertex_count, u32 instance_count) {
  if (!g_gpu) return;
  // Counts calls, including those dropped just below; the triangles are likewise added before the
  // check.
  g_rec.stats.draws++;
  count_triangles(vertex_count, instance_count);
  if (!draw_ready()) return;
  vkCmdDraw(g_gpu->frame_list, vertex_count, instance_count, 0, 0);
}

void gpu_draw_indexed(u32 index_count, u32 instance_count, u32 first_index, u32 first_instance) {
  if (!g_gpu) return;
  g_rec.stats.draws++;
  count_triangles(index_count, instance_count);
  if (!draw_ready()) return;
  vkCmdDrawIndexed(g_gpu->frame_list, index_count, instance_count, first_index, 0, first_instance);
}

// The arguments are read by the GPU, so no triangles are counted here. No barrier is recorded
// either, as that is not allowed inside rendering: the buffer must be ready for indirect reads
// before the pass.
static void draw_indirect(GpuBuffer args, u32 offset, b32 indexed) {
  if (!g_gpu) return;
  g_rec.stats.draws++;
  g_rec.stats.indirect_draws++;
  GpuBufferAccess a;
  if (!gpu_buffer_access(args, &a)) {
    QN_LOG_ERROR("gpu", indexed ? "gpu_draw_indexed_indirect: invalid args buffer" : "gpu_draw_indirect: invalid args buffer");
    return;
  }
  if (!draw_ready()) return;
  // One draw per call; 20 and 16 are the sizes of Vulkan's indexed and plain indirect commands,
  // five and four 32-bit words.
  if (indexed) vkCmdDrawIndexedIndirect(g_gpu->frame_list, a.buffer, a.offset + offset, 1, 20);
  else vkCmdDrawIndirect(g_gpu->frame_list, a.buffer, a.offset + offset, 1, 16);
}

void gpu_draw_indirect(GpuBuffer args, u32 offset) { draw_indirect(args, offset, 0); }
void gpu_draw_indexed_indirect(GpuBuffer args, u32 offset) { draw_indirect(args, offset, 1); }

// ---- compute ----------------------------------------------------------------------------------------------------

void gpu_apply_compute_pipeline(GpuComputePipeline p) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost || !frame_check("gpu_apply_compute_pipeline")) return;
  // The compile result is collected before pso is tested, as in gpu_apply_pipeline. A pipeline
  // without a pso leaves nothing applied, for compute or graphics, so later dispatches are
  // dropped.
  GpuPipelineRecord* r = gpu_compute_pipeline_get(p);
  if (r) gpu_pipeline_collect(r);
  if (!r || !r->pso || gpu_pass_state()->in_pass) {
    if (r && r->pso) QN_LOG_ERROR("gpu", "gpu_apply_compute_pipeline: '%' inside a pass; compute work is recorded outside passes", (const char*)r->name);
    gpu_record_forget_pipeline();
    g_rec.compute = GpuComputePipeline{};
    g_rec.compute_ready = 0;
    g_rec.upload_open = 0;
    return;
  }
  vkCmdBindPipeline(g->frame_list, VK_PIPELINE_BIND_POINT_COMPUTE, r->pso);
  if (r->layout != g_rec.last_layout[1]) g_rec.last_set2[1] = VK_NULL_HANDLE;
  if (r->bindless_table) {
    VkDescriptorSet set0 = gpu_bindless_set();
    vkCmdBindDescriptorSets(g->frame_list, VK_PIPELINE_BIND_POINT_COMPUTE, r->layout, 0, 1, &set0, 0, nullptr);
  }
  zero_push_constants(VK_PIPELINE_BIND_POINT_COMPUTE, r);
  // Must come before the compute state is set: it ends the graphics pipeline and clears the set
  // and uniform flags that both kinds share.
  gpu_record_forget_pipeline();
  g_rec.compute = p;
  g_rec.compute_ready = 1;
  g_rec.set2_bound = 0;
  g_rec.uniform_bound = 0;
}

b32 gpu_apply_compute_bindings(const GpuComputeBindings* b) {
  GpuDevice* g = g_gpu;
  if (!g || !frame_check("gpu_apply_compute_bindings")) return 0;
  GpuPipelineRecord* r = g_rec.compute.gen ? gpu_compute_pipeline_get(g_rec.compute) : nullptr;
  // Closed first, so each early return below leaves dispatches dropped; it opens again at the end.
  g_rec.compute_ready = 0;
  g_rec.upload_open = 0;
  if (!r) return 0;
  u32 textures = b->texture_count > 32 ? 32 : b->texture_count;
  for (u32 j = 0; j < textures; j++) {
    GpuTextureRecord* t = gpu_texture_get(b->textures[j]);
    if (t && (t->upload_open || t->copy_fence == GPU_OPEN_UPLOAD)) {
      QN_LOG_ERROR("gpu", "gpu_apply_compute_bindings: texture bound while its upload is open (gpu_texture_upload_end not called), dispatch dropped");
      g_rec.upload_open = 1;
      return 0;
    }
  }
  g_rec.uav_count = b->uav_buffer_count > 32 ? 32 : b->uav_buffer_count;
  memcpy(g_rec.uav_buffers, b->uav_buffers, sizeof(GpuBuffer) * g_rec.uav_count);
  g_rec.image_count = b->storage_image_count > 32 ? 32 : b->storage_image_count;
  memcpy(g_rec.images, b->storage_images, sizeof(GpuStorageImageBinding) * g_rec.image_count);
  g_rec.dispatches_since_bindings = 0;
  // The barriers up to the flush are gathered and go out together, ahead of any dispatch that uses
  // these bindings.
  gpu_barrier_batch_open();
  for (u32 i = 0; i < g_rec.uav_count; i++) gpu_buffer_barrier(g_rec.uav_buffers[i], GPU_STATE_STORAGE);
  for (u32 i = 0; i < b->srv_buffer_count && i < 32; i++) gpu_buffer_barrier(b->srv_buffers[i], GPU_STATE_SHADER_READ);
  for (u32 j = 0; j < textures; j++) {
    GpuTextureRecord* t = gpu_texture_get(b->textures[j]);
    if (t) gpu_texture_transition(t, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
  }
  for (u32 i = 0; i < g_rec.image_count; i++) {
    GpuTextureRecord* t = gpu_texture_get(g_rec.images[i].texture);
    // Moves just the bound mip, in all its layers, to the storage state. An unsuitable image is
    // passed over here and reported further down if the pipeline needs it.
    if (t && t->has_uav && g_rec.images[i].mip < t->uav_count)
      gpu_texture_transition_range(t, g_rec.images[i].mip, 1, 0, t->layer_count, GPU_TS_STORAGE, GPU_STATE_STORAGE);
  }
  gpu_barrier_batch_flush();
  g_rec.stats.barrier_batches++;
  VkWriteDescriptorSet writes[96];
  VkDescriptorBufferInfo buffers[64];
  VkDescriptorImageInfo images[64];
  // n counts the writes; nb and ni count the buffer and image infos, which different kinds of
  // binding share.
  u32 n = 0, nb = 0, ni = 0;
  for (u32 i = 0; i < r->srv_count; i++) {
    GpuBufferAccess a;
    if (i >= b->srv_buffer_count || !gpu_buffer_access(b->srv_buffers[i], &a)) {
      QN_LOG_ERROR("gpu", "gpu_apply_compute_bindings: invalid srv buffer handle");
      return 0;
    }
    buffers[nb] = VkDescriptorBufferInfo{a.buffer, a.offset, a.size};
    writes[n] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[n].dstBinding = r->srv_buffers[i].binding & 31;
    writes[n].descriptorCount = 1;
    writes[n].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[n++].pBufferInfo = &buffers[nb++];
  }
  for (u32 i = 0; i < r->uav_count; i++) {
    GpuBufferAccess a;
    if (i >= b->uav_buffer_count || !gpu_buffer_access(b->uav_buffers[i], &a)) {
      QN_LOG_ERROR("gpu", "gpu_apply_compute_bindings: invalid uav buffer handle");
      return 0;
    }
    buffers[nb] = VkDescriptorBufferInfo{a.buffer, a.offset, a.size};
    writes[n] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[n].dstBinding = (r->uav_buffers[i].readonly ? 0 : GPU_SET2_RW_BUFFER) + (r->uav_buffers[i].binding & 31);
    writes[n].descriptorCount = 1;
    writes[n].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[n++].pBufferInfo = &buffers[nb++];
  }
  for (u32 i = 0; i < r->storage_image_count; i++) {
    GpuTextureRecord* t = i < g_rec.image_count ? gpu_texture_get(g_rec.images[i].texture) : nullptr;
    if (!t || !t->has_uav || g_rec.images[i].mip >= t->uav_count) {
      QN_LOG_ERROR("gpu", "gpu_apply_compute_bindings: invalid or non-storage texture at slot %", i);
      return 0;
    }
    // Takes the view of the single mip, in the general layout Vulkan requires for storage images.
    images[ni] = VkDescriptorImageInfo{VK_NULL_HANDLE, t->mip_views[g_rec.images[i].mip], VK_IMAGE_LAYOUT_GENERAL};
    writes[n] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[n].dstBinding = GPU_SET2_STORAGE_IMAGE + (r->storage_images[i].binding & 31);
    writes[n].descriptorCount = 1;
    writes[n].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[n++].pImageInfo = &images[ni++];
  }
  // Pipelines with a texture heap get no textures through set 2; for the others the shorter of the
  // two lists decides.
  if (!r->has_srv_heap)
    for (u32 j = 0; j < textures && j < r->texture_count; j++) {
      GpuTextureRecord* t = gpu_texture_get(b->textures[j]);
      if (!t) {
        QN_LOG_ERROR("gpu", "gpu_apply_compute_bindings: invalid texture handle");
        return 0;
      }
      images[ni] = VkDescriptorImageInfo{VK_NULL_HANDLE, t->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      writes[n] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      writes[n].dstBinding = GPU_SET2_TEXTURE + (r->textures[j].texture_binding & 31);
      writes[n].descriptorCount = 1;
      writes[n].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      writes[n++].pImageInfo = &images[ni++];
    }
  bind_set2(VK_PIPELINE_BIND_POINT_COMPUTE, r, writes, n);
  g_rec.compute_ready = 1;
  return 1;
}

void gpu_apply_compute_uniforms(u32 slot, const void* data, u32 size) {
  GpuDevice* g = g_gpu;
  if (!g || !frame_check("gpu_apply_compute_uniforms")) return;
  QN_ASSERT_MSG(!g_rec.pipeline.gen, "gpu_apply_compute_uniforms called with graphics pipeline active - use gpu_apply_uniforms instead");
  GpuPipelineRecord* r = g_rec.compute.gen ? gpu_compute_pipeline_get(g_rec.compute) : nullptr;
  if (!r) return;
  if (slot >= GPU_UNIFORM_SLOTS) {
    QN_LOG_ERROR("gpu", "gpu_apply_compute_uniforms: slot % out of range", slot);
    // The slot's data would be missing, so dispatches are dropped until a compute pipeline or
    // compute bindings are applied again.
    g_rec.compute_ready = 0;
    return;
  }
  if (!(r->uniform_mask >> slot & 1)) return;
  void* cpu = nullptr;
  // Takes new memory on each call; unlike gpu_apply_uniforms_data, it does not look for the same
  // bytes from earlier in the frame.
  GpuUniformRange range = gpu_alloc_uniforms(size, &cpu);
  if (!range.size || !cpu) {
    g_rec.compute_ready = 0;
    return;
  }
  memcpy(cpu, data, size);
  if (g_rec.uniform_bound && range.block != g_rec.uniform_block) memset(g_rec.uniform_offsets, 0, sizeof g_rec.uniform_offsets);
  g_rec.uniform_block = range.block;
  g_rec.uniform_offsets[slot] = range.offset;
  defer_uniform_set();
}

// The compute counterpart of draw_ready: checks the state, binds the sets still owed and orders
// storage access between dispatches. The text in dropped is logged at most once a frame.
static b32 dispatch_ready(const char* dropped) {
  if (gpu_pass_state()->in_pass) {
    QN_LOG_ERROR("gpu", "vulkan: dispatch inside a pass dropped; compute work is recorded outside passes");
    return 0;
  }
  if (!g_rec.compute_ready) {
    if (!g_rec.dispatch_dropped && !g_rec.upload_open) {
      QN_LOG_ERROR("gpu", "%", dropped);
      g_rec.dispatch_dropped = 1;
    }
    return 0;
  }
  GpuPipelineRecord* r = gpu_compute_pipeline_get(g_rec.compute);
  if (!r) return 0;
  if (r->set2_count && !g_rec.set2_bound) bind_set2(VK_PIPELINE_BIND_POINT_COMPUTE, r, nullptr, 0);
  if (r->uniform_mask && (!g_rec.uniform_bound || g_rec.uniform_stale)) bind_uniform_set(VK_PIPELINE_BIND_POINT_COMPUTE, r);
  // From the second dispatch over the same bindings on, storage writes are ordered.
  if (g_rec.dispatches_since_bindings++ > 0 && (g_rec.uav_count || g_rec.image_count)) {
    // Makes the previous dispatch's storage writes visible to this one. Three dispatches over the
    // same bindings get two such barriers: the first relies on those from
    // gpu_apply_compute_bindings.
    VkMemoryBarrier2 m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    m.srcStageMask = m.dstStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    m.srcAccessMask = VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
    m.dstAccessMask = VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
    VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &m;
    vkCmdPipelineBarrier2(g_gpu->frame_list, &dep);
    g_rec.stats.uav_barriers++;
    g_rec.stats.barrier_commands++;
  }
  return 1;
}

void gpu_dispatch(u32 x, u32 y, u32 z) {
  GpuDevice* g = g_gpu;
  // A dispatch with a zero group count does no work, so it is dropped silently and leaves the
  // counters and pending binds as they are.
  if (!g || !frame_check("gpu_dispatch") || x == 0 || y == 0 || z == 0) return;
  if (!dispatch_ready("vulkan: dispatch dropped: incomplete compute bindings (see prior errors)")) return;
  g_rec.stats.dispatches++;
  vkCmdDispatch(g->frame_list, x, y, z);
}

void gpu_dispatch_indirect(GpuBuffer args, u32 offset) {
  GpuDevice* g = g_gpu;
  if (!g || !frame_check("gpu_dispatch_indirect")) return;
  if (!dispatch_ready("vulkan: indirect dispatch dropped (see prior errors)")) return;
  GpuBufferAccess a;
  if (!gpu_buffer_access(args, &a)) {
    QN_LOG_ERROR("gpu", "gpu_dispatch_indirect: invalid args buffer");
    return;
  }
  // Makes earlier writes to the arguments visible to the indirect read. A barrier is allowed here
  // because dispatch_ready has turned away calls inside a pass.
  gpu_buffer_barrier(args, GPU_STATE_INDIRECT);
  g_rec.stats.dispatches++;
  // The buffer can be part of a larger Vulkan buffer, so its own offset is added to the caller's.
  vkCmdDispatchIndirect(g->frame_list, a.buffer, a.offset + offset);
}
