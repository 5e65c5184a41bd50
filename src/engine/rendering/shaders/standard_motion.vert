#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// The motion program's vertex stage for materials without a motion program of their own: the
// draw's vertex placed by the instance's transform of this frame and of the previous frame
// (uploaded six words after it); the rasterised position is the jittered one the colour was drawn
// with. Only the previous frame's clip position is passed on: the fragment stage rebuilds this
// frame's from the pixel it shades, which saves an output set up per triangle and interpolated per
// pixel. Its multiview twin (QN_MULTIVIEW) takes each view's own matrices from the per-view scene
// block, passes this frame's unjittered position too, and leaves out the LOD rows a view did not
// pick, as the colour pass does.
#include "standard_light.glsl"
#include "standard_common.glsl"
#include "geometry_vertex.glsl"

layout(std430, set = 2, binding = QN_DRAW_DATA_BINDING) readonly buffer _DrawData { uvec4 rows[]; } qn_draws;
layout(std430, set = 2, binding = QN_INSTANCE_INDICES_BINDING) readonly buffer _InstanceIndices { uint ids[]; } qn_instances;
layout(std430, set = 2, binding = QN_TRANSFORMS_BINDING) readonly buffer _Transforms { uvec4 rows[]; } qn_transforms;

uint draw_word(uint draw, uint k) { return qn_draws.rows[draw * 4u + (k >> 2)][k & 3u]; }

#include "standard_instance.glsl"

#ifdef QN_MULTIVIEW
layout(location = 0) out vec3 v_current;
#endif
layout(location = 1) out vec3 v_previous;  // clip x, y and w: z is never read

void main() {
  uint draw = qn_instances.ids[gl_InstanceIndex];
  QnSubmeshLayout l = qn_draw_layout(draw, false);
  vec3 p = qn_unpack_vertex(l, uint(gl_VertexIndex)).position;
  uint t = draw_word(draw, 15u);
  vec4 world = vec4(qn_transform_point(qn_read_transform(t), p), 1.0);
  vec4 before = vec4(qn_transform_point(qn_read_previous_transform(t), p), 1.0);
  v_previous = (scene.prev_view_proj * before).xyw;
  gl_Position = scene.view_proj * world;
#ifdef QN_MULTIVIEW
  v_current = (scene.view_proj_unjittered * world).xyw;
  gl_Position = qn_view_clip(draw, gl_Position);
#endif
}
