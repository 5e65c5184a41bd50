// The clouds module: parameters, the `_QnClouds` block, the noise volumes, the cloud shadow map,
// and the quarter-resolution march with its temporal resolve.
#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/features/clouds.h"

#include "engine/rendering/features/sky_atmosphere.h"

#include <math.h>
#include <string.h>

#include "engine/core/perf_stats.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Cloud layers are packed into one uniform block that the shadow, Beer shadow map and march
// shaders all receive. clouds_generate fills the noise textures once, when the asynchronously
// compiled pipelines are ready; clouds_update then builds the frame's block and draws the cloud
// shadow map. clouds_march_record reads that block, so it has to come after clouds_update, and it
// works only once clouds_march_configure has made the targets. It marches one pixel of each 4x4
// group into small images, resolves them with the history to full size, and keeps a copy as the
// next history.
#define CLOUDS_LOG "clouds"

// Layers 0 and 1 overlap, spanning 750 to 1400 and 1000 to 2200, and layer 2 lies at 7500 to 8000.
// Layer 3 copies the low layer but has height 0, which switches it off.
static const CloudsParams k_default_params = [] {
  CloudsParams p = {};
  const CloudLayerParams low = {750.0f, 650.0f, 0.2f, 1.0f, 1.0f, 1.0f, 0.35f, 0.6f, {0.0f, 0.0f, 0.75f, 0.25f}, 1};
  p.layers[0] = low;
  p.layers[1] = low;
  p.layers[1].altitude = 1000.0f;
  p.layers[1].height = 1200.0f;
  p.layers[2] = {7500.0f, 500.0f, 0.003f, 0.4f, 0.0f, 1.0f, 0.35f, 0.5f, {0.0f, 0.0f, 0.75f, 0.25f}, 0};
  p.layers[3] = low;
  p.layers[3].altitude = 0.0f;
  p.layers[3].height = 0.0f;
  p.layers[3].shadow = 0;
  p.coverage = 0.3f;
  p.scattering_coefficient = 1.0f;
  p.absorption_coefficient = 0.0f;
  p.weather_tile_size = 100000.0f;
  p.shape_tile_size = 3333.3333f;
  p.shape_detail_tile_size = 166.66667f;
  p.turbulence_tiles = 20.0f;
  p.turbulence_displacement = 350.0f;
  p.scatter_anisotropy[0] = 0.7f;
  p.scatter_anisotropy[1] = -0.2f;
  p.scatter_anisotropy[2] = 0.5f;
  p.sky_light_scale = 1.0f;
  p.ground_bounce_scale = 1.0f;
  p.multi_scattering_octaves = 8;
  p.powder_scale = 0.8f;
  p.powder_exponent = 150.0f;
  p.shadow_far = 50000.0f;
  return p;
}();

CloudsParams* clouds_default_params(CloudsParams* out) {
  *out = k_default_params;
  return out;
}

// clouds_build_block divides by these three sizes, so they must be above 0 before it runs. The
// test is written as "greater than 0, else replace", so a NaN is replaced as well.
void clouds_sanitize_params(CloudsParams* p) {
  struct Tile {
    f32* value;
    f32 fallback;
    const char* name;
  };
  const Tile tiles[] = {{&p->weather_tile_size, k_default_params.weather_tile_size, "weather_tile_size"},
                        {&p->shape_tile_size, k_default_params.shape_tile_size, "shape_tile_size"},
                        {&p->shape_detail_tile_size, k_default_params.shape_detail_tile_size, "shape_detail_tile_size"}};
  for (const Tile& t : tiles) {
    if (*t.value > 0.0f) continue;
    QN_LOG_WARN(CLOUDS_LOG, "clouds: % % is not above 0; using %", t.name, *t.value, t.fallback);
    *t.value = t.fallback;
  }
}

CloudsMarchSettings clouds_march_settings(u32 preset) {
  static const CloudsMarchSettings k_presets[4] = {
      {200, 100.0f, 1000.0f, 100000.0f, 1.01f, 0.0001f, 0.0001f, 0.1f, 1, 0, 100.0f, 2.0f, 2, 256, 25, 100.0f, 1000.0f, 1},
      {500, 50.0f, 1000.0f, 200000.0f, 1.01f, 0.0001f, 0.0001f, 0.01f, 2, 1, 100.0f, 2.0f, 3, 256, 50, 100.0f, 1000.0f, 1},
      {500, 50.0f, 1000.0f, 200000.0f, 1.01f, 0.00001f, 0.00001f, 0.01f, 2, 3, 100.0f, 2.0f, 3, 512, 50, 100.0f, 1000.0f,
       1},
      {500, 10.0f, 1000.0f, 200000.0f, 1.01f, 0.00001f, 0.00001f, 0.01f, 2, 3, 100.0f, 2.0f, 3, 1024, 50, 100.0f,
       1000.0f, 1},
  };
  // Presets beyond the table use the last row.
  return k_presets[preset < 4 ? preset : 3];
}

// Height alone decides whether a layer exists; the extent, the gaps, the density and the shadow
// casting all ask this.
static b32 layer_on(const CloudLayerParams* l) { return l->height > 0.0f; }

// Spans the layers that are on: the defaults give 750 to 8000. With none on, both ends are 0. The
// flag lets the first such layer set the range, so the initial zeros never count as an altitude.
void clouds_vertical_extent(const CloudsParams* p, f32* bottom, f32* top) {
  b32 any = 0;
  f32 lo = 0.0f, hi = 0.0f;
  for (u32 i = 0; i < 4; i++) {
    const CloudLayerParams* l = &p->layers[i];
    if (!layer_on(l)) continue;
    f32 b = l->altitude, t = l->altitude + l->height;
    lo = any ? fminf(lo, b) : b;
    hi = any ? fmaxf(hi, t) : t;
    any = 1;
  }
  *bottom = lo;
  *top = hi;
}

// Finds the empty height ranges between layers, lowest first. Four layers leave at most three
// gaps, and unused slots are set to 0..0. With the defaults the sorted bottoms are 750, 1000 and
// 7500; the second lies below the first top of 1400, so the only gap is 2200 to 7500.
u32 clouds_layer_gaps(const CloudsParams* p, f32 starts[3], f32 ends[3]) {
  f32 bottoms[4], tops[4];
  u32 n = 0;
  for (u32 i = 0; i < 4; i++) {
    const CloudLayerParams* l = &p->layers[i];
    if (!layer_on(l)) continue;
    // Insertion by bottom.
    u32 j = n++;
    for (; j > 0 && bottoms[j - 1] > l->altitude; j--) {
      bottoms[j] = bottoms[j - 1];
      tops[j] = tops[j - 1];
    }
    bottoms[j] = l->altitude;
    tops[j] = l->altitude + l->height;
  }
  u32 gaps = 0;
  for (u32 i = 1; i < n && gaps < 3; i++) {
    // The highest top so far is used, not the previous layer's, because a tall layer can reach
    // past one that starts above it. The comparison is strict, so layers that just touch leave no
    // gap.
    f32 running = tops[0];
    for (u32 k = 1; k < i; k++) running = fmaxf(running, tops[k]);
    if (bottoms[i] > running) {
      starts[gaps] = running;
      ends[gaps] = bottoms[i];
      gaps++;
    }
  }
  for (u32 i = gaps; i < 3; i++) starts[i] = ends[i] = 0.0f;
  return gaps;
}

// Picks which pixel of each 4x4 group is marched in frame f. Bits 0 and 2 of f make y, and bits 1
// and 3 make x xor y, so any 16 successive frames visit all 16 pixels once. The low bits move by
// two pixels first, which spreads early samples: frames 0 to 4 give (0,0), (2,2), (2,0), (0,2) and
// (1,1).
void clouds_subpixel(u32 f, u32* sx, u32* sy) {
  u32 y = ((f & 1u) << 1) | ((f >> 2) & 1u);
  *sy = y;
  *sx = y ^ (((f >> 3) & 1u) | (f & 2u));
}

// ---- GPU resources ------------------------------------------------------------------------------

// The detailed GPU profile times the feature's steps apart: the feature's zone is closed and
// the step's opened in its place.
static void step_zone(const char* name) {
  // With no scope open there would be nothing to end. Since one scope is closed for each one
  // opened, the caller's own closing call still matches, and it closes the last step's zone.
  if (perf_gpu_profile_level() != 2 || !perf_gpu_scope_is_open()) return;
  perf_gpu_scope_end();
  perf_gpu_scope_begin(name);
}

// Returns an empty handle without a device. The callers use kind 0 with depth 1 for flat images
// and kind 2 for volumes.
static GpuTexture make_storage(u32 kind, u32 format, u32 w, u32 h, u32 d, u32 mips) {
  if (!gpu_has_device()) return GpuTexture{};
  GpuStorageTextureDesc sd = {};
  sd.kind = kind;
  sd.format = format;
  sd.width = w;
  sd.height = h;
  sd.depth = d;
  sd.layers = 1;
  sd.mip_count = mips;
  return gpu_make_storage_texture(&sd);
}

static void destroy_compute(GpuComputePipeline* p) {
  if (p->gen) gpu_destroy_compute_pipeline(*p);
  *p = GpuComputePipeline{};
}

// Describes one compute program, so that make_program can build every pipeline here the same way.
// The counts must agree with what run_compute is given for that program.
struct CloudsProgram {
  const char* name;
  u32 uniform_size;
  u32 storage_format;
  u32 textures;
  b32 sh_buffer;
  // Marks the last texture slot as a depth texture.
  b32 depth_last;
  u32 group[3];
};

// These sizes are declared to the pipelines; the static asserts beside the matching structs keep
// both sides equal.
#define CLOUDS_MARCH_UNIFORMS 1024u
#define CLOUDS_SHADOW_UNIFORMS 480u
// The order is relied on by number: clouds_generate uses entries 0 to 4 and clouds_update uses 5,
// so a new program must not shift them.
static const CloudsProgram k_module_programs[CLOUDS_MODULE_PIPELINES] = {
    {"clouds_generate_shape", 16, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, 0, {4, 4, 4}},
    {"clouds_generate_detail", 16, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, 0, {4, 4, 4}},
    {"clouds_generate_weather", 16, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, 0, {8, 8, 1}},
    {"clouds_generate_turbulence", 16, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, 0, {4, 4, 1}},
    {"clouds_weather_mip", 16, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, 0, {8, 8, 1}},
    {"clouds_shadow", CLOUDS_SHADOW_UNIFORMS, GPU_TEXTURE_FORMAT_RGBA16F, 4, 0, 0, {8, 8, 1}},
};
// Seven textures with depth last: the inputs array in clouds_march_record follows this layout.
static const CloudsProgram k_march_program = {"clouds_march", CLOUDS_MARCH_UNIFORMS, GPU_TEXTURE_FORMAT_RGBA16F, 7, 1,
                                              1, {8, 8, 1}};
#define CLOUDS_BSM_UNIFORMS 736u
static const CloudsProgram k_bsm_program = {"clouds_bsm", CLOUDS_BSM_UNIFORMS, GPU_TEXTURE_FORMAT_RGBA16F, 4, 0, 0, {8, 8, 1}};
static const CloudsProgram k_resolve_program = {"clouds_resolve", 32, GPU_TEXTURE_FORMAT_RGBA16F, 3, 0, 0, {8, 1, 1}};

static GpuComputePipeline make_program(const CloudsProgram* p, u32 storage_images) {
  // The name and the six bytes of ".comp" with its terminator must fit in 64 bytes, which leaves
  // 58 characters for the name.
  char file[64];
  size_t n = strlen(p->name);
  memcpy(file, p->name, n);
  memcpy(file + n, ".comp", 6);
  const GpuShaderBlob* cs = gpu_has_device() ? gpu_shader_blob(file) : nullptr;
  if (!cs) return GpuComputePipeline{};
  GpuComputePipelineDesc d = {};
  d.name = p->name;
  d.cs_code = cs->code;
  d.cs_code_len = cs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, p->uniform_size, 0, 0, fnv1a32("_Params")};
  if (p->sh_buffer) {
    d.srv_buffers.count = 1;
    d.srv_buffers.items[0] = {GPU_STAGE_COMPUTE, 0, 1, 16, fnv1a32("_QnSkySh")};
  }
  d.storage_images.count = storage_images;
  for (u32 i = 0; i < storage_images; i++) {
    d.storage_images.items[i].binding = i;
    d.storage_images.items[i].format = p->storage_format;
  }
  d.texture_bindings.count = p->textures;
  for (u32 i = 0; i < p->textures; i++)
    d.texture_bindings.items[i] = {GPU_STAGE_COMPUTE, i, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  if (p->depth_last && p->textures) d.texture_bindings.items[p->textures - 1].is_depth = 1;
  // The noise and mip programs only write or load storage images, so they get no samplers.
  if (p->textures) {
    d.sampler_bindings.count = 2;
    d.sampler_bindings.items[0] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_LINEAR, 0, 0, 0};
    d.sampler_bindings.items[1] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_LINEAR_CLAMP, 1, 0, 0};
  }
  d.thread_group_x = p->group[0];
  d.thread_group_y = p->group[1];
  d.thread_group_z = p->group[2];
  // The handle can come back before compilation has finished, which is why all_ready checks the
  // status as well as the handle.
  d.compile_async = 1;
  return gpu_make_compute_pipeline(&d);
}

static GpuTexture make_shadow(u32 size) { return make_storage(0, GPU_TEXTURE_FORMAT_RGBA16F, size, size, 1, 1); }

// Overwrites the whole module without destroying anything, so call it on a new module or after
// clouds_module_destroy. The mip count and shadow size are set before the device check because the
// block is computed from them even without a GPU.
void clouds_module_init(CloudsModule* m) {
  *m = CloudsModule{};
  m->weather_mips = CLOUDS_WEATHER_MIPS;
  m->shadow_size = 512;
  if (!gpu_has_device()) return;
  // The weather chain reads the level above as a second storage image.
  for (u32 i = 0; i < CLOUDS_MODULE_PIPELINES; i++) m->pipelines[i] = make_program(&k_module_programs[i], i == 4 ? 2 : 1);
  m->shape = make_storage(2, GPU_TEXTURE_FORMAT_RGBA8, CLOUDS_SHAPE_SIZE, CLOUDS_SHAPE_SIZE, CLOUDS_SHAPE_SIZE, 1);
  m->shape_detail =
      make_storage(2, GPU_TEXTURE_FORMAT_RGBA8, CLOUDS_DETAIL_SIZE, CLOUDS_DETAIL_SIZE, CLOUDS_DETAIL_SIZE, 1);
  m->weather = make_storage(0, GPU_TEXTURE_FORMAT_RGBA8, CLOUDS_WEATHER_SIZE, CLOUDS_WEATHER_SIZE, 1, m->weather_mips);
  m->turbulence = make_storage(0, GPU_TEXTURE_FORMAT_RGBA8, CLOUDS_TURBULENCE_SIZE, CLOUDS_TURBULENCE_SIZE, 1, 1);
  m->shadow = make_shadow(m->shadow_size);
}

void clouds_module_destroy(CloudsModule* m) {
  renderer_destroy_texture(&m->shape);
  renderer_destroy_texture(&m->shape_detail);
  renderer_destroy_texture(&m->weather);
  renderer_destroy_texture(&m->turbulence);
  renderer_destroy_texture(&m->shadow);
  for (u32 i = 0; i < CLOUDS_MODULE_PIPELINES; i++) destroy_compute(&m->pipelines[i]);
  // Stops clouds_update and clouds_march_record from using the destroyed textures until the noise
  // is generated again.
  m->generated = 0;
}

void clouds_module_set_shadow_size(CloudsModule* m, u32 size) {
  // The same size still goes on to make a texture when a device exists but the handle is empty, so
  // an earlier failure is tried again.
  if (size == m->shadow_size && (m->shadow.gen || !gpu_has_device())) return;
  renderer_destroy_texture(&m->shadow);
  m->shadow_size = size;
  m->shadow = make_shadow(size);
}

static b32 all_ready(const GpuComputePipeline* p, u32 n) {
  for (u32 i = 0; i < n; i++)
    if (!p[i].gen || gpu_compute_pipeline_status(p[i]) != 1) return 0;
  return 1;
}

// Binds the storage images (in order from image 0), the sampled textures (from texture 0) and the
// uniforms, and dispatches; the caller places the barriers.
static void run_compute(GpuComputePipeline pipeline, const GpuStorageImageBinding* images, u32 image_count,
                        const GpuTexture* textures, u32 texture_count, const void* uniforms, u32 size, u32 gx, u32 gy,
                        u32 gz, GpuBuffer sh = GpuBuffer{}) {
  gpu_apply_compute_pipeline(pipeline);
  GpuComputeBindings b = {};
  // Only the march passes a buffer; the other programs leave the default empty handle and declare
  // no buffer slot.
  if (sh.gen) {
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = sh;
  }
  b.storage_image_count = image_count;
  for (u32 i = 0; i < image_count; i++) b.storage_images[i] = images[i];
  b.texture_count = texture_count;
  for (u32 i = 0; i < texture_count; i++) b.textures[i] = textures[i];
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, uniforms, size);
  gpu_dispatch(gx, gy, gz);
}

// Sixteen bytes, the uniform size of the five noise programs. The mip program reads the first word
// as its source level, not as a size.
struct SizeUniforms {
  u32 size, zero[3];
};

static void generate_one(CloudsModule* m, u32 program, GpuTexture target, u32 size, u32 gx, u32 gy, u32 gz) {
  // Only level 0 changes state, since that is the one level written. It ends readable by shaders.
  gpu_texture_barrier_range(target, 0, 1, GPU_STATE_STORAGE);
  const GpuStorageImageBinding image = {target, 0};
  SizeUniforms u = {size, {0, 0, 0}};
  run_compute(m->pipelines[program], &image, 1, nullptr, 0, &u, sizeof u, gx, gy, gz);
  gpu_texture_barrier_range(target, 0, 1, GPU_STATE_SHADER_READ);
}

// Meant to be called repeatedly: it returns quietly until every pipeline has compiled and the
// textures are ready, does the work once, and then returns at the flag.
void clouds_generate(CloudsModule* m) {
  if (m->generated || !all_ready(m->pipelines, CLOUDS_MODULE_PIPELINES)) return;
  if (!gpu_texture_is_ready(m->shape) || !gpu_texture_is_ready(m->shape_detail) || !gpu_texture_is_ready(m->weather) ||
      !gpu_texture_is_ready(m->turbulence))
    return;
  // The group counts here are written out, not derived. Times the group sizes in the table they
  // cover 128 texels a side for shape, 32 for detail, 128 for turbulence and 512 for weather, so
  // changing a size constant means changing them too.
  generate_one(m, 0, m->shape, CLOUDS_SHAPE_SIZE, 32, 32, 32);
  generate_one(m, 1, m->shape_detail, CLOUDS_DETAIL_SIZE, 8, 8, 8);
  generate_one(m, 3, m->turbulence, CLOUDS_TURBULENCE_SIZE, 32, 32, 1);
  generate_one(m, 2, m->weather, CLOUDS_WEATHER_SIZE, 64, 64, 1);
  // Each mip step binds both the level it reads and the level it writes as storage images, so the
  // whole chain goes into that state first.
  gpu_texture_barrier(m->weather, GPU_STATE_STORAGE);
  for (u32 j = 1; j < m->weather_mips; j++) {
    // Level j - 1's writes reach the reads of this step.
    gpu_texture_barrier_range(m->weather, j - 1, 1, GPU_STATE_SHADER_READ);
    gpu_texture_barrier_range(m->weather, j - 1, 1, GPU_STATE_STORAGE);
    const GpuStorageImageBinding images[2] = {{m->weather, j}, {m->weather, j - 1}};
    SizeUniforms u = {j - 1, {0, 0, 0}};
    u32 size = CLOUDS_WEATHER_SIZE >> j;
    // Rounds up to whole groups of 8: a 256 level needs 32 groups and a level of 4 still needs 1.
    u32 g = ((size ? size : 1) + 7) / 8;
    run_compute(m->pipelines[4], images, 2, nullptr, 0, &u, sizeof u, g, g, 1);
  }
  gpu_texture_barrier(m->weather, GPU_STATE_SHADER_READ);
  m->generated = 1;
  QN_LOG_INFO(CLOUDS_LOG, "clouds: noise volumes made (shape %^3, detail %^3, weather %^2 with % levels)",
              CLOUDS_SHAPE_SIZE, CLOUDS_DETAIL_SIZE, CLOUDS_WEATHER_SIZE, m->weather_mips);
}

// ---- the block ----------------------------------------------------------------------------------

static void camera_position(const RendererView* v, f32 ground_height, f32 out[3]) {
  // Adds the view's whole-number origin and its fractional position, then measures height from the
  // clouds' ground. A null view yields a zero position lowered by the ground height.
  for (u32 c = 0; c < 3; c++) out[c] = v ? (f32)v->origin[c] + v->position[c] : 0.0f;
  out[1] -= ground_height;
}

// A null march, one released to width 0 and one whose full-size image couldn't be made all count
// as absent. Callers can then pass null for "no march".
static b32 march_exists(const CloudsMarch* march) { return march && march->width && march->resolved.gen; }

// Rewrites the whole block and the shadow origin from the parameters and the frame. Missing
// textures get index 0. The tile sizes must already be above 0.
void clouds_build_block(CloudsModule* m, const CloudsParams* p, const CloudsMarch* march, const CloudsFrameInput* in) {
  QnCloudsBlock* b = &m->block;
  *b = QnCloudsBlock{};
  for (u32 i = 0; i < 4; i++) {
    const CloudLayerParams* l = &p->layers[i];
    b32 on = layer_on(l);
    b->layer_bottoms[i] = l->altitude;
    b->layer_tops[i] = l->altitude + l->height;
    // A layer that is off still gets its heights written, so zero density is what removes it.
    b->density_scales[i] = on ? l->density_scale : 0.0f;
    b->shape_amounts[i] = l->shape_amount;
    b->shape_detail_amounts[i] = l->shape_detail_amount;
    b->weather_exponents[i] = l->weather_exponent;
    b->shape_altering_biases[i] = l->shape_altering_bias;
    b->coverage_filter_widths[i] = l->coverage_filter_width;
    b->profile_exp_terms[i] = l->density_profile.exp_term;
    b->profile_exponents[i] = l->density_profile.exponent;
    b->profile_linear_terms[i] = l->density_profile.linear_term;
    b->profile_constant_terms[i] = l->density_profile.constant_term;
    b->shadow_layer_mask[i] = on && l->shadow ? 1.0f : 0.0f;
  }
  f32 starts[3], ends[3];
  clouds_layer_gaps(p, starts, ends);
  // Twelve bytes are three floats, as in the other copies of this length here.
  memcpy(b->min_interval_heights, starts, 12);
  memcpy(b->max_interval_heights, ends, 12);
  memcpy(b->scatter_anisotropy, p->scatter_anisotropy, 12);
  memcpy(b->sun_direction, in->sun_direction, 12);
  b->planet_radius = in->planet_radius;
  f32 cam[3];
  camera_position(in->view, p->ground_height, cam);
  b->camera_position[0] = cam[0];
  // The height is held at least 1 above the ground and then counted from the planet's centre: with
  // a radius of 6360000, a camera 5 below ground becomes 6360001.
  b->camera_position[1] = fmaxf(cam[1], 1.0f) + in->planet_radius;
  b->camera_position[2] = cam[2];
  b->coverage = p->coverage;
  memcpy(b->sun_color, in->sun_color, 12);
  b->scattering_coefficient = p->scattering_coefficient;
  for (u32 c = 0; c < 3; c++) {
    b->shape_repeat[c] = 1.0f / p->shape_tile_size;
    b->shape_detail_repeat[c] = 1.0f / p->shape_detail_tile_size;
  }
  b->absorption_coefficient = p->absorption_coefficient;
  b->turbulence_displacement = p->turbulence_displacement;
  clouds_vertical_extent(p, &b->min_height, &b->max_height);
  b->weather_repeat[0] = b->weather_repeat[1] = 1.0f / p->weather_tile_size;
  // The offset is a fraction of a tile and runs against the wind: wind 10 after 100 seconds on a
  // 100000 tile gives -0.01.
  for (u32 c = 0; c < 2; c++) b->weather_offset[c] = p->wind[c] * (-in->time / p->weather_tile_size);
  b->turbulence_tiles[0] = b->turbulence_tiles[1] = p->turbulence_tiles;
  b->sky_light_scale = p->sky_light_scale;
  b32 marched = march_exists(march);
  // Mode 2 tells shaders that clouds_idx below holds a resolved image; in mode 1 that index is
  // just 0.
  b->clouds_mode = marched ? 2u : 1u;
  b->weather_idx = m->weather.gen ? gpu_get_texture_srv_index(m->weather) : 0;
  b->shadow_idx = m->shadow.gen ? gpu_get_texture_srv_index(m->shadow) : 0;
  f32 h = 0.0f, proj_y = 0.0f;
  if (in->view) {
    h = marched ? (f32)march->height : (f32)in->view->height;
    proj_y = fabsf(in->view->proj[5]);
  }
  // The angle one pixel covers vertically, from the height actually marched. A 60 degree view has
  // proj[5] of about 1.732, so 1080 rows give about 0.00107 radians. The sign is dropped because a
  // projection may flip y, and without a usable view the angle is 0.
  b->pixel_angle = h > 0.0f && proj_y > 0.0f ? 2.0f / (h * proj_y) : 0.0f;
  b->weather_texels = (f32)CLOUDS_WEATHER_SIZE;
  b->ground_bounce_scale = p->ground_bounce_scale;
  b->multi_scattering_octaves = p->multi_scattering_octaves;
  b->clouds_idx = marched ? gpu_get_texture_srv_index(march->resolved) : 0;
  // The map spans 16384 units, twice the half extent of 8192 used below. Its origin moves only in
  // whole texels, so shadow edges don't crawl as the camera drifts: at size 512 a texel is 32
  // units, and a camera at 100 snaps to 96.
  f32 unit = 16384.0f / (f32)(m->shadow_size ? m->shadow_size : 512);
  m->shadow_origin_x = floorf(cam[0] / unit) * unit;
  m->shadow_origin_z = floorf(cam[2] / unit) * unit;
}

struct CloudShadowUniforms {
  QnCloudsBlock block;
  f32 origin_x, origin_z, half_extent;
  u32 size, use_bsm, texel_metres, zero[2];
};
static_assert(sizeof(CloudShadowUniforms) == CLOUDS_SHADOW_UNIFORMS, "the cloud shadow uniforms are 480 bytes");

// Call once a frame after clouds_generate and before the march is recorded. The block is built
// even when the shadow texture isn't ready yet, so the march can still go ahead.
void clouds_update(CloudsModule* m, const CloudsParams* p, const CloudsMarch* march, const CloudsFrameInput* in) {
  if (!m->generated) return;
  clouds_build_block(m, p, march, in);
  if (!gpu_texture_is_ready(m->shadow)) return;
  CloudShadowUniforms u = {};
  u.block = m->block;
  u.origin_x = m->shadow_origin_x;
  u.origin_z = m->shadow_origin_z;
  u.half_extent = 8192.0f;
  u.size = m->shadow_size;
  // Whether this frame's march draws the Beer shadow map. The pass binds the noise alone and
  // marches the sun's ray through the shadow-casting layers itself either way.
  u.use_bsm = march_exists(march) && march->settings.bsm_enabled ? 1u : 0u;
  u.texel_metres = 32;
  gpu_texture_barrier(m->shadow, GPU_STATE_STORAGE);
  const GpuStorageImageBinding image = {m->shadow, 0};
  // Slots 0 to 3 hold the same four textures, in the same order, for the shadow, Beer shadow map
  // and march programs.
  const GpuTexture noise[4] = {m->weather, m->shape, m->shape_detail, m->turbulence};
  u32 g = (m->shadow_size + 7) / 8;
  step_zone("c.clouds_shadow");
  run_compute(m->pipelines[5], &image, 1, noise, 4, &u, sizeof u, g, g, 1);
  gpu_texture_barrier(m->shadow, GPU_STATE_SHADER_READ);
}

// Copies from the block, so it describes whichever frame clouds_update built last.
QnCloudShadowBlock clouds_shadow_uniforms(const CloudsModule* m) {
  QnCloudShadowBlock s = {};
  memcpy(s.sun_direction, m->block.sun_direction, 12);
  s.enabled = 1;
  s.shadow_origin_x = m->shadow_origin_x;
  s.shadow_origin_z = m->shadow_origin_z;
  // Must stay the inverse of the half extent that clouds_update hands to the shadow pass, or
  // lookups would land at the wrong scale.
  s.inverse_half_extent = 1.0f / 8192.0f;
  s.shadow_idx = m->block.shadow_idx;
  s.min_height = m->block.min_height;
  s.max_height = m->block.max_height;
  return s;
}

// ---- the march ----------------------------------------------------------------------------------

void clouds_march_release(CloudsMarch* march) {
  renderer_destroy_texture(&march->march_a);
  renderer_destroy_texture(&march->march_b);
  renderer_destroy_texture(&march->resolved);
  renderer_destroy_texture(&march->history);
  renderer_destroy_texture(&march->bsm);
  // A map made later has unknown contents, so it must not be taken for one already drawn empty.
  march->bsm_clear = 0;
  // Zero width makes march_exists false, which turns off the march and the clouds image index.
  march->width = march->height = 0;
  march->history_valid = 0;
}

void clouds_march_destroy(CloudsMarch* march) {
  // Release frees only what depends on size. The pipelines, the fallback depth and the zero buffer
  // survive resizes and are freed here alone.
  clouds_march_release(march);
  destroy_compute(&march->march);
  destroy_compute(&march->bsm_pipeline);
  destroy_compute(&march->resolve);
  if (march->fallback_depth.gen) gpu_destroy_render_target(march->fallback_depth);
  march->fallback_depth = GpuRenderTarget{};
  if (march->zero_sky_sh.gen) gpu_destroy_buffer(march->zero_sky_sh);
  march->zero_sky_sh = GpuBuffer{};
}

// The next recorded frame then ignores the history image, as after a camera cut.
void clouds_march_reset(CloudsMarch* march) { march->history_valid = 0; }

void clouds_march_configure(CloudsMarch* march, u32 width, u32 height, const CloudsMarchSettings* settings) {
  // The targets follow the size and the Beer shadow map's shape; any other change of the
  // settings only drops the history.
  b32 reshaped = settings && (settings->bsm_cascades != march->settings.bsm_cascades ||
                              settings->bsm_resolution != march->settings.bsm_resolution);
  // The comparison has to come before the copy on the next line, or it would always find the
  // settings equal.
  if (settings && memcmp(settings, &march->settings, sizeof *settings) != 0) march->history_valid = 0;
  if (settings) march->settings = *settings;
  // Nothing to do when the shape and size hold and the targets exist. Width 0 means the march is
  // off and needs no targets; otherwise an empty resolved handle leads to another attempt.
  if (!reshaped && width == march->width && height == march->height && (width == 0 || march->resolved.gen)) return;
  clouds_march_release(march);
  if (!width || !height || !gpu_has_device()) return;
  // Made the first time the march gets a real size, so a march that is never used costs no
  // pipelines.
  if (!march->march.gen) {
    march->march = make_program(&k_march_program, 2);
    march->resolve = make_program(&k_resolve_program, 1);
    march->bsm_pipeline = make_program(&k_bsm_program, 1);
    GpuRenderTargetDesc rd = {};
    rd.name = "clouds fallback depth";
    rd.width = rd.height = 1;
    // This 1x1 target fills the march's depth slot on frames without a scene depth.
    rd.depth_only = 1;
    rd.needs_depth = 1;
    rd.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    march->fallback_depth = gpu_make_render_target(&rd);
    march->zero_sky_sh = sky_zero_sh_buffer("clouds zero sky SH");
  }
  // Rounds up so the last partial 4x4 group gets a texel too: a width of 1921 gives 481.
  u32 qw = (width + 3) / 4, qh = (height + 3) / 4;
  march->march_a = make_storage(0, GPU_TEXTURE_FORMAT_RGBA16F, qw, qh, 1, 1);
  march->march_b = make_storage(0, GPU_TEXTURE_FORMAT_RGBA16F, qw, qh, 1, 1);
  march->resolved = make_storage(0, GPU_TEXTURE_FORMAT_RGBA16F, width, height, 1, 1);
  march->history = make_storage(0, GPU_TEXTURE_FORMAT_RGBA16F, width, height, 1, 1);
  // The cascades sit side by side in one image, so four at 512 make it 2048x512. With none, a 1x1
  // image is made instead, because the march binds this texture in every case.
  u32 n = march->settings.bsm_cascades < 4 ? march->settings.bsm_cascades : 4, res = march->settings.bsm_resolution;
  march->bsm = n && res ? make_storage(0, GPU_TEXTURE_FORMAT_RGBA16F, n * res, res, 1, 1)
                        : make_storage(0, GPU_TEXTURE_FORMAT_RGBA16F, 1, 1, 1, 1);
  march->width = width;
  march->height = height;
  march->history_valid = 0;
}

// The fields must match the shader's layout exactly. Each three-float vector is followed by one
// scalar, which keeps every vector on a 16-byte boundary, so insert new fields in whole groups of
// four words. The assert checks only the total size, not the order.
struct CloudsMarchUniforms {
  QnCloudsBlock block;
  f32 inv_view_proj[16];
  f32 prev_view_proj[16];
  f32 cascades[4][16];
  f32 cascade_far[4];
  f32 camera_forward[3];
  f32 depth_scale;
  f32 ambient[3];
  f32 depth_offset;
  f32 sh_scale[3];
  u32 cascade_count;
  f32 aerial_scale[3];
  f32 aerial_km_per_slice;
  u32 full_size[2];
  u32 sx, sy;
  u32 max_iterations;
  f32 min_step, max_step, max_distance;
  f32 step_growth, density_epsilon, light_epsilon, transmittance_cutoff;
  u32 light_samples, shadow_samples;
  f32 min_secondary_step, secondary_step_growth;
  f32 powder_scale, powder_exponent, top_radius, zero0;
  u32 scene_depth_present, frame_index;
  f32 thirty_two, zero1;
  f32 ambient_overcast[4];
};
static_assert(sizeof(CloudsMarchUniforms) == CLOUDS_MARCH_UNIFORMS, "the march uniforms are 1024 bytes");

// Eight words, matching the 32 bytes declared for the resolve program.
struct CloudsResolveUniforms {
  u32 width, height, sx, sy;
  f32 two;
  u32 history;
  u32 zero[2];
};

// The view-projection moved to the view's integer origin: row 3 takes the fractional position.
static void view_proj_at_origin(const RendererView* v, f32 out[16]) {
  const f32* m = v->view_proj_unjittered;
  memcpy(out, m, 12 * sizeof(f32));
  f32 fx = v->position[0], fy = v->position[1], fz = v->position[2];
  for (u32 c = 0; c < 4; c++) out[12 + c] = m[4 + c] * fy + m[c] * fx + m[8 + c] * fz + m[12 + c];
}

// Builds two axes perpendicular to the light. The helper axis is y unless the sun is within about
// 8 degrees of vertical, where the cross product would shrink towards zero, and then it is z. A
// sun straight up gives right (-1, 0, 0) and up (0, 0, 1). If the length is still zero, right
// falls back to x.
void clouds_bsm_basis(const f32 sun[3], f32 right[3], f32 up[3]) {
  const f32 axis[3] = {0.0f, fabsf(sun[1]) > 0.99f ? 0.0f : 1.0f, fabsf(sun[1]) > 0.99f ? 1.0f : 0.0f};
  // The light travels along f = -sun; right = f x axis, up = right x f.
  const f32 f[3] = {-sun[0], -sun[1], -sun[2]};
  f32 r[3] = {f[1] * axis[2] - f[2] * axis[1], f[2] * axis[0] - f[0] * axis[2], f[0] * axis[1] - f[1] * axis[0]};
  f32 len = sqrtf(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  for (u32 c = 0; c < 3; c++) right[c] = len > 0.0f ? r[c] / len : (c == 0 ? 1.0f : 0.0f);
  up[0] = right[1] * f[2] - right[2] * f[1];
  up[1] = right[2] * f[0] - right[0] * f[2];
  up[2] = right[0] * f[1] - right[1] * f[0];
}

// Splits the view's depth range into slices and fits one light-aligned square map around each. The
// camera height includes the planet's radius, so the sums are done in doubles to keep the small
// offsets.
void clouds_bsm_cascades(const RendererView* v, const f32 camera[3], const f32 sun[3], f32 shadow_far, u32 cascades,
                         u32 resolution, f32 matrices[4][16], f32 far[4]) {
  // Unused cascades stay zero, and with no cascades at all the caller still gets cleared arrays.
  memset(matrices, 0, sizeof(f32) * 64);
  memset(far, 0, sizeof(f32) * 4);
  u32 n = cascades < 4 ? cascades : 4;
  if (!n || !resolution) return;
  f32 right[3], up[3];
  clouds_bsm_basis(sun, right, up);
  // Near is kept positive and far at least twice near, so the power below has a valid ratio and no
  // slice is empty.
  f64 near = fmax((f64)v->near_plane, 0.01), far_all = fmax((f64)shadow_far, 2.0 * near);
  const f32 tx[2] = {v->tan_left, v->tan_right}, ty[2] = {v->tan_bottom, v->tan_top};
  f64 start = near;
  for (u32 i = 0; i < n; i++) {
    f64 k = (f64)(i + 1) / n;
    // Blends a logarithmic split with an even one, 60 to 40. With near 1, far 50000 and four
    // cascades, the first end is 0.6 * 14.95 + 0.4 * 12500.75, about 5009. At the last cascade
    // both terms reach far.
    f64 end = 0.6 * near * pow(far_all / near, k) + 0.4 * (near + (far_all - near) * k);
    far[i] = (f32)end;
    // The slice's eight corners, their bounding sphere (centre at their mean).
    f64 corners[8][3], centre[3] = {0, 0, 0};
    for (u32 c = 0; c < 8; c++) {
      // Bit 2 of the corner number picks the far plane, bit 0 the left or right edge and bit 1 the
      // bottom or top.
      f64 d = c & 4 ? end : start;
      for (u32 a = 0; a < 3; a++) {
        corners[c][a] = camera[a] + d * (v->forward[a] + v->right[a] * tx[c & 1] + v->up[a] * ty[(c >> 1) & 1]);
        centre[a] += corners[c][a] / 8.0;
      }
    }
    f64 radius = 0.0;
    for (u32 c = 0; c < 8; c++) {
      f64 dx = corners[c][0] - centre[0], dy = corners[c][1] - centre[1], dz = corners[c][2] - centre[2];
      radius = fmax(radius, sqrt(dx * dx + dy * dy + dz * dz));
    }
    // Keeps the divisions by the texel size and the radius well away from zero.
    radius = fmax(radius, 1.0);
    // Whole texels of the sphere's diameter: the centre moves across the map in texel steps.
    f64 texel = 2.0 * radius / resolution;
    f64 cx = centre[0] * right[0] + centre[1] * right[1] + centre[2] * right[2];
    f64 cy = centre[0] * up[0] + centre[1] * up[1] + centre[2] * up[2];
    // The sphere's radius doesn't change as the camera turns, so the texel size holds and snapping
    // keeps the map steady. With radius 1024 and resolution 512 a texel is 4, and a centre at 1001
    // moves back to 1000.
    f64 sx = floor(cx / texel) * texel - cx, sy = floor(cy / texel) * texel - cy;
    for (u32 a = 0; a < 3; a++) centre[a] += right[a] * sx + up[a] * sy;
    // Rows: x = right . (p - c) / radius, y = up . (p - c) / radius, z = -sun . (p - c) / 1000.
    f32* m = matrices[i];
    const f32* rows[3] = {right, up, sun};
    const f64 scale[3] = {1.0 / radius, 1.0 / radius, -1.0 / 1000.0};
    for (u32 row = 0; row < 3; row++) {
      f64 t = 0.0;
      for (u32 a = 0; a < 3; a++) {
        // Each axis is spread over elements row, row + 4 and row + 8, with its translation at 12 +
        // row, so the centre maps to zero.
        m[a * 4 + row] = (f32)(rows[row][a] * scale[row]);
        t -= rows[row][a] * scale[row] * centre[a];
      }
      m[12 + row] = (f32)t;
    }
    m[15] = 1.0f;
    start = end;
  }
}

struct CloudsBsmUniforms {
  QnCloudsBlock block;
  f32 inverse[4][16];
  u32 cascades, resolution;
  f32 top_radius, bottom_radius;
  u32 iterations;
  f32 min_step, max_step, two;
};
static_assert(sizeof(CloudsBsmUniforms) == CLOUDS_BSM_UNIFORMS, "the Beer shadow map uniforms are 736 bytes");

// The Beer shadow map of the shadow-casting layers: per texel of each cascade, where along the
// light the clouds begin, their mean extinction and their whole optical depth.
static void record_bsm(CloudsModule* m, CloudsMarch* march, const CloudsParams* p, u32 cascades) {
  // Called only with at least one cascade, after clouds_bsm_cascades has filled the matrices that
  // are inverted here.
  const CloudsMarchSettings& s = march->settings;
  CloudsBsmUniforms u = {};
  u.block = m->block;
  for (u32 i = 0; i < cascades; i++) mat4_inverse(u.inverse[i], march->cascade_matrices[i]);
  // Only layers that cast shadows count, so the height range can be narrower than the block's.
  b32 any = 0;
  f32 bottom = 0.0f, top = 0.0f;
  for (u32 i = 0; i < 4; i++) {
    const CloudLayerParams* l = &p->layers[i];
    if (!layer_on(l) || !l->shadow) continue;
    bottom = any ? fminf(bottom, l->altitude) : l->altitude;
    top = any ? fmaxf(top, l->altitude + l->height) : l->altitude + l->height;
    any = 1;
  }
  // When the last caster goes, the map is drawn once more to empty it and then left alone until a
  // caster returns.
  if (!any && march->bsm_clear) return;
  u.cascades = cascades;
  u.resolution = s.bsm_resolution;
  u.top_radius = m->block.planet_radius + top;
  u.bottom_radius = m->block.planet_radius + fminf(bottom, top);
  u.iterations = s.bsm_iterations;
  u.min_step = s.bsm_min_step;
  u.max_step = s.bsm_max_step;
  u.two = 2.0f;
  step_zone("c.clouds_bsm");
  gpu_texture_barrier(march->bsm, GPU_STATE_STORAGE);
  const GpuStorageImageBinding image = {march->bsm, 0};
  const GpuTexture noise[4] = {m->weather, m->shape, m->shape_detail, m->turbulence};
  // The width covers all cascades in one dispatch: four at 512 are 2048 texels, or 256 groups.
  run_compute(march->bsm_pipeline, &image, 1, noise, 4, &u, sizeof u, (cascades * s.bsm_resolution + 7) / 8,
              (s.bsm_resolution + 7) / 8, 1);
  gpu_texture_barrier(march->bsm, GPU_STATE_SHADER_READ);
  march->bsm_drawn++;
  march->bsm_clear = !any;
}

// Returns 0 without touching the history or frame index when the targets, noise, view or pipelines
// aren't ready. It reads the block and camera that clouds_update left in the module.
b32 clouds_march_record(CloudsModule* m, CloudsMarch* march, const CloudsParams* p, const CloudsMarchInput* in) {
  if (!march_exists(march) || !m->generated || !in->view) return 0;
  const GpuComputePipeline pipes[3] = {march->march, march->resolve, march->bsm_pipeline};
  if (!all_ready(pipes, 3)) return 0;
  const RendererView* v = in->view;
  const CloudsMarchSettings& s = march->settings;
  u32 cascades = s.bsm_enabled && s.bsm_resolution ? (s.bsm_cascades < 4 ? s.bsm_cascades : 4) : 0;
  // Called even when the Beer shadow map is off: zero cascades clear the matrices and distances
  // that are copied into the uniforms.
  clouds_bsm_cascades(v, m->block.camera_position, m->block.sun_direction, p->shadow_far, cascades,
                      s.bsm_resolution, march->cascade_matrices, march->cascade_far);
  if (cascades) record_bsm(m, march, p, cascades);
  u32 sx, sy;
  // The frame index advances only on recorded frames, so skipped frames don't leave holes in the
  // 16-pixel cycle.
  clouds_subpixel(march->frame_index, &sx, &sy);

  CloudsMarchUniforms u = {};
  u.block = m->block;
  mat4_inverse(u.inv_view_proj, v->view_proj_unjittered);
  f32 current[16];
  view_proj_at_origin(v, current);
  b32 history = march->history_valid && !v->history_reset;
  // Without usable history the current matrix doubles as the previous one, so reprojection sees no
  // motion. The stored matrix is replaced only after this read.
  memcpy(u.prev_view_proj, history ? march->prev_view_proj : current, sizeof current);
  memcpy(march->prev_view_proj, current, sizeof current);
  memcpy(u.camera_forward, v->forward, 12);
  u.depth_scale = v->proj[10];
  u.depth_offset = v->proj[14];
  memcpy(u.ambient, in->ambient, 12);
  // The scale stays zero when there is no sky buffer, matching the zero buffer bound in its place
  // below.
  if (in->sky_sh.gen) memcpy(u.sh_scale, in->sun_color, 12);
  if (in->aerial.gen) memcpy(u.aerial_scale, in->sun_color, 12);
  u.aerial_km_per_slice = 4.0f;
  memcpy(u.cascades, march->cascade_matrices, sizeof u.cascades);
  memcpy(u.cascade_far, march->cascade_far, sizeof u.cascade_far);
  u.cascade_count = cascades;
  u.full_size[0] = march->width;
  u.full_size[1] = march->height;
  u.sx = sx;
  u.sy = sy;
  u.max_iterations = s.max_iterations;
  u.min_step = s.min_step;
  u.max_step = s.max_step;
  u.max_distance = s.max_distance;
  u.step_growth = s.step_growth;
  u.density_epsilon = s.density_epsilon;
  u.light_epsilon = s.light_epsilon;
  u.transmittance_cutoff = s.transmittance_cutoff;
  u.light_samples = s.light_samples;
  u.shadow_samples = s.shadow_samples;
  u.min_secondary_step = s.min_secondary_step;
  u.secondary_step_growth = s.secondary_step_growth;
  u.powder_scale = p->powder_scale;
  u.powder_exponent = p->powder_exponent;
  u.top_radius = m->block.planet_radius + m->block.max_height;
  u.scene_depth_present = in->scene_depth.gen ? 1u : 0u;
  u.frame_index = march->frame_index;
  u.thirty_two = 32.0f;
  memcpy(u.ambient_overcast, p->ambient_overcast, 16);

  step_zone("c.clouds_march");
  gpu_texture_barrier(march->march_a, GPU_STATE_STORAGE);
  gpu_texture_barrier(march->march_b, GPU_STATE_STORAGE);
  // The slot has to hold some depth texture even when scene_depth_present is 0.
  GpuTexture depth = in->scene_depth.gen ? in->scene_depth : gpu_get_render_target_depth(march->fallback_depth);
  gpu_texture_barrier(depth, GPU_STATE_SHADER_READ);
  const GpuStorageImageBinding targets[2] = {{march->march_a, 0}, {march->march_b, 0}};
  // When no aerial texture is given, the turbulence texture fills its slot and the zero
  // aerial_scale goes with it.
  const GpuTexture inputs[7] = {m->weather,    m->shape, m->shape_detail,
                                m->turbulence, march->bsm,   in->aerial.gen ? in->aerial : m->turbulence,
                                depth};
  // Rounds up twice, to quarter-size texels and then to groups of 8: 1920x1080 gives 480x270 and
  // 60x34 groups.
  u32 qw = (march->width + 3) / 4, qh = (march->height + 3) / 4;
  run_compute(march->march, targets, 2, inputs, 7, &u, sizeof u, (qw + 7) / 8, (qh + 7) / 8, 1,
              in->sky_sh.gen ? in->sky_sh : march->zero_sky_sh);
  gpu_texture_barrier(march->march_a, GPU_STATE_SHADER_READ);
  // Both marched images are inputs of the resolve, so their writes must be finished and readable
  // before it starts.
  gpu_texture_barrier(march->march_b, GPU_STATE_SHADER_READ);

  step_zone("c.clouds_resolve");
  CloudsResolveUniforms ru = {march->width, march->height, sx, sy, 2.0f, history ? 1u : 0u, {0, 0}};
  gpu_texture_barrier(march->resolved, GPU_STATE_STORAGE);
  gpu_texture_barrier(march->history, GPU_STATE_SHADER_READ);
  const GpuStorageImageBinding resolved = {march->resolved, 0};
  const GpuTexture marched[3] = {march->march_a, march->march_b, march->history};
  run_compute(march->resolve, &resolved, 1, marched, 3, &ru, sizeof ru, (march->width + 7) / 8,
              (march->height + 7) / 8, 1);
  step_zone("c.clouds_history");
  // The resolved image is copied rather than swapped with the history, so the index placed in the
  // block by clouds_build_block keeps pointing at the current result.
  gpu_copy_texture(march->history, march->resolved);
  gpu_texture_barrier(march->resolved, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(march->history, GPU_STATE_SHADER_READ);
  march->frame_index++;
  // Set only once the history really holds a frame; the next record may then blend with it unless
  // the view asks for a reset.
  march->history_valid = 1;
  return 1;
}
