// The clip paths the quad and text programs share: the 176-byte records of "_ClipPaths" and the
// coverage of a chain of them at a screen pixel.
struct UIClipRecord {
  vec4 p[4];  // points 0-7 (rounded rectangles: radii in p[2])
  vec4 head;  // point count, distance back to the parent, kind, perspective flag or extension distance
  vec4 wide, tall;
  vec4 r0, r2, r1, local;  // inverse rows and local rectangle, or a mask's parameter and stops
};
#ifndef UI_CLIP_BINDING
#define UI_CLIP_BINDING 3  // the quad and text programs'; the wide text shadows' is 2
#endif
layout(std430, set = 2, binding = UI_CLIP_BINDING) readonly buffer ClipPaths { UIClipRecord records[]; } _ClipPaths;

vec2 clip_point(UIClipRecord r, int k) { return k % 2 == 0 ? r.p[k / 2].xy : r.p[k / 2].zw; }

float rounded_at(vec4 radii, vec2 uv, vec2 half_size) {
  float radius = uv.y < 0.0 ? (uv.x < 0.0 ? radii.x : radii.y) : (uv.x < 0.0 ? radii.z : radii.w);
  vec2 q = abs(uv) - half_size + radius;
  return min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0))) - radius;
}

float perspective_distance(UIClipRecord r, vec2 P) {
  float w = max(dot(r.r2.xy, P) + r.r2.z, 1e-6);
  vec2 l = vec2(dot(r.r0.xy, P) + r.r0.z, dot(r.r1.xy, P) + r.r1.z) / w;
  vec2 half_size = r.local.zw * 0.5;
  return rounded_at(r.p[2], l - r.local.xy - half_size, half_size);
}

float rounded_distance(UIClipRecord r, vec2 P) {
  if (r.head.w > 0.5) {
    float d0 = perspective_distance(r, P);
    float dx = perspective_distance(r, P + vec2(1.0, 0.0)) - d0, dy = perspective_distance(r, P + vec2(0.0, 1.0)) - d0;
    return d0 / max(length(vec2(dx, dy)), 1e-6);
  }
  vec2 a = r.p[0].zw - r.p[0].xy, b = r.p[1].zw - r.p[0].xy;
  float width = max(length(a), 1e-6), height = max(length(b), 1e-6);
  vec2 rel = P - r.p[0].xy;
  vec2 uv = vec2(dot(rel, a) / width - width * 0.5, dot(rel, b) / height - height * 0.5);
  return rounded_at(r.p[2], uv, vec2(width, height) * 0.5);
}

// Nonzero winding at the point, softened over one pixel by the distance to the nearest edge.
float polygon_coverage(UIClipRecord r, vec2 P) {
  int n = int(r.head.x + 0.5);
  int winding = 0;
  float nearest = 1e30;
  for (int k = 0; k < n && k < 8; k++) {
    vec2 A = clip_point(r, k), B = clip_point(r, (k + 1) % n);
    float cross_ab = (P.y - A.y) * (B.x - A.x) - (B.y - A.y) * (P.x - A.x);
    if (A.y <= P.y && P.y < B.y && cross_ab > 0.0) winding++;
    if (B.y <= P.y && P.y < A.y && cross_ab < 0.0) winding--;
    vec2 e = B - A;
    float h = clamp(dot(P - A, e) / max(dot(e, e), 1e-12), 0.0, 1.0);
    nearest = min(nearest, length(P - A - e * h));
  }
  return winding != 0 ? clamp(0.5 + nearest, 0.0, 1.0) : clamp(0.5 - nearest, 0.0, 1.0);
}

float mask_value(uint index, UIClipRecord r, float t) {
  if (t <= r.r1.x) return r.local.x;
  uint count = 4u;
  uint ext = index + uint(r.head.w + 0.5);
  if (r.head.w > 0.5) count = uint(_ClipPaths.records[ext].head.x + 0.5);
  if (count < 2u) return r.local.x;
  float prev_p = r.r1.x, prev_a = r.local.x;
  for (uint i = 1u; i < count; i++) {
    uint at = i < 4u ? index : ext + (i - 4u) / 4u;
    uint k = i < 4u ? i : (i - 4u) % 4u;
    float p = _ClipPaths.records[at].r1[k], a = _ClipPaths.records[at].local[k];
    if (p > t) return prev_a + (a - prev_a) * (p > prev_p ? (t - prev_p) / (p - prev_p) : 1.0);
    prev_p = p;
    prev_a = a;
  }
  return prev_a;
}

// The coverage of the whole chain at a screen pixel, from the innermost record (the clip value
// less one) out through the parents.
float clip_coverage(vec2 P, float clip) {
  float cover = 1.0;
  int d = int(clip + 0.5);
  for (int step = 0; step < 16 && d > 0; step++) {
    uint index = uint(d - 1);
    UIClipRecord r = _ClipPaths.records[index];
    int kind = int(r.head.z + 0.5);
    if (kind == 1) {
      cover *= clamp(0.5 - rounded_distance(r, P), 0.0, 1.0);
    } else {
      cover *= polygon_coverage(r, P);
      if (kind == 2) {
        float den = dot(r.r2.xy, P) + r.r2.z;
        float t = abs(den) > 1e-12 ? (dot(r.r0.xy, P) + r.r0.z) / den : -1.0;
        cover *= mask_value(index, r, t);
      }
    }
    int back = int(r.head.y + 0.5);
    d = back > 0 ? d - back : 0;
  }
  return cover;
}
