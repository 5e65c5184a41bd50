// The pilot camera: pitch limits, the manual-look hold, the aim ray onto the ground, the boom
// against a wall behind the frame, and the field of view while dashing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/run_tick.h"
#include "dunmorvale/modes/run_rules.h"

namespace {

struct CameraRig {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  std::unique_ptr<KsCity> city = std::make_unique<KsCity>();
  CameraRig() {
    run_reset(run.get(), 1781);
    run->screen = SCREEN_LIVE;
    run->pilot_position = vec3{0.0f, 0.0f, 100.0f};
    std::memset(city.get(), 0, sizeof(KsCity));
  }
  void tick() { pilot_update(run.get(), city.get()); }
  void wall(vec3 centre, vec3 half) {
    Collider& b = city->blocks[city->block_count++];
    b.type = ColliderType_Box;
    b.box.center = PhysicsVec3{centre.x, centre.y, centre.z};
    b.box.half_size = PhysicsVec3{half.x, half.y, half.z};
    city->gate_first = city->block_count;
  }
};

}  // namespace

TEST(PilotCamera, PitchStaysInItsRangeAndLookHoldsTheAssists) {
  CameraRig r;
  r.run->controls.look_pitch = 10.0f;
  r.tick();
  EXPECT_EQ(r.run->pilot_pitch, 0.94f);
  EXPECT_EQ(r.run->camera.manual_look_timer, 0.68f);
  EXPECT_EQ(r.run->controls.look_pitch, 0.0f);
  r.run->controls.look_pitch = -10.0f;
  r.tick();
  EXPECT_EQ(r.run->pilot_pitch, -1.15f);
  // The hold runs out 0.68 s after the last look input.
  for (int i = 0; i < 40; i++) r.tick();
  EXPECT_NEAR(r.run->camera.manual_look_timer, 0.68f - 40.0f / 60.0f, 1e-4f);
  for (int i = 0; i < 2; i++) r.tick();
  EXPECT_EQ(r.run->camera.manual_look_timer, 0.0f);
  // The yaw input turns the facing, wrapped.
  r.run->controls.look_yaw = -4.0f;
  r.tick();
  EXPECT_NEAR(r.run->pilot_yaw, 4.0f - 2.0f * 3.14159265f, 1e-5f);
}

TEST(PilotCamera, AimRayBelowTheHorizonEndsOnTheGround) {
  CameraRig r;
  r.run->pilot_pitch = -0.4f;
  r.tick();
  EXPECT_NEAR(r.run->camera.aim_ray_end.y, 0.0f, 1e-3f);
  vec3 d = r.run->camera.aim_ray_end - r.run->camera.camera_eye;
  EXPECT_NEAR(dot(normalize_or_zero(d), r.run->gun.aim_dir), 1.0f, 1e-4f);
  EXPECT_LT(length(d), 340.0f);
  // Above the horizon with nothing in the way the ray runs its full 340 m.
  CameraRig up;
  up.run->pilot_pitch = 0.3f;
  up.tick();
  EXPECT_NEAR(length(up.run->camera.aim_ray_end - up.run->camera.camera_eye), 340.0f, 1e-2f);
  // The aim direction is the facing pitched.
  EXPECT_NEAR(up.run->gun.aim_dir.y, std::sin(0.3f), 1e-6f);
}

TEST(PilotCamera, WallBehindPullsTheEyeInAtOnceAndReleasesItSlowly) {
  CameraRig r;
  r.run->pilot_pitch = 0.0f;
  r.tick();
  EXPECT_GT(r.run->camera_dist, 0.9f);
  r.wall(vec3{0.0f, 10.0f, 91.0f}, vec3{30.0f, 10.0f, 1.0f});
  r.tick();
  EXPECT_LT(r.run->camera_dist, 0.5f);
  EXPECT_LT(r.run->camera_clear, 0.5f);
  EXPECT_GT(r.run->camera.camera_eye.z, 92.0f);
  f32 in = r.run->camera_dist;
  r.city->block_count = 0;
  r.city->gate_first = 0;
  r.tick();
  EXPECT_GT(r.run->camera_dist, in);
  EXPECT_LT(r.run->camera_dist, in + 0.2f);
  // The near fade follows the eye distance.
  EXPECT_NEAR(r.run->camera.camera_near_fade, 1.0f - sat_s((r.run->camera_dist - 0.18f) / 0.42f), 1e-6f);
}

TEST(PilotCamera, FieldOfViewWidensWhileDashing) {
  CameraRig r;
  r.run->controls.dash_pressed = 1;
  r.tick();
  EXPECT_NEAR(r.run->camera_fov, 65.0f + (79.0f - 65.0f) * 0.139292f, 1e-4f);
  CameraRig aim;
  aim.run->controls.aim = 1;
  aim.tick();
  EXPECT_NEAR(aim.run->camera_fov, 65.0f + (56.0f - 65.0f) * 0.139292f, 1e-4f);
}
