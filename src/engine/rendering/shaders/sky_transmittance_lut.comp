#version 450
#extension GL_GOOGLE_include_directive : require
// Transmittance from a height and direction to the top of the atmosphere, 40 steps growing
// quadratically along the ray, as the CPU evaluates it for the main light.
layout(local_size_x = 8, local_size_y = 8) in;
#define ATMOSPHERE_BINDING 0
#include "sky_atmosphere.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D lut;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(atm.transmittance_size.x) || p.y >= int(atm.transmittance_size.y)) return;
  vec2 rmu = transmittance_rmu_from_uv((vec2(p) + 0.5) / atm.transmittance_size);
  float r = rmu.x, mu = rmu.y;
  vec3 o = vec3(0.0, r, 0.0), d = vec3(sqrt(max(1.0 - mu * mu, 0.0)), mu, 0.0);
  float t_top = sphere_hit(o, d, atm.top_radius);
  float t_ground = sphere_hit(o, d, atm.bottom_radius);
  float len = t_ground < 0.0 ? max(t_top, 0.0) : (t_top > 0.0 ? min(t_top, t_ground) : 0.0);
  vec3 depth = vec3(0.0);
  const int N = 40;
  for (int i = 0; i < N; i++) {
    float fa = float(i) / float(N), fb = float(i + 1) / float(N);
    float ta = fa * fa * len, tb = fb * fb * len;
    vec3 x = o + d * (0.5 * (ta + tb));
    depth += medium_at(length(x) - atm.bottom_radius).extinction * (tb - ta);
  }
  imageStore(lut, p, vec4(exp(-depth), 1.0));
}
