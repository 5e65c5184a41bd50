// The gradients the quad and text programs share: the 144-byte records of "_Paints" and the
// colour of a gradient at a point.
vec3 decode_srgb(vec3 c) {
  vec3 lo = c / 12.92;
  vec3 hi = pow((max(c, vec3(0.0)) + 0.055) / 1.055, vec3(2.4));
  return mix(lo, hi, step(vec3(0.04045), c));
}

struct UIPaintRecord {
  vec4 colors[4];  // premultiplied sRGB values
  vec4 offsets;
  vec4 geometry;
  vec4 a;  // kind, backdrop second, stop count, end offset
  vec4 b;  // tail offset, 0, repeat, layer repeat
  vec4 layer_box;
};
layout(std430, set = 2, binding = 4) readonly buffer Paints { UIPaintRecord records[]; } _Paints;

// The colour of a gradient at a point given from the gradient box's centre in pixels: stops
// interpolated as stored, then turned into linear colour with straight alpha.
vec4 gradient_color(uint main, vec2 rel) {
  UIPaintRecord p = _Paints.records[main];
  float t = p.a.x > 1.5 ? length((rel - p.geometry.xy) / p.geometry.zw) * p.geometry.z
                        : dot(rel, p.geometry.xy) + p.geometry.z;
  uint n = uint(p.a.z + 0.5);
  if (p.b.z > 0.5) {
    float span = p.a.w - p.offsets.x;
    if (span > 1e-4) t = p.offsets.x + mod(t - p.offsets.x, span);
  }
  vec4 c = p.colors[0];
  float o = p.offsets.x;
  if (t > o) {
    for (uint i = 1u; i < n; i++) {
      uint record = i < 4u ? main : main + uint(p.b.x + 0.5) + (i - 4u) / 4u;
      uint slot = i < 4u ? i : (i - 4u) % 4u;
      vec4 next_c = _Paints.records[record].colors[slot];
      float next_o = _Paints.records[record].offsets[slot];
      if (t <= next_o) {
        c = mix(c, next_c, next_o > o ? (t - o) / (next_o - o) : 1.0);
        o = next_o;
        break;
      }
      c = next_c;
      o = next_o;
    }
  }
  vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  return vec4(decode_srgb(straight), c.a);
}

