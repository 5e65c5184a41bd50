#version 450
// The edge-adaptive spatial upscale, one pass. Each output pixel looks at the 4 x 4 source texels
// around it. Where their luma is flat it takes the bilinear result. Across an edge it weights the
// texels by an elliptical Gaussian: long along the edge (smoothing its steps), narrow across it
// (keeping the transition steep), the ellipse narrowing as the edge gets stronger. The result is
// clamped to the range of the four nearest texels, so the sharper kernel cannot ring.
layout(set = 2, binding = 96) uniform texture2D source_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;
layout(set = 1, binding = 0) uniform _Params {
  vec4 source_size;  // width, height, 1 / width, 1 / height
  vec4 flags;        // x: decode sRGB; zw: 1 / output size
} p;
layout(location = 0) out vec4 out_color;

vec3 to_linear(vec3 c) { return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c)); }
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

void main() {
  vec2 v_uv = gl_FragCoord.xy * p.flags.zw;  // origin top-left, as the final pass reads
  vec2 pos = v_uv * p.source_size.xy - 0.5;  // in texel centres
  vec2 base = floor(pos);
  vec2 f = pos - base;
  ivec2 hi = ivec2(p.source_size.xy) - 1;
  vec3 c[16];
  float l[16];
  for (int j = 0; j < 4; j++)
    for (int i = 0; i < 4; i++) {
      ivec2 t = clamp(ivec2(base) + ivec2(i - 1, j - 1), ivec2(0), hi);
      c[j * 4 + i] = texelFetch(sampler2D(source_tex, linear_clamp), t, 0).rgb;
      l[j * 4 + i] = luma(c[j * 4 + i]);
    }
  vec3 bilinear = mix(mix(c[5], c[6], f.x), mix(c[9], c[10], f.x), f.y);

  // The luma gradient over the inner 2 x 2, from central differences of the 4 x 4.
  vec2 g = vec2(0.0);
  for (int j = 1; j <= 2; j++) g.x += (l[j * 4 + 2] - l[j * 4 + 0]) + (l[j * 4 + 3] - l[j * 4 + 1]);
  for (int i = 1; i <= 2; i++) g.y += (l[8 + i] - l[i]) + (l[12 + i] - l[4 + i]);
  g *= 0.125;
  float strength = length(g);
  float edge = smoothstep(0.01, 0.08, strength);
  if (edge <= 0.0) {
    out_color = vec4(p.flags.x > 0.5 ? to_linear(bilinear) : bilinear, 1.0);
    return;
  }
  vec2 n = g / strength, t = vec2(-n.y, n.x);
  float across = mix(0.7, 0.35, edge), along = 1.2;
  vec3 sum = vec3(0.0);
  float wsum = 0.0;
  for (int j = 0; j < 4; j++)
    for (int i = 0; i < 4; i++) {
      vec2 d = vec2(float(i - 1), float(j - 1)) - f;
      float dn = dot(d, n) / across, dt = dot(d, t) / along;
      float w = exp(-(dn * dn + dt * dt));
      sum += w * c[j * 4 + i];
      wsum += w;
    }
  vec3 lo = min(min(c[5], c[6]), min(c[9], c[10])), up = max(max(c[5], c[6]), max(c[9], c[10]));
  vec3 shaped = clamp(sum / wsum, lo, up);
  vec3 result = mix(bilinear, shaped, edge);
  out_color = vec4(p.flags.x > 0.5 ? to_linear(result) : result, 1.0);
}
