#version 450
#extension GL_GOOGLE_include_directive : require
// The sky seen from the camera projected onto the nine order-2 spherical harmonics, for a sun of
// unit illuminance (the lit programs scale it by the sun's): the sky-view table read over a
// latitude-longitude grid of directions, each weighted by the solid angle it covers, summed by 64
// threads and written as nine RGB vectors.
layout(local_size_x = 64) in;
#define ATMOSPHERE_BINDING 0
#include "sky_atmosphere.glsl"
layout(std430, set = 2, binding = 32) buffer SkySh { vec4 coefficients[]; } sh;
layout(set = 2, binding = 96) uniform texture2D sky_view_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

const uint ROWS = 32u, COLUMNS = 64u;

shared vec3 partial[64][9];

void main() {
  uint t = gl_LocalInvocationID.x;
  vec3 c[9];
  for (int k = 0; k < 9; k++) c[k] = vec3(0.0);
  float r = length(atm.camera_position);
  for (uint i = t; i < ROWS * COLUMNS; i += 64u) {
    uint row = i / COLUMNS, column = i % COLUMNS;
    // Rows of equal height in y = cos(polar angle): each cell covers the same solid angle.
    float y = 1.0 - 2.0 * (float(row) + 0.5) / float(ROWS);
    float phi = 2.0 * PI * (float(column) + 0.5) / float(COLUMNS);
    float s = sqrt(max(1.0 - y * y, 0.0));
    vec3 d = vec3(s * cos(phi), y, s * sin(phi));
    vec3 l = sky_view_radiance(sky_view_tex, linear_clamp, d, r) * (4.0 * PI / float(ROWS * COLUMNS));
    c[0] += l * 0.282095;
    c[1] += l * 0.488603 * d.y;
    c[2] += l * 0.488603 * d.z;
    c[3] += l * 0.488603 * d.x;
    c[4] += l * 1.092548 * d.x * d.y;
    c[5] += l * 1.092548 * d.y * d.z;
    c[6] += l * 0.315392 * (3.0 * d.z * d.z - 1.0);
    c[7] += l * 1.092548 * d.x * d.z;
    c[8] += l * 0.546274 * (d.x * d.x - d.y * d.y);
  }
  for (int k = 0; k < 9; k++) partial[t][k] = c[k];
  barrier();
  if (t != 0u) return;
  for (int k = 0; k < 9; k++) {
    vec3 sum = vec3(0.0);
    for (uint j = 0u; j < 64u; j++) sum += partial[j][k];
    sh.coefficients[k] = vec4(sum, 0.0);
  }
}
