// The depth-clip decision shared by the compute and the full-screen form: 1 when the pixel at
// `prev` (last frame's place, in pixels) was covered by a nearer surface or lies off screen.
float taau_depth_clip(vec2 prev, ivec2 size, float own, float reset, uint layer) {
  if (reset > 0.5) return 1.0;
  ivec2 q = ivec2(floor(prev));
  if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) return 1.0;
  float before = uintBitsToFloat(recon.depth[(layer * uint(size.y) + uint(q.y)) * uint(size.x) + uint(q.x)]);
  // Reversed depth: larger is nearer. A tolerance of a few percent keeps slopes from clipping.
  return before > own * 1.05 + 1e-5 ? 1.0 : 0.0;
}
