#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// The motion program's vertex stage for materials without a motion program of their own: the
// draw's vertex placed by the instance's transform of this frame and of the previous frame
// (uploaded six words after it), seen through this frame's unjittered and the previous frame's
// view-projection; the rasterised position is the jittered one the colour was drawn with. Its
// multiview twin (QN_MULTIVIEW) takes each view's own matrices from the per-view scene block and
// leaves out the LOD rows a view did not pick, as the colour pass does.
#include "standard_light.glsl"
#include "standard_common.glsl"
#include "geometry_vertex.glsl"

layout(std430, set = 2, binding = QN_DRAW_DATA_BINDING) readonly buffer _DrawData { uvec4 rows[]; } qn_draws;
layout(std430, set = 2, binding = QN_INSTANCE_INDICES_BINDING) readonly buffer _InstanceIndices { uint ids[]; } qn_instances;
layout(std430, set = 2, binding = QN_TRANSFORMS_BINDING) readonly buffer _Transforms { uvec4 rows[]; } qn_transforms;

uint draw_word(uint draw, uint k) { return qn_draws.rows[draw * 4u + (k >> 2)][k & 3u]; }

#include "standard_instance.glsl"

layout(location = 0) out vec4 v_current;
layout(location = 1) out vec4 v_previous;

void main() {
  uint draw = qn_instances.ids[gl_InstanceIndex];
  QnSubmeshLayout l = qn_draw_layout(draw, false);
  vec3 p = qn_unpack_vertex(l, uint(gl_VertexIndex)).position;
  uint t = draw_word(draw, 15u);
  vec4 world = vec4(qn_transform_point(qn_read_transform(t), p), 1.0);
  vec4 before = vec4(qn_transform_point(qn_read_previous_transform(t), p), 1.0);
  v_current = scene.view_proj_unjittered * world;
  v_previous = scene.prev_view_proj * before;
  gl_Position = scene.view_proj * world;
#ifdef QN_MULTIVIEW
  gl_Position = qn_view_clip(draw, gl_Position);
#endif
}
