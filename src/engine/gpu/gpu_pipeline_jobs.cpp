// Background pipeline compiles on two "gpu-compile" threads: job slots, the ring the workers take
// them from, their collection at frame begin, and the list of pipelines still compiling.
#include <string.h>

#include "engine/gpu/gpu_pipeline_state_internal.h"

static Allocator* heap() { return &g_gpu->heap_allocator; }

// ---- compile jobs -----------------------------------------------------------------------------------------------

static i32 run_job(GpuCompileJob* j) {
  if (j->cache_save) {
    gpu_pipeline_cache_save();
    return 1;
  }
  // A job makes its graphics pipeline in the plain form (tile mode 0).
  const u32 form = j->kind == 0 ? 0 : GPU_SHARE_FORM_COMPUTE;
  VkPipeline shared[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  const i32 share = gpu_shared_pso_take(form, j->key, shared);
  if (share == 1) {
    j->pso = shared[0];
    j->result = VK_SUCCESS;
    return 1;
  }
  b32 hit = 0;
  if (!j->cache) j->cache = gpu_pipeline_make_cache(j->key, &hit);
  j->result = j->kind == 0 ? gpu_pipeline_create_graphics(&j->desc, j->layout, j->cache, 0, 0, &j->pso)
                           : gpu_pipeline_create_compute(&j->cdesc, j->layout, j->cache, &j->pso);
  if (share == 0) {
    const VkPipeline made[2] = {j->result == VK_SUCCESS ? j->pso : VK_NULL_HANDLE, VK_NULL_HANDLE};
    gpu_shared_pso_built(form, j->key, made);
  }
  if (j->result == VK_SUCCESS && !hit) gpu_pipeline_cache_store(j->key, j->cache);
  return j->result == VK_SUCCESS ? 1 : 2;
}

static void worker(void*) {
  os_thread_set_priority(0);
  for (;;) {
    os_semaphore_wait(g_pipe.ring_sem);
    os_mutex_lock(g_pipe.ring_lock);
    u32 slot = g_pipe.ring[g_pipe.ring_read % GPU_COMPILE_RING];
    g_pipe.ring_read++;
    os_mutex_unlock(g_pipe.ring_lock);
    if (slot == GPU_COMPILE_STOP) return;
    // A job whose pipeline was destroyed before it began is not compiled at all, nor is one still
    // queued when the shutdown stops the workers.
    GpuCompileSlot* s = &g_pipe.slots[slot];
    b32 skip = __atomic_load_n(&s->abandoned, __ATOMIC_ACQUIRE) || __atomic_load_n(&g_pipe.stopping, __ATOMIC_ACQUIRE);
    i32 status = skip ? 3 : run_job(s->job);
    __atomic_exchange_n(&s->status, status, __ATOMIC_ACQ_REL);
  }
}

b32 gpu_compile_job_discard_if_done(u32 slot, b32 now) {
  GpuCompileSlot* s = &g_pipe.slots[slot];
  if (!s->in_use || __atomic_load_n(&s->status, __ATOMIC_ACQUIRE) == 0) return 0;
  // The pipeline was never used, but a driver may hold its queue's lock to destroy one (a software
  // driver does, while that queue runs its long first compiles): it goes with the frame's releases.
  if (s->job->pso && gpu_shared_pso_release(s->job->pso)) {
    if (now) vkDestroyPipeline(g_gpu->device, s->job->pso, nullptr);
    else vk_release_object(GpuObject{VK_OBJECT_TYPE_PIPELINE, (u64)s->job->pso, VK_NULL_HANDLE});
  }
  gpu_compile_job_release(slot);
  return 1;
}

i32 gpu_compile_job_claim() {
  for (u32 i = 0; i < GPU_COMPILE_SLOTS; i++) {
    GpuCompileSlot* s = &g_pipe.slots[i];
    // A finished job of a destroyed pipeline needs no frame to give its slot back.
    if (s->in_use && !(__atomic_load_n(&s->abandoned, __ATOMIC_RELAXED) && gpu_compile_job_discard_if_done(i, 0))) continue;
    if (!s->job) s->job = (GpuCompileJob*)heap()->alloc(heap()->context, sizeof(GpuCompileJob), 16, 1);
    if (!s->job) return -1;  // no room for the job record: the maker compiles at once
    memset(s->job, 0, sizeof(GpuCompileJob));
    s->status = 0;
    s->abandoned = 0;
    s->in_use = 1;
    g_pipe.in_use++;
    return (i32)i;
  }
  return -1;
}

void gpu_compile_job_post(u32 slot) {
  if (!g_pipe.started) {
    g_pipe.ring_lock = os_mutex_create();
    g_pipe.ring_sem = os_semaphore_create(0);
    for (u32 i = 0; i < 2; i++) {
      g_pipe.workers[i] = os_thread_create(worker, nullptr);
      os_thread_set_name(g_pipe.workers[i], "gpu-compile");
    }
    g_pipe.started = 1;
  }
  os_mutex_lock(g_pipe.ring_lock);
  g_pipe.ring[g_pipe.ring_write % GPU_COMPILE_RING] = slot;
  g_pipe.ring_write++;
  os_mutex_unlock(g_pipe.ring_lock);
  os_semaphore_signal(g_pipe.ring_sem);
}

void gpu_compile_job_release(u32 slot) {
  GpuCompileSlot* s = &g_pipe.slots[slot];
  GpuCompileJob* j = s->job;
  if (j->code) heap()->free(heap()->context, j->code);
  j->code = nullptr;
  if (j->cache) vkDestroyPipelineCache(g_gpu->device, j->cache, nullptr);
  j->cache = VK_NULL_HANDLE;
  if (j->owned_layout) vkDestroyPipelineLayout(g_gpu->device, j->owned_layout, nullptr);
  if (j->owned_set2) {
    gpu_set2_layout_destroyed();
    vkDestroyDescriptorSetLayout(g_gpu->device, j->owned_set2, nullptr);
  }
  j->owned_layout = VK_NULL_HANDLE;
  j->owned_set2 = VK_NULL_HANDLE;
  s->in_use = 0;
  g_pipe.in_use--;
}

void gpu_pipeline_collect(GpuPipelineRecord* r) {
  if (!r->compile_slot) return;
  u32 slot = r->compile_slot - 1;
  GpuCompileSlot* s = &g_pipe.slots[slot];
  i32 status = __atomic_load_n(&s->status, __ATOMIC_ACQUIRE);
  if (status == 0) return;
  GpuCompileJob* j = s->job;
  if (status == 3) {
    // Dropped by the stopping workers: never compiled, nothing made, not a failure.
  } else if (status == 1) {
    r->pso = j->pso;
  } else {
    r->compile_failed = 1;
    QN_LOG_ERROR("gpu", "gpu_make_%pipeline: '%' failed to compile (% %)", r->is_compute ? "compute_" : "",
                 r->name[0] ? (const char*)r->name : "unnamed", gpu_result_name(j->result), (i32)j->result);
  }
  gpu_compile_job_release(slot);
  r->compile_slot = 0;
}

void gpu_compile_jobs_poll() {
  if (!g_pipe.ready) return;
  for (u32 i = 0; i < GPU_COMPILE_SLOTS && g_pipe.in_use; i++) {
    GpuCompileSlot* s = &g_pipe.slots[i];
    if (!s->in_use || __atomic_load_n(&s->status, __ATOMIC_ACQUIRE) == 0) continue;
    GpuCompileJob* j = s->job;
    if (j->cache_save) {
      __atomic_store_n(&g_pipe.save_in_progress, 0, __ATOMIC_RELEASE);
      gpu_compile_job_release(i);
    } else if (s->abandoned) {
      gpu_compile_job_discard_if_done(i, 0);
    } else {
      GpuPipelineRecord* r = j->kind == 0 ? handle_array_get(&g_pipe.graphics, j->handle) : handle_array_get(&g_pipe.compute, j->handle);
      if (r && r->compile_slot == i + 1) gpu_pipeline_collect(r);
      else gpu_compile_job_discard_if_done(i, 0);
    }
  }
  // The cache's background save once 16 new blobs gathered.
  if (g_pipe.cache_path && !g_pipe.save_in_progress) {
    os_mutex_lock(g_pipe.cache_lock);
    u32 added = g_pipe.entry_count - g_pipe.saved_count;
    os_mutex_unlock(g_pipe.cache_lock);
    if (added >= 16) {
      i32 slot = gpu_compile_job_claim();
      if (slot >= 0) {
        g_pipe.slots[slot].job->cache_save = 1;
        g_pipe.save_in_progress = 1;
        gpu_compile_job_post((u32)slot);
      }
    }
  }
}

// Jobs whose compile has not come back: one a worker is inside, or one queued behind it.
u32 gpu_compile_jobs_running() {
  u32 n = 0;
  for (u32 i = 0; i < GPU_COMPILE_SLOTS; i++) {
    GpuCompileSlot* s = &g_pipe.slots[i];
    if (s->in_use && s->job && !s->job->cache_save && __atomic_load_n(&s->status, __ATOMIC_ACQUIRE) == 0) n++;
  }
  return n;
}

// Stops the workers: the compiles still queued are dropped, the ones inside the driver finish. Waits
// for both workers at most timeout_ms (0: as long as they take); false when one is still in the
// driver then, which keeps the ring and its lock for it.
b32 gpu_compile_jobs_stop(u64 timeout_ms) {
  if (!g_pipe.started) return 1;
  __atomic_store_n(&g_pipe.stopping, 1, __ATOMIC_RELEASE);
  os_mutex_lock(g_pipe.ring_lock);
  for (u32 i = 0; i < 2; i++) {
    g_pipe.ring[g_pipe.ring_write % GPU_COMPILE_RING] = GPU_COMPILE_STOP;
    g_pipe.ring_write++;
  }
  os_mutex_unlock(g_pipe.ring_lock);
  os_semaphore_signal(g_pipe.ring_sem);
  os_semaphore_signal(g_pipe.ring_sem);
  const u64 start = os_now_ns();
  for (u32 i = 0; i < 2; i++) {
    if (!g_pipe.workers[i]) continue;
    u64 left_us = 0;  // no limit
    if (timeout_ms) {
      const u64 spent_us = os_elapsed_ns(os_now_ns(), start) / 1000ull;
      left_us = spent_us < timeout_ms * 1000ull ? timeout_ms * 1000ull - spent_us : 1000ull;
    }
    if (!os_thread_join(g_pipe.workers[i], left_us)) return 0;
    g_pipe.workers[i] = nullptr;
  }
  u32 dropped = 0;
  for (u32 i = 0; i < GPU_COMPILE_SLOTS; i++) {
    GpuCompileSlot* s = &g_pipe.slots[i];
    dropped += s->in_use && s->job && !s->job->cache_save && !s->abandoned && __atomic_load_n(&s->status, __ATOMIC_ACQUIRE) == 3;
  }
  if (dropped) QN_LOG_INFO("gpu", "gpu: % queued pipeline compile(s) dropped at shutdown", dropped);
  os_mutex_destroy(g_pipe.ring_lock);
  os_entity_release((OsEntity*)g_pipe.ring_sem);  // semaphores are records of the OS object pool
  g_pipe.ring_lock = nullptr;
  g_pipe.ring_sem = nullptr;
  g_pipe.started = 0;
  return 1;
}

// ---- pending list ----------------------------------------------------------------------------------------------

void gpu_pipeline_pending_add(u64 handle, u32 kind) {
  if (g_pipe.pending_count == 512) return;
  g_pipe.pending[g_pipe.pending_count] = handle;
  g_pipe.pending_kind[g_pipe.pending_count++] = kind;
}

void gpu_pipeline_pending_remove(u64 handle, u32 kind) {
  for (u32 i = 0; i < g_pipe.pending_count; i++)
    if (g_pipe.pending[i] == handle && g_pipe.pending_kind[i] == kind) {
      g_pipe.pending_count--;
      g_pipe.pending[i] = g_pipe.pending[g_pipe.pending_count];
      g_pipe.pending_kind[i] = g_pipe.pending_kind[g_pipe.pending_count];
      return;
    }
}

u32 gpu_pipeline_status(GpuPipeline p) {
  GpuPipelineRecord* r = gpu_pipeline_get(p);
  if (!r) return 2;
  gpu_pipeline_collect(r);
  return r->pso ? 1 : r->compile_failed ? 2 : 0;
}

u32 gpu_compute_pipeline_status(GpuComputePipeline p) {
  GpuPipelineRecord* r = gpu_compute_pipeline_get(p);
  if (!r) return 2;
  gpu_pipeline_collect(r);
  return r->pso ? 1 : r->compile_failed ? 2 : 0;
}

u32 gpu_poll_pending_pipelines() {
  if (!g_gpu || !g_pipe.ready) return 0;
  for (u32 i = 0; i < g_pipe.pending_count;) {
    u64 h = g_pipe.pending[i];
    u32 status = g_pipe.pending_kind[i] == 0 ? gpu_pipeline_status(GpuPipeline{(u32)h, (u32)(h >> 32)})
                                             : gpu_compute_pipeline_status(GpuComputePipeline{(u32)h, (u32)(h >> 32)});
    if (status != 0) {
      g_pipe.pending_count--;
      g_pipe.pending[i] = g_pipe.pending[g_pipe.pending_count];
      g_pipe.pending_kind[i] = g_pipe.pending_kind[g_pipe.pending_count];
    } else {
      i++;
    }
  }
  return g_pipe.pending_count;
}
