// Stillwater: the damage factor of each reaction, the stagger count, a parry and a block in
// one tick, and learning from the prompt once per profile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "shell_fixture.h"
#include "test_boss_fixture.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/ks_run.h"

namespace {

struct StillFight {
  std::unique_ptr<KsRun> run = boss_run(vec3{0.0f, 0.0f, -20.0f});
  RegentRig rig;
  vec3 body{0.0f, 0.0f, 0.0f};
  StillFight() {
    run->boss_kind = BOSS_REGENT;
    run->sword.sword_drawn = 1;
    // The run starts at tick 600, so the slash is 10 ticks old when a test takes its first step.
    run->sword.slash_tick = 590;
    std::memset(&rig, 0, sizeof(rig));
    rig.facing = KS_PI;
    rig.duel_stage = 1;
  }
  // The phases used below are 0 idle, 1 wind-up, 2 strike, 3 recover and 4 staggered. With the
  // default length of 1, left is also the fraction of the phase still to run.
  void phase(u32 p, u32 kind, f32 left, f32 length = 1.0f) {
    rig.attack_phase = p;
    rig.attack_kind = (u16)kind;
    rig.phase_left = left;
    rig.phase_length = length;
  }
};

TEST(Stillwater, ReactionFactors) {
  // Reaction 64 is a counter, 16 a stagger, 8 a parry and 4 a block; 0 means the row checks only
  // the factor and the guard timer. A prompt outranks the timing: a strike with 0.3 left is a
  // parry worth 2.0, but with prompt 2 it is a counter worth 6.0.
  struct Case {
    const char* what;
    RegentVariant v;
    u32 phase, kind;
    f32 left;
    u32 prompt;
    f32 want;
    i32 reaction;
  } cases[] = {
      {"counter", 0, 2, 0, 0.3f, 2, 6.0f, 64},
      {"answered prompt staggers", 0, 0, 0, 0.5f, 1, 3.0f, 16},
      {"parry late in the wind-up", 0, 1, 0, 0.16f, 0, 2.0f, 8},
      {"parry early in the strike", 1, 2, 1, 0.3f, 0, 2.0f, 8},
      {"already staggered", 0, 4, 0, 1.0f, 0, 2.0f, 0},
      {"clean hit in recover", 0, 3, 0, 0.3f, 0, 1.6f, 0},
      {"clean hit late in the strike", 2, 2, 0, 0.17f, 0, 1.6f, 0},
      {"Regent blocks in the early wind-up", 0, 1, 0, 0.5f, 0, 0.55f, 4},
      {"Regent blocks while idle", 0, 0, 0, 0.5f, 0, 0.55f, 4},
      {"power attack is no parry", 0, 1, 5, 0.1f, 0, 0.55f, 4},
  };
  for (const Case& c : cases) {
    StillFight f;
    f.phase(c.phase, c.kind, c.left);
    if (c.prompt != 0) {
      f.run->weapons.prompt_state = c.prompt;
      // Tying the prompt to the current slash tick lets this slash answer it. The prompt point is
      // about 1.4 m from the body, inside the 3 m limit.
      f.run->weapons.prompt_slash_tick = f.run->sword.slash_tick;
      f.run->stillwater.prompt_point = vec3{1.0f, 0.0f, 1.0f};
    }
    EXPECT_FLOAT_EQ(run_stillwater_step(*f.run, &f.rig, f.body, c.v), c.want) << c.what;
    if (c.reaction != 0) {
      EXPECT_EQ(f.rig.reaction_kind, c.reaction) << c.what;
      EXPECT_FLOAT_EQ(f.rig.reaction_timer, 0.32f) << c.what;
      EXPECT_EQ(f.run->stillwater.reaction_kind, (u32)c.reaction) << c.what;
    }
    EXPECT_FLOAT_EQ(f.rig.guard_timer, 0.25f) << c.what;
  }
}

TEST(Stillwater, UnguardedHitsStaggerOnTheFifthOrThird) {
  for (RegentVariant v : {0u, 1u, 2u}) {
    StillFight f;
    // The hit that completes the count returns 3.0 in place of 1.6 or 0.55, moves the rig to phase
    // 4 with 2.2 left and resets hits_taken, so the next count starts from zero.
    const u32 need = v == 0 ? 5u : 3u;
    for (u32 i = 1; i <= need; i++) {
      // The Regent is unguarded in recover; a warden also while idle.
      f.phase(v == 0 ? 3u : 0u, 0, 0.4f);
      f.run->tick++;
      const f32 k = run_stillwater_step(*f.run, &f.rig, f.body, v);
      if (i < need) {
        EXPECT_FLOAT_EQ(k, v == 0 ? 1.6f : 0.55f) << "variant " << v << " hit " << i;
        EXPECT_EQ(f.rig.hits_taken, i);
      } else {
        EXPECT_FLOAT_EQ(k, 3.0f) << "variant " << v;
        EXPECT_EQ(f.rig.attack_phase, 4u);
        EXPECT_FLOAT_EQ(f.rig.phase_left, 2.2f);
        EXPECT_EQ(f.rig.hits_taken, 0u);
        EXPECT_NE(f.run->duel.duel_events & 0x10u, 0u);
      }
    }
  }
  // Blocked hits never count toward the Regent's stagger.
  StillFight g;
  // Eight hits are more than the five that would stagger the Regent. They share one tick, yet each
  // is added to blocks and none to hits_taken.
  for (u32 i = 0; i < 8; i++) {
    g.phase(0, 0, 0.4f);
    EXPECT_FLOAT_EQ(run_stillwater_step(*g.run, &g.rig, g.body, 0), 0.55f);
  }
  EXPECT_EQ(g.rig.hits_taken, 0u);
  EXPECT_EQ(g.run->stillwater.blocks, 8u);
}

TEST(Stillwater, ParryAndBlockInOneTickRecordOnlyTheParry) {
  StillFight f;
  f.phase(2, 0, 0.3f);
  EXPECT_FLOAT_EQ(run_stillwater_step(*f.run, &f.rig, f.body, 0), 2.0f);
  const vec3 parry_point = f.run->stillwater.reaction_point;
  EXPECT_EQ(f.run->stillwater.parries, 1u);
  EXPECT_EQ(f.run->shared.prompt_tick, f.run->tick);
  // In the same tick a guarded hit in the wind-up is blocked, but the parry stays recorded.
  f.phase(1, 0, 0.5f);
  // The block still lowers the damage and is still counted; only the recorded kind and point are
  // kept from the parry.
  EXPECT_FLOAT_EQ(run_stillwater_step(*f.run, &f.rig, f.body, 0), 0.55f);
  EXPECT_EQ(f.run->stillwater.blocks, 1u);
  EXPECT_EQ(f.run->stillwater.reaction_kind, REACTION_PARRY);
  EXPECT_EQ(f.run->stillwater.reaction_point.x, parry_point.x);
  EXPECT_EQ(f.run->stillwater.reaction_point.z, parry_point.z);
  // A tick later the block is recorded.
  f.run->tick++;
  f.phase(1, 0, 0.5f);
  run_stillwater_step(*f.run, &f.rig, f.body, 0);
  EXPECT_EQ(f.run->stillwater.reaction_kind, REACTION_BLOCK);
}

TEST(Stillwater, LearnedOncePerProfile) {
  StillFight f;
  f.run->weapons.prompt_state = 1;
  f.run->stillwater.prompt_point = f.body;
  std::string log = logged([&] {
    for (u32 i = 0; i < 3; i++) {
      // Each pass ties the prompt to a new slash, at ticks 609, 619 and 629. Learning must still
      // be logged only once, by the first pass at tick 610.
      f.run->tick += 10;
      f.run->sword.slash_tick = f.run->tick - 1;
      f.run->weapons.prompt_slash_tick = f.run->sword.slash_tick;
      f.phase(0, 0, 0.5f);
      run_stillwater_step(*f.run, &f.rig, f.body, 0);
    }
  });
  // Learning sets both bit 26 and bit 27 of modules_high, hence 3 after the shift, and marks the
  // profile dirty.
  EXPECT_EQ((f.run->profile.modules_high >> 26) & 3u, 3u);
  EXPECT_EQ(f.run->profile_dirty, 1u);
  const std::string line = "KS Stillwater learned tick 610";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("KS Stillwater learned", log.find(line) + 1), std::string::npos);
  // The prompt counts once per slash and only within 3 m of where it opened.
  StillFight g;
  g.run->weapons.prompt_state = 1;
  g.run->weapons.prompt_slash_tick = g.run->sword.slash_tick;
  // At 3.5 m the prompt is out of reach, so a slash that would have earned 3.0 as an answered
  // prompt is an ordinary block at 0.55.
  g.run->stillwater.prompt_point = vec3{0.0f, 0.0f, 3.5f};
  g.phase(0, 0, 0.5f);
  EXPECT_FLOAT_EQ(run_stillwater_step(*g.run, &g.rig, g.body, 0), 0.55f);
  EXPECT_EQ(g.run->stillwater.learned_tick, 0u);
}

}  // namespace
