// Drawing the Regent and its wardens into the slot table (no renderer): the body models of a
// posed rig, a dead warden's collapse and fade, the result-screen collapse, the beam telegraph
// with and without combat flashes, the spatter and finisher bursts and the audit lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/scene/regent_draw.h"
#include "dunmorvale/scene/tell_lights.h"
#include "shell_fixture.h"
#include "test_storm_front_fixture.h"
#include "dunmorvale/poses/poses.h"
#include "scene_fixture.h"

namespace {

constexpr u32 kSlots = 1397;  // 32 enemies
constexpr u32 kBase = 200;

struct Burst {
  u64 emitter;
  ParticleBurstDesc desc;
};
std::vector<Burst>& bursts() {
  static std::vector<Burst> b;
  return b;
}
void record_burst(void*, u64 emitter, const ParticleBurstDesc* d) { bursts().push_back(Burst{emitter, *d}); }

struct RegentScene {
  GamePtr g = blank_game();
  RegentRig rig{};
  vec3 body{3.0f, 0.0f, -20.0f};
  RegentVariant v;
  u32 tick = 600;

  explicit RegentScene(RegentVariant variant) : v(variant) {
    g->scene_slot_count = kSlots;
    g->scene_view.slot_snap = 1;  // slots show exactly what is submitted
    g->frame_steps = 1;
    g->step_alpha = 1.0f;
    g->run.screen = SCREEN_LIVE;
    g->run.tick = tick;
    g->occlusion_count = 12;
    KsEffects& fx = g->effects;
    fx.api.burst = record_burst;
    fx.spatter_emitter[0] = 11;
    fx.spatter_emitter[1] = 12;
    fx.ground_emitter = 13;
    rig.facing = 0.4f;
    rig.duel_stage = 1;
    rig.phase_length = rig.phase_left = 1.0f;
    rig.attack_target = vec3{0.0f, 0.0f, -40.0f};
    regent_rig_update(&rig, body, v, tick);
    bursts().clear();
  }
  void draw() {
    g->run.tick = tick;
    regent_draw(SceneView(g.get()), &g->effects, fx_reads(g.get()), g->run.modes.hangar_clock, &rig, body, v, kBase);
  }
  RegentPose pose(f32 fade) const {
    RegentPose p;
    regent_rig_pose(&p, &rig, body, v, tick, fade);
    return p;
  }
  const ModelSlot& slot(u32 i) const { return g->model_slots[i]; }
  u32 jaw() const { return kSlots - 568 + v; }
  u32 tells() const { return kSlots + 20 * v - 585; }
};

void expect_at(const ModelSlot& s, u32 kind, vec3 p) {
  EXPECT_TRUE(s.seen);
  EXPECT_EQ(s.kind, kind);
  EXPECT_NEAR(s.interp.cur.position.x, p.x, 1e-5f);
  EXPECT_NEAR(s.interp.cur.position.y, p.y, 1e-5f);
  EXPECT_NEAR(s.interp.cur.position.z, p.z, 1e-5f);
}

}  // namespace

TEST(RegentDraw, PosedRigFillsTheBodySlots) {
  for (RegentVariant v : {0u, 1u, 2u}) {
    SCOPED_TRACE(v);
    RegentScene sc(v);
    sc.draw();
    const RegentPose p = sc.pose(0.0f);
    const f32 s = p.scale;
    const u32 b = kBase;
    expect_at(sc.slot(b), 192, p.pelvis);
    expect_at(sc.slot(b + 13), 191, p.waist);
    expect_at(sc.slot(b + 14), 194, p.fist);
    expect_at(sc.slot(sc.jaw()), 197, p.head);
    expect_at(sc.slot(b + 1), v == 0 ? 198u : 198u + v, p.neck);
    expect_at(sc.slot(b + 2), 180, p.sword_arm.root);
    expect_at(sc.slot(b + 3), 193, p.sword_arm.joint);
    expect_at(sc.slot(b + 4), 182, p.free_arm.root);
    expect_at(sc.slot(b + 5), 183, p.free_arm.joint);
    for (u32 leg = 0; leg < 2; leg++) {
      expect_at(sc.slot(b + 6 + 3 * leg), 184 + 3 * leg, p.legs[leg].root);
      expect_at(sc.slot(b + 7 + 3 * leg), 185 + 3 * leg, p.legs[leg].joint);
      expect_at(sc.slot(b + 8 + 3 * leg), 186 + 3 * leg, p.legs[leg].end);
    }
    expect_at(sc.slot(b + 12), 190, p.grip);
    const vec3 sw = sc.slot(b + 12).interp.cur.scale;
    EXPECT_FLOAT_EQ(sw.y, 0.85f * s);
    EXPECT_FLOAT_EQ(sw.x, s);
    EXPECT_FLOAT_EQ(sc.slot(b).interp.cur.scale.z, s);
    EXPECT_NEAR(std::fabs(qdot(sc.slot(b + 12).interp.cur.rotation, qnormalize(p.blade_rotation))), 1.0f, 1e-5f);
    // The four ichor strands of a living fighter hang below their anchors.
    const u32 e = v == 0 ? kSlots - 589 : kSlots - 609 + 4 * v;
    for (u32 i = 0; i < 4; i++) {
      EXPECT_EQ(sc.slot(e + i).kind, 195u);
      EXPECT_TRUE(sc.slot(e + i).seen);
    }
    // No fade for the living.
    for (u32 i = 0; i < 15; i++) EXPECT_EQ(sc.slot(b + i).fade_level, 0u);
  }
}

TEST(RegentDraw, DeadWardenCollapsesThenFades) {
  const struct {
    u32 since_death;
    f32 collapse;
    u32 level;  // round(12 · fade)
  } cases[] = {{20, 14.0f / 36.0f, 0}, {42, 1.0f, 1}, {47, 1.0f, 6}, {54, 1.0f, 12}, {80, 1.0f, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since_death);
    RegentScene sc(1);
    sc.rig.death_tick = sc.tick - c.since_death;
    sc.rig.attack_phase = 1;  // a wind-up that a dead warden no longer telegraphs
    sc.rig.attack_kind = REGENT_ACID;
    sc.draw();
    expect_at(sc.slot(kBase), 192, sc.pose(c.collapse).pelvis);
    for (u32 i = 0; i < 15; i++) EXPECT_EQ(sc.slot(kBase + i).fade_level, c.level) << i;
    EXPECT_EQ(sc.slot(sc.jaw()).fade_level, c.level);
    EXPECT_FALSE(sc.slot(sc.tells()).seen);
    EXPECT_FALSE(sc.slot(kSlots - 605).seen);  // first ichor strand of warden 1
    EXPECT_TRUE(bursts().empty());
  }
  // A warden back to life is restored.
  RegentScene sc(2);
  sc.rig.death_tick = sc.tick - 60;
  sc.draw();
  EXPECT_EQ(sc.slot(kBase + 3).fade_level, 12u);
  sc.rig.death_tick = 0;
  sc.draw();
  EXPECT_EQ(sc.slot(kBase + 3).fade_level, 0u);
}

TEST(RegentDraw, RegentNeverFadesAndCollapsesOnTheResultScreen) {
  RegentScene sc(0);
  sc.rig.death_tick = sc.tick - 60;
  sc.draw();
  EXPECT_EQ(sc.slot(kBase).fade_level, 0u);
  expect_at(sc.slot(kBase), 192, sc.pose(0.0f).pelvis);

  RegentScene res(0);
  res.g->run.screen = SCREEN_RESULT;
  res.g->run.modes.hangar_clock = 0.9f;
  res.rig.attack_phase = 1;
  res.rig.attack_kind = REGENT_ACID;
  res.draw();
  expect_at(res.slot(kBase), 192, res.pose(0.5f).pelvis);
  EXPECT_FALSE(res.slot(res.tells()).seen);
  EXPECT_FALSE(res.slot(kSlots - 589).seen);
  EXPECT_TRUE(bursts().empty());
  res.g->run.modes.hangar_clock = 5.0f;
  res.draw();
  expect_at(res.slot(kBase), 192, res.pose(1.0f).pelvis);
}

TEST(RegentDraw, LanceStrikeFollowsCombatFlashes) {
  for (i32 flashes : {0, 10}) {
    SCOPED_TRACE(flashes);
    RegentScene sc(0);
    sc.g->controls.settings[KS_SETTING_COMBAT_FLASHES] = flashes;
    sc.rig.attack_phase = 2;
    sc.rig.attack_kind = REGENT_LANCE;
    sc.rig.phase_length = sc.rig.phase_left = 0.5f;  // the strike's first moment
    sc.rig.beam_origin = vec3{0, 5, 0};
    sc.rig.beam_end = vec3{0, 5, -60};
    sc.rig.attack_target = vec3{4, 0, -30};
    sc.draw();
    const u32 L = sc.tells();
    const ModelSlot& core = sc.slot(L + 8);
    EXPECT_EQ(core.kind, 154u);
    EXPECT_NEAR(core.interp.cur.scale.x, 0.027f * (f32)flashes + 0.49f, 1e-6f);
    EXPECT_NEAR(core.interp.cur.scale.z, 60.0f, 1e-4f);
    EXPECT_EQ(sc.slot(L + 9).seen, flashes > 0 ? 1u : 0u);
    // The tell at the beam point nearest the target.
    expect_at(sc.slot(L + 4), 174, vec3{0, 5, -30});
    // Four rails 2.4 m off the beam.
    for (u32 i = 0; i < 4; i++) {
      const ModelSlot& rail = sc.slot(L + i);
      EXPECT_EQ(rail.kind, 176u);
      const vec3 m = rail.interp.cur.position;
      EXPECT_NEAR(std::hypot(m.x, m.y - 5.0f), 2.4f, 1e-4f) << i;
    }
  }
  // Once the strike's flash has run out the telegraph is gone.
  RegentScene late(0);
  late.rig.attack_phase = 2;
  late.rig.attack_kind = REGENT_LANCE;
  late.rig.phase_length = 0.5f;
  late.rig.phase_left = 0.2f;
  late.rig.beam_origin = vec3{0, 5, 0};
  late.rig.beam_end = vec3{0, 5, -60};
  late.draw();
  EXPECT_FALSE(late.slot(late.tells() + 8).seen);
}

TEST(RegentDraw, CutFanAndFinisherMarks) {
  RegentScene sc(2);  // heavy warden: fan radius 14.4
  sc.rig.attack_phase = 1;
  sc.rig.attack_kind = REGENT_SWEEP;
  sc.rig.phase_length = 1.0f;
  sc.rig.phase_left = 0.5f;
  sc.draw();
  const u32 T = sc.tells();
  const vec3 B{sc.body.x, 0.23f, sc.body.z};
  const f32 w = 0.14f * 0.5f + 0.075f;
  for (u32 i = 0; i < 16; i++) {
    EXPECT_EQ(sc.slot(T + i).kind, 176u) << i;
    EXPECT_NEAR(sc.slot(T + i).interp.cur.scale.x, w, 1e-6f);
  }
  EXPECT_NEAR(sc.slot(T).interp.cur.scale.z, 14.4f, 1e-4f);       // centre to the arc
  EXPECT_NEAR(sc.slot(T + 15).interp.cur.scale.z, 14.4f, 1e-4f);  // and back
  const vec3 mid = sc.slot(T + 7).interp.cur.position - B;
  EXPECT_NEAR(std::atan2(mid.x, mid.z), sc.rig.facing - 1.3089969f + 0.18699957f * 6.5f, 1e-4f);

  RegentScene fin(0);
  fin.rig.attack_phase = 1;
  fin.rig.attack_kind = REGENT_ACID;
  fin.rig.phase_length = 1.0f;
  fin.rig.phase_left = 0.25f;
  fin.draw();
  const u32 F = fin.tells();
  expect_at(fin.slot(F), 174, vec3{0, 0.18f, -40});
  EXPECT_NEAR(fin.slot(F + 1).interp.cur.scale.x, 4.96f * 0.75f + 0.04f, 1e-5f);
  EXPECT_FALSE(fin.slot(F + 2).seen);
}

TEST(RegentDraw, SpatterAndFinisherBursts) {
  RegentScene sc(0);
  sc.tick = 604;  // 604 mod 4 = 0: spatter this frame, 604 / 4 odd: the +1 side
  sc.draw();
  const RegentPose p = sc.pose(0.0f);
  const f32 s = p.scale;
  std::vector<Burst> spatter;
  for (const Burst& b : bursts())
    if (b.emitter == 11 || b.emitter == 12) spatter.push_back(b);
  ASSERT_EQ(spatter.size(), 2u);
  EXPECT_EQ(spatter[0].emitter, 11u);
  EXPECT_EQ(spatter[1].emitter, 12u);
  const vec3 origin = p.waist + qrot(p.trunk_rotation, vec3{1.24f, 1.49f, -0.25f}) * s;
  for (const Burst& b : spatter) {
    EXPECT_EQ(b.desc.count, 1u);
    EXPECT_NEAR(b.desc.position[0], origin.x, 1e-5f);
    EXPECT_NEAR(b.desc.position[1], origin.y, 1e-5f);
  }
  EXPECT_FLOAT_EQ(spatter[0].desc.multipliers[1], 0.74f * s);
  EXPECT_FLOAT_EQ(spatter[1].desc.multipliers[0], 1.55f);
  EXPECT_EQ(qdot(burst_rotation(spatter[1].desc), burst_rotation(spatter[1].desc)), 0.0f);  // the emitter's own

  // Off the spatter beat, no spatter; a frame that ran no step bursts nothing at all.
  bursts().clear();
  sc.tick = 605;
  sc.draw();
  for (const Burst& b : bursts()) EXPECT_EQ(b.emitter, 13u);
  bursts().clear();
  sc.g->frame_steps = 0;
  sc.tick = 608;
  sc.draw();
  EXPECT_TRUE(bursts().empty());

  // The finisher's strike splashes three on the ground emitter at its target, turned toward it
  // early and straight up late.
  for (f32 left : {0.4f, 0.2f}) {
    SCOPED_TRACE(left);
    RegentScene fin(0);
    fin.tick = 601;
    fin.rig.attack_phase = 2;
    fin.rig.attack_kind = REGENT_ACID;
    fin.rig.phase_length = 0.6f;
    fin.rig.phase_left = left;
    fin.draw();
    u32 found = 0;
    for (const Burst& b : bursts()) {
      if (b.emitter != 13 || b.desc.count != 3) continue;
      found++;
      EXPECT_FLOAT_EQ(b.desc.position[1], 0.3f);
      EXPECT_FLOAT_EQ(b.desc.multipliers[0], left > 0.28f ? 2.2f : 0.54f);
      const vec3 up = qrot(burst_rotation(b.desc), vec3{0, 0, 1});
      if (left > 0.28f)
        EXPECT_LT(up.y, 0.0f);  // down from the breast toward the ground
      else
        EXPECT_NEAR(up.y, 1.0f, 1e-5f);
    }
    EXPECT_EQ(found, 1u);
  }
}

TEST(RegentDraw, AuditLinesOnlyOnSteppedFrames) {
  ShellFlags flags({"--ks-enemy-audit"});
  FrontLog log;
  RegentScene sc(0);
  sc.rig.attack_phase = 2;
  sc.rig.attack_kind = REGENT_LANCE;
  sc.rig.phase_length = sc.rig.phase_left = 0.5f;
  sc.rig.beam_origin = vec3{0, 5, 0};
  sc.rig.beam_end = vec3{0, 5, -60};
  sc.g->frame_steps = 0;
  sc.draw();
  EXPECT_TRUE(front_log_lines().empty());
  sc.g->frame_steps = 2;
  sc.draw();
  ASSERT_EQ(front_log_lines().size(), 4u);
  const char* starts[] = {"regent_draw KS beam hand 600 ", "regent_draw KS stance 600 2 5 ",
                          "regent_draw KS gait 600 ", "regent_draw KS rig 0 600 2 5 "};
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(front_log_lines()[i].rfind(starts[i], 0), 0u) << front_log_lines()[i];
  // Words per line: the source, the text's own words and one per value.
  const u32 words[] = {6, 11, 19, 26};
  for (u32 i = 0; i < 4; i++) {
    u32 n = 0;
    for (char ch : front_log_lines()[i]) n += ch == ' ';
    EXPECT_EQ(n + 1, words[i]) << front_log_lines()[i];
  }
  // The beam hand distance carries five decimals.
  const std::string& beam = front_log_lines()[0];
  EXPECT_EQ(beam.size() - beam.find('.') - 1, 5u) << beam;
  // Without a strike of the beam, three lines.
  front_log_lines().clear();
  sc.rig.attack_phase = 0;
  sc.draw();
  EXPECT_EQ(front_log_lines().size(), 3u);
}

TEST(RegentDraw, AuditLinesNeedTheFlag) {
  ShellFlags flags({});
  FrontLog log;
  RegentScene sc(1);
  sc.draw();
  EXPECT_TRUE(front_log_lines().empty());
}

TEST(RegentDraw, PressureGhostSwordsDropOntoTheirTargets) {
  // The current target raised 6 m (two upright rings and a drop line), the previous one on the
  // ground; the strike's start holds the ghost swords high, 0.24 s in they stand on the targets.
  for (f32 left : {0.34f, 0.1f}) {
    SCOPED_TRACE(left);
    RegentScene sc(1);
    sc.rig.attack_phase = 2;
    sc.rig.attack_kind = REGENT_ECHO;
    sc.rig.phase_length = 0.34f;
    sc.rig.phase_left = left;
    sc.rig.attack_target = vec3{5, 6, -30};
    sc.rig.previous_target = vec3{-5, 0, -30};
    sc.draw();
    const u32 T = sc.tells();
    expect_at(sc.slot(T), 174, vec3{5, 0.2f, -30});
    EXPECT_EQ(sc.slot(T + 4).kind, 176u);  // the drop line of the raised target
    EXPECT_NEAR(sc.slot(T + 4).interp.cur.scale.z, 5.8f, 1e-5f);
    expect_at(sc.slot(T + 5), 174, vec3{-5, 0.2f, -30});  // the previous target follows
    EXPECT_FALSE(sc.slot(T + 7).seen);
    const vec3 targets[2] = {sc.rig.attack_target, sc.rig.previous_target};
    for (u32 i = 0; i < 2; i++) {
      const ModelSlot& sword = sc.slot(kSlots + 20 - 573 + i);
      ASSERT_TRUE(sword.seen);
      EXPECT_EQ(sword.kind, 190u);
      const f32 S = sword.interp.cur.scale.x;
      const vec3 tip = sword.interp.cur.position + qrot(sword.interp.cur.rotation, vec3{0, 8.5f, -0.5f}) * S;
      const f32 high = left > 0.3f ? 11.0f : 0.0f;
      EXPECT_NEAR(tip.x, targets[i].x, 1e-4f);
      EXPECT_NEAR(tip.y, high + std::fmax(targets[i].y - 5.0f, 0.28f), 1e-4f);
      EXPECT_TRUE(sc.slot(kSlots + 20 - 571 + i).seen);
    }
  }
}

TEST(RegentDraw, NovaWindUpRingAndSpokes) {
  RegentScene sc(0);
  sc.rig.attack_phase = 1;
  sc.rig.attack_kind = REGENT_RUPTURE;
  sc.rig.phase_length = 1.0f;
  sc.rig.phase_left = 0.5f;
  sc.rig.attack_origin = vec3{10, 0, 10};
  sc.draw();
  const u32 L = sc.tells();
  expect_at(sc.slot(L), 174, vec3{10, 0.14f, 10});
  expect_at(sc.slot(L + 1), 174, vec3{10, 0.22f, 10});
  EXPECT_NEAR(sc.slot(L + 1).interp.cur.scale.x, 20.47f * 0.5f + 1.61f, 1e-5f);
  for (u32 i = 0; i < 7; i++) {
    const ModelSlot& post = sc.slot(L + 2 + i);
    const ModelSlot& spoke = sc.slot(L + 9 + i);
    EXPECT_EQ(post.kind, 176u);
    EXPECT_NEAR(post.interp.cur.scale.z, 7.0f - 0.14f, 1e-5f);
    EXPECT_EQ(spoke.kind, 154u);
    EXPECT_NEAR(spoke.interp.cur.scale.z, 0.8f + 1.9f * 0.5f, 1e-5f);
    const vec3 d = post.interp.cur.position - vec3{10, 0, 10};
    EXPECT_NEAR(std::hypot(d.x, d.z), 23.0f, 1e-4f);
  }
  EXPECT_FALSE(sc.slot(L + 16).seen);  // the top ring only shows in the strike
}
