// The renderer's camera record: orientation from a target or angles, matrices, planes,
// tangents and projection to the screen.
#include <cmath>
#include <gtest/gtest.h>

#include "engine/rendering/camera.h"
#include "gtest/gtest.h"

namespace {

// m · (p, 1)
void transform(const f32 m[16], const f32 p[3], f32 out[4]) {
  for (int i = 0; i < 4; i++) out[i] = m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i];
}

// m · v for a four-component v.
void transform4(const f32 m[16], const f32 v[4], f32 out[4]) {
  for (int i = 0; i < 4; i++) out[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i] * v[3];
}

}  // namespace

TEST(ShellCamera, DefaultCameraLooksAtTheOrigin) {
  Camera c = camera_init(nullptr);
  EXPECT_EQ(c.pos[2], 3.0f);
  EXPECT_EQ(c.fov, 60.0f);
  EXPECT_FLOAT_EQ(c.aspect, 16.0f / 9.0f);
  EXPECT_EQ(c.near_plane, 0.3f);
  EXPECT_EQ(c.far_plane, 10000.0f);
  // The origin is straight ahead: view space (0, 0, -3), the screen centre.
  const f32 origin[3] = {0, 0, 0};
  f32 v[4];
  transform(c.view, origin, v);
  EXPECT_NEAR(v[0], 0.0f, 1e-6f);
  EXPECT_NEAR(v[1], 0.0f, 1e-6f);
  EXPECT_NEAR(v[2], -3.0f, 1e-6f);
  f32 px[2];
  camera_world_to_screen(c.view_proj, origin, 1600, 900, px);
  EXPECT_NEAR(px[0], 800.0f, 1e-3f);
  EXPECT_NEAR(px[1], 450.0f, 1e-3f);
  // Nearer points are deeper; the near plane sits just above depth 1.
  const f32 near_point[3] = {0, 0, 3.0f - 0.3f};
  f32 clip[4];
  transform(c.view_proj, near_point, clip);
  EXPECT_NEAR(clip[2] / clip[3], 1.0f, 1e-4f);
  // The inverse undoes the view-projection.
  const f32 point[3] = {0.5f, -0.25f, -2.0f};
  f32 back[4];
  transform(c.view_proj, point, clip);
  transform4(c.inv_view_proj, clip, back);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i] / back[3], point[i], 1e-3f) << i;
}

TEST(ShellCamera, FieldOfViewAndPlanesDefaults) {
  Camera c = camera_init(nullptr);
  f32 t[4];
  c.fov = 200.0f;
  camera_frustum_tangents(&c, 1.0f, t);
  EXPECT_NEAR(t[3], std::tan(179.0 * M_PI / 360.0), 1e-2);
  c.fov = -5.0f;
  camera_frustum_tangents(&c, 2.0f, t);
  EXPECT_NEAR(t[3], std::tan(M_PI / 6.0), 1e-6);
  EXPECT_NEAR(t[0], -2.0 * std::tan(M_PI / 6.0), 1e-6);
  // Explicit tangents ignore the field of view and aspect; a lens shift of 1 moves half a window.
  c.tan_left = -1.0f, c.tan_right = 1.0f, c.tan_bottom = -0.5f, c.tan_top = 0.5f;
  c.lens_shift_x = 1.0f;
  camera_frustum_tangents(&c, 3.0f, t);
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[1], 2.0f);
  EXPECT_EQ(t[2], -0.5f);
  EXPECT_EQ(t[3], 0.5f);
  // Zero planes take their defaults at the next rebuild.
  Camera d = camera_init(nullptr);
  d.near_plane = 0.0f;
  d.far_plane = 0.0f;
  camera_rebuild(&d, 100, 50);
  EXPECT_EQ(d.near_plane, 0.3f);
  EXPECT_EQ(d.far_plane, 10000.0f);
  EXPECT_EQ(d.aspect, 2.0f);
}

TEST(ShellCamera, FrustumPlanesHoldWhatIsInFront) {
  CameraDesc desc{};
  desc.position[0] = -4, desc.position[1] = 11, desc.position[2] = -208;
  desc.target[0] = -4, desc.target[1] = 7, desc.target[2] = -165;
  desc.fov = 63.0f;
  Camera c = camera_init(&desc);
  camera_rebuild(&c, 1280, 720);
  auto inside = [&](const f32 p[3]) {
    for (const auto& pl : c.frustum.planes)
      if (pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] + pl[3] < -1e-4f) return false;
    return true;
  };
  const f32 ahead[3] = {-4, 7, -165}, behind[3] = {-4, 11, -260}, far_left[3] = {-400, 7, -165};
  EXPECT_TRUE(inside(ahead));
  EXPECT_FALSE(inside(behind));
  EXPECT_FALSE(inside(far_left));
  // A point on the camera plane projects to the screen centre.
  const f32 beside[3] = {6, 11, -208};
  f32 px[2];
  camera_world_to_screen(c.view_proj, beside, 1280, 720, px);
  f32 clip[4];
  transform(c.view_proj, beside, clip);
  if (clip[3] == 0.0f) {
    EXPECT_EQ(px[0], 640.0f);
    EXPECT_EQ(px[1], 360.0f);
  }
}

TEST(ShellCamera, LookAtAndAngles) {
  Camera c = camera_init(nullptr);
  // Looking straight down has no right axis.
  const f32 below[3] = {0, 0, 0};
  c.pos[0] = 0, c.pos[1] = 5, c.pos[2] = 0;
  camera_look_at(&c, below);
  camera_rebuild(&c, 16, 9);
  for (f32 q : c.rot) EXPECT_TRUE(std::isfinite(q));
  // A quarter turn about Y from angles looks along -X.
  CameraDesc d{};
  d.use_angles = 1;
  d.angles[1] = (f32)(M_PI / 2);
  Camera a = camera_init(&d);
  const f32 p[3] = {-5, 0, 0};
  f32 v[4];
  transform(a.view, p, v);
  EXPECT_NEAR(v[2], -5.0f, 1e-5f);
  EXPECT_NEAR(v[0], 0.0f, 1e-5f);
}
