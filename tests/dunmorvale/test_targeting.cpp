// Aim scores along the aim ray, the nearest-slot search and the pilot's predicted position.
#include <cmath>

#include "test_hunter_fixture.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/combat6_reads.h"
#include "dunmorvale/game/ks_run.h"

// Checks three calculations against numbers worked out by hand: the aim score of a point, the slot
// of the best target, and where the pilot will be after a given time. The score takes its inputs
// from an AimReads built here, the other two from a Fight that is changed between calls, so the
// order of those calls matters.
TEST(AimScore, TheRayDecidesEligibility) {
  AimReads in{.camera_eye = vec3{0, 5, 0}, .camera_look = vec3{0, 5, 10}, .aim_dir = vec3{0, 0, 1}};
  struct Case {
    vec3 point;
    u32 aim;
    f32 score;
  };
  // A score of 1000 marks a point that is not eligible. Inside the radius of 2.3 the score is
  // 0.0001 per metre from the eye, so 100 m gives 0.01. In the last row the miss beyond the
  // radius, 5 - 2.3, is divided by the distance from camera_look, and 0.04 is added.
  const Case cases[] = {
      {{0, 5, -10}, 0, 1000.0f},                  // behind the camera
      {{0, 5, 341}, 0, 1000.0f},                  // beyond 340 m
      {{0, 5, 100}, 0, 0.01f},                    // on the ray
      {{1, 5, 50}, 0, 0.0001f * std::sqrt(2501.0f)},  // inside the radius
      {{5, 5, 100}, 0, 1000.0f},                  // off the ray without the aim input
      {{5, 5, 100}, 1, (5.0f - 2.3f) / std::sqrt(25.0f + 90.0f * 90.0f) + 0.04f},
  };
  for (const Case& c : cases) {
    in.aiming = c.aim;
    EXPECT_NEAR(aim_score(in, c.point, 2.3f), c.score, 1e-5f) << c.point.x << " " << c.point.z;
  }
  // Survival's assisted aim scores by proximity and the forward cone.
  in.mode = RUN_SURVIVAL;
  in.aiming = 0;
  in.pilot_forward = vec3{0, 0, 1};
  // Both points are 30 m out, worth 0.09; the second lies square to pilot_forward and costs 0.12
  // more.
  EXPECT_NEAR(aim_score(in, vec3{0, 0, 30}, 2.3f), 0.09f, 1e-6f);
  EXPECT_NEAR(aim_score(in, vec3{-30, 0, 0}, 2.3f), 0.21f, 1e-6f);
}

TEST(NearestTargetSlot, PreferredExcludedAndNearest) {
  Fight f;
  f.run->gun.aim_dir = vec3{0, 0, 1};
  f.spawn(0, 0, vec3{0, 0, 20});
  f.spawn(1, 0, vec3{0, 0, 10});
  f.spawn(2, 0, vec3{0, 0, -5});
  const KsRun* r = f.run.get();
  const TargetReads in{.boss = BossBody{.kind = r->boss_kind, .position = r->boss_position, .yaw = r->boss_yaw,
                                        .boss_bob = r->attack.boss_bob, .boss_crouch = r->attack.boss_crouch,
                                        .node_fade = r->attack.node_fade, .storm = storm_segments(r->boss_fronts.storm_parts)},
                       .node_hp = r->attack.node_hp,
                       .aim_dir = r->gun.aim_dir,
                       .support = r->support};
  // Slot 2 is nearest at 5 m but behind; the 1 passed in the later calls leaves it out.
  EXPECT_EQ(nearest_target_slot(in, &f.list, f.city.get(), vec3{}, 198.0f, -1, -1, 0, 0), 2);
  EXPECT_EQ(nearest_target_slot(in, &f.list, f.city.get(), vec3{}, 198.0f, -1, -1, 1, 0), 1);
  EXPECT_EQ(nearest_target_slot(in, &f.list, f.city.get(), vec3{}, 198.0f, -1, 0, 1, 0), 0);
  EXPECT_EQ(nearest_target_slot(in, &f.list, f.city.get(), vec3{}, 198.0f, 1, -1, 1, 0), 0);
  EXPECT_EQ(nearest_target_slot(in, &f.list, f.city.get(), vec3{}, 8.0f, -1, -1, 1, 0), -1);
  // A wall between hides a target.
  f.add_box(vec3{0, 0, 15}, vec3{10, 20, 1});
  // The wall fills z 14 to 16 and hides the preferred slot 0 at 20, so the search falls back to
  // slot 1.
  EXPECT_EQ(nearest_target_slot(in, &f.list, f.city.get(), vec3{0, 2, 0}, 198.0f, -1, 0, 1, 0), 1);
}

TEST(PilotPrediction, FollowsTheTurningArcAndStopsAt74Metres) {
  Fight f;
  f.run->pilot_position = vec3{0, 20, 0};
  f.run->loco.move_velocity = vec3{0, 0, 20};
  f.run->loco.turn_rate = 1.0f;
  vec3 p;
  pilot_predicted_position(&p, f.run->pilot_position, pilot_loco_reads(f.run->loco), f.run->mode, 2.0f);
  EXPECT_EQ(p.z, 0.0f);  // on the ground nothing is led
  f.run->loco.air_time = 1.0f;
  pilot_predicted_position(&p, f.run->pilot_position, pilot_loco_reads(f.run->loco), f.run->mode, 2.0f);
  // The end of a 20 m radius arc turned through 2 rad.
  EXPECT_NEAR(p.x, 20.0f * (1.0f - std::cos(2.0f)), 1e-3f);
  EXPECT_NEAR(p.z, 20.0f * std::sin(2.0f), 1e-3f);
  EXPECT_EQ(p.y, 20.0f);
  f.run->loco.turn_rate = 0.0f;
  f.run->loco.move_velocity = vec3{0, 0, 40};
  pilot_predicted_position(&p, f.run->pilot_position, pilot_loco_reads(f.run->loco), f.run->mode, 2.0f);
  // Straight flight would cover 40 * 2 = 80 m, so the limit applies.
  EXPECT_NEAR(p.z, 74.0f, 1e-4f);
  f.run->mode = RUN_GAUNTLET;
  pilot_predicted_position(&p, f.run->pilot_position, pilot_loco_reads(f.run->loco), f.run->mode, 2.0f);
  EXPECT_EQ(p.z, 0.0f);
}
