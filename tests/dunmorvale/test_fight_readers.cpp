// The fight's effects and the sound read what the simulation keeps: runs of the game's own steps
// until the event happens, then the scene build or the sound director on that frame. The slash's
// contact glint at a real blade cut, the Sunbreak's flare at a real shot, and the shrieker dive's
// caption and wing sounds during a real dive at the pilot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/game/owners6_reads.h"
#include "scene_fixture.h"
#include "shell_fixture.h"

namespace {

// The model kind a slot shows this frame, or -1 when it is hidden.
i32 slot_kind(const KsGame* g, u32 slot) {
  const ModelSlot& s = g->model_slots[slot];
  return s.visible ? (i32)s.kind : -1;
}

vec3 slot_at(const KsGame* g, u32 slot) { return g->model_slots[slot].interp.cur.position; }

void frame_build(KsGame* g) {
  g->frame_steps = 1;
  g->step_alpha = 1.0f;
  scene_build(SceneView(g));
}

// Ticks the game with the controls pilot(c, run) writes until done(run) holds; false when it
// never held within the limit.
template <class Pilot, class Done>
bool run_until(KsGame* g, u32 limit, Pilot pilot, Done done) {
  KsControls c;
  for (u32 t = 0; t < limit; t++) {
    pilot(&c, &g->run, t);
    replay_tick(g, c, nullptr);
    if (done(g->run)) return true;
  }
  return false;
}

}  // namespace

// The Survival autopilot slashes at the hunters that close in; the first contact of each slash is
// the combat step's cut record, and the scene build draws the glint and its three streaks there.
TEST(FightReaders, ABladeCutDrawsTheContactGlintAtTheCut) {
  MainLane lane;
  GamePtr g = setup_game({"--offscreen", "--ks-test-profile", "0", "--ks-survival", "1781"});
  const u32 N = g->scene_slot_count, a = N - 5;
  u32 glints = 0;
  for (u32 cuts = 0; cuts < 3;) {
    const u32 count = g->run.shots.cut.count;
    ASSERT_TRUE(run_until(g.get(), 10800, [](KsControls* c, const KsRun* run, u32) { survival_autopilot(c, run, 0); },
                           [&](const KsRun& run) { return run.shots.cut.count != count; }))
        << "no blade cut in three minutes of the fight";
    cuts++;
    const BladeCut cut = g->run.shots.cut;
    ASSERT_EQ(cut.tick, g->run.tick);
    frame_build(g.get());
    const vec3 eye{g->scene_view.camera.pos[0], g->scene_view.camera.pos[1], g->scene_view.camera.pos[2]};
    SCOPED_TRACE(testing::Message() << "cut at tick " << cut.tick << ", " << length(eye - cut.point) << " m from the camera");
    if (length(eye - cut.point) <= 2.0f) {
      EXPECT_EQ(slot_kind(g.get(), a), -1) << "no glint within 2 m of the camera";
      continue;
    }
    // The glint stands 1.27 m from the cut toward the camera and 0.74 m up; the streaks leave it.
    ASSERT_EQ(slot_kind(g.get(), a), 169);
    EXPECT_LT(length(slot_at(g.get(), a) - cut.point), 1.27f + 0.74f + 1e-3f);
    EXPECT_EQ(slot_kind(g.get(), a + 1), 168);
    glints++;
    // 0.188 s on, the glint is gone.
    ASSERT_TRUE(run_until(g.get(), 12, [](KsControls* c, const KsRun* run, u32) { survival_autopilot(c, run, 0); },
                           [&](const KsRun& run) { return run.tick - cut.tick >= 12; }));
    if (g->run.shots.cut.tick != cut.tick) continue;  // a newer cut flashes again
    frame_build(g.get());
    EXPECT_EQ(slot_kind(g.get(), a), -1);
    EXPECT_EQ(slot_kind(g.get(), a + 1), -1);
  }
  EXPECT_GT(glints, 0u) << "every cut was within 2 m of the camera";
}

// SWAP GUN with the sword stowed selects the Sunbreak; held fire shoots it. On the shot's tick the
// scene build flares it from the beam's origin along the beam and runs a tracer to each beam point.
TEST(FightReaders, ASunbreakShotFlaresAlongItsBeam) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  const u32 N = g->scene_slot_count, b = N - 97;
  ASSERT_TRUE(run_until(
      g.get(), 600,
      [](KsControls* c, const KsRun*, u32 t) {
        std::memset(c, 0, sizeof *c);
        c->swap_gun_pressed = t == 0;
        c->fire_held = t > 0;
      },
      [](const KsRun& run) { return run.weapons.sunbreak_shot_tick != 0 && run.weapons.sunbreak_shot_tick == run.tick; }))
      << "the Sunbreak never fired";
  ASSERT_TRUE(g->run.shared.sunbreak_selected);
  ASSERT_GT(g->run.sunbreak.sunbreak_point_count, 0u);
  frame_build(g.get());
  ASSERT_EQ(slot_kind(g.get(), b + 2), 173);
  const vec3 o = g->run.sunbreak.sunbreak_origin;
  EXPECT_LT(length(slot_at(g.get(), b + 2) - o), 1e-3f);
  EXPECT_EQ(slot_kind(g.get(), b + 6), KS_MODEL_TRACER);
  // A quarter second on the flare and the tracers are gone (no second shot comes before 0.86 s).
  ASSERT_TRUE(run_until(
      g.get(), 16, [](KsControls* c, const KsRun*, u32) { std::memset(c, 0, sizeof *c); },
      [](const KsRun& run) { return run.tick - run.weapons.sunbreak_shot_tick >= 15; }));
  frame_build(g.get());
  EXPECT_EQ(slot_kind(g.get(), b + 2), -1);
  EXPECT_EQ(slot_kind(g.get(), b + 6), -1);
}

// The Talon drill's shriekers dive at a pilot who stands still. While a dive aimed near the pilot
// has not landed the captions show where it comes from; the frame's gathering turns its begin and
// warning cues into the shriek and the rush from the shrieker's points.
TEST(FightReaders, AShriekerDiveIsCaptionedAndHeardUntilItLands) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-talon"});
  g->controls.settings[SETTING_SOUND_CAPTIONS] = 1;
  const KsRun& run = g->run;
  KsSoundInputs& in = g->director.inputs;
  auto still = [](KsControls* c, const KsRun*, u32) { std::memset(c, 0, sizeof *c); };
  // The director's frame step: gather, caption, then the wing module takes its word.
  u32 shrieks = 0, rushes = 0;
  auto frame = [&] {
    const vec3 begin = run.strikes.dive_begin_point, warn = run.strikes.dive_warn_point;
    const u32 cues = run.strikes.flier_cue_flags;
    sound_cues_gather(g.get());
    if (cues & 1u) {
      EXPECT_EQ(in.wing_word & 1u, 1u);
      EXPECT_EQ(length(in.shriek_position - begin), 0.0f);
      shrieks++;
    }
    if (cues & 2u) {
      EXPECT_EQ(in.wing_word & 2u, 2u);
      EXPECT_EQ(length(in.rush_position - warn), 0.0f);
      rushes++;
    }
    sound_captions(&g->director, run.cues, sound_reads(g.get()));
    in.wing_word = 0;
  };
  const SoundCaption* dive = nullptr;
  auto dive_caption = [&] {
    dive = nullptr;
    for (u32 i = 0; i < g->director.captions.count; i++)
      if (g->director.captions.entries[i].source == 8) dive = &g->director.captions.entries[i];
    return dive != nullptr;
  };
  bool seen = false;
  for (u32 t = 0; t < 3600 && !seen; t++) {
    KsControls c;
    still(&c, &g->run, t);
    replay_tick(g.get(), c, nullptr);
    frame();
    seen = run.strikes.dive_strike_tick > run.tick;
  }
  ASSERT_TRUE(seen) << "no dive came at the pilot in a minute of the drill";
  ASSERT_TRUE(dive_caption()) << "a dive under way and no caption";
  // The side is the diver's start against the pilot's axes.
  const vec3 d = run.strikes.dive_strike_from - run.pilot_position;
  const f32 side = dot(d, run.motion.pilot_right), ahead = dot(d, run.motion.pilot_forward);
  const std::string want = std::fabs(side) >= 0.43f * std::fabs(ahead) ? (side >= 0.0f ? "RIGHT" : "LEFT")
                                                                        : (ahead >= 0.0f ? "AHEAD" : "BEHIND");
  EXPECT_EQ(std::string(dive->text), want + " / SHRIEKER DIVE");
  EXPECT_EQ(dive->urgency, 5);
  // Once every dive at the pilot has landed the caption goes.
  for (u32 t = 0; t < 600 && run.strikes.dive_strike_tick > run.tick; t++) {
    KsControls c;
    still(&c, &g->run, t);
    replay_tick(g.get(), c, nullptr);
    frame();
  }
  ASSERT_LE(run.strikes.dive_strike_tick, run.tick) << "the dive never landed";
  EXPECT_FALSE(dive_caption());
  EXPECT_GT(shrieks, 0u);
  EXPECT_GT(rushes, 0u);
}

// The hive front opens its rifts and sends its wave out of the breaches while the pilot stands
// off. On the wave's tick the breach pass sprays the first breach and drops a delayed dust ring
// on the second.
TEST(FightReaders, TheHiveWaveBurstsAtBothBreaches) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-hive"});
  struct Burst {
    u64 emitter;
    ParticleBurstDesc d;
  };
  std::vector<Burst> bursts;
  g->effects.particles = &bursts;
  g->effects.api.burst = [](void* self, u64 emitter, const ParticleBurstDesc* d) {
    ((std::vector<Burst>*)self)->push_back(Burst{emitter, *d});
  };
  u64* first = &g->effects.fx_flash_small;
  for (u64 i = 0; i < 23; i++) first[i] = 100 + i;
  ASSERT_TRUE(run_until(
      g.get(), 36000, [](KsControls* c, const KsRun*, u32) { std::memset(c, 0, sizeof *c); },
      [](const KsRun& run) { return run.fronts.volley_tick != 0 && run.fronts.volley_tick == run.tick; }))
      << "no wave came out of the breaches in ten minutes of the front";
  ASSERT_EQ(g->run.fronts.sealed_tick, 0u);
  g->frame_steps = 1;
  breach_fx(&g->effects, fx_reads(g.get()), g->run.fronts, g->run.hive.rift_count);
  const vec3 a = g->run.fronts.breach_a, b = g->run.fronts.breach_b;
  ASSERT_GT(length(b - a), 1.0f) << "two breaches apart";
  u32 spray = 0, ring_a = 0, ring_b = 0;
  for (const Burst& x : bursts) {
    const vec3 p{x.d.position[0], x.d.position[1], x.d.position[2]};
    if (x.emitter == g->effects.fx_ichor_spray && x.d.count == 74 && length(p - (a + vec3{0, 4, 0})) < 1e-3f) spray++;
    if (x.emitter == g->effects.fx_dust_ring && x.d.count == 31 && length(p - a) < 1e-3f) ring_a++;
    if (x.emitter == g->effects.fx_dust_ring && x.d.count == 26 && x.d.delay > 0.0f && length(p - b) < 1e-3f) ring_b++;
  }
  EXPECT_EQ(spray, 1u);
  EXPECT_EQ(ring_a, 1u);
  EXPECT_EQ(ring_b, 1u) << "the delayed ring drops at the second breach";
  // The frame after the wave's, nothing more comes out.
  bursts.clear();
  ASSERT_TRUE(run_until(
      g.get(), 1, [](KsControls* c, const KsRun*, u32) { std::memset(c, 0, sizeof *c); }, [](const KsRun&) { return true; }));
  breach_fx(&g->effects, fx_reads(g.get()), g->run.fronts, g->run.hive.rift_count);
  for (const Burst& x : bursts) EXPECT_FALSE(x.emitter == g->effects.fx_dust_ring && x.d.count == 26);
}
