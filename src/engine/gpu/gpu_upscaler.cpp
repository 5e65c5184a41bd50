// The temporal upscaler without DLSS: the load answers "not available" on every adapter without
// starting a thread, so no upscaler is made and the evaluation entry only checks its caller. The
// test seam (vk_layer_internal.h) can stand in for a device that has one.
#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/vk_layer_internal.h"

static GpuUpscalerSeam g_upscaler_seam;
GpuUpscalerSeam* gpu_upscaler_seam() { return &g_upscaler_seam; }

static i32 g_load_state;  // 0 not started, 2 done
static b32 g_load_attempted;

static void load_done() {
  g_load_attempted = 1;
  __atomic_store_n(&g_load_state, 2, __ATOMIC_RELEASE);
}

void gpu_temporal_upscaler_load_async() {
  if (!g_gpu || g_load_attempted || g_load_state != 0) return;
  load_done();  // not an NVIDIA path here: not available, no "ngx-load" thread
}

b32 gpu_temporal_upscaler_loading() { return __atomic_load_n(&g_load_state, __ATOMIC_ACQUIRE) == 1; }

b32 gpu_temporal_upscaler_available() {
  if (!g_gpu) return 0;
  if (g_load_state == 0) load_done();
  return g_upscaler_seam.enabled ? 1 : 0;
}

b32 gpu_temporal_upscaler_optimal_settings(u32, u32, u32, GpuTemporalUpscalerSettings*) {
  return gpu_temporal_upscaler_available();
}

GpuTemporalUpscaler gpu_make_temporal_upscaler(const GpuTemporalUpscalerDesc* desc) {
  GpuUpscalerSeam* s = &g_upscaler_seam;
  if (!gpu_temporal_upscaler_available() || s->fail_create) return GpuTemporalUpscaler{};
  s->last_create = *desc;
  s->created++;
  s->live++;
  return GpuTemporalUpscaler{s->created, 1};
}

void gpu_temporal_upscale(GpuTemporalUpscaler u, const GpuTemporalUpscaleDesc* desc) {
  // Without the seam no upscaler handle is ever valid: any call is a caller error.
  QN_ASSERT_MSG(g_upscaler_seam.enabled && u.gen, "gpu_temporal_upscale: invalid upscaler handle");
  g_upscaler_seam.last_upscale = *desc;
  g_upscaler_seam.upscales++;
}

GpuTexture gpu_temporal_upscaler_output(GpuTemporalUpscaler u) {
  return g_upscaler_seam.enabled && u.gen ? g_upscaler_seam.output : GpuTexture{};
}

void gpu_destroy_temporal_upscaler(GpuTemporalUpscaler u) {
  if (!g_upscaler_seam.enabled || !u.gen) return;
  g_upscaler_seam.destroyed++;
  g_upscaler_seam.live--;
}

// The device's shutdown: the state goes back to "not started" for the next device.
void gpu_upscaler_reset() {
  g_load_state = 0;
  g_load_attempted = 0;
}
