// One step up the chain: the coarser level through a 3 x 3 tent, blended over the finer level by
// the scatter weight.
#include "bloom_common.glsl"
layout(set = 2, binding = 96) uniform BLOOM_TEX finer;
layout(set = 2, binding = 97) uniform BLOOM_TEX coarser;
layout(set = 1, binding = 0) uniform _Params { float weight; float z0, z1, z2; } p;

void main() {
  vec2 uv = v_uv;
  vec2 t = 1.0 / vec2(BLOOM_SIZE(coarser));
  vec3 c = vec3(0.0);
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      float w = (x == 0 ? 2.0 : 1.0) * (y == 0 ? 2.0 : 1.0);
      c += BLOOM_SAMPLE(coarser, uv + vec2(x, y) * t).rgb * w;
    }
  c /= 16.0;
  vec3 f = BLOOM_SAMPLE(finer, uv).rgb;
  out_color = vec4(mix(f, c, p.weight), 1.0);
}
