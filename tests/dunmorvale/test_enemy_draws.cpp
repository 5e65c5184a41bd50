// The fight on screen without a GPU: which models the enemies and the Behemoth stand in through
// a scripted Survival fight and under the stress test, and the draws' lights, claws, tells and
// telegraphs on hand-set records with a recording particle system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dunmorvale/game/fx_flow.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/fight_draw_reads.h"
#include "fight_reads_fixture.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/game/harness.h"
#include "engine/ecs/ecs.h"
#include "shell_fixture.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/pilot/pilot.h"
#include "scene_fixture.h"

namespace {

KsEnemy* enemy(KsGame* g, u32 j) {
  const u64 c = ecs_component_register(g->world, sizeof(KsEnemy), 4, "KsEnemy");
  return (KsEnemy*)ecs_get_component(g->world, g->hunter_entities[j], c);
}

// The model kind a slot shows this frame, or -1 when it is hidden.
i32 shown(const KsGame* g, u32 slot) {
  const ModelSlot& s = g->model_slots[slot];
  return s.visible ? (i32)s.kind : -1;
}

void build(KsGame* g, u32 steps = 1) {
  g->frame_steps = steps;
  g->step_alpha = 1.0f;
  scene_build(SceneView(g));
}

// The models of an enemy kind's part block, from its first slot.
std::vector<i32> part_models(u32 kind) {
  switch (kind) {
    case HUNTER_RIPPER:
    case HUNTER_STALKER: return {32, 33, 34, 35, 36, 35, 36, 35, 37, 35, 37};
    case HUNTER_MIRE: return {144, 145, 146, 147, 148, 147, 148, 147, 148, 147, 148};
    case HUNTER_SHRIEKER: return {18, 20, 19, 21};
    default: {
      std::vector<i32> m{kind == HUNTER_CHAMPION ? 40 : 42, kind == HUNTER_CHAMPION ? 41 : 43};
      for (u32 n = 0; n < 6; n++) m.insert(m.end(), {44, 45});
      return m;
    }
  }
}

constexpr i32 kBody[] = {30, 31, 143, 17, 38, 39};

// Checks every detailed enemy of the frame against its slots; returns the live ones seen.
u32 census(KsGame* g) {
  const u32 E = g->hunter_count;
  u32 live = 0;
  for (u32 j = 0; j < 32; j++) {
    const KsEnemy* e = enemy(g, j);
    SCOPED_TRACE(testing::Message() << "tick " << g->run.tick << " enemy " << j << " kind " << e->kind);
    if (!(e->hit_points > 0.0f)) {
      EXPECT_EQ(shown(g, 128 + j), -1);
      continue;
    }
    live++;
    EXPECT_EQ(shown(g, 128 + j), kBody[e->kind]);
    const std::vector<i32> parts = part_models(e->kind);
    for (u32 k = 0; k < parts.size(); k++) EXPECT_EQ(shown(g, E + 128 + 15 * j + k), parts[k]) << "part " << k;
  }
  return live;
}

using Bursts = SceneBursts;

// A hunter of the given kind standing at the origin of a live run, the camera 10 m behind.
struct OneEnemy {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  KsEnemy e{};
  Bursts bursts;
  explicit OneEnemy(u32 kind) {
    study_hunter_make(&e, kind + 2);
    e.position = vec3{0.0f, kind == HUNTER_SHRIEKER ? 7.0f : 0.0f, 0.0f};
    g->run.screen = SCREEN_LIVE;
    g->run.tick = 5000;
    g->scene_view.camera.pos[2] = 10.0f;
    g->frame_steps = 1;
    g->step_alpha = 1.0f;
    bursts.attach(g.get());
  }
  u32 block() const { return g->hunter_count + 128; }
};

}  // namespace

// ---- the scripted fight ------------------------------------------------------------------------

TEST(EnemyCensus, ASurvivalFightShowsEveryLiveEnemyWithItsModels) {
  MainLane lane;
  GamePtr g = setup_game({"--offscreen", "--ks-test-profile", "0", "--ks-survival", "1781"});
  KsControls c;
  u32 seen = 0, frames = 0, wrecks = 0, pools = 0;
  const u32 N = g->scene_slot_count;
  logged([&] {
    for (u32 t = 1; t <= 1800; t++) {
      survival_autopilot(&c, &g->run, 0);
      replay_tick(g.get(), c, nullptr);
      if (t % 60) continue;
      const u32 kills = g->run.wreck_count;
      build(g.get());
      fx_frame(g.get());
      seen += census(g.get());
      frames++;
      // This frame's kills stand in the wreck blocks, newest last, each with its kind's body
      // (hunters, Mires and guards in the first slot, fliers in the fifth), and leave pools.
      const u32 count = g->scene.wreck_ring_count;
      for (u32 k = 0; k < kills && k < 12; k++) {
        const u32 h = (count - 1 - k) % 12;
        const WreckSnapshot& w = g->scene.wreck_ring[h];
        if (w.kind_code == WRECK_DEBRIS || (w.four_leg_kind != FOUR_LEG_NONE && w.kill_type == KILL_BLADE)) continue;
        const i32 body = w.is_flier ? shown(g.get(), N - 503 + 15 * h + 4) : shown(g.get(), N - 503 + 15 * h);
        const i32 expect = w.is_flier ? 17 : (i32[]){0, 30, 31, 143, 17, 38, 39}[w.kind_code];
        EXPECT_EQ(body, expect) << "tick " << t << " wreck " << h << " kind code " << w.kind_code;
        wrecks++;
      }
      for (u32 i = 0; i < 36; i++) pools += shown(g.get(), N - 179 + i) == 164;
      // Every bile glob in flight stands in its block; the yard gates stand in theirs.
      for (u32 i = 0; i < g->run.bile.glob_count; i++) EXPECT_EQ(shown(g.get(), N - 699 + 5 * i), 149) << "tick " << t << " glob " << i;
      for (u32 k = 0; k < 8 * g->city.gate_count; k++) EXPECT_EQ(shown(g.get(), N - 757 + k), k % 8 < 4 ? 59 : 58) << k;
      g->run.wreck_count = 0;  // as the sound director empties the queue
    }
  });
  EXPECT_EQ(frames, 30u);
  EXPECT_GT(seen, 30u) << "the packs came within the half minute";
  EXPECT_GT(g->run.kills, 0u);
  EXPECT_GT(wrecks, 0u);
  EXPECT_GT(pools, 0u);
}

TEST(EnemyCensus, TheBehemothStandsInItsSlots) {
  MainLane lane;
  GamePtr g = setup_game({"--offscreen", "--ks-test-profile", "0", "--ks-survival", "1781"});
  KsControls c;
  logged([&] {
    for (u32 t = 0; t < 10860 && g->run.boss_phase == 0; t++) {
      survival_autopilot(&c, &g->run, 0);
      replay_tick(g.get(), c, nullptr);
    }
    for (u32 t = 0; t < 120; t++) {
      survival_autopilot(&c, &g->run, 0);
      replay_tick(g.get(), c, nullptr);
    }
  });
  ASSERT_EQ(g->run.boss_kind, (u32)BOSS_BEHEMOTH);
  ASSERT_GT(g->run.boss_phase, 0u);
  ASSERT_GT(g->run.attack.boss_hull, 0.0f);
  build(g.get());
  const u32 N = g->scene_slot_count;
  EXPECT_EQ(shown(g.get(), 10), 46);
  EXPECT_EQ(shown(g.get(), 106), 51);
  EXPECT_EQ(shown(g.get(), 107), 52);
  EXPECT_EQ(shown(g.get(), N - 605), 47);
  for (u32 n = 0; n < 6; n++) {
    EXPECT_EQ(shown(g.get(), N - 604 + 3 * n), 50) << n;
    EXPECT_EQ(shown(g.get(), N - 603 + 3 * n), 48) << n;
  }
  // The body stands over the boss's ground point, eight metres wide.
  const ModelSlot& body = g->model_slots[10];
  EXPECT_LT(std::fabs(body.interp.cur.position.x - g->run.boss_position.x), 3.0f);
  EXPECT_FLOAT_EQ(body.interp.cur.scale.x, 8.0f);
}

TEST(EnemyPass, TheStressTestDrawsFarBodiesWithoutBreachesOrTells) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-stress"});
  const u32 E = g->hunter_count;
  ASSERT_EQ(E, 400u);
  g->run.screen = SCREEN_LIVE;
  g->run.tick = 100;
  for (u32 j : {3u, 32u, 33u, 399u}) {
    KsEnemy* e = enemy(g.get(), j);
    e->hit_points = 10.0f;
    e->kind = j == 33 ? HUNTER_MIRE : HUNTER_RIPPER;
    e->age = 0.3f;  // young enough for a breach outside the stress test
    e->windup = 0.4f;
    e->position = vec3{(f32)j, 0.0f, -90.0f};
    e->yaw = 0.5f;
  }
  build(g.get());
  EXPECT_EQ(shown(g.get(), 128 + 3), 30);
  EXPECT_EQ(shown(g.get(), E + 128 + 15 * 3 + 14), -1);
  EXPECT_EQ(shown(g.get(), 128 + 32), 14);
  EXPECT_EQ(shown(g.get(), 128 + 33), 16);
  EXPECT_EQ(shown(g.get(), 128 + 399), 14);
  EXPECT_EQ(shown(g.get(), 128 + 34), -1);
  const ModelSlot& far = g->model_slots[128 + 32];
  EXPECT_FLOAT_EQ(far.interp.cur.position.x, 32.0f);
  EXPECT_NEAR(far.interp.cur.rotation.y, std::sin(0.25f), 1e-6f);
  // Only the detailed enemy's tell: the far ones have none.
  EXPECT_EQ(shown(g.get(), 60 + 3), 174);
  u32 tells = 0;
  for (u32 s = 60; s < 92; s++) tells += shown(g.get(), s) == 174;
  EXPECT_EQ(tells, 1u);
}

TEST(EnemyPass, BreachGrowsWhileYoungAndTheNinthHitIsDropped) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  const u32 E = g->hunter_count;
  g->run.screen = SCREEN_LIVE;
  g->run.tick = 700;
  for (u32 j = 0; j < 10; j++) {
    KsEnemy* e = enemy(g.get(), j);
    e->hit_points = 5.0f;
    e->kind = HUNTER_CHAMPION;
    e->age = j == 0 ? 0.5f : 3.0f;
    e->slot = j;
    e->position = e->spawn_point = vec3{4.0f * (f32)j, 0.0f, -150.0f};
    e->hit.strength = 1.0f + (f32)j;
    e->hit.tick = j == 9 ? 698 : 700;  // two ticks ago: outside a one-step frame
  }
  build(g.get());
  const KsFrameHits& hits = g->director.frame_hits;
  ASSERT_EQ(hits.count, 8u);
  for (u32 i = 0; i < 8; i++) EXPECT_FLOAT_EQ(hits.hits[i].strength, 1.0f + (f32)i);
  build(g.get(), 3);  // three steps reach back to tick 698, but eight are already kept
  EXPECT_EQ(g->director.frame_hits.count, 8u);
  // The young guard's breach: c = (0.5 − 0.16)·1.4492753, width 5.4·(0.74 + c²(1.08 − 0.72c)).
  const ModelSlot& breach = g->model_slots[E + 128 + 14];
  ASSERT_EQ(shown(g.get(), E + 128 + 14), 167);
  const f32 c = (0.5f - 0.16f) * 1.4492753f;
  EXPECT_NEAR(breach.interp.cur.scale.x, (0.74f + c * c * (1.08f - 0.72f * c)) * 5.4f, 1e-5f);
  EXPECT_NEAR(breach.interp.cur.scale.y, 4.2f - c * c * (12.6f - 8.4f * c) + 0.01f, 1e-5f);
  EXPECT_EQ(shown(g.get(), E + 128 + 15 + 14), -1);
}

TEST(EnemyPass, AWardenIsDrawnUntil53TicksAfterItsDeath) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  const u32 B = g->hunter_count + 128 + 15 * 2;
  g->run.screen = SCREEN_LIVE;
  g->run.tick = 1000;
  KsEnemy* e = enemy(g.get(), 2);
  e->rig_variant = 1;
  e->position = vec3{0.0f, 0.0f, -150.0f};
  regent_rig_update(regent_enemy_rig(e), e->position, 1, 900);
  e->hit_points = 0.0f;
  auto drawn = [&] {
    u32 n = 0;
    for (u32 s = B; s < B + 15; s++) n += shown(g.get(), s) >= 0;
    return n;
  };
  for (u32 since : {0u, 53u}) {
    regent_enemy_rig(e)->death_tick = 1000 - since;
    build(g.get());
    EXPECT_GT(drawn(), 0u) << since;
  }
  regent_enemy_rig(e)->death_tick = 1000 - 54;
  build(g.get());
  EXPECT_EQ(drawn(), 0u);
}

// ---- the draws -------------------------------------------------------------------------------

TEST(HunterDraw, LightFullTo31MetresAndGoneBeyond60) {
  struct Case {
    f32 distance, fade;
  };
  const Case cases[] = {{20.0f, 1.0f}, {31.0f, 1.0f}, {45.5f, 0.5f}, {60.0f, 0.0f}, {75.0f, 0.0f}};
  for (const Case& c : cases) {
    OneEnemy f(0);
    HunterBodyPose P = hunter_full_pose(&f.e);
    const HunterBodyPose Q = hunter_apply_hit_reaction(&f.e, &P, f.g->run.tick);
    f.g->scene_view.camera.pos[0] = Q.position.x;
    f.g->scene_view.camera.pos[1] = Q.position.y;
    f.g->scene_view.camera.pos[2] = Q.position.z + c.distance;
    hunter_draw(enemy_draws(f.g.get(), SceneView(f.g.get())), enemy_draw_reads(f.g.get()), &f.e, 0);
    const SceneLight& l = f.g->scene.enemy_lights[0];
    const f32 rest = 87000.0f + 138000.0f * (1.0f - Q.strike) * Q.crouch;
    EXPECT_NEAR(l.intensity, rest * c.fade, rest * 1e-3f) << c.distance;
    EXPECT_FLOAT_EQ(l.radius, 7.0f);
    EXPECT_EQ(f.g->model_slots[128].kind, 30u);
  }
}

TEST(HunterDraw, FrontClawsLandAFewTicksApartAndTheLoudestOnlyGrows) {
  struct Case {
    u32 kind, variant;
    u32 first_limb, second_tick;
  };
  const Case cases[] = {{0, 0, 0, 3}, {0, 1, 1, 3}, {1, 0, 0, 5}};
  for (const Case& c : cases) {
    OneEnemy f(c.kind);
    f.e.variant = c.variant;
    std::vector<std::pair<u32, u32>> strikes;  // (tick, limb)
    for (u32 k = 0; k < 8; k++) {
      f.e.attack_time = 2.5f - (f32)k / 60.0f;
      f.g->director.loudest_claw = KsClawStrike{};
      const size_t before = f.bursts.count(f.g->effects.fx_debris);
      hunter_draw(enemy_draws(f.g.get(), SceneView(f.g.get())), enemy_draw_reads(f.g.get()), &f.e, 0);
      if (f.bursts.count(f.g->effects.fx_debris) > before) strikes.push_back({k, f.g->director.loudest_claw.limb});
    }
    ASSERT_EQ(strikes.size(), 2u) << c.kind;
    EXPECT_EQ(strikes[0], std::make_pair(0u, c.first_limb));
    EXPECT_EQ(strikes[1], std::make_pair(c.second_tick, 1u - c.first_limb));
  }
  // The strongest claw of a frame stays; a weaker one after it changes nothing.
  OneEnemy f(0);
  claw_strike_fx(&f.g->effects, &f.g->director.loudest_claw, &f.e, 0, vec3{1, 0, 1}, 1.0f);
  claw_strike_fx(&f.g->effects, &f.g->director.loudest_claw, &f.e, 1, vec3{2, 0, 2}, 0.5f);
  EXPECT_FLOAT_EQ(f.g->director.loudest_claw.strength, 1.0f);
  EXPECT_EQ(f.g->director.loudest_claw.limb, 0u);
  // Three splash bursts, a dust ring and debris per claw; the late claw is 0.81 as strong.
  EXPECT_EQ(f.bursts.count(f.g->effects.fx_splash), 6u);
  claw_strike_fx(&f.g->effects, &f.g->director.loudest_claw, &f.e, 1, vec3{2, 0, 2}, 1.3f);
  EXPECT_FLOAT_EQ(f.g->director.loudest_claw.strength, 1.3f * 0.81f);
}

TEST(HunterDraw, FootfallDustOnlyWhereASwingingFootComesDown) {
  OneEnemy f(0);
  f.e.move_weight = 1.0f;
  f.e.attack_time = 0.0f;
  for (u32 n = 0; n < 4; n++) f.e.feet[n].progress = 0.5f;
  hunter_draw(enemy_draws(f.g.get(), SceneView(f.g.get())), enemy_draw_reads(f.g.get()), &f.e, 0);
  EXPECT_EQ(f.g->scene.foot_swing_mask[0], 15u);
  EXPECT_EQ(f.bursts.count(f.g->effects.fx_dust_ring), 0u);
  // A frame without a step keeps the mask and raises nothing.
  f.e.feet[2].progress = 0.0f;
  f.g->frame_steps = 0;
  hunter_draw(enemy_draws(f.g.get(), SceneView(f.g.get())), enemy_draw_reads(f.g.get()), &f.e, 0);
  EXPECT_EQ(f.g->scene.foot_swing_mask[0], 15u);
  EXPECT_EQ(f.bursts.count(f.g->effects.fx_dust_ring), 0u);
  f.g->frame_steps = 1;
  hunter_draw(enemy_draws(f.g.get(), SceneView(f.g.get())), enemy_draw_reads(f.g.get()), &f.e, 0);
  EXPECT_EQ(f.g->scene.foot_swing_mask[0], 11u);
  ASSERT_EQ(f.bursts.count(f.g->effects.fx_dust_ring), 1u);
  const ParticleBurstDesc& d = f.bursts.list.back().d;
  EXPECT_EQ(d.count, 2u);  // a rear foot
  EXPECT_FLOAT_EQ(d.multipliers[0], 1.5f);
  EXPECT_EQ(f.g->director.nearest_footfall.limb, 2u);
  EXPECT_GT(f.g->director.nearest_footfall.distance, 0.0f);
}

TEST(MireDraw, LightStaysAt79000WithoutCombatFlashes) {
  OneEnemy f(2);
  f.e.windup = 0.5f;
  f.e.target_point = vec3{0.0f, 12.0f, -20.0f};
  f.e.bile_double = 1;
  f.e.bile_target2 = vec3{5.0f, 0.0f, -20.0f};
  for (i32 flashes : {0, 20}) {
    f.g->controls.settings[KS_SETTING_COMBAT_FLASHES] = flashes;
    mire_draw(enemy_draws(f.g.get(), SceneView(f.g.get())), enemy_draw_reads(f.g.get()), &f.e, 0);
    const f32 I = f.g->scene.enemy_lights[0].intensity;
    if (flashes == 0)
      EXPECT_FLOAT_EQ(I, 79000.0f);
    else
      EXPECT_GT(I, 79000.0f);
  }
  const u32 B = f.block();
  EXPECT_EQ(shown(f.g.get(), 128), 143);
  EXPECT_EQ(shown(f.g.get(), 60), 174);      // ground tell
  EXPECT_EQ(shown(f.g.get(), B + 12), 174);  // the high tell
  EXPECT_EQ(shown(f.g.get(), B + 13), 176);  // the aim line
  EXPECT_EQ(shown(f.g.get(), B + 14), 174);  // the second target
  EXPECT_EQ(shown(f.g.get(), B + 11), 149);  // the glob
}

TEST(ShriekerDraw, LongWindUpLeavesTheLightDarkAndAVerticalDiveDrawsNoChevrons) {
  OneEnemy f(3);
  f.g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 20;
  f.e.target_point = vec3{0.0f, 0.0f, -30.0f};
  f.e.lunge = vec3{0.0f, 20.0f, -30.0f};  // straight above the tell point
  f.e.windup = 2.0f;
  shrieker_draw(enemy_draws(f.g.get(), SceneView(f.g.get())), enemy_draw_reads(f.g.get()), &f.e, 0);
  EXPECT_EQ(f.g->scene.enemy_lights[0].intensity, 0.0f);
  const u32 B = f.block();
  for (u32 s = B + 4; s < B + 10; s++) EXPECT_EQ(shown(f.g.get(), s), -1) << s - B;
  EXPECT_EQ(shown(f.g.get(), 60), 174);
  // A slanting dive: six chevron arms, and the light of a short wind-up.
  f.e.lunge = vec3{15.0f, 20.0f, -30.0f};
  f.e.windup = 0.5f;
  shrieker_draw(enemy_draws(f.g.get(), SceneView(f.g.get())), enemy_draw_reads(f.g.get()), &f.e, 0);
  for (u32 s = B + 4; s < B + 10; s++) EXPECT_EQ(shown(f.g.get(), s), 176) << s - B;
  EXPECT_NEAR(f.g->scene.enemy_lights[0].intensity, 86000.0f - 50757.574f * 0.5f, 1.0f);
  EXPECT_EQ(shown(f.g.get(), 128), 17);
}

// ---- the Behemoth ------------------------------------------------------------------------------

namespace {

// A Behemoth set up in a live sortie: phase 1, full hull, six planted legs.
struct Behemoth {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  KsRun* run = &g->run;
  u32 N = g->scene_slot_count;
  Behemoth() {
    run->screen = SCREEN_LIVE;
    run->tick = 2000;
    run->boss_kind = BOSS_BEHEMOTH;
    run->boss_phase = 1;
    run->attack.boss_hull = 1000.0f;
    for (u32 k = 0; k < 3; k++) run->attack.node_hp[k] = 350.0f;
    run->boss_position = vec3{0.0f, 0.0f, -60.0f};
    run_walker_legs_step(run, run->boss_position);
  }
  i32 at(u32 slot) { return shown(g.get(), slot); }
};

}  // namespace

TEST(BehemothDraw, NothingBeforeSetUpOrAfterItIsGone) {
  for (u32 kind : {(u32)BOSS_BEHEMOTH, (u32)BOSS_REGENT}) {
    Behemoth b;
    b.run->boss_kind = kind;
    b.run->boss_phase = 0;
    build(b.g.get());
    for (u32 s = b.N - 605; s < b.N - 580; s++) EXPECT_EQ(b.at(s), -1) << kind;
    EXPECT_EQ(b.at(10), -1);
  }
  Behemoth b;
  b.run->attack.boss_hull = 0.0f;
  build(b.g.get());
  EXPECT_EQ(b.at(10), -1);
  b.run->screen = SCREEN_BOSS_FALLING;
  build(b.g.get());
  EXPECT_EQ(b.at(10), 46);
  EXPECT_EQ(b.at(11), -1);  // no cores without hull
}

TEST(BehemothDraw, EyesDrawBackAndGoOverTheFall) {
  struct Case {
    u32 fall;
    bool eyes;
    f32 back;
  };
  const Case cases[] = {{0, true, 0.0f}, {57, true, 0.0f}, {70, true, 0.5f}, {84, false, 0.0f}, {120, false, 0.0f}};
  for (const Case& c : cases) {
    Behemoth b;
    b.run->attack.boss_hull = 0.0f;
    b.run->screen = SCREEN_BOSS_FALLING;
    b.run->down_ticks = c.fall;
    build(b.g.get());
    ASSERT_EQ(b.at(b.N - 605) == 47, c.eyes) << c.fall;
    if (!c.eyes) continue;
    const SlotTransform& body = b.g->model_slots[10].interp.cur;
    const SlotTransform& eyes = b.g->model_slots[b.N - 605].interp.cur;
    const f32 e = c.fall == 70 ? sat_s(13.0f / 27.0f) : 0.0f;
    EXPECT_NEAR(length(eyes.position - body.position), 2.4f * e, 1e-4f) << c.fall;
  }
}

TEST(BehemothDraw, ABrokenLegKeepsItsBeamsButLosesItsJoint) {
  Behemoth b;
  b.run->attack.node_fade[0] = 0.38f;  // node 0 (legs 0 and 2) fully broken
  build(b.g.get());
  for (u32 n = 0; n < 6; n++) {
    const bool broken = n == 0 || n == 2;
    EXPECT_EQ(b.at(b.N - 604 + 3 * n), 50) << n;
    EXPECT_EQ(b.at(b.N - 603 + 3 * n), 48) << n;
    EXPECT_EQ(b.at(b.N - 602 + 3 * n), broken ? -1 : 49) << n;
  }
  // Cores while fighting; the exposed core alone while stunned.
  EXPECT_EQ(b.at(11), 175);
  EXPECT_EQ(b.at(14), -1);
  b.run->boss_stagger = 2.0f;
  build(b.g.get());
  EXPECT_EQ(b.at(11), -1);
  EXPECT_EQ(b.at(14), 175);
}

TEST(BehemothDraw, ShotLanesAndTheSlamPillar) {
  struct Case {
    u32 phase;
    u32 first, last;
  };
  for (const Case& c : {Case{1, 114, 118}, Case{2, 109, 123}}) {
    Behemoth b;
    b.run->attack.attack_kind = c.phase;
    b.run->boss_windup = 0.5f;
    b.run->boss_windup_total = 1.0f;
    b.run->attack.attack_origin = vec3{0.0f, 12.0f, -50.0f};
    b.run->attack.attack_end = vec3{0.0f, 0.0f, 10.0f};
    build(b.g.get());
    for (u32 s = 108; s < 124; s++) {
      if (s == 106 || s == 107) continue;  // the jaws
      EXPECT_EQ(b.at(s) >= 0, s >= c.first && s <= c.last) << c.phase << " slot " << s;
    }
    // The rails at ±w of the centre line: 7 m for one shot, 4.5 m for three.
    const SlotTransform& rail = b.g->model_slots[114].interp.cur;
    EXPECT_NEAR(std::fabs(rail.position.x), c.phase == 1 ? 7.0f : 4.5f, 1e-3f);
  }
  Behemoth b;
  b.run->attack.attack_kind = BOSS_ATTACK_STOMP;
  b.run->boss_recoil = 0.11f;  // u = 0.25
  b.run->attack.attack_armed = 1;
  b.run->attack.attack_aim = vec3{3.0f, 0.0f, -20.0f};
  build(b.g.get());
  const f32 Rt = 14.0f + 1.0f;
  const SlotTransform& pillar = b.g->model_slots[18].interp.cur;
  EXPECT_NEAR(pillar.scale.y, 120.0f * 0.25f, 1e-4f);
  EXPECT_NEAR(pillar.scale.x, 0.85f * Rt, 1e-4f);
  EXPECT_FLOAT_EQ(b.g->model_slots[15].interp.cur.scale.x, Rt);
  EXPECT_FLOAT_EQ(pillar.position.y, 0.28f);
}

// ---- the wrecks ------------------------------------------------------------------------------

TEST(WreckPass, DebrisSplintersFlashOrangeAndLeaveNoBodyOrPool) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  const u32 N = g->scene_slot_count;
  g->run.screen = SCREEN_LIVE;
  g->run.tick = 3000;
  g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 20;
  WreckSnapshot& w = g->run.wrecks[0];
  std::memset(&w, 0, sizeof w);
  w.kind_code = WRECK_DEBRIS;
  w.kill_type = KILL_NONE;
  w.position = vec3{0.0f, 6.0f, -150.0f};
  w.scale = 1.0f;
  w.tick = 3000;
  g->run.wreck_count = 1;
  build(g.get());
  g->run.wreck_count = 0;
  for (u32 k = 0; k < 6; k++) EXPECT_EQ(shown(g.get(), N - 503 + k), 104) << k;
  for (u32 i = 0; i < 36; i++) EXPECT_EQ(shown(g.get(), N - 179 + i), -1);
  const SceneLight& flash = g->scene.wreck_lights[0];
  EXPECT_FLOAT_EQ(flash.color.y, 0.27f);
  EXPECT_FLOAT_EQ(flash.intensity, 20.0f * 72500.0f);
  // The empty ring entries keep their lights, dark.
  for (u32 j = 1; j < 4; j++) EXPECT_EQ(g->scene.wreck_lights[j].intensity, 0.0f);
  // Past 0.86 s the splinters are gone.
  g->run.tick = 3000 + 52;
  build(g.get());
  for (u32 k = 0; k < 6; k++) EXPECT_EQ(shown(g.get(), N - 503 + k), -1) << k;
}

TEST(WreckPass, AKilledHunterIsThrownFadesAndLeavesAPoolOnceItLands) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  const u32 N = g->scene_slot_count;
  g->run.screen = SCREEN_LIVE;
  g->run.tick = 3000;
  KsEnemy e;
  study_hunter_make(&e, 2);
  e.position = vec3{0.0f, 8.6f, -150.0f};
  e.kill_type = KILL_ORDINARY;
  hunter_kill_snapshot(g->run.wrecks, &g->run.wreck_count, &g->run.impacts, kill_push_reads(g->run), &e);
  ASSERT_EQ(g->run.wreck_count, 1u);
  g->run.wrecks[0].push_dir = vec3{0.0f, 0.0f, 0.0f};
  g->run.camera.camera_eye = e.position + vec3{0.0f, 4.0f, 20.0f};  // within 92 m: drawn to the end
  build(g.get());
  g->run.wreck_count = 0;
  EXPECT_EQ(shown(g.get(), N - 503), 30);
  EXPECT_EQ(shown(g.get(), N - 179), -1);  // still falling: no pool yet
  // Over open ground the pool spreads once the body has fallen its height: √(h / 43) s.
  const WreckSnapshot& pool = g->scene.pool_ring[0];
  EXPECT_EQ(pool.floor_height, 0.0f);
  const f32 land = std::sqrt(pool.position.y / 43.0f);
  g->run.tick = 3000 + (u32)std::floor(land * 60.0f) - 1;
  build(g.get());
  EXPECT_EQ(shown(g.get(), N - 179), -1) << land;
  g->run.tick = 3000 + (u32)std::ceil(land * 60.0f) + 3;
  build(g.get());
  EXPECT_EQ(shown(g.get(), N - 179), 164) << land;
  // The forced fade from 2.08 s, the wreck gone at 2.72 s; the pool stays.
  g->run.tick = 3000 + 150;
  build(g.get());
  EXPECT_NEAR(g->model_slots[N - 503].forced_fade, sat_s((2.5f - 2.08f) / 0.64f), 1e-5f);
  g->run.tick = 3000 + 164;
  build(g.get());
  EXPECT_EQ(shown(g.get(), N - 503), -1);
  EXPECT_EQ(shown(g.get(), N - 179), 164);
}

// ---- the frame's event rows ----------------------------------------------------------------------

// A deployed game in the fight at tick 5000 whose bursts are recorded, with the given steps this
// frame.
GamePtr fight_frame_game(Bursts* bursts, u32 steps) {
  GamePtr g = setup_game({"--ks-deploy"});
  bursts->attach(g.get());
  g->run.screen = SCREEN_LIVE;
  g->run.tick = 5000;
  g->frame_steps = steps;
  return g;
}

// Each event row bursts its emitters at its point, once; the continuous effects stay quiet with
// no step this frame.
TEST(FxEventRows, EachRowBurstsItsEmittersAtItsPoint) {
  struct Want {
    u64 KsEffects::*emitter;
    u32 count;
    vec3 at;
    f32 scale, delay;
  };
  struct Case {
    const char* name;
    u32 events, overdrive;
    std::vector<Want> bursts;
    u32 boss_kind = BOSS_BEHEMOTH, attack_kind = BOSS_ATTACK_BEAM;
    bool at_core = false;  // every burst at the boss's core point
  };
  const vec3 hit{10, 5, 20}, cue{1, 0.42f, 2}, arc{3, 4, 5}, call{-6, 0, 9};
  // A boss attack: its aim, its lateral unit direction, and a lunge 30 m along (0.6, 0, 0.8).
  const vec3 aim{12, 0.5f, -40}, lateral{0.8f, 0, -0.6f};
  auto lanes = [&](f32 spacing, std::vector<i32> sides) {
    std::vector<Want> w;
    for (i32 i : sides) {
      const vec3 at = aim + lateral * (spacing * (f32)i);
      w.push_back({&KsEffects::fx_cyan_streaks, 105, at, 2.6f, 0});
      w.push_back({&KsEffects::fx_dust_ring, 41, at, 1.85f, 0});
    }
    return w;
  };
  const std::vector<Case> cases = {
      {"gate struck",
       KS_EVENT_GLASS_BURST,
       0,
       {{&KsEffects::fx_dust_ring, 46, hit + vec3{-4, -2, 0}, 1.52f, 0},
        {&KsEffects::fx_sparks, 19, hit + vec3{-4, -2, 0}, 0.84f, 0},
        {&KsEffects::fx_dust_ring, 46, hit + vec3{0, -2, 0}, 1.52f, 0},
        {&KsEffects::fx_sparks, 19, hit + vec3{0, -2, 0}, 0.84f, 0},
        {&KsEffects::fx_dust_ring, 46, hit + vec3{4, -2, 0}, 1.52f, 0},
        {&KsEffects::fx_sparks, 19, hit + vec3{4, -2, 0}, 0.84f, 0}}},
      {"gate slabs land",
       KS_EVENT_DEBRIS_BURST,
       0,
       {{&KsEffects::fx_dust_ring, 27, cue + vec3{-8, 0, 0}, 0.74f, 0},
        {&KsEffects::fx_dust_ring, 27, cue + vec3{8, 0, 0}, 0.74f, 0}}},
      {"storm cell arc", KS_EVENT_STORM_ARC, 0, {{&KsEffects::fx_cyan_streaks, 12, arc, 0.85f, 0}}},
      {"guard break",
       KS_EVENT_BOSS_DEBRIS,
       0,
       {{&KsEffects::fx_dust_ring, 48, hit, 1.3f, 0}, {&KsEffects::fx_sparks, 56, hit, 1.48f, 0}}},
      {"brood spawn", KS_EVENT_BROOD_HATCHING, 0, {{&KsEffects::fx_dust_ring, 48, call, 1.3f, 0}}},
      {"Empress mortars",
       KS_EVENT_ATTACK_RELEASED,
       0,
       {{&KsEffects::fx_sparks, 90, aim - lateral * 43.0f, 2.1f, 0},
        {&KsEffects::fx_sparks, 90, aim, 2.1f, 0},
        {&KsEffects::fx_sparks, 90, aim + lateral * 43.0f, 2.1f, 0}},
       BOSS_EMPRESS,
       6},
      {"Empress sweep", KS_EVENT_STORM_RELEASED, 0, {{&KsEffects::fx_dust_ring, 160, {}, 2.6f, 0}}, BOSS_EMPRESS, 7, true},
      {"Empress lunge", KS_EVENT_ATTACK_RELEASED, 0, {{&KsEffects::fx_dust_ring, 160, {18, 0, 24}, 2.6f, 0}}, BOSS_EMPRESS, 8},
      {"storm lanes", KS_EVENT_STORM_RELEASED, 0, lanes(39.0f, {-1, 0, 1}), BOSS_STORM, BOSS_ATTACK_LANES},
      {"storm single lane", KS_EVENT_STORM_RELEASED, 0, lanes(39.0f, {0}), BOSS_STORM, BOSS_ATTACK_DIVE},
      {"storm strikes", KS_EVENT_STORM_RELEASED, 0, lanes(35.0f, {-1, 0, 1}), BOSS_STORM, BOSS_ATTACK_STRIKES},
      {"a released Behemoth beam is no Empress row", KS_EVENT_ATTACK_RELEASED, 0, {}, BOSS_BEHEMOTH, BOSS_ATTACK_BEAM},
  };
  MainLane lane;
  for (const Case& c : cases) {
    Bursts bursts;
    GamePtr g = fight_frame_game(&bursts, 0);
    g->run.run_events = c.events;
    g->run.overdrive.overdrive_events = c.overdrive;
    g->run.break_event.boss_event_point = hit;
    g->run.pilot_update.gate_cue_point = cue;
    g->run.support.storm_arc_to = arc;
    g->run.hive.call_point = call;
    g->run.boss_kind = c.boss_kind;
    g->run.attack.attack_kind = c.attack_kind;
    g->run.attack.attack_aim = aim;
    g->run.attack.attack_end = lateral;
    g->run.attack.attack_origin = vec3{0.6f, 0.0f, 0.8f};
    g->run.attack.attack_length = 30.0f;
    fx_frame(g.get());
    ASSERT_EQ(bursts.list.size(), c.bursts.size()) << c.name;
    for (size_t i = 0; i < c.bursts.size(); i++) {
      const Want& w = c.bursts[i];
      const ParticleBurstDesc& d = bursts.list[i].d;
      const vec3 at = c.at_core ? boss_core_point(boss_body_of(g->run)) : w.at;
      EXPECT_EQ(bursts.list[i].emitter, g->effects.*w.emitter) << c.name << " " << i;
      EXPECT_EQ(d.count, w.count) << c.name << " " << i;
      EXPECT_NEAR(length(burst_position(d) - at), 0.0f, 1e-4f) << c.name << " " << i;
      EXPECT_FLOAT_EQ(d.scale, w.scale) << c.name << " " << i;
    }
  }
}

// The Vazer Ovovezaru's broken weak points stream sparks every stepped frame while it is set up
// and alive; whole points, a boss not yet set up, a dead one or a frame without steps show none.
TEST(FxEventRows, BrokenWeakPointsStreamWhileTheStormLives) {
  struct Case {
    const char* name;
    u32 stage, steps;
    f32 hull;
    std::vector<u32> nodes;  // the weak points that stream
  };
  const Case cases[] = {
      {"two broken", 1, 2, 500.0f, {0, 2}},
      {"not set up", 0, 2, 500.0f, {}},
      {"dead", 2, 2, 0.0f, {}},
      {"no step", 1, 0, 500.0f, {}},
  };
  MainLane lane;
  for (const Case& c : cases) {
    Bursts bursts;
    GamePtr g = fight_frame_game(&bursts, c.steps);
    g->run.run_events = 0;
    g->run.boss_kind = BOSS_STORM;
    g->run.boss_phase = c.stage;
    g->run.attack.boss_hull = c.hull;
    const f32 hp[3] = {0.0f, 40.0f, -3.0f};
    memcpy(g->run.attack.node_hp, hp, sizeof hp);
    fx_frame(g.get());
    std::vector<vec3> at;
    for (const auto& b : bursts.list)
      if (b.emitter == g->effects.fx_cyan_streaks && b.d.scale == 1.6f) {
        EXPECT_EQ(b.d.count, 2 * c.steps) << c.name;
        at.push_back(burst_position(b.d));
      }
    ASSERT_EQ(at.size(), c.nodes.size()) << c.name;
    for (size_t i = 0; i < at.size(); i++)
      EXPECT_NEAR(length(at[i] - boss_hardpoint(boss_body_of(g->run), c.nodes[i])), 0.0f, 1e-4f) << c.name << " " << i;
  }
}

// The overdrive vent: sparks at both vents of the frame, then a delayed handful at each.
TEST(FxEventRows, OverdriveVentSparksAtBothVents) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  Bursts bursts;
  bursts.attach(g.get());
  g->run.screen = SCREEN_LIVE;
  g->frame_steps = 0;
  g->run.overdrive.overdrive_events = 0x2u;
  fx_frame(g.get());
  ASSERT_EQ(bursts.list.size(), 4u);
  MechPose pose;
  mech_base_pose(&pose, pilot_pose_reads(g->run), 0.75f - g->run.sword.swing_phase);
  for (u32 k = 0; k < 2; k++) {
    const f32 side = k ? 1.0f : -1.0f;
    const vec3 V = pose.pelvis + qrot(pose.hip_rot, vec3{1.29f * side, 1.89f, -2.39f});
    const ParticleBurstDesc& now = bursts.list[2 * k].d;
    const ParticleBurstDesc& later = bursts.list[2 * k + 1].d;
    EXPECT_EQ(now.count, 41u);
    EXPECT_FLOAT_EQ(now.multipliers[0], 0.61f);
    EXPECT_FLOAT_EQ(now.multipliers[1], 0.52f);
    EXPECT_FLOAT_EQ(now.multipliers[3], 0.6f);
    EXPECT_NEAR(length(burst_position(now) - V), 0.0f, 1e-4f);
    EXPECT_EQ(later.count, 9u);
    EXPECT_FLOAT_EQ(later.delay, 0.107f);
    EXPECT_NEAR(length(burst_position(later) - V), 0.0f, 1e-4f);
    EXPECT_EQ(bursts.list[2 * k].emitter, g->effects.fx_sparks);
  }
}

// ---- poses made ahead ------------------------------------------------------------------------

namespace {

// The frame's slot table and enemy lights, byte for byte.
std::vector<u8> drawn(const KsGame* g) {
  std::vector<u8> out;
  for (u32 s = 0; s < KS_SCENE_SLOTS; s++) {
    const ModelSlot& m = g->model_slots[s];
    const u8* p = (const u8*)&m.interp.cur;
    out.insert(out.end(), p, p + sizeof m.interp.cur);
    out.push_back((u8)m.kind);
    out.push_back((u8)m.visible);
  }
  const u8* l = (const u8*)g->scene.enemy_lights;
  out.insert(out.end(), l, l + sizeof g->scene.enemy_lights);
  return out;
}

}  // namespace

// The same fight drawn twice: one game's hunters make their poses in their draws; the other's
// are made ahead in uneven shares, as lanes make them. On every other frame the shares are made
// a tick early and go stale (the frame moves on before the build), so the draws must not take
// them. Both games draw the same slots and lights on every frame.
TEST(HunterPoses, PosesMadeAheadInSharesDrawWhatTheDrawsMake) {
  MainLane lane;
  const std::initializer_list<const char*> args = {"--offscreen", "--ks-test-profile", "0", "--ks-survival", "1781"};
  GamePtr a = setup_game(args), b = setup_game(args);
  KsControls ca, cb;
  u32 frames = 0, posed = 0;
  logged([&] {
    for (u32 t = 1; t <= 1200; t++) {
      survival_autopilot(&ca, &a->run, 0);
      survival_autopilot(&cb, &b->run, 0);
      const bool stale = t % 80 == 0;
      if (stale) {
        hunter_poses_make(&b->scene, enemy_draw_reads(b.get()), 0, 32);
      }
      replay_tick(a.get(), ca, nullptr);
      replay_tick(b.get(), cb, nullptr);
      if (t % 40) continue;
      a->frames_after_ready++;
      b->frames_after_ready++;
      if (!stale) {
        const u32 n = hunter_poses_count(b->hunter_count, b->review_index, b->study_kind);
        ASSERT_EQ(n, 32u);
        const u32 shares[4] = {0, 5, 20, n};
        for (u32 k = 0; k < 3; k++) hunter_poses_make(&b->scene, enemy_draw_reads(b.get()), shares[k], shares[k + 1]);
        for (u32 j = 0; j < 32; j++) posed += b->scene.hunter_poses[j].stamp != 0;
      }
      build(a.get());
      build(b.get());
      ASSERT_EQ(a->run.tick, b->run.tick);
      EXPECT_TRUE(drawn(a.get()) == drawn(b.get())) << "tick " << t << (stale ? " (stale poses)" : "");
      // Each pose made for the frame is taken by its draw.
      if (!stale) {
        for (u32 j = 0; j < 32; j++) EXPECT_EQ(b->scene.hunter_poses[j].stamp, 0u) << "tick " << t << " hunter " << j;
      }
      frames++;
      a->run.wreck_count = b->run.wreck_count = 0;
    }
  });
  EXPECT_EQ(frames, 30u);
  EXPECT_GT(posed, 10u) << "hunters were on screen to be posed ahead";
}
