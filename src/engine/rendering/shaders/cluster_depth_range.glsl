// The nearest and farthest view depth of the scene's depth buffer, as float bits in one half of
// the range buffer (two words: least, most). Each group covers 64 x 64 pixels, a thread a column
// of 64; cleared pixels (depth 0, the sky) are left out. The first thread also resets the other
// half, which the next frame's pass fills after this frame's assign pass has read it. With
// QN_LAYERED the depth is a stereo array and each z of the dispatch measures one layer into the
// same range, so the range covers both eyes.
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params {
  uint width;
  uint height;
  float near_plane;
  float far_plane;
  uint write_half;
  uint zero0, zero1, zero2;
} p;
layout(std430, set = 2, binding = 32) buffer Range { uint words[]; } range;
#ifdef QN_LAYERED
layout(set = 2, binding = 96) uniform texture2DArray depth;
#define DEPTH_AT(x, y) texelFetch(depth, ivec3(x, y, gl_WorkGroupID.z), 0).r
#else
layout(set = 2, binding = 96) uniform texture2D depth;
#define DEPTH_AT(x, y) texelFetch(depth, ivec2(x, y), 0).r
#endif

shared uint least, most;

void main() {
  if (gl_LocalInvocationID.x == 0u) {
    least = 0xFFFFFFFFu;
    most = 0u;
  }
  barrier();
  uint x = gl_WorkGroupID.x * 64u + gl_LocalInvocationID.x;
  float n = p.near_plane, f = p.far_plane;
  // The camera's reversed projection: depth d = -P10 + P14 / z.
  float p10 = n / (n - f), p14 = n * f / (f - n);
  // The view depth falls as the stored depth rises, so the column's nearest point is its largest
  // depth and its farthest the smallest one above 0: only those two are turned into view depths.
  float d_most = 0.0, d_least = 2.0;
  if (x < p.width) {
    for (uint j = 0u; j < 64u; j++) {
      uint y = gl_WorkGroupID.y * 64u + j;
      if (y >= p.height) break;
      float d = DEPTH_AT(x, y);
      if (d <= 0.0) continue;
      d_most = max(d_most, d);
      d_least = min(d_least, d);
    }
  }
  uint lo = 0xFFFFFFFFu, hi = 0u;
  if (d_most > 0.0) {
    lo = floatBitsToUint(max(p14 / max(d_most + p10, 1e-20), 0.0));
    hi = floatBitsToUint(max(p14 / max(d_least + p10, 1e-20), 0.0));
  }
  atomicMin(least, lo);
  atomicMax(most, hi);
  barrier();
  uint at = p.write_half * 2u;
  if (gl_LocalInvocationID.x == 0u) {
    atomicMin(range.words[at], least);
    atomicMax(range.words[at + 1u], most);
  }
  if (gl_GlobalInvocationID.x == 0u && gl_GlobalInvocationID.y == 0u && gl_GlobalInvocationID.z == 0u) {
    uint other = (p.write_half ^ 1u) * 2u;
    range.words[other] = 0xFFFFFFFFu;
    range.words[other + 1u] = 0u;
  }
}
