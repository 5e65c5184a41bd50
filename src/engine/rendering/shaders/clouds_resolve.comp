#version 450
// The clouds at full resolution: the pixel marched this frame takes its new value, the others
// the upsampled march; both are blended with the history, which is first held inside the range
// of the neighbouring marched values so that it cannot trail behind a moving view.
//
// A group covers 8 x 8 pixels, which lie over 2 x 2 quarter texels; each of its eight threads
// resolves one column of them. Everything a column needs of the march (the bilinear upsample's
// taps and both clip ranges, the 3 x 3 quarter texels around each of its two quarter texels) lies
// in the 3 x 4 quarter texels around it, read once: the upsample is then a blend of texels already
// at hand, with the weights a filtered read at the same point takes (0, 1/4, 1/2 or 3/4, since
// the marched pixel of a block sits on a whole pixel).
layout(local_size_x = 8, local_size_y = 1) in;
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

// One of the four rows by an index that is the same across the group: a chain of selects keeps
// the rows in registers (an indexed array would go through memory lane by lane).
vec4 pick(vec4 a, vec4 b, vec4 c, vec4 d, int i) { return i <= 0 ? a : i == 1 ? b : i == 2 ? c : d; }

void main() {
  ivec2 size = ivec2(params.size_subpixel.xy);
  ivec2 s = ivec2(params.size_subpixel.zw);
  ivec2 qsize = textureSize(sampler2D(march_a, linear_clamp), 0);
  bool history_on = floatBitsToUint(params.misc.y) != 0u;
  int px = int(gl_GlobalInvocationID.x);
  int py0 = int(gl_WorkGroupID.y) * 8;
  if (px >= size.x || py0 >= size.y) return;
  // This column's quarter texel and the group's first quarter row (the second lies below it
  // wherever the group's lower half has pixels).
  int qx = px >> 2;
  int r0 = py0 >> 2;
  // t[j][i]: the quarter texel at column qx - 1 + i and row r0 - 1 + j, clamped to the edge as the
  // sampler clamps.
  vec4 t[4][3];
  for (int j = 0; j < 4; j++) {
    int y = clamp(r0 - 1 + j, 0, qsize.y - 1);
    for (int i = 0; i < 3; i++)
      t[j][i] = texelFetch(sampler2D(march_a, linear_clamp), ivec2(clamp(qx - 1 + i, 0, qsize.x - 1), y), 0);
  }
  // The horizontal half of the upsample, the same for every pixel of the column: the taps at
  // floor((px - sx) / 4) and one beyond, which are columns 0 and 1 or 1 and 2 of t.
  int ux = px - s.x;
  bool left = (ux >> 2) < qx;
  float fx = float(ux & 3) * 0.25;
  vec4 row[4], row_lo[4], row_hi[4];
  for (int j = 0; j < 4; j++) {
    row[j] = left ? mix(t[j][0], t[j][1], fx) : mix(t[j][1], t[j][2], fx);
    row_lo[j] = min(t[j][0], min(t[j][1], t[j][2]));
    row_hi[j] = max(t[j][0], max(t[j][1], t[j][2]));
  }
  // The clip ranges of the two quarter rows: rows 0 to 2 of t, and 1 to 3.
  vec4 lo_mid = min(row_lo[1], row_lo[2]), hi_mid = max(row_hi[1], row_hi[2]);
  vec4 lo0 = min(row_lo[0], lo_mid), hi0 = max(row_hi[0], hi_mid);
  vec4 lo1 = min(row_lo[3], lo_mid), hi1 = max(row_hi[3], hi_mid);
  bool fresh_x = px - qx * 4 == s.x;
  for (int k = 0; k < 8; k++) {
    int py = py0 + k;
    if (py < size.y) {
      // The vertical taps at floor((py - sy) / 4) and one beyond: rows 0 to 3 of t.
      int d = k - s.y;
      int ly = (d >> 2) + 1;
      float fy = float(d & 3) * 0.25;
      bool fresh = fresh_x && (k & 3) == s.y;
      vec4 current = fresh ? (k < 4 ? t[1][1] : t[2][1])
                           : mix(pick(row[0], row[1], row[2], row[3], ly), pick(row[0], row[1], row[2], row[3], ly + 1), fy);
      vec4 result = current;
      if (history_on) {
        vec4 lo = min(k < 4 ? lo0 : lo1, current), hi = max(k < 4 ? hi0 : hi1, current);
        vec4 h = clamp(texelFetch(sampler2D(history, linear_clamp), ivec2(px, py), 0), lo, hi);
        result = mix(h, current, fresh ? 0.5 : 0.125);
      }
      imageStore(resolved, ivec2(px, py), result);
    }
  }
}
