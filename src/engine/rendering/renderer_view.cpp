// Renderer views with their history, the projection constants of a view, and the frame's scene
// constants. Matrices here are four rows used with row vectors, which is the same memory as the
// camera's column-major matrices used with column vectors.
#include "engine/rendering/renderer_internal.h"

// Builds RendererView records from a camera or from plain matrices, and fills the scene,
// projection and eye constants of a frame. Drawing uses the jittered projection, while the
// histories keep unjittered matrices, so jitter does not show up as motion. Each history is read
// before this frame's values replace it, and where none is valid the previous matrix is set equal
// to the current one. Both view builders therefore update the history last, when origin, position
// and matrices are in place. The matrix helpers collect their result in a temporary, so the output
// may be one of the inputs.
void mat4_mul_rows(f32 out[16], const f32 a[16], const f32 b[16]) {
  f32 t[16];
  for (u32 i = 0; i < 4; i++)
    for (u32 j = 0; j < 4; j++)
      t[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                     a[i * 4 + 3] * b[3 * 4 + j];
  memcpy(out, t, sizeof t);
}

// Inverse by the 2x2 sub-determinant expansion; all zeros when the determinant is exactly 0.
b32 mat4_inverse(f32 out[16], const f32 m[16]) {
  // The s terms are the 2x2 determinants of rows 0 and 1, the c terms those of rows 2 and 3. The
  // determinant pairs each s with the c of the two remaining columns: s0 uses columns 0 and 1, c5
  // columns 2 and 3.
  f32 s0 = m[0] * m[5] - m[4] * m[1], s1 = m[0] * m[6] - m[4] * m[2], s2 = m[0] * m[7] - m[4] * m[3];
  f32 s3 = m[1] * m[6] - m[5] * m[2], s4 = m[1] * m[7] - m[5] * m[3], s5 = m[2] * m[7] - m[6] * m[3];
  f32 c5 = m[10] * m[15] - m[14] * m[11], c4 = m[9] * m[15] - m[13] * m[11], c3 = m[9] * m[14] - m[13] * m[10];
  f32 c2 = m[8] * m[15] - m[12] * m[11], c1 = m[8] * m[14] - m[12] * m[10], c0 = m[8] * m[13] - m[12] * m[9];
  f32 det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // The test is exact, so a nearly singular matrix is still inverted and gives very large entries.
  if (det == 0.0f) {
    memset(out, 0, 16 * sizeof(f32));
    return 0;
  }
  f32 k = 1.0f / det;
  f32 t[16];
  t[0] = (m[5] * c5 - m[6] * c4 + m[7] * c3) * k;
  t[1] = (-m[1] * c5 + m[2] * c4 - m[3] * c3) * k;
  t[2] = (m[13] * s5 - m[14] * s4 + m[15] * s3) * k;
  t[3] = (-m[9] * s5 + m[10] * s4 - m[11] * s3) * k;
  t[4] = (-m[4] * c5 + m[6] * c2 - m[7] * c1) * k;
  t[5] = (m[0] * c5 - m[2] * c2 + m[3] * c1) * k;
  t[6] = (-m[12] * s5 + m[14] * s2 - m[15] * s1) * k;
  t[7] = (m[8] * s5 - m[10] * s2 + m[11] * s1) * k;
  t[8] = (m[4] * c4 - m[5] * c2 + m[7] * c0) * k;
  t[9] = (-m[0] * c4 + m[1] * c2 - m[3] * c0) * k;
  t[10] = (m[12] * s4 - m[13] * s2 + m[15] * s0) * k;
  t[11] = (-m[8] * s4 + m[9] * s2 - m[11] * s0) * k;
  t[12] = (-m[4] * c3 + m[5] * c1 - m[6] * c0) * k;
  t[13] = (m[0] * c3 - m[1] * c1 + m[2] * c0) * k;
  t[14] = (-m[12] * s3 + m[13] * s1 - m[14] * s0) * k;
  t[15] = (m[8] * s3 - m[9] * s1 + m[10] * s0) * k;
  memcpy(out, t, sizeof t);
  return 1;
}

// With row vectors the translation is the last row. Replacing it with 0, 0, 0, 1 leaves the view's
// rotation about the camera.
static void rot_matrix(const f32 view[16], f32 out[16]) {
  memcpy(out, view, 12 * sizeof(f32));
  out[12] = out[13] = out[14] = 0.0f;
  out[15] = 1.0f;
}

// The inverse leads from clip space to positions relative to the camera, not to the world, because
// the translation is dropped first. The callers here pass the unjittered projection. A singular
// product leaves all zeros in out, and the failure is not reported.
void view_proj_rot_inverse(f32 out[16], const f32 projection[16], const f32 view[16]) {
  f32 w[16], m[16];
  rot_matrix(view, w);
  mat4_mul_rows(m, w, projection);
  mat4_inverse(out, m);
}

// Positions and matrices are relative to an origin that may move between frames, so the stored
// history is first re-expressed in the new origin. Without a valid history, or on a reset, the
// view becomes its own past and shows no motion.
void renderer_view_history_update(RendererView* v, RendererViewHistory* h, i32 reset) {
  if (h && h->valid && !reset) {
    // The difference is taken in the origin's own type and narrowed afterwards. If x goes from 100
    // to 110, d is 10: a point at 5 now was at 15 in the old coordinates, and an old camera
    // position of 3 becomes -7.
    f32 d[3] = {(f32)(v->origin[0] - h->origin[0]), (f32)(v->origin[1] - h->origin[1]),
                (f32)(v->origin[2] - h->origin[2])};
    // A shift of origin changes only the translation row, so rows 0 to 2 are copied and row 3
    // becomes d times the old matrix plus the old row 3.
    memcpy(v->prev_view_proj, h->view_proj, 12 * sizeof(f32));
    for (u32 c = 0; c < 4; c++)
      v->prev_view_proj[12 + c] =
          d[0] * h->view_proj[c] + d[1] * h->view_proj[4 + c] + d[2] * h->view_proj[8 + c] + h->view_proj[12 + c];
    for (u32 i = 0; i < 3; i++) v->prev_position[i] = h->position[i] - d[i];
    v->history_reset = 0;
  } else {
    memcpy(v->prev_view_proj, v->view_proj_unjittered, sizeof v->prev_view_proj);
    memcpy(v->prev_position, v->position, sizeof v->prev_position);
    v->history_reset = 1;
    // A view without a history has nowhere to save this frame.
    if (!h) return;
  }
  h->valid = 1;
  memcpy(h->origin, v->origin, sizeof h->origin);
  memcpy(h->view_proj, v->view_proj_unjittered, sizeof h->view_proj);
  memcpy(h->position, v->position, sizeof h->position);
}

// The origin stays zero from the memset, so positions here are the camera's own. The jittered
// matrix goes into proj and view_proj; the unjittered pair is taken from the camera.
RendererView* renderer_view_from_camera(RendererView* out, const Camera* cam, const f32 jittered[16], u32 width,
                                        u32 height, i32 history_reset, RendererViewHistory* history) {
  memset(out, 0, sizeof *out);
  memcpy(out->position, cam->pos, sizeof out->position);
  f32 x = cam->rot[0], y = cam->rot[1], z = cam->rot[2], w = cam->rot[3];
  f32 len = sqrtf(x * x + y * y + z * z + w * w);
  // The axis formulas grow with the squared length, so the quaternion is normalised first: (0, 0,
  // 0, 2) would otherwise give a right axis of length 4. A zero quaternion leaves all three axes
  // zero.
  if (len > 0.0f) {
    x /= len, y /= len, z /= len, w /= len;
    out->right[0] = w * w + x * x - y * y - z * z;
    out->right[1] = 2 * (x * y + w * z);
    out->right[2] = 2 * (x * z - w * y);
    out->up[0] = 2 * (x * y - w * z);
    out->up[1] = w * w - x * x + y * y - z * z;
    out->up[2] = 2 * (y * z + w * x);
    // Forward is the negated rotated z axis; the identity rotation looks along (0, 0, -1).
    out->forward[0] = -(2 * (x * z + w * y));
    out->forward[1] = -(2 * (y * z - w * x));
    out->forward[2] = -(w * w - x * x - y * y + z * z);
  }
  f32 tan4[4];
  camera_frustum_tangents(cam, cam->aspect, tan4);
  out->tan_left = tan4[0], out->tan_right = tan4[1], out->tan_bottom = tan4[2], out->tan_top = tan4[3];
  memcpy(out->view, cam->view, sizeof out->view);
  memcpy(out->proj, jittered, sizeof out->proj);
  mat4_mul_rows(out->view_proj, out->view, out->proj);
  memcpy(out->proj_unjittered, cam->proj, sizeof out->proj_unjittered);
  memcpy(out->view_proj_unjittered, cam->view_proj, sizeof out->view_proj_unjittered);
  view_proj_rot_inverse(out->inv_view_proj_rot, cam->proj, cam->view);
  out->near_plane = cam->near_plane;
  out->far_plane = cam->far_plane;
  out->width = width;
  out->height = height;
  renderer_view_history_update(out, history, history_reset);
  return out;
}

RendererView* renderer_view_from_matrices(RendererView* out, const RendererViewDesc* d, RendererViewHistory* history) {
  memset(out, 0, sizeof *out);
  memcpy(out->origin, d->origin, sizeof out->origin);
  memcpy(out->position, d->position, sizeof out->position);
  memcpy(out->view, d->view, sizeof out->view);
  memcpy(out->proj_unjittered, d->projection, sizeof out->proj_unjittered);
  memcpy(out->proj, d->projection, sizeof out->proj);
  // Elements 8 and 9 are multiplied by view-space z. In a perspective projection with w = -z,
  // adding j therefore moves every point by -j in NDC, whatever its depth.
  out->proj[8] += d->jitter[0];
  out->proj[9] += d->jitter[1];
  mat4_mul_rows(out->view_proj, out->view, out->proj);
  mat4_mul_rows(out->view_proj_unjittered, out->view, out->proj_unjittered);
  view_proj_rot_inverse(out->inv_view_proj_rot, out->proj_unjittered, out->view);
  const f32* v = d->view;
  // The camera axes in world space are the columns of the view's rotation, hence the step of 4.
  // This holds for a view without scale.
  out->right[0] = v[0], out->right[1] = v[4], out->right[2] = v[8];
  out->up[0] = v[1], out->up[1] = v[5], out->up[2] = v[9];
  out->forward[0] = -v[2], out->forward[1] = -v[6], out->forward[2] = -v[10];
  const f32* p = d->projection;
  // Solves the perspective projection for the x at distance 1 that lands on NDC -1 or 1. With p[0]
  // = 2 and p[8] = 0.2 the left tangent is -0.4 and the right 0.6. p[0] and p[5] must not be zero.
  out->tan_left = (p[8] - 1.0f) / p[0];
  out->tan_right = (p[8] + 1.0f) / p[0];
  out->tan_bottom = (p[9] - 1.0f) / p[5];
  out->tan_top = (p[9] + 1.0f) / p[5];
  out->near_plane = d->near_plane;
  out->far_plane = d->far_plane;
  out->width = d->width;
  out->height = d->height;
  renderer_view_history_update(out, history, (i32)d->history_reset);
  return out;
}

// ---- projection constants and the frame's scene constants ----------------------------------

void renderer_projection_constants(RendererState* r, const Camera* cam, const f32 jittered[16], f32 saved[16],
                                   b32 saved_valid, QnProjectionOverride* out) {
  // A scale of 1 and a parameter of 0 mean no change; they stay when the override is off or its
  // angle is not positive.
  f32 s = 1.0f, P = 0.0f;
  if (r->projection_override.enabled) {
    // The factor is pi / 360, so the angle is in degrees and is halved. Multiplying by the size of
    // proj[5] cancels the camera's own vertical scale in the division below: with proj[5] = 1 and
    // an angle of 60, s is 0.577 and the new scale 1.732, a 60 degree view.
    if (r->projection_override.angle > 0.0f)
      s = tanf(r->projection_override.angle * 0.008726646f) * fabsf(cam->proj[5]);
    P = r->projection_override.parameter;
  }
  f32 scaled[16], scaled_j[16];
  memcpy(scaled, cam->proj, sizeof scaled);
  // Both axes are divided by the same s, which keeps the aspect ratio.
  scaled[0] /= s;
  scaled[5] /= s;
  memcpy(scaled_j, scaled, sizeof scaled_j);
  // The jitter is an offset in NDC, so it is taken over without the scale.
  scaled_j[8] = jittered[8];
  scaled_j[9] = jittered[9];
  mat4_mul_rows(out->view_proj, cam->view, scaled_j);
  mat4_mul_rows(out->view_proj_unjittered, cam->view, scaled);
  // The saved matrix must be read before the next line replaces it.
  memcpy(out->prev_view_proj, saved_valid ? saved : out->view_proj_unjittered, sizeof out->prev_view_proj);
  memcpy(saved, out->view_proj_unjittered, 16 * sizeof(f32));
  // A parameter of 0.25 gives 0.75 and 0.25. Without one the first value is 2, above 1, which is
  // how renderer_frame_constants recognises the case.
  out->band[0] = P > 0 ? 1.0f - P : 2.0f;
  out->band[1] = P > 0 ? P : 1.0f;
  out->band[2] = s;
  out->band[3] = 0.0f;
  f32 jx = jittered[8], jy = jittered[9];
  // The pixel where the jittered view's centre falls: for jx = 0.01 and a width of 1000 it is 495.
  // The sign for y depends on whether pixel rows count from the top or the bottom.
  out->remap[0] = (0.5f - 0.5f * jx) * (f32)r->render_width;
  out->remap[1] = gpu_swapchain_conventions().origin_bottom_left == 0 ? (0.5f * jy + 0.5f) * (f32)r->render_height
                                                                      : (0.5f - 0.5f * jy) * (f32)r->render_height;
  out->remap[2] = out->remap[3] = 0.0f;
}

// The jitter moves row 2's x and y (z's share of clip x and y), so a point at view depth z moves
// by (dx, dy) z / w in NDC. With the projection's z and w columns (P10 z + P14, P11 z + P15), z / w
// at NDC depth d is (P14 - d P15) / (P11 P14 - P15 P10): constant for a perspective projection
// (P15 = 0), linear in d otherwise. The terms are that shift as (dx, dy) k (1 - c d).
void renderer_jitter_terms(const f32 jittered[16], const f32 unjittered[16], SceneParams* out) {
  const f64 dx = (f64)jittered[8] - unjittered[8], dy = (f64)jittered[9] - unjittered[9];
  const f64 p10 = unjittered[10], p11 = unjittered[11], p14 = unjittered[14], p15 = unjittered[15];
  const f64 det = p11 * p14 - p15 * p10;
  out->jitter_ndc[0] = out->jitter_ndc[1] = out->jitter_depth = 0.0f;
  // p14 and det are divisors below, so these cases leave all terms at zero, which means no shift.
  if ((dx == 0.0 && dy == 0.0) || p14 == 0.0 || det == 0.0) return;
  // For a perspective projection with P11 = -1 and P15 = 0, det is -P14 and k is -1: the shift is
  // -dx at every depth.
  const f64 k = p14 / det;
  out->jitter_ndc[0] = (f32)(dx * k);
  out->jitter_ndc[1] = (f32)(dy * k);
  out->jitter_depth = (f32)(p15 / p14);
}

// Meant to run once a frame: it replaces the saved matrices and times, so a second call would find
// the current frame as its past.
void renderer_frame_constants(RendererState* r, const RendererBeginFrameDesc* desc, const Camera* cam) {
  SceneParams* sp = &r->scene;
  f32 proj[16];
  memcpy(proj, cam->proj, sizeof proj);
  r->jitter[0] = r->jitter[1] = 0.0f;
  // The callback works on a copy of the projection; the camera's own stays unjittered for the
  // histories.
  if (r->jitter_fn) r->jitter_fn(r->jitter_user, proj, r->jitter);
  b32 first = !r->history_valid;
  renderer_view_from_camera(&r->main_view, cam, proj, r->render_width, r->render_height, first, &r->main_history);

  mat4_mul_rows(sp->view_proj, cam->view, proj);
  renderer_jitter_terms(proj, cam->proj, sp);
  memcpy(sp->view, cam->view, sizeof sp->view);
  memcpy(sp->view_proj_unjittered, cam->view_proj, sizeof sp->view_proj_unjittered);
  memcpy(sp->prev_view_proj, r->saved_view_proj_valid ? r->saved_view_proj : cam->view_proj, sizeof sp->prev_view_proj);
  memcpy(r->saved_view_proj, cam->view_proj, sizeof r->saved_view_proj);
  // Taken before the flag is raised, because on the first frame the saved projection rows used
  // below are not filled yet.
  b32 rows_valid = r->saved_view_proj_valid;
  r->saved_view_proj_valid = 1;

  renderer_projection_constants(r, cam, proj, r->saved_projection_rows, rows_valid, &sp->projection_override);
  QnProjectionOverride* po = &sp->projection_override;
  r->depth_params[0] = po->band[0];
  // A parameter of 0.25 gives depth parameters 0.75, 4 and s; without one they are 2, 1 and s.
  r->depth_params[1] = po->band[0] > 1.0f ? 1.0f : 1.0f / po->band[1];
  r->depth_params[2] = po->band[2];

  // The per-eye records hold two views.
  if (r->view_count >= 2) {
    for (u32 i = 0; i < r->view_count && i < 2; i++) {
      // An eye without a camera of its own uses the main one.
      const Camera* eye = desc->views[i] ? desc->views[i] : cam;
      r->eye_cameras[i] = *eye;
      f32 ep[16];
      memcpy(ep, eye->proj, sizeof ep);
      // The offsets reported for an eye are dropped, so r->jitter keeps those of the main camera.
      f32 ignored[2] = {};
      if (r->jitter_fn) r->jitter_fn(r->jitter_user, ep, ignored);
      RendererEyeConstants* e = &r->eyes[i];
      if (r->jitter_fn)
        mat4_mul_rows(e->view_proj, eye->view, ep);
      else
        memcpy(e->view_proj, eye->view_proj, sizeof e->view_proj);
      memcpy(e->view, eye->view, sizeof e->view);
      memcpy(e->view_proj_unjittered, eye->view_proj, sizeof e->view_proj_unjittered);
      memcpy(e->prev_view_proj, rows_valid ? r->eye_saved_view_proj[i] : eye->view_proj, sizeof e->prev_view_proj);
      memcpy(r->eye_saved_view_proj[i], eye->view_proj, sizeof e->prev_view_proj);
      memcpy(e->camera_pos, eye->pos, sizeof e->camera_pos);
      e->near_plane = eye->near_plane;
      e->far_plane = eye->far_plane;
      view_proj_rot_inverse(e->inv_view_proj_rot, eye->proj, eye->view);
      renderer_projection_constants(r, eye, ep, r->eye_saved_rows[i], rows_valid, &e->projection);
    }
  }
  r->history_valid = 1;

  memcpy(sp->camera_pos, cam->pos, sizeof sp->camera_pos);
  sp->lod_origin[0] = cam->lod_origin[0];
  sp->lod_origin[1] = cam->lod_origin[1];
  sp->lod_origin[2] = cam->lod_origin[2];
  sp->lod_origin[3] = 0.0f;
  f32 w[16];
  rot_matrix(cam->view, w);
  mat4_mul_rows(sp->volume_view_proj_rot, w, cam->proj);
  mat4_inverse(sp->inv_view_proj_rot, sp->volume_view_proj_rot);
  b32 capture = r->motion_capture;
  // Time moves between the two values only from the second captured frame on. If capture starts at
  // 10.0, both are 10.0; at 10.5 the previous time is 10.0. Clearing the flag when capture stops
  // keeps a later start from reaching back over the gap.
  sp->prev_time = (capture && r->prev_time_valid) ? r->prev_time : desc->time;
  sp->time = desc->time;
  r->prev_time = desc->time;
  r->prev_time_valid = capture;
  sp->view_mode = (r->view_mode >= 1 && r->view_mode <= 3) ? r->view_mode : 0;
  u32 copy = r->pools.full_palette_end;
  b32 odd = (r->frame_counter & 1) != 0;
  // The palette has two halves that swap roles with the frame's parity. With copy = 4096, an odd
  // frame has its current bones at 4096 and the previous at 0, and an even frame the reverse.
  // Without velocity both bases are 0.
  sp->bone_cur_base = r->needs_velocity && odd ? copy : 0;
  sp->bone_prev_base = r->needs_velocity && !odd ? copy : 0;
  sp->bs_weights_cur_base = r->blendshapes ? blendshapes_current_base(r->blendshapes) : 0;
  sp->bs_weights_prev_base = r->blendshapes ? blendshapes_previous_base(r->blendshapes) : 0;
  // The scene colour copy and the scene depth index come with the pass targets of the drawing step.
  sp->scene_color_idx = 0xFFFFFFFFu;
  if (r->output_mode == RENDERER_OUTPUT_TILE) sp->view_flags = 1;
  r->scene_dirty = 1;
}
