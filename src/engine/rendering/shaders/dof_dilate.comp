#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Spreads each tile's min / max over r tiles along one axis (x first, then y), so a tile knows
// the strongest blur of any neighbour that can reach it.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uint tw, th, radius, axis, second, z0, z1, z2; } p;
layout(set = 2, binding = 64, rg32f) uniform writeonly image2D tiles_out;
layout(set = 2, binding = 96) uniform texture2D tiles_in;
layout(set = 2, binding = 97) uniform texture2D tiles_base;

void main() {
  ivec2 t = ivec2(gl_GlobalInvocationID.xy);
  if (t.x >= int(p.tw) || t.y >= int(p.th)) return;
  ivec2 step = p.axis == 0u ? ivec2(1, 0) : ivec2(0, 1);
  ivec2 last = ivec2(p.tw, p.th) - 1;
  vec2 r = texelFetch(tiles_base, t, 0).rg;
  for (int k = -int(p.radius); k <= int(p.radius); k++) {
    ivec2 q = t + step * k;
    if (any(lessThan(q, ivec2(0))) || any(greaterThan(q, last))) continue;
    vec2 v = texelFetch(tiles_in, q, 0).rg;
    r = vec2(min(r.x, v.x), max(r.y, v.y));
  }
  imageStore(tiles_out, t, vec4(r, 0.0, 0.0));
}
