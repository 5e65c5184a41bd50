// One step up the chain: the coarser level through a 3 x 3 tent, blended over the finer level by
// the scatter weight.
#include "bloom_common.glsl"
layout(set = 2, binding = 96) uniform BLOOM_TEX finer;
layout(set = 2, binding = 97) uniform BLOOM_TEX coarser;
layout(set = 1, binding = 0) uniform _Params { float weight; float z0, z1, z2; } p;

// The tent's nine filtered reads, one coarse texel apart, all fall at the same fraction f between
// texels, so along an axis they weigh the four texels i - 1 .. i + 2 by (1 - f) / 4,
// (2 - f) / 4, (1 + f) / 4 and f / 4. Each pair is one filtered read, placed between its two
// texels by their weights: two reads an axis, four in all, give the same sum.
void tent_axis(float pc, float inv, out vec2 at, out vec2 w) {
  float i = floor(pc), f = pc - i;
  float w0 = (1.0 - f) * 0.25, w1 = (2.0 - f) * 0.25, w2 = (1.0 + f) * 0.25, w3 = f * 0.25;
  w = vec2(w0 + w1, w2 + w3);
  at = vec2(i - 0.5 + w1 / w.x, i + 1.5 + w3 / w.y) * inv;
}

void main() {
  vec2 uv = v_uv;
  vec2 size = vec2(BLOOM_SIZE(coarser));
  vec2 pc = uv * size - 0.5;
  vec2 ax, wx, ay, wy;
  tent_axis(pc.x, 1.0 / size.x, ax, wx);
  tent_axis(pc.y, 1.0 / size.y, ay, wy);
  vec3 c = BLOOM_SAMPLE(coarser, vec2(ax.x, ay.x)).rgb * (wx.x * wy.x);
  c += BLOOM_SAMPLE(coarser, vec2(ax.y, ay.x)).rgb * (wx.y * wy.x);
  c += BLOOM_SAMPLE(coarser, vec2(ax.x, ay.y)).rgb * (wx.x * wy.y);
  c += BLOOM_SAMPLE(coarser, vec2(ax.y, ay.y)).rgb * (wx.y * wy.y);
  vec3 f = BLOOM_SAMPLE(finer, uv).rgb;
  out_color = vec4(mix(f, c, p.weight), 1.0);
}
