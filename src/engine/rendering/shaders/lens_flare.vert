#version 450
// One quad per element and source, placed along the line from the source through the centre of
// the screen and coloured by the source, the element and the measured visibility.
layout(set = 1, binding = 0) uniform _Params {
  vec4 source_color[8];
  vec4 element_color[32];  // rgb, rotation (radians)
  vec4 element_place[32];  // position, size x, size y, size scale
  vec4 element_shape[32];  // edge offset, falloff exponent, shape value A, shape value B
  uvec4 element_kind[32];  // shape, auto rotate
  vec4 misc;               // aspect, 0, sources, elements
} p;
struct FlareState { float words[12]; };
layout(std430, set = 2, binding = 0) readonly buffer _LensFlareState { FlareState s[]; } state;
layout(location = 0) out vec2 v_local;
layout(location = 1) out vec3 v_color;
layout(location = 2) flat out vec4 v_shape;
layout(location = 3) flat out uint v_kind;

void main() {
  uint elements = max(uint(p.misc.w), 1u);
  uint src = uint(gl_InstanceIndex) / elements, e = uint(gl_InstanceIndex) % elements;
  const vec2 corners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
  vec2 q = corners[gl_VertexIndex % 6];
  vec2 sun = vec2(state.s[src].words[1], state.s[src].words[2]);
  float visibility = clamp(state.s[src].words[0], 0.0, 1.0);
  vec4 place = p.element_place[e];
  float angle = p.element_color[e].w + (p.element_kind[e].y != 0u ? atan(sun.y, sun.x) : 0.0);
  vec2 half_size = place.yz * place.w;
  vec2 o = q * half_size;
  o = vec2(o.x * cos(angle) - o.y * sin(angle), o.x * sin(angle) + o.y * cos(angle));
  vec2 centre = sun * (1.0 - place.x);
  v_local = q;
  v_color = p.source_color[src].rgb * p.element_color[e].rgb * visibility;
  v_shape = p.element_shape[e];
  v_kind = p.element_kind[e].x;
  // A hidden source collapses its quads.
  float keep = visibility > 1e-3 ? 1.0 : 0.0;
  gl_Position = vec4((centre + o * vec2(1.0 / max(p.misc.x, 1e-3), 1.0)) * keep, 0.0, 1.0);
}
