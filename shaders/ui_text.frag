#version 450
#extension GL_GOOGLE_include_directive : require
#define UI_ENCODE 0
#include "ui_text.glsl"

void main() {
  float a = text_coverage();
  int mode = int(p.params.y + 0.5);
  vec4 c = mode == 1 ? p.outline_color : p.color;
  // Direct coverage (the shadow atlas's single channel) is written premultiplied.
  out_color = mode == 3 ? vec4(c.a * a) : vec4(c.rgb, c.a * a);
}
