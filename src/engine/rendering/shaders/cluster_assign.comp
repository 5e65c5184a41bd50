#version 450
// The light bitmask of every cluster: one group per screen tile, one thread per depth slice (a
// grid has at most 32 slices).
// A view's section of the bitmask holds, per cluster (index (slice × tiles_y + tile y) × tiles_x
// + tile x), `words` words of light bits; then per cluster ceil(words / 32) summary words (bit w
// set when light word w is not zero); then per cluster its light count. A cluster is the box
// around its frustum cell in view space; a light touches it when its sphere meets the box and lies
// wholly outside none of the tile's four side planes, and a spot light only when the sphere
// around the box also meets its outer cone (outside it the spot gives nothing). With a
// fitted depth range, clusters wholly beyond the farthest depth of the measured frame stay empty
// (nearer ones keep their lights: transparent draws are not in the depth the range measures).
layout(local_size_x = 32) in;
layout(set = 1, binding = 0) uniform _Params {
  mat4 view;
  vec4 corners[8];
  uint tiles_x;
  uint tiles_y;
  uint z_slices;
  uint light_count;
  float near_plane;
  float view_far;
  uint words;
  float slice_scale;
  float slice_bias;
  float clamped_far;
  int range_half;
  uint view_base;
  uint tile_size;
  uint width;
  uint height;
  uint zero;
} p;
layout(std430, set = 2, binding = 0) readonly buffer Lights { vec4 words[]; } lights;
layout(std430, set = 2, binding = 1) readonly buffer Bounds { vec4 spheres[]; } bounds;
layout(std430, set = 2, binding = 2) readonly buffer Range { uint words[]; } range;
layout(std430, set = 2, binding = 32) writeonly buffer Bitmask { uint words[]; } bitmask;
layout(std430, set = 2, binding = 33) writeonly buffer TileStats { uint words[]; } tile_stats;

shared uint tile_most;

// The view depth where slice k starts.
float slice_start(uint k) { return exp2((float(k) - p.slice_bias) / p.slice_scale); }

// Whether a spot light (its record's last vec4: unit axis × s and 1 + cos(outer) × s, s > 0) whose
// apex lies at `apex` in view space can light any point of the sphere (centre, radius): false only
// when the sphere lies wholly outside the outer cone. A record of a rect light (w < 0) always can.
// The distance from the centre to the cone's side, cos(outer) × (distance off the axis) − sin(outer)
// × (distance along it), is never more than the distance to the cone, so a sphere it keeps out
// is out.
bool spot_meets(vec4 cone, vec3 apex, vec3 centre, float radius) {
  if (!(cone.w > 0.0)) return true;
  float s = length(cone.xyz);
  if (!(s > 0.0)) return true;
  vec3 axis = (p.view * vec4(cone.xyz / s, 0.0)).xyz;
  float cos_outer = clamp((cone.w - 1.0) / s, 0.0, 1.0);
  float sin_outer = sqrt(max(1.0 - cos_outer * cos_outer, 0.0));
  vec3 to_centre = centre - apex;
  float along = dot(to_centre, axis);
  float off = sqrt(max(dot(to_centre, to_centre) - along * along, 0.0));
  // Slack for the cosine the record carries and for the rounding of the distances.
  float slack = radius * 1e-3 + 1e-4 * length(to_centre) + 1e-3;
  return cos_outer * off - sin_outer * along <= radius + slack;
}

// Lights of the words [first, first + 64) that lie wholly outside none of the tile's four side
// planes: the test is the same for every slice of the tile, so the group makes it once per light
// and each slice tests only these against its box.
shared uint tile_candidates[64];

void main() {
  uint tile = gl_WorkGroupID.x;
  uint tx = tile % p.tiles_x, ty = tile / p.tiles_x;
  if (gl_LocalInvocationID.x == 0u) tile_most = 0u;
  barrier();
  uint k = gl_LocalInvocationID.x;
  bool live = k < p.z_slices;
  // Tangents of the tile's edges (pixel rows run downward from the top edge).
  float n = -p.corners[0].z;
  float l = p.corners[0].x / n, r = p.corners[1].x / n, b = p.corners[0].y / n, t = p.corners[2].y / n;
  // The last tile of a row or column may reach past the image, which only widens its box.
  float w = float(p.width), h = float(p.height), size = float(p.tile_size);
  float x0 = mix(l, r, float(tx) * size / w), x1 = mix(l, r, float(tx + 1u) * size / w);
  float y0 = mix(t, b, float(ty + 1u) * size / h), y1 = mix(t, b, float(ty) * size / h);
  // The tile's four side planes through the eye, normals inward: a sphere wholly outside one of
  // them misses the cell even where it meets the box, which at depth is far wider than the cell.
  vec3 side_l = vec3(1.0, 0.0, x0) * inversesqrt(1.0 + x0 * x0);
  vec3 side_r = vec3(-1.0, 0.0, -x1) * inversesqrt(1.0 + x1 * x1);
  vec3 side_b = vec3(0.0, 1.0, y0) * inversesqrt(1.0 + y0 * y0);
  vec3 side_t = vec3(0.0, -1.0, -y1) * inversesqrt(1.0 + y1 * y1);
  // The slice's depths: the first reaches the camera, the last the view's far plane (the
  // lit programs clamp a depth past the grid into it).
  float za = k == 0u ? 0.0 : slice_start(k);
  float zb = k + 1u >= p.z_slices ? max(p.view_far, p.clamped_far) : slice_start(k + 1u);
  bool fitted = false;
  if (p.range_half >= 0) {
    uint lo = range.words[uint(p.range_half) * 2u], hi = range.words[uint(p.range_half) * 2u + 1u];
    if (lo <= hi && za > uintBitsToFloat(hi)) fitted = true;
  }
  vec3 box_lo = vec3(min(x0 * za, x0 * zb), min(y0 * za, y0 * zb), -zb);
  vec3 box_hi = vec3(max(x1 * za, x1 * zb), max(y1 * za, y1 * zb), -za);
  vec3 box_centre = 0.5 * (box_lo + box_hi);
  float box_radius = 0.5 * length(box_hi - box_lo);
  uint cluster_count = p.tiles_x * p.tiles_y * p.z_slices;
  uint cluster = (k * p.tiles_y + ty) * p.tiles_x + tx;
  uint summary_words = (p.words + 31u) / 32u;
  uint base = p.view_base + cluster * p.words;
  uint summary_base = p.view_base + cluster_count * p.words + cluster * summary_words;
  uint count = 0u;
  if (live)
    for (uint s = 0u; s < summary_words; s++) bitmask.words[summary_base + s] = 0u;
  uint summary = 0u;
  for (uint first = 0u; first < p.words; first += 64u) {
    // Each thread sorts two words' lights against the side planes.
    for (uint half_ = 0u; half_ < 2u; half_++) {
      uint slot = half_ * 32u + gl_LocalInvocationID.x;
      uint word = first + slot, bits = 0u;
      for (uint j = 0u; j < 32u && word < p.words; j++) {
        uint i = word * 32u + j;
        if (i >= p.light_count) break;
        vec4 sphere = bounds.spheres[i];
        float radius = abs(sphere.w);
        if (radius <= 0.0) continue;
        // A little slack keeps the plane test from dropping a sphere that grazes a side.
        float reach = -(radius * 1.0001 + 1e-4);
        if (min(min(dot(side_l, sphere.xyz), dot(side_r, sphere.xyz)), min(dot(side_b, sphere.xyz), dot(side_t, sphere.xyz))) < reach)
          continue;
        bits |= 1u << j;
      }
      tile_candidates[slot] = bits;
    }
    barrier();
    for (uint word = first; live && word < min(first + 64u, p.words); word++) {
      uint bits = 0u, left = fitted ? 0u : tile_candidates[word - first];
      while (left != 0u) {
        uint j = uint(findLSB(left));
        left &= left - 1u;
        uint i = word * 32u + j;
        vec4 sphere = bounds.spheres[i];
        float radius = abs(sphere.w);
        vec3 d = clamp(sphere.xyz, box_lo, box_hi) - sphere.xyz;
        if (dot(d, d) > radius * radius) continue;
        if (sphere.w < 0.0 && !spot_meets(lights.words[i * 3u + 2u], sphere.xyz, box_centre, box_radius)) continue;
        bits |= 1u << j;
      }
      bitmask.words[base + word] = bits;
      count += bitCount(bits);
      if (bits != 0u) summary |= 1u << (word & 31u);
      if ((word & 31u) == 31u || word + 1u == p.words) {
        bitmask.words[summary_base + word / 32u] = summary;
        summary = 0u;
      }
    }
    barrier();
  }
  if (live) {
    bitmask.words[p.view_base + cluster_count * (p.words + summary_words) + cluster] = count;
    atomicMax(tile_most, count);
  }
  barrier();
  if (gl_LocalInvocationID.x == 0u) tile_stats.words[tile] = tile_most;
}
