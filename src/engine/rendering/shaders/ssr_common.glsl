// Shared by the screen-space reflection programs: the structure pass's encodings and the
// nearest-depth conventions. The depth is reversed (near 1, the cleared far 0); the structure
// pass stores the world normal mapped to [0, 1] and the surface's smoothness (1 - roughness) in
// alpha.
vec3 ssr_world_normal(vec4 encoded) { return normalize(encoded.xyz * 2.0 - 1.0); }

float ssr_smoothness(vec4 encoded) { return encoded.a; }

// How alike two depths of the same kind are: 1 equal, towards 0 as they part by more than a few
// percent of their distance (relative depth steps are relative distance steps).
float ssr_depth_similarity(float a, float b) {
  float rel = abs(a - b) / max(max(a, b), 1e-7);
  return exp(-rel * 40.0);
}

// A per-pixel value in [0, 1) that differs between neighbours (interleaved gradient noise).
float ssr_step_noise(ivec2 px) {
  return fract(52.9829189 * fract(0.06711056 * float(px.x) + 0.00583715 * float(px.y)));
}

// A value in [0, 1) that follows the projection's sub-pixel jitter: it changes from frame to frame
// while the temporal resolve jitters the view and stays 0 for an unjittered projection.
float ssr_frame_noise(vec2 jitter) {
  if (jitter == vec2(0.0)) return 0.0;
  uint h = floatBitsToUint(jitter.x) * 0x9e3779b1u ^ floatBitsToUint(jitter.y) * 0x85ebca77u;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return float(h >> 8) * (1.0 / 16777216.0);
}
