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
