#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The reach of the neighbours: x is the largest near CoC and y the largest far CoC (as positive
// pixels) of any tile within r whose own blur covers the distance to this tile. The blur uses it
// as its gather radius.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uint tw, th, radius, axis, z0, z1, z2, z3; } p;
layout(set = 2, binding = 64, rg32f) uniform writeonly image2D span_out;
layout(set = 2, binding = 96) uniform texture2D span_in;
layout(set = 2, binding = 97) uniform texture2D tiles_dilated;

void main() {
  ivec2 t = ivec2(gl_GlobalInvocationID.xy);
  if (t.x >= int(p.tw) || t.y >= int(p.th)) return;
  ivec2 step = p.axis == 0u ? ivec2(1, 0) : ivec2(0, 1);
  ivec2 last = ivec2(p.tw, p.th) - 1;
  vec2 r = vec2(0.0);
  for (int k = -int(p.radius); k <= int(p.radius); k++) {
    ivec2 q = t + step * k;
    if (any(lessThan(q, ivec2(0))) || any(greaterThan(q, last))) continue;
    vec2 v = texelFetch(span_in, q, 0).rg;
    // First pass: the tile's own min / max as near and far reach; second: reaches already spread.
    vec2 reach = p.axis == 0u ? vec2(max(v.y, 0.0), max(-v.x, 0.0)) : v;
    float gap = max(float(abs(k)) - 1.0, 0.0) * 8.0;
    if (reach.x > gap) r.x = max(r.x, reach.x);
    if (reach.y > gap) r.y = max(r.y, reach.y);
  }
  vec2 d = texelFetch(tiles_dilated, t, 0).rg;
  r = min(r, vec2(max(d.y, 0.0), max(-d.x, 0.0)));
  imageStore(span_out, t, vec4(r, 0.0, 0.0));
}
