// The temporal resolve: this frame's jittered colour against the reprojected history. The
// history is clipped to the colour distribution of the 3 x 3 neighbourhood (in YCoCg, mean
// plus or minus gamma standard deviations) and blended in with a weight that grows with the
// motion and the reactive mask. Colours are first limited in luminance so that a lone bright
// texel cannot dominate the history.
//
// Where the weight is 1 (the pixel moved far, left the screen, or the reactive mask forces it) the
// result is this frame's colour, and the history texels are not read.
#include "taau_common.glsl"
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(set = 2, binding = 96) uniform TEX2D current;
layout(set = 2, binding = 97) uniform TEX2D history;
layout(set = 2, binding = 98) uniform TEX2D velocity;
layout(set = 2, binding = 99) uniform TEX2D depth;
layout(set = 2, binding = 100) uniform TEX2D reactive;
layout(set = 2, binding = 141) uniform sampler linear_clamp;
layout(set = 1, binding = 0) uniform _Params {
  float reset;
  float motion_weight;   // added current weight per pixel of motion
  float base_weight;     // the current frame's weight where nothing moves
  float gamma;           // neighbourhood clip width in standard deviations
  float reactive_scale;  // how much the reactive mask forces the current frame
  float max_luma;        // colours are clamped to this luminance first
  float box_floor;       // the smallest clip half-extent
  float exposure_ratio;  // this frame's exposure over the history's
  uint phase;
  uint z0, z1, z2;
} p;

vec3 to_ycocg(vec3 c) {
  return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}
vec3 from_ycocg(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

vec3 limit(vec3 c) {
  c = max(c, vec3(0.0));
  float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
  return l > p.max_luma ? c * (p.max_luma / l) : c;
}

#ifndef QN_TAA_BILINEAR
// The history at a point between texels through a Catmull-Rom spline over its 4 x 4 texels (a
// bilinear fetch would soften the history a little more every frame it moves), kept within the
// four nearest texels. The four corner texels weigh at most 1/64 of the whole together: they are
// left out and the other twelve weights scaled up to one.
vec3 history_at(vec2 uv, ivec2 size) {
  vec2 pos = uv * vec2(size) - 0.5;
  vec2 f = fract(pos);
  ivec2 i = ivec2(floor(pos));
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 wx[4] = vec2[4](w0, w1, w2, w3);
  vec3 sum = vec3(0.0), lo = vec3(1e30), hi = vec3(-1e30);
  float corners = (w0.x + w3.x) * (w0.y + w3.y);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      if ((x == 0 || x == 3) && (y == 0 || y == 3)) continue;
      ivec2 q = clamp(i + ivec2(x - 1, y - 1), ivec2(0), size - 1);
      vec3 c = texelFetch(history, TC(q), 0).rgb;
      sum += c * (wx[x].x * wx[y].y);
      if (x == 1 || x == 2)
        if (y == 1 || y == 2) lo = min(lo, c), hi = max(hi, c);
    }
  // No ringing past the four texels around the point.
  return clamp(sum / (1.0 - corners), lo, hi);
}
#endif

// The 3 x 3 neighbourhoods of a 2 x 2 quad of pixels together cover 4 x 4 texels: each pixel reads
// the 2 x 2 of them on its own side of the quad (its texel, the one beyond it across the quad's
// outer edge in each direction, and the one beyond both) and takes the rest from its partners, whose
// own texel and texels beyond lie on this pixel's far side. A partner's value is this pixel's plus
// the fine derivative across the quad, whose corner lies on even coordinates. `away` points from
// the quad's middle towards this pixel's outer edges.
ivec2 quad_away() { return (ivec2(gl_FragCoord.xy) & 1) * 2 - 1; }
float across_x(float v, ivec2 away) { return v - float(away.x) * dFdxFine(v); }
float across_y(float v, ivec2 away) { return v - float(away.y) * dFdyFine(v); }
vec3 across_x(vec3 v, ivec2 away) { return v - float(away.x) * dFdxFine(v); }
vec3 across_y(vec3 v, ivec2 away) { return v - float(away.y) * dFdyFine(v); }

// A neighbourhood row from left to right, from its texels on this pixel's column, on its outer
// side and on its partner's side.
vec3 row_of(float own, float outer, float partner, int away_x) {
  return away_x > 0 ? vec3(partner, own, outer) : vec3(outer, own, partner);
}

void main() {
  ivec2 size = textureSize(current, 0).xy;
  ivec2 px = clamp(ivec2(gl_FragCoord.xy), ivec2(0), size - 1);
  if (p.reset > 0.5) {
    out_color = vec4(limit(texelFetch(current, TC(px), 0).rgb), 1.0);
    return;
  }
  ivec2 away = quad_away();
  ivec2 at_x = clamp(ivec2(gl_FragCoord.xy) + ivec2(away.x, 0), ivec2(0), size - 1);
  ivec2 at_y = clamp(ivec2(gl_FragCoord.xy) + ivec2(0, away.y), ivec2(0), size - 1);
  ivec2 at_xy = clamp(ivec2(gl_FragCoord.xy) + away, ivec2(0), size - 1);

  // The nearest depth of the neighbourhood (reversed: the largest), first in reading order among
  // equals, gives the motion.
  float d_own = texelFetch(depth, TC(px), 0).r, d_x = texelFetch(depth, TC(at_x), 0).r;
  float d_y = texelFetch(depth, TC(at_y), 0).r, d_xy = texelFetch(depth, TC(at_xy), 0).r;
  float h_d = across_x(d_own, away);
  vec3 row_here = row_of(d_own, d_x, h_d, away.x);
  vec3 row_outer = row_of(d_y, d_xy, across_x(d_y, away), away.x);
  vec3 row_partner = row_of(across_y(d_own, away), across_y(d_x, away), across_y(h_d, away), away.x);
  vec3 rows[3] = vec3[3](away.y > 0 ? row_partner : row_outer, row_here, away.y > 0 ? row_outer : row_partner);
  float nearest = -1.0;
  ivec2 nearest_px = px;
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      float d = rows[y + 1][x + 1];
      if (d > nearest) {
        nearest = d;
        nearest_px = clamp(px + ivec2(x, y), ivec2(0), size - 1);
      }
    }

  // The neighbourhood's moments, whose sums do not depend on the order of the texels.
  vec3 center = limit(texelFetch(current, TC(px), 0).rgb);
  vec3 c_x = to_ycocg(limit(texelFetch(current, TC(at_x), 0).rgb));
  vec3 c_y = to_ycocg(limit(texelFetch(current, TC(at_y), 0).rgb));
  vec3 c_xy = to_ycocg(limit(texelFetch(current, TC(at_xy), 0).rgb));
  vec3 c_own = to_ycocg(center);
  vec3 m1 = c_own + c_x + c_y + c_xy, m2 = c_own * c_own + c_x * c_x + c_y * c_y + c_xy * c_xy;
  vec3 h_own = across_x(c_own, away), h_y = across_x(c_y, away);
  vec3 v_own = across_y(c_own, away), v_x = across_y(c_x, away);
  vec3 g_own = across_y(h_own, away);
  m1 += h_own + h_y + v_own + v_x + g_own;
  m2 += h_own * h_own + h_y * h_y + v_own * v_own + v_x * v_x + g_own * g_own;

  // The motion and the reactive mask may be the 1 x 1 default texture (a frame without them): their
  // fetches stay inside their own extent, layers included.
  vec2 motion = texelFetch(velocity, INSIDE(velocity, nearest_px), 0).xy;
  vec2 uv = (vec2(px) + 0.5) / vec2(size);
  vec2 prev_uv = uv - motion;
  float offscreen = any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0))) ? 1.0 : 0.0;
  float moved = length(motion * vec2(size));
  float r = texelFetch(reactive, INSIDE(reactive, px), 0).r;
  float w = clamp(p.base_weight + moved * p.motion_weight, p.base_weight, 1.0);
  w = max(w, clamp(r * p.reactive_scale, 0.0, 1.0));
  w = max(w, offscreen);
  if (w >= 1.0) {
    out_color = vec4(center, 1.0);
    return;
  }

  m1 /= 9.0;
  vec3 sigma = sqrt(max(m2 / 9.0 - m1 * m1, vec3(0.0)));
  vec3 extent = max(sigma * p.gamma, vec3(p.box_floor));
#ifdef QN_TAA_BILINEAR
  // The low-quality form reads the history through one filtered read: a quarter of the texels
  // of the spline, for a history that softens a little where the view moves.
  vec3 h = limit(SAMPLE(history, prev_uv).rgb * p.exposure_ratio);
#else
  vec3 h = limit(history_at(prev_uv, size) * p.exposure_ratio);
#endif

  // Clip the history towards the neighbourhood's mean until it lies inside the box.
  vec3 hy = to_ycocg(h);
  vec3 d = hy - m1;
  vec3 unit = abs(d / extent);
  float most = max(unit.x, max(unit.y, unit.z));
  if (most > 1.0) hy = m1 + d / most;
  h = max(from_ycocg(hy), vec3(0.0));
  out_color = vec4(mix(h, center, w), 1.0);
}
