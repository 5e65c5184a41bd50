// The atmosphere's block and the helpers its table programs and the sky draw share: densities,
// the transmittance table's mapping, the sky-view table's mapping and the phase functions.
// Lengths in kilometres; the planet is centred at the origin with +Y up at the camera.
#ifndef ATMOSPHERE_BLOCK
#define ATMOSPHERE_BLOCK QnAtmosphere
#endif
layout(set = 1, binding = ATMOSPHERE_BINDING) uniform ATMOSPHERE_BLOCK {
  vec3 rayleigh_scattering; float bottom_radius;
  vec3 mie_scattering; float top_radius;
  vec3 mie_extinction; float mie_phase_g;
  vec3 mie_absorption; float rayleigh_density_exp_scale;
  vec3 absorption_extinction; float mie_density_exp_scale;
  vec3 ground_albedo; float absorption_layer_width;
  float absorption_linear0; float absorption_constant0; float absorption_linear1; float absorption_constant1;
  vec3 sun_direction; float multi_scattering_factor;
  vec3 sun_illuminance; float sun_angular_radius;
  vec3 camera_position; float sun_disk_inv_solid_angle;
  vec2 transmittance_size; vec2 multi_scattering_size;
  vec2 sky_view_size; float sky_view_min_spp; float sky_view_max_spp;
  vec4 stars_rotation;
  float stars; float time; uint zero0; uint zero1;
#ifdef ATMOSPHERE_EXTRA
  ATMOSPHERE_EXTRA
#endif
} atm;

const float PI = 3.14159265358979;

struct Medium {
  vec3 scattering_r;
  vec3 scattering_m;
  vec3 extinction;
};

Medium medium_at(float h) {
  float rho_r = exp(h * atm.rayleigh_density_exp_scale);
  float rho_m = exp(h * atm.mie_density_exp_scale);
  // The ozone tent: rising below its centre, falling above it.
  float rho_o = h < atm.absorption_layer_width ? atm.absorption_linear0 * h + atm.absorption_constant0
                                               : atm.absorption_linear1 * h + atm.absorption_constant1;
  rho_o = clamp(rho_o, 0.0, 1.0);
  Medium m;
  m.scattering_r = atm.rayleigh_scattering * rho_r;
  m.scattering_m = atm.mie_scattering * rho_m;
  m.extinction = m.scattering_r + atm.mie_extinction * rho_m + atm.absorption_extinction * rho_o;
  return m;
}

// Nearest non-negative hit of a ray with a sphere at the origin, -1 without one.
float sphere_hit(vec3 o, vec3 d, float radius) {
  float b = dot(o, d);
  float c = dot(o, o) - radius * radius;
  float disc = b * b - c;
  if (disc < 0.0) return -1.0;
  float s = sqrt(disc);
  float t0 = -b - s, t1 = -b + s;
  if (t0 >= 0.0) return t0;
  return t1 >= 0.0 ? t1 : -1.0;
}

// Transmittance table: x = where the ray's exit lies between the shortest and the horizon-grazing
// distance to the top, y = the height as the horizon distance over its value at the top.
vec2 transmittance_rmu_from_uv(vec2 uv) {
  float H = sqrt(atm.top_radius * atm.top_radius - atm.bottom_radius * atm.bottom_radius);
  float rho = H * uv.y;
  float r = sqrt(rho * rho + atm.bottom_radius * atm.bottom_radius);
  float d_min = atm.top_radius - r, d_max = rho + H;
  float d = d_min + uv.x * (d_max - d_min);
  float mu = d == 0.0 ? 1.0 : (H * H - rho * rho - d * d) / (2.0 * r * d);
  return vec2(r, clamp(mu, -1.0, 1.0));
}

vec2 transmittance_uv(float r, float mu) {
  float H = sqrt(atm.top_radius * atm.top_radius - atm.bottom_radius * atm.bottom_radius);
  float rho = sqrt(max(r * r - atm.bottom_radius * atm.bottom_radius, 0.0));
  float disc = r * r * (mu * mu - 1.0) + atm.top_radius * atm.top_radius;
  float d = max(0.0, -r * mu + sqrt(max(disc, 0.0)));
  float d_min = atm.top_radius - r, d_max = rho + H;
  return vec2((d - d_min) / max(d_max - d_min, 1e-6), rho / H);
}

// Sky view: x = sqrt of the azimuth from the sun over pi, y = elevation squeezed towards the
// horizon (0.5), sky above it, ground below.
float horizon_elevation(float r) {
  return -acos(clamp(sqrt(max(r * r - atm.bottom_radius * atm.bottom_radius, 0.0)) / r, 0.0, 1.0));
}

vec2 sky_view_angles_from_uv(vec2 uv, float r) {
  float he = horizon_elevation(r);
  float elevation;
  if (uv.y < 0.5) {
    float t = 1.0 - 2.0 * uv.y;
    elevation = he + (0.5 * PI - he) * t * t;
  } else {
    float t = 2.0 * uv.y - 1.0;
    elevation = he - (0.5 * PI + he) * t * t;
  }
  return vec2(uv.x * uv.x * PI, elevation);
}

vec2 sky_view_uv(float azimuth, float elevation, float r) {
  float he = horizon_elevation(r);
  float v;
  if (elevation >= he)
    v = 0.5 * (1.0 - sqrt(clamp((elevation - he) / (0.5 * PI - he), 0.0, 1.0)));
  else
    v = 0.5 * (1.0 + sqrt(clamp((he - elevation) / (0.5 * PI + he), 0.0, 1.0)));
  return vec2(sqrt(clamp(azimuth / PI, 0.0, 1.0)), v);
}

// The sky-view table's light in world direction d from radius r: the azimuth is measured from the
// sun's, both flattened onto the horizontal plane.
vec3 sky_view_radiance(texture2D sky_view, sampler s, vec3 d, float r) {
  vec2 hd = d.xz, hs = atm.sun_direction.xz;
  float ld = length(hd), ls = length(hs);
  float azimuth = (ld > 1e-5 && ls > 1e-5) ? acos(clamp(dot(hd, hs) / (ld * ls), -1.0, 1.0)) : 0.0;
  float elevation = asin(clamp(d.y, -1.0, 1.0));
  return textureLod(sampler2D(sky_view, s), sky_view_uv(azimuth, elevation, r), 0.0).rgb;
}

float rayleigh_phase(float c) { return 3.0 / (16.0 * PI) * (1.0 + c * c); }

float mie_phase(float c, float g) {
  float k = 3.0 / (8.0 * PI) * (1.0 - g * g) / (2.0 + g * g);
  return k * (1.0 + c * c) / pow(max(1.0 + g * g - 2.0 * g * c, 1e-4), 1.5);
}
