// Plain run records with a boss on the field, and small cities of one wall, for the boss tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/game/ks_run.h"

// A zeroed campaign run (mode 0, normal difficulty) with the pilot standing at p.
inline std::unique_ptr<KsRun> boss_run(vec3 p = vec3{0.0f, 0.0f, -60.0f}) {
  auto run = std::make_unique<KsRun>();
  std::memset(run.get(), 0, sizeof(KsRun));
  run->tick = 600;
  run->mission_time = 10.0f;
  run->pilot_position = p;
  run->hull = 900.0f;
  run->max_hull = 1000.0f;
  return run;
}

// The pilot moved from p0 to p1 in this tick.
inline void pilot_moved(KsRun* run, vec3 p0, vec3 p1) {
  run->loco.previous_pos = p0;
  run->loco.previous_pos_tick = run->tick;
  run->pilot_position = p1;
}

// A city of one box block and nothing else.
inline std::unique_ptr<KsCity> wall_city(vec3 centre, vec3 half) {
  auto city = std::make_unique<KsCity>();
  std::memset(city.get(), 0, sizeof(KsCity));
  city->block_count = 1;
  city->blocks[0].type = ColliderType_Box;
  city->blocks[0].box.center = PhysicsVec3{centre.x, centre.y, centre.z};
  city->blocks[0].box.half_size = PhysicsVec3{half.x, half.y, half.z};
  return city;
}

// The Behemoth after its entrance, idle in the middle of the arena in phase 1.
inline std::unique_ptr<KsRun> behemoth_ready(vec3 pilot) {
  auto run = boss_run(pilot);
  run->boss_kind = BOSS_BEHEMOTH;
  run->boss_phase = 1;
  run->attack.boss_hull = 12600.0f;
  for (f32& hp : run->attack.node_hp) hp = 350.0f;
  run->entrance_time = -1.0f;
  run->boss_yaw = atan2f(-pilot.x, -pilot.z);
  return run;
}

#define EXPECT_VEC_NEAR(a, b, tol)   \
  do {                               \
    vec3 a_ = (a), b_ = (b);         \
    EXPECT_NEAR(a_.x, b_.x, tol);    \
    EXPECT_NEAR(a_.y, b_.y, tol);    \
    EXPECT_NEAR(a_.z, b_.z, tol);    \
  } while (0)
