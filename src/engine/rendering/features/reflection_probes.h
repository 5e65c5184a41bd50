// The "qn_reflection_probes" feature: up to 64 local reflection probes. A probe's cube is
// prefiltered for increasing roughness into an octahedral tile of one shared atlas ("qn_probes")
// and projected onto order-2 spherical harmonics ("_QnProbeSh"); lit materials find the probes
// through `_QnProbes`. With no probe in use the feature holds its programs and does nothing.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/renderer_feature.h"

#define REFLECTION_PROBE_SLOTS 64
#define REFLECTION_PROBE_ATLAS_MAX 8192u

enum RendererReflectionProbeAmbient {
  RENDERER_REFLECTION_PROBE_AMBIENT_ENVIRONMENT = 0,
  RENDERER_REFLECTION_PROBE_AMBIENT_DISABLED = 1,
  RENDERER_REFLECTION_PROBE_AMBIENT_COLOR = 2,
};
enum RendererReflectionProbeUpdate {
  RENDERER_REFLECTION_PROBE_UPDATE_ONCE = 0,
  RENDERER_REFLECTION_PROBE_UPDATE_ALWAYS = 1,
};

// What `renderer_reflection_probes_add` takes (20 bytes; zero fields take the defaults).
struct RendererReflectionProbesDesc {
  u32 reflection_size;    // cube face size, a power of two >= 4; 256
  u32 max_probes;         // 64, at most 64, fewer when the atlas would pass 8192
  u32 prefilter_mips;     // roughness levels; 8, at most the cube's mip count
  u32 prefilter_samples;  // 32
  u32 faces_per_frame;    // 6
};
static_assert(sizeof(RendererReflectionProbesDesc) == 20, "the probes desc is 20 bytes");

struct RendererReflectionProbe {
  f32 position[3];
  f32 size[3];
  f32 origin_offset[3];
  f32 intensity;
  f32 fade;
  f32 blend_distance;
  f32 max_distance;
  f32 projection_size[3];
  u32 box_projection;
  u32 interior;
  u32 enable_shadows;
  u32 ambient_mode;
  f32 ambient_color[3];
  f32 ambient_color_energy;
  u32 cull_mask;
  u32 update_mode;
  GpuTexture source;
  f32 source_intensity;
  u32 in_use;
  u32 pending;
  u32 next_face;
  f32 capture_exposure;
  u32 captured;
  f32 exposure_at_capture;
  GpuTexture loaded_capture;
  f32 capture_pre_exposure;
};

// The atlas layout a desc gives. ok 0: refused (the reason is logged).
struct ReflectionProbeLayout {
  b32 ok;
  u32 reflection_size, max_probes, prefilter_mips, prefilter_samples, faces_per_frame;
  u32 full_mips, border, tile_size, grid, atlas_size;
};
ReflectionProbeLayout reflection_probe_layout(const RendererReflectionProbesDesc* desc);

// The roughness level `mip` of `mips` holds: the inverse of x = 1.7 r - 0.7 r^2.
f32 probe_roughness_for_mip(u32 mip, u32 mips);
// Importance samples the prefilter takes at a roughness.
u32 probe_prefilter_samples(u32 prefilter_samples, f32 roughness);

// `_QnProbes` (6176 bytes).
struct QnProbeRecord {
  f32 position[3];
  f32 blend_distance;
  f32 half_size[3];
  f32 intensity;
  f32 position_again[3];
  f32 exposure_at_capture;
  f32 projection_half[3];
  u32 flags;  // bit 0 captured, 1 box projection, 2 ambient colour, 3 ambient disabled
  f32 capture_centre[3];
  u32 slot;
  f32 ambient[3];  // linear colour x energy
  f32 visibility;  // 1 - clamp(fade, 0, 1)
};
static_assert(sizeof(QnProbeRecord) == 96, "a probe record is 96 bytes");
static_assert(offsetof(QnProbeRecord, flags) == 60 && offsetof(QnProbeRecord, slot) == 76 &&
                  offsetof(QnProbeRecord, visibility) == 92,
              "a probe record's fields sit where the lit programs read them");
struct QnProbesBlock {
  u32 count;
  u32 atlas_index;
  u32 grid;
  f32 max_mip;
  f32 tile_scale[2];
  f32 border_fraction;
  f32 inner_fraction;
  QnProbeRecord probes[REFLECTION_PROBE_SLOTS];
};
static_assert(sizeof(QnProbesBlock) == 6176 && offsetof(QnProbesBlock, probes) == 32 &&
                  offsetof(QnProbesBlock, inner_fraction) == 28,
              "the probes block is a 32-byte header and 64 records");

struct ReflectionProbesFeature {
  u32 feature_id;
  Allocator* allocator;
  ReflectionProbeLayout layout;
  RendererReflectionProbe probes[REFLECTION_PROBE_SLOTS];
  u32 dirty;
  u32 capture_all;
  u32 ready;
  GpuTexture atlas;
  u32 atlas_published;  // published as "qn_probes" once its first tile is finished
  GpuTexture scratch_cube;
  GpuBuffer sh;
  GpuRenderTarget face_target;  // one face drawn: RGBA16F colour, 32-bit float depth
  GpuPipeline background;
  GpuComputePipeline capture_load, oct_prefilter, sh_project, face_copy;
  GpuPipeline required_graphics[1];  // the copies the renderer waits on
  GpuComputePipeline required[4];
  QnProbesBlock block;
};

// The view-projection of cube face `face` seen from a probe's capture centre, rotation only
// (column-major, reversed depth from 0.01 to the probe's far plane): a direction d lands at
// (s, t) of the face, s right and t down, with clip = M (d, 0).
void reflection_probe_face_view_proj(const RendererReflectionProbe* probe, u32 face, f32 out[16]);

// Lists the probes in use whose fade is below 1, smallest influence volume first.
void reflection_probes_pack(const ReflectionProbesFeature* f, u32 atlas_index, QnProbesBlock* out);

// Test-only: fills slot `slot` (in use from then on) and marks the table for rebuilding; a probe
// with a loaded capture is finished from it, others owe one capture when updated once.
b32 reflection_probes_test_fill(RendererState* r, u32 slot, const RendererReflectionProbe* probe);
