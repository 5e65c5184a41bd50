// Ribbon trails: each trail keeps a short ring of samples that age and expire; every frame the
// lanes turn each trail's samples into smoothed, tapered ribbon vertices in a shared array that
// the main thread uploads. Points, cuts, clears and the tick run on the main thread.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_settings.h"
#include "lib/handle.h"
#include "lib/memory.h"
#include "lib/string_builder.h"

struct RendererState;
struct RendererPhaseContext;

struct TrailSystemDesc {
  RendererState* renderer;
  u32 max_trails;
  u32 points_per_trail;
  u32 max_samples_total;
  Allocator allocator;  // all zero: the system makes an arena of its own
  u8 render_lists;
  const char* name;
};

struct TrailDesc {
  u32 max_points;
  f32 min_distance;
  f32 life;
  u32 orientation;  // 0 camera-facing, 1 transported, 2 sample normals
  u32 uv_mode;
  f32 uv_length;
  f32 twist;
  u32 subdivisions;
  f32 width_scale_head;
  f32 width_scale_tail;
  b32 fade_over_age;
  f32 fade_start;
  GpuTexture albedo;
  GpuTexture albedo2;
  f32 layer2_weight;
  f32 depth_falloff;
  f32 tex_mul_add[4];
  f32 tex_mul_add2[4];
  f32 uv_scroll[2];
  f32 uv_scroll2[2];
  b32 closed;
  b32 additive;
  b32 multiply;
};

struct TrailSample {
  f32 position[3];
  f32 width;
  ColorF32 color;
  f32 normal[3];
  u32 segment_start;
  u32 loop;
};
static_assert(sizeof(TrailSample) == 52, "a trail sample is 52 bytes");

struct TrailVertex {
  f32 position[3];
  f32 u;
  f32 side[3];  // side vector × half width
  f32 zero;
  ColorF32 color;
};
static_assert(sizeof(TrailVertex) == 48, "a trail vertex is 48 bytes");

// The ribbon's end state carried from frame to frame and from run to run.
struct TrailEndState {
  f32 normal[3];
  f32 tangent[3];
  f32 side[3];
  b32 valid;
};

struct TrailTessParams {
  f32 camera[3];
  TrailEndState end;
  u32 orientation;
  u32 uv_mode;
  f32 uv_length;
  f32 twist;
  u32 subdivisions;
  f32 width_scale_head;
  f32 width_scale_tail;
};

struct Trail {
  TrailDesc desc;
  u32 capacity;
  TrailSample* samples;
  f32* ages;
  u32 count;
  TrailSample head;
  b32 head_valid;
  u32 first_vertex;
  u32 vertices_per_trail;
  u32 vertex_count;
  u64 material;
  u32 visible;
  TrailEndState end;
  f32 tex_mul_add[4];
  f32 tex_mul_add2[4];
  b32 cut_pending;
};

struct TrailSystem {
  Allocator allocator;
  Arena* own_arena;
  HandleArray<Trail> trails;
  GpuBuffer sample_buffer;
  TrailVertex* vertices;
  u32 max_samples_total;
  RendererState* renderer;
  u8 render_lists;
  String64Bytes name;
  u32 feature_id;
  u32 points_per_trail;
  u32 vertices_per_trail;
  u32 max_trails;
  u32 uploaded_vertices;  // vertices of the last upload
};

TrailSystem* trail_system_create(const TrailSystemDesc* desc);
void trail_system_destroy(TrailSystem* s);
u64 trail_create(TrailSystem* s, const TrailDesc* desc);
void trail_add_point(TrailSystem* s, u64 trail, const f32 position[3], f32 width, const ColorF32* color);
void trail_add_point_with_normal(TrailSystem* s, u64 trail, const f32 position[3], const f32 normal[3], f32 width,
                                 const ColorF32* color);
void trail_cut(TrailSystem* s, u64 trail);
void trail_clear(TrailSystem* s, u64 trail);
void trail_system_tick(TrailSystem* s, f32 dt);
// On every lane of the frame's group, after the frame's points.
void trail_system_update(TrailSystem* s, const Camera* camera);

// Drawing: each trail has a material of the renderer made from the built-in trail material and
// the embedded "trail" variants, with its blend (0 alpha, 1 additive, 2 multiply; multiply wins
// over additive). A trail is drawn when its material could be made; the feature draws each
// visible trail of two or more ribbon vertices in the transparent phase.
struct MaterialDesc;
struct ShaderVariantBlobAsset;
u32 trail_blend_of(const TrailDesc* desc);
// The built-in trail material: 19 words of properties, no pipeline (each trail fills its own).
const MaterialDesc* trail_material_desc();
struct PipelineShaderSet;
// The embedded "trail" variants by render mode and view count (renderer_pick_pipeline_shaders).
const PipelineShaderSet* trail_shader_variants();
// The trail's material made and its properties set; 0 (nothing set) when it cannot be made.
u64 trail_material_create(TrailSystem* s, Trail* t);
// Writes the trail's current tex_mul_add and tex_mul_add2 where they differ from the material's.
void trail_material_write_tex(TrailSystem* s, const Trail* t);
void trail_system_draw(TrailSystem* s, const RendererPhaseContext* ctx);
u32 trail_system_add_feature(TrailSystem* s, RendererState* r);
void trail_system_remove_feature(TrailSystem* s, RendererState* r);

// The tessellator: a run's ribbon and the splitting of samples into runs. Each returns the
// vertices written (at most room) and the last run's end state.
u32 trail_tessellate_run(const TrailSample* samples, u32 count, const TrailTessParams* params, TrailVertex* out,
                         u32 room, TrailEndState* end);
u32 trail_tessellate_runs(const TrailSample* samples, u32 count, const TrailTessParams* params, TrailVertex* out,
                          u32 room, TrailEndState* end);
// Point t in [0, 1) of the chordal Catmull-Rom segment from p1 to p2.
void trail_spline_point(const f32 p0[3], const f32 p1[3], const f32 p2[3], const f32 p3[3], f32 t, f32 out[3]);
f32 catmull_rom(f32 a, f32 b, f32 c, f32 d, f32 u);
