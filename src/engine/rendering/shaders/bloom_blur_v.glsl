// Vertical blur at the level's own size.
#include "bloom_common.glsl"
layout(set = 2, binding = 96) uniform BLOOM_TEX source;
layout(set = 1, binding = 0) uniform _Params { vec2 inv_size; float z0, z1; } p;

void main() { out_color = vec4(blur(source, v_uv, vec2(0.0, p.inv_size.y)), 1.0); }
