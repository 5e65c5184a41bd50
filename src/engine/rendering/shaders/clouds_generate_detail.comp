#version 450
#extension GL_GOOGLE_include_directive : require
// The detail volume: cellular noise at three frequencies that erodes the clouds' edges.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(set = 1, binding = 0) uniform _Params { uvec4 size; } params;
layout(set = 2, binding = 64, rgba8) uniform writeonly image3D target;
#define CLOUDS_SAMPLING
#include "clouds_common.glsl"

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  int n = int(params.size.x);
  if (any(greaterThanEqual(p, ivec3(n)))) return;
  vec3 x = (vec3(p) + 0.5) / float(n);
  imageStore(target, p, vec4(worley(x, 2), worley(x, 4), worley(x, 8), 1.0));
}
