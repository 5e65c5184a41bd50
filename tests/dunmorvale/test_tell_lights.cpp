// Tell lights through a recording renderer: where they are allowed, the resting light with
// "Combat flashes" at 0, the tell curves, the camera fade, hits and the boss light.
#include <cmath>
#include <map>
#include <vector>
#include <gtest/gtest.h>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/tell_lights.h"
#include "engine/rendering/features/clustered_lights_params.h"
#include "shell_fixture.h"
#include "scene_fixture.h"

namespace {

// The maps keep one entry per light handle, so a second call for the same light in one step
// overwrites the first. enabled.size() therefore counts distinct lights, not calls.
struct Recorded {
  std::map<u64, u32> enabled;
  std::map<u64, RendererLocalLightDesc> updates;
};
// The recording callbacks ignore their context argument and reach the recorder through this
// pointer. The Lights constructed last owns it, so a test must not step an older one after
// building a newer one.
Recorded* g_rec;

void rec_enable(void*, u64 light, u32 on) { g_rec->enabled[light] = on; }
// Stores a copy, so a test can read the descriptor after the call has returned.
void rec_update(void*, u64 light, const RendererLocalLightDesc* d) { g_rec->updates[light] = *d; }

// A blank game in a live simulation whose tell lights report to rec. g_rec holds the address of
// rec, so an instance has to stay where it was built.
struct Lights {
  GamePtr g = blank_game();
  Recorded rec;
  std::vector<KsEnemy> hunters;
  std::vector<const KsEnemy*> list;
  Lights(u32 hunter_count = 3) : hunters(hunter_count) {
    g_rec = &rec;
    KsTellLights& tl = g->tell_lights;
    tl.count = KS_TELL_LIGHTS;
    // Slot i gets handle 100 + i. on() and desc() count on this numbering, and so does the literal
    // 102 in the camera fade test.
    for (u32 i = 0; i < KS_TELL_LIGHTS; i++) tl.lights[i] = 100 + i;
    tl.set_enabled = rec_enable;
    tl.update = rec_update;
    g->run.mode = RUN_SIMULATION_1;
    g->run.screen = SCREEN_LIVE;
    g->run.tick = 500;
    for (u32 i = 0; i < hunter_count; i++) {
      KsEnemy& h = hunters[i];
      memset(&h, 0, sizeof h);
      h.hit_points = 50.0f;
      h.kind = HUNTER_RIPPER;
      h.position = vec3{10.0f * (f32)i, 0.0f, 20.0f};
    }
  }
  vec3 aim(u32 i) {
    vec3 p;
    hunter_aim_point(&p, &hunters[i]);
    return p;
  }
  // The camera straight behind hunter i along -z at distance d (bearing 0).
  void camera_behind(u32 i, f32 d) {
    const vec3 p = aim(i);
    g->scene_view.camera.pos[0] = p.x;
    g->scene_view.camera.pos[1] = p.y;
    g->scene_view.camera.pos[2] = p.z - d;
  }
  // Starts with an empty record, so afterwards a missing entry means that this step made no such
  // call. References from desc() end here too. The pointer list is rebuilt because tests change
  // the hunters between steps.
  void step() {
    rec = Recorded{};
    list.clear();
    for (auto& h : hunters) list.push_back(&h);
    tell_lights_step_hunters(g->tell_lights, tell_light_reads(g.get()), list.data(), (u32)list.size(), nullptr);
  }
  // 99 stands for a light that got no enable call, which keeps it apart from one that was switched
  // off with 0.
  u32 on(u32 i) { return rec.enabled.count(100 + i) ? rec.enabled[100 + i] : 99u; }
  // at() throws when the light had no update, so a test cannot read an empty descriptor by
  // mistake.
  const RendererLocalLightDesc& desc(u32 i) { return rec.updates.at(100 + i); }
};

void engage_boss(KsGame* g) {
  g->run.boss_phase = 1;
  g->run.attack.boss_hull = 100.0f;
  g->run.boss_kind = BOSS_STORM_FRONT;
  g->run.boss_position = vec3{0.0f, 0.0f, 40.0f};
}

}  // namespace

TEST(TellLights, ScreensThatSwitchEveryLightOff) {
  struct Case {
    const char* name;
    u32 mode, screen;
    u32 lit;
  };
  const Case cases[] = {
      {"hangar", 1, 6, 0},
      {"campaign hangar", 0, 6, 0},
      {"campaign route screen", 0, 3, 0},
      {"Survival route screen", 3, 3, 1},
      {"Gauntlet route screen", 7, 3, 1},
      {"live", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lights l;
    engage_boss(l.g.get());
    l.g->run.mode = c.mode;
    l.g->run.screen = c.screen;
    // Five units from hunter 0 is well inside the fade distance, and the boss is near enough too.
    // An unlit light in this table comes from the mode and the screen alone.
    l.camera_behind(0, 5.0f);
    l.step();
    // Every light is told every frame.
    EXPECT_EQ(l.rec.enabled.size(), (size_t)KS_TELL_LIGHTS);
    EXPECT_EQ(l.on(0), c.lit);
    EXPECT_EQ(l.on(KS_TELL_BOSS_LIGHT), c.lit);
    // Slots without a hunter stay off.
    EXPECT_EQ(l.on(5), 0u);
    if (!c.lit) {
      // A light that is switched off gets no descriptor.
      EXPECT_TRUE(l.rec.updates.empty());
    }
  }
}

TEST(TellLights, TellCurves) {
  struct Case {
    u32 kind;
    f32 windup, call_time, tell;
  };
  // The last row sits halfway down the fall of kind 2: 0.345 is the middle of 0.12, still full,
  // and 0.57, already out, so 0.5 is expected. With both timers at 0 there is no tell.
  const Case cases[] = {
      {0, 0.25f, 0.0f, 1.0f},  {0, 0.64f, 0.0f, 0.0f}, {0, 0.9f, 0.0f, 0.0f},  {0, 0.0f, 0.0f, 0.0f},
      {1, 0.25f, 0.0f, 1.0f},  {0, 0.06f, 0.0f, 0.5f}, {3, 0.25f, 0.5f, 0.0f}, {2, 0.12f, 0.0f, 1.0f},
      {2, 0.57f, 0.0f, 0.0f},  {4, 0.9f, 0.14f, 1.0f}, {5, 0.0f, 0.71f, 0.0f}, {5, 0.0f, 0.0f, 0.0f},
      {2, 0.345f, 0.0f, 0.5f},
  };
  for (const Case& c : cases) {
    // Hit points stay 0 here, yet full tells are expected: the curve looks at the timers, and dead
    // hunters are dealt with in the step.
    KsEnemy h{};
    h.kind = c.kind;
    h.windup = c.windup;
    h.call_time = c.call_time;
    // A kind-0 wind-up of 0.06 s is on the rise: S(0.5) = 0.5.
    EXPECT_NEAR(tell_light_tell(&h), c.tell, 1e-4f) << "kind " << c.kind << " windup " << c.windup << " call "
                                                     << c.call_time;
  }
}

TEST(TellLights, WithoutCombatFlashesTellsAndHitsChangeNothing) {
  Lights l;
  l.g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 0;
  l.camera_behind(0, 10.0f);
  l.step();
  // A copy, not a reference: the next step() replaces the record, and a reference into it would
  // dangle.
  const RendererLocalLightDesc rest = l.desc(0);
  const vec3 p = l.aim(0);
  // At rest, seen from straight behind: 4.2 m aside, 3.9 m up, 1.35 m beyond, all × w.
  EXPECT_NEAR(rest.position[0], p.x + 4.2f, 1e-4f);
  EXPECT_NEAR(rest.position[1], p.y + 3.9f, 1e-4f);
  EXPECT_NEAR(rest.position[2], p.z + 1.35f, 1e-4f);
  EXPECT_FLOAT_EQ(rest.intensity, 245000.0f);
  EXPECT_FLOAT_EQ(rest.radius, 8.7f);
  EXPECT_FLOAT_EQ(rest.color[0], 0.94f);
  EXPECT_FLOAT_EQ(rest.color[1], 0.45f);
  EXPECT_FLOAT_EQ(rest.color[2], 0.32f);
  // A full tell and a fresh hit.
  l.hunters[0].windup = 0.25f;
  l.hunters[0].hit.strength = 1.0f;
  // The hit carries the current tick, so its age is 0 and it would show at full strength if
  // flashes were on.
  l.hunters[0].hit.tick = l.g->run.tick;
  l.step();
  const RendererLocalLightDesc& d = l.desc(0);
  EXPECT_FLOAT_EQ(d.intensity, rest.intensity);
  EXPECT_FLOAT_EQ(d.position[0], rest.position[0]);
  EXPECT_FLOAT_EQ(d.color[1], rest.color[1]);
}

TEST(TellLights, TellsAndHitsAtFullFlashes) {
  Lights l;
  l.g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 20;
  l.hunters[1].kind = HUNTER_CHAMPION;  // w = 1.58
  l.camera_behind(1, 10.0f);
  // A full tell pulls the light over the body at 3.8 m.
  l.hunters[1].call_time = 0.1f;
  l.step();
  const f32 w = 1.58f;
  const vec3 p = l.aim(1);
  EXPECT_NEAR(l.desc(1).position[0], p.x, 1e-4f);
  EXPECT_NEAR(l.desc(1).position[1], p.y + 3.8f * w, 1e-4f);
  EXPECT_NEAR(l.desc(1).position[2], p.z, 1e-4f);
  // The setting scales what the tell adds: 57500 × 20 = 1150000 on top of the resting 245000 gives
  // 1395000, then times w².
  EXPECT_FLOAT_EQ(l.desc(1).intensity, (245000.0f + 57500.0f * 20.0f) * w * w);
  EXPECT_NEAR(l.desc(1).color[0], 1.0f, 1e-6f);
  EXPECT_NEAR(l.desc(1).color[1], 0.116f, 1e-6f);
  EXPECT_NEAR(l.desc(1).color[2], 0.032f, 1e-6f);
  // A hit on this tick swings it 4.5 m towards the camera and pales it; it fades over 5 ticks.
  l.hunters[1].call_time = 0.0f;
  // The call time was cleared first, so this hit acts without a tell mixed in.
  l.hunters[1].hit.strength = 1.0f;
  l.hunters[1].hit.tick = 500;
  l.step();
  // The camera stands on the −z side, so towards it means a smaller z: 4.5 × 1.58 = 7.11 m.
  EXPECT_NEAR(l.desc(1).position[2], p.z - 4.5f * w, 1e-4f);
  EXPECT_NEAR(l.desc(1).position[1], p.y + 2.1f * w, 1e-4f);
  EXPECT_NEAR(l.desc(1).color[1], 0.87f, 1e-6f);
  EXPECT_FLOAT_EQ(l.desc(1).intensity, (245000.0f + 147500.0f * 20.0f) * w * w);
  l.g->run.tick = 505;
  l.step();
  // At tick 505 the hit of tick 500 is 5 ticks old and adds nothing, which leaves the resting
  // intensity.
  EXPECT_FLOAT_EQ(l.desc(1).intensity, 245000.0f * w * w);
  // The camera beside the hunter on +x turns the resting offset with it.
  l.g->run.tick = 600;
  // Moving from −z to +x at the same height and distance changes nothing but the bearing. The
  // resting offset (4.2, 3.9, 1.35) becomes (−1.35, 3.9, 4.2), times w.
  l.g->scene_view.camera.pos[0] = p.x + 10.0f;
  l.g->scene_view.camera.pos[2] = p.z;
  l.step();
  // Bearing −π/2: (a, b, c) → (−c, b, a).
  EXPECT_NEAR(l.desc(1).position[0], p.x - 1.35f * w, 1e-4f);
  EXPECT_NEAR(l.desc(1).position[2], p.z + 4.2f * w, 1e-4f);
}

TEST(TellLights, CameraFadeAndDeadHunters) {
  struct Case {
    f32 distance_in_w;
    u32 on;
    f32 v;
  };
  // Just past 57 w: exactly 57 w lands a rounding step inside in single precision.
  const Case cases[] = {{33.0f, 1, 1.0f}, {45.0f, 1, 0.5f}, {57.01f, 0, 0.0f}, {80.0f, 0, 0.0f}};
  for (const Case& c : cases) {
    Lights l;
    l.hunters[2].kind = HUNTER_SHRIEKER;  // w = 1.2
    // Distances count in units of w. The 45 w case puts the camera at 54 m, halfway between 33 w
    // and 57 w, so half of 245000 × 1.44 remains: 176400.
    l.camera_behind(2, c.distance_in_w * 1.2f);
    l.step();
    // Has to stop the test on a mismatch, as desc() below throws for a light without an update.
    ASSERT_EQ(l.on(2), c.on) << c.distance_in_w;
    if (c.on) {
      EXPECT_NEAR(l.desc(2).intensity, 245000.0f * 1.2f * 1.2f * c.v, 2.0f);
    } else {
      EXPECT_EQ(l.rec.updates.count(102), 0u);
    }
  }
  Lights l;
  l.camera_behind(0, 5.0f);
  // Exactly 0 and far below 0 both count as dead. Hunters 1 and 2 stand about 11 m and 21 m from
  // the camera, inside the full-strength range, so hunter 2 staying lit shows that hit points
  // decide.
  l.hunters[0].hit_points = 0.0f;
  l.hunters[1].hit_points = -1000.0f;
  l.step();
  EXPECT_EQ(l.on(0), 0u);
  EXPECT_EQ(l.on(1), 0u);
  EXPECT_EQ(l.on(2), 1u);
}

TEST(TellLights, BossLightNeedsAnEngagedBoss) {
  struct Case {
    const char* name;
    u32 phase;
    f32 hull;
    u32 kind;
    u32 on;
  };
  const Case cases[] = {
      {"no boss engaged", 0, 100.0f, BOSS_STORM_FRONT, 0},
      {"hull gone", 2, 0.0f, BOSS_STORM_FRONT, 0},
      {"engaged", 2, 100.0f, BOSS_STORM_FRONT, 1},
      {"the Vazer Ovovezaru", 2, 100.0f, BOSS_STORM, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without hunters the step gets an empty list, and the boss light must work all the same.
    Lights l(0);
    engage_boss(l.g.get());
    l.g->run.boss_phase = c.phase;
    l.g->run.attack.boss_hull = c.hull;
    l.g->run.boss_kind = c.kind;
    // Set in all cases, though the storm front rows must ignore it: their light follows
    // boss_position raised by 13, while BOSS_STORM follows its first part.
    l.g->run.boss_fronts.storm_parts[0].position = vec3{30.0f, 20.0f, 60.0f};
    const vec3 p = c.kind == BOSS_STORM ? vec3{30.0f, 20.0f, 60.0f} : vec3{0.0f, 13.0f, 40.0f};
    l.g->scene_view.camera.pos[0] = p.x;
    l.g->scene_view.camera.pos[1] = p.y;
    // 20 m is below 33 w for both sizes, 105.6 m at w = 3.2 and 178.2 m at w = 5.4, so no fade
    // enters the expected intensity.
    l.g->scene_view.camera.pos[2] = p.z - 20.0f;
    l.step();
    ASSERT_EQ(l.on(KS_TELL_BOSS_LIGHT), c.on);
    if (!c.on) continue;
    const f32 w = c.kind == BOSS_STORM ? 3.2f : 5.4f;
    EXPECT_FLOAT_EQ(l.desc(KS_TELL_BOSS_LIGHT).radius, 8.7f * w);
    EXPECT_NEAR(l.desc(KS_TELL_BOSS_LIGHT).position[0], p.x + 4.2f * w, 1e-3f);
    EXPECT_NEAR(l.desc(KS_TELL_BOSS_LIGHT).intensity, 245000.0f * w * w, 1.0f);
  }
}

TEST(TellLights, NoLocalLightFeatureMeansNoCalls) {
  Lights l;
  // Handles, hunters and camera are set up as for a lit light, so the null callbacks are the one
  // reason for silence. Calling through either would crash the test.
  l.g->tell_lights.set_enabled = nullptr;
  l.g->tell_lights.update = nullptr;
  l.camera_behind(0, 5.0f);
  l.step();
  EXPECT_TRUE(l.rec.enabled.empty());
}
