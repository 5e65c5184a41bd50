#version 450
#extension GL_GOOGLE_include_directive : require
// The weather map: red the coverage of the low and middle layers, green that of the high thin
// layer, blue a cloud-type variation. Tiles across its edges.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uvec4 size; } params;
layout(set = 2, binding = 64, rgba8) uniform writeonly image2D target;
#define CLOUDS_SAMPLING
#include "clouds_common.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  int n = int(params.size.x);
  if (any(greaterThanEqual(p, ivec2(n)))) return;
  vec3 x = vec3((vec2(p) + 0.5) / float(n), 0.5);
  float low = value_fbm(x, 8, 5);
  float cells = worley(x, 16);
  // Spread over the whole range, so that a coverage of c clouds about that share of the map.
  low = smoothstep(0.2, 0.8, low * 0.7 + cells * 0.3);
  float high = smoothstep(0.25, 0.75, value_fbm(x + vec3(0.0, 0.0, 0.25), 4, 4));
  float kind = value_fbm(x + vec3(0.0, 0.0, 0.75), 2, 3);
  imageStore(target, p, vec4(low, high, kind, 1.0));
}
