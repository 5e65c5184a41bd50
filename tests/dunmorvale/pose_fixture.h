// Plain run and enemy records for the pose tests: zeroed, with the pilot at rest.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/ks_run.h"
#include "dunmorvale/game/weapons_reads.h"

inline std::unique_ptr<KsRun> make_run() {
  auto run = std::make_unique<KsRun>();
  std::memset(run.get(), 0, sizeof(KsRun));
  run->tick = 1000;
  run->mission_time = 1000.0f / 60.0f;
  run->pilot_position = vec3{3.0f, 0.0f, -170.0f};
  run->pilot_yaw = 0.4f;
  run->motion.pilot_forward = vec3{sinf(0.4f), 0.0f, cosf(0.4f)};
  run->motion.pilot_right = vec3{-cosf(0.4f), 0.0f, sinf(0.4f)};
  run->motion.move_dir = run->motion.pilot_forward;
  return run;
}

// The encounter's kill snapshot, with the reads the driver fills from the run.
inline void kill_snapshot(KsRun* run, const KsEnemy* e) {
  hunter_kill_snapshot(run->wrecks, &run->wreck_count, &run->impacts, kill_push_reads(*run), e);
}

// SWAP GUN with the sword stowed, through the weapon selection: toggles the Sunbreak at this tick.
inline void select_sunbreak(KsRun* run) {
  run->controls.swap_gun_pressed = 1;
  {
    const WeaponMoves stepped = weapon_select(run->controls, run->sword, run->shared, run->weapons, &run->run_events, run->kick_slash.kick_slash_tick, run->tick, run->mode);
    pilot_apply_weapon_moves(run->loco, run->motion, stepped);
    controls_presses_apply(run->controls, stepped.presses);
  }
}

inline KsEnemy make_enemy(u32 kind) {
  KsEnemy e;
  std::memset(&e, 0, sizeof(e));
  e.kind = kind;
  e.position = vec3{10.0f, 0.0f, -40.0f};
  e.yaw = 0.7f;
  e.hit_points = 100.0f;
  e.variant = 5;
  e.slot = 3;
  e.age = 4.0f;
  return e;
}

inline bool finite3(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline f32 dist(vec3 a, vec3 b) { return length(a - b); }

#define EXPECT_VEC_NEAR(a, b, tol)   \
  do {                               \
    vec3 a_ = (a), b_ = (b);         \
    EXPECT_NEAR(a_.x, b_.x, tol);    \
    EXPECT_NEAR(a_.y, b_.y, tol);    \
    EXPECT_NEAR(a_.z, b_.z, tol);    \
  } while (0)
