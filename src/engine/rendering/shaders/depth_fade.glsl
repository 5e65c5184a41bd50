// Fading a transparent surface where it nears the opaque scene behind it, from depth-buffer
// values of the engine's reversed projection.

// Distance along the view axis of a depth-buffer value (larger nearer the camera); infinitely far
// for the cleared value.
float view_distance(float depth, float n, float f) {
  float d = depth * (f - n) - n;
  return d > 0.0 ? n * f / d : 1e30;
}

// How much of a surface at depth `own` shows in front of the scene at depth `behind`: 0 where it
// touches the scene, rising linearly to 1 at `fade` (a view distance) in front of it.
float depth_fade(float behind, float own, float n, float f, float fade) {
  return clamp((view_distance(behind, n, f) - view_distance(own, n, f)) / fade, 0.0, 1.0);
}
