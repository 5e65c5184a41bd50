// The scene build on the real simulation without a GPU: which model kinds stand in which slots
// for each kit and screen, the same slots on any number of lanes, the snap, city and
// depth-of-field decisions, the occlusion test, the street items, the arrival shots, the
// convoy beacons and the shot tracers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/tell_lights.h"
#include "dunmorvale/scene/world_look.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/game/weapons_reads.h"
#include "shell_fixture.h"
#include "scene_fixture.h"
#include "dunmorvale/pilot/pilot.h"

void app_frame(QnContext* ctx);

namespace {

// A deployed sortie with the hive held back, built once after a few steps.
GamePtr sortie(std::initializer_list<const char*> flags = {"--ks-deploy"}) {
  GamePtr g = setup_game(flags);
  g->run.director_clock = 1e9f;
  g->run.ecology.ecology_tick = ~0u;
  return g;
}

void build(KsGame* g, u32 steps = 1) {
  g->frame_steps = steps;
  g->step_alpha = 1.0f;
  scene_build(SceneView(g));
}

// The kind shown in a slot, or -1 when the slot is hidden.
i32 shown(const KsGame* g, u32 slot) {
  const ModelSlot& s = g->model_slots[slot];
  return s.visible ? (i32)s.kind : -1;
}

}  // namespace

TEST(SceneBuild, KitZeroWithTheSwordAwayFillsItsSlots) {
  MainLane lane;
  GamePtr g = sortie();
  ASSERT_EQ(g->run.frame_class, 0u);
  ASSERT_EQ(g->run.kit, 0u);
  build(g.get());
  const u32 N = g->scene_slot_count;
  ASSERT_EQ(N, 1397u);
  struct Case {
    u32 slot;
    i32 kind;
  };
  const Case cases[] = {
      {0, 0},         {1, 3},         {2, 6},         {3, 4},         {4, 7},          {124, 5},       {125, 8},
      {126, 9},       {127, 10},      {7, 13},        {N - 109, 1},   {N - 108, 2},    {N - 107, 122}, {N - 106, 122},
      {N - 105, 123}, {N - 104, 123}, {N - 135, 11},  {N - 134, 12},  {N - 76, 153},
      // Nothing in the jets, the armour, the other guns, the Sunbreak or the arc cuffs.
      {5, -1},        {6, -1},        {8, -1},        {9, -1},        {92, -1},        {N - 94, -1},   {N - 78, -1},
      {N - 77, -1},   {17, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(g.get(), c.slot), c.kind) << "slot " << c.slot;
  // The body stands at the pose's pelvis over the pilot.
  const vec3 body = g->model_slots[0].interp.cur.position;
  EXPECT_NEAR(body.x, g->run.pilot_position.x, 1.0f);
  EXPECT_GT(body.y, g->run.pilot_position.y + 5.0f);
}

TEST(SceneBuild, AnotherKitSwapsEveryKitModelOnTheFirstFrame) {
  MainLane lane;
  struct Case {
    u32 kit, base;
  };
  for (const Case c : {Case{1, 60}, Case{2, 77}}) {
    GamePtr g = sortie();
    build(g.get());  // kit 0 first
    g->run.frame_class = c.kit;
    build(g.get());
    const u32 N = g->scene_slot_count, b = c.base;
    const u32 expect[][2] = {{0, b},          {N - 109, b + 1}, {N - 108, b + 6},  {1, b + 7},      {2, b + 14},
                             {3, b + 8},      {4, b + 15},      {124, b + 9},      {125, b + 16},   {126, b + 2},
                             {127, b + 3},    {N - 107, b + 4}, {N - 105, b + 5},  {N - 135, b + 10}, {N - 134, b + 11}};
    for (const auto& e : expect) {
      EXPECT_EQ(shown(g.get(), e[0]), (i32)e[1]) << "kit " << c.kit << " slot " << e[0];
      // Swapped in the same frame, without a slide from where the old model stood.
      const SlotInterpState& s = g->model_slots[e[0]].interp;
      EXPECT_EQ(std::memcmp(&s.prev, &s.cur, sizeof s.cur), 0) << "slot " << e[0];
    }
  }
}

TEST(SceneBuild, GunKindsAndAnUnsubmittedSlotKeepItsLevel) {
  MainLane lane;
  GamePtr g = sortie();
  build(g.get());
  g->model_slots[7].fade_level = 5;  // as a fade would leave it
  g->run.kit = 2;                    // the kinetic gun goes in slot 9
  build(g.get());
  EXPECT_EQ(shown(g.get(), 9), 54);
  const ModelSlot& old = g->model_slots[7];
  EXPECT_EQ(old.visible, 0u);
  EXPECT_EQ(old.live, 1u);
  EXPECT_EQ(old.kind, 13u);
  EXPECT_EQ(old.fade_level, 5u);
  g->run.kit = 1;  // autocannon with the siege armour
  build(g.get());
  EXPECT_EQ(shown(g.get(), 7), 13);
  EXPECT_EQ(shown(g.get(), 8), 53);
  EXPECT_EQ(shown(g.get(), 9), -1);
  g->run.controls.swap_gun_pressed = 1;  // the Sunbreak and its halves replace the gun
  {
    const WeaponMoves stepped = weapon_select(g->run.controls, g->run.sword, g->run.shared, g->run.weapons, &g->run.run_events, g->run.kick_slash.kick_slash_tick, g->run.tick, g->run.mode);
    pilot_apply_weapon_moves(g->run.loco, g->run.motion, stepped);
    controls_presses_apply(g->run.controls, stepped.presses);
  }
  build(g.get());
  const u32 N = g->scene_slot_count;
  EXPECT_EQ(shown(g.get(), N - 94), 124);
  EXPECT_EQ(shown(g.get(), N - 101), 125);
  EXPECT_EQ(shown(g.get(), N - 100), 126);
  EXPECT_EQ(shown(g.get(), 7), -1);
}

TEST(SceneBuild, HangarSetAndItsDepthOfField) {
  MainLane lane;
  GamePtr g = setup_game();
  ASSERT_EQ(g->run.screen, SCREEN_HANGAR);
  g->run.modes.bay_blend = 0.5f;  // the mech bay half open
  build(g.get());
  EXPECT_EQ(shown(g.get(), 19), 56);
  EXPECT_EQ(shown(g.get(), 108), 57);
  EXPECT_EQ(shown(g.get(), 0), 0);
  EXPECT_EQ(g->scene.dof.mode, 2u);
  EXPECT_FLOAT_EQ(g->scene.dof.range_start, 4.3f * 0.5f + 14.4f);
  EXPECT_FLOAT_EQ(g->scene.dof.range_end, g->scene.dof.range_start + 11.0f);
  EXPECT_EQ(g->scene.city_hidden, 1u);
  EXPECT_EQ(g->scene_view.slot_snap, 1u);  // the first live frame snaps
  const u32 cuts = g->scene.camera_cuts;
  build(g.get());
  EXPECT_EQ(g->scene_view.slot_snap, 0u);  // the hangar is a steady screen
  EXPECT_EQ(g->scene.camera_cuts, cuts);
  // Leaving for the street shows the city with one cut and turns depth of field off.
  g->run.screen = SCREEN_LIVE;
  build(g.get());
  EXPECT_EQ(g->scene.city_hidden, 0u);
  EXPECT_EQ(g->scene.camera_cuts, cuts + 1);
  EXPECT_EQ(g->scene.dof.mode, 0u);
  EXPECT_EQ(shown(g.get(), 19), -1);
}

TEST(SceneBuild, RewardBayHidesTheCityOnce) {
  MainLane lane;
  GamePtr g = sortie();
  build(g.get());
  g->run.mode = RUN_CAMPAIGN;
  g->run.screen = SCREEN_BOSS_DOWN;
  build(g.get());
  EXPECT_EQ(g->scene.city_hidden, 1u);
  EXPECT_EQ(g->scene.dof.mode, 2u);
  EXPECT_FLOAT_EQ(g->scene.dof.range_start, 17.0f);
  EXPECT_FLOAT_EQ(g->scene.dof.range_end, 28.0f);
  EXPECT_FLOAT_EQ(g->scene.dof.max_radius, 9.0f);
  const u32 cuts = g->scene.camera_cuts;
  build(g.get());
  EXPECT_EQ(g->scene.camera_cuts, cuts);
  // The bay with the siege armour on the frame body in place of the street scene.
  EXPECT_EQ(shown(g.get(), 19), 56);
  EXPECT_EQ(shown(g.get(), 108), 134);
  EXPECT_EQ(shown(g.get(), 0), 0);
  EXPECT_EQ(shown(g.get(), 8), 53);
  EXPECT_EQ(shown(g.get(), g->scene_slot_count - 109), -1);
  EXPECT_NEAR(g->scene_view.camera.pos[1], 486.83f, 1e-4f);
  EXPECT_FLOAT_EQ(g->scene.bay_lights[0].intensity, 1340000.0f);
  // The storm boss's second reward: two afterburners side by side.
  g->run.boss_kind = BOSS_STORM;
  g->run.progress.offer_cursor = 1;
  build(g.get());
  const u32 N = g->scene_slot_count;
  EXPECT_EQ(shown(g.get(), N - 604), 112);
  EXPECT_EQ(shown(g.get(), N - 603), 112);
  EXPECT_EQ(shown(g.get(), 0), -1);
}

TEST(SceneBuild, HiveRunShowsSpiresAndRootsNearTheEye) {
  MainLane lane;
  GamePtr g = sortie();
  g->run.boss_kind = BOSS_HIVE_FRONT;
  g->run.pilot_position = vec3{0.0f, 0.0f, -20.0f};
  g->run.camera.camera_eye = vec3{0.0f, 9.0f, -40.0f};
  build(g.get());
  const u32 N = g->scene_slot_count;
  u32 spires = 0, roots = 0;
  for (u32 i = 0; i < 12; i++) spires += shown(g.get(), N - 663 + i) == 139;
  EXPECT_EQ(spires, 12u);  // all within 245 m of (0, 9, -40)
  // Roots only within 155 m of the eye.
  static const f32 kRoots[7][2] = {{32, 33}, {-42, 42}, {14, -38}, {-17, -61}, {0, 3}, {-28, 104}, {27, -130}};
  for (u32 i = 0; i < 7; i++) {
    const f32 dx = kRoots[i][0], dz = kRoots[i][1] + 40.0f;
    const bool near = dx * dx + 81.0f + dz * dz < 24025.0f;
    roots += near;
    EXPECT_EQ(shown(g.get(), N - 651 + i) == 140, near) << "root " << i;
  }
  EXPECT_GT(roots, 0u);
  // No spires outside the hive stages.
  g->run.boss_kind = BOSS_BEHEMOTH;
  build(g.get());
  EXPECT_EQ(shown(g.get(), N - 663), -1);
}

TEST(SceneBuild, SameSlotsOnOneTwoAndFourLanes) {
  constexpr u32 kFrames = 600;
  auto run_on = [&](u32 n) {
    LaneGroup lanes(n);
    GamePtr g = sortie();
    std::vector<u8> record;
    lanes.run([&](u32 lane) {
      for (u32 t = 0; t < kFrames; t++) {
        if (lane == 0) {
          KsControls* c = &g->run.controls;
          std::memset(c, 0, sizeof *c);
          c->move_y = t % 200 < 120 ? 1.0f : 0.0f;
          c->move_x = t % 300 > 200 ? 1.0f : 0.0f;
          c->slash_pressed = t % 90 == 30;
          c->draw_sword_pressed = t == 250;
          c->fire_held = t > 400 && t < 450;
          g->run.run_events = 0;
          g->run.loco.action_events = 0;
          g->frame_steps = 1;
        }
        lane_wait_all(tctx_lane());
        ks_frame_simulate(g.get());
        lane_wait_all(tctx_lane());
        if (lane == 0) {
          g->step_alpha = 0.5f;
          scene_build(SceneView(g.get()));
          for (u32 s = 0; s < g->scene_slot_count; s++) {
            const ModelSlot& m = g->model_slots[s];
            if (!m.visible) continue;
            const u8* p = (const u8*)&m.interp.cur;
            record.insert(record.end(), (const u8*)&s, (const u8*)&s + 4);
            record.insert(record.end(), (const u8*)&m.kind, (const u8*)&m.kind + 4);
            record.insert(record.end(), p, p + sizeof m.interp.cur);
          }
        }
        lane_wait_all(tctx_lane());
      }
    });
    return record;
  };
  const std::vector<u8> one = run_on(1);
  ASSERT_GT(one.size(), kFrames * 20u * 48u);  // the frame's twenty-odd slots each frame
  EXPECT_TRUE(one == run_on(2));
  EXPECT_TRUE(one == run_on(4));
}

TEST(SceneBuild, SegmentBoxOcclusionCutOffsAndFalloff) {
  const vec3 eye{0, 0, 0}, target{0, 0, -20};
  const vec3 half{1, 1, 1};
  struct Case {
    vec3 eye, target, centre;
    f32 expect;
  };
  const Case cases[] = {
      {eye, vec3{0, 0, -0.9f}, vec3{0, 0, -0.5f}, 0.0f},  // target within 1 m of the eye
      {eye, target, vec3{0, 0, 3}, 0.0f},                  // wholly behind the eye
      {eye, target, vec3{0, 0, -19.4f}, 1.0f},             // begins 18.4 m out: not yet cut off
      {eye, target, vec3{0, 0, -19.6f}, 0.0f},             // begins after L − 1.5 = 18.5 m
      {eye, target, vec3{0, 0, -40}, 0.0f},                // beyond the target and past 0.6 L
      {eye, target, vec3{0, 0, -10}, 1.0f},                // on the line
      {eye, target, vec3{1.2f, 0, -10}, 1.0f},             // within 0.25 m of the box
      {eye, target, vec3{5.0f, 0, -10}, 0.0f},             // 4 m off: past 0.25 + 0.85 + 2.3·0.5
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(segment_box_occlusion(c.eye, c.target, c.centre, half), c.expect) << c.centre.x << " " << c.centre.z;
  // Falloff: gap g from the box at k = t/L, x = (g − 0.25)/(0.85 + 2.3 k), result 1 − S(x).
  const f32 gap = 1.0f, k = 0.5f, x = (gap - 0.25f) / (0.85f + 2.3f * k);
  EXPECT_NEAR(segment_box_occlusion(eye, target, vec3{2.0f, 0, -10}, half), 1.0f - (3 * x * x - 2 * x * x * x), 1e-6f);
}

TEST(SceneBuild, FadeBeforeTheMaterialsExistStaysZero) {
  GamePtr g = blank_game();
  g->occlusion_count = 0;
  ModelSlot s{};
  s.kind = 30;  // a hunter part, which fades
  s.fade_level = 3;
  s.visible = 1;
  g->frame_steps = 1;
  slot_occlusion_fade(SceneView(g.get()), occlusion_reads(g.get()), &s);
  EXPECT_EQ(s.fade_level, 0u);
  // With the twelve materials, a forced fade of 0.5/12 above level 3 rounds up to 4.
  g->occlusion_count = 12;
  s.forced_fade = 3.5f / 12.0f;
  slot_occlusion_fade(SceneView(g.get()), occlusion_reads(g.get()), &s);
  EXPECT_EQ(s.fade_level, 4u);
}

TEST(SceneBuild, StreetItemsAndQualityThinning) {
  GamePtr g = blank_game();
  street_items_build(&g->scene, g->renderer, g->scene_view.wreck_model, g->scene_view.span_model);
  const StreetItem* it = g->scene.street_items;
  EXPECT_NEAR(it[0].wreck_pos.x, 15.8f, 1e-5f);
  EXPECT_NEAR(it[0].wreck_pos.z, -177.0f, 1e-5f);
  EXPECT_NEAR(it[0].wreck_turn, 0.48f * std::sin(0.7f), 1e-6f);
  EXPECT_NEAR(it[0].wreck_turn, 0.309f, 1e-3f);
  EXPECT_NEAR(it[0].span_pos.x, 20.6f, 1e-5f);
  EXPECT_NEAR(it[0].span_pos.z, -173.0f, 1e-5f);
  EXPECT_NEAR(it[2].span_pos.z, -92.0f, 1e-5f);
  EXPECT_NEAR(it[1].wreck_pos.z, -177.0f + 14.0f, 1e-5f);  // the odd side is shifted 14 m
  struct Case {
    i32 quality;
    u32 flag;
    const char* wrecks;
    const char* spans;
  };
  const Case cases[] = {
      {0, 0, "101010101010101010101010", "000000000000000000000000"},
      {1, 0, "101101101101101101101101", "100100100100100100100100"},
      {2, 0, "111111111111111111111111", "111111111111111111111111"},
      {3, 1, "111111111111111111111111", "111100111111111111111111"},
  };
  for (const Case& c : cases) {
    g->controls.settings[13] = c.quality;
    g->run.boss_kind = BOSS_BEHEMOTH;
    g->run.screen = c.flag ? SCREEN_BOSS_FALLING : SCREEN_LIVE;
    street_scenery(&g->scene, &g->effects, g->renderer, g->scene_view.wreck_model, g->scene_view.span_model, world_reads(g.get()), 1);
    for (u32 i = 0; i < 24; i++) {
      EXPECT_EQ(street_item_visible(g->scene, i, 0), (u32)(c.wrecks[i] == '1')) << "q " << c.quality << " wreck " << i;
      EXPECT_EQ(street_item_visible(g->scene, i, 1), (u32)(c.spans[i] == '1')) << "q " << c.quality << " span " << i;
    }
  }
  // The hangar (inactive) hides every item.
  street_scenery(&g->scene, &g->effects, g->renderer, g->scene_view.wreck_model, g->scene_view.span_model, world_reads(g.get()), 0);
  EXPECT_EQ(street_item_visible(g->scene, 0, 0), 0u);
}

// A won Regent campaign fight goes home through the mode flow: the debrief's ticks cut the
// arrival shots at 199 and 332 and the flyover's craft fly in the first shot.
TEST(SceneBuild, HomecomingArrivalShotsChangeAtTicks199And332) {
  MainLane lane;
  GamePtr g = sortie();
  KsRun* run = &g->run;
  run->mode = RUN_CAMPAIGN;
  run->screen = SCREEN_RESULT;
  run->modes.regent_campaign = 1;
  run->profile.run_hull = 700;
  run->controls.confirm_pressed = 1;
  mode_flow(run);
  ASSERT_EQ(run->modes.homecoming_result, 1u);
  run->controls = KsControls{};
  const u32 N = g->scene_slot_count;
  u32 cuts = g->scene.camera_cuts, shot = 0, changes = 0;
  for (u32 t = 1; t <= 340; t++) {
    mode_flow(run);
    ASSERT_EQ(run->modes.homecoming_ticks, t);
    g->model_slots[N - 605].seen = 0;
    camera_update(SceneView(g.get()));
    const u32 want = t < 199 ? 1u : t < 332 ? 2u : 3u;
    EXPECT_EQ(g->scene.arrival_shot, want) << t;
    if (want != shot) changes++;
    shot = want;
    if (t == 100) {
      EXPECT_EQ(g->model_slots[N - 605].seen, 1u) << "the flagship flies";
      EXPECT_EQ(g->model_slots[N - 605].kind, 133u);
    }
  }
  EXPECT_EQ(g->scene.camera_cuts - cuts, changes);
  EXPECT_EQ(changes, 3u);
  EXPECT_EQ(g->scene.dof.mode, 2u);
  EXPECT_FLOAT_EQ(g->scene.dof.range_start, 21.0f);
  EXPECT_FLOAT_EQ(g->scene.dof.range_end, 37.0f);
}

TEST(SceneBuild, FlyoverHidesCraftOutsideTheirStretch) {
  GamePtr g = blank_game();
  g->scene_slot_count = 1397;
  const u32 N = 1397;
  // Tick 0: t = −2.67 for the flagship (41 t = −109.5, drawn); lifter 4 at t = −5.38 (−220.6, not).
  g->run.modes.homecoming_ticks = 0;
  homecoming_flyover_draw(SceneView(g.get()), g->run.modes.homecoming_ticks);
  EXPECT_EQ(g->model_slots[N - 605].seen, 1u);
  EXPECT_EQ(g->model_slots[N - 605].kind, 133u);
  for (u32 j = 1; j <= 4; j++) EXPECT_EQ(g->model_slots[N - 605 + j].kind, 172u);
  EXPECT_EQ(g->model_slots[N - 605 + 20].seen, 0u);
  EXPECT_EQ(g->model_slots[N - 605 + 5].kind, 135u);
}

TEST(SceneBuild, ConvoyBeaconsBlinkTwiceEvery63Ticks) {
  MainLane lane;
  GamePtr g = sortie();
  g->run.boss_kind = BOSS_BEHEMOTH;
  g->run.campaign.convoy.launched = 1;
  g->run.campaign.convoy.cleared = 0;
  g->run.campaign.convoy.launch_tick = 620;  // the craft are on the road, well above -6 m
  const u32 N = g->scene_slot_count;
  std::string pattern;
  for (u32 t = 630; t < 693; t++) {
    g->run.tick = t;
    SceneView view(g.get());
    convoy_draw(view, &g->scene, view.build.reads);
    pattern += g->model_slots[N - 142].seen ? '1' : '0';
    ASSERT_EQ(g->model_slots[N - 143].seen, 1u);
    for (u32 i = 0; i < KS_SCENE_SLOTS; i++) g->model_slots[i].seen = 0;
  }
  const std::string expect = std::string(6, '1') + std::string(5, '0') + std::string(5, '1') + std::string(47, '0');
  EXPECT_EQ(pattern, expect);
  EXPECT_GT(g->scene.convoy_lights[0].intensity, 0.0f);
}

TEST(SceneBuild, TracersStopAtThirteen) {
  GamePtr g = blank_game();
  g->scene_slot_count = 1397;
  const u32 N = 1397, b = N - 97;
  KsRun& run = g->run;
  run.tick = 100;
  run.weapons.sunbreak_shot_tick = 100;
  run.sunbreak.sunbreak_origin = vec3{0, 10, 0};
  run.sunbreak.sunbreak_dir = vec3{0, 0, -1};
  for (u32 i = 0; i < 13; i++) run.sunbreak.sunbreak_points[i] = vec3{(f32)i, 10, -40};
  // A count past the thirteen points kept: only thirteen tracers, none into the arc cuffs.
  run.sunbreak.sunbreak_point_count = 20;
  MechGunPose gun{};
  gun.rot = quat{0, 0, 0, 1};
  SceneView view(g.get());
  shot_flash_models(view, view.build.reads, b, 0.0f, &gun);
  for (u32 i = 0; i < 13; i++) EXPECT_EQ(g->model_slots[b + 6 + i].seen, 1u) << i;
  EXPECT_EQ(g->model_slots[b + 19].seen, 0u);  // N − 78: the right arc cuff
  // Flashes at 0: the tracers keep their base thickness, the flare does not show.
  EXPECT_NEAR(g->model_slots[b + 6].interp.cur.scale.x, 0.2142f, 1e-6f);
  EXPECT_EQ(g->model_slots[b + 2].seen, 0u);
}

// The headline study frame, on the renderer's camera matrices: the study camera 40 m out along
// +z looks back at the frame, which stands on the centre column with its pelvis near row
// 0.47 H and nothing of it in the top eighth.
TEST(SceneBuild, StudyCameraFramesThePilotFrame) {
  MainLane lane;
  ShellFlags flags({"--offscreen", "--fixed-dt", "--ks-deploy", "--ks-study", "1", "--ks-study-orbit", "0"});
  GamePtr g = blank_game();
  ks_game_setup(g.get(), 180, 1);
  ASSERT_EQ(g->study_kind, STUDY_PILOT);
  for (u32 i = 0; i < 151; i++) {
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    ctx->width = 320;
    ctx->height = 180;
    app_frame(ctx.get());
  }
  ASSERT_GT(g->run.tick, 100u);
  const f32 W = 320.0f, H = 180.0f;
  auto project = [&](u32 slot) {
    const vec3 p = g->model_slots[slot].interp.cur.position;
    const f32 pt[3] = {p.x, p.y, p.z};
    f32 out[2];
    camera_world_to_screen(g->scene_view.camera.view_proj, pt, W, H, out);
    return std::pair<f32, f32>(out[0], out[1]);
  };
  const u32 N = g->scene_slot_count;
  const auto pelvis = project(0);
  EXPECT_NEAR(pelvis.first, 0.5f * W, 0.03f * W);
  EXPECT_NEAR(pelvis.second, 0.47f * H, 0.04f * H);
  for (u32 slot : {0u, 1u, 2u, 3u, 4u, 124u, 125u, 126u, 127u, N - 109, N - 108}) {
    const auto p = project(slot);
    EXPECT_GT(p.second, H / 8.0f) << "slot " << slot;
    EXPECT_NEAR(p.first, 0.5f * W, 0.15f * W) << "slot " << slot;  // a tall narrow silhouette
  }
}

TEST(SceneBuild, BoomPullsAtMostAQuarterForBodiesAndRestsOffTheLiveScreens) {
  MainLane lane;
  GamePtr g = sortie();
  KsRun& run = g->run;
  run.pilot_position = vec3{0.0f, 0.0f, -170.0f};
  run.motion.pilot_right = vec3{1.0f, 0.0f, 0.0f};
  run.boss_kind = BOSS_BEHEMOTH;
  run.boss_phase = 1;
  run.boss_position = vec3{0.0f, -4.5f, -155.0f};  // the body's box straddles the sight line
  const vec3 eye{0.0f, 8.5f, -130.0f};
  f32 fov = 0.0f;
  for (u32 i = 0; i < 40; i++) {
    g->scene_view.camera.pos[0] = eye.x, g->scene_view.camera.pos[1] = eye.y, g->scene_view.camera.pos[2] = eye.z;
    g->scene_view.camera.fov = 60.0f;
    const f32 target[3] = {0.0f, 8.5f, -170.0f};
    camera_look_at(&g->scene_view.camera, target);
    g->frame_steps = 1;
    camera_boom(SceneView(g.get()));
    fov = g->scene_view.camera.fov;
  }
  EXPECT_NEAR(g->scene.boom_pull, 1.0f, 1e-3f);
  // 26 % of the 40 m toward the pivot, and 32 × 0.26 degrees wider.
  EXPECT_NEAR(g->scene_view.camera.pos[2], -170.0f + 40.0f * 0.74f, 0.05f);
  EXPECT_NEAR(fov, 60.0f + 32.0f * 0.26f, 0.05f);
  EXPECT_LE(fov - 60.0f, 12.0f);
  // Above screen 2, in a study, under the stress test or in a boss entrance it rests at 0.
  run.screen = SCREEN_RESULT;
  camera_boom(SceneView(g.get()));
  EXPECT_EQ(g->scene.boom_pull, 0.0f);
  run.screen = SCREEN_LIVE;
  g->scene.boom_pull = 0.5f;
  run.entrance_time = 1.0f;
  camera_boom(SceneView(g.get()));
  EXPECT_EQ(g->scene.boom_pull, 0.0f);
}

TEST(SceneBuild, NightKeysSwitchOnceAndFiveToSixCutsNothing) {
  MainLane lane;
  GamePtr g = sortie();
  KsRun& run = g->run;
  run.mode = RUN_CAMPAIGN;
  run.screen = SCREEN_LIVE;
  run.boss_kind = BOSS_STORM_FRONT;
  run.profile.directive_set = 1;  // Nightfall
  world_render_setup(SceneView(g.get()));
  EXPECT_EQ(g->scene.env_key, 5u);
  const u32 cuts = g->scene.camera_cuts;
  EXPECT_EQ(cuts, 1u);  // the night switch
  EXPECT_FLOAT_EQ(g->scene.night_lights[0].intensity, 79800000.0f);
  run.boss_kind = BOSS_HIVE_FRONT;
  world_render_setup(SceneView(g.get()));
  EXPECT_EQ(g->scene.env_key, 6u);
  EXPECT_EQ(g->scene.camera_cuts, cuts);
}

// The Brood Empress's weak-point lights follow the stage her fight reaches: dark in stage 1, the
// two lower chambers in stage 2, one at a time in stage 3.
TEST(SceneBuild, EmpressWeakPointsLightByHerStage) {
  MainLane lane;
  GamePtr g = sortie();
  KsRun& run = g->run;
  run.mode = RUN_CAMPAIGN;
  run.boss_kind = BOSS_EMPRESS;
  const SceneLight* L = g->scene.boss_lights;
  const vec3 lit{1.0f, 0.26f, 0.034f};
  auto lit_mask = [&] {
    world_render_setup(SceneView(g.get()));
    u32 m = 0;
    for (u32 i = 0; i < 3; i++) {
      EXPECT_GT(L[i].intensity, 0.0f) << i;
      if (L[i].color.x == lit.x && L[i].color.y == lit.y && L[i].color.z == lit.z) m |= 1u << i;
    }
    return m;
  };
  empress_step(run_hit_groups(run), run_boss_step_groups(run), run_hit_reads(run), run_boss_step_reads(run), nullptr);
  ASSERT_EQ(run.boss_phase, 1u);
  EXPECT_EQ(lit_mask(), 0u);
  boss_take_damage(run_hit_groups(run), run_boss_hit_groups(run), run_hit_reads(run), run_boss_hit_reads(run), 3,
                   8000.0f);
  empress_step(run_hit_groups(run), run_boss_step_groups(run), run_hit_reads(run), run_boss_step_reads(run), nullptr);
  ASSERT_EQ(run.boss_phase, 2u);
  EXPECT_EQ(lit_mask(), 3u);
  boss_take_damage(run_hit_groups(run), run_boss_hit_groups(run), run_hit_reads(run), run_boss_hit_reads(run), 3,
                   8000.0f);
  empress_step(run_hit_groups(run), run_boss_step_groups(run), run_hit_reads(run), run_boss_step_reads(run), nullptr);
  ASSERT_EQ(run.boss_phase, 3u);
  const u32 m = lit_mask();
  EXPECT_TRUE(m == 1u || m == 2u || m == 4u) << m;
}

// The Vazer Ovovezaru's lane lights: three lanes 39 m apart while a shot recoils (35 m in its
// phase 5, only the middle one in phase 4), dark with combat flashes off; between shots each
// light glows under its weak point.
TEST(SceneBuild, StormLaneLightsFollowTheShotsRecoil) {
  MainLane lane;
  GamePtr g = sortie();
  KsRun& run = g->run;
  run.boss_kind = BOSS_STORM;
  run.attack.boss_hull = 100.0f;
  run.attack.attack_aim = vec3{10.0f, 0.0f, -50.0f};
  run.attack.attack_end = vec3{1.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < 3; i++) run.attack.node_hp[i] = 10.0f;
  g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 1;
  const SceneLight* L = g->scene.boss_lights;
  struct Case {
    u32 phase;
    f32 recoil;
    f32 spacing;  // 0: the lane light is not lit
    u32 lanes;    // bit i: light i is a lane light
  } cases[] = {{1, 0.48f, 39.0f, 7u}, {5, 0.24f, 35.0f, 7u}, {4, 0.48f, 39.0f, 2u}, {1, 0.0f, 0.0f, 0u}};
  for (const Case& c : cases) {
    run.attack.attack_kind = c.phase;
    run.boss_recoil = c.recoil;
    world_render_setup(SceneView(g.get()));
    for (u32 i = 0; i < 3; i++) {
      if (c.lanes & (1u << i)) {
        EXPECT_FLOAT_EQ(L[i].position.x, 10.0f + c.spacing * ((f32)i - 1.0f)) << c.phase << " " << i;
        EXPECT_FLOAT_EQ(L[i].position.y, 9.0f);
        EXPECT_FLOAT_EQ(L[i].radius, 41.0f);
        EXPECT_FLOAT_EQ(L[i].intensity, smoothstep(0.0f, 1.0f, c.recoil / 0.48f) * 510000.0f);
      } else {
        EXPECT_FLOAT_EQ(L[i].radius, 14.0f) << c.phase << " " << i;
        EXPECT_GE(L[i].intensity, 500000.0f);
      }
    }
  }
  g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 0;
  run.attack.attack_kind = BOSS_ATTACK_BEAM;
  run.boss_recoil = 0.48f;
  world_render_setup(SceneView(g.get()));
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(L[i].intensity, 0.0f) << i;
}

TEST(SceneBuild, RadiatorsOpenWithTheOverdriveAndHideWithTheFrame) {
  MainLane lane;
  GamePtr g = sortie();
  g->run.overdrive.overdrive_ticks = 400;  // mid-overdrive: fins fully open
  build(g.get());
  const u32 E = g->hunter_count, N = g->scene_slot_count;
  for (u32 k = 0; k < 6; k++) EXPECT_EQ(shown(g.get(), E + 656 + k), 121) << k;
  EXPECT_FLOAT_EQ(g->model_slots[E + 656].interp.cur.scale.x, 1.0f);
  // The camera pushed into the frame hides the frame and its fins in the same frame.
  g->run.camera_dist = 0.2f;
  g->run.camera.camera_eye = g->run.pilot_position + vec3{0.0f, 8.0f, 3.0f};
  build(g.get());
  for (u32 slot : {0u, 1u, 7u, 124u, 127u, N - 109, N - 76, E + 656}) EXPECT_EQ(shown(g.get(), slot), -1) << slot;
  g->run.camera_dist = 1.0f;
  build(g.get());
  EXPECT_EQ(shown(g.get(), 0), 0);
}

// The ward module: nothing until it is fitted; its emitter opens over 19 ticks once raised, folds
// away after the hit that broke it, and the impact flash shows for 16 ticks after a hit while
// combat flashes are on.
TEST(SceneBuild, WardEmitterOpensFoldsAndFlashesOnHits) {
  MainLane lane;
  GamePtr g = sortie();
  KsRun* run = &g->run;
  const u32 E = g->hunter_count;
  build(g.get());
  for (u32 k = 662; k <= 664; k++) EXPECT_EQ(shown(g.get(), E + k), -1) << k;

  // The emitter's turn about the hip's x axis, in radians.
  auto emitter_angle = [&]() {
    const quat rel = qconj(g->model_slots[0].interp.cur.rotation) * g->model_slots[E + 663].interp.cur.rotation;
    return 2.0f * atan2f(rel.x, rel.w);
  };
  run->tick = 1000;  // past every tick the cases put in the past
  run->module_levels[MODULE_SHIELD] = 1;
  run->damage.ward_points = 60.0f;
  run->damage.ward_hit_tick = 0;
  struct Case {
    const char* what;
    u32 since_raise;
    f32 points;
    u32 since_hit;  // 0: no hit recorded
    f32 angle;
  } cases[] = {
      {"just raised", 0, 60.0f, 0, -1.38f},
      {"half raised", 10, 60.0f, 0, 1.46f * smoothstep(0.0f, 1.0f, 10.0f / 19.0f) - 1.38f},
      {"open", 19, 60.0f, 0, 0.08f},
      {"broken, long after the hit", 19, 0.0f, 200, -1.38f},
      // Right at the hit: c = 0, and the fold has not begun.
      {"broken, at the hit", 19, 0.0f, 1, 1.46f * (0.09f - (0.27f - 0.18f * 0.0877193f) * 0.0877193f * 0.0877193f + 1.0f) - 1.38f},
  };
  for (const Case& c : cases) {
    run->weapons.ward_restore_tick = run->tick - c.since_raise;
    run->damage.ward_points = c.points;
    run->damage.ward_hit_tick = c.since_hit ? run->tick - c.since_hit : 0;
    build(g.get());
    EXPECT_EQ(shown(g.get(), E + 662), 151) << c.what;
    EXPECT_EQ(shown(g.get(), E + 663), 152) << c.what;
    EXPECT_NEAR(emitter_angle(), c.angle, 1e-3f) << c.what;
  }

  // The impact flash grows from 0.52 toward its peak, then is gone past 0.27 s.
  g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 1;
  run->damage.ward_points = 30.0f;
  run->pilot_hit.hit_dir = vec3{1.0f, 0.0f, 0.0f};
  run->damage.ward_hit_tick = run->tick;
  build(g.get());
  ASSERT_EQ(shown(g.get(), E + 664), 161);
  EXPECT_NEAR(g->model_slots[E + 664].interp.cur.scale.x, 0.52f, 1e-5f);
  const vec3 at = g->model_slots[E + 664].interp.cur.position - run->pilot_position;
  EXPECT_NEAR(at.x, 4.6f, 1e-3f);
  EXPECT_NEAR(at.y, 5.1f, 1e-3f);
  run->damage.ward_hit_tick = run->tick - 3;
  build(g.get());
  EXPECT_GT(g->model_slots[E + 664].interp.cur.scale.x, 1.0f);
  run->damage.ward_hit_tick = run->tick - 17;
  build(g.get());
  EXPECT_EQ(shown(g.get(), E + 664), -1);
  g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 0;
  run->damage.ward_hit_tick = run->tick - 3;
  build(g.get());
  EXPECT_EQ(shown(g.get(), E + 664), -1);
  EXPECT_EQ(shown(g.get(), E + 662), 151);

  // The camera pushed into the frame hides the ward with it.
  run->camera_dist = 0.2f;
  run->camera.camera_eye = run->pilot_position + vec3{0.0f, 8.0f, 3.0f};
  build(g.get());
  for (u32 k = 662; k <= 663; k++) EXPECT_EQ(shown(g.get(), E + k), -1) << k;
}

TEST(SceneBuild, ReversalArcs) {
  MainLane lane;
  GamePtr g = sortie();
  KsRun& run = g->run;
  const u32 N = g->scene_slot_count;
  run.blade_specials.reversal_point = vec3{0.0f, 5.0f, -150.0f};
  run.blade_specials.reversal_dir = vec3{0.0f, 0.0f, -1.0f};
  build(g.get());
  run.sword.reversal_tick = run.tick - 6;  // 0.1 s in: both arcs out, arc 1 with full flashes
  build(g.get());
  EXPECT_EQ(shown(g.get(), N - 607), 171);
  EXPECT_EQ(shown(g.get(), N - 606), 171);
  EXPECT_NEAR(g->model_slots[N - 607].interp.cur.position.z, -150.0f - 3.5294118f * 0.1f, 1e-4f);
  EXPECT_GT(g->scene.lights[5].intensity, 0.0f);
  g->controls.settings[8] = 10;  // f = 0.5: the second arc stays away
  build(g.get());
  EXPECT_EQ(shown(g.get(), N - 607), 171);
  EXPECT_EQ(shown(g.get(), N - 606), -1);
  run.boss_kind = BOSS_REGENT;  // none against the Hollow Regent
  build(g.get());
  EXPECT_EQ(shown(g.get(), N - 607), -1);
}
