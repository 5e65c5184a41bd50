#version 450
#extension GL_GOOGLE_include_directive : require
// The sky seen from the camera for a sun of unit illuminance: single scattering of the sun
// through the transmittance table plus the multiple-scattering table, marched along each view
// direction of the latitude-longitude table.
layout(local_size_x = 8, local_size_y = 8) in;
#define ATMOSPHERE_BINDING 0
#include "sky_atmosphere.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D lut;
layout(set = 2, binding = 96) uniform texture2D transmittance_tex;
layout(set = 2, binding = 97) uniform texture2D multi_scattering_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(atm.sky_view_size.x) || p.y >= int(atm.sky_view_size.y)) return;
  float r = length(atm.camera_position);
  vec3 o = vec3(0.0, r, 0.0);
  float mu_sun = clamp(dot(atm.camera_position / r, atm.sun_direction), -1.0, 1.0);
  vec3 sun = vec3(sqrt(max(1.0 - mu_sun * mu_sun, 0.0)), mu_sun, 0.0);
  vec2 ang = sky_view_angles_from_uv((vec2(p) + 0.5) / atm.sky_view_size, r);
  float ce = cos(ang.y);
  vec3 dir = vec3(ce * cos(ang.x), sin(ang.y), ce * sin(ang.x));
  float t_ground = sphere_hit(o, dir, atm.bottom_radius);
  float t_top = sphere_hit(o, dir, atm.top_radius);
  float len = t_ground >= 0.0 ? t_ground : max(t_top, 0.0);
  float spp = mix(atm.sky_view_min_spp, atm.sky_view_max_spp, clamp(len / 150.0, 0.0, 1.0));
  int n = max(int(spp), 1);
  float dt = len / float(n);
  float c = dot(dir, sun);
  float ph_r = rayleigh_phase(c), ph_m = mie_phase(c, atm.mie_phase_g);
  vec3 light = vec3(0.0), throughput = vec3(1.0);
  for (int i = 0; i < n; i++) {
    vec3 x = o + dir * ((float(i) + 0.3) * dt);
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
  imageStore(lut, p, vec4(light, 1.0));
}
