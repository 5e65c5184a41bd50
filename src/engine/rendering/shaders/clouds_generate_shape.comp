#version 450
#extension GL_GOOGLE_include_directive : require
// The shape volume: red the billowy base (value noise carved by cells), green to alpha cellular
// noise of rising frequency. Every channel tiles across the volume's faces.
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
  float billow = value_fbm(x, 4, 4);
  float cells = worley_fbm(x, 4);
  float base = clamp(remap(billow, cells - 1.0, 1.0, 0.0, 1.0), 0.0, 1.0);
  imageStore(target, p, vec4(base, worley(x, 4), worley(x, 8), worley(x, 16)));
}
