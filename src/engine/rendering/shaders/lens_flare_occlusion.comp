#version 450
// How much of each flare source scene depth hides: the share of taps in a disc around it that see
// the far plane (reversed depth: 0), smoothed over frames unless the source's history restarts.
// State record (12 words): 0 visibility, 1-2 the source's position in normalised device coordinates.
layout(local_size_x = 8) in;
layout(set = 1, binding = 0) uniform _Params {
  vec4 sources[8];
  uint count;
  uint samples;
  uint frame;
  uint flags;
  uint reset_mask;
  uint visible_mask;
  uint z0, z1;
  float aspect;
  float radius;
  uint z2, z3;
} p;
struct FlareState { float words[12]; };
layout(std430, set = 2, binding = 32) buffer _LensFlareState { FlareState s[]; } state;
layout(set = 2, binding = 96) uniform texture2D depth;
layout(set = 2, binding = 136) uniform sampler nearest_clamp;

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= p.count || i >= 8u) return;
  vec2 centre = vec2(0.5 + 0.5 * p.sources[i].x, 0.5 - 0.5 * p.sources[i].y);
  uint n = max(p.samples, 1u);
  float open = 0.0;
  float spin = float(p.frame) * 0.785398;
  for (uint k = 0u; k < n; k++) {
    float r = p.radius * sqrt((float(k) + 0.5) / float(n));
    float a = float(k) * 2.39996323 + spin;
    vec2 uv = centre + vec2(cos(a) / max(p.aspect, 1e-3), sin(a)) * r;
    bool inside = all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
    if (!inside) {
      if ((p.flags & 2u) != 0u) open += 1.0;
      continue;
    }
    if (textureLod(sampler2D(depth, nearest_clamp), uv, 0.0).r <= 1e-6) open += 1.0;
  }
  float v = open / float(n);
  bool restart = (p.reset_mask & (1u << i)) != 0u;
  state.s[i].words[0] = restart ? v : mix(state.s[i].words[0], v, 0.5);
  state.s[i].words[1] = p.sources[i].x;
  state.s[i].words[2] = p.sources[i].y;
}
