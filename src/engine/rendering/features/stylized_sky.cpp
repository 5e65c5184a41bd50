// The "qn_stylized_sky" feature: block, cloud field, environment bake and the sky draw.
#include "engine/rendering/features/stylized_sky.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/stylized_sky_params.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/scalar.h"

// Packs the sky's parameters into a uniform block once a frame, then uses that block for the cloud
// field, the baked environment and the sky draw. stylized_update_record sets the order:
// stylized_sky_update_block fills the block, generate_field may amend it, the block is uploaded,
// and hand_environment bakes a cube if needed and passes it to the "qn_sky" feature. The draw
// follows in a later phase. Everything shared sits in StylizedSky, including two cubes baked in
// turn and the keys that tell whether the look has changed since the last bake.
StylizedSkyParams* stylized_sky_default_params(StylizedSkyParams* p) {
  static const StylizedSkyParams k = {
      {0.5f, 0.7071f, 0.5f},
      {3.0f, 2.8f, 2.4f},
      14.0f,
      0.99935f,
      0.99915f,
      1.8f,
      {{0.08f, 0.2f, 0.55f}, {0.2f, 0.4f, 0.75f}, {0.6f, 0.75f, 0.9f}, {0.35f, 0.4f, 0.45f}},
      {1.0f, 0.8f, 0.55f},
      {0.45f, 0.3f, 0.7f},
      0.0f,
      {0.0f, 0.0f, 0.0f, 0.0f},
      {1.2f, 1.18f, 1.1f},
      {0.45f, 0.5f, 0.62f},
      0.45f,
      0.0004f,
      1800.0f,
      0.3f,
      0.9f,
      0.45f,
      7000.0f,
      0.00018f,
      0.4f,
      {1.0f, 0.0f},
      6.0f,
      {0.6f, 0.75f, 0.9f},
      0.0f,
      1.0f,
      1.0f,
      0.5f,
      0.02f,
  };
  *p = k;
  return p;
}

// ---- the block ----------------------------------------------------------------------------------

static void put3(f32* row, const f32 v[3]) { memcpy(row, v, 12); }
// Copies the bits without converting the number, so the shader has to read the lane as an integer:
// 4 is stored as integer 4, not as 4.0.
static void put_u32(f32* at, u32 v) { memcpy(at, &v, 4); }

// A zero vector stays zero instead of turning into NaN, which would spread through the block and
// the key comparisons.
static void normalised(const f32 v[3], f32 out[3]) {
  f32 len = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (u32 c = 0; c < 3; c++) out[c] = len > 0.0f ? v[c] / len : 0.0f;
}

void stylized_sky_update_block(StylizedSky* s, const f32 camera[3], f32 time) {
  const StylizedSkyParams& p = s->params;
  // Time running backwards (a reset) moves nothing this frame.
  f32 dt = time > s->last_time ? time - s->last_time : 0.0f;
  // Stored even when time ran backwards, so movement resumes from the new clock on the next call.
  s->last_time = time;
  // The direction counts without its length: (3, 4) has length 5 and becomes (0.6, 0.8), so at
  // speed 6 a step of 0.5 s moves the clouds by 1.8 and 2.4. A direction of almost zero length
  // stops the wind.
  f32 wl = sqrtf(p.wind_direction[0] * p.wind_direction[0] + p.wind_direction[1] * p.wind_direction[1]);
  f32 wx = wl > 0.000001f ? p.wind_direction[0] / wl : 0.0f;
  f32 wz = wl > 0.000001f ? p.wind_direction[1] / wl : 0.0f;
  // Summed step by step rather than computed from the total time, so a change of wind bends the
  // path from here on and the clouds don't jump.
  s->wind_offset_x += p.wind_speed * wx * dt;
  s->wind_offset_z += p.wind_speed * wz * dt;

  QnStylizedSkyBlock& b = s->block;
  // Lanes that nothing below fills, such as the end of row 13, get a fixed 0. Keys are compared
  // byte by byte, so leftovers there would look like a change.
  memset(&b, 0, sizeof b);
  f32 sun[3];
  normalised(p.sun_direction, sun);
  put3(b.row[0], sun);
  b.row[0][3] = p.sun_exponent;
  put3(b.row[1], p.gradient_exponents);
  b.row[1][3] = p.horizon_exponent;
  for (u32 i = 0; i < 4; i++) put3(b.row[2 + i], p.gradient_colors[i]);
  put3(b.row[6], p.sun_color);
  b.row[6][3] = p.stars;
  put3(b.row[7], p.glow_color);
  b.row[7][3] = p.sun_disk_cos;
  put3(b.row[8], p.cloud_lit);
  b.row[8][3] = p.sun_glow_cos;
  put3(b.row[9], p.cloud_shade);
  b.row[9][3] = p.cloud_shade_mix;
  const f32 low[4] = {p.cloud_coverage, p.cloud_frequency, p.cloud_altitude, p.cloud_density};
  const f32 high[4] = {p.high_cloud_coverage, p.high_cloud_altitude, p.high_cloud_frequency, p.high_cloud_density};
  memcpy(b.row[10], low, 16);
  memcpy(b.row[11], high, 16);
  b.row[12][0] = s->wind_offset_x;
  b.row[12][1] = s->wind_offset_z;
  put_u32(&b.row[12][2], s->detail_level);
  b.row[12][3] = time;
  b.row[13][0] = wx;
  b.row[13][1] = wz;
  put3(b.row[14], p.haze_color);
  b.row[14][3] = p.haze_amount;
  put3(b.row[15], camera);
  b.row[15][3] = p.intensity;
  memcpy(b.row[16], p.stars_rotation, 16);

  // The field: 256 texels a side, the inner level at a quarter of the outer's texel size,
  // centred on where the ray towards the sun meets the cloud altitude (a sun at or below the
  // horizon is taken 0.1 up).
  f32 v = fmaxf(p.cloud_frequency, 1e-9f);
  // The texel size follows the cloud frequency, so a level spans the same number of cloud periods
  // at any scale. A frequency of 0.0004 gives 156.25 for the outer level and 39.0625 for the inner
  // one; the lower bound on v avoids a division by zero.
  s->outer_texel = 0.0625f / v;
  s->inner_texel = 0.015625f / v;
  // Distance along the sun's direction to the cloud altitude. With the camera at height 0, clouds
  // at 1800 and a sun y of 0.5 it is 3600; the bound of 0.1 limits it to 18000 when the sun is
  // low.
  f32 t = (p.cloud_altitude - camera[1]) / fmaxf(sun[1], 0.1f);
  f32 hit_x = camera[0] + sun[0] * t, hit_z = camera[2] + sun[2] * t;
  const f32 texel[2] = {s->inner_texel, s->outer_texel};
  for (u32 level = 0; level < 2; level++) {
    f32* row = b.row[17 + level];
    // Snaps the corner to whole texels, so the sample points stay put while the camera moves
    // within a texel. With a texel of 40 and a hit at 1000, 25 - 128 = -103 gives a corner at
    // -4120, and 256 texels reach 6120, with 1000 in the middle.
    row[0] = floorf(hit_x / texel[level] - 128.0f) * texel[level];
    row[1] = floorf(hit_z / texel[level] - 128.0f) * texel[level];
    // One over the level's width, 1/256 divided by the texel size, which turns a distance from the
    // corner into a 0 to 1 coordinate.
    row[2] = 0.00390625f / texel[level];
    row[3] = level == 0 ? 1.0f / 512.0f : 0.0f;
  }
  put_u32(&b.row[19][0], s->cloud_field_index);
}

void stylized_sky_key(const QnStylizedSkyBlock* block, QnStylizedSkyBlock* key) {
  *key = *block;
  // These rows change with time, wind, camera, star rotation or field placement and would ask for
  // a bake nearly every frame. Row 12 also holds the detail level and row 15 the intensity, so a
  // change of either has to be caught elsewhere: stylized_quality forces a bake, and
  // hand_environment compares the intensity.
  static const u32 live_rows[6] = {12, 15, 16, 17, 18, 19};
  for (u32 r : live_rows) memset(key->row[r], 0, 16);
}

// Also records the key it was asked about, so it must be called once per update: "changed" means
// different from the previous call, not from the last bake.
b32 stylized_sky_bake_due(StylizedSky* s, const QnStylizedSkyBlock* key) {
  b32 changed = memcmp(key, &s->last_requested_key, sizeof *key) != 0;
  s->last_requested_key = *key;
  // Comes before the comparisons, since before a first bake last_baked_key describes no real cube.
  if (s->force_bake || !s->baked_once) return 1;
  if (memcmp(key, &s->last_baked_key, sizeof *key) == 0) return 0;
  // Settled on a look that was never baked.
  if (!changed) return 1;
  // Still changing: bake when the sun has turned far enough or another input moved enough.
  const f32* a = &key->row[0][0];
  const f32* b = &s->last_baked_key.row[0][0];
  const StylizedSkyParams& p = s->params;
  if (p.bake_angle_threshold_deg > 0.0f) {
    // Both sun directions have unit length, so their dot product is the cosine of the angle
    // between them. A threshold of 2 degrees bakes once it drops below about 0.9994; a threshold
    // of 0 or less skips this test.
    f32 d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    if (d < cosf(p.bake_angle_threshold_deg * QN_PI / 180.0f)) return 1;
  }
  f32 tolerance = fmaxf(p.bake_tolerance, 0.0f);
  // Starts after the sun direction, which the angle test handles, and runs through all 20 rows.
  // Rows 12 and 19, which carry integer bits, are zero in both keys, so no integer is compared as
  // a float.
  for (u32 i = 3; i < 80; i++) {
    // The limit is relative to the larger value: 2.0 against 1.95 at a tolerance of 0.02 allows
    // 0.04, so the difference of 0.05 bakes. The 0.001 keeps the limit from shrinking to nothing
    // for values near zero.
    f32 limit = fmaxf(fmaxf(fabsf(a[i]), fabsf(b[i])), 0.001f) * tolerance;
    if (fabsf(a[i] - b[i]) > limit) return 1;
  }
  return 0;
}

// ---- GPU work -----------------------------------------------------------------------------------

static GpuComputePipeline make_program(const char* name, u32 uniform_size) {
  char file[64];
  size_t n = strlen(name);
  memcpy(file, name, n);
  // Six bytes, so the terminating zero is copied along with the suffix.
  memcpy(file + n, ".comp", 6);
  const GpuShaderBlob* cs = gpu_has_device() ? gpu_shader_blob(file) : nullptr;
  // An empty handle stands for no device or no shader; ready rejects it, and the step that needs
  // the program is skipped.
  if (!cs) return GpuComputePipeline{};
  GpuComputePipelineDesc d = {};
  d.name = name;
  d.cs_code = cs->code;
  d.cs_code_len = cs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, uniform_size, 0, 0, fnv1a32("_Params")};
  d.storage_images.count = 1;
  d.storage_images.items[0].binding = 0;
  d.storage_images.items[0].format = GPU_TEXTURE_FORMAT_RGBA16F;
  d.thread_group_x = 8;
  d.thread_group_y = 8;
  d.thread_group_z = 1;
  d.compile_async = 1;
  return gpu_make_compute_pipeline(&d);
}

static GpuTexture make_storage(u32 kind, u32 w, u32 h, u32 layers) {
  if (!gpu_has_device()) return GpuTexture{};
  GpuStorageTextureDesc sd = {};
  sd.kind = kind;
  sd.format = GPU_TEXTURE_FORMAT_RGBA16F;
  sd.width = w;
  sd.height = h;
  sd.depth = 1;
  sd.layers = layers;
  sd.mip_count = 1;
  return gpu_make_storage_texture(&sd);
}

// The handle is tested first, so the status is asked only of a pipeline that exists. It stays 0
// during the asynchronous compilation, and callers simply try again on the next update.
static b32 ready(GpuComputePipeline p) { return p.gen && gpu_compute_pipeline_status(p) == 1; }

// Leaves the target readable, so callers need no barrier of their own. The group counts must
// already fit the target, as nothing here checks them.
static void run(GpuComputePipeline p, GpuTexture target, const void* uniforms, u32 size, u32 gx,
                u32 gy, u32 gz) {
  gpu_texture_barrier(target, GPU_STATE_STORAGE);
  gpu_apply_compute_pipeline(p);
  GpuComputeBindings b = {};
  b.storage_image_count = 1;
  b.storage_images[0].texture = target;
  b.storage_images[0].mip = 0;
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, uniforms, size);
  gpu_dispatch(gx, gy, gz);
  gpu_texture_barrier(target, GPU_STATE_SHADER_READ);
}

static void generate_field(StylizedSky* s) {
  if (!s->cloud_field.gen || !ready(s->field) || !gpu_texture_is_ready(s->cloud_field)) return;
  struct {
    QnStylizedSkyBlock block;
    f32 inner_texel, outer_texel;
    u32 zero0[2];
    u32 size;
    u32 zero1[3];
  } u = {s->block, s->inner_texel, s->outer_texel, {0, 0}, STYLIZED_SKY_FIELD_SIZE, {0, 0, 0}};
  static_assert(sizeof u == 352, "the field program's uniforms are 352 bytes");
  // 32 x 64 groups of 8 x 8 threads cover 256 x 512 texels, which is both 256-texel levels in one
  // dispatch.
  run(s->field, s->cloud_field, &u, sizeof u, 32, 64, 1);
  // stylized_sky_update_block leaves this lane at 0 and it is filled only after the field has been
  // dispatched, so it stays 0 while the field can't be made. The field program worked from the
  // copy taken above and still saw 0. The upload has to come after this line.
  s->block.row[18][3] = s->params.high_cloud_density;
}

static void bake_cube(StylizedSky* s) {
  // Writes the cube whose turn it is, not the one baked last, which the sky may still be sampling.
  GpuTexture target = s->env_cube[s->next_cube];
  if (!target.gen || !ready(s->bake) || !gpu_texture_is_ready(target)) return;
  QnStylizedSkyBlock key;
  stylized_sky_key(&s->block, &key);
  // Asked last, once the program and target are known to be usable, so a forced bake is not used
  // up by a frame that could not carry it out.
  if (!stylized_sky_bake_due(s, &key)) return;
  struct {
    QnStylizedSkyBlock block;
    u32 size;
    u32 zero[3];
  } u = {s->block, s->env_cube_size, {0, 0, 0}};
  static_assert(sizeof u == 336, "the bake's uniforms are 336 bytes");
  // Rounded up to whole groups of 8: a 128-texel face takes 16 x 16, and the 6 in the dispatch
  // gives each face its own layer.
  u32 groups = (s->env_cube_size + 7) / 8;
  // The bake evaluates the clouds itself: the cube sees far beyond the field.
  run(s->bake, target, &u, sizeof u, groups, groups, 6);
  s->next_cube ^= 1u;
  s->baked_cube = target;
  s->last_baked_key = key;
  s->force_bake = 0;
  s->baked_once = 1;
  // Stays set until hand_environment has really passed the cube on, which may be later if "qn_sky"
  // has not been added yet.
  s->bake_pending = 1;
  if (s->bakes++ == 0)
    QN_LOG_INFO("rendering", "stylized_sky: first environment bake, % texels a face", s->env_cube_size);
}

static void hand_environment(RendererState* r, StylizedSky* s) {
  // Turning the environment off takes back the handed cube and stops further baking, but keeps the
  // last baked one.
  if (s->params.environment_intensity <= 0.0f) {
    if (s->handed_cube.gen) sky_release_environment_texture(r, s->handed_cube);
    s->handed_cube = GpuTexture{};
    s->handed_intensity = 0.0f;
    return;
  }
  bake_cube(s);
  if (s->baked_cube.gen) {
    f32 c = s->params.environment_intensity * s->params.intensity;
    // Passes the cube on after a new bake or when the combined intensity differs, so a change of
    // brightness alone needs no bake. The 0 stored when the environment was switched off makes a
    // positive intensity count as a change later.
    if ((s->bake_pending || c != s->handed_intensity) && renderer_find_feature(r, "qn_sky")) {
      sky_set_environment_texture(r, s->baked_cube, c, c, c);
      s->handed_cube = s->baked_cube;
      s->handed_intensity = c;
      s->bake_pending = 0;
    }
  }
  // Cubes replaced by a resize go two frames after the new bake was handed over.
  if (s->retired_cube[0].gen && s->baked_cube.gen && !s->bake_pending) {
    // The update that hands over the new cube already counts: retire_frames goes from 2 to 1
    // there, and the next update brings it to 0 and destroys both old cubes.
    if (s->retire_frames) s->retire_frames--;
    if (s->retire_frames == 0) {
      renderer_destroy_texture(&s->retired_cube[0]);
      renderer_destroy_texture(&s->retired_cube[1]);
    }
  }
}

static void stylized_update_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  StylizedSky* s = (StylizedSky*)user;
  const f32 origin[3] = {0.0f, 0.0f, 0.0f};
  stylized_sky_update_block(s, ctx->camera ? ctx->camera->pos : origin, ctx->time);
  generate_field(s);
  // Comes after generate_field, which may still write to the block, so the material sees the
  // finished values.
  renderer_set_uniforms(r, s->feature_id, "_QnStylizedSky", &s->block, sizeof s->block);
  hand_environment(r, s);
}

// The sky's material (no properties): it reads its block and the cloud field by name.
static const SkyMaterialDesc k_sky = {"stylized_sky", SKY_PROGRAM_STYLIZED, nullptr, SKY_TEST_UNLESS_SAMPLES_DIFFER};

static void require_pipelines(RendererState* r, StylizedSky* s) {
  // The renderer keeps the pointers: the list lives in the feature.
  u32 n = 0;
  if (s->bake.gen) s->required[n++] = s->bake;
  if (s->field.gen) s->required[n++] = s->field;
  renderer_feature_require(r, s->feature_id, nullptr, 0, s->required, n);
}

static void stylized_sky_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  StylizedSky* s = (StylizedSky*)user;
  if (ctx->camera && sky_draw_material(r, s->material)) s->draws++;
}

static void make_cubes(StylizedSky* s) {
  for (GpuTexture& c : s->env_cube) c = make_storage(3, s->env_cube_size, s->env_cube_size, 6);
}

static void stylized_quality(RendererState*, u32 level, void* user) {
  StylizedSky* s = (StylizedSky*)user;
  QN_ASSERT_MSG(level <= 3, "stylized sky quality: level out of range");
  static const u32 detail[4] = {3, 4, 5, 5}, cube[4] = {64, 128, 256, 256};
  s->detail_level = detail[level];
  // The detail level is not part of the key, so without this a new level would leave the old bake
  // in place.
  s->force_bake = 1;
  // Levels 2 and 3 share 256 texels, so moving between them keeps the cubes and just bakes again.
  if (cube[level] == s->env_cube_size) return;
  s->env_cube_size = cube[level];
  renderer_destroy_texture(&s->retired_cube[0]);
  renderer_destroy_texture(&s->retired_cube[1]);
  if (s->baked_cube.gen) {
    // The sky keeps sampling the old bake until the new one is handed over.
    s->retired_cube[0] = s->env_cube[0];
    s->retired_cube[1] = s->env_cube[1];
  } else {
    renderer_destroy_texture(&s->env_cube[0]);
    renderer_destroy_texture(&s->env_cube[1]);
  }
  make_cubes(s);
  // The handle named one of the old cubes. While it is empty, hand_environment neither hands
  // anything over nor counts down the retired pair.
  s->baked_cube = GpuTexture{};
  s->next_cube = 0;
  s->bake_pending = 0;
  s->retire_frames = 2;
}

static b32 stylized_sample_count(RendererState* r, u32 stage, u32, void* user) {
  StylizedSky* s = (StylizedSky*)user;
  sky_material_sample_count(r, stage, &s->materials, &k_sky, &s->material);
  return 1;
}

// Releases the GPU objects and the material but not the record itself, so the failed registration
// and the normal teardown can share it.
static void destroy_module(RendererState* r, StylizedSky* s) {
  for (GpuTexture& c : s->env_cube) renderer_destroy_texture(&c);
  for (GpuTexture& c : s->retired_cube) renderer_destroy_texture(&c);
  renderer_destroy_texture(&s->cloud_field);
  if (s->bake.gen) gpu_destroy_compute_pipeline(s->bake);
  if (s->field.gen) gpu_destroy_compute_pipeline(s->field);
  s->bake = s->field = GpuComputePipeline{};
  sky_material_release(r, &s->materials);
  s->material = 0;
}

static void stylized_destroy(RendererState* r, void* user) {
  StylizedSky* s = (StylizedSky*)user;
  // The sky has to let go of the cube before destroy_module destroys the texture under it.
  if (s->handed_cube.gen) sky_release_environment_texture(r, s->handed_cube);
  destroy_module(r, s);
  Allocator* a = s->allocator;
  if (a && a->free) a->free(a->context, s);
}

// Takes the renderer's allocator when none is given, copies the parameters or uses the defaults,
// and returns the feature's id, or 0 when the allocation or the registration fails.
u32 renderer_stylized_sky_add(RendererState* r, Allocator* a, const StylizedSkyParams* params) {
  if (!a) a = renderer_allocator(r);
  StylizedSky* s = (StylizedSky*)a->alloc(a->context, sizeof(StylizedSky), 16, 1);
  if (!s) return 0;
  s->allocator = a;
  if (params)
    s->params = *params;
  else
    stylized_sky_default_params(&s->params);
  // This and the 128 below are the values of quality level 1, so a later switch to that level does
  // not remake the cubes.
  s->detail_level = 4;
  s->env_cube_size = 128;
  s->force_bake = 1;
  if (gpu_has_device()) {
    // 336 here and 352 for the field must equal the uniform structs asserted in bake_cube and
    // generate_field.
    s->bake = make_program("stylized_sky_bake", 336);
    make_cubes(s);
    s->field = make_program("stylized_sky_cloud_field", 352);
    s->cloud_field = make_storage(0, STYLIZED_SKY_FIELD_SIZE, 2 * STYLIZED_SKY_FIELD_SIZE, 1);
    if (s->cloud_field.gen) s->cloud_field_index = gpu_get_texture_srv_index(s->cloud_field);
  }
  s->material = sky_material(r, &s->materials, &k_sky);

  RendererFeatureDesc d = {};
  d.name = "qn_stylized_sky";
  d.user_data = s;
  d.record[RENDERER_PHASE_BEFORE_SHADOWS] = stylized_update_record;
  // Without a pre-pass depth the sky follows the opaque geometry and fills only the far plane.
  const b32 prepass_depth = renderer_phase_target_info(r, RENDERER_PHASE_DEPTH_PREPASS).has_depth;
  d.record[prepass_depth ? RENDERER_PHASE_HDR_BACKGROUND : RENDERER_PHASE_HDR_OPAQUE] = stylized_sky_record;
  d.destroy = stylized_destroy;
  d.quality_changed = stylized_quality;
  d.sample_count_changed = stylized_sample_count;
  d.outputs[0] = {"qn_sky_cloud_field", 0, TEXTURE_DEFAULT_BLACK};
  d.order = -999998;
  s->feature_id = renderer_add_feature(r, &d);
  // The renderer has not taken the feature over, so its destroy callback won't run and the record
  // is released here.
  if (!s->feature_id) {
    destroy_module(r, s);
    if (a->free) a->free(a->context, s);
    return 0;
  }
  require_pipelines(r, s);
  renderer_feature_publish(r, s->feature_id, "qn_sky_cloud_field", s->cloud_field);
  return s->feature_id;
}

// Swaps the parameters; the next update packs them and decides whether they call for a bake. The
// wind offset carries on from where it was. A missing feature or null parameters change nothing.
void renderer_stylized_sky_set_params(RendererState* r, const StylizedSkyParams* params) {
  u32 id = renderer_find_feature(r, "qn_stylized_sky");
  StylizedSky* s = id ? (StylizedSky*)renderer_feature_data(r, id) : nullptr;
  if (s && params) s->params = *params;
}
