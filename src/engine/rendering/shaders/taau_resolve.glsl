// The accumulation at the output size. Each output pixel gathers the 3 x 3 render-size samples
// around it, each at the place its jitter put it, weighted by distance in output pixels; the
// history, reprojected by the dilated motion and clipped to the neighbourhood's colour box
// (wider where the pixel is locked), keeps the weight it has gathered so far, up to a cap that grows
// with the jitter sequence. A depth clip or a reset drops the history.
#include "taau_common.glsl"
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_lock;
layout(location = 2) out vec4 out_reactive;
layout(set = 1, binding = 0) uniform _Params {
  float reset;
  float jitter_x, jitter_y;  // y already turned to point down
  float phases;
  float zero;
  float exposure_ratio;
  uint phase;
  uint z0;
} p;
layout(std430, set = 2, binding = 0) readonly buffer _Exposure { float values[]; } e;
layout(set = 2, binding = 97) uniform TEX2D prepared;
layout(set = 2, binding = 98) uniform TEX2D history;
layout(set = 2, binding = 99) uniform TEX2D dilated;
layout(set = 2, binding = 100) uniform TEX2D dilated_reactive;
layout(set = 2, binding = 101) uniform TEX2D prev_lock_status;
#ifdef QN_MOBILE
layout(set = 2, binding = 102) uniform TEX2D prev_temporal_reactive;
layout(set = 2, binding = 103) uniform TEX2D new_locks;
layout(set = 2, binding = 104) uniform TEX2D luma_mip;
layout(set = 2, binding = 145) uniform sampler linear_clamp;
#else
layout(set = 2, binding = 102) uniform TEX2D new_locks;
layout(set = 2, binding = 103) uniform TEX2D luma_mip;
layout(set = 2, binding = 104) uniform TEX2D prev_temporal_reactive;
layout(set = 2, binding = 105) uniform TEX2D accumulation;
layout(set = 2, binding = 146) uniform sampler linear_clamp;
#endif

vec3 to_ycocg(vec3 c) {
  return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}
vec3 from_ycocg(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

void main() {
  vec2 out_size = vec2(textureSize(history, 0).xy);
  ivec2 in_size = textureSize(prepared, 0).xy;
  vec2 uv = floor(gl_FragCoord.xy) / out_size + 0.5 / out_size;
  vec2 rp = uv * vec2(in_size);
  ivec2 base = clamp(ivec2(floor(rp)), ivec2(0), in_size - 1);
  vec2 jitter = vec2(p.jitter_x, p.jitter_y);
  float to_out = out_size.x / float(in_size.x);

  // The Gaussian of the distance is the product of one along each axis: three weights a row and
  // three a column serve the nine samples.
  vec3 wx, wy;
  for (int k = 0; k < 3; k++) {
    vec2 d = (vec2(base + ivec2(k - 1)) + 0.5 - jitter - rp) * to_out;
    wx[k] = exp(-4.0 * d.x * d.x);
    wy[k] = exp(-4.0 * d.y * d.y);
  }
  vec3 sum = vec3(0.0), lo = vec3(1e30), hi = vec3(-1e30);
  float wsum = 0.0;
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      ivec2 t = clamp(base + ivec2(x, y), ivec2(0), in_size - 1);
      vec3 c = max(texelFetch(prepared, TC(t), 0).rgb, vec3(0.0));
      float w = wx[x + 1] * wy[y + 1];
      sum += c * w;
      wsum += w;
      vec3 yc = to_ycocg(c);
      lo = min(lo, yc);
      hi = max(hi, yc);
    }
  // The samples count with their own weights: a frame whose samples all lie far from the pixel
  // changes it little.
  vec3 current = sum / max(wsum, 1e-6);
  float sample_weight = min(wsum, 1.0);

  float clip = texelFetch(prepared, TC(base), 0).a;
  vec2 motion = texelFetch(dilated, TC(base), 0).xy;
  vec2 prev_uv = uv - motion;
  bool off = any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0)));
  ivec2 hp = clamp(ivec2(floor(prev_uv * out_size)), ivec2(0), ivec2(out_size) - 1);
  vec3 h = max(texelFetch(history, TC(hp), 0).rgb * p.exposure_ratio, vec3(0.0));
  vec4 status = SAMPLE(prev_lock_status, prev_uv);
#ifdef QN_MOBILE
  float gathered = status.y;
#else
  float gathered = status.w;
#endif
  float lock = max(status.x * 0.9, texelFetch(new_locks, TC(base), 0).r);
  float reactive = texelFetch(dilated_reactive, TC(base), 0).r;
  if (p.reset > 0.5 || clip > 0.5 || off) {
    gathered = 0.0;
    lock = texelFetch(new_locks, TC(base), 0).r;
  }
  gathered *= 1.0 - reactive;

  // The history is clipped towards the centre of the neighbourhood's colour box, taken twice as
  // wide (sparse jittered samples do not span every colour the pixel has seen); a locked pixel's
  // box is wider still.
  vec3 m1 = 0.5 * (lo + hi);
  vec3 extent = max(0.5 * (hi - lo) * mix(2.0, 4.0, lock), vec3(0.02));
  vec3 hy = to_ycocg(h), dev = hy - m1;
  vec3 unit = abs(dev / extent);
  float most = max(unit.x, max(unit.y, unit.z));
  if (most > 1.0) h = max(from_ycocg(m1 + dev / most), vec3(0.0));

  float cap = clamp(p.phases * 0.5, 4.0, 16.0);
  vec3 color = gathered + sample_weight > 0.0 ? (h * gathered + current * sample_weight) / (gathered + sample_weight)
                                               : current;
  gathered = min(gathered + sample_weight, cap);
  out_color = vec4(color, 1.0);
#ifdef QN_MOBILE
  out_lock = vec4(lock, gathered, 0.0, 0.0);
#else
  out_lock = vec4(lock, 0.0, 0.0, gathered);
#endif
  out_reactive = vec4(reactive, 0.0, 0.0, 0.0);
}
