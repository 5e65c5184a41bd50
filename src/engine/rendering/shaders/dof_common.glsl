// Shared by the depth-of-field programs: the 160-byte constants of one view, the tile list and
// the signed circle of confusion (pixels at the resolve size; positive in front of the focus
// plane, negative behind it).
layout(set = 1, binding = 0) uniform _DofConstants {
  vec2 size;
  vec2 half_size;
  vec2 inv_size;
  vec2 inv_half_size;
  vec2 tiles;
  vec2 inv_tiles;
  float coc_a, coc_b;
  float max_coc;
  float mode;  // 1 physical, 2 range
  float range_start, range_end, range_max;
  float zero0;
  float proj14, proj10;
  vec2 render_ratio;
  float blades;
  float curvature;
  float rotation;
  float blade_cos;
  float taps;
  float debug_view;
  float color_mips;
  float max_coc_again;
  vec2 depth_params;
  uint zero1, zero2;
  float view_index;
  uint zero3, zero4, zero5;
} dc;

// The images of one view: the layered twins (QN_LAYERED) read and write the slice of the view
// being recorded (offset 144); the intermediates between them are shared by the views.
#ifdef QN_LAYERED
#define DOF_VIEW_TEX texture2DArray
#define DOF_VIEW_IMAGE image2DArray
#define DOF_VIEW(p) ivec3(p, int(dc.view_index + 0.5))
#else
#define DOF_VIEW_TEX texture2D
#define DOF_VIEW_IMAGE image2D
#define DOF_VIEW(p) (p)
#endif

// A tile is 8 x 8 pixels at the resolve size, 4 x 4 at half size.
#define DOF_TILE 8u

float dof_coc(float depth) {
  if (dc.mode > 1.5) {
    // Range mode: sharp before the start, fully blurred (behind) from the end on.
    float w = depth + dc.proj10;
    float dist = w > 1e-12 ? dc.proj14 / w : 1e30;
    float t = clamp((dist - dc.range_start) / max(dc.range_end - dc.range_start, 1e-4), 0.0, 1.0);
    return -dc.range_max * t;
  }
  return clamp(dc.coc_a * depth + dc.coc_b, -dc.max_coc, dc.max_coc);
}

#ifdef DOF_TILE_LIST
layout(std430, set = 2, binding = DOF_LIST_BINDING) readonly buffer DofTileList { uint entries[]; } dof_list;
layout(std430, set = 2, binding = DOF_INFO_BINDING) readonly buffer DofListInfo { uint words[12]; } dof_info;
// The tile of this group: entry `first + group` of the list.
uvec2 dof_tile(uint first) {
  uint i = first + gl_WorkGroupID.x;
  return uvec2(dof_list.entries[i * 2u], dof_list.entries[i * 2u + 1u]);
}
#endif
