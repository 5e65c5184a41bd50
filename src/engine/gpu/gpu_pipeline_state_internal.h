// The pipeline module's shared state: the pipeline records, the compile-job slots and ring, the
// pending list and the pipeline cache, and the calls between the module's files (creation,
// layouts, the cache, compile jobs). Included only by the gpu_pipeline*.cpp files.
#pragma once

#include "engine/gpu/gpu_pipeline_internal.h"
#include "os/os.h"

#define GPU_COMPILE_SLOTS 256u
#define GPU_COMPILE_RING 258u
#define GPU_COMPILE_STOP 0xFFFFFFFFu

struct GpuCompileJob {
  u32 kind;  // 0 graphics, 1 compute
  GpuPipelineDesc desc;  // graphics: normalised copy; shader pointers redirected to code
  GpuComputePipelineDesc cdesc;
  u8* code;  // owned copy of the shaders
  VkPipelineLayout layout;
  VkPipelineCache cache;
  u32 view_count;
  u64 handle;
  u64 key;
  char name[64];
  VkPipeline pso;
  VkResult result;
  u32 cache_save;  // a cache-save job
  VkPipelineLayout owned_layout;  // the layout of a pipeline destroyed while compiling
  VkDescriptorSetLayout owned_set2;
};

struct GpuCompileSlot {
  GpuCompileJob* job;
  i32 status;  // 0 pending, 1 succeeded, 2 failed, 3 skipped as abandoned (written by a worker)
  i32 in_use;
  i32 abandoned;  // the pipeline was destroyed before its compile was collected (read by the workers)
};

struct GpuCacheEntry {
  u64 key;
  u8* blob;
  u32 size;
};

// A state object shared by the pipelines made from one description (gpu_pipeline_share.cpp).
struct GpuSharedPso {
  u64 key;
  u32 form;  // graphics: the tile mode it was made in (0-2); compute: 3
  u32 holders;
  u32 building;  // a thread is making it; makers of the same key wait
  VkPipeline pso[2];  // the object, and the one without the coverage output
};
struct GpuPsoShare {
  GpuSharedPso* entries;
  u32 count, capacity;
  u32 full_logged;
  OsMutex* lock;
  OsCondVar* built;
};

struct GpuPipelineState {
  HandleArray<GpuPipelineRecord> graphics;
  HandleArray<GpuPipelineRecord> compute;
  u32 ready;
  VkSampler static_samplers[GPU_PSAMPLER_TYPE_COUNT];
  // compile jobs
  GpuCompileSlot slots[GPU_COMPILE_SLOTS];
  u32 ring[GPU_COMPILE_RING];
  u32 ring_read, ring_write;
  OsMutex* ring_lock;
  OsSemaphore* ring_sem;
  OsThread* workers[2];
  u32 started;
  i32 stopping;  // the shutdown stops the workers: queued jobs are dropped (read by the workers)
  u32 in_use;
  u32 sync_fallbacks;
  // pending list: handles whose status was 0 when made (kind in the top bit of the index word)
  u64* pending;
  u32 pending_kind[512];
  u32 pending_count;
  // the cache
  char* cache_path;
  u8* loaded;  // the loaded data block
  u64 loaded_size;
  u64 loaded_count;
  GpuCacheEntry* entries;
  u32 entry_count, entry_capacity;
  OsMutex* cache_lock;
  u32 saved_count;
  i32 save_in_progress;
  GpuPsoShare share;
  u8 uuid[16];
  u32 vendor_id, device_id;
  u64 driver_version;
};
extern GpuPipelineState g_pipe;

// Layouts (gpu_pipeline_layout.cpp). Builds the record's layout; false logs nothing (the caller
// names its failure).
b32 gpu_pipeline_build_layout(GpuPipelineRecord* r, b32 compute, u32 tile_input);
// Destroys the record's pipelines (now, or through the release list), layouts and cache.
void gpu_pipeline_release_objects(GpuPipelineRecord* r, b32 now);

// Shared state objects (gpu_pipeline_share.cpp). Take: 1 with the shared objects in out (one more
// holder); 0 when none is there: the caller makes them and hands them over with
// gpu_shared_pso_built (null objects for a failure), and until then makers of the key wait; -1 when
// the table is full: the caller makes objects of its own and shares nothing.
void gpu_shared_pso_init(u32 capacity);
void gpu_shared_pso_shutdown();
i32 gpu_shared_pso_take(u32 form, u64 key, VkPipeline out[2]);
void gpu_shared_pso_built(u32 form, u64 key, const VkPipeline pso[2]);
// Gives back one holder of the object; true when the caller destroys it (it was the last holder,
// or the table never held it).
b32 gpu_shared_pso_release(VkPipeline pso);
#define GPU_SHARE_FORM_COMPUTE 3u

// The pipeline cache (gpu_pipeline_cache.cpp).
const u8* gpu_pipeline_cache_lookup(u64 key, u32* size);
void gpu_pipeline_cache_store(u64 key, VkPipelineCache cache);
void gpu_pipeline_cache_load();
// True while the run holds entries the last save did not write.
b32 gpu_pipeline_cache_unsaved();

// Creation (gpu_pipeline_create.cpp).
// The state of a graphics pipeline in a form whose bytes are hashed for the key.
struct GpuGraphicsState {
  u32 color_count;
  VkFormat formats[8];
  VkFormat depth;
  u32 samples, alpha_to_coverage, view_count, topology, viewports;
  u32 cull, front, wireframe, depth_clamp;
  i32 depth_bias;
  f32 slope_bias;
  u32 depth_test, depth_write, compare;
  VkPipelineColorBlendAttachmentState blend[8];
  u32 attr_count, stride;
  VkVertexInputAttributeDescription attrs[8];
};
void gpu_pipeline_graphics_state(const GpuPipelineDesc* d, u32 tile_mode, b32 second, GpuGraphicsState* s);
// Creates the graphics pipeline; any thread (its cache and layout are its own).
VkResult gpu_pipeline_create_graphics(const GpuPipelineDesc* d, VkPipelineLayout layout, VkPipelineCache cache,
                                      u32 tile_mode, b32 second, VkPipeline* out);
VkResult gpu_pipeline_create_compute(const GpuComputePipelineDesc* d, VkPipelineLayout layout, VkPipelineCache cache,
                                     VkPipeline* out);
// A VkPipelineCache seeded with the cache's blob for the key (empty without one).
VkPipelineCache gpu_pipeline_make_cache(u64 key, b32* hit);

// Compile jobs and the pending list (gpu_pipeline_jobs.cpp).
i32 gpu_compile_job_claim();
void gpu_compile_job_post(u32 slot);
void gpu_compile_job_release(u32 slot);
// Releases a slot whose job has ended, with the pipeline it made (never collected: destroyed now,
// or with the frame's releases); 0 while the job is still waiting or compiling.
b32 gpu_compile_job_discard_if_done(u32 slot, b32 now);
b32 gpu_compile_jobs_stop(u64 timeout_ms);
void gpu_pipeline_pending_add(u64 handle, u32 kind);
void gpu_pipeline_pending_remove(u64 handle, u32 kind);
