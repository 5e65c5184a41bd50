#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// The motion program's vertex stage for materials without a motion program of their own: the
// draw's vertex moved by its morph targets and skinned by its palette (a vertex with joints), each
// at this frame's and the previous frame's values, then placed by the instance's transform of this
// frame and of the previous frame (uploaded six words after it); the rasterised position is the jittered one the colour was drawn
// with. Only the previous frame's clip position is passed on: the fragment stage rebuilds this
// frame's from the pixel it shades, which saves an output set up per triangle and interpolated per
// pixel. Its multiview twin (QN_MULTIVIEW) takes each view's own matrices from the per-view scene
// block, passes this frame's unjittered position too, and leaves out the LOD rows a view did not
// pick, as the colour pass does.
#include "standard_light.glsl"
#include "standard_common.glsl"
#define QN_BLENDSHAPES 1
#include "geometry_vertex.glsl"

layout(std430, set = 2, binding = QN_DRAW_DATA_BINDING) readonly buffer _DrawData { uvec4 rows[]; } qn_draws;
layout(std430, set = 2, binding = QN_INSTANCE_INDICES_BINDING) readonly buffer _InstanceIndices { uint ids[]; } qn_instances;
layout(std430, set = 2, binding = QN_TRANSFORMS_BINDING) readonly buffer _Transforms { uvec4 rows[]; } qn_transforms;
layout(std430, set = 2, binding = QN_BONE_PALETTE_BINDING) readonly buffer _BonePalette { vec4 rows[]; } qn_bones;

uint draw_word(uint draw, uint k) { return qn_draws.rows[draw * 4u + (k >> 2)][k & 3u]; }

#include "standard_instance.glsl"
#include "skinning.glsl"

#ifdef QN_MULTIVIEW
layout(location = 0) out vec3 v_current;
#endif
layout(location = 1) out vec3 v_previous;  // clip x, y and w: z is never read

void main() {
  uint draw = qn_instances.ids[gl_InstanceIndex];
  // A vertex with joints is skinned by this and the previous frame's palette; every vertex is
  // first moved by its morph targets at this and the previous frame's weights (a draw without
  // targets has none to apply).
  const bool skinned = (draw_word(draw, 14u) & QN_DRAW_VERTEX_JOINTS) != 0u;
  QnSubmeshLayout l = qn_draw_layout(draw, skinned);
  QnVertex v = qn_unpack_vertex(l, uint(gl_VertexIndex));
  uint table = draw_word(draw, 12u), weights = draw_word(draw, 13u);
  vec3 p = v.position + qn_blendshape_delta(table, uint(gl_VertexIndex), scene.bs_weights_cur_base + weights);
  vec3 q = v.position + qn_blendshape_delta(table, uint(gl_VertexIndex), scene.bs_weights_prev_base + weights);
  if (skinned) {
    int palette = int(draw_word(draw, 3u));
    p = qn_skin_point(qn_skin(scene.bone_cur_base, palette, v), p);
    q = qn_skin_point(qn_skin(scene.bone_prev_base, palette, v), q);
  }
  uint t = draw_word(draw, 15u);
  vec4 world = vec4(qn_transform_point(qn_read_transform(t), p), 1.0);
  vec4 before = vec4(qn_transform_point(qn_read_previous_transform(t), q), 1.0);
  v_previous = (scene.prev_view_proj * before).xyw;
  gl_Position = scene.view_proj * world;
#ifdef QN_MULTIVIEW
  v_current = (scene.view_proj_unjittered * world).xyw;
  gl_Position = qn_view_clip(draw, gl_Position);
#endif
}
