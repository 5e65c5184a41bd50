// Graphics and compute pipelines: the record arrays, SPIR-V container checks, the makers (at once,
// or handed to a background compile job), destruction, the embedded shaders, init and shutdown.
// Layouts, creation, compile jobs and the cache file live in the gpu_pipeline_*.cpp files beside.
#include <string.h>

#include "engine/gpu/gpu_pipeline_state_internal.h"
#include "lib/checksum.h"

// Turns a pipeline description into a handle: a maker checks the shaders, fills a record, builds
// its layout, hashes everything that shapes the result into a key, then takes a shared pipeline
// for that key, creates one, or posts a compile job and returns before the pipeline exists. g_pipe
// holds the state behind this: a handle array each for graphics and compute, the pending handles,
// the job slots and the pipeline cache data. The array getters return null until the arrays are
// set up, which init or the first maker does. Shutdown stops the workers before it frees what they
// use, and clears g_pipe last.
GpuPipelineState g_pipe;

static Allocator* heap() { return &g_gpu->heap_allocator; }

// The running hash is a parameter, so calls chain: the result of one is the start of the next, and
// the order of the chained pieces is part of the key.
u64 gpu_fnv1a64(u64 hash, const void* data, u64 size) { return fnv1a64_bytes(data, size, hash); }

// Runs its body once per device and does nothing without one. Both makers call it as well as init,
// so a pipeline can be made before gpu_pipelines_init has run.
static void ready() {
  if (g_pipe.ready || !g_gpu) return;
  handle_array_init(&g_pipe.graphics, heap(), 8, g_gpu->max_pipelines);
  handle_array_init(&g_pipe.compute, heap(), 8, g_gpu->max_compute_pipelines);
  g_pipe.pending = (u64*)heap()->alloc(heap()->context, sizeof(u64) * 512, 8, 1);
  gpu_shared_pso_init(g_gpu->max_pipelines + g_gpu->max_compute_pipelines);
  g_pipe.ready = 1;
}

// The generation sits in the high half and the index in the low half: idx 5 with gen 2 gives
// 0x0000000200000005. The makers split the value back the same way when they return a handle.
static u64 handle_of(u32 idx, u32 gen) { return (u64)gen << 32 | idx; }

GpuPipelineRecord* gpu_pipeline_get(GpuPipeline p) {
  if (!g_gpu || !g_pipe.ready) return nullptr;
  return handle_array_get(&g_pipe.graphics, handle_of(p.idx, p.gen));
}
GpuPipelineRecord* gpu_compute_pipeline_get(GpuComputePipeline p) {
  if (!g_gpu || !g_pipe.ready) return nullptr;
  return handle_array_get(&g_pipe.compute, handle_of(p.idx, p.gen));
}
u32 gpu_pipeline_count() { return g_pipe.ready ? g_pipe.graphics.count + g_pipe.compute.count : 0; }
u32 gpu_compile_jobs_in_use() { return g_pipe.in_use; }
u32 gpu_compile_sync_fallbacks() { return g_pipe.sync_fallbacks; }

// Kept apart from the pipeline state, which the device's start clears.
static b32 g_compile_at_once;
// Affects makers called from now on: a description with compile_async is then compiled inside the
// maker. That is not counted as a sync fallback, which records only a failed claim of a job slot.
void gpu_set_compile_at_once(b32 on) { g_compile_at_once = on; }

// Checks the container only, not the instructions. A module is a stream of 32-bit words with a
// five-word header, hence at least 20 bytes and a multiple of 4. The magic is read with memcpy
// because code may be unaligned, and a module in the other byte order fails the comparison.
b32 gpu_spirv_container_ok(const void* code, u32 size) {
  if (!code || size < 20 || size % 4) return 0;
  u32 magic;
  memcpy(&magic, code, 4);
  return magic == 0x07230203u;
}

// ---- the makers ---------------------------------------------------------------------------------------------------

b32 gpu_pipeline_desc_set_view_count(GpuPipelineDesc* d, u32 views) {
  // Zero or one view is stored as 0 and leaves the shaders alone; gpu_make_pipeline reads 0 as one
  // view.
  if (views < 2) {
    d->view_count = 0;
    return 1;
  }
  // A shader that already uses the view index serves several views as it is. Otherwise at least
  // one multiview variant must exist, and without one the description is left untouched and 0 is
  // returned. The swap overwrites the description's own shader pointers, and the flag set
  // afterwards keeps a second call from repeating it.
  if (!d->uses_view_index) {
    if (!d->multiview_vs_code && !d->multiview_fs_code) return 0;
    if (d->multiview_vs_code) {
      d->vs_code = d->multiview_vs_code;
      d->vs_code_len = d->multiview_vs_code_len;
    }
    if (d->multiview_fs_code) {
      d->fs_code = d->multiview_fs_code;
      d->fs_code_len = d->multiview_fs_code_len;
      // The variant may write other outputs than the shader it replaces. A zero mask means nothing
      // was stated, so the old mask stays.
      if (d->multiview_fs_output_mask) d->fs_output_mask = d->multiview_fs_output_mask;
    }
    d->uses_view_index = 1;
  }
  d->view_count = views;
  return 1;
}

b32 gpu_compute_pipeline_desc_use_alternate(GpuComputePipelineDesc* d, b32 use) {
  // Equal pointers count as success even when both are null; the maker is what rejects a missing
  // compute shader.
  if (!use || d->alternate_cs_code == d->cs_code) return 1;
  if (!d->alternate_cs_code) return 0;
  d->cs_code = d->alternate_cs_code;
  d->cs_code_len = d->alternate_cs_code_len;
  return 1;
}

// Finds the colour attachments that the draw cannot change and turns their writes off, editing the
// caller's description in place. Running it again on the same description changes nothing further.
static void normalise(GpuPipelineDesc* d) {
  if (d->color_write_disabled) return;
  // A count of 0 is treated as one attachment, and at most 8 are looked at.
  u32 n = d->color_attachment_count ? d->color_attachment_count : 1;
  if (n > 8) n = 8;
  u32 flagged = 0;
  for (u32 i = 0; i < n; i++) {
    const GpuBlendState* b = d->independent_blend ? &d->blend_attachments[i] : &d->blend;
    // With fs_output_mask 0b101 and three attachments, only attachment 1 is unwritten. A mask of 0
    // says nothing about the outputs, so no attachment is flagged by this test.
    b32 unwritten = d->fs_output_mask && !(d->fs_output_mask >> i & 1);
    // Source times zero plus destination times one is the destination, for colour and alpha alike,
    // so such a blend leaves the attachment as it was.
    b32 keeps = b->enabled && b->src_factor == GPU_BLEND_ZERO && b->dst_factor == GPU_BLEND_ONE && b->op == GPU_BLEND_OP_ADD &&
                b->src_factor_alpha == GPU_BLEND_ZERO && b->dst_factor_alpha == GPU_BLEND_ONE && b->op_alpha == GPU_BLEND_OP_ADD;
    if (unwritten || keeps) flagged |= 1u << i;
  }
  if (!flagged) return;
  // One shared blend state cannot carry different write masks, so it is first spread over all the
  // attachments. This must come before the flagged masks are set: if attachment 0 were flagged
  // first, its changed mask would be copied to the others.
  if (!d->independent_blend) {
    for (u32 i = 0; i < n; i++) {
      d->blend_attachments[i] = d->blend;
      d->color_write_mask[i] = d->color_write_mask[0];
    }
    d->independent_blend = 1;
  }
  for (u32 i = 0; i < n; i++)
    if (flagged >> i & 1) d->color_write_mask[i] = 0x10;
}

// A null pointer passes, because a graphics pipeline may have no fragment shader. The makers test
// for a missing vertex or compute shader themselves.
static b32 shader_ok(const void* code, u32 len) {
  if (!code) return 1;
  if (len == 0 || !gpu_spirv_container_ok(code, len)) {
    QN_LOG_ERROR("gpu", "vulkan: pipeline shader bytecode is not a SPIR-V module");
    return 0;
  }
  return 1;
}

static void copy_name(char* out, const char* name) { qn_format(out, 64, "%", name ? name : ""); }

// A maker whose record the pipeline table refused (it holds its most): the null pipeline.
static void table_full(const char* name, u32 compute) {
  QN_LOG_ERROR("gpu", "%: '%': the % pipeline table is full (GpuInitDesc.%, %); no pipeline made",
               compute ? "gpu_make_compute_pipeline" : "gpu_make_pipeline", name && name[0] ? name : "unnamed",
               compute ? "compute" : "graphics", compute ? "max_compute_pipelines" : "max_pipelines",
               compute ? g_gpu->max_compute_pipelines : g_gpu->max_pipelines);
}

// Hands a filled compile job to the workers: the record goes into its handle array marked as
// compiling, and the handle joins the pending list. Returns the handle.
static u64 compile_job_post(GpuCompileJob* j, u32 slot, GpuPipelineRecord* r, HandleArray<GpuPipelineRecord>* array,
                            const char* name, u32 compute) {
  j->layout = r->layout;
  j->key = r->key;
  copy_name(j->name, name);
  // Stored plus one so that 0 can mean no job: slot 0 is kept as 1, and destroy subtracts the one
  // again. It has to be set before the record goes into the array.
  r->compile_slot = slot + 1;
  u64 h = handle_array_add(array, *r);
  // The job has not been posted yet, so no worker knows of it and the slot and the record's
  // objects can be given back here.
  if (!h) {
    table_full(name, compute);
    gpu_compile_job_release(slot);
    gpu_pipeline_release_objects(r, 1);
    return 0;
  }
  j->handle = h;
  // The job is posted last, since a worker may begin it at once; its handle, key, layout and name
  // must be in place by then.
  gpu_pipeline_pending_add(h, compute);
  gpu_compile_job_post(slot);
  return h;
}

// The job's own copy of the shaders, from the GPU heap. A heap without room for it fails the
// maker: the slot goes back and the record's layout is destroyed.
static u8* job_code(u32 slot, GpuPipelineRecord* r, u64 size, const char* caller) {
  u8* code = (u8*)heap()->alloc(heap()->context, size, 16, 0);
  if (code) return code;
  QN_LOG_ERROR("gpu", "%: '%': the GPU heap has no room for the % bytes of shaders to compile", caller,
               r->name[0] ? (const char*)r->name : "unnamed", size);
  gpu_compile_job_release(slot);
  gpu_pipeline_release_objects(r, 1);
  return nullptr;
}

// Copies a description's list into a record's array, at most cap entries; the count kept.
template <typename T, typename List>
static u32 copy_bindings(T* out, const List& list, u32 cap) {
  // Entries past cap are dropped without a message: a list of 40 with a cap of 32 keeps its first
  // 32. The copy is by bytes, so T must match the type of the list's items.
  u32 n = list.count > cap ? cap : list.count;
  memcpy(out, list.items, sizeof(T) * n);
  return n;
}

// Every failure returns the null pipeline, after giving back whatever had been made. A handle from
// the asynchronous path is valid before its pipeline is, so its compile can still fail later.
GpuPipeline gpu_make_pipeline(GpuPipelineDesc* d) {
  GpuDevice* g = g_gpu;
  if (!g || !d || g->device_lost) return GpuPipeline{};
  if (!gpu_check_view_count(d->view_count, "gpu_make_pipeline", d->name)) return GpuPipeline{};
  ready();
  // Must run before the state is derived and before the description is copied into a job, so that
  // the key and both compile paths see the same write masks.
  normalise(d);
  GpuPipelineRecord r = {};
  copy_name(r.name, d->name);
  if (!shader_ok(d->vs_code, d->vs_code_len) || !shader_ok(d->fs_code, d->fs_code_len) || !d->vs_code) {
    if (!d->vs_code) QN_LOG_ERROR("gpu", "gpu_make_pipeline: '%' has no vertex shader", (const char*)r.name);
    return GpuPipeline{};
  }
  r.uniform_count = copy_bindings(r.uniform_blocks, d->uniform_blocks, 32);
  r.srv_count = copy_bindings(r.srv_buffers, d->srv_buffers, 32);
  r.texture_count = copy_bindings(r.textures, d->texture_bindings, 32);
  r.sampler_count = copy_bindings(r.samplers, d->sampler_bindings, 16);
  for (u32 i = 0; i < r.uniform_count; i++) {
    u32 reg = r.uniform_blocks[i].binding;
    // The mask has 32 bits and a shift by 32 or more is undefined, so higher bindings stay in
    // uniform_blocks but get no bit. Binding 3 sets 0x8.
    if (reg < 32) {
      r.uniform_mask |= 1u << reg;
      r.name_hash[reg] = r.uniform_blocks[i].name_hash;
    }
  }
  r.frame_blocks_built = -1;
  r.has_textures = r.texture_count > 0;
  r.has_srv_heap = d->has_srv_heap;
  r.push_size = d->push_constants_size;
  r.push_stages = d->push_constants_size ? VK_SHADER_STAGE_ALL_GRAPHICS : 0;
  r.push_binding = d->push_constants_binding;
  r.push_base_instance = d->push_constants_base_instance;
  // Mode 0 is an ordinary pipeline, 1 a tile pass that has neither tile input nor a tile stage,
  // and 2 anything with tile input or a tile pass with a tile stage. A tile_stage without
  // tile_pass or tile_input has no effect here and gives 0.
  r.tile_mode = d->tile_pass ? (d->tile_input || d->tile_stage ? 2 : 1) : (d->tile_input ? 2 : 0);
  r.coverage_output = d->tile_coverage && r.tile_mode != 0;
  r.tile_input = d->tile_input;
  r.view_count = d->view_count > 1 ? d->view_count : 1;
  r.sample_count = d->sample_count ? d->sample_count : 1;
  r.topology = d->primitive;
  // Comes before the key, which starts from the layout_seed held in the record.
  if (!gpu_pipeline_build_layout(&r, 0, d->tile_input)) {
    QN_LOG_ERROR("gpu", "gpu_make_pipeline: vkCreatePipelineLayout failed");
    return GpuPipeline{};
  }
  GpuGraphicsState s;
  gpu_pipeline_graphics_state(d, r.tile_mode, 0, &s);
  // The key names the pipeline for compile jobs, sharing and the cache, so anything that alters
  // the compiled result must go into it. The state is hashed as raw bytes, so
  // gpu_pipeline_graphics_state has to set all of them, padding included, for equal descriptions
  // to give equal keys. The view count joins only above 1, so a single-view key is the same
  // whether the description said 0 or 1.
  u64 key = r.layout_seed;
  key = gpu_fnv1a64(key, d->vs_code, d->vs_code_len);
  if (d->fs_code) key = gpu_fnv1a64(key, d->fs_code, d->fs_code_len);
  key = gpu_fnv1a64(key, &s, sizeof s);
  if (r.view_count > 1) key = gpu_fnv1a64(key, &r.view_count, 4);
  r.key = key;
  // With no free slot the maker does not wait: it counts a fallback and compiles on the calling
  // thread.
  if (d->compile_async && !g_compile_at_once) {
    i32 slot = gpu_compile_job_claim();
    if (slot >= 0) {
      GpuCompileJob* j = g_pipe.slots[slot].job;
      j->kind = 0;
      j->desc = *d;
      // The caller's shader memory need not outlive this call, so both shaders go into one block,
      // vertex first. Lengths of 1000 and 600 bytes give a block of 1600 with the fragment shader
      // at offset 1000. That offset is a multiple of 4 because shader_ok required it, which keeps
      // the second module aligned to words.
      j->code = job_code((u32)slot, &r, (u64)d->vs_code_len + d->fs_code_len, "gpu_make_pipeline");
      // job_code has already released the slot and the record's objects.
      if (!j->code) return GpuPipeline{};
      memcpy(j->code, d->vs_code, d->vs_code_len);
      if (d->fs_code) memcpy(j->code + d->vs_code_len, d->fs_code, d->fs_code_len);
      j->desc.vs_code = j->code;
      j->desc.fs_code = d->fs_code ? j->code + d->vs_code_len : nullptr;
      // These still point at the caller's strings. The job has its own copy of the name, written
      // by compile_job_post.
      j->desc.name = nullptr;
      j->desc.debug_label = nullptr;
      j->view_count = r.view_count;
      u64 h = compile_job_post(j, (u32)slot, &r, &g_pipe.graphics, d->name, 0);
      return GpuPipeline{(u32)h, (u32)(h >> 32)};
    }
    g_pipe.sync_fallbacks++;
  }
  VkPipeline shared[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  // On 1 the pipelines come ready made from another record with the same form and key. On 0 this
  // call creates them and must report the outcome to gpu_shared_pso_built. On any other value it
  // creates them for this record alone and reports nothing.
  const i32 share = gpu_shared_pso_take(r.tile_mode, key, shared);
  b32 hit = 0;
  VkResult res = VK_SUCCESS;
  if (share == 1) {
    r.pso = shared[0];
    r.pso_no_coverage = shared[1];
  } else {
    r.cache = gpu_pipeline_make_cache(key, &hit);
    res = gpu_pipeline_create_graphics(d, r.layout, r.cache, r.tile_mode, 0, &r.pso);
    // Only mode 1 with coverage output needs a second pipeline, built from the same description
    // with the coverage variant chosen by the last flag.
    if (res == VK_SUCCESS && r.coverage_output && r.tile_mode == 1) {
      res = gpu_pipeline_create_graphics(d, r.layout, r.cache, r.tile_mode, 1, &r.pso_no_coverage);
    }
    if (share == 0) {
      // Failure is reported too, as null. res covers both creations, so if only the second one
      // failed the first is withheld from sharing as well and is released below with the record.
      const VkPipeline made[2] = {res == VK_SUCCESS ? r.pso : VK_NULL_HANDLE, r.pso_no_coverage};
      gpu_shared_pso_built(r.tile_mode, key, made);
    }
  }
  if (res != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "gpu_make_pipeline: vkCreateGraphicsPipelines failed for '%', % views (% %)",
                 r.name[0] ? (const char*)r.name : "?", r.view_count, gpu_result_name(res), (i32)res);
    gpu_pipeline_release_objects(&r, 1);
    return GpuPipeline{};
  }
  // A shared pipeline came without a cache object, so there is nothing to store. After a hit the
  // cache data was already known and is not stored again.
  if (share != 1) {
    if (!hit) gpu_pipeline_cache_store(key, r.cache);
    vk_set_name(VK_OBJECT_TYPE_PIPELINE, (u64)r.pso, r.name);
  }
  // A full table gives handle 0, which splits into the null pipeline after the record's objects
  // are released.
  u64 h = handle_array_add(&g_pipe.graphics, r);
  if (!h) {
    table_full(d->name, 0);
    gpu_pipeline_release_objects(&r, 1);
  }
  return GpuPipeline{(u32)h, (u32)(h >> 32)};
}

// Follows the same path as gpu_make_pipeline, but leaves the description unchanged and has no
// blend, tile or view state to work out.
GpuComputePipeline gpu_make_compute_pipeline(const GpuComputePipelineDesc* d) {
  GpuDevice* g = g_gpu;
  if (!g || !d || g->device_lost) return GpuComputePipeline{};
  ready();
  GpuPipelineRecord r = {};
  r.is_compute = 1;
  copy_name(r.name, d->name);
  if (!d->cs_code || !shader_ok(d->cs_code, d->cs_code_len)) {
    if (!d->cs_code) QN_LOG_ERROR("gpu", "gpu_make_compute_pipeline: '%' has no compute shader", (const char*)r.name);
    return GpuComputePipeline{};
  }
  r.uniform_count = copy_bindings(r.uniform_blocks, d->uniform_blocks, 32);
  r.srv_count = copy_bindings(r.srv_buffers, d->srv_buffers, 32);
  r.uav_count = copy_bindings(r.uav_buffers, d->uav_buffers, 32);
  r.storage_image_count = copy_bindings(r.storage_images, d->storage_images, 32);
  r.texture_count = copy_bindings(r.textures, d->texture_bindings, 32);
  r.sampler_count = copy_bindings(r.samplers, d->sampler_bindings, 16);
  for (u32 i = 0; i < r.uniform_count; i++)
    if (r.uniform_blocks[i].binding < 32) r.uniform_mask |= 1u << r.uniform_blocks[i].binding;
  r.has_textures = r.texture_count > 0;
  r.has_srv_heap = d->has_srv_heap;
  r.push_size = d->push_constants_size;
  r.push_stages = d->push_constants_size ? VK_SHADER_STAGE_COMPUTE_BIT : 0;
  r.view_count = r.sample_count = 1;
  r.frame_blocks_built = -1;
  if (!gpu_pipeline_build_layout(&r, 1, 0)) {
    QN_LOG_ERROR("gpu", "gpu_make_compute_pipeline: vkCreatePipelineLayout failed");
    return GpuComputePipeline{};
  }
  // Compute has no fixed-function state, so the layout seed and the shader bytes are the whole
  // key.
  r.key = gpu_fnv1a64(r.layout_seed, d->cs_code, d->cs_code_len);
  if (d->compile_async && !g_compile_at_once) {
    i32 slot = gpu_compile_job_claim();
    if (slot >= 0) {
      GpuCompileJob* j = g_pipe.slots[slot].job;
      j->kind = 1;
      j->cdesc = *d;
      j->code = job_code((u32)slot, &r, d->cs_code_len, "gpu_make_compute_pipeline");
      if (!j->code) return GpuComputePipeline{};
      memcpy(j->code, d->cs_code, d->cs_code_len);
      // The copied description must not keep pointers into the caller's memory, since the job may
      // run after the maker has returned.
      j->cdesc.cs_code = j->code;
      j->cdesc.name = nullptr;
      u64 h = compile_job_post(j, (u32)slot, &r, &g_pipe.compute, d->name, 1);
      return GpuComputePipeline{(u32)h, (u32)(h >> 32)};
    }
    g_pipe.sync_fallbacks++;
  }
  VkPipeline shared[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  // The compute form takes the place of the tile mode, which keeps compute entries apart from
  // graphics ones. Only the first of the two pipelines is used.
  const i32 share = gpu_shared_pso_take(GPU_SHARE_FORM_COMPUTE, r.key, shared);
  b32 hit = 0;
  VkResult res = VK_SUCCESS;
  if (share == 1) {
    r.pso = shared[0];
  } else {
    r.cache = gpu_pipeline_make_cache(r.key, &hit);
    res = gpu_pipeline_create_compute(d, r.layout, r.cache, &r.pso);
    if (share == 0) {
      const VkPipeline made[2] = {res == VK_SUCCESS ? r.pso : VK_NULL_HANDLE, VK_NULL_HANDLE};
      gpu_shared_pso_built(GPU_SHARE_FORM_COMPUTE, r.key, made);
    }
  }
  if (res != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "gpu_make_compute_pipeline: vkCreateComputePipelines failed (% %)", gpu_result_name(res), (i32)res);
    gpu_pipeline_release_objects(&r, 1);
    return GpuComputePipeline{};
  }
  if (share != 1 && !hit) gpu_pipeline_cache_store(r.key, r.cache);
  u64 h = handle_array_add(&g_pipe.compute, r);
  if (!h) {
    table_full(d->name, 1);
    gpu_pipeline_release_objects(&r, 1);
  }
  return GpuComputePipeline{(u32)h, (u32)(h >> 32)};
}

// The handle must be live: the record is used without a null test, and both callers look it up
// first.
static void destroy(HandleArray<GpuPipelineRecord>* a, u64 h) {
  GpuPipelineRecord* r = handle_array_get(a, h);
  if (r->compile_slot) {
    // The job owns the layout from now on. A finished job goes at once with its pipeline and its
    // copy of the shaders; one not yet begun is skipped by the workers; one compiling runs to its
    // end. The next poll or claim releases those two.
    u32 slot = r->compile_slot - 1;
    // The layout handles move to the job and are cleared in the record, so the release below
    // cannot destroy a layout that a worker is still compiling with.
    GpuCompileSlot* s = &g_pipe.slots[slot];
    s->job->owned_layout = r->layout;
    s->job->owned_set2 = r->set2;
    r->layout = VK_NULL_HANDLE;
    r->set2 = VK_NULL_HANDLE;
    r->compile_slot = 0;
    // The release order makes the layout handles written above visible to a thread that sees the
    // flag through an acquire load.
    __atomic_store_n(&s->abandoned, 1, __ATOMIC_RELEASE);
    gpu_compile_job_discard_if_done(slot, 0);
  }
  // r points into the array, so its objects are released before the entry is removed.
  gpu_pipeline_release_objects(r, 0);
  handle_array_remove(a, h);
}

void gpu_destroy_pipeline(GpuPipeline p) {
  if (!g_gpu || !g_pipe.ready) return;
  u64 h = handle_of(p.idx, p.gen);
  // The handle leaves the pending list before its record goes, so the list never names a removed
  // pipeline. The kind is passed along because the two arrays number their handles separately and
  // can give out equal values.
  if (p.gen) gpu_pipeline_pending_remove(h, 0);
  if (handle_array_get(&g_pipe.graphics, h)) {
    destroy(&g_pipe.graphics, h);
    return;
  }
  QN_ASSERT_MSG(!handle_array_get(&g_pipe.compute, h),
                "gpu_destroy_pipeline called with compute pipeline - use gpu_destroy_compute_pipeline instead");
  QN_LOG_WARN("gpu", "gpu_destroy_pipeline: invalid pipeline handle");
}

void gpu_destroy_compute_pipeline(GpuComputePipeline p) {
  if (!g_gpu || !g_pipe.ready) return;
  u64 h = handle_of(p.idx, p.gen);
  if (p.gen) gpu_pipeline_pending_remove(h, 1);
  if (handle_array_get(&g_pipe.compute, h)) {
    destroy(&g_pipe.compute, h);
    return;
  }
  QN_ASSERT_MSG(!handle_array_get(&g_pipe.graphics, h),
                "gpu_destroy_compute_pipeline called with graphics pipeline - use gpu_destroy_pipeline instead");
  QN_LOG_WARN("gpu", "gpu_destroy_compute_pipeline: invalid pipeline handle");
}

u32 gpu_pipeline_live_handles(u32 compute, u64* out, u32 capacity) {
  if (!g_pipe.ready) return 0;
  HandleArray<GpuPipelineRecord>* a = compute ? &g_pipe.compute : &g_pipe.graphics;
  // Returns how many handles were written, not how many are live: 10 live pipelines with a
  // capacity of 4 give 4.
  u32 n = a->count < capacity ? a->count : capacity;
  for (u32 i = 0; i < n; i++) out[i] = handle_array_handle_at(a, i);
  return n;
}

// ---- embedded shaders ------------------------------------------------------------------------------------------

extern const GpuShaderTable g_gpu_shader_table;  // generated from this folder's shaders/

// The tables read by name: the GPU layer's own, then those the libraries above add. Written on the
// main thread at start-up; the count is published after its slot so that a lane reads whole tables.
static struct {
  const GpuShaderTable* tables[GPU_SHADER_TABLES_MAX];
  u32 count;
} g_shader_tables = {{&g_gpu_shader_table}, 1};

b32 gpu_shader_table_add(const GpuShaderTable* table) {
  u32 n = __atomic_load_n(&g_shader_tables.count, __ATOMIC_ACQUIRE);
  // Adding a table twice succeeds and changes nothing, so its blobs are not counted double. Only
  // the pointer is kept, so the table must stay alive as long as lookups are made.
  for (u32 i = 0; i < n; i++)
    if (g_shader_tables.tables[i] == table) return 1;
  if (n == GPU_SHADER_TABLES_MAX) {
    QN_LOG_ERROR("gpu", "gpu_shader_table_add: % tables already; refused", GPU_SHADER_TABLES_MAX);
    return 0;
  }
  g_shader_tables.tables[n] = table;
  __atomic_store_n(&g_shader_tables.count, n + 1, __ATOMIC_RELEASE);
  return 1;
}

u32 gpu_shader_blob_count() {
  u32 n = __atomic_load_n(&g_shader_tables.count, __ATOMIC_ACQUIRE), total = 0;
  for (u32 i = 0; i < n; i++) total += g_shader_tables.tables[i]->count;
  return total;
}

const GpuShaderBlob* gpu_shader_blob_at(u32 index) {
  u32 n = __atomic_load_n(&g_shader_tables.count, __ATOMIC_ACQUIRE);
  // The tables are numbered as one run, in the order they were added. With tables of 10 and 4
  // blobs, index 12 passes the first, becomes 2 and picks the third blob of the second; index 14
  // runs off the end and gives null.
  for (u32 i = 0; i < n; i++) {
    const GpuShaderTable* t = g_shader_tables.tables[i];
    if (index < t->count) return &t->blobs[index];
    index -= t->count;
  }
  return nullptr;
}

const GpuShaderBlob* gpu_shader_blob(const char* name) {
  u32 n = __atomic_load_n(&g_shader_tables.count, __ATOMIC_ACQUIRE);
  // The first match wins, so a name in the GPU layer's own table hides the same name in a table
  // added later. The name must not be null.
  for (u32 i = 0; i < n; i++) {
    const GpuShaderTable* t = g_shader_tables.tables[i];
    for (u32 j = 0; j < t->count; j++)
      if (strcmp(t->blobs[j].name, name) == 0) return &t->blobs[j];
  }
  return nullptr;
}

// ---- init and shutdown -----------------------------------------------------------------------------------------

void gpu_pipelines_init() {
  ready();
  gpu_pipeline_cache_load();
}

void gpu_pipelines_shutdown() {
  GpuDevice* g = g_gpu;
  // The workers use the jobs, layouts and caches freed below, so they have to stop first. The
  // device and its heap must still be up through the whole function.
  gpu_compile_jobs_stop(0);
  gpu_compile_jobs_poll();
  // Abandoned or uncollected jobs: what they made goes now.
  for (u32 i = 0; i < GPU_COMPILE_SLOTS; i++) {
    GpuCompileSlot* s = &g_pipe.slots[i];
    if (s->in_use && s->job) {
      __atomic_store_n(&s->status, 3, __ATOMIC_RELEASE);  // the workers have stopped
      gpu_compile_job_discard_if_done(i, 1);
    }
    // A slot keeps its job memory between uses, so idle slots have some to free too. It goes after
    // the discard, which still needs the job.
    if (s->job) heap()->free(heap()->context, s->job);
  }
  if (g_pipe.ready) {
    HandleArray<GpuPipelineRecord>* arrays[2] = {&g_pipe.graphics, &g_pipe.compute};
    for (HandleArray<GpuPipelineRecord>* a : arrays) {
      // The records are released without being removed one by one, since the block that holds them
      // is freed right after.
      for (u32 i = 0; i < a->count; i++) gpu_pipeline_release_objects(&a->dense[i], 1);
      if (a->block) heap()->free(heap()->context, a->block);
    }
    heap()->free(heap()->context, g_pipe.pending);
  }
  for (u32 i = 0; i < GPU_PSAMPLER_TYPE_COUNT; i++)
    if (g_pipe.static_samplers[i]) vkDestroySampler(g->device, g_pipe.static_samplers[i], nullptr);
  // Comes after the records have let go of their pipelines, some of which may be shared.
  gpu_shared_pso_shutdown();
  for (u32 i = 0; i < g_pipe.entry_count; i++) heap()->free(heap()->context, g_pipe.entries[i].blob);
  if (g_pipe.entries) heap()->free(heap()->context, g_pipe.entries);
  if (g_pipe.loaded) heap()->free(heap()->context, g_pipe.loaded);
  if (g_pipe.cache_path) heap()->free(heap()->context, g_pipe.cache_path);
  if (g_pipe.cache_lock) os_mutex_destroy(g_pipe.cache_lock);
  // Clears ready along with every freed pointer, so a later init starts afresh.
  g_pipe = GpuPipelineState{};
}
