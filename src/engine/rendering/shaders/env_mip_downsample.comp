#version 450
#extension GL_GOOGLE_include_directive : require
// A box filter of the source cube into one level of the target: each target texel averages a
// grid of source directions that covers its footprint (up to 4 x 4).
layout(local_size_x = 8, local_size_y = 8) in;
#include "env_cube.glsl"
layout(set = 1, binding = 0) uniform EnvDownsampleParams {
  uint level_size;
  uint source_level;
  uint source_size;
  uint pad;
} p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2DArray target;
layout(set = 2, binding = 96) uniform textureCube source;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  uvec3 id = gl_GlobalInvocationID;
  if (id.x >= p.level_size || id.y >= p.level_size) return;
  uint k = clamp(p.source_size / max(p.level_size, 1u), 1u, 4u);
  vec4 sum = vec4(0.0);
  for (uint j = 0u; j < k; j++)
    for (uint i = 0u; i < k; i++) {
      vec2 st = (vec2(id.xy) + (vec2(i, j) + 0.5) / float(k)) / float(p.level_size);
      sum += textureLod(samplerCube(source, linear_clamp), cube_direction(id.z, st), float(p.source_level));
    }
  imageStore(target, ivec3(id), vec4(sum.rgb / float(k * k), 1.0));
}
