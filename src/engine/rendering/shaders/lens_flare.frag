#version 450
// The element's shape inside its quad: a soft disc (with an optional rim), a ring, a rounded
// polygon or a streak, sharpened by the falloff exponent.
layout(location = 0) in vec2 v_local;
layout(location = 1) in vec3 v_color;
layout(location = 2) flat in vec4 v_shape;
layout(location = 3) flat in uint v_kind;
layout(location = 0) out vec4 out_color;

void main() {
  float d = length(v_local);
  float edge = v_shape.x, power = max(v_shape.y, 1e-3), a_value = v_shape.z, b_value = v_shape.w;
  float a = 0.0;
  if (v_kind == 1u) {
    a = 1.0 - smoothstep(0.0, max(a_value, 0.01), abs(d - 0.8));
  } else if (v_kind == 2u) {
    float sides = max(b_value, 3.0);
    float sector = 6.2831853 / sides;
    float theta = atan(v_local.y, v_local.x);
    float poly = d * cos(mod(theta, sector) - sector * 0.5) / cos(sector * 0.5);
    a = 1.0 - smoothstep(edge, 1.0, mix(poly, d, a_value));
  } else if (v_kind == 3u) {
    a = (1.0 - smoothstep(0.0, max(a_value, 0.01), abs(v_local.y))) * pow(max(1.0 - abs(v_local.x), 0.0), max(b_value, 0.1));
  } else {
    a = 1.0 - smoothstep(edge, 1.0 / 1.1, d);
    if (a_value > 0.0) a += a_value * (1.0 - smoothstep(0.0, 0.06, abs(d - 0.95)));
  }
  a = pow(clamp(a, 0.0, 1.0), power);
  out_color = vec4(v_color * a, 1.0);
}
