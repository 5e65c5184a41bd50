// The shutdown's leak sweep: the compile workers are stopped, the pipeline cache written when it
// has entries never saved, then every object its owner did not destroy is reported and destroyed,
// one kind at a time (render targets, timers, pipelines, compute pipelines, textures, buffers).
#include <string.h>

#include "engine/gpu/gpu_pipeline_internal.h"
#include "lib/thread_context.h"

b32 gpu_compile_jobs_stop(u64 timeout_ms);
b32 gpu_pipeline_cache_unsaved();
u32 gpu_buffer_live_handles(u64* out, u32 capacity);
const char* gpu_buffer_label(GpuBuffer b);
u32 gpu_timer_live_handles(u64* out, u32 capacity);
const char* gpu_timer_name(u64 handle);  // the name of a timer by handle
void gpu_timer_destroy_handle(u64 handle);
u32 gpu_render_target_live_handles(u64* out, u32 capacity);
u32 gpu_pipeline_live_handles(u32 compute, u64* out, u32 capacity);
u32 gpu_texture_live_handles(u64* out, u32 capacity);

void gpu_report_leak(const char* kind, const char* label, u64 handle) {
  QN_LOG_ERROR("gpu", "gpu_shutdown: leaked % '%' (handle %:%)", kind, label && label[0] ? label : "unlabeled",
               (u32)handle, (u32)(handle >> 32));
}

// Snapshot of live handles in a scratch block (destroying changes the arrays).
struct GpuHandleSnapshot {
  u64* items;
  u32 count;
  ScratchScope scratch;
};

static void snapshot_begin(GpuHandleSnapshot* s, u32 capacity) {
  scratch_begin(&s->scratch, nullptr, sizeof(u64) * capacity + 64, sizeof(u64) * capacity + QN_KB(64));
  s->items = arena_push_array<u64>(s->scratch.arena, capacity ? capacity : 1);
  s->count = 0;
}

void gpu_shutdown_sweep() {
  GpuDevice* g = g_gpu;
  gpu_compile_jobs_stop(0);
  gpu_compile_jobs_poll();
  if (gpu_pipeline_cache_unsaved()) gpu_pipeline_cache_save();
  GpuHandleSnapshot s;
  // 1 render targets
  snapshot_begin(&s, g->max_render_targets);
  s.count = gpu_render_target_live_handles(s.items, g->max_render_targets);
  for (u32 i = 0; i < s.count; i++) {
    GpuRenderTarget t = {(u32)s.items[i], (u32)(s.items[i] >> 32)};
    GpuRenderTargetRecord* r = gpu_render_target_get(t);
    gpu_report_leak(r->xr_external ? "xr render target" : "render target", r->name, s.items[i]);
    gpu_destroy_render_target(t);
  }
  scratch_end(&s.scratch);
  // 3 timers
  snapshot_begin(&s, 64);
  s.count = gpu_timer_live_handles(s.items, 64);
  for (u32 i = 0; i < s.count; i++) {
    gpu_report_leak("timer", gpu_timer_name(s.items[i]), s.items[i]);
    gpu_timer_destroy_handle(s.items[i]);
  }
  scratch_end(&s.scratch);
  // 4, 5 pipelines
  for (u32 compute = 0; compute < 2; compute++) {
    u32 cap = compute ? g->max_compute_pipelines : g->max_pipelines;
    snapshot_begin(&s, cap);
    s.count = gpu_pipeline_live_handles(compute, s.items, cap);
    for (u32 i = 0; i < s.count; i++) {
      u64 h = s.items[i];
      if (compute) {
        gpu_report_leak("compute pipeline", nullptr, h);
        gpu_destroy_compute_pipeline(GpuComputePipeline{(u32)h, (u32)(h >> 32)});
      } else {
        GpuPipelineRecord* r = gpu_pipeline_get(GpuPipeline{(u32)h, (u32)(h >> 32)});
        gpu_report_leak("pipeline", r ? r->name : nullptr, h);
        gpu_destroy_pipeline(GpuPipeline{(u32)h, (u32)(h >> 32)});
      }
    }
    scratch_end(&s.scratch);
  }
  // 6 textures (an open upload is abandoned first)
  u32 tex_cap = gpu_texture_count();
  snapshot_begin(&s, tex_cap);
  s.count = gpu_texture_live_handles(s.items, tex_cap);
  for (u32 i = 0; i < s.count; i++) {
    GpuTexture t = gpu_texture_from(s.items[i]);
    GpuTextureRecord* r = gpu_texture_get(t);
    if (!r) continue;
    // Its own label, else what the memory tracker calls textures (placed ones are counted in
    // their heap's entry).
    const char* label = r->label[0] ? r->label : "texture";
    gpu_report_leak("texture", label, s.items[i]);
    if (r->upload_open) {
      if (r->staging.dedicated.buffer) gpu_host_buffer_destroy(&r->staging.dedicated);
      r->upload_open = 0;
      r->copy_fence = 0;
    }
    gpu_destroy_texture(t);
  }
  scratch_end(&s.scratch);
  // 7 buffers
  u32 buf_cap = gpu_buffer_count();
  snapshot_begin(&s, buf_cap);
  s.count = gpu_buffer_live_handles(s.items, buf_cap);
  for (u32 i = 0; i < s.count; i++) {
    GpuBuffer b = gpu_buffer_from(s.items[i]);
    gpu_report_leak("buffer", gpu_buffer_label(b), s.items[i]);
    gpu_destroy_buffer(b);
  }
  scratch_end(&s.scratch);
}
