// Horizontal blur from the finer level, halving the size on the way.
#include "bloom_common.glsl"
layout(set = 2, binding = 96) uniform BLOOM_TEX source;
layout(set = 1, binding = 0) uniform _Params { vec2 inv_source; float z0, z1; } p;

void main() { out_color = vec4(blur(source, v_uv, vec2(p.inv_source.x, 0.0)), 1.0); }
