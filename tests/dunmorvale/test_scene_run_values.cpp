// The scene's readers on the real simulation: the game's own steps run until the event happens,
// then the scene build and the frame's effects show it from the fields the steps keep (the
// cannon's shell, the strike ring, the boss falls, the Empress's open chamber, the volley lift
// and the action camera's damping, the hangar's bay and turntable, the reward bay, the Sunbreak
// flare and the shot accent).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dunmorvale/game/fx_flow.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/scene/ks_scene.h"
#include "engine/ecs/ecs.h"
#include "scene_fixture.h"
#include "shell_fixture.h"

namespace {

// The scene's emitters as the burst recorder numbers them.
constexpr u64 kFlashLarge = 102, kDustRing = 120, kSparks = 121;

vec3 burst_at(const ParticleBurstDesc& d) { return vec3{d.position[0], d.position[1], d.position[2]}; }

// A game with its simulation stepped tick by tick and its scene built after each step, as the
// frame driver does; the sound director's part (emptying the kill queue and the strike word)
// is done by hand after each frame.
struct Sim {
  MainLane lane;
  GamePtr g;
  KsRun& run;
  SceneBursts bursts;
  explicit Sim(std::initializer_list<const char*> flags) : g(setup_game(flags)), run(g->run) { bursts.attach(g.get()); }
  void hive_held_back() {
    run.director_clock = 1e9f;
    run.ecology.ecology_tick = ~0u;
  }
  void tick(const KsControls& c = KsControls{}) { replay_tick(g.get(), c, nullptr); }
  // Ticks with the controls until done() holds, at most limit ticks; true when it came.
  template <class Done>
  bool tick_until(Done done, u32 limit, const KsControls& c = KsControls{}) {
    for (u32 t = 0; t < limit; t++) {
      tick(c);
      if (done()) return true;
    }
    return false;
  }
  void build() {
    bursts.list.clear();
    g->frame_steps = 1;
    g->step_alpha = 1.0f;
    scene_build(SceneView(g.get()));
    fx_frame(g.get());
    run.wreck_count = 0;
    run.strikes.strike_flags = 0;
  }
  i32 shown(u32 slot) const { return g->model_slots[slot].visible ? (i32)g->model_slots[slot].kind : -1; }
  vec3 at(u32 slot) const { return g->model_slots[slot].interp.cur.position; }
  KsEnemy* hunter(u32 j) {
    const u64 c = ecs_component_register(g->world, sizeof(KsEnemy), 4, "KsEnemy");
    return (KsEnemy*)ecs_get_component(g->world, g->hunter_entities[j], c);
  }
  // The boss engaged, then brought down as its last hit does: the encounter starts its fall.
  void boss_engaged_then_down() {
    ASSERT_TRUE(tick_until([&] { return run.boss_phase != 0 && run.entrance_time <= 0.0f; }, 3000));
    run.attack.boss_hull = 0.0f;
    ASSERT_TRUE(tick_until([&] { return run.screen == SCREEN_BOSS_FALLING; }, 10));
  }
};

void near3(vec3 a, vec3 b, f32 tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

}  // namespace

TEST(SceneRunValues, TheCannonShellIsDrawnInFlightAndBurstsAtItsPoint) {
  Sim s({"--ks-deploy"});
  s.hive_held_back();
  s.run.kit = 2;
  KsControls fire{};
  fire.fire_held = 1;
  ASSERT_TRUE(s.tick_until([&] { return s.run.weapons.shell_live != 0; }, 600, fire));
  // In flight: the shell and its tail along the line to its target.
  ASSERT_TRUE(s.tick_until([&] { return length(s.run.shots.shell_position - s.run.camera.muzzle_point) > 10.0f; }, 20));
  ASSERT_EQ(s.run.weapons.shell_live, 1u);
  s.build();
  const vec3 P = s.run.shots.shell_position;
  EXPECT_EQ(s.shown(93), 165);
  EXPECT_EQ(s.shown(94), (i32)KS_MODEL_TRACER);
  near3(s.at(93), P, 1e-3f, "the shell stands at its point");
  EXPECT_GT(length(P), 100.0f) << "far from the world's origin";
  // The burst: the blast's sparks and dust at the shell's last point, the ten burst segments.
  ASSERT_TRUE(s.tick_until([&] { return (s.run.run_events & KS_EVENT_SHELL_BURST) != 0; }, 200));
  s.build();
  const vec3 B = s.run.shots.shell_position;
  const auto sparks = s.bursts.on(kSparks);
  bool blast = false;
  for (const auto& b : sparks) blast = blast || (b.d.count == 128 && length(burst_at(b.d) - B) < 1e-3f);
  EXPECT_TRUE(blast) << "128 sparks at the burst point";
  for (u32 k = 0; k < 10; k++) EXPECT_EQ(s.shown(96 + k), (i32)KS_MODEL_TRACER) << "burst segment " << k;
  EXPECT_EQ(s.shown(93), -1) << "the shell is gone";
}

TEST(SceneRunValues, ALandedStrikeRingsTheGroundAtItsWarningPoint) {
  Sim s({"--ks-deploy"});
  s.hive_held_back();
  s.tick();
  // A ripper and a stalker by the pilot, the one whose strike lands first rings the ground.
  const vec3 P = s.run.pilot_position;
  hunter_spawn_fill(&s.run.hive, s.hunter(0), P + s.run.motion.pilot_forward * 9.0f, HUNTER_RIPPER, 0, 0.0f,
                    s.run.pilot_position);
  hunter_spawn_fill(&s.run.hive, s.hunter(1), P - s.run.motion.pilot_forward * 9.0f, HUNTER_STALKER, 0, 0.0f,
                    s.run.pilot_position);
  ASSERT_TRUE(s.tick_until([&] { return (s.run.strikes.strike_flags & 0x2u) != 0; }, 1800));
  const u32 flags = s.run.strikes.strike_flags;
  const vec3 W = s.run.encounter.strike_warn_point;
  EXPECT_LT(length(W - s.run.pilot_position), 20.0f) << "the strike was aimed at the pilot";
  s.build();
  bool ring = false;
  for (const auto& b : s.bursts.on(kDustRing)) {
    const vec3 at = burst_at(b.d);
    if (std::fabs(at.x - W.x) < 1e-4f && std::fabs(at.z - W.z) < 1e-4f && at.y == 0.24f) {
      ring = true;
      EXPECT_EQ(b.d.count, 28u);
      EXPECT_FLOAT_EQ(b.d.scale, (flags & 0x8u) ? 1.17f : 0.83f) << "a stalker's ring is the heavy one";
    }
  }
  EXPECT_TRUE(ring) << "a dust ring at the warning point";
}

TEST(SceneRunValues, TheBehemothsFallShotMovesWithTheFallClock) {
  Sim s({"--ks-siege"});
  s.hive_held_back();
  s.boss_engaged_then_down();
  ASSERT_EQ(s.run.boss_kind, BOSS_BEHEMOTH);
  std::vector<f32> fovs;
  vec3 first{};
  for (u32 f = 0; f < 120 && s.run.screen == SCREEN_BOSS_FALLING; f++) {
    s.build();
    ASSERT_TRUE(s.g->scene.boss_fall_shot);
    const f32 u = std::fmin((f32)s.run.down_ticks / 163.0f, 1.0f);
    const f32 fov = s.g->scene_view.camera.fov;
    EXPECT_NEAR(fov, (24.0f - 16.0f * u) * u * u + 51.0f, 1e-3f) << "fall tick " << s.run.down_ticks;
    if (f == 0) first = vec3{s.g->scene_view.camera.pos[0], s.g->scene_view.camera.pos[1], s.g->scene_view.camera.pos[2]};
    fovs.push_back(fov);
    s.tick();
  }
  ASSERT_GT(fovs.size(), 60u);
  EXPECT_GT(fovs.back(), fovs.front() + 3.0f) << "the shot widens as the fall goes on";
  const vec3 last{s.g->scene_view.camera.pos[0], s.g->scene_view.camera.pos[1], s.g->scene_view.camera.pos[2]};
  EXPECT_GT(length(last - first), 5.0f) << "the eye circles the boss";
}

TEST(SceneRunValues, DebrisThrownDuringAFallIsDrawnFromItsFirstTick) {
  Sim s({"--ks-empress"});
  s.hive_held_back();
  s.boss_engaged_then_down();
  // The Empress sheds her first piece 24 ticks into the fall; it splinters in the wreck block.
  ASSERT_TRUE(s.tick_until([&] { return s.run.wreck_count > 0; }, 40));
  ASSERT_EQ(s.run.down_ticks, 24u);
  const vec3 piece = s.run.wrecks[0].position;
  s.build();
  const u32 S0 = s.g->scene_slot_count - 503 + 15 * ((s.g->scene.wreck_ring_count - 1) % 12);
  u32 splinters = 0;
  for (u32 k = 0; k < 6; k++) {
    if (s.shown(S0 + k) != 104) continue;
    splinters++;
    EXPECT_LT(length(s.at(S0 + k) - piece), 6.0f) << "splinter " << k << " leaves from the piece";
  }
  EXPECT_EQ(splinters, 6u);
  // Ten ticks on the splinters have flown out; by 0.86 s they are gone.
  for (u32 t = 0; t < 10; t++) s.tick();
  s.build();
  EXPECT_GT(length(s.at(S0) - piece), 1.0f);
  for (u32 t = 0; t < 48; t++) s.tick();
  s.build();
  for (u32 k = 0; k < 6; k++) EXPECT_EQ(s.shown(S0 + k), -1) << k;
}

TEST(SceneRunValues, TheEmpressLightsOnlyTheOpenChamberInPhaseThree) {
  Sim s({"--ks-empress"});
  s.hive_held_back();
  ASSERT_TRUE(s.tick_until([&] { return s.run.boss_phase != 0 && s.run.entrance_time <= 0.0f; }, 3000));
  s.run.attack.boss_hull = 6000.0f;  // the pilot's fire has worn her into her last phase
  ASSERT_TRUE(s.tick_until([&] { return s.run.boss_phase == 3; }, 10));
  ASSERT_TRUE(s.tick_until([&] { return s.run.chambers.chamber_clock > 3.7f && s.run.boss_stagger <= 0.0f; }, 1200));
  s.build();
  const u32 open = (u32)floorf(s.run.chambers.chamber_clock / 3.6f) % 3u;
  ASSERT_EQ(open, 1u) << "the cycle has moved on from the first chamber";
  for (u32 i = 0; i < 3; i++) {
    const vec3 c = s.g->scene.boss_lights[i].color;
    EXPECT_EQ(c.y == 0.26f, i == open) << "chamber " << i << " lit colour";
    EXPECT_EQ(c.y == 0.055f, i != open) << "chamber " << i << " unlit colour";
  }
}

TEST(SceneRunValues, TheVolleyLiftAndTheKickCameraGiveWayToAimAndFire) {
  Sim s({"--ks-deploy"});
  s.hive_held_back();
  s.g->controls.settings[5] = 20;  // the full action camera
  s.tick();
  // A hunter down the street for the volley to lock on to.
  hunter_spawn_fill(&s.run.hive, s.hunter(0), s.run.pilot_position + s.run.motion.pilot_forward * 60.0f, HUNTER_RIPPER, 0, 0.0f,
                    s.run.pilot_position);
  s.tick();
  KsControls salvo{};
  salvo.salvo_pressed = 1;
  s.tick(salvo);
  ASSERT_EQ(s.run.support.salvo_tick, s.run.tick) << "the volley left";
  ASSERT_TRUE(s.tick_until([&] { return s.run.tick - s.run.support.salvo_tick == 15; }, 20));
  // The shot of this frame from the simulation's eye, with the player's hands as given.
  auto shot_fov = [&](u32 aim, u32 fire) {
    s.run.controls.aim = aim;
    s.run.controls.fire_held = fire;
    Camera* cam = &s.g->scene_view.camera;
    const vec3 e = s.run.camera.camera_eye;
    cam->pos[0] = e.x, cam->pos[1] = e.y, cam->pos[2] = e.z;
    cam->fov = (f32)s.g->controls.settings[6] + s.run.camera_fov - 10.0f;
    camera_shot(SceneView(s.g.get()));
    return cam->fov;
  };
  const f32 m = 15.0f;
  const auto S = [](f32 x) {
    x = std::fmin(std::fmax(x, 0.0f), 1.0f);
    return x * x * (3.0f - 2.0f * x);
  };
  const f32 h = S(m / 10.0f) * (1.0f - S((m - 21.0f) / 31.0f));
  const f32 free = shot_fov(0, 0);
  EXPECT_NEAR(free - shot_fov(1, 0), 0.27f * h * 20.0f, 1e-3f) << "aiming holds the lift back";
  EXPECT_NEAR(free - shot_fov(0, 1), 0.27f * h * 20.0f, 1e-3f) << "firing holds the lift back";

  // A kick swings the action camera; aiming or firing keeps it to 0.28 of that.
  Sim k({"--ks-deploy"});
  k.hive_held_back();
  k.tick();
  KsControls kick{};
  kick.kick_pressed = 1;
  k.tick(kick);
  ASSERT_NE(k.run.motion.kick_tick, 0u) << "the kick started";
  f32 best = 0.0f, held = 0.0f;
  for (u32 t = 0; t < 40; t++) {
    k.tick();
    for (u32 aim = 0; aim < 2; aim++) {
      k.run.controls.aim = aim;
      vec3 eye = k.run.camera.camera_eye, target = eye + k.run.gun.aim_dir * 25.0f;
      const f32 W = camera_action_offset(scene_reads(k.g.get()), &eye, &target, 1.0f);
      if (aim == 0 && W > best) best = W, held = -1.0f;
      if (aim == 1 && held < 0.0f) held = W;
    }
  }
  ASSERT_GT(best, 0.1f) << "the kick moved the camera";
  EXPECT_NEAR(held, 0.28f * best, 0.02f * best);
}

TEST(SceneRunValues, TheHangarBayOpensTheViewAndTheTurntableFollowsTheStick) {
  Sim s({});
  ASSERT_EQ(s.run.screen, SCREEN_HANGAR);
  s.tick();
  KsControls open{};
  open.hangar_request = 1;
  s.tick(open);
  ASSERT_EQ(s.run.overlays.mech_bay_open, 1u);
  KsControls turn{};
  turn.move_x = 1.0f;
  for (u32 t = 0; t < 20; t++) s.tick(turn);
  const f32 blend = s.run.modes.bay_blend, yaw = s.run.modes.view_yaw;
  ASSERT_GT(blend, 0.9f);
  ASSERT_LT(yaw, -0.5f);
  s.build();
  EXPECT_FLOAT_EQ(s.g->scene.dof.range_start, 4.3f * blend + 14.4f);
  const quat r = s.g->model_slots[108].interp.cur.rotation;
  EXPECT_NEAR(r.y, sinf(0.5f * yaw), 1e-4f) << "the turntable turns with the bay's yaw";
  EXPECT_NEAR(r.w, cosf(0.5f * yaw), 1e-4f);
  // The open bay pulls the orbit in: distance 17.12 m at full zoom against 13 m and more shut.
  const vec3 P = s.run.pilot_position;
  const f32 dx = s.g->scene_view.camera.pos[0] - P.x, dz = s.g->scene_view.camera.pos[2] - P.z;
  EXPECT_NEAR(sqrtf(dx * dx + dz * dz), 17.12f * blend + (1.0f - blend) * 13.31f, 1.5f);
}

TEST(SceneRunValues, TheRewardBayTurnsWithTheStickAndShowsTheHighlightedReward) {
  Sim s({"--ks-siege"});
  s.hive_held_back();
  s.boss_engaged_then_down();
  ASSERT_TRUE(s.tick_until([&] { return s.run.screen == SCREEN_BOSS_DOWN; }, 200));
  s.g->controls.settings[5] = 0;  // no idle sway: the display's turn is the player's alone
  KsControls turn{};
  turn.move_x = 1.0f;
  for (u32 t = 0; t < 20; t++) s.tick(turn);
  const f32 spin = s.run.modes.route_turntable;
  ASSERT_NEAR(spin, 0.75f, 1e-4f);
  s.build();
  // The siege armour on the frame body (choice 0) turned by l = −0.42 plus the player's spin.
  ASSERT_EQ(s.shown(8), 53);
  const f32 th = -0.42f + spin, sn = sinf(0.5f * th), cs = cosf(0.5f * th);
  EXPECT_NEAR(s.g->model_slots[8].interp.cur.rotation.y, 0.9977859f * sn - 0.0020609773f * cs, 1e-4f);
  // Stepping the selection highlights the second reward: the frame's refit shows in its place.
  KsControls step{};
  step.cycle_step = 1;
  s.tick(step);
  ASSERT_EQ(s.run.progress.offer_cursor, 1u);
  s.build();
  EXPECT_EQ(s.shown(8), -1);
  EXPECT_EQ(s.shown(s.g->scene_slot_count - 604), 54);
}

TEST(SceneRunValues, TheSunbreakShotFlaresAndEveryFourthGunShotFlashesLarger) {
  Sim s({"--ks-deploy"});
  s.hive_held_back();
  s.tick();
  KsControls swap{};
  swap.swap_gun_pressed = 1;
  s.tick(swap);
  ASSERT_EQ(s.run.shared.sunbreak_selected, 1u);
  KsControls fire{};
  fire.fire_held = 1;
  ASSERT_TRUE(s.tick_until([&] { return s.run.weapons.sunbreak_shot_tick == s.run.tick && s.run.tick; }, 300, fire));
  ASSERT_GT(s.run.sunbreak.sunbreak_point_count, 0u);
  s.tick();
  s.build();
  const u32 b = s.g->scene_slot_count - 97;
  EXPECT_EQ(s.shown(b + 2), 173) << "the beam's flare";
  EXPECT_EQ(s.shown(b + 6), (i32)KS_MODEL_TRACER) << "the beam's first tracer";

  // The light gun's streak: the fourth shot's flash is the accent's.
  Sim l({"--ks-deploy"});
  l.hive_held_back();
  u32 shots = 0, heavy = 0;
  for (u32 t = 0; t < 240; t++) {
    l.tick(fire);
    if (!(l.run.run_events & KS_EVENT_FIRE)) continue;
    l.build();
    const auto flashes = l.bursts.on(kFlashLarge);
    ASSERT_FALSE(flashes.empty()) << "tick " << l.run.tick;
    EXPECT_FLOAT_EQ(flashes[0].d.multipliers[1], l.run.shots.streak_heavy ? 0.93f : 0.62f) << "tick " << l.run.tick;
    shots++;
    heavy += l.run.shots.streak_heavy != 0;
  }
  EXPECT_GT(shots, 8u);
  EXPECT_GT(heavy, 1u);
  EXPECT_LT(heavy, shots);
}

TEST(SceneRunValues, TheRaisedViewRisesOverTheShoulderWhileAimingAtThreatsNearby) {
  Sim s({"--ks-deploy"});
  s.hive_held_back();
  s.tick();
  const vec3 P = s.run.pilot_position, F = s.run.motion.pilot_forward;
  for (u32 j = 0; j < 3; j++)
    hunter_spawn_fill(&s.run.hive, s.hunter(j), P + F * (24.0f + 4.0f * (f32)j) + s.run.motion.pilot_right * (4.0f * (f32)j - 4.0f), HUNTER_RIPPER, 0, 0.0f,
                      s.run.pilot_position);
  KsControls aim{};
  aim.aim = 1;
  ASSERT_TRUE(s.tick_until([&] { return s.run.camera.ground_assist_weight > 0.3f; }, 240, aim));
  const f32 rise = s.run.camera.ground_assist_weight, side = s.run.camera_side;
  const vec3 eye0 = s.run.camera.camera_eye;
  vec3 eye = eye0, target = eye0 + s.run.gun.aim_dir * 25.0f;
  const f32 m = camera_overhead_offset(scene_reads(s.g.get()), &eye, &target, 1.0f);
  ASSERT_GT(m, 0.0f) << "the raised view acts with the pilot's rise weight";
  EXPECT_LE(m, rise + 1e-6f);
  EXPECT_NEAR(eye.y - eye0.y, 8.7f * m, 1e-3f) << "up 8.7 m at full rise";
  EXPECT_NEAR(dot(eye - eye0, s.run.motion.pilot_right), 5.1f * side * m, 1e-3f) << "to the boom's shoulder side";
  // Letting go of the aim lets the weight fall back and the raised view goes with it.
  ASSERT_TRUE(s.tick_until([&] { return s.run.camera.ground_assist_weight < 0.001f; }, 600));
  eye = s.run.camera.camera_eye, target = eye + s.run.gun.aim_dir * 25.0f;
  EXPECT_EQ(camera_overhead_offset(scene_reads(s.g.get()), &eye, &target, 1.0f), 0.0f);
}

TEST(SceneRunValues, TheDrawnSwordCameraFollowsTheLungeWeight) {
  Sim s({"--ks-deploy"});
  s.hive_held_back();
  s.tick();
  KsControls draw{};
  draw.draw_sword_pressed = 1;
  s.tick(draw);
  ASSERT_EQ(s.run.sword.sword_drawn, 1u);
  auto action = [&] {
    vec3 eye = s.run.camera.camera_eye, target = eye + s.run.gun.aim_dir * 25.0f;
    return camera_action_offset(scene_reads(s.g.get()), &eye, &target, 1.0f);
  };
  ASSERT_TRUE(s.tick_until([&] { return s.run.motion.sword_blend >= 1.0f; }, 60));
  EXPECT_EQ(s.run.weapons.lunge_weight, 0.0f);
  EXPECT_EQ(action(), 0.0f) << "a drawn sword at rest moves nothing";
  // Swinging with the fire control held raises the lunge weight toward 0.72: the camera swings.
  KsControls swing{};
  swing.fire_held = 1;
  swing.slash_pressed = 1;
  s.tick(swing);
  swing.slash_pressed = 0;
  ASSERT_TRUE(s.tick_until([&] { return s.run.weapons.lunge_weight > 0.3f; }, 30, swing));
  const f32 W = action();
  EXPECT_GT(W, 0.0f);
  EXPECT_LE(W, s.run.weapons.lunge_weight + 1e-6f);
}

// A stalker's strike on the pilot met by a slash pressed when its wind-up is down to `lead`
// seconds. With `combo` a first slash goes before the stalker comes (it is past its cutting
// arc when the stalker stands in front), so the meeting swing is the combo's second. Returns
// whether the swing reversed the strike; the sim then stands 6 ticks after the reversal.
bool reversal_run(Sim& s, f32 lead, bool combo) {
  s.hive_held_back();
  s.g->controls.settings[8] = 20;
  KsControls draw{}, slash{};
  draw.draw_sword_pressed = 1;
  slash.slash_pressed = 1;
  s.tick();
  s.tick(draw);
  if (!s.tick_until([&] { return s.run.motion.sword_blend >= 1.0f; }, 60)) return false;
  if (combo) {
    s.tick(slash);
    for (u32 t = 0; t < 25; t++) s.tick();
  }
  hunter_spawn_fill(&s.run.hive, s.hunter(0), s.run.pilot_position + s.run.motion.pilot_forward * 5.0f, HUNTER_STALKER, 0, 0.0f,
                    s.run.pilot_position);
  KsEnemy* h = s.hunter(0);
  if (!s.tick_until([&] { return h->windup > 0.0f && h->windup <= lead; }, 600)) return false;
  s.tick(slash);
  if (!s.tick_until([&] { return s.run.sword.reversal_tick != 0; }, 40)) return false;
  for (u32 t = 0; t < 6; t++) s.tick();
  return true;
}

TEST(SceneRunValues, TheReversalArcsSwingToTheSideOfTheSwingThatMadeThem) {
  quat arc[2];
  for (u32 combo = 0; combo < 2; combo++) {
    bool made = false;
    for (f32 lead = 0.3f; lead > 0.0f && !made; lead -= 0.05f) {
      Sim s({"--ks-deploy"});
      if (!reversal_run(s, lead, combo != 0) || s.run.sword.second_swing != combo) continue;
      made = true;
      s.build();
      const u32 N = s.g->scene_slot_count;
      ASSERT_EQ(s.shown(N - 607), 171);
      arc[combo] = s.g->model_slots[N - 607].interp.cur.rotation;
    }
    ASSERT_TRUE(made) << (combo ? "a combo's second swing" : "a first swing") << " reversed a strike";
  }
  const quat a = arc[0], b = arc[1];
  const f32 same = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
  EXPECT_LT(same, 0.999f) << "the second swing's arcs swing the other way";
}
