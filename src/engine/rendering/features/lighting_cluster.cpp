// The clustered light grid's CPU side: the light table and its GPU mirror, the buffers the three
// compute programs read and write, and the passes' uniforms and dispatch grids.
#include "engine/rendering/features/lighting_cluster.h"

#include <math.h>
#include <string.h>

#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/features/post_effects.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Keeps a CPU table of lights mirrored into a GPU stream buffer and runs the compute passes that
// assign those lights to a grid of screen tiles and depth slices. Every change to a light ends in
// write_gpu, and cluster_lights_gpu_dispatch_view flushes the writes before computing light bounds
// and the per-cluster bitmask. cluster_lights_gpu_depth_range may run before it; last_range_half
// passes its result on and is used up by the next dispatch. cluster_lights_fill_params describes
// the grid to readers of the bitmask and takes its depth planes from the latest dispatch.
#define CLUSTER_LOG "rendering"

// Rounds up, so a partial tile or group still counts: 1080 / 32 gives 34. b must not be 0.
static u32 div_up(u32 a, u32 b) { return (a + b - 1) / b; }

// Size of one view's bitmask in 32-bit words: per cluster, one bit per light, one further word per
// 32 of those words, and one more; then 2 for the view. For 64 lights that is 2 + 1 + 1 = 4 words
// per cluster, so 60x34x16 = 32640 clusters need 130562 words.
u32 cluster_bitmask_stride(u32 max_lights, u32 cluster_count) {
  u32 w = div_up(max_lights, 32);
  return (w + div_up(w, 32) + 1) * cluster_count + 2;
}

// Lights are never removed, so this counts disabled and hidden ones too. It is the slot range the
// shaders have to cover.
u32 cluster_lights_count(const ClusterLights* c) { return c->table.high_water; }

// ---- GPU objects --------------------------------------------------------------------------------

static void make_grid_buffers(ClusterLights* c) {
  c->bitmask = post_storage_buffer("cluster bitmask buffer", c->view_count * c->bitmask_stride * 4, 4, 1);
  c->tile_stats = post_storage_buffer("cluster tile stats", c->tiles_x * c->tiles_y * 4, 4, 1);
}

// Zeroes the struct without releasing anything, so it must not run on a live system. Zero fields
// for the light limit, tile size, slices, far distance and view count take defaults; width and
// height are used as given.
void cluster_lights_gpu_init(ClusterLights* c, const ClusterLightsDesc* desc) {
  QN_ASSERT_MSG(desc->max_lights <= CLUSTER_GPU_MAX_LIGHTS_LIMIT,
                "cluster_lights_gpu_init: max_lights above CLUSTER_GPU_MAX_LIGHTS_LIMIT");
  QN_ASSERT_MSG(desc->z_slices <= CLUSTER_GPU_MAX_Z_SLICES,
                "cluster_lights_gpu_init: z_slices above CLUSTER_GPU_MAX_Z_SLICES");
  memset(c, 0, sizeof *c);
  c->max_lights = desc->max_lights ? desc->max_lights : 64;
  c->tile_size = desc->tile_size ? desc->tile_size : 32;
  c->z_slices = desc->z_slices ? desc->z_slices : 16;
  c->far = desc->far > 0.0f ? desc->far : 1000.0f;
  c->view_count = desc->view_count ? desc->view_count : 1;
  c->intensity_scale = 1.0f;
  c->render_lists = 255;
  c->width = desc->width;
  c->height = desc->height;
  c->scale = desc->scale;
  c->tiles_x = div_up(c->width, c->tile_size);
  c->tiles_y = div_up(c->height, c->tile_size);
  c->cluster_count = c->z_slices * c->tiles_x * c->tiles_y;
  c->bitmask_stride = cluster_bitmask_stride(c->max_lights, c->cluster_count);
  handle_array_init(&c->table, desc->allocator, c->max_lights, c->max_lights);
  // Clearing the allocator after the first allocation is what rules out growth; add() also refuses
  // a light once the table is full.
  c->table.allocator = nullptr;  // the table never grows past max_lights

  c->gpu = gpu_has_device();
  if (c->gpu) {
    GpuStreamBufferDesc sd = {};
    sd.kind = GPU_BUFFER_STORAGE;
    sd.stride = 48;
    // The first max_lights entries hold lights, the second half holds rect areas at max_lights +
    // slot, so both record types share the 48-byte stride.
    sd.count = 2 * c->max_lights;
    sd.reserve = sd.count;
    sd.allocator = desc->allocator;
    sd.label = "cluster light buffer";
    gpu_stream_buffer_create(&c->lights, &sd);
    c->bounds = post_storage_buffer("cluster light bounds", c->max_lights * 16, 16, 0);
    make_grid_buffers(c);
    // Room for two halves of two words each; write_half chooses which one a depth range pass
    // fills.
    static const u32 k_range[4] = {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0};
    GpuBufferDesc rd = {};
    rd.kind = GPU_BUFFER_STORAGE;
    rd.usage = GPU_BUFFER_USAGE_GPU_WRITE;
    rd.size = 16;
    rd.stride = 4;
    rd.data = k_range;
    rd.label = "cluster depth range";
    c->depth_range = gpu_make_buffer(&rd);
    GpuComputePipelineDesc d = post_buffer_program_desc("cluster_light_bounds", 80, 1, 1, 0);
    c->bounds_pass = gpu_make_compute_pipeline(&d);
    d = post_buffer_program_desc("cluster_assign", sizeof(ClusterAssignParams), 3, 2, 0);
    c->assign_pass = gpu_make_compute_pipeline(&d);
    d = post_buffer_program_desc("cluster_depth_range", 32, 0, 1, 1);
    const GpuShaderBlob* layered = gpu_shader_blob("cluster_depth_range_layered.comp");
    if (layered) d.alternate_cs_code = layered->code, d.alternate_cs_code_len = layered->size;
    c->depth_range_pass = gpu_make_compute_pipeline(&d);
    // Only multi-view systems build the layered variant. Without it the handle stays empty,
    // cluster_lights_gpu_depth_range returns early for layered depth, and the dispatch receives
    // -1.
    if (c->view_count > 1) {
      // The layered twin is the description's alternate code: one stereo layer per z.
      if (d.alternate_cs_code) {
        GpuComputePipelineDesc twin = d;
        twin.cs_code = d.alternate_cs_code, twin.cs_code_len = d.alternate_cs_code_len;
        c->depth_range_layered = gpu_make_compute_pipeline(&twin);
      } else {
        QN_LOG_ERROR(CLUSTER_LOG, "cluster lights gpu: cluster_depth_range has no layered twin; stereo slices stay unfitted");
      }
    }
  }
  // -1 means that no depth range is waiting for the next dispatch.
  c->last_range_half = -1;
  c->write_half = 0;
  QN_LOG_INFO(CLUSTER_LOG, "cluster lights gpu: %x%x% grid (% clusters)", c->tiles_x, c->tiles_y, c->z_slices,
              c->cluster_count);
}

// Changes the grid only if the tile counts change: from 1920 to 1910 pixels wide there are still
// 60 tiles of 32, so only the stored size and scale move. Otherwise both grid buffers are
// recreated and hold no assignments until the next dispatch. The light table is unaffected.
void cluster_lights_gpu_resize(ClusterLights* c, u32 width, u32 height, f32 scale) {
  c->width = width;
  c->height = height;
  c->scale = scale;
  u32 tx = div_up(width, c->tile_size), ty = div_up(height, c->tile_size);
  if (tx == c->tiles_x && ty == c->tiles_y) return;
  c->tiles_x = tx;
  c->tiles_y = ty;
  c->cluster_count = c->z_slices * tx * ty;
  c->bitmask_stride = cluster_bitmask_stride(c->max_lights, c->cluster_count);
  if (c->gpu) {
    if (c->bitmask.gen) gpu_destroy_buffer(c->bitmask);
    if (c->tile_stats.gen) gpu_destroy_buffer(c->tile_stats);
    make_grid_buffers(c);
  }
  QN_LOG_INFO(CLUSTER_LOG, "cluster lights resized: %x%x% grid (% clusters)", c->tiles_x, c->tiles_y, c->z_slices,
              c->cluster_count);
}

void cluster_lights_gpu_destroy(ClusterLights* c) {
  if (c->gpu) {
    gpu_stream_buffer_destroy(&c->lights);
    GpuBuffer* buffers[4] = {&c->bounds, &c->bitmask, &c->tile_stats, &c->depth_range};
    for (GpuBuffer* b : buffers)
      if (b->gen) gpu_destroy_buffer(*b);
    GpuComputePipeline* programs[4] = {&c->bounds_pass, &c->assign_pass, &c->depth_range_pass,
                                       &c->depth_range_layered};
    for (GpuComputePipeline* p : programs)
      if (p->gen) gpu_destroy_compute_pipeline(*p);
  }
  Allocator* a = c->table.allocator;
  (void)a;  // the table lives in the owner's arena, freed with it
  // Later table writes then skip the stream buffer, and a second destroy does nothing.
  c->gpu = 0;
}

// ---- the light table ----------------------------------------------------------------------------

static b32 visible(const ClusterLights* c, const ClusterLight* l) {
  return l->enabled && (l->render_lists == 0 || (l->render_lists & c->render_lists));
}

// Rebuilds a slot's GPU record from the table. A hidden light is written as zeros and keeps its
// slot, so the other lights' bit positions in the bitmask do not shift.
static void write_gpu(ClusterLights* c, u32 slot) {
  const ClusterLight* l = &c->table.dense[slot];  // lights are never removed: dense index = slot
  ClusterGpuLight g = {};
  if (visible(c, l)) {
    g = l->light;
    // Scales the copy, never the table entry; otherwise repeated writes would compound the scale.
    g.intensity *= c->intensity_scale;
    if (l->has_area) {
      u32 index = c->max_lights + slot;
      if (c->gpu) gpu_stream_buffer_write(&c->lights, index, &l->area, 1);
      // For an area light, cone carries the index of its area record instead of an angle, negated
      // and offset by one. With max_lights 64, slot 5 stores its area at 69 and gets cone -70.
      g.cone = -(f32)(index + 1);
    }
  }
  // A negative radius marks any light with a nonzero cone, area lights included. fabsf makes the
  // sign independent of what the caller passed.
  if (g.cone != 0.0f) g.radius = -fabsf(g.radius);
  if (c->gpu) gpu_stream_buffer_write(&c->lights, slot, &g, 1);
}

// Gives HANDLE_ARRAY_NO_FREE_SLOT for a handle that is not live; the setters test for it and then
// do nothing.
static u32 slot_of(ClusterLights* c, u64 handle) {
  return handle_array_live_slot(&c->table, handle);
}

// Returns 0 when the table is full, without changing it. render_lists starts at 0, so a new light
// shows in all lists until a mask is set.
static u64 add(ClusterLights* c, const ClusterGpuLight* light, const ClusterGpuRectArea* area) {
  if (c->table.high_water >= c->max_lights) {
    QN_LOG_ERROR(CLUSTER_LOG, "cluster_lights_add: % lights already; refused", c->max_lights);
    return 0;
  }
  ClusterLight l = {};
  l.light = *light;
  if (area) l.area = *area, l.has_area = 1;
  l.enabled = 1;
  u64 h = handle_array_add(&c->table, l);
  // The low 32 bits of the handle are the slot.
  write_gpu(c, (u32)h);
  return h;
}

u64 cluster_lights_add(ClusterLights* c, const ClusterGpuLight* light) { return add(c, light, nullptr); }

// A null area becomes a zero rectangle, so the light is still an area light. In
// cluster_lights_update_rect a null area instead turns it into a plain one.
u64 cluster_lights_add_rect(ClusterLights* c, const ClusterGpuLight* light, const ClusterGpuRectArea* area) {
  static const ClusterGpuRectArea k_zero = {};
  return add(c, light, area ? area : &k_zero);
}

// Also turns an area light into a plain one, which is why has_area takes part in the unchanged
// test. Comparing bytes first saves an upload for lights that are set again every frame with the
// same values.
void cluster_lights_update(ClusterLights* c, u64 handle, const ClusterGpuLight* light) {
  u32 slot = slot_of(c, handle);
  if (slot == HANDLE_ARRAY_NO_FREE_SLOT) return;
  ClusterLight* l = &c->table.dense[slot];
  if (!l->has_area && !memcmp(&l->light, light, sizeof *light)) return;
  l->light = *light;
  l->has_area = 0;
  memset(&l->area, 0, sizeof l->area);
  write_gpu(c, slot);
}

void cluster_lights_update_rect(ClusterLights* c, u64 handle, const ClusterGpuLight* light,
                                const ClusterGpuRectArea* area) {
  u32 slot = slot_of(c, handle);
  if (slot == HANDLE_ARRAY_NO_FREE_SLOT) return;
  ClusterLight* l = &c->table.dense[slot];
  // Skips the upload only if the kind, the light and any area all match. The area test comes last
  // and is reached with a non-null area only when the light already has one.
  if (l->has_area == (area != nullptr) && !memcmp(&l->light, light, sizeof *light) &&
      (!area || !memcmp(&l->area, area, sizeof *area)))
    return;
  l->light = *light;
  if (area)
    l->area = *area;
  else
    memset(&l->area, 0, sizeof l->area);
  l->has_area = area != nullptr;
  write_gpu(c, slot);
}

void cluster_lights_set_light_render_lists(ClusterLights* c, u64 handle, u8 mask) {
  u32 slot = slot_of(c, handle);
  if (slot == HANDLE_ARRAY_NO_FREE_SLOT || c->table.dense[slot].render_lists == mask) return;
  c->table.dense[slot].render_lists = mask;
  write_gpu(c, slot);
}

// Disabling keeps the slot and the handle; the light can be shown again later with its stored
// values.
void cluster_lights_set_light_enabled(ClusterLights* c, u64 handle, u32 enabled) {
  u32 slot = slot_of(c, handle);
  if (slot == HANDLE_ARRAY_NO_FREE_SLOT || c->table.dense[slot].enabled == enabled) return;
  c->table.dense[slot].enabled = enabled;
  write_gpu(c, slot);
}

void cluster_lights_set_intensity_scale(ClusterLights* c, f32 scale) {
  // scale != scale is true only for NaN, which would spread into every light's intensity. The
  // scale is baked into each GPU record, so a real change rewrites the whole table.
  if (scale != scale || scale == c->intensity_scale) return;
  c->intensity_scale = scale;
  for (u32 i = 0; i < c->table.high_water; i++) write_gpu(c, i);
}

void cluster_lights_set_render_lists(ClusterLights* c, u8 mask) {
  if (mask == c->render_lists) return;
  c->render_lists = mask;
  for (u32 i = 0; i < c->table.high_water; i++)
    if (c->table.dense[i].render_lists) write_gpu(c, i);
}

QnClustersBlock cluster_lights_fill_params(const ClusterLights* c) {
  QnClustersBlock b = {};
  b.tiles_x = c->tiles_x;
  b.tiles_y = c->tiles_y;
  b.z_slices = c->z_slices;
  b.near = c->near;
  b.clamped_far = c->clamped_far;
  b.width = c->width;
  b.height = c->height;
  // Words in use now, not words reserved: with 40 lights this is 2, even if the stride has room
  // for 256. near and clamped_far stay 0 until the first cluster_lights_gpu_dispatch_view.
  b.words = div_up(cluster_lights_count(c), 32);
  b.scale = c->scale;
  b.bitmask_stride = c->bitmask_stride;
  return b;
}

GpuBuffer cluster_lights_light_buffer(ClusterLights* c) { return c->gpu ? gpu_stream_buffer_buffer(&c->lights) : GpuBuffer{}; }
GpuBuffer cluster_lights_bitmask_buffer(ClusterLights* c) { return c->bitmask; }

// ---- passes -------------------------------------------------------------------------------------

static b32 ready(GpuComputePipeline p) { return p.gen && gpu_compute_pipeline_status(p) == 1; }

// Optional pass that reduces scene depth to a range for tighter clusters. Run it before the
// dispatch that should use it. If it returns early, last_range_half is unchanged and no new range
// is announced.
void cluster_lights_gpu_depth_range(ClusterLights* c, const Camera* camera, GpuTexture depth) {
  if (!c->gpu || !camera || !depth.gen || cluster_lights_count(c) == 0) return;
  GpuTextureInfo info = {};
  u32 layers = gpu_get_texture_info(depth, &info) && info.layer_count >= 2 ? info.layer_count : 1;
  GpuComputePipeline p = layers == 1 ? c->depth_range_pass : c->depth_range_layered;
  if (!ready(p)) return;
  gpu_buffer_barrier(c->depth_range, GPU_STATE_STORAGE);
  gpu_apply_compute_pipeline(p);
  GpuComputeBindings b = {};
  b.uav_buffer_count = 1;
  b.uav_buffers[0] = c->depth_range;
  b.texture_count = 1;
  b.textures[0] = depth;
  gpu_apply_compute_bindings(&b);
  struct {
    u32 width, height;
    f32 near, far;
    u32 write_half, zero[3];
  } u = {c->width, c->height, camera->near_plane, camera->far_plane, c->write_half, {}};
  gpu_apply_compute_uniforms(0, &u, sizeof u);
  // One group covers 64x64 pixels, so 1920x1080 takes 30x17 groups, with one z layer per depth
  // layer.
  gpu_dispatch(div_up(c->width, 64), div_up(c->height, 64), layers);
  c->last_range_half = (i32)c->write_half;
  // Alternates between halves 0 and 1, so the next pass does not overwrite the half just handed
  // on.
  c->write_half ^= 1;
}

// Computes the assign pass's uniforms without touching the GPU or the system's state.
ClusterAssignParams cluster_assign_params(const ClusterLights* c, const Camera* camera, u32 view, i32 range_half) {
  ClusterAssignParams u = {};
  memcpy(u.view, camera->view, sizeof u.view);
  f32 near = camera->near_plane, view_far = camera->far_plane;
  f32 clamped = fminf(view_far, c->far);
  f32 n = fmaxf(near, 0.000001f);
  // Slices are spaced logarithmically: log2(depth) * scale + bias is 0 at the near plane and
  // z_slices at the clamped far. With near 0.1, far 1000 and 16 slices the scale is about 1.204
  // and the bias 4, so depth 1 starts slice 4. The 2n floor keeps the logarithm at 1 or more and
  // so avoids a division by zero.
  u.slice_scale = (f32)c->z_slices / log2f(fmaxf(clamped, 2.0f * n) / n);
  u.slice_bias = -log2f(n) * u.slice_scale;
  f32 t[4];
  camera_frustum_tangents(camera, camera->aspect, t);
  const f32 depths[2] = {near, view_far};
  for (u32 k = 0; k < 2; k++)
    for (u32 i = 0; i < 4; i++) {
      // Corners 0 to 3 lie on the near plane, 4 to 7 on the camera's own far plane, not the
      // clamped one. Bit 0 of i picks the x tangent, bit 1 the y tangent: corner 6 uses t[0] and
      // t[3] at the far depth. z is negative because view space looks down -z.
      f32* p = u.corners[k * 4 + i];
      p[0] = (i & 1 ? t[1] : t[0]) * depths[k];
      p[1] = (i & 2 ? t[3] : t[2]) * depths[k];
      p[2] = -depths[k];
      p[3] = 0.0f;
    }
  u.tiles_x = c->tiles_x;
  u.tiles_y = c->tiles_y;
  u.z_slices = c->z_slices;
  u.light_count = cluster_lights_count(c);
  u.near = near;
  u.view_far = view_far;
  u.words = div_up(u.light_count, 32);
  u.clamped_far = clamped;
  u.range_half = range_half;
  // Offset in words of this view's part of the bitmask; view 0 starts at 0.
  u.view_base = view * c->bitmask_stride;
  u.tile_size = c->tile_size;
  u.width = c->width;
  u.height = c->height;
  return u;
}

void cluster_lights_gpu_dispatch_view(ClusterLights* c, const Camera* camera, u32 view) {
  QN_ASSERT_MSG(view < c->view_count, "cluster_lights_gpu_dispatch_view: view past the system's view_count");
  // Stored before the early returns, so cluster_lights_fill_params has current planes even in a
  // frame without lights.
  c->near = camera->near_plane;
  c->view_far = camera->far_plane;
  c->clamped_far = fminf(c->view_far, c->far);
  i32 range_half = c->last_range_half;
  // A depth range serves one dispatch. A second view gets -1 unless another depth range pass ran
  // in between, and the range is used up even if this call returns early.
  c->last_range_half = -1;
  c->given_range_half = range_half;
  u32 count = cluster_lights_count(c);
  if (count == 0 || !c->gpu) return;
  GpuBuffer lights = gpu_stream_buffer_buffer(&c->lights);
  // Pending table writes have to reach the buffer before either pass reads it.
  gpu_stream_buffer_flush(&c->lights);
  gpu_buffer_barrier(lights, GPU_STATE_SHADER_READ);
  ClusterAssignParams u = cluster_assign_params(c, camera, view, range_half);
  if (!ready(c->bounds_pass) || !ready(c->assign_pass)) return;

  gpu_buffer_barrier(c->bounds, GPU_STATE_STORAGE);
  gpu_apply_compute_pipeline(c->bounds_pass);
  GpuComputeBindings b = {};
  b.srv_buffer_count = 1;
  b.srv_buffers[0] = lights;
  b.uav_buffer_count = 1;
  b.uav_buffers[0] = c->bounds;
  gpu_apply_compute_bindings(&b);
  struct {
    f32 view[16];
    u32 count, zero[3];
  } bu = {};
  memcpy(bu.view, camera->view, sizeof bu.view);
  bu.count = count;
  gpu_apply_compute_uniforms(0, &bu, sizeof bu);
  gpu_dispatch(div_up(count, 64), 1, 1);

  // The assign pass reads the bounds just written, so this transition must separate the two
  // dispatches.
  gpu_buffer_barrier(c->bounds, GPU_STATE_SHADER_READ);
  gpu_buffer_barrier(c->depth_range, GPU_STATE_SHADER_READ);
  gpu_buffer_barrier(c->bitmask, GPU_STATE_STORAGE);
  gpu_buffer_barrier(c->tile_stats, GPU_STATE_STORAGE);
  gpu_apply_compute_pipeline(c->assign_pass);
  b = {};
  b.srv_buffer_count = 3;
  b.srv_buffers[0] = lights;
  b.srv_buffers[1] = c->bounds;
  b.srv_buffers[2] = c->depth_range;
  b.uav_buffer_count = 2;
  b.uav_buffers[0] = c->bitmask;
  b.uav_buffers[1] = c->tile_stats;
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, &u, sizeof u);
  // One group per tile; the z slices are not part of the dispatch size.
  gpu_dispatch(c->tiles_x * c->tiles_y, 1, 1);
  // Leaves the bitmask readable for the shaders that look up lights per cluster.
  gpu_buffer_barrier(c->bitmask, GPU_STATE_SHADER_READ);
}
