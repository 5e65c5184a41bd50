// What both stages of the standard material read: the frame's scene block (the renderer's
// SceneParams, lights included; with QN_MULTIVIEW one per view) and the standard storage bindings
// of set 2. A multiview program enables GL_EXT_multiview before including this.
#define QN_SCENE_FIELDS \
  mat4 view_proj; \
  mat4 view; \
  mat4 view_proj_unjittered; \
  mat4 prev_view_proj; \
  vec3 camera_pos; \
  float time; \
  uint scene_color_idx; \
  uint scene_depth_idx; \
  uint xform_count; \
  uint bone_cur_base; \
  uint bone_prev_base; \
  uint bs_weights_cur_base; \
  uint bs_weights_prev_base; \
  float texture_lod_bias; \
  float pre_exposure; \
  uint render_width; \
  uint render_height; \
  float near_plane; \
  float far_plane; \
  uint sample_count; \
  uint view_flags; \
  uint view_mode; \
  float prev_time; \
  float jitter_x; \
  float jitter_y; \
  float jitter_depth; \
  vec4 lod_origin; \
  mat4 inv_view_proj_rot; \
  mat4 volume_view_proj_rot; \
  QnDirectionalLight directional[4]; \
  vec3 ambient; \
  float ambient_intensity; \
  uint directional_count;
#ifdef QN_MULTIVIEW
// Multiview (stereo): the block holds one 880-byte record per view and each view reads its own.
struct QnSceneView {
  QN_SCENE_FIELDS
  vec4 qn_view_tail[14];  // the rest of the view's 880 bytes
};
layout(set = 1, binding = 0) uniform _SceneParams { QnSceneView views[2]; } qn_scene_views;
#define scene qn_scene_views.views[gl_ViewIndex]
#else
layout(set = 1, binding = 0) uniform _SceneParams {
  QN_SCENE_FIELDS
} scene;
#endif

#define QN_VERTEX_DATA_BINDING 0
#define QN_DRAW_DATA_BINDING 1
#define QN_INSTANCE_INDICES_BINDING 2
#define QN_TRANSFORMS_BINDING 3
#define QN_MATERIAL_DATA_BINDING 4
#define QN_BONE_PALETTE_BINDING 5
#define QN_BS_DATA_BINDING 6
#define QN_BS_WEIGHTS_BINDING 7
