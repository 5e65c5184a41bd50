#version 450
#extension GL_GOOGLE_include_directive : require
// The stylized sky's cloud field: two 256 x 256 levels stacked in one image (the inner one, a
// quarter of the outer's texel size, above), each texel holding the low layer's density, the
// high layer's density and the low layer's density a little towards the sun.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform Params {
  vec4 row[20];
  float inner_texel;
  float outer_texel;
  uint zero0;
  uint zero1;
  uint size;
} prm;
#define SKY_ROW(i) prm.row[i]
#include "stylized_sky.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D field;

void main() {
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= prm.size || id.y >= 2u * prm.size) return;
  uint level = id.y / prm.size;
  float texel = level == 0u ? prm.inner_texel : prm.outer_texel;
  vec2 origin = prm.row[17u + level].xy;
  vec2 q = origin + (vec2(id.x, id.y - level * prm.size) + 0.5) * texel;
  vec2 low = prm.row[10].x > 0.0 ? sky_low_density(q) : vec2(0.0);
  float high = prm.row[11].x > 0.0 ? sky_high_density(q) : 0.0;
  imageStore(field, ivec2(id), vec4(low.x, high, low.y, 1.0));
}
