// The camera record: a viewpoint with its view, projection and inverse matrices, frustum
// planes and projection window. Right-handed view space looking down local -Z with +Y up;
// matrices are column-major (m[column * 4 + row]) and multiply column vectors; clip depth
// runs 0..1 with nearer points deeper (reversed, infinite far plane in clip terms).
#pragma once

#include "base/base.h"

struct Frustum {
  f32 planes[6][4];  // left, right, bottom, top, z >= -w, z <= w; inside when a·p + d >= 0
};

struct Camera {
  f32 view[16];
  f32 proj[16];
  f32 view_proj[16];
  f32 inv_view_proj[16];
  Frustum frustum;
  f32 rot[4];  // quaternion x, y, z, w
  f32 pos[3];
  f32 lod_origin[3];
  f32 fov;  // vertical, degrees
  f32 near_plane;
  f32 far_plane;
  f32 aspect;
  f32 tan_left, tan_right, tan_bottom, tan_top;
  f32 lens_shift_x, lens_shift_y;
};

struct CameraDesc {
  f32 position[3];
  f32 target[3];
  f32 angles[3];  // radians about X, Y, Z
  b32 use_angles;
  f32 fov;  // degrees; <= 0 means 60
};

Camera camera_init(const CameraDesc* desc);
void camera_rebuild(Camera* camera, u32 width, u32 height);
void camera_update_matrices(Camera* camera, u32 width, u32 height);
void camera_frustum_planes(const Camera* camera, Frustum* out);
void camera_look_at(Camera* camera, const f32 target[3]);
void camera_frustum_tangents(const Camera* camera, f32 aspect, f32 out[4]);
void camera_world_to_screen(const f32 view_proj[16], const f32 point[3], f32 width, f32 height, f32 out[2]);
