#version 450
#extension GL_GOOGLE_include_directive : require
// Multiple scattering as an infinite series of isotropic bounces: for one height and sun angle
// (one work group), 64 directions each march the second-order light and the fraction of light
// scattered again; the table holds L2 / (1 - f).
layout(local_size_x = 64) in;
#define ATMOSPHERE_BINDING 0
#include "sky_atmosphere.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D lut;
layout(set = 2, binding = 96) uniform texture2D transmittance_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

shared vec3 s_light[64];
shared vec3 s_fraction[64];

vec3 sun_transmittance(vec3 x, vec3 sun) {
  float r = length(x);
  vec3 up = x / r;
  float mu = dot(up, sun);
  if (sphere_hit(x, sun, atm.bottom_radius) >= 0.0) return vec3(0.0);
  return textureLod(sampler2D(transmittance_tex, linear_clamp), transmittance_uv(r, mu), 0.0).rgb;
}

void main() {
  ivec2 p = ivec2(gl_WorkGroupID.xy);
  uint k = gl_LocalInvocationID.x;
  vec2 uv = (vec2(p) + 0.5) / atm.multi_scattering_size;
  float mu_s = uv.x * 2.0 - 1.0;
  float r = atm.bottom_radius + clamp(uv.y, 0.0, 1.0) * (atm.top_radius - atm.bottom_radius);
  r = clamp(r, atm.bottom_radius + 0.01, atm.top_radius - 0.01);
  vec3 sun = vec3(sqrt(max(1.0 - mu_s * mu_s, 0.0)), mu_s, 0.0);
  // An 8 x 8 grid over the sphere, equal areas: z from the row, the angle from the column.
  float z = 1.0 - 2.0 * (float(k / 8u) + 0.5) / 8.0;
  float phi = 2.0 * PI * (float(k % 8u) + 0.5) / 8.0;
  float s = sqrt(max(1.0 - z * z, 0.0));
  vec3 dir = vec3(s * cos(phi), z, s * sin(phi));
  vec3 o = vec3(0.0, r, 0.0);
  float t_ground = sphere_hit(o, dir, atm.bottom_radius);
  float t_top = sphere_hit(o, dir, atm.top_radius);
  float len = t_ground >= 0.0 ? t_ground : max(t_top, 0.0);
  const int N = 20;
  const float iso = 1.0 / (4.0 * PI);
  vec3 light = vec3(0.0), fraction = vec3(0.0), throughput = vec3(1.0);
  float dt = len / float(N);
  for (int i = 0; i < N; i++) {
    vec3 x = o + dir * ((float(i) + 0.5) * dt);
    Medium m = medium_at(length(x) - atm.bottom_radius);
    vec3 sc = m.scattering_r + m.scattering_m;
    vec3 ext = max(m.extinction, vec3(1e-6));
    vec3 seg = exp(-ext * dt);
    vec3 source = sc * sun_transmittance(x, sun) * iso;
    light += throughput * (source - source * seg) / ext;
    fraction += throughput * (sc - sc * seg) / ext;
    throughput *= seg;
  }
  if (t_ground >= 0.0) {
    vec3 x = o + dir * t_ground;
    vec3 n = normalize(x);
    light += throughput * sun_transmittance(x + n * 0.001, sun) * max(dot(n, sun), 0.0) * atm.ground_albedo / PI;
  }
  s_light[k] = light;
  s_fraction[k] = fraction;
  barrier();
  for (uint stride = 32u; stride > 0u; stride >>= 1) {
    if (k < stride) {
      s_light[k] += s_light[k + stride];
      s_fraction[k] += s_fraction[k + stride];
    }
    barrier();
  }
  if (k == 0u) {
    vec3 l2 = s_light[0] / 64.0;
    vec3 f = s_fraction[0] / 64.0 * iso * 4.0 * PI;
    vec3 psi = l2 / max(vec3(1.0) - f, vec3(1e-3));
    imageStore(lut, p, vec4(psi * atm.multi_scattering_factor, 1.0));
  }
}
