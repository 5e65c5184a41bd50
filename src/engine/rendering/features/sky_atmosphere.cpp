// The atmosphere module: parameters, the per-frame block, the lookup-table passes and the CPU
// transmittance that tints the main light.
#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/features/sky_atmosphere.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/scalar.h"

// Both names below are tied to the dispatch sizes and group shapes in k_programs, so a size cannot
// be changed here alone.
#define SKY_LOG "sky_atmosphere"

// Each side must stay a multiple of 8: update_luts divides them by the 8x8 group without rounding
// up, so 256x64 becomes 32x8 groups.
static const u32 k_transmittance_w = 256, k_transmittance_h = 64;
static const u32 k_multi_scattering_size = 32;

// Lengths are in kilometres and coefficients per kilometre. The struct is cleared first, so
// whatever is not assigned below, such as the ground albedo, is zero.
SkyAtmosphereParams* sky_atmosphere_default_params(SkyAtmosphereParams* p) {
  *p = SkyAtmosphereParams{};
  p->bottom_radius_km = 6360.0f;
  p->top_radius_km = 6460.0f;
  const f32 rayleigh[3] = {0.005802f, 0.013558f, 0.0331f};
  memcpy(p->rayleigh_scattering, rayleigh, 12);
  p->rayleigh_scale_height_km = 8.0f;
  for (u32 i = 0; i < 3; i++) {
    p->mie_scattering[i] = 0.003996f;
    p->mie_absorption[i] = 0.000444f;
  }
  p->mie_scale_height_km = 1.2f;
  p->mie_phase_g = 0.8f;
  const f32 ozone[3] = {0.00065f, 0.001881f, 0.000085f};
  memcpy(p->ozone_absorption, ozone, 12);
  p->ozone_center_km = 25.0f;
  p->ozone_width_km = 30.0f;
  p->multi_scattering_factor = 1.0f;
  p->sun_angular_diameter = 0.00930842f;
  return p;
}

// The floor keeps the divisions by this width finite when the layer is given no width. The CPU
// march and the GPU block both go through here, so their ozone profiles agree. The default 30 km
// gives 15.
static f32 ozone_half_width(const SkyAtmosphereParams* p) {
  f32 w = 0.5f * p->ozone_width_km;
  return w > 0.001f ? w : 0.001f;
}

// ---- CPU evaluation -----------------------------------------------------------------------------

// In double precision: a ray leaving the ground a metre up at a shallow angle meets the ground
// again where |o|^2 - radius^2 is tiny beside either term, which single precision cannot resolve.
f32 ray_sphere_nearest(const f32 o[3], const f32 d[3], const f32 c[3], f32 radius) {
  // The operands are widened before the subtraction and the products, because widening a finished
  // single-precision result would not bring back the lost digits.
  const f64 oc[3] = {(f64)o[0] - c[0], (f64)o[1] - c[1], (f64)o[2] - c[2]};
  const f64 a = (f64)d[0] * d[0] + (f64)d[1] * d[1] + (f64)d[2] * d[2];
  const f64 b = 2.0 * (d[0] * oc[0] + d[1] * oc[1] + d[2] * oc[2]);
  const f64 cc = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - (f64)radius * radius;
  const f64 disc = b * b - 4.0 * a * cc;
  // -1 stands for "no hit", so callers test the sign. A zero direction is caught here too, before
  // the division by a.
  if (disc < 0.0 || a == 0.0) return -1.0f;
  // The root of the larger size first, the other from their product, so neither cancels.
  const f64 q = -0.5 * (b + (b >= 0.0 ? sqrt(disc) : -sqrt(disc)));
  // q is zero when b and the discriminant both are, as for a tangent ray starting on the sphere;
  // both roots then coincide and the division by q is skipped.
  f64 t0 = q / a, t1 = q != 0.0 ? cc / q : t0;
  if (t0 > t1) {
    const f64 t = t0;
    t0 = t1;
    t1 = t;
  }
  // The nearest root that is not behind the origin wins. From inside the sphere t0 is negative and
  // t1 positive, so the result is the distance to the way out.
  if (t0 >= 0.0) return (f32)t0;
  return t1 >= 0.0 ? (f32)t1 : -1.0f;
}

// Marches from radius r along a direction whose cosine to the vertical is mu, sums the optical
// depth per colour channel and returns exp(-depth). A ray that meets the ground is integrated up
// to it and does not return zero; hiding the sun behind the horizon is left to
// sky_atmosphere_sun_visibility.
void sky_atmosphere_transmittance(const SkyAtmosphere* s, f32 r, f32 mu, u32 steps, f32 out[3]) {
  const SkyAtmosphereParams* p = &s->params;
  out[0] = out[1] = out[2] = 1.0f;
  if (steps == 0) return;
  // The ray lies in the x-y plane with the planet's centre at the origin, which loses nothing
  // because the air is the same all around. The clamp keeps the root real when rounding takes mu
  // slightly past 1.
  f32 sin_theta = sqrtf(fmaxf(1.0f - mu * mu, 0.0f));
  const f32 origin[3] = {0.0f, r, 0.0f}, dir[3] = {sin_theta, mu, 0.0f}, centre[3] = {0.0f, 0.0f, 0.0f};
  f32 t_ground = ray_sphere_nearest(origin, dir, centre, p->bottom_radius_km);
  f32 t_top = ray_sphere_nearest(origin, dir, centre, p->top_radius_km);
  f32 length = 0.0f;
  // With no ground ahead the path runs to the top of the air, otherwise to whichever boundary
  // comes first. Missing both leaves a length of 0 and a transmittance of 1.
  if (t_ground < 0.0f)
    length = fmaxf(t_top, 0.0f);
  else if (t_top > 0.0f)
    length = fminf(t_top, t_ground);
  f32 half_width = ozone_half_width(p);
  f32 depth[3] = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < steps; i++) {
    // Squaring the fractions packs short steps near the start of the ray. With 4 steps the bounds
    // lie at 0, 1/16, 1/4, 9/16 and 1 of the length, and each step is sampled at its middle.
    f32 fa = (f32)i / (f32)steps, fb = (f32)(i + 1) / (f32)steps;
    f32 ta = fa * fa * length, tb = fb * fb * length;
    f32 m = 0.5f * (ta + tb);
    f32 x = m * sin_theta, y = r + m * mu;
    f32 h = sqrtf(x * x + y * y) - p->bottom_radius_km;
    f32 rho_r = expf(-h / p->rayleigh_scale_height_km);
    f32 rho_m = expf(-h / p->mie_scale_height_km);
    // A tent that is 1 at the layer's centre and falls to 0 one half width away. With the defaults
    // it is 1 at 25 km, 0.5 at 17.5 km, and 0 at 10 and 40 km.
    f32 rho_o = 1.0f - fabsf(h - p->ozone_center_km) / half_width;
    rho_o = rho_o < 0.0f ? 0.0f : rho_o > 1.0f ? 1.0f : rho_o;
    f32 dt = tb - ta;
    for (u32 c = 0; c < 3; c++)
      depth[c] += (p->rayleigh_scattering[c] * rho_r + (p->mie_scattering[c] + p->mie_absorption[c]) * rho_m +
                   p->ozone_absorption[c] * rho_o) *
                  dt;
  }
  for (u32 c = 0; c < 3; c++) out[c] = expf(-depth[c]);
}

// A zero-diameter sun counts as above the horizon only strictly above it.
f32 sky_atmosphere_sun_visibility(const SkyAtmosphere* s, f32 r, f32 mu) {
  // The horizon sinks below the horizontal as the viewer rises. On the ground the ratio is 1, so
  // mu_h is 0 and the horizon lies 90 degrees from the zenith; the clamp covers a radius below the
  // ground.
  f32 ratio = s->params.bottom_radius_km / r;
  f32 mu_h = -sqrtf(fmaxf(1.0f - ratio * ratio, 0.0f));
  f32 theta_h = acosf(mu_h);
  f32 theta = acosf(mu < -1.0f ? -1.0f : mu > 1.0f ? 1.0f : mu);
  f32 diameter = s->params.sun_angular_diameter;
  f32 alpha = 0.5f * diameter;
  if (alpha <= 0.0f) return theta < theta_h ? 1.0f : 0.0f;
  if (theta + alpha <= theta_h) return 1.0f;
  if (theta_h <= theta - alpha) return 0.0f;
  // The fraction is linear in angle, not in disc area: a sun centred on the horizon gives 0.5, and
  // one half a diameter above it gives 1. The diameter is positive here because the zero case has
  // returned.
  f32 v = (theta_h - theta) / diameter + 0.5f;
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// The camera is kept at least a metre above the ground, even for a negative height. Near 6360 a
// float moves in steps of about half a metre, so smaller climbs can leave the radius, and the
// tables keyed on it, unchanged.
f32 sky_atmosphere_camera_radius(const SkyAtmosphere* s, f32 height_m) {
  f32 km = 0.001f * height_m;
  return s->params.bottom_radius_km + (km > 0.001f ? km : 0.001f);
}

// ---- the block ----------------------------------------------------------------------------------

void sky_atmosphere_build_block(SkyAtmosphere* s, const SkyAtmosphereFrameInput* in) {
  const SkyAtmosphereParams* p = &s->params;
  QnAtmosphereBlock* b = &s->block;
  *b = QnAtmosphereBlock{};
  memcpy(b->rayleigh_scattering, p->rayleigh_scattering, 12);
  b->bottom_radius = p->bottom_radius_km;
  memcpy(b->mie_scattering, p->mie_scattering, 12);
  b->top_radius = p->top_radius_km;
  // Extinction is what scattering and absorption remove together: 0.003996 + 0.000444 = 0.00444
  // with the defaults.
  for (u32 c = 0; c < 3; c++) b->mie_extinction[c] = p->mie_scattering[c] + p->mie_absorption[c];
  b->mie_phase_g = p->mie_phase_g;
  memcpy(b->mie_absorption, p->mie_absorption, 12);
  // Stored as a negated reciprocal, so exp(height * scale) equals the CPU march's exp(-h / H). A
  // scale height of 8 km becomes -0.125.
  b->rayleigh_density_exp_scale = -1.0f / p->rayleigh_scale_height_km;
  memcpy(b->absorption_extinction, p->ozone_absorption, 12);
  b->mie_density_exp_scale = -1.0f / p->mie_scale_height_km;
  memcpy(b->ground_albedo, p->ground_albedo, 12);
  // Despite the field's name this is the height where the two linear halves of the ozone profile
  // meet, which is the layer's centre.
  b->absorption_layer_width = p->ozone_center_km;
  // The same tent as on the CPU, written as two lines. With centre 25 and half width 15 the lower
  // is h/15 - 0.667 and the upper -h/15 + 2.667; both give 1 at 25 km, and they reach 0 at 10 and
  // 40 km.
  f32 c = p->ozone_center_km, w = ozone_half_width(p);
  b->absorption_linear0 = 1.0f / w;
  b->absorption_constant0 = 1.0f - c / w;
  b->absorption_linear1 = -1.0f / w;
  b->absorption_constant1 = 1.0f + c / w;
  memcpy(b->sun_direction, in->sun_direction, 12);
  b->multi_scattering_factor = p->multi_scattering_factor;
  memcpy(b->sun_illuminance, in->sun_illuminance, 12);
  b->sun_angular_radius = 0.5f * p->sun_angular_diameter;
  // The camera sits on the y axis above the planet's centre, with x and z left at zero, so the
  // tables depend on its height and not on where it stands.
  b->camera_position[1] = sky_atmosphere_camera_radius(s, in->camera_height);
  // Solid angle of a cone with the sun's angular radius, about 0.000068 steradians by default,
  // whose inverse is near 14,700. A sun without size stores 0 instead of dividing by zero.
  f32 solid = 2.0f * QN_PI * (1.0f - cosf(b->sun_angular_radius));
  b->sun_disk_inv_solid_angle = solid > 0.0f ? 1.0f / solid : 0.0f;
  b->transmittance_size[0] = (f32)k_transmittance_w;
  b->transmittance_size[1] = (f32)k_transmittance_h;
  b->multi_scattering_size[0] = b->multi_scattering_size[1] = (f32)k_multi_scattering_size;
  b->sky_view_size[0] = (f32)s->sky_view_width;
  b->sky_view_size[1] = (f32)s->sky_view_height;
  b->sky_view_min_spp = s->sky_view_min_spp;
  b->sky_view_max_spp = s->sky_view_max_spp;
  memcpy(b->stars_rotation, s->stars_rotation, 16);
  b->stars = s->stars > 0.0f ? s->stars : 0.0f;
  b->time = in->time;
}

// Reads the sun from the block, so it belongs after this frame's sky_atmosphere_update or
// sky_atmosphere_build_block. While the volume is off the whole result is zero, enabled included.
QnAerialPerspectiveBlock sky_atmosphere_aerial_uniforms(const SkyAtmosphere* s, f32 exposure) {
  QnAerialPerspectiveBlock a = {};
  if (!s->aerial_enabled) return a;
  for (u32 c = 0; c < 3; c++) a.sun_illuminance[c] = s->block.sun_illuminance[c] * exposure;
  a.enabled = 1;
  a.lut_index = s->aerial_lut.gen ? gpu_get_texture_srv_index(s->aerial_lut) : 0;
  // These two must equal the values sky_atmosphere_update gives the aerial program, or readers
  // would look up the volume at other depths than it was computed for.
  a.km_per_slice = 4.0f;
  a.slice_count = 32.0f;
  return a;
}

// ---- GPU resources ------------------------------------------------------------------------------

static GpuTexture make_table(u32 kind, u32 w, u32 h, u32 depth) {
  GpuStorageTextureDesc d = {};
  d.kind = kind;
  // Must match the storage image format declared in make_program.
  d.format = GPU_TEXTURE_FORMAT_RGBA16F;
  d.width = w;
  d.height = h;
  d.depth = depth;
  // Kind 3 is the capture cube: six layers, one for each z group that sky_atmosphere_capture
  // dispatches.
  d.layers = kind == 3 ? 6 : 1;
  d.mip_count = 1;
  return gpu_make_storage_texture(&d);
}

// What make_program needs to build one compute program. The group sizes here and the dispatch
// counts in the passes must be changed together.
struct AtmosphereProgram {
  const char* shader;
  const char* name;
  u32 textures;
  u32 group[3];
  u32 uniform_size;  // 0: the block alone
  b32 writes_buffer;  // a storage buffer in place of the storage image
};

// The aerial program's uniforms: the block, the view it is seen through, the volume's layout.
struct AerialUniforms {
  // The block comes first, so this program finds it at the same offset as the programs that
  // receive the block alone.
  QnAtmosphereBlock block;
  f32 inv_view_proj[16];
  f32 axis[3];
  f32 km_per_slice;
  f32 slice_count;
  u32 zero[3];
};
// The size equals the sum of the members, so there is no padding, and the byte comparison with
// aerial_key sees real values alone.
static_assert(sizeof(AerialUniforms) == 320, "the aerial uniforms are 320 bytes");

// The position in this table is the program's identity: the passes name their pipelines by the
// literal indices 0 to 5, so reordering the rows would run the wrong shader.
static const AtmosphereProgram k_programs[SKY_ATMOSPHERE_PIPELINES] = {
    {"sky_transmittance_lut.comp", "sky_transmittance_lut", 0, {8, 8, 1}},
    {"sky_multi_scattering_lut.comp", "sky_multi_scattering_lut", 1, {64, 1, 1}},
    {"sky_view_lut.comp", "sky_view_lut", 2, {8, 8, 1}},
    {"sky_sh_project.comp", "sky_sh_project", 1, {64, 1, 1}, 0, 1},
    {"sky_cube_capture.comp", "sky_cube_capture", 1, {8, 8, 1}},
    {"sky_aerial_lut.comp", "sky_aerial_lut", 2, {8, 8, 1}, (u32)sizeof(AerialUniforms)},
};

// Without an embedded shader the result is an empty pipeline, whose gen of zero the destroy path
// checks for.
static GpuComputePipeline make_program(const AtmosphereProgram* p) {
  const GpuShaderBlob* cs = p->shader ? gpu_shader_blob(p->shader) : nullptr;
  if (!cs) return GpuComputePipeline{};
  GpuComputePipelineDesc d = {};
  d.name = p->name;
  d.cs_code = cs->code;
  d.cs_code_len = cs->size;
  d.uniform_blocks.count = 1;
  u32 size = p->uniform_size ? p->uniform_size : (u32)sizeof(QnAtmosphereBlock);
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, size, 0, 0, fnv1a32("_QnAtmosphere")};
  if (p->writes_buffer) {
    d.uav_buffers.count = 1;
    d.uav_buffers.items[0] = {GPU_STAGE_COMPUTE, 0, 0, 16, 0};
  } else {
    d.storage_images.count = 1;
    d.storage_images.items[0].binding = 0;
    d.storage_images.items[0].format = GPU_TEXTURE_FORMAT_RGBA16F;
  }
  // Slot i is what run_table fills from inputs[i]; programs with two inputs take transmittance
  // first and multiple scattering second.
  d.texture_bindings.count = p->textures;
  for (u32 i = 0; i < p->textures; i++)
    d.texture_bindings.items[i] = {GPU_STAGE_COMPUTE, i, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  if (p->textures) {
    d.sampler_bindings.count = 1;
    d.sampler_bindings.items[0] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  }
  d.thread_group_x = p->group[0];
  d.thread_group_y = p->group[1];
  d.thread_group_z = p->group[2];
  return gpu_make_compute_pipeline(&d);
}

// The state must arrive zeroed: the sky view call at the end reads the old size and handle, and
// the enable flags are not set here. Without a GPU device the parameters are still filled in, so
// the CPU evaluation works.
void sky_atmosphere_create(SkyAtmosphere* s, const SkyAtmosphereParams* params) {
  if (params)
    s->params = *params;
  else
    sky_atmosphere_default_params(&s->params);
  s->capture_angle_threshold_deg = 0.5f;
  s->capture_tolerance = 0.02f;
  s->capture_follows_height = 1;
  if (gpu_has_device()) {
    s->transmittance_lut = make_table(0, k_transmittance_w, k_transmittance_h, 1);
    s->multi_scattering_lut = make_table(0, k_multi_scattering_size, k_multi_scattering_size, 1);
    for (u32 i = 0; i < SKY_ATMOSPHERE_PIPELINES; i++) s->pipelines[i] = make_program(&k_programs[i]);
    s->sky_sh = sky_zero_sh_buffer("sky SH");
  }
  s->sky_view_min_spp = 4.0f;
  s->sky_view_max_spp = 14.0f;
  s->luts_dirty = 1;
  s->sky_view_valid = 0;
  sky_atmosphere_set_sky_view(s, 192, 108, 4.0f, 14.0f);
}

GpuBuffer sky_zero_sh_buffer(const char* label) {
  u8 zero[144] = {};
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_STORAGE;
  bd.usage = GPU_BUFFER_USAGE_GPU_WRITE;
  bd.size = sizeof zero;
  bd.stride = 16;
  bd.data = zero;
  bd.allow_readback = 1;
  bd.label = label;
  return gpu_make_buffer(&bd);
}

// The pipeline and buffer handles are emptied once destroyed, so the gen tests skip them on a
// second call. The capture is marked invalid because its cube is gone.
void sky_atmosphere_destroy(SkyAtmosphere* s) {
  renderer_destroy_texture(&s->transmittance_lut);
  renderer_destroy_texture(&s->multi_scattering_lut);
  renderer_destroy_texture(&s->sky_view_lut);
  for (u32 i = 0; i < SKY_ATMOSPHERE_PIPELINES; i++) {
    if (s->pipelines[i].gen) gpu_destroy_compute_pipeline(s->pipelines[i]);
    s->pipelines[i] = GpuComputePipeline{};
  }
  if (s->sky_sh.gen) gpu_destroy_buffer(s->sky_sh);
  s->sky_sh = GpuBuffer{};
  renderer_destroy_texture(&s->capture_cube);
  s->capture_valid = 0;
  renderer_destroy_texture(&s->aerial_lut);
}

void sky_atmosphere_set_sky_view(SkyAtmosphere* s, u32 width, u32 height, f32 min_spp, f32 max_spp) {
  s->sky_view_min_spp = min_spp;
  s->sky_view_max_spp = max_spp;
  // Cleared before the early return, so new sample counts redraw the table even when its size, and
  // therefore the texture, stays.
  s->sky_view_valid = 0;
  if (width == s->sky_view_width && height == s->sky_view_height && s->sky_view_lut.gen) return;
  renderer_destroy_texture(&s->sky_view_lut);
  s->sky_view_width = width;
  s->sky_view_height = height;
  if (gpu_has_device()) s->sky_view_lut = make_table(0, width, height, 1);
}

void sky_atmosphere_set_aerial(SkyAtmosphere* s, b32 on) {
  // Compared as truth values, so repeating a state, even with another nonzero number, does not
  // create a second texture over the first.
  if ((on != 0) == (s->aerial_enabled != 0)) return;
  s->aerial_enabled = on ? 1 : 0;
  // A new texture holds no volume yet, so the next update must compute it even if the camera and
  // sun have not moved. The 1024x32 texture lays out 32 slices of 32x32 texels side by side.
  s->aerial_key_valid = 0;
  if (on && gpu_has_device())
    s->aerial_lut = make_table(0, 1024, 32, 1);
  else if (!on)
    renderer_destroy_texture(&s->aerial_lut);
}

void sky_atmosphere_set_capture(SkyAtmosphere* s, b32 on) {
  if ((on != 0) == (s->capture_enabled != 0)) return;
  // Switching either way drops the old capture, so a new cube is filled before it counts as valid.
  s->capture_valid = 0;
  s->capture_enabled = on ? 1 : 0;
  if (on && gpu_has_device())
    s->capture_cube = make_table(3, 256, 256, 1);
  else if (!on)
    renderer_destroy_texture(&s->capture_cube);
}

// A null rotation keeps the previous one. The values reach the GPU with the next built block; they
// do not redraw the sky view, but they are part of the aerial key and so remake that volume.
void sky_atmosphere_set_stars(SkyAtmosphere* s, f32 stars, const f32 rotation[4]) {
  s->stars = stars;
  if (rotation) memcpy(s->stars_rotation, rotation, 16);
}

// ---- the passes ---------------------------------------------------------------------------------

// Uniforms: the block unless others are given.
static void run_table(SkyAtmosphere* s, u32 program, GpuTexture target, const GpuTexture* inputs, u32 input_count,
                      u32 gx, u32 gy, u32 gz = 1, const void* uniforms = nullptr, u32 uniform_size = 0) {
  // The target is made writable before the dispatch and readable after it, so a later pass can
  // sample the result at once. gx, gy and gz count thread groups, not texels.
  gpu_texture_barrier(target, GPU_STATE_STORAGE);
  gpu_apply_compute_pipeline(s->pipelines[program]);
  GpuComputeBindings b = {};
  b.storage_image_count = 1;
  b.storage_images[0].texture = target;
  b.texture_count = input_count;
  for (u32 i = 0; i < input_count; i++) b.textures[i] = inputs[i];
  gpu_apply_compute_bindings(&b);
  if (uniforms)
    gpu_apply_compute_uniforms(0, uniforms, uniform_size);
  else
    gpu_apply_compute_uniforms(0, &s->block, sizeof s->block);
  gpu_dispatch(gx, gy, gz);
  gpu_texture_barrier(target, GPU_STATE_SHADER_READ);
}

// Returns 1 only when the sky view was redrawn, which is what the harmonics wait for.
static b32 update_luts(SkyAtmosphere* s) {
  // Nothing is recorded until all three textures are ready; luts_dirty stays set, so the next
  // update tries again.
  if (!gpu_texture_is_ready(s->transmittance_lut) || !gpu_texture_is_ready(s->multi_scattering_lut) ||
      !gpu_texture_is_ready(s->sky_view_lut))
    return 0;
  if (s->luts_dirty) {
    // The order matters: multiple scattering samples the transmittance table just written. It also
    // runs one whole group per texel, hence 32x32 groups with no division by the group size.
    run_table(s, 0, s->transmittance_lut, nullptr, 0, k_transmittance_w / 8, k_transmittance_h / 8);
    run_table(s, 1, s->multi_scattering_lut, &s->transmittance_lut, 1, k_multi_scattering_size,
              k_multi_scattering_size);
    s->luts_dirty = 0;
    // The aerial volume and the sky view are computed from these two tables, so both are out of
    // date now.
    s->aerial_key_valid = 0;
    s->sky_view_valid = 0;
    s->lut_passes++;
    QN_LOG_INFO(SKY_LOG, "sky_atmosphere: transmittance %x% and multiple scattering %x% tables computed",
                k_transmittance_w, k_transmittance_h, k_multi_scattering_size, k_multi_scattering_size);
  }
  const f32* cam = s->block.camera_position;
  f32 radius = sqrtf(cam[0] * cam[0] + cam[1] * cam[1] + cam[2] * cam[2]);
  const f32* sun = s->block.sun_direction;
  f32 mu = radius > 0.0f ? (cam[0] * sun[0] + cam[1] * sun[1] + cam[2] * sun[2]) / radius : 0.0f;
  // Compared exactly: a still camera and sun record nothing, and any change of radius or sun
  // elevation redraws. The sun's illuminance is not tested, so a change of light alone keeps the
  // table.
  if (s->sky_view_valid && radius == s->sky_view_radius && mu == s->sky_view_mu) return 0;
  GpuTexture inputs[2] = {s->transmittance_lut, s->multi_scattering_lut};
  // Rounded up because this size is the caller's. For 108 rows it gives 14 groups; truncating
  // would give 13 and leave the last 4 rows undrawn.
  run_table(s, 2, s->sky_view_lut, inputs, 2, (s->sky_view_width + 7) / 8, (s->sky_view_height + 7) / 8);
  s->sky_view_radius = radius;
  s->sky_view_mu = mu;
  s->sky_view_valid = 1;
  s->sky_view_passes++;
  return 1;
}

// The block is built first because the passes upload it, and it is fresh even when this returns
// early on programs still compiling. A return of 0 does not mean nothing ran, since the aerial
// volume may be remade on its own.
b32 sky_atmosphere_update(SkyAtmosphere* s, const SkyAtmosphereFrameInput* in) {
  sky_atmosphere_build_block(s, in);
  // The built programs must all be compiled before any table is drawn.
  for (u32 i = 0; i < SKY_ATMOSPHERE_PIPELINES; i++)
    if (k_programs[i].shader && gpu_compute_pipeline_status(s->pipelines[i]) != 1) return 0;
  b32 sky_view = update_luts(s);
  // The sky's harmonics follow its table.
  if (sky_view && in->update_sh && s->sky_sh.gen) {
    // The projection reads the sky view just drawn, so it must come after update_luts. It takes
    // the place of run_table here because its output is a buffer.
    gpu_buffer_barrier(s->sky_sh, GPU_STATE_STORAGE);
    gpu_apply_compute_pipeline(s->pipelines[3]);
    GpuComputeBindings b = {};
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->sky_sh;
    b.texture_count = 1;
    b.textures[0] = s->sky_view_lut;
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &s->block, sizeof s->block);
    gpu_dispatch(1, 1, 1);
    gpu_buffer_barrier(s->sky_sh, GPU_STATE_SHADER_READ);
    s->sh_passes++;
  }
  // lut_passes being nonzero shows that the two base tables have been computed at least once;
  // before that the volume would be built from empty ones.
  if (in->view && s->aerial_enabled && s->lut_passes && gpu_texture_is_ready(s->aerial_lut)) {
    AerialUniforms u = {};
    u.block = s->block;
    // The unjittered matrix keeps the key steady: a per-frame jitter would change it each time and
    // remake the volume for a still camera.
    mat4_inverse(u.inv_view_proj, in->view->view_proj_unjittered);
    memcpy(u.axis, in->view->forward, 12);
    u.km_per_slice = 4.0f;
    u.slice_count = 32.0f;
    // The volume follows the camera and the sun: while neither moves (the clock, which the
    // volume does not read, aside) the last one still holds.
    AerialUniforms key = u;
    // The clock is cleared in the key alone; the uniforms sent to the program keep the real time.
    key.block.time = 0.0f;
    static_assert(sizeof key == sizeof s->aerial_key, "the aerial key holds the aerial uniforms");
    if (!s->aerial_key_valid || memcmp(&key, s->aerial_key, sizeof key) != 0) {
      const GpuTexture inputs[2] = {s->transmittance_lut, s->multi_scattering_lut};
      // With 8x8x1 groups, 4x4x32 covers 32x32 texels in each of 32 slices.
      run_table(s, 5, s->aerial_lut, inputs, 2, 4, 4, 32, &u, sizeof u);
      memcpy(s->aerial_key, &key, sizeof key);
      s->aerial_key_valid = 1;
      s->aerial_passes++;
    }
  }
  return sky_view;
}

// The tolerance is relative to the larger value, but never to less than the floor, so values near
// zero do not count as different over tiny changes. With floor 1 and tolerance 0.02, heights of
// 0.100 and 0.115 km are near.
static b32 near_value(f32 a, f32 b, f32 floor, f32 tolerance) {
  f32 scale = fmaxf(fmaxf(fabsf(a), fabsf(b)), floor);
  return fabsf(a - b) <= scale * tolerance;
}

// Without the clamp, rounding past 1 would give NaN, which fails the angle comparison and would
// force captures while the inputs move.
static f32 clamped_acos(f32 mu) { return acosf(mu < -1.0f ? -1.0f : mu > 1.0f ? 1.0f : mu); }

// Relies on the radius and sun cosine that sky_atmosphere_update left. Unchanged inputs keep the
// cube, moving ones wait for a threshold, and once two calls in a row agree the final state is
// captured exactly.
b32 sky_atmosphere_capture(SkyAtmosphere* s, const f32 color[3]) {
  if (!s->sky_view_valid) return 0;
  f32 r = s->sky_view_radius, mu = s->sky_view_mu;
  // Settled means equal to the previous call's inputs, so it must be worked out before the last_
  // values are overwritten.
  b32 settled = r == s->last_radius && mu == s->last_mu && memcmp(color, s->last_color, 12) == 0;
  s->last_radius = r;
  s->last_mu = mu;
  memcpy(s->last_color, color, 12);
  b32 unchanged = r == s->capture_radius && mu == s->capture_mu && memcmp(color, s->capture_color, 12) == 0;
  if (s->capture_valid) {
    if (unchanged) return 0;
    // Without the height rule only the sun and its light remake the capture: a camera that
    // climbs or drops by less than the tolerance keeps it, settled or not.
    const b32 sun_same = mu == s->capture_mu && memcmp(color, s->capture_color, 12) == 0;
    // Heights above the ground are compared, not radii, whose 6360 km would swamp the tolerance.
    // Below 1 km the floor applies, so 2 percent lets the camera drift 20 m from the captured
    // height.
    if (!s->capture_follows_height && sun_same &&
        near_value(r - s->params.bottom_radius_km, s->capture_radius - s->params.bottom_radius_km, 1.0f,
                   s->capture_tolerance))
      return 0;
    if (!settled) {
      // Still moving: wait until the change since the capture is worth a new one.
      f32 R = s->params.bottom_radius_km;
      b32 small = fabsf(clamped_acos(mu) - clamped_acos(s->capture_mu)) <=
                      s->capture_angle_threshold_deg * QN_PI / 180.0f &&
                  near_value(r - R, s->capture_radius - R, 1.0f, s->capture_tolerance);
      for (u32 c = 0; c < 3 && small; c++)
        small = near_value(color[c], s->capture_color[c], 0.001f, s->capture_tolerance);
      if (small) return 0;
    }
  }
  // Tested after the last_ values are stored, so settling is tracked while the cube or program is
  // not ready. Returning here leaves the capture's record untouched, and a later call tries again.
  if (!s->capture_enabled || !gpu_texture_is_ready(s->capture_cube) || !s->pipelines[4].gen) return 0;
  // The capture is made for a light of unit intensity.
  QnAtmosphereBlock block = s->block;
  // Only the local copy takes this light; the module's block keeps the frame's own illuminance for
  // its other readers.
  memcpy(block.sun_illuminance, color, 12);
  gpu_texture_barrier(s->capture_cube, GPU_STATE_STORAGE);
  gpu_apply_compute_pipeline(s->pipelines[4]);
  GpuComputeBindings b = {};
  b.storage_image_count = 1;
  b.storage_images[0].texture = s->capture_cube;
  b.texture_count = 1;
  b.textures[0] = s->sky_view_lut;
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, &block, sizeof block);
  // 32 groups of 8 cover the 256 texels of a face side, and the 6 in z are the faces.
  gpu_dispatch(32, 32, 6);
  gpu_texture_barrier(s->capture_cube, GPU_STATE_SHADER_READ);
  // The inputs are remembered only once the capture is recorded, since later calls measure their
  // change against what the cube really holds.
  s->capture_radius = r;
  s->capture_mu = mu;
  memcpy(s->capture_color, color, 12);
  s->capture_valid = 1;
  s->captures++;
  return 1;
}
