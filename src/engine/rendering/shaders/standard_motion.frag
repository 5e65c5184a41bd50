#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// Screen-space motion from the previous frame to this one, in UV units (y down). This frame's
// unjittered position is the shaded pixel's centre with the projection's jitter taken back out
// (the jitter's NDC shift at the pixel's depth, from the scene block); the multiview twin is given
// it by its vertex stage instead.
#include "standard_light.glsl"
#include "standard_common.glsl"

#ifdef QN_MULTIVIEW
layout(location = 0) in vec3 v_current;
#endif
layout(location = 1) in vec3 v_previous;
layout(location = 0) out vec4 out_motion;

void main() {
#ifdef QN_MULTIVIEW
  vec2 current = v_current.xy / v_current.z;
#else
  // NDC y points up, pixel rows run down.
  vec2 pixel = gl_FragCoord.xy / vec2(float(scene.render_width), float(scene.render_height));
  vec2 jitter = vec2(scene.jitter_x, scene.jitter_y) * (1.0 - scene.jitter_depth * gl_FragCoord.z);
  vec2 current = vec2(2.0 * pixel.x - 1.0, 1.0 - 2.0 * pixel.y) - jitter;
#endif
  vec2 previous = v_previous.xy / v_previous.z;
  out_motion = vec4((current - previous) * vec2(0.5, -0.5), 0.0, 1.0);
}
