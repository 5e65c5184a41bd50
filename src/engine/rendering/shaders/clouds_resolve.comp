#version 450
// The clouds at full resolution: the pixel marched this frame takes its new value, the others
// the upsampled march; both are blended with the history, which is first held inside the range
// of the neighbouring marched values so that it cannot trail behind a moving view.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params {
  uvec4 size_subpixel;  // width, height, sx, sy
  vec4 misc;            // x 2.0, y (uint) history usable
} params;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D resolved;
layout(set = 2, binding = 96) uniform texture2D march_a;
layout(set = 2, binding = 97) uniform texture2D march_b;
layout(set = 2, binding = 98) uniform texture2D history;
layout(set = 2, binding = 136) uniform sampler linear_wrap;
layout(set = 2, binding = 137) uniform sampler linear_clamp;

// The group's 8 x 8 pixels lie over 2 x 2 quarter texels: the clip range of each (the 3 x 3
// quarter texels around it) is found once for the group, not once for each of its 16 pixels.
shared vec4 s_lo[4], s_hi[4];

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  uvec2 size = params.size_subpixel.xy;
  ivec2 s = ivec2(params.size_subpixel.zw);
  ivec2 qsize = textureSize(sampler2D(march_a, linear_clamp), 0);
  bool history_on = floatBitsToUint(params.misc.y) != 0u;
  uint li = gl_LocalInvocationIndex;
  if (history_on && li < 4u) {
    ivec2 c = min(ivec2(gl_WorkGroupID.xy) * 2 + ivec2(li & 1u, li >> 1), qsize - 1);
    vec4 lo = vec4(3.0e38), hi = vec4(-3.0e38);
    for (int y = -1; y <= 1; y++)
      for (int x = -1; x <= 1; x++) {
        vec4 n = texelFetch(sampler2D(march_a, linear_clamp), clamp(c + ivec2(x, y), ivec2(0), qsize - 1), 0);
        lo = min(lo, n);
        hi = max(hi, n);
      }
    s_lo[li] = lo;
    s_hi[li] = hi;
  }
  barrier();
  if (p.x >= int(size.x) || p.y >= int(size.y)) return;
  ivec2 q = min(p / 4, qsize - 1);
  bool fresh = all(equal(p - q * 4, s));
  vec2 uv = (vec2(p - s) / 4.0 + 0.5) / vec2(qsize);
  vec4 current = fresh ? texelFetch(sampler2D(march_a, linear_clamp), q, 0)
                       : textureLod(sampler2D(march_a, linear_clamp), uv, 0.0);
  vec4 result = current;
  if (history_on) {
    ivec2 l = clamp(q - ivec2(gl_WorkGroupID.xy) * 2, ivec2(0), ivec2(1));
    uint k = uint(l.y * 2 + l.x);
    vec4 lo = min(s_lo[k], current), hi = max(s_hi[k], current);
    vec4 h = clamp(texelFetch(sampler2D(history, linear_clamp), p, 0), lo, hi);
    result = mix(h, current, fresh ? 0.5 : 0.125);
  }
  imageStore(resolved, p, result);
}
