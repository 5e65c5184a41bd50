// The clustered light grid: every local light of the scene (point, spot and rect) in one table,
// mirrored into a GPU light buffer, and once per frame and view assigned to the cells of a
// screen-space grid (tiles of `tile_size` pixels times `z_slices` depth slices spread
// logarithmically from the near plane to a far limit). The lit programs read, for a pixel's
// cluster, a bitmask of the lights that touch it. Three compute programs do the GPU work:
// `cluster_light_bounds`, `cluster_assign` and `cluster_depth_range`.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/rendering/camera.h"
#include "lib/handle.h"

#define CLUSTER_GPU_MAX_LIGHTS_LIMIT 2097120u
#define CLUSTER_GPU_MAX_Z_SLICES 32u

struct ClusterLightsDesc {
  Allocator* allocator;
  u32 width, height;
  f32 scale;
  u32 max_lights;  // 0: 64
  u32 tile_size;   // 0: 32
  u32 z_slices;    // 0: 16
  f32 far;         // <= 0: 1000
  u32 view_count;  // 0: 1
};

// One light as the GPU reads it (48 bytes). The radius is stored negated when `cone` is not 0.
struct ClusterGpuLight {
  f32 position[3];
  f32 radius;
  f32 color[3];  // linear
  f32 intensity;
  f32 axis[3];  // spot: unit direction × s; rect: unit direction; point: 0
  f32 cone;     // spot: 1 + cos(outer) × s; rect: -(GPU index of its area record + 1); point: 0
};
static_assert(sizeof(ClusterGpuLight) == 48, "a GPU light is 48 bytes");

// A rect light's shape, at GPU index max_lights + slot (48 bytes).
struct ClusterGpuRectArea {
  f32 right[3];
  f32 half_width;
  f32 up[3];
  f32 half_height;
  f32 barn_door_cos;
  f32 barn_door_length;
  f32 zero[2];
};
static_assert(sizeof(ClusterGpuRectArea) == 48, "a rect area record is 48 bytes");

struct ClusterLight {
  ClusterGpuLight light;  // unscaled intensity, radius not negated
  ClusterGpuRectArea area;
  u32 enabled;
  u32 has_area;
  u8 render_lists;
};

// `_QnClusters`, what the lit programs read (48 bytes; the last two words are the owner's).
struct QnClustersBlock {
  u32 tiles_x, tiles_y, z_slices;
  f32 near, clamped_far;
  u32 width, height;
  u32 words;  // words of light bits per cluster
  f32 scale;
  u32 bitmask_stride;
  u32 ltc_matrix_index, ltc_amplitude_index;
};
static_assert(sizeof(QnClustersBlock) == 48, "_QnClusters is 48 bytes");

// The assign pass's uniforms: 240 bytes, then the tile size and the render size, which place
// the tiles when they do not divide the image (256 bytes).
struct ClusterAssignParams {
  f32 view[16];
  f32 corners[8][4];
  u32 tiles_x, tiles_y, z_slices, light_count;
  f32 near, view_far;
  u32 words;
  f32 slice_scale, slice_bias, clamped_far;
  i32 range_half;
  u32 view_base;
  u32 tile_size, width, height, zero;
};
static_assert(sizeof(ClusterAssignParams) == 256, "the assign uniforms are 256 bytes");

struct ClusterLights {
  GpuStreamBuffer lights;
  GpuBuffer bounds, bitmask, tile_stats, depth_range;
  GpuComputePipeline bounds_pass, assign_pass, depth_range_pass, depth_range_layered;
  i32 last_range_half;
  i32 given_range_half;  // what the latest assign pass was given
  u32 write_half;
  HandleArray<ClusterLight> table;
  u32 max_lights;
  f32 intensity_scale;
  u8 render_lists;
  u32 tile_size, tiles_x, tiles_y, z_slices, cluster_count;
  u32 view_count;
  u32 bitmask_stride;
  u32 width, height;
  f32 scale, far;
  f32 near, view_far, clamped_far;
  b32 gpu;  // the GPU side exists
};

// Words of one view's section of the bitmask buffer.
u32 cluster_bitmask_stride(u32 max_lights, u32 cluster_count);
// Lights handed to the GPU: the high-water count of slots.
u32 cluster_lights_count(const ClusterLights* c);

void cluster_lights_gpu_init(ClusterLights* c, const ClusterLightsDesc* desc);
void cluster_lights_gpu_resize(ClusterLights* c, u32 width, u32 height, f32 scale);
void cluster_lights_gpu_dispatch_view(ClusterLights* c, const Camera* camera, u32 view);
void cluster_lights_gpu_depth_range(ClusterLights* c, const Camera* camera, GpuTexture depth);
void cluster_lights_gpu_destroy(ClusterLights* c);

u64 cluster_lights_add(ClusterLights* c, const ClusterGpuLight* light);
u64 cluster_lights_add_rect(ClusterLights* c, const ClusterGpuLight* light, const ClusterGpuRectArea* area);
void cluster_lights_update(ClusterLights* c, u64 handle, const ClusterGpuLight* light);
void cluster_lights_update_rect(ClusterLights* c, u64 handle, const ClusterGpuLight* light,
                                const ClusterGpuRectArea* area);
void cluster_lights_set_light_render_lists(ClusterLights* c, u64 handle, u8 mask);
void cluster_lights_set_light_enabled(ClusterLights* c, u64 handle, u32 enabled);
void cluster_lights_set_intensity_scale(ClusterLights* c, f32 scale);
void cluster_lights_set_render_lists(ClusterLights* c, u8 mask);

QnClustersBlock cluster_lights_fill_params(const ClusterLights* c);
GpuBuffer cluster_lights_light_buffer(ClusterLights* c);
GpuBuffer cluster_lights_bitmask_buffer(ClusterLights* c);

// The assign pass's uniforms for a view (what the dispatch sends; also the CPU's reference).
ClusterAssignParams cluster_assign_params(const ClusterLights* c, const Camera* camera, u32 view, i32 range_half);
