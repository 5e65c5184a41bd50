#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Distance in tiles to the nearest tile that needs blurring (its dilated CoC reaches half a
// pixel), capped at D: along x from the dilated tiles, then along y from the x distances.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uint tw, th, cap, axis, debug, z0, z1, z2; } p;
layout(set = 2, binding = 64, r32f) uniform writeonly image2D dist_out;
layout(set = 2, binding = 96) uniform texture2D dist_in;

float source(ivec2 q) {
  if (p.axis != 0u) return texelFetch(dist_in, q, 0).r;
  vec2 v = texelFetch(dist_in, q, 0).rg;
  // With the debug view every tile goes through the blur path, so the whole image shows.
  return (max(-v.x, v.y) >= 0.5 || p.debug != 0u) ? 0.0 : float(p.cap);
}

void main() {
  ivec2 t = ivec2(gl_GlobalInvocationID.xy);
  if (t.x >= int(p.tw) || t.y >= int(p.th)) return;
  ivec2 step = p.axis == 0u ? ivec2(1, 0) : ivec2(0, 1);
  ivec2 last = ivec2(p.tw, p.th) - 1;
  float d = float(p.cap);
  for (int k = -int(p.cap); k <= int(p.cap); k++) {
    ivec2 q = t + step * k;
    if (any(lessThan(q, ivec2(0))) || any(greaterThan(q, last))) continue;
    d = min(d, max(source(q), float(abs(k))));
  }
  imageStore(dist_out, t, vec4(d));
}
