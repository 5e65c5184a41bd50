#version 450
// The shadow-feature tests' caster: every covered texel takes one depth.
layout(set = 1, binding = 0) uniform Probe {
  vec4 depth;  // x: the depth written
} p;

void main() { gl_FragDepth = p.depth.x; }
