#version 450
#extension GL_GOOGLE_include_directive : require
// Aerial perspective: for 32 x 32 screen cells and 32 depth slices of `km_per_slice` each, the
// light the air scatters towards the camera up to the slice (for a sun of unit illuminance) and
// the mean transmittance over that distance. The slices lie side by side: x = slice * 32 + cell.
layout(local_size_x = 8, local_size_y = 8) in;
#define ATMOSPHERE_BINDING 0
#define ATMOSPHERE_EXTRA \
  mat4 inv_view_proj;    \
  vec4 axis_km_per_slice; \
  vec4 slice_count;
#include "sky_atmosphere.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D lut;
layout(set = 2, binding = 96) uniform texture2D transmittance_tex;
layout(set = 2, binding = 97) uniform texture2D multi_scattering_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

vec3 unproject(vec2 ndc, float z) {
  vec4 p = atm.inv_view_proj * vec4(ndc, z, 1.0);
  return p.xyz / p.w;
}

void main() {
  ivec3 id = ivec3(gl_GlobalInvocationID);
  int slices = int(atm.slice_count.x);
  if (id.x >= 32 || id.y >= 32 || id.z >= slices) return;
  vec2 ndc = vec2((float(id.x) + 0.5) / 32.0 * 2.0 - 1.0, 1.0 - (float(id.y) + 0.5) / 32.0 * 2.0);
  vec3 near_point = unproject(ndc, 1.0);
  vec3 dir = normalize(unproject(ndc, 0.5) - near_point);
  float r = length(atm.camera_position);
  vec3 o = vec3(0.0, r, 0.0);
  vec3 sun = atm.sun_direction;
  float len = (float(id.z) + 0.5) * atm.axis_km_per_slice.w;
  float t_ground = sphere_hit(o, dir, atm.bottom_radius);
  if (t_ground >= 0.0) len = min(len, t_ground);
  float t_top = sphere_hit(o, dir, atm.top_radius);
  len = t_top >= 0.0 ? min(len, t_top) : 0.0;
  int n = max(2, min(id.z + 2, 16));
  float dt = len / float(n);
  float c = dot(dir, sun);
  float ph_r = rayleigh_phase(c), ph_m = mie_phase(c, atm.mie_phase_g);
  vec3 light = vec3(0.0), throughput = vec3(1.0);
  for (int i = 0; i < n; i++) {
    vec3 x = o + dir * ((float(i) + 0.5) * dt);
    float rx = length(x);
    vec3 up = x / rx;
    Medium m = medium_at(rx - atm.bottom_radius);
    vec3 ext = max(m.extinction, vec3(1e-6));
    vec3 seg = exp(-ext * dt);
    float mu_x = dot(up, sun);
    vec3 t_sun = sphere_hit(x, sun, atm.bottom_radius) >= 0.0
                     ? vec3(0.0)
                     : textureLod(sampler2D(transmittance_tex, linear_clamp), transmittance_uv(rx, mu_x), 0.0).rgb;
    vec2 ms_uv = vec2(mu_x * 0.5 + 0.5, (rx - atm.bottom_radius) / (atm.top_radius - atm.bottom_radius));
    vec3 ms = textureLod(sampler2D(multi_scattering_tex, linear_clamp), ms_uv, 0.0).rgb;
    vec3 source = t_sun * (m.scattering_r * ph_r + m.scattering_m * ph_m) + ms * (m.scattering_r + m.scattering_m);
    light += throughput * (source - source * seg) / ext;
    throughput *= seg;
  }
  imageStore(lut, ivec2(id.z * 32 + id.x, id.y), vec4(light, dot(throughput, vec3(1.0 / 3.0))));
}
