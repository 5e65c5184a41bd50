#version 450
#extension GL_GOOGLE_include_directive : require
// The turbulence map: two smooth noise channels that displace the shape lookups sideways.
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 1, binding = 0) uniform _Params { uvec4 size; } params;
layout(set = 2, binding = 64, rgba8) uniform writeonly image2D target;
#define CLOUDS_SAMPLING
#include "clouds_common.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  int n = int(params.size.x);
  if (any(greaterThanEqual(p, ivec2(n)))) return;
  vec3 x = vec3((vec2(p) + 0.5) / float(n), 0.5);
  imageStore(target, p, vec4(value_fbm(x, 4, 3), value_fbm(x + vec3(0.0, 0.0, 0.37), 4, 3), 0.5, 1.0));
}
